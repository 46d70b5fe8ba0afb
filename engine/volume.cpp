/*
 * Implements the base volume. Every read is bounded by the byte size its disk reports, and a
 * volume-relative offset is moved by diskOffset before it reaches the disk; readRange and
 * readPrefix are built on read and on the disk's block reads. The file also keeps the bookkeeping
 * all kinds share: condition flags, the root item link, the one disk open the volume may hold, and
 * walks over the loaded item tree. Questions about allocation blocks go to the kind's
 * isAllocationBlockUsed. Rival volumes come from a weakly held list of volumes in use, and the
 * rivals are cached until that list reports a change.
 */
#include "engine/volume.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "disk/disk.h"
#include "engine/block_usage.h"
#include "engine/present_volumes.h"
#include "engine/volume_item.h"
#include "foundation/language.h"
#include "foundation/logger.h"

namespace {

// The disk's size in bytes; a product beyond 64 bits counts as the largest size.
uint64_t diskBytes(const TDisk* disk) {
    // Example: 1000 blocks of 512 bytes give 512000. A count or size of zero or below gives 0, so
    // every bounded read on such a disk is refused.
    int64_t count = disk->getBlockCount();
    int32_t size = disk->getBlockSize();
    if (count <= 0 || size <= 0) return 0;
    uint64_t bytes;
    // Both factors are widened to unsigned 64 bits first, and a product past 2^64 saturates rather
    // than wrapping to a small size that would let out-of-range reads through.
    if (__builtin_mul_overflow(static_cast<uint64_t>(count), static_cast<uint64_t>(size), &bytes)) return UINT64_MAX;
    return bytes;
}

}  // namespace

TVolume::TVolume(TDisk* disk, TGeneralParams* params, const char* className)
    : TBaseObject(className), disk(disk), allocBlockSize(disk ? disk->getBlockSize() : 0), params(params) {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "Create %x", {reinterpret_cast<uintptr_t>(this)});
}

TVolume::~TVolume() {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "Destroy %s (%s)", {name, addressText()});
    // The root item is detached first, so an item that outlives the volume in its tree no longer
    // points back at it.
    if (rootItem != nullptr) {
        rootItem->setVolume(nullptr);
        rootItem = nullptr;
    }
    blockUsage.reset();
    releaseDiskOpen();
}

void TVolume::releaseDiskOpen() {
    // This closes only when takeOverDiskOpen was called. The flag is cleared either way, so a
    // second call, such as the destructor's after an early release, closes nothing.
    if (holdsDiskOpen_ && disk != nullptr) disk->close();
    holdsDiskOpen_ = false;
}

void TVolume::freeRootItemOutsideTree() {
    // A root item that has a parent is owned by its tree and is left alone.
    if (rootItem != nullptr && rootItem->parent == nullptr) {
        TVolumeItem* root = rootItem;
        delete root;  // clears rootItem
        rootItem = nullptr;
    }
}

void TVolume::setAllocBlockSize(int32_t bytes) { allocBlockSize = bytes; }

int32_t TVolume::getAllocBlockSize() { return allocBlockSize; }

bool TVolume::read(int32_t size, void* buffer, int64_t offset) {
    if (disk == nullptr) {
        log(LL_ERROR, "read - error: no disk assigned!");
        return false;
    }
    if (size < 0 || buffer == nullptr) return false;
    int64_t position;
    // Example: diskOffset 1048576 and offset 512 give position 1049088. A sum past 64 bits or a
    // negative one is refused.
    if (__builtin_add_overflow(diskOffset, offset, &position) || position < 0) return false;
    uint64_t end = static_cast<uint64_t>(position) + static_cast<uint64_t>(size);  // both below 2^63: no wrap
    // An end equal to the disk's size is allowed, so a range may end exactly at the disk's last
    // byte.
    if (end > diskBytes(disk)) return false;
    if (!disk->read(static_cast<uint32_t>(size), buffer, position)) return false;
    // Only the block where the read begins is marked. Example: position 1049088 with 512-byte
    // blocks marks block 2049, even when the read spans several blocks.
    if (blockUsage && markReads && disk->getBlockSize() > 0)
        setBlockUsed(blockUsage.get(), true, position / disk->getBlockSize());
    return true;
}

