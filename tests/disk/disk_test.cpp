#include "disk/disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/read_cancel.h"
#include "foundation/command_line.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

using Reads = std::vector<TMemoryDisk::DeviceRead>;
using Areas = std::vector<std::pair<int64_t, int64_t>>;
using Spans = std::vector<TBlockSpan>;

Areas badAreas(const TDisk& disk) {
    Areas out;
    for (const TBadBlockEntry& e : disk.badBlockTable().entries()) out.emplace_back(e.fromBlock, e.toBlock);
    return out;
}

// The blocks the disk's record holds in the state given.
std::set<int64_t> recorded(const TDisk& disk, TBlockState state) {
    std::set<int64_t> out;
    for (const TBadBlockEntry& e : disk.badBlockTable().entries())
        if (e.state == state)
            for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) out.insert(b);
    return out;
}

bool allZero(const uint8_t* p, size_t n) {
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

TEST(Disk, NewDiskDefaults) {
    TMemoryDisk disk(8);
    TDisk& d = disk;
    EXPECT_EQ(d.getBlockSize(), 512);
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
    EXPECT_EQ(d.getSize(), 8 * 512);
    EXPECT_EQ(d.getID(), "Disk_memory_memory disk_8_512_0");
}

TEST(Disk, RawOpticalSectorsAreTranslatedTo2048ByteBlocks) {
    auto disk = TMemoryDisk::CreateRawOptical(20);
    EXPECT_EQ(disk->getBlockSize(), 2048);
    EXPECT_EQ(disk->getBlockShift(), 11);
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
            EXPECT_TRUE(disk->readLog().empty());
            EXPECT_TRUE(log.contains("readBlocks - physicalBlockSize=2352 * RangeCount=3567 > "
                                     "FAlignedTranslationBufSize=8388608. Use smaller block sizes."));
        }
    }
    EXPECT_EQ(disk->goodReadCredit, 100u);
}

TEST(Disk, BlockRangeChecks) {
    OpenDisk d(64);
    std::vector<uint8_t> buf(2 * 512);
    EXPECT_FALSE(d.disk.readBlocks(1, buf.data(), 64));   // last block = block count
    EXPECT_FALSE(d.disk.readBlocks(2, buf.data(), 63));
    EXPECT_FALSE(d.disk.readBlocks(1, buf.data(), -1));
    EXPECT_FALSE(d.disk.readBlocks(1, buf.data(), INT64_MAX));
    EXPECT_FALSE(d.disk.readBlocksImplCaller(1, buf.data(), -1));
    EXPECT_FALSE(d.disk.writeBlocks(1, buf.data(), -1));
    EXPECT_FALSE(d.disk.writeBlocks(1, buf.data(), 64));
    EXPECT_TRUE(d.disk.readLog().empty());
    EXPECT_EQ(d.disk.calls().writes, 0);
    EXPECT_TRUE(d.disk.readBlocks(0, buf.data(), 10));
    EXPECT_TRUE(d.disk.readBlocks(1, buf.data(), 63));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), d.disk.expectedBlock(63));
}

TEST(Disk, HealthyDiskReadsARequestWithOneDeviceCall) {
    OpenDisk d;
    std::vector<uint8_t> buf(16 * 512);
    ASSERT_TRUE(d.disk.readBlocks(16, buf.data(), 8));
    EXPECT_EQ(buf, d.expected(8, 16));
    EXPECT_EQ(d.disk.readLog(), (Reads{{8, 16, true}}));
}

TEST(Disk, FirstErrorRereadsTheRequestBlockByBlockAndZeroFillsTheBadBlock) {
    ScopedTestLogger log(LL_ERROR);
    OpenDisk d;
    d.disk.failBlocks(3, 3);
    std::vector<uint8_t> buf(8 * 512, 0x55);
    ASSERT_TRUE(d.disk.readBlocks(8, buf.data(), 0));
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
    EXPECT_EQ(d.disk.goodReadCredit, 0u);
    EXPECT_EQ(d.disk.getReadErrorCount(), 2);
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
        EXPECT_TRUE(d.disk.readBlocks(1, buf.data(), 5));
        EXPECT_TRUE(allZero(buf.data(), 512));
        EXPECT_EQ(badAreas(d.disk), (Areas{{5, 5}}));
        EXPECT_EQ(d.disk.lastUnreadable(), (Spans{{5, 5}}));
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
        EXPECT_EQ(badAreas(d.disk), c.areas);
        EXPECT_LE(d.disk.calls().failedReads, c.maxFailedReads);
        EXPECT_TRUE(log.texts().empty());
    }
}

