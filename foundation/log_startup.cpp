/*
 * Sets up the process logger and writes diagnostic reports to it. StartLoggingModule runs
 * InitLogging, which reads the command line to choose log file, console output and level, then
 * installs a handler for unhandled exceptions and logs build and system facts; StopLoggingModule
 * undoes these steps in reverse. The logger, its file name and the file permission are file-level
 * state shared by these functions, so SetLogFileAllowed only matters before InitLogging. Exception
 * reports rethrow the stored exception for its message and list stack frames described by
 * GetAddressInfo.
 */
#include "foundation/log_startup.h"

#include <ctime>
#include <memory>

#include "foundation/command_line.h"
#include "foundation/datetime.h"
#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/os_environment.h"
#include "foundation/sysutils.h"
#include "platform/clock.h"
#include "platform/native_file.h"
#include "platform/os_env.h"
#include "platform/stack_trace.h"
#include "platform/thread_id.h"

#ifndef QV_SOURCE_REVISION
#define QV_SOURCE_REVISION "unknown"
#endif

namespace {

// Owns the logger that SetLogger publishes, so StopLoggingModule unhooks it before freeing it.
std::unique_ptr<TLogger> gLogger;
std::string gLogFileName;
bool gLogFileAllowed = true;
uint32_t gMainThreadId = 0;

const char* const kSeparator = "--------------------------------------------------------------";

// "MM/DD/YYYY hh:nn:ss" of milliseconds since 1970 counted in the wanted time.
std::string dateTimeText(int64_t ms) {
    // The count is already shifted to the wanted time, so gmtime_r splits it without a further
    // zone shift; 1500 ms gives whole second 1, the remainder dropped.
    time_t seconds = static_cast<time_t>(ms / 1000);
    tm t{};
    gmtime_r(&seconds, &t);
    return Format("%.2d/%.2d/%.4d %.2d:%.2d:%.2d",
                  {t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec});
}

// The build date "Mmm dd yyyy" as YYYY/MM/DD.
std::string buildDate() {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string d = __DATE__;
    // The month is the position of its three letters in months divided by three plus one: "Mar" is
    // found at 6, giving 3. A space-padded day such as " 5" converts to 5 through atoi.
    int month = static_cast<int>(std::string(months).find(d.substr(0, 3)) / 3) + 1;
    int day = std::atoi(d.substr(4, 2).c_str());
    return d.substr(7, 4) + Format("/%.2d/%.2d", {month, day});
}

const char* targetCpu() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

// Passes the signal text on as the description, used when the exception gives no message.
void onUnhandled(std::exception_ptr exception, const std::string& signalText, void* address,
                 const std::vector<void*>& frames) {
    LogUnhandledException(exception, address, frames, signalText);
}

}  // namespace

// Removes the first ".exe" found anywhere in the lower-cased name: "Tool.EXE" gives
// "tool_log.txt".
std::string LogFileBaseName(const std::string& programPath) {
    std::string name = LowerCaseAscii(ExtractFileName(programPath));
    size_t exe = name.find(".exe");
    if (exe != std::string::npos) name.erase(exe, 4);
    return name + "_log.txt";
}

const std::string& LogFileName() { return gLogFileName; }

std::string LogFileFallbackFolder() {
    return IncludeTrailingPathDelimiter(GetAllowedDataWritePathBuiltIn(dwptSessionData));
}

void SetLogFileAllowed(bool allowed) { gLogFileAllowed = allowed; }

