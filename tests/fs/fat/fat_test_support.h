#pragma once
// Helpers of the FAT suite: a FAT volume mounted over a memory disk holding a fixture image (or bytes patched
// from one), the layout and the FAT contents that The Sleuth Kit's fsstat reports, and little-endian patches.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/params.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/memory_disk.h"

// A FAT volume over a memory disk; the disk is opened for the volume's life.
struct FatImage {
    explicit FatImage(std::vector<uint8_t> bytes, uint32_t blockSize = 512)
        : disk(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)) {
        disk->open(false);
        volume = std::make_unique<TFATVolume>(disk.get(), &params);
    }
    ~FatImage() {
        volume.reset();
        disk->close();
    }
    bool mount() { return volume->mount(true); }
    TFATVolumeItem* root() { return dynamic_cast<TFATVolumeItem*>(volume->rootItem); }

    TScanParams params{0};
    std::unique_ptr<TMemoryDisk> disk;
    std::unique_ptr<TFATVolume> volume;
};

inline void Put8(std::vector<uint8_t>& b, size_t at, uint8_t v) { b.at(at) = v; }
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }

// What fsstat says about a FAT image.
struct FsstatReport {
    int64_t sectorSize = 0;
    int64_t clusterSize = 0;
    int64_t firstClusterSector = 0;  // "Cluster Area" start: the sector of cluster 2
    int64_t lastCluster = 0;         // "Total Cluster Range: 2 - N"
    std::set<int64_t> allocatedClusters;
    bool ok = false;
};
FsstatReport RunFsstat(const std::string& image);

// The offset of a file's short entry, found by its 11 name bytes in a directory region of the image.
int64_t FindShortEntry(const std::vector<uint8_t>& image, const std::string& name11, int64_t from = 0);
