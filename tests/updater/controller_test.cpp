// TController: the command line, the settings, the new-release question and the "-cont" log file.

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/command_line.h"
#include "foundation/logger.h"
#include "tests/support/http_test_server.h"
#include "tests/support/program_folder.h"
#include "tests/support/qt/scripted_dialogs.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "updater/controller.h"

namespace {

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // UpdateURL points at port 1 on loopback, where nothing listens, so no test in this
        // fixture fetches a real list.
        WriteFileBytes(program_.file("tolvik_defaults.ini"),
                       "[update]\nUpdateID=P1\nProductVersion=1.1.5.0\nUpdateURL=http://127.0.0.1:1/none.csv\n");
        std::filesystem::create_directories(dir_.file("product"));
        std::filesystem::create_directories(dir_.file("config"));
        // The start file only has to exist; it is left empty.
        WriteFileBytes(dir_.file("product/quvex"), "");
    }

    std::unique_ptr<TController> run(std::vector<std::string> args) {
        // The program path is inserted as the first argument, and the controller does its parsing
        // while it is constructed.
        args.insert(args.begin(), program_.file("tolvik"));
        SetCommandLine(args);
        return std::make_unique<TController>(
            std::make_unique<TUpdateSettings>(program_.file("tolvik_defaults.ini"), dir_.file("config/tolvik.ini")));
    }
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const TMessageBoxRequest& box : dialogs_.boxes()) texts.push_back(box.text);
        return texts;
    }
    std::string product() const { return dir_.file("product"); }

    ScopedProgramFolder program_{"tolvik"};
    TempDir dir_;
    ScriptedDialogs dialogs_;
    ScopedTestLogger log_{LL_DEBUG};
};

TEST_F(ControllerTest, CommandLineTable) {
    using Texts = std::vector<std::string>;
    struct Case {
        std::vector<std::string> args;
        Texts boxes;
        std::string mode;
        bool gui;
        int32_t row;
    } cases[] = {
        {{}, {}, "", false, -1},
        // The main program's "Upgrade" starts the updater with this vector.
        {{"-lang", "de", "-update", product(), product() + "/quvex"}, {}, "-update", true, -1},
        {{"-update", product(), product()}, {}, "-update", true, -1},
        {{"-update", "x"}, {"updater error: need parameters", "unknown message (x)"}, "", false, -1},
        {{"-update", dir_.file("missing"), product() + "/quvex"}, {"updater error: product install path does not exist"}, "", false, -1},
        {{"-update", product(), product() + "/missing"}, {"updater error: product start file does not exist"}, "", false, -1},
        {{"-Update", product(), product()},
         {"unknown message (-Update)", "unknown message (" + product() + ")", "unknown message (" + product() + ")"}, "", false, -1},
        {{"-interactive", "-lang"}, {}, "", true, -1},
        {{"-cont"}, {}, "", false, -1},
        {{"-cont", "x1"}, {}, "", false, -1},
        {{"-cont", "3", "-cont", "-help"}, {}, "", false, -1},
        {{"-cont", "12", "-interactive"}, {}, "", true, 12},
    };
    for (const Case& c : cases) {
        dialogs_.clear();
        // One OK answer is queued for each box the case expects, so each expected box gets an
        // answer.
        for (size_t i = 0; i < c.boxes.size(); ++i) dialogs_.answerBox(mrOK);
        auto controller = run(c.args);
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(boxTexts(), c.boxes) << line;
        EXPECT_EQ(controller->mode, c.mode) << line;
        EXPECT_EQ(controller->gui, c.gui) << line;
        // In every case interactive is expected to equal gui.
        EXPECT_EQ(controller->interactive, c.gui) << line;
        EXPECT_EQ(controller->continueWithUpdateEntry, c.row) << line;
    }
    // The update ID and version come from tolvik_defaults.ini, while the paths come from the
    // command line.
    auto controller = run({"-update", product(), product() + "/quvex"});
    EXPECT_EQ(controller->updater->productInstallPath, product());
    EXPECT_EQ(controller->updater->productStartFile, product() + "/quvex");
    EXPECT_EQ(controller->updater->updateID, "P1");
    EXPECT_EQ(controller->updater->productVer.asString(), "1.1.5.0");
}