// Returns false instead of throwing when no logger is set, the sink could not open its file
// (enabled false) or construction throws; InitLogging uses false to try the fallback folder.
bool AddTextFileLogSink(const std::string& fileName, bool append, bool constantFlush) {
    try {
        TLogger* logger = GetLogger();
        if (logger == nullptr) return false;
        auto sink = std::make_unique<TTextFileLogSink>(LL_DEBUG, constantFlush, append, fileName);
        if (!sink->enabled) return false;
        logger->addSink(std::move(sink));
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void InitLogging(bool append) {
    gMainThreadId = CurrentThreadId();
    const std::vector<std::string>& args = CommandLineArgs();
    std::string program = args.empty() ? GetExecutableFileName() : args[0];
    // The log file lies in the program's folder (the built-in template): the configuration does not exist yet.
    gLogFileName = IncludeTrailingPathDelimiter(GetAllowedDataWritePathBuiltIn(dwptLogging)) + LogFileBaseName(program);
    bool console = false, noLogFile = false, constantFlush = false, namedLogFile = false;
    // The last -logfile wins; a -logfile without a following value is ignored.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-logfile" && i + 1 < args.size()) {
            gLogFileName = args[i + 1];
            namedLogFile = true;
        } else if (args[i] == "-console") console = true;
        else if (args[i] == "-nologfile") noLogFile = true;
        else if (args[i] == "-constantflush") constantFlush = true;
    }
    auto logger = std::make_unique<TLogger>();
    // The logger is published before gLogger takes it; the previous logger is neither restored nor
    // freed here.
    TLogger* previous = SetLogger(logger.get());
    (void)previous;
    gLogger = std::move(logger);
    if (console) gLogger->addSink(std::make_unique<TConsoleLogSink>(LL_DEBUG));
    std::string unwritable;
    // The fallback folder is tried only when the default file cannot be opened. A -logfile name
    // that fails gives no log file at all, and -nologfile or SetLogFileAllowed(false) skip both.
    if (!noLogFile && gLogFileAllowed && !AddTextFileLogSink(gLogFileName, append, constantFlush) && !namedLogFile) {
        // An installation the user may not write to: the log goes to the user's own folder, not nowhere.
        const std::string fallback = LogFileFallbackFolder() + LogFileBaseName(program);
        if (AddTextFileLogSink(fallback, append, constantFlush)) {
            unwritable = gLogFileName;
            gLogFileName = fallback;
        }
    }
    // A console window of its own and the re-opened standard output are a Windows matter: the process's
    // standard output is its console here.
    gLogger->setLevel(LL_INFO);
    // argText collects every argument after the program name, each followed by a space, for the
    // start banner.
    std::string argText;
    for (size_t i = 1; i < args.size(); ++i) {
        argText += args[i] + " ";
        if (args[i] == "-log" && i + 1 < args.size()) {
            std::string wanted = LowerCaseAscii(args[i + 1]);
            // A -log value is matched case-insensitively against each level name from LL_NONE to
            // LL_DEBUG2; an unknown name leaves the info level set above.
            for (uint32_t level = LL_NONE; level <= LL_DEBUG2; ++level) {
                if (wanted == LowerCaseAscii(LogLevelName(level))) {
                    gLogger->setLevel(level);
                    break;
                }
            }
        }
    }
    gLogger->log(LL_INFO, "-----------------------logger started--------------------------");
    gLogger->logf(LL_INFO, "args: %s", {argText});
    // Logged only once the fallback file was opened, naming both the unwritable and the used path.
    if (!unwritable.empty())
        gLogger->logf(LL_WARNING, "cannot write the log file %s => logging to %s",
                      {NativePath(unwritable), NativePath(gLogFileName)});
}

void LogSystemInfo() {
    TLogger* logger = GetLogger();
    if (logger == nullptr) return;
    logger->log(LL_REPORT, "-----------------------Compiler info--------------------------");
    logger->logf(LL_REPORT, "This program was compiled at %s on %s by %s", {__TIME__, buildDate(), ""});
    logger->logf(LL_REPORT, "Compiler version  : %s", {"GCC " __VERSION__});
    logger->logf(LL_REPORT, "Target OS         : %s", {"Linux"});
    logger->logf(LL_REPORT, "Target CPU        : %s", {targetCpu()});
    logger->logf(LL_REPORT, "SVN revision      : %s", {QV_SOURCE_REVISION});
    logger->log(LL_REPORT, "-----------------------OS runtime info------------------------");
    logger->logf(LL_REPORT, "Executable        : %s", {GetExecutableFileName()});
    logger->logf(LL_REPORT, "Executable dir    : %s", {GetExecutableDir()});
    logger->logf(LL_REPORT, "Current dir       : %s", {NativeCurrentDirectory()});
    logger->logf(LL_REPORT, "OS version        : %s", {GetOSVersionString()});
    logger->logf(LL_REPORT, "Local time        : %s", {dateTimeText(WallClock().localMillis())});
    logger->logf(LL_REPORT, "UTC time          : %s", {dateTimeText(WallClock().utcMillis())});
    uint64_t totalPhys = 0, availPhys = 0, totalSwap = 0, availSwap = 0;
    GetFreeMemoryInfo(totalPhys, availPhys, totalSwap, availSwap);
    logger->logf(LL_REPORT, "Free physical mem : %s",
                 {FormatProgressXofY(static_cast<int64_t>(availPhys), static_cast<int64_t>(totalPhys))});
    logger->logf(LL_REPORT, "Free swap mem     : %s",
                 {FormatProgressXofY(static_cast<int64_t>(availSwap), static_cast<int64_t>(totalSwap))});
    logger->log(LL_REPORT, "Free disk space:");
    for (const std::string& root : GetLogicalDrivesList()) {
        // The system drive: C on Windows, the root of the tree here.
        bool systemDrive = root == "/" || (!root.empty() && (root[0] == 'C' || root[0] == 'c'));
        if (!systemDrive) continue;
        uint64_t total = 0, free = 0;
        GetDiskFreeSpaceUNC(root, total, free);
        logger->logf(LL_REPORT, "Vol %-7s: %s",
                     {root, FormatProgressXofY(static_cast<int64_t>(free), static_cast<int64_t>(total))});
    }
    // Both ids use eight hex digits so they can be compared; the main id is the one InitLogging
    // recorded.
    logger->logf(LL_INFO, "ThreadID          : %s", {Format("%.8x", {CurrentThreadId()})});
    logger->logf(LL_INFO, "MainThreadID      : %s", {Format("%.8x", {gMainThreadId})});
    logger->logf(LL_INFO, "ProcessID         : %d", {CurrentProcessId()});
    logger->log(LL_REPORT, kSeparator);
    logger->log(LL_INFO, "Logfile encoding: UTF8");
    // The same bytes go out under two headings, so a reader can tell which encoding shows the file
    // correctly.
    const std::string sample = "TestString GERMAN: \"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\" JAPANESE: "
                               "\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\"";
    logger->log(LL_INFO, "UTF8: (load with UTF8 encoding for correct representation): " + sample);
    // The system's code page here is UTF-8, so the converted sample is the sample itself.
    logger->log(LL_INFO,
                "ANSI/SYS: (load with ANSI encoding and proper region setting for correct representation): " + sample);
}

