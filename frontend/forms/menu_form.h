#pragma once
// TMenuForm: the start screen, the window the user meets first: a logo, a heading, and two pages, the tasks
// (three recoveries, backup, wipe, help, and Exit below them) and the media list. Closing it, by Exit or by
// the window's close box, closes the results window, which ends the program. GUI thread only.
//
// The three recovery tasks set the carving filter on the results window's engine and hand the chosen medium
// to the results window, which runs the recovery. "Backup Media" and "Wipe Media" run here, each on an
// engine facade of its own made for the one operation, with this window as its listener and the progress
// window shown modally until the operation's end event closes it. A backup or wipe that fails is reported in
// an error box; one that cannot even start shows no progress window, only the error box. A backup that wrote
// zeros into the image in place of blocks the medium could not give says so in a warning (in the error box
// when it failed as well).
//
// The media list shows the results window's disk manager: its disks and partitions (fixed disks only on
// request; a row names its medium whole (medium_name.h): a partition's carries its disk's name, "DISK04 Part00 (FAT)
// (63.00M)", an image file's its folder where another image reads the same), the machine's media that do
// not answer (from the system's facts, without a disk: nothing starts on them), the images the user opened (and a
// device node among them that does not answer), then the row that opens an image file. Every row of a disk carries
// it, borrowed from the disk manager.
//
// No read of a medium happens on this window's thread: every visit to the media page (and 'r') has the media
// lister (media_lister.h) look at the machine's media in the background, and while the page shows it looks again
// every 2 s, so that a card put in or pulled out shows or goes by itself. What it finds is merged in as it comes
// (a medium still there keeps its disk, its name, its place and its chosen row; a new one's rows go after the
// others), never while a task runs, from its Start to its last box: changes seen meanwhile apply afterwards.
// Before a disk that is gone is freed, the results window drops its found items and its engine's disk, which may be
// it. Start (or Return) pressed while a look is under way acts once it is merged, and only when the chosen row's
// disk is still listed and the page still shows: Back (or Escape) drops it, and the chosen row with it.
//
// On the task page the arrows move the focus over the task buttons as they stand, in rows (the three recoveries;
// backup, wipe and help; Exit): Up and Down to the button above or below (from Exit, which spans the columns, back
// up the column the focus came from), Left and Right along the row, and no further at the edges (no wrapping
// round).
//
// The window's keys act when a key reaches the window itself, that is when the window or a button has the
// focus (a control passes on the keys it has no use for): 'h' shows or hides the fixed disks, 'l' asks the
// language, 'r' rescans the media, 's' runs the screenshot tour (screenshot_tour.h); upper case acts like
// lower case. 'h' and 'r' act on the media page also when the media list has the focus; the list keeps the
// other letters (its search by first letters). Return presses the focused button, like Space. In the media list
// the keys that move the frame choose the row they move to (media_list.h); Return starts the task on the chosen
// medium as Start does, and does nothing on a row that is only framed, not chosen (while Start is grey); the
// image-file row opens its file dialog on Return or Space (or a click), never when the arrows pass over it. Escape
// on the media page goes back to the task page, as Back does. The focused control shows its frame from the start,
// not only after a first Tab. When the media page opens the list has the focus and shows its top, and the rows its look
// brings in do not scroll it (not even under a pointer resting where the button that opened the page was); once the
// look has listed the machine's media its first row is framed (not chosen: Start stays grey until a row is), and
// Space and Return act on it; before, they do nothing. They act only on a framed row the user sees: on one not wholly
// shown they show it and do nothing else. A list rebuilt as media come and go moves nothing the user points at or has
// framed: the row under the pointer stays under it (else the first row shown stays first), the framed and the chosen
// row stay so by their media (a medium that did not answer and then does is the same), a framed row shown stays
// shown; where the framed row's medium went, the frame goes to the row now in its place, and nothing is chosen.
//
// The image files the user opened through the last row stay listed until the program ends: every rescan of the
// media lists them again. A device node opened so is the medium in it now: opened and read in the background (its row
// shows it being looked at, and then the medium's row is chosen, or a box says why the node did not open), looked at
// again with the list until its medium answers, and opened again, it is listed as the medium it holds
// (media_lister.h). An image file is opened on this window's thread.
//
// The window's title names the medium of a task started here (a recovery, a backup or a wipe) while the task runs,
// from its Start to its last box, so that the title over the task's questions, its progress and its boxes names the
// medium they are about; otherwise it names no medium. The title, the questions and every box of a task name its
// medium as its row does, also where the engine's message names the disk by its own name; the wipe question adds
// the medium's size and where the machine holds it (a drive's node, an image's path), so that a slip shows.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "engine/recovery_events.h"
#include "frontend/forms/media_list.h"
#include "frontend/qt/image_list.h"

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QPainter;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class TDisk;
class TMediaLister;
class TDiskManager;
class TRecovery;
struct TOperationResult;

