/*
 * Checks the Qt main-thread dispatcher that a TQtEventHooks object installs while it lives. On the
 * GUI thread invokeBlocking runs its call at once. From a worker it waits until the GUI thread has
 * run the call, and an exception thrown there reaches the worker. post queues a call without
 * waiting and keeps its order with later blocking calls. Once the hooks object is gone, the
 * previous dispatcher is back and ProcessMessages goes to whatever handler is set.
 */
#include "frontend/qt/qt_dispatcher.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QThread>
#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "foundation/sysutils.h"
#include "tests/support/qt/qt_test_env.h"

TEST(QtDispatcher, RunsDirectlyOnTheGuiThread) {
    TQtEventHooks hooks;
    // Constructing the hooks makes their dispatcher the one MainThreadDispatcher() returns.
    EXPECT_EQ(&MainThreadDispatcher(), &hooks.dispatcher());
    EXPECT_TRUE(MainThreadDispatcher().isMainThread());
    bool ran = false;
    MainThreadDispatcher().invokeBlocking([&] { ran = true; });
    EXPECT_TRUE(ran);  // no event processing needed
}

TEST(QtDispatcher, AWorkerWaitsForTheGuiThreadAndGetsItsException) {
    TQtEventHooks hooks;
    QThread* gui = QThread::currentThread();
    std::atomic<bool> done{false};
    QThread* ranOn = nullptr;
    // Starts true, so the check below fails unless the worker really ran and got false.
    bool workerSawMain = true;
    std::string caught;
    std::thread worker([&] {
        workerSawMain = MainThreadDispatcher().isMainThread();
        MainThreadDispatcher().invokeBlocking([&] { ranOn = QThread::currentThread(); });
        try {
            MainThreadDispatcher().invokeBlocking([] { throw EFatalError("disk gone"); });
        } catch (const EFatalError& e) {
            caught = e.message();
        }
        done = true;
    });
    // The foundation's wait loop pumps through the installed hook.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        ProcessMessages();
        return done.load();
    }));
    worker.join();
    EXPECT_FALSE(workerSawMain);
    EXPECT_EQ(ranOn, gui);
    EXPECT_EQ(caught, "disk gone");
}

TEST(QtDispatcher, APostedCallGoesWithoutWaitingAndKeepsItsPlaceInTheQueue) {
    TQtEventHooks hooks;
    QThread* gui = QThread::currentThread();
    std::vector<std::string> ran;
    QThread* postedOn = nullptr;
    std::atomic<bool> posted{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        MainThreadDispatcher().post([&] {
            postedOn = QThread::currentThread();
            ran.push_back("posted");
        });
        posted = true;  // before anything was processed
        MainThreadDispatcher().invokeBlocking([&] { ran.push_back("blocking"); });
        done = true;
    });
    while (!posted.load()) std::this_thread::yield();
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(ProcessEventsUntil([&] {
        ProcessMessages();
        return done.load();
    }));
    worker.join();
    EXPECT_EQ(postedOn, gui);
    // The posted call ran before the later blocking one, in queue order.
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "blocking"}));
}

TEST(QtDispatcher, HooksAreRemovedWithTheirObject) {
    IMainThreadDispatcher* before = &MainThreadDispatcher();
    {
        TQtEventHooks hooks;
        EXPECT_FALSE(IsModifierKeyDown(TModifierKey::Alt));  // offscreen: no key is down
    }
    EXPECT_EQ(&MainThreadDispatcher(), before);
    int pumped = 0;
    // With no hooks object alive, ProcessMessages calls the handler set here, once per call.
    SetProcessMessagesHandler([&] { ++pumped; });
    ProcessMessages();
    EXPECT_EQ(pumped, 1);
    // Cleared so that the handler, which captures a local, is not called after this test.
    SetProcessMessagesHandler(nullptr);
}
