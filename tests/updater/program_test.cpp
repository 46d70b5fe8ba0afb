// The tolvik program itself, run as a process from a copy of its folder: start-up order and its log file.

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/encrypted_ini_file.h"
#include "foundation/mem_ini_file.h"
#include "tests/support/test_env.h"
#include "updater/ini_text.h"

namespace fs = std::filesystem;

namespace {

TEST(TolvikProgram, VerboseRunLogsItsStartUpAndEnds) {
    const fs::path built = fs::path(QV_TOLVIK_PROGRAM).parent_path();
    ASSERT_TRUE(fs::exists(built / "tolvik"));
    TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "tolvik";
    fs::copy(built, folder, fs::copy_options::recursive);
    fs::remove(folder / "tolvik_log.txt");
    const std::string program = (folder / "tolvik").string();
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

// The installed version of a fresh installation, as tolvik checks for updates with it, is the version quvex
// reports: both come from the build's one definition.
TEST(TolvikProgram, ShipsTheVersionThatQuvexReports) {
    TMemIniFile tolvik;
    ASSERT_TRUE(LoadIniFile((fs::path(QV_TOLVIK_PROGRAM).parent_path() / "tolvik_defaults.ini").string(), tolvik));
    EXPECT_EQ(tolvik.ReadString("update", "ProductVersion", ""), QV_PRODUCT_VERSION);
    TEncryptedIniFile quvex(QV_QUVEX_DEFAULTS, 0, 0, true);
    std::string reported;
    for (const char* part : {"major", "minor", "build", "revision"})
        reported += (reported.empty() ? "" : ".") + std::to_string(quvex.readInt64("version", part, -1));
    EXPECT_EQ(reported, QV_PRODUCT_VERSION);
}

}  // namespace
