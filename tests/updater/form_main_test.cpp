// TFormMain: the update window in a first run (list, relocate) and in a continued run (install, outcome,
// close), with the real updater against the loopback server. Texts are the language keys (no language file).

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <functional>

#include "foundation/command_line.h"
#include "tests/support/program_folder.h"
#include "tests/support/qt/scripted_dialogs.h"
#include "tests/updater/update_fixture.h"
#include "updater/controller.h"
#include "updater/form_main.h"
#include "updater/program_window.h"

namespace fs = std::filesystem;

namespace {

// Each test first calls start(), which builds a fresh controller from the defaults written here
// and publishes it through the global control; TearDown clears control before controller_ is
// destroyed so the global never points at a freed controller.
class WindowTest : public UpdateFixture {
protected:
    void SetUp() override {
        WriteFileBytes(program_.file("tolvik"), "the updater program");
        WriteFileBytes(program_.file("tolvik_defaults.ini"),
                       "[update]\nUpdateID=P1\nProductVersion=1.1.5.0\nUpdateURL=" + url("/private/list.csv") +
                           "\nUpdateURLUser=user\nUpdateURLPass=secret\n");
    }
    void TearDown() override { control = nullptr; }

    TController& start(std::vector<std::string> args) {
        // The program's own path goes first, as argv[0] would.
        args.insert(args.begin(), program_.file("tolvik"));
        SetCommandLine(args);
        // Clearing control before the new controller is built keeps its construction, and the old
        // controller's destruction on assignment, from reaching a controller through the global.
        control = nullptr;
        controller_ = std::make_unique<TController>(
            std::make_unique<TUpdateSettings>(program_.file("tolvik_defaults.ini"), temp_.file("config/tolvik.ini")));
        control = controller_.get();
        return *controller_;
    }
    std::vector<std::string> update(const std::string& row) {
        // A continued run: "-cont" carries the row to install, counted from zero in the window's
        // list, followed by the product folder and the product program.
        return {"-cont", row, "-update", product_.path(), product_.file("quvex")};
    }
    template <typename T>
    static T* child(TFormMain& window, const char* name) {
        // findChild searches by object name; a missing widget is reported as a test failure that
        // names it.
        T* found = window.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static std::string status(TFormMain& window) {
        return child<QLabel>(window, "LabelUpdateStatusTwo")->text().toStdString();
    }
    // The version recorded in the product's installation folder.
    std::string storedVersion() const {
        std::string text = ReadFileText(product_.file("tolvik_installed.ini"));
        size_t at = text.find("ProductVersion=");
        return at == std::string::npos ? "" : text.substr(at + 15, text.find_first_of("\r\n", at) - at - 15);
    }
    size_t requestsFor(const std::string& part) const {
        size_t n = 0;
        // Each logged request line that contains part adds one, since the comparison's bool
        // converts to 0 or 1.
        for (const std::string& line : server_->requests()) n += line.find(part) != std::string::npos;
        return n;
    }

    // Runs the program's window part (window, first activation, message loop) as the program does; once
    // when() holds for the window, act() runs on it (polled every 20 ms, also inside a download's wait). The
    // program's exit status; 99 when the run did not end within 30 seconds.
    int runWindow(const std::function<bool(TFormMain&)>& when, const std::function<void(TFormMain&)>& act) {
        // acted makes act run once only, even if when keeps holding or several update windows are
        // open.
        bool acted = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // Other top-level widgets, such as message boxes, fail the cast and are skipped.
                auto* window = dynamic_cast<TFormMain*>(widget);
                if (window != nullptr && !acted && when(*window)) {
                    acted = true;
                    act(*window);
                }
            }
        });
        QTimer guard;
        guard.setSingleShot(true);
        // The guard ends the run with 99 so a road that never finishes fails instead of hanging
        // the test.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        poll.start();
        guard.start(30000);
        const int status = RunUpdaterWindow(*static_cast<QApplication*>(QCoreApplication::instance()));
        // A run that ended before when held leaves acted false and fails here.
        EXPECT_TRUE(acted);
        return status;
    }

    ScopedProgramFolder program_{"tolvik"};
    ScriptedDialogs dialogs_;
    std::unique_ptr<TController> controller_;
};