TEST(Disk, KnownBadAreaIsZeroFilledWithoutTouchingTheDevice) {
    OpenDisk d;
    d.disk.badBlockTable().addBadRange(10, 19);
    std::vector<uint8_t> buf(20 * 512, 0x55);
    ASSERT_TRUE(d.disk.readBlocks(20, buf.data(), 5));
    EXPECT_EQ(d.disk.readLog(), (Reads{{5, 5, true}, {20, 5, true}}));
    std::vector<uint8_t> expected = d.expected(5, 20);
    std::memset(expected.data() + 5 * 512, 0, 10 * 512);
    EXPECT_EQ(buf, expected);

    // With skipping off, the area is read like any other.
    d.disk.resetCounters();
    d.disk.autoSkipBadBlocks = false;
    ASSERT_TRUE(d.disk.readBlocks(20, buf.data(), 5));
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
    EXPECT_EQ(d.disk.getUnreadableBytes(), 512);
    d.disk.badBlockTable().addBadRange(10, 19);
    ASSERT_TRUE(d.disk.readBlocks(20, buf.data(), 2));  // known: 3, and 10..19
    EXPECT_EQ(d.disk.lastUnreadable(), (Spans{{3, 3}, {10, 19}}));
    EXPECT_EQ(d.disk.getUnreadableBytes(), 512 + 11 * 512);
    ASSERT_TRUE(d.disk.readBlocks(8, buf.data(), 30));
    EXPECT_TRUE(d.disk.lastUnreadable().empty());
    // A byte read counts the bytes it copies out of a zero-filled block, not the whole block.
    const int64_t before = d.disk.getUnreadableBytes();
    ASSERT_TRUE(d.disk.read(100, buf.data(), 3 * 512 + 450));
    EXPECT_EQ(d.disk.getUnreadableBytes() - before, 62);
}

// The system's cache reads ahead and in whole pages: retries, careful reading and requests near a known bad
// area are marked for reading around it, ordinary bulk reads are not.
TEST(Disk, RetriesAndReadsNearKnownBadAreasGoAroundTheSystemCache) {
    OpenDisk d(8192);
    d.disk.failBlocks(3, 3);
    std::vector<uint8_t> buf(64 * 512);
    ASSERT_TRUE(d.disk.readBlocks(8, buf.data(), 0));
    EXPECT_EQ(d.disk.readLog().front(), (TMemoryDisk::DeviceRead{0, 8, false}));
    EXPECT_EQ(d.disk.uncachedLog().size(), 8u);  // every retry
    EXPECT_EQ(d.disk.uncachedLog().front(), (TMemoryDisk::DeviceRead{0, 1, true}));

    struct Step {
        const char* what;
        int64_t start;
        size_t uncached;  // device reads marked
    };
    const Step steps[] = {
        {"careful reading after the failure, far from it", 5000, 64},
        {"credit 64: one read, still careful", 6000, 1},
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
    EXPECT_EQ(d.disk.badBlockTable().Count(), 0);
    EXPECT_EQ(d.disk.lastUnreadable(), (Spans{{5, 5}}));
}

TEST(Disk, AnExceptionOfTheDeviceIsAFailedRead) {
    ScopedTestLogger log(LL_ERROR);
    OpenDisk d;
    d.disk.throwOnBlock(7);
    std::vector<uint8_t> buf(512, 0x55);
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
    EXPECT_EQ(d.disk.readLog(), (Reads{{0, 1, true}, {1, 1, true}}));
    ASSERT_TRUE(d.disk.read(0, buf.data(), 64 * 512));
}

TEST(Disk, ByteReadRefusesBadParameters) {
    ScopedTestLogger log(LL_ERROR);
    OpenDisk d;
    std::vector<uint8_t> buf(16);
    EXPECT_FALSE(d.disk.read(10, nullptr, 0));
    EXPECT_FALSE(d.disk.read(10, buf.data(), -1));
    EXPECT_FALSE(d.disk.read(10, buf.data(), 64 * 512 - 9));
    EXPECT_FALSE(d.disk.read(8388609, buf.data(), 0));
    EXPECT_FALSE(d.disk.read(1, buf.data(), INT64_MAX));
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
    ASSERT_TRUE(d.disk.read(400, buf.data(), 8000));
    EXPECT_EQ(buf, TMemoryDisk::Pattern(8000, 400));
}

TEST(Disk, OpenIsLockCountedAndReopensForWriting) {
    TMemoryDisk disk(8);
    ASSERT_TRUE(disk.open(false));
    ASSERT_TRUE(disk.open(false));
    EXPECT_EQ(disk.calls().openImpl, 1);
    ASSERT_TRUE(disk.open(true));
    EXPECT_EQ(disk.getLockCount(), 3u);
    EXPECT_TRUE(disk.deviceOpenForWrite());
    EXPECT_EQ(disk.calls().closeImpl, 1);
    EXPECT_EQ(disk.calls().openImplForWrite, 1);
    ASSERT_TRUE(disk.open(false));  // served by the open for writing
    EXPECT_EQ(disk.getLockCount(), 4u);
    for (int i = 0; i < 4; ++i) disk.close();
    EXPECT_FALSE(disk.deviceOpen());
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
    EXPECT_EQ(disk.calls().writes, 0);
    EXPECT_EQ(disk.calls().closedAccesses, 0);
}

TEST(Disk, WriteBlocksReopensForWritingAndKeepsTheLockCount) {
    TMemoryDisk disk(8);
    ASSERT_TRUE(disk.open(false));
    ASSERT_TRUE(disk.open(false));
    std::vector<uint8_t> data(2 * 512, 0xA5);
    ASSERT_TRUE(disk.writeBlocks(2, data.data(), 3));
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
    EXPECT_EQ(disk.bytes(), before);
    EXPECT_TRUE(log.contains("Performing test read an re-write operation on disk \"memory disk\" at block 2047"));
    EXPECT_EQ(disk.getLockCount(), 1u);
    disk.close();

    TMemoryDisk locked(2048);
    locked.failOpen(false, true);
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
    EXPECT_EQ(first, nullptr);
    EXPECT_FALSE(firstRaw->isPhysical());
    EXPECT_FALSE(disk.addPartition(same));  // same id: refused, stays with the caller
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(disk.getPartitionCount(), 1);
    EXPECT_EQ(disk.getPartition(0), firstRaw);
    EXPECT_EQ(disk.findPartitionByID("Disk_memory_p1_8_512_0"), firstRaw);
    EXPECT_EQ(disk.findPartitionByID("Disk_memory_p1_8_512"), nullptr);
    try {
        disk.getPartition(1);
        FAIL() << "no exception";
    } catch (const EBadIndex& e) {
        EXPECT_EQ(e.message(), "Bad index passed to vector get!");
    }
    disk.clearPartitionList();
    EXPECT_EQ(disk.getPartitionCount(), 0);
}

// A disk layered over another: everything but the block read algorithm is the inner disk's.
class TFilterDisk : public TDisk {
public:
    explicit TFilterDisk(TDisk* inner) : TDisk("TFilterDisk") { setFilteredDisk(inner, false); }
    bool openImpl(bool) override { return false; }
    void closeImpl() override {}
    bool readBlocksImpl(uint32_t, void*, int64_t) override { return false; }
    bool writeBlocksImpl(uint32_t, const void*, int64_t) override { return false; }
};

TEST(Disk, FilterDelegatesToTheInnerDisk) {
    TMemoryDisk inner(32, 1024);
    TFilterDisk filter(&inner);
    EXPECT_EQ(filter.getBlockSize(), 1024);
    EXPECT_EQ(filter.getBlockCount(), 32);
    EXPECT_EQ(filter.getID(), inner.getID());
    EXPECT_EQ(filter.getBaseDisk(), &inner);
    filter.setName("renamed");
    EXPECT_EQ(inner.getName(), "renamed");
    ASSERT_TRUE(filter.open(false));
    EXPECT_EQ(inner.getLockCount(), 1u);
    std::vector<uint8_t> buf(4 * 1024);
    ASSERT_TRUE(filter.readBlocks(4, buf.data(), 2));
    EXPECT_EQ(inner.readLog(), (Reads{{2, 4, true}}));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1024), inner.expectedBlock(2));
    std::vector<uint8_t> data(1024, 7);
    ASSERT_TRUE(filter.writeBlocks(1, data.data(), 0));
    EXPECT_EQ(inner.bytes()[0], 7);
    filter.close();
    EXPECT_EQ(inner.getLockCount(), 0u);
}

