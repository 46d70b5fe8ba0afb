#pragma once
// TPartition: a block range of a parent disk presented as a disk of its own. Its reads and writes go to the
// parent at the partition's first block, and never leave the partition. An open partition holds one open of
// its parent. The parent owns the partition (through its partition list).
//
// A partition keeps no record of a run of its own: its reads are the parent's, so its record (badBlockTable) is a
// window onto the record of the disk the parent reads, over the partition's blocks, in the partition's numbers; what
// a reader asks of it or marks in it is the parent's. Its readBlockAgain and answersAfterAll are the parent's over its
// blocks, and how far a read that ended early got is the parent's, in its numbers.

#include <cstdint>
#include <string>

#include "disk/disk.h"

class TPartition : public TDisk {
public:
    TPartition(const std::string& name, TDisk* parentDisk, int64_t firstBlock, int64_t lastBlock);
    ~TPartition() override;

    int64_t getReadErrorCount() const override;
    // The parent's id + "_Partition_" + name + "_" + Format("%d_%d_%d", first block, last block, block size).
    std::string getID() const override;
    int64_t getBlockCount() const override;
    bool isReadOnly() const override;
    bool isWriteProtected() const override;
    // The parent's medium.
    bool isMediumGone() const override;
    std::string mediumGoneReason() const override;
    // The parent's: a partition is written through its parent, which is opened for writing.
    std::vector<MountEntry> mountsInUse() const override;
    // The parent's storage narrowed to the partition's range of it.
    void getStorage(TDiskStorage& storage) const override;
    bool openImpl(bool forWrite) override;
    void closeImpl() override;
    // The primitives and the block operations take block numbers of the partition; requests that do not lie
    // wholly inside it are refused.
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;
    bool readBlocks(uint32_t count, void* buffer, int64_t startBlock) override;
    bool writeBlocks(uint32_t count, const void* buffer, int64_t startBlock) override;
    BlockAgain readBlockAgain(int64_t block, void* buffer) override;
    bool answersAfterAll(int64_t first, int64_t last) override;

    int64_t getFirstBlock() const { return firstBlock; }
    int64_t getLastBlock() const { return lastBlock; }
    TDisk* getParentDisk() const { return parentDisk; }
    void setParentDisk(TDisk* disk) { parentDisk = disk; }

    // Where the partition's table entry lies (set by the partition table parser).
    int64_t tableEntryBlock = 0;
    int64_t tableEntryOffset = 0;

private:
    bool inside(uint32_t count, int64_t startBlock) const;
    // The parent, unless the partition is its own (a partition that never got one).
    TDisk* parent() const { return parentDisk != this ? parentDisk : nullptr; }

    int64_t firstBlock;
    int64_t lastBlock;
    TDisk* parentDisk;
};
