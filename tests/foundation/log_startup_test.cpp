/*
 * Tests how the logging module starts from command-line options and how the foundation modules
 * start and stop together. A fixture redirects the program name into a temporary folder so the
 * default log lands beside it. Each test drives InitLogging through init and then reads the
 * written file back as message lines. Cases cover sink and level choice, file truncation between
 * runs, a fallback log folder, running without permission to write, crash logging of unhandled
 * exceptions with stack traces, and the order in which StartFoundationModules and
 * StopFoundationModules run their modules.
 */
#include "foundation/log_startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/command_line.h"
#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/modules.h"
#include "foundation/os_environment.h"
#include "platform/native_file.h"
#include "platform/stack_trace.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// Reads the whole file as bytes so the CR LF line ends survive for messages to split on.
std::string readFile(const std::string& path) {
    std::ifstream in(NativePath(path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Message texts of a log file (the time, thread and level columns cut off), with their level names.
std::vector<std::string> messages(const std::string& path) {
    std::vector<std::string> out;
    std::string content = readFile(path);
    size_t start = 0, end;
    while ((end = content.find("\r\n", start)) != std::string::npos) {
        std::string line = content.substr(start, end - start);
        // Lines of 20 characters or fewer are kept whole rather than cut.
        out.push_back(line.size() > 20 ? line.substr(20) : line);
        start = end + 2;
    }
    return out;
}

// A program "QUVEX.EXE" in a temporary folder, so its log file is quvex_log.txt beside it.
class LoggingStartup : public ::testing::Test {
protected:
    void SetUp() override {
        program = dir.file("QUVEX.EXE");
        OverrideExecutableFileName(program);
        // Started here and stopped in TearDown after logging, in reverse of the start order.
        StartOSEnvironmentModule();
    }
    void TearDown() override {
        StopLoggingModule();
        StopOSEnvironmentModule();
        OverrideExecutableFileName("");
        SetCommandLine(std::vector<std::string>{});
    }
    void init(std::vector<std::string> options) {
        options.insert(options.begin(), program);
        SetCommandLine(options);
        InitLogging(false);
    }
    std::string defaultLog() const { return dir.path() + "\\quvex_log.txt"; }  // "%exedir%\\" + name

    TempDir dir;
    std::string program;
};

TEST_F(LoggingStartup, OptionsChooseSinksLevelAndFile) {
    struct Case {
        std::vector<std::string> options;
        uint32_t level;
        bool fileSink;
        bool consoleSink;
    };
    // Option names are matched exactly, so -LOG is ignored, while level names match without regard
    // to case. An unknown or missing level keeps INFO, and a later -log overrides an earlier one.
    const Case cases[] = {
        {{}, LL_INFO, true, false},
        {{"-log", "debug"}, LL_DEBUG, true, false},
        {{"-log", "DEBUG2"}, LL_DEBUG2, true, false},
        {{"-log", "chatty"}, LL_INFO, true, false},
        {{"-LOG", "debug"}, LL_INFO, true, false},
        {{"-log", "debug", "-log", "error"}, LL_ERROR, true, false},
        {{"-log"}, LL_INFO, true, false},
        {{"-console"}, LL_INFO, true, true},
        {{"-nologfile"}, LL_INFO, false, false},
        {{"-nologfile", "-console", "-log", "warning"}, LL_WARNING, false, true},
    };
    for (const Case& c : cases) {
        init(c.options);
        TLogger* logger = GetLogger();
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(logger->level(), c.level) << ::testing::PrintToString(c.options);
        EXPECT_EQ(logger->findSink("TTextFileLogSink") != nullptr, c.fileSink);
        EXPECT_EQ(logger->findSink("TConsoleLogSink") != nullptr, c.consoleSink);
        // LogFileName reports the default path even under -nologfile, where no file sink is made.
        EXPECT_EQ(LogFileName(), defaultLog());
        StopLoggingModule();
        EXPECT_EQ(GetLogger(), nullptr);
        EXPECT_EQ(LogFileName(), "");
    }
    EXPECT_EQ(LogFileBaseName("C:\\Programs\\QUVEX.EXE"), "quvex_log.txt");
    EXPECT_EQ(LogFileBaseName("/opt/quvex/tolvik"), "tolvik_log.txt");
}

TEST_F(LoggingStartup, StartLinesAndTruncation) {
    init({"-log", "debug"});
    GetLogger()->log(LL_DEBUG, "first run");
    StopLoggingModule();
    init({});
    GetLogger()->log(LL_DEBUG, "dropped at INFO");
    StopLoggingModule();
    // The second run truncated the file: the first run's lines are gone and the second run's own
    // DEBUG line fell below INFO, leaving only the three start lines.
    EXPECT_EQ(messages(defaultLog()),
              (std::vector<std::string>{"INFO    : setting loglevel=INFO",
                                        "INFO    : -----------------------logger started--------------------------",
                                        "INFO    : args: "}));

    std::string other = dir.file("other.log");
    init({"-logfile", other, "-constantflush"});
    StopLoggingModule();
    std::vector<std::string> lines = messages(other);
    // -constantflush adds a warning ahead of the three start lines, and the args line repeats each
    // option followed by a space.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "WARNING : constant flush is active! consider to turn it off if speed is an issue!");
    EXPECT_EQ(lines[3], "INFO    : args: -logfile " + other + " -constantflush ");
}

TEST_F(LoggingStartup, LogfileTakesTheNextArgumentWhateverItIs) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative log file name resolves against the working folder, so the test moves into the
    // temporary folder and back again.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // -logfile consumes -console as its file name, yet the console sink is still made.
    init({"-logfile", "-console"});
    EXPECT_EQ(LogFileName(), "-console");
    EXPECT_NE(GetLogger()->findSink("TConsoleLogSink"), nullptr);
    StopLoggingModule();
    // A -logfile with nothing after it falls back to the default path.
    init({"-logfile"});
    EXPECT_EQ(LogFileName(), defaultLog());
    StopLoggingModule();
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_FALSE(readFile(dir.file("-console")).empty());
}

TEST_F(LoggingStartup, AProgramFolderThatTakesNoLogFileSendsTheLogToTheUsersFolder) {
    ScopedEnvironmentVariable home("HOME", dir.file("home").c_str());
    // The program's folder takes no file of the log's name (a folder stands there, which no user, root
    // included, can open as a file: the same refusal as a folder the user may not write to).
    ASSERT_TRUE(ForceDirectoriesUNC(defaultLog()));
    init({});
    const std::string fallback = dir.file("home/QUVEX/quvex_log.txt");  // "%homedir%\%appid%\"
    EXPECT_EQ(NativePath(LogFileName()), fallback);
    EXPECT_NE(GetLogger()->findSink("TTextFileLogSink"), nullptr);
    StopLoggingModule();
    std::vector<std::string> lines = messages(fallback);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "INFO    : -----------------------logger started--------------------------");
    // The fallback log's fourth line records the refused path and the one used instead.
    EXPECT_EQ(lines[3], "WARNING : cannot write the log file " + dir.path() + "/quvex_log.txt => logging to " + fallback);

    // A file the user named has no second place: nothing is logged to a file then.
    const std::string named = dir.file("no-such-folder/mine.log");
    init({"-logfile", named});
    EXPECT_EQ(LogFileName(), named);
    // No file sink is made, and, as checked below, the home folder's log is not used as a second
    // choice.
    EXPECT_EQ(GetLogger()->findSink("TTextFileLogSink"), nullptr);
    StopLoggingModule();
    EXPECT_EQ(messages(fallback).size(), 4u);  // the user's folder was left alone
}

TEST_F(LoggingStartup, WithoutPermissionForALogFileTheModuleWritesNone) {
    // The log of a copy of the program that runs already, which a second start must leave alone.
    WriteFileBytes(NativePath(defaultLog()), std::string("the running program's lines\r\n"));
    // With file logging disallowed, the logger still starts with its console sink and leaves the
    // existing file untouched.
    SetLogFileAllowed(false);
    init({"-console"});
    GetLogger()->log(LL_ERROR, "a second start");
    EXPECT_EQ(GetLogger()->findSink("TTextFileLogSink"), nullptr);
    EXPECT_NE(GetLogger()->findSink("TConsoleLogSink"), nullptr);
    StopLoggingModule();
    EXPECT_EQ(ReadFileText(NativePath(defaultLog())), "the running program's lines\r\n");
    // The module's end allows the file again.
    init({});
    StopLoggingModule();
    // The next start truncates the file and writes its three start lines.
    EXPECT_EQ(messages(defaultLog()).size(), 3u);
}

TEST_F(LoggingStartup, WithoutSinksEverythingStillLogs) {
    init({"-nologfile"});
    GetLogger()->log(LL_ERROR, "nowhere");
    // flush and reopen on a logger without sinks must not fail, and no default log file appears.
    GetLogger()->flush();
    GetLogger()->reopen();
    StopLoggingModule();
    EXPECT_FALSE(FileExistsUNC(defaultLog()));
}

// noinline keeps this function in its own frame, so the stack trace can name it.
__attribute__((noinline)) void raiseFromDeepInside() {
    throw EFatalError("the disk went away");
}

TEST_F(LoggingStartup, CrashLogNamesTheExceptionAndItsStack) {
    ScopedTestLogger log(LL_DEBUG);
    std::exception_ptr caught;
    std::vector<void*> frames;
    try {
        raiseFromDeepInside();
    } catch (...) {
        caught = std::current_exception();
        frames = CaptureStackTrace(0);
    }
    // The log names the message and exception class, then gives a stack header, then frame lines
    // that start with two spaces and a dollar sign.
    LogUnhandledException(caught, frames.front(), frames);
    std::vector<std::string> texts = log.texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "EXCEPTION: the disk went away (EFatalError)");
    EXPECT_EQ(texts[1], "  Stack trace:");
    EXPECT_EQ(texts[2].rfind("  $", 0), 0u);
    bool namesTheTest = false;
    // At least one frame line must carry both this test's name and this source file.
    for (const std::string& t : texts)
        if (t.find("CrashLogNamesTheExceptionAndItsStack") != std::string::npos &&
            t.find("log_startup_test.cpp") != std::string::npos)
            namesTheTest = true;
    EXPECT_TRUE(namesTheTest) << ::testing::PrintToString(texts);

    log.sink().clear();
    // An int thrown as the exception is logged as Unknown.
    LogUnhandledException(std::make_exception_ptr(42), nullptr, {});
    EXPECT_EQ(log.texts().front(), "EXCEPTION: Unknown");
}

