// The results window around the found files: the grid and its cells, marks shared with the thumbnail page,
// the preview, properties, icons, the programs that the actions start, and the updater's start.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/os_environment.h"
#include "frontend/forms/memo_form.h"
#include "frontend/desktop_opener.h"
#include "frontend/forms/preview_image.h"
#include "frontend/thumbs/thumb_browser.h"
#include "frontend/updater_launcher.h"
#include "platform/native_file.h"
#include "tests/frontend/fixed_width.h"
#include "tests/frontend/main_form_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/recording_launcher.h"

namespace {

namespace fs = std::filesystem;

// Results of a run made of fake items, shown in the window.
class ResultsWindowTest : public MainFormTest {
protected:
    std::vector<std::string> settings() const override {
        return {"[appname]", "short=Quillavet", "long=Quillavet", "[web]", "producturl=https://www.example.com/quillavet/"};
    }
    void TearDown() override {
        if (form) form->dropFoundItems();
        MainFormTest::TearDown();
    }
    // count items "00000.jpg", ... of the MIME type.
    void showItems(int count, const std::string& mime = "image/jpeg") {
        for (int i = 0; i < count; ++i) {
            owned.push_back(std::unique_ptr<TVolumeItem>(
                TFakeVolumeItem::File(Format("%.5d.jpg", {static_cast<int64_t>(i)}), nullptr, 1536)));
            owned.back()->mime = mime;
            form->items.push_back(owned.back().get());
        }
        form->showResults();
    }
    // Shows the window with room for rows (and a half) in the grid.
    void showWithRows(int rows) {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        const int want = rows * form->DrawGridFileList->rowHeight() + form->DrawGridFileList->rowHeight() / 2;
        const QList<int> sizes = form->Splitter1->sizes();
        form->Splitter1->setSizes({sizes[0] + sizes[1] - want, want});
        QApplication::processEvents();
        ASSERT_EQ(form->DrawGridFileList->height(), want);
    }
    QPoint cellCenter(int column, int row) const {
        const auto* grid = form->DrawGridFileList;
        return grid->visualRect(grid->gridModel()->index(row, column)).center();
    }
    void clickCell(int column, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(form->DrawGridFileList->viewport(), Qt::LeftButton, modifiers, cellCenter(column, row));
    }
    std::vector<int> marks() const {
        std::vector<int> marked;
        for (int i = 0; i < form->thumbBrowser->thumbCount(); ++i)
            if (form->thumbBrowser->isSelected(i)) marked.push_back(i);
        return marked;
    }

    std::vector<std::unique_ptr<TVolumeItem>> owned;
};

}  // namespace

TEST_F(ResultsWindowTest, TheGridIsFilledColumnByColumnWithAtLeastOneRow) {
    showItems(25);
    showWithRows(10);
    const TFileGridModel* grid = form->DrawGridFileList->gridModel();
    EXPECT_EQ(grid->rows(), 10);
    EXPECT_EQ(grid->columns(), 3);
    EXPECT_EQ(grid->itemAt(2, 4), 24);
    EXPECT_EQ(grid->itemAt(0, 9), 9);
    EXPECT_EQ(grid->itemAt(1, 0), 10);
    for (int row = 5; row < 10; ++row) EXPECT_EQ(grid->itemAt(2, row), -1);
    EXPECT_EQ(grid->data(grid->index(4, 2), Qt::DisplayRole).toString(), "00024.jpg");

    // A grid of fewer items than rows has as many rows as items.
    form->dropFoundItems();
    owned.clear();
    showItems(4);
    EXPECT_EQ(grid->rows(), 4);
    EXPECT_EQ(grid->columns(), 1);
    // A grid lower than one row still has one.
    form->hide();
    form->DrawGridFileList->resize(400, form->DrawGridFileList->rowHeight() / 2);
    form->RecalcDrawGridFileList();
    EXPECT_EQ(grid->rows(), 1);
    EXPECT_EQ(grid->columns(), 4);
}

