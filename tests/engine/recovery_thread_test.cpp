// The engine's workers and events: hand-over to the main thread, the end of an operation, pause, the
// progress throttle, remembered answers, waiting and destruction while an operation runs, nesting, and the
// keep-awake and update-service requests.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine/operation_read_cancel.h"
#include "engine/os_updater.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "engine/recovery_thread.h"
#include "platform/clock.h"
#include "platform/thread_id.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_platform_services.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_logger.h"

namespace {

using namespace std::chrono_literals;

// A worker whose operation is the test's function.
class ScriptedThread : public TRecoveryThread {
public:
    using Body = std::function<void(TRecovery& recovery, ScriptedThread& self)>;
    // The name given to the base class is the prefix of the log lines that the exception test
    // expects, such as "ScriptedThread > read failed".
    ScriptedThread(TRecovery* owner, Body body) : TRecoveryThread(owner, "ScriptedThread"), body_(std::move(body)) {}

protected:
    // Runs on the worker's own thread, not the main one: the first test records this thread's id
    // here and finds the text lookup called on it. The body gets the owning facade and the worker
    // itself.
    void Execute() override { body_(*owner(), *this); }

private:
    Body body_;
};

// A scan worker whose operation fails.
class FailingScanThread : public TScanRecoveryThread {
public:
    using TScanRecoveryThread::TScanRecoveryThread;

protected:
    // Throws from the scan worker's own operation, so the scan class's exception path runs. The
    // test expects it to log "TScanRecoveryThread exception: disk gone", count one fatal error and
    // still deliver the end event.
    void Execute() override { throw EFatalError("disk gone"); }
};

// Runs fn until it answers false or the limit (which only keeps a broken test from hanging) is reached.
void loopWhile(const std::function<bool()>& fn) {
    // The sixty-second limit only matters when fn never turns false; on reaching it the loop
    // simply returns, and the calling test's own expectations then fail.
    int64_t limit = MonotonicMillis() + 60000;
    while (fn() && MonotonicMillis() < limit) std::this_thread::sleep_for(1ms);
}

// Each test gets a new facade wired to the recording listener. Events the facade posts to the main
// thread run only while a test pumps the manual dispatcher. The power-management fake records
// every keep-awake request.
class RecoveryThreadTest : public ::testing::Test {
protected:
    // The update-service test counts stops, starts and queries from zero and expects
    // updaterStoppedByUs to be false at first, so a stop left over by an earlier test is undone
    // here.
    void SetUp() override {
        // No stopped update service left over from elsewhere.
        if (updaterStoppedByUs()) startOSUpdater();
        // Fixture members are built before SetUp runs, so the logger, dispatcher and power fake
        // already exist when the facade is created.
        facade = std::make_unique<TRecovery>();
        facade->listener = &listener;
    }
    // Destroying the facade here stops any operation still running while the listener, dispatcher
    // and fakes are still alive. Tests that already reset the facade leave it null, and reset then
    // does nothing.
    void TearDown() override { facade.reset(); }

    // The factory captures body by reference, so it is only valid while startRecoveryThread is
    // running. ScriptedThread stores its own copy of body, and the returned pointer is never
    // deleted by the tests.
    TRecoveryThread* start(ScriptedThread::Body body) {
        return facade->startRecoveryThread([&] { return std::make_unique<ScriptedThread>(facade.get(), body); });
    }
    // Pumping is what delivers the worker's posted events, the end event included. Waiting on
    // finished without pumping would leave those events queued.
    bool pumpUntilFinished(TRecoveryThread* worker) {
        return dispatcher.pumpUntil([&] { return worker->finished(); });
    }
    // The predicate is never true, so this pumps for the full ms and returns false. It lets time
    // pass while posted events are still delivered.
    bool pumpFor(int64_t ms) {
        return dispatcher.pumpUntil([] { return false; }, ms);
    }

