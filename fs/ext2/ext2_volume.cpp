/*
 * Mounts an ext2/3 volume and answers block and inode questions about it. mount reads the
 * superblock, and parseSuperblock checks it and sets the geometry that every later lookup divides
 * by. Block groups are loaded on demand through getBlockGroup, which keeps a small cache ordered
 * by last use plus a back-off record of groups that failed to load. Inodes are read through their
 * group, and the group's block bitmap tells whether a block is in use. holdsInOneLiveFile joins
 * both to ask whether a byte range lies inside the blocks of one live regular file.
 */
#include "fs/ext2/ext2_volume.h"

#include <algorithm>
#include <exception>
#include <string>

#include "disk/disk.h"
#include "engine/present_volumes.h"
#include "engine/runs_in_order.h"
#include "engine/volume_age.h"
#include "engine/volume_item.h"
#include "foundation/logger.h"
#include "fs/ext2/ext2_block_group.h"
#include "fs/ext2/ext2_bitmap.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_volume_item.h"

namespace {

// Multiplies up from base until it reaches g: g = 25, base 5 gives 5, 25 and true; g = 10, base 3
// gives 3, 9, 27 and false. p stays below g × base, so the 64-bit product cannot overflow.
bool isPowerOf(uint32_t g, uint32_t base) {
    uint64_t p = base;
    while (p < g) p *= base;
    return p == g;
}

}  // namespace

TEXT2Volume::TEXT2Volume(TDisk* disk, TGeneralParams* params, const char* className)
    : TVolume(disk, params, className) {
    volumeKind = VolumeKindEXT2;
}

TEXT2Volume::~TEXT2Volume() {
    // lastGroup_ points into groups_, so it is nulled before the groups it may point to are freed.
    freeRootItemOutsideTree();
    lastGroup_ = nullptr;
    groups_.clear();
}

