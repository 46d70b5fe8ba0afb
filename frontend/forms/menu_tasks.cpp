// TMenuForm: the task buttons, Start, and the two operations that run on the start screen itself, backup and
// wipe, each on an engine facade of its own with this window as the listener.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include "carving/raw_analyser.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/operation_result.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"
#include "frontend/config.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/media_lister.h"
#include "frontend/forms/menu_form.h"
#include "frontend/medium_name.h"
#include "frontend/forms/progress_form.h"
#include "frontend/qt/dialog_service.h"
#include "platform/block_device_io.h"
#include "platform/native_file.h"

namespace {

// Camera RAW types that only high-end users want carved; a photo recovery leaves them out unless
// [mimetypes] enableHighEndDSC says otherwise.
const char* const kHighEndDscTypes[] = {"image/3fr", "image/mos", "image/phaseone",
                                        "image/mef", "image/dng", "image/fff"};

// The carver of the results window's engine, which the recovery tasks configure; null when none is registered.
TRawAnalyser* resultsCarver() {
    if (!MainForm || !MainForm->recovery) return nullptr;
    auto* carver = dynamic_cast<TRawAnalyser*>(MainForm->recovery->rawAnalyser.get());
    if (!carver) GlobalLog(LL_WARNING, "TMenuForm: the results window's engine has no carver");
    return carver;
}

// How far a backup or wipe got and the medium's size, for a person and to the byte: "16.00M", "32.00M",
// "16777216", "33554432".
struct CoveredSizes {
    std::string done, whole, doneBytes, wholeBytes;
};
CoveredSizes sizesOf(const TRecovery& facade) {
    const auto done = static_cast<uint64_t>(std::max<int64_t>(facade.operationBytesDone, 0));
    const auto whole = static_cast<uint64_t>(std::max<int64_t>(facade.operationDiskBytes, 0));
    return {FormatByteSize(done), FormatByteSize(whole), std::to_string(done), std::to_string(whole)};
}

void showError(QWidget* parent, const std::string& text) {
    ShowMessageBox(parent, TMsgDlgType::Error, translate("gui_Error"), text, translate("gui_OK"));
}

// The engine's words about a failure, for a box that names the medium as its row does (name): the engine names the
// disk by its own name, which in quotes becomes that name; a message that does not name the medium so gets the lead.
std::string namedFailure(const std::string& lead, std::string message, const TDisk& disk, const std::string& name) {
    const std::string own = "\"" + disk.getName() + "\"";
    const std::string whole = "\"" + name + "\"";
    for (size_t at = message.find(own); at != std::string::npos; at = message.find(own, at + whole.size()))
        message.replace(at, own.size(), whole);
    return message.find(whole) != std::string::npos ? message : lead + "\r\n\r\n" + message;
}

// The box of a backup whose image could not be written on (result.writeError is set): the folder of the image, the
// medium's whole name (name), how much of the medium the image holds, in sectors of blockSize bytes and in bytes, and
// what to do, by the kind of the write's error: make room or choose another place (no room), choose another file
// system (the largest file reached), or the system's words (any other error).
std::string writeFailure(const TRecovery& facade, const TOperationResult& result, const std::string& fileName,
                         const std::string& name, int32_t blockSize) {
    const std::string image = NativePath(fileName);
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(image, error);
    if (error) absolute = image;
    const std::string folder = NativePath(IncludeTrailingPathDelimiter(absolute.parent_path().string()));
    const CoveredSizes sizes = sizesOf(facade);
    const auto sectors = [&](int64_t bytes) {
        return std::to_string(blockSize > 0 ? std::max<int64_t>(bytes, 0) / blockSize : 0);
    };
    const std::string holds =
        facade.imageWholeMedium
            ? translatef("backup_imageholdswhole", {image, sectors(facade.operationDiskBytes), sizes.wholeBytes})
            : translatef("backup_imageholds",
                         {image, sizes.done, sizes.whole, sectors(facade.operationBytesDone),
                          sectors(facade.operationDiskBytes), sizes.doneBytes, sizes.wholeBytes});
    switch (result.writeError) {
        case TWriteErrorKind::NoRoom:
            return translatef("backup_destinationfull", {folder, name, holds});
        case TWriteErrorKind::FileTooLarge:
            return translatef("backup_filetoolarge", {folder, name, holds, sizes.whole});
        case TWriteErrorKind::None:
        case TWriteErrorKind::Other:
            break;
    }
    return translatef("backup_writeerror", {folder, name, holds, SystemErrorText(result.writeErrno)});
}

}  // namespace

