/*
 * Tests the OS environment module: expansion of %name% templates from the global variables,
 * initialisation of those variables from the executable's location, creation of data write paths,
 * lookup of resource files, and launching of external programs. Each test starts the module in
 * SetUp and stops it in TearDown. TearDown also clears the executable-name override so the next
 * test starts from the real name. Launches are captured by a RecordingLauncher, which records each
 * argument vector and whether the launch waited, and can simulate failing statuses or programs
 * that cannot be started.
 */
#include "foundation/os_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "foundation/file_unc.h"
#include "foundation/mem_ini_file.h"
#include "platform/native_file.h"
#include "platform/process.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { StartOSEnvironmentModule(); }
    void TearDown() override {
        StopOSEnvironmentModule();
        OverrideExecutableFileName("");
    }
};

TEST_F(EnvironmentTest, PathTemplatesExpandInTheirFixedOrder) {
    TGlobalOSVars& v = GlobalOSVars();
    // Forward slashes in templates come out as backslashes, as the first case shows.
    v.userTempDir = "C:\\Users\\u\\AppData\\Local\\Temp";
    v.appID = "quvex";
    v.homeDir = "C:\\Users\\u";
    v.exeDir = "\\\\srv\\share\\quvex";
    v.exeVol = "\\\\";
    v.dateTimeStr = "24.12.2026 18_00_00";
    v.locale = "de";
    struct Case {
        const char* pathTemplate;
        const char* expected;
    };
    const Case cases[] = {
        {"%usertempdir%/%appid%/", "C:\\Users\\u\\AppData\\Local\\Temp\\quvex\\"},
        {"%homedir%\\%appid%\\db\\", "C:\\Users\\u\\quvex\\db\\"},
        {"%HOMEDIR%\\x", "%HOMEDIR%\\x"},      // names are case-sensitive
        {"%nosuchvar%\\x", "%nosuchvar%\\x"},  // unknown names stay
        {"%exevol%", "\\\\"},
        {"%executiondir%\\logs", "\\\\srv\\share\\quvex\\logs"},
        {"%locale%-%langcodeISO639%", "de-de"},
        {"backup %datetime%", "backup 24.12.2026 18_00_00"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplaceCmdLineVariablesUTF8(c.pathTemplate), c.expected) << c.pathTemplate;

    // A value is searched again only by the placeholders that come later in the order.
    v.homeDir = "%appid%";
    // homedir is expanded before appid, so the "%appid%" its value introduces is still replaced.
    EXPECT_EQ(ReplaceCmdLineVariablesUTF8("%homedir%"), "quvex");
    v.appID = "%homedir%";
    // appid comes after homedir in the order, so the "%homedir%" it introduces stays as literal
    // text.
    EXPECT_EQ(ReplaceCmdLineVariablesUTF8("%appid%"), "%homedir%");
}

TEST_F(EnvironmentTest, GlobalValuesComeFromTheProgramAndTheUser) {
    TempDir dir;
    OverrideExecutableFileName(dir.file("quvex.bin"));
    ScopedTestLogger log(LL_INFO);
    InitGlobalOSVars(true);
    const TGlobalOSVars& v = GlobalOSVars();
    // appID is the binary name without its extension, here "quvex.bin" giving "quvex".
    EXPECT_EQ(v.appID, "quvex");
    EXPECT_EQ(v.binaryName, "quvex.bin");
    EXPECT_EQ(v.binaryNameOnly, "quvex");
    EXPECT_EQ(v.exeDir, dir.path());
    EXPECT_EQ(v.appPath, dir.path());
    EXPECT_EQ(v.binaryPath, dir.path());
    EXPECT_FALSE(v.homeDir.empty());
    EXPECT_FALSE(v.userTempDir.empty());
    EXPECT_EQ(v.dateStr.find('/'), std::string::npos);  // file-name safe
    std::vector<std::string> texts = log.texts();
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[0].rfind("InitGlobalOSVars: appID=quvex, dateStr=", 0), 0u);
    // The fifth of the nine logged lines reports the program folder and, as the volume, its first
    // two characters.
    EXPECT_EQ(texts[4], "exeDir=" + dir.path() + ", exeVol=" + dir.path().substr(0, 2));
    EXPECT_EQ(texts[8], "locale=");
}