bool TEXT2Volume::parseSuperblock(const uint8_t* buffer, int32_t size) {
    if (buffer == nullptr || size < static_cast<int32_t>(ext2::SuperblockSize)) return false;
    TEXT2SuperblockFields sb;
    if (!TEXT2SuperblockFields::decode(TByteView(buffer, static_cast<size_t>(size)), sb)) return false;
    const bool debug = wouldLog(LL_DEBUG);
    auto refuse = [this](const char* why) {
        log(LL_DEBUG, why);
        return false;
    };
    if (debug) logf(LL_DEBUG, "superblock magic: %04X", {sb.magic});
    if (sb.magic != ext2::SuperMagic) return refuse("not an EXT2/3 superblock!");

    revLevel = static_cast<int32_t>(sb.revLevel);
    minorRevLevel = sb.minorRevLevel;
    if (debug) logf(LL_DEBUG, "revision: %d.%d", {sb.revLevel, sb.minorRevLevel});
    if (sb.revLevel >= 2) return refuse("major revision not supported!");

    if (debug) logf(LL_DEBUG, "firstDataBlock: %d", {sb.firstDataBlock});
    // Values 0 to 6 give block sizes of 1024 << 0 = 1 KiB up to 1024 << 6 = 64 KiB.
    if (sb.logBlockSize >= 7) return refuse("we think there's a problem with blocksize");
    setAllocBlockSize(1024 << sb.logBlockSize);
    if (debug) logf(LL_DEBUG, "allocBlockSize: %d", {allocBlockSize});

    blocksPerGroup = sb.blocksPerGroup;
    if (debug) logf(LL_DEBUG, "blocksPerGroup: %d", {blocksPerGroup});
    // 0 would divide by zero in every group lookup.
    if (blocksPerGroup == 0 || blocksPerGroup > MaxPerGroup) return refuse("we think there's a problem with blocksPerGroup");
    inodesPerGroup = sb.inodesPerGroup;
    if (debug) logf(LL_DEBUG, "inodesPerGroup: %d", {inodesPerGroup});
    if (inodesPerGroup == 0 || inodesPerGroup > MaxPerGroup) return refuse("we think there's a problem with inodesPerGroup");

    // Revision 0 carries no feature or group number fields, so these are reset here rather than
    // left from an earlier parse.
    sparseSuper = false;
    blockGroupNo = 0;
    featureIncompat = 0;
    featureRoCompat = 0;
    blockCount = sb.blocksCount;
    firstDataBlock = sb.firstDataBlock;
    if (debug) logf(LL_DEBUG, "blockcount: %d", {blockCount});
    // This also makes blockCount - firstDataBlock positive, so the group count below is at least
    // 1.
    if (firstDataBlock >= blockCount) return refuse("we think there's a problem with firstDataBlock");

    if (sb.revLevel == 1) {
        blockGroupNo = sb.blockGroupNr;
        descGroup = sb.blockGroupNr;
        if (debug) logf(LL_DEBUG, "blockgroupno: %d", {blockGroupNo});
        featureRoCompat = sb.featureRoCompat;
        sparseSuper = (featureRoCompat & ext2::RoCompatSparseSuper) != 0;
        if (debug) {
            std::string text;
            if ((featureRoCompat & ext2::RoCompatSparseSuper) != 0) text += "Sparse Superblock, ";
            if ((featureRoCompat & ext2::RoCompatLargeFile) != 0) text += ",Large file support/64-bit file size, ";
            if ((featureRoCompat & ext2::RoCompatBtreeDir) != 0) text += "Binary tree sorted directory files, ";
            logf(LL_DEBUG, "Features required for writing: %d (%s)", {featureRoCompat, text});
        }
        featureIncompat = sb.featureIncompat;
        if (debug)
            logf(LL_DEBUG, "Features required for reading: %d (%s)",
                 {featureIncompat, (featureIncompat & ext2::IncompatCompression) != 0 ? "Disk/File compression is used, " : ""});
        if ((featureIncompat & ext2::IncompatCompression) != 0) return refuse("disk compression not supported!");
        // Extents, 64-bit block numbers, meta groups, inline data...: their block maps are no ext2 block trees.
        if ((featureIncompat & ~ReadableIncompat) != 0) {
            if (debug) logf(LL_DEBUG, "incompatible features not supported: %x", {featureIncompat & ~ReadableIncompat});
            return false;
        }
    }

    // A free count above its total only comes from a damaged superblock.
    if (sb.inodesCount < sb.freeInodesCount) return refuse("free_inodes_count > superblock^.s_inodes_count");
    if (sb.blocksCount < sb.freeBlocksCount) return refuse("free_blocks_count > superblock^.s_blocks_count");

    // Revision 0 has no inode size field (old volumes hold 0 there): its inodes are 128 bytes.
    inodeSize = sb.revLevel == 0 ? ext2::InodeRecordSize : sb.inodeSize;
    if (debug) logf(LL_DEBUG, "inode size: %d", {inodeSize});
    // inodeSize & (inodeSize - 1) is 0 only for powers of two: 256 passes, 200 (binary 11001000)
    // does not.
    if (inodeSize < ext2::InodeRecordSize || (inodeSize & (inodeSize - 1)) != 0)
        return refuse("inode size should be a power of 2 and >= 128");

    inodesCount = sb.inodesCount;
    if (debug) {
        logf(LL_DEBUG, "inodescount: %d", {inodesCount});
        logf(LL_DEBUG, "first inode: %d", {sb.firstIno});
        logf(LL_DEBUG, "blocks: %d", {blockCount});
    }
    // Example: 20000 blocks of 1 KiB, firstDataBlock 1 and 8192 blocks per group give
    // DivRoundUp(19999, 8192) = 3 groups, the last one short.
    groupCount = static_cast<uint32_t>(DivRoundUp(uint64_t{blockCount} - firstDataBlock, blocksPerGroup));
    if (debug) logf(LL_DEBUG, "block groups: %d", {groupCount});
    // The table follows a superblock copy inside its group; a larger one comes from a damaged superblock and
    // would size the table and the group cache from it.
    if (uint64_t{groupCount} * ext2::GroupDescriptorSize > uint64_t{blocksPerGroup} * blockSize())
        return refuse("group descriptor table larger than a block group");
    if (debug) {
        logf(LL_DEBUG, "first inode: %d", {sb.firstIno});
        logf(LL_DEBUG, "blockcount: %d", {blockCount});
        if (sb.journalInum != 0) {
            logf(LL_DEBUG, "journal inum: %d", {sb.journalInum});
            logf(LL_DEBUG, "journal dev: %d", {sb.journalDev});
            logf(LL_DEBUG, "journal last orphan: %d", {sb.lastOrphan});
        }
    }
    return true;
}

