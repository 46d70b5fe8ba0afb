#pragma once
// TMainForm: the results window and the application's main window. It owns the engine facade of the recovery
// runs and the disk manager whose media the start screen lists, and it is the facade's event listener. It
// stays hidden from start-up until a recovery run shows it; closing it ends the program's message loop.
//
// A recovery run (scanAndRecover, main_run.cpp): a new numbered folder below resultsFolder, the scan with the
// progress window, every found file renamed to its index ("00000.jpg", ...) and saved into the folder, then
// the files in the grid (TFileGrid, filled column by column) and on the thumbnail page (TThumbBrowser). The
// marks of both pages are the thumbnail browser's; the preview shows the one marked file (main_preview.cpp).
// A medium that cannot be opened is not searched, and one of which the scan could read nothing ends the run
// with an error box instead of "no files found"; both say so. Actions and menus are in main_actions.cpp.
//
// Threads: GUI thread only, except onTranslate (any thread; it only reads the language table) and
// onGetThumbnail, which the thumbnail collector calls in its own thread. That one never touches `items` or
// the engine's items: it reads the run's snapshot (TResultsSnapshot), an immutable list of the saved files
// made when a run ends. The browser's count goes to 0 before the list or the engine's disk changes.
//
// Destruction frees the thumbnail browser (which ends its collector), then the facade (which asks a running
// worker to stop and waits for it, processing events meanwhile), then the disk manager, whose disks the facade
// may still have been reading.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>
#include <QMainWindow>

#include "engine/recovery_events.h"
#include "foundation/map.h"
#include "frontend/forms/file_grid.h"
#include "frontend/qt/image_list.h"
#include "frontend/thumbs/thumb_browser_owner.h"

class QAction;
class QLabel;
class QMenu;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolBar;
class TDisk;
class TDiskManager;
class TPreviewImage;
class TRecovery;
class TThumbBrowser;
class TVolumeItem;

// How the save of a run left a found file: saved whole, in part (its file holds only part of it), or not at all
// (the destination filled up before it, it could not be written, the save was cancelled before it); damaged: saved
// whole, with zeros in place of what the medium could not give.
enum class TSavedAs : uint8_t { whole, notWhole, notSaved, damaged };
// Whether the file holds less than the found file (in part or not at all).
inline bool SavedShort(TSavedAs as) { return as == TSavedAs::notWhole || as == TSavedAs::notSaved; }

// The saved files of the last run as the thumbnail collector reads them: made once when a run ends, never
// changed afterwards, shared by whoever still holds it.
struct TResultsSnapshot {
    struct Entry {
        std::string fileName;  // the saved file's path
        std::string mime;
        TSavedAs savedAs = TSavedAs::whole;
    };
    std::vector<Entry> entries;
    // The thumbnail of the entries not saved (NotSavedPicture; null when every file was saved).
    QImage notSavedPicture;
};

// The thumbnail of a file that was not saved: the words (the language file's) on a plain card of a thumbnail's
// size, as large as they fit. GUI thread.
QImage NotSavedPicture(const std::string& words);

