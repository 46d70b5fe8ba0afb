#pragma once
// TEXT2BlockGroup: one block group of an ext2/3 volume: its descriptor, its block and inode bitmaps, and its
// inode table, read in windows of up to 64 KiB so that an inode walk reads the table in large pieces.
//
// The descriptors come from the table of the volume's descGroup (the group of the superblock that was read):
// that group reads the table behind its superblock copy; another group takes its descriptor from that group's
// object, or, when that group cannot be had, reads its own copy of the table (when it holds one).
//
// The constructor raises EFatalError for an inode size below 128, a descriptor table that cannot be read and a
// missing descriptor; the volume's group cache catches it. Owned by the volume; borrows it.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base_object.h"
#include "fs/ext2/ext2_structures.h"

class TEXT2Bitmap;
class TEXT2Inode;
class TEXT2Volume;

class TEXT2BlockGroup : public TBaseObject {
public:
    // Bytes of the inode table read at once.
    static constexpr uint32_t InodeWindowBytes = 65536;

    TEXT2BlockGroup(TEXT2Volume* volume, uint32_t groupNo);
    ~TEXT2BlockGroup() override;

    // Descriptor n of the table in use; false for n >= groupCount or without a table.
    bool getDescriptor(uint32_t n, TEXT2GroupDescriptor& out);
    // Inode inodeNo when it belongs to this group and can be read; null otherwise. The caller owns it.
    std::unique_ptr<TEXT2Inode> getInode(uint32_t inodeNo);
    // Logs the first ten descriptors of this group's table at DEBUG.
    void dumpDescriptors();
    bool hasTable() const { return !descriptors.empty(); }

    TEXT2Volume* volume;
    uint32_t groupNo;
    // The descriptor table (groupCount x 32 bytes) when this group read one.
    std::vector<uint8_t> descriptors;
    // This group's own descriptor.
    TEXT2GroupDescriptor descriptor;
    std::unique_ptr<TEXT2Bitmap> blockBitmap;
    std::unique_ptr<TEXT2Bitmap> inodeBitmap;
    uint32_t inodesInGroup = 0;

private:
    // Reads the table behind this group's superblock copy; raises when it cannot.
    void readTable();
    // Fills a bitmap from block `block`; a failed read leaves it clear.
    void readBitmap(TEXT2Bitmap& bitmap, uint32_t block);
    // The inode record at index idx of the table, through the window (the view lasts until the next call);
    // false when it cannot be read.
    bool inodeRecord(uint32_t idx, TByteView& out);

    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;  // byte offset in the inode table
    bool windowValid_ = false;
    std::vector<uint8_t> single_;
};
