// The thumbnail browser offscreen: layout, cell size, hit tests, the selection by mouse and keyboard, the
// picture cache's eviction order, and the request list that painting leaves for the collector.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "frontend/thumbs/thumb_browser.h"
#include "tests/frontend/thumbs/thumb_browser_fixture.h"
#include "tests/support/qt/qt_test_env.h"

namespace {

using Events = std::vector<std::pair<int32_t, bool>>;
using ThumbBrowserTest = ThumbBrowserFixture;

TEST_F(ThumbBrowserTest, ColumnsRoundTheCellsThatFitWithHalvesToEven) {
    struct Row {
        int width;
        int32_t columns;
    };
    // 1.4, 1.5 and 2.5 cells of 130 pixels.
    for (const Row& row : {Row{182, 1}, Row{195, 2}, Row{325, 2}, Row{0, 1}}) {
        browser->setFixedSize(row.width, 400);
        browser->updateLayout();
        EXPECT_EQ(browser->columns(), row.columns) << "width " << row.width;
    }
}

TEST_F(ThumbBrowserTest, ScrollBarCoversTheRowsBelowTheFullyVisibleOnes) {
    // 26 items in 4 columns: 7 rows of 130 pixels, 510 of them below a view of 400, in units of 10 pixels.
    showWith(520, 400, 26);
    EXPECT_EQ(browser->columns(), 4);
    EXPECT_EQ(browser->scrollBar()->maximum(), 51);
    EXPECT_EQ(browser->scrollBar()->pageStep(), 13);
    EXPECT_EQ(browser->visibleRows(), 4);
    EXPECT_EQ(browser->visibleCount(), 16);
    // Fewer items than fit: nothing to scroll.
    setCount(5);
    EXPECT_EQ(browser->scrollBar()->maximum(), 0);
}

TEST_F(ThumbBrowserTest, ThumbSizeIsHeldBetween80And260) {
    struct Row {
        int32_t asked;
        int32_t size;
        int32_t captionHeight;
    };
    for (const Row& row : {Row{300, 260, 30}, Row{261, 260, 30}, Row{50, 80, 16}, Row{79, 80, 16}, Row{150, 150, 25}}) {
        browser->setThumbSize(row.asked);
        EXPECT_EQ(browser->cellWidth(), row.size) << row.asked;
        EXPECT_EQ(browser->cellHeight(), row.size) << row.asked;
        EXPECT_EQ(browser->captionHeight(), row.captionHeight) << row.asked;
    }
    EXPECT_TRUE(log.contains("TThumbBrowser.setThumbSize sz=300"));
}

TEST_F(ThumbBrowserTest, HitTestFindsTheCellUnderThePointAtAnyScrollPosition) {
    showWith(520, 400, 26);
    struct Row {
        int scroll;
        int x, y;
        int32_t index;
    };
    const Row rows[] = {
        {0, 0, 0, 0},      {0, 129, 129, 0},   {0, 130, 0, 1},    {0, 519, 0, 3},   {0, 520, 0, -1},
        {0, 0, 130, 4},    {0, 130, 781, 25},  {0, 260, 781, -1},  // below the last item
        {5, 0, 79, 0},     {5, 0, 80, 4},      // 50 pixels scrolled: the first row shows its lower 80
        {13, 0, 0, 4},     {13, 390, 129, 7},  // one whole row scrolled
    };
    for (const Row& row : rows) {
        browser->scrollBar()->setValue(row.scroll);
        browser->repaint();
        EXPECT_EQ(browser->hitTest(row.x, row.y), row.index) << row.scroll << ": " << row.x << "," << row.y;
    }
}

// One step of a selection case: a click (with modifiers) on an item or below the last one, a key, or a band
// dragged from one item to another.
struct Step {
    enum Kind { Click, Key, Band } kind;
    int32_t index;  // item (Click, Band start); kBelow for the empty space under the last item
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int key = 0;
    int32_t bandEnd = 0;
};
constexpr int32_t kBelow = 26;
Step click(int32_t index, Qt::KeyboardModifiers m = Qt::NoModifier) { return {Step::Click, index, m}; }
Step key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { return {Step::Key, 0, m, k}; }
Step band(int32_t from, int32_t to, Qt::KeyboardModifiers m = Qt::NoModifier) { return {Step::Band, from, m, 0, to}; }

std::set<int32_t> allItems() {
    std::set<int32_t> all;
    for (int32_t i = 0; i < 26; ++i) all.insert(i);
    return all;
}

struct SelectionCase {
    const char* name;
    std::vector<Step> steps;
    std::set<int32_t> selected;
    Events events;
    int32_t anchor;
};

TEST_F(ThumbBrowserTest, SelectionFollowsTheMouseAndKeyboardAsTheTableSays) {
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    const SelectionCase cases[] = {
        {"a plain click selects only its item", {click(5), click(2)}, {2}, {{-1, false}, {5, true}, {-1, false}, {2, true}}, 2},
        {"ctrl toggles", {click(5), click(7, ctrl), click(5, ctrl)}, {7}, {{-1, false}, {5, true}, {7, true}, {5, false}}, 5},
        {"shift selects from the anchor up to the item",
         {click(5), click(9, shift)},
         {5, 6, 7, 8, 9},
         {{-1, false}, {5, true}, {6, true}, {7, true}, {8, true}, {9, true}},
         9},
        {"shift back toward the anchor deselects the items passed",
         {click(5), click(9, shift), click(7, shift)},
         {5, 6, 7},
         {{-1, false}, {5, true}, {6, true}, {7, true}, {8, true}, {9, true}, {9, false}, {8, false}},
         7},
        {"a plain press below the last item clears and reports once", {click(5), click(kBelow)}, {}, {{-1, false}, {5, true}, {-1, false}}, -1},
        {"a ctrl press below the last item changes nothing", {click(5), click(kBelow, ctrl)}, {5}, {{-1, false}, {5, true}}, -1},
        {"a band selects its press item and adds every cell it touched",
         {band(0, 5)},
         {0, 1, 4, 5},
         {{-1, false}, {0, true}, {1, true}, {4, true}, {5, true}},
         0},
        {"a band reports only the items it newly selected",
         {click(1), band(5, 0, ctrl)},
         {0, 1, 4, 5},
         {{-1, false}, {1, true}, {5, true}, {0, true}, {4, true}},
         5},
        {"ctrl+A selects every item", {click(3), key(Qt::Key_A, ctrl)}, allItems(), {{-1, false}, {3, true}, {-1, true}}, 3},
        {"ctrl+A with every item selected deselects all",
         {key(Qt::Key_A, ctrl), key(Qt::Key_A, ctrl)},
         {},
         {{-1, true}, {-1, false}},
         -1},
        {"shift+home toggles from the anchor to the first item, then selects the first",
         {click(6), key(Qt::Key_Home, shift)},
         {0, 1, 2, 3, 4, 5},
         {{-1, false}, {6, true}, {6, false}, {5, true}, {4, true}, {3, true}, {2, true}, {1, true}, {0, true}, {0, true}},
         0},
        {"shift+end selects from the anchor to the last item",
         {click(23), key(Qt::Key_End, shift)},
         {23, 24, 25},
         {{-1, false}, {23, true}, {23, true}, {24, true}, {25, true}},
         25},
        {"arrows move a single selection by a row or an item",
         {click(5), key(Qt::Key_Down), key(Qt::Key_Right)},
         {10},
         {{-1, false}, {5, true}, {-1, false}, {9, true}, {-1, false}, {10, true}},
         10},
        {"shift+up deselects a row's worth and selects the item before it",
         {click(9), key(Qt::Key_Down, shift), key(Qt::Key_Up, shift)},
         {9},
         {{-1, false}, {9, true}, {10, true}, {11, true}, {12, true}, {13, true},
          {13, false}, {12, false}, {11, false}, {10, false}, {9, true}},
         9},
    };
    showWith(520, 400, 26);
    for (const SelectionCase& c : cases) {
        // Each case starts at the top with nothing selected and no anchor.
        browser->scrollBar()->setValue(0);
        browser->repaint();
        QTest::mouseClick(browser, Qt::LeftButton, Qt::NoModifier, QPoint(300, 6 * 130 + 65));
        owner.selections.clear();
        for (const Step& s : c.steps) {
            const QPoint at = s.index == kBelow ? QPoint(300, 6 * 130 + 65) : centreOf(s.index);
            switch (s.kind) {
            case Step::Click: QTest::mouseClick(browser, Qt::LeftButton, s.modifiers, at); break;
            case Step::Key: QTest::keyClick(browser, static_cast<Qt::Key>(s.key), s.modifiers); break;
            case Step::Band:
                QTest::mousePress(browser, Qt::LeftButton, s.modifiers, at);
                QTest::mouseMove(browser, centreOf(s.bandEnd));
                browser->repaint();  // band membership is decided while painting
                QTest::mouseRelease(browser, Qt::LeftButton, s.modifiers, centreOf(s.bandEnd));
                break;
            }
        }
        EXPECT_EQ(selection(), c.selected) << c.name;
        EXPECT_EQ(browser->selectedCount(), static_cast<int32_t>(c.selected.size())) << c.name;
        EXPECT_EQ(owner.selections, c.events) << c.name;
        EXPECT_EQ(browser->anchorIndex(), c.anchor) << c.name;
    }
}

TEST_F(ThumbBrowserTest, KeysOnAnEmptyBrowserSelectNothing) {
    showWith(520, 400, 0);
    for (int k : {Qt::Key_Home, Qt::Key_End, Qt::Key_Down, Qt::Key_Right, Qt::Key_PageDown, Qt::Key_PageUp})
        QTest::keyClick(browser, static_cast<Qt::Key>(k));
    for (int k : {Qt::Key_Home, Qt::Key_End, Qt::Key_Up, Qt::Key_Down, Qt::Key_Left})
        QTest::keyClick(browser, static_cast<Qt::Key>(k), Qt::ShiftModifier);
    EXPECT_EQ(browser->selectedCount(), 0);
    EXPECT_EQ(browser->firstSelected(), -1);
    for (const auto& e : owner.selections) EXPECT_EQ(e.first, -1);  // only the "all items" reports
}

TEST_F(ThumbBrowserTest, PageDownAndUpMoveTheViewAndTheSelectionByThePageOfFullRows) {
    showWith(520, 400, 26);  // 4 columns, 3 full rows of 130 pixels; the scroll range is 0..51 units of 10 pixels
    QTest::mouseClick(browser, Qt::LeftButton, Qt::NoModifier, centreOf(1));
    const struct {
        Qt::Key key;
        int32_t anchor;
        int position;
    } steps[] = {
        {Qt::Key_PageDown, 13, 39},  // 12 items and 390 pixels further
        {Qt::Key_PageDown, 25, 51},  // the last item, the end of the range
        {Qt::Key_PageDown, 25, 51},
        {Qt::Key_PageUp, 13, 12},
        {Qt::Key_PageUp, 1, 0},
        {Qt::Key_PageUp, 0, 0},
    };
    for (const auto& step : steps) {
        owner.selections.clear();
        QTest::keyClick(browser, step.key);
        EXPECT_EQ(browser->anchorIndex(), step.anchor);
        EXPECT_EQ(selection(), std::set<int32_t>{step.anchor});
        EXPECT_EQ(browser->scrollBar()->value(), step.position);
        const int top = (step.anchor / browser->columns()) * browser->cellHeight() - 10 * step.position;
        EXPECT_GE(top, 0);  // the selected item's row is in sight
        EXPECT_LE(top + browser->cellHeight(), browser->height());
        ASSERT_FALSE(owner.selections.empty());
        EXPECT_EQ(owner.selections.back(), std::make_pair(step.anchor, true));
    }
}

// End (also with Ctrl or Shift) shows the last row whole at the bottom of the view, with less than a scroll unit
// of the background below it, where Page Down ends too: whether the last row is full or not, and whether the view
// holds one row, a row and a half, or three rows and a bit.
TEST_F(ThumbBrowserTest, EndShowsTheLastRowAtTheBottomWherePageDownEnds) {
    struct Row {
        int width;
        int height;
        int32_t count;
    };
    const Row rows[] = {{650, 130, 113}, {650, 195, 113}, {650, 400, 115}, {520, 400, 26}, {520, 400, 5}};
    for (const Row& r : rows) {
        for (const Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ControlModifier, Qt::ShiftModifier}) {
            SCOPED_TRACE(testing::Message() << r.count << " items in " << r.width << " x " << r.height << ", modifier "
                                            << modifier);
            showWith(r.width, r.height, r.count);
            QTest::mouseClick(browser, Qt::LeftButton, Qt::NoModifier, centreOf(0));
            QTest::keyClick(browser, Qt::Key_End, modifier);
            const int end = browser->scrollBar()->value();
            const int64_t rowsOfItems = (r.count + browser->columns() - 1) / browser->columns();
            const int64_t content = rowsOfItems * browser->cellHeight();
            if (content <= r.height) {
                EXPECT_EQ(end, 0);
            } else {
                const int64_t lastRowBottom = content - int64_t{TThumbBrowser::kScrollStep} * end;
                EXPECT_LE(lastRowBottom, r.height);
                EXPECT_GT(lastRowBottom, r.height - TThumbBrowser::kScrollStep);
            }
            EXPECT_EQ(end, browser->scrollBar()->maximum());
            // Page Down from the top ends there too.
            QTest::keyClick(browser, Qt::Key_Home);
            for (int i = 0; i <= r.count; ++i) QTest::keyClick(browser, Qt::Key_PageDown);
            EXPECT_EQ(browser->scrollBar()->value(), end);
        }
    }
}

