#pragma once
// TProgressForm: the one modal progress window of the program, shared by every long operation (scan, save,
// backup, wipe): animation picture, title and status lines, percentage with a bar, estimated remaining time
// and Cancel. Created once at start-up and reused; GUI thread only.
//
// The caller sets animationName, the title and status texts (SetTitle, SetStatusLine), the caption and the
// Cancel button's text, starts its engine operation and runs the window with exec(). Its listener feeds
// SetProgress and reads `cancelled`; the operation's end event calls Close. Every showing starts afresh: the
// texts set for it are shown once and forgotten, so the next showing is empty unless the caller sets them
// anew. Escape is the keyboard's Cancel: it does what the button does, while the button can be pressed. The user can
// close the window (close box, Escape) only after Cancel.
//
// Minimising the window minimises the results window too; restoring it restores the results window (and the
// results window restores this one, TMainForm::changeEvent).

#include <deque>
#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressForm : public QDialog {
public:
    explicit TProgressForm(QWidget* parent = nullptr);

    // Keeps the text and shows it in Label1 / Label2.
    void SetTitle(const std::string& text);
    void SetStatusLine(const std::string& text);
    // Whether the operation's reads pass an unreadable area of the medium (the engine says so from their first failing
    // read until they succeed again): meanwhile the status line says so ("progressfrm_unreadablearea") below its own
    // text, and the estimate says that it is being estimated. The caller may clear unreadableAreaNote where its
    // operation starts over from the medium's beginning.
    void SetUnreadableAreaNote(bool passing);
    // The percentage with the bar and the estimated remaining time of the pass over the medium under way; -1 means
    // unknown (a moving bar, no estimate, and the next percentage begins a pass). Within a pass the bar never goes
    // back: a percentage below the highest one shown since the pass began shows that one (reads that come back for
    // blocks they skipped report from the far end inward). Values above 100 count as 100, below 0 as 0; NaN counts as
    // unknown. The estimate goes by the pace of the pass's last reads: the percentage gained since about 10 s ago
    // (measured in milliseconds), counted from the latest percentage at least that old. The time before the pass
    // first moved and the time its reads spent passing an unreadable area do not count: the measure starts again
    // from the last percentage shown before the reads succeeded again. The estimate waits until that measure has
    // gained something over at least a second: until then it says that it is being estimated.
    void SetProgress(double percent);
    // A new pass over the medium begins (a backup's later passes, after its first one copied the whole medium): the
    // bar starts again from 0, and the estimate is measured from now. Each showing begins with a pass of its own.
    void BeginPass();
    // Ends the modal run (the operation is over): closing is allowed from now on.
    void Close();

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* LabelProgress;
    QProgressBar* ProgressBar1;
    QLabel* Label3;
    QPushButton* BitBtnCancel;

    std::string animationName;
    std::string titleText;
    std::string statusText;
    bool unreadableAreaNote = false;
    bool cancelled = false;
    bool canClose = false;
    // Called by Cancel, when set: the caller's way to stop its operation at once. The caller sets it before the
    // window runs and clears it afterwards.
    std::function<void()> onCancel;

    void BitBtnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    // Escape presses Cancel while it can be pressed.
    void keyPressEvent(QKeyEvent* event) override;
    // The close box and Escape end up here; refused until canClose.
    void reject() override;

private:
    void FormCreate();
    void DoShow();
    void FormActivate();
    bool FormCloseQuery();
    // Forgets the texts of the last showing and starts again at 0 %, not cancelled, not closable.
    void reset();
    // Shows the percentage (0..100, at least the pass's highest) with the bar and the estimate at the pace of the
    // pass's last reads.
    void showPercent(double percent);
    // A pass begins (the showing, an unknown percentage, BeginPass): its measure starts at 0 %, now.
    void startPass();
    // Keeps a percentage shown at a time (wall clock milliseconds) for the measure of the pace (see SetProgress).
    void notePercent(int64_t now, double percent);
    // Label2: the status text shown, and the note below it while it is on.
    void showStatusLine();
    std::string shownStatus_;
    // The highest percentage shown since the pass began; -1 before its first one.
    double passHighest_ = -1;
    // The percentages the pace is measured by, oldest first: the one it is measured from, and those since.
    struct Sample {
        int64_t ms;
        double percent;
    };
    std::deque<Sample> recent_;
};

// The program's progress window (null outside the program's run).
extern TProgressForm* ProgressForm;
