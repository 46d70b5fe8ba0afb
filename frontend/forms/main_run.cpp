// TMainForm: the recovery run (the results folder, the scan, the new names, the save, the messages) and the
// engine's events.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <climits>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/engine_types.h"
#include "engine/operation_result.h"
#include "engine/options.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"
#include "foundation/vector.h"
#include "frontend/config.h"
#include "frontend/forms/main_form.h"
#include "frontend/medium_name.h"
#include "frontend/forms/progress_form.h"
#include "frontend/session_folders.h"
#include "frontend/qt/dialog_service.h"
#include "frontend/thumbs/thumb_browser.h"
#include "frontend/thumbs/thumb_collector.h"
#include "platform/clock.h"
#include "platform/main_thread_dispatcher.h"
#include "platform/native_file.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string appShortName() {
    const TConfig* config = GetConfig();
    return config ? config->read("appname", "short", "") : std::string();
}

// Damaged files the warning after a save names; the log names them all.
constexpr size_t kDamagedFilesShown = 5;
// The line break of the translated texts.
constexpr const char* kLineBreak = "\r\n";

// The first of count files, one native path a line, and how many more there are.
std::string fileList(const std::vector<std::string>& paths, int32_t count) {
    std::string names;
    const size_t shown = std::min(paths.size(), kDamagedFilesShown);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) names += kLineBreak;
        names += paths[i];
    }
    // The texts take 32-bit numbers.
    const int32_t more = count - static_cast<int32_t>(shown);
    if (more > 0) names += (shown > 0 ? kLineBreak : "") + translatef("save_FilesDamagedMore", {more});
    return names;
}

// The warning about the files of the last save that hold areas the medium could not give (saved as zeros):
// their count and the first of them. Empty when every file came back whole.
std::string damagedFilesWarning(const TSaveParams& save) {
    if (save.damagedCount <= 0) return std::string();
    return translatef("save_FilesDamaged", {save.damagedCount, fileList(save.damagedPaths, save.damagedCount)});
}

// The note about the files and folders of the last save that were saved under another name than their own: their
// count and the first of them, each with its own name. Empty when every one kept its name.
std::string renamedFilesNote(const TSaveParams& save) {
    if (save.renamedCount <= 0) return std::string();
    std::vector<std::string> entries;
    for (const TSaveParams::TRenamed& r : save.renamedItems)
        entries.push_back(translatef("save_FileRenamed", {r.savedPath, r.ownName}));
    return translatef("save_FilesRenamed", {save.renamedCount, fileList(entries, save.renamedCount)});
}

}  // namespace

std::string TMainForm::getDestPath() const {
    return IncludeTrailingPathDelimiter(resultsFolder) + std::to_string(runNumber);
}

std::string TMainForm::getItemFileName(TVolumeItem* item) const {
    return IncludeTrailingPathDelimiter(getDestPath()) + item->name;
}