TEST_F(ResultsWindowTest, ClicksAndCtrlClicksMarkFilesOnBothPages) {
    showItems(25);
    showWithRows(10);
    clickCell(0, 3);
    EXPECT_EQ(marks(), std::vector<int>{3});
    EXPECT_EQ(form->currItem, form->items[3]);
    // Ctrl adds a mark; with two marked files the preview stays with the first.
    clickCell(1, 2, Qt::ControlModifier);
    EXPECT_EQ(marks(), (std::vector<int>{3, 12}));
    EXPECT_EQ(form->currItem, form->items[3]);
    // A plain click marks only its own file.
    clickCell(2, 0);
    EXPECT_EQ(marks(), std::vector<int>{20});
    EXPECT_EQ(form->currItem, form->items[20]);
    // Clicking it again changes nothing; nor does a cell past the last file.
    form->thumbBrowser->selectAll(false);
    clickCell(2, 0);
    EXPECT_TRUE(marks().empty());
    clickCell(2, 7);
    EXPECT_TRUE(marks().empty());
    EXPECT_EQ(form->lastSelectedIndex, 20);

    // The thumbnail page shows the same marks and marks for the grid.
    clickCell(0, 1);
    form->ActionPreview->trigger();
    ASSERT_EQ(form->PageControlFiles->currentWidget(), form->TabSheetThumbnails);
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->thumbBrowser->columns() > 1; }));
    EXPECT_EQ(marks(), std::vector<int>{1});
    TThumbBrowser* browser = form->thumbBrowser;
    const QPoint thumb6(browser->cellWidth() * (6 % browser->columns()) + browser->cellWidth() / 2,
                        browser->cellHeight() * (6 / browser->columns()) + browser->cellHeight() / 2);
    QTest::mouseClick(browser, Qt::LeftButton, Qt::ControlModifier, thumb6);
    EXPECT_EQ(marks(), (std::vector<int>{1, 6}));
    EXPECT_EQ(form->currItem, form->items[1]);
    QTest::mouseClick(browser, Qt::LeftButton, Qt::NoModifier, thumb6);
    EXPECT_EQ(marks(), std::vector<int>{6});
    EXPECT_EQ(form->currItem, form->items[6]);
    form->MenuItemList->trigger();
    ASSERT_EQ(form->PageControlFiles->currentWidget(), form->TabSheetFileList);

    // Ctrl+A marks everything.
    QTest::keyClick(form->DrawGridFileList, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->thumbBrowser->selectedCount(), 25);
}

// The files take the keys on either page, not the thumbnail size's slider below them: End on the thumbnail page
// shows the last thumbnails and leaves their size alone.
TEST_F(ResultsWindowTest, TheFilesTakeTheKeysOnEitherPage) {
    showWithRows(8);
    showItems(300);
    const int size = form->TrackBarThumbnails->value();
    form->ActionPreview->trigger();
    QApplication::processEvents();
    ASSERT_EQ(form->focusWidget(), form->thumbBrowser);
    QTest::keyClick(form->focusWidget(), Qt::Key_End);
    EXPECT_EQ(form->TrackBarThumbnails->value(), size);
    const QScrollBar* bar = form->thumbBrowser->scrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    form->ActionPreview->trigger();
    EXPECT_EQ(form->focusWidget(), form->DrawGridFileList);
}

TEST_F(ResultsWindowTest, PropertiesListNameSizeTypeAndKind) {
    showItems(8);
    form->setCurrItem(form->items[7]);
    EXPECT_EQ(form->propertiesText(form->items[7]),
              "Name:          00007.jpg\r\n"
              "Size:          1.50K\r\n"
              "Type:          image/jpeg\r\n"
              "Kind:          JPEG image\r\n");
    std::string shown;
    bool fixedPitch = false;
    OnNextModalWindow close([&](QWidget* window) {
        auto* memo = window->findChild<QPlainTextEdit*>("Memo1");
        ASSERT_NE(memo, nullptr);
        shown = memo->toPlainText().toStdString();
        fixedPitch = IsFixedWidth(memo->font());
        EXPECT_EQ(window->windowTitle(), "Properties");
        static_cast<QDialog*>(window)->accept();
    });
    form->ActionProperties->trigger();
    EXPECT_TRUE(close.fired());
    EXPECT_NE(shown.find("Size:          1.50K"), std::string::npos) << shown;
    EXPECT_TRUE(fixedPitch);  // the font in use, not only the name asked for
}

