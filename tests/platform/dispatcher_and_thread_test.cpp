/*
 * Tests MainThreadDispatcher(), which hands back the dispatcher in use, and ManualDispatcher, a
 * test dispatcher that takes that role while it exists and gives it back when it goes. Calls that
 * other threads hand to it wait in a queue until the test thread pumps them with
 * processPendingEvents or pumpUntil. A blocking call keeps its caller waiting until it has run,
 * while a post returns at once. A final test checks that NativeThread starts with the stack size
 * it was asked for.
 */
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/main_thread_dispatcher.h"
#include "platform/native_thread.h"
#include "tests/support/manual_dispatcher.h"

// With no dispatcher installed, even a worker thread counts as the main thread, and a blocking
// call runs inline.
TEST(MainThreadDispatcher, WithoutAnInstalledOneEveryCallRunsInItsCaller) {
    std::thread::id ranOn;
    std::thread worker([&] {
        EXPECT_TRUE(MainThreadDispatcher().isMainThread());
        MainThreadDispatcher().invokeBlocking([&] { ranOn = std::this_thread::get_id(); });
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    });
    worker.join();
}

TEST(ManualDispatcher, HandedOverCallsRunOnTheTestThreadWhenItPumps) {
    ManualDispatcher dispatcher;
    // Constructing the dispatcher installs it at once.
    EXPECT_EQ(&MainThreadDispatcher(), &dispatcher);
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        EXPECT_FALSE(MainThreadDispatcher().isMainThread());
        MainThreadDispatcher().invokeBlocking([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    // Waits until the worker's call is queued, so the check below tests blocking and not timing.
    ASSERT_TRUE(dispatcher.waitForQueued());
    EXPECT_FALSE(returned.load());  // blocked until the main thread runs the call
    dispatcher.processPendingEvents();
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // A call handed over from another thread is counted once.
    EXPECT_EQ(dispatcher.handedOverCount(), 1u);
}

TEST(ManualDispatcher, PostedCallsDoNotWaitAndRunInOrderWithTheBlockingOnes) {
    std::vector<std::string> ran;
    {
        ManualDispatcher dispatcher;
        std::thread worker([&] {
            MainThreadDispatcher().post([&] { ran.push_back("posted 1"); });
            MainThreadDispatcher().post([&] { ran.push_back("posted 2"); });
            MainThreadDispatcher().invokeBlocking([&] { ran.push_back("blocking"); });
            MainThreadDispatcher().post([&] { ran.push_back("never pumped"); });
        });
        // Three calls are queued: the two posts and the blocking call. The fourth post can only
        // come after the blocking call has returned.
        ASSERT_TRUE(dispatcher.waitForQueued(3));
        EXPECT_TRUE(ran.empty());  // the posts returned without anything run
        dispatcher.processPendingEvents();
        worker.join();
        EXPECT_EQ(ran, (std::vector<std::string>{"posted 1", "posted 2", "blocking"}));
        // The post made after the pump is still waiting.
        EXPECT_EQ(dispatcher.queuedCount(), 1u);
        // On the main thread, and without a dispatcher, a post runs at once.
        dispatcher.post([&] { ran.push_back("main"); });
        EXPECT_EQ(ran.back(), "main");
    }  // a post never pumped is dropped with the dispatcher
    // With the dispatcher gone, a post runs in its caller at once.
    MainThreadDispatcher().post([&] { ran.push_back("direct"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"posted 1", "posted 2", "blocking", "main", "direct"}));
}

TEST(ManualDispatcher, AnExceptionOfTheCallReachesTheCaller) {
    ManualDispatcher dispatcher;
    std::string caught;
    std::thread worker([&] {
        try {
            MainThreadDispatcher().invokeBlocking([] { throw std::runtime_error("listener failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    // Pumps until the blocking call has been handed over; the exception is thrown again in the
    // worker, where it is caught.
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return dispatcher.handedOverCount() == 1; }));
    worker.join();
    EXPECT_EQ(caught, "listener failed");
}

TEST(ManualDispatcher, OnTheMainThreadACallRunsAtOnce) {
    ManualDispatcher dispatcher;
    bool ran = false;
    dispatcher.invokeBlocking([&] { ran = true; });
    EXPECT_TRUE(ran);
    // A call made on the main thread runs inline and is not counted as handed over.
    EXPECT_EQ(dispatcher.handedOverCount(), 0u);
}

TEST(ManualDispatcher, UninstallsItselfAtTheEnd) {
    IMainThreadDispatcher* before = &MainThreadDispatcher();
    { ManualDispatcher dispatcher; }
    EXPECT_EQ(&MainThreadDispatcher(), before);
}

TEST(NativeThread, RunsWithTheRequestedStackSize) {
    // More than the system's default (8 MiB), so that the size shows that the request took effect.
    const size_t requested = 12 * 1048576;
    // 12 * 1048576 = 12582912 bytes; the check accepts a reported size at least this large.
    size_t stackSize = 0;
    NativeThread thread;
    ASSERT_TRUE(thread.start(
        [&] {
            pthread_attr_t attr;
            // pthread_getattr_np reads the attributes of the running thread, so the size is the
            // one it actually got.
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            pthread_attr_getstacksize(&attr, &stackSize);
            pthread_attr_destroy(&attr);
        },
        requested));
    thread.join();
    EXPECT_GE(stackSize, requested);
}