TEST_F(WindowTest, FirstRunListsAndInstallRelocatesWithoutRestartingTheProduct) {
    QV_REQUIRE_SERVER(*server_);
    writeList({"1,P1,1.2.0.0,1.0.0.0," + url("/private/a.zip"), "1,P2,1.2.0.0,1.0.0.0," + url("/private/other.zip"),
               "1,P1,1.3.0.0,1.1.0.0," + url("/private/b.zip"), "2,P1,3.0.0.0,3.0.0.0,https://example.org/"});
    fs::create_directories(userTemp() + "tolviktemp");
    // A file left in the relocation folder from an earlier run must be gone after the relocation.
    WriteFileBytes(userTemp() + "tolviktemp/stale.txt", "left from before");
    start({"-lang", "en", "-update", product_.path(), product_.file("quvex")});
    TFormMain window;
    EXPECT_EQ(window.size(), QSize(708, 500));
    window.FormActivate();
    window.FormActivate();
    EXPECT_EQ(requestsFor("list.csv"), 1u) << "the first activation only checks";
    auto* list = child<QTreeWidget>(window, "ListViewUpdate");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), "P1");
    EXPECT_EQ(list->topLevelItem(1)->text(1).toStdString(), "1.3.0.0");
    EXPECT_FALSE(list->isHidden());
    EXPECT_EQ(status(window), "update_avail");
    EXPECT_TRUE(child<QPushButton>(window, "ButtonUpdateInstall")->isEnabled());
    // The first shown row is selected at once; list row 1 maps to entries[2] because entries also
    // holds the P2 row at index 1.
    EXPECT_EQ(control->updater->selectedEntry, control->updater->entries[0].get());
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(control->updater->selectedEntry, control->updater->entries[2].get());

    // Install in a first run copies the program folder to tolviktemp in the user's temp folder,
    // starts the copy without waiting with "-cont 1" (the selected list row) ahead of the original
    // options, and ends this window; no package is downloaded.
    child<QPushButton>(window, "ButtonUpdateInstall")->click();
    const std::string relocated = userTemp() + "tolviktemp/tolvik";
    EXPECT_EQ(ReadFileText(relocated), "the updater program");
    EXPECT_TRUE(fs::exists(userTemp() + "tolviktemp/tolvik_defaults.ini"));
    EXPECT_FALSE(fs::exists(userTemp() + "tolviktemp/stale.txt"));
    const auto starts = startsOf("tolviktemp/tolvik");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], (std::vector<std::string>{relocated, "-cont", "1", "-lang", "en", "-update", product_.path(),
                                                   product_.file("quvex")}));
    EXPECT_FALSE(launcher_.waits.back());
    EXPECT_TRUE(window.terminated());
    EXPECT_TRUE(startsOf("quvex").empty()) << "the copy continues the update";
    EXPECT_EQ(requestsFor(".zip"), 0u);
}

TEST_F(WindowTest, ContinuedRunInstallsAtOnceAndRestartsTheProductOnClose) {
    QV_REQUIRE_SERVER(*server_);
    QV_REQUIRE_TOOL("zip");
    writeList({"1,P1,1.2.0.0,1.0.0.0," + zipPackage("data.zip", {{"data.txt", "new data\n"}})});
    start(update("0"));
    TFormMain window;
    // In a continued run the first activation downloads and installs the entry at row 0 straight
    // away, without a click.
    window.FormActivate();
    EXPECT_EQ(ReadFileText(product_.file("data.txt")), "new data\n");
    EXPECT_EQ(storedVersion(), "1.2.0.0");
    EXPECT_EQ(status(window), "update_complete");
    EXPECT_EQ(child<QPushButton>(window, "ButtonUpdateCancel")->text().toStdString(), "update_close");
    EXPECT_FALSE(child<QLabel>(window, "ImageUpdateSuccess")->isHidden());
    EXPECT_TRUE(child<QProgressBar>(window, "ProgressBarUpdate")->isHidden());
    EXPECT_TRUE(window.UpdateSuccessFull);
    EXPECT_FALSE(window.terminated());
    EXPECT_NE(ReadFileText(product_.file("tolvik_update_log.txt")).find("TUpdater.apply: result=0"), std::string::npos);
    // Closing after a success starts the product once; later closes and Cancel clicks must not
    // start it again.
    window.close();
    EXPECT_EQ(startsOf("quvex"), (std::vector<std::vector<std::string>>{{product_.file("quvex")}}));
    EXPECT_TRUE(window.terminated());
    window.close();
    child<QPushButton>(window, "ButtonUpdateCancel")->click();
    EXPECT_EQ(startsOf("quvex").size(), 1u) << "the run ends once";
}

