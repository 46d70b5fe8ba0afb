// TDisk's reads of a failing medium: a request read around its bad blocks in each way a thread's reads go, a cancel
// among them, the run's record of what failed and what was left untried, and the check whether a medium that fails
// reads is still there (disk/read_blocks.cpp).

#include "disk/disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/read_cancel.h"
#include "tests/disk/disk_test_helpers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

using namespace disk_test;

// The blocks the disk's record holds in the state given.
std::set<int64_t> recorded(const TDisk& disk, TBlockState state) {
    std::set<int64_t> out;
    for (const TBadBlockEntry& e : disk.badBlockTable().entries())
        if (e.state == state)
            for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) out.insert(b);
    return out;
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
// beside an area. The zeros are named, and recorded in all three ways: those that failed as failed, the rest as untried
// (by the raw search, as passed: careful reads still try them).
// No block is asked for twice (but those of a read of several blocks that failed: the first, and one in bulk again
// once 100 blocks behind a failure read well; and in the raw search the first block that fails behind one that
// read), and each way fails at most so many reads.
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
        {"an area of 80 of the request's 128 blocks", 128, {{20, 99}}, {81, 81, 18}},
        {"three areas of 8 blocks", 128, {{10, 17}, {40, 47}, {90, 97}}, {25, 25, 25}},
        {"the request's last block", 128, {{127, 127}}, {3, 3, 4}},
        {"300 times bad, bad, good", 1024, badBadGood, {602, 602, 527}},
        {"an area of 1000 blocks", 2048, {{100, 1099}}, {400, 340, 25}},
        {"8 times 64 bad, then 64 good", 2048, alternating, {514, 514, 122}},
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
            EXPECT_EQ(recorded(d.disk, way == Passing ? TBlockState::Passed : TBlockState::Untried), untried);
            EXPECT_LE(d.disk.calls().failedReads, c.maxFailedReads[way]);
            std::vector<int> times(c.request, 0);
            for (const TMemoryDisk::DeviceRead& r : d.disk.readLog())
                for (uint32_t i = 0; i < r.count && (r.ok || r.count == 1); ++i)
                    ++times[static_cast<size_t>(r.startBlock + i)];
            // The raw search asks the first block that fails behind one that read a second time.
            EXPECT_EQ(*std::max_element(times.begin(), times.end()), way == Passing ? 2 : 1);
            RecordProperty(std::string(c.what) + (way == Careful ? " careful" : way == Copy ? " copy" : " passing"),
                           std::to_string(d.disk.calls().failedReads));
        }
    }
}

