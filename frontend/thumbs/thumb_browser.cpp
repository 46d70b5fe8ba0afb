// TThumbBrowser: creation and destruction, the item count and cell size, the picture cache and request list,
// the layout and painting. Mouse, keyboard, timer and selection are in thumb_browser_input.cpp.
#include "frontend/thumbs/thumb_browser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "foundation/logger.h"
#include "frontend/previews/picture_helpers.h"
#include "frontend/qt/text_ellipsis.h"
#include "frontend/thumbs/thumb_collector.h"
#include "platform/main_thread_dispatcher.h"

namespace {

// Rounds to the nearest integer, halves to the even neighbour (the default rounding mode).
int32_t roundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

// TColor is read through the Red, Green and Blue helpers into an opaque QColor; toColor packs a
// QColor back, dropping alpha.
QColor toQColor(TColor c) { return QColor(Red(c), Green(c), Blue(c)); }
TColor toColor(const QColor& c) {
    return RGBToColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

constexpr TColor kFramePen = 0xC0C0C0;
constexpr TColor kBackground = 0x808080;
constexpr TColor kCellColor = 0xC0C0C0;
constexpr TColor kBandPen = 0x0000FF;  // red

}  // namespace

// The scroll bar is a child of the owner, not of this widget, so it sits beside the thumbnail
// area. It is laid out there only when the owner has no layout yet; otherwise the owner's layout
// must place it.
TThumbBrowser::TThumbBrowser(QWidget* owner) : QWidget(owner) {
    GlobalLog(LL_INFO, "TThumbBrowser.create");
    setObjectName("ThumbBrowser");
    scrollBar_ = new QScrollBar(Qt::Vertical, owner);
    scrollBar_->setObjectName("ThumbBrowserScrollBar");
    // An empty range until updateLayout computes the real maximum.
    scrollBar_->setRange(0, 0);
    connect(scrollBar_, &QScrollBar::valueChanged, this, &TThumbBrowser::onScrollValueChanged);
    if (owner && !owner->layout()) {
        auto* layout = new QHBoxLayout(owner);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(this, 1);
        layout->addWidget(scrollBar_);
    }
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // paintEvent fills the whole area itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The item arrays are sized before the collector starts, because the collector thread works on
    // them through this object.
    resetItems(0);
    collector_ = std::make_unique<TThumbCollectorThread>(*this);
    timer_ = new QTimer(this);
    timer_->setInterval(kTimerIntervalMs);
    connect(timer_, &QTimer::timeout, this, &TThumbBrowser::onTimer);
    // onTimer then runs periodically for as long as the widget lives.
    timer_->start();
}

TThumbBrowser::~TThumbBrowser() {
    GlobalLog(LL_INFO, "TThumbBrowser.destroy");
    // The timer stops first so onTimer cannot run during teardown. The collector is stopped before
    // the items are cleared because its thread stores pictures and reads requests here.
    timer_->stop();
    terminateCollectorThread();
    resetItems(0);
    // The bar belongs to the owner rather than to this widget, so it is deleted explicitly.
    delete scrollBar_.data();
}

void TThumbBrowser::terminateCollectorThread() {
    GlobalLog(LL_INFO, "TThumbBrowser.terminateCollectorThread");
    // Nothing to wait for once an earlier call has already reset the collector.
    if (!collector_) return;
    GlobalLog(LL_INFO, "TThumbBrowser: terminating thread");
    collector_->terminate();
    GlobalLog(LL_INFO, "TThumbBrowser: waiting for collector thread to finish");
    // The collector may wait for a hand-over to this thread: keep processing events until it has finished.
    while (!collector_->finished()) {
        // Waking on every pass releases a collector that is asleep on its wake signal; the 10 ms
        // sleep keeps the loop from spinning.
        collector_->wake();
        MainThreadDispatcher().processPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    collector_.reset();
    GlobalLog(LL_INFO, "TThumbBrowser: collector thread finished");
}

void TThumbBrowser::setThumbCount(int32_t count) {
    GlobalLogf(LL_INFO, "TThumbBrowser.setThumbCount (%d)", {count});
    // While the collector runs, the count goes to it through setPending and it applies the change,
    // so this thread does not touch the arrays.
    if (collector_ && !collector_->finished()) {
        collector_->setPending(count);
        collector_->wake();
    } else {
        // Without a collector nobody else would ever apply the count.
        resetItems(count);
        updateLayout();
    }
    // The position is clamped to the bar's current maximum, which may still reflect the old count
    // until updateLayout runs for the new one.
    setScrollPosition(0);
}

void TThumbBrowser::setThumbSize(int32_t size) {
    GlobalLogf(LL_INFO, "TThumbBrowser.setThumbSize sz=%d", {size});
    // Cells are square; an out-of-range size is clamped to kMinThumbSize..kMaxThumbSize before the
    // layout is recomputed.
    size = std::max(kMinThumbSize, std::min(kMaxThumbSize, size));
    cellWidth_ = size;
    cellHeight_ = size;
    updateLayout();
}

void TThumbBrowser::setFallbackPicture(const QImage& picture) {
    // Guarded by cacheLock_ like the cached pictures, so another thread can read it through
    // fallbackPicture, which returns a copy.
    std::lock_guard<std::mutex> lock(cacheLock_);
    fallbackPicture_ = picture;
}

QImage TThumbBrowser::fallbackPicture() const {
    std::lock_guard<std::mutex> lock(cacheLock_);
    return fallbackPicture_;
}

// --- picture cache and requests ---

QImage TThumbBrowser::getBitmap(int32_t index, bool request) {
    std::lock_guard<std::mutex> lock(cacheLock_);
    // Any index outside 0..count-1 gives a null image and never a request.
    if (index < 0 || index >= thumbCount()) return QImage();
    auto it = bitmaps_.find(index);
    if (it != bitmaps_.end()) {
        // A cached null image is returned as is and does not move in the usage order.
        if (!it->second.isNull()) usageOrder_.touch(index);
        return it->second;
    }
    // addRequest takes requestLock_ while cacheLock_ is held; resetItems takes the two locks in
    // the same order, cache first.
    if (request) addRequest(index);
    return QImage();
}

bool TThumbBrowser::storeBitmap(int32_t index, const QImage& picture) {
    std::lock_guard<std::mutex> lock(cacheLock_);
    if (index < 0 || index >= thumbCount()) return false;
    // An item stored again keeps its one place in the order, moved to the end; nothing is evicted for it.
    auto it = bitmaps_.find(index);
    if (it != bitmaps_.end()) {
        it->second = picture;
        usageOrder_.touch(index);
        return true;
    }
    // A new index in a full cache evicts the least recently used entry, which is the first in the
    // order because touch moves entries to the end.
    if (usageOrder_.full()) {
        const int32_t victim = usageOrder_.first();
        bitmaps_.erase(victim);
        usageOrder_.remove(victim);
    }
    bitmaps_[index] = picture;
    usageOrder_.add(index);
    return true;
}

void TThumbBrowser::addRequest(int32_t index) {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        requests_.add(index);
    }
    // The collector is woken only after requestLock_ is released.
    if (collector_) collector_->wake();
}

int32_t TThumbBrowser::peekRequest() {
    std::lock_guard<std::mutex> lock(requestLock_);
    // Returns the list's last entry, which paintEvent's request order relies on being the most
    // recent. A result of -1 resets the collector's wake flag.
    const int32_t index = requests_.last();
    if (index == -1 && collector_) collector_->resetWake();
    return index;
}

void TThumbBrowser::finishRequest(int32_t index) {
    std::lock_guard<std::mutex> lock(requestLock_);
    requests_.remove(index);
}

bool TThumbBrowser::isVisible(int32_t index) const {
    const int32_t first = firstVisible();
    // Visible means within first..first + visibleCount - 1: a first of 12 and 8 visible cover
    // 12..19, and a visible count of 0 covers nothing.
    return first <= index && index <= first + visibleCount() - 1;
}

void TThumbBrowser::resetItems(int32_t count) {
    // A negative count is treated as 0.
    count = std::max(0, count);
    std::lock_guard<std::mutex> lock(cacheLock_);
    {
        std::lock_guard<std::mutex> requestLock(requestLock_);
        requests_.reset(count);
    }
    bitmaps_.clear();
    usageOrder_.clear();
    selected_.assign(static_cast<size_t>(count), 0);
    inBand_.assign(static_cast<size_t>(count), 0);
    selectedTotal_ = 0;
    // The count is published last, with release ordering, after the arrays it bounds have their
    // new size and every selection is cleared.
    thumbCount_.store(count, std::memory_order_release);
}

TThumbUsageOrder::Slots TThumbBrowser::usageSlots() const {
    std::lock_guard<std::mutex> lock(cacheLock_);
    return usageOrder_.entries();
}

std::vector<int32_t> TThumbBrowser::pendingRequests() const {
    std::lock_guard<std::mutex> lock(requestLock_);
    return requests_.items();
}

int32_t TThumbBrowser::cachedPictureCount() const {
    std::lock_guard<std::mutex> lock(cacheLock_);
    return static_cast<int32_t>(bitmaps_.size());
}

// --- layout and painting ---

void TThumbBrowser::resizeEvent(QResizeEvent*) { updateLayout(); }

void TThumbBrowser::updateLayout() {
    clientWidth_ = width();
    clientHeight_ = height();
    visibleRows_ = 0;
    // Columns are the width divided by the cell width, rounded half to even and at least 1:
    // 500/120 = 4.17 and 540/120 = 4.5 both give 4.
    columns_ = std::max(1, roundEven(static_cast<double>(clientWidth_) / cellWidth_));
    // The range ends where the last row shows whole at the bottom (with less than a unit to spare below it).
    const int64_t rows = (int64_t{thumbCount()} + columns_ - 1) / columns_;
    // Example: 10 items in 4 columns make 3 rows; with 120-pixel cells that is 360 pixels, and a
    // 300-pixel height leaves 60 hidden below, rounded up to whole scroll steps.
    const int64_t below = rows * cellHeight_ - clientHeight_;
    const int64_t maximum = below > 0 ? (below + kScrollStep - 1) / kScrollStep : 0;
    if (scrollBar_) {
        // Capped at INT32_MAX because QScrollBar takes an int; the page step is one row in scroll
        // units.
        scrollBar_->setMaximum(static_cast<int>(std::min<int64_t>(maximum, INT32_MAX)));
        scrollBar_->setPageStep(roundEven(static_cast<double>(cellHeight_) / kScrollStep));
    }
    // A sixth of the cell width, kept between 16 and 30: a 120-pixel cell gives 20 and a 60-pixel
    // cell gives 16.
    captionHeight_ = std::min(30, std::max(16, cellWidth_ / 6));
    requestRepaint();
}

void TThumbBrowser::requestRepaint() {
    // During paintEvent, update() is not called; the request is kept in repaintPending_ instead.
    if (painting_) repaintPending_ = true;
    else update();
}

void TThumbBrowser::onScrollValueChanged(int value) {
    // An unchanged position causes no repaint.
    if (value == lastScrollPos_) return;
    lastScrollPos_ = value;
    update();
}

void TThumbBrowser::setScrollPosition(int position) {
    if (!scrollBar_) return;
    scrollBar_->setValue(std::max(0, std::min(scrollBar_->maximum(), position)));
    requestRepaint();
}

int32_t TThumbBrowser::hitTest(int x, int y) const {
    // Points right of the last column hit nothing. Example: with 100-pixel cells, 4 columns,
    // rowOffset -30 and y 80, the row is (80 + 30) / 100 = 1, so the index is firstVisible + 4 + x
    // / 100; an index at or past the count gives -1.
    if (x >= cellWidth_ * columns_) return -1;
    const int64_t index =
        static_cast<int64_t>((y - rowOffset_) / cellHeight_) * columns_ + firstVisible() + x / cellWidth_;
    return index >= thumbCount() ? -1 : static_cast<int32_t>(index);
}

void TThumbBrowser::paintEvent(QPaintEvent*) {
    painting_ = true;
    repaintPending_ = false;
    // The bar's value counts kScrollStep units, so scrolled is in pixels.
    const int64_t scrolled = int64_t{kScrollStep} * (scrollBar_ ? scrollBar_->value() : 0);
    // With 250 pixels scrolled and 100-pixel cells, the top row is drawn 50 pixels above the edge
    // and the first visible index is 2 * columns.
    rowOffset_ = -static_cast<int32_t>(scrolled % cellHeight_);
    const int64_t first = int64_t{columns_} * (scrolled / cellHeight_);
    firstVisible_.store(static_cast<int32_t>(std::min<int64_t>(first, INT32_MAX)), std::memory_order_relaxed);
    // Rows wholly or partly shown: (50 + 300 + 99) / 100 = 4 for a 300-pixel-high area in that
    // example.
    visibleRows_ = (-rowOffset_ + clientHeight_ + cellHeight_ - 1) / cellHeight_;

    QPainter painter(this);
    painter.setPen(toQColor(kFramePen));
    painter.setBrush(toQColor(kBackground));
    // The rectangle is one pixel smaller because the pen adds a pixel on its right and bottom.
    painter.drawRect(0, 0, clientWidth_ - 1, clientHeight_ - 1);

    const int32_t count = thumbCount();
    const int32_t perPage = columns_ * visibleRows_;
    // Negative when firstVisible lies past the count, for instance after the count shrank, and
    // then clamped to 0.
    const int64_t drawn = std::min<int64_t>(perPage, int64_t{count} - firstVisible());
    visibleCount_.store(static_cast<int32_t>(std::max<int64_t>(0, drawn)), std::memory_order_relaxed);

    // The page below is asked for first, in reverse, so the visible cells' requests end up the most recent.
    const int64_t next = int64_t{firstVisible()} + perPage;
    // The prefetch runs from the last index of the next page down to its first, and never past the
    // last item.
    for (int64_t i = std::min<int64_t>(next + perPage - 1, int64_t{count} - 1); i >= next; --i)
        getBitmap(static_cast<int32_t>(i), true);

    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font = painter.font();
    // The caption font is half the caption height in pixels, and at least 1.
    font.setPixelSize(std::max(1, captionHeight_ / 2));
    painter.setFont(font);
    const int32_t visible = visibleCount();
    // Index firstVisible + k goes to column k % columns and row k / columns.
    for (int32_t k = 0; k < visible; ++k) drawCell(painter, firstVisible() + k, k % columns_, k / columns_);

    if (bandActive_) {
        painter.setPen(QPen(toQColor(kBandPen), 2));
        const TColor caption = toColor(palette().color(QPalette::Active, QPalette::Highlight));
        painter.setBrush(QBrush(toQColor(ScaleColor(caption, 1.1)), Qt::DiagCrossPattern));
        const TRect band = NormalizeRect(bandRect_);
        painter.drawRect(band.left, band.top, band.right - band.left, band.bottom - band.top);
    }
    painting_ = false;
}

void TThumbBrowser::drawCell(QPainter& painter, int32_t index, int32_t column, int32_t row) {
    const int32_t x = cellWidth_ * column;
    const int32_t y = cellHeight_ * row + rowOffset_;
    // While a band is dragged, each drawn cell records whether it meets the band; cells that are
    // not drawn keep their earlier value.
    if (bandActive_) inBand_[index] = RectsIntersect(TRect{x, y, x + cellWidth_, y + cellHeight_}, bandRect_);
    const bool sel = selected_[index] || inBand_[index];
    const QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);
    painter.setBrush(sel ? highlight : toQColor(kCellColor));
    painter.setPen(toQColor(ScaleColor(0x808080, 1.2)));
    // Gaps and corners scale with the cell: a 120-pixel cell gets a 4-pixel inset and a 6-pixel
    // corner radius.
    const int32_t inset = cellWidth_ / 30;
    const QRect cell(x, y, cellWidth_ - inset, cellHeight_ - inset);
    const qreal radius = (cellWidth_ / 10) / 2.0;
    painter.drawRoundedRect(cell.adjusted(0, 0, -1, -1), radius, radius);