// The address is followed by function, line and file as far as DescribeCodeAddress finds them; a
// line number is only added with a file, and the result is cut to 255 characters.
std::string GetAddressInfo(void* address) {
    std::string text = "  $" + Format("%p", {address});
    TCodeAddressInfo info = DescribeCodeAddress(address);
    if (!info.function.empty()) text += "  " + info.function;
    if (!info.file.empty()) {
        if (!info.function.empty()) text += ", ";
        if (info.line != 0) text += " line " + std::to_string(info.line);
        text += " of " + info.file;
    }
    if (text.size() > 255) text.resize(255);
    return text;
}

void DumpStackTrace(void* address, const std::vector<void*>& frames) {
    TLogger* logger = GetLogger();
    if (logger == nullptr) return;
    logger->log(LL_INFO, "  Stack trace:");
    logger->log(LL_INFO, GetAddressInfo(address));
    for (void* frame : frames) logger->log(LL_INFO, GetAddressInfo(frame));
}

void DumpStackTrace() {
    // The first captured frame stands for the address and also stays in the list; with no frames
    // the address is null.
    std::vector<void*> frames = CaptureStackTrace(1);
    DumpStackTrace(frames.empty() ? nullptr : frames.front(), frames);
}

void LogUnhandledException(std::exception_ptr exception, void* address, const std::vector<void*>& frames,
                           const std::string& description) {
    // The description is kept only when the exception is absent or of an unknown type; an
    // Exception or std::exception replaces it with message and class. The log is flushed so the
    // report is written out before returning.
    std::string text = description.empty() ? "Unknown" : description;
    if (exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const Exception& e) {
            text = Format("%s (%s)", {e.message(), e.className()});
        } catch (const std::exception& e) {
            text = Format("%s (%s)", {e.what(), "std::exception"});
        } catch (...) {
        }
    }
    if (TLogger* logger = GetLogger()) {
        logger->logf(LL_ERROR, "EXCEPTION: %s", {text});
        DumpStackTrace(address, frames);
        logger->flush();
    }
}

// The logger must exist before the handler reports through it and before LogSystemInfo writes;
// append is false here.
void StartLoggingModule() {
    InitLogging(false);
    InstallUnhandledHandler(onUnhandled);
    LogSystemInfo();
}

// The handler goes first so a late fault does not log into a logger being freed; the global
// pointer is cleared only if it still names this logger, and gLogFileAllowed returns to true for a
// later start.
void StopLoggingModule() {
    RemoveUnhandledHandler();
    if (GetLogger() == gLogger.get()) SetLogger(nullptr);
    gLogger.reset();
    gLogFileName.clear();
    gLogFileAllowed = true;
}
