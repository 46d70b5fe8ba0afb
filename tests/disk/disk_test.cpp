/*
 * Tests TDisk through TMemoryDisk, a patterned memory disk that logs each device read as start,
 * count and success. The tests cover block geometry and the translation of raw optical sectors,
 * range checks, and the handling of failing blocks in readBlocks: retrying block by block, filling
 * with zeros, recording bad areas, and the goodReadCredit that chooses between bulk and careful
 * reading. Also covered are reads that bypass the system cache, byte reads, lock-counted opening
 * and reopening for writing, partitions, a filter disk and the process-wide simulation switches.
 * OpenDisk opens the disk and resets its counters, so each log starts empty.
 */
#include "disk/disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/bad_block_man.h"
#include "foundation/command_line.h"
#include "tests/disk/disk_test_helpers.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

using namespace disk_test;

TEST(Disk, NewDiskDefaults) {
    TMemoryDisk disk(8);
    TDisk& d = disk;
    EXPECT_EQ(d.getBlockSize(), 512);
    // Shift and mask follow from the 512-byte block: 1 << 9 = 512 and 512 - 1 = 511.
    EXPECT_EQ(d.getBlockShift(), 9);
    EXPECT_EQ(d.getBlockMask(), 511);
    EXPECT_EQ(d.goodReadCredit, 100u);
    EXPECT_TRUE(d.autoAddBadBlocks);
    EXPECT_TRUE(d.autoSkipBadBlocks);
    EXPECT_FALSE(d.growSkipOnErrors);
    EXPECT_EQ(d.getDiskType(), dtUnknown);
    EXPECT_STREQ(DiskTypeName(d.getDiskType()), "Unknown");
    EXPECT_TRUE(d.isPhysical());
    EXPECT_FALSE(d.isLostPartition());
    EXPECT_EQ(d.getPhysicalBlockSize(), 0u);
    EXPECT_EQ(d.getLockCount(), 0u);
    // The size is blocks times block size: 8 * 512 = 4096 bytes.
    EXPECT_EQ(d.getSize(), 8 * 512);
    EXPECT_EQ(d.getID(), "Disk_memory_memory disk_8_512_0");
}

TEST(Disk, RawOpticalSectorsAreTranslatedTo2048ByteBlocks) {
    auto disk = TMemoryDisk::CreateRawOptical(20);
    EXPECT_EQ(disk->getBlockSize(), 2048);
    EXPECT_EQ(disk->getBlockShift(), 11);
    // Each physical sector holds 2352 bytes, and a logical block's 2048 bytes start 16 bytes into
    // it. Logical block n is therefore found at byte n * 2352 + 16 of the device.
    EXPECT_EQ(disk->getPhysicalBlockOfs(), 16u);
    EXPECT_EQ(disk->getPhysicalBlockSize(), 2352u);
    ASSERT_TRUE(disk->open(false));
    std::vector<uint8_t> buf(3 * 2048);
    ASSERT_TRUE(disk->readBlocks(3, buf.data(), 5));
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> expected = TMemoryDisk::Pattern((5 + i) * 2352 + 16, 2048);
        EXPECT_EQ(0, std::memcmp(buf.data() + i * 2048, expected.data(), 2048)) << "block " << 5 + i;
    }
    // One physical block more than asked is read, as long as the disk has it.
    EXPECT_EQ(disk->readLog(), (Reads{{5, 4, true}}));
    ASSERT_TRUE(disk->readBlocks(2, buf.data(), 18));
    // Blocks 18..19 end the 20-sector disk, so no extra sector is read and the device read covers
    // only 2.
    EXPECT_EQ(disk->readLog().back(), (TMemoryDisk::DeviceRead{18, 2, true}));
}

