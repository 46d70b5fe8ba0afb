// The tolvik program itself, run as a process from a copy of its folder: start-up order and its log file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "foundation/encrypted_ini_file.h"
#include "foundation/mem_ini_file.h"
#include "platform/process.h"
#include "tests/support/test_env.h"
#include "updater/ini_text.h"

namespace fs = std::filesystem;

namespace {

// A copy of the built program folder in dir; the copied program.
std::string copyProgram(const TempDir& dir) {
    const fs::path built = fs::path(QV_TOLVIK_PROGRAM).parent_path();
    EXPECT_TRUE(fs::exists(built / "tolvik"));
    const fs::path folder = fs::path(dir.path()) / "tolvik";
    fs::copy(built, folder, fs::copy_options::recursive);
    fs::remove(folder / "tolvik_log.txt");
    return (folder / "tolvik").string();
}

TEST(TolvikProgram, VerboseRunLogsItsStartUpAndEnds) {
    TempDir dir;
    const std::string program = copyProgram(dir);
    const fs::path folder = fs::path(program).parent_path();
    const std::string config = dir.file("config");
    int rc = RunProgram({"env", "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config, program, "-v", "-lang", "de"});
    EXPECT_EQ(rc, 0);
    const std::string log = ReadFileText((folder / "tolvik_log.txt").string());
    size_t verbose = log.find("setting loglevel=DEBUG");
    size_t initialise = log.find("Main: Application.Initialize");
    size_t languages = log.find("Main: liffoldername=languages");
    size_t created = log.find("Main: Creating controller...");
    size_t now = log.find("UTC now: ");
    size_t done = log.find("Main: controller creation done");
    size_t freeing = log.find("Main: freeing controller");
    size_t end = log.find("Main: Done");
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(verbose, initialise);
    EXPECT_LT(initialise, languages);
    EXPECT_LT(languages, created);
    EXPECT_LT(created, now);
    EXPECT_LT(now, done);
    EXPECT_LT(done, freeing);
    EXPECT_LT(freeing, end);
    // Without "-interactive" or "-update" no window is made.
    EXPECT_EQ(log.find("Main: Starting GUI"), std::string::npos);
}

// Without any display, "-help" is answered on the terminal and ends well; a run that needs a display says
// in one line that there is none and ends with a failure status, never with an abort.
TEST(TolvikProgram, WithoutADisplayTheTerminalIsAnswered) {
    TempDir dir;
    const std::string program = copyProgram(dir);
    const std::string product = dir.file("product");
    fs::create_directories(product);
    WriteFileBytes(product + "/quvex", "");
    const std::string usageStart =
        "Program version v1.0.2.4 r7664:7665\nUsage: tolvik [MESSAGE]\nMESSAGE PARAMETERS:\n";
    const std::string noDisplay = "tolvik: no display can be opened (DISPLAY is not set)\n";
    struct Case {
        std::vector<std::string> options;
        int status;
        bool usage;
        std::string error;
    } cases[] = {
        {{"-help"}, 0, true, ""},
        {{"-v", "-help", "-lang", "de"}, 0, true, ""},
        {{"-update", product, product + "/quvex"}, 1, false, noDisplay},
        {{"-help", "-interactive"}, 1, true, noDisplay},
    };
    for (const Case& c : cases) {
        // No display of any kind; standard error into a file of its own.
        const std::string redirect = "exec \"$0\" \"$@\" 2>'" + dir.file("stderr.txt") + "'";
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
        argv.insert(argv.end(), {"-u", "XDG_SESSION_TYPE", "XDG_CONFIG_HOME=" + dir.file("config")});
        argv.insert(argv.end(), {"sh", "-c", redirect, program});
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string out;
        EXPECT_EQ(RunProgram(argv, &out, false), c.status) << c.options[0];
        EXPECT_EQ(ReadFileText(dir.file("stderr.txt")), c.error) << c.options[0];
        if (c.usage) {
            EXPECT_EQ(out.rfind(usageStart, 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 9) << out;
            EXPECT_NE(out.find("  -checknewrelease                      check"), std::string::npos) << out;
            EXPECT_EQ(out.find('\r'), std::string::npos);
        } else {
            EXPECT_EQ(out, "");
        }
    }
    EXPECT_NE(ReadFileText((fs::path(program).parent_path() / "tolvik_log.txt").string()).find("Main: Done"),
              std::string::npos);
}

// A file-size limit on tolvik (its log file reaches it here) fails the writes past it: the program runs to
// its end and its log keeps what was written up to the limit.
TEST(TolvikProgram, AFileSizeLimitFailsTheWritesPastItAndTheRunGoesOn) {
    TempDir dir;
    const std::string program = copyProgram(dir);
    constexpr int kLimit = 700;
    TCapturedOutput run;
    std::string error;
    ASSERT_TRUE(
        CaptureProcessOutput({"env", "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.file("config"),
                              "prlimit", "--fsize=" + std::to_string(kLimit), program, "-v", "-lang", "de"},
                             {120000, 1 << 20}, run, error))
        << error;
    // 128 + SIGXFSZ: the limit ended the program.
    EXPECT_EQ(run.exitStatus, 0);
    const std::string log = ReadFileText((fs::path(program).parent_path() / "tolvik_log.txt").string());
    EXPECT_EQ(log.size(), static_cast<size_t>(kLimit));
    EXPECT_NE(log.find("logger started"), std::string::npos) << log;
}

// The installed version of a fresh installation, as tolvik checks for updates with it, is the version quvex
// reports: both come from the build's one definition.
TEST(TolvikProgram, ShipsTheVersionThatQuvexReports) {
    TMemIniFile tolvik;
    const fs::path defaults = fs::path(QV_TOLVIK_PROGRAM).parent_path() / "tolvik_defaults.ini";
    ASSERT_TRUE(LoadIniFile(defaults.string(), tolvik));
    EXPECT_EQ(tolvik.ReadString("update", "ProductVersion", ""), QV_PRODUCT_VERSION);
    TEncryptedIniFile quvex(QV_QUVEX_DEFAULTS, 0, 0, true);
    std::string reported;
    for (const char* part : {"major", "minor", "build", "revision"})
        reported += (reported.empty() ? "" : ".") + std::to_string(quvex.readInt64("version", part, -1));
    EXPECT_EQ(reported, QV_PRODUCT_VERSION);
}

}  // namespace
