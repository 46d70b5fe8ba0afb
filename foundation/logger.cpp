/*
 * Implements the level names, the time and thread prefix of each line, the console and text-file
 * sinks, TLogger and the global logger pointer. A message goes from GlobalLog or logf to
 * TLogger::log, which checks the logger's level, then calls each sink's writeLine under
 * sinksLock_; writeLine applies the sink's own level and enabled flag before write. addSink and
 * setLevel keep the logger's level in step with its sinks. The global pointer is swapped
 * atomically and never owned here.
 */
#include "foundation/logger.h"

#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/text_reader_writer.h"
#include "foundation/stopwatch.h"
#include "foundation/sysutils.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread_id.h"

namespace {

// Indexed by the LL_ values 0 to 6; both tables have seven entries, which is the bound of 7
// checked below, and kLevelColours holds one console attribute per level in the same order.
const char* const kLevelNames[] = {"NONE", "REPORT", "ERROR", "WARNING", "INFO", "DEBUG", "DEBUG2"};
const uint8_t kLevelColours[] = {0x0F, 0x07, 0x0C, 0x0E, 0x0B, 0x0D, 0x05};

// Atomic, so threads that call GetLogger while SetLogger runs see either the old pointer or the
// new one; acquire pairs with the exchange's release.
std::atomic<TLogger*> globalLogger{nullptr};

}  // namespace

const char* LogLevelName(uint32_t level) { return level < 7 ? kLevelNames[level] : "?"; }

bool LogLevelFromName(std::string_view name, uint32_t& level) {
    for (uint32_t i = 0; i < 7; ++i) {
        if (name == kLevelNames[i]) {
            level = i;
            return true;
        }
    }
    return false;
}

std::string LogLineTimeText() {
    int64_t ms = WallClock().localMillis();
    // The double modulo keeps the result in 0..86399 even for a negative time: ms = -1000 gives
    // -1, then 86399, shown as 23:59:59; ms = 50,731,000 gives 50731, shown as 14:05:31.
    int64_t secOfDay = ((ms / 1000) % 86400 + 86400) % 86400;
    return Format("%.2d:%.2d:%.2d  ", {secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60});
}

std::string LogLineThreadText() { return Format("%.8x", {CurrentThreadId()}); }

// ---------------------------------------------------------------------------------------------------------

TConsoleLogSink::TConsoleLogSink(uint32_t level, IConsoleOutput* console)
    : TLogSink(level), console_(console ? console : &StandardConsole()) {}

void TConsoleLogSink::write(uint32_t msgLevel, std::string_view text) {
    // With no console the line is dropped without error.
    if (!console_->available()) return;
    console_->write(LogLineTimeText() + Format("%-8s  ", {LogLineThreadText()}));
    // A level outside the table gets 0x07, the same attribute the method restores at its end.
    console_->setAttribute(msgLevel < 7 ? kLevelColours[msgLevel] : 0x07);
    console_->write(Format("%-8s:  ", {LogLevelName(msgLevel)}));
    console_->setAttribute(0x0F);
    std::string line(text);
    line.append("\r\n");
    console_->write(line);
    console_->setAttribute(0x07);
}

// ---------------------------------------------------------------------------------------------------------

TTextFileLogSink::TTextFileLogSink(uint32_t level, bool constantFlush, bool append, const std::string& fileName)
    : TLogSink(level), constantFlush_(constantFlush), fileName_(fileName) {
    // Appends only to a file that already exists; otherwise the file is created with 0x43.
    append_ = append && FileExistsUNC(fileName);
    writer_ = std::make_unique<TTextReaderWriter>(fileName, append_ ? 0x42 : 0x43);
    // A failed open disables the sink, so writeLine skips it from then on.
    enabled = !writer_->failed;
    if (enabled) {
        if (append_) writer_->seekToEnd();
        // Calls write directly rather than writeLine, so this warning is written whatever the
        // sink's level.
        if (constantFlush_)
            write(LL_WARNING, "constant flush is active! consider to turn it off if speed is an issue!");
    }
}

TTextFileLogSink::~TTextFileLogSink() {
    // Exceptions are swallowed so that they cannot escape the destructor.
    try {
        flush();
    } catch (...) {
    }
}

void TTextFileLogSink::write(uint32_t msgLevel, std::string_view text) {
    if (!writer_ || writer_->failed) return;
    std::string line = LogLineTimeText();
    line += Format("%-8s  %-8s: ", {LogLineThreadText(), LogLevelName(msgLevel)});
    line.append(text);
    try {
        writer_->writeLine(line);
        if (constantFlush_) writer_->flush();
    } catch (const Exception&) {
        // the line is lost; the sink stays enabled
    }
}

void TTextFileLogSink::flush() {
    if (writer_ && !writer_->failed) writer_->flush();
}

