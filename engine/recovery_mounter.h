#pragma once
// TRecoveryMounter: automatic mounting. It tries the volume kinds on a disk in the fixed order (ExFAT, FAT,
// UDF, NTFS, EXT2/3, ISO, HFS) until one mounts; the first kind that mounts wins. A lost partition that a
// scan found (engine/lost_partition.h) is tried as the kind it was found as, and as no other. The engine
// uses it before a scan; when nothing mounts, the engine scans over a whole-disk volume instead.

#include "engine/engine_types.h"
#include "engine/volume.h"
#include "foundation/base_object.h"

class TDisk;
class TScanParams;

// The volume over a whole disk that a scan consults when no file system mounted: not mounted, no root item
// (the scan creates one), the disk's block size as allocation block size, and no allocation block in use,
// so that every block is scanned. It reads nothing itself.
class TWholeDiskVolume : public TVolume {
public:
    TWholeDiskVolume(TDisk* disk, TGeneralParams* params, const char* className = "TWholeDiskVolume")
        : TVolume(disk, params, className) {}
    bool isAllocationBlockUsed(int64_t) override { return false; }
};

class TRecoveryMounter : public TBaseObject {
public:
    // The scan parameters of the engine that owns the mounter; not owned.
    explicit TRecoveryMounter(TScanParams* params) : TBaseObject("TRecoveryMounter"), params(params) {}

    // Tries the kinds of the automatic-mounting order on the disk (a read cache is emptied first, so that
    // every kind reads the medium afresh); on a lost partition only the kind it was found as, and when that
    // does not mount an ERROR line says so. On success volume is the mounted volume (the caller owns it; it
    // holds the disk open until it is destroyed) and fsType its type; otherwise fsType is "None", volume
    // null, and the disk is closed again. A kind whose creation or mount raises counts as not mounted.
    bool automount(TDisk* disk, bool addRootItem, TFileSystemType& fsType, TVolume*& volume);

    // A new whole-disk volume over the disk (the caller owns it).
    TVolume* createWholeDiskVolume(TDisk* disk);

    TScanParams* params;
};

// The disk manager's mount probe (its mountProbe): whether a kind of the automatic-mounting order mounts on
// the disk. The mounted volume is freed again at once, so the disk is left open as often as it was before.
bool AutomountProbe(TDisk& disk);
