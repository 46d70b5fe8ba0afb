// Capturing a program's output: what it writes arrives, its exit status is told, and a program that ends but
// leaves something behind that holds its output open is stopped at the time limit with everything it started.
#include <unistd.h>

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

}  // namespace