bool TEXT2Volume::readSuperblock() {
    // The group caches depend on the geometry that parsing sets, so they are emptied before the
    // read, even when the read then fails.
    lastGroup_ = nullptr;
    lastGroupNo_ = UINT32_MAX;
    groups_.clear();
    groupUse_.clear();
    failedGroups_.clear();
    if (!read(static_cast<int32_t>(superblock.size()), superblock.data(), superblockOfs)) return false;
    if (!parseSuperblock(superblock.data(), static_cast<int32_t>(superblock.size()))) return false;
    // descGroup is set only by a revision 1 superblock; that group is loaded at once.
    if (descGroup >= 0)
        if (TEXT2BlockGroup* group = getBlockGroup(static_cast<uint32_t>(descGroup))) group->dumpDescriptors();
    return true;
}

bool TEXT2Volume::mount(bool addRootItem) {
    bool ok = false;
    try {
        TVolume::mount(addRootItem);
        // A lost partition found through a superblock copy carries that copy's offset. It concerns the volume
        // at the start of the disk only; a volume the analyser placed elsewhere has its own superblockOfs.
        TDisk* base = disk != nullptr ? disk->getBaseDisk() : nullptr;
        const int64_t hint = base != nullptr ? base->getSessionOffset() : 0;
        // The session offset replaces superblockOfs only for a volume at disk offset 0.
        if (hint != 0 && diskOffset == 0) {
            logf(LL_INFO, "fileSystemOfsHint=%d", {hint});
            superblockOfs = hint;
        }
        logf(LL_INFO, "EXT2Volume::mount (superblockofs=%d)", {superblockOfs});
        ok = readSuperblock();
        if (ok) {
            // Allocation block 0 starts at the volume's first byte.
            allocBlockZeroOffset = diskOffset;
            if (addRootItem && rootItem == nullptr) setRootItem(new TEXT2VolumeItem("Root", ext2::RootInode, true, this));
        } else {
            log(LL_INFO, "not an EXT2/3 volume!");
        }
    } catch (const Exception& e) {
        logf(LL_ERROR, "mount: EXCEPTION occured: %s", {e.message()});
        ok = false;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "mount: EXCEPTION occured: %s", {e.what()});
        ok = false;
    }
    // Set on failure too, so a failed mount clears the flag left by an earlier success.
    setFlag(static_cast<int32_t>(flag_mountSuccess), ok);
    return ok;
}

bool TEXT2Volume::hasSuperblockCopy(uint32_t g) const {
    // With sparse superblocks only groups 0, 1 and the powers of 3, 5 and 7 hold a copy; without
    // them every group does.
    if (!sparseSuper || g == 0 || g == 1) return true;
    return isPowerOf(g, 3) || isPowerOf(g, 5) || isPowerOf(g, 7);
}

uint64_t TEXT2Volume::groupSuperblockOffset(uint32_t g) const {
    // Group 0's superblock lies at byte 1024 whatever the block size. Other groups hold theirs in
    // their first block: with 1 KiB blocks, firstDataBlock 1 and 8192 blocks per group, g = 1
    // gives 8193 × 1024.
    if (g == 0) return ext2::SuperblockSize;
    return (uint64_t{firstDataBlock} + uint64_t{g} * blocksPerGroup) * blockSize();
}

uint32_t TEXT2Volume::walkableInodes() const {
    // Inode numbers beyond the groups' inode tables cannot be read, so the walk stops at the
    // smaller count.
    return static_cast<uint32_t>(std::min<uint64_t>(inodesCount, uint64_t{inodesPerGroup} * groupCount));
}