// A check that answers "cancel" once it was asked after the given number of failed reads.
struct CancelAfterFailures : TReadCancelCheck {
    explicit CancelAfterFailures(int n) : failures(n) {}
    bool readCancelRequested(bool afterFailure, uint64_t done, uint64_t total) override {
        asked.emplace_back(done, total);
        if (afterFailure) --failures;
        return failures <= 0;
    }
    int failures;
    std::vector<std::pair<uint64_t, uint64_t>> asked;
};

// A cancel between the reads of a failing request, on the disk itself or through a filter: nothing more is read,
// the request fails as cancelled, and the blocks it left untried are neither marked bad nor zero-filled. A
// healthy request never asks.
TEST(Disk, ACancelBetweenTheReadsOfAFailingRequestEndsItBeforeTheNextRead) {
    ScopedTestLogger log(LL_ERROR);
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "through a filter" : "the disk itself");
        OpenDisk d;
        TFilterDisk filter(&d.disk);
        TDisk& reader = filtered ? static_cast<TDisk&>(filter) : d.disk;
        std::vector<uint8_t> buf(16 * 512);
        CancelAfterFailures check(3);
        {
            TScopedReadCancelCheck scope(check);
            ASSERT_TRUE(reader.readBlocks(16, buf.data(), 16));
            EXPECT_TRUE(check.asked.empty());
            // A filter that reads carefully since an earlier failure takes the inner disk's cut-short read for
            // no failure of its own either.
            if (filtered) filter.goodReadCredit = 50;
            d.disk.failBlocks(4, 11);
            d.disk.resetCounters();
            EXPECT_FALSE(reader.readBlocks(16, buf.data(), 0));
            EXPECT_TRUE(ReadsCancelled());
        }
        EXPECT_FALSE(ReadsCancelled());
        // The bulk read, blocks 0 to 3 one by one, then 4 and 5 fail: asked after the third failure.
        EXPECT_EQ(d.disk.readLog(), (Reads{{0, 16, false},
                                           {0, 1, true},
                                           {1, 1, true},
                                           {2, 1, true},
                                           {3, 1, true},
                                           {4, 1, false},
                                           {5, 1, false}}));
        ASSERT_FALSE(check.asked.empty());
        EXPECT_EQ(check.asked.back(), (std::pair<uint64_t, uint64_t>{6, 16}));
        EXPECT_EQ(badAreas(d.disk), (Areas{{4, 5}}));
        EXPECT_EQ(badAreas(filter), Areas{});
        EXPECT_TRUE(filter.lastUnreadable().empty());
        EXPECT_TRUE(log.texts().empty());
    }
}