TEST(Disk, TranslatedReadsMustFitTheSharedBufferWithTheirExtraBlock) {
    ScopedTestLogger log(LL_ERROR);
    // 3566 raw sectors fill 8 387 232 of the 8 388 608 bytes; 3567 do not fit.
    auto disk = TMemoryDisk::CreateRawOptical(3600);
    ASSERT_TRUE(disk->open(false));
    std::vector<uint8_t> buf(3566 * 2048);
    struct Case {
        int64_t start;
        uint32_t count;
        bool ok;
    };
    const Case cases[] = {
        {0, 3565, true},      // reads 3566 physical blocks
        {0, 3566, false},     // would read 3567
        {3600 - 3566, 3566, true},  // at the disk's end no extra block is read
    };
    for (const Case& c : cases) {
        disk->resetCounters();
        log.sink().clear();
        EXPECT_EQ(disk->readBlocks(c.count, buf.data(), c.start), c.ok) << c.count;
        if (c.ok) {
            auto last = disk->expectedBlock(c.start + c.count - 1);
            EXPECT_EQ(0, std::memcmp(buf.data() + (c.count - 1) * 2048, last.data(), 2048));
        } else {
            // The oversized request is refused before any device read.
            EXPECT_TRUE(disk->readLog().empty());
            EXPECT_TRUE(log.contains("readBlocks - physicalBlockSize=2352 * RangeCount=3567 > "
                                     "FAlignedTranslationBufSize=8388608. Use smaller block sizes."));
        }
    }
    // A refused request leaves the credit untouched.
    EXPECT_EQ(disk->goodReadCredit, 100u);
}

TEST(Disk, BlockRangeChecks) {
    OpenDisk d(64);
    std::vector<uint8_t> buf(2 * 512);
    EXPECT_FALSE(d.disk.readBlocks(1, buf.data(), 64));   // last block = block count
    // Here 63 + 2 = 65 passes the 64 blocks; the start is valid but the end is not.
    EXPECT_FALSE(d.disk.readBlocks(2, buf.data(), 63));
    EXPECT_FALSE(d.disk.readBlocks(1, buf.data(), -1));
    // A start of INT64_MAX would overflow when added to the count, and it is refused like any
    // start past the end.
    EXPECT_FALSE(d.disk.readBlocks(1, buf.data(), INT64_MAX));
    // The lower-level caller checks the range too, so a negative start never reaches the device.
    EXPECT_FALSE(d.disk.readBlocksImplCaller(1, buf.data(), -1));
    EXPECT_FALSE(d.disk.writeBlocks(1, buf.data(), -1));
    EXPECT_FALSE(d.disk.writeBlocks(1, buf.data(), 64));
    EXPECT_TRUE(d.disk.readLog().empty());
    EXPECT_EQ(d.disk.calls().writes, 0);
    // A count of 0 is accepted at any valid start.
    EXPECT_TRUE(d.disk.readBlocks(0, buf.data(), 10));
    EXPECT_TRUE(d.disk.readBlocks(1, buf.data(), 63));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), d.disk.expectedBlock(63));
}

TEST(Disk, HealthyDiskReadsARequestWithOneDeviceCall) {
    OpenDisk d;
    std::vector<uint8_t> buf(16 * 512);
    ASSERT_TRUE(d.disk.readBlocks(16, buf.data(), 8));
    EXPECT_EQ(buf, d.expected(8, 16));
    // With no failure and full credit, the whole request is one device call.
    EXPECT_EQ(d.disk.readLog(), (Reads{{8, 16, true}}));
}

TEST(Disk, FirstErrorRereadsTheRequestBlockByBlockAndZeroFillsTheBadBlock) {
    ScopedTestLogger log(LL_ERROR);
    OpenDisk d;
    d.disk.failBlocks(3, 3);
    // The buffer is prefilled with 0x55, so the zeros in block 3 show that the failed block was
    // overwritten and not left alone.
    std::vector<uint8_t> buf(8 * 512, 0x55);
    ASSERT_TRUE(d.disk.readBlocks(8, buf.data(), 0));
    // The bulk read fails first. Then each of the 8 blocks is read singly, and only block 3 fails
    // again.
    EXPECT_EQ(d.disk.readLog(), (Reads{{0, 8, false},
                                       {0, 1, true},
                                       {1, 1, true},
                                       {2, 1, true},
                                       {3, 1, false},
                                       {4, 1, true},
                                       {5, 1, true},
                                       {6, 1, true},
                                       {7, 1, true}}));
    std::vector<uint8_t> expected = d.expected(0, 8);
    std::memset(expected.data() + 3 * 512, 0, 512);
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(badAreas(d.disk), (Areas{{3, 3}}));
    // The credit of the four blocks that read well behind the failure.
    EXPECT_EQ(d.disk.goodReadCredit, 4u);
    // Two device reads failed: the bulk one and the single read of block 3.
    EXPECT_EQ(d.disk.getReadErrorCount(), 2);
    // A failing block is handled without any message at error level.
    EXPECT_TRUE(log.texts().empty());
}

