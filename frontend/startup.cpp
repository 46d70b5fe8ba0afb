#include "frontend/startup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLockFile>
#include <QStandardPaths>

#include "disk/disk_unit.h"
#include "engine/os_updater.h"
#include "foundation/language.h"
#include "foundation/log_startup.h"
#include "foundation/logger.h"
#include "foundation/modules.h"
#include "foundation/os_environment.h"
#include "frontend/config.h"
#include "frontend/forms/language_form.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/menu_form.h"
#include "frontend/forms/progress_form.h"
#include "frontend/forms/splash_form.h"
#include "frontend/qt/dialog_service.h"
#include "frontend/qt/pictures.h"
#include "frontend/qt/qt_translations.h"
#include "frontend/qt/qt_dispatcher.h"
#include "frontend/version.h"
#include "fs/kinds.h"
#include "platform/native_file.h"
#include "platform/process.h"

TQuvexStartup::TQuvexStartup(std::vector<std::string> args) : args_(std::move(args)) {
    for (std::string& a : args_) argv_.push_back(a.data());
    argc_ = static_cast<int>(argv_.size());
    argv_.push_back(nullptr);
}

TQuvexStartup::~TQuvexStartup() {
    if (started_ && !finished_) finish();
}

std::string TQuvexStartup::instanceLockPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString() + "/QVAPP";
}

void TQuvexStartup::createApplication() {
    if (QApplication::instance() == nullptr) ownApp_ = std::make_unique<QApplication>(argc_, argv_.data());
    QApplication::setApplicationName(kApplicationTitle);
    // No display name: the windows set their whole captions, and one would be appended to each of them.
    // The results window stays hidden until a run; only its closing ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    hooks_ = std::make_unique<TQtEventHooks>();
}

bool TQuvexStartup::lockSingleInstance() {
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(instanceLockPath()));
    // Held for the program's whole life: only a dead owner's lock is stale, never an old one.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return true;
    lockError_ = static_cast<int32_t>(lock_->error());
    lock_.reset();
    return false;
}

void TQuvexStartup::takeStoredLanguage() {
    TLanguage* language = GetLanguage();
    const std::string locale = GetConfig()->read("lang", "locale", "");
    if (language && !locale.empty()) language->setLocale(locale);
    if (language) LoadQtTranslations(language->locale);
}

void TQuvexStartup::settleLanguage() {
    TLanguage* language = GetLanguage();
    if (!GetConfig()->read("lang", "locale", "").empty()) return;
    LanguageForm->exec();
    if (!language) return;
    GetConfig()->write("lang", "locale", language->locale);
    LoadQtTranslations(language->locale);
}

bool TQuvexStartup::start() {
    started_ = true;
    // A file-size limit on the program ends a backup or a save with the box of a file too large, not the program.
    IgnoreFileSizeLimitSignal();
    // The instance is settled before the log file is begun: a second copy must not cut the running one's log
    // short. It still shows its box at the usual point, once the language is known.
    const bool firstInstance = lockSingleInstance();
    SetLogFileAllowed(firstInstance);
    StartFoundationModules(args_);
    SetApplicationTitle(kApplicationTitle);
    InitGlobalOSVars(true);
    InitConfig();
    createApplication();

    const std::string icon = FindResourceFile("mainicon", "ico", "images");
    if (!icon.empty()) QApplication::setWindowIcon(QIcon(QString::fromStdString(icon)));
    if (TLanguage* language = GetLanguage()) language->setliffoldername("lang");
    // The language chosen at an earlier start speaks from the first box on, also in a second start's.
    takeStoredLanguage();

    if (!firstInstance) {
        GlobalLogf(LL_ERROR, "single instance: %s is held (error %d)", {NativePath(instanceLockPath()), lockError_});
        ShowMessageBox(nullptr, TMsgDlgType::Error, kApplicationTitle, translate("other_appalreadyrunning"),
                       translate("gui_OK"));
        return false;
    }

    splash_ = std::make_unique<TSplashForm>();
    LoadPNG4(splash_->image, GetConfig()->read("logo", "name", "logo"));
    if (GetConfig()->read("splash", "enable", false)) splash_->ShowSplash();

    RegisterEngineKinds();
    InitDiskUnit();

    MainForm = new TMainForm;
    MenuForm = new TMenuForm;
    ProgressForm = new TProgressForm(MainForm);
    LanguageForm = new TLanguageForm;

    while (splash_->isVisible()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);

    settleLanguage();
    InitGlobalOSVars(true);

    MainForm->UpdateFormContents();
    MenuForm->updateFormContents();
    MenuForm->ChooseAction();
    return true;
}

int TQuvexStartup::exec() { return QApplication::exec(); }

void TQuvexStartup::finish() {
    if (finished_) return;
    finished_ = true;
    FreeConfig();
    // The windows, the results window last: its facade waits for a running worker.
    delete LanguageForm;
    LanguageForm = nullptr;
    delete ProgressForm;  // its parent is the results window
    ProgressForm = nullptr;
    delete MenuForm;
    MenuForm = nullptr;
    delete MainForm;
    MainForm = nullptr;
    restoreOSUpdaterAtExit();
    splash_.reset();
    lock_.reset();
    hooks_.reset();
    ownApp_.reset();
    StopFoundationModules();
}

int TQuvexStartup::run() {
    int code = 0;
    if (start()) code = exec();
    finish();
    return code;
}
