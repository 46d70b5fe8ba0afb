#include "tests/frontend/menu_form_fixture.h"

#include "disk/image_disk.h"
#include "disk/partition.h"
#include "platform/block_device_io.h"
#include "tests/support/file_size_limit.h"

#include <cerrno>
#include <optional>
#include <sstream>

TEST_F(MenuFormTest, StartIsDisabledOnEntryAndADoubleClickStarts) {
    menu->BitBtnBackupMedia->click();
    EXPECT_FALSE(menu->BitBtnStart->isEnabled());
    menu->ListViewMedia->setCurrentRow(0);
    EXPECT_TRUE(menu->BitBtnStart->isEnabled());
    EXPECT_EQ(menu->chosenDisk, manager().getDisk(1));  // the memory card; the fixed drive is hidden
    menu->BitBtnBack->click();
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
    menu->BitBtnBackupMedia->click();
    EXPECT_FALSE(menu->BitBtnStart->isEnabled());

    // A double-click chooses the row and starts: the backup asks for its file (cancelled here), every time
    // proposing "backup.img", and the task page follows.
    for (int round = 0; round < 2; ++round) {
        menu->BitBtnBackupMedia->click();
        dialogs.answerPath("");
        const QPoint cell = menu->ListViewMedia->visualItemRect(menu->ListViewMedia->item(1)).center();
        QWidget* viewport = menu->ListViewMedia->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, cell);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, cell);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, cell);
        EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
    }
    ASSERT_EQ(dialogs.requests().size(), 2u);
    for (const ScriptedDialogs::Request& r : dialogs.requests()) {
        EXPECT_EQ(r.kind, ScriptedDialogs::Kind::SaveFile);
        EXPECT_EQ(r.dialog.title, "Select backup file name");
        EXPECT_EQ(r.dialog.fileName, "backup.img");
        EXPECT_EQ(r.dialog.defaultSuffix, "img");
    }
}

// The keyboard alone. The start screen shows the frame of its focused button at once; Return presses it, as Space
// does. In the media list the keys that move the frame choose the row they move to (Start follows), also the
// framed row where the frame cannot move on, and End the last row of a list just filled; passing over the
// image-file row chooses it without its dialog, which Return or Space opens, once each. Return on a medium's row
// starts the task as Start does: a wipe asks its question first. Escape on the media page goes back, as Back does.
TEST_F(MenuFormTest, TheKeysChooseAndStartAndTheImageRowOpensOnReturnOrSpaceAlone) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(menu));
    QWidget* focused = menu->focusWidget();
    ASSERT_NE(focused, nullptr);
    QStyleOption look;
    look.initFrom(focused);
    EXPECT_TRUE(look.state & QStyle::State_HasFocus);
    EXPECT_TRUE(look.state & QStyle::State_KeyboardFocusChange) << "no focus frame before a first Tab";

    // The task buttons stand in rows: Up and Down move to the button above or below (from Exit, which spans the
    // columns, back up the column the focus came from), Left and Right along the row, and at an edge the focus stays
    // where it is.
    const struct {
        Qt::Key key;
        QWidget* to;
    } moves[] = {
        {Qt::Key_Down, menu->BitBtnBackupMedia},  // below the photos, not the next button in reading order
        {Qt::Key_Down, menu->ButtonExit},
        {Qt::Key_Down, menu->ButtonExit},
        {Qt::Key_Up, menu->BitBtnBackupMedia},
        {Qt::Key_Right, menu->BitBtnWipeMedia},
        {Qt::Key_Right, menu->BitBtnHelp},
        {Qt::Key_Right, menu->BitBtnHelp},
        {Qt::Key_Down, menu->ButtonExit},
        {Qt::Key_Up, menu->BitBtnHelp},
        {Qt::Key_Up, menu->BitBtnRecoverFiles},
        {Qt::Key_Up, menu->BitBtnRecoverFiles},
        {Qt::Key_Left, menu->BitBtnRecoverAudioVideo},
        {Qt::Key_Left, menu->BitBtnRecoverPhotos},
        {Qt::Key_Left, menu->BitBtnRecoverPhotos},
        {Qt::Key_Down, menu->BitBtnBackupMedia},
    };
    menu->BitBtnRecoverPhotos->setFocus(Qt::TabFocusReason);
    for (const auto& move : moves) {
        const std::string from = menu->focusWidget() ? menu->focusWidget()->objectName().toStdString() : "nothing";
        SCOPED_TRACE(QKeySequence(move.key).toString().toStdString() + " from " + from);
        QTest::keyClick(menu->focusWidget(), move.key);
        ASSERT_EQ(menu->focusWidget(), move.to) << menu->focusWidget()->objectName().toStdString();
    }
    TMediaList* list = menu->ListViewMedia;
    const auto press = [&](int key) {
        QTest::keyClick(list, static_cast<Qt::Key>(key));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    // The media page opens with the list in the focus and its first row framed, not chosen (Start is grey), on the
    // first visit and on every later one: the keys act in the list at once.
    const auto expectPageOpened = [&](const char* visit) {
        SCOPED_TRACE(visit);
        ASSERT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
        EXPECT_EQ(menu->focusWidget(), list) << (menu->focusWidget() ? menu->focusWidget()->objectName().toStdString()
                                                                     : std::string("no focus"));
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_EQ(selectedRow(), -1);
        EXPECT_FALSE(menu->BitBtnStart->isEnabled());
    };
    // Return there starts the backup that stands below the photos. Space chooses the framed first row, the card, and
    // Return starts the backup of it (its file dialog, cancelled here, and the task page follows).
    QTest::keyClick(menu->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(menu->taskMode, TMenuForm::tmBackup);
    expectPageOpened("first visit");
    press(Qt::Key_Space);
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(menu->chosenDisk, menu->diskOfRow(0));
    dialogs.answerPath("");
    press(Qt::Key_Return);
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].kind, ScriptedDialogs::Kind::SaveFile);
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
    dialogs.clear();

    menu->BitBtnRecoverPhotos->setFocus(Qt::TabFocusReason);
    QTest::keyClick(menu->BitBtnRecoverPhotos, Qt::Key_Return);
    EXPECT_EQ(menu->taskMode, TMenuForm::tmRecover);
    expectPageOpened("a later visit");
    const struct {
        int key;
        int row;  // chosen afterwards; the image-file row at the end (-1: none)
        int dialogs;
    } steps[] = {
        {Qt::Key_Return, -1, 0},         // on that row nobody chose: nothing chosen, nothing started
        {Qt::Key_Up, 0, 0},              // the framed first row
        {Qt::Key_Down, 1, 0},            // the card's partition
        {Qt::Key_Down, lastRow(), 0},    // the image-file row, passed over without its dialog
        {Qt::Key_Down, lastRow(), 0},    // at the end: still chosen
        {Qt::Key_Space, -1, 1},          // its dialog, cancelled: nothing chosen
        {Qt::Key_End, lastRow(), 1},
        {Qt::Key_Return, -1, 2},         // its dialog once more, cancelled
        {Qt::Key_Home, 0, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString() + " to row " + std::to_string(step.row));
        if (step.dialogs > static_cast<int>(dialogs.requests().size())) dialogs.answerPath("");
        press(step.key);
        EXPECT_EQ(selectedRow(), step.row);
        EXPECT_EQ(static_cast<int>(dialogs.requests().size()), step.dialogs);
        const bool medium = step.row >= 0 && step.row < lastRow();
        EXPECT_EQ(menu->chosenDisk, medium ? menu->diskOfRow(step.row) : nullptr);
        EXPECT_EQ(menu->BitBtnStart->isEnabled(), medium);
        ASSERT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
    }
    for (const ScriptedDialogs::Request& r : dialogs.requests()) EXPECT_EQ(r.kind, ScriptedDialogs::Kind::OpenFile);
    // Listed anew ('h' shows the fixed disk and hides it again), the list frames its first row, nothing chosen: End
    // chooses the last one.
    QTest::keyClick(list, Qt::Key_H);
    QTest::keyClick(list, Qt::Key_H);
    ASSERT_EQ(list->currentRow(), 0);
    ASSERT_EQ(selectedRow(), -1);
    press(Qt::Key_End);
    EXPECT_EQ(selectedRow(), lastRow());
    EXPECT_EQ(dialogs.requests().size(), 2u);

    // Return on a disabled Start does nothing; on Back it goes back.
    press(Qt::Key_End);
    ASSERT_FALSE(menu->BitBtnStart->isEnabled());
    QTest::keyClick(menu->BitBtnStart, Qt::Key_Return);
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
    menu->BitBtnBack->setFocus();
    QTest::keyClick(menu->BitBtnBack, Qt::Key_Enter);
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);

    // Escape on the media page goes back as Back does, wherever the focus is, and the chosen row stays behind.
    for (QWidget* focus : {static_cast<QWidget*>(list), static_cast<QWidget*>(menu->BitBtnStart)}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        menu->BitBtnRecoverPhotos->click();
        expectPageOpened("a visit after Escape");
        press(Qt::Key_Space);
        ASSERT_NE(menu->chosenDisk, nullptr);
        focus->setFocus(Qt::TabFocusReason);
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
        EXPECT_EQ(menu->chosenDisk, nullptr);
        EXPECT_EQ(selectedRow(), -1);
        EXPECT_FALSE(menu->BitBtnStart->isEnabled());
        EXPECT_TRUE(menu->isVisible());
    }

    // A wipe started with Return on the card's row asks first; No leaves the card as it was. The first Down chooses
    // the row below the framed first one.
    ScopedTestLogger log(LL_INFO);
    menu->BitBtnWipeMedia->click();
    expectPageOpened("the wipe's visit");
    press(Qt::Key_Down);
    ASSERT_NE(menu->chosenDisk, nullptr);
    ASSERT_EQ(menu->chosenDisk->getName(), "sdb1");
    dialogs.answerBox(mrNo);
    press(Qt::Key_Return);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Wipe Media");
    const std::string medium = "DISK01 (Card Reader) sdb1 (30.00M, " + tree.nodePath("sdb") + ")";
    EXPECT_EQ(dialogs.boxes()[0].text.rfind("Every byte of \"" + medium + "\" will be overwritten with zeros.", 0), 0u);
    EXPECT_FALSE(log.contains("TMenuForm.StartWipe"));
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
}