TEXT2BlockGroup* TEXT2Volume::getBlockGroup(uint32_t g) {
    if (g >= groupCount) return nullptr;
    // groupRequests_ counts every request and is the clock that failed groups' retries are
    // measured in.
    ++groupRequests_;
    if (g == lastGroupNo_ && lastGroup_ != nullptr) return lastGroup_;
    auto found = groups_.find(g);
    if (found != groups_.end()) {
        groupUse_[g] = ++useTick_;
        lastGroupNo_ = g;
        lastGroup_ = found->second.get();
        return lastGroup_;
    }
    auto failed = failedGroups_.find(g);
    // A group that failed is left alone until enough requests have passed, and for good once it
    // has failed GroupTries times.
    if (failed != failedGroups_.end() &&
        (failed->second.tries >= GroupTries || groupRequests_ < failed->second.retryAt))
        return nullptr;
    try {
        auto group = std::make_unique<TEXT2BlockGroup>(this, g);
        TEXT2BlockGroup* loaded = group.get();
        groups_[g] = std::move(group);
        groupUse_[g] = ++useTick_;
        // The new group holds the newest tick, so eviction picks older groups and the loaded
        // pointer stays valid.
        evictGroups();
        failedGroups_.erase(g);
        lastGroupNo_ = g;
        lastGroup_ = loaded;
        return loaded;
    } catch (const Exception& e) {
        logException(e);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "getBlockGroup: EXCEPTION occured: %s", {e.what()});
    }
    // After the first failure the next try waits FirstRetrySpacing requests, after the second
    // FirstRetrySpacing × RetrySpacingGrowth, and so on.
    FailedGroup& entry = failedGroups_[g];
    uint64_t spacing = FirstRetrySpacing;
    for (uint32_t t = 0; t < entry.tries; ++t) spacing *= RetrySpacingGrowth;
    entry.tries += 1;
    entry.retryAt = groupRequests_ + spacing;
    return nullptr;
}

void TEXT2Volume::evictGroups() {
    // The descriptor group is pinned: it is never chosen for eviction and, while cached, not
    // counted against CachedGroups.
    const bool descCached = descGroup >= 0 && groups_.count(static_cast<uint32_t>(descGroup)) != 0;
    while (groups_.size() > CachedGroups + (descCached ? 1 : 0)) {
        uint32_t oldest = UINT32_MAX;
        uint64_t oldestTick = UINT64_MAX;
        for (const auto& [g, tick] : groupUse_) {
            if (static_cast<int64_t>(g) == descGroup) continue;
            if (tick < oldestTick) {
                oldest = g;
                oldestTick = tick;
            }
        }
        // Nothing but the pinned group is left to evict.
        if (oldest == UINT32_MAX) return;
        // The fast-path pointer must not outlive the group it points to.
        if (oldest == lastGroupNo_) {
            lastGroupNo_ = UINT32_MAX;
            lastGroup_ = nullptr;
        }
        groups_.erase(oldest);
        groupUse_.erase(oldest);
    }
}

bool TEXT2Volume::readData(void* buffer, int64_t count, int64_t offset) {
    const int64_t bs = disk != nullptr ? disk->getBlockSize() : 0;
    int64_t position;
    // read takes an int32_t count, and the sum of diskOffset and offset must neither overflow nor
    // fall below 0.
    if (bs <= 0 || count < 0 || count > INT32_MAX || __builtin_add_overflow(diskOffset, offset, &position) || position < 0)
        return false;
    // A read aligned to disk blocks goes straight to the disk after a range check; any other read
    // goes through read with the volume-relative offset.
    if (position % bs == 0 && count % bs == 0) {
        if (position / bs + count / bs > disk->getBlockCount()) return false;
        return disk->readBlocks(static_cast<uint32_t>(count / bs), buffer, position / bs);
    }
    return read(static_cast<int32_t>(count), buffer, offset);
}

int64_t TEXT2Volume::bytesBeforePresentUse(int64_t offset, int64_t count) const {
    // Without a list of present volumes nothing is cut, and the whole count (at least 0) is
    // returned.
    if (!presentVolumes || count <= 0) return std::max<int64_t>(count, 0);
    return presentVolumes->bytesBeforeUse(diskOffset + offset, count);
}

