#include "fs/ext2/ext2_analyser.h"

#include <array>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/volume_age.h"
#include "engine/recovery.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_volume.h"
#include "fs/ext2/ext2_volume_item.h"

namespace {

// The name of the folder below a rebuilt volume's root that holds the folders of unplaced items (the key
// itself, not its translation).
constexpr const char* kOrphanedFolders = "OrphanedFolders";

// The magic and revision 1 where a superblock at the chunk's start holds them.
inline bool superblockBytes(const uint8_t* chunk, int32_t size) {
    if (chunk == nullptr || size < static_cast<int32_t>(ext2::RevLevelOffset + 4)) return false;
    const uint8_t* m = chunk + ext2::MagicOffset;
    const uint8_t* r = chunk + ext2::RevLevelOffset;
    return (m[0] | m[1] << 8) == ext2::SuperMagic && r[0] == 1 && (r[1] | r[2] | r[3]) == 0;
}

// The items below folder that the rebuilt tree of a volume in use reaches from its root, the folder of
// orphaned folders left out: its live files and folders.
void markLive(TVolumeItem* folder) {
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr || (folder->hasFlag(TVolumeItem::IS_FS_ROOT) && item->name == kOrphanedFolders)) continue;
        item->flags &= ~TVolumeItem::LOST;
        if (item->isContainer()) markLive(item);
    }
}

// Where in a step of the disk walk (one disk block) a superblock copy may lie: a volume begins on a disk
// block, and its copies lie 1024 bytes into it (the primary) or at a group's first block, a multiple of 1024
// bytes from its start. A disk block of more than 1024 bytes thus holds copies at any multiple of 1024 inside
// it; a smaller one only at its start.
constexpr int64_t SuperblockStride = 1024;

// The number of those places in a step of step bytes: at 0, 1024, 2048 ... below step.
int64_t superblockPlaces(int64_t step) {
    return std::max<int64_t>(step / SuperblockStride, 1);
}

// Whether a superblock's magic and revision lie at one of those places of the step at chunk.
bool stepMayHoldSuperblock(const uint8_t* chunk, int32_t size, int64_t step) {
    for (int64_t at = 0; at < superblockPlaces(step) * SuperblockStride && at < size; at += SuperblockStride)
        if (superblockBytes(chunk + at, static_cast<int32_t>(size - at))) return true;
    return false;
}

}  // namespace

TEXT2Analyser::TEXT2Analyser(TRecovery* recovery, const char* className) : TAbstractAnalyser(recovery, className) {}

TEXT2Analyser::~TEXT2Analyser() = default;

void TEXT2Analyser::scanBegin() {
    deletedDone = false;
    volumes.clear();
    volumes.reserve(16);
}

void TEXT2Analyser::scanEnd() { volumes.clear(); }

int32_t TEXT2Analyser::getPreferredAnalyseSize() {
    TVolume* v = recovery->analyseVolume;
    return v != nullptr && v->getAllocBlockSize() > 0 ? v->getAllocBlockSize() : 512;
}

bool TEXT2Analyser::mayBeSuperblock(const uint8_t* chunk, int32_t size) { return superblockBytes(chunk, size); }

