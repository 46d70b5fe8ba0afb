// TMainForm: the actions of the tool bar and the menus. A program that an action starts and that cannot be
// started is reported in an error box; the window stays as it was. Folder and Help go through the desktop's
// opener (desktop_opener.h), which names the folder or the help file where nothing can show it.

#include <algorithm>
#include <exception>
#include <functional>

#include <QPlainTextEdit>
#include <QStackedWidget>

#include "engine/volume_item.h"
#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "foundation/sysutils.h"
#include "frontend/config.h"
#include "frontend/forms/about_form.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/memo_form.h"
#include "frontend/forms/menu_form.h"
#include "frontend/desktop_opener.h"
#include "frontend/help_page.h"
#include "frontend/qt/dialog_service.h"
#include "frontend/thumbs/thumb_browser.h"
#include "frontend/updater_launcher.h"

namespace {

// Runs the start of another program; false (after the error box) when it raised.
bool reportFailure(QWidget* parent, const std::function<void()>& start) {
    std::string message;
    try {
        start();
        return true;
    } catch (const Exception& e) {
        message = e.message();
    } catch (const std::exception& e) {
        message = e.what();
    }
    GlobalLogf(LL_ERROR, "TMainForm: %s", {message});
    ShowMessageBox(parent, TMsgDlgType::Error, translate("gui_Error"), message, translate("gui_OK"));
    return false;
}

}  // namespace

void TMainForm::updateActionStates() {
    const bool files = !items.empty();
    ActionPreview->setEnabled(files);
    ActionPath->setEnabled(savedAnyFile());
    ActionOpen->setEnabled(currItem != nullptr);
    ActionProperties->setEnabled(currItem != nullptr);
}

void TMainForm::ActionRescanExecute() {
    GlobalLog(LL_INFO, "ActionRescanExecute");
    hide();
    if (MenuForm) MenuForm->ChooseAction();
}

void TMainForm::ActionPreviewExecute() {
    GlobalLog(LL_INFO, "ActionPreviewExecute");
    showFilesPage(PageControlFiles->currentWidget() == TabSheetFileList ? TabSheetThumbnails : TabSheetFileList);
}

void TMainForm::ActionOpenExecute() {
    GlobalLog(LL_INFO, "ActionOpenExecute");
    if (!currItem) return;
    GlobalLogf(LL_INFO, "double click: %s", {currItem->name});
    const std::string mime = currItem->mime;
    GlobalLogf(LL_INFO, "MimeType=%s", {mime});
    const std::string file = getItemFileName(currItem);
    if (savedAsOf(currItem) == TSavedAs::notSaved) {
        // No file by that name: nothing to hand to a program.
        ShowMessageBox(this, TMsgDlgType::Information, translate("gui_Information"),
                       translatef("main_OpenNotSaved", {currItem->name}), translate("gui_OK"));
        return;
    }
    if (mime.find("image/") != std::string::npos)
        reportFailure(this, [&] { ShowImageInViewer(file, true); });
    else if (mime.find("video/") != std::string::npos || mime.find("audio/") != std::string::npos)
        reportFailure(this, [&] { PlayInMediaPlayer(file, false); });
}

std::string TMainForm::propertiesText(TVolumeItem* item) const {
    // A file that was not saved has no size: what the search took for its size was never written.
    const bool saved = savedAsOf(item) != TSavedAs::notSaved;
    const std::pair<const char*, std::string> lines[] = {
        {"prop_Name", shownName(item)},
        {"prop_Size", saved ? FormatByteSize(static_cast<uint64_t>(std::max<int64_t>(item->getSize(), 0)))
                            : translate("prop_NotSaved")},
        {"prop_MimeType", item->mime},
        {"prop_Icon", kindOf(item->mime)}};
    std::string text;
    for (const auto& [label, value] : lines) text += PadRightUTF8(translate(label), 15, ' ') + value + "\r\n";
    return text;
}

void TMainForm::ActionPropertiesExecute() {
    GlobalLog(LL_INFO, "TMainForm.ActionPropertiesExecute");
    if (!currItem) return;
    TMemoForm memo(this);
    memo.setWindowTitle(QString::fromStdString(translate("prop_ItemProperties")));
    memo.Memo1->setFont(CourierNewFont());
    memo.setText(propertiesText(currItem));
    memo.exec();
}

void TMainForm::ActionPathExecute() {
    GlobalLog(LL_INFO, "TMainForm.ActionPathExecute");
    OpenOnDesktop(this, IncludeTrailingPathDelimiter(getDestPath()), "main_FolderNotShown");
}

void TMainForm::ActionSelectAllExecute() {
    GlobalLog(LL_INFO, "ActionSelectAllExecute");
    thumbBrowser->selectAll(true);
    DrawGridFileList->repaintCells();
}

void TMainForm::ActionUpgradeExecute() {
    GlobalLog(LL_INFO, "ActionUpgradeExecute");
    // The program ends only when the updater is on its way.
    if (reportFailure(this, [] { DoUpdate(); })) close();
}

void TMainForm::ActionHelpExecute() {
    GlobalLog(LL_INFO, "ActionHelpExecute");
    ShowHelpPage(this);
}

void TMainForm::ActionAboutExecute() {
    GlobalLog(LL_INFO, "ActionAboutExecute");
    ShowAboutBox();
}

void TMainForm::ActionWebSiteExecute() {
    GlobalLog(LL_INFO, "TMainForm.ActionWebSiteExecute");
    const TConfig* config = GetConfig();
    const std::string address = config ? config->read("web", "producturl", "") : std::string();
    reportFailure(this, [&] { Launchwebbrowser(address, true); });
    GlobalLog(LL_INFO, "ActionWebSiteExecute");
}
