/*
 * Base worker for one long recovery operation, with subclasses that choose which TRecovery
 * operation Execute runs. The constructor takes a keep-awake token and stops the OS updater. start
 * runs threadMain on a new thread, which runs Execute, counts any exception as fatal, fires the
 * owner's end event and then sets finished_. pause, resume and terminate share pauseLock_ and
 * pauseCv_ with honourPause, where the worker blocks. The sync methods run listener callbacks on
 * the main thread and wait for them, while postStatusLine merges lines into at most one queued,
 * rate-limited post.
 */
#include "engine/recovery_thread.h"

#include <exception>
#include <utility>

#include "engine/os_updater.h"
#include "engine/recovery.h"
#include "engine/recovery_events.h"
#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/main_thread_dispatcher.h"

namespace {

// threadMain sets this on the worker's own thread, so current() tells whether code runs on this
// worker. It is cleared before finished_ is set.
thread_local TRecoveryThread* currentWorker = nullptr;
// Counts orphaned workers that have not yet freed themselves, across all workers: orphan raises it
// and the self-delete in threadMain lowers it.
std::atomic<int32_t> orphanCount{0};

}  // namespace

// The token taken here is released by start on failure, by RecoveryThreadFinished, or else by the
// destructor.
TRecoveryThread::TRecoveryThread(TRecovery* owner, const char* className) : TBaseObject(className), owner_(owner) {
    GlobalLog(LL_INFO, "TRecoveryThread.Create");
    activityToken_ = PowerManagement().StartActivity();
    stopOSUpdater();
    GlobalLog(LL_INFO, "powerManagement.StartActivity / stopOSUpdater: done");
}

TRecoveryThread::~TRecoveryThread() {
    thread_.join();
    // A worker that never ran still holds its keep-awake request.
    if (activityToken_ != 0) PowerManagement().StopActivity(std::exchange(activityToken_, 0));
}

bool TRecoveryThread::start() {
    if (thread_.start([this] { threadMain(); }, StackSize)) return true;
    log(LL_ERROR, "the worker thread could not be created");
    // Because threadMain will never run, start itself releases the token and sets finished_, so a
    // wait for this worker still ends.
    PowerManagement().StopActivity(std::exchange(activityToken_, 0));
    finished_.store(true);
    return false;
}

TRecoveryThread* TRecoveryThread::current() { return currentWorker; }

// ---------------------------------------------------------------------------------------------------------
// Pause and stop

void TRecoveryThread::pause() {
    std::lock_guard<std::mutex> lock(pauseLock_);
    // The worker stops only when it next reaches honourPause, not here.
    pauseRequested_ = true;
    // A resume that came before this pause does not cancel it.
    resumeSignalled_ = false;
}

void TRecoveryThread::resume() {
    std::lock_guard<std::mutex> lock(pauseLock_);
    // With no pause pending, the flag stays set until the next pause clears it.
    resumeSignalled_ = true;
    pauseCv_.notify_all();
}

void TRecoveryThread::terminate() {
    std::lock_guard<std::mutex> lock(pauseLock_);
    // The store is made under the lock, so a worker in honourPause cannot test its predicate, miss
    // this store and then sleep.
    terminated_.store(true);
    pauseCv_.notify_all();
}

bool TRecoveryThread::pauseRequested() const {
    std::lock_guard<std::mutex> lock(pauseLock_);
    return pauseRequested_;
}

bool TRecoveryThread::isPaused() const {
    std::lock_guard<std::mutex> lock(pauseLock_);
    return paused_;
}

void TRecoveryThread::honourPause() {
    std::unique_lock<std::mutex> lock(pauseLock_);
    // Returns at once when no pause is pending or after terminate, so a pause requested after
    // terminate never blocks.
    if (!pauseRequested_ || terminated_.load()) return;
    paused_ = true;
    // Example: pause, then resume before the worker gets here. The predicate is already true, so
    // the wait returns at once and the pause is used up.
    pauseCv_.wait(lock, [&] { return resumeSignalled_ || terminated_.load(); });
    paused_ = false;
    // All three flags are cleared together, so each further pause must be requested again.
    pauseRequested_ = false;
    resumeSignalled_ = false;
}

// ---------------------------------------------------------------------------------------------------------
// Thread

void TRecoveryThread::logOperationException(const std::string& message) { logf(LL_ERROR, "%s", {message}); }

