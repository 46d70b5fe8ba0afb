#pragma once
// TEXT2Volume: an ext2 or ext3 file system (the journal of ext3 is not read). The mount checks the superblock,
// normally at byte 1024 of the volume, or at superblockOfs when the volume is a lost partition the analyser
// found through a backup copy (the disk's session offset carries that hint) or a volume it rebuilt. Block
// groups are read on demand and kept in a small cache; inodes are read through them; the engine's question
// which block is in use is answered from the block bitmaps.
//
// Refused: revisions above 1, block sizes above 64 KiB, 0 or more than 524288 blocks or inodes per group, a
// descriptor table larger than one group, free counts above the totals, inode sizes that are not a power of
// two of at least 128 (revision 0 has none: 128), and every incompatible feature but the directory file type
// and the journal's recovery mark (so compression, extents, 64-bit block numbers, flexible groups: ext4 does
// not mount here).
//
// A volume that is not in use (an old volume found under a volume in use, or a lost partition opened while a
// partition's volume in use lies over it) learns the scan's volumes in use (presentVolumes): its files and
// folders read each run of blocks only up to the first byte one of them uses, and a block map that must be read
// through a pointer block one of them uses ends there.
//
// Ownership: the volume owns its block groups, and its root item while that is in no tree. Not thread-safe:
// the thread of the engine's operation uses it. A block group pointer it hands out stays valid until the next
// getBlockGroup call that loads a group.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "engine/volume.h"
#include "foundation/block_runs.h"
#include "fs/ext2/ext2_structures.h"

class TEXT2BlockGroup;
class TEXT2Inode;
class TPresentVolumes;

class TEXT2Volume : public TVolume {
public:
    static constexpr int32_t VolumeKindEXT2 = 8;
    // Upper bound of blocks and inodes per group (eight times the largest block's bits).
    static constexpr uint32_t MaxPerGroup = 524288;
    // Incompatible features that reading as ext2 may ignore.
    static constexpr uint32_t ReadableIncompat = ext2::IncompatFiletype | ext2::IncompatRecover;
    // Block groups kept besides the one that holds the descriptor table in use; an inode walk in inode order
    // and the deleted-inode walk, which also asks the group of each inode's first block, load each group once.
    static constexpr size_t CachedGroups = 4;
    // A group whose read failed is tried again on a later request, so that a transient read error does not lose
    // it for the volume's life; GroupTries reads in all, the first retry after FirstRetrySpacing further group
    // requests (of any group) and each later one after RetrySpacingGrowth times as many. A scan asks about every
    // block, so a group that stays unreadable costs a few failed reads, not one per question.
    static constexpr uint32_t GroupTries = 4;
    static constexpr uint64_t FirstRetrySpacing = 64;
    static constexpr uint64_t RetrySpacingGrowth = 16;

    TEXT2Volume(TDisk* disk, TGeneralParams* params, const char* className = "TEXT2Volume");
    ~TEXT2Volume() override;

