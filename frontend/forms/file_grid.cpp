/*
 * Three classes cooperate: the model turns a cell into an item index column by column, the
 * delegate paints each visible cell from the source, and the view turns Qt's input and
 * current-index signals into the onSelectCell, onDblClick and onResize callbacks. The caller sizes
 * the grid with fittingRows and setCellWidth, then hands the resulting shape to setShape. Whether
 * Ctrl was held reaches onSelectCell through ctrlHeld_. That flag is set only while the base class
 * handles a mouse press or key, because Qt emits currentChanged synchronously inside that handler.
 */
#include "frontend/forms/file_grid.h"

#include <algorithm>

#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>


// ---- TFileGridModel

void TFileGridModel::setShape(int32_t rows, int32_t columns, int32_t itemCount) {
    // A reset makes the view drop every index it holds, so shape changes of any size cost the
    // same.
    beginResetModel();
    // Negative sizes are clamped to zero, which yields an empty grid.
    rows_ = std::max(rows, 0);
    columns_ = std::max(columns, 0);
    itemCount_ = std::max(itemCount, 0);
    endResetModel();
}

int32_t TFileGridModel::itemAt(int32_t column, int32_t row) const {
    if (column < 0 || row < 0 || row >= rows_ || column >= columns_) return -1;
    // The product is computed in 64 bits so that column x rows cannot overflow. With 5 rows, cell
    // (column 2, row 3) is item 13; if there are only 12 items, it is -1.
    const int64_t index = int64_t{column} * rows_ + row;
    return index < itemCount_ ? static_cast<int32_t>(index) : -1;
}

int TFileGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TFileGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant TFileGridModel::data(const QModelIndex& index, int role) const {
    // The delegate paints the cells; the name is offered for accessibility and tests.
    if (role != Qt::DisplayRole || !source) return {};
    const int32_t item = itemAt(index.column(), index.row());
    if (item < 0) return {};
    return QString::fromStdString(source->gridItemName(item).text);
}

