// The collector thread: newest request first, no picture stored into items that a count change replaced, no count
// lost while the collector finds no request, the fallback picture, an owner that throws, and the browser's
// destruction while the owner's handler blocks.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QTimer>

#include <gtest/gtest.h>

#include "tests/frontend/thumbs/thumb_browser_fixture.h"

namespace {

using ThumbCollectorTest = ThumbBrowserFixture;

TEST_F(ThumbCollectorTest, ServesTheNewestRequestFirstAndReportsBusyAroundTheWork) {
    setCount(10);  // hidden: only the test asks for pictures
    owner.setGate(false);
    browser->addRequest(1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.collectorInside(); }));
    browser->addRequest(2);
    browser->addRequest(3);
    browser->addRequest(2);  // asked again: it moves to the end
    EXPECT_EQ(browser->pendingRequests(), (std::vector<int32_t>{1, 3, 2}));
    owner.setGate(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.busyReports.size() == 2; }));
    EXPECT_EQ(owner.thumbnailCalls(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(owner.busyReports, (std::vector<bool>{true, false}));
    EXPECT_TRUE(browser->pendingRequests().empty());
    for (int32_t i : {1, 2, 3}) EXPECT_EQ(browser->getBitmap(i, false).size(), QSize(40, 30)) << i;
}

TEST_F(ThumbCollectorTest, APictureMadeWhileTheCountChangedIsDropped) {
    setCount(10);
    owner.setGate(false);
    browser->addRequest(8);
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.collectorInside(); }));
    browser->setThumbCount(5);
    EXPECT_EQ(browser->thumbCount(), 10);  // the old items stay until the collector is between two requests
    owner.setGate(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return browser->thumbCount() == 5; }));
    EXPECT_TRUE(log.contains("***freeing unused bitmap***"));
    EXPECT_EQ(browser->cachedPictureCount(), 0);
    EXPECT_FALSE(browser->storeBitmap(8, RecordingThumbOwner::pictureOf(8)));
    EXPECT_TRUE(browser->storeBitmap(4, RecordingThumbOwner::pictureOf(4)));
}

TEST_F(ThumbCollectorTest, ANewCountIsAppliedOnTheGuiThreadOnly) {
    setCount(10);
    browser->selectAll(true);
    browser->setThumbCount(5);
    // The collector takes the count at once, but rebuilds the items only through a hand-over to this thread.
    for (int i = 0; i < 6000 && browser->collector()->pending() != -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(browser->collector()->pending(), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(browser->thumbCount(), 10);
    EXPECT_EQ(browser->selectedCount(), 10);
    ASSERT_TRUE(ProcessEventsUntil([&] { return browser->thumbCount() == 5; }));
    EXPECT_EQ(browser->selectedCount(), 0);
}

// Where the collector thread stands for the test below, at the step between applying the pending count and
// looking for a request: 0 let it pass, 1 stop it at its next arrival, 2 stopped there, 3 let it go on.
struct CountStep {
    std::mutex lock;
    std::condition_variable changed;
    int stage = 0;

    static CountStep& get() {
        static CountStep step;
        return step;
    }
    static void arrive() {
        CountStep& s = get();
        std::unique_lock<std::mutex> guard(s.lock);
        if (s.stage != 1) return;
        s.stage = 2;
        s.changed.notify_all();
        s.changed.wait(guard, [&] { return s.stage == 3; });
    }
    void set(int value) {
        std::lock_guard<std::mutex> guard(lock);
        stage = value;
        changed.notify_all();
    }
};

// A count set after the collector has applied the pending one and before the empty request list resets its
// wake-up (the setter's wake comes before that reset) is applied all the same, without a further request.
TEST_F(ThumbCollectorTest, ACountSetJustBeforeTheCollectorFindsNoRequestIsApplied) {
    setCount(10);
    CountStep& step = CountStep::get();
    step.set(1);
    TThumbCollectorThread::betweenCountAndRequest.store(&CountStep::arrive);
    struct Unhook {
        ~Unhook() {
            CountStep::get().set(3);
            TThumbCollectorThread::betweenCountAndRequest.store(nullptr);
        }
    } unhook;
    browser->collector()->wake();
    {
        std::unique_lock<std::mutex> guard(step.lock);
        ASSERT_TRUE(step.changed.wait_for(guard, std::chrono::seconds(30), [&] { return step.stage == 2; }));
    }
    browser->setThumbCount(5);
    step.set(3);
    EXPECT_TRUE(ProcessEventsUntil([&] { return browser->thumbCount() == 5; }));
    EXPECT_EQ(browser->collector()->pending(), -1);
}

TEST_F(ThumbCollectorTest, WithoutAThumbnailTheFallbackPictureIsFittedInto260) {
    owner.servePictures = false;
    QImage fallback(520, 130, QImage::Format_ARGB32_Premultiplied);
    fallback.fill(Qt::darkGreen);
    browser->setFallbackPicture(fallback);
    setCount(3);
    browser->addRequest(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->getBitmap(2, false).isNull(); }));
    EXPECT_EQ(browser->getBitmap(2, false).size(), QSize(260, 65));
}

TEST_F(ThumbCollectorTest, AnExceptionEndsTheCollectorAndCountsAreStillApplied) {
    browser->OnGetThumbnail = [](TThumbCollectorThread*, int32_t, QImage&) { throw std::runtime_error("decoder broke"); };
    setCount(3);
    browser->addRequest(1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return browser->collector()->finished(); }));
    EXPECT_TRUE(log.contains("TThumbCollector: decoder broke"));
    EXPECT_TRUE(log.contains("TThumbCollector finished"));
    browser->setThumbCount(7);
    EXPECT_EQ(browser->thumbCount(), 7);
}

TEST_F(ThumbCollectorTest, DestroyingTheBrowserWhileTheHandlerBlocksWaitsAndKeepsTheGuiPumping) {
    setCount(10);
    owner.setGate(false);
    browser->addRequest(3);
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.collectorInside(); }));
    // Only the GUI thread's event processing can open the gate: the destruction must pump while it waits.
    bool timerFired = false;
    QTimer::singleShot(100, [&] {
        timerFired = true;
        owner.setGate(true);
    });
    delete browser;
    browser = nullptr;
    EXPECT_TRUE(timerFired);
    EXPECT_FALSE(owner.collectorInside());
    EXPECT_EQ(owner.thumbnailCalls(), std::vector<int32_t>{3});
    EXPECT_TRUE(log.contains("TThumbBrowser: collector thread finished"));
}

TEST_F(ThumbCollectorTest, DestroyingTheBrowserRightAfterACountAndARequestEnds) {
    // The collector may be waiting for a hand-over (the rebuild, OnBusy) that only the destruction's own
    // event processing runs.
    browser->setThumbCount(50);
    browser->addRequest(0);
    delete browser;
    browser = nullptr;
    EXPECT_TRUE(log.contains("TThumbCollector finished"));
}

}  // namespace