// A block that fails is zeros and marked bad, however healthy the disk was before: no request is given up for the
// blocks that fail in it.
TEST(Disk, ASingleBlockThatFailsIsZerosWhateverTheCredit) {
    ScopedTestLogger log(LL_ERROR);
    for (const uint32_t credit : {100u, 0u}) {
        SCOPED_TRACE("credit " + std::to_string(credit));
        OpenDisk d;
        d.disk.goodReadCredit = credit;
        d.disk.failBlocks(5, 5);
        std::vector<uint8_t> buf(512, 0x55);
        // The request still succeeds, and its one block comes back as zeros.
        EXPECT_TRUE(d.disk.readBlocks(1, buf.data(), 5));
        EXPECT_TRUE(allZero(buf.data(), 512));
        EXPECT_EQ(badAreas(d.disk), (Areas{{5, 5}}));
        EXPECT_EQ(d.disk.lastUnreadable(), (Spans{{5, 5}}));
        // After a failure the credit is 0, whatever it was before.
        EXPECT_EQ(d.disk.goodReadCredit, 0u);
        EXPECT_TRUE(log.texts().empty());
    }
}

// Careful reading (the file-system readers) tries every block of a request, however many fail, until 64 in a row
// failed (a solid bad area): the good blocks behind such an area are still read, and only the blocks that failed and
// those left untried inside the area are zeros, all of them marked bad.
TEST(Disk, ACarefulRequestIsNeverGivenUpAndLosesNoGoodBlockBesideABadArea) {
    ScopedTestLogger log(LL_ERROR);
    struct Case {
        const char* what;
        int64_t start;
        uint32_t request;
        Areas areas;
        int maxFailedReads;
    };
    const Case cases[] = {
        {"eight blocks that all fail", 16, 8, {{16, 23}}, 8},
        {"an area of 200 in a request of 256", 0, 256, {{20, 219}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDisk d(512);
        d.disk.goodReadCredit = 0;
        Spans spans;
        for (const auto& [first, last] : c.areas) {
            d.disk.failBlocks(first, last);
            spans.push_back({first, last});
        }
        std::vector<uint8_t> buf(c.request * 512, 0x55);
        EXPECT_TRUE(d.disk.readBlocks(c.request, buf.data(), c.start));
        std::vector<uint8_t> expected = d.expected(c.start, c.request);
        for (const auto& [first, last] : c.areas)
            std::memset(expected.data() + (first - c.start) * 512, 0, static_cast<size_t>(last - first + 1) * 512);
        EXPECT_TRUE(buf == expected);
        EXPECT_EQ(d.disk.lastUnreadable(), spans);
        // Every bad block is recorded, failed or (the rest of a solid area) untried, and no good one.
        EXPECT_EQ(heldAreas(d.disk), c.areas);
        EXPECT_LE(d.disk.calls().failedReads, c.maxFailedReads);
        EXPECT_TRUE(log.texts().empty());
    }
}

TEST(Disk, KnownBadAreaIsZeroFilledWithoutTouchingTheDevice) {
    OpenDisk d;
    d.disk.badBlockTable().addBadRange(10, 19);
    std::vector<uint8_t> buf(20 * 512, 0x55);
    ASSERT_TRUE(d.disk.readBlocks(20, buf.data(), 5));
    // The recorded area 10..19 splits the request 5..24. The device reads 5..9 and 20..24, and the
    // ten recorded blocks become zeros.
    EXPECT_EQ(d.disk.readLog(), (Reads{{5, 5, true}, {20, 5, true}}));
    std::vector<uint8_t> expected = d.expected(5, 20);
    std::memset(expected.data() + 5 * 512, 0, 10 * 512);
    EXPECT_EQ(buf, expected);

    // With skipping off, the area is read like any other.
    d.disk.resetCounters();
    d.disk.autoSkipBadBlocks = false;
    ASSERT_TRUE(d.disk.readBlocks(20, buf.data(), 5));
    // Without skipping, the recorded area no longer splits the request, and one device call reads
    // 5..24. Those blocks do not fail on the device.
    EXPECT_EQ(d.disk.readLog(), (Reads{{5, 20, true}}));
}

// Zeros in place of unreadable blocks never pass as data without a trace: each read names them, and the disk
// counts the bytes it handed out so.
TEST(Disk, WhatCouldNotBeReadIsNamedAndCounted) {
    OpenDisk d;
    d.disk.failBlocks(3, 3);
    std::vector<uint8_t> buf(20 * 512);
    ASSERT_TRUE(d.disk.readBlocks(8, buf.data(), 0));  // failing now
    EXPECT_EQ(d.disk.lastUnreadable(), (Spans{{3, 3}}));
    // One zero-filled block counts 512 bytes.
    EXPECT_EQ(d.disk.getUnreadableBytes(), 512);
    d.disk.badBlockTable().addBadRange(10, 19);
    ASSERT_TRUE(d.disk.readBlocks(20, buf.data(), 2));  // known: 3, and 10..19
    EXPECT_EQ(d.disk.lastUnreadable(), (Spans{{3, 3}, {10, 19}}));
    // The request 2..21 holds block 3, now recorded, and 10..19: eleven blocks add 11 * 512 bytes.
    EXPECT_EQ(d.disk.getUnreadableBytes(), 512 + 11 * 512);
    ASSERT_TRUE(d.disk.readBlocks(8, buf.data(), 30));
    // Blocks 30..37 are clean, so the list of unreadable spans is cleared and not carried over
    // from the last read.
    EXPECT_TRUE(d.disk.lastUnreadable().empty());
    // A byte read counts the bytes it copies out of a zero-filled block, not the whole block.
    const int64_t before = d.disk.getUnreadableBytes();
    ASSERT_TRUE(d.disk.read(100, buf.data(), 3 * 512 + 450));
    // 100 bytes from offset 1986 cover 1986..2085. Of the zero-filled block 3 (1536..2047) that is
    // 1986..2047, which is 62 bytes.
    EXPECT_EQ(d.disk.getUnreadableBytes() - before, 62);
}

// The system's cache reads ahead and in whole pages: retries, careful reading and requests near a known bad
// area are marked for reading around it, ordinary bulk reads are not.
TEST(Disk, RetriesAndReadsNearKnownBadAreasGoAroundTheSystemCache) {
    // 8192 blocks make 4 MiB, so the steps at blocks 5000..7000 lie far beyond 1 MiB from block 3.
    OpenDisk d(8192);
    d.disk.failBlocks(3, 3);
    std::vector<uint8_t> buf(64 * 512);
    ASSERT_TRUE(d.disk.readBlocks(8, buf.data(), 0));
    EXPECT_EQ(d.disk.readLog().front(), (TMemoryDisk::DeviceRead{0, 8, false}));
    // The bulk read at block 0 is not marked, but each of the 8 single-block retries is.
    EXPECT_EQ(d.disk.uncachedLog().size(), 8u);  // every retry
    EXPECT_EQ(d.disk.uncachedLog().front(), (TMemoryDisk::DeviceRead{0, 1, true}));

    struct Step {
        const char* what;
        int64_t start;
        size_t uncached;  // device reads marked
    };
    const Step steps[] = {
        {"careful reading after the failure, far from it: 4 blocks (the credit of those that read behind it), then "
         "one at a time",
         5000, 61},
        {"credit 68: one read, still careful", 6000, 1},
        {"the credit is back: bulk, far from the bad area", 7000, 0},
        {"a request within 1 MiB behind the bad area", 2000, 1},
        {"... and one ending right before it", 0, 2},  // 0..2, then 4..63 (3 is zero-filled)
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        d.disk.resetCounters();
        ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), s.start));
        EXPECT_EQ(d.disk.uncachedLog().size(), s.uncached);
    }
    // The credit stops at 100 however many good blocks follow.
    EXPECT_EQ(d.disk.goodReadCredit, 100u);
    EXPECT_FALSE(d.disk.readsBypassCache());
}