    // Debug level, so the debug lines that the tests look for with logger.contains are recorded.
    ScopedTestLogger logger{LL_DEBUG};
    ManualDispatcher dispatcher;
    FakePowerManagement power;
    ScopedDataWriteFolders folders;
    RecordingListener listener;
    std::unique_ptr<TRecovery> facade;
};

// All events fired by the worker reach the listener in firing order on the test's own thread. The
// one exception is the text lookup, which must answer at once and so runs on the worker.
TEST_F(RecoveryThreadTest, EveryEventButTheTextLookupReachesTheListenerOnTheMainThread) {
    std::thread::id workerThread;
    TRecoveryThread* worker = start([&](TRecovery& r, ScriptedThread&) {
        workerThread = std::this_thread::get_id();
        r.fireProgressEvent(true, 5);
        r.fireRecoveryItemFound(nullptr);
        r.fireRecoveryQuestion("exists");
        r.fireRecoveryStatusLine("line");
        r.fireDiskListChanged();
        r.fireRecoveryInfoMsg("info", 1);
        r.fireRecoveryDiskFull("full", 42);
        r.fireScanPrepared(r.statistic.get());
        // translate returns the listener's answer straight away, inside the worker.
        EXPECT_EQ(r.translate("Deleted"), "<Deleted>");
    });
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(pumpUntilFinished(worker));

    // The end event is always last: it comes after every event that the operation fired.
    std::vector<std::string> expected = {"onProgress",        "onItemFound",        "onQuestion",
                                         "onStatusLine",      "diskListChanged",    "onRecoveryInfoMsg",
                                         "onRecoveryDiskFull", "onScanPrepared",    "onTranslate",
                                         "onRecoveryThreadFinished"};
    auto calls = listener.calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].event);
        EXPECT_EQ(calls[i].event, expected[i]);
        if (calls[i].event == "onTranslate") {
            EXPECT_FALSE(calls[i].onMainThread);
            EXPECT_EQ(calls[i].thread, workerThread);
        } else {
            EXPECT_TRUE(calls[i].onMainThread);
            EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
        }
    }
    // calls[6] is onRecoveryDiskFull, and its number is the 42 passed with it.
    EXPECT_EQ(calls[6].number, 42);
    // The end event carries the finished worker as its object.
    EXPECT_EQ(calls.back().object, worker);
}

// With no worker running, the facade calls the listener directly on the calling thread, even a
// thread other than the main one. An end event for a null worker is not delivered at all, so only
// one call arrives.
TEST_F(RecoveryThreadTest, WithoutAWorkerTheListenerIsCalledDirectlyAndTheEndEventReachesNobody) {
    std::thread caller([&] {
        facade->fireRecoveryStatusLine("direct");
        facade->fireRecoveryThreadFinishedEvent(nullptr);
    });
    caller.join();
    auto calls = listener.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event, "onStatusLine");
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

TEST_F(RecoveryThreadTest, TheEndEventComesBeforeFinishedAndAWaitAfterItEndsAtOnce) {
    // Starts as true, so the expectation passes only if the hook ran and saw the worker not yet
    // finished.
    bool finishedDuringEndEvent = true;
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event == "onRecoveryThreadFinished")
            finishedDuringEndEvent = static_cast<const TRecoveryThread*>(call.object)->finished();
    };
    TRecoveryThread* worker = start([](TRecovery&, ScriptedThread&) {});
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return listener.count("onRecoveryThreadFinished") == 1; }));
    EXPECT_FALSE(finishedDuringEndEvent);

    // A wait that starts after the end event returns without blocking and clears the active
    // worker.
    facade->waitForActiveRecoveryThread();
    EXPECT_EQ(facade->getActiveRecoveryThread(), nullptr);
    (void)worker;
}

