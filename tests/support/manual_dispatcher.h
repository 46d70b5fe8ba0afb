#pragma once
// A main-thread dispatcher for tests: the thread that creates it is the main thread, and calls that other
// threads hand over wait in a queue until the test thread pumps it (processPendingEvents, pumpUntil).
// Installed for the lifetime of the object.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_thread_dispatcher.h"

class ManualDispatcher final : public IMainThreadDispatcher {
public:
    ManualDispatcher();
    ~ManualDispatcher() override;
    ManualDispatcher(const ManualDispatcher&) = delete;
    ManualDispatcher& operator=(const ManualDispatcher&) = delete;

    bool isMainThread() const override;
    void invokeBlocking(const std::function<void()>& fn) override;
    void post(std::function<void()> fn) override;
    void processPendingEvents() override;

    // Pumps until pred holds or timeoutMs have passed, sleeping briefly while nothing is queued; returns
    // pred(). The limit only keeps a broken test from hanging.
    bool pumpUntil(const std::function<bool()>& pred, int64_t timeoutMs = 20000);
    // Waits, without running anything, until at least count calls are queued; false after timeoutMs.
    bool waitForQueued(size_t count = 1, int64_t timeoutMs = 20000);
    size_t queuedCount() const;
    // Calls that other threads handed over and the main thread has run.
    uint64_t handedOverCount() const;

private:
    struct Call {
        const std::function<void()>* fn;
        std::exception_ptr error;
        bool done = false;
        std::function<void()> posted;  // a posted call owns its function; nobody waits for it
    };

    std::thread::id mainThread_;
    IMainThreadDispatcher* previous_;
    mutable std::mutex mutex_;
    std::condition_variable queuedCv_;
    std::condition_variable doneCv_;
    std::deque<Call*> queue_;  // posted calls are owned here until they have run
    uint64_t handedOver_ = 0;
};