std::unique_ptr<TEXT2Inode> TEXT2Volume::getInode(uint32_t n) {
    // Inode numbers start at 1: with 2048 inodes per group, inode 2049 lies in group 1.
    if (n == 0 || n > inodesCount || inodesPerGroup == 0) return nullptr;
    TEXT2BlockGroup* group = getBlockGroup((n - 1) / inodesPerGroup);
    return group != nullptr ? group->getInode(n) : nullptr;
}

// Cheap test first: every block of the range must be marked in use. Then each live regular file's
// block map is fed, in logical order, into a TRunsInOrder for the range until one holds it. This
// reads every walkable inode in the worst case.
bool TEXT2Volume::holdsInOneLiveFile(int64_t from, int64_t to) {
    const int64_t bs = hasFlag(flag_mountSuccess) ? blockSize() : 0;
    if (bs <= 0 || from < diskOffset || to <= from) return false;
    // to is exclusive: with 4 KiB blocks and diskOffset 0, from 8192 and to 12289 give blocks 2 to
    // 3.
    const int64_t first = (from - diskOffset) / bs;
    const int64_t last = (to - 1 - diskOffset) / bs;
    for (int64_t b = first; b <= last; ++b)
        if (!isAllocationBlockUsed(b)) return false;
    for (uint32_t n = 1, count = walkableInodes(); n <= count; ++n) {
        std::unique_ptr<TEXT2Inode> inode = getInode(n);
        // Files without links or with a deletion time are not live.
        if (!inode || inode->raw.fileType() != ext2::ModeRegular || inode->raw.linksCount == 0 || inode->raw.dtime != 0)
            continue;
        const uint64_t blocks = (inode->dataSize() + static_cast<uint64_t>(bs) - 1) / static_cast<uint64_t>(bs);
        TRunsInOrder runs(first, last);
        for (uint64_t i = 0; i < blocks;) {
            uint32_t block = 0;
            uint64_t hole = 1;
            const TEXT2Inode::Mapping mapping = inode->mapBlock(i, block, &hole);
            // Where the map cannot be followed, this file's walk ends and the next inode is tried.
            if (mapping == TEXT2Inode::Mapping::Unmapped) break;
            const bool mapped = mapping == TEXT2Inode::Mapping::Block;
            // A hole is passed as -1 for its whole range at once rather than block by block.
            const uint64_t step = mapped ? 1 : std::max<uint64_t>(hole, 1);
            if (!runs.add(mapped ? int64_t{block} : -1, static_cast<int64_t>(step))) break;
            i += step;
        }
        if (runs.holds()) return true;
    }
    return false;
}

bool TEXT2Volume::isAllocationBlockUsed(int64_t blockNo) {
    // Blocks behind the volume's last (the last group's bitmap marks them as in use) are not the volume's.
    if (blockNo < 0 || blocksPerGroup == 0 || blockNo >= int64_t{blockCount}) return false;
    // The boot block of a 1 KiB-block volume lies before the first group.
    if (blockNo < int64_t{firstDataBlock}) return true;
    // With firstDataBlock 1 and 8192 blocks per group, block 8193 gives rel 8192, group 1, bit 0.
    const uint64_t rel = static_cast<uint64_t>(blockNo) - firstDataBlock;
    const uint64_t g = rel / blocksPerGroup;
    if (g >= groupCount) return false;
    TEXT2BlockGroup* group = getBlockGroup(static_cast<uint32_t>(g));
    // A group or bitmap that cannot be loaded reads as not in use.
    if (group == nullptr || !group->blockBitmap) return false;
    return group->blockBitmap->isBitSet(static_cast<uint32_t>(rel % blocksPerGroup));
}

TBootIdentity TEXT2Volume::bootIdentity() {
    if (!hasFlag(flag_mountSuccess)) return {};
    // Only a mounted volume has an identity: the superblock's digest and the superblock's position
    // on the disk.
    return {identityOf(superblock.data()), diskOffset + superblockOfs};
}

std::string TEXT2Volume::identityOf(const uint8_t* superblock) {
    return BootIdentityOf("ext2", superblock, ext2::SuperblockSize, {{0x68, 16}, {0, 8}, {20, 8}, {32, 4}, {40, 4}});
}