// Whatever the operation throws, the facade counts one fatal error, logs the message with the
// worker's prefix and still delivers exactly one end event.
TEST_F(RecoveryThreadTest, AnExceptionOfTheOperationIsCountedLoggedAndTheOperationStillEnds) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TRecoveryThread>(TRecovery*)> make;
        const char* logged;
    };
    const Case cases[] = {
        {"engine exception",
         [](TRecovery* r) {
             return std::make_unique<ScriptedThread>(r, [](TRecovery&, ScriptedThread&) { throw EReadError("read failed"); });
         },
         "ScriptedThread > read failed"},
        {"other exception",
         [](TRecovery* r) {
             return std::make_unique<ScriptedThread>(r, [](TRecovery&, ScriptedThread&) { throw std::runtime_error("bad 100%"); });
         },
         "ScriptedThread > bad 100%"},
        {"scan", [](TRecovery* r) { return std::make_unique<FailingScanThread>(r); },
         "TScanRecoveryThread exception: disk gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listener.clear();
        // Reset for each case, so every case can expect a count of exactly one.
        facade->resetFatalErrorCounter();
        // The factory captures c by reference; c is valid because startRecoveryThread calls the
        // factory before it returns.
        TRecoveryThread* worker = facade->startRecoveryThread([&] { return c.make(facade.get()); });
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(pumpUntilFinished(worker));
        EXPECT_EQ(facade->fatalErrorCounter.load(), 1u);
        EXPECT_TRUE(logger.contains(c.logged));
        EXPECT_EQ(listener.count("onRecoveryThreadFinished"), 1u);
    }
    // Only the scan case logs this end-of-life line, and it does so even after its exception.
    EXPECT_TRUE(logger.contains("TScanRecoveryThread.execute - end of life"));
}

// An exception from the end-event handler is counted as a fatal error and logged. The worker still
// finishes, and a later wait returns and clears the active worker.
TEST_F(RecoveryThreadTest, AFailingEndEventHandlerStillLetsTheWorkerFinish) {
    listener.hook = [](const RecordingListener::Call& call) {
        if (call.event == "onRecoveryThreadFinished") throw std::runtime_error("window already gone");
    };
    TRecoveryThread* worker = start([](TRecovery&, ScriptedThread&) {});
    ASSERT_TRUE(pumpUntilFinished(worker));
    EXPECT_EQ(facade->fatalErrorCounter.load(), 1u);
    EXPECT_TRUE(logger.contains("exception in the end event: window already gone"));
    facade->waitForActiveRecoveryThread();
    EXPECT_EQ(facade->getActiveRecoveryThread(), nullptr);
}

TEST_F(RecoveryThreadTest, APausedWorkerBlocksAtItsNextProgressEventAndResumeLetsItGoOn) {
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event == "onProgress") ++delivered;
    };
    TRecoveryThread* worker = start([&](TRecovery& r, ScriptedThread&) {
        // Forced events are never throttled, so each turn of the loop reaches the listener. stop
        // lets the body end once the test is done.
        loopWhile([&] { return !stop && r.fireProgressEvent(true, 1); });
    });
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return delivered >= 2; }));

    // pause only asks; the worker blocks at its next delivered progress event.
    worker->pause();
    // isPaused turns true only once the worker is actually blocked, so the test pumps until it
    // does.
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->isPaused(); }));
    int atPause = delivered;
    // A hundred milliseconds with no new deliveries shows that the worker stays blocked and does
    // not just slow down.
    pumpFor(100);
    EXPECT_EQ(delivered, atPause);
    EXPECT_TRUE(worker->isPaused());

    worker->resume();
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return delivered > atPause; }));
    // resume also clears the pending request, not only the blocked state.
    EXPECT_FALSE(worker->pauseRequested());
    stop = true;
    ASSERT_TRUE(pumpUntilFinished(worker));
}

TEST_F(RecoveryThreadTest, AResumeBeforeAPauseDoesNotCancelIt) {
    std::atomic<bool> stop{false};
    TRecoveryThread* worker = start([&](TRecovery& r, ScriptedThread&) {
        loopWhile([&] { return !stop && r.fireProgressEvent(true, 1); });
    });
    // A resume with no pause pending leaves nothing behind, so the pause that follows still takes
    // hold.
    worker->resume();
    worker->pause();
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->isPaused(); }));
    stop = true;
    worker->resume();
    ASSERT_TRUE(pumpUntilFinished(worker));
}