void TMainForm::scanAndRecover() {
    GlobalLog(LL_INFO, "TMainForm.scanAndRecover");
    // The caption names this run's medium from the start: over the run's questions, its progress and its boxes; they
    // name it as its media row does.
    setWindowTitle(qs(captionText(disk)));
    const std::string medium = WholeMediumName(disk, diskManager.get());
    if (!isVisible()) {
        show();
        QCoreApplication::processEvents();
    }

    // The last run's results go, before anything changes the engine's disk.
    showFilesPage(TabSheetFileList);
    StatusPanels[0]->clear();
    StatusPanels[1]->clear();
    clearResultViews();
    setCurrItem(nullptr);
    ShowPreview();

    ForceDirectoriesUNC(resultsFolder);
    checkEmptyDestPath();
    determineDestPath();
    findFreeSessionDir();
    // Made and marked as this program's, so that a later run tells it from the user's own folders.
    CreateSessionFolder(resultsFolder, runNumber);
    // However the run ends: the medium is let go (the found files stay listed; a later run opens it again), and
    // a session folder that received no file goes.
    const auto endRun = [this] {
        recovery->releaseDisk();
        RemoveEmptySessionFolder(resultsFolder, runNumber);
    };

    if (ProgressForm) {
        ProgressForm->SetTitle(translatef("main_Scanning", {}));
        ProgressForm->SetStatusLine(translate("main_PleaseWaitScan"));
        ProgressForm->BitBtnCancel->setText(qs(translate("gui_Cancel")));
    }

    // The count of failed reads belongs to the listed disk, for as long as it is listed: this run's start from here.
    readErrorsAtStart_ = disk ? disk->getReadErrorCount() : 0;
    if (!setDiskOffTheWindowsThread()) {
        // A medium that cannot be opened (removed after it was listed) is not searched: a scan would only count
        // its failed reads and end with "no files found".
        ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"),
                       translatef("main_MediumNotOpened", {medium}),
                       translate("gui_OK"));
        endRun();
        showResults();
        return;
    }
    recovery->scanType = scanDeletedFiles;
    const TConfig* config = GetConfig();
    if (config) {
        recovery->setOption(config->read("scan", "limitMaxLostFileSize", recovery->getOption(LimitMaxLostFileSize)),
                            LimitMaxLostFileSize);
        recovery->scanParams->MaxLostFileSize =
            config->readInt64("scan", "MaxLostFileSize", recovery->scanParams->MaxLostFileSize);
    }
    recovery->scanParams->usedBlockMode = 1;
    recovery->enabledFileSystems = 1u << fsRaw;
    operationEnded_ = false;
    userCancelled_ = false;
    lastFoundCountMs_ = INT64_MIN;
    foundCountIntervalMs_ = kFoundCountIntervalMs;
    foundCountStale_ = false;
    if (recovery->startScan() == nullptr) {
        // Refused (the log says why): no end event would close the progress window.
        ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"), translate("engine_notstarted"),
                       translate("gui_OK"));
        endRun();
        showResults();
        return;
    }
    runProgressWindow("anim_scan");
    QCoreApplication::processEvents();
    GlobalLog(LL_INFO, "-------------- scan finished -------------");
    // The progress window may have been closed after Cancel before the scan had stopped.
    recovery->waitForActiveRecoveryThread();
    const bool scanCancelled = userCancelled_;
    // A medium that stopped answering gives nothing more: what the search found is listed, and not saved.
    const bool mediumGone = recovery->scanMediumGone;

    if (TVolumeItem* root = recovery->getRootItem()) items = root->getItemList(false, true);
    for (size_t i = 0; i < items.size(); ++i)
        items[i]->name = Format("%.5d%s", {static_cast<int64_t>(i), ExtractFileExt(items[i]->name)});

    // A save behind a Cancel may take long (its files lie where the search was slow): the window says what it saves,
    // how far it is, and what pressing Cancel once more does.
    savingAfterCancel_ = scanCancelled && !mediumGone && !items.empty();
    if (ProgressForm) {
        ProgressForm->SetTitle(translatef("save_Saving", {}));
        ProgressForm->SetStatusLine(translate("save_PleaseWait"));
        if (savingAfterCancel_) ProgressForm->SetLeadLine(savingAfterCancelLine(0));
    }
    // The engine reads the list until the save ends; it lives until then.
    TVector<TVolumeItem*> saveList(16);
    for (TVolumeItem* item : items) saveList.push(item);
    recovery->savePath = IncludeTrailingPathDelimiter(getDestPath());
    operationEnded_ = false;
    userCancelled_ = false;
    const bool saveStarted = !mediumGone && recovery->startSave(&saveList) != nullptr;
    if (saveStarted) runProgressWindow("tb_save");
    GlobalLog(LL_INFO, "------------- save finished --------------");
    recovery->waitForActiveRecoveryThread();
    savingAfterCancel_ = false;
    endRun();
    // The session folder stays only where files were saved into it: only then does a box name it.
    const bool folderKept = DirectoryExistsUNC(getDestPath());

    // A save that failed, or that something other than the user's Cancel cut short (a full destination),
    // would otherwise list files that were never written without a word.
    const TOperationResult saved = saveStarted  ? recovery->getOperationResult()
                                   : mediumGone ? TOperationResult{TOperationOutcome::MediumGone, "not saved: the medium is gone"}
                                                : TOperationResult{TOperationOutcome::Failed, translate("engine_notstarted")};
    GlobalLogf(LL_INFO, "TMainForm: save %s: %s", {OperationOutcomeName(saved.outcome), NativePath(saved.message)});
    noteHowItemsWereSaved(saveStarted);
    // A search cut short by the user's Cancel leaves files whose end it never reached: saved in part, they fail
    // the save, but that is the cancel's doing, which its own box tells, naming them (a failure of the save's own
    // beside them counts as a fatal error, told below).
    const bool notWholeByTheCancel = scanCancelled && saved.outcome == TOperationOutcome::Failed &&
                                     std::any_of(savedAs.begin(), savedAs.end(), SavedShort);
    // The results of a cancelled search are what it found up to the Cancel: a person must not take them for all there
    // is. The files saved with zeros in place of what the medium could not give are named in the same box, each file
    // once, and the box is a warning then.
    const bool cancelBoxNamesZeros =
        scanCancelled && !mediumGone && folderKept && !recovery->saveParams->damagedItems.empty();
    if (mediumGone)
        // Not an error of the program's: the medium went, and the search with it.
        ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"),
                       translatef("main_MediumGone", {medium, static_cast<int32_t>(items.size())}),
                       translate("gui_OK"));
    else if (scanCancelled)
        ShowMessageBox(this, cancelBoxNamesZeros ? TMsgDlgType::Warning : TMsgDlgType::Information,
                       translate(cancelBoxNamesZeros ? "gui_Warning" : "gui_Information"),
                       folderKept ? scanCancelledMessage(medium)
                                  : translatef("main_ScanCancelledNothingSaved",
                                               {static_cast<int32_t>(items.size()), medium}),
                       translate("gui_OK"));
    // Whether a box showed the engine's own message, which names the files saved under another name.
    bool engineMessageShown = false;
    if (saved.outcome == TOperationOutcome::DestinationFull) {
        // Not a cancel, nor an error of the engine's: the folder had no room for the rest.
        ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"), destinationFullMessage(), translate("gui_OK"));
    } else if ((saved.outcome == TOperationOutcome::Failed && !notWholeByTheCancel) ||
               (saved.outcome == TOperationOutcome::Cancelled && !userCancelled_)) {
        ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"), NativePath(saved.message), translate("gui_OK"));
        engineMessageShown = true;
    } else if (saveStarted && !cancelBoxNamesZeros) {
        // Saved, but not every byte came from the medium: the files with zeros in place of what could not be read
        // are named, or a person would trust them like the others (the failure's message above names them too, and
        // so does the box of a cancelled search).
        const std::string damaged = damagedFilesWarning(*recovery->saveParams);
        if (!damaged.empty())
            ShowMessageBox(this, TMsgDlgType::Warning, translate("gui_Warning"), damaged, translate("gui_OK"));
    }
    // A file saved under another name than its own is named, or a person would look for it under its own.
    if (saveStarted && !engineMessageShown) {
        const std::string renamed = renamedFilesNote(*recovery->saveParams);
        if (!renamed.empty())
            ShowMessageBox(this, TMsgDlgType::Information, translate("gui_Information"), renamed, translate("gui_OK"));
    }
    if (recovery->fatalErrorCounter.load() != 0)
        ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"), translate("engine_fatalerror"),
                       translate("gui_OK"));
    if (recovery->scanMediumUnreadable && !mediumGone)
        // Not "no files found": nothing of the medium could be read to look for them.
        ShowMessageBox(this, TMsgDlgType::Error, translate("gui_Error"),
                       translatef("main_MediumUnreadable", {medium, failedReads()}),
                       translate("gui_OK"));
    else if (items.empty() && !scanCancelled && !mediumGone)
        ShowMessageBox(this, TMsgDlgType::Information, translate("gui_Information"),
                       translatef("main_ScanCompletedNoFiles", {appShortName(), medium}), translate("gui_OK"));

    lastSelectedIndex = -1;
    showResults();
    if (!items.empty()) DrawGridFileList->setCurrentCell(0, 0);
}

