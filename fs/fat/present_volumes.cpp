#include "fs/fat/present_volumes.h"

#include <algorithm>

#include "engine/volume.h"

void TPresentVolumes::add(TVolume* volume, int64_t start) {
    if (volume != nullptr) volumes_.push_back(Present{volume, start});
}

bool TPresentVolumes::uses(int64_t diskOfs, int64_t bytes) const {
    if (bytes <= 0) return false;
    const int64_t end = diskOfs + bytes;
    for (const Present& p : volumes_) {
        TVolume* v = p.volume;
        const int64_t blockSize = v->getAllocBlockSize();
        if (blockSize <= 0) continue;
        const int64_t zero = v->allocBlockZeroOffset;
        // The volume's own structures before its allocation block 0.
        if (diskOfs < zero && end > p.start) return true;
        if (end <= zero) continue;
        const int64_t first = std::max<int64_t>(0, diskOfs - zero) / blockSize;
        const int64_t last = (end - 1 - zero) / blockSize;
        for (int64_t block = first; block <= last; ++block)
            if (v->isAllocationBlockUsed(block)) return true;
    }
    return false;
}
