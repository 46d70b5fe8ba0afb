#pragma once
// TEXT2Inode: one inode of an ext2/3 volume, made for one question (a listing, a read, a step of an analyser
// walk) and freed by whoever asked. It maps byte offsets of its data to blocks through the 12 direct and the
// single, double and triple indirect pointers, keeping the last pointer block it read at each level, so that a
// sequential read of a large file reads each pointer block once; it reads its data and lists its directory
// entries. Its class name is what the scan's found-object counter counts as a found folder.
//
// A block pointer of 0 inside the data (a direct one, one in a pointer block, or a pointer to a whole pointer
// block) is a hole: sparse files and every file that mke2fs -d copies where a block is all zeros have them, and
// a hole reads as zeros. Behind the data's last block a zero pointer maps nothing.
//
// A fast symbolic link keeps its target text in i_block: its data is that text. Borrows the volume.
//
// On a volume that is not in use (TEXT2Volume::presentVolumes) the data ends at the first byte a volume in use
// uses, and where the block map must be read through a pointer block such a volume uses: those bytes are another
// volume's now. A deleted inode's data ends alike at the first block, data or pointer block, that its own volume's
// block bitmap marks in use: a file written since holds it. Holes hold no bytes of the disk and read as zeros all
// the same. cutAt tells where a read ended so.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/found_record.h"
#include "foundation/base_object.h"
#include "fs/ext2/ext2_structures.h"

class TEXT2Volume;
class TEXT2VolumeItem;

// The scan counts every inode an analyser reports as a found folder (engine/found_record.h).
class TEXT2Inode : public TFoundFolderRecord {
public:
    TEXT2Inode(TEXT2Volume* volume, TByteView record, uint32_t inodeNo);
    ~TEXT2Inode() override;

    // How a logical block of the data maps: to a block, to a hole (a zero pointer on the way), or to nothing
    // (a pointer block that cannot be read or that a volume in use uses, an index beyond the triple indirect
    // range, a block at or beyond the volume's block count).
    enum class Mapping { Block, Hole, Unmapped };
    // For a hole, holeBlocks (when given) becomes the blocks from index on that the zero pointer leaves
    // unmapped: 1 for a zero block pointer, the rest of a pointer block's range for a zero pointer to one.
    Mapping mapBlock(uint64_t index, uint32_t& block, uint64_t* holeBlocks = nullptr);
    // The bytes the block map can address: 12 direct blocks and the single, double and triple indirect
    // trees (12 + n + n^2 + n^3 blocks, n = block size / 4); 0 without a volume.
    uint64_t addressableBytes() const;
    // Whether the data at ofs lies in a hole, and the bytes from ofs on (1 to count) that are alike: holes are
    // measured by the zero pointers that make them, mapped blocks one by one up to MaxMappedAnswer bytes.
    // False with length count for a fast symbolic link, and where nothing maps (a pointer block that cannot be
    // read, a block beyond the volume): the read decides there.
    bool holeAt(int64_t ofs, int64_t count, int64_t& length);
    // A save reads in chunks of 4 MiB: a longer answer would be walked for nothing.
    static constexpr int64_t MaxMappedAnswer = 4 << 20;
    // The block that holds byte ofs of the data: false for a hole and for everything that maps nothing.
    bool getBlockByOfs(uint32_t& block, int64_t ofs);
    // Copies up to count bytes of the data from ofs on; the number copied. Nothing at or beyond the size; holes
    // inside the data read as zeros; a read that starts inside the data goes on in whole blocks as far as asked
    // (a last block's slack included) and stops at the first block that cannot be mapped or read, and at a
    // zero pointer behind the data's last block. On a volume that is not in use it also stops before the first
    // byte a volume in use uses and at a pointer block one of them uses (cutAt).
    int64_t readAt(void* buffer, int64_t count, int64_t ofs);
    // Appends an item for each directory entry but "." and "..": the listing ends at an entry header or name
    // that cannot be read, an entry length below 8, and when the first two entries are not "." and ".." (the
    // data is no directory). Entries without an inode number or a name are unused slots and left out.
    void readDir(std::vector<std::unique_ptr<TEXT2VolumeItem>>& list);

    uint64_t dataSize() const { return raw.dataSize(); }

    TEXT2Volume* volume;
    uint32_t inodeNo;
    TEXT2RawInode raw;
    // First logical block index that the cached lowest-level pointer block covers; 0: none cached.
    uint64_t cachedStart = 0;
    std::vector<uint32_t> pointers;
    uint32_t ptrsPerBlock = 0;
    // The data offset where a read ended because a volume in use holds the next byte or the pointer block that
    // maps it; -1 while none did.
    int64_t cutAt = -1;
    // Whether a read took bytes that an entry of another volume in use gives to a file
    // (TEXT2Volume::rivalGivesToAFileAt).
    bool sharedWithRival = false;

private:
    // A pointer block above the lowest level (of the double or triple indirect tree), kept while the walk
    // passes through it again.
    struct UpperPointers {
        uint32_t block = 0;  // 0: none kept
        std::vector<uint32_t> entries;
    };

    // Reads pointer block `block` into out (ptrsPerBlock entries); false when it cannot be read, and when a volume
    // in use uses it (pointerBlockInUse_ set).
    bool readPointerBlock(uint32_t block, std::vector<uint32_t>& out);
    // Reads pointer block `block` into pointers; false when it cannot be read.
    bool loadPointers(uint32_t block);
    // Notes (once) that the data ends at ofs because a volume in use holds what comes next.
    void noteCut(int64_t ofs);
    // Whether the inode is deleted and its volume's block bitmap marks the block in use now.
    bool heldSinceDeleted(uint32_t block);

    // [0]: the pointer block of the level above the lowest, [1]: the top block of the triple indirect tree.
    UpperPointers upper_[2];
    // Whether the last mapping ended at a pointer block a volume in use uses.
    bool pointerBlockInUse_ = false;
};
