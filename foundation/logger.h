#pragma once
// TLogger: the global logger and its sinks. A message reaches a sink when its level is at or below both the
// logger's level and the sink's level. The logger is called from several threads at once: one lock around
// the fan-out keeps every line whole and every sink consistent.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/format.h"

class IConsoleOutput;
class TStopWatch;
class TTextReaderWriter;

enum : uint32_t {
    LL_NONE = 0,
    LL_REPORT = 1,
    LL_ERROR = 2,
    LL_WARNING = 3,
    LL_INFO = 4,
    LL_DEBUG = 5,
    LL_DEBUG2 = 6,
};

// "NONE", "REPORT", ..., "DEBUG2"; "?" for a value outside the table.
const char* LogLevelName(uint32_t level);
// The level of a name from the table (exact, case-sensitive); false when there is none.
bool LogLevelFromName(std::string_view name, uint32_t& level);

class TLogSink {
public:
    explicit TLogSink(uint32_t level) : level(level) {}
    virtual ~TLogSink() = default;
    virtual const char* className() const = 0;

    // The logger's entry: writes the message when its level is at or below the sink's and the sink is enabled.
    void writeLine(uint32_t msgLevel, std::string_view text) {
        if (msgLevel <= level && enabled) write(msgLevel, text);
    }
    virtual void write(uint32_t msgLevel, std::string_view text) = 0;

    uint32_t level;
    bool enabled = true;
};

// The local time and thread id that begin every line: "14:05:31  00000F3C  ".
std::string LogLineTimeText();
std::string LogLineThreadText();

class TConsoleLogSink : public TLogSink {
public:
    // Writes to the given console, by default the process's standard output.
    explicit TConsoleLogSink(uint32_t level, IConsoleOutput* console = nullptr);
    const char* className() const override { return "TConsoleLogSink"; }
    void write(uint32_t msgLevel, std::string_view text) override;

private:
    IConsoleOutput* console_;
};

// Writes each line through a text writer over the log file (created with mode 0x43, or opened with 0x42 to
// append: others may read and write it meanwhile).
class TTextFileLogSink : public TLogSink {
public:
    TTextFileLogSink(uint32_t level, bool constantFlush, bool append, const std::string& fileName);
    ~TTextFileLogSink() override;
    const char* className() const override { return "TTextFileLogSink"; }
    void write(uint32_t msgLevel, std::string_view text) override;
    void flush();
    void reopen();

    bool constantFlush() const { return constantFlush_; }
    bool append() const { return append_; }
    const std::string& fileName() const { return fileName_; }

private:
    std::unique_ptr<TTextReaderWriter> writer_;
    bool constantFlush_;
    bool append_ = false;
    std::string fileName_;
};

class TLogger {
public:
    TLogger();
    ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    uint32_t level() const { return level_.load(std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Whether a message of this level passes the logger's own filter.
    bool wouldLog(uint32_t msgLevel) const { return enabled() && msgLevel <= level(); }

    // Appends and owns the sink; raises the logger's level to the sink's when that is higher.
    void addSink(std::unique_ptr<TLogSink> sink);
    TLogSink* findSink(std::string_view className) const;
    void setLevel(uint32_t newLevel);
    void indent() {}
    void unindent() {}

    void log(uint32_t msgLevel, std::string_view text);
    void logf(uint32_t msgLevel, std::string_view fmt, FormatArgs args);
    void logf(uint32_t msgLevel, std::string_view fmt, std::initializer_list<FormatArg> args) {
        logf(msgLevel, fmt, FormatArgs(args.begin(), args.size()));
    }
    void logData(std::string_view text, const void* buffer, uint32_t length);
    // At most one throttled message per interval passes, whichever call site it comes from.
    void logfThrottled(uint32_t msgLevel, int32_t intervalSeconds, std::string_view fmt, FormatArgs args);
    void logfThrottled(uint32_t msgLevel, int32_t intervalSeconds, std::string_view fmt,
                       std::initializer_list<FormatArg> args) {
        logfThrottled(msgLevel, intervalSeconds, fmt, FormatArgs(args.begin(), args.size()));
    }
    void flush();
    void reopen();

private:
    std::atomic<uint32_t> level_{LL_NONE};
    std::atomic<bool> enabled_{true};
    mutable std::mutex sinksLock_;
    std::vector<std::unique_ptr<TLogSink>> sinks_;
    std::mutex throttleLock_;
    std::unique_ptr<TStopWatch> throttleWatch_;
};

// The global logger (none before the logging start-up and after its shut-down). The caller keeps ownership.
TLogger* GetLogger();
TLogger* SetLogger(TLogger* logger);
// Lines of routines outside classes, written through the global logger when there is one.
void GlobalLog(uint32_t level, std::string_view text);
void GlobalLogf(uint32_t level, std::string_view fmt, std::initializer_list<FormatArg> args);
