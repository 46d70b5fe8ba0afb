// The screenshot tour: the script through the windows, the sample boxes and the folder of each language.

#include "frontend/forms/screenshot_tour.h"

#include <exception>
#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "engine/item_save.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "foundation/sysutils.h"
#include "frontend/config.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/menu_form.h"
#include "frontend/forms/robot.h"
#include "frontend/qt/dialog_service.h"
#include "frontend/version.h"

namespace {

constexpr double kShotScale = 0.7;
// The folder in the two warnings: where a user's recoveries could go.
constexpr const char* kSampleFolder = "/home/user/Quillavet/";
// The medium in the free-space warning and in the box of a search that found nothing.
constexpr const char* kSampleDrive = "sdb1";

// The tour's state while it runs: the robot, the current language's folder and the pictures' extension.
struct TTourState {
    std::unique_ptr<TRobot> robot;
    std::string shotFolder;
    std::string shotExtension = ".bmp";
};
TTourState gTour;

// The listed image disk (not the sparse disk over it) of the tour's test image.
TDisk* tourDisk() {
    for (int32_t i = 0; TDisk* disk = MainForm->diskManager->getDisk(i); ++i)
        if (const auto* image = dynamic_cast<const TImageDisk*>(disk);
            image && disk->getID() == ImageDiskID(image->getFileName()) &&
            ExtractFileName(image->getFileName()) == kTourImageName)
            return disk;
    return nullptr;
}

// Names the next picture: the current language's folder + name + extension.
void nameShot(const char* name) { gTour.robot->fileName = gTour.shotFolder + name + gTour.shotExtension; }

// The picture of the box that show() runs: a TInputThread takes it and closes the box; saved under the name.
template <typename ShowBox>
void pictureBox(const char* name, ShowBox&& show) {
    TRobot& robot = *gTour.robot;
    TInputThread input(robot);
    show();
    while (!input.done) robot.wait(10);
    nameShot(name);
    robot.save();
}

// Capture, frame (when a control is given), crop to the foreground window, scale, save.
void windowShot(const char* name, const QWidget* framed = nullptr) {
    TRobot& robot = *gTour.robot;
    nameShot(name);
    if (framed != nullptr) robot.markControl(framed);
    robot.cropToForegroundWindow();
    robot.scale(kShotScale);
    robot.save();
}

// The window of the next pictures becomes the foreground window, as a desktop's window manager makes a window
// that is shown (without one, as on a bare X server, no window would be active).
void bringToFront(QWidget* window) {
    window->raise();
    window->activateWindow();
}

// The results window's Path button on its tool bar.
QWidget* toolButtonPath() {
    QWidget* button = MainForm->ToolBar1->widgetForAction(MainForm->ActionPath);
    if (button != nullptr && button->objectName().isEmpty()) button->setObjectName("ToolButtonPath");
    return button;
}

// One language's pictures, from the task page through a recovery to the results window and back. False when
// the test disk went missing on the way.
bool tourOneLanguage(const std::string& locale) {
    TRobot& robot = *gTour.robot;
    gTour.shotFolder = TourLanguageFolder(locale);
    gTour.shotExtension = ".bmp";
    ForceDirectoriesUNC(gTour.shotFolder);
    GlobalLogf(LL_INFO, "screenshot tour: %s into %s", {locale, NativePath(gTour.shotFolder)});

    if (TLanguage* language = GetLanguage()) language->setLocale(locale);
    MainForm->UpdateFormContents();
    MenuForm->updateFormContents();
    robot.wait(500);
    MenuForm->ChooseAction();
    bringToFront(MenuForm);
    robot.wait(500);

    ShowTourMessages();

    // The task page, plain and with three of its tasks framed.
    robot.captureScreen();
    windowShot("screenshot");
    robot.wait(300);
    robot.captureScreen();
    robot.wait(300);
    windowShot("options1", MenuForm->BitBtnRecoverPhotos);
    robot.captureScreen();
    robot.wait(300);
    windowShot("options2", MenuForm->BitBtnBackupMedia);
    robot.captureScreen();
    robot.wait(300);
    windowShot("options5", MenuForm->BitBtnWipeMedia);

    // The media page: the page alone with its first row chosen, the window, then the last row chosen.
    MenuForm->BitBtnRecoverPhotosClick();
    robot.wait(900);
    nameShot("selectdrv");
    QListWidget* list = MenuForm->ListViewMedia;
    list->setCurrentRow(0);
    list->setFocus();
    robot.wait(500);
    robot.captureScreen();
    robot.cropToControl(MenuForm->PageControlMenu);
    robot.save();

    robot.wait(500);
    robot.captureScreen();
    windowShot("options3");

    const int last = list->count() - 1;
    if (last >= 0) {
        list->scrollToItem(list->item(last));
        list->setCurrentRow(last);
    }
    list->setFocus();
    robot.wait(500);
    robot.captureScreen();
    windowShot("options4");

    // A photo recovery of the test image; the results on the thumbnail page.
    robot.wait(500);
    MenuForm->hide();
    // Looked up again: nothing may have kept a disk of the list across the pages.
    MainForm->disk = tourDisk();
    if (MainForm->disk == nullptr) {
        GlobalLog(LL_ERROR, "screenshot tour: the test disk is gone");
        return false;
    }
    MainForm->scanAndRecover();
    bringToFront(MainForm);
    MainForm->ActionPreview->trigger();
    robot.wait(5000);
    robot.captureScreen();
    windowShot("scancomplete", toolButtonPath());

    MainForm->ActionRescan->trigger();
    return true;
}

void runTour() {
    // The robot waits for the look at the media to end, the window answering meanwhile.
    MenuForm->RefreshDiskList();
    while (MenuForm->listingMedia()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
        MenuForm->mergeMediaList();
    }
    MenuForm->updateDiskList();
    if (tourDisk() == nullptr) {
        ShowMessageBox(MenuForm, TMsgDlgType::Information, kApplicationTitle, kTourSetupMessage, translate("gui_OK"));
        return;
    }
    gTour.robot = std::make_unique<TRobot>();
    MenuForm->unattended = true;
    MainForm->unattended = true;

    TLanguage* language = GetLanguage();
    const std::vector<std::string> locales = language ? language->locales : std::vector<std::string>();
    for (const std::string& locale : locales) {
        if (IsModifierKeyDown(TModifierKey::Ctrl)) {
            GlobalLogf(LL_INFO, "screenshot tour: stopped by Ctrl before %s", {locale});
            break;
        }
        if (!tourOneLanguage(locale)) break;
    }
}

}  // namespace

