// What the disk suites share: a patterned memory disk opened for a test, a filter disk over another disk, and
// readers of the disk's record of unreadable areas.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/disk.h"
#include "tests/support/memory_disk.h"

namespace disk_test {

using Reads = std::vector<TMemoryDisk::DeviceRead>;
using Areas = std::vector<std::pair<int64_t, int64_t>>;
using Spans = std::vector<TBlockSpan>;

// Every area of the disk's record, whatever it holds.
inline Areas badAreas(const TDisk& disk) {
    Areas out;
    for (const TBadBlockEntry& e : disk.badBlockTable().entries()) out.emplace_back(e.fromBlock, e.toBlock);
    return out;
}

// The areas of the disk's record, failed and untried blocks alike, neighbours joined.
inline Areas heldAreas(const TDisk& disk) {
    Areas out;
    for (const TBadBlockEntry& e : disk.badBlockTable().entries()) {
        if (!out.empty() && out.back().second + 1 == e.fromBlock)
            out.back().second = e.toBlock;
        else
            out.emplace_back(e.fromBlock, e.toBlock);
    }
    return out;
}

inline bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// An opened patterned disk of 64 blocks of 512 bytes.
struct OpenDisk {
    explicit OpenDisk(int64_t blocks = 64, uint32_t blockSize = 512) : disk(blocks, blockSize) {
        EXPECT_TRUE(disk.open(false));
        disk.resetCounters();
    }
    std::vector<uint8_t> expected(int64_t first, uint32_t count) const {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < count; ++i) {
            auto b = disk.expectedBlock(first + i);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    TMemoryDisk disk;
};

// A disk that reads nothing of its own: every read goes to the disk it filters.
class TFilterDisk : public TDisk {
public:
    explicit TFilterDisk(TDisk* inner) : TDisk("TFilterDisk") { setFilteredDisk(inner, false); }
    bool openImpl(bool) override { return false; }
    void closeImpl() override {}
    bool readBlocksImpl(uint32_t, void*, int64_t) override { return false; }
    bool writeBlocksImpl(uint32_t, const void*, int64_t) override { return false; }
};

}  // namespace disk_test