TEST_F(ControllerTest, HelpShowsAndLogsTheUsage) {
    dialogs_.answerBox(mrOK);
    run({"-help"});
    ASSERT_EQ(boxTexts().size(), 1u);
    const std::string usage = boxTexts()[0];
    EXPECT_EQ(usage, TController::usageText());
    EXPECT_TRUE(log_.contains(usage));
    // The lines of the usage text are separated by '\r' alone, and the same text must also appear
    // in the log.
    const std::string expected =
        "Program version v1.0.2.4 r7664:7665\r"
        "Usage: tolvik [MESSAGE]\r"
        "MESSAGE PARAMETERS:\r"
        "  -help                                 show this help\r"
        "  -v                                    enable verbose output\r"
        "  -interactive                          enable user interaction (disabled by default)\r"
        "  -lang [locale]                        force using language with locale (en, de, jp, etc.)\r"
        "  -update [installpath] [startfile]     check for updates and apply them, restart startfile. Both "
        "parameters must be absolute pathes.\r"
        "  -checknewrelease                      check for new release and show release details in web browser\r";
    EXPECT_EQ(usage, expected);
}

TEST_F(ControllerTest, VerboseDateFormatsAndTheContinuationLog) {
    log_.logger().setLevel(LL_INFO);
    log_.sink().clear();
    auto first = run({"-update", product(), product() + "/quvex"});
    // Without -v the level set before the run stays unchanged, and without -cont no log file is
    // created in the product folder.
    EXPECT_EQ(log_.logger().level(), LL_INFO);
    EXPECT_FALSE(std::filesystem::exists(product() + "/tolvik_update_log.txt")) << "only a continued update logs there";
    log_.sink().clear();
    auto controller = run({"-v", "-cont", "0", "-update", product(), product() + "/quvex"});
    EXPECT_EQ(log_.logger().level(), LL_DEBUG);
    // "UTC now: mm-dd-yyyy hh:nn:ss"
    const std::string now = log_.texts().front();
    const std::string shape = "UTC now: 00-00-0000 00:00:00";
    ASSERT_EQ(now.size(), shape.size()) << now;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0') {
            EXPECT_TRUE(now[i] >= '0' && now[i] <= '9') << now;
        } else {
            EXPECT_EQ(now[i], shape[i]) << now;
        }
    }
    GlobalLog(LL_INFO, "a line of the continued update");
    // After a -cont run, later global log lines are also written to tolvik_update_log.txt in the
    // product folder.
    EXPECT_NE(ReadFileText(product() + "/tolvik_update_log.txt").find("a line of the continued update"), std::string::npos);
}

TEST_F(ControllerTest, InvalidStoredVersionOffersNoUpdate) {
    // A stored version that does not parse marks the version invalid; construction must not throw,
    // and the mode stays "-update".
    WriteFileBytes(product() + "/tolvik_installed.ini", "[update]\nProductVersion=1.x.0.0\n");
    std::unique_ptr<TController> controller;
    ASSERT_NO_THROW(controller = run({"-update", product(), product()}));
    EXPECT_FALSE(controller->updater->productVerValid);
    EXPECT_EQ(controller->mode, "-update");
    EXPECT_TRUE(log_.contains("is no version"));
}

class NewReleaseTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        WriteFileBytes(site_.file("list.csv"), "Type,UpdateID,Version,MinVersion,URL\n"
                                               "1,P1,1.2.0.0,1.0.0.0,http://h/p.zip\n"
                                               "2,P1,2.0.0.0,2.0.0.0,https://example.org/release-2.html\n");
        server_ = std::make_unique<TestHttpServer>(site_.path());
        // The defaults are rewritten after the base SetUp so that UpdateURL points at this
        // server's list.
        WriteFileBytes(program_.file("tolvik_defaults.ini"),
                       "[update]\nUpdateID=P1\nProductVersion=1.1.5.0\nUpdateURL=" + server_->url("/files/list.csv") + "\n");
    }
    TempDir site_;
    std::unique_ptr<TestHttpServer> server_;
    RecordingLauncher launcher_;
};

TEST_F(NewReleaseTest, NoStoresTheReleaseAndIsNotAskedAgain) {
    QV_REQUIRE_SERVER(*server_);
    dialogs_.answerBox(mrNo);
    auto controller = run({"-checknewrelease"});
    ASSERT_EQ(dialogs_.boxes().size(), 1u);
    const TMessageBoxRequest box = dialogs_.boxes()[0];
    EXPECT_EQ(box.title, "update_newreleaseheader");
    // Three buttons are expected; only the first and the last are checked by their text.
    ASSERT_EQ(box.buttons.size(), 3u);
    EXPECT_EQ(box.buttons[0].text, "update_yes");
    EXPECT_EQ(box.buttons[2].text, "update_nolater");
    EXPECT_FALSE(controller->gui);
    EXPECT_TRUE(launcher_.calls.empty());
    // Answering No stores the release version as ignored, so the next -checknewrelease shows no
    // box.
    EXPECT_NE(ReadFileText(dir_.file("config/tolvik.ini")).find("UpdateIgnoreRelease=2.0.0.0"), std::string::npos);
    dialogs_.clear();
    run({"-checknewrelease"});
    EXPECT_TRUE(dialogs_.boxes().empty());
}

TEST_F(NewReleaseTest, YesOpensTheAnnouncementAndLaterStoresNothing) {
    QV_REQUIRE_SERVER(*server_);
    dialogs_.answerBox(mrYes);
    run({"-checknewrelease"});
    ASSERT_EQ(launcher_.calls.size(), 1u);
    EXPECT_EQ(launcher_.calls[0], (std::vector<std::string>{"xdg-open", "https://example.org/release-2.html"}));
    dialogs_.answerBox(mrCancel);
    run({"-checknewrelease"});
    // dialogs_ is not cleared in this test, so box counts add up over the runs; Cancel adds a box
    // but creates no config file.
    EXPECT_EQ(dialogs_.boxes().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("config/tolvik.ini")));
    // An older ignored release does not silence a newer one; an equal one does.
    WriteFileBytes(dir_.file("config/tolvik.ini"), "[update]\nUpdateIgnoreRelease=1.9.0.0\n");
    dialogs_.answerBox(mrCancel);
    run({"-checknewrelease"});
    EXPECT_EQ(dialogs_.boxes().size(), 3u);
    WriteFileBytes(dir_.file("config/tolvik.ini"), "[update]\nUpdateIgnoreRelease=2.0.0.0\n");
    // An ignored release equal to the offered one stays silent, even with -interactive.
    run({"-checknewrelease", "-interactive"});
    EXPECT_EQ(dialogs_.boxes().size(), 3u);
}

TEST_F(NewReleaseTest, OnlyWebAddressesReachTheBrowser) {
    // The list is rewritten before the server check; the type-2 address uses the file scheme, so
    // Yes must not launch anything.
    WriteFileBytes(site_.file("list.csv"), "Type,UpdateID,Version,MinVersion,URL\n"
                                           "2,P1,2.0.0.0,2.0.0.0,file:///usr/bin/evil.desktop\n");
    QV_REQUIRE_SERVER(*server_);
    dialogs_.answerBox(mrYes);
    run({"-checknewrelease"});
    EXPECT_TRUE(launcher_.calls.empty());
    EXPECT_TRUE(log_.contains("is no web address"));
}

}  // namespace
