// TThumbBrowser: selection, mouse, wheel, keyboard and the 100 ms timer (GUI thread).
#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "frontend/thumbs/thumb_browser.h"

// --- selection ---

bool TThumbBrowser::isSelected(int32_t index) const {
    // The bounds test makes any index outside the items, -1 included, read as unselected.
    return index >= 0 && index < static_cast<int32_t>(selected_.size()) && selected_[index];
}

// setItemSelected keeps selectedTotal_ in step, so the count needs no scan.
int32_t TThumbBrowser::selectedCount() const { return selectedTotal_; }

int32_t TThumbBrowser::firstSelected() const {
    // find scans from the front, so the first hit is the lowest selected index.
    auto it = std::find(selected_.begin(), selected_.end(), 1);
    return it == selected_.end() ? -1 : static_cast<int32_t>(it - selected_.begin());
}

void TThumbBrowser::setItemSelected(int32_t index, bool select) {
    // Returning on an unchanged state keeps selectedTotal_ exact: selecting an already selected
    // item twice must not count it twice. There is no bounds check, so callers must pass an index
    // inside selected_.
    if (static_cast<bool>(selected_[index]) == select) return;
    selected_[index] = select;
    selectedTotal_ += select ? 1 : -1;
}

void TThumbBrowser::notifySelection(int32_t index, bool selected) {
    if (OnSelectionChanged) OnSelectionChanged(this, index, selected);
}

// sfToggle overrides sfState item by item; the single report for -1 carries the sfState bit, not
// each item's result. For example, setSelection(-1, sfNotify) clears every item and reports (-1,
// false) once.
void TThumbBrowser::setSelection(int32_t index, uint32_t flags) {
    const bool state = flags & sfState;
    const int32_t count = static_cast<int32_t>(selected_.size());
    if (index == -1) {
        for (int32_t i = 0; i < count; ++i) setItemSelected(i, (flags & sfToggle) ? !selected_[i] : state);
        if (flags & sfNotify) notifySelection(-1, state);
    } else if (index >= 0 && index < count) {
        setItemSelected(index, (flags & sfToggle) ? !selected_[index] : state);
        // The anchor follows only an item that ends up selected; deselecting leaves it where it
        // was.
        if (selected_[index]) anchorIndex_ = index;
        if (flags & sfNotify) notifySelection(index, selected_[index]);
    }
    if (flags & sfRepaint) requestRepaint();
}

void TThumbBrowser::selectItem(int32_t index, uint32_t flags) {
    // The guard matters for -1, such as an anchor set by a press on empty space, which
    // setSelection would otherwise treat as every item.
    if (index >= 0 && index < static_cast<int32_t>(selected_.size())) setSelection(index, flags);
}

// --- mouse ---

void TThumbBrowser::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    mouseDown_ = true;
    // The band starts as a zero-size rectangle at the press; mouseMoveEvent stretches its right
    // and bottom corner.
    bandRect_ = TRect{x, y, x, y};
    setFocus(Qt::MouseFocusReason);
    const int32_t old = anchorIndex_;
    // A press on empty space sets the anchor to -1, and a later click or double-click reports that
    // -1.
    anchorIndex_ = hitTest(x, y);
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int32_t last = thumbCount() - 1;
    if (ctrl) {
        selectItem(anchorIndex_, sfToggle | sfNotify);
    } else if (shift) {
        const int32_t anchor = anchorIndex_;
        // With Shift held, take an old anchor of 3: a press on 7 selects and reports items 4 to 7.
        // Starting from an old anchor of 7, a press on 3 deselects items 7 down to 4 and leaves 3
        // as it was. The min with last keeps the start inside the items.
        if (anchor > old) {
            for (int32_t i = std::min(old + 1, last); i <= anchor; ++i) selectItem(i, sfState | sfNotify);
        } else if (anchor < old) {
            for (int32_t i = std::min(old, last); i >= anchor + 1; --i) selectItem(i, sfNotify);
        }
    } else {
        // A plain press clears everything with one -1 report, then selects the hit item; on empty
        // space only the clear happens.
        setSelection(-1, sfNotify);
        selectItem(anchorIndex_, sfState | sfNotify);
    }
    requestRepaint();
}

void TThumbBrowser::mouseMoveEvent(QMouseEvent* event) {
    lastMouseX_ = event->position().toPoint().x();
    lastMouseY_ = event->position().toPoint().y();
    // The pointer is tracked even with no button down, because onTimer's edge scrolling reads
    // lastMouseY_.
    if (!mouseDown_) return;
    bandActive_ = true;
    bandRect_.right = lastMouseX_;
    bandRect_.bottom = lastMouseY_;
    requestRepaint();
}

