#pragma once
// TThumbBrowser: the scrolling grid of thumbnails with captions on the results window's thumbnail page. It
// knows only a number of items: it asks its owner for each item's caption while painting and, through its
// collector thread (TThumbCollectorThread), for each item's picture, and reports selection changes, clicks and
// double-clicks back through its events (or an IThumbBrowserOwner bound with ConnectThumbBrowserOwner).
//
// Placement: the browser is a child of its owner widget (a panel) and puts its vertical scroll bar on that
// owner too; when the owner has no layout yet, the browser gives it one with itself filling the panel and the
// scroll bar along the right edge. Painting goes straight into Qt's backing store, which is the back buffer:
// every pixel is drawn, the background is never erased, and a paint costs the visible cells only.
//
// Pictures: at most kMaxPictures items hold one (a QImage, which any thread may make; the GUI thread draws it
// from a shared copy, so a picture replaced meanwhile stays alive until the cell is drawn). A picture stored
// as a null image means "nothing could be made": the item is not asked for again while it holds its place in
// the usage order, and it is asked again once it has been evicted.
//
// Threads: the GUI thread does everything except what the collector calls: peekRequest, storeBitmap,
// finishRequest, isVisible and fallbackPicture, which are safe from any thread; the collector reaches
// resetItems, updateLayout, requestRepaint and OnBusy only through the main-thread dispatcher. The per-item
// arrays (selection, band) therefore change on the GUI thread alone, and what the collector reads of the item
// count and the visible range is atomic. The hand-overs need the Qt dispatcher (TQtEventHooks), which the
// program installs right after its QApplication. cacheLock guards the pictures and the usage order, requestLock the
// request list; cacheLock may be held while requestLock is taken, never the reverse.
//
// The events must be set before the first setThumbCount; OnGetThumbnail runs in the collector thread and may
// block: destroying the browser then waits for it while the GUI thread keeps processing events.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include "frontend/previews/picture_helpers.h"
#include "frontend/qt/text_ellipsis.h"
#include "frontend/thumbs/thumb_cache.h"

class QPainter;
class QTimer;
class TThumbCollectorThread;

class TThumbBrowser : public QWidget {
public:
    static constexpr int32_t kMaxPictures = TThumbUsageOrder::kSlots;
    static constexpr int32_t kMinThumbSize = 80;
    static constexpr int32_t kMaxThumbSize = 260;
    static constexpr int32_t kInitialCellSize = 130;
    static constexpr int32_t kScrollStep = 10;  // pixels per scroll-bar unit
    static constexpr int kTimerIntervalMs = 100;
    static constexpr int32_t kWheelUnits = 4;    // scroll-bar units per wheel notch
    static constexpr int32_t kEdgeZone = 40;     // pixels at the top and bottom edge that scroll on the timer

    // Flags of setSelection.
    enum : uint32_t { sfRepaint = 1, sfState = 2, sfNotify = 4, sfToggle = 8 };

    // Creates the scroll bar on the owner, the browser itself, the collector thread (running at once) and the
    // 100 ms timer.
    explicit TThumbBrowser(QWidget* owner);
    // Ends the collector (waiting while processing events), then frees every picture.
    ~TThumbBrowser() override;

    // Owner operations (GUI thread).
    // The new count reaches the collector, which has the items rebuilt between two requests; until then the
    // old items are shown. The scroll position goes to 0.
    void setThumbCount(int32_t count);
    // Cells of size x size, the size held to kMinThumbSize .. kMaxThumbSize.
    void setThumbSize(int32_t size);
    void selectAll(bool select) { setSelection(-1, select ? sfState | sfRepaint : sfRepaint); }
    // index -1: every item. No events.
    void setSelected(int32_t index, bool select) { setSelection(index, select ? sfState | sfRepaint : sfRepaint); }
    bool isSelected(int32_t index) const;
    int32_t selectedCount() const;
    // The lowest selected index, or -1.
    int32_t firstSelected() const;
    // Asks the collector to end and waits for it, processing events meanwhile; nothing when it has ended.
    void terminateCollectorThread();
    // The picture for items of which no thumbnail can be made (null: none). Any thread may read it.
    void setFallbackPicture(const QImage& picture);
    QImage fallbackPicture() const;

    // Events, all optional (see the file's head for the threads).
    std::function<void(TThumbCollectorThread* sender, int32_t index, QImage& picture)> OnGetThumbnail;
    // The caption, and the part of it that gives way where it does not fit (a file's name beside its mark).
    std::function<void(TThumbBrowser* sender, int32_t index, TShortenableText& caption)> OnGetCaption;
    // index -1 with the new state after an operation on every item.
    std::function<void(TThumbBrowser* sender, int32_t index, bool selected)> OnSelectionChanged;
    std::function<void(TThumbBrowser* sender, int32_t index)> OnClick;
    std::function<void(TThumbBrowser* sender, int32_t index)> OnDblClick;
    std::function<void(TThumbBrowser* sender, bool busy)> OnBusy;

