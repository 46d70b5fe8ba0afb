#include "disk/partition.h"

#include <algorithm>

#include "disk/disk_storage.h"
#include "foundation/logger.h"

TPartition::TPartition(const std::string& name, TDisk* parentDisk, int64_t firstBlock, int64_t lastBlock)
    : TDisk("TPartition"), firstBlock(firstBlock), lastBlock(lastBlock), parentDisk(parentDisk) {
    logf(LL_DEBUG, "Create firstBlock=%d, lastBlock=%d; parentDisk.name: %s",
         {firstBlock, lastBlock, parentDisk->getName()});
    setBlockSize(static_cast<uint32_t>(parentDisk->getBlockSize()));
    ParentBaseBlock = firstBlock;
    this->name = name;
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

int64_t TPartition::getBlockCount() const { return lastBlock >= firstBlock ? lastBlock - firstBlock + 1 : 0; }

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
    parent.narrow(firstBlock * blockSize, (lastBlock - firstBlock + 1) * blockSize);
    storage.append(parent);
}

bool TPartition::openImpl(bool forWrite) {
    if (parentDisk == this) return false;
    if (!parentDisk->open(forWrite)) {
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
    if (!inside(count, startBlock) || !parentDisk->readBlocks(count, buffer, startBlock + firstBlock)) return false;
    for (const TBlockSpan& span : parentDisk->lastUnreadable())
        noteUnreadable(span.first - firstBlock, span.last - firstBlock);
    return true;
}

bool TPartition::writeBlocks(uint32_t count, const void* buffer, int64_t startBlock) {
    return inside(count, startBlock) && parentDisk->writeBlocks(count, buffer, startBlock + firstBlock);
}