void TMainForm::noteHowItemsWereSaved(bool saveRan) {
    savedAs.assign(items.size(), saveRan ? TSavedAs::whole : TSavedAs::notSaved);
    if (!saveRan) return;
    const auto& states = recovery->saveParams->itemStates;
    const auto& damaged = recovery->saveParams->damagedItems;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto found = states.find(items[i]);
        if (found != states.end())
            savedAs[i] = found->second == TItemSaveState::notSaved ? TSavedAs::notSaved : TSavedAs::notWhole;
        else if (damaged.count(items[i]) != 0)
            savedAs[i] = TSavedAs::damaged;
    }
}

std::string TMainForm::scanCancelledMessage(const std::string& medium) const {
    const std::string folder = NativePath(IncludeTrailingPathDelimiter(getDestPath()));
    const auto found = static_cast<int32_t>(items.size());
    // The files not saved whole and those holding zeros, each once: as paths alone where none holds zeros, else
    // each marked with what befell it (a file cut by the cancel may hold zeros too).
    const auto& withZeros = recovery->saveParams->damagedItems;
    std::vector<std::string> files;
    for (size_t i = 0; i < items.size(); ++i) {
        const TSavedAs as = savedAsOf(static_cast<int32_t>(i));
        const bool zeros = withZeros.count(items[i]) != 0;
        if (!SavedShort(as) && !zeros) continue;
        const std::string path = NativePath(getItemFileName(items[i]));
        if (withZeros.empty()) {
            files.push_back(path);
            continue;
        }
        const char* mark = as == TSavedAs::notSaved   ? "main_NotSaved"
                           : as == TSavedAs::notWhole ? (zeros ? "main_NotWholeDamaged" : "main_NotWhole")
                                                      : "main_Damaged";
        files.push_back(translatef(mark, {path}));
    }
    if (files.empty()) return translatef("main_ScanCancelled", {found, folder, medium});
    const auto count = static_cast<int32_t>(files.size());
    return translatef(withZeros.empty() ? "main_ScanCancelledNotWhole" : "main_ScanCancelledDamaged",
                      {found, folder, count, fileList(files, count), medium});
}

