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
class QTimer;

class TProgressForm : public QDialog {
public:
    explicit TProgressForm(QWidget* parent = nullptr);

    // Keeps the text and shows it in Label1 / Label2.
    void SetTitle(const std::string& text);
    void SetStatusLine(const std::string& text);
    // A line above the status text, for this showing (empty: none): what the operation is doing and why, where the
    // status line names only its current step (the save of what a cancelled search found: how far it is, and what a
    // second Cancel does). Like the texts, one set before the showing is shown by it.
    void SetLeadLine(const std::string& text);
    // Whether the operation's reads pass an unreadable area of the medium (the engine says so from their first failing
    // read until they succeed again): meanwhile the status line says so ("progressfrm_unreadablearea") below its own
    // text, and the estimate says that it is being estimated. The caller may clear unreadableAreaNote where its
    // operation starts over from the medium's beginning.
    void SetUnreadableAreaNote(bool passing);
    // The percentage with the bar and the estimated remaining time of the pass over the medium under way; -1 means
    // unknown (a moving bar, no estimate, and the next percentage begins a pass). Within a pass the bar never goes
    // back: a percentage below the highest one shown since the pass began shows that one (reads that come back for
    // blocks they skipped report from the far end inward). Values above 100 count as 100, below 0 as 0; NaN counts as
    // unknown.
    //
    // The estimate is the time the rest of the pass takes at the pace the medium showed over its last steps (the
    // percentages that moved the bar, on a monotonic clock, over about the last 10 s), not at the average since the
    // pass began: a pass of hours has no one pace (a card that failed for minutes, areas that read slower than the
    // rest). Between two steps it counts down. It is shown only where that pace was measured; otherwise it says that
    // it is being estimated:
    // - until the pace has been measured over two steps and a second at least since the pass began, or since the
    //   measure started again (a step whose pace differs from the pace measured before it by more than twice starts
    //   it again from the step before it: a card that reads on at full speed behind the slow reads that came back
    //   for what an area left, a card that slowed down);
    // - while the reads pass an unreadable area (SetUnreadableAreaNote): the measure starts again behind it;
    // - while no step has come for several times the medium's own recent interval between steps (a read that stalls
    //   without failing, a card that stopped answering): the measure starts again at the next step. A card that is
    //   slow all the time, whose steps come seconds apart, keeps its figure between them;
    // - behind such a disturbance, while the pace measured is below half the one measured before it, until it has
    //   been measured over the whole recent time: the reads behind an area come back for what they skipped one block
    //   at a time, and grow again from single blocks, before the medium reads at its own pace.
    void SetProgress(double percent);
    // Shows the estimate as of now: a stall shows as one while no progress event comes (the window's timer calls it
    // while the window shows).
    void refreshEstimate();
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
    std::string leadText;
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
    // Shows the percentage (0..100, at least the pass's highest) with the bar and the estimate.
    void showPercent(double percent);
    // A pass begins (the showing, an unknown percentage, BeginPass): its measure starts at 0 %, now.
    void startPass();
    // Keeps a percentage shown at a time (monotonic milliseconds) for the measure of the pace (see SetProgress).
    void notePercent(int64_t now, double percent);
    // The measure starts again from the percentage at now, behind a disturbance (an unreadable area, a stall).
    void startMeasureAgain(int64_t now, double percent);
    // The pace of the steps measured (percent per millisecond), or 0 where they are too few or span too little.
    double measuredPace() const;
    // The time no step may exceed before the pass counts as stalled: several times the recent interval between steps.
    int64_t stallAfterMs() const;
    // The remaining time of the pass in milliseconds as measured at now, or -1 where it is not measured.
    int64_t remainingMs(int64_t now) const;
    // Label3: the estimate as of now.
    void showEstimate(int64_t now);
    // Label2: the lead line, the status text shown, and the note below it while it is on.
    void showStatusLine();
    // Makes the window as high as its texts need (at least its designed height).
    void fitHeight();
    std::string shownStatus_;
    std::string shownLead_;
    // The highest percentage shown since the pass began; -1 before its first one.
    double passHighest_ = -1;
    // The steps the pace is measured by, oldest first: the percentage it is measured from (the base), then each
    // percentage that moved the bar since.
    struct Sample {
        int64_t ms;
        double percent;
    };
    std::deque<Sample> steps_;
    // The pace last taken for the medium's, and the one measured before the last disturbance while the pace behind it
    // is not taken yet (0: none).
    double measuredPace_ = 0;
    double paceBefore_ = 0;
    QTimer* estimateTimer_;
};

// The program's progress window (null outside the program's run).
extern TProgressForm* ProgressForm;