// The band only adds: items it touched at the last paint become selected, and only those are reported.
void TThumbBrowser::releaseBand() {
    const int32_t count = static_cast<int32_t>(inBand_.size());
    for (int32_t i = 0; i < count; ++i) {
        // inBand_ is cleared as it is read, so the next band starts empty. Items that were already
        // selected are neither changed nor reported.
        if (!inBand_[i]) continue;
        inBand_[i] = 0;
        if (selected_[i]) continue;
        setItemSelected(i, true);
        notifySelection(i, true);
    }
    mouseDown_ = false;
    bandActive_ = false;
    requestRepaint();
}

void TThumbBrowser::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A click counts only when the press reached this widget and the release falls inside it. The
    // reported index is the press's anchor, not the release point.
    const bool clicked = mouseDown_ && rect().contains(event->position().toPoint());
    if (clicked && OnClick) OnClick(this, anchorIndex_);
    releaseBand();
}

void TThumbBrowser::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The index is the anchor set by the preceding press of the double-click.
    if (OnDblClick) OnDblClick(this, anchorIndex_);
    releaseBand();
}

void TThumbBrowser::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A wheel turned only sideways is ignored, so a parent may use it.
    if (delta == 0 || !scrollBar_) {
        event->ignore();
        return;
    }
    const int position = scrollBar_->value();
    // A negative delta scrolls down. Each event moves kWheelUnits (40 px), whatever the size of
    // the delta.
    scrollBar_->setValue(delta < 0 ? std::min(scrollBar_->maximum(), position + kWheelUnits)
                                    : std::max(0, position - kWheelUnits));
    event->accept();
}

void TThumbBrowser::enterEvent(QEnterEvent*) { mouseInside_ = true; }

void TThumbBrowser::leaveEvent(QEvent*) {
    // Clearing mouseInside_ stops onTimer's edge scrolling.
    mouseInside_ = false;
    requestRepaint();
}

// --- timer ---

void TThumbBrowser::onTimer() {
    // This retries a repaint that requestRepaint deferred during a paint. While the pointer is
    // inside and within kEdgeZone of an edge, each tick scrolls one unit (10 px); when the widget
    // is shorter than 80 px, both tests can fire and cancel out.
    if (repaintPending_) requestRepaint();
    if (!mouseInside_ || !scrollBar_) return;
    if (lastMouseY_ < kEdgeZone) setScrollPosition(scrollBar_->value() - 1);
    if (lastMouseY_ > height() - kEdgeZone) setScrollPosition(scrollBar_->value() + 1);
}

// --- keyboard ---

void TThumbBrowser::scrollToShow(int32_t index) {
    if (!scrollBar_ || index < 0 || columns_ <= 0) return;
    // Take 4 columns, cellHeight 150 and index 9: the item is in row 2, whose top is 300. At
    // scroll 0 with clientHeight 400, its bottom at 450 is out of sight, so the position becomes
    // ceil(50/10) = 5; rounding up keeps the bottom from being cut by a part unit.
    const int64_t top = int64_t{index / columns_} * cellHeight_;
    const int64_t shownTop = int64_t{kScrollStep} * scrollBar_->value();
    if (top < shownTop)
        setScrollPosition(static_cast<int>(top / kScrollStep));
    else if (top + cellHeight_ > shownTop + clientHeight_)
        setScrollPosition(static_cast<int>((top + cellHeight_ - clientHeight_ + kScrollStep - 1) / kScrollStep));
}

void TThumbBrowser::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (handleKey(event->key(), ctrl, shift)) {
        requestRepaint();
        event->accept();
    } else {
        QWidget::keyPressEvent(event);
    }
}