TEST_F(WindowTest, OutcomeTexts) {
    QV_REQUIRE_SERVER(*server_);
    QV_REQUIRE_TOOL("zip");
    writeList({"1,P1,1.2.0.0,1.0.0.0," + url("/private/missing.zip"),
               "1,P1,1.2.0.0,1.0.0.0," + siteFile("broken.zip", "no archive"),
               "1,P1,1.2.0.0,1.0.0.0," + siteFile("bad.exe", unstartable()),
               // Arrives whole, but is not the package the list names.
               "1,P1,1.2.0.0,1.0.0.0," + zipPackage("other.zip", {{"install.bat", recorder("install.bat")}}) + "," +
                   std::string(64, '0'),
               "1,P1,1.2.0.0,1.0.0.0," + zipPackage("inst.zip", {{"install.bat", recorder("install.bat")}})});
    // Rows 0 to 3 fail in turn: a missing package, a file that is no archive, an unstartable
    // program, and a package that does not match what the list names; expected holds the status
    // key for each.
    const char* expected[] = {"update_downloaderror", "update_unpackerror", "update_unkownerror",
                              "update_digesterror"};
    // Every row gets a fresh controller and window; after a failure Install and the list stay
    // enabled for another try, and no version is stored.
    for (int row = 0; row < 4; ++row) {
        start(update(std::to_string(row)));
        TFormMain window;
        window.FormActivate();
        EXPECT_EQ(status(window), expected[row]);
        EXPECT_FALSE(child<QLabel>(window, "ImageUpdateFailed")->isHidden()) << row;
        EXPECT_TRUE(child<QPushButton>(window, "ButtonUpdateInstall")->isEnabled()) << row;
        EXPECT_TRUE(child<QTreeWidget>(window, "ListViewUpdate")->isEnabled()) << row;
        EXPECT_FALSE(window.UpdateSuccessFull);
        EXPECT_EQ(storedVersion(), "") << row;
    }
    EXPECT_TRUE(ran().empty()) << "the refused package never ran";
    // A package program takes over: the version waits for its answer, which it gives; it asks for no restart.
    start(update("4"));
    TFormMain window;
    window.FormActivate();
    EXPECT_EQ(status(window), "update_close_after_package_install");
    EXPECT_EQ(storedVersion(), "");
    EXPECT_EQ(ran(), (std::vector<std::string>{"install.bat success=0 copied=no"}));
    window.close();
    EXPECT_EQ(storedVersion(), "1.2.0.0");
    EXPECT_TRUE(startsOf("quvex").empty()) << "the package did not ask for a restart";
    EXPECT_FALSE(fs::exists(handOverFile()));
}

// Two installations of one user: the one updated answers with its new version, the other still with the
// version it was installed with, so its update is still offered.
TEST_F(WindowTest, EachInstallationFolderAnswersForItsOwnVersion) {
    QV_REQUIRE_SERVER(*server_);
    QV_REQUIRE_TOOL("zip");
    writeList({"1,P1,1.2.0.0,1.0.0.0," + zipPackage("data.zip", {{"data.txt", "new data\n"}})});
    TempDir second;
    WriteFileBytes(second.file("quvex"), "the second installation");
    start(update("0"));
    {
        TFormMain window;
        window.FormActivate();
        ASSERT_EQ(status(window), "update_complete");
    }
    EXPECT_EQ(storedVersion(), "1.2.0.0");
    // The new version goes to tolvik_installed.ini in the product folder, never to the user's
    // config file.
    EXPECT_EQ(ReadFileText(temp_.file("config/tolvik.ini")).find("ProductVersion"), std::string::npos)
        << "the user's file holds the user's choices only";
    EXPECT_FALSE(fs::exists(second.file("data.txt")));

    struct Installation {
        std::string folder;
        std::string installed;
        std::string status;
    } installations[] = {{product_.path(), "1.2.0.0", "update_uptodate"},
                         {second.path(), "1.1.5.0", "update_avail"}};
    for (const Installation& i : installations) {
        start({"-update", i.folder, i.folder + "/quvex"});
        EXPECT_EQ(control->updater->productVer.asString(), i.installed) << i.folder;
        TFormMain window;
        window.FormActivate();
        EXPECT_EQ(status(window), i.status) << i.folder;
    }
}