bool TEXT2Analyser::isSuperblock(const uint8_t* chunk, int32_t size, int64_t ofs, uint32_t& blockCount,
                                 uint16_t& groupNo, uint32_t& blockSize, uint32_t& blocksPerGroup, int64_t& volOfs) {
    const TByteView head(chunk, size > 0 ? static_cast<size_t>(size) : 0);
    if (head.le16(ext2::MagicOffset) != ext2::SuperMagic) return false;
    // Revision-0 superblocks carry no group number and are not looked for.
    if (head.le32(ext2::RevLevelOffset) != 1) return false;
    TEXT2Volume probe(recovery->disk, recovery->scanParams.get());
    std::array<uint8_t, ext2::SuperblockSize> copy{};
    if (head.size() >= copy.size())
        head.copy(0, copy.data(), copy.size());
    else if (recovery->disk == nullptr || !recovery->disk->read(static_cast<uint32_t>(copy.size()), copy.data(), ofs))
        return false;
    if (!probe.parseSuperblock(copy.data(), static_cast<int32_t>(copy.size()))) return false;
    blockCount = probe.blockCount;
    blockSize = probe.blockSize();
    blocksPerGroup = probe.blocksPerGroup;
    groupNo = probe.blockGroupNo;
    // The primary lies 1024 bytes into the volume, a backup copy at its group's first block (which is one
    // block behind g x blocksPerGroup on volumes with 1 KiB blocks).
    const uint64_t inVolume = probe.groupSuperblockOffset(groupNo);
    if (ofs < 0 || inVolume > static_cast<uint64_t>(ofs)) return false;
    volOfs = ofs - static_cast<int64_t>(inVolume);
    return true;
}

bool TEXT2Analyser::volumeBlocks(int64_t volOfs, uint32_t blockCount, uint32_t blockSize, int64_t& first,
                                 int64_t& last) const {
    TDisk* disk = recovery->disk;
    const int64_t d = disk != nullptr ? disk->getBlockSize() : 0;
    if (d <= 0 || volOfs < 0 || volOfs % d != 0 || blockCount == 0) return false;
    const int64_t bytes = int64_t{blockCount} * blockSize;
    first = volOfs / d;
    last = first + (bytes + d - 1) / d - 1;
    return last < disk->getBlockCount();
}

void TEXT2Analyser::scan() {
    // Most chunks of a lost-volume or lost-file scan hold no superblock where one may lie: its magic tells,
    // before anything else is asked.
    const int32_t type = recovery->scanType;
    if (type == scanLostVolumes || type == scanLostFiles) {
        const TDataBlock& block = *recovery->dataBlock;
        const auto* chunk = static_cast<const uint8_t*>(block.memory());
        const int32_t size = block.getSize();
        const int64_t step = recovery->ScanEngineBlockSize;
        if (chunk != nullptr && size >= 512) {
            // The same bytes tell it of the blocks behind it in memory: the scan hands over none that is passed over.
            const int64_t reach = (superblockPlaces(step) - 1) * SuperblockStride + ext2::RevLevelOffset + 4;
            if (recovery->passOverQuietBlocks(quietUntil, reach,
                                              [size, step](const uint8_t* p, int64_t, int64_t) {
                                                  return !stepMayHoldSuperblock(p, size, step);
                                              }) ||
                !stepMayHoldSuperblock(chunk, size, step))
                return;
        }
    }
    scanChunk();
}

void TEXT2Analyser::scanChunk() {
    const TDataBlock& block = *recovery->dataBlock;
    const auto* chunk = static_cast<const uint8_t*>(block.memory());
    const int32_t size = block.getSize();
    if (chunk == nullptr || size < 512) {
        log(LL_DEBUG, "EXT2Analyser: dunno, we need at least some data...");
        return;
    }
    const int64_t ofs = recovery->ScanDiskOfs;
    switch (recovery->scanType) {
        case scanLostVolumes:
        case scanLostFiles: {
            // Every place of the step where a copy may lie (stepMayHoldSuperblock).
            const int64_t end = superblockPlaces(recovery->ScanEngineBlockSize) * SuperblockStride;
            for (int64_t at = 0; at < end && at < size; at += SuperblockStride) {
                const int32_t left = static_cast<int32_t>(size - at);
                uint32_t blockCount = 0, blockSize = 0, blocksPerGroup = 0;
                uint16_t groupNo = 0;
                int64_t volOfs = 0;
                if (!isSuperblock(chunk + at, left, ofs + at, blockCount, groupNo, blockSize, blocksPerGroup,
                                  volOfs))
                    continue;
                logf(LL_INFO,
                     "superblock found at block %d (blockcount=%d, blockgroupno=%d, blocksize=%d, "
                     "blockspergroup=%d, volofs=%d)",
                     {recovery->ScanDiskBlock, blockCount, groupNo, blockSize, blocksPerGroup, volOfs});
                int64_t first = 0, last = 0;
                if (!volumeBlocks(volOfs, blockCount, blockSize, first, last)) {
                    log(LL_INFO, "the volume does not lie on the disk: ignored");
                    continue;
                }
                if (recovery->scanType == scanLostVolumes)
                    addLostPartition(ofs + at, volOfs, first, last);
                else
                    addLostVolume(ofs + at, volOfs, blockCount, blockSize, groupNo);
            }
            return;
        }
        case scanDeletedFiles:
            // The whole walk runs at the first chunk; nothing is left to do after it.
            if (!deletedDone) {
                if (auto* volume = dynamic_cast<TEXT2Volume*>(recovery->analyseVolume)) {
                    learnPresentVolumes(volume);
                    recoverdeleted(volume, recovery->getRootItem());
                    recovery->fireRecoveryItemFound(recovery->getRootItem());
                    deletedDone = true;
                }
            }
            finished = true;
            return;
        default:
            return;
    }
}