void TRecoveryThread::countAndLogException(const std::string& message) {
    // The fatal counter is raised before the log line. Subclasses may override
    // logOperationException to change only the text.
    owner_->incrementFatalErrorCounter();
    logOperationException(message);
}

void TRecoveryThread::threadMain() {
    currentWorker = this;
    try {
        // Exceptions of any type are counted and logged here, and the thread always goes on to the
        // end event.
        Execute();
    } catch (const Exception& e) {
        countAndLogException(e.message());
    } catch (const std::exception& e) {
        countAndLogException(e.what());
    } catch (...) {
        countAndLogException("unknown exception");
    }

    // The end event is delivered whatever happened above, and whatever its handler does, the finished
    // flag is set afterwards: a wait for this worker always ends.
    std::string endEventError;
    try {
        owner_->fireRecoveryThreadFinishedEvent(this);
    } catch (const std::exception& e) {
        endEventError = e.what();
    } catch (...) {
        endEventError = "unknown exception";
    }
    // An orphaned worker's facade may be gone already.
    bool orphan = orphaned_.load();
    if (!endEventError.empty() && !orphan) {
        owner_->incrementFatalErrorCounter();
        logf(LL_ERROR, "exception in the end event: %s", {endEventError});
    }
    // Taken before finished_ is set, because the object may be freed right after.
    std::string endText = endOfLifeText();
    currentWorker = nullptr;

    finished_.store(true);
    // From here on the facade may free this object at any moment: nothing of it is touched any more.
    if (!endText.empty()) GlobalLog(LL_INFO, endText);
    if (orphan) {
        GlobalLog(LL_INFO, "TRecoveryThread: a worker given up by its facade frees itself");
        delete this;
        // The counter is a file-level object, not a member, so it can still be lowered after the
        // delete.
        orphanCount.fetch_sub(1);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Hand-over

void TRecoveryThread::syncCall(const std::function<void()>& body) {
    IMainThreadDispatcher& dispatcher = MainThreadDispatcher();
    // On the main thread the body runs directly; otherwise the worker blocks until the main thread
    // has run it.
    if (dispatcher.isMainThread()) {
        body();
        return;
    }
    dispatcher.invokeBlocking([&] {
        // Raises handOversRunning_ for as long as the body runs, even if it throws, so
        // callerBlocksWorker can see that the main thread is inside one of this worker's
        // hand-overs.
        struct Running {
            std::atomic<int32_t>& count;
            explicit Running(std::atomic<int32_t>& c) : count(c) { count.fetch_add(1); }
            ~Running() { count.fetch_sub(1); }
        } running(handOversRunning_);
        body();
    });
}

bool TRecoveryThread::callerBlocksWorker() const {
    if (current() == this) return true;
    // On the main thread during such a hand-over, the worker is waiting in invokeBlocking, so
    // blocking there would wait on the worker.
    return handOversRunning_.load() > 0 && MainThreadDispatcher().isMainThread();
}

void TRecoveryThread::orphan() {
    // The count is raised before the flag and the detach, so orphanedWorkers never shows fewer
    // than the workers that may still free themselves.
    orphanCount.fetch_add(1);
    orphaned_.store(true);
    thread_.detach();
}

int32_t TRecoveryThread::orphanedWorkers() { return orphanCount.load(); }

bool TRecoveryThread::syncProgress(double percent) {
    // Only the worker itself may block for a pause; a call from another thread skips it.
    if (current() == this) honourPause();
    // Stays true when no listener is set; the keep-alive follows every progress report.
    bool result = true;
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) result = listener->onProgress(percent);
    });
    PowerManagement().keepAlive();
    return result;
}

void TRecoveryThread::syncStatusLine(const std::string& text) {
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) listener->onStatusLine(text);
    });
}

void TRecoveryThread::postStatusLine(const std::string& text) {
    IMainThreadDispatcher& dispatcher = MainThreadDispatcher();
    // On the main thread the line is delivered at once, with no merging.
    if (dispatcher.isMainThread()) {
        if (IRecoveryEventListener* listener = owner_->listener.load()) listener->onStatusLine(text);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(postedLock_);
        // The newest text replaces any line still waiting to be posted.
        postedLine_ = text;
        lineWaiting_ = true;
    }
    flushStatusLine(false);
}

