// What the operation hears of a failing area while its thread's reads pass one (disk/read_cancel.h): on at the first
// read that fails, off once a request reads with no failing read or once reads go on for about 3 s without one, and
// nothing between the failing requests of one area.

#include <gtest/gtest.h>

#include <optional>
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

// A card each of whose device reads takes the time given on the test's clock.
class SlowDisk : public TMemoryDisk {
public:
    SlowDisk(int64_t blocks, FakeWallClock& clock) : TMemoryDisk(blocks), clock_(clock) {}
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        clock_.advanceMs(readMs);
        return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
    }
    int64_t readMs = 0;

private:
    FakeWallClock& clock_;
};

// What the operation heard, each word with the request it came in ("on@0": on, during the first request) and the
// device reads done by then.
struct HeardFailingArea : TReadCancelCheck {
    explicit HeardFailingArea(const TMemoryDisk& disk) : disk(disk) {}
    bool readCancelRequested(bool, uint64_t, uint64_t) override { return false; }
    void readingFailingArea(bool on) override {
        heard.push_back(std::string(on ? "on@" : "off@") + (request < 0 ? "end" : std::to_string(request)));
        readsWhenHeard.push_back(disk.readLog().size());
    }
    const TMemoryDisk& disk;
    int request = -1;
    std::vector<std::string> heard;
    std::vector<size_t> readsWhenHeard;
};

struct Request {
    int64_t first;
    uint32_t count;
};

}  // namespace

