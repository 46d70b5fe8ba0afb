#include "frontend/startup.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLockFile>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "foundation/language.h"
#include "foundation/modules.h"
#include "frontend/forms/language_form.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/menu_form.h"
#include "frontend/forms/splash_form.h"
#include "tests/frontend/program_files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_folder.h"
#include "tests/support/qt/qt_test_env.h"
#include "tests/support/qt/scripted_dialogs.h"
#include "tests/support/test_env.h"

namespace {

const char* const kGermanBusy = "Quillavet läuft schon.";

// A program folder with the English texts of the source tree and a small German file; every folder the
// program writes to lies inside it.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ForceDirectoriesUNC(folder.file("lang"));
        WriteFileBytes(folder.file("lang/en.lif"), ReadFileText(SourceDir() + "/lang/en.lif"));
        WriteFileBytes(folder.file("lang/de.lif"),
                       std::string("[main]\nother_appalreadyrunning=") + kGermanBusy + "\nact_Exit=Beenden\n");
        std::vector<std::string> setup = {"[main]"};
        for (int kind = 0; kind < kDataWritePathTypeCount; ++kind)
            setup.push_back(std::string(DataWritePathConfigKey(kind)) + "=" + folder.file("data") + "/" +
                            DataWritePathTypeName(kind) + "/");
        WriteIniFile(folder.file("setup.ini"), setup, false);
        QFile::remove(QString::fromStdString(TQuvexStartup::instanceLockPath()));
    }
    std::string userFile() const { return folder.file("data/dwptUserConfig/quvex.ini"); }
    std::string log() const { return ReadFileText(folder.file("quvex_log.txt")); }

    ScopedProgramFolder folder;
    ScopedPathTemplates templates;
    ScriptedDialogs dialogs;  // a box nobody expects fails the test instead of waiting for a click
};

// Picks the language with this display name in the language window and presses OK.
void chooseLanguage(QWidget* window, const QString& name) {
    auto* form = dynamic_cast<TLanguageForm*>(window);
    ASSERT_NE(form, nullptr);
    const int index = form->ComboBox1->findText(name);
    ASSERT_GE(index, 0);
    form->ComboBox1->setCurrentIndex(index);
    form->ComboBox1Change(index);
    form->Button1->click();
}

// A worker that runs until it is asked to stop, and says when its operation has ended.
class EndlessThread : public TRecoveryThread {
public:
    EndlessThread(TRecovery* owner, std::atomic<bool>& ended) : TRecoveryThread(owner, "EndlessThread"), ended_(ended) {}

protected:
    void Execute() override {
        while (!terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ended_ = true;
    }

private:
    std::atomic<bool>& ended_;
};

}  // namespace

// A second start says that the program runs already, in the language of the command line or the one the user
// chose at an earlier start, and leaves the running program's log and lock alone.
TEST_F(StartupTest, ASecondInstanceShowsTheTranslatedBoxAndNoWindow) {
    QLockFile first(QString::fromStdString(TQuvexStartup::instanceLockPath()));
    first.setStaleLockTime(0);
    ASSERT_TRUE(first.tryLock(0));
    // The running instance's log, which it goes on writing at its own position.
    const std::string firstLog = "12:00:00  00001234  INFO    : -----------------------logger started---\r\n"
                                 "12:00:01  00001234  INFO    : TMenuForm.ChooseAction\r\n";
    const struct {
        const char* name;
        const char* option;  // -lang
        const char* stored;  // [lang] locale; empty: none
    } cases[] = {{"German on the command line", "de", ""}, {"German chosen earlier", "en", "de"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        WriteFileBytes(folder.file("quvex_log.txt"), firstLog);
        if (*c.stored) WriteIniFile(userFile(), {"[lang]", std::string("locale=") + c.stored}, true);
        dialogs.answerBox(mrOK);
        TQuvexStartup program({folder.file("quvex"), "-lang", c.option});
        EXPECT_FALSE(program.start());
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].type, TMsgDlgType::Error);
        EXPECT_EQ(dialogs.boxes()[0].text, kGermanBusy);
        EXPECT_EQ(MainForm, nullptr);
        EXPECT_EQ(MenuForm, nullptr);
        for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
        program.finish();
        EXPECT_EQ(log(), firstLog);     // the first instance's log is untouched, byte for byte
        EXPECT_TRUE(first.isLocked());  // and so is its lock
    }
}

