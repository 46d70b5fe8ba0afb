/*
 * Keeps the volumes found in use with their start offsets and tells whether a byte range overlaps
 * any of them.
 */
#include "fs/fat/present_volumes.h"

#include "engine/volume.h"

void TPresentVolumes::add(TVolume* volume, int64_t start) {
    if (volume != nullptr) volumes_.push_back(Present{volume, start});
}

bool TPresentVolumes::uses(int64_t diskOfs, int64_t bytes) const {
    if (bytes <= 0) return false;
    const int64_t end = diskOfs + bytes;
    for (const Present& p : volumes_) {
        TVolume* v = p.volume;
        // A volume without an allocation block size is skipped, so it never claims a range.
        if (v->getAllocBlockSize() <= 0) continue;
        // The volume's own structures before its allocation block 0.
        if (diskOfs < v->allocBlockZeroOffset && end > p.start) return true;
        if (v->usesAllocationBlocksOf(diskOfs, end)) return true;
    }
    return false;
}
