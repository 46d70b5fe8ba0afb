// Fork records and the mapping of fork offsets to volume offsets.

#include <gtest/gtest.h>

#include <vector>

#include "fs/hfs/hfs_fork_data.h"
#include "fs/hfs/hfs_volume.h"
#include "tests/support/fs/hfs_builder.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

// Wraps a volume over a 64-sector memory disk with 512-byte allocation blocks, so block N starts
// at byte N × 512; fork() builds a fork record with logical size 12345 and parses it.
struct ForkFixture {
    ForkFixture() : volume(&disk, nullptr) { volume.setAllocBlockSize(512); }
    THFSForkData fork(const std::vector<std::pair<uint32_t, uint32_t>>& extents, uint32_t totalBlocks = 0) {
        const std::vector<uint8_t> record = HfsForkRecord(12345, extents, totalBlocks);
        return THFSForkData(&volume, TByteView(record));
    }
    TMemoryDisk disk{64, 512};
    THFSVolume volume;
};

}  // namespace

TEST(HfsFork, ParseTakesTheExtentsWithBlocks) {
    ForkFixture f;
    ScopedTestLogger logger(LL_DEBUG);
    // Claims 100 blocks but its extents cover 7: lowered, with a line.
    const THFSForkData claimsMore = f.fork({{10, 2}, {0, 0}, {20, 5}}, 100);
    EXPECT_EQ(claimsMore.totalBlocks, 7);
    EXPECT_EQ(claimsMore.extents.size(), 2u);
    EXPECT_EQ(claimsMore.logicalSize, 12345);
    EXPECT_TRUE(logger.contains("parse correcting totalBlocks (7 instead 100)"));
    // Covers more than it claims (the rest lies in overflow records of other forks' shape): kept.
    EXPECT_EQ(f.fork({{10, 2}, {20, 5}}, 4).totalBlocks, 4);

    THFSForkData record;
    // A raw eight-extent record of 8 bytes each: the low byte of the big-endian start block sits
    // at offset 3 and that of the block count at offset 7.
    std::vector<uint8_t> extents(64, 0);
    const std::vector<std::pair<uint32_t, uint32_t>> values = {{30, 3}, {0, 4}, {40, 0}, {50, 1}};
    for (size_t i = 0; i < values.size(); ++i) {
        extents[8 * i + 3] = static_cast<uint8_t>(values[i].first);
        extents[8 * i + 7] = static_cast<uint8_t>(values[i].second);
    }
    record.parseExtentRecord(&f.volume, TByteView(extents), 8);
    // Only {30,3} and {50,1} remain: the extents with start 0 or count 0 are dropped, giving 3 + 1
    // = 4 blocks.
    EXPECT_EQ(record.totalBlocks, 4);
    ASSERT_EQ(record.extents.size(), 2u);
    EXPECT_EQ(record.extents[1].startBlock, 50u);
    // An extent record holds no size, so logicalSize stays 0.
    EXPECT_EQ(record.logicalSize, 0);
}

TEST(HfsFork, OffsetsMapIntoTheirExtent) {
    ForkFixture f;
    const THFSForkData fork = f.fork({{10, 2}, {20, 3}});
    struct Case {
        int64_t fileOfs;
        bool ok;
        int64_t volOfs;
        int64_t bytesLeft;
    };
    // Bytes 0–1023 map to block 10; offset 1124 lies 100 bytes into the 1536-byte extent at block
    // 20; 2560 is one past the last mapped byte.
    const Case cases[] = {
        {0, true, 10 * 512, 1024},
        {700, true, 10 * 512 + 700, 324},
        {1024 + 100, true, 20 * 512 + 100, 3 * 512 - 100},
        {5 * 512 - 1, true, 22 * 512 + 511, 1},
        {5 * 512, false, 0, 0},
        {-1, false, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t volOfs = 0, bytesLeft = 0;
        EXPECT_EQ(fork.getVolumeOfs(volOfs, bytesLeft, c.fileOfs), c.ok) << c.fileOfs;
        if (!c.ok) continue;
        EXPECT_EQ(volOfs, c.volOfs) << c.fileOfs;
        EXPECT_EQ(bytesLeft, c.bytesLeft) << c.fileOfs;
    }
    ScopedTestLogger logger(LL_DEBUG);
    int64_t volOfs = 0, bytesLeft = 0;
    // Offset 2567 is 7 bytes behind the fork's last extent.
    EXPECT_FALSE(fork.getVolumeOfs(volOfs, bytesLeft, 5 * 512 + 7));
    EXPECT_TRUE(logger.contains("getVolumeOfs error - tried to map behind physical end of file (extentOfs=7)"));
    // With a zero block size, even offset 0 is refused.
    f.volume.setAllocBlockSize(0);
    EXPECT_FALSE(fork.getVolumeOfs(volOfs, bytesLeft, 0));
    EXPECT_TRUE(logger.contains("getVolumeOfs error - incorrect vol.allocBlockSize (0)"));
}
