/*
 * Presents a block range of a parent disk as a disk of its own. Block numbers a caller gives are
 * checked against the range and then shifted by firstBlock before the parent's method is called.
 * What the parent reports in its own numbers, such as where a read stopped or which spans came
 * back as zeros, is shifted back into partition numbers. Status queries (read-only,
 * write-protected, medium gone, mounts, read errors) return the parent's answers. An open
 * partition holds one open of the parent, which closeImpl gives back.
 */
#include "disk/partition.h"

#include <algorithm>

#include "disk/bad_block_man.h"
#include "disk/disk_storage.h"
#include "foundation/logger.h"

TPartition::TPartition(const std::string& name, TDisk* parentDisk, int64_t firstBlock, int64_t lastBlock)
    : TDisk("TPartition"), firstBlock(firstBlock), lastBlock(lastBlock), parentDisk(parentDisk) {
    logf(LL_DEBUG, "Create firstBlock=%d, lastBlock=%d; parentDisk.name: %s",
         {firstBlock, lastBlock, parentDisk->getName()});
    // The block size is the parent's, so a partition block and a parent block are the same size,
    // and block numbers translate by adding firstBlock alone.
    setBlockSize(static_cast<uint32_t>(parentDisk->getBlockSize()));
    ParentBaseBlock = firstBlock;
    this->name = name;
    // The record of the disk the parent reads (a filter's is that of the disk it filters).
    badBlockTable().showWindowOf(
        [this]() -> TBadBlockMan* {
            // Resolved on each use rather than once, so the record shown follows the current
            // parentDisk. It returns null, meaning no record behind the window, when there is no
            // parent or the parent is being destroyed.
            TDisk* parent = this->parent();
            if (parent == nullptr || parent->isBeingDestroyed()) return nullptr;
            TDisk* base = parent->getBaseDisk();
            // A base disk that is the partition itself would make the window show its own record.
            return base == this ? nullptr : &base->badBlockTable();
        },
        firstBlock, getBlockCount());
}

TPartition::~TPartition() {
    // A parent that is being destroyed is past closing; it does not close itself either.
    if (FLockCount > 0 && parentDisk != nullptr && !parentDisk->isBeingDestroyed()) parentDisk->close();
}

int64_t TPartition::getReadErrorCount() const { return parentDisk->getReadErrorCount(); }

std::string TPartition::getID() const {
    return parentDisk->getID() + "_Partition_" + name + "_" +
           Format("%d_%d_%d", {firstBlock, lastBlock, blockSize});
}

// The range is inclusive: blocks 100..199 give 100, and a last block below the first gives 0,
// never a negative count.
int64_t TPartition::getBlockCount() const { return lastBlock >= firstBlock ? lastBlock - firstBlock + 1 : 0; }

// parentDisk == this marks a partition without a real parent; it answers false rather than asking
// itself.
bool TPartition::isReadOnly() const { return parentDisk != this && parentDisk->isReadOnly(); }
bool TPartition::isWriteProtected() const { return parentDisk != this && parentDisk->isWriteProtected(); }
bool TPartition::isMediumGone() const {
    return parentDisk != nullptr && parentDisk != this && parentDisk->isMediumGone();
}
std::string TPartition::mediumGoneReason() const {
    return parentDisk != nullptr && parentDisk != this ? parentDisk->mediumGoneReason() : std::string();
}

std::vector<MountEntry> TPartition::mountsInUse() const {
    return parentDisk != this && parentDisk != nullptr ? parentDisk->mountsInUse() : std::vector<MountEntry>{};
}

void TPartition::getStorage(TDiskStorage& storage) const {
    if (parentDisk == nullptr || parentDisk == this) return;
    TDiskStorage parent;
    parentDisk->getStorage(parent);
    const int64_t blockSize = parentDisk->getBlockSize();
    // narrow takes bytes: blocks 2048..4095 with 512-byte blocks give offset 1048576 and length
    // 1048576.
    parent.narrow(firstBlock * blockSize, (lastBlock - firstBlock + 1) * blockSize);
    storage.append(parent);
}

bool TPartition::openImpl(bool forWrite) {
    if (parentDisk == this) return false;
    if (!parentDisk->open(forWrite)) {
        // Only a failed write open passes on the parent's reason, so the caller can see why
        // writing was refused.
        if (forWrite) setWriteRefusal(parentDisk->getWriteRefusal());
        return false;
    }
    openedForWrite = forWrite;
    return true;
}

void TPartition::closeImpl() {
    parentDisk->close();
    openedForWrite = false;
}

bool TPartition::inside(uint32_t count, int64_t startBlock) const {
    const int64_t blocks = getBlockCount();
    // Written as count <= blocks - startBlock so no sum can overflow. With 100 blocks, start 90
    // allows up to 10 blocks, and start 100 allows only count 0.
    return startBlock >= 0 && startBlock <= blocks && count <= blocks - startBlock;
}

bool TPartition::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    return inside(count, startBlock) && parentDisk->readBlocksImpl(count, buffer, startBlock + firstBlock);
}

bool TPartition::writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) {
    return inside(count, startBlock) && parentDisk->writeBlocksImpl(count, buffer, startBlock + firstBlock);
}

bool TPartition::readBlocks(uint32_t count, void* buffer, int64_t startBlock) {
    lastUnreadable_.clear();
    stoppedAt_ = -1;
    if (!inside(count, startBlock)) return false;
    const bool read = parentDisk->readBlocks(count, buffer, startBlock + firstBlock);
    // The parent's stop point is shifted into partition numbers and clamped to the request. For
    // example, firstBlock 2048, a request for blocks 10..17 and a parent that stopped at 2062 give
    // 14.
    if (!read && parentDisk->stoppedAt() >= 0)
        stoppedAt_ = std::clamp(parentDisk->stoppedAt() - firstBlock, startBlock, startBlock + int64_t{count});
    // A failed read that stopped nowhere reports no spans; one that stopped partway still passes
    // on the spans delivered as zeros.
    if (!read && stoppedAt_ < 0) return false;
    // What the parent delivered as zeros, also before the request ended early.
    for (const TBlockSpan& span : parentDisk->lastUnreadable())
        noteUnreadable(span.first - firstBlock, span.last - firstBlock);
    return read;
}

TDisk::BlockAgain TPartition::readBlockAgain(int64_t block, void* buffer) {
    TDisk* parent = this->parent();
    // Bounds are checked here because the parent would accept any block of its own, including
    // those outside the partition.
    if (parent == nullptr || block < 0 || block >= getBlockCount()) return BlockAgain::Failed;
    return parent->readBlockAgain(block + firstBlock, buffer);
}

bool TPartition::answersAfterAll(int64_t first, int64_t last) {
    TDisk* parent = this->parent();
    if (parent == nullptr || first < 0 || first > last || last >= getBlockCount()) return false;
    return parent->answersAfterAll(first + firstBlock, last + firstBlock);
}

bool TPartition::writeBlocks(uint32_t count, const void* buffer, int64_t startBlock) {
    return inside(count, startBlock) && parentDisk->writeBlocks(count, buffer, startBlock + firstBlock);
}
