#pragma once
// A global logger for one test, with a sink that records every line it is given.

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logger.h"
#include "platform/thread_id.h"

class TRecordingLogSink : public TLogSink {
public:
    explicit TRecordingLogSink(uint32_t level) : TLogSink(level) {}
    const char* className() const override { return "TRecordingLogSink"; }
    void write(uint32_t msgLevel, std::string_view text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(msgLevel, std::string(text));
        threads_.push_back(CurrentThreadId());
    }
    std::vector<std::pair<uint32_t, std::string>> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        threads_.clear();
    }
    // The threads (CurrentThreadId) that wrote lines holding the text.
    std::set<uint32_t> threadsOf(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<uint32_t> threads;
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].second.find(part) != std::string::npos) threads.insert(threads_[i]);
        return threads;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::string>> lines_;
    std::vector<uint32_t> threads_;  // each line's
};

// Installs a fresh global logger with one recording sink; restores the previous logger when it ends.
class ScopedTestLogger {
public:
    explicit ScopedTestLogger(uint32_t level = LL_DEBUG2) {
        auto sink = std::make_unique<TRecordingLogSink>(level);
        sink_ = sink.get();
        logger_.addSink(std::move(sink));
        previous_ = SetLogger(&logger_);
    }
    ~ScopedTestLogger() { SetLogger(previous_); }
    ScopedTestLogger(const ScopedTestLogger&) = delete;
    ScopedTestLogger& operator=(const ScopedTestLogger&) = delete;

    TLogger& logger() { return logger_; }
    TRecordingLogSink& sink() { return *sink_; }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto& l : sink_->lines()) out.push_back(l.second);
        return out;
    }
    bool contains(const std::string& part) const { return count(part) > 0; }
    // How many lines hold the text.
    int count(const std::string& part) const {
        int n = 0;
        for (auto& l : sink_->lines())
            if (l.second.find(part) != std::string::npos) ++n;
        return n;
    }

private:
    TLogger logger_;
    TRecordingLogSink* sink_;
    TLogger* previous_;
};
