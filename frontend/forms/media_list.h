#pragma once
// TMediaList: the start screen's list of media, as the keyboard works it. The keys that move the frame (arrows,
// Page Up and Down, Home, End, first letters) choose the row they move to: the framed row is always the chosen
// one (also where the frame cannot move on, at the list's ends); End chooses the last row also in a list that frames
// no row yet. Return or Enter hands the framed row to onReturn as it is (chosen or not), Space the framed row to
// onSpace (having chosen it). While a key chooses a row, choosingByKey() is true, so that the row that opens a file
// dialog opens it on Return or Space (or a click), never when the arrows pass over it.
//
// The keys act only on a frame the user can see: with no row framed, Space and Return do nothing (the list frames no
// row by itself, neither for a key nor when it takes the focus); on a framed row not wholly shown they show it
// (scrolling the list as little as it takes) and do nothing else. Until the machine's media are listed (awaitMedia,
// then mediaListed) no row is framed: the rows shown meanwhile may be the ones of an earlier look. Then the first row
// is framed, nothing chosen, unless the user framed a row meanwhile.
//
// The rows may be made anew while the user works the list (the machine's media come and go). What the user points at
// or has framed stays where it is over such a rebuild (sight, then restoreSight): each row names its medium
// (kMediumRole, any value that tells the rows apart; none for a row whose medium has gone), and the row under the
// pointer stays under it, or else (the pointer away from the rows) the first row shown stays first; but until the
// machine's media are listed a list shown from its top stays so, as the rows shown before (the image-file row alone,
// on the first visit) name no medium the user looked for, and a pointer that rests where it was as the page opened
// (where the button that opened it was) points at no row the user aimed at: the rows the look brings in above it do
// not scroll the list. The framed row stays framed by its medium, the chosen row
// chosen; a framed row wholly shown before a rebuild is wholly shown after it, the list scrolling as far as it takes
// where rows came or went above it. A row whose medium went is stood for by the row now in its place (the one that
// follows the last row before it that stays). When the framed row's medium went, the frame goes to the row in its
// place and nothing is chosen.
// GUI thread only.

#include <functional>
#include <vector>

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

    // The role of a row's medium (see the top).
    static constexpr int kMediumRole = Qt::UserRole + 1;
    // The list as the user sees it, by the rows' media.
    struct Sight {
        std::vector<QVariant> media;  // each row's
        int framed = -1;
        int chosen = -1;
        int anchor = -1;      // the row that keeps its place on the screen
        int anchorShown = 0;  // its place: rows shown above it
        bool keepsTop = false;     // the list shows its top, and stays so
        bool framedShown = false;  // the framed row was wholly shown
    };
    Sight sight() const;
    // Puts the sight back on the rows made since it was taken: the framed row, the chosen one, and the anchor's place
    // on the screen. Emits no selection change: gives the chosen row (-1: none).
    int restoreSight(const Sight& sight);
    // The first row shown (-1: none), and the row under the pointer (-1: the pointer is not over a row of the list).
    int firstShownRow() const;
    int rowUnderPointer() const;
    // Whether the row is wholly shown.
    bool rowShown(int row) const;
    // Frames the first row, choosing none, and shows it; none until the machine's media are listed.
    void frameFirstRow();
    // The machine's media are being looked at: from now on no row is framed until mediaListed.
    void awaitMedia();
    // They are listed: the first row is framed (nothing chosen, nothing scrolled) unless a row is framed already.
    void mediaListed();
    bool awaitingMedia() const { return awaitingMedia_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // Sets the frame (and the choice) on the list's own account.
    template <typename Set>
    void setFrameQuietly(Set set);

    bool choosingByKey_ = false;
    bool awaitingMedia_ = false;
    QPoint pointerAtAwait_;  // where the pointer was as the machine's media were awaited (global)
};
