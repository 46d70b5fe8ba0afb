// The facade's disk, the mounting of the disk for a scan, the tree of found items and the volume list.

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/factories.h"
#include "engine/log_indent.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/logger.h"

namespace {

std::string addressOf(const void* p) { return Format("%p", {p}); }

}  // namespace

bool TRecovery::setDisk(TDisk* newDisk) {
    bool result = true;
    if (static_cast<TDisk*>(disk) == newDisk) return true;
    logf(LL_INFO, "setDisk=%s", {addressOf(newDisk)});
    TLogIndent indent;
    if (newDisk)
        logf(LL_INFO, "%s (%s), disktype=%d, devicePath=%s, mountpoint=%s",
             {newDisk->getName(), newDisk->className(), newDisk->getDiskType(), newDisk->getDevicePath(),
              newDisk->getMountPoint()});
    deleteRootItem();
    if (analyseVolume) {
        delete analyseVolume;
        analyseVolume = nullptr;
    }
    analyseVolumeType = fsNone;
    if (disk) {
        logf(LL_INFO, "closing disk (%s)", {disk->getName()});
        disk->close();
        delete disk;
        disk = nullptr;
    }
    if (!newDisk) return result;

    newDisk->autoAddBadBlocks = getOption(AutoAddBadBlocks);
    newDisk->autoSkipBadBlocks = getOption(AutoSkipBadBlocks);
    newDisk->growSkipOnErrors = getOption(GrowSkipOnErrors);

    int32_t type = newDisk->getDiskType();
    const TCacheSizes& sizes = cacheSizes[(type >= 0 && type <= 3) ? type : 0];
    uint32_t cacheSize = sizes.cacheSize & ~4095u;
    uint32_t readAheadSize = sizes.readAheadSize & ~4095u;
    logf(LL_INFO, "setDisk: %s, cacheSize=%d, ReadAheadSize=%d", {newDisk->getName(), cacheSize, readAheadSize});

    disk = new TCachedDisk(newDisk, cacheSize, readAheadSize);
    if (!disk->open(false)) {
        logf(LL_ERROR, "Error opening cached disk for %s.", {newDisk->getName()});
        result = false;
    }
    enabledFileSystems = (type == dtCD_DVD) ? 0x44u : 0x873u;
    return result;
}

void TRecovery::openDiskAsVolume(bool addRootItem) {
    log(LL_DEBUG, "openDiskAsVolume");
    if (!disk) {
        log(LL_ERROR, "error: no disk selected");
        return;
    }
    TLogIndent indent;
    disk->invalidate();
    deleteRootItem();
    if (analyseVolume) {
        delete analyseVolume;
        analyseVolume = nullptr;
    }
    TFileSystemType fsType = fsNone;
    TVolume* volume = nullptr;
    bool mounted = mounter->automount(disk, addRootItem, fsType, volume);
    analyseVolume = volume;
    analyseVolumeType = volume ? fsType : fsNone;
    if (!analyseVolume) {
        analyseVolume = mounter->createWholeDiskVolume(disk);
        mounted = false;
    }
    setRootItem(analyseVolume ? analyseVolume->rootItem : nullptr);
    logf(LL_INFO, "openDiskAsVolume: automount result=%d", {mounted && volume ? 1 : 0});
}

TVolume* TRecovery::addVolume(TFileSystemType fsType, TVolume* volume) {
    TVolumeItem* root = getRootItem();
    if (!root) {
        log(LL_ERROR, "engine error: FRootItem=nil");
        return nullptr;
    }
    std::string name = "Volume " + std::to_string(volumes.count() + 1);
    if (!volume) volume = createVolumeInstance(fsType, disk, scanParams.get()).release();  // owned by volumes below
    if (!volume) {
        logf(LL_ERROR, "addVolume: no volume of type %s", {FileSystemTypeName(fsType)});
        return nullptr;
    }
    volumes.push(volume);
    if (!volume->rootItem) volume->createRootItem(name);
    root->addChild(volume->rootItem);
    logf(LL_INFO, "addVolume (#%d): %s (%s)", {volumes.count(), volume->name, addressOf(volume)});
    return volume;
}

void TRecovery::setRootItem(TVolumeItem* item) {
    logf(LL_INFO, "setRootItem (%s)", {addressOf(item)});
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
        setRootItem(nullptr);
        delete root;
    }
    while (!volumes.isEmpty()) {
        TVolume* volume = volumes.pop();
        logf(LL_INFO, "-------------freeing volume %s (%s, %s)---------------",
             {volume->name, volume->className(), addressOf(volume)});
        delete volume;
    }
}