std::string TMainForm::savingAfterCancelLine(uint64_t saved) const {
    return translatef("save_AfterCancel", {static_cast<int32_t>(items.size()),
                                           static_cast<int32_t>(std::min<uint64_t>(saved, INT32_MAX))});
}

std::string TMainForm::destinationFullMessage() const {
    const TSaveParams& save = *recovery->saveParams;
    // The texts take 32-bit numbers; the bytes go as text.
    const auto notSaved = static_cast<int32_t>(std::count(savedAs.begin(), savedAs.end(), TSavedAs::notSaved));
    const auto total = static_cast<int32_t>(items.size());
    const int32_t saved = std::max(total - notSaved - 1, 0);
    const std::string cutName = std::filesystem::path(save.cutFile).filename().string();
    return translatef("save_DestinationFull",
                      {NativePath(IncludeTrailingPathDelimiter(getDestPath())), saved, total, notSaved, cutName,
                       std::to_string(save.cutBytes), std::to_string(save.cutSize)});
}

void TMainForm::runProgressWindow(const char* animation) {
    if (!ProgressForm || operationEnded_) return;
    ProgressForm->animationName = animation;
    ProgressForm->setWindowTitle(qs(translate("gui_Progress")));
    ProgressForm->exec();
}

void TMainForm::checkEmptyDestPath() {
    GlobalLogf(LL_INFO, "TMainForm.checkEmptyDestPath (%s)", {NativePath(resultsFolder)});
    // The question and the deletion cover the same things: the files that earlier runs saved in the session
    // folders they made. The user's own files and folders there are neither asked about nor touched.
    const TSessionLeftovers found = FindSessionLeftovers(resultsFolder);
    if (found.files == 0) return;
    GlobalLogf(LL_INFO, "TMainForm.checkEmptyDestPath: %d recovered files in %d session folders",
               {found.files, found.folders});
    const bool remove =
        unattended ||
        AskYesNo(this, TMsgDlgType::Confirmation, translate("gui_Warning"),
                 translatef("main_ConfirmDeleteUnusedFiles",
                            {appShortName(), NativePath(IncludeTrailingPathDelimiter(resultsFolder))}),
                 translate("gui_Yes"), translate("gui_No"), mrNo) == mrYes;
    if (!remove) return;
    const TSessionLeftovers deleted = DeleteSessionLeftovers(resultsFolder);
    GlobalLogf(LL_INFO, "TMainForm.checkEmptyDestPath: deleted %d recovered files and %d emptied session folders; "
                        "%d files could not be deleted",
               {deleted.files, deleted.folders, deleted.kept});
}

void TMainForm::determineDestPath() {
    GlobalLog(LL_INFO, "TMainForm.determineDestPath");
    for (;;) {
        GlobalLogf(LL_INFO, "destdir=%s", {NativePath(resultsFolder)});
        uint64_t totalSpace = 0;
        uint64_t freeSpace = 0;
        GetDiskFreeSpaceUNC(IncludeTrailingPathDelimiter(resultsFolder), totalSpace, freeSpace);
        const int64_t diskSize = disk ? disk->getSize() : 0;
        GlobalLogf(LL_INFO, "totalspace=%d, freespace=%d", {totalSpace, freeSpace});
        GlobalLogf(LL_INFO, "disk size=%d", {diskSize});
        if (static_cast<int64_t>(std::min<uint64_t>(freeSpace, INT64_MAX)) >= diskSize) return;
        GlobalLog(LL_INFO, "not enough space");
        // The box's close button answers No, like its No button.
        if (AskYesNo(this, TMsgDlgType::Confirmation, translate("gui_Warning"),
                     translatef("main_ConfirmTempDir",
                                {NativePath(IncludeTrailingPathDelimiter(resultsFolder)),
                                 WholeMediumName(disk, diskManager.get())}),
                     translate("gui_Yes"), translate("gui_No")) != mrYes)
            return;
        TFileDialogRequest request;
        request.title = translate("main_ChooseDestFolder");
        const std::string folder = DialogService().chooseFolder(this, request);
        if (!folder.empty()) resultsFolder = IncludeTrailingPathDelimiter(folder) + "Recovered";
    }
}