// Trace with progressAnswer false: 10 at 0 ms is delivered and answers false. 20 at 1000 ms is
// dropped and answers true. The forced 30 at 2000 ms is delivered and restarts the two-second
// window. 40 at 3999 ms is dropped. 50 at 4000 ms is delivered. 60 at 4500 ms is held back.
TEST_F(RecoveryThreadTest, ProgressEventsAreThrottledToOneEveryTwoSecondsUnlessForced) {
    FakeWallClock clock;
    listener.progressAnswer = false;
    // The first event of a facade always goes out.
    EXPECT_FALSE(facade->fireProgress(10));
    clock.advanceMs(1000);
    EXPECT_TRUE(facade->fireProgress(20));  // dropped: answers "go on" without asking
    clock.advanceMs(1000);
    EXPECT_FALSE(facade->fireProgressEvent(true, 30));  // forced
    clock.advanceMs(1999);
    EXPECT_TRUE(facade->fireProgress(40));  // the forced event restarted the throttle
    clock.advanceMs(1);
    EXPECT_FALSE(facade->fireProgress(50));

    // The reads of a failing area force events that repeat the progress: the latest, also one the throttle held
    // back (a save's files go on counting while its reads fail).
    clock.advanceMs(500);
    EXPECT_TRUE(facade->fireProgress(60));  // held back
    // The forced read-cancel check delivers the held-back 60 again. The listener's false, which
    // the progress calls above also returned, comes back here as true.
    TOperationReadCancel reads(*facade);
    EXPECT_TRUE(reads.readCancelRequested(true, 0, 0));

    auto calls = listener.callsOf("onProgress");
    // Four delivered events in all: 10, 30, 50 and the repeated 60.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].percent, 10);
    EXPECT_EQ(calls[1].percent, 30);
    EXPECT_EQ(calls[2].percent, 50);
    EXPECT_EQ(calls[3].percent, 60);
}

// With no listener, progress goes on (true), questions and disk-full reports answer 1, and
// translate returns its key unchanged.
TEST_F(RecoveryThreadTest, WithoutAListenerEveryEventGivesItsDefault) {
    facade->listener = nullptr;
    EXPECT_TRUE(facade->fireProgressEvent(true, 1));
    EXPECT_EQ(facade->fireRecoveryQuestion("exists"), 1);
    EXPECT_EQ(facade->fireRecoveryDiskFull("full", 1), 1);
    EXPECT_EQ(facade->translate("Lost"), "Lost");
}