TEST_F(StartupTest, TheFirstStartAsksTheLanguageBeforeTheStartScreenAndStoresIt) {
    // A lock left behind by a program that died is taken over.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    WriteFileBytes(TQuvexStartup::instanceLockPath(), std::to_string(dead) + "\n\n\n");

    bool startScreenShown = true;
    {
        OnNextModalWindow answer([&](QWidget* window) {
            startScreenShown = MenuForm != nullptr && MenuForm->isVisible();
            chooseLanguage(window, "German");
        });
        TQuvexStartup program({folder.file("quvex"), "-lang", "en"});
        ASSERT_TRUE(program.start());
        EXPECT_TRUE(answer.fired());
        EXPECT_FALSE(startScreenShown);
        EXPECT_TRUE(MenuForm->isVisible());
        EXPECT_FALSE(MainForm->isVisible());
        EXPECT_EQ(GetLanguage()->locale, "de");
        EXPECT_EQ(MenuForm->ButtonExit->text().toStdString(), "Beenden");
        EXPECT_EQ(ReadIniValue(userFile(), "lang", "locale", true), "de");
        // Exit on the start screen ends the loop.
        QTimer::singleShot(0, MenuForm->ButtonExit, &QPushButton::click);
        EXPECT_EQ(program.exec(), 0);
        program.finish();
    }
    {
        OnNextModalWindow unexpected([&](QWidget* window) { window->close(); });
        TQuvexStartup program({folder.file("quvex"), "-lang", "en"});
        ASSERT_TRUE(program.start());
        EXPECT_FALSE(unexpected.fired());
        EXPECT_EQ(GetLanguage()->locale, "de");
        program.finish();
    }
}

TEST_F(StartupTest, AStoredLocaleWithoutItsFileChangesNothing) {
    WriteIniFile(userFile(), {"[lang]", "locale=xx"}, true);
    OnNextModalWindow unexpected([&](QWidget* window) { window->close(); });
    TQuvexStartup program({folder.file("quvex"), "-lang", "en"});
    ASSERT_TRUE(program.start());
    EXPECT_FALSE(unexpected.fired());
    EXPECT_EQ(GetLanguage()->locale, "en");
    program.finish();
    EXPECT_EQ(ReadIniValue(userFile(), "lang", "locale", true), "xx");
    EXPECT_NE(log().find("TLanguage.setLocale: "), std::string::npos);
    EXPECT_NE(log().find("xx.lif not found. Locale=en"), std::string::npos);
}

TEST_F(StartupTest, WithTheSplashEnabledTheStartScreenComesOnlyAfterTheSplashHid) {
    const std::string setup = folder.file("setup.ini");
    WriteFileBytes(setup, ReadFileText(setup) + "\n[splash]\nenable=true\n");
    WriteIniFile(userFile(), {"[lang]", "locale=en"}, true);
    FakeWallClock clock;
    // Watches the start from inside its wait: while the splash shows, the start screen exists but is hidden.
    // Once the splash has been seen alone, its display time is made to pass.
    bool splashSeen = false, startScreenWithSplash = false;
    TQuvexStartup* running = nullptr;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TSplashForm* splash = running ? running->splash() : nullptr;
        if (!splash || !splash->isVisible()) return;
        if (MenuForm && MenuForm->isVisible()) startScreenWithSplash = true;
        if (!splashSeen && MenuForm) {
            splashSeen = true;
            clock.advanceMs(4000);  // more than its 3 whole seconds
        }
    });
    watch.start();
    TQuvexStartup program({folder.file("quvex"), "-lang", "en"});
    running = &program;
    ASSERT_TRUE(program.start());
    watch.stop();
    EXPECT_TRUE(splashSeen);
    EXPECT_FALSE(startScreenWithSplash);
    EXPECT_TRUE(program.splash()->finished);
    EXPECT_FALSE(program.splash()->isVisible());
    EXPECT_TRUE(MenuForm->isVisible());
    EXPECT_FALSE(MainForm->isVisible());
    program.finish();
}

TEST_F(StartupTest, ShutdownWaitsForARunningWorkerBeforeTheFoundationGoes) {
    WriteIniFile(userFile(), {"[lang]", "locale=en"}, true);
    std::atomic<bool> ended{false};
    bool endedWhenLoggingStopped = false;
    SetModuleTraceHook([&](const std::string& module, bool starting) {
        if (module == "logging" && !starting) endedWhenLoggingStopped = ended.load();
    });
    {
        TQuvexStartup program({folder.file("quvex")});
        ASSERT_TRUE(program.start());
        TRecovery* facade = MainForm->recovery.get();
        ASSERT_NE(facade->startRecoveryThread([&] { return std::make_unique<EndlessThread>(facade, ended); }), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(ended.load());
        program.finish();
    }
    SetModuleTraceHook(nullptr);
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(endedWhenLoggingStopped);
    const std::string text = log();
    EXPECT_LT(text.find("freeing config"), text.find("TMainForm.FormDestroy"));
}