void TMainForm::findFreeSessionDir() {
    runNumber = 0;
    while (DirectoryExistsUNC(getDestPath())) ++runNumber;
}

bool TMainForm::setDiskOffTheWindowsThread() {
    // Opening a medium may wait on a device that answers slowly (a dying card): the window answers meanwhile, its
    // controls disabled, and the engine opens it on a thread of its own.
    std::atomic<bool> done{false};
    bool opened = false;
    TDisk* const medium = disk;
    TRecovery* const engine = recovery.get();
    std::thread opener([&] {
        try {
            opened = engine->setDisk(medium);
        } catch (const std::exception& e) {
            GlobalLogf(LL_ERROR, "TMainForm.setDisk: EXCEPTION occured: %s", {e.what()});
        }
        done = true;
    });
    setEnabled(false);
    while (!done) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    opener.join();
    setEnabled(true);
    return opened;
}

void TMainForm::dropFoundItems() {
    clearResultViews();
    setCurrItem(nullptr);
    ShowPreview();
    if (recovery) recovery->setDisk(nullptr);
}

void TMainForm::clearResultViews() {
    // The collector stops asking for the old items, and it reads the snapshot only, never `items`.
    if (thumbBrowser) thumbBrowser->setThumbCount(0);
    {
        std::lock_guard<std::mutex> lock(snapshotLock_);
        snapshot_.reset();
    }
    items.clear();
    savedAs.clear();
    lastSelectedIndex = -1;
    DrawGridFileList->gridModel()->setShape(0, 0, 0);
    updateActionStates();
    showDestFolder();
}

void TMainForm::showDestFolder() {
    LabelDestFolder->setText(qs(translatef("main_SavedIn", {NativePath(getDestPath())})));
    // A folder that holds none of the files (the save never ran, or wrote none of them) is no place to look.
    LabelDestFolder->setVisible(savedAnyFile());
}

bool TMainForm::savedAnyFile() const {
    for (int32_t i = 0; i < static_cast<int32_t>(items.size()); ++i)
        if (savedAsOf(i) != TSavedAs::notSaved) return true;
    return false;
}