void TEXT2Analyser::addLostPartition(int64_t ofs, int64_t volOfs, int64_t first, int64_t last) {
    TDisk* disk = recovery->disk;
    // A copy of a partition's volume's superblock inside it (logged in its journal) is its content, no volume.
    if (recovery->copiesPartitionVolume(superblockIdentity(ofs), volOfs)) return;
    std::unique_ptr<TDisk> partition =
        std::make_unique<TLostPartition>("EXT2", disk->getBaseDisk(), first, last, fsEXT2);
    // Where the superblock that found it lies inside the partition: the mount reads that copy.
    partition->setSessionOffset(ofs - volOfs);
    TDisk* added = partition.get();
    if (!disk->addPartition(partition)) return;  // found before through another copy
    logf(LL_INFO, "adding lost volume at block: %d", {recovery->ScanDiskBlock});
    recovery->fireDiskListChanged();
    notifyItemFound(added);
}

void TEXT2Analyser::addLostVolume(int64_t ofs, int64_t volOfs, uint32_t blockCount, uint32_t blockSize,
                                  uint16_t groupNo) {
    for (TEXT2Volume* v : volumes)
        if (v->diskOffset == volOfs && v->blockCount == blockCount && v->blockSize() == blockSize) return;
    if (copiesVolumeInUse(ofs, volOfs)) return;
    auto owned = std::make_unique<TEXT2Volume>(recovery->disk, recovery->scanParams.get());
    TEXT2Volume* volume = owned.get();
    if (recovery->addVolume(fsEXT2, volume) == nullptr) return;
    owned.release();  // the engine's volume list owns it now
    volume->setDiskOffset(volOfs);
    volume->superblockOfs = ofs - volOfs;
    volume->descGroup = groupNo;
    volume->mount(false);
    // Before the tree is read: the folders of a volume not in use read through its list too.
    const bool inUse = learnPresentVolumes(volume);
    recovertree(volume, volume->rootItem);
    if (inUse) markLive(volume->rootItem);
    recovery->fireRecoveryItemFound(recovery->getRootItem());
    notifyItemFound(volume);
    volumes.push_back(volume);
}

TBootIdentity TEXT2Analyser::superblockIdentity(int64_t ofs) {
    std::array<uint8_t, ext2::SuperblockSize> superblock{};
    if (!recovery->disk->read(static_cast<uint32_t>(superblock.size()), superblock.data(), ofs)) return {};
    return {TEXT2Volume::identityOf(superblock.data()), ofs};
}