// Trace of "skip all": the first question gets 5, which comes back as 2 and is remembered, so the
// next two are answered 2 without asking. 4 is remembered as 1 in the same way. AutoOverwriteFiles
// answers 1 without asking at all.
TEST_F(RecoveryThreadTest, QuestionAnswersForAllAreRememberedUntilTheNextSave) {
    struct Case {
        const char* name;
        bool autoOverwrite;
        std::vector<int32_t> answers;
        std::vector<int32_t> results;
        size_t asked;
    };
    const Case cases[] = {
        {"one by one", false, {2, 3, 1}, {2, 3, 1}, 3},
        {"skip all", false, {5, 1, 1}, {2, 2, 2}, 1},
        {"overwrite all", false, {4, 2, 2}, {1, 1, 1}, 1},
        {"automatic overwrite", true, {2, 2, 2}, {1, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listener.clear();
        listener.clearQuestionAnswers();
        // Zeroing lastAnswer forgets any remembered answer for all.
        facade->lastAnswer = 0;  // what a save does when it starts
        facade->setOption(c.autoOverwrite, AutoOverwriteFiles);
        listener.queueQuestionAnswers(c.answers);
        std::vector<int32_t> results;
        for (size_t i = 0; i < c.results.size(); ++i) results.push_back(facade->fireRecoveryQuestion("file exists"));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(listener.count("onQuestion"), c.asked);
    }
    // The next save asks again.
    facade->setOption(false, AutoOverwriteFiles);
    listener.clear();
    listener.clearQuestionAnswers();
    listener.queueQuestionAnswers({5});
    // The remembered 5 comes back as 2. After lastAnswer is cleared, "b" is asked again; with the
    // queue used up, the listener answers 1.
    EXPECT_EQ(facade->fireRecoveryQuestion("a"), 2);
    facade->lastAnswer = 0;
    EXPECT_EQ(facade->fireRecoveryQuestion("b"), 1);
    EXPECT_EQ(listener.count("onQuestion"), 2u);
}

// Destroying the facade asks the running worker to stop. The worker's next delivered progress
// event answers false and stopRequested turns true. The destructor returns only after the worker
// has ended and one end event has arrived. In the paused pass, the worker is blocked in an event
// when the destructor starts.
TEST_F(RecoveryThreadTest, DestroyingTheFacadeStopsTheRunningOperationAtItsNextProgressCheck) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        // The previous pass destroyed the facade, so a new one is made here.
        if (!facade) {
            facade = std::make_unique<TRecovery>();
            facade->listener = &listener;
        }
        std::atomic<int> checks{0};
        std::atomic<bool> toldToStop{false};
        std::atomic<bool> queryAgrees{false};
        TRecoveryThread* worker = start([&](TRecovery& r, ScriptedThread&) {
            // A long operation: it would run for a minute unless its progress check says stop.
            loopWhile([&] {
                ++checks;
                if (checks == 1) {
                    EXPECT_FALSE(r.stopRequested());
                }
                // Unforced events mostly fall to the throttle; a pause is honoured only by delivered ones.
                if (r.fireProgressEvent(paused, 50)) return true;
                queryAgrees = r.stopRequested();
                toldToStop = true;
                return false;
            });
        });
        ASSERT_TRUE(dispatcher.pumpUntil([&] { return checks >= 3; }));
        if (paused) {
            worker->pause();
            // Either state is enough: the worker may already have been told to stop before the
            // pause took hold.
            ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->isPaused() || toldToStop; }));
        }
        // The flags are checked right after reset, so reset must block until the worker's body has
        // ended.
        facade.reset();
        EXPECT_TRUE(toldToStop);
        EXPECT_TRUE(queryAgrees);
        EXPECT_EQ(listener.count("onRecoveryThreadFinished"), 1u);
        listener.clear();
    }
}

// While startScan waits for the old worker, the events it delivers run inside that wait. A start
// from them is refused and returns null, and a nested wait is refused; both are logged.
// startedInWait starts non-null, so the null check fails if the handler never ran.
TEST_F(RecoveryThreadTest, EventsHandledWhileWaitingCannotStartOrWaitAgain) {
    TRecoveryThread* startedInWait = reinterpret_cast<TRecoveryThread*>(1);
    TRecoveryThread* first = nullptr;
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event == "onStatusLine") startedInWait = facade->startScan();
        // A nested wait inside the end event must neither wait nor give the worker up under the outer wait.
        if (call.event == "onRecoveryThreadFinished" && call.object == first) facade->waitForActiveRecoveryThread();
    };
    first = start([](TRecovery& r, ScriptedThread&) {
        // Unforced progress answers true until the wait inside startScan asks the worker to stop.
        // The status line that follows is then delivered during that wait.
        loopWhile([&] { return r.fireProgress(1); });
        r.fireRecoveryStatusLine("stopping");
    });
    // Starting the next operation waits for the first one, which is asked to stop.
    TRecoveryThread* next = facade->startScan();
    EXPECT_EQ(startedInWait, nullptr);
    EXPECT_TRUE(logger.contains("refused while waiting for the active recovery thread"));
    EXPECT_TRUE(logger.contains("a wait is in progress already"));
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, first);
    EXPECT_EQ(facade->getActiveRecoveryThread(), next);
    ASSERT_TRUE(pumpUntilFinished(next));
    // The outer wait kept the first worker, so no worker was left to free itself.
    EXPECT_EQ(TRecoveryThread::orphanedWorkers(), 0);
}

