#include "frontend/forms/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/recovery_mounter.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "frontend/config.h"
#include "frontend/forms/progress_form.h"

TMainForm* MainForm = nullptr;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("MainForm");
    setMinimumSize(600, 400);
    FormCreate();
}

void TMainForm::FormCreate() {
    GlobalLog(LL_INFO, "TMainForm.FormCreate");
    unattended = false;
    diskManager = createDiskManager();
    // Images without a partition table are listed as file systems when one of the engine's kinds mounts.
    diskManager->mountProbe = AutomountProbe;
    recovery = std::make_unique<TRecovery>();
    recovery->listener = this;
    disk = nullptr;
    resultsFolder = IncludeTrailingPathDelimiter(GetAllowedDataWritePath(dwptSessionData)) + "Recovered";
    runNumber = 0;
    // 1024 x 768 fitted into the screen less 150 pixels each way, at least 700 x 500.
    int w = 1024, h = 768;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const int maxW = screen->availableGeometry().width() - 150;
        const int maxH = screen->availableGeometry().height() - 150;
        const double scale = std::min({1.0, double(maxW) / w, double(maxH) / h});
        w = static_cast<int>(w * scale);
        h = static_cast<int>(h * scale);
    }
    resize(std::max(w, 700), std::max(h, 500));
}

TMainForm::~TMainForm() {
    GlobalLog(LL_INFO, "TMainForm.FormDestroy");
    struct WaitCursor {
        WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
        ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    } cursor;
    recovery.reset();  // waits for a running worker
    diskManager.reset();
}

void TMainForm::UpdateFormContents() {
    GlobalLog(LL_INFO, "TMainForm.UpdateFormContents");
    setWindowTitle(qs(getCaptionText()));
}

std::string TMainForm::getCaptionText() const {
    const TConfig* config = GetConfig();
    auto part = [&](const char* key) { return std::to_string(config ? config->readInt64("version", key, 0) : 0); };
    std::string caption = (config ? config->read("appname", "long", "") : std::string()) + " " + part("major") + "." +
                          part("minor") + "." + part("build") + "." + part("revision");
    if (recovery && recovery->disk && disk) caption += " - " + disk->getName();
    return caption;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    GlobalLog(LL_INFO, "TMainForm.FormClose");
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) QCoreApplication::quit();
}

void TMainForm::scanAndRecover() {
    GlobalLog(LL_INFO, "TMainForm.scanAndRecover");
    if (!isVisible()) {
        show();
        QCoreApplication::processEvents();
    }
}

void TMainForm::dropFoundItems() {
    items.clear();
    if (recovery) recovery->setDisk(nullptr);
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || (windowState() & Qt::WindowMinimized)) return;
    if (ProgressForm && ProgressForm->isVisible() && (ProgressForm->windowState() & Qt::WindowMinimized))
        ProgressForm->setWindowState(ProgressForm->windowState() & ~Qt::WindowMinimized);
}

bool TMainForm::onProgress(double) { return true; }
void TMainForm::onNotify(int32_t, const std::string&) {}
void TMainForm::onRecoveryThreadFinished(TRecoveryThread*) {}
void TMainForm::onStatusLine(const std::string&) {}
int32_t TMainForm::onQuestion(const std::string&) { return 1; }
void TMainForm::diskListChanged() { GlobalLog(LL_INFO, "diskListChanged"); }
void TMainForm::onItemFound(TVolumeItem*) {}
void TMainForm::onTranslate(const std::string& key, std::string& text) { text = translate(key); }
void TMainForm::onRecoveryInfoMsg(const std::string&, int32_t) {}
int32_t TMainForm::onRecoveryDiskFull(const std::string&, int64_t) { return 1; }
int32_t TMainForm::onScanPrepared(TRecoveryStatistic*) { return 0; }