// After a run the window names the folder that holds the files, under them, in the current language; its texts
// show whole in a language whose texts run longer than the English ones, at the window's size on the test's
// screen of 800 x 600. Without files listed, no folder is named.
TEST_F(ResultsWindowTest, TheFolderOfTheFilesIsNamedAndTheTextsShowWhole) {
    EXPECT_FALSE(form->LabelDestFolder->isVisibleTo(form));
    showItems(3);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_TRUE(form->LabelDestFolder->isVisible());
    EXPECT_EQ(form->LabelDestFolder->text().toStdString(), "The recovered files are in the folder " + runFolder(0));
    EXPECT_EQ(LabelsNotShownWhole(form), std::vector<std::string>{});

    WriteFileBytes(folder.file("lang/de.lif"),
                   std::string("[main]\n"
                               "main_ReadErrors=Fehlgeschlagene Lesevorgänge: {0}\n"
                               "main_FilesFound=Gefundene Dateien: {0}\n"
                               "main_SavedIn=Die wiederhergestellten Dateien liegen im Ordner {0}\n"));
    ASSERT_TRUE(GetLanguage()->setLocale("de"));
    form->UpdateFormContents();
    form->StatusPanels[0]->setText(QString::fromStdString(translatef("main_ReadErrors", {12345})));
    form->StatusPanels[1]->setText(QString::fromStdString(translatef("main_FilesFound", {123456})));
    QApplication::processEvents();
    EXPECT_EQ(form->LabelDestFolder->text().toStdString(),
              "Die wiederhergestellten Dateien liegen im Ordner " + runFolder(0));
    EXPECT_EQ(LabelsNotShownWhole(form), std::vector<std::string>{});
    EXPECT_LE(form->frameGeometry().height(), form->screen()->availableGeometry().height());

    form->dropFoundItems();
    EXPECT_FALSE(form->LabelDestFolder->isVisible());
}

TEST_F(ResultsWindowTest, TheNoteWhileAPreviewIsMadeShowsWhole) {
    // The first file has a picture, whose preview leaves the small note under it.
    ForceDirectoriesUNC(runFolder(0));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(QString::fromStdString(runFolder(0) + "/00000.jpg"), "JPG"));
    showItems(2);
    showWithRows(8);
    form->setCurrItem(form->items[0]);
    ASSERT_TRUE(form->ImagePreview->isVisible());
    QApplication::processEvents();

    // What the note showed at each of its paints, and whether its text had room.
    struct Paint {
        QString text;
        bool fits;
    };
    std::vector<Paint> paints;
    QLabel* note = form->LabelNote1;
    OnEvent recorder(QEvent::Paint,
                     [&] { paints.push_back({note->text(), note->heightForWidth(note->width()) <= note->height()}); });
    note->installEventFilter(&recorder);
    form->setCurrItem(form->items[1]);  // no saved file: the preview ends without a picture
    note->removeEventFilter(&recorder);
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(paints.front().text, "Creating preview...");
    EXPECT_TRUE(paints.front().fits);
    EXPECT_EQ(note->text().toStdString(), translate("main_label_NoPreview"));
}

TEST_F(ResultsWindowTest, AtItsSmallestTheWindowKeepsRoomForTheFilesBeforeThePreview) {
    showItems(30);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    form->resize(form->minimumSize());
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->size() == form->minimumSize(); }));
    QApplication::processEvents();
    EXPECT_GE(form->PageControlFiles->height(), form->PageControlPreview->height());
    EXPECT_GE(form->DrawGridFileList->gridModel()->rows(), 5);
    // The thumbnail page keeps a whole row of the smallest thumbnails.
    form->ActionPreview->trigger();
    QApplication::processEvents();
    EXPECT_GE(form->PanelThumbnails->height(), form->TrackBarThumbnails->minimum());
}

TEST_F(ResultsWindowTest, TheFileActionsAreEnabledOnlyWithFilesToActOn) {
    auto enabled = [&] {
        return std::vector<bool>{form->ActionPreview->isEnabled(), form->ActionPath->isEnabled(),
                                 form->ActionOpen->isEnabled(), form->ActionProperties->isEnabled()};
    };
    const std::vector<bool> none = {false, false, false, false};
    EXPECT_EQ(enabled(), none);  // before the first run
    showItems(3);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false}));
    form->setCurrItem(form->items[1]);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
    form->setCurrItem(nullptr);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false}));
    form->setCurrItem(form->items[0]);
    form->dropFoundItems();
    EXPECT_EQ(enabled(), none);
    // A run without files leaves them off; so does the menu, which shows the same actions.
    showItems(0);
    EXPECT_EQ(enabled(), none);
    ASSERT_TRUE(form->MenuFile->actions().contains(form->ActionProperties));
}