    // Whether the block bitmap marks the block (counted from the volume's start) in use. Blocks before the
    // first data block (the boot block of a 1 KiB-block volume) are in use; a block at or behind the block
    // count, or of a group that cannot be read, is not.
    bool isAllocationBlockUsed(int64_t blockNo) override;
    // Whether one regular file's inode (one with links, not deleted) maps the blocks of the disk's bytes [from, to)
    // in order; the block bitmap marks them in use first.
    bool holdsInOneLiveFile(int64_t from, int64_t to) override;
    // What the volume tells when it is judged against a volume of another kind over its bytes (engine/volume_age.h;
    // ext2_volume_age.cpp). The data blocks that the inodes of its tree's entries (and the root folder's) map, built
    // once: by its entries, not by its block bitmap (that only for a volume read without a tree).
    bool entriesGiveAnyOf(int64_t from, int64_t to) override;
    // The same for the inodes of files alone (not of folders), an ext3 journal's among them.
    bool entriesGiveToAFile(int64_t from, int64_t to) override;
    // presentVolumes, where it is set.
    std::shared_ptr<const TPresentVolumes> volumesInUse() override;
    // Whether an entry of another volume in use over the volume's bytes gives a byte of the count bytes at offset from
    // the volume's start to a file (TVolume::rivalGivesToAFile).
    bool rivalGivesToAFileAt(int64_t offset, int64_t count);
    // Each superblock copy that holds the magic, its group's number and the volume's block count, the descriptor
    // table behind it where its first descriptor is the volume's, and the root folder's first block where "." and
    // ".." name the root inode.
    std::vector<TVolumeStructure> ownStructures() override;
    // Of a mounted volume: "ext2", then the UUID, the inode and block counts, the first data block, the block size and
    // the blocks and inodes per group of the superblock it was read with, and where that superblock lies.
    TBootIdentity bootIdentity() override;
    // The same text of a superblock's 1024 bytes.
    static std::string identityOf(const uint8_t* superblock);
    // Not in use from now on: its entries are lost, and it reads through present (presentVolumes).
    void demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) override;
    // The base mount, then the superblock (at the session offset of the disk's base disk when that is set and
    // the volume starts at the disk's start). With addRootItem the root item "Root" (inode 2). False, with a
    // log line, for everything refused; exceptions end here as false.
    bool mount(bool addRootItem) override;

    // Checks and takes over the superblock's values (see the header comment); false, with a DEBUG line
    // naming the reason, when it is refused.
    bool parseSuperblock(const uint8_t* buffer, int32_t size);
    // Reads the superblock at superblockOfs and parses it; then loads the group of the descriptor table.
    bool readSuperblock();
    // Whether group g holds a copy of the superblock and the descriptor table (all groups without sparse
    // superblocks; else 0, 1 and the powers of 3, 5 and 7).
    bool hasSuperblockCopy(uint32_t g) const;
    // The block group, loaded when needed; null for a group outside the volume or one that cannot be read
    // (logged at each failed try; see GroupTries).
    TEXT2BlockGroup* getBlockGroup(uint32_t g);
    // Inode n (1 .. inodesCount), or null; the caller owns it.
    std::unique_ptr<TEXT2Inode> getInode(uint32_t n);

    // The number of inodes an inode walk visits: inodesCount, but no more than the groups can hold.
    uint32_t walkableInodes() const;
    // Byte offset from the volume's start of group g's superblock copy (of the primary for group 0).
    uint64_t groupSuperblockOffset(uint32_t g) const;
    // Reads count bytes at offset from the volume's start: whole disk blocks straight from the disk when the
    // range lies on block boundaries, else through the byte read. False for a range outside the disk.
    bool readData(void* buffer, int64_t count, int64_t offset);
    // Whether directory entries carry the file type (else the folder flag comes from the inode's mode).
    bool hasFileTypes() const { return (featureIncompat & ext2::IncompatFiletype) != 0; }
    uint32_t blockSize() const { return static_cast<uint32_t>(allocBlockSize); }
    // How many of the count bytes at offset from the volume's start lie before the first byte a volume in use
    // uses (presentVolumes): count for a volume in use, which has none.
    int64_t bytesBeforePresentUse(int64_t offset, int64_t count) const;
    // Whether a volume in use uses any of the count bytes at offset from the volume's start.
    bool heldByPresentVolume(int64_t offset, int64_t count) const { return bytesBeforePresentUse(offset, count) < count; }

    std::array<uint8_t, ext2::SuperblockSize> superblock{};
    // Offset of the superblock read, from diskOffset.
    int64_t superblockOfs = 1024;
    // The group whose descriptor table is used (s_block_group_nr of the superblock read).
    int32_t descGroup = 0;
    int32_t revLevel = 0;
    int32_t minorRevLevel = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t inodeSize = 0;
    uint32_t groupCount = 0;
    uint32_t blockCount = 0;
    uint32_t firstDataBlock = 0;
    uint16_t blockGroupNo = 0;
    uint32_t inodesCount = 0;
    uint32_t featureIncompat = 0;
    uint32_t featureRoCompat = 0;
    bool sparseSuper = false;
    // The volumes in use of the scan that found or mounted the volume (the engine's list) when the volume is not
    // one of them; null for a volume in use and outside a scan.
    std::shared_ptr<const TPresentVolumes> presentVolumes;

private:
    void evictGroups();
    // Builds given_ and givenToFiles_ (entriesGiveAnyOf, entriesGiveToAFile).
    void indexGiven();
    // entriesGiveAnyOf, or entriesGiveToAFile where toFiles is set.
    bool given(int64_t from, int64_t to, bool toFiles);
    // The blocks the entries of the tree give to files and folders, and to files.
    TBlockRuns given_;
    TBlockRuns givenToFiles_;
    bool givenBuilt_ = false;

    std::map<uint32_t, std::unique_ptr<TEXT2BlockGroup>> groups_;
    // Use order of the cached groups (a larger tick: used later).
    std::map<uint32_t, uint64_t> groupUse_;
    uint64_t useTick_ = 0;
    // Groups that could not be read: the reads tried, and the request count from which the next try may run.
    struct FailedGroup {
        uint32_t tries = 0;
        uint64_t retryAt = 0;
    };
    std::map<uint32_t, FailedGroup> failedGroups_;
    // getBlockGroup calls so far.
    uint64_t groupRequests_ = 0;
    // The group returned last, for the block-by-block questions of a scan.
    uint32_t lastGroupNo_ = UINT32_MAX;
    TEXT2BlockGroup* lastGroup_ = nullptr;
};