TEST_F(EnvironmentTest, DataWritePathsAreCreatedOnce) {
    TempDir dir;
    OverrideExecutableFileName(dir.file("quvex"));
    // homeDir is overridden after initialisation so the database folder is created inside the
    // temporary directory.
    InitGlobalOSVars(false);
    GlobalOSVars().homeDir = dir.file("home");
    ScopedTestLogger log(LL_INFO);
    std::string db = GetAllowedDataWritePath(dwptDatabase);
    // The database template expands to homedir, then appid, then "db", joined by backslashes.
    EXPECT_EQ(db, dir.file("home") + "\\quvex\\db\\");
    EXPECT_TRUE(DirectoryExistsUNC(db));
    // The log shows the folder as the system writes it.
    const std::string shown = NativePath(db);
    EXPECT_EQ(shown, dir.file("home") + "/quvex/db/");
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"GetAllowedDataWritePath: forType=dwptDatabase, result=" + shown,
                                                     "GetAllowedDataWritePath: dir created. Result=1"}));
    log.sink().clear();
    EXPECT_EQ(GetAllowedDataWritePath(dwptDatabase), db);
    // The folder already exists, so the second call logs only the result line and no creation
    // line.
    EXPECT_EQ(log.texts().size(), 1u);

    // The configuration replaces the templates; the log folder's built-in template stays available.
    TMemIniFile config;
    // The key is the folder type's name followed by "_Win", in section "main".
    config.WriteString("main", "dwptLogging_Win", "%homedir%\\logs\\");
    ConfigureDataWritePathTemplates(config);
    EXPECT_EQ(GetDataWritePathTemplate(dwptLogging), "%homedir%\\logs\\");
    EXPECT_EQ(GetDataWritePathTemplate(dwptSave), "%homedir%\\");
    // The built-in logging location is the program folder followed by a backslash.
    EXPECT_EQ(GetAllowedDataWritePathBuiltIn(dwptLogging), dir.path() + "\\");
}

TEST_F(EnvironmentTest, ResourcesLieBelowTheProgramFolder) {
    TempDir dir;
    OverrideExecutableFileName(dir.file("quvex"));
    std::ofstream(dir.file("setup.ini")) << "x";
    ScopedTestLogger log(LL_INFO);
    // A resource is looked up as name.ext in the program folder, or in the given subfolder when
    // one is passed.
    EXPECT_EQ(FindResourceFile("setup", "ini", ""), dir.file("setup.ini"));
    std::string tried = dir.path() + "/tools/mplayer";
    // Both candidate locations are logged; here they are the same path, and an empty string is
    // returned.
    EXPECT_EQ(FindResourceFile("mplayer", "", "tools"), "");
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Cannot find resource (mplayer, , tools) at: " + tried +
                                                    " or: " + tried + " "});
}