bool TThumbBrowser::handleKey(int key, bool ctrl, bool shift) {
    // Without the scroll bar no key is handled, the selection keys included.
    if (!scrollBar_) return false;
    const int32_t count = thumbCount();
    const int32_t last = count - 1;
    const int position = scrollBar_->value();
    const int page = scrollBar_->pageStep();
    const int maximum = scrollBar_->maximum();
    const uint32_t select = sfState | sfNotify;
    const uint32_t deselect = sfNotify;
    // After moving the anchor: a page further when it went out of sight.
    auto follow = [&](int target) {
        // isVisible reads the range of the last paint, which is the view before this key's
        // repaint.
        if (!isVisible(anchorIndex_)) setScrollPosition(target);
    };

    if (ctrl) {
        switch (key) {
        case Qt::Key_A:
            // Ctrl+A selects every item, or clears them all when all are already selected; each
            // case gives one -1 report.
            setSelection(-1, selectedCount() == count ? deselect : select);
            return true;
        case Qt::Key_Down: setScrollPosition(position + 1); return true;
        case Qt::Key_Up: setScrollPosition(position - 1); return true;
        case Qt::Key_PageDown: setScrollPosition(position + page); return true;
        case Qt::Key_PageUp: setScrollPosition(position - page); return true;
        case Qt::Key_Home: setScrollPosition(0); return true;
        case Qt::Key_End: setScrollPosition(maximum); return true;
        default: return false;
        }
    }
    if (shift) {
        switch (key) {
        case Qt::Key_Down:
        case Qt::Key_PageDown: {
            // setSelection moves the anchor onto each item it selects, so the anchor ends on the
            // new end of the range. For example, with 5 columns and the anchor on 12, Shift+Down
            // selects items 13 to 17 and the anchor ends on 17.
            const int32_t step = key == Qt::Key_Down ? columns_ : columns_ * visibleRows_;
            const int32_t to = static_cast<int32_t>(std::min<int64_t>(last, int64_t{anchorIndex_} + step));
            for (int32_t i = anchorIndex_ + 1; i <= to; ++i) selectItem(i, select);
            follow(position + page);
            return true;
        }
        case Qt::Key_Up:
        case Qt::Key_PageUp: {
            // With 5 columns and the anchor on 12, Shift+Up deselects items 12 to 8, then moves
            // the anchor to 7 and selects it. Near the top, the anchor becomes 0 and item 0 is
            // selected again.
            const int32_t step = key == Qt::Key_Up ? columns_ : columns_ * visibleRows_;
            const int32_t lower = std::max(0, anchorIndex_ - step + 1);
            for (int32_t i = anchorIndex_; i >= lower; --i) selectItem(i, deselect);
            anchorIndex_ = std::max(0, lower - 1);
            selectItem(anchorIndex_, select);
            follow(position - page);
            return true;
        }
        case Qt::Key_Right:
            // With no items, last is -1, so the anchor becomes -1 and selectItem does nothing.
            anchorIndex_ = std::min(last, anchorIndex_ + 1);
            selectItem(anchorIndex_, select);
            follow(position + page);
            return true;
        case Qt::Key_Left:
            anchorIndex_ = std::max(0, anchorIndex_ - 1);
            selectItem(anchorIndex_, select);
            follow(position - page);
            return true;
        case Qt::Key_Home:
            // This toggles every item from the anchor down to 0, so selected items in that span
            // become unselected, then forces item 0 to be selected.
            for (int32_t i = std::min(anchorIndex_, last); i >= 0; --i) selectItem(i, sfToggle | sfNotify);
            anchorIndex_ = 0;
            selectItem(0, select);
            follow(0);
            return true;
        case Qt::Key_End:
            for (int32_t i = std::max(0, anchorIndex_); i <= last; ++i) selectItem(i, select);
            anchorIndex_ = last;
            follow(maximum);
            return true;
        default: return false;
        }
    }
    if (key == Qt::Key_PageDown || key == Qt::Key_PageUp) {
        // A page of fully visible rows down or up: the view scrolls by it and the single selection moves with
        // the view, staying in sight.
        const int32_t rows = std::max(1, clientHeight_ / std::max(1, cellHeight_));
        const int direction = key == Qt::Key_PageDown ? 1 : -1;
        setScrollPosition(position + direction * rows * page);
        if (count == 0) return true;
        setSelection(-1, deselect);
        const int64_t moved = int64_t{std::max(0, anchorIndex_)} + int64_t{direction} * columns_ * rows;
        anchorIndex_ = static_cast<int32_t>(std::clamp<int64_t>(moved, 0, last));
        selectItem(anchorIndex_, select);
        scrollToShow(anchorIndex_);
        return true;
    }
    int32_t target;
    int scrollTo;
    switch (key) {
    case Qt::Key_Down:
        // Take 4 columns and the anchor on 10: Down moves it to 14. In the last row it is clamped
        // to the last item.
        target = static_cast<int32_t>(std::min<int64_t>(last, int64_t{anchorIndex_} + columns_));
        scrollTo = position + page;
        break;
    case Qt::Key_Up:
        target = std::max(0, anchorIndex_ - columns_);
        scrollTo = position - page;
        break;
    case Qt::Key_Right:
        target = std::min(last, anchorIndex_ + 1);
        scrollTo = position + page;
        break;
    case Qt::Key_Left:
        target = std::max(0, anchorIndex_ - 1);
        scrollTo = position - page;
        break;
    case Qt::Key_Home:
        target = 0;
        scrollTo = 0;
        break;
    case Qt::Key_End:
        target = last;
        scrollTo = maximum;
        break;
    default: return false;
    }
    // Everything is cleared first, with one -1 report, so exactly one item ends up selected. When
    // there are no items, the target is outside them and nothing gets selected.
    setSelection(-1, deselect);
    anchorIndex_ = target;
    selectItem(anchorIndex_, select);
    follow(scrollTo);
    return true;
}