TEST(LoggingStartupDeathTest, AnUncaughtExceptionIsLoggedBeforeTheEnd) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must write into this test's folder
    TempDir dir;
    std::string logFile = dir.file("crash.log");
    // The child starts every foundation module, logging to crash.log, and throws on a separate
    // thread. The uncaught exception ends the process, and the parent then finds the exception at
    // ERROR and the stack trace, naming raiseFromDeepInside, at INFO.
    EXPECT_DEATH(
        {
            StartFoundationModules({dir.file("quvex"), "-logfile", logFile});
            std::thread([] { raiseFromDeepInside(); }).join();
        },
        "");
    std::string content = readFile(logFile);
    EXPECT_NE(content.find("ERROR   : EXCEPTION: the disk went away (EFatalError)"), std::string::npos) << content;
    size_t trace = content.find("INFO    :   Stack trace:");
    ASSERT_NE(trace, std::string::npos) << content;
    EXPECT_NE(content.find("raiseFromDeepInside", trace), std::string::npos) << content;
}

TEST(FoundationModules, StartInOrderAndStopInReverse) {
    TempDir dir;
    OverrideExecutableFileName(dir.file("quvex"));
    std::vector<std::string> trace;
    bool languageReadyForLogging = false, valuesReadyAfterLogging = false;
    // The hook records each start and stop. At the start of logging it checks that the language
    // module already exists while no logger does yet.
    SetModuleTraceHook([&](const std::string& module, bool starting) {
        trace.push_back((starting ? "start " : "stop ") + module);
        if (module == "logging" && starting) languageReadyForLogging = GetLanguage() != nullptr && GetLogger() == nullptr;
    });
    StartFoundationModules({dir.file("quvex")});
    valuesReadyAfterLogging = !GlobalOSVars().exeDir.empty();
    EXPECT_EQ(translate("any_key"), "any_key");  // no language folder yet: keys come back
    ASSERT_NE(GetLogger(), nullptr);
    StopFoundationModules();
    SetModuleTraceHook(nullptr);
    OverrideExecutableFileName("");

    // Modules start in the listed order and stop in reverse, so logging, the last to start, is the
    // first to stop.
    EXPECT_EQ(FoundationModuleNames(), (std::vector<std::string>{"language", "utility", "osenvironment", "logging"}));
    EXPECT_EQ(trace, (std::vector<std::string>{"start language", "start utility", "start osenvironment",
                                               "start logging", "stop logging", "stop osenvironment",
                                               "stop utility", "stop language"}));
    EXPECT_TRUE(languageReadyForLogging);
    EXPECT_TRUE(valuesReadyAfterLogging);  // computed silently for the log folder
    EXPECT_EQ(GetLogger(), nullptr);
    EXPECT_EQ(GetLanguage(), nullptr);
    // Stopping the OS environment module clears its values, such as exeDir.
    EXPECT_TRUE(GlobalOSVars().exeDir.empty());

    // After the start lines, the log holds a report of the build, the executable, memory, volumes
    // and thread, and it ends with an ANSI/SYS line.
    std::vector<std::string> lines = messages(dir.path() + "/quvex_log.txt");
    ASSERT_GE(lines.size(), 20u);
    EXPECT_EQ(lines[0], "INFO    : setting loglevel=INFO");
    EXPECT_EQ(lines[3], "REPORT  : -----------------------Compiler info--------------------------");
    auto has = [&](const std::string& prefix) {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has("REPORT  : Executable        : " + dir.path() + "/quvex"));
    EXPECT_TRUE(has("REPORT  : Free physical mem : "));
    EXPECT_TRUE(has("REPORT  : Vol /      : "));
    EXPECT_TRUE(has("INFO    : MainThreadID      : "));
    EXPECT_TRUE(has("REPORT  : --------------------------------------------------------------"));
    EXPECT_EQ(lines.back().rfind("INFO    : ANSI/SYS: ", 0), 0u);
}

}  // namespace