// Return alone does nothing on a freshly opened media page (no row is chosen yet): the page's line says that Space
// chooses a row and Return starts, whole and on one line (the window keeps its height), and so does the help's list
// of keys.
TEST_F(MenuFormTest, TheMediaPageAndTheHelpSayThatSpaceChoosesARowAndReturnStarts) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const int taskPageHeight = menu->height();
    menu->BitBtnBackupMedia->click();
    QCoreApplication::processEvents();
    const std::string line = menu->PanelLabel->text().toStdString();
    EXPECT_NE(line.find("Space chooses"), std::string::npos) << line;
    EXPECT_NE(line.find("Return starts"), std::string::npos) << line;
    EXPECT_EQ(LabelsNotShownWhole(menu), std::vector<std::string>{});
    EXPECT_EQ(menu->height(), taskPageHeight);

    const std::string help = ReadFileText(SourceDir() + "/help/index.html");
    const size_t keys = help.find("<h2>Keys on the start screen</h2>");
    ASSERT_NE(keys, std::string::npos);
    const std::string list = help.substr(keys, help.find("</ul>", keys) - keys);
    EXPECT_NE(list.find("<kbd>Space</kbd> chooses"), std::string::npos) << list;
    EXPECT_NE(list.find("<kbd>Return</kbd> starts"), std::string::npos) << list;
}

TEST_F(MenuFormTest, ClosingTheWindowByItsCloseBoxClosesTheResultsWindowToo) {
    ScopedTestLogger log(LL_INFO);
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // As the window manager asks when the close box is clicked.
    menu->windowHandle()->close();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(MainForm->isVisible());
    const int menuClosed = lineEndingWith(log, "TMenuForm.FormClose");
    ASSERT_GE(menuClosed, 0);
    EXPECT_GT(lineEndingWith(log, "TMainForm.FormClose"), menuClosed);
}

TEST_F(MenuFormTest, WipeMediaRefusesAnImageFileBeforeTheQuestion) {
    const std::string image = makeImage("card.img", 1 * MiB);
    const std::vector<uint8_t> original = ReadFileBytes(image);
    ScopedTestLogger log(LL_INFO);
    menu->BitBtnWipeMedia->click();
    openImage(image);
    ASSERT_NE(menu->chosenDisk, nullptr);
    dialogs.clear();
    dialogs.answerBox(mrOK);
    menu->BitBtnStart->click();
    const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);  // no "Do you really want to wipe this medium?"
    EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
    EXPECT_EQ(boxes[0].text, translatef("wipe_readonly", {"Image file (card.img)"}));
    EXPECT_EQ(boxes[0].buttons.size(), 1u);
    EXPECT_FALSE(log.contains("TMenuForm.StartWipe"));
    EXPECT_FALSE(log.contains("TProgressForm.DoShow"));
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
    EXPECT_EQ(ReadFileBytes(image), original);
}

// A medium that cannot be written is refused before "Do you really want to wipe this medium?", in the user's
// words (the language file's): the memory card's lock switch is on (the system holds the card, and with it its
// partition, read-only), or its partition holds a mounted file system (named with where it is mounted). The card
// and its partition alike; nothing is written and no wipe starts.
TEST_F(MenuFormTest, WipeMediaRefusesALockedOrMountedMediumBeforeTheQuestion) {
    std::vector<uint8_t> data(1 * MiB);
    std::mt19937 random(11);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    tree.writeNode("sdb", 0, data);
    tree.writeNode("sdb1", 0, data);
    struct Why {
        const char* name;
        bool locked;
        bool mounted;
    } whys[] = {{"lock switch on", true, false}, {"partition mounted", false, true}};
    struct Case {
        int row;
        const char* name;
        const char* rowName;  // as the boxes name it
    } cases[] = {{0, "DISK01 (Card Reader)", "DISK01 (Card Reader)"}, {1, "sdb1", "DISK01 (Card Reader) sdb1"}};
    for (const Why& why : whys) {
        tree.setReadOnly("sdb", why.locked);
        tree.clearMounts();
        if (why.mounted) tree.addMount("8:17", "/media/card", "vfat", "/dev/sdb1");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(why.name) + ", " + c.name);
            ScopedTestLogger log(LL_INFO);
            dialogs.clear();
            menu->ChooseAction();
            menu->BitBtnWipeMedia->click();  // lists the machine afresh
            menu->ListViewMedia->setCurrentRow(c.row);
            ASSERT_NE(menu->chosenDisk, nullptr);
            ASSERT_EQ(menu->chosenDisk->getName(), c.name);
            dialogs.answerBox(mrOK);
            menu->BitBtnStart->click();
            const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
            ASSERT_EQ(boxes.size(), 1u);  // no "Do you really want to wipe this medium?"
            EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
            if (why.locked) {
                EXPECT_EQ(boxes[0].text, translatef("wipe_writeprotected", {c.rowName}));
                EXPECT_NE(boxes[0].text.find("read-only"), std::string::npos);
            } else {
                EXPECT_EQ(boxes[0].text, translatef("wipe_mounted", {c.rowName, "/media/card (/dev/sdb1)"}));
                EXPECT_EQ(boxes[0].text.find("unable to open"), std::string::npos);
            }
            EXPECT_FALSE(log.contains("TMenuForm.StartWipe"));
            EXPECT_FALSE(log.contains("TProgressForm.DoShow"));
            EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
        }
    }
    EXPECT_EQ(tree.nodeBytes("sdb", 0, 1 * MiB), data);
    EXPECT_EQ(tree.nodeBytes("sdb1", 0, 1 * MiB), data);
}

// On the media page 'h' and 'r' act also when the media list has the focus (as when the page opens), before the
// list's search by first letters; the other letters stay with the list.
TEST_F(MenuFormTest, OnTheMediaPageHAndRActInTheListTooAndOtherLettersStayWithIt) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->BitBtnRecoverFiles->click();
    const std::vector<std::string> before = rows();
    ScopedTestLogger log(LL_INFO);
    // A language window that came up would be closed at once and counted.
    int languageWindows = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* window = QApplication::activeModalWidget()) {
            ++languageWindows;
            window->close();
        }
    });
    closer.start(20);
    menu->ListViewMedia->setFocus();
    menu->ListViewMedia->setCurrentRow(-1);
    for (char key : {'l', 'L', 's', 'S'}) {
        QTest::keyClick(menu->ListViewMedia, key);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(languageWindows, 0);
    EXPECT_FALSE(log.contains("RunScreenshotTour"));
    EXPECT_FALSE(log.contains("keypress:"));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
    EXPECT_TRUE(dialogs.requests().empty());

    // 'h' in the list shows the fixed disks ('H' hides them again); 'r' rescans. The list's search, which would
    // choose a row by its first letter, never sees them.
    struct Step {
        char key;
        bool fixedShown;
        size_t rows;
        const char* logged;
    };
    const Step steps[] = {
        {'h', true, 6, "keypress: h"}, {'H', false, 3, "keypress: H"}, {'r', false, 3, "TMenuForm.RefreshDiskList"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        log.sink().clear();
        ASSERT_TRUE(menu->ListViewMedia->hasFocus());
        QTest::keyClick(menu->ListViewMedia, step.key);
        EXPECT_EQ(menu->showFixedDisks, step.fixedShown);
        EXPECT_EQ(rows().size(), step.rows);
        EXPECT_TRUE(log.contains(step.logged));
        EXPECT_TRUE(menu->ListViewMedia->selectedItems().isEmpty());
        EXPECT_EQ(menu->chosenDisk, nullptr);
    }
    EXPECT_EQ(languageWindows, 0);

    // The same letter with a button focused reaches the window too.
    menu->BitBtnBack->setFocus();
    QTest::keyClick(menu->BitBtnBack, 'h');
    EXPECT_TRUE(menu->showFixedDisks);
}

TEST_F(MenuFormTest, EachTaskButtonSetsTheCarversFileTypes) {
    auto* carver = dynamic_cast<TRawAnalyser*>(MainForm->recovery->rawAnalyser.get());
    ASSERT_NE(carver, nullptr);
    auto matching = [&](std::initializer_list<const char*> patterns) {
        std::set<std::string> names;
        for (const char* pattern : patterns) {
            std::vector<uint16_t> ids;
            carver->mimeTypes().getMatchingIds(pattern, ids);
            for (uint16_t id : ids) names.insert(carver->mimeTypes().findById(id)->mime);
        }
        return names;
    };
    const std::set<std::string> highEnd = {"image/3fr", "image/mos", "image/phaseone",
                                           "image/mef", "image/dng", "image/fff"};
    std::set<std::string> photos = matching({"image/*"});
    for (const std::string& type : highEnd) ASSERT_EQ(photos.count(type), 1u) << type;
    std::set<std::string> everyday = photos;
    for (const std::string& type : highEnd) everyday.erase(type);

    struct Case {
        const char* name;
        std::vector<std::string> settings;
        QToolButton* TMenuForm::*button;
        std::set<std::string> active;
        bool warning;
        int32_t mode;
    } cases[] = {
        {"photos", {}, &TMenuForm::BitBtnRecoverPhotos, everyday, true, TMenuForm::tmRecover},
        {"photos with high-end RAW", {"[mimetypes]", "enableHighEndDSC=true"}, &TMenuForm::BitBtnRecoverPhotos,
         photos, false, TMenuForm::tmRecover},
        {"audio and video", {}, &TMenuForm::BitBtnRecoverAudioVideo, matching({"video/*", "audio/*"}), false,
         TMenuForm::tmRecover},
        {"files", {}, &TMenuForm::BitBtnRecoverFiles, matching({"*"}), false, TMenuForm::tmRecover},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.settings);
        carver->setMimeFilter("text/*");
        ScopedTestLogger log(LL_INFO);
        menu->ChooseAction();
        (menu->*c.button)->click();
        std::set<std::string> active;
        for (uint16_t id : carver->activeMimeIds()) active.insert(carver->mimeTypes().findById(id)->mime);
        EXPECT_EQ(active, c.active);
        EXPECT_TRUE(MainForm->recovery->mimeFilter.empty());  // a scan would apply it over the removals
        EXPECT_EQ(log.contains("disabled high-end DSC mime types!"), c.warning);
        EXPECT_EQ(menu->taskMode, c.mode);
        EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseMedia);
    }

    // Backup and wipe leave the filter alone.
    const std::vector<uint16_t> before = carver->activeMimeIds();
    menu->ChooseAction();
    menu->BitBtnBackupMedia->click();
    EXPECT_EQ(menu->taskMode, TMenuForm::tmBackup);
    menu->ChooseAction();
    menu->BitBtnWipeMedia->click();
    EXPECT_EQ(menu->taskMode, TMenuForm::tmWipe);
    EXPECT_EQ(carver->activeMimeIds(), before);
}

