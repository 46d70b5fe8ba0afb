#pragma once
// TMediaList: the start screen's list of media, as the keyboard works it. The keys that move the frame (arrows,
// Page Up and Down, Home, End, first letters) choose the row they move to: the framed row is always the chosen
// one (also where the frame cannot move on, at the list's ends); End chooses the last row also in a list just
// filled, which frames no row yet. Return or Enter hands the framed row to onReturn as it is (chosen or not: the
// list frames its first row by itself when it takes the focus), Space the framed row to onSpace (having chosen it). While a key chooses a row, choosingByKey() is true, so that
// the row that opens a file dialog opens it on Return or Space (or a click), never when the arrows pass over it.
// GUI thread only.

#include <functional>

#include <QListWidget>

class TMediaList : public QListWidget {
public:
    explicit TMediaList(QWidget* parent = nullptr) : QListWidget(parent) {}

    std::function<void(int row)> onReturn;
    std::function<void(int row)> onSpace;

    // A key is choosing the row (the selection changes because of it).
    bool choosingByKey() const { return choosingByKey_; }
    // Chooses the framed row, as a key does.
    void chooseFramedRow();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:

    bool choosingByKey_ = false;
};