TEST(Disk, CreditComesBackAfterErrorFreeRequests) {
    OpenDisk d;
    std::vector<uint8_t> buf(40 * 512);
    d.disk.failNextReads(1);
    ASSERT_TRUE(d.disk.readBlocks(1, buf.data(), 63));  // fails once, zero-filled
    EXPECT_EQ(d.disk.goodReadCredit, 0u);
    struct Step {
        size_t deviceReads;
        uint32_t creditAfter;
    };
    // At credit 0 the request goes block by block; from then on its first read is done in one piece.
    const Step steps[] = {{40, 40}, {1, 80}, {1, 100}};
    for (const Step& s : steps) {
        d.disk.resetCounters();
        ASSERT_TRUE(d.disk.readBlocks(40, buf.data(), 0));
        EXPECT_EQ(d.disk.readLog().size(), s.deviceReads);
        EXPECT_EQ(d.disk.goodReadCredit, s.creditAfter);
        EXPECT_EQ(buf, d.expected(0, 40));
    }
}

// With growSkipOnErrors careful reading skips ahead in growing steps from the first failure on, as a copy does, and
// comes back for what it skipped: two failing blocks in a row skip one block, which is read on the way back.
TEST(Disk, GrowingSkipStartsAtTheFirstFailureAndComesBackForWhatItSkipped) {
    OpenDisk d;
    d.disk.growSkipOnErrors = true;
    d.disk.goodReadCredit = 0;
    d.disk.failBlocks(0, 1);
    std::vector<uint8_t> buf(8 * 512);
    ASSERT_TRUE(d.disk.readBlocks(8, buf.data(), 0));
    EXPECT_EQ(d.disk.readLog(), (Reads{{0, 1, false},
                                       {1, 1, false},
                                       {3, 1, true},
                                       {4, 1, true},
                                       {5, 1, true},
                                       {6, 1, true},
                                       {7, 1, true},
                                       {2, 1, true}}));
    // Only 0..1 are recorded. Block 2 was skipped and read on the way back, so it holds data, not
    // zeros.
    EXPECT_EQ(badAreas(d.disk), (Areas{{0, 1}}));
    std::vector<uint8_t> expected = d.expected(0, 8);
    std::memset(expected.data(), 0, 2 * 512);
    EXPECT_EQ(buf, expected);
}