bool TVolume::readRange(void* buffer, int64_t count, int64_t offset) {
    // Pieces of 4 MiB keep each size passed to read within int32_t.
    constexpr int64_t kPiece = 4 * 1024 * 1024;
    const int64_t bs = disk != nullptr ? disk->getBlockSize() : 0;
    int64_t position;
    if (bs <= 0 || buffer == nullptr || count < 0 || __builtin_add_overflow(diskOffset, offset, &position) ||
        position < 0)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // Example: with 512-byte blocks, position 4096 and count 8192 read 16 whole blocks from block
    // 8 in one call, provided block 24 does not pass the disk's block count.
    if (position % bs == 0 && count % bs == 0 && count / bs <= UINT32_MAX) {
        if (position / bs + count / bs > disk->getBlockCount()) return false;
        return disk->readBlocks(static_cast<uint32_t>(count / bs), out, position / bs);
    }
    // The offset stays volume-relative here because read adds diskOffset itself. The loop stops at
    // the first failing piece, with the earlier pieces already in the buffer.
    while (count > 0) {
        const int64_t n = std::min(count, kPiece);
        if (!read(static_cast<int32_t>(n), out, offset)) return false;
        out += n;
        offset += n;
        count -= n;
    }
    return true;
}

int64_t TVolume::readPrefix(void* buffer, int64_t count, int64_t offset) {
    const int64_t bs = disk != nullptr ? disk->getBlockSize() : 0;
    int64_t position;
    if (bs <= 0 || buffer == nullptr || count <= 0 || __builtin_add_overflow(diskOffset, offset, &position) ||
        position < 0)
        return 0;
    const uint64_t diskEnd = diskBytes(disk);
    if (static_cast<uint64_t>(position) >= diskEnd) return 0;
    // Example: a 10000-byte disk, position 9000 and count 4096 clamp count to 1000.
    count = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(count), diskEnd - position));
    if (readRange(buffer, count, offset)) return count;
    // A read failed: piece by piece up to each next disk block boundary, as far as they read.
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // Each piece ends at the next disk block boundary. Example: 512-byte blocks and position
        // 1000 give a first piece of 24 bytes, then 512 each, so done counts only the contiguous
        // bytes read before the first failure.
        const int64_t n = std::min(count - done, bs - (position + done) % bs);
        if (!readRange(out + done, n, offset + done)) break;
        done += n;
    }
    return done;
}

bool TVolume::mount(bool addRootItem) {
    logf(LL_INFO, "TVolume::mount: addRootItem=%d", {addRootItem ? 1 : 0});
    flags &= ~flag_mountSuccess;
    return false;
}

void TVolume::getFlagsText(std::string& text) {
    // Only the low 32 bits of flags are printed. With no flag set, the trim leaves "(0)".
    text = Format("(%d), ", {static_cast<uint32_t>(flags)});
    for (size_t bit = 0; bit < std::size(FlagNames); ++bit) {
        if ((flags & (uint64_t{1} << bit)) == 0) continue;
        text += translate(FlagNames[bit]);
        text += ", ";
    }
    if (text.size() > 2) text.resize(text.size() - 2);
}

uint64_t TVolume::getSerialNumber() { return 0; }

bool TVolume::usesAllocationBlocksOf(int64_t from, int64_t to) {
    const int64_t size = getAllocBlockSize();
    // Example: size 4096, allocBlockZeroOffset 8192, from 8192 and to 16385 test blocks 0 through
    // (16385-1-8192)/4096 = 2. A from below the zero offset is clamped to block 0.
    if (size <= 0 || to <= allocBlockZeroOffset) return false;
    const int64_t first = std::max<int64_t>(0, from - allocBlockZeroOffset) / size;
    const int64_t last = (to - 1 - allocBlockZeroOffset) / size;
    for (int64_t block = first; block <= last; ++block)
        if (isAllocationBlockUsed(block)) return true;
    return false;
}

bool TVolume::holdsInOneLiveFile(int64_t /*from*/, int64_t /*to*/) { return false; }

// The base chain runs from entriesGiveToAFile to entriesGiveAnyOf to usesAllocationBlocksOf, until
// a kind overrides a link.
bool TVolume::entriesGiveAnyOf(int64_t from, int64_t to) { return usesAllocationBlocksOf(from, to); }

bool TVolume::entriesGiveToAFile(int64_t from, int64_t to) { return entriesGiveAnyOf(from, to); }

// This is null once the list is gone, since the volume never keeps it alive.
std::shared_ptr<const TPresentVolumes> TVolume::volumesInUse() { return foundAmong_.lock(); }

