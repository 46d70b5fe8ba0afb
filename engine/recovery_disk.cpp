// The facade's disk, the mounting of the disk for a scan, the tree of found items and the volume list.

#include <algorithm>
#include <exception>
#include <memory>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/factories.h"
#include "engine/log_indent.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/recovery.h"
#include "engine/recovery_mounter.h"
#include "engine/volume.h"
#include "engine/volume_age.h"
#include "engine/volume_item.h"
#include "foundation/logger.h"

namespace {

std::string addressOf(const void* p) { return Format("%p", {p}); }

}  // namespace

bool TRecovery::setDisk(TDisk* newDisk) {
    bool result = true;
    // Passing the pointer already held, or null when no disk is set, returns true at once and
    // resets nothing.
    if (static_cast<TDisk*>(disk) == newDisk) return true;
    logf(LL_INFO, "setDisk=%s", {addressOf(newDisk)});
    TLogIndent indent;
    if (newDisk)
        logf(LL_INFO, "%s (%s), disktype=%d, devicePath=%s, mountpoint=%s",
             {newDisk->getName(), newDisk->className(), newDisk->getDiskType(), newDisk->getDevicePath(),
              newDisk->getMountPoint()});
    // The item tree, present volumes and analysis volume are dropped before the old disk is closed
    // and deleted, since they read through it.
    deleteRootItem();
    presentVolumes.reset();
    if (analyseVolume) {
        delete analyseVolume;
        analyseVolume = nullptr;
    }
    analyseVolumeType = fsNone;
    if (disk) {
        logf(LL_INFO, "closing disk (%s)", {disk->getName()});
        // Only a disk that opened successfully is closed; the flag is cleared either way so later
        // calls see a closed disk.
        if (diskOpen) disk->close();
        diskOpen = false;
        delete disk;
        disk = nullptr;
    }
    // A null disk leaves everything cleared and counts as success.
    if (!newDisk) return result;

    // The bad-block options are copied onto the raw disk before it is wrapped, so the cached disk
    // reads with them already set.
    newDisk->autoAddBadBlocks = getOption(AutoAddBadBlocks);
    newDisk->autoSkipBadBlocks = getOption(AutoSkipBadBlocks);
    newDisk->growSkipOnErrors = getOption(GrowSkipOnErrors);

    int32_t type = newDisk->getDiskType();
    // Disk types outside 0..3 fall back to the sizes of entry 0.
    const TCacheSizes& sizes = cacheSizes[(type >= 0 && type <= 3) ? type : 0];
    // Both sizes are rounded down to a multiple of 4096, e.g. 10000 becomes 8192 and 4095 becomes
    // 0.
    uint32_t cacheSize = sizes.cacheSize & ~4095u;
    uint32_t readAheadSize = sizes.readAheadSize & ~4095u;
    logf(LL_INFO, "setDisk: %s, cacheSize=%d, ReadAheadSize=%d", {newDisk->getName(), cacheSize, readAheadSize});

    disk = new TCachedDisk(newDisk, cacheSize, readAheadSize);
    // On failure the cached disk stays set with diskOpen false, so reopenDisk can retry the open
    // later.
    diskOpen = disk->open(false);
    if (!diskOpen) {
        logf(LL_ERROR, "Error opening cached disk for %s.", {newDisk->getName()});
        result = false;
    }
    // The set of file systems offered is chosen by disk type: one mask for CD/DVD, another for
    // everything else.
    enabledFileSystems = (type == dtCD_DVD) ? 0x44u : 0x873u;
    return result;
}

// The disk object and its volumes are kept; only the open handles are let go, and reopenDisk
// undoes this.
void TRecovery::releaseDisk() {
    if (!disk) return;
    logf(LL_INFO, "releaseDisk (%s)", {disk->getName()});
    // Every volume gives up the disk open it holds before the cache is invalidated and the disk
    // closed.
    if (analyseVolume) analyseVolume->releaseDiskOpen();
    if (presentVolumes)
        for (const TPresentVolumes::Present& present : presentVolumes->volumes()) present.volume->releaseDiskOpen();
    for (TVolume* volume : volumes) volume->releaseDiskOpen();
    disk->invalidate();
    if (diskOpen) disk->close();
    diskOpen = false;
}

bool TRecovery::reopenDisk() {
    // With no disk, or a disk already open, there is nothing to do and the result is true.
    if (!disk || diskOpen) return true;
    logf(LL_INFO, "opening disk again (%s)", {disk->getName()});
    diskOpen = disk->open(false);
    if (!diskOpen) logf(LL_ERROR, "Error opening cached disk for %s.", {disk->getName()});
    return diskOpen;
}

