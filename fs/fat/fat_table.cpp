#include "fs/fat/fat_table.h"

#include <cstring>

#include "disk/disk.h"
#include "engine/volume_item.h"
#include "fs/fat/cluster_owners.h"
#include "fs/fat/fat_volume.h"
#include "foundation/logger.h"

namespace {

// A deleted item's chain is gone; a lost one's (an entry not marked deleted, found outside the live tree of every
// volume in use) is its volume's, as a live item's is.
bool followAllowedFor(uint64_t itemFlags) {
    return (itemFlags & TVolumeItem::DELETED) == 0;
}

// The entries of the type with every bit set, and entry 1's flag bits (clean shut-down, no disk error).
int64_t allOnes(TFatType type) { return type == FAT12 ? 0xFFF : type == FAT16 ? 0xFFFF : 0x0FFFFFFF; }
int64_t entryOneFlags(TFatType type) { return type == FAT12 ? 0 : type == FAT16 ? 0xC000 : 0x0C000000; }

const char* kindText(TFatEntryKind kind) {
    switch (kind) {
        case fekLink: return "used";
        case fekFree: return "free";
        case fekBad: return "bad";
        default: return "eof";
    }
}

}  // namespace

TFAT::TFAT(TFATVolume* volume, int32_t fatCount, int64_t fatSize, int64_t fatOfs, TFatType fatType)
    : TBaseObject("TFAT"), volume(volume), fatType(fatType), fatOfs(fatOfs), fatSize(fatSize), fatCount(fatCount) {
    const int32_t size = volume != nullptr && volume->disk != nullptr ? volume->disk->getBlockSize() : 512;
    blockSize = size > 0 ? static_cast<uint32_t>(size) : 512;
    sectorBuf = std::make_unique<uint8_t[]>(size_t{2} * blockSize);
}

TFAT::~TFAT() = default;

bool TFAT::holdsEntry(int64_t cluster) const {
    if (cluster < 0) return false;
    if (fatSize <= 0) return true;
    const uint64_t pos = fatEntryPosition(fatType, static_cast<uint64_t>(cluster));
    const uint64_t width = fatType == FAT32 ? 4 : 2;
    return pos + width <= static_cast<uint64_t>(fatSize) || (fatType == FAT12 && pos + 1 < static_cast<uint64_t>(fatSize));
}

int64_t TFAT::getEntry(int64_t cluster) {
    if (useFat == 0) return cluster + 1;
    if (cluster < 0 || cluster > INT64_C(0xFFFFFFFF)) return 0;
    const uint64_t pos = fatEntryPosition(fatType, static_cast<uint64_t>(cluster));
    const int64_t copyOfs = fatSize * (useFat - 1);
    int64_t absolute;
    if (__builtin_add_overflow(copyOfs + fatOfs, static_cast<int64_t>(pos), &absolute) || absolute < 0) return 0;
    const int64_t sector = absolute / blockSize;
    if (sector != cachedSector) {
        uint8_t* buf = sectorBuf.get();
        // The last block of a disk has no block behind it: a single block serves every entry that does not
        // straddle it.
        bool ok = volume->read(static_cast<int32_t>(2 * blockSize), buf, sector * blockSize);
        if (!ok) {
            std::memset(buf + blockSize, 0, blockSize);
            ok = volume->read(static_cast<int32_t>(blockSize), buf, sector * blockSize);
        }
        if (!ok) {
            log(LL_ERROR, "error reading FAT");
            ++readErrors;
            cachedSector = -1;
            return 0;
        }
        cachedSector = sector;
    }
    return readFatEntryAt(TByteView(sectorBuf.get(), size_t{2} * blockSize), fatType,
                          static_cast<uint64_t>(absolute % blockSize), (cluster & 1) != 0);
}

bool TFAT::beginsLikeTable() {
    if (fatType != FAT12 && fatType != FAT16 && fatType != FAT32) return false;
    const int64_t e0 = getEntry(0);
    const int64_t e1 = getEntry(1);
    const int64_t media = e0 & 0xFF;
    return (media == 0xF0 || (media >= 0xF8 && media <= 0xFE)) && (e0 | 0xFF) == allOnes(fatType) &&
           (e1 | entryOneFlags(fatType)) == allOnes(fatType);
}

bool TFAT::inVolume(int64_t cluster) const { return volume->isValidCluster(cluster); }

bool TFAT::heldByTable(int64_t cluster) {
    return useFat != 0 && getFatEntryKind(fatType, getEntry(cluster)) != fekFree;
}

bool TFAT::steppedOver(int64_t cluster, int64_t& last) {
    if (lookupTable == nullptr) return false;
    if (lookupTable->find(cluster, last) && isUsedFatEntryKind(getFatEntryKind(fatType, getEntry(cluster))))
        return true;
    // A chain that no item of the tree names (its entry never reached the disk, or lies in a folder that is gone)
    // holds its clusters as well, and so does a live file's first cluster whose FAT entry is free.
    last = cluster;
    return heldByTable(cluster) || volume->namedFirstByLiveEntry(cluster);
}