void TMainForm::showResults() {
    auto snapshot = std::make_shared<TResultsSnapshot>();
    snapshot->entries.reserve(items.size());
    // Native paths: the collector's pictures and its log lines name the files as the windows do.
    for (size_t i = 0; i < items.size(); ++i)
        snapshot->entries.push_back({NativePath(getItemFileName(items[i])), items[i]->mime,
                                     savedAsOf(static_cast<int32_t>(i))});
    if (std::any_of(snapshot->entries.begin(), snapshot->entries.end(),
                    [](const TResultsSnapshot::Entry& entry) { return entry.savedAs == TSavedAs::notSaved; }))
        snapshot->notSavedPicture = NotSavedPicture(translate("main_thumb_NotSaved"));
    {
        std::lock_guard<std::mutex> lock(snapshotLock_);
        snapshot_ = std::move(snapshot);
    }
    // The browser takes a new count between two of its collector's pictures; the marks of the new items
    // exist only from then on. The collector has had nothing to do since the run began, so that is at once.
    const int32_t count = static_cast<int32_t>(items.size());
    thumbBrowser->setThumbCount(count);
    while (thumbBrowser->thumbCount() != count) {
        // A collector that has ended (after an error) no longer takes counts: the browser applies it itself.
        if (!thumbBrowser->collector() || thumbBrowser->collector()->finished()) thumbBrowser->setThumbCount(count);
        MainThreadDispatcher().processPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Names marked as not saved (whole) are longer: the columns widen to show them whole.
    DrawGridFileList->setCellWidth(gridColumnWidth());
    RecalcDrawGridFileList();
    DrawGridFileList->repaintCells();
    updateActionStates();
    showDestFolder();
}

std::shared_ptr<const TResultsSnapshot> TMainForm::snapshot() const {
    std::lock_guard<std::mutex> lock(snapshotLock_);
    return snapshot_;
}

int32_t TMainForm::failedReads() const {
    return recovery && recovery->disk ? static_cast<int32_t>(recovery->disk->getReadErrorCount() - readErrorsAtStart_)
                                      : 0;
}

void TMainForm::showFailedReads() {
    if (recovery && recovery->disk) StatusPanels[0]->setText(qs(translatef("main_ReadErrors", {failedReads()})));
}

void TMainForm::countFoundFiles() {
    TVolumeItem* root = recovery ? recovery->getRootItem() : nullptr;
    if (!root) return;
    const size_t count = root->getItemList(false, true).size();
    StatusPanels[1]->setText(qs(translatef("main_FilesFound", {static_cast<int32_t>(count)})));
    foundCountStale_ = false;
}

void TMainForm::countFoundFilesWhenDue(bool evenWithinThePause) {
    if (!foundCountStale_) return;
    // Counting walks the whole tree: at most every foundCountIntervalMs_ while files keep coming (the worker
    // waits meanwhile, so the tree holds still).
    const int64_t now = WallClock().utcMillis();
    if (!evenWithinThePause && lastFoundCountMs_ != INT64_MIN && now - lastFoundCountMs_ < foundCountIntervalMs_ &&
        now >= lastFoundCountMs_)
        return;
    countFoundFiles();
    // With a million files one count takes a good part of a second: counts never take more than a
    // twentieth of the scan's time.
    const int64_t after = WallClock().utcMillis();
    foundCountIntervalMs_ = std::max(kFoundCountIntervalMs, (after - now) * kFoundCountCostFactor);
    lastFoundCountMs_ = after;
}

// ---- Listener

bool TMainForm::onProgress(double percent) {
    bool result = true;
    if (ProgressForm && ProgressForm->isVisible()) {
        ProgressForm->SetProgress(percent);
        ProgressForm->SetUnreadableAreaNote(recovery && recovery->passingUnreadableArea());
        // The save's worker waits for this event: its count holds still.
        if (savingAfterCancel_) ProgressForm->SetLeadLine(savingAfterCancelLine(recovery->saveParams->itemsProcessed));
        if (ProgressForm->cancelled) {
            userCancelled_ = true;
            result = false;
            // Each press is handed over once, and Cancel can be pressed again: a scan ends its walk at the first
            // and still reads what lists the files it found; a second press stops that reading too.
            ProgressForm->cancelled = false;
            ProgressForm->BitBtnCancel->setEnabled(true);
        }
    }
    showFailedReads();
    // Files found within the pause after a count are counted at the next event that comes due.
    countFoundFilesWhenDue(false);
    return result;
}

void TMainForm::onNotify(int32_t, const std::string&) {}

void TMainForm::onRecoveryThreadFinished(TRecoveryThread*) {
    operationEnded_ = true;
    // The worker waits for this event: the tree holds still for the final count. The failed reads stop too:
    // the status bar ends with the count the run's messages give.
    countFoundFiles();
    showFailedReads();
    if (ProgressForm && ProgressForm->isVisible()) ProgressForm->Close();
}

void TMainForm::onStatusLine(const std::string& text) {
    // The save names the file it writes, a path built with the engine's delimiters: a person sees it native.
    if (ProgressForm) ProgressForm->SetStatusLine(NativePath(text));
}

int32_t TMainForm::onQuestion(const std::string&) { return 1; }

void TMainForm::diskListChanged() { GlobalLog(LL_INFO, "diskListChanged"); }

void TMainForm::onItemFound(TVolumeItem*) {
    // The count is made now, or once the pause after the last count is over (and once more in the end event).
    foundCountStale_ = true;
    countFoundFilesWhenDue(false);
}

void TMainForm::onTranslate(const std::string& key, std::string& text) { text = translate(key); }

void TMainForm::onRecoveryInfoMsg(const std::string&, int32_t) {
    // A scan names its few steps (its end among them, which may take long): the status bar shows what was found
    // up to the step, even within the pause after a count.
    countFoundFilesWhenDue(true);
}

int32_t TMainForm::onRecoveryDiskFull(const std::string&, int64_t) { return 1; }

int32_t TMainForm::onScanPrepared(TRecoveryStatistic*) {
    countFoundFilesWhenDue(false);
    return 0;
}
