#pragma once
// TManualResetEvent: an event that stays signalled until it is reset, made of a mutex and a condition variable.
// set() wakes every waiter and lets later waits pass at once; reset() makes the next wait block again. A set()
// that comes before the wait is never lost. Any thread may call any operation.

#include <condition_variable>
#include <mutex>

class TManualResetEvent {
public:
    explicit TManualResetEvent(bool signalled = false) : signalled_(signalled) {}
    TManualResetEvent(const TManualResetEvent&) = delete;
    TManualResetEvent& operator=(const TManualResetEvent&) = delete;

    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }
    bool isSet() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return signalled_;
    }
    // Blocks until the event is signalled.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return signalled_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};
