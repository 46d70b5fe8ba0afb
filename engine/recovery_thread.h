#pragma once
// TRecoveryThread: the worker thread of one engine operation, and its four kinds (scan, save, image
// creation, disk wipe).
//
// The facade builds a worker and starts it; the worker runs its operation, hands every event to the main
// thread and waits for it there (the sync* calls), can be paused at its next progress event, and announces
// its end through the facade's end event, after which its finished flag is set. The facade frees it.
//
// While a worker exists the machine is kept awake: the request is made when the worker is created (in the
// GUI thread) and withdrawn by token when it ends (in the worker thread). Creating a worker also pauses the
// system's update service.
//
// The stop request (terminate) comes from the facade when it waits for the worker (a new operation starts,
// or the facade is destroyed): the operation sees it at its next progress check, which answers "cancel".

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/base_object.h"
#include "foundation/vector.h"
#include "platform/native_thread.h"
#include "platform/power_management.h"

class TDisk;
class TRecovery;
class TRecoveryStatistic;
class TVolumeItem;

class TRecoveryThread : public TBaseObject {
public:
    static constexpr size_t StackSize = 4194304;

    explicit TRecoveryThread(TRecovery* owner, const char* className = "TRecoveryThread");
    // Waits for the thread function to return (the facade frees a worker only after it has finished).
    ~TRecoveryThread() override;

    // Starts the thread. False when the system refuses a thread: then nothing runs, the keep-awake
    // request is withdrawn and the worker counts as finished.
    bool start();

    // Asks the worker to stop at its next progress event until resume.
    void pause();
    // Lets a paused worker go on.
    void resume();
    // Asks the operation to stop: its next progress check answers "cancel"; a pause no longer blocks.
    void terminate();

    bool terminated() const { return terminated_.load(); }
    bool pauseRequested() const;
    // Whether the worker is blocked in a pause right now.
    bool isPaused() const;
    // Set as the very last step of the thread: the end event has been delivered.
    bool finished() const { return finished_.load(); }
    TRecovery* owner() const { return owner_; }

    // The worker whose thread calls this (null on every other thread).
    static TRecoveryThread* current();

    // ---- Hand-over to the main thread

    // Runs body on the main thread and waits for it; on the main thread it runs at once.
    void syncCall(const std::function<void()>& body);
    // Blocks while paused (only in the worker's own thread), then hands onProgress over.
    bool syncProgress(double percent);
    void syncStatusLine(const std::string& text);
    // Hands onStatusLine over without waiting for it (the save's line per file). Waking the main thread for
    // each of thousands of small files would cost more than saving them, so a line is handed over at most
    // every PostedLineInterval; a line that comes sooner waits, and a newer one takes its place. The line that
    // waits goes out with the next postStatusLine or flushStatusLine once the interval has passed, or with
    // flushStatusLine(true). Posted lines reach the main thread in order with the other events; a listener
    // exception there is logged.
    void postStatusLine(const std::string& text);
    void flushStatusLine(bool force);
    static constexpr int64_t PostedLineIntervalMs = 25;
    void syncInfoMsg(const std::string& text, int32_t kind);
    int32_t syncDiskFull(const std::string& text, int64_t size);
    void syncScanPrepared(TRecoveryStatistic* statistic);
    int32_t syncQuestion(const std::string& text);
    void syncDiskListChanged();
    void syncItemFound(TVolumeItem* item);
    // Withdraws the keep-awake request, then hands onRecoveryThreadFinished over.
    void RecoveryThreadFinished();

    // ---- For the facade's waiting

    // Whether a wait for this worker in the calling thread could never end: the caller is the worker itself
    // (a listener called without a main-thread dispatcher), or the main thread running one of the worker's
    // hand-overs right now, which the worker waits for.
    bool callerBlocksWorker() const;
    // Whether that hand-over is the end event, after which the worker touches nothing of its facade.
    bool inEndHandOver() const { return inEndHandOver_.load(); }
    // Gives the worker up: it frees itself when its thread ends. Only while it is in its end hand-over.
    void orphan();
    // Workers given up that have not freed themselves yet (the program waits for 0 before it ends).
    static int32_t orphanedWorkers();

protected:
    // The operation of the kind.
    virtual void Execute() = 0;
    // Logs an exception that ended the operation.
    virtual void logOperationException(const std::string& message);
    // The line logged after the finished flag is set (empty: none).
    virtual const char* endOfLifeText() const { return ""; }

private:
    void threadMain();
    void honourPause();
    void countAndLogException(const std::string& message);

    TRecovery* owner_;
    NativeThread thread_;
    TActivityToken activityToken_ = 0;
    std::atomic<bool> finished_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> orphaned_{false};
    std::atomic<bool> inEndHandOver_{false};
    std::atomic<int32_t> handOversRunning_{0};

    // The status line that waits to be handed over, and the one on its way (postStatusLine).
    std::mutex postedLock_;
    std::string postedLine_;
    bool lineWaiting_ = false;
    bool linePosted_ = false;
    int64_t lastPostMs_ = INT64_MIN / 2;

    // The pause: requested by pause, released by resume (or a stop request).
    mutable std::mutex pauseLock_;
    std::condition_variable pauseCv_;
    bool pauseRequested_ = false;
    bool resumeSignalled_ = false;
    bool paused_ = false;
};

class TScanRecoveryThread : public TRecoveryThread {
public:
    explicit TScanRecoveryThread(TRecovery* owner, const char* className = "TScanRecoveryThread");

protected:
    void Execute() override;
    void logOperationException(const std::string& message) override;
    const char* endOfLifeText() const override { return "TScanRecoveryThread.execute - end of life"; }
};

class TSaveRecoveryThread : public TRecoveryThread {
public:
    // The item list is not owned; it must stay alive until the operation ends.
    TSaveRecoveryThread(TRecovery* owner, TVector<TVolumeItem*>* items);

    TVector<TVolumeItem*>* items;

protected:
    void Execute() override;
};

class TCreateImageRecoveryThread : public TRecoveryThread {
public:
    // The disk is not owned.
    TCreateImageRecoveryThread(TRecovery* owner, TDisk* disk, const std::string& fileName);

    TDisk* disk;
    std::string fileName;

protected:
    void Execute() override;
};

class TWipeDiskRecoveryThread : public TRecoveryThread {
public:
    // The disk is not owned.
    TWipeDiskRecoveryThread(TRecovery* owner, TDisk* disk);

    TDisk* disk;

protected:
    void Execute() override;
};