    // The margin around the picture and the caption: 3 pixels for a 20-pixel caption.
    const int32_t m = captionHeight_ / 6;
    const QImage pic = getBitmap(index, true);  // a shared copy: alive until drawn, whatever the collector does
    if (!pic.isNull()) {
        // The picture box is the cell minus the margins and the caption strip. FitProportional
        // sets w and h, and the picture is centred in the box.
        const int32_t availW = cell.width() - 2 * m;
        const int32_t availH = cell.height() - captionHeight_ - 2 * m;
        int32_t w = availW, h = availH;
        FitProportional(pic.width(), pic.height(), w, h);
        if (w > 0 && h > 0)
            painter.drawImage(QRect(cell.left() + m + (availW - w) / 2, cell.top() + m + (availH - h) / 2, w, h), pic);
    }
    if (OnGetCaption) {
        TShortenableText text;
        OnGetCaption(this, index, text);
        painter.setPen(sel ? Qt::white : Qt::black);
        const int32_t right = cell.left() + cell.width();
        const int32_t bottom = cell.top() + cell.height();
        // The caption box runs along the cell's bottom captionHeight_ pixels, inset by the margin
        // on the left and right.
        const QRect box(cell.left() + m, bottom - captionHeight_, right - m - (cell.left() + m), captionHeight_);
        DrawTextEllipsis(painter, box, box.left(), box.top(), text, Qt::AlignLeft | Qt::AlignTop);
    }
}