// A request over failing blocks, in each way a thread's reads go (disk/disk.h): careful reading, a copy of the whole
// medium, the raw search's passing reads. None gives the request up. Careful reading and a copy read every good
// block, however the bad ones lie: runs of them, bad ones between good ones, an area at the request's end, a solid
// area with good blocks on both sides; the raw search may leave good blocks among bad ones untried (zeros) but none
// beside an area. The zeros are named, and recorded in all three ways: those that failed as failed, the rest as untried.
// No block is asked for twice (but those of the failed first read), and each way fails at most so many reads.
TEST(Disk, AFailingRequestIsReadAroundItsBadBlocksAndNeverGivenUp) {
    ScopedTestLogger log(LL_ERROR);
    enum Way { Careful, Copy, Passing };
    struct Case {
        const char* what;
        uint32_t request;
        Areas areas;
        int maxFailedReads[3];  // careful, copy, passing
    };
    Areas badBadGood;
    for (int64_t i = 0; i < 300; ++i) badBadGood.push_back({100 + 3 * i, 101 + 3 * i});
    Areas alternating;
    for (int64_t i = 0; i < 8; ++i) alternating.push_back({100 + 128 * i, 163 + 128 * i});
    const Case cases[] = {
        {"an area of 80 of the request's 128 blocks", 128, {{20, 99}}, {81, 81, 16}},
        {"three areas of 8 blocks", 128, {{10, 17}, {40, 47}, {90, 97}}, {25, 25, 22}},
        {"the request's last block", 128, {{127, 127}}, {2, 2, 2}},
        {"300 times bad, bad, good", 1024, badBadGood, {601, 601, 451}},
        {"an area of 1000 blocks", 2048, {{100, 1099}}, {400, 340, 22}},
        {"8 times 64 bad, then 64 good", 2048, alternating, {513, 513, 105}},
    };
    for (const Case& c : cases) {
        for (const Way way : {Careful, Copy, Passing}) {
            SCOPED_TRACE(std::string(c.what) + (way == Careful ? ", careful" : way == Copy ? ", copy" : ", passing"));
            OpenDisk d(4096);
            std::set<int64_t> bad;
            for (const auto& [first, last] : c.areas) {
                d.disk.failBlocks(first, last);
                for (int64_t b = first; b <= last; ++b) bad.insert(b);
            }
            std::vector<uint8_t> buf(c.request * 512, 0x55);
            {
                std::optional<TScopedCopyReads> copy;
                if (way == Copy) copy.emplace();
                const TScopedPassingReads passing(way == Passing);
                ASSERT_TRUE(d.disk.readBlocks(c.request, buf.data(), 0));
            }
            std::set<int64_t> zeros;
            for (const TBlockSpan& span : d.disk.lastUnreadable())
                for (int64_t b = span.first; b <= span.last; ++b) zeros.insert(b);
            EXPECT_EQ(d.disk.getUnreadableBytes(), static_cast<int64_t>(zeros.size()) * 512);
            for (int64_t b = 0; b < c.request; ++b) {
                const std::vector<uint8_t> block(buf.begin() + b * 512, buf.begin() + (b + 1) * 512);
                if (zeros.contains(b))
                    ASSERT_TRUE(allZero(block.data(), 512)) << b;
                else
                    ASSERT_EQ(block, d.disk.expectedBlock(b)) << b;
            }
            // Every bad block is zeros; good ones only where the raw search left them among bad ones.
            for (const int64_t b : bad) EXPECT_TRUE(zeros.contains(b)) << b;
            std::set<int64_t> lost;
            std::set_difference(zeros.begin(), zeros.end(), bad.begin(), bad.end(), std::inserter(lost, lost.end()));
            if (way != Passing || c.areas.size() != badBadGood.size()) {
                EXPECT_TRUE(lost.empty()) << *lost.begin();
            }
            std::set<int64_t> failed;
            for (const TMemoryDisk::DeviceRead& r : d.disk.readLog())
                if (!r.ok && r.count == 1) failed.insert(r.startBlock);
            std::set<int64_t> untried;
            std::set_difference(zeros.begin(), zeros.end(), failed.begin(), failed.end(),
                                std::inserter(untried, untried.end()));
            EXPECT_EQ(recorded(d.disk, TBlockState::Failed), failed);
            EXPECT_EQ(recorded(d.disk, TBlockState::Untried), untried);
            EXPECT_LE(d.disk.calls().failedReads, c.maxFailedReads[way]);
            std::vector<int> times(c.request, 0);
            for (const TMemoryDisk::DeviceRead& r : Reads(d.disk.readLog().begin() + 1, d.disk.readLog().end()))
                for (uint32_t i = 0; i < r.count; ++i) ++times[static_cast<size_t>(r.startBlock + i)];
            EXPECT_EQ(*std::max_element(times.begin(), times.end()), 1);
            RecordProperty(std::string(c.what) + (way == Careful ? " careful" : way == Copy ? " copy" : " passing"),
                           std::to_string(d.disk.calls().failedReads));
        }
    }
}