bool TVolume::rivalGivesToAFile(int64_t start, int64_t end, int64_t from, int64_t to) {
    const std::shared_ptr<const TPresentVolumes> present = volumesInUse();
    if (!present || to <= from) return false;
    // The cache is keyed by list address and change count, not by start and end. The rivals found
    // for the bounds of the call that filled it serve later calls until the list changes.
    if (rivalsIn_ != present.get() || rivalsAfter_ != present->changes()) {
        rivalsIn_ = present.get();
        rivalsAfter_ = present->changes();
        rivals_ = present->rivalsOf(*this, start, end);
    }
    for (const size_t rival : rivals_)
        if (present->givesToAFileAt(rival, from, to - from)) return true;
    return false;
}

std::vector<TVolumeStructure> TVolume::ownStructures() { return {}; }

TBootIdentity TVolume::bootIdentity() { return {}; }

void TVolume::demoteUnder(const std::shared_ptr<const TPresentVolumes>& /*present*/) { markEntriesLost(); }

void TVolume::markEntriesLost() {
    if (rootItem == nullptr) return;
    // Without recursion, however deep the tree is; the tree is one, so each item is met once.
    std::vector<TVolumeItem*> pending{rootItem};
    rootItem->flags |= TVolumeItem::LOST;
    int64_t lost = 0;
    while (!pending.empty()) {
        TVolumeItem* folder = pending.back();
        pending.pop_back();
        for (uint32_t i = 0; i < folder->children.count(); ++i) {
            TVolumeItem* child = folder->children.get(i);
            if (child == nullptr) continue;
            // Containers are descended whatever their own state, so the entries below a deleted
            // folder or a dummy item are marked too.
            if (!child->isDeleted() && dynamic_cast<TDummyVolumeItem*>(child) == nullptr && !child->isLost()) {
                child->flags |= TVolumeItem::LOST;
                ++lost;
            }
            if (child->isContainer()) pending.push_back(child);
        }
    }
    logf(LL_INFO, "volume %s at %d: %d entries marked lost", {name, diskOffset, lost});
}

void TVolume::forEachLiveEntry(const std::function<bool(TVolumeItem*)>& visit) {
    if (rootItem == nullptr) return;
    std::vector<TVolumeItem*> pending{rootItem};
    while (!pending.empty()) {
        TVolumeItem* folder = pending.back();
        pending.pop_back();
        for (uint32_t i = 0; i < folder->children.count(); ++i) {
            TVolumeItem* child = folder->children.get(i);
            // A deleted or lost child is skipped together with its whole subtree, and a false from
            // visit ends the entire walk. Siblings come in index order, but folders are taken
            // last-pushed first.
            if (child == nullptr || child->isDeleted() || child->isLost()) continue;
            if (!visit(child)) return;
            if (child->isContainer()) pending.push_back(child);
        }
    }
}

bool TVolume::addMetadataRanges(TRangeCollection* /*ranges*/) { return false; }

void TVolume::setFlag(int32_t mask, bool on) {
    // Sign extension example: mask 0x80000000 as int32_t becomes 0xFFFFFFFF80000000.
    uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(mask));
    if (on)
        flags |= bits;
    else
        flags &= ~bits;
}

void TVolume::setRootItem(TVolumeItem* item) {
    if (rootItem != nullptr) {
        logf(LL_ERROR, "rootitem is already assigned! (volume name: %s)", {name});
        // The existing root stays, and the offered item is neither flagged nor adopted.
        return;
    }
    rootItem = item;
    if (item != nullptr) item->flags |= TVolumeItem::IS_FS_ROOT;
}

void TVolume::createRootItem(const std::string& itemName) {
    // The previous root item is only detached, not freed here.
    if (rootItem != nullptr) rootItem->setVolume(nullptr);
    rootItem = new TDummyVolumeItem(itemName, true, this);
    rootItem->flags |= TVolumeItem::IS_FS_ROOT;
    logf(LL_INFO, "createRootItem: %s (%s, %s)", {itemName, rootItem->className(), rootItem->addressText()});
}

void TVolume::setDiskOffset(int64_t offset) {
    // Without a disk, any non-negative offset is accepted.
    if (offset < 0 || (disk != nullptr && static_cast<uint64_t>(offset) >= diskBytes(disk))) {
        logf(LL_ERROR, "setDiskOffset - offset out of disk range! (%d)", {offset});
        return;
    }
    diskOffset = offset;
}