TEST(Disk, NothingIsRecordedWhenAutoAddIsOff) {
    OpenDisk d;
    d.disk.autoAddBadBlocks = false;
    d.disk.goodReadCredit = 0;
    d.disk.failBlocks(5, 5);
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(d.disk.readBlocks(1, buf.data(), 5));
    // With recording off the failed block is not added to the table, yet the read still names it
    // as unreadable.
    EXPECT_EQ(d.disk.badBlockTable().Count(), 0);
    EXPECT_EQ(d.disk.lastUnreadable(), (Spans{{5, 5}}));
}

TEST(Disk, AnExceptionOfTheDeviceIsAFailedRead) {
    ScopedTestLogger log(LL_ERROR);
    OpenDisk d;
    d.disk.throwOnBlock(7);
    std::vector<uint8_t> buf(512, 0x55);
    // An exception from the device read is handled like a failed read: the block is zeros and
    // recorded, and the exception's text is logged at error level.
    EXPECT_TRUE(d.disk.readBlocks(1, buf.data(), 7));
    EXPECT_TRUE(allZero(buf.data(), 512));
    EXPECT_EQ(badAreas(d.disk), (Areas{{7, 7}}));
    EXPECT_TRUE(log.contains("TMemoryDisk > Exception in readBlocksImplCaller: simulated device exception"));
}

TEST(Disk, ByteReadsGoThroughSingleBlocks) {
    OpenDisk d;
    std::vector<uint8_t> buf(10);
    ASSERT_TRUE(d.disk.read(10, buf.data(), 510));
    EXPECT_EQ(buf, TMemoryDisk::Pattern(510, 10));
    // The 10 bytes at 510..519 straddle blocks 0 and 1, and each block is a single-block device
    // read.
    EXPECT_EQ(d.disk.readLog(), (Reads{{0, 1, true}, {1, 1, true}}));
    // A read of all 32768 bytes from offset 0 is accepted, since the end may equal the disk's
    // size.
    ASSERT_TRUE(d.disk.read(0, buf.data(), 64 * 512));
}

TEST(Disk, ByteReadRefusesBadParameters) {
    ScopedTestLogger log(LL_ERROR);
    OpenDisk d;
    std::vector<uint8_t> buf(16);
    EXPECT_FALSE(d.disk.read(10, nullptr, 0));
    EXPECT_FALSE(d.disk.read(10, buf.data(), -1));
    // The offset 32759 plus 10 bytes gives 32769, which passes the disk's 32768 bytes.
    EXPECT_FALSE(d.disk.read(10, buf.data(), 64 * 512 - 9));
    EXPECT_FALSE(d.disk.read(8388609, buf.data(), 0));
    EXPECT_FALSE(d.disk.read(1, buf.data(), INT64_MAX));
    // Each bad request is refused and logged before any device read.
    EXPECT_TRUE(d.disk.readLog().empty());
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "TMemoryDisk > read parameter mismatch",
                               "TMemoryDisk > incorrect parameters (ofs=-1, size=10)",
                               "TMemoryDisk > incorrect parameters (ofs=32759, size=10)",
                               "TMemoryDisk > incorrect parameters (ofs=0, size=8388609)",
                               "TMemoryDisk > incorrect parameters (ofs=9223372036854775807, size=1)",
                           }));
}