// A cancel stops every pass over a failing area before its next read: in the fast pass, coming back from the ends of
// what it skipped, and trying the rest one by one. The request fails as cancelled, and the device sees no read after
// the cancel.
TEST(Disk, ACancelStopsEveryPassOverAFailingAreaBeforeItsNextRead) {
    ScopedTestLogger log(LL_ERROR);
    struct Case {
        const char* pass;
        int failures;  // the failed reads before the cancel
    };
    const Case cases[] = {{"the fast pass", 3}, {"coming back from the ends", 20}, {"one by one", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        OpenDisk d(4096);
        d.disk.failBlocks(100, 1099);
        std::vector<uint8_t> buf(2048 * 512);
        CancelAfterFailures check(c.failures);
        TScopedReadCancelCheck scope(check);
        const TScopedCopyReads copy;
        EXPECT_FALSE(d.disk.readBlocks(2048, buf.data(), 0));
        EXPECT_TRUE(ReadsCancelled());
        EXPECT_EQ(d.disk.calls().failedReads, c.failures);
        EXPECT_FALSE(d.disk.readLog().back().ok);
    }
}

// A failing area that goes on behind a request goes on in the growing steps of the request before it: the raw
// search passes an area of 3000 blocks in lines of 1024 with few failing reads, and reads every good block beside it.
TEST(Disk, AFailingRunGoesOnInTheRequestBehindIt) {
    ScopedTestLogger log(LL_ERROR);
    OpenDisk d(4096);
    d.disk.failBlocks(1000, 3999);
    const TScopedPassingReads passing;
    std::vector<uint8_t> buf(1024 * 512);
    for (int64_t line = 0; line < 4; ++line) {
        ASSERT_TRUE(d.disk.readBlocks(1024, buf.data(), line * 1024));
        const Spans zeros = line == 0 ? Spans{{1000, 1023}} : line == 3 ? Spans{{3072, 3999}} : Spans{{line * 1024, line * 1024 + 1023}};
        EXPECT_EQ(d.disk.lastUnreadable(), zeros);
    }
    std::set<int64_t> all = recorded(d.disk, TBlockState::Failed);
    EXPECT_LE(all.size(), 40u);
    all.merge(recorded(d.disk, TBlockState::Untried));
    EXPECT_EQ(all.size(), 3000u);
    EXPECT_EQ(*all.begin(), 1000);
    EXPECT_EQ(*all.rbegin(), 3999);
    EXPECT_LE(d.disk.calls().failedReads, 40);
}

// A memory disk whose reads fail now and then as a worn card's do: a read fails with the chance given, drawn for its
// first block and how often that block was asked (reads that touched it, readAgain included), and on the asks named
// for a block; the device's size can change.
class FlakyDisk : public TMemoryDisk {
public:
    FlakyDisk(int64_t blocks, unsigned percent) : TMemoryDisk(blocks), percent_(percent), asks_(blocks, 0) {}
    void failOnAsks(int64_t block, std::set<unsigned> asks) { failAsks_[block] = std::move(asks); }
    void setBytesNow(int64_t bytes) { bytesNow_ = bytes; }

    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        if (asked(startBlock, count)) failNextReads(1);
        return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
    }
    std::optional<bool> readAgain(int64_t block) override {
        const bool fails = asked(block, 1);
        const std::optional<bool> again = TMemoryDisk::readAgain(block);
        return fails ? std::optional<bool>(false) : again;
    }
    std::optional<int64_t> deviceBytesNow() const override {
        return bytesNow_ >= 0 ? bytesNow_ : getBlockCount() * getBlockSize();
    }

private:
    bool asked(int64_t first, uint32_t count) {
        for (int64_t b = first; b < first + count && b < static_cast<int64_t>(asks_.size()); ++b) ++asks_[b];
        const unsigned ask = asks_[static_cast<size_t>(first)];
        if (auto it = failAsks_.find(first); it != failAsks_.end() && it->second.contains(ask)) return true;
        uint64_t x = (static_cast<uint64_t>(first) << 20) ^ ask ^ 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return (x ^ (x >> 31)) % 100 < percent_;
    }

    unsigned percent_;
    std::vector<unsigned> asks_;
    std::map<int64_t, std::set<unsigned>> failAsks_;
    int64_t bytesNow_ = -1;
};