// A disk whose first reads fail, as a card's in its first moments, then answer: behind the failures the credit comes
// back with the blocks that read well, so that within 100 good blocks the request reads in pieces again, each at most
// as large as what read well since the last failure (a handful of reads for the rest of the request, not one for each
// block), and the request after it in one read; careful reading and a copy alike. A piece that fails (a bad block
// further on) is read again block by block, as a first read is, and so is the rest of the request (its failures lie
// scattered through it): no block is asked for alone twice.
TEST(Disk, BehindFailuresTheReadsAreWholeAgainWithin100GoodBlocks) {
    ScopedTestLogger log(LL_ERROR);
    struct Case {
        const char* what;
        Areas bad;     // besides the first three reads, which fail
        size_t reads;  // the most device reads of the request
    };
    const Case cases[] = {{"only the first reads fail", {}, 110}, {"and a bad block further on", {{500, 500}}, 730}};
    for (const Case& c : cases) {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (copy ? ", a copy" : ", careful reading"));
            OpenDisk d(4096);
            for (const auto& [first, last] : c.bad) d.disk.failBlocks(first, last);
            d.disk.failNextReads(3);
            std::vector<uint8_t> buf(1024 * 512);
            std::optional<TScopedCopyReads> copying;
            if (copy) copying.emplace();
            ASSERT_TRUE(d.disk.readBlocks(1024, buf.data(), 0));
            // The request, then its first two blocks alone, fail; they are zeros, every other block the disk's.
            const Reads& reads = d.disk.readLog();
            ASSERT_GE(reads.size(), 4u);
            EXPECT_EQ(Reads(reads.begin(), reads.begin() + 3), (Reads{{0, 1024, false}, {0, 1, false}, {1, 1, false}}));
            std::set<int64_t> zeros{0, 1};
            for (const auto& [first, last] : c.bad)
                for (int64_t b = first; b <= last; ++b) zeros.insert(b);
            for (int64_t b = 0; b < 1024; ++b) {
                const std::vector<uint8_t> block(buf.begin() + b * 512, buf.begin() + (b + 1) * 512);
                if (zeros.contains(b))
                    EXPECT_TRUE(allZero(block.data(), 512)) << b;
                else
                    ASSERT_EQ(block, d.disk.expectedBlock(b)) << b;
            }
            // Then at most 100 blocks that read alone before a read of several blocks.
            size_t at = 3;
            while (at < reads.size() && reads[at].ok && reads[at].count == 1) ++at;
            EXPECT_LE(at - 3, 100u);
            ASSERT_LT(at, reads.size());
            EXPECT_GT(reads[at].count, 1u);
            // Every read of several blocks behind a failure is at most as large as what read well since.
            int64_t goodSince = 0;
            for (size_t i = 1; i < reads.size(); ++i) {
                if (!reads[i].ok) {
                    goodSince = 0;
                    continue;
                }
                if (reads[i].count > 1) EXPECT_LE(reads[i].count, goodSince) << "read " << i;
                goodSince += reads[i].count;
            }
            EXPECT_LE(reads.size(), c.reads);
            // No block asked for alone twice.
            std::map<int64_t, int> alone;
            for (const TMemoryDisk::DeviceRead& r : reads)
                if (r.count == 1) EXPECT_EQ(++alone[r.startBlock], 1) << "block " << r.startBlock;
            RecordProperty(std::string(c.what) + (copy ? " copy" : " careful"), static_cast<int>(reads.size()));
            // The request behind it: one read.
            d.disk.resetCounters();
            ASSERT_TRUE(d.disk.readBlocks(1024, buf.data(), 1024));
            EXPECT_EQ(d.disk.readLog(), (Reads{{1024, 1024, true}}));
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
    all.merge(recorded(d.disk, TBlockState::Passed));
    EXPECT_EQ(all.size(), 3000u);
    EXPECT_EQ(*all.begin(), 1000);
    EXPECT_EQ(*all.rbegin(), 3999);
    EXPECT_LE(d.disk.calls().failedReads, 40);
}