TEST_F(MenuFormTest, UpperCaseLAsksTheLanguageAndStoresIt) {
    ScopedTestLogger log(LL_INFO);
    OnNextModalWindow answer([](QWidget* window) {
        ASSERT_EQ(window, LanguageForm);
        LanguageForm->Button1->click();
    });
    QTest::keyClick(menu, 'L');
    EXPECT_TRUE(answer.fired());
    EXPECT_TRUE(log.contains("keypress: L"));
    EXPECT_TRUE(log.contains("TMainForm.UpdateFormContents"));
    EXPECT_EQ(ReadIniValue(folder.file("data/dwptUserConfig/quvex.ini"), "lang", "locale", true), "en");
}

TEST_F(MenuFormTest, ATaskCaptionTooLongForItsButtonShowsWholeOnTwoLines) {
    WriteFileBytes(folder.file("lang/de.lif"),
                   std::string("[main]\nact_RecoverPhotos=Fotos\n"
                               "act_RecoverVideos=Audio && Video wiederherstellen\n"
                               "act_RecoverFiles=Dateienwiederherstellungsassistentenprogramm\n"));
    ASSERT_TRUE(GetLanguage()->setLocale("de"));
    menu->updateFormContents();
    // Short: one line as it stands. Long: broken at the blank nearest its middle, each line fitting the button.
    EXPECT_EQ(menu->BitBtnRecoverPhotos->text().toStdString(), "Fotos");
    const QString video = menu->BitBtnRecoverAudioVideo->text();
    EXPECT_EQ(video.toStdString(), "Audio && Video\nwiederherstellen");
    const QFontMetrics metrics(menu->BitBtnRecoverAudioVideo->font());
    for (const QString& line : video.split(QLatin1Char('\n')))
        EXPECT_LE(metrics.horizontalAdvance(line), menu->BitBtnRecoverAudioVideo->width()) << line.toStdString();
    // One word with no blank cannot be broken: it stays as it is.
    EXPECT_EQ(menu->BitBtnRecoverFiles->text().toStdString(), "Dateienwiederherstellungsassistentenprogramm");
    // Back in English, the captions are on one line again.
    ASSERT_TRUE(GetLanguage()->setLocale("en"));
    menu->updateFormContents();
    EXPECT_EQ(menu->BitBtnRecoverPhotos->text().toStdString(), "Recover Photos");
}

// A German session, chosen with 'l': what the start screen shows comes from the German file, the names of opened
// image files in the list and in the results window's title included, and so do the texts of its file dialogs
// (title, proposed name, file types); Qt's own texts in those dialogs are the system's German ones. Back in
// English, all of them are English again.
TEST_F(MenuFormTest, ASessionInGermanShowsEveryTextInGerman) {
    const std::string qtGerman = QtTranslationsFolder() + "/qtbase_de.qm";
    if (!FileExistsUNC(qtGerman)) {
        if (RunningUnderCI()) FAIL() << qtGerman << " is missing (package qt6-translations-l10n)";
        GTEST_SKIP() << qtGerman << " is missing (package qt6-translations-l10n)";
    }
    WriteFileBytes(folder.file("lang/de.lif"),
                   std::string("[main]\ndrv_ImageFileName=Abbilddatei ({0})\ndrv_ImageFiles=Abbilddateien\n"
                               "gui_AllFiles=Alle Dateien\nbackup_ChooseFile=Datei für die Sicherung wählen\n"
                               "backup_FileName=sicherung.img\ndrv_MediaImageFile=Eine Abbilddatei öffnen...\n"));
    configure({"[appname]", "long=Quillavet"});
    // The language folder read again and the language window made anew, so that it lists German.
    GetLanguage()->setliffoldername("lang");
    delete LanguageForm;
    LanguageForm = new TLanguageForm;
    const auto chooseLanguage = [&](const QString& name) {
        OnNextModalWindow answer([&](QWidget* window) {
            EXPECT_EQ(window, LanguageForm);
            const int index = LanguageForm->ComboBox1->findText(name);
            EXPECT_GE(index, 0);
            LanguageForm->ComboBox1->setCurrentIndex(index);
            LanguageForm->ComboBox1Change(index);
            LanguageForm->Button1->click();
        });
        QTest::keyClick(menu, 'l');
        EXPECT_TRUE(answer.fired());
    };
    const std::string image = makeImage("card.img", 1 * MiB);
    menu->BitBtnBackupMedia->click();
    openImage(image);
    const TDisk* card = menu->chosenDisk;
    ASSERT_NE(card, nullptr);
    MainForm->disk = menu->chosenDisk;
    ASSERT_TRUE(MainForm->recovery->setDisk(menu->chosenDisk));
    struct Texts {
        std::string imageRow, lastRow, caption, lookIn, title, fileName, imageFilter, backupFilter;
    };
    const Texts english = {"Image file (card.img) (1.00M)", kImageRow, "Quillavet 0.0.0.0 - Image file (card.img)",
                           "Look in:", "Select backup file name", "backup.img",
                           "Disk images (*.img *.ima *.iso *.bin *.dmg *.vmdk *.raw *.dd);;All files (*)",
                           "Disk images (*.img);;All files (*)"};
    const Texts german = {"Abbilddatei (card.img) (1.00M)", "Eine Abbilddatei öffnen...",
                          "Quillavet 0.0.0.0 - Abbilddatei (card.img)", "Suchen in:", "Datei für die Sicherung wählen",
                          "sicherung.img",
                          "Abbilddateien (*.img *.ima *.iso *.bin *.dmg *.vmdk *.raw *.dd);;Alle Dateien (*)",
                          "Abbilddateien (*.img);;Alle Dateien (*)"};
    for (const auto& [language, texts] : {std::pair{QString("German"), german}, std::pair{QString("English"), english}}) {
        SCOPED_TRACE(language.toStdString());
        chooseLanguage(language);
        // The rows keep the choice.
        EXPECT_EQ(rows().at(static_cast<size_t>(rowOf(card))), texts.imageRow);
        EXPECT_EQ(rows().back(), texts.lastRow);
        EXPECT_EQ(selectedRow(), rowOf(card));
        EXPECT_EQ(MainForm->getCaptionText(), texts.caption);
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), texts.lookIn);
        // The backup's file dialog (cancelled), and the image row's.
        dialogs.clear();
        dialogs.answerPath("");
        menu->BitBtnStart->click();
        menu->BitBtnBackupMedia->click();
        dialogs.answerPath("");
        chooseImageRow();
        ASSERT_EQ(dialogs.requests().size(), 2u);
        EXPECT_EQ(dialogs.requests()[0].dialog.title, texts.title);
        EXPECT_EQ(dialogs.requests()[0].dialog.fileName, texts.fileName);
        EXPECT_EQ(dialogs.requests()[0].dialog.filter, texts.backupFilter);
        EXPECT_EQ(dialogs.requests()[1].dialog.filter, texts.imageFilter);
        menu->ListViewMedia->setCurrentRow(rowOf(card));
    }
    MainForm->recovery->setDisk(nullptr);
}

// In a language whose texts run longer than the English ones, the start screen's headings show whole on both
// pages, and so do the progress window's texts; no window grows higher than the screen (the test's screen is
// 800 x 600, where the start screen's logo is lower). A heading too long for one line even in the window's own
// size wraps, and the window grows by its extra lines.
TEST_F(MenuFormTest, HeadingsAndTextsShowWholeInALongerLanguage) {
    WriteFileBytes(folder.file("lang/de.lif"),
                   std::string("[main]\n"
                               "act_SelectAction=Was möchten Sie tun?\n"
                               "drv_SelectDrive=Wählen Sie den Datenträger, mit dem Sie arbeiten möchten\n"
                               "main_Scanning=Verlorene Dateien werden auf dem Datenträger gesucht\n"
                               "main_PleaseWaitScan=Der Datenträger wird durchsucht. Bei einem großen Datenträger "
                               "kann das sehr lange dauern. Bitte warten Sie...\n"));
    ASSERT_TRUE(GetLanguage()->setLocale("de"));
    menu->updateFormContents();
    menu->ChooseAction();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QRect screen = menu->screen()->availableGeometry();
    const int designed = menu->height();
    EXPECT_EQ(LabelsNotShownWhole(menu), std::vector<std::string>{});
    menu->BitBtnRecoverPhotos->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(menu->PanelLabel->text().toStdString(), "Wählen Sie den Datenträger, mit dem Sie arbeiten möchten");
    EXPECT_EQ(LabelsNotShownWhole(menu), std::vector<std::string>{});
    EXPECT_EQ(menu->height(), designed);
    EXPECT_LE(menu->height(), screen.height());

    ProgressForm->SetTitle(translatef("main_Scanning", {}));
    ProgressForm->SetStatusLine(translate("main_PleaseWaitScan"));
    ProgressForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ProgressForm));
    EXPECT_EQ(LabelsNotShownWhole(ProgressForm), std::vector<std::string>{});
    EXPECT_LE(ProgressForm->height(), screen.height());
    ProgressForm->hide();

    // Too long for one line even in the window's own size: on two lines or more, whole.
    WriteFileBytes(folder.file("lang/de.lif"),
                   std::string("[main]\ndrv_SelectDrive=Wählen Sie bitte den Datenträger, die Partition oder die "
                               "Abbilddatei, mit der Sie jetzt arbeiten möchten\n"));
    ASSERT_TRUE(GetLanguage()->setLocale("de"));
    menu->updateFormContents();
    QCoreApplication::processEvents();
    EXPECT_EQ(LabelsNotShownWhole(menu), std::vector<std::string>{});
    EXPECT_GE(menu->height(), designed);
    ASSERT_TRUE(GetLanguage()->setLocale("en"));
    menu->updateFormContents();
    EXPECT_EQ(menu->height(), designed);
}