TEST_F(RecoveryThreadTest, WaitingOrStartingFromInsideAnEventOfTheRunningOperationDoesNotDeadlock) {
    TRecoveryThread* startedInEvent = reinterpret_cast<TRecoveryThread*>(1);
    std::atomic<bool> continued{false};
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event != "onStatusLine") return;
        // The worker is blocked until this handler returns, so the wait gives up at once instead
        // of deadlocking, and the start below is refused.
        facade->waitForActiveRecoveryThread();  // the worker waits for this handler: no wait possible
        startedInEvent = facade->startScan();
    };
    TRecoveryThread* worker = start([&](TRecovery& r, ScriptedThread&) {
        r.fireRecoveryStatusLine("in the middle");
        continued = true;
    });
    ASSERT_TRUE(pumpUntilFinished(worker));
    EXPECT_TRUE(continued);
    EXPECT_EQ(startedInEvent, nullptr);
    // The finished worker stays the active one until a wait or a new start replaces it.
    EXPECT_EQ(facade->getActiveRecoveryThread(), worker);
    EXPECT_TRUE(logger.contains("refused inside an event of the running operation"));
}

TEST_F(RecoveryThreadTest, TheEndEventMayStartTheNextOperation) {
    TRecoveryThread* first = nullptr;
    TRecoveryThread* second = nullptr;
    listener.hook = [&](const RecordingListener::Call& call) {
        // Starting from inside the end event gives up the first worker while its event is still
        // running; that worker frees itself later.
        if (call.event == "onRecoveryThreadFinished" && call.object == first) second = facade->startScan();
    };
    first = start([](TRecovery&, ScriptedThread&) {});
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return second != nullptr && second->finished(); }));
    EXPECT_NE(second, first);
    EXPECT_EQ(facade->getActiveRecoveryThread(), second);
    // The first worker was given up inside its end event and frees itself.
    ASSERT_TRUE(dispatcher.pumpUntil([] { return TRecoveryThread::orphanedWorkers() == 0; }));
    EXPECT_TRUE(logger.contains("a worker given up by its facade frees itself"));
}

TEST_F(RecoveryThreadTest, TheEndEventMayDestroyTheFacade) {
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event == "onRecoveryThreadFinished") facade.reset();
    };
    // The forced event guarantees that at least one event reaches the listener before the end
    // event destroys the facade.
    start([](TRecovery& r, ScriptedThread&) { r.fireProgressEvent(true, 100); });
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return facade == nullptr; }));
    ASSERT_TRUE(dispatcher.pumpUntil([] { return TRecoveryThread::orphanedWorkers() == 0; }));
    EXPECT_TRUE(logger.contains("a worker given up by its facade frees itself"));
    // No keep-awake request outlives the destroyed facade.
    EXPECT_EQ(power.activeRequests().size(), 0u);
}

TEST_F(RecoveryThreadTest, AnEventHandledDuringAWaitMayDestroyTheFacade) {
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> deleting{false};
    // The worker loops until the wait asks it to stop, then stays alive until the facade's
    // destruction has begun. This makes the facade die while its worker is still running.
    start([&](TRecovery& r, ScriptedThread&) {
        loopWhile([&] { return r.fireProgress(1); });
        stopSeen = true;
        loopWhile([&] { return !deleting; });
    });
    // Somebody else asks the main thread to close everything while it waits for the worker.
    std::thread closer([&] {
        loopWhile([&] { return !stopSeen; });
        // The blocking call is carried out by the main thread's wait below, so facade.reset runs
        // inside waitForActiveRecoveryThread.
        MainThreadDispatcher().invokeBlocking([&] {
            deleting = true;
            facade.reset();
        });
    });
    facade->waitForActiveRecoveryThread();
    closer.join();
    // The wait returns normally even though its facade was destroyed while it ran, and the end
    // event arrives exactly once.
    EXPECT_EQ(facade, nullptr);
    EXPECT_EQ(listener.count("onRecoveryThreadFinished"), 1u);
}

// The keep-awake request is made on the thread that starts the worker and withdrawn by the worker
// thread, using the token it got at the start. Exactly one keep-alive is recorded.
TEST_F(RecoveryThreadTest, TheKeepAwakeRequestIsWithdrawnByItsTokenInTheWorker) {
    TRecoveryThread* worker = start([](TRecovery& r, ScriptedThread&) { r.fireProgressEvent(true, 1); });
    ASSERT_TRUE(pumpUntilFinished(worker));
    auto calls = power.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, FakePowerManagement::Call::Start);
    EXPECT_EQ(calls[0].threadId, CurrentThreadId());
    EXPECT_EQ(calls[1].kind, FakePowerManagement::Call::Stop);
    EXPECT_NE(calls[1].threadId, CurrentThreadId());
    EXPECT_EQ(calls[1].token, calls[0].token);
    EXPECT_TRUE(power.activeRequests().empty());
    EXPECT_EQ(power.keepAliveCount(), 1u);
}