TEST(FailingAreaSignal, GoesOnAtTheFirstFailingReadAndOffWhenReadsSucceedAgain) {
    ScopedTestLogger log(LL_ERROR);
    enum Way { Careful, Copy, Passing };
    struct Case {
        const char* what;
        Way way;
        Areas bad;
        Areas recorded;  // what an earlier pass left in the record
        int64_t readMs;  // the time each device read takes
        std::vector<Request> requests;
        std::vector<std::string> heard;
    };
    const std::vector<Request> lines{{64, 64}, {128, 64}, {192, 64}, {256, 64}, {320, 64}};
    const Case cases[] = {
        {"a failing request, then one that reads", Careful, {{100, 127}}, {}, 0, {{64, 64}, {128, 64}},
         {"on@0", "off@1"}},
        // The area's requests fail one after the other; the one behind it reads well (its blocks before the area's
        // end did not).
        {"an area over four requests, careful", Careful, {{100, 299}}, {}, 0, lines, {"on@0", "off@4"}},
        {"an area over four requests, a copy", Copy, {{100, 299}}, {}, 0, lines, {"on@0", "off@4"}},
        {"an area over four requests, passing", Passing, {{100, 299}}, {}, 0, lines, {"on@0", "off@4"}},
        // Requests whose every block the record holds read nothing: they are no sign that reads succeed again.
        {"requests the record holds", Careful, {{100, 299}}, {{128, 299}}, 0, lines, {"on@0", "off@3"}},
        {"requests the record holds, passing", Passing, {{100, 299}}, {{128, 299}}, 0, lines, {"on@0", "off@3"}},
        // Within a request: a block fails at its start and the rest read one by one, 0.5 s each; 3 s after the first
        // of them read, the area is passed. Failures 2 s apart keep it on until 3 s after the last.
        {"3 s of reads within the failing request", Careful, {{10, 10}}, {}, 500, {{10, 64}}, {"on@0", "off@0"}},
        {"failing reads 2 s apart", Careful, {{10, 10}, {15, 15}, {20, 20}}, {}, 500, {{10, 64}}, {"on@0", "off@0"}},
        // Without time passing the request that failed does not end the area; the next one does.
        {"no time passes", Careful, {{10, 10}}, {}, 0, {{0, 64}, {64, 64}}, {"on@0", "off@1"}},
        // Reads that end in the area: the operation's reads are over when its check's scope ends.
        {"the reads end in the area", Copy, {{100, 299}}, {}, 0, {{64, 64}, {128, 64}}, {"on@0", "off@end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWallClock clock;
        SlowDisk disk(4096, clock);
        ASSERT_TRUE(disk.open(false));
        disk.readMs = c.readMs;
        for (const auto& [first, last] : c.bad) disk.failBlocks(first, last);
        for (const auto& [first, last] : c.recorded) disk.badBlockTable().addBadRange(first, last);
        HeardFailingArea check(disk);
        {
            const TScopedReadCancelCheck scope(check);
            std::optional<TScopedCopyReads> copy;
            if (c.way == Copy) copy.emplace();
            const TScopedPassingReads passing(c.way == Passing);
            std::vector<uint8_t> buf(64 * 512);
            for (size_t i = 0; i < c.requests.size(); ++i) {
                check.request = static_cast<int>(i);
                ASSERT_TRUE(disk.readBlocks(c.requests[i].count, buf.data(), c.requests[i].first));
            }
            check.request = -1;
        }
        EXPECT_EQ(check.heard, c.heard);
        if (c.readMs > 0 && check.heard.size() == 2) {
            // Off came within the request, 3 s of reads after the last failing one (its own read is the 6th).
            const auto& reads = disk.readLog();
            size_t lastFailed = 0;
            for (size_t i = 0; i < reads.size(); ++i)
                if (!reads[i].ok) lastFailed = i + 1;
            EXPECT_EQ(check.readsWhenHeard[1], lastFailed + 7);
            EXPECT_LT(check.readsWhenHeard[1], reads.size());
        }
    }
}

// A check installed inside another (a scan's walk inside the scan) hears that the reads are failing, and the one
// outside hears how they stand when the inner one's scope ends; reads without a check tell nobody, and leave nothing
// for a check installed later.
TEST(FailingAreaSignal, NestedChecksHearHowTheReadsStand) {
    ScopedTestLogger log(LL_ERROR);
    OpenDisk d(4096);
    for (const int64_t first : {100, 200, 300}) d.disk.failBlocks(first, first + 10);
    std::vector<uint8_t> buf(64 * 512);
    ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), 64));  // no check: fails, tells nobody

    HeardFailingArea outer(d.disk);
    HeardFailingArea inner(d.disk);
    {
        const TScopedReadCancelCheck outerScope(outer);
        EXPECT_TRUE(outer.heard.empty());
        ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), 192));
        {
            const TScopedReadCancelCheck innerScope(inner);
            ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), 128));
        }
        // The outer check's reads fail again, then succeed again.
        ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), 256));
        {
            const TScopedReadCancelCheck innerScope(inner);
        }
        ASSERT_TRUE(d.disk.readBlocks(64, buf.data(), 384));
    }
    EXPECT_EQ(outer.heard, (std::vector<std::string>{"on@end", "off@end", "on@end", "off@end"}));
    EXPECT_EQ(inner.heard, (std::vector<std::string>{"on@end", "off@end", "on@end"}));
}

// A copy's later passes ask single blocks again (readBlockAgain), each a request of its own: one that fails is heard,
// and reads again that succeed end the area only once they have gone on for about 3 s, so that the blocks of one area
// asked between its failures do not end it each.
TEST(FailingAreaSignal, BlocksAskedAgainEndTheAreaAfterAboutThreeSecondsOfReads) {
    ScopedTestLogger log(LL_ERROR);
    FakeWallClock clock;
    SlowDisk disk(4096, clock);
    ASSERT_TRUE(disk.open(false));
    disk.readMs = 500;
    disk.failBlocks(10, 10);
    disk.failBlocks(14, 14);
    HeardFailingArea check(disk);
    const TScopedReadCancelCheck scope(check);
    std::vector<uint8_t> block(512);
    for (int64_t b = 10; b < 30; ++b) {
        check.request = static_cast<int>(b);
        EXPECT_EQ(disk.readBlockAgain(b, block.data()) == TDisk::BlockAgain::Read, b != 10 && b != 14) << b;
    }
    // Blocks 15..21 read 3 s after block 15 did.
    EXPECT_EQ(check.heard, (std::vector<std::string>{"on@10", "off@21"}));
}