std::string TourLanguageFolder(const std::string& locale) {
    const std::string name = SafeSaveName(TLanguage::getLanguageName(locale));
    return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(GetExecutableDir() + "screenshots") + name);
}

void RunScreenshotTour() {
    if (gTour.robot != nullptr || MenuForm == nullptr || MainForm == nullptr) return;
    GlobalLog(LL_INFO, "RunScreenshotTour");
    try {
        runTour();
    } catch (const std::exception& e) {
        GlobalLogf(LL_ERROR, "RunScreenshotTour: EXCEPTION occured: %s", {e.what()});
    }
    const bool began = gTour.robot != nullptr;
    gTour.robot.reset();
    // A tour that began ends the program; one that could not (no test image) leaves it open as it was.
    if (began) MenuForm->close();
}

TInputThread::TInputThread(TRobot& robot) : robot_(robot) {
    QTimer::singleShot(kDelayMs, this, [this] { Execute(); });
}

void TInputThread::Execute() {
    // A box that is not up yet (a slow machine) is waited for a while: Enter must not go to the window below.
    if (QApplication::activeModalWidget() == nullptr && retries_ < kMaxRetries) {
        ++retries_;
        QTimer::singleShot(kRetryMs, this, [this] { Execute(); });
        return;
    }
    try {
        robot_.captureScreen();
        robot_.cropToForegroundWindow();
        robot_.pressKey(Qt::Key_Return);
    } catch (const std::exception& e) {
        GlobalLogf(LL_ERROR, "Thread: %s", {e.what()});
    }
    GlobalLog(LL_INFO, "Thread finished");
    done = true;
}

void ShowTourMessages() {
    if (gTour.robot == nullptr) return;
    const TConfig* config = GetConfig();
    const std::string shortName = config ? config->read("appname", "short", "") : std::string();
    pictureBox("info1", [&] {
        ShowMessageBox(MenuForm, TMsgDlgType::Information, translate("gui_Information"),
                       translatef("main_ScanCompletedNoFiles", {shortName, kSampleDrive}), translate("gui_OK"));
    });
    pictureBox("warn2", [&] {
        AskYesNo(MenuForm, TMsgDlgType::Confirmation, translate("gui_Warning"),
                 translatef("main_ConfirmTempDir", {kSampleFolder, kSampleDrive}), translate("gui_Yes"),
                 translate("gui_No"));
    });
    pictureBox("warn3", [&] {
        AskYesNo(MenuForm, TMsgDlgType::Confirmation, translate("gui_Warning"),
                 translatef("main_ConfirmDeleteUnusedFiles", {kApplicationTitle, kSampleFolder}),
                 translate("gui_Yes"), translate("gui_No"), mrNo);
    });
}
