#include "engine/recovery_mounter.h"

#include <exception>
#include <memory>
#include <span>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/factories.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "foundation/logger.h"

namespace {

std::string exceptionText(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->message();
    return e.what();
}

}  // namespace

bool TRecoveryMounter::automount(TDisk* disk, bool addRootItem, TFileSystemType& fsType, TVolume*& volume) {
    fsType = fsNone;
    volume = nullptr;
    if (disk == nullptr) {
        log(LL_ERROR, "disk=nil");
        return false;
    }
    logf(LL_INFO, "automount: disk.name=%s, disk.devicePath=%s, disk.ParentBaseBlock=%d",
         {disk->getName(), disk->getDevicePath(), disk->ParentBaseBlock});
    if (auto* cache = dynamic_cast<TCachedDisk*>(disk)) cache->invalidate();
    // A lost partition is the volume a scan found there: another kind that mounts on its range is what was
    // formatted over it, or lies beside it, and never stands in for it.
    const TFileSystemType foundAs = FoundFileSystemType(disk);
    using Kinds = std::span<const TFileSystemType>;
    const Kinds kinds = foundAs != fsNone ? Kinds(&foundAs, 1) : Kinds(AutoMountOrder);
    // Only an open that succeeded is handed to the volume or given back.
    bool opened = disk->open(false);
    for (TFileSystemType type : kinds) {
        std::unique_ptr<TVolume> candidate;
        bool mounted = false;
        try {
            candidate = createVolumeInstance(type, disk, params);
            if (!candidate) continue;
            logf(LL_DEBUG, "trying to mount fs=%s", {FileSystemTypeName(type)});
            mounted = candidate->mount(addRootItem);
        } catch (const std::exception& e) {
            logf(LL_ERROR, "automount: EXCEPTION occured: %s (fs=%s)", {exceptionText(e), FileSystemTypeName(type)});
            mounted = false;
        }
        if (!mounted) continue;  // the candidate is freed here
        if (opened) candidate->takeOverDiskOpen();
        volume = candidate.release();
        fsType = type;
        logf(LL_INFO, "mount succeeded with fs=%s", {FileSystemTypeName(type)});
        return true;
    }
    if (foundAs != fsNone)
        logf(LL_ERROR, "automount: the lost partition found as %s does not mount; no other kind is tried",
             {FileSystemTypeName(foundAs)});
    if (opened) disk->close();
    return false;
}

TVolume* TRecoveryMounter::createWholeDiskVolume(TDisk* disk) { return new TWholeDiskVolume(disk, params); }

bool AutomountProbe(TDisk& disk) {
    TScanParams params(0);
    TRecoveryMounter mounter(&params);
    TFileSystemType fsType;
    TVolume* volume;
    bool mounted = mounter.automount(&disk, false, fsType, volume);
    delete volume;
    return mounted;
}