class TMenuForm : public QWidget, public IRecoveryEventListener {
public:
    // Values of taskMode.
    enum : int32_t { tmRecover = 0, tmWipe = 1, tmBackup = 2 };

    explicit TMenuForm(QWidget* parent = nullptr);
    ~TMenuForm() override;

    // Pictures of the window (once, at creation).
    void InitFormContents();
    // Every text in the current language; also after a language change.
    void updateFormContents();
    // Shows the window on its task page.
    void ChooseAction();
    // Shows the window on its media page with a fresh list; Start stays disabled until a row is chosen.
    void ChooseMedia();
    // Has the machine's media looked at anew in the background (the media whose look gave no disk included).
    void RefreshDiskList();
    // Rebuilds the media list from the disk manager; no row is chosen afterwards, the first framed, unless keepChoice,
    // which keeps what the user sees: the rows under the pointer or at the top, the framed row and the chosen one, by
    // their media (media_list.h).
    void updateDiskList(bool keepChoice = false);
    // Whether a look at the machine's media has not yet ended (its media listed, or shown as not answering).
    bool listingMedia() const;
    // Probes of media under way, also those given up on.
    int mediaProbesRunning() const;
    // Takes what the media lister found into the list (whatever page shows; never during a task).
    void mergeMediaList();
    // The texts of the media rows in the current language; the rows and the choice stay.
    void updateDiskListTexts();
    void setMode(int32_t mode);
    // Runs the chosen task on the disk.
    void startAction(TDisk* disk);
    // Run an image creation or a wipe to its end; true when it did all of its work.
    bool StartBackup(TDisk* disk, const std::string& fileName);
    bool StartWipe(TDisk* disk);
    // The body of both: a new facade with this window as its listener, the operation started on it (start
    // returns its worker, or null when the facade refused), the progress window run until the end event, the
    // facade freed, and a failure (also a refused start, which shows no progress window) in an error box.
    // warningOf, when given, asks the facade of an operation that ran for a warning (empty: none): it is shown
    // in a warning box, or below a failure's message in its error box. cancelledOf, when given, asks the facade
    // of a cancelled operation what it left behind: shown in a warning box, the warning below it; and of one that
    // ended because its medium stopped answering: shown in an error box, the warning below it. With
    // stopOnCancel, Cancel asks the worker to stop at once (its operation looks between its transfers), rather
    // than at the operation's next progress event. completedAfterCancelOf, when given, asks the facade of an
    // operation that did all of its work although Cancel was pressed (during its last transfer) what that means,
    // shown as a cancelled one's text is. failedOf, when given, words the end of an operation that ran and failed
    // (an error, an unreadable medium, a gone one without a cancelled one's text) in place of the engine's message,
    // from its result and its facade (which tells how far it got).
    using TFailureText = std::function<std::string(const TRecovery&, const TOperationResult&)>;
    bool runDiskOperation(const char* animation, const char* titleKey, const char* waitKey,
                          const std::function<TRecoveryThread*(TRecovery&)>& start,
                          const std::function<std::string(const TRecovery&)>& warningOf = {},
                          const std::function<std::string(const TRecovery&)>& cancelledOf = {},
                          bool stopOnCancel = false,
                          const std::function<std::string(const TRecovery&)>& completedAfterCancelOf = {},
                          const TFailureText& failedOf = {});

    // Event handlers.
    void BitBtnRecoverPhotosClick();
    void BitBtnRecoverAudioVideoClick();
    void BitBtnRecoverFilesClick();
    void BitBtnBackupMediaClick();
    void BitBtnWipeMediaClick();
    void BitBtnHelpClick();
    void BitBtnBackClick();
    void BitBtnStartClick();
    void ButtonExitClick();
    void ListViewMediaSelectItem();
    void ListViewMediaDblClick();
    // Return (returnKey) or Space on a media row: the image-file row opens its file dialog on either; Return on a
    // medium's row starts the task as Start does when that row is the chosen one, and does nothing otherwise.
    void ListViewMediaKeyAction(int row, bool returnKey);
    // A typed character; true when it was one of the window's keys.
    bool FormKeyPress(const QString& text);
    // The build stamp on the logo.
    void ImageLogoPaint(QPainter& painter);

    // The disk a media row stands for; null for the image-file row and outside the list.
    TDisk* diskOfRow(int row) const;