TEST_F(EnvironmentTest, LaunchersPassPathsAsSingleArguments) {
    TempDir dir;
    OverrideExecutableFileName(dir.file("quvex"));
    ScopedTestLogger log(LL_INFO);
    // Spaces, quotes, semicolons, substitutions and pipes must all reach the launched program as
    // one unchanged argument.
    const std::string nasty = "/tmp/my photos/it's \"new\"; $(rm -rf ~) `id` & x|y.jpg";
    using Argv = std::vector<std::string>;
    struct Case {
        std::function<void()> call;
        Argv argv;
        bool wait;
    };
    // In every case a true flag produces a launch that does not wait and a false flag one that
    // waits.
    const Case cases[] = {
        {[&] { ShowImageInViewer(nasty, true); }, {"xdg-open", nasty}, false},
        {[&] { ShowImageInViewer("C:\\a b\\x.jpg", false); }, {"xdg-open", "C:/a b/x.jpg"}, true},
        {[&] { OpenInFileBrowser(nasty); }, {"xdg-open", "/tmp/my photos/"}, false},
        {[&] { OpenInFileBrowser("/tmp/a;b $(c)/"); }, {"xdg-open", "/tmp/a;b $(c)/"}, false},
        {[&] { PlayInMediaPlayer(nasty, false); }, {"xdg-open", nasty}, true},
        {[&] { PlayInMediaPlayer("-rf.mp3", true); }, {"xdg-open", "./-rf.mp3"}, false},
        {[&] { Launchwebbrowser("http://example.org\\a\\b c", true); }, {"xdg-open", "http://example.org/a/b c"}, false},
        {[&] { Launchwebbrowser("file://" + nasty, false); }, {"xdg-open", nasty}, true},
        {[&] { ExecuteCommandLine({"tolvik", "--from", nasty}, true); }, {"tolvik", "--from", nasty}, false},
    };
    for (const Case& c : cases) {
        RecordingLauncher launcher;
        c.call();
        ASSERT_EQ(launcher.calls.size(), 1u);
        EXPECT_EQ(launcher.calls[0], c.argv);
        EXPECT_EQ(launcher.waits[0], c.wait);
    }
    // A player shipped in the tools folder is preferred.
    ASSERT_EQ(mkdir(dir.file("tools").c_str(), 0755), 0);
    std::ofstream(dir.file("tools/mplayer")) << "#!/bin/sh\n";
    RecordingLauncher launcher;
    PlayInMediaPlayer(nasty, true);
    // A player found in the program's tools folder replaces xdg-open as the program to launch.
    EXPECT_EQ(launcher.calls[0], (Argv{dir.file("tools/mplayer"), nasty}));
    // The log keeps lines from the earlier cases, including the web-browser launch.
    EXPECT_TRUE(log.contains("executing via shell: http://example.org/a/b c")) << ::testing::PrintToString(log.texts());
}

TEST_F(EnvironmentTest, LaunchFailuresAndEmptyTargets) {
    ScopedTestLogger log(LL_INFO);
    RecordingLauncher launcher;
    // An empty URL is rejected before anything is launched.
    EXPECT_FALSE(Launchwebbrowser("", true));
    EXPECT_TRUE(log.contains("Launchwebbrowser: URL is empty!"));
    EXPECT_TRUE(launcher.calls.empty());
    launcher.status = 4;
    EXPECT_FALSE(Launchwebbrowser("https://example.org", false));
    EXPECT_TRUE(log.contains("ShellExecute return error code: 4"));
    launcher.startable = false;
    // When the program cannot be started, Launchwebbrowser only returns false, while the viewer
    // and command-line launchers throw EOSError.
    EXPECT_FALSE(Launchwebbrowser("https://example.org", true));
    EXPECT_THROW(ShowImageInViewer("/x.jpg", true), EOSError);
    EXPECT_THROW(ExecuteCommandLine({"x"}, false), EOSError);
}

TEST_F(EnvironmentTest, ARealProgramGetsItsArgumentsWithoutAShell) {
    QV_REQUIRE_TOOL("touch");
    TempDir dir;
    const std::string name = dir.file("a b;$(touch pwned) 'q' \"z\" `id`");
    EXPECT_EQ(ExecuteCommandLine({"touch", name}, false), 0);
    EXPECT_TRUE(FileExistsUNC(name));
    // The file name's embedded "$(touch pwned)" must not run, either in the working directory or
    // inside the temporary folder.
    EXPECT_FALSE(FileExistsUNC("pwned"));
    EXPECT_FALSE(FileExistsUNC(dir.file("pwned")));
    // The program's exit status is returned, so "false" yields 1.
    EXPECT_EQ(ExecuteCommandLine({"false"}, false), 1);
    EXPECT_THROW(ExecuteCommandLine({dir.file("no-such-program")}, false), EOSError);
}

}  // namespace