    // Collector operations (any thread).
    // The item's picture (null when none); a cached picture becomes the most recently used; an item without
    // one is requested when request is true. Null and no request for an index outside the items.
    QImage getBitmap(int32_t index, bool request);
    // False (the caller drops the picture) for an index outside the items; otherwise evicts the item in the
    // first slot when the order is full, replaces the item's picture (a null picture: none can be made) and
    // lists the item at the end of the usage order.
    bool storeBitmap(int32_t index, const QImage& picture);
    void addRequest(int32_t index);
    // The most recent request, or -1; when there is none the collector's wake event is reset under the same
    // lock, so that a request added afterwards wakes it again.
    int32_t peekRequest();
    // Takes a served request out of the list (requests added meanwhile stay).
    void finishRequest(int32_t index);
    // Whether the item was drawn at the last paint. (QWidget's isVisible() stays available beside it.)
    bool isVisible(int32_t index) const;
    using QWidget::isVisible;

    // GUI thread (the collector hands them over).
    // Drops every request and picture and makes count empty items (nothing selected; anchorIndex is kept).
    void resetItems(int32_t count);
    void updateLayout();
    // Repaints soon; during a paint the repaint waits for the next timer tick.
    void requestRepaint();
    // The item under the point, or -1.
    int32_t hitTest(int x, int y) const;
    // index -1: every item (one report of -1 with notify); another index outside the items is ignored.
    void setSelection(int32_t index, uint32_t flags);
    void onTimer();

    // Read-outs.
    int32_t thumbCount() const { return thumbCount_.load(std::memory_order_acquire); }
    int32_t cellWidth() const { return cellWidth_; }
    int32_t cellHeight() const { return cellHeight_; }
    int32_t columns() const { return columns_; }
    int32_t visibleRows() const { return visibleRows_; }
    int32_t captionHeight() const { return captionHeight_; }
    int32_t anchorIndex() const { return anchorIndex_; }
    int32_t firstVisible() const { return firstVisible_.load(std::memory_order_relaxed); }
    int32_t visibleCount() const { return visibleCount_.load(std::memory_order_relaxed); }
    QScrollBar* scrollBar() const { return scrollBar_; }
    TThumbCollectorThread* collector() const { return collector_.get(); }
    // Copies for tests and benchmarks.
    TThumbUsageOrder::Slots usageSlots() const;
    std::vector<int32_t> pendingRequests() const;
    int32_t cachedPictureCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void drawCell(QPainter& painter, int32_t index, int32_t column, int32_t row);
    void onScrollValueChanged(int value);
    void setScrollPosition(int position);
    void releaseBand();
    // Handles a key; false when the browser does not use it.
    bool handleKey(int key, bool ctrl, bool shift);
    // Scrolls just so far that the item's row is wholly in sight.
    void scrollToShow(int32_t index);
    // setSelection for one item; nothing for an index outside the items (-1 included).
    void selectItem(int32_t index, uint32_t flags);
    void setItemSelected(int32_t index, bool select);
    void notifySelection(int32_t index, bool selected);

    std::vector<uint8_t> selected_;  // per item; GUI thread
    std::vector<uint8_t> inBand_;    // per item; GUI thread
    int32_t selectedTotal_ = 0;      // how many items are selected
    int32_t clientWidth_ = 0;
    int32_t clientHeight_ = 0;
    std::atomic<int32_t> thumbCount_{0};
    int32_t cellHeight_ = kInitialCellSize;
    int32_t cellWidth_ = kInitialCellSize;
    int32_t visibleRows_ = 0;
    int32_t columns_ = 0;
    int32_t anchorIndex_ = -1;
    QPointer<QScrollBar> scrollBar_;
    int lastScrollPos_ = -1;
    int32_t rowOffset_ = 0;
    std::atomic<int32_t> firstVisible_{0};
    std::atomic<int32_t> visibleCount_{0};
    TRect bandRect_{0, 0, 0, 0};  // left, top: the press; right, bottom: the mouse now (not normalised)
    bool bandActive_ = false;
    bool repaintPending_ = false;
    bool painting_ = false;
    bool mouseDown_ = false;
    bool mouseInside_ = false;
    int lastMouseX_ = 0;
    int lastMouseY_ = 0;
    QTimer* timer_ = nullptr;
    int32_t captionHeight_ = 21;

    mutable std::mutex cacheLock_;
    std::unordered_map<int32_t, QImage> bitmaps_;  // the items that hold a picture (null: none possible)
    TThumbUsageOrder usageOrder_;
    QImage fallbackPicture_;
    mutable std::mutex requestLock_;
    TThumbRequestList requests_;

    std::unique_ptr<TThumbCollectorThread> collector_;
};