// A careful request leaves a block zeros without reading it only where the record holds it, or inside a run its fast
// pass skipped whose ends it read and found failing: the walks from the ends of a skipped run pass over the blocks the
// record holds, whatever other reads found there (a worn card's block that failed once reads now), to the first block
// it does not hold; and the fast pass passes a run of blocks the record holds as untried whole, its steps growing
// only on the failures it reads. The cards: a run of failing blocks behind 100 to 300 that a pass left untried, where
// a step of the fast pass ends on, or begins with, a block the record holds as failed with a good one next to it, or
// good blocks lie a few blocks behind the untried ones.
TEST(Disk, ACarefulRequestBesideTheRecordLeavesZerosWithoutAReadOnlyBetweenItsOwnFailures) {
    ScopedTestLogger log(LL_ERROR);
    struct Case {
        const char* what;
        Areas failing;
        int64_t untriedLast;  // recorded as untried from block 100 on
        int64_t heldFailed;   // recorded as failed, reads well (-1: none)
        Areas good;           // good blocks the request delivers as the disk's
    };
    const Case cases[] = {
        {"a step ends on a block recorded as failed", {{200, 267}}, 199, 269, {{268, 268}}},
        {"a step begins with a block recorded as failed", {{200, 237}, {240, 300}}, 199, 238, {{239, 239}}},
        {"good blocks a few blocks behind 300 untried ones", {{100, 404}, {420, 600}}, 399, -1, {{405, 419}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDisk d(1024);
        for (const auto& [first, last] : c.failing) d.disk.failBlocks(first, last);
        d.disk.badBlockTable().addUntriedRange(100, c.untriedLast);
        d.disk.badBlockTable().addBadRange(c.heldFailed, c.heldFailed);
        std::set<int64_t> held;
        for (const TBadBlockEntry& e : d.disk.badBlockTable().entries())
            for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) held.insert(b);
        std::vector<uint8_t> buf(1024 * 512);
        ASSERT_TRUE(d.disk.readBlocks(1024, buf.data(), 0));
        for (const auto& [first, last] : c.good)
            for (int64_t b = first; b <= last; ++b)
                EXPECT_TRUE(
                    std::equal(buf.begin() + b * 512, buf.begin() + (b + 1) * 512, d.disk.expectedBlock(b).begin()))
                    << "block " << b << " is not the disk's";
        // Every other block left zeros without a read lies between blocks this request read alone and found failing,
        // with only blocks it did not read, or that the record held, between.
        std::map<int64_t, bool> readAlone;  // block: read well
        for (const TMemoryDisk::DeviceRead& r : d.disk.readLog())
            if (r.count == 1) readAlone[r.startBlock] = r.ok;
        const auto endFails = [&](int64_t b, int64_t step) {
            for (b += step; b >= 0 && b < 1024; b += step)
                if (auto it = readAlone.find(b); it != readAlone.end()) return !it->second;
            return false;
        };
        for (const TBlockSpan& span : d.disk.lastUnreadable())
            for (int64_t b = span.first; b <= span.last; ++b) {
                if (held.contains(b) || readAlone.contains(b)) continue;
                EXPECT_TRUE(endFails(b, -1) && endFails(b, 1)) << "block " << b << " is zeros without a read";
            }
    }
}

// Beside the raw search's passing reads (a deleted-file scan beside the carver: the readers read each line the search
// passed again carefully), careful reads start as careful reading alone would: they try the blocks the search left
// untried, count those it recorded as failed in their row (without reading them again), go on with the failing run of
// the careful read before them, not with the search's, and begin inside a solid area only where such a read left one,
// whatever the search recorded before them. They read every block careful reading alone reads, with no more failing
// reads, and what they leave zeros no later careful read asks for again. The cards, in lines of 1024 blocks: a solid area across the boundary of two lines, with a good block 27 blocks
// into the second line; 1-sector good islands between failing runs of 100 inside the first line.
TEST(Disk, BesideThePassingReadsCarefulReadsStartAsTheyWouldAlone) {
    ScopedTestLogger log(LL_ERROR);
    constexpr int64_t kLine = 1024;
    struct Case {
        const char* what;
        std::set<int64_t> carefulLines;
        Areas bad;
    };
    const Areas acrossLines{{900, 1050}, {1052, 1120}};
    const Case cases[] = {
        {"the careful reads of both lines", {0, 1}, acrossLines},
        {"the careful read of the second line alone", {1}, acrossLines},
        {"islands between runs of 100", {0}, {{300, 399}, {401, 500}, {502, 541}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The zeros of each careful read, and the failing reads of all of them: alone, and beside the passing reads.
        struct Run {
            std::vector<std::set<int64_t>> zeros;
            int failedReads = 0;
        } runs[2];
        for (const bool beside : {false, true}) {
            OpenDisk d(4096);
            for (const auto& [first, last] : c.bad) d.disk.failBlocks(first, last);
            std::vector<uint8_t> buf(kLine * 512);
            for (int64_t first = 0; first < 2 * kLine; first += kLine) {
                if (beside) {
                    const TScopedPassingReads passing;
                    ASSERT_TRUE(d.disk.readBlocks(kLine, buf.data(), first));
                }
                if (!c.carefulLines.contains(first / kLine)) continue;
                const int failedBefore = d.disk.calls().failedReads;
                ASSERT_TRUE(d.disk.readBlocks(kLine, buf.data(), first));
                runs[beside].failedReads += d.disk.calls().failedReads - failedBefore;
                std::set<int64_t>& zeros = runs[beside].zeros.emplace_back();
                for (const TBlockSpan& span : d.disk.lastUnreadable())
                    for (int64_t b = span.first; b <= span.last; ++b) zeros.insert(b);
            }
            // What careful reads left zeros, a later careful read does not ask for again, even one that begins
            // inside the rest of a solid area: they recorded each block that failed as failed, and that rest as
            // given up.
            const int failedBefore = d.disk.calls().failedReads;
            for (const std::set<int64_t>& zeros : runs[beside].zeros)
                for (const int64_t b : zeros) ASSERT_TRUE(d.disk.readBlocks(1, buf.data(), b));
            EXPECT_EQ(d.disk.calls().failedReads, failedBefore) << "a careful read asked for its zeros again";
        }
        const Run& alone = runs[0];
        const Run& beside = runs[1];
        ASSERT_EQ(beside.zeros.size(), alone.zeros.size());
        for (size_t i = 0; i < alone.zeros.size(); ++i) {
            std::set<int64_t> lost;
            std::set_difference(beside.zeros[i].begin(), beside.zeros[i].end(), alone.zeros[i].begin(),
                                alone.zeros[i].end(), std::inserter(lost, lost.end()));
            EXPECT_TRUE(lost.empty()) << "block " << *lost.begin() << " is zeros beside the passing reads only";
        }
        EXPECT_LE(beside.failedReads, alone.failedReads);
        RecordProperty(std::string(c.what) + " alone", alone.failedReads);
        RecordProperty(std::string(c.what) + " beside", beside.failedReads);
    }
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

// The raw search asks the first block that fails behind one that read once more: a worn card's failure now and then
// reads the second time and costs nothing, where it cost the block (and so the photo it begins) before.
TEST(Disk, TheRawSearchReadsABlockThatFailsOnceAgainBeforeItSteps) {
    ScopedTestLogger log(LL_ERROR);
    // Each of the blocks fails the first two reads that touch it (the request's, then its own), and reads from then on.
    struct TwiceDisk : TMemoryDisk {
        using TMemoryDisk::TMemoryDisk;
        bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
            bool fails = false;
            for (auto& [block, left] : failing)
                if (block >= startBlock && block < startBlock + count && left > 0) {
                    fails = true;
                    --left;
                }
            if (fails) failNextReads(1);
            return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
        }
        std::map<int64_t, int> failing{{100, 2}, {1000, 2}, {1001, 2}, {3000, 2}};
    } disk(4096);
    ASSERT_TRUE(disk.open(false));
    const TScopedPassingReads passing;
    std::vector<uint8_t> buf(256 * 512);
    for (int64_t b = 0; b < 4096; b += 256) {
        ASSERT_TRUE(disk.readBlocks(256, buf.data(), b));
        EXPECT_TRUE(disk.lastUnreadable().empty()) << b;
        for (int64_t i = 0; i < 256; ++i)
            ASSERT_TRUE(std::equal(buf.begin() + i * 512, buf.begin() + (i + 1) * 512, disk.expectedBlock(b + i).begin()))
                << b + i;
    }
    EXPECT_EQ(disk.badBlockTable().Count(), 0);
}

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
        // What the raw search stepped over before the medium went (the area's blocks and the good ones behind it up
        // to its next good read) stays for careful reads to try, as it does where the search reads to its end; the
        // blocks that failed while the medium was away are untried. The request's first read fails by itself, so that
        // the search reads block by block into the area (its credit comes back only after 100 good blocks), and the
        // medium goes at the search's first read that reaches block 1500.
        SCOPED_TRACE("a passing read over a bad area, then the medium goes");
        OpenDisk d(4096);
        std::vector<uint8_t> buf(2048 * 512);
        ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), 3000));
        d.disk.failBlocks(60, 899);
        d.disk.goAwayAt(1500);
        d.disk.failNextReads(1);
        {
            const TScopedPassingReads passing;
            EXPECT_FALSE(d.disk.readBlocks(2048, buf.data(), 0));
        }
        EXPECT_TRUE(d.disk.isMediumGone());
        const std::set<int64_t> passed = recorded(d.disk, TBlockState::Passed);
        EXPECT_FALSE(passed.empty());
        for (const int64_t block : passed) EXPECT_TRUE(block > 60 && block < 1500) << block;
        for (const int64_t block : recorded(d.disk, TBlockState::Untried)) EXPECT_GE(block, 1500);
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
            ASSERT_GT(recorded(disk, TBlockState::Passed).size(), 0u);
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
// card whose reads all fail is never gone either: all of it is zeros, failed or untried, after one wait; looked at once
// more after that pass, it still gives nothing, after at most 17 reads. A card whose first 2048 blocks are bad answers the first
// look at its last block: every other block is read. One that is away for a while as a bad area is read: what failed in
// the stretch before it answered again, in earlier requests too, stays in the record as untried, not as read well;
// every zero it delivered is in the record.
class AwayDisk : public TMemoryDisk {
public:
    // Every device read (readAgain included) moves the clock on msPerRead; while the clock lies in a window of
    // failMs beginning at fromMs (from the disk's making, or from the first device read that reaches fromBlock), and
    // every periodMs again (0: once), every read fails.
    AwayDisk(int64_t blocks, TickingClock& clock, int64_t fromMs, int64_t failMs, int64_t periodMs, int64_t msPerRead,
             int64_t fromBlock = -1)
        : TMemoryDisk(blocks), clock_(clock), start_(clock.peekMillis()), fromMs_(fromMs), failMs_(failMs),
          periodMs_(periodMs), msPerRead_(msPerRead), fromBlock_(fromBlock) {}
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        if (fromBlock_ >= 0 && startBlock + count > fromBlock_) {
            start_ = clock_.peekMillis();
            fromBlock_ = -1;
        }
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
        if (fromBlock_ >= 0) return false;
        int64_t t = clock_.peekMillis() - start_ - fromMs_;
        if (t < 0) return false;
        if (periodMs_ > 0) t %= periodMs_;
        return t < failMs_;
    }
    TickingClock& clock_;
    int64_t start_, fromMs_, failMs_, periodMs_, msPerRead_, fromBlock_;
};