TEST_F(MenuFormTest, TheWindowKeepsOneSizeAndTheLogoItsProportions) {
    // One size: no maximising, no dragging larger.
    EXPECT_EQ(menu->minimumSize(), menu->maximumSize());
    EXPECT_GE(menu->width(), 520);

    // A picture of the logo's shape with a square in its middle stays square in a lower strip (the strip
    // of a small screen): the picture covers the strip, centred, and is never stretched.
    QImage pattern(52, 30, QImage::Format_RGB32);
    pattern.fill(Qt::white);
    for (int y = 10; y < 20; ++y)
        for (int x = 21; x < 31; ++x) pattern.setPixel(x, y, qRgb(0, 0, 0));
    menu->ImageLogo->setPixmap(QPixmap::fromImage(pattern));
    for (int height : {303, 200}) {
        menu->ImageLogo->setFixedHeight(height);
        menu->ImageLogo->resize(menu->ImageLogo->width(), height);
        const QImage shown = menu->ImageLogo->grab().toImage();
        QRect square;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qGray(shown.pixel(x, y)) < 64) square |= QRect(x, y, 1, 1);
        ASSERT_FALSE(square.isEmpty()) << height;
        EXPECT_NEAR(square.width(), square.height(), 2) << height;
        EXPECT_NEAR(square.center().x(), shown.width() / 2, 2) << height;
        EXPECT_NEAR(square.center().y(), shown.height() / 2, 2) << height;
    }
}

// The title of the window a task runs in names the task's medium from its Start on: over its questions and dialogs,
// its progress and its boxes. Afterwards the results window names the medium whose results it shows, and the start
// screen names none, on either page, also in a language chosen anew. In one session: a search of an image file,
// then a search, a backup (into a folder that does not exist, which ends in an error box) and a wipe of a stick, and
// such a backup of a card's partition, which the title and the error box (the engine's words) name with its disk.
TEST_F(MenuFormTest, TheTitleNamesEachRunsMediumFromItsStart) {
    configure({"[appname]", "long=Quillavet"});
    tree.addDevice(Device("sdc", 1 * MiB, "8:32").removable(1).product("Stick"));
    MainForm->diskManager = std::make_unique<TWinDiskManager>(tree.roots());
    MainForm->diskManager->mountProbe = AutomountProbe;
    MainForm->unattended = true;  // no question about the files of earlier runs
    const std::string image = folder.file("a.img");
    WriteFileBytes(image, std::vector<uint8_t>(1 * MiB, 0));
    const auto chooseStick = [&] {
        for (int row = 0; row < lastRow(); ++row)
            if (rows()[static_cast<size_t>(row)].rfind("DISK02 (Stick)", 0) == 0) menu->ListViewMedia->setCurrentRow(row);
        ASSERT_NE(menu->chosenDisk, nullptr);
        ASSERT_EQ(menu->chosenDisk->getName(), "DISK02 (Stick)");
    };
    // The title of the window the run shows in (the results window for a search, the start screen for the others)
    // at each showing of the progress window.
    std::vector<std::string> titles;
    OnEvent onShow(QEvent::Show, [&] {
        EXPECT_NE(MainForm->isVisible(), menu->isVisible());
        titles.push_back((MainForm->isVisible() ? MainForm->windowTitle() : menu->windowTitle()).toStdString());
    });
    ProgressForm->installEventFilter(&onShow);
    const struct {
        const char* name;
        std::function<void()> prepare;  // the task and the medium chosen, the answers given
        std::string medium;             // as the title names it: as its row does
        bool boxesNameIt = false;       // and so does every box
    } runs[] = {
        {"search of the image file",
         [&] {
             menu->BitBtnRecoverPhotos->click();
             openImage(image);
             dialogs.answerBox(mrOK);  // nothing found
         },
         "Image file (a.img)"},
        {"search of the stick",
         [&] {
             MainForm->ActionRescanExecute();
             menu->BitBtnRecoverPhotos->click();
             chooseStick();
             dialogs.answerBox(mrOK);
         },
         "DISK02 (Stick)"},
        {"backup of the stick",
         [&] {
             MainForm->ActionRescanExecute();
             menu->BitBtnBackupMedia->click();
             chooseStick();
             dialogs.answerPath(folder.file("missing/backup.img"));
             dialogs.answerBox(mrOK);  // the error
         },
         "DISK02 (Stick)"},
        {"wipe of the stick",
         [&] {
             menu->BitBtnWipeMedia->click();
             chooseStick();
             dialogs.answerBox(mrYes);
         },
         "DISK02 (Stick)"},
        // A partition is named with its disk, also in the box of a failure that the engine words.
        {"backup of the card's partition",
         [&] {
             menu->BitBtnBackupMedia->click();
             menu->ListViewMedia->setCurrentRow(1);
             ASSERT_EQ(rows()[1], "DISK01 (Card Reader) sdb1 (30.00M)");
             dialogs.answerPath(folder.file("missing/backup.img"));
             dialogs.answerBox(mrOK);  // the error
         },
         "DISK01 (Card Reader) sdb1", true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        run.prepare();
        titles.clear();
        dialogs.clear();
        menu->BitBtnStart->click();
        const std::string title = "Quillavet 0.0.0.0 - " + run.medium;
        ASSERT_FALSE(titles.empty());
        for (const std::string& shown : titles) EXPECT_EQ(shown, title);
        ASSERT_FALSE(dialogs.requests().empty());
        for (const ScriptedDialogs::Request& request : dialogs.requests()) {
            EXPECT_EQ(request.overTitle, title) << request.box.text << request.dialog.title;
            if (run.boxesNameIt && request.kind == ScriptedDialogs::Kind::MessageBox) {
                EXPECT_NE(request.box.text.find("\"" + run.medium + "\""), std::string::npos) << request.box.text;
            }
        }
        if (MainForm->isVisible()) {
            EXPECT_EQ(MainForm->windowTitle().toStdString(), title);
            MainForm->ActionRescanExecute();
        }
        EXPECT_EQ(menu->windowTitle().toStdString(), "Quillavet 0.0.0.0");
        menu->BitBtnRecoverFiles->click();
        EXPECT_EQ(menu->windowTitle().toStdString(), "Quillavet 0.0.0.0");
        menu->BitBtnBack->click();
    }
    ProgressForm->removeEventFilter(&onShow);
    // The texts made anew (a change of language) name no medium either.
    menu->updateFormContents();
    EXPECT_EQ(menu->windowTitle().toStdString(), "Quillavet 0.0.0.0");
}

TEST_F(MenuFormTest, BackupCopiesTheMediumIntoTheChosenFile) {
    ScopedTestLogger log(LL_INFO);
    const std::string image = makeImage("card.img", 3 * MiB + 512);
    const std::string backup = folder.file("card-backup.img");
    menu->BitBtnBackupMedia->click();
    openImage(image);
    dialogs.answerPath(backup);
    menu->BitBtnStart->click();  // returns once the end event has closed the progress window

    EXPECT_EQ(Sha256Hex(ReadFileBytes(backup)), Sha256Hex(ReadFileBytes(image)));
    EXPECT_FALSE(ProgressForm->isVisible());
    const int shown = lineEndingWith(log, "TProgressForm.DoShow");
    const int completed = lineEndingWith(log, "doCreateImageFile: Completed");
    const int closed = lineEndingWith(log, "TProgressForm.Close");
    ASSERT_GE(shown, 0);
    ASSERT_GE(completed, 0);
    EXPECT_LT(shown, closed);  // the worker copies meanwhile; only its end event waits for the window
    EXPECT_LT(completed, closed);
    EXPECT_EQ(ProgressForm->Label1->text().toStdString(), "Backing up the medium");
    EXPECT_EQ(ProgressForm->windowTitle().toStdString(), "Progress");
    EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
    EXPECT_EQ(dialogs.boxes().size(), 0u);
}

// A backup onto a small volume of its own (a tmpfs of 1 MiB): a medium larger than the room is refused before
// the image file is made, naming both sizes, and leaves no file; an earlier backup at the name counts as room,
// so the backup made again fits, and stays as it was where even that is too little.
TEST_F(MenuFormTest, ABackupThatCannotFitIsRefusedBeforeItsFileIsMade) {
    QV_REQUIRE_MOUNTS();
    const std::string mnt = folder.file("small");
    ScopedMount small("tmpfs", mnt, "tmpfs", "size=1m");
    ASSERT_TRUE(small.ok()) << small.error();
    const std::string backup = mnt + "/backup.img";
    struct Case {
        const char* what;
        int64_t earlierBytes;  // an earlier backup at the name; -1: none
        int64_t mediumBytes;
        const char* refusal;  // the box; empty: the backup is made
    };
    const Case cases[] = {
        {"a medium of 4 MiB", -1, 4 * MiB,
         "The image cannot be saved as \"%s\": it needs 4.00M (4194304 bytes), but only 1.00M (1048576 bytes) are free "
         "there. Please choose a place with more free space. Nothing was written."},
        {"made again over an earlier one", 640 * 1024, 1 * MiB, ""},
        {"too large even with the earlier one", 640 * 1024, 2 * MiB,
         "The image cannot be saved as \"%s\": it needs 2.00M (2097152 bytes), but only 1.00M (1048576 bytes) are free "
         "there, counting the 640.00K of the file of that name that the image would replace. Please choose a place "
         "with more free space. Nothing was written, and that file stays as it was."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        std::filesystem::remove(backup);
        std::vector<uint8_t> earlier;
        if (c.earlierBytes >= 0) {
            earlier.assign(static_cast<size_t>(c.earlierBytes), 0x5A);
            WriteFileBytes(backup, earlier);
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(c.mediumBytes));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + i % 251);
        TMemoryDisk card(bytes, 512);
        card.setName("card");
        const bool refused = c.refusal[0] != '\0';
        if (refused) dialogs.answerBox(mrOK);

        EXPECT_EQ(menu->StartBackup(&card, backup), !refused);

        if (!refused) {
            EXPECT_TRUE(ReadFileBytes(backup) == bytes);
            EXPECT_TRUE(dialogs.boxes().empty());
            continue;
        }
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].type, TMsgDlgType::Error);
        EXPECT_EQ(dialogs.boxes()[0].text,
                  translatef("backup_failed", {backup, "card"}) + "\r\n\r\n" + Format(c.refusal, {backup}));
        EXPECT_EQ(std::filesystem::exists(backup), c.earlierBytes >= 0);
        if (c.earlierBytes >= 0) {
            EXPECT_TRUE(ReadFileBytes(backup) == earlier);
        }
        EXPECT_EQ(card.calls().reads, 0);
    }
}

