#pragma once
// An engine event listener for tests: records every call with its arguments and whether it ran on the main
// thread, answers with configurable values, and runs an optional hook at every call (to throw, to start or
// destroy things from inside an event, ...). Installs nothing by itself: set it as a facade's listener.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/recovery_events.h"

class RecordingListener : public IRecoveryEventListener {
public:
    struct Call {
        std::string event;  // the listener operation's name
        std::string text;
        double percent = 0;
        int64_t number = 0;  // kind or size
        const void* object = nullptr;
        bool onMainThread = false;
        std::thread::id thread;
    };

    bool onProgress(double percent) override;
    void onNotify(int32_t code, const std::string& text) override;
    void onRecoveryThreadFinished(TRecoveryThread* thread) override;
    void onStatusLine(const std::string& text) override;
    int32_t onQuestion(const std::string& text) override;
    void diskListChanged() override;
    void onItemFound(TVolumeItem* item) override;
    void onTranslate(const std::string& key, std::string& text) override;
    void onRecoveryInfoMsg(const std::string& text, int32_t kind) override;
    int32_t onRecoveryDiskFull(const std::string& text, int64_t size) override;
    int32_t onScanPrepared(TRecoveryStatistic* statistic) override;

    std::vector<Call> calls() const;
    // The calls of one operation, in order.
    std::vector<Call> callsOf(const std::string& event) const;
    size_t count(const std::string& event) const { return callsOf(event).size(); }
    void clear();

    // Answers.
    std::atomic<bool> progressAnswer{true};
    // Taken one per question; 1 when none is left.
    void queueQuestionAnswers(const std::vector<int32_t>& answers);
    void clearQuestionAnswers();
    std::atomic<int32_t> diskFullAnswer{1};
    // Texts of onTranslate; a key without an entry is answered "<key>".
    std::map<std::string, std::string> translations;

    // Runs at every call (after it is recorded) with the operation's name; may throw.
    std::function<void(const Call& call)> hook;

private:
    void record(Call call);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::deque<int32_t> questionAnswers_;
};
