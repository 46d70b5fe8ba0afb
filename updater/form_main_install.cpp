// TFormMain: installing an update (relocation in a first run, apply in a continued run) and the end of a run.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "foundation/command_line.h"
#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "frontend/qt/dialog_service.h"
#include "updater/controller.h"
#include "updater/file_copy.h"
#include "updater/form_main.h"
#include "updater/user_temp.h"

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// An argument vector as one line for the log.
std::string commandLineText(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        // An argument that is empty or contains a space, tab or quote is passed through AddQuotes,
        // so {"a b", "-x"} logs the first one quoted and -x as it is.
        text += a.find_first_of(" \t\"") == std::string::npos && !a.empty() ? a : AddQuotes(a);
    }
    return text;
}

}  // namespace

void TFormMain::ButtonUpdateInstallClick() {
    const int32_t row = control->continueWithUpdateEntry;
    const std::string temp = GetUserTempDir();
    // Empty when no user temporary folder is found; CopyToTempExecAndTerminate then shows the copy
    // error.
    const std::string tempPath = temp.empty() ? std::string() : temp + kRelocationFolderName;
    GlobalLogf(LL_INFO, "TFormMain.ButtonUpdateInstallClick: control.continueWithUpdateEntry=%d; tempPath=%s",
               {row, tempPath});
    UpdateSuccessFull = false;
    // A negative row marks a first run, which relocates itself; a row from -cont means a continued
    // run, which downloads and applies.
    if (row < 0) {
        buttonUpdateInstall_->setEnabled(false);
        try {
            CopyToTempExecAndTerminate(tempPath);
        } catch (const std::exception&) {
        }
        return;
    }
    try {
        GlobalLog(LL_INFO, "TFormMain.ButtonUpdateInstallClick: tolvik has restarted for update.");
        imageUpdateFailed_->hide();
        imageUpdateSuccess_->hide();
        buttonUpdateInstall_->setEnabled(false);
        listViewUpdate_->setEnabled(false);
        labelUpdateStatusOne_->hide();
        showStatus("update_download");
        progressBarUpdate_->show();
        timerProgress_->start();
        GlobalLog(LL_INFO, "TFormMain.ButtonUpdateInstallClick: downloading and applying update.");
        TUpdater& updater = *control->updater;
        // apply blocks until the download and unpack end. The downloader's wait processes events,
        // so the progress timer, Cancel and closing the window run during this call.
        const int result = updater.apply();
        timerProgress_->stop();
        GlobalLogf(LL_INFO, "TFormMain.ButtonUpdateInstallClick: update applied. Result=%d", {result});
        const std::string version = updater.selectedEntry ? updater.selectedEntry->Version.asString() : std::string();
        // A copied update records its version now. A handed-over one leaves that to the
        // communication file, which ExecuteFinishUpdate processes.
        if (result == kApplyCopied || result == kApplyHandedOver) {
            std::string key;
            // The version belongs to the installation that was updated.
            const std::string record = TUpdateSettings::InstalledVersionFile(updater.productInstallPath);
            if (result == kApplyHandedOver) {
                GlobalLogf(LL_INFO,
                           "TFormMain.ButtonUpdateInstallClick: productVersion=%s to %s will be written when signal is "
                           "given via communication file.",
                           {version, record});
                key = "update_close_after_package_install";
            } else {
                GlobalLogf(LL_INFO, "TFormMain.ButtonUpdateInstallClick: writing productVersion=%s to %s",
                           {version, record});
                control->settings->recordInstalledVersion(updater.productInstallPath, version);
                key = "update_complete";
            }
            showStatus(key);
            labelUpdateStatusOne_->hide();
            progressBarUpdate_->hide();
            UpdateSuccessFull = true;
            // Cancel becomes Close, and restartProductOnExit makes that close start the product.
            buttonUpdateCancel_->setText(qs(translate("update_close")));
            imageUpdateSuccess_->show();
            restartProductOnExit = true;
        } else {
            // Each known failure has its own text. Any other result, including a failed apply with
            // no specific cause, shows the key "update_unkownerror" as it is spelled.
            showStatus(result == kApplyDownloadFailed   ? "update_downloaderror"
                       : result == kApplyDigestMismatch ? "update_digesterror"
                       : result == kApplyUnzipFailed    ? "update_unpackerror"
                                                        : "update_unkownerror");
            labelUpdateStatusOne_->hide();
            imageUpdateFailed_->show();
            // The list and Install are enabled again, so another row or a retry can be chosen.
            listViewUpdate_->setEnabled(true);
            progressBarUpdate_->hide();
            buttonUpdateInstall_->setEnabled(true);
        }
    } catch (const std::exception&) {
    }
}

void TFormMain::ButtonUpdateCancelClick() {
    GlobalLog(LL_INFO, "TFormMain.ButtonUpdateCancelClick");
    // Cancel ends the run the same way as closing the window.
    ExecuteFinishUpdate();
}