// A backup that wrote zeros into the image in place of what the medium could not give says so, naming the image,
// the amount in bytes and sectors and where the first unreadable area begins (here 16 sectors from sector 100): in
// a warning after a backup that completed (also over a run of sectors that fail up to the medium's end, which the
// backup passes with zeros), below the error after one that a full destination ended, and below the words of one
// that ended because the medium stopped answering, which say what the image holds. The sectors that failed and those
// left untried inside an unreadable area are counted apart. A medium of which nothing could be read makes no image:
// an error box of its own says so, and the file of that name from before stays as it was.
TEST_F(MenuFormTest, ABackupThatWroteZerosInPlaceOfUnreadableSectorsWarnsHowMuchAndWhere) {
    TickingClock clock;  // the waits before the medium is taken for gone pass at once
    enum class End { Completed, DestinationFull, MediumGone, Unreadable };
    const struct Case {
        const char* what;
        int64_t blocks;
        int64_t damagedFrom;  // -1: no such run; else up to the medium's end
        End end;
    } cases[] = {
        {"completed", 1000, -1, End::Completed},
        {"completed over a run that fails up to the end", 20000, 17000, End::Completed},
        {"failed at a full destination", 20000, -1, End::DestinationFull},
        {"ended by a medium that stopped answering", 20000, -1, End::MediumGone},
        {"of a medium of which nothing reads", 20000, 0, End::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        std::vector<uint8_t> bytes(static_cast<size_t>(c.blocks) * 512);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + i % 251);
        TMemoryDisk card(bytes, 512);
        card.setName("card");
        card.failBlocks(100, 115);
        if (c.damagedFrom >= 0) card.failBlocks(c.damagedFrom, c.blocks - 1);
        if (c.end == End::MediumGone) card.goAwayAt(17000);
        const std::string backup = folder.file("card-backup.img");
        std::unique_ptr<LimitedSaveFiles> files;
        if (c.end == End::DestinationFull) files = std::make_unique<LimitedSaveFiles>(9 * MiB);
        dialogs.answerBox(mrOK);
        const std::vector<uint8_t> before = ReadFileBytes(backup);

        EXPECT_EQ(menu->StartBackup(&card, backup), c.end == End::Completed);

        if (c.end == End::Unreadable) {
            EXPECT_TRUE(ReadFileBytes(backup) == before);
            const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
            EXPECT_EQ(boxes[0].text, translatef("backup_unreadable", {NativePath(backup), "card", std::to_string(c.blocks),
                                                                      std::to_string(card.getReadErrorCount())}));
            continue;
        }
        const std::vector<uint8_t> copy = ReadFileBytes(backup);
        int64_t zeros = 0;
        for (size_t i = 0; i < copy.size(); ++i) zeros += copy[i] == 0 && bytes[i] != 0;
        const int64_t expectedZeros = (16 + (c.damagedFrom >= 0 ? c.blocks - c.damagedFrom : 0)) * 512;
        EXPECT_EQ(zeros, expectedZeros);
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, c.end == End::Completed ? TMsgDlgType::Warning : TMsgDlgType::Error);
        EXPECT_EQ(boxes[0].title, c.end == End::Completed ? "Warning" : "Error");
        // The zero sectors whose own read failed; the rest were left untried.
        std::set<int64_t> failed;
        for (const TMemoryDisk::DeviceRead& read : card.readLog())
            if (!read.ok && read.count == 1 && static_cast<size_t>(read.startBlock) * 512 < copy.size() &&
                copy[static_cast<size_t>(read.startBlock) * 512] == 0)
                failed.insert(read.startBlock);
        const int64_t untried = zeros / 512 - static_cast<int64_t>(failed.size());
        const std::string warning = translatef("backup_zeroswritten", {NativePath(backup), "card", std::to_string(zeros),
                                                                       std::to_string(zeros / 512), "100", "51200",
                                                                       std::to_string(failed.size()), std::to_string(untried)});
        EXPECT_NE(boxes[0].text.find(warning), std::string::npos) << boxes[0].text;
        const std::string amount = "\"" + NativePath(backup) + "\" holds zeros where it could not be read.\r\n\r\n"
                                   "Sectors held as zeros: " + std::to_string(zeros / 512) + " (" + std::to_string(zeros) +
                                   " bytes): " + std::to_string(failed.size()) + " failed to read, " + std::to_string(untried) +
                                   " were not tried inside unreadable areas\r\nFirst unreadable sector: 100, 51200 bytes "
                                   "into the medium\r\n";
        EXPECT_NE(boxes[0].text.find(amount), std::string::npos) << boxes[0].text;
        if (c.end == End::MediumGone) {
            // Every sector read before it went: the first transfer (8 MiB), and the first sector of the second, read
            // alone behind the first's failing reads; the rest of the second, read in one piece again, failed as the
            // medium went at sector 17000.
            const int64_t held = 8 * MiB / 512 + 1;
            const std::string gone =
                translatef("backup_mediumgone", {NativePath(backup), "card", FormatByteSize(held * 512),
                                                 FormatByteSize(c.blocks * 512), std::to_string(held * 512),
                                                 std::to_string(c.blocks * 512)});
            EXPECT_EQ(boxes[0].text, gone + "\r\n\r\n" + warning);
            EXPECT_EQ(copy.size(), static_cast<size_t>(held * 512));
        }
        EXPECT_FALSE(ProgressForm->isVisible());
    }
}