// ---- Task buttons
//
// The filter goes straight to the carver; the facade's own mimeFilter stays empty, since a scan would apply it
// again over the removals made here.

void TMenuForm::BitBtnRecoverPhotosClick() {
    GlobalLog(LL_INFO, "TMenuForm.BitBtnRecoverPhotosClick");
    if (TRawAnalyser* carver = resultsCarver()) {
        carver->setMimeFilter("image/*");
        const TConfig* config = GetConfig();
        if (!(config && config->read("mimetypes", "enableHighEndDSC", false))) {
            GlobalLog(LL_WARNING, "disabled high-end DSC mime types!");
            for (const char* type : kHighEndDscTypes) carver->addRemoveMimesMask(type, false);
        }
    }
    setMode(tmRecover);
}

void TMenuForm::BitBtnRecoverAudioVideoClick() {
    GlobalLog(LL_INFO, "TMenuForm.BitBtnRecoverAudioVideoClick");
    if (TRawAnalyser* carver = resultsCarver()) {
        carver->setMimeFilter("video/*");
        carver->addRemoveMimesMask("audio/*", true);
    }
    setMode(tmRecover);
}

void TMenuForm::BitBtnRecoverFilesClick() {
    GlobalLog(LL_INFO, "TMenuForm.BitBtnRecoverFilesClick");
    if (TRawAnalyser* carver = resultsCarver()) carver->setMimeFilter("*");
    setMode(tmRecover);
}

void TMenuForm::BitBtnBackupMediaClick() {
    GlobalLog(LL_INFO, "TMenuForm.BitBtnBackupMediaClick");
    setMode(tmBackup);
}

void TMenuForm::BitBtnWipeMediaClick() {
    GlobalLog(LL_INFO, "TMenuForm.BitBtnWipeMediaClick");
    setMode(tmWipe);
}

// ---- Start