bool TFAT::endsGuessedRead(int64_t cluster) {
    return heldByTable(cluster) || volume->namedFirstByLiveEntry(cluster) || volume->heldByVolumeInUse(cluster);
}

int64_t TFAT::nextContiguous(int64_t cluster) {
    int64_t next = cluster + 1;
    int64_t last;
    // Runs are disjoint and each step moves past one, so the loop ends; the bound is the volume's end.
    while (next <= int64_t{volume->countOfClusters} + 1 && steppedOver(next, last)) next = last + 1;
    return next;
}

bool TFAT::getClusterForOffset(int64_t& cluster, uint64_t itemFlags, int64_t offset, int64_t startCluster) {
    const int64_t cs = volume->clusterSize();
    if (cs <= 0 || offset < 0) return false;
    const bool followAllowed = followAllowedFor(itemFlags);
    const int64_t target = offset / cs * cs;

    // Deleted data without owner table: a plain offset.
    if (!followAllowed && lookupTable == nullptr) {
        cluster = startCluster + target / cs;
        return true;
    }

    int64_t pos = 0;
    int64_t current = startCluster;
    // The first cluster's own entry tells whether a chain starts there (a file whose entry reached the disk before
    // its chain did has none).
    bool follow = followAllowed && isUsedFatEntryKind(getFatEntryKind(fatType, getEntry(startCluster)));
    Walk& w = lastWalk_;
    if (w.valid && w.startCluster == startCluster && w.followAllowed == followAllowed && w.lookupTable == lookupTable && w.useFat == useFat && w.pos <= target) {
        pos = w.pos;
        current = w.cluster;
        follow = w.follow;
    }
    // Where the walk got to; a later walk of the same file goes on from there.
    auto remember = [&](bool reached) {
        w = Walk{true, startCluster, followAllowed, lookupTable, useFat, pos, current, follow};
        if (reached) cluster = current;
        return reached;
    };
    // A chain has at most countOfClusters links; more steps mean a loop.
    int64_t steps = 0;
    const int64_t maxSteps = int64_t{volume->countOfClusters} + 2;
    while (pos < target) {
        if (++steps > maxSteps) {
            w.valid = false;  // no walk of this file's to go on from, nor to ask how it ended
            return false;
        }
        if (follow) {
            const int64_t e = getEntry(current);
            switch (getFatEntryKind(fatType, e)) {
                case fekLink:
                    if (!inVolume(e)) return remember(false);
                    current = e;
                    pos += cs;
                    continue;
                case fekBad:
                    current += 1;
                    pos += cs;
                    continue;
                case fekEndOfChain:
                    return remember(false);
                case fekFree:
                    follow = false;
                    break;
            }
        }
        if (followAllowed) {
            // A live or lost file whose chain is missing from here on is read contiguously, but only through
            // clusters that nothing holds: the first one a file, folder or volume in use holds ends it.
            if (inVolume(current + 1) && endsGuessedRead(current + 1)) return remember(false);
            current += 1;
        } else {
            current = nextContiguous(current);
        }
        pos += cs;
    }
    return remember(true);
}

int64_t TFAT::getRun(int64_t& runLength, uint64_t itemFlags, int64_t maxClusters, int64_t cluster) {
    int64_t e = getEntry(cluster);
    bool follow = isUsedFatEntryKind(getFatEntryKind(fatType, e)) && followAllowedFor(itemFlags);
    runLength = 1;
    if (maxClusters <= 1) return e;
    int64_t cur = cluster;
    for (;;) {
        e = getEntry(cur);
        int64_t next = cur + 1;
        if (follow) {
            switch (getFatEntryKind(fatType, e)) {
                case fekLink:
                    if (!inVolume(e)) return e;
                    next = e;
                    break;
                case fekBad:
                    break;
                case fekEndOfChain:
                    return e;
                case fekFree:
                    follow = false;
                    break;
            }
        }
        if (!follow) {
            int64_t last;
            // The cluster behind is held: a deleted file's run ends here and goes on behind it; a live or lost file's
            // read ends there.
            if (!followAllowedFor(itemFlags) && steppedOver(next, last)) return last + 1;
            // (The free entry is returned: the chain ends here, the held cluster is not where it goes on.)
            if (followAllowedFor(itemFlags) && inVolume(next) && endsGuessedRead(next)) return e;
        }
        if (next != cur + 1) return e;
        runLength += 1;
        if (runLength >= maxClusters) return e;
        cur = next;
    }
}

void TFAT::dump() {
    if (!wouldLog(LL_DEBUG)) return;
    log(LL_DEBUG, "--------TFAT.dump--------");
    logf(LL_DEBUG, "fatType:  %s", {FatTypeName(fatType)});
    logf(LL_DEBUG, "fatOfs:   %d", {fatOfs});
    logf(LL_DEBUG, "fatSize:  %d", {fatSize});
    logf(LL_DEBUG, "fatCount: %d", {fatCount});
    logf(LL_DEBUG, "useFat:   %d", {useFat});
    for (int64_t c = 0; c < 20; ++c) {
        const int64_t e = getEntry(c);
        logf(LL_INFO, "cluster %d: %08X (%s)", {c, static_cast<uint32_t>(e), kindText(getFatEntryKind(fatType, e))});
    }
}