// A backup whose image cannot be written on to the end says why in the session's language, by what the system said of
// the failed write: the folder is full (a destination that fills up as it is written), the file system there takes
// no larger file (the process's file-size limit, as a file system's largest file), or the system's own words (a write
// cut short with an error of the device's, also once the whole card is in the image and its unreadable area is read
// again). Each box names the image's folder, the medium as its row does, and how much of the medium the image holds,
// in sectors and in bytes, as the file on disk shows; the engine's words (its developer's guess at the cause, the
// transfer's size and position) stay in the log. The session's language is a copy of the English texts, every one
// marked, so that a text the program did not take from it shows.
TEST_F(MenuFormTest, ABackupWhoseImageCannotBeWrittenSaysWhyInTheSessionsLanguage) {
    std::string marked;
    std::istringstream english(ReadFileText(folder.file("lang/en.lif")));
    for (std::string line; std::getline(english, line);) {
        const size_t equals = line.find('=');
        const bool text = equals != std::string::npos && line[0] != ';' && line[0] != '[';
        marked += text ? line.substr(0, equals + 1) + "[de] " + line.substr(equals + 1) + "\n" : line + "\n";
    }
    WriteFileBytes(folder.file("lang/de.lif"), marked);
    ASSERT_TRUE(GetLanguage()->setLocale("de"));
    ASSERT_EQ(translate("backup_destinationfull").rfind("[de] ", 0), 0u);

    // A card of three transfers (a partition from sector 64 to its end) whose reads, once one of them reached its end
    // (the whole card is in the image), do what the case wants done then.
    struct Card : TMemoryDisk {
        using TMemoryDisk::TMemoryDisk;
        bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
            if (reachedEnd && afterTheEnd) std::exchange(afterTheEnd, nullptr)();
            if (startBlock + count >= static_cast<uint64_t>(getBlockCount())) reachedEnd = true;
            return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
        }
        std::optional<bool> readAgain(int64_t block) override {
            if (reachedEnd && afterTheEnd) std::exchange(afterTheEnd, nullptr)();
            return TMemoryDisk::readAgain(block);
        }
        bool reachedEnd = false;
        std::function<void()> afterTheEnd;
    };
    constexpr int64_t kCardBlocks = 20 * MiB / 512;
    constexpr int64_t kBlocks = kCardBlocks - 64;
    const std::string blocks = std::to_string(kBlocks);
    const std::string wholeBytes = std::to_string(kBlocks * 512);
    std::vector<uint8_t> bytes(static_cast<size_t>(kCardBlocks) * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + i % 251);
    auto memoryCard = std::make_unique<Card>(bytes, 512);
    Card* const cardDisk = memoryCard.get();
    cardDisk->setName("DISK05");
    cardDisk->setDevicePath("/dev/card0");
    std::unique_ptr<TDisk> card = std::move(memoryCard);
    std::unique_ptr<TDisk> partition = std::make_unique<TPartition>("Part00 (FAT)", cardDisk, 64, kCardBlocks - 1);
    ASSERT_TRUE(cardDisk->addPartition(partition));
    ASSERT_TRUE(manager().addDisk(card));
    TDisk* const medium = cardDisk->getPartition(0);
    const std::string name = "DISK05 Part00 (FAT)";
    const std::string size = FormatByteSize(static_cast<uint64_t>(kBlocks) * 512);
    const std::string place = folder.file("backups");
    std::filesystem::create_directories(place);
    constexpr int64_t kHeld = 1 * MiB;

    enum class Fault { DestinationFull, FileSizeLimit, DeviceError, DeviceErrorReadingAgain };
    struct Case {
        const char* what;
        Fault fault;
        const char* key;
        std::string lastArgument;  // the fourth of the box's text: the medium's size, or the system's words
    };
    const Case cases[] = {
        {"a destination that fills up", Fault::DestinationFull, "backup_destinationfull", ""},
        {"a file at the largest size allowed", Fault::FileSizeLimit, "backup_filetoolarge", size},
        {"an error of the device", Fault::DeviceError, "backup_writeerror", SystemErrorText(EIO)},
        {"an error of the device while the unreadable area is read again", Fault::DeviceErrorReadingAgain,
         "backup_writeerror", SystemErrorText(EIO)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTestLogger log(LL_INFO);
        dialogs.clear();
        cardDisk->reachedEnd = false;
        const std::string backup = place + "/backup" + std::to_string(n++) + ".img";
        std::optional<LimitedSaveFiles> files;
        std::optional<ScopedFileSizeLimit> limit;
        const bool readAgain = c.fault == Fault::DeviceErrorReadingAgain;
        if (c.fault == Fault::DestinationFull) {
            // Its room is not known before: the destination fills up as the image is written.
            files.emplace(kHeld);
            files->setReportsNoSize(true);
        } else if (c.fault == Fault::DeviceError) {
            // Its first transfer is cut in half.
            files.emplace();
            files->cutNextWrites(1);
        } else if (readAgain) {
            // 100 sectors of the partition's first transfer fail until the whole card is copied; then they read,
            // and the first of them written into the image is cut in half.
            files.emplace();
            cardDisk->failBlocks(64 + 1000, 64 + 1099);
            cardDisk->afterTheEnd = [&] {
                cardDisk->healBlocks(64 + 1000, 64 + 1099);
                files->cutNextWrites(1);
            };
        } else {
            limit.emplace(kHeld);
            ASSERT_TRUE(limit->ok());
        }
        dialogs.answerBox(mrOK);
        EXPECT_FALSE(menu->StartBackup(medium, backup));
        limit.reset();

        const int64_t kept = static_cast<int64_t>(std::filesystem::file_size(backup));
        if (c.fault == Fault::DestinationFull || c.fault == Fault::FileSizeLimit) EXPECT_EQ(kept, kHeld);
        if (readAgain) EXPECT_EQ(kept, kBlocks * 512);
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, TMsgDlgType::Error);
        const std::string& text = boxes[0].text;
        const std::string sectors = std::to_string(kept / 512);
        const std::string holds =
            readAgain ? translatef("backup_imageholdswhole", {backup, blocks, wholeBytes})
                      : translatef("backup_imageholds", {backup, FormatByteSize(kept), size, sectors, blocks,
                                                         std::to_string(kept), wholeBytes});
        const std::string said = c.lastArgument.empty() ? translatef(c.key, {place + "/", name, holds})
                                                        : translatef(c.key, {place + "/", name, holds, c.lastArgument});
        // The image holds zeros in place of the sectors not read again: the warning of the zeros follows.
        if (readAgain) {
            EXPECT_EQ(text.rfind(said + "\r\n\r\n[de] ", 0), 0u) << text;
            EXPECT_NE(text.find("(" + blocks + " sectors, " + wholeBytes + " bytes)"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, said);
            for (const std::string& part :
                 {sectors + " of its " + blocks + " sectors", "(" + std::to_string(kept) + " of " + wholeBytes + " bytes)"})
                EXPECT_NE(text.find(part), std::string::npos) << part << " is not in\n" << text;
        }
        EXPECT_EQ(text.rfind("[de] ", 0), 0u) << text;
        for (const std::string& part : {place + "/", "\"" + name + "\"", "\"" + backup + "\""})
            EXPECT_NE(text.find(part), std::string::npos) << part << " is not in\n" << text;
        for (const char* engine : {"Error writing", "Disk full", "FAT32", "image file at position", "The system says: Success"})
            EXPECT_EQ(text.find(engine), std::string::npos) << engine << " is in\n" << text;
        // The engine's words are in the log.
        EXPECT_TRUE(log.contains("Error writing ")) << c.what;
    }
    ASSERT_TRUE(GetLanguage()->setLocale("en"));
}

// A backup or wipe that fails shows the engine's words in an error box that names the medium as its row does: a
// partition with its disk, where the engine names the partition alone or not at all (a lead line then names it), in
// the failures the engine words and in those the window words itself (a medium that stopped answering or of which
// nothing reads). A partition of a disk listed by other means (a card, its partition from sector 64).
TEST_F(MenuFormTest, ABackupOrWipeThatFailsShowsTheEnginesMessage) {
    const std::string image = makeImage("card.img", 1 * MiB);
    const std::vector<uint8_t> original = ReadFileBytes(image);
    const auto listedPartition = [&](std::unique_ptr<TDisk> card) {
        TDisk* const disk = card.get();
        std::unique_ptr<TDisk> partition =
            std::make_unique<TPartition>("Part00 (FAT)", disk, 64, disk->getBlockCount() - 1);
        EXPECT_TRUE(disk->addPartition(partition));
        EXPECT_TRUE(manager().addDisk(card));
        return disk->getPartition(0);
    };
    int cardsListed = 0;
    const auto listedCard = [&](int64_t blocks, std::function<void(TMemoryDisk&)> damage) {
        auto card = std::make_unique<TMemoryDisk>(blocks);
        card->setName("DISK05");
        card->setDevicePath("/dev/card" + std::to_string(cardsListed++));  // a disk of its own in the list
        damage(*card);
        return listedPartition(std::move(card));
    };
    const std::string backup = folder.file("backup.img");
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> inMessage;
    } cases[] = {
        {"backup into a missing folder",
         [&] {
             menu->BitBtnBackupMedia->click();
             dialogs.answerPath(image);
             dialogs.answerPath(folder.file("missing/backup.img"));
             chooseImageRow();
             menu->BitBtnStart->click();
         },
         {"The backup of the medium \"Image file (card.img)\" into \"" + folder.file("missing/backup.img") +
              "\" did not succeed.\r\n\r\n",
          "error creating image file", folder.file("missing/backup.img")}},
        {"backup of a partition that stops answering",
         [&] {
             TickingClock clock;  // the waits before the medium is taken for gone pass at once
             menu->StartBackup(listedCard(20480, [](TMemoryDisk& card) { card.goAwayAt(17000); }), backup);
         },
         {"The medium \"DISK05 Part00 (FAT)\" stopped answering during the backup"}},
        {"backup of a partition of which nothing reads",
         [&] {
             TickingClock clock;
             menu->StartBackup(listedCard(2048, [](TMemoryDisk& card) { card.failBlocks(0, 2047); }), backup);
         },
         {"Nothing could be read from the medium \"DISK05 Part00 (FAT)\": every read of its 1984 sectors failed"}},
        // The engine names the partition alone, in quotes: the box names it with its disk there, and only there.
        {"backup of an image's partition into the image itself",
         [&] {
             const std::string parted = makeImage("parted.img", 1 * MiB);
             menu->StartBackup(listedPartition(std::make_unique<TImageDisk>(parted)), parted);
         },
         {"\"Image file (parted.img) Part00 (FAT)\"", "Nothing was written."}},
        {"wipe of a partition whose writes fail",
         [&] { menu->StartWipe(listedCard(2048, [](TMemoryDisk& card) { card.failWriteBlocks(0, 2047); })); },
         {"The wipe of the medium \"DISK05 Part00 (FAT)\" did not succeed.\r\n\r\n",
          "error while wiping disk"}},
        // Mounted after the question was answered: the wipe cannot open it for writing.
        {"wipe of a medium mounted since the question",
         [&] {
             menu->BitBtnWipeMedia->click();
             menu->ListViewMedia->setCurrentRow(1);
             tree.addMount("8:17", "/media/card", "vfat", "/dev/sdb1");
             menu->StartWipe(menu->chosenDisk);
         },
         {"The wipe of the medium \"DISK01 (Card Reader) sdb1\" did not succeed.\r\n\r\n",
          "unable to open disk sdb1 for writing", "is mounted", "Nothing was wiped."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestLogger log(LL_INFO);
        dialogs.clear();
        menu->ChooseAction();
        dialogs.answerBox(mrOK);
        c.run();
        EXPECT_GE(lineEndingWith(log, "TProgressForm.Close"), 0);
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().type, TMsgDlgType::Error);
        EXPECT_EQ(boxes.back().title, "Error");
        for (const std::string& part : c.inMessage) EXPECT_NE(boxes.back().text.find(part), std::string::npos) << boxes.back().text;
        // A message that names the medium gets no lead that names it again.
        const std::string& text = boxes.back().text;
        EXPECT_EQ(text.find("Part00 (FAT)\""), text.rfind("Part00 (FAT)\"")) << text;
        EXPECT_FALSE(ProgressForm->isVisible());
    }
    EXPECT_EQ(ReadFileBytes(image), original);
}