TEST_F(ThumbBrowserTest, ClicksAndDoubleClicksReportTheAnchor) {
    showWith(520, 400, 26);
    QTest::mouseClick(browser, Qt::LeftButton, Qt::NoModifier, centreOf(6));
    QTest::mouseDClick(browser, Qt::LeftButton, Qt::NoModifier, centreOf(6));
    EXPECT_EQ(owner.clicks, std::vector<int32_t>{6});
    EXPECT_EQ(owner.doubleClicks, std::vector<int32_t>{6});
    EXPECT_EQ(browser->firstSelected(), 6);
}

TEST_F(ThumbBrowserTest, WheelMovesFourUnitsWithinTheScrollRange) {
    showWith(520, 400, 26);
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(10, 10), browser->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(browser, &event);
        return browser->scrollBar()->value();
    };
    EXPECT_EQ(wheel(-120), 4);
    EXPECT_EQ(wheel(-120), 8);
    EXPECT_EQ(wheel(0), 8);
    EXPECT_EQ(wheel(120), 4);
    EXPECT_EQ(wheel(120), 0);
    EXPECT_EQ(wheel(120), 0);
    browser->scrollBar()->setValue(49);
    EXPECT_EQ(wheel(-120), 51);
}

TEST_F(ThumbBrowserTest, TheFirstSlotIsEvictedAtThe201stPictureAndTouchedItemsLast) {
    setCount(1000);  // hidden: nothing paints, so nothing but the test touches the cache
    const QImage picture = RecordingThumbOwner::pictureOf(0);
    for (int32_t i = 0; i < 200; ++i) ASSERT_TRUE(browser->storeBitmap(i, picture));
    // The order filled from its last slot toward the first: the first slot holds the 200th picture.
    EXPECT_EQ(browser->usageSlots()[0], 199);
    EXPECT_EQ(browser->usageSlots()[199], 0);
    EXPECT_EQ(browser->cachedPictureCount(), 200);

    ASSERT_TRUE(browser->storeBitmap(200, picture));
    EXPECT_EQ(browser->cachedPictureCount(), 200);
    EXPECT_TRUE(browser->getBitmap(199, false).isNull());
    EXPECT_EQ(browser->usageSlots()[199], 200);

    // Touching item 100 puts it at the end: every other old picture goes before it.
    EXPECT_FALSE(browser->getBitmap(100, false).isNull());
    EXPECT_EQ(browser->usageSlots()[199], 100);
    for (int32_t i = 201; i < 400; ++i) ASSERT_TRUE(browser->storeBitmap(i, picture));
    EXPECT_EQ(browser->usageSlots()[0], 100);
    EXPECT_EQ(browser->cachedPictureCount(), 200);
    ASSERT_TRUE(browser->storeBitmap(400, picture));
    EXPECT_EQ(browser->usageSlots()[0], 201);
    EXPECT_EQ(browser->cachedPictureCount(), 200);

    // Storing an item again keeps one place for it and evicts nothing; indexes outside the items are refused.
    ASSERT_TRUE(browser->storeBitmap(300, picture));
    const auto order = browser->usageSlots();
    EXPECT_EQ(std::count(order.begin(), order.end(), 300), 1);
    EXPECT_EQ(order[199], 300);
    EXPECT_EQ(order[0], 201);
    EXPECT_EQ(browser->cachedPictureCount(), 200);
    EXPECT_FALSE(browser->storeBitmap(1000, picture));
    EXPECT_FALSE(browser->storeBitmap(-1, picture));
    EXPECT_TRUE(browser->getBitmap(1000, true).isNull());
    EXPECT_TRUE(browser->pendingRequests().empty());
}