void TTextFileLogSink::reopen() {
    try {
        writer_.reset();
        // The old writer is released first, so the file is closed before it is opened again;
        // reopen always appends.
        writer_ = std::make_unique<TTextReaderWriter>(fileName_, 0x42);
        enabled = !writer_->failed;
        if (enabled) writer_->seekToEnd();
    } catch (const Exception&) {
        enabled = false;
    }
}

// ---------------------------------------------------------------------------------------------------------

TLogger::TLogger() { sinks_.reserve(16); }

TLogger::~TLogger() {
    // Turning enabled_ off first makes wouldLog reject new messages before the destructor waits
    // for the lock.
    enabled_.store(false);
    std::lock_guard<std::mutex> lock(sinksLock_);
    sinks_.clear();
}

void TLogger::addSink(std::unique_ptr<TLogSink> sink) {
    if (!sink) return;
    // The logger's level becomes the highest of its sinks' levels: a console at INFO (4) plus a
    // file at DEBUG (5) gives 5, and the console still drops DEBUG lines itself.
    if (level() < sink->level) level_.store(sink->level);
    std::lock_guard<std::mutex> lock(sinksLock_);
    sinks_.push_back(std::move(sink));
}

TLogSink* TLogger::findSink(std::string_view className) const {
    std::lock_guard<std::mutex> lock(sinksLock_);
    for (const auto& s : sinks_)
        if (className == s->className()) return s.get();
    return nullptr;
}

void TLogger::setLevel(uint32_t newLevel) {
    // Logged under the old level, so with an old level of WARNING (3) this INFO line is dropped.
    logf(LL_INFO, "setting loglevel=%s", {LogLevelName(newLevel)});
    level_.store(newLevel);
    std::lock_guard<std::mutex> lock(sinksLock_);
    for (auto& s : sinks_) s->level = newLevel;
}

void TLogger::log(uint32_t msgLevel, std::string_view text) {
    if (!wouldLog(msgLevel)) return;
    std::lock_guard<std::mutex> lock(sinksLock_);
    // The lock is held while the sinks write, so lines from different threads never interleave.
    for (auto& s : sinks_) s->writeLine(msgLevel, text);
}

void TLogger::logf(uint32_t msgLevel, std::string_view fmt, FormatArgs args) {
    if (!wouldLog(msgLevel)) return;
    std::string text;
    try {
        text = Format(fmt, args);
    } catch (const EConvertError&) {
        // Calls log, not logf, so a bad format cannot recurse; the line shows the format string
        // instead of the message.
        log(LL_WARNING, "Badly formatted log message -- \"" + std::string(fmt) + "\"!");
        return;
    } catch (const Exception& e) {
        log(LL_WARNING, std::string("Unhandled ") + e.className() + " exception while logging -- \"" + e.message() +
                            "\"!");
        return;
    }
    log(msgLevel, text);
}

void TLogger::logData(std::string_view text, const void* buffer, uint32_t length) {
    if (!enabled() || level() < LL_DEBUG) return;
    log(LL_DEBUG, text);
    log(LL_DEBUG, HexDump(buffer, length));
}

void TLogger::logfThrottled(uint32_t msgLevel, int32_t intervalSeconds, std::string_view fmt, FormatArgs args) {
    if (!enabled()) return;
    // ERROR skips this check only here; logf still applies the logger's level to it.
    if (level() < msgLevel && msgLevel != LL_ERROR) return;
    {
        std::lock_guard<std::mutex> lock(throttleLock_);
        // The first throttled call only starts the watch and its message is dropped; the watch
        // restarts only when a message passes.
        if (!throttleWatch_) {
            throttleWatch_ = std::make_unique<TStopWatch>();
            throttleWatch_->start();
            return;
        }
        throttleWatch_->stop();
        if (throttleWatch_->getElapsedSeconds() < intervalSeconds) return;
        throttleWatch_->start();
    }
    logf(msgLevel, fmt, args);
}

void TLogger::flush() {
    std::lock_guard<std::mutex> lock(sinksLock_);
    // Only text-file sinks have anything to flush.
    for (auto& s : sinks_)
        if (auto* f = dynamic_cast<TTextFileLogSink*>(s.get())) f->flush();
}

void TLogger::reopen() {
    std::lock_guard<std::mutex> lock(sinksLock_);
    for (auto& s : sinks_)
        if (auto* f = dynamic_cast<TTextFileLogSink*>(s.get())) f->reopen();
}

TLogger* GetLogger() { return globalLogger.load(std::memory_order_acquire); }

// Returns the previous logger so that the caller can free it.
TLogger* SetLogger(TLogger* logger) { return globalLogger.exchange(logger, std::memory_order_acq_rel); }

void GlobalLog(uint32_t level, std::string_view text) {
    if (TLogger* logger = GetLogger()) logger->log(level, text);
}

void GlobalLogf(uint32_t level, std::string_view fmt, std::initializer_list<FormatArg> args) {
    if (TLogger* logger = GetLogger()) logger->logf(level, fmt, args);
}