// When a backup or a wipe ends, nothing of the program holds the medium open: an image file opened through the
// last row (backed up whole, or into a folder that does not exist), the card's partition backed up after a
// recovery run read it, and the card's partition wiped.
TEST_F(MenuFormTest, ABackupOrWipeLeavesTheMediumClosed) {
    const std::string image = makeImage("card.img", 1 * MiB);
    struct Case {
        const char* name;
        QToolButton* TMenuForm::*task;
        bool cardRow;        // the card's partition, else the image-file row
        bool recoveredFirst;  // a recovery run read the card's partition before
        std::vector<std::string> paths;  // the image, then the backup file
        std::vector<int> answers;        // to the boxes
        std::string node;                // the medium's file
    };
    const Case cases[] = {
        {"backup of an image file", &TMenuForm::BitBtnBackupMedia, false, false, {image, folder.file("backup.img")}, {},
         image},
        {"failed backup of an image file", &TMenuForm::BitBtnBackupMedia, false, false,
         {image, folder.file("missing/backup.img")}, {mrOK}, image},
        {"backup of a card a recovery read", &TMenuForm::BitBtnBackupMedia, true, true, {folder.file("card.bak")}, {},
         tree.nodePath("sdb1")},
        {"wipe of a card", &TMenuForm::BitBtnWipeMedia, true, false, {}, {mrYes}, tree.nodePath("sdb1")},
    };
    MainForm->unattended = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        if (c.recoveredFirst) {
            menu->BitBtnRecoverPhotos->click();
            menu->ListViewMedia->setCurrentRow(1);
            ASSERT_EQ(rows()[1], "DISK01 (Card Reader) sdb1 (30.00M)");
            dialogs.answerBox(mrOK);  // nothing found
            menu->BitBtnStart->click();
            ASSERT_EQ(dialogs.boxes().size(), 1u);
        }
        menu->ChooseAction();
        (menu->*c.task)->click();
        for (const std::string& path : c.paths) dialogs.answerPath(path);
        if (c.cardRow) {
            menu->ListViewMedia->setCurrentRow(1);
            ASSERT_EQ(rows()[1], "DISK01 (Card Reader) sdb1 (30.00M)");
        } else {
            chooseImageRow();
        }
        for (int answer : c.answers) dialogs.answerBox(answer);
        menu->BitBtnStart->click();
        EXPECT_EQ(DescriptorsOpenOn(c.node), 0);
    }
}

// The wipe question names the medium as its row does, with its size and its device node (a partition's: its drive's),
// so that a slip of the pointer shows.
TEST_F(MenuFormTest, WipeZeroesTheMediumOnlyAfterYes) {
    // The memory card's partition, its device node holding data at both ends.
    std::mt19937 random(7);
    std::vector<uint8_t> data(1 * MiB);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    tree.writeNode("sdb1", 0, data);
    tree.writeNode("sdb1", 29 * MiB, data);
    tree.writeNode("sdb", 0, data);
    const std::vector<uint8_t> before = tree.nodeBytes("sdb1", 0, 30 * MiB);
    const struct {
        int row;
        int answer;
        std::string medium;  // as the question names it
    } cases[] = {
        {0, mrNo, "DISK01 (Card Reader) (32.00M, " + tree.nodePath("sdb") + ")"},
        {1, mrNo, "DISK01 (Card Reader) sdb1 (30.00M, " + tree.nodePath("sdb") + ")"},
        {1, mrYes, "DISK01 (Card Reader) sdb1 (30.00M, " + tree.nodePath("sdb") + ")"},
    };
    for (const auto& [row, answer, medium] : cases) {
        SCOPED_TRACE(answer == mrYes ? "Yes" : "No");
        SCOPED_TRACE(medium);
        ScopedTestLogger log(LL_INFO);
        dialogs.clear();
        menu->ChooseAction();
        menu->BitBtnWipeMedia->click();
        ASSERT_EQ(rows()[1], "DISK01 (Card Reader) sdb1 (30.00M)");
        menu->ListViewMedia->setCurrentRow(row);
        TDisk* disk = menu->chosenDisk;
        ASSERT_NE(disk, nullptr);
        dialogs.answerBox(answer);
        menu->BitBtnStart->click();
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].type, TMsgDlgType::Warning);
        EXPECT_EQ(dialogs.boxes()[0].title, "Wipe Media");
        EXPECT_EQ(dialogs.boxes()[0].text, translatef("wipe_confirmation", {medium}));
        EXPECT_EQ(dialogs.boxes()[0].defaultButton, mrNo);  // Return wipes nothing
        EXPECT_EQ(menu->PageControlMenu->currentWidget(), menu->TabSheetChooseAction);
        if (answer == mrNo) {
            EXPECT_EQ(tree.nodeBytes("sdb1", 0, 30 * MiB), before);
            EXPECT_FALSE(log.contains("TMenuForm.StartWipe"));
            EXPECT_FALSE(log.contains("TProgressForm.DoShow"));
        } else {
            EXPECT_EQ(tree.nodeBytes("sdb1", 0, 30 * MiB), std::vector<uint8_t>(30 * MiB, 0));
            EXPECT_EQ(tree.nodeBytes("sdb", 0, 1 * MiB), data);  // the drive around it is untouched
            EXPECT_TRUE(log.contains("wipedisk: Completed"));
            EXPECT_GE(lineEndingWith(log, "TProgressForm.Close"), 0);
        }
    }
}

// Cancel in the middle of a long backup or wipe closes the window and says what was left behind: the part of the
// medium the image holds (it stays under the chosen name but is no whole copy; every sector read before the Cancel
// is in it), with the zeros it holds in place of the medium's unreadable sectors in the same box; the part of the
// medium that was wiped.
TEST_F(MenuFormTest, CancelStopsALongBackupOrWipeAndSaysHowMuchOfTheMediumItCovered) {
    // Cancel by its button, or by Escape, the keyboard's Cancel.
    for (const auto& [backup, escape] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        SCOPED_TRACE(backup ? "backup" : "wipe");
        SCOPED_TRACE(escape ? "Escape" : "Cancel button");
        ScopedTestLogger log(LL_INFO);
        TickingClock clock;  // every paced progress event is due
        dialogs.clear();
        GatedDisk disk(32 * MiB / 512);
        disk.setName("card");
        const std::vector<uint8_t> tail(disk.bytes().end() - 4096, disk.bytes().end());
        // The backup's second transfer of 8 MiB waits; the first holds 16 unreadable sectors.
        disk.gatedFrom = backup ? 8 * MiB / 512 : -1;
        disk.failBlocks(100, 115);
        const std::string image = folder.file("card-backup.img");
        OnNextModalWindow cancel([&](QWidget* window) {
            EXPECT_EQ(window, ProgressForm);
            EXPECT_EQ(ProgressForm->Label1->text().toStdString(), backup ? "Backing up the medium" : "Wiping the medium");
            if (backup) {
                EXPECT_TRUE(ProcessEventsUntil([&] { return disk.waiting.load(); }));
            }
            if (escape)
                QTest::keyClick(ProgressForm, Qt::Key_Escape);
            else
                ProgressForm->BitBtnCancel->click();
            disk.open = true;
        });
        dialogs.answerBox(mrOK);
        EXPECT_FALSE(backup ? menu->StartBackup(&disk, image) : menu->StartWipe(&disk));
        EXPECT_TRUE(cancel.fired());
        EXPECT_FALSE(ProgressForm->isVisible());
        const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, TMsgDlgType::Warning);
        if (backup) {
            EXPECT_TRUE(log.contains("doCreateImageFile: Cancelled"));
            // Behind the failing first transfer the second reads its first sector alone (the gated read), then, the
            // drive reading well again, the rest of itself in one piece: the Cancel ends the backup behind it, and the
            // image keeps both transfers.
            const std::vector<uint8_t> copy = ReadFileBytes(image);
            ASSERT_EQ(copy.size(), size_t{16 * MiB});
            EXPECT_TRUE(std::equal(copy.begin() + 8 * MiB, copy.end(), disk.bytes().begin() + 8 * MiB));
            EXPECT_EQ(boxes[0].text, translatef("backup_cancelled",
                                                    {NativePath(image), "card", "16.00M", "32.00M", "16777216", "33554432"}) +
                                         "\r\n\r\n" +
                                         translatef("backup_zeroswritten",
                                                    {NativePath(image), "card", "8192", "16", "100", "51200", "16", "0"}));
        } else {
            EXPECT_TRUE(log.contains("wipedisk: Cancelled"));
            EXPECT_LE(disk.calls().writes, 1);
            EXPECT_EQ(std::vector<uint8_t>(disk.bytes().end() - 4096, disk.bytes().end()), tail);
            const int64_t wiped = disk.calls().writes * MiB;
            EXPECT_EQ(boxes[0].text, translatef("wipe_cancelled", {"card", wiped > 0 ? "1.00M" : "0.00B", "32.00M",
                                                                   std::to_string(wiped), "33554432"}));
        }
    }
}