void TRecovery::openDiskAsVolume(bool addRootItem) {
    log(LL_DEBUG, "openDiskAsVolume");
    if (!disk) {
        log(LL_ERROR, "error: no disk selected");
        return;
    }
    TLogIndent indent;
    // Cached sectors are dropped so the mount below reads the disk afresh.
    disk->invalidate();
    deleteRootItem();
    presentVolumes.reset();
    if (analyseVolume) {
        delete analyseVolume;
        analyseVolume = nullptr;
    }
    TFileSystemType fsType = fsNone;
    TVolume* volume = nullptr;
    bool mounted = mounter->automount(disk, addRootItem, fsType, volume);
    analyseVolume = volume;
    analyseVolumeType = volume ? fsType : fsNone;
    // When automount finds no volume, a whole-disk volume is used, and the logged result is 0 even
    // if automount had returned true.
    if (!analyseVolume) {
        analyseVolume = mounter->createWholeDiskVolume(disk);
        mounted = false;
    }
    // The tree shown is the analysis volume's own root item, or null when not even a whole-disk
    // volume could be made.
    setRootItem(analyseVolume ? analyseVolume->rootItem : nullptr);
    logf(LL_INFO, "openDiskAsVolume: automount result=%d", {mounted && volume ? 1 : 0});
}

namespace {

// The volume of the first kind of the automatic-mounting order that mounts on the disk at byte offset start (the
// kind that a scan of a partition there mounts, which type names), or null.
std::unique_ptr<TVolume> mountAt(TRecovery& recovery, TDisk* disk, int64_t start, TFileSystemType* mountedType = nullptr) {
    // Another disk than the scanned one is opened for the volume, which holds the open while it lives.
    const bool opened = disk != recovery.disk && disk->open(false);
    // Each kind is tried in turn, and the first wins that is created, keeps the exact offset asked
    // for and mounts; an exception is logged and the next kind is tried.
    for (TFileSystemType type : AutoMountOrder) {
        std::unique_ptr<TVolume> volume;
        try {
            volume = createVolumeInstance(type, disk, recovery.scanParams.get());
            if (!volume) continue;
            volume->setDiskOffset(start);
            // setDiskOffset may change the offset, and a volume that does not sit exactly at start
            // is rejected.
            if (volume->diskOffset == start && volume->mount(false)) {
                if (opened) volume->takeOverDiskOpen();
                if (mountedType != nullptr) *mountedType = type;
                return volume;
            }
        } catch (const std::exception& e) {
            recovery.logf(LL_ERROR, "readPresentVolumes: EXCEPTION occured: %s (fs=%s)", {e.what(), FileSystemTypeName(type)});
        }
    }
    // The disk is closed here only if this call opened it and no volume took the open over.
    if (opened) disk->close();
    return nullptr;
}

}  // namespace

void TRecovery::readPresentVolumes() {
    // The list is always replaced, so with no disk the present volumes are an empty set.
    presentVolumes = std::make_shared<TPresentVolumes>();
    if (!disk) return;
    // A block size of at least 1 keeps the byte sums below from collapsing to zero, and a negative
    // block count is counted as zero bytes.
    const int64_t blockSize = std::max(disk->getBlockSize(), 1);
    const int64_t diskBytes = std::max<int64_t>(disk->getBlockCount(), 0) * blockSize;
    TDisk* base = disk->getBaseDisk();
    // A lost partition a scan found: the volumes of the table's partitions that overlap it are in use, and its own
    // volume is an older one's that they were formatted over.
    if (auto* lost = dynamic_cast<TPartition*>(base); lost != nullptr && lost->isLostPartition()) {
        TDisk* parent = lost->getParentDisk();
        const int64_t parentBlock = parent != nullptr ? parent->getBlockSize() : 0;
        bool overlapped = false;
        // Partitions are compared only when the parent disk uses the scanned disk's block size.
        for (int32_t i = 0; parent != nullptr && parentBlock == blockSize && i < parent->getPartitionCount(); ++i) {
            auto* partition = dynamic_cast<TPartition*>(parent->getPartition(i));
            // Partitions that share no block with the lost one, other lost partitions and the lost
            // partition itself are skipped.
            if (partition == nullptr || partition == lost || partition->isLostPartition() ||
                partition->getLastBlock() < lost->getFirstBlock() || partition->getFirstBlock() > lost->getLastBlock())
                continue;
            std::unique_ptr<TVolume> volume = mountAt(*this, partition, 0);
            if (!volume) continue;
            // The partition's byte 0 on the scanned disk (the lost partition's bytes).
            const int64_t shift = (partition->getFirstBlock() - lost->getFirstBlock()) * blockSize;
            const int64_t start = std::max<int64_t>(0, shift);
            const int64_t end = std::min(diskBytes, shift + partition->getBlockCount() * blockSize);
            if (start >= end) continue;
            logf(LL_INFO, "partition %s: a %s volume in use over the lost partition scanned, at %d", {partition->getName(), volume->className(), shift});
            presentVolumes->adopt(std::move(volume), start, end, shift);
            overlapped = true;
        }
        // When any volume in use overlaps, the lost partition's own mounted volume is not added.
        if (overlapped) {
            log(LL_INFO, "the volume of the lost partition scanned lies under volumes in use: it is not in use");
            return;
        }
    }
    // A mounted analysis volume counts as present from its offset to the disk's end, and is passed
    // as a pointer rather than moved.
    if (analyseVolume && analyseVolume->hasFlag(TVolume::flag_mountSuccess)) {
        presentVolumes->add(analyseVolume, analyseVolume->diskOffset, diskBytes);
        return;
    }
    // Otherwise each table partition of the base disk is mounted through the scanned disk at its
    // byte start, which needs both disks to use the same block size.
    if (base == nullptr || base->getBlockSize() != blockSize) return;
    for (int32_t i = 0; i < base->getPartitionCount(); ++i) {
        auto* partition = dynamic_cast<TPartition*>(base->getPartition(i));
        if (partition == nullptr || partition->isLostPartition()) continue;
        const int64_t start = partition->getFirstBlock() * blockSize;
        // Blocks 2048..4095 at 512 bytes, for example, give bytes 1048576 up to 2097152, clipped
        // to the disk's size.
        const int64_t end = std::min(diskBytes, (partition->getLastBlock() + 1) * blockSize);
        if (start < 0 || start >= end) continue;
        TFileSystemType type = fsNone;
        std::unique_ptr<TVolume> volume = mountAt(*this, disk, start, &type);
        if (!volume) continue;
        logf(LL_INFO, "partition %s: a %s volume in use at %d", {partition->getName(), volume->className(), start});
        presentVolumes->adoptPartition(std::move(volume), partition, type, start, end);
    }
}