bool TEXT2Analyser::copiesVolumeInUse(int64_t ofs, int64_t volOfs) {
    if (!recovery->presentVolumes) recovery->readPresentVolumes();
    if (!recovery->presentVolumes) return false;
    const TVolume* copied = VolumeInUseCopied(*recovery->presentVolumes, superblockIdentity(ofs), volOfs);
    if (copied == nullptr) return false;
    logf(LL_INFO, "the superblock at %d is a copy of the volume in use at %d (its content): no volume at %d",
         {ofs, copied->diskOffset, volOfs});
    return true;
}

bool TEXT2Analyser::learnPresentVolumes(TEXT2Volume* volume) {
    if (!recovery->presentVolumes) recovery->readPresentVolumes();
    const std::shared_ptr<TPresentVolumes>& present = recovery->presentVolumes;
    if (!present) return false;
    for (const TPresentVolumes::Present& p : present->volumes()) {
        if (p.volume == volume) return true;
        const auto* e = dynamic_cast<const TEXT2Volume*>(p.volume);
        if (e != nullptr && e->disk == volume->disk && p.shift == 0 && e->diskOffset == volume->diskOffset &&
            e->hasFlag(TVolume::flag_mountSuccess) && e->blockCount == volume->blockCount &&
            e->blockSize() == volume->blockSize() && e->blocksPerGroup == volume->blocksPerGroup &&
            e->inodesCount == volume->inodesCount)
            return true;
    }
    const int64_t end = volume->diskOffset + int64_t{volume->blockCount} * volume->blockSize();
    // Found where no volume in use lies (but volumes of other kinds found on the walk), it is one itself; lying in a
    // live file of one, it is that file's content. Mounted, it joins the volumes in use.
    bool inUse = present->overlapping(volume->diskOffset, std::max(end, volume->diskOffset + 1), fsEXT2) == nullptr;
    if (!inUse && present->holdsAsContent(volume->diskOffset, end)) {
        logf(LL_INFO, "ext2/3 volume at %d lies in bytes a volume in use holds: its content, read as it is",
             {volume->diskOffset});
        inUse = true;
    }
    if (inUse) {
        if (volume->hasFlag(TVolume::flag_mountSuccess) && end > volume->diskOffset) {
            present->addFound(volume, fsEXT2, volume->diskOffset, end);
            logf(LL_INFO, "ext2/3 volume at %d joins the volumes in use", {volume->diskOffset});
        }
        return true;
    }
    volume->presentVolumes = present;
    logf(LL_INFO, "ext2/3 volume at %d is not in use: its files read up to the first byte a volume in use uses",
         {volume->diskOffset});
    // It is judged against the volumes of other kinds over its bytes all the same.
    if (volume->hasFlag(TVolume::flag_mountSuccess)) present->addUnder(volume, fsEXT2, volume->diskOffset, end);
    return false;
}

bool TEXT2Analyser::walkGoesOn(uint64_t n, uint32_t count, const char* what) {
    if (n % 10000 == 0 && count > 0)
        logf(LL_INFO, "%s %.2f%%", {what, static_cast<double>(n) / static_cast<double>(count) * 100.0});
    if (recovery->fireProgressEvent(false, -1)) return true;
    log(LL_INFO, "recovertree scan canceled");
    return false;
}

