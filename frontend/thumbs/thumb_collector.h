#pragma once
// TThumbCollectorThread: the one background thread of a thumbnail browser. It serves the browser's picture
// requests newest first: it asks the browser's OnGetThumbnail event for the picture (in this thread), takes
// the browser's fallback picture when the event gives none, stores the picture in the browser's cache and has
// the browser repainted when the item is visible. A new item count (setPending) is applied between two
// requests: the collector hands the rebuilding of the items and the new layout over to the GUI thread in one
// call, so the browser's per-item arrays only ever change on the GUI thread; a picture made for the old items
// while a new count was pending is dropped ("***freeing unused bitmap***").
//
// Between requests the thread sleeps on a manual-reset event that the browser sets whenever it adds a request
// and resets, under its request lock, only when the list is empty, so no wake-up is lost. Everything it needs
// of the GUI thread (the rebuild, repaints, OnBusy) goes through the main-thread dispatcher and waits for it;
// so whoever waits for the thread to end must keep processing events (TThumbBrowser::terminateCollectorThread).
//
// An exception that reaches the loop ends it ("TThumbCollector: " at ERROR); the last step is always
// "TThumbCollector finished" and the finished flag. The owner asks it to terminate, wakes it until it has
// finished, and then destroys it (which joins the thread).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/manual_reset_event.h"
#include "platform/native_thread.h"

class TThumbBrowser;

class TThumbCollectorThread {
public:
    static constexpr size_t kStackSize = 4u << 20;  // the decoders run in this thread
    static constexpr int32_t kFallbackBox = 260;     // the fallback picture is fitted into this box

    // Starts the thread at once.
    explicit TThumbCollectorThread(TThumbBrowser& browser);
    // Joins the thread; terminate() must have been called and the thread woken.
    ~TThumbCollectorThread();
    TThumbCollectorThread(const TThumbCollectorThread&) = delete;
    TThumbCollectorThread& operator=(const TThumbCollectorThread&) = delete;

    // A new item count for the browser (-1: none pending).
    void setPending(int32_t count) { pendingCount_.store(count, std::memory_order_release); }
    int32_t pending() const { return pendingCount_.load(std::memory_order_acquire); }

    void wake() { wakeEvent_.set(); }
    void resetWake() { wakeEvent_.reset(); }

    // Tests only (null in the program): when set, every collector thread calls it after it has applied the pending
    // count and before it looks for a request, the step at which a count set meanwhile must not be lost.
    static inline std::atomic<void (*)()> betweenCountAndRequest{nullptr};

    void terminate() { terminated_.store(true, std::memory_order_release); }
    bool terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }

private:
    void execute();
    void serve(int32_t index);
    void applyPendingCount();

    TThumbBrowser& browser_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<int32_t> pendingCount_{-1};
    TManualResetEvent wakeEvent_;
    NativeThread thread_;
};