void TRecoveryThread::flushStatusLine(bool force) {
    {
        std::lock_guard<std::mutex> lock(postedLock_);
        // A line on its way delivers the newest text when it runs.
        if (!lineWaiting_ || linePosted_) return;
        const int64_t now = MonotonicMillis();
        // Unless forced, a line that comes sooner than PostedLineIntervalMs after the last post
        // stays waiting until a later call posts it.
        if (!force && now - lastPostMs_ < PostedLineIntervalMs) return;
        // This flag allows at most one queued post at a time; the posted task clears it.
        linePosted_ = true;
        lastPostMs_ = now;
    }
    // The worker and its facade outlive the call: the worker's end event, which every wait for the worker
    // runs before it frees the worker, is queued behind it.
    MainThreadDispatcher().post([this] {
        std::string line;
        {
            std::lock_guard<std::mutex> lock(postedLock_);
            // swap takes the newest text and empties the buffer, and the flags reset so the next
            // postStatusLine can post again.
            line.swap(postedLine_);
            lineWaiting_ = false;
            linePosted_ = false;
        }
        // The call runs on the dispatcher, so exceptions from the listener are logged and not
        // passed on.
        try {
            if (IRecoveryEventListener* listener = owner_->listener.load()) listener->onStatusLine(line);
        } catch (const std::exception& e) {
            GlobalLogf(LL_ERROR, "onStatusLine: EXCEPTION occured: %s", {e.what()});
        } catch (...) {
            GlobalLog(LL_ERROR, "onStatusLine: EXCEPTION occured");
        }
    });
}

void TRecoveryThread::syncInfoMsg(const std::string& text, int32_t kind) {
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) listener->onRecoveryInfoMsg(text, kind);
    });
}

int32_t TRecoveryThread::syncDiskFull(const std::string& text, int64_t size) {
    // Stays 1 when no listener is set; syncQuestion uses the same default.
    int32_t answer = 1;
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) answer = listener->onRecoveryDiskFull(text, size);
    });
    return answer;
}

void TRecoveryThread::syncScanPrepared(TRecoveryStatistic* statistic) {
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) listener->onScanPrepared(statistic);
    });
}

int32_t TRecoveryThread::syncQuestion(const std::string& text) {
    int32_t answer = 1;
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) answer = listener->onQuestion(text);
    });
    return answer;
}

void TRecoveryThread::syncDiskListChanged() {
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) listener->diskListChanged();
    });
}

void TRecoveryThread::syncItemFound(TVolumeItem* item) {
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) listener->onItemFound(item);
    });
}

void TRecoveryThread::RecoveryThreadFinished() {
    GlobalLog(LL_INFO, "TRecoveryThread.RecoveryThreadFinished: powerManagement.StopActivity...");
    // exchange leaves the token at 0, so the destructor does not release it a second time.
    PowerManagement().StopActivity(std::exchange(activityToken_, 0));
    GlobalLog(LL_INFO, "done");
    // True only while the finished callback is handed to the main thread.
    inEndHandOver_.store(true);
    syncCall([&] {
        if (IRecoveryEventListener* listener = owner_->listener.load()) listener->onRecoveryThreadFinished(this);
    });
    inEndHandOver_.store(false);
}

// ---------------------------------------------------------------------------------------------------------
// Kinds

TScanRecoveryThread::TScanRecoveryThread(TRecovery* owner, const char* className) : TRecoveryThread(owner, className) {}

// Each kind's Execute calls one TRecovery operation with the arguments stored at construction.
void TScanRecoveryThread::Execute() { owner()->doScan(); }

void TScanRecoveryThread::logOperationException(const std::string& message) {
    // Only the log text differs; the counting stays in countAndLogException.
    logf(LL_ERROR, "TScanRecoveryThread exception: %s", {message});
}

TSaveRecoveryThread::TSaveRecoveryThread(TRecovery* owner, TVector<TVolumeItem*>* items)
    : TRecoveryThread(owner, "TSaveRecoveryThread"), items(items) {}

void TSaveRecoveryThread::Execute() { owner()->doSave(items); }

TCreateImageRecoveryThread::TCreateImageRecoveryThread(TRecovery* owner, TDisk* disk, const std::string& fileName)
    : TRecoveryThread(owner, "TCreateImageRecoveryThread"), disk(disk), fileName(fileName) {}

void TCreateImageRecoveryThread::Execute() { owner()->doCreateImageFile(disk, fileName); }

TWipeDiskRecoveryThread::TWipeDiskRecoveryThread(TRecovery* owner, TDisk* disk)
    : TRecoveryThread(owner, "TWipeDiskRecoveryThread"), disk(disk) {}

void TWipeDiskRecoveryThread::Execute() { owner()->wipedisk(disk); }