TEST(Disk, ByteReadServesBlocksLargerThan4096Bytes) {
    OpenDisk d(4, 8192);
    std::vector<uint8_t> buf(400);
    // The 400 bytes at 8000..8399 cross from block 0 into block 1, which starts at 8192.
    ASSERT_TRUE(d.disk.read(400, buf.data(), 8000));
    EXPECT_EQ(buf, TMemoryDisk::Pattern(8000, 400));
}

TEST(Disk, OpenIsLockCountedAndReopensForWriting) {
    TMemoryDisk disk(8);
    ASSERT_TRUE(disk.open(false));
    ASSERT_TRUE(disk.open(false));
    // A second read open only counts a lock; the device is opened once.
    EXPECT_EQ(disk.calls().openImpl, 1);
    ASSERT_TRUE(disk.open(true));
    EXPECT_EQ(disk.getLockCount(), 3u);
    EXPECT_TRUE(disk.deviceOpenForWrite());
    EXPECT_EQ(disk.calls().closeImpl, 1);
    // Opening for writing closes the read handle and opens the device again for writing, with the
    // lock count now 3.
    EXPECT_EQ(disk.calls().openImplForWrite, 1);
    ASSERT_TRUE(disk.open(false));  // served by the open for writing
    EXPECT_EQ(disk.getLockCount(), 4u);
    for (int i = 0; i < 4; ++i) disk.close();
    EXPECT_FALSE(disk.deviceOpen());
    // Only the last of the four closes closes the device.
    EXPECT_EQ(disk.calls().closeImpl, 2);
    disk.close();  // a close on a closed disk only logs
    EXPECT_EQ(disk.getLockCount(), 0u);
    EXPECT_EQ(disk.calls().closeImpl, 2);
}

TEST(Disk, FailedReopenForWritingKeepsTheReadOpen) {
    TMemoryDisk disk(8);
    disk.failOpen(false, true);
    ASSERT_TRUE(disk.open(false));
    ASSERT_TRUE(disk.open(false));
    // Here the read open succeeds and the open for writing fails. The failed open takes no lock,
    // and the read handle stays usable.
    EXPECT_FALSE(disk.open(true));
    EXPECT_EQ(disk.getLockCount(), 2u);
    EXPECT_TRUE(disk.deviceOpen());
    EXPECT_FALSE(disk.isOpenedForWrite());
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(disk.readBlocks(1, buf.data(), 1));

    // The same through a block write, with one opener and with two.
    for (uint32_t users : {2u, 1u}) {
        while (disk.getLockCount() > users) disk.close();
        EXPECT_FALSE(disk.writeBlocks(1, buf.data(), 1));
        EXPECT_EQ(disk.getLockCount(), users);
        EXPECT_TRUE(disk.deviceOpen());
        EXPECT_TRUE(disk.readBlocks(1, buf.data(), 1));
    }
    // The failed writes reached neither the device nor a closed device.
    EXPECT_EQ(disk.calls().writes, 0);
    EXPECT_EQ(disk.calls().closedAccesses, 0);
}

TEST(Disk, WriteBlocksReopensForWritingAndKeepsTheLockCount) {
    TMemoryDisk disk(8);
    ASSERT_TRUE(disk.open(false));
    ASSERT_TRUE(disk.open(false));
    std::vector<uint8_t> data(2 * 512, 0xA5);
    ASSERT_TRUE(disk.writeBlocks(2, data.data(), 3));
    // Writing reopens the device for writing but leaves the two locks as they were, so two closes
    // still end it.
    EXPECT_EQ(disk.getLockCount(), 2u);
    EXPECT_TRUE(disk.deviceOpenForWrite());
    std::vector<uint8_t> back(2 * 512);
    ASSERT_TRUE(disk.readBlocks(2, back.data(), 3));
    EXPECT_EQ(back, data);
    disk.close();
    disk.close();
    EXPECT_FALSE(disk.deviceOpen());
}

TEST(Disk, WritesAreRefusedWhenPhysicalAndLogicalBlocksDiffer) {
    ScopedTestLogger log(LL_ERROR);
    auto disk = TMemoryDisk::CreateRawOptical(8);
    ASSERT_TRUE(disk->open(true));
    std::vector<uint8_t> data(2048);
    // The physical sector (2352) and the logical block (2048) differ, so the write is refused
    // before the device and logged.
    EXPECT_FALSE(disk->writeBlocks(1, data.data(), 0));
    EXPECT_EQ(disk->calls().writes, 0);
    EXPECT_TRUE(log.contains("writeBlocks - feature not yet supported!"));
    EXPECT_FALSE(disk->write(1, data.data(), 0));
}