// 1. Every directory inode of the volume (in inode order, each group read once) is listed; each entry
//    becomes an item that remembers the directory it was listed in, and folders are indexed by their inode.
// 2. Each item goes below the folder item of its directory, below root for the root directory (inode 2), or
//    below "OrphanedFolders/inode <n>" when no entry names its directory. An item that would become its own
//    ancestor goes below root.
void TEXT2Analyser::recovertree(TEXT2Volume* volume, TVolumeItem* root) {
    log(LL_INFO, "recovertree");
    if (volume == nullptr || root == nullptr) return;
    std::map<uint32_t, TVolumeItem*> folders;
    std::vector<std::pair<std::unique_ptr<TEXT2VolumeItem>, uint32_t>> found;
    found.reserve(16);
    const uint32_t count = volume->walkableInodes();
    const uint32_t perGroup = volume->inodesPerGroup;
    for (uint64_t n = 1; n <= count; ++n) {
        if (!walkGoesOn(n, volume->inodesCount, "recovertree")) break;
        // A group that cannot be read is passed over as a whole.
        if (volume->getBlockGroup(static_cast<uint32_t>((n - 1) / perGroup)) == nullptr) {
            n = (n - 1) / perGroup * perGroup + perGroup;  // its last inode; the loop goes on behind it
            continue;
        }
        std::unique_ptr<TEXT2Inode> inode = volume->getInode(static_cast<uint32_t>(n));
        if (!inode || !inode->raw.isDirectory()) continue;
        notifyItemFound(inode.get());
        std::vector<std::unique_ptr<TEXT2VolumeItem>> list;
        inode->readDir(list);
        for (auto& item : list) {
            if (item->isContainer()) folders.emplace(item->inodeNo, item.get());
            notifyItemFound(item.get());
            found.emplace_back(std::move(item), static_cast<uint32_t>(n));
        }
    }

    log(LL_INFO, "merging items");
    int64_t placed = 0, orphaned = 0;
    for (auto& [item, parentNo] : found) {
        recovery->fireProgressEvent(false, -1);
        item->setVolume(volume);
        item->flags |= TVolumeItem::LOST;
        TVolumeItem* parent = root;
        if (auto it = folders.find(parentNo); it != folders.end()) {
            ++placed;
            parent = it->second;
            if (parent->isInParentChain(item.get())) parent = root;
        } else if (parentNo == ext2::RootInode) {
            ++placed;
        } else {
            ++orphaned;
            auto folder = std::make_unique<TEXT2VolumeItem>(Format("inode %d", {parentNo}), parentNo, true, volume);
            if (root->findOrAddFolder(kOrphanedFolders)->addChild(folder.get())) {
                parent = folder.release();
                folders[parentNo] = parent;
            }
        }
        if (parent->addChild(item.get()) || root->addChild(item.get())) item.release();
    }
    logf(LL_INFO, "nonOrphanedItemCount: %d", {placed});
    logf(LL_INFO, "orphanedItemCount:    %d", {orphaned});
    log(LL_INFO, "done!");
}

void TEXT2Analyser::recoverdeleted(TEXT2Volume* volume, TVolumeItem* root) {
    log(LL_INFO, "recoverdeleted");
    if (volume == nullptr || root == nullptr) return;
    const uint32_t count = volume->walkableInodes();
    const uint32_t perGroup = volume->inodesPerGroup;
    for (uint64_t n = 1; n <= count; ++n) {
        if (!walkGoesOn(n, volume->inodesCount, "recoverdeleted")) break;
        if (volume->getBlockGroup(static_cast<uint32_t>((n - 1) / perGroup)) == nullptr) {
            n = (n - 1) / perGroup * perGroup + perGroup;
            continue;
        }
        std::unique_ptr<TEXT2Inode> inode = volume->getInode(static_cast<uint32_t>(n));
        if (!inode) continue;
        const TEXT2RawInode& raw = inode->raw;
        // Their i_block holds a link's text or a device number, not blocks.
        if (raw.holdsNoBlockNumbers(volume->blockSize())) continue;
        if (raw.block[0] == 0 || raw.size == 0 || volume->isAllocationBlockUsed(raw.block[0])) continue;
        auto item = std::make_unique<TEXT2VolumeItem>(Format("inode %d", {n}), static_cast<uint32_t>(n),
                                                      raw.isDirectory(), volume);
        item->setVolume(volume);
        item->flags |= TVolumeItem::DELETED;
        // A deleted folder whose data still holds entries shows them.
        item->addChildren(0);
        TVolumeItem* added = item.get();
        if (!root->addChild(added)) continue;
        item.release();
        notifyItemFound(added);
    }
    log(LL_INFO, "done!");
}
