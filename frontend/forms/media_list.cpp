#include "frontend/forms/media_list.h"

#include <algorithm>

#include <QCursor>
#include <QKeyEvent>
#include <QSignalBlocker>

void TMediaList::chooseFramedRow() {
    QListWidgetItem* framed = currentItem();
    if (!framed || framed->isSelected()) return;
    choosingByKey_ = true;
    setCurrentItem(framed, QItemSelectionModel::ClearAndSelect);
    choosingByKey_ = false;
}

void TMediaList::keyPressEvent(QKeyEvent* event) {
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: {
            if (!plain) break;
            // The keys act only on a frame the user sees: with none, the list would frame its first row and choose
            // it; on a row not wholly shown, they show it.
            const int framed = currentRow();
            if (framed < 0 || !rowShown(framed)) {
                if (framed >= 0 && !event->isAutoRepeat())
                    scrollToItem(currentItem(), QAbstractItemView::EnsureVisible);
                event->accept();
                return;
            }
            if (event->isAutoRepeat()) break;
            // Return chooses nothing: the framed row may be one the list framed by itself (the first, once the
            // machine's media are listed), which nobody chose.
            if (event->key() == Qt::Key_Space) {
                chooseFramedRow();
                if (onSpace) onSpace(framed);
            } else if (onReturn) {
                onReturn(framed);
            }
            event->accept();
            return;
        }
        default:
            break;
    }
    // The keys that move the frame move the choice with it; where the frame cannot move on (the arrow at the list's
    // end, which the list passes on), they choose the framed row.
    const bool moving = plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                                  event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
                                  event->key() == Qt::Key_Home || event->key() == Qt::Key_End);
    // A list that frames no row would frame its first row for any key: End frames the last.
    if (plain && event->key() == Qt::Key_End && currentRow() < 0 && count() > 0)
        setCurrentRow(count() - 1, QItemSelectionModel::NoUpdate);
    const int framedBefore = currentRow();
    choosingByKey_ = true;
    QListWidget::keyPressEvent(event);
    choosingByKey_ = false;
    if (moving || (plain && currentRow() != framedBefore)) {
        chooseFramedRow();
        event->accept();
    }
}

int TMediaList::firstShownRow() const {
    for (int row = 0; row < count(); ++row)
        if (visualItemRect(item(row)).bottom() >= 0) return row;
    return -1;
}

int TMediaList::rowUnderPointer() const {
    if (!viewport()->isVisible() || !viewport()->underMouse()) return -1;
    return indexAt(viewport()->mapFromGlobal(QCursor::pos())).row();
}

bool TMediaList::rowShown(int row) const {
    const QListWidgetItem* shown = item(row);
    return shown != nullptr && isVisible() && viewport()->rect().contains(visualItemRect(shown));
}

TMediaList::Sight TMediaList::sight() const {
    Sight seen;
    for (int row = 0; row < count(); ++row) seen.media.push_back(item(row)->data(kMediumRole));
    seen.framed = currentRow();
    const QList<QListWidgetItem*> selected = selectedItems();
    seen.chosen = selected.isEmpty() ? -1 : row(selected.first());
    if (isVisible()) {
        const int first = firstShownRow();
        const int pointed = rowUnderPointer();
        seen.anchor = pointed >= 0 ? pointed : first;
        seen.anchorShown = seen.anchor >= 0 && first >= 0 ? seen.anchor - first : 0;
        seen.keepsTop = awaitingMedia_ && first == 0 && (pointed < 0 || QCursor::pos() == pointerAtAwait_);
        seen.framedShown = seen.framed >= 0 && rowShown(seen.framed);
    }
    return seen;
}

int TMediaList::restoreSight(const Sight& sight) {
    if (count() == 0) return -1;
    std::vector<QVariant> now;
    for (int row = 0; row < count(); ++row) now.push_back(item(row)->data(kMediumRole));
    // The row of an earlier row's medium now; -1 where it has gone (or had none).
    const auto rowNow = [&](int before) {
        const QVariant& medium = sight.media[static_cast<size_t>(before)];
        if (!medium.isValid()) return -1;
        const auto at = std::find(now.begin(), now.end(), medium);
        return at == now.end() ? -1 : static_cast<int>(at - now.begin());
    };
    // The earlier row's place now: its medium's row, or the row after the last one before it that stays.
    const auto placeNow = [&](int before) {
        if (const int row = rowNow(before); row >= 0) return row;
        int place = 0;
        for (int earlier = before - 1; earlier >= 0; --earlier)
            if (const int row = rowNow(earlier); row >= 0) {
                place = row + 1;
                break;
            }
        return std::min(place, count() - 1);
    };
    const int rows = static_cast<int>(sight.media.size());
    const bool wasFramed = sight.framed >= 0 && sight.framed < rows;
    const bool framedStays = wasFramed && rowNow(sight.framed) >= 0;
    // Where the framed row's medium went, nothing is chosen.
    const int chosen =
        sight.chosen >= 0 && sight.chosen < rows && (framedStays || !wasFramed) ? rowNow(sight.chosen) : -1;
    const int framed = wasFramed ? placeNow(sight.framed) : chosen;
    // Neither the frame nor the choice scrolls the list, and the choice is not news (no file dialog opens again).
    setFrameQuietly([&] {
        clearSelection();
        if (chosen >= 0) setCurrentRow(chosen, QItemSelectionModel::ClearAndSelect);
        if (framed >= 0) setCurrentRow(framed, QItemSelectionModel::NoUpdate);
    });
    if (sight.anchor >= 0 && sight.anchor < rows && isVisible()) {
        const int first = sight.keepsTop ? 0 : std::max(0, placeNow(sight.anchor) - sight.anchorShown);
        doItemsLayout();
        scrollToItem(item(first), QAbstractItemView::PositionAtTop);
        // A frame the user saw stays in sight: the list moves by the rows that came (or went) above it, as far as
        // it takes.
        if (sight.framedShown && framed >= 0 && !rowShown(framed))
            scrollToItem(item(framed), QAbstractItemView::EnsureVisible);
    }
    return chosen;
}

template <typename Set>
void TMediaList::setFrameQuietly(Set set) {
    const QSignalBlocker quiet(this);
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    set();
    setAutoScroll(scrolls);
}

void TMediaList::frameFirstRow() {
    if (count() == 0) return;
    scrollToTop();
    if (!awaitingMedia_) setFrameQuietly([&] { setCurrentRow(0, QItemSelectionModel::NoUpdate); });
}

void TMediaList::awaitMedia() {
    awaitingMedia_ = true;
    pointerAtAwait_ = QCursor::pos();
    setFrameQuietly([&] { selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate); });
}

void TMediaList::mediaListed() {
    if (!awaitingMedia_) return;
    awaitingMedia_ = false;
    if (currentRow() < 0 && count() > 0) setFrameQuietly([&] { setCurrentRow(0, QItemSelectionModel::NoUpdate); });
}

void TMediaList::focusInEvent(QFocusEvent* event) {
    // The list would frame its first row by itself when it takes the focus with none framed.
    const bool framed = currentIndex().isValid();
    QListWidget::focusInEvent(event);
    if (!framed && currentIndex().isValid())
        setFrameQuietly([&] { selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate); });
}
