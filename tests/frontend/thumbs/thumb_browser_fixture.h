#pragma once
// The browser suites' fixture: a browser on a panel with the recording owner bound to it, the Qt dispatcher
// (the collector's hand-overs reach the test thread whenever it processes events) and a recording logger.

#include <set>

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "frontend/qt/qt_dispatcher.h"
#include "frontend/thumbs/thumb_browser.h"
#include "frontend/thumbs/thumb_collector.h"
#include "tests/frontend/thumbs/recording_thumb_owner.h"
#include "tests/support/qt/qt_test_env.h"
#include "tests/support/test_logger.h"

class ThumbBrowserFixture : public ::testing::Test {
protected:
    ThumbBrowserFixture() : browser(new TThumbBrowser(&panel)) { ConnectThumbBrowserOwner(*browser, owner); }
    ~ThumbBrowserFixture() override { delete browser; }

    // Applies the count and waits until the collector has had the items rebuilt on this thread.
    void setCount(int32_t count) {
        browser->setThumbCount(count);
        ASSERT_TRUE(ProcessEventsUntil([&] { return browser->thumbCount() == count &&
                                               (!browser->collector() || browser->collector()->pending() == -1); }));
    }
    // Shows the browser with a client area of w x h and count items, painted once.
    void showWith(int w, int h, int32_t count) {
        browser->setFixedSize(w, h);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        setCount(count);
        browser->repaint();
    }
    QPoint centreOf(int32_t index) const {
        const int32_t c = browser->columns();
        return QPoint((index % c) * browser->cellWidth() + browser->cellWidth() / 2,
                      (index / c) * browser->cellHeight() + browser->cellHeight() / 2);
    }
    std::set<int32_t> selection() const {
        std::set<int32_t> out;
        for (int32_t i = 0; i < browser->thumbCount(); ++i)
            if (browser->isSelected(i)) out.insert(i);
        return out;
    }

    TQtEventHooks hooks;  // the collector's hand-overs reach this thread
    ScopedTestLogger log;
    RecordingThumbOwner owner;
    QWidget panel;
    TThumbBrowser* browser;
};