class TMainForm : public QMainWindow,
                  public IRecoveryEventListener,
                  public IThumbBrowserOwner,
                  private IFileGridSource {
public:
    // The found-files count in the status bar is recomputed at most this often while a scan finds files; files
    // found within the pause are counted at the scan's next event once it is over, or at its next step.
    static constexpr int64_t kFoundCountIntervalMs = 500;
    // ... and no sooner than this many times the last count's own time after it.
    static constexpr int64_t kFoundCountCostFactor = 20;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Pictures, once at creation.
    void InitFormContents();
    // Texts in the current language (at start-up and after every language change).
    void UpdateFormContents();
    // "[appname] long" and "major.minor.build.revision" from [version] (defaults 0), and " - <medium>" (its whole
    // name, as its media row reads) while the engine has a disk.
    std::string getCaptionText() const;
    // The same caption naming the medium given (none: no medium). A run names its medium from its start on, before
    // the engine has it.
    static std::string captionText(const TDisk* medium);

    // ---- The recovery run (main_run.cpp)

    // The run on `disk` (chosen on the start screen): scan, save, then the results are shown.
    void scanAndRecover();
    // Offers to delete the files that earlier runs saved in the session folders they made below resultsFolder
    // (session_folders.h); nothing else there is asked about or touched.
    void checkEmptyDestPath();
    // Asks for another folder while resultsFolder has less free space than the disk's size.
    void determineDestPath();
    // runNumber := the lowest number from 0 whose folder below resultsFolder does not exist.
    void findFreeSessionDir();
    // resultsFolder/runNumber, and the saved path of an item in it.
    std::string getDestPath() const;
    std::string getItemFileName(TVolumeItem* item) const;
    // Forgets the last run's found files (the list and what the views show of them) and lets the engine drop
    // its disk, which frees them. Called before the disk manager's list changes (refresh, Wipe Media), since
    // the engine may still be reading a disk of that list.
    void dropFoundItems();
    // recovery->setDisk(disk) on a thread of its own, the window's events handled meanwhile; its result.
    bool setDiskOffTheWindowsThread();

    // ---- The results (main_form.cpp, main_preview.cpp)

    // Fits the grid's rows to its height (at least one) and its columns to the items.
    void RecalcDrawGridFileList();
    void DrawGridFileListSelectCell(int32_t column, int32_t row, bool ctrl);
    // Makes the item current and shows its preview; nothing when it is current already.
    void setCurrItem(TVolumeItem* item);
    void ShowPreview();
    // The index of the file-type icon of that name; the photo icon's for unknown names, -1 when that is
    // missing too.
    int32_t getMimeIconIndex(const std::string& iconName) const;
    // The lower-case icon name of the engine's file-type table for a MIME type.
    std::string iconNameOf(const std::string& mime) const;
    // The file type's description for a person in that table ("JPEG image"); empty for a type it does not know.
    std::string kindOf(const std::string& mime) const;
    // The current item follows the marks: the one marked item, none when nothing is marked, unchanged when
    // more than one is.
    void currentItemFromMarks();
    void showFilesPage(QWidget* page);
    // Hands `items` to the views: the collector's snapshot, the thumbnail browser's count (waiting until the
    // browser has taken it, so that the items can be marked at once) and the grid.
    void showResults();

    // ---- Actions (main_actions.cpp)

    // The actions on found files are enabled only when they have something to act on: Preview (the pages of
    // the files) with files listed, Folder when the run saved a file into its folder, Open and Properties with a
    // current file. Open and Properties of a file that was not saved say so.
    void updateActionStates();

    void ActionRescanExecute();
    void ActionPreviewExecute();
    void ActionOpenExecute();
    void ActionPropertiesExecute();
    void ActionPathExecute();
    void ActionSelectAllExecute();
    void ActionUpgradeExecute();
    void ActionHelpExecute();
    void ActionAboutExecute();
    void ActionWebSiteExecute();
    void TrackBarThumbnailsChange();
    void TimerSpinnerTimer();
    // The properties window's text for an item: name (marked as in the grid when the file was not saved whole),
    // size ("not saved" for a file the run did not save), MIME type and the type's description, one padded label a
    // line.
    std::string propertiesText(TVolumeItem* item) const;

    // ---- IRecoveryEventListener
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

    // ---- IThumbBrowserOwner (onGetThumbnail in the collector thread)
    void onGetThumbnail(int32_t index, QImage& picture) override;
    void onGetCaption(int32_t index, TShortenableText& caption) override;
    void onSelectionChanged(int32_t index, bool selected) override;
    void onClick(int32_t index) override;
    void onDblClick(int32_t index) override;
    void onBusy(bool busy) override;

    // The snapshot the thumbnail collector reads (any thread).
    std::shared_ptr<const TResultsSnapshot> snapshot() const;

    // ---- Controls (objectNames as named here)
    QToolBar* ToolBar1;
    QAction* ActionRescan;
    QAction* ActionPreview;
    QAction* ActionProperties;
    QAction* ActionOpen;
    QAction* ActionSave;
    QAction* ActionSelectAll;
    QAction* ActionPath;
    QAction* ActionUpgrade;
    QAction* ActionHelp;
    QAction* ActionAbout;
    QAction* ActionWebSite;
    QAction* ActionExit;
    QAction* MenuItemList;
    QAction* MenuItemThumbnails;
    QMenu* MenuFile;
    QMenu* MenuView;
    QMenu* MenuHelp;
    QStackedWidget* PageControlPreview;
    QWidget* Panel1;
    TPreviewImage* ImagePreview;
    QLabel* LabelNote1;
    QSplitter* Splitter1;
    QStackedWidget* PageControlFiles;
    QWidget* TabSheetFileList;
    TFileGrid* DrawGridFileList;
    QWidget* TabSheetThumbnails;
    QWidget* PanelThumbnails;
    QWidget* Panel3;
    QSlider* TrackBarThumbnails;
    QLabel* ImageSpinner;
    QLabel* StatusPanels[3];
    // Under the files, while the run's folder holds a file it saved: that folder.
    QLabel* LabelDestFolder;
    QTimer* TimerSpinner;
    TImageList ImageListFileList{TFileGrid::kIconSize, TFileGrid::kIconSize};
    TImageList ImageListActions{64, 64};
    TImageList ImageListSpinner{16, 16};

    // ---- Fields
    std::string resultsFolder;
    int32_t runNumber = 0;
    int32_t spinnerFrame = 0;
    TThumbBrowser* thumbBrowser = nullptr;  // owned (a child of PanelThumbnails)
    // The last run's found files, in the engine's order; borrowed from the engine's tree of found items.
    std::vector<TVolumeItem*> items;
    // How the save left each of them (same order; whole where the save named nothing).
    std::vector<TSavedAs> savedAs;
    // The medium's failed reads when this run started.
    int64_t readErrorsAtStart_ = 0;
    TVolumeItem* currItem = nullptr;
    int32_t lastSelectedIndex = -1;
    int32_t previewSerial = 0;
    TMap<std::string, int32_t> mimeIconMap;
    std::unique_ptr<TDiskManager> diskManager;
    std::unique_ptr<TRecovery> recovery;
    TDisk* disk = nullptr;  // the medium chosen on the start screen; borrowed
    bool unattended = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Restoring this window restores the progress window too.
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void createControls();
    void createActions();
    void loadMimeIcons();
    // Runs the progress window until the engine's worker ends (or the user closes it after Cancel); nothing
    // when the worker has ended already.
    void runProgressWindow(const char* animation);
    // Forgets every view of the found files (before `items` or the engine's disk changes).
    void clearResultViews();
    // LabelDestFolder in the current language, shown exactly while the run's folder holds a file it saved.
    void showDestFolder();
    // The run saved a file of the list (whole or in part) into its folder.
    bool savedAnyFile() const;
    // The found files below the engine's root item, shown in the status bar. Only while the engine's worker
    // waits for this window (in one of its events), or has ended: the tree holds still then.
    void countFoundFiles();
    // The count, when files were found since the last one and the pause after that one is over (or
    // evenWithinThePause).
    void countFoundFilesWhenDue(bool evenWithinThePause);
    // The reads of the engine's medium that failed in this run, so far (each read of the device that failed, from
    // the run's start): the one count the status bar and the message about an unreadable medium show.
    int32_t failedReads() const;
    void showFailedReads();
    // Every marking operation goes to the thumbnail browser.
    bool isMarked(int32_t index) const;
    // How the save left the item at the index, or the item of the list.
    TSavedAs savedAsOf(int32_t index) const;
    TSavedAs savedAsOf(const TVolumeItem* item) const;
    // The index of the item in the list; -1 when it is not listed.
    int32_t indexOf(const TVolumeItem* item) const;
    // The name the grid and the thumbnails show: the item's, marked when it was not saved whole or may be damaged.
    std::string shownName(int32_t index) const;
    std::string shownName(const TVolumeItem* item) const;
    // shownName with the item's name as the part that gives way where it does not fit: the mark shows whole.
    TShortenableText shownNameParts(int32_t index) const;
    // The grid's column width: the default, or as wide as the longest marked name needs.
    int32_t gridColumnWidth() const;
    // savedAs from what the save told of each item (every item not saved when the save never ran).
    void noteHowItemsWereSaved(bool saveRan);
    // The box after a save that stopped at a full destination: the folder, the files saved and not saved, and
    // the file it cut.
    std::string destinationFullMessage() const;
    // The box after a search the user cancelled: the medium (its whole name), the files found and their folder, and
    // those not saved whole or saved with zeros in place of what the medium could not give, each once.
    std::string scanCancelledMessage(const std::string& medium) const;
    // The progress window's line over the save of what a cancelled search found, with the files it saved so far.
    std::string savingAfterCancelLine(uint64_t saved) const;

    // IFileGridSource
    int32_t gridItemCount() const override;
    TShortenableText gridItemName(int32_t index) const override;
    QIcon gridItemIcon(int32_t index) const override;
    bool gridItemMarked(int32_t index) const override;
    bool gridItemDimmed(int32_t index) const override;

    mutable std::mutex snapshotLock_;
    std::shared_ptr<const TResultsSnapshot> snapshot_;
    // The worker of the running operation has sent its end event.
    bool operationEnded_ = false;
    // The user pressed Cancel in the progress window during the current operation.
    bool userCancelled_ = false;
    // The save under way saves what a cancelled search found: the progress window's line says so, how far it is, and
    // what a second Cancel does (savingAfterCancelLine).
    bool savingAfterCancel_ = false;
    // Wall-clock time of the last found-files count; INT64_MIN: none yet in this scan.
    int64_t lastFoundCountMs_ = INT64_MIN;
    // The pause between two counts: kFoundCountIntervalMs, longer when counting itself takes long.
    int64_t foundCountIntervalMs_ = kFoundCountIntervalMs;
    // Files were found since the last count.
    bool foundCountStale_ = false;
};

// The program's results window (null outside the program's run).
extern TMainForm* MainForm;
