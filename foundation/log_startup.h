#pragma once
// The logging module: configures the global logger from the command line before anything else logs, writes
// the start lines and the banner, and logs what nothing else caught, with a stack trace.
//
// Options (compared exactly, every argument after the program path): "-logfile <path>", "-log <level>",
// "-console", "-nologfile", "-constantflush".

#include <exception>
#include <string>
#include <vector>

// Creates and configures the global logger; the log file is truncated unless append is true. The log file lies
// in the program's folder; when that folder takes no file (an installation the user may not write to), it lies
// in the user's own folder of the program instead (LogFileFallbackFolder). A file named by "-logfile" has no
// such second place.
void InitLogging(bool append);
// The log file's name as InitLogging chose it (empty before and after the module's life).
const std::string& LogFileName();
// The default log file name for a program path: lower-case file name without ".exe", then "_log.txt".
std::string LogFileBaseName(const std::string& programPath);
// The folder that takes the log file when the program's folder does not: the built-in folder of the user's
// session data ("%homedir%\%appid%\"), created when missing; with a delimiter at the end.
std::string LogFileFallbackFolder();
// Adds a text-file sink at DEBUG to the global logger; false (and no sink) when the file cannot be written.
bool AddTextFileLogSink(const std::string& fileName, bool append, bool constantFlush);
// Whether the logging module may write a log file at all; true unless switched off before the module starts.
// A program that finds another copy of itself running switches it off, so that its start leaves that copy's
// log alone (the console sink of "-console" still writes). The module's end switches it on again.
void SetLogFileAllowed(bool allowed);
// The banner of build and machine facts.
void LogSystemInfo();
// "  $" and the address, then what the debug information says of it (function, line, source file).
std::string GetAddressInfo(void* address);
// Logs the calling thread's stack.
void DumpStackTrace();
// Logs "  Stack trace:", the raising address and one line per frame.
void DumpStackTrace(void* address, const std::vector<void*>& frames);
// The handler of what nothing caught: "EXCEPTION: <message> (<class>)" at ERROR, then the stack trace.
// description, when not empty, names what happened instead of the exception (a fatal signal).
void LogUnhandledException(std::exception_ptr exception, void* address, const std::vector<void*>& frames,
                           const std::string& description = std::string());

// Module start-up: InitLogging (truncating), the handler of uncaught failures, the banner.
// Shut-down: the handler goes, the logger is freed (which flushes and closes the log file).
void StartLoggingModule();
void StopLoggingModule();