TEST_F(ThumbBrowserTest, AnItemWithoutAnyPictureIsNotAskedForAgainWhileItHoldsItsPlace) {
    setCount(10);
    owner.setGate(false);
    ASSERT_TRUE(browser->storeBitmap(3, QImage()));
    EXPECT_TRUE(browser->getBitmap(3, true).isNull());
    EXPECT_TRUE(browser->pendingRequests().empty());
    EXPECT_TRUE(browser->getBitmap(4, true).isNull());
    EXPECT_EQ(browser->pendingRequests(), std::vector<int32_t>{4});
    owner.setGate(true);
}

TEST_F(ThumbBrowserTest, PaintingAsksForTheNextPageInReverseThenTheVisibleCellsInDrawingOrder) {
    owner.setGate(false);
    // Hidden, nothing paints: the collector takes the test's request first and holds on to it.
    browser->setFixedSize(520, 400);
    setCount(100);
    browser->addRequest(99);
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.collectorInside(); }));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    browser->repaint();
    std::vector<int32_t> expected = {99};
    for (int32_t i = 31; i >= 16; --i) expected.push_back(i);
    for (int32_t i = 0; i <= 15; ++i) expected.push_back(i);
    EXPECT_EQ(browser->pendingRequests(), expected);

    // Every asked item is served once (the order also depends on paints that run meanwhile).
    owner.setGate(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return browser->pendingRequests().empty() && !owner.collectorInside(); }));
    std::vector<int32_t> calls = owner.thumbnailCalls();
    std::sort(calls.begin(), calls.end());
    std::vector<int32_t> asked;
    for (int32_t i = 0; i <= 31; ++i) asked.push_back(i);
    asked.push_back(99);
    EXPECT_EQ(calls, asked);

    // The pictures are on the screen: the centre of cell 0's picture has item 0's colour.
    ASSERT_TRUE(ProcessEventsUntil([&] { return owner.busyReports.size() == 2; }));
    EXPECT_EQ(owner.busyReports, (std::vector<bool>{true, false}));
    const QImage shot = browser->grab().toImage();
    const int32_t m = browser->captionHeight() / 6;
    const int32_t availH = browser->cellHeight() - browser->cellWidth() / 30 - browser->captionHeight() - 2 * m;
    const QPoint pictureCentre(browser->cellWidth() / 2, m + availH / 2);
    EXPECT_EQ(QColor(shot.pixel(pictureCentre)).name(), RecordingThumbOwner::pictureOf(0).pixelColor(0, 0).name());
}

}  // namespace