TEST_F(WindowTest, ARowPastTheListOnlyLists) {
    QV_REQUIRE_SERVER(*server_);
    writeList({"1,P1,1.2.0.0,1.0.0.0," + url("/private/a.zip")});
    // Row 1 does not exist in a one-row list, so the run only shows the list: nothing is
    // downloaded, nothing started and the window stays.
    start(update("1"));
    TFormMain window;
    window.FormActivate();
    EXPECT_EQ(child<QTreeWidget>(window, "ListViewUpdate")->topLevelItemCount(), 1);
    EXPECT_EQ(status(window), "update_avail");
    EXPECT_EQ(requestsFor("a.zip"), 0u);
    EXPECT_TRUE(launcher_.calls.empty());
    EXPECT_FALSE(window.terminated());
}

TEST_F(WindowTest, UpToDateAndUnreachableLists) {
    QV_REQUIRE_SERVER(*server_);
    writeList({"1,P1,1.1.5.0,1.0.0.0," + url("/private/old.zip")});
    start({"-update", product_.path(), product_.file("quvex")});
    {
        TFormMain window;
        window.FormActivate();
        EXPECT_EQ(status(window), "update_uptodate");
        EXPECT_FALSE(child<QLabel>(window, "ImageUpdateSuccess")->isHidden());
        EXPECT_FALSE(child<QPushButton>(window, "ButtonUpdateInstall")->isEnabled());
        // Cancel restarts the product: the first activation decided so.
        child<QPushButton>(window, "ButtonUpdateCancel")->click();
        EXPECT_EQ(startsOf("quvex").size(), 1u);
        EXPECT_TRUE(window.terminated());
    }
    // A page that is not a list counts as a connection error.
    WriteFileBytes(site_.file("list.csv"), "<html>not a list</html>");
    start({"-update", product_.path(), product_.file("quvex")});
    TFormMain window;
    window.FormActivate();
    EXPECT_EQ(status(window), "update_connecterror");
    EXPECT_FALSE(child<QLabel>(window, "ImageUpdateFailed")->isHidden());
}

TEST_F(WindowTest, ACloseDuringTheDownloadCancelsItAndStillRestarts) {
    QV_REQUIRE_SERVER(*server_);
    writeList({"1,P1,1.2.0.0,1.0.0.0," + url("/slow/60")});
    start(update("0"));
    TFormMain window;
    window.show();
    // The close fires 700 ms into the download, from the event processing that FormActivate's wait
    // does; the test then checks the download ended well within 30 seconds, the product started
    // once and the status shows a download error.
    QTimer::singleShot(700, &window, [&] { window.close(); });
    const auto begin = std::chrono::steady_clock::now();
    window.FormActivate();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 30.0);
    EXPECT_EQ(requestsFor("/slow/60"), 1u);
    EXPECT_EQ(startsOf("quvex").size(), 1u);
    EXPECT_TRUE(window.terminated());
    EXPECT_EQ(status(window), "update_downloaderror");
    EXPECT_TRUE(log_.contains("TFormMain.ExecuteFinishUpdate: still downloading - canceling download"));
    window.close();
    EXPECT_EQ(startsOf("quvex").size(), 1u) << "a second close does nothing";
}

// Every way through the window, run with its message loop as in the program, starts the product exactly once;
// a first run that hands over to its relocated copy starts it never (the copy does when it ends).
TEST_F(WindowTest, EveryRoadStartsTheProductOnce) {
    QV_REQUIRE_SERVER(*server_);
    QV_REQUIRE_TOOL("zip");
    writeList({"1,P1,1.2.0.0,1.0.0.0," + url("/private/missing.zip"),
               "1,P1,1.2.0.0,1.0.0.0," + url("/slow/60"),
               "1,P1,1.2.0.0,1.0.0.0," + zipPackage("data.zip", {{"data.txt", "new data\n"}})});
    const std::vector<std::string> firstRun = {"-lang", "en", "-update", product_.path(),
                                               product_.file("quvex")};
    // installable holds once a first run's check has filled the list and enabled Install.
    auto installable = [](TFormMain& w) { return child<QPushButton>(w, "ButtonUpdateInstall")->isEnabled(); };
    auto clickCancel = [](TFormMain& w) { child<QPushButton>(w, "ButtonUpdateCancel")->click(); };
    auto closeWindow = [](TFormMain& w) { w.close(); };
    struct Road {
        const char* name;
        std::vector<std::string> args;
        std::function<bool(TFormMain&)> when;
        std::function<void(TFormMain&)> act;
        size_t productStarts;
        size_t copyStarts;
    } roads[] = {
        {"first run, Cancel", firstRun, installable, clickCancel, 1, 0},
        {"first run, window closed", firstRun, installable, closeWindow, 1, 0},
        {"first run, Install Update", firstRun, installable,
         [](TFormMain& w) { child<QPushButton>(w, "ButtonUpdateInstall")->click(); }, 0, 1},
        {"continued run, failed download, Close", update("0"),
         [](TFormMain& w) { return !child<QLabel>(w, "ImageUpdateFailed")->isHidden(); }, clickCancel, 1, 0},
        {"continued run, window closed during the download", update("1"),
         [](TFormMain&) {
             // Holds while the download of row 1 runs: a downloader exists and an entry has been
             // chosen.
             return control->updater->downloader != nullptr && control->updater->selectedEntry != nullptr;
         },
         closeWindow, 1, 0},
        // Last: it updates the product, after which nothing applies any more.
        {"continued run, installed, Close", update("2"), [](TFormMain& w) { return w.UpdateSuccessFull; },
         clickCancel, 1, 0},
    };
    for (const Road& road : roads) {
        launcher_.calls.clear();
        start(road.args);
        // 0 shows the run ended by itself; 99 would mean the 30-second guard fired.
        EXPECT_EQ(runWindow(road.when, road.act), 0) << road.name;
        EXPECT_EQ(startsOf("quvex").size(), road.productStarts) << road.name;
        EXPECT_EQ(startsOf("tolviktemp/tolvik").size(), road.copyStarts) << road.name;
    }
    // Only the last road installs, so data.txt shows its package was applied.
    EXPECT_EQ(ReadFileText(product_.file("data.txt")), "new data\n");
}