void TFormMain::CopyToTempExecAndTerminate(const std::string& tempPath) {
    const std::string sourceFolder = GetExecutableDir();
    auto copyFailed = [&] {
        const std::string message = translatef("Error copying tolvik from %s to %s. Cannot continue with update.",
                                               {sourceFolder, tempPath});
        GlobalLog(LL_ERROR, message);
        DialogService().messageBox(this, {TMsgDlgType::Error, translate("Error"), message, {}});
    };
    try {
        GlobalLogf(LL_INFO, "TFormMain.CopyToTempExecAndTerminate: tempPath=%s", {tempPath});
        if (tempPath.empty()) {
            copyFailed();
            return;
        }
        // The relocation folder is deleted first, so files from an earlier run do not mix with
        // this copy.
        if (DirectoryExistsUNC(ExcludeTrailingPathDelimiter(tempPath))) {
            GlobalLogf(LL_INFO, "TFormMain.CopyToTempExecAndTerminate: removing tempPath=%s", {tempPath});
            DeleteDirectoryTreeUNC(ExcludeTrailingPathDelimiter(tempPath));
        }
        const std::string newExec = IncludeTrailingPathDelimiter(tempPath) + ExtractFileName(GetExecutableFileName());
        GlobalLog(LL_INFO, "TFormMain.ButtonUpdateInstallClick: newExecName=" + newExec);
        // The copy gets "-cont" and the row in front of this run's own arguments, each one argument as it came.
        const int row = listViewUpdate_->indexOfTopLevelItem(listViewUpdate_->currentItem());
        std::vector<std::string> argv = {NativePath(LongPathName(newExec)), "-cont", std::to_string(row)};
        const std::vector<std::string>& own = CommandLineArgs();
        // own[0] is this program and is left out. With own = {prog, "-update"} and row 2, argv
        // becomes {newExec, "-cont", "2", "-update"}.
        if (own.size() > 1) argv.insert(argv.end(), own.begin() + 1, own.end());
        GlobalLog(LL_INFO, "TFormMain.ButtonUpdateInstallClick: newExecParams=" +
                               commandLineText(std::vector<std::string>(argv.begin() + 1, argv.end())));
        GlobalLogf(LL_INFO, "TFormMain.ButtonUpdateInstallClick: copying tolvik files from %s to %s ", {sourceFolder, tempPath});
        const std::string pattern = sourceFolder + "*";
        const bool copied = CopyFolderUNC(pattern, tempPath, true, kCopyOverwrite);
        GlobalLogf(LL_INFO, "TFormMain.ButtonUpdateInstallClick: win32 copyFile %s to %s ,result=%d",
                   {pattern, tempPath, copied ? 1 : 0});
        // If the run is already closing, the copy is not started and no error is shown.
        if (closing) return;
        if (!copied) {
            copyFailed();
            return;
        }
        GlobalLog(LL_INFO, "TFormMain.ButtonUpdateInstallClick: executing:" + commandLineText(argv));
        // Flushed so this run's log lines are written out before the copy starts.
        if (TLogger* logger = GetLogger()) logger->flush();
        try {
            ExecuteCommandLine(argv, true);
        } catch (const Exception& e) {
            GlobalLog(LL_ERROR, "TFormMain.ButtonUpdateInstallClick: exception trying to execute: " + e.message());
            // If the copy cannot be started, this run stays open and keeps its restart setting.
            return;
        }
        // The copy continues the update and starts the product when it ends: this run ends without starting
        // it, also when ending the application closes the window.
        restartProductOnExit = false;
        // finished_ keeps the close that quit causes from running ExecuteFinishUpdate, which would
        // start the product here too.
        finished_ = true;
        terminateApplication();
    } catch (const std::exception&) {
    }
}

void TFormMain::ExecuteFinishUpdate() {
    // Cancel and closing the window both end the run here; the run ends once.
    if (finished_) return;
    finished_ = true;
    closing = true;
    GlobalLogf(LL_INFO, "TFormMain.ExecuteFinishUpdate: UpdateSuccessFull=%d", {UpdateSuccessFull ? 1 : 0});
    TUpdater& updater = *control->updater;
    // State 1 is the download in progress, as the log line says; cancelling it makes apply return
    // inside ButtonUpdateInstallClick.
    if (updater.state == 1) {
        GlobalLog(LL_INFO, "TFormMain.ExecuteFinishUpdate: still downloading - canceling download");
        updater.cancelDownload();
    }
    // When the communication file is processed, its restart decision replaces the one this run
    // made.
    if (control->ProcessUpdateComFile()) restartProductOnExit = control->restartProduct;
    if (restartProductOnExit) {
        GlobalLog(LL_INFO, "TFormMain.ExecuteFinishUpdate: control.updater.restartProduct");
        try {
            // A failed restart is logged and shown, and the run still ends below.
            updater.restartProduct();
        } catch (const Exception& e) {
            GlobalLog(LL_ERROR, "TFormMain.ExecuteFinishUpdate: the product cannot be started: " + e.message());
            DialogService().messageBox(this, {TMsgDlgType::Error, translate("Error"), e.message(), {}});
        }
    }
    GlobalLog(LL_INFO, "TFormMain.ExecuteFinishUpdate: application.terminate");
    // Every call that gets past the guard ends the application, whether or not the product
    // started.
    terminateApplication();
}
