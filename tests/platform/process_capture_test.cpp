// Capturing a program's output: what it writes arrives, its exit status is told, and a program that ends but
// leaves something behind that holds its output open is stopped at the time limit with everything it started.
// A watched start returns while the program runs and tells its exit status once it has ended.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/test_env.h"

namespace {

TCaptureLimits limits(int64_t ms, size_t cap = 1 << 20) { return TCaptureLimits{ms, cap}; }

TEST(CaptureProcessOutput, CollectsTheOutputAndTheExitStatus) {
    TCapturedOutput run;
    std::string error;
    ASSERT_TRUE(CaptureProcessOutput({"sh", "-c", "printf 'a b'; echo oops >&2; exit 3"}, limits(30000), run, error));
    EXPECT_EQ(run.output, "a b");
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.capped);
}

TEST(CaptureProcessOutput, KeepsAtMostTheCap) {
    TCapturedOutput run;
    std::string error;
    ASSERT_TRUE(CaptureProcessOutput({"sh", "-c", "printf 0123456789"}, limits(30000, 4), run, error));
    EXPECT_EQ(run.output, "0123");
    EXPECT_TRUE(run.capped);
}

TEST(CaptureProcessOutput, StopsWhatTheProgramLeftBehindAtTheTimeLimit) {
    TempDir dir;
    const std::string pidFile = dir.file("pid");
    TCapturedOutput run;
    std::string error;
    // The shell ends at once; the sleeping child it left keeps the output pipe open.
    ASSERT_TRUE(CaptureProcessOutput({"sh", "-c", "printf x; sleep 600 & echo $! > '" + pidFile + "'"}, limits(300),
                                     run, error));
    EXPECT_EQ(run.output, "x");
    EXPECT_TRUE(run.timedOut);
    // Killed with its process group: gone, or a zombie that its new parent has yet to reap.
    const std::string statFile = "/proc/" + std::to_string(std::stoi(ReadFileText(pidFile))) + "/stat";
    auto gone = [&] {
        const std::string stat = ReadFileText(statFile);
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    };
    for (int i = 0; i < 500 && !gone(); ++i) usleep(10000);
    EXPECT_TRUE(gone());
}

TEST(CaptureProcessOutput, AProgramThatCannotStartIsReported) {
    TCapturedOutput run;
    std::string error;
    EXPECT_FALSE(CaptureProcessOutput({"/nonexistent/tool"}, limits(1000), run, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CaptureProcessOutput({}, limits(1000), run, error));
}

// Each program waits until the test lets it end: the start has returned by then, and the end is reported
// afterwards, with the program's status.
TEST(StartWatched, ReturnsWhileTheProgramRunsAndTellsItsExitStatusWhenItEnds) {
    const struct {
        const char* ending;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        TempDir dir;
        const std::string go = dir.file("go");
        std::atomic<int> status{-1};
        std::atomic<bool> ended{false};
        std::string error;
        ASSERT_TRUE(SystemProcessLauncher().startWatched(
            {"sh", "-c", "while [ ! -e '" + go + "' ]; do sleep 0.01; done; " + c.ending},
            [&](int exitStatus) {
                status = exitStatus;
                ended = true;
            },
            error))
            << error;
        EXPECT_FALSE(ended.load());
        WriteFileBytes(go, std::string("go"));
        for (int i = 0; i < 3000 && !ended.load(); ++i) usleep(10000);
        ASSERT_TRUE(ended.load());
        EXPECT_EQ(status.load(), c.status);
    }
    // A program that cannot be started is reported at once and never ends.
    bool called = false;
    std::string error;
    EXPECT_FALSE(SystemProcessLauncher().startWatched({"/nonexistent/opener"}, [&](int) { called = true; }, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(called);
}

}  // namespace
