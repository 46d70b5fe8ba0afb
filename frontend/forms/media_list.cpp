#include "frontend/forms/media_list.h"

#include <QKeyEvent>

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
            // Chooses nothing: the framed row may be one the list framed by itself (the first, when the list took
            // the focus), which nobody chose.
            if (!plain || event->isAutoRepeat() || currentRow() < 0) break;
            if (onReturn) onReturn(currentRow());
            event->accept();
            return;
        case Qt::Key_Space:
            if (!plain || event->isAutoRepeat() || currentRow() < 0) break;
            chooseFramedRow();
            if (onSpace) onSpace(currentRow());
            event->accept();
            return;
        default:
            break;
    }
    // The keys that move the frame move the choice with it; where the frame cannot move on (the arrow at the list's
    // end, which the list passes on), they choose the framed row.
    const bool moving = plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                                  event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
                                  event->key() == Qt::Key_Home || event->key() == Qt::Key_End);
    // A list just filled frames no row, and the list would frame its first row for any key: End frames the last.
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
