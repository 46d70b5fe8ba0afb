#pragma once
// TFileGrid: the results window's list of found files, a grid filled column by column. Cell (column c, row r)
// shows item c x rows + r; the grid has as many rows as fit into its height (at least one) and as many
// columns as the items need, and scrolls sideways. Each cell shows the file-type icon and the name of its
// item, highlighted when the item is marked.
//
// The grid holds no items and no widgets per item: it is a QTableView over TFileGridModel, which knows only
// the grid's shape, and TFileGridDelegate asks the grid's source (IFileGridSource, the window) for a cell's
// name, icon and mark while painting. Headers are hidden, all sections have one size, so a million items
// cost a model reset and the cells on screen.
//
// Selection is the source's business: the view selects nothing itself. When the current cell changes (a
// click, a key, or setCurrentCell) the grid reports it through onSelectCell with the column, the row and
// whether Ctrl was held for the click or key that moved it. GUI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include "frontend/qt/text_ellipsis.h"

class QIcon;

// What the grid shows of an item (index 0 .. itemCount-1).
class IFileGridSource {
public:
    virtual ~IFileGridSource() = default;
    virtual int32_t gridItemCount() const = 0;
    // The name as shown, and the part of it that gives way where the cell is too narrow (a mark beside a file's name
    // stays whole).
    virtual TShortenableText gridItemName(int32_t index) const = 0;
    // The item's file-type icon (a null icon: none).
    virtual QIcon gridItemIcon(int32_t index) const = 0;
    virtual bool gridItemMarked(int32_t index) const = 0;
    // Whether the item's name is written in grey (a file that is not all there).
    virtual bool gridItemDimmed(int32_t) const { return false; }
};

// The grid's shape: rows x columns cells over itemCount items; cells past the last item stay empty.
class TFileGridModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setShape(int32_t rows, int32_t columns, int32_t itemCount);
    int32_t rows() const { return rows_; }
    int32_t columns() const { return columns_; }
    // The item of a cell, or -1 for a cell past the last item.
    int32_t itemAt(int32_t column, int32_t row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    IFileGridSource* source = nullptr;

private:
    int32_t rows_ = 0;
    int32_t columns_ = 0;
    int32_t itemCount_ = 0;
};

// Paints a cell: white or the highlight colour, the icon 5 pixels right and 1 pixel below the cell's corner,
// the name from 25 pixels on, vertically centred and shortened with "..." where it would pass the cell's edge, the
// part the source names giving way (in grey for a dimmed item).
class TFileGridDelegate : public QStyledItemDelegate {
public:
    TFileGridDelegate(TFileGridModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TFileGridModel* model_;
};

class TFileGrid : public QTableView {
public:
    static constexpr int kDefaultColumnWidth = 120;
    static constexpr int kIconSize = 16;

    explicit TFileGrid(IFileGridSource* source, QWidget* parent = nullptr);

    TFileGridModel* gridModel() const { return model_; }
    int32_t rowHeight() const;
    // Sets the width of every column (kDefaultColumnWidth until then).
    void setCellWidth(int32_t width);
    // The width a cell needs for a name of this text: the icon's room before it and a margin after it.
    int32_t cellWidthFor(const std::string& name) const;
    // The rows that fit into the grid's height for this many items (at least one); the height left by the
    // horizontal scroll bar when the columns need it.
    int32_t fittingRows(int32_t itemCount) const;
    // Makes the cell current (reported through onSelectCell, without Ctrl), or none for (-1, -1).
    void setCurrentCell(int32_t column, int32_t row);
    // Repaints every visible cell (marks changed).
    void repaintCells();

    // The current cell moved to (column, row); ctrl: Ctrl was held for the click or key that moved it.
    std::function<void(int32_t column, int32_t row, bool ctrl)> onSelectCell;
    std::function<void()> onDblClick;
    std::function<void()> onResize;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void currentCellChanged(const QModelIndex& current);

    TFileGridModel* model_;
    // Ctrl held for the input event being handled.
    bool ctrlHeld_ = false;
};