// Reads the whole disk in requests of the given blocks, as careful reading, a copy or the raw search does.
void ReadWhole(TDisk& disk, uint32_t request, bool copy, bool passing) {
    std::optional<TScopedCopyReads> copying;
    if (copy) copying.emplace();
    const TScopedPassingReads passingReads(passing);
    std::vector<uint8_t> buf(request * 512);
    for (int64_t b = 0; b < disk.getBlockCount(); b += request) disk.readBlocks(request, buf.data(), b);
}

// A medium is gone at once when its size changes or becomes 0, and from failing reads alone only when blocks that read
// well before fail at a first look and again every half second for 7 s: from the read that finds it gone on, the
// device is asked for
// nothing more, and nothing is marked bad. A medium that answers is never taken for gone, however its reads fail: one
// whose every read fails with a chance of 30% (a block that read once included), read whole in each way; one whose
// block 0 fails its second and third read (the first two good blocks read again, as the rule before this one did,
// would have called it gone); a bad area. A cancel ends the waits at once, and the medium stays there.
TEST(Disk, AMediumIsGoneOnlyWhenBlocksThatReadBeforeFailAgainAndAgain) {
    ScopedTestLogger log(LL_ERROR);
    TickingClock clock;  // each look at the clock is 3 s later: the waits pass at once
    {
        SCOPED_TRACE("the medium goes away");
        OpenDisk d(256);
        std::vector<uint8_t> buf(64 * 512);
        ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), 0));
        d.disk.goAwayAt(64);
        const TScopedCopyReads copy;
        EXPECT_FALSE(d.disk.readBlocks(64, buf.data(), 64));
        EXPECT_TRUE(d.disk.isMediumGone());
        // The request, its first block alone (the second failure in a row), then blocks 0 and 63 read again, and
        // block 0 once more (the clock is 7 s on by then).
        EXPECT_EQ(d.disk.readLog(), (Reads{{0, 64, true}, {64, 64, false}, {64, 1, false}}));
        EXPECT_EQ(d.disk.calls().readsAgain, 3);
        EXPECT_EQ(badAreas(d.disk), Areas{});
        EXPECT_FALSE(d.disk.readBlocks(1, buf.data(), 0));
        EXPECT_EQ(d.disk.readLog().size(), 3u);
        EXPECT_TRUE(log.contains("stopped answering: blocks 0, 63, which read before, no longer read (asked again "
                                 "every 500 ms for 7 s)"));
        // Opened anew, the medium is asked again.
        d.disk.close();
        ASSERT_TRUE(d.disk.open(false));
        EXPECT_FALSE(d.disk.isMediumGone());
    }
    for (const int64_t bytes : {int64_t{0}, int64_t{512 * 300}}) {
        SCOPED_TRACE("its size is " + std::to_string(bytes) + " now");
        FlakyDisk disk(256, 0);
        ASSERT_TRUE(disk.open(false));
        std::vector<uint8_t> buf(64 * 512);
        ASSERT_TRUE(disk.readBlocks(64, buf.data(), 0));
        disk.setBytesNow(bytes);
        disk.failBlocks(64, 127);
        EXPECT_FALSE(disk.readBlocks(64, buf.data(), 64));
        EXPECT_TRUE(disk.isMediumGone());
        EXPECT_EQ(disk.calls().readsAgain, 0);
        EXPECT_TRUE(log.contains(bytes == 0 ? "its size is 0 now" : "its size is 153600 bytes now, 131072 when it was opened"));
    }
    struct Answering {
        const char* what;
        unsigned percent;
        bool blockZeroFailsAgain;
        Areas bad;
    };
    const Answering answering[] = {
        {"every read fails with a chance of 30%", 30, false, {}},
        {"block 0 fails its second and third read, an area behind", 0, true, {{3000, 3099}}},
        {"an area of 1000 blocks", 0, false, {{1000, 1999}}},
    };
    for (const Answering& a : answering) {
        for (const int way : {0, 1, 2}) {
            SCOPED_TRACE(std::string(a.what) + (way == 0 ? ", careful" : way == 1 ? ", copy" : ", passing"));
            FlakyDisk disk(4096, a.percent);
            if (a.blockZeroFailsAgain) disk.failOnAsks(0, {2, 3});
            for (const auto& [first, last] : a.bad) disk.failBlocks(first, last);
            ASSERT_TRUE(disk.open(false));
            ReadWhole(disk, way == 1 ? 2048 : 256, way == 1, way == 2);
            EXPECT_FALSE(disk.isMediumGone()) << disk.mediumGoneReason();
            EXPECT_GT(disk.calls().readsAgain, 0);
        }
    }
    {
        SCOPED_TRACE("a cancel during the wait");
        OpenDisk d(256);
        std::vector<uint8_t> buf(64 * 512);
        ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), 0));
        d.disk.goAwayAt(64);
        // The wait asks with no request's progress: cancel then.
        struct CancelInTheWait : TReadCancelCheck {
            bool readCancelRequested(bool, uint64_t, uint64_t total) override { return total == 0; }
        } check;
        TScopedReadCancelCheck scope(check);
        EXPECT_FALSE(d.disk.readBlocks(64, buf.data(), 64));
        EXPECT_TRUE(ReadsCancelled());
        EXPECT_FALSE(d.disk.isMediumGone());
        EXPECT_EQ(d.disk.calls().readsAgain, 2);  // the first check only
    }
}

