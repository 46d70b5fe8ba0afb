#pragma once
// Helpers of the RAID tests: a disk manager that only keeps disks, and array contents whose byte entropy
// varies from area to area the way real disks do (empty areas, text, tables, compressed data).

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "disk/disk_manager.h"
#include "disk/raid_disk.h"
#include "tests/support/memory_disk.h"

class TListDiskManager : public TDiskManager {
public:
    TListDiskManager() : TDiskManager("TListDiskManager") {}
    void scanForPartitions() override {}
};

// blocks * 512 bytes in runs of 40 to 300 blocks, each run empty, of a few values, text-like or random.
inline std::vector<uint8_t> VariedContent(int64_t blocks, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * 512);
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t run = std::min<size_t>(bytes.size() - pos, (40 + rng() % 261) * 512);
        const uint32_t kind = rng() % 4;
        for (size_t i = 0; i < run; ++i) {
            const uint32_t r = rng();
            uint8_t b = 0;
            if (kind == 1) b = static_cast<uint8_t>(r % 4);
            if (kind == 2) b = static_cast<uint8_t>(' ' + r % 60);
            if (kind == 3) b = static_cast<uint8_t>(r);
            bytes[pos + i] = b;
        }
        pos += run;
    }
    return bytes;
}

// The blocks of a disk as one byte vector (the disk is opened and closed around the read).
inline std::vector<uint8_t> ReadAll(TDisk& disk, int64_t first, uint32_t count) {
    std::vector<uint8_t> out(static_cast<size_t>(count) * static_cast<size_t>(disk.getBlockSize()), 0xCD);
    const bool opened = disk.open(false);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(disk.readBlocks(count, out.data(), first));
    if (opened) disk.close();
    return out;
}

// Copies every block of a disk into a memory disk, so that faults can be put on it.
inline std::unique_ptr<TMemoryDisk> CopyToMemory(TDisk& disk) {
    auto bytes = ReadAll(disk, 0, static_cast<uint32_t>(disk.getBlockCount()));
    return std::make_unique<TMemoryDisk>(std::move(bytes), static_cast<uint32_t>(disk.getBlockSize()));
}