TEST(Disk, AMediumThatIsAwayForAWhileIsReadWhenItAnswersAgain) {
    ScopedTestLogger log(LL_ERROR);
    TickingClock clock(250);
    struct Case {
        const char* what;
        int64_t fromMs, failMs, periodMs;
        Areas bad;
        bool dead;
        int64_t fromBlock = -1;
    };
    const Case cases[] = {
        {"fails its first 3 s", 0, 3000, 0, {}, false},
        {"fails 3.5 s of every 5 s", 300, 3500, 5000, {}, false},
        {"dead from the start", 0, INT64_MAX / 4, 0, {}, true},
        {"its first 2048 blocks bad", 0, 0, 0, {{0, 2047}}, false},
        {"fails 3 s from its first read behind block 2000, inside a bad area", 0, 3000, 0, {{1000, 5999}}, false, 2000},
    };
    for (const Case& c : cases) {
        for (const int way : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.what) + (way == 0 ? ", careful" : way == 1 ? ", copy" : ", passing"));
            AwayDisk disk(8192, clock, c.fromMs, c.failMs, c.periodMs, 10, c.fromBlock);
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
            std::set<int64_t> all = recorded(disk, TBlockState::Failed);
            all.merge(recorded(disk, TBlockState::Untried));
            all.merge(recorded(disk, TBlockState::Passed));
            EXPECT_EQ(all, zeros);
            if (c.dead) {
                EXPECT_EQ(zeros.size(), 8192u);
                EXPECT_LE(disk.calls().readsAgain, 17 * 14 + 20);
                const int readsAgain = disk.calls().readsAgain;
                EXPECT_FALSE(disk.answersAfterAll(0, 8191));
                EXPECT_GE(disk.calls().readsAgain - readsAgain, 3);
                EXPECT_LE(disk.calls().readsAgain - readsAgain, 17);
                EXPECT_EQ(disk.badBlockTable().badBlocksIn(0, 8191), 8192);
            } else if (c.fromBlock >= 0) {
                // Blocks that failed while the card was away stay zeros where the stretch lay in an earlier request.
                if (way != 2) {
                    for (const int64_t b : bad) EXPECT_TRUE(zeros.contains(b)) << b;
                }
            } else if (way == 2) {
                // The search may step over good blocks among bad ones, none outside them.
                for (const int64_t z : zeros) EXPECT_LT(z, 2048) << z;
            } else {
                EXPECT_EQ(zeros, bad);
            }
        }
    }
}

}  // namespace