TEST(Disk, PerformTestWriteRewritesTheLastBlock) {
    ScopedTestLogger log(LL_INFO);
    TMemoryDisk disk(2048);
    const std::vector<uint8_t> before = disk.bytes();
    EXPECT_TRUE(disk.PerformTestWrite());
    EXPECT_EQ(disk.calls().writes, 1);
    // The last block (2047 of 2048) is read and written back unchanged: one device write and equal
    // bytes.
    EXPECT_EQ(disk.bytes(), before);
    EXPECT_TRUE(log.contains("Performing test read an re-write operation on disk \"memory disk\" at block 2047"));
    // The test write leaves one lock taken, which the close below gives back.
    EXPECT_EQ(disk.getLockCount(), 1u);
    disk.close();

    TMemoryDisk locked(2048);
    locked.failOpen(false, true);
    // When the open for writing fails, the test write fails and logs an error naming the disk with
    // its size.
    EXPECT_FALSE(locked.PerformTestWrite());
    EXPECT_TRUE(log.contains("Error opening disk \"memory disk (1.00M)\". Check that you have administrator "
                             "privileges for writing to destination disk."));
}

TEST(Disk, PartitionList) {
    TMemoryDisk disk(64);
    auto first = std::unique_ptr<TDisk>(new TMemoryDisk(8));
    first->setName("p1");
    auto same = std::unique_ptr<TDisk>(new TMemoryDisk(8));
    same->setName("p1");
    TDisk* firstRaw = first.get();
    EXPECT_TRUE(disk.addPartition(first));
    // A partition that is taken moves out of the caller's pointer and is no longer physical.
    EXPECT_EQ(first, nullptr);
    EXPECT_FALSE(firstRaw->isPhysical());
    EXPECT_FALSE(disk.addPartition(same));  // same id: refused, stays with the caller
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(disk.getPartitionCount(), 1);
    EXPECT_EQ(disk.getPartition(0), firstRaw);
    EXPECT_EQ(disk.findPartitionByID("Disk_memory_p1_8_512_0"), firstRaw);
    // Lookup needs the whole id; a prefix finds nothing.
    EXPECT_EQ(disk.findPartitionByID("Disk_memory_p1_8_512"), nullptr);
    try {
        // An index past the last partition throws EBadIndex instead of returning null.
        disk.getPartition(1);
        FAIL() << "no exception";
    } catch (const EBadIndex& e) {
        EXPECT_EQ(e.message(), "Bad index passed to vector get!");
    }
    disk.clearPartitionList();
    EXPECT_EQ(disk.getPartitionCount(), 0);
}

// A disk layered over another: everything but the block read algorithm is the inner disk's.

TEST(Disk, FilterDelegatesToTheInnerDisk) {
    TMemoryDisk inner(32, 1024);
    TFilterDisk filter(&inner);
    // The filter reports the inner disk's geometry and id as its own.
    EXPECT_EQ(filter.getBlockSize(), 1024);
    EXPECT_EQ(filter.getBlockCount(), 32);
    EXPECT_EQ(filter.getID(), inner.getID());
    EXPECT_EQ(filter.getBaseDisk(), &inner);
    filter.setName("renamed");
    EXPECT_EQ(inner.getName(), "renamed");
    ASSERT_TRUE(filter.open(false));
    // Opening and closing the filter takes and gives back the inner disk's lock.
    EXPECT_EQ(inner.getLockCount(), 1u);
    std::vector<uint8_t> buf(4 * 1024);
    ASSERT_TRUE(filter.readBlocks(4, buf.data(), 2));
    EXPECT_EQ(inner.readLog(), (Reads{{2, 4, true}}));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1024), inner.expectedBlock(2));
    std::vector<uint8_t> data(1024, 7);
    ASSERT_TRUE(filter.writeBlocks(1, data.data(), 0));
    // The write through the filter lands in the inner disk's bytes.
    EXPECT_EQ(inner.bytes()[0], 7);
    filter.close();
    EXPECT_EQ(inner.getLockCount(), 0u);
}

// The command-line switches change every disk in the process: each test restores them.
class DiskSimulation : public ::testing::Test {
protected:
    // Both switches are reset after each test, so no later disk sees them.
    void TearDown() override { SetDiskSimulationSwitches(false, false); }
};