TEST_F(ResultsWindowTest, FileTypeIconsComeFromTheImagesFolder) {
    // The pictures named ico_*.png in the images folder, by their names in lower case; unknown names get
    // the photo icon.
    const int32_t photo = form->getMimeIconIndex("ico_photoicon");
    const int32_t video = form->getMimeIconIndex("ico_video");
    EXPECT_GE(photo, 0);
    EXPECT_GE(video, 0);
    EXPECT_NE(photo, video);
    EXPECT_EQ(form->getMimeIconIndex("ico_nothing"), photo);
    EXPECT_EQ(form->mimeIconMap.count(), 4u);
    EXPECT_EQ(form->ImageListFileList.count(), 4);
    EXPECT_EQ(form->iconNameOf("video/mp4"), "ico_video");
}

TEST_F(ResultsWindowTest, OpenPathWebSiteAndHelpStartTheDesktopsPrograms) {
    RecordingLauncher launcher;
    ForceDirectoriesUNC(folder.file("help"));
    WriteFileBytes(folder.file("help/index.html"), std::string("<html></html>"));
    showItems(3);
    owned[1]->mime = "video/mp4";
    owned[2]->mime = "document/pdf";
    const std::string saved = runFolder(0) + "/";

    form->setCurrItem(form->items[0]);
    form->ActionOpen->trigger();
    form->setCurrItem(form->items[1]);
    form->ActionOpen->trigger();
    form->setCurrItem(form->items[2]);
    form->ActionOpen->trigger();  // nothing for a document
    form->ActionPath->trigger();
    form->ActionWebSite->trigger();
    form->ActionHelp->trigger();
    const std::vector<std::vector<std::string>> expected = {
        {"xdg-open", saved + "00000.jpg"},
        {"xdg-open", saved + "00001.jpg"},
        {"xdg-open", saved},
        {"xdg-open", "https://www.example.com/quillavet/"},
        {"xdg-open", folder.file("help/index.html")},
    };
    EXPECT_EQ(launcher.calls, expected);
    // The picture viewer is not waited for, the media player is.
    ASSERT_EQ(launcher.waits.size(), expected.size());
    EXPECT_FALSE(launcher.waits[0]);
    EXPECT_TRUE(launcher.waits[1]);

    // A program that cannot be started is reported; the window stays.
    launcher.startable = false;
    dialogs.answerBox(mrOK);
    form->setCurrItem(form->items[0]);
    form->ActionOpen->trigger();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Error");
    EXPECT_NE(dialogs.boxes()[0].text.find("refused"), std::string::npos) << dialogs.boxes()[0].text;
}

// Folder and Help start the desktop's opener without waiting for it. Where it cannot be started, or ends at
// once with another status than 0 (no file manager or browser set up), a box names the folder of the files or
// the help file; an opener that ends well, or still runs when the window stops watching it, shows nothing more.
// The opener's end as it comes: at once, or after the wall clock moved on (xdg-open without a browser gives up
// after some 3.5 s). A failure within 30 s of the start names the folder or the help file; an opener that still
// runs then is taken to show it, and a failure after that goes to the log alone.
TEST_F(ResultsWindowTest, FolderAndHelpNameTheFolderOrTheHelpFileWhereNoProgramShowsIt) {
    RecordingLauncher launcher;
    FakeWallClock clock;
    ForceDirectoriesUNC(folder.file("help"));
    WriteFileBytes(folder.file("help/index.html"), std::string("<html></html>"));
    showItems(2);
    const std::string saved = runFolder(0) + "/";
    const std::string help = folder.file("help/index.html");
    constexpr int64_t kNever = -1;
    struct Case {
        const char* name;
        bool startable;
        int status;
        int64_t endsAfterMs;  // 0: at once; kNever: still running when the test ends
        bool told;
    };
    const Case cases[] = {
        {"cannot be started", false, 0, 0, true},
        {"no program set up", true, 3, 0, true},
        {"gives up after 3.6 s", true, 3, 3600, true},
        {"gives up just within 30 s", true, 4, kOpenerVerdictMs - 100, true},
        {"shown", true, 0, 0, false},
        {"shown by a program that runs a while", true, 0, 5000, false},
        {"fails once it was taken to show it", true, 3, kOpenerVerdictMs + 1000, false},
        {"still running", true, 0, kNever, false},
    };
    const struct {
        const char* name;
        QAction* action;
        std::string path;
        std::string text;
    } actions[] = {
        {"Folder", form->ActionPath, saved,
         "No program could be started to show the folder. The recovered files are in the folder\r\n" + saved},
        {"Help", form->ActionHelp, help,
         "No web browser could be started to show the help. You can open the help page yourself; it is the file\r\n" +
             help},
    };
    for (const auto& a : actions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(a.name) + ", " + c.name);
            launcher.calls.clear();
            launcher.waits.clear();
            launcher.startable = c.startable;
            launcher.status = c.status;
            launcher.watchedRunning = c.endsAfterMs != 0;
            dialogs.clear();
            log.sink().clear();
            if (c.told) dialogs.answerBox(mrOK);
            a.action->trigger();
            EXPECT_EQ(launcher.calls, (std::vector<std::vector<std::string>>{{"xdg-open", a.path}}));
            EXPECT_EQ(launcher.waits, std::vector<bool>{false});
            if (c.endsAfterMs > 0) {
                // The window watches the opener meanwhile.
                clock.advanceMs(c.endsAfterMs);
                ProcessEventsUntil([] { return false; }, 150);
                EXPECT_TRUE(dialogs.boxes().empty());
                launcher.endRunning(c.status);
            }
            if (c.told) {
                EXPECT_TRUE(ProcessEventsUntil([&] { return !dialogs.boxes().empty(); }, 10000));
                if (dialogs.boxes().empty()) continue;
                EXPECT_EQ(dialogs.boxes()[0].type, TMsgDlgType::Information);
                EXPECT_EQ(dialogs.boxes()[0].text, a.text);
            } else {
                // As long as the window looks at the opener, and a little longer.
                ProcessEventsUntil([] { return false; }, c.endsAfterMs > kOpenerVerdictMs ? 1200 : 250);
                EXPECT_TRUE(dialogs.boxes().empty());
            }
            // A failure heard too late for a box is in the log.
            EXPECT_EQ(log.contains("ended with the status 3 after 31000 ms, when it was taken to show it already"),
                      c.endsAfterMs == kOpenerVerdictMs + 1000);
            launcher.endRunning(0);
        }
    }
}