// Cancel while the backup reads the untried sectors of an unreadable area one by one (the whole card is in the image
// by then): the box says that the image holds the whole medium and how many of its sectors are zeros, with the
// warning of the zeros below; the image keeps every sector copied. Meanwhile the bar never goes back within a pass
// (the first pass's reads come back for what they skipped from the far end in), and under the later passes' line it
// starts from 0.
TEST_F(MenuFormTest, CancelWhileTheBackupReadsItsUnreadableAreasAgainKeepsAnImageOfTheWholeMedium) {
    ScopedTestLogger log(LL_INFO);
    TickingClock clock;  // every paced progress event is due
    // Once a read reached the card's end (the first passes are over), the next read waits for the gate; reads from
    // then on take 300 ms, as a failing card's do, so that each asks whether to go on.
    struct LateGatedDisk : TMemoryDisk {
        using TMemoryDisk::TMemoryDisk;
        bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
            if (reachedEnd) {
                waiting = !open;
                while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            if (startBlock + count >= static_cast<uint64_t>(getBlockCount())) reachedEnd = true;
            return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
        }
        std::atomic<bool> open{false};
        std::atomic<bool> waiting{false};
        bool reachedEnd = false;
    } disk(32 * MiB / 512);  // four transfers of 8 MiB; the area lies in the first
    disk.setName("card");
    disk.failBlocks(1000, 2999);
    const std::string image = folder.file("card-backup.img");
    // The status line while the untried sectors are read: the pass, the sectors left, and what Cancel keeps.
    const std::string scraping = translatef("backup_scraping", {"#"});
    const std::string passShown = scraping.substr(0, scraping.find('#'));
    const auto laterPasses = [&] { return ProgressForm->Label2->text().toStdString().find(passShown) != std::string::npos; };
    // Every value the bar takes, under the first pass's line or under the later passes'.
    std::vector<int> firstPass, later;
    const QMetaObject::Connection bar = QObject::connect(ProgressForm->ProgressBar1, &QProgressBar::valueChanged,
                                                         [&](int value) { (laterPasses() ? later : firstPass).push_back(value); });
    OnNextModalWindow cancel([&](QWidget* window) {
        EXPECT_EQ(window, ProgressForm);
        EXPECT_TRUE(ProcessEventsUntil([&] { return disk.waiting.load(); }));
        disk.open = true;
        EXPECT_TRUE(ProcessEventsUntil(laterPasses));
        EXPECT_NE(ProgressForm->Label2->text().toStdString().find("sectors left. Cancel keeps the image"), std::string::npos)
            << ProgressForm->Label2->text().toStdString();
        EXPECT_EQ(ProgressForm->LabelProgress->text().toStdString(), "0.00 %");
        ProgressForm->BitBtnCancel->click();
    });
    dialogs.answerBox(mrOK);
    EXPECT_FALSE(menu->StartBackup(&disk, image));
    QObject::disconnect(bar);
    EXPECT_TRUE(cancel.fired());
    ASSERT_FALSE(firstPass.empty());
    EXPECT_TRUE(std::is_sorted(firstPass.begin(), firstPass.end())) << ::testing::PrintToString(firstPass);
    EXPECT_EQ(firstPass.back(), 100);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), 0);
    EXPECT_TRUE(std::is_sorted(later.begin(), later.end())) << ::testing::PrintToString(later);
    EXPECT_TRUE(log.contains("doCreateImageFile: Cancelled"));
    const std::vector<uint8_t> copy = ReadFileBytes(image);
    ASSERT_EQ(copy.size(), disk.bytes().size());
    int64_t zeros = 0;
    for (size_t i = 0; i < copy.size(); i += 512) zeros += std::equal(copy.begin() + i, copy.begin() + i + 512, disk.bytes().begin() + i) ? 0 : 1;
    EXPECT_EQ(zeros, 2000);
    const std::vector<TMessageBoxRequest> boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, TMsgDlgType::Warning);
    EXPECT_EQ(boxes[0].text.find(translatef("backup_cancelledrescue", {NativePath(image), "card", "2000"}) + "\r\n\r\n"), 0u)
        << boxes[0].text;
}

// A card that reads nothing in the whole first pass but answers when it is looked at once more is copied by the
// first pass again from block 0: the bar starts over from 0 then (it does not stand at the first round's 100 % through
// the copy), under a line that says the copy starts over, and climbs to 100 again.
TEST_F(MenuFormTest, ABackupWhoseFirstPassStartsOverShowsItsProgressFromZeroAgain) {
    ScopedTestLogger log(LL_INFO);
    TickingClock clock;  // every paced progress event is due
    struct LateCard : TMemoryDisk {
        using TMemoryDisk::TMemoryDisk;
        bool answersAfterAll(int64_t first, int64_t last) override {
            healBlocks(0, getBlockCount() - 1);
            return TMemoryDisk::answersAfterAll(first, last);
        }
    } disk(32 * MiB / 512);  // four transfers of 8 MiB
    disk.setName("card");
    disk.failBlocks(0, disk.getBlockCount() - 1);
    const std::string image = folder.file("card-backup.img");
    std::vector<int> values;
    std::vector<std::string> lines;  // the status line at each value
    const QMetaObject::Connection bar =
        QObject::connect(ProgressForm->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            values.push_back(value);
            lines.push_back(ProgressForm->Label2->text().toStdString());
        });
    dialogs.answerBox(mrOK);
    EXPECT_TRUE(menu->StartBackup(&disk, image));
    QObject::disconnect(bar);
    ASSERT_TRUE(log.contains("answers after all")) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(ReadFileBytes(image), disk.bytes());
    // The bar's values: up to 100 in the round that read nothing, back to 0, then step by step up to 100 again (the
    // window is made ready for the next task after that).
    const auto top = std::find(values.begin(), values.end(), 100);
    ASSERT_NE(top, values.end()) << ::testing::PrintToString(values);
    const auto again = std::find(top, values.end(), 0);
    ASSERT_NE(again, values.end()) << ::testing::PrintToString(values);
    const auto full = std::find(again, values.end(), 100);
    ASSERT_NE(full, values.end()) << ::testing::PrintToString(values);
    EXPECT_TRUE(std::is_sorted(again, full + 1)) << ::testing::PrintToString(values);
    EXPECT_GT(full - again, 1) << ::testing::PrintToString(values);
    const std::string wait = translate("backup_wait");
    const std::string over = "The medium answers again: the copy starts over from the beginning";
    // The round that read nothing passed an unreadable area, and says so below its line; the copy from the beginning
    // has a line of its own.
    for (size_t i = 0; i <= static_cast<size_t>(full - values.begin()); ++i) {
        SCOPED_TRACE(testing::Message() << "value " << i << ": " << values[i]);
        if (i < static_cast<size_t>(again - values.begin()))
            EXPECT_EQ(lines[i].rfind(wait, 0), 0u) << lines[i];
        else
            EXPECT_EQ(lines[i], over);
    }
}

// Cancel during a wipe stops it within the write under way: the wipe writes 1,048,576 bytes at a time (its buffer
// of 2048 blocks of 512 bytes). The clock stands still, so no progress event ever comes due: Cancel is heard
// through the worker's stop request alone. Pressed while the fourth write waits, that write ends and no other
// begins: the card holds zeros in its first 4,194,304 bytes and its own bytes behind them. Pressed while the last
// write waits, nothing is left to stop: the box says that the whole card was overwritten.
TEST_F(MenuFormTest, CancelStopsAWipeWithinTheWriteUnderWay) {
    constexpr int64_t kWriteBytes = 2048 * 512;
    constexpr int kWrites = 32;
    class WriteGate : public TMemoryDisk {
    public:
        using TMemoryDisk::TMemoryDisk;
        bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override {
            const int write = started.fetch_add(1);
            while (write >= allowed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return TMemoryDisk::writeBlocksImpl(count, buffer, startBlock);
        }
        std::atomic<int> started{0};
        std::atomic<int> allowed{0};
    };
    const struct {
        const char* name;
        int pressedInWrite;  // from 1
    } cases[] = {{"in the fourth write", 4}, {"in the last write", kWrites}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        ScopedTestLogger log(LL_INFO);
        FakeWallClock clock;
        WriteGate disk(kWrites * kWriteBytes / 512);
        disk.setName("card");
        disk.allowed = c.pressedInWrite - 1;
        const std::vector<uint8_t> before = disk.bytes();
        int startedAtClick = -1;
        OnNextModalWindow cancel([&](QWidget* window) {
            EXPECT_EQ(window, ProgressForm);
            EXPECT_TRUE(ProcessEventsUntil([&] { return disk.started.load() == c.pressedInWrite; }));
            startedAtClick = disk.started.load();
            EXPECT_TRUE(ProgressForm->BitBtnCancel->isEnabled());
            ProgressForm->BitBtnCancel->click();
            disk.allowed = 1000;
        });
        dialogs.answerBox(mrOK);
        const bool last = c.pressedInWrite == kWrites;
        EXPECT_EQ(menu->StartWipe(&disk), last);
        EXPECT_TRUE(cancel.fired());
        EXPECT_TRUE(log.contains(last ? "wipedisk: Completed" : "wipedisk: Cancelled"));
        // The write under way at the click was the last one.
        EXPECT_EQ(startedAtClick, c.pressedInWrite);
        EXPECT_EQ(disk.started.load(), c.pressedInWrite);
        EXPECT_EQ(disk.calls().writes, c.pressedInWrite);
        const std::vector<uint8_t> after = disk.bytes();
        const int64_t zeroed = c.pressedInWrite * kWriteBytes;
        EXPECT_TRUE(std::all_of(after.begin(), after.begin() + zeroed, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(after.begin() + zeroed, after.end(), before.begin() + zeroed));
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].type, TMsgDlgType::Warning);
        EXPECT_EQ(dialogs.boxes()[0].text,
                  last ? "Cancel came too late to stop the wipe: its last write was under way. The whole medium "
                         "\"card\", 32.00M (33554432 bytes), was overwritten with zeros."
                       : translatef("wipe_cancelled",
                                    {"card", "4.00M", "32.00M", std::to_string(zeroed), "33554432"}));
    }
}

TEST_F(MenuFormTest, AStartWithoutAWorkerShowsNoProgressWindowButTheError) {
    ScopedTestLogger log(LL_INFO);
    dialogs.answerBox(mrOK);
    EXPECT_FALSE(menu->runDiskOperation("anim_wipe", "wipe_progress", "wipe_wait",
                                        [](TRecovery&) -> TRecoveryThread* { return nullptr; }));
    EXPECT_FALSE(log.contains("TProgressForm.DoShow"));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].type, TMsgDlgType::Error);
    EXPECT_EQ(dialogs.boxes()[0].text, translate("engine_notstarted"));
}
