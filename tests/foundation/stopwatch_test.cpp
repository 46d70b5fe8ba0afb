/*
 * Tests TStopWatch and TSpeedoMeter against a FakeWallClock, whose advanceMs moves time forward,
 * with ScopedTestLogger capturing the log lines at or above a set level. The stopwatch checks read
 * elapsed time after start and stop; the speedometer checks follow bytes, snapshots and the text
 * that dumpResults writes.
 */
#include "foundation/stopwatch.h"

#include <gtest/gtest.h>

#include "foundation/logger.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_logger.h"

namespace {

TEST(StopWatch, ElapsedInWholeClockMilliseconds) {
    struct Case {
        int64_t ms;
        int64_t us;
        int64_t s;
    };
    // 1500 ms is the case where day-count arithmetic lost a microsecond; the rest cover the steps.
    const Case cases[] = {{0, 0, 0}, {1, 1000, 0}, {999, 999000, 0}, {1000, 1000000, 1},
                          {1500, 1500000, 1}, {86400000, 86400000000, 86400}, {123456789, 123456789000, 123456}};
    for (const auto& c : cases) {
        // Each case starts a new fake clock at the same starting millisecond, so only the advance
        // differs between cases.
        FakeWallClock clock(int64_t{1700000000123});
        TStopWatch w;
        w.start();
        clock.advanceMs(c.ms);
        w.stop();
        EXPECT_EQ(w.getElapsedMicroSeconds(), c.us) << c.ms;
        // Seconds are truncated: 1500 ms gives 1 and 999 ms gives 0.
        EXPECT_EQ(w.getElapsedSeconds(), c.s) << c.ms;
    }
}

TEST(StopWatch, StopBeforeStartGivesTheAbsoluteDistance) {
    FakeWallClock clock(int64_t{1700000000000});
    TStopWatch w;
    w.stop();
    clock.advanceMs(2500);
    w.start();
    EXPECT_EQ(w.getElapsedMicroSeconds(), 2500000);
    // startTime and stopTime are fractions of a day: 2.5 s is 2.5/86400 of a day.
    EXPECT_NEAR(w.startTime() - w.stopTime(), 2.5 / 86400, 1e-9);
}

TEST(SpeedoMeter, SnapshotAfterTheInterval) {
    FakeWallClock clock;
    ScopedTestLogger t(LL_REPORT);
    TSpeedoMeter meter;
    meter.start();
    meter.addBytes(10 * 1024 * 1024);
    clock.advanceMs(2000);
    // After 2000 ms the snapshot interval has not yet passed, so no snapshot is taken.
    meter.update();
    EXPECT_EQ(meter.snapshotCount(), 0);
    meter.start();
    meter.addBytes(10 * 1024 * 1024);
    clock.advanceMs(3000);
    meter.update();
    // The second start does not reset the clock or the total: 5000 ms have passed, so one snapshot
    // of 20971520 bytes / 5 s = 4194304 B/s is taken.
    EXPECT_EQ(meter.snapshotCount(), 1);
    EXPECT_EQ(meter.minBytesPerSecond(), 4194304u);
    EXPECT_EQ(meter.maxBytesPerSecond(), 4194304u);
    meter.dumpResults();
    EXPECT_EQ(t.texts(), (std::vector<std::string>{
                             "TSpeedoMeter > Speedometer results",
                             "TSpeedoMeter > total bytes: 20971520 (20 MB)",
                             "TSpeedoMeter > total seconds: 5.00",
                             "TSpeedoMeter > bytes per second (mean): 4194304 (4 MB)",
                             "TSpeedoMeter > snapshot interval: 5 seconds",
                             "TSpeedoMeter > bytes per second (min): 4194304 (4 MB)",
                             "TSpeedoMeter > bytes per second (max): 4194304 (4 MB)",
                         }));
}

// With no snapshot, dumpResults writes five lines and leaves out min and max. Constructing the
// meter logs nothing even at LL_DEBUG2, while destroying it logs one line starting with "Destroyed
// (".
TEST(SpeedoMeter, NoSnapshotNoMinMaxAndNoCreationLine) {
    FakeWallClock clock;
    ScopedTestLogger t(LL_DEBUG2);
    {
        TSpeedoMeter meter;
        EXPECT_TRUE(t.texts().empty());
        meter.start();
        meter.addBytes(1000);
        clock.advanceMs(1000);
        meter.update();
        t.sink().clear();
        meter.dumpResults();
        EXPECT_EQ(t.texts().size(), 5u);
        t.sink().clear();
    }
    ASSERT_EQ(t.texts().size(), 1u);
    EXPECT_EQ(t.texts()[0].rfind("TSpeedoMeter > Destroyed (", 0), 0u);
}

}  // namespace