TEST_F(RecoveryThreadTest, TwoFacadesWithdrawOnlyTheirOwnKeepAwakeRequests) {
    std::atomic<bool> release{false};
    TRecoveryThread* longOne = start([&](TRecovery&, ScriptedThread&) { loopWhile([&] { return !release; }); });
    // The second facade has no listener; its events take the defaults.
    auto other = std::make_unique<TRecovery>();
    TRecoveryThread* shortOne = other->startScan();
    ASSERT_TRUE(pumpUntilFinished(shortOne));
    ASSERT_EQ(power.activeRequests().size(), 1u);
    // The long worker started first, so its request holds the first recorded token, and only that
    // one is left active.
    EXPECT_EQ(power.activeRequests()[0], power.calls()[0].token);
    release = true;
    ASSERT_TRUE(pumpUntilFinished(longOne));
    EXPECT_TRUE(power.activeRequests().empty());
}

// A running update service is stopped only by the first worker and queried only once;
// restoreOSUpdaterAtExit starts it again. A stopped service is left alone. When the service cannot
// be reached, each worker queries it again and nothing is marked as stopped.
TEST_F(RecoveryThreadTest, TheFirstWorkerPausesARunningUpdateServiceUntilTheProgramEnds) {
    {
        FakeServiceControl service(OSUpdaterServiceName, ssRunning);
        ASSERT_TRUE(pumpUntilFinished(facade->startScan()));
        EXPECT_EQ(service.stops, 1);
        EXPECT_TRUE(updaterStoppedByUs());
        ASSERT_TRUE(pumpUntilFinished(facade->startScan()));
        EXPECT_EQ(service.queries, 1);  // the second worker does not ask again
        restoreOSUpdaterAtExit();
        EXPECT_EQ(service.starts, 1);
        EXPECT_EQ(service.state, ssRunning);
        EXPECT_FALSE(updaterStoppedByUs());
    }
    {
        FakeServiceControl service(OSUpdaterServiceName, ssStopped);
        ASSERT_TRUE(pumpUntilFinished(facade->startScan()));
        restoreOSUpdaterAtExit();
        EXPECT_EQ(service.stops, 0);
        EXPECT_EQ(service.starts, 0);
    }
    {
        FakeServiceControl service(OSUpdaterServiceName, ssRunning);
        service.unreachable = true;
        ASSERT_TRUE(pumpUntilFinished(facade->startScan()));
        ASSERT_TRUE(pumpUntilFinished(facade->startScan()));
        EXPECT_EQ(service.queries, 2);  // failures are swallowed and the next worker tries again
        EXPECT_FALSE(updaterStoppedByUs());
    }
}

// Without a dispatcher, the events, the end event included, run on the worker's thread. The
// handler destroys the facade there, and the given-up worker then frees itself.
TEST(RecoveryWithoutDispatcher, EventsRunInTheWorkerAndItsEndEventMayDestroyTheFacade) {
    ScopedTestLogger logger(LL_DEBUG);
    ScopedDataWriteFolders folders;
    RecordingListener listener;
    auto facade = std::make_unique<TRecovery>();
    facade->listener = &listener;
    std::atomic<bool> destroyed{false};
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event != "onRecoveryThreadFinished") return;
        facade.reset();
        destroyed = true;
    };
    ASSERT_NE(facade->startScan(), nullptr);
    // There is no dispatcher to pump here, so the test only polls.
    loopWhile([&] { return !destroyed; });
    ASSERT_TRUE(destroyed);
    loopWhile([] { return TRecoveryThread::orphanedWorkers() != 0; });
    EXPECT_EQ(TRecoveryThread::orphanedWorkers(), 0);
    auto calls = listener.callsOf("onRecoveryThreadFinished");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

}  // namespace