bool TRecovery::copiesPartitionVolume(const TBootIdentity& found, int64_t start) {
    TDisk* base = disk != nullptr ? disk->getBaseDisk() : nullptr;
    const int64_t blockSize = disk != nullptr ? disk->getBlockSize() : 0;
    // Without names, with a negative position, without a base disk or with a block size of zero or
    // a different one, no copy can be proved.
    if (found.names.empty() || found.at < 0 || base == nullptr || blockSize <= 0 || base->getBlockSize() != blockSize)
        return false;
    for (int32_t i = 0; i < base->getPartitionCount(); ++i) {
        auto* partition = dynamic_cast<TPartition*>(base->getPartition(i));
        if (partition == nullptr) continue;
        const int64_t first = partition->getFirstBlock() * blockSize;
        const int64_t end = (partition->getLastBlock() + 1) * blockSize;
        // A sector that names the partition's own start is its volume's (its backup), or that volume's rival.
        if (found.at < first || found.at >= end || start == first) continue;
        std::unique_ptr<TVolume> volume = mountAt(*this, partition, 0);
        // On the partition's own bytes: the found sector and the start it names, from the partition's first byte.
        if (!volume || !CopiesVolume({found.names, found.at - first}, start - first, *volume, 0, end - first)) continue;
        logf(LL_INFO, "the boot sector (superblock) at %d is a copy of the volume of partition %s at %d (its content): no volume at %d",
             {found.at, partition->getName(), first, start});
        return true;
    }
    return false;
}

TVolume* TRecovery::addVolume(TFileSystemType fsType, TVolume* volume) {
    TVolumeItem* root = getRootItem();
    if (!root) {
        log(LL_ERROR, "engine error: FRootItem=nil");
        return nullptr;
    }
    // The name is taken from the count before the push, so the first volume is "Volume 1".
    std::string name = "Volume " + std::to_string(volumes.count() + 1);
    // A volume is made here only when none is passed in.
    if (!volume) volume = createVolumeInstance(fsType, disk, scanParams.get()).release();  // owned by volumes below
    if (!volume) {
        logf(LL_ERROR, "addVolume: no volume of type %s", {FileSystemTypeName(fsType)});
        return nullptr;
    }
    // Whether passed in or made here, the volume is pushed onto volumes, and deleteRootItem later
    // deletes it.
    volumes.push(volume);
    // A volume that already has a root item keeps it, and the name made above is not used.
    if (!volume->rootItem) volume->createRootItem(name);
    root->addChild(volume->rootItem);
    logf(LL_INFO, "addVolume (#%d): %s (%s)", {volumes.count(), volume->name, addressOf(volume)});
    return volume;
}

void TRecovery::setRootItem(TVolumeItem* item) {
    logf(LL_INFO, "setRootItem (%s)", {addressOf(item)});
    // The lock guards only the pointer, not the item tree it points to.
    std::lock_guard<std::mutex> lock(rootItemLock);
    FRootItem = item;
}

TVolumeItem* TRecovery::getRootItem() {
    std::lock_guard<std::mutex> lock(rootItemLock);
    return FRootItem;
}

void TRecovery::deleteRootItem() {
    TVolumeItem* root = getRootItem();
    logf(LL_INFO, "deleteRootItem (%s)", {addressOf(root)});
    TLogIndent indent;
    if (root) {
        logf(LL_INFO, "freeing %s (%s, %s)", {root->name, root->className(), addressOf(root)});
        // The pointer is cleared before the tree is freed, so getRootItem returns null rather than
        // a freed item.
        setRootItem(nullptr);
        delete root;
    }
    // Volumes are freed after the tree whose items they added, and the list is left empty.
    while (!volumes.isEmpty()) {
        TVolume* volume = volumes.pop();
        logf(LL_INFO, "-------------freeing volume %s (%s, %s)---------------",
             {volume->name, volume->className(), addressOf(volume)});
        delete volume;
    }
}