namespace {

// Sets the flag for its lifetime and gives it its value back.
class TTaskUnderWay {
public:
    explicit TTaskUnderWay(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~TTaskUnderWay() { flag_ = before_; }
    TTaskUnderWay(const TTaskUnderWay&) = delete;
    TTaskUnderWay& operator=(const TTaskUnderWay&) = delete;

private:
    bool& flag_;
    bool before_;
};

}  // namespace

void TMenuForm::BitBtnStartClick() {
    GlobalLog(LL_INFO, "TMenuForm.BitBtnStartClick");
    if (mediaLister_->looking()) {
        // The list is being rebuilt: the task starts once it is, on the chosen row where its disk stays.
        GlobalLog(LL_INFO, "TMenuForm.BitBtnStartClick: waits for the media list");
        startPending_ = true;
        return;
    }
    startPending_ = false;
    if (chosenDisk) {
        TDisk* const disk = chosenDisk;
        startAction(disk);
        // A wiped medium holds nothing of what its disk read from it: looked at anew.
        if (taskMode == tmWipe && diskManager()) mediaLister_->forget(*diskManager(), disk);
    }
    showActionPage();
}

void TMenuForm::startAction(TDisk* disk) {
    GlobalLogf(LL_INFO, "TMenuForm.startAction mode=%d", {taskMode});
    // From the Start to the task's last box the media list stays as it is.
    const TTaskUnderWay task(taskUnderWay_);
    showMediumInTitle(disk);
    // Once the task's last box is closed, the title names no medium again.
    struct TitleBack {
        TMenuForm& menu;
        ~TitleBack() { menu.showMediumInTitle(nullptr); }
    } titleBack{*this};
    // The boxes name the medium as its row does.
    const std::string name = WholeMediumName(disk, diskManager());
    switch (taskMode) {
        case tmRecover:
            hide();
            if (MainForm) {
                MainForm->disk = disk;
                MainForm->scanAndRecover();
            }
            break;
        case tmWipe: {
            // A medium that is never written (an image file), that the system holds read-only (a locked card) or
            // that holds a mounted file system is refused before the question, not by the wipe.
            if (disk->isReadOnly()) {
                GlobalLogf(LL_INFO, "TMenuForm.startAction: %s is read-only", {disk->getName()});
                showError(this,
                          translatef(disk->isWriteProtected() ? "wipe_writeprotected" : "wipe_readonly", {name}));
                break;
            }
            if (const std::vector<MountEntry> mounts = disk->mountsInUse(); !mounts.empty()) {
                std::string where;
                for (const MountEntry& mount : mounts) {
                    GlobalLogf(LL_INFO, "TMenuForm.startAction: %s is mounted at %s", {mount.source, mount.mountPoint});
                    if (!where.empty()) where += "\r\n";
                    where += mount.mountPoint + " (" + mount.source + ")";
                }
                showError(this, translatef("wipe_mounted", {name, where}));
                break;
            }
            // The question tells the medium apart by what a slip would confuse: its size, and where the machine
            // holds it.
            if (AskYesNo(this, TMsgDlgType::Warning, translate("wipe_title"),
                         translatef("wipe_confirmation", {MediumIdentity(disk, diskManager())}), translate("gui_Yes"),
                         translate("gui_No"), mrNo) == mrYes)
                StartWipe(disk);
            break;
        }
        case tmBackup: {
            TFileDialogRequest request;
            request.title = translate("backup_ChooseFile");
            request.fileName = translate("backup_FileName");
            request.defaultSuffix = "img";
            request.filter = translate("drv_ImageFiles") + " (*.img);;" + translate("gui_AllFiles") + " (*)";
            const std::string fileName = DialogService().saveFile(this, request);
            if (!fileName.empty()) StartBackup(disk, fileName);
            break;
        }
        default:
            break;
    }
}

// ---- Backup and wipe

bool TMenuForm::StartBackup(TDisk* disk, const std::string& fileName) {
    GlobalLog(LL_INFO, "TMenuForm.StartBackup");
    // Every box names the medium as its row does.
    const std::string name = WholeMediumName(disk, diskManager());
    // An image with zeros in place of what the medium could not give is no exact copy: whoever trusts it, or
    // wipes the medium next, is told how much of it is missing, and where the first unreadable area lies.
    const auto zerosWarning = [&](const TRecovery& facade) {
        if (facade.imageZeroBytes <= 0) return std::string();
        const int64_t first = std::max<int64_t>(facade.imageFirstZeroBlock, 0);
        return translatef("backup_zeroswritten",
                          {NativePath(fileName), name, std::to_string(facade.imageZeroBytes),
                           std::to_string(facade.imageZeroBlocks), std::to_string(first),
                           std::to_string(first * disk->getBlockSize()),
                           std::to_string(facade.imageZeroBlocks - facade.imageUntriedBlocks),
                           std::to_string(facade.imageUntriedBlocks)});
    };
    // The file stays after a cancel, or when the medium stopped answering (whoever wants to go on with it may), but
    // it looks like any image: the user is told it is not one of the whole medium.
    const auto endedEarly = [&](const TRecovery& facade) {
        const CoveredSizes sizes = sizesOf(facade);
        const bool gone = facade.getOperationResult().outcome == TOperationOutcome::MediumGone;
        // The image is of the whole medium: only the later passes over its unreadable areas were cut short.
        if (facade.imageWholeMedium)
            return translatef(gone ? "backup_mediumgonerescue" : "backup_cancelledrescue",
                              {NativePath(fileName), name, std::to_string(facade.imageZeroBlocks)});
        // Nothing had read yet: no file was made.
        if (!facade.imageFileMade)
            return translatef("backup_endednofile", {NativePath(fileName), name, sizes.done, sizes.whole});
        return translatef(gone ? "backup_mediumgone" : "backup_cancelled",
                          {NativePath(fileName), name, sizes.done, sizes.whole, sizes.doneBytes,
                           sizes.wholeBytes});
    };
    // A failed write of the image is told by its kind, in the user's language: what befell the image, how much of the
    // medium it holds, and what to do (the engine's words, which the log keeps, are for the developer). Any other
    // failure in the engine's words, the medium named as its row names it.
    const auto failed = [&](const TRecovery& facade, const TOperationResult& result) {
        if (result.writeError != TWriteErrorKind::None)
            return writeFailure(facade, result, fileName, name, disk->getBlockSize());
        return namedFailure(translatef("backup_failed", {NativePath(fileName), name}), result.message, *disk, name);
    };
    return runDiskOperation(
        "anim_backup", "backup_progress", "backup_wait",
        [&](TRecovery& facade) { return facade.startCreateImageFile(disk, fileName); }, zerosWarning, endedEarly,
        false, {}, failed);
}

bool TMenuForm::StartWipe(TDisk* disk) {
    GlobalLog(LL_INFO, "TMenuForm.StartWipe");
    // Every box names the medium as its row does.
    const std::string name = WholeMediumName(disk, diskManager());
    // A medium wiped in part holds zeros up to where the wipe stopped and its old bytes behind.
    const auto cancelled = [&](const TRecovery& facade) {
        const CoveredSizes sizes = sizesOf(facade);
        return translatef("wipe_cancelled",
                          {name, sizes.done, sizes.whole, sizes.doneBytes, sizes.wholeBytes});
    };
    // A Cancel pressed during the last write (or after it) stops nothing: the user must hear that every byte of the
    // medium was overwritten all the same.
    const auto cancelTooLate = [&](const TRecovery& facade) {
        const CoveredSizes sizes = sizesOf(facade);
        return translatef("wipe_cancelledtoolate", {name, sizes.whole, sizes.wholeBytes});
    };
    const auto failed = [&](const TRecovery&, const TOperationResult& result) {
        return namedFailure(translatef("wipe_failed", {name}), result.message, *disk, name);
    };
    // The wipe stops within the write under way when Cancel is pressed, not at its next progress event.
    return runDiskOperation(
        "anim_wipe", "wipe_progress", "wipe_wait", [&](TRecovery& facade) { return facade.startWipeDisk(disk); },
        {}, cancelled, true, cancelTooLate, failed);
}

bool TMenuForm::runDiskOperation(const char* animation, const char* titleKey, const char* waitKey,
                                 const std::function<TRecoveryThread*(TRecovery&)>& start,
                                 const std::function<std::string(const TRecovery&)>& warningOf,
                                 const std::function<std::string(const TRecovery&)>& cancelledOf,
                                 bool stopOnCancel,
                                 const std::function<std::string(const TRecovery&)>& completedAfterCancelOf,
                                 const TFailureText& failedOf) {
    const TTaskUnderWay task(taskUnderWay_);
    TOperationResult result{TOperationOutcome::Failed, translate("engine_notstarted")};
    std::string warning;
    std::string cancelText;
    std::string failure = result.message;
    bool cancelPressed = false;
    std::unique_ptr<TRecovery> facade;
    try {
        if (ProgressForm) facade = std::make_unique<TRecovery>();
    } catch (const std::exception& e) {
        GlobalLogf(LL_ERROR, "TMenuForm: EXCEPTION occured: %s", {e.what()});
    }
    operationEnded_ = false;
    laterPassesBlocks_ = -1;
    firstPassRound_ = 0;
    TRecoveryThread* worker = nullptr;
    if (facade) {
        facade->listener = this;
        runningFacade_ = facade.get();
        worker = start(*facade);
    }
    // Without a worker no end event will come to close the window: it is not shown.
    if (worker) {
        ProgressForm->animationName = animation;
        ProgressForm->SetTitle(translatef(titleKey, {}));
        ProgressForm->SetStatusLine(translate(waitKey));
        ProgressForm->BitBtnCancel->setText(QString::fromStdString(translate("gui_Cancel")));
        ProgressForm->setWindowTitle(QString::fromStdString(translate("gui_Progress")));
        ProgressForm->onCancel = [worker, stopOnCancel, &cancelPressed] {
            cancelPressed = true;
            if (stopOnCancel) worker->terminate();
        };
        if (!operationEnded_) ProgressForm->exec();
        ProgressForm->onCancel = nullptr;
        // The end event closed the window, or the user did after Cancel: the worker ends (or has ended).
        facade->waitForActiveRecoveryThread();
        result = facade->getOperationResult();
        failure = failedOf ? failedOf(*facade, result) : result.message;
        if (warningOf) warning = warningOf(*facade);
        if (cancelledOf &&
            (result.outcome == TOperationOutcome::Cancelled || result.outcome == TOperationOutcome::MediumGone))
            cancelText = cancelledOf(*facade);
        // The operation did all of its work before the Cancel was heard.
        if (completedAfterCancelOf && cancelPressed && result.outcome == TOperationOutcome::Completed)
            cancelText = completedAfterCancelOf(*facade);
    }
    runningFacade_ = nullptr;
    facade.reset();
    GlobalLogf(LL_INFO, "TMenuForm: operation %s: %s", {OperationOutcomeName(result.outcome), result.message});
    // A failed backup must not pass unnoticed: the user might wipe the medium next. What the operation did
    // that nobody would expect goes into the same box, or into a warning of its own.
    // A cancelled one says how much of the medium it covered, with the warning in the same box; so does one that
    // ended before its Cancel was heard. A medium that stopped answering ended it: an error box says so and what
    // was left behind.
    // A medium of which nothing could be read is said so, in its own box.
    if (result.outcome == TOperationOutcome::Failed || result.outcome == TOperationOutcome::Unreadable ||
        (result.outcome == TOperationOutcome::MediumGone && cancelText.empty()))
        showError(this, warning.empty() ? failure : failure + "\r\n\r\n" + warning);
    else if (result.outcome == TOperationOutcome::MediumGone)
        showError(this, warning.empty() ? cancelText : cancelText + "\r\n\r\n" + warning);
    else if (!cancelText.empty())
        ShowMessageBox(this, TMsgDlgType::Warning, translate("gui_Warning"),
                       warning.empty() ? cancelText : cancelText + "\r\n\r\n" + warning, translate("gui_OK"));
    else if (!warning.empty())
        ShowMessageBox(this, TMsgDlgType::Warning, translate("gui_Warning"), warning, translate("gui_OK"));
    return result.outcome == TOperationOutcome::Completed;
}

// ---- Listener of the backup and wipe facade

bool TMenuForm::onProgress(double percent) {
    if (!ProgressForm || !ProgressForm->isVisible()) return true;
    const int pass = runningFacade_ != nullptr ? runningFacade_->imagePass.load() : 0;
    const int round = runningFacade_ != nullptr ? runningFacade_->imageFirstPassRound.load() : 0;
    if (pass == 0 && round != firstPassRound_) {
        // The first pass starts over from block 0 (the medium answered after all): a pass of its own, under a line
        // that says so (the copy from the beginning has passed no unreadable area yet).
        firstPassRound_ = round;
        ProgressForm->unreadableAreaNote = false;
        ProgressForm->SetStatusLine(translate("backup_startsover"));
        ProgressForm->BeginPass();
    }
    if (pass > 0) {
        // A backup's later passes say which runs and how many sectors it has left. Under their line the bar is a pass
        // of its own, from 0 when they begin: the share of the sectors they began with that they have read (the
        // first pass's percentage is no measure of them).
        const int64_t left = runningFacade_->imageBlocksLeft.load();
        ProgressForm->SetStatusLine(
            translatef(pass == 1 ? "backup_scraping" : "backup_retrying", {std::to_string(left)}));
        if (laterPassesBlocks_ < 0) ProgressForm->BeginPass();
        laterPassesBlocks_ = std::max(laterPassesBlocks_, left);
        percent = laterPassesBlocks_ > 0 ? static_cast<double>(laterPassesBlocks_ - left) * 100.0 /
                                               static_cast<double>(laterPassesBlocks_)
                                         : 0.0;
    }
    ProgressForm->SetProgress(percent);
    ProgressForm->SetUnreadableAreaNote(runningFacade_ != nullptr && runningFacade_->passingUnreadableArea());
    return !ProgressForm->cancelled;
}

void TMenuForm::onNotify(int32_t, const std::string&) {}

void TMenuForm::onRecoveryThreadFinished(TRecoveryThread*) {
    operationEnded_ = true;
    if (ProgressForm && ProgressForm->isVisible()) ProgressForm->Close();
}

void TMenuForm::onStatusLine(const std::string&) {}
int32_t TMenuForm::onQuestion(const std::string&) { return 1; }
void TMenuForm::diskListChanged() {}
void TMenuForm::onItemFound(TVolumeItem*) {}
void TMenuForm::onTranslate(const std::string& key, std::string& text) { text = translate(key); }
void TMenuForm::onRecoveryInfoMsg(const std::string&, int32_t) {}
int32_t TMenuForm::onRecoveryDiskFull(const std::string&, int64_t) { return 1; }
int32_t TMenuForm::onScanPrepared(TRecoveryStatistic*) { return 0; }