// Closing the window while the list still arrives cancels its transfer; the transfer's thread ends before
// the list's memory goes (the sanitizers watch).
TEST_F(WindowTest, AWindowClosedWhileTheListArrivesEndsTheCheckSafely) {
    QV_REQUIRE_SERVER(*server_);
    // The list URL now points at the slow path, with no user name or password.
    WriteFileBytes(program_.file("tolvik_defaults.ini"),
                   "[update]\nUpdateID=P1\nProductVersion=1.1.5.0\nUpdateURL=" + url("/slow/60") + "\n");
    start({"-update", product_.path(), product_.file("quvex")});
    TFormMain window;
    window.show();
    // The close at 300 ms comes while the list is still arriving.
    QTimer::singleShot(300, &window, [&] { window.close(); });
    window.FormActivate();
    EXPECT_EQ(requestsFor("/slow/60"), 1u);
    EXPECT_EQ(status(window), "update_connecterror");
    // After the cancelled check the downloader is gone and the updater's state is back at 0.
    EXPECT_EQ(control->updater->downloader, nullptr);
    EXPECT_EQ(control->updater->state, 0);
    EXPECT_TRUE(window.terminated());
    EXPECT_EQ(startsOf("quvex").size(), 1u);
}

TEST_F(WindowTest, AProductThatCannotStartIsReported) {
    QV_REQUIRE_SERVER(*server_);
    writeList({});
    start({"-update", product_.path(), product_.file("quvex")});
    TFormMain window;
    window.FormActivate();
    // Set after activation, so only the start on close fails; the queued OK answers the one
    // message box, which names the product.
    launcher_.startable = false;
    dialogs_.answerBox(mrOK);
    window.close();
    ASSERT_EQ(dialogs_.boxes().size(), 1u);
    EXPECT_NE(dialogs_.boxes()[0].text.find("quvex"), std::string::npos);
    EXPECT_TRUE(window.terminated());
}

TEST_F(WindowTest, AFailedRelocationShowsTheErrorAndStays) {
    QV_REQUIRE_SERVER(*server_);
    writeList({"1,P1,1.2.0.0,1.0.0.0," + url("/private/a.zip")});
    // A link in the program folder whose target does not exist makes copying the folder for the
    // relocation fail.
    fs::create_symlink(program_.file("gone"), program_.file("dangling"));
    start({"-update", product_.path(), product_.file("quvex")});
    TFormMain window;
    window.FormActivate();
    dialogs_.answerBox(mrOK);
    // The failed relocation shows one error box, disables Install, keeps the window open and
    // launches nothing.
    child<QPushButton>(window, "ButtonUpdateInstall")->click();
    ASSERT_EQ(dialogs_.boxes().size(), 1u);
    EXPECT_EQ(dialogs_.boxes()[0].title, "Error");
    EXPECT_NE(dialogs_.boxes()[0].text.find("Error copying tolvik from"), std::string::npos);
    EXPECT_FALSE(child<QPushButton>(window, "ButtonUpdateInstall")->isEnabled());
    EXPECT_FALSE(window.terminated());
    EXPECT_TRUE(launcher_.calls.empty());
}

}  // namespace