// What one run found is that run's: a search over a card with bad areas (and good blocks between them) and its
// careful reads leave failed and untried blocks in the record, which the disk keeps after its last close; the next
// open starts a new run with nothing known, and a copy then reads the card exactly as a copy alone does.
TEST(Disk, TheRecordOfARunIsMadeAnewWhenTheDiskIsOpenedAgain) {
    ScopedTestLogger log(LL_ERROR);
    const auto prepare = [](TMemoryDisk& disk) {
        for (int64_t i = 0; i < 20; ++i) disk.failBlocks(100 + 150 * i, 100 + 150 * i + 2 * i + 3);
        disk.failBlocks(3500, 3700);
    };
    const auto copy = [](TDisk& disk, std::vector<uint8_t>& image, std::set<int64_t>& zeros) {
        const TScopedCopyReads copying;
        image.assign(disk.getBlockCount() * 512, 0x55);
        for (int64_t b = 0; b < disk.getBlockCount(); b += 1024) {
            ASSERT_TRUE(disk.readBlocks(1024, image.data() + b * 512, b));
            for (const TBlockSpan& span : disk.lastUnreadable())
                for (int64_t z = span.first; z <= span.last; ++z) zeros.insert(z);
        }
    };
    TMemoryDisk alone(4096);
    prepare(alone);
    ASSERT_TRUE(alone.open(false));
    std::vector<uint8_t> expected;
    std::set<int64_t> expectedZeros;
    copy(alone, expected, expectedZeros);
    for (const bool passing : {true, false}) {
        SCOPED_TRACE(passing ? "after a search" : "after careful reads");
        TMemoryDisk disk(4096);
        prepare(disk);
        ASSERT_TRUE(disk.open(false));
        ReadWhole(disk, 256, false, passing);
        ASSERT_GT(recorded(disk, TBlockState::Failed).size(), 0u);
        if (passing) {
            ASSERT_GT(recorded(disk, TBlockState::Untried).size(), 0u);
        }
        const std::vector<TBadBlockEntry> found = disk.badBlockTable().entries();
        disk.close();
        EXPECT_EQ(disk.badBlockTable().entries(), found);
        ASSERT_TRUE(disk.open(false));
        EXPECT_EQ(disk.badBlockTable().Count(), 0);
        std::vector<uint8_t> image;
        std::set<int64_t> zeros;
        copy(disk, image, zeros);
        EXPECT_EQ(zeros, expectedZeros);
        EXPECT_TRUE(image == expected);
    }
}

// A card whose every read fails for a while: its contact bounces as it goes in, or again and again. The check waits
// for it (the first look, then a block every half second for 7 s on the clock) and, once a block reads, reads again
// from the first block that failed meanwhile: every block is read, nothing is recorded, the medium is not gone. A
// card whose reads all fail is never gone either: all of it is zeros, failed or untried, after one wait. A card whose
// first 2048 blocks are bad answers the first look at its last block: every other block is read.
class AwayDisk : public TMemoryDisk {
public:
    // Every device read (readAgain included) moves the clock on msPerRead; while the clock lies in a window of
    // failMs beginning at fromMs (from the disk's making), and every periodMs again (0: once), every read fails.
    AwayDisk(int64_t blocks, TickingClock& clock, int64_t fromMs, int64_t failMs, int64_t periodMs, int64_t msPerRead)
        : TMemoryDisk(blocks), clock_(clock), start_(clock.peekMillis()), fromMs_(fromMs), failMs_(failMs),
          periodMs_(periodMs), msPerRead_(msPerRead) {}
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        if (away()) failNextReads(1);
        return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
    }
    std::optional<bool> readAgain(int64_t block) override {
        const bool fails = away();
        const std::optional<bool> again = TMemoryDisk::readAgain(block);
        return fails ? std::optional<bool>(false) : again;
    }

