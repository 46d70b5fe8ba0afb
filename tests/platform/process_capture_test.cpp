// Capturing a program's output: what it writes arrives, its exit status is told, and a program that ends but
// leaves something behind that holds its output open is stopped at the time limit with everything it started.
// A watched start returns while the program runs and tells its exit status once it has ended. A program
// started gets the default of every signal back, also of one this process ignores.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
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

// This process ignores SIGXFSZ (a write past its file-size limit fails instead of ending it); a program it
// starts, on every road, gets the signal's default back: one that writes past a limit of its own is ended by
// the signal.
TEST(ProgramStart, AProgramStartedGetsTheDefaultOfTheFileSizeSignalBack) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &before), 0);
    IgnoreFileSizeLimitSignal();
    struct sigaction ignored {};
    sigaction(SIGXFSZ, nullptr, &ignored);
    EXPECT_EQ(ignored.sa_handler, SIG_IGN);
    TempDir dir;
    const std::vector<std::string> argv = {
        "sh", "-c", "ulimit -f 1 && exec head -c 65536 /dev/zero > '" + dir.file("out") + "'"};
    const struct {
        const char* road;
        std::function<int()> run;  // the program's exit status
    } roads[] = {
        {"capture",
         [&] {
             TCapturedOutput run;
             std::string error;
             EXPECT_TRUE(CaptureProcessOutput(argv, limits(30000), run, error)) << error;
             return run.exitStatus;
         }},
        {"start and wait",
         [&] {
             int status = -1;
             std::string error;
             EXPECT_TRUE(SystemProcessLauncher().start(argv, true, status, error)) << error;
             return status;
         }},
        {"start with an environment",
         [&] {
             int status = -1;
             std::string error;
             EXPECT_TRUE(
                 SystemProcessLauncher().startWithEnvironment(argv, {"QV_ROAD=1"}, true, status, error))
                 << error;
             return status;
         }},
        {"watched start",
         [&] {
             std::atomic<int> status{-1};
             std::string error;
             EXPECT_TRUE(SystemProcessLauncher().startWatched(
                 argv, [&](int exitStatus) { status = exitStatus; }, error))
                 << error;
             for (int i = 0; i < 3000 && status.load() < 0; ++i) usleep(10000);
             return status.load();
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        EXPECT_EQ(road.run(), 128 + SIGXFSZ);
    }
    sigaction(SIGXFSZ, &before, nullptr);
}

}  // namespace