TEST_F(ResultsWindowTest, UpgradeStartsTheUpdaterWithAnArgumentVectorAndEndsOnlyAfterItStarted) {
    RecordingLauncher launcher;
    const std::string tolvik = folder.file("tolvik/tolvik");
    struct Case {
        const char* name;
        std::vector<std::string> settings;  // [update] lines
        std::string installPath;
    };
    const std::string cwd = fs::current_path().string();
    const Case cases[] = {
        {"default", {}, folder.path()},
        {"relative", {"[update]", "productInstallPath=inst/../install"}, cwd + "/install"},
        {"absolute", {"[update]", "productInstallPath=/opt/quvex"}, "/opt/quvex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> setup = settings();
        setup.insert(setup.end(), c.settings.begin(), c.settings.end());
        ConfigureWithDataFolders(folder, setup);
        const std::vector<std::string> argv = UpdaterCommand();
        ASSERT_EQ(argv.size(), 6u);
        EXPECT_EQ(argv[4], c.installPath);
    }

    // tolvik missing: the reason in a box, the program stays.
    ConfigureWithDataFolders(folder, settings());
    form->show();
    dialogs.answerBox(mrOK);
    form->ActionUpgrade->trigger();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_NE(dialogs.boxes()[0].text.find(tolvik + " does not exist"), std::string::npos) << dialogs.boxes()[0].text;
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_TRUE(form->isVisible());

    ForceDirectoriesUNC(folder.file("tolvik"));
    WriteFileBytes(tolvik, std::string("#!/bin/sh\n"));
    EXPECT_EQ(GetTolvikExePath(), tolvik);
    // A start that fails: the launcher's error, and the program stays.
    launcher.startable = false;
    dialogs.answerBox(mrOK);
    form->ActionUpgrade->trigger();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_NE(dialogs.boxes()[1].text.find("refused"), std::string::npos) << dialogs.boxes()[1].text;
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(log.contains("TMainForm.FormClose"));

    // A start: the vector, no waiting, and then the program ends.
    launcher.calls.clear();
    launcher.waits.clear();
    launcher.startable = true;
    form->ActionUpgrade->trigger();
    const std::vector<std::vector<std::string>> expected = {
        {tolvik, "-lang", "en", "-update", folder.path(), folder.file("quvex")}};
    EXPECT_EQ(launcher.calls, expected);
    EXPECT_EQ(launcher.waits, std::vector<bool>{false});
    EXPECT_TRUE(log.contains("TMainForm.FormClose"));
    EXPECT_FALSE(form->isVisible());
}
