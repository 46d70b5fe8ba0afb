/*
 * Runs calls from other threads on the thread that built the dispatcher, and only when the test
 * pumps. invokeBlocking queues a pointer to a Call on its own stack and sleeps on doneCv_ until
 * processPendingEvents marks it done, carrying any exception back. post heap-allocates a Call that
 * owns its function and is deleted once it has run. Calls made on the main thread run at once.
 */
#include "tests/support/manual_dispatcher.h"

#include <chrono>

#include "platform/clock.h"

ManualDispatcher::ManualDispatcher() : mainThread_(std::this_thread::get_id()) {
    previous_ = SetMainThreadDispatcher(this);
}

ManualDispatcher::~ManualDispatcher() {
    SetMainThreadDispatcher(previous_);
    // Only posted calls are owned by the queue; a blocking caller's Call lives on that caller's
    // stack.
    for (Call* call : queue_)
        if (call->posted) delete call;
}

bool ManualDispatcher::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

void ManualDispatcher::invokeBlocking(const std::function<void()>& fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    // This frame stays alive because the thread does not return before done is set, so queueing
    // its address is valid.
    Call call{&fn, nullptr, false, {}};
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(&call);
    queuedCv_.notify_all();
    doneCv_.wait(lock, [&] { return call.done; });
    if (call.error) std::rethrow_exception(call.error);
}

void ManualDispatcher::post(std::function<void()> fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    auto* call = new Call{nullptr, nullptr, false, std::move(fn)};
    call->fn = &call->posted;
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(call);
    // The main thread sleeps only while nothing is queued: it needs waking for the first call alone.
    if (queue_.size() == 1) queuedCv_.notify_all();
}

void ManualDispatcher::processPendingEvents() {
    std::deque<Call*> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The whole queue is taken and then run unlocked, so queued calls can enqueue more; those
        // wait for the next pump.
        batch.swap(queue_);
    }
    for (Call* call : batch) {
        if (call->posted) {
            call->posted();
            delete call;
            std::lock_guard<std::mutex> lock(mutex_);
            ++handedOver_;
            continue;
        }
        try {
            (*call->fn)();
        } catch (...) {
            call->error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        call->done = true;
        ++handedOver_;
        doneCv_.notify_all();
    }
}

bool ManualDispatcher::pumpUntil(const std::function<bool()>& pred, int64_t timeoutMs) {
    int64_t deadline = MonotonicMillis() + timeoutMs;
    for (;;) {
        processPendingEvents();
        if (pred()) return true;
        // Past the deadline the answer is pred() itself, so a call that has just satisfied it
        // still counts.
        if (MonotonicMillis() >= deadline) return pred();
        std::unique_lock<std::mutex> lock(mutex_);
        // Wakes on a queued call or after 1 ms, so pred is rechecked even when nothing arrives.
        queuedCv_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !queue_.empty(); });
    }
}

bool ManualDispatcher::waitForQueued(size_t count, int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return queuedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return queue_.size() >= count; });
}

size_t ManualDispatcher::queuedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

uint64_t ManualDispatcher::handedOverCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handedOver_;
}