    // IRecoveryEventListener, for the facade of a backup or wipe.
    bool onProgress(double percent) override;
    void onNotify(int32_t code, const std::string& text) override;
    void onRecoveryThreadFinished(TRecoveryThread* thread) override;
    void onStatusLine(const std::string& text) override;
    int32_t onQuestion(const std::string& text) override;
    void diskListChanged() override;
    void onItemFound(TVolumeItem* item) override;
    void onTranslate(const std::string& key, std::string& text) override;
    void onRecoveryInfoMsg(const std::string& text, int32_t kind) override;
    int32_t onRecoveryDiskFull(const std::string& text, int64_t size) override;
    int32_t onScanPrepared(TRecoveryStatistic* statistic) override;

    QLabel* ImageLogo;
    QLabel* PanelLabel;
    QStackedWidget* PageControlMenu;
    QWidget* TabSheetChooseAction;
    QWidget* TabSheetChooseMedia;
    QToolButton* BitBtnRecoverPhotos;
    QToolButton* BitBtnRecoverAudioVideo;
    QToolButton* BitBtnRecoverFiles;
    QToolButton* BitBtnBackupMedia;
    QToolButton* BitBtnWipeMedia;
    QToolButton* BitBtnHelp;
    QPushButton* ButtonExit;
    TMediaList* ListViewMedia;
    QToolButton* BitBtnBack;
    QToolButton* BitBtnStart;
    QToolButton* BitBtnHelp2;
    TImageList ImageListMedia{32, 32};

    int32_t taskMode = tmRecover;
    // The disk of the chosen media row; borrowed from the results window's disk manager.
    TDisk* chosenDisk = nullptr;
    bool showFixedDisks = false;
    // Set by the screenshot tour: choosing the image-file row opens no file dialog.
    bool unattended = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The focused control shows its frame from the start: a person who works with the keys sees where they act
    // before a first Tab (a style shows it only once a key moved the focus).
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    // The first page with its heading, without showing the window.
    void showActionPage();
    // The heading of the page shown: whole, in a smaller size or on more lines where it is long.
    void setHeading(const QString& text);
    // The title naming that medium (titleMedium_ := it); without one, the program's name and version alone.
    void showMediumInTitle(const TDisk* medium);
    // The file dialog of the image-file row, queued by the selection handler; adds the chosen image and
    // selects its row, or forgets the choice when the dialog was cancelled.
    void chooseImageFile();
    // Queues that dialog (once; never for the screenshot tour).
    void queueImageDialog();
    // Selects the row of a disk that was just opened: its last partition, or the disk itself.
    void selectOpenedImage(TDisk* image);
    // An arrow key on a task button: the focus moves to the next button that way, or stays at the edge. False for
    // other keys and controls.
    bool moveAmongTasks(QObject* watched, const QKeyEvent* key);
    // The column of a task button that takes the focus (by any means), for the way back up from Exit.
    void rememberTaskColumn(QObject* watched);
    TDiskManager* diskManager() const;
    // The lister's timer: merges, and while the media page shows looks at the machine again every 2 s.
    void pollMedia();
    // Before disks of the list are freed: nothing here or in the results window may refer to them.
    void letGoOf(const std::vector<TDisk*>& disks);

    // The window's height with a heading of one line.
    int designedHeight_ = 0;
    // The task page's buttons by rows, each from left to right.
    std::vector<std::vector<QAbstractButton*>> taskRows_;
    // The column of the task button that last had the focus.
    int taskColumn_ = 0;
    // The medium the title names, borrowed from the disk manager; forgotten (the title's text kept) before the
    // manager's list changes.
    const TDisk* titleMedium_ = nullptr;
    // The image files opened through the last row, in the order they were first opened.
    std::vector<std::string> openedImages_;
    // Set by the end event of the running backup or wipe.
    bool operationEnded_ = false;
    // The facade of the backup or wipe that runs (null between them): its progress events say whether its reads pass
    // an unreadable area.
    const TRecovery* runningFacade_ = nullptr;
    // The sectors the running backup's later passes began with (the most they had left); -1 before they begin.
    int64_t laterPassesBlocks_ = -1;
    // How often the running backup's first pass had started over when the bar last showed it.
    int firstPassRound_ = 0;
    // The image-file row's dialog is queued and not yet shown.
    bool imageDialogQueued_ = false;
    std::unique_ptr<TMediaLister> mediaLister_;
    QTimer* mediaTimer_ = nullptr;
    int64_t lastLookMs_ = 0;
    // A task runs, from its Start to its last box: the media list stays as it is.
    bool taskUnderWay_ = false;
    // Start was pressed while a look was under way.
    bool startPending_ = false;
};

// The program's start screen (null outside the program's run).
extern TMenuForm* MenuForm;