private:
    bool away() {
        clock_.advanceMs(msPerRead_);
        int64_t t = clock_.peekMillis() - start_ - fromMs_;
        if (t < 0) return false;
        if (periodMs_ > 0) t %= periodMs_;
        return t < failMs_;
    }
    TickingClock& clock_;
    int64_t start_, fromMs_, failMs_, periodMs_, msPerRead_;
};

TEST(Disk, AMediumThatIsAwayForAWhileIsReadWhenItAnswersAgain) {
    ScopedTestLogger log(LL_ERROR);
    TickingClock clock(250);
    struct Case {
        const char* what;
        int64_t fromMs, failMs, periodMs;
        Areas bad;
        bool dead;
    };
    const Case cases[] = {
        {"fails its first 3 s", 0, 3000, 0, {}, false},
        {"fails 3.5 s of every 5 s", 300, 3500, 5000, {}, false},
        {"dead from the start", 0, INT64_MAX / 4, 0, {}, true},
        {"its first 2048 blocks bad", 0, 0, 0, {{0, 2047}}, false},
    };
    for (const Case& c : cases) {
        for (const int way : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.what) + (way == 0 ? ", careful" : way == 1 ? ", copy" : ", passing"));
            AwayDisk disk(8192, clock, c.fromMs, c.failMs, c.periodMs, 10);
            for (const auto& [first, last] : c.bad) disk.failBlocks(first, last);
            ASSERT_TRUE(disk.open(false));
            std::optional<TScopedCopyReads> copying;
            if (way == 1) copying.emplace();
            const TScopedPassingReads passing(way == 2);
            std::vector<uint8_t> buf(128 * 512);
            std::set<int64_t> zeros;
            for (int64_t b = 0; b < 8192; b += 128) {
                ASSERT_TRUE(disk.readBlocks(128, buf.data(), b)) << b;
                std::set<int64_t> here;
                for (const TBlockSpan& span : disk.lastUnreadable())
                    for (int64_t z = span.first; z <= span.last; ++z) here.insert(z);
                for (int64_t i = 0; i < 128; ++i) {
                    const std::vector<uint8_t> block(buf.begin() + i * 512, buf.begin() + (i + 1) * 512);
                    if (here.contains(b + i))
                        ASSERT_TRUE(allZero(block.data(), 512)) << b + i;
                    else
                        ASSERT_EQ(block, disk.expectedBlock(b + i)) << b + i;
                }
                zeros.merge(here);
            }
            EXPECT_FALSE(disk.isMediumGone()) << disk.mediumGoneReason();
            std::set<int64_t> bad;
            for (const auto& [first, last] : c.bad)
                for (int64_t b = first; b <= last; ++b) bad.insert(b);
            if (c.dead) {
                EXPECT_EQ(zeros.size(), 8192u);
                std::set<int64_t> all = recorded(disk, TBlockState::Failed);
                all.merge(recorded(disk, TBlockState::Untried));
                EXPECT_EQ(all, zeros);
                EXPECT_LE(disk.calls().readsAgain, 17 * 14 + 20);
            } else if (way == 2) {
                // The search may step over good blocks among bad ones, none outside them.
                for (const int64_t z : zeros) EXPECT_LT(z, 2048) << z;
            } else {
                EXPECT_EQ(zeros, bad);
            }
        }
    }
}

// The command-line switches change every disk in the process: each test restores them.
class DiskSimulation : public ::testing::Test {
protected:
    void TearDown() override { SetDiskSimulationSwitches(false, false); }
};

TEST_F(DiskSimulation, SwitchesAreFoundWithoutRegardToCaseAnywhere) {
    const std::vector<std::string> none = {"-log", "DEBUG", "SIMREADERRORS", "-SIMREADERRORSX"};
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
    InitDiskUnit();
    SetCommandLine(saved);
    EXPECT_TRUE(SimReadErrorsEnabled());
    EXPECT_FALSE(SimCorruptDiskEnabled());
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
    EXPECT_TRUE(disk.readBlocksImplCaller(1, buf.data(), 0));
    EXPECT_TRUE(log.contains("TMemoryDisk > disk implementation will simulate read errors!"));
    for (int64_t block : {1, 5, 14}) EXPECT_FALSE(disk.readBlocksImplCaller(2, buf.data(), block));
    EXPECT_EQ(disk.getReadErrorCount(), 3);

    // A disk without a physical block size is not affected.
    TMemoryDisk plain(16);
    ASSERT_TRUE(plain.open(false));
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
    for (int step = 0; step <= 100; ++step) expected[step * 33 % 1024] = 0xFF;
    EXPECT_EQ(buf, expected);

    SetDiskSimulationSwitches(true, true);
    ASSERT_TRUE(disk.readBlocksImplCaller(1, buf.data(), 0));
    std::vector<bool> results;
    for (int i = 0; i < 4; ++i) results.push_back(disk.readBlocksImplCaller(1, buf.data(), 3));
    EXPECT_EQ(results, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