Qt::ItemFlags TFileGridModel::flags(const QModelIndex& index) const {
    // Empty cells past the last item stay enabled but are not selectable.
    return itemAt(index.column(), index.row()) >= 0 ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

// ---- TFileGridDelegate

void TFileGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect cell = option.rect;
    const int32_t item = model_->itemAt(index.column(), index.row());
    IFileGridSource* source = model_->source;
    // The source may hold fewer items than the shape last given to setShape; such cells are
    // painted blank like empty ones.
    if (item < 0 || !source || item >= source->gridItemCount()) {
        painter->fillRect(cell, Qt::white);
        return;
    }
    const bool marked = source->gridItemMarked(item);
    const QPalette& palette = option.palette;
    // Uses the active highlight colour even when the grid has no focus, so marks look the same
    // either way.
    painter->fillRect(cell, marked ? palette.color(QPalette::Active, QPalette::Highlight) : QColor(Qt::white));
    const QIcon icon = source->gridItemIcon(item);
    if (!icon.isNull())
        icon.paint(painter, QRect(cell.left() + 5, cell.top() + 1, TFileGrid::kIconSize, TFileGrid::kIconSize));
    // The pen is saved and restored so the text colour chosen here does not carry over to the next
    // cell painted with the same painter.
    painter->save();
    painter->setPen(marked                       ? palette.color(QPalette::Active, QPalette::HighlightedText)
                    : source->gridItemDimmed(item) ? palette.color(QPalette::Disabled, QPalette::WindowText)
                                                   : palette.color(QPalette::Active, QPalette::WindowText));
    // The name starts 25 pixels in (5 margin + 16 icon + 4 gap); for a cell narrower than 25
    // pixels the width is clamped to 0.
    const QRect text(cell.left() + 25, cell.top(), std::max(cell.width() - 25, 0), cell.height());
    DrawTextEllipsis(*painter, text, text.left(), text.top(), source->gridItemName(item),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    painter->restore();
}

// ---- TFileGrid

TFileGrid::TFileGrid(IFileGridSource* source, QWidget* parent) : QTableView(parent) {
    // The view owns both the model and the delegate through Qt parenting.
    model_ = new TFileGridModel(this);
    model_->source = source;
    setModel(model_);
    setItemDelegate(new TFileGridDelegate(model_, this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultSectionSize(kDefaultColumnWidth);
    // A minimum of 1 lets setCellWidth and the row height apply sizes below the header's usual
    // minimum.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    // Row height is the larger of icon + 4 and font height + 6: a 17 pixel font gives 23.
    verticalHeader()->setDefaultSectionSize(std::max(kIconSize + 4, fontMetrics().height() + 6));
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    // The source keeps the marks, so the view only moves the current cell.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWordWrap(false);
    setTabKeyNavigation(false);
    // Every change of current index, whether from input or from setCurrentCell, goes through
    // currentCellChanged.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { currentCellChanged(current); });
}

int32_t TFileGrid::rowHeight() const { return verticalHeader()->defaultSectionSize(); }

void TFileGrid::setCellWidth(int32_t width) { horizontalHeader()->setDefaultSectionSize(std::max(width, 1)); }

int32_t TFileGrid::cellWidthFor(const std::string& name) const {
    // 25 pixels for the icon's room, the text's advance, and an 8 pixel margin: an 80 pixel name
    // needs 113.
    return 25 + fontMetrics().horizontalAdvance(QString::fromStdString(name)) + 8;
}

int32_t TFileGrid::fittingRows(int32_t itemCount) const {
    const int32_t h = std::max(rowHeight(), 1);
    const QRect area = contentsRect();
    int32_t rows = std::max(area.height() / h, 1);
    // Columns are rounded up. With 200 px height, 20 px rows and 95 items, that gives 10 rows and
    // 10 columns. At 120 px each, 1200 px exceeds an 800 px width, so the scroll bar's extent (say
    // 16) leaves 184 px, which is 9 rows; the column count is not computed again.
    const int64_t columns = itemCount > 0 ? (int64_t{itemCount} + rows - 1) / rows : 0;
    if (columns * horizontalHeader()->defaultSectionSize() > area.width()) {
        // The columns need the scroll bar, which takes its height from the rows.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        rows = std::max((area.height() - bar) / h, 1);
    }
    return rows;
}

void TFileGrid::setCurrentCell(int32_t column, int32_t row) {
    // A move made by code always reports Ctrl as not held.
    ctrlHeld_ = false;
    if (column < 0 || row < 0) {
        // Clearing emits currentChanged with an invalid index, which currentCellChanged ignores,
        // so nothing is reported.
        selectionModel()->clearCurrentIndex();
        return;
    }
    // Making the cell that is already current emits no currentChanged, so onSelectCell is not
    // called for it.
    setCurrentIndex(model_->index(row, column));
}

void TFileGrid::repaintCells() { viewport()->update(); }

void TFileGrid::mousePressEvent(QMouseEvent* event) {
    // Set only while the base handler runs, since currentChanged fires inside it; reset afterwards
    // so later moves not caused by this event see no Ctrl.
    ctrlHeld_ = (event->modifiers() & Qt::ControlModifier) != 0;
    QTableView::mousePressEvent(event);
    ctrlHeld_ = false;
}

void TFileGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // Cells past the last item are still valid indexes, so a double click there also calls
    // onDblClick.
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid() && onDblClick)
        onDblClick();
}

void TFileGrid::keyPressEvent(QKeyEvent* event) {
    ctrlHeld_ = (event->modifiers() & Qt::ControlModifier) != 0;
    QTableView::keyPressEvent(event);
    ctrlHeld_ = false;
}

void TFileGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Runs after the base handler, so contentsRect already has the new size when onResize calls
    // fittingRows.
    if (onResize) onResize();
}

void TFileGrid::currentCellChanged(const QModelIndex& current) {
    // An invalid current index (cleared, or dropped by a model reset) is never reported.
    if (!current.isValid() || !onSelectCell) return;
    onSelectCell(current.column(), current.row(), ctrlHeld_);
}