TEST_F(DiskSimulation, SwitchesAreFoundWithoutRegardToCaseAnywhere) {
    const std::vector<std::string> none = {"-log", "DEBUG", "SIMREADERRORS", "-SIMREADERRORSX"};
    // Matching ignores case but needs the dash and the whole word. "SIMREADERRORS" and
    // "-SIMREADERRORSX" count for neither, while either switch is found at any place in the list.
    ReadDiskSimulationSwitches(none);
    EXPECT_FALSE(SimReadErrorsEnabled());
    EXPECT_FALSE(SimCorruptDiskEnabled());
    const std::vector<std::string> both = {"-lang", "de", "-simReadErrors", "-log", "-SimCorruptDisk"};
    ReadDiskSimulationSwitches(both);
    EXPECT_TRUE(SimReadErrorsEnabled());
    EXPECT_TRUE(SimCorruptDiskEnabled());
}

TEST_F(DiskSimulation, UnitStartReadsTheProgramsArgumentsButNotItsPath) {
    const std::vector<std::string> saved = CommandLineArgs();
    SetCommandLine({"-SIMCORRUPTDISK", "-log", "INFO", "-SimReadErrors"});
    // The first argument is skipped as the program's path, so "-SIMCORRUPTDISK" in that place
    // turns nothing on. The command line is restored before the checks.
    InitDiskUnit();
    SetCommandLine(saved);
    EXPECT_TRUE(SimReadErrorsEnabled());
    EXPECT_FALSE(SimCorruptDiskEnabled());
    // Starting the unit also sizes the shared translation buffer.
    EXPECT_EQ(SharedTranslationBuffer().size, kTranslationBufferSize);
}

TEST_F(DiskSimulation, ReadErrorsFailEveryReadAboveBlockZero) {
    ScopedTestLogger log(LL_WARNING);
    const std::vector<std::string> args = {"-simreaderrors"};
    ReadDiskSimulationSwitches(args);
    TMemoryDisk disk(16);
    disk.setPhysicalBlockSize(512);
    ASSERT_TRUE(disk.open(false));
    std::vector<uint8_t> buf(2 * 512);
    // A read starting at block 0 succeeds and logs the warning.
    EXPECT_TRUE(disk.readBlocksImplCaller(1, buf.data(), 0));
    EXPECT_TRUE(log.contains("TMemoryDisk > disk implementation will simulate read errors!"));
    // Every read starting above block 0 fails and is counted.
    for (int64_t block : {1, 5, 14}) EXPECT_FALSE(disk.readBlocksImplCaller(2, buf.data(), block));
    EXPECT_EQ(disk.getReadErrorCount(), 3);

    // A disk without a physical block size is not affected.
    TMemoryDisk plain(16);
    ASSERT_TRUE(plain.open(false));
    // A disk without a physical block size is read normally despite the switch.
    EXPECT_TRUE(plain.readBlocksImplCaller(2, buf.data(), 5));
}

TEST_F(DiskSimulation, CorruptDiskDamagesEveryReadAndWithReadErrorsEverySecondFails) {
    SetDiskSimulationSwitches(false, true);
    TMemoryDisk disk(16);
    disk.setPhysicalBlockSize(512);
    ASSERT_TRUE(disk.open(false));
    std::vector<uint8_t> buf(2 * 512);
    ASSERT_TRUE(disk.readBlocksImplCaller(1, buf.data(), 0));  // restarts the counter, unharmed
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), disk.expectedBlock(0));
    ASSERT_TRUE(disk.readBlocksImplCaller(2, buf.data(), 4));
    std::vector<uint8_t> expected = TMemoryDisk::Pattern(4 * 512, 1024);
    // The corrupted read of blocks 4..5 has 0xFF at step * 33 % 1024 for steps 0..100, and the
    // pattern elsewhere.
    for (int step = 0; step <= 100; ++step) expected[step * 33 % 1024] = 0xFF;
    EXPECT_EQ(buf, expected);

    SetDiskSimulationSwitches(true, true);
    ASSERT_TRUE(disk.readBlocksImplCaller(1, buf.data(), 0));
    std::vector<bool> results;
    for (int i = 0; i < 4; ++i) results.push_back(disk.readBlocksImplCaller(1, buf.data(), 3));
    // With both switches and the counter restarted at block 0, the reads of block 3 alternate:
    // success, failure, success, failure.
    EXPECT_EQ(results, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
