// The screenshot tour on a real X server (the suite runs under scripts/run-under-xvfb.sh): the program as it
// starts, a test image under GVTESTROOT, a machine with a memory card, English and a German made here. The
// pictures of the full tour are kept as PNG files in <build>/test-artifacts/tour/ for a person to look at.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "disk/win_disk_manager.h"
#include "engine/recovery_mounter.h"
#include "foundation/language.h"
#include "foundation/sysutils.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/menu_form.h"
#include "frontend/forms/robot.h"
#include "frontend/forms/screenshot_tour.h"
#include "frontend/startup.h"
#include "tests/frontend/program_files.h"
#include "tests/support/fake_block_devices.h"
#include "tests/support/program_folder.h"
#include "tests/support/qt/qt_test_env.h"
#include "tests/support/qt/scripted_dialogs.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t MiB = 1 << 20;
using Device = FakeBlockDeviceTree::Device;

// The pictures of one language, in the order the tour writes them.
const std::vector<std::string> kShots = {"info1",    "warn2",    "warn3",    "screenshot", "options1",    "options2",
                                         "options5", "selectdrv", "options3", "options4",   "scancomplete"};
// The pictures of the start screen and of the results window, scaled to 0.7 of their window.
const std::vector<std::string> kMenuShots = {"screenshot", "options1", "options2", "options5", "options3", "options4"};

// The second language, with the texts of the pictured windows.
const char* const kGerman =
    "[main]\n"
    "gui_Yes=Ja\ngui_No=Nein\ngui_OK=OK\ngui_Cancel=Abbrechen\ngui_Warning=Warnung\ngui_Information=Information\n"
    "act_SelectAction=Was möchten Sie tun?\nact_RecoverPhotos=Fotos wiederherstellen\n"
    "act_RecoverVideos=Audio && Video wiederherstellen\nact_RecoverFiles=Dateien wiederherstellen\n"
    "act_BackupMedia=Medium sichern\nact_WipeMedia=Medium löschen\nact_Help=Hilfe\nact_Exit=Beenden\n"
    "act_Back=Zurück\ndrv_SelectDrive=Wählen Sie den Datenträger, mit dem Sie arbeiten möchten\n"
    "drv_Start=Starten\ndrv_Help=Hilfe\n"
    "drv_MediaImageFile=Eine Abbilddatei öffnen...\n"
    "main_Rescan=Neue Aufgabe\nmain_Preview=Vorschau\nmain_Properties=Eigenschaften\nmain_Open=Öffnen\n"
    "main_Path=Ordner\nmain_Upgrade=Aktualisieren\nmain_Help=Hilfe\nmain_menu_File=&Datei\n"
    "main_menu_View=&Ansicht\nmain_menu_Help=&Hilfe\n"
    "main_ScanCompletedNoFiles=Die Suche ist beendet, aber auf dem Medium \"{1}\" wurden keine Dateien gefunden.\n"
    "main_ConfirmTempDir=Im Ordner\\n{0}\\nist vielleicht nicht genug Platz für alles, was von \"{1}\" "
    "wiederhergestellt werden kann.\\n\\nMöchten Sie einen anderen Ordner wählen?\n"
    "main_ConfirmDeleteUnusedFiles=Der Ordner\\n{1}\\nenthält noch Dateien, die {0} früher wiederhergestellt "
    "hat.\\n\\nMöchten Sie sie vor der neuen Suche löschen?\n"
    "main_FilesFound=Gefundene Dateien: {0}\nmain_ReadErrors=Lesefehler: {0}\n"
    "main_SavedIn=Die wiederhergestellten Dateien liegen im Ordner {0}\n";

// Whether the pixel is the frame's red (what smooth scaling leaves of it).
bool isFrameRed(QRgb pixel) { return qRed(pixel) >= 200 && qGreen(pixel) <= 70 && qBlue(pixel) <= 70; }

// The share of points along the rectangle's four sides (corners left out) that have frame red within 3
// pixels across the side.
double redAlongSides(const QImage& image, const QRect& rect) {
    int points = 0, red = 0;
    auto probe = [&](int x, int y, bool horizontal) {
        ++points;
        for (int d = -3; d <= 3; ++d) {
            const int px = horizontal ? x : x + d, py = horizontal ? y + d : y;
            if (image.valid(px, py) && isFrameRed(image.pixel(px, py))) {
                ++red;
                return;
            }
        }
    };
    for (int x = rect.left() + 12; x <= rect.right() - 12; x += 3) {
        probe(x, rect.top(), true);
        probe(x, rect.bottom(), true);
    }
    for (int y = rect.top() + 12; y <= rect.bottom() - 12; y += 3) {
        probe(rect.left(), y, false);
        probe(rect.right(), y, false);
    }
    return points == 0 ? 0.0 : static_cast<double>(red) / points;
}

// The rectangle scaled as the tour scales its pictures.
int scaled(int length) { return static_cast<int>(std::nearbyint(length * 0.7)); }
QRect scaled(const QRect& r) { return QRect(scaled(r.left()), scaled(r.top()), scaled(r.width()), scaled(r.height())); }
QSize scaled(const QSize& s) { return QSize(scaled(s.width()), scaled(s.height())); }

// Where a control lies in the picture of its window.
QRect inWindow(const QWidget* control) {
    return QRect(control->mapToGlobal(QPoint(0, 0)) - control->window()->frameGeometry().topLeft(), control->size());
}

class TourTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            if (RunningUnderCI()) FAIL() << "the tour needs an X server: run it through scripts/run-under-xvfb.sh";
            GTEST_SKIP() << "no X server (platform " << QGuiApplication::platformName().toStdString() << ")";
        }
        // The program folder: texts, pictures, default settings, every folder it writes to inside it.
        ForceDirectoriesUNC(folder.file("lang"));
        WriteFileBytes(folder.file("lang/en.lif"), ReadFileText(SourceDir() + "/lang/en.lif"));
        WriteFileBytes(folder.file("lang/de.lif"), std::string(kGerman));
        fs::copy(SourceDir() + "/images", folder.file("images"), fs::copy_options::recursive);
        const char* binary = std::getenv("QV_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        fs::copy_file(std::string(binary) + "/quvex.ini", folder.file("quvex.ini"));
        std::vector<std::string> setup = {"[main]"};
        for (int kind = 0; kind < kDataWritePathTypeCount; ++kind)
            setup.push_back(std::string(DataWritePathConfigKey(kind)) + "=" + folder.file("data") + "/" +
                            DataWritePathTypeName(kind) + "/");
        WriteIniFile(folder.file("setup.ini"), setup, false);
        WriteIniFile(folder.file("data/dwptUserConfig/quvex.ini"), {"[lang]", "locale=en"}, true);
        QFile::remove(QString::fromStdString(TQuvexStartup::instanceLockPath()));

        // A machine with a memory card; the fixed drive stays hidden.
        tree.addDevice(Device("sda", 64 * MiB, "8:0").product("ST1000", "ATA"));
        tree.addPartition("sda", "sda1", 1, 1 * MiB, 60 * MiB, "8:1");
        tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1).product("Card Reader"));
        tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 30 * MiB, "8:17");

        // A sound player that the recording launcher sees started, and never really starts.
        ForceDirectoriesUNC(players.file(""));
        WriteFileBytes(players.file("paplay"), std::string("#!/bin/sh\nexit 0\n"));
        fs::permissions(players.file("paplay"), fs::perms::owner_all);
        path.emplace("PATH", (players.path() + ":" + std::getenv("PATH")).c_str());
    }

    // GVTESTROOT/images/fat_ok.img: a FAT volume that held two carving photos, one of them deleted.
    void makeTestImage() {
        QV_REQUIRE_TOOL("mkfs.fat");
        QV_REQUIRE_TOOL("mcopy");
        QV_REQUIRE_TOOL("mdel");
        ForceDirectoriesUNC(testRoot.file("images"));
        const std::string image = testRoot.file("images/fat_ok.img");
        const std::string photos = SourceDir() + "/tests/fixtures/carving/jpeg/";
        std::string output;
        ASSERT_EQ(RunProgram({"mkfs.fat", "-C", "--invariant", "-i", "0x51a7e700", "-n", "TOURCARD", image, "1024"},
                             &output), 0) << output;
        for (const char* photo : {"canon_exif.jpg", "nikon_exif.jpg"})
            ASSERT_EQ(RunProgram({"mcopy", "-i", image, photos + photo, "::/"}, &output), 0) << output;
        ASSERT_EQ(RunProgram({"mdel", "-i", image, "::/nikon_exif.jpg"}, &output), 0) << output;
    }

    // Starts the program, types "s" on its start screen and runs the message loop until the program ends.
    // Before the tour begins, `prepare` runs (the program's windows exist then).
    int runTour(TQuvexStartup& program, const std::function<void()>& prepare = {}) {
        if (!program.start()) return -1;
        MainForm->diskManager = std::make_unique<TWinDiskManager>(tree.roots());
        MainForm->diskManager->mountProbe = AutomountProbe;
        if (prepare) prepare();
        QTimer::singleShot(0, MenuForm, [] { QTest::keyClick(MenuForm, Qt::Key_S); });
        return program.exec();
    }

    std::string shotsFolder() const { return folder.file("screenshots"); }
    std::string shot(const std::string& language, const std::string& name) const {
        return shotsFolder() + "/" + language + "/" + name + ".bmp";
    }
    std::vector<std::string> entries(const std::string& path) const {
        std::vector<std::string> names;
        if (fs::exists(path))
            for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The pictures in the order the log says they were written, each as "<language>/<name>".
    std::vector<std::string> savedInOrder() const {
        std::vector<std::string> saved;
        const std::string log = ReadFileText(folder.file("quvex_log.txt"));
        const std::string marker = "TRobot.save: " + shotsFolder() + "/";
        for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
            const size_t from = at + marker.size();
            std::string name = log.substr(from, log.find_first_of("\r\n", from) - from);
            saved.push_back(name.substr(0, name.size() - 4));
        }
        return saved;
    }
    // Checks the pictures of one language: BMP files of 24 bits, no larger than the screen, the sizes of
    // their windows, and the red frames where they belong.
    // The Path button's frame is checked in the language the windows show now (the tool bar's layout follows
    // its captions).
    void checkLanguage(const std::string& language, bool current) {
        SCOPED_TRACE(language);
        std::vector<std::string> expected;
        for (const std::string& name : kShots) expected.push_back(name + ".bmp");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(shotsFolder() + "/" + language), expected);

        const QSize screen = QGuiApplication::primaryScreen()->size();
        std::map<std::string, QImage> pictures;
        for (const std::string& name : kShots) {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> bytes = ReadFileBytes(shot(language, name));
            ASSERT_GT(bytes.size(), 54u);
            EXPECT_EQ(bytes[0], 'B');
            EXPECT_EQ(bytes[1], 'M');
            EXPECT_EQ(bytes[28], 24) << "bits per pixel";
            QImage picture(QString::fromStdString(shot(language, name)), "BMP");
            ASSERT_FALSE(picture.isNull());
            EXPECT_LE(picture.width(), screen.width());
            EXPECT_LE(picture.height(), screen.height());
            pictures[name] = picture;
        }
        // The boxes: cropped to the box, which shows more than one colour.
        for (const char* box : {"info1", "warn2", "warn3"}) {
            SCOPED_TRACE(box);
            const QImage& picture = pictures[box];
            EXPECT_LT(picture.width(), screen.width() / 2);
            EXPECT_LT(picture.height(), screen.height() / 2);
            EXPECT_GE(picture.width(), 150);
            EXPECT_GE(picture.height(), 60);
            EXPECT_GT(picture.convertToFormat(QImage::Format_Indexed8).colorCount(), 4);
        }
        for (const std::string& name : kMenuShots) EXPECT_EQ(pictures[name].size(), scaled(MenuForm->frameGeometry().size())) << name;
        EXPECT_EQ(pictures["selectdrv"].size(), MenuForm->PageControlMenu->size());
        EXPECT_EQ(pictures["scancomplete"].size(), scaled(MainForm->frameGeometry().size()));

        // Red frames: around the named task only, and around the results window's Path button.
        struct Frame {
            const char* shot;
            QWidget* control;
            bool framed;
        };
        const Frame frames[] = {
            {"screenshot", MenuForm->BitBtnRecoverPhotos, false}, {"options1", MenuForm->BitBtnRecoverPhotos, true},
            {"options1", MenuForm->BitBtnBackupMedia, false},     {"options2", MenuForm->BitBtnBackupMedia, true},
            {"options2", MenuForm->BitBtnRecoverPhotos, false},   {"options5", MenuForm->BitBtnWipeMedia, true},
            {"options5", MenuForm->BitBtnBackupMedia, false},
        };
        for (const Frame& f : frames) {
            SCOPED_TRACE(std::string(f.shot) + " / " + f.control->objectName().toStdString());
            const double share = redAlongSides(pictures[f.shot], scaled(inWindow(f.control)));
            if (f.framed) EXPECT_GT(share, 0.9);
            else EXPECT_LT(share, 0.05);
        }
        QWidget* path = MainForm->ToolBar1->widgetForAction(MainForm->ActionPath);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->objectName().toStdString(), "ToolButtonPath");
        if (current) {
            EXPECT_GT(redAlongSides(pictures["scancomplete"], scaled(inWindow(path))), 0.9);
        }
    }
    // Every picture as a PNG file below <build>/test-artifacts/tour/<language>/.
    void keepForReview(const std::vector<std::string>& languages) const {
        const char* binary = std::getenv("QV_BINARY_DIR");
        if (binary == nullptr) return;
        for (const std::string& language : languages) {
            const std::string target = std::string(binary) + "/test-artifacts/tour/" + language;
            fs::create_directories(target);
            for (const std::string& name : kShots)
                QImage(QString::fromStdString(shot(language, name)), "BMP")
                    .save(QString::fromStdString(target + "/" + name + ".png"), "PNG");
        }
    }

    ScopedProgramFolder folder;
    ScopedPathTemplates templates;
    FakeBlockDeviceTree tree;
    TempDir testRoot;
    TempDir players;
    ScopedEnvironmentVariable gvTestRoot{"GVTESTROOT", testRoot.path().c_str()};
    std::optional<ScopedEnvironmentVariable> path;
    RecordingLauncher launcher;
};

// Notes the window that the first key press reaches, with its frame at that moment.
class KeyWatcher : public QObject {
public:
    KeyWatcher() { qApp->installEventFilter(this); }
    ~KeyWatcher() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && window.isEmpty())
            if (auto* widget = qobject_cast<QWidget*>(watched)) window = widget->window()->frameGeometry();
        return false;
    }
    QRect window;
};

// The player's starts among the launcher's calls.
size_t soundsPlayed(const RecordingLauncher& launcher) {
    return static_cast<size_t>(std::count_if(launcher.calls.begin(), launcher.calls.end(), [](const auto& argv) {
        return argv.size() == 2 && argv[0].size() >= 7 && argv[0].compare(argv[0].size() - 7, 7, "/paplay") == 0 &&
               argv[1].size() >= 9 && argv[1].compare(argv[1].size() - 9, 9, "click.wav") == 0;
    }));
}

}  // namespace

TEST(TourLanguageFolder, IsTheDisplayNameMadeSafeBelowScreenshots) {
    ScopedProgramFolder folder;
    const struct {
        const char* locale;
        const char* folderName;
    } cases[] = {
        {"de", "German"}, {"en", "English"}, {"xx", "xx"}, {"..", "__"}, {".", "_"}, {"", "_"}, {"a/b", "a_b"},
        {"a\\..", "a_.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(TourLanguageFolder(c.locale), folder.path() + "/screenshots/" + c.folderName + "/");
    }
}

// Opens a Yes/No box over the window 800 ms from now, after an input thread's 500 ms, and puts the answer into
// `answer`. A box still open after 10 s is closed (which answers No), so that an Enter sent elsewhere fails the
// test instead of leaving it waiting.
void askLate(QWidget* below, int& answer) {
    QTimer::singleShot(800, below, [below, &answer] {
        QTimer guard;
        int ticks = 0;
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && ++ticks > 100) modal->close();
        });
        guard.start(100);
        answer = AskYesNo(below, TMsgDlgType::Confirmation, "Warning", "A box that came up late", "Yes", "No");
    });
}

// Holds back the X server's focus changes while it lives: a window system that moves the focus to a new
// window late, as on a busy machine, where the box is up and modal long before it is the active window.
class FocusChangesHeldBack : public QAbstractNativeEventFilter {
public:
    FocusChangesHeldBack() { qApp->installNativeEventFilter(this); }
    ~FocusChangesHeldBack() override { qApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        // The X protocol's FocusIn (9) and FocusOut (10); the top bit marks an event another client sent.
        const uint8_t code = *static_cast<const uint8_t*>(message) & 0x7f;
        return code == 9 || code == 10;
    }
};

TEST(TInputThread, PicturesAndAnswersABoxThatComesUpLate) {
    if (QGuiApplication::platformName() != "xcb") {
        if (RunningUnderCI()) FAIL() << "needs an X server: run it through scripts/run-under-xvfb.sh";
        GTEST_SKIP() << "no X server";
    }
    QWidget below;
    below.setGeometry(100, 100, 600, 400);
    below.show();
    TRobot robot;
    robot.playSound = false;
    TInputThread input(robot);
    // The box comes up after the timer's 500 ms.
    int answer = mrNone;
    KeyWatcher keys;
    askLate(&below, answer);
    ASSERT_TRUE(ProcessEventsUntil([&] { return input.done && answer != mrNone; }, 20000));
    EXPECT_EQ(answer, mrYes);
    ASSERT_FALSE(keys.window.isEmpty());
    EXPECT_EQ(robot.picture.size(), keys.window.size());
}

TEST(TInputThread, AnswersTheBoxThatIsUpBeforeItBecomesTheActiveWindow) {
    if (QGuiApplication::platformName() != "xcb") {
        if (RunningUnderCI()) FAIL() << "needs an X server: run it through scripts/run-under-xvfb.sh";
        GTEST_SKIP() << "no X server";
    }
    // The window below is active, and one of its buttons has the focus.
    QWidget below;
    below.setGeometry(100, 100, 600, 400);
    auto* button = new QPushButton("Below", &below);
    button->setAutoDefault(true);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    below.show();
    below.activateWindow();
    button->setFocus();
    ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::focusWidget() == button; }, 20000));

    // The box comes up after the timer's 500 ms and stays inactive while it is up: the focus stays with the
    // button below.
    FocusChangesHeldBack lateFocus;
    TRobot robot;
    robot.playSound = false;
    TInputThread input(robot);
    int answer = mrNone;
    KeyWatcher keys;
    askLate(&below, answer);
    ASSERT_TRUE(ProcessEventsUntil([&] { return input.done && answer != mrNone; }, 20000));
    EXPECT_EQ(answer, mrYes);
    EXPECT_EQ(clicks, 0);
    ASSERT_FALSE(keys.window.isEmpty());
    EXPECT_EQ(robot.picture.size(), keys.window.size());
}

TEST_F(TourTest, PicturesEveryWindowInEveryLanguageAndEndsTheProgram) {
    makeTestImage();
    if (HasFatalFailure() || IsSkipped()) return;
    TQuvexStartup program({folder.file("quvex")});
    ASSERT_EQ(runTour(program), 0);
    EXPECT_FALSE(MenuForm->isVisible());
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_TRUE(MenuForm->unattended);
    EXPECT_TRUE(MainForm->unattended);

    const std::vector<std::string> languages = {TLanguage::getLanguageName(GetLanguage()->locales[0]),
                                                TLanguage::getLanguageName(GetLanguage()->locales[1])};
    ASSERT_EQ(GetLanguage()->locales.size(), 2u);
    EXPECT_EQ(entries(shotsFolder()), (std::vector<std::string>{"English", "German"}));
    std::vector<std::string> expectedOrder;
    for (const std::string& language : languages)
        for (const std::string& name : kShots) expectedOrder.push_back(language + "/" + name);
    EXPECT_EQ(savedInOrder(), expectedOrder);
    for (const std::string& language : languages) checkLanguage(language, language == languages.back());
    // The languages differ on the screen.
    EXPECT_NE(QImage(QString::fromStdString(shot("English", "screenshot"))),
              QImage(QString::fromStdString(shot("German", "screenshot"))));
    // Both recoveries found the two photos, the deleted one too; every capture clicked.
    EXPECT_EQ(MainForm->items.size(), 2u);
    EXPECT_EQ(soundsPlayed(launcher), 2 * kShots.size());
    keepForReview(languages);
    program.finish();
}

TEST_F(TourTest, CtrlStopsBeforeTheNextLanguageAndAMissingClickCostsOnlyTheSound) {
    makeTestImage();
    if (HasFatalFailure() || IsSkipped()) return;
    fs::remove(folder.file("images/click.wav"));
    TQuvexStartup program({folder.file("quvex")});
    std::string first;
    const int code = runTour(program, [&] {
        first = TLanguage::getLanguageName(GetLanguage()->locales.at(0));
        // Ctrl is held once the first language's last picture is written.
        SetModifierKeyQuery([&](TModifierKey key) {
            return key == TModifierKey::Ctrl && fs::exists(shot(first, "scancomplete"));
        });
    });
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(MenuForm->isVisible());
    EXPECT_EQ(entries(shotsFolder()), (std::vector<std::string>{first}));
    EXPECT_EQ(entries(shotsFolder() + "/" + first).size(), kShots.size());
    EXPECT_EQ(soundsPlayed(launcher), 0u);
    EXPECT_EQ(launcher.calls.size(), 0u);
    program.finish();
}

TEST_F(TourTest, WithoutTheTestImageOnlyTheSetUpMessageAppearsAndTheProgramGoesOn) {
    ScriptedDialogs dialogs;
    dialogs.answerBox(mrOK);
    TQuvexStartup program({folder.file("quvex")});
    // Some time after the message was answered, the start screen is still there; then the user closes it.
    bool openAfterTheMessage = false;
    ASSERT_EQ(runTour(program, [&] {
                  auto* watch = new QTimer(MenuForm);
                  QObject::connect(watch, &QTimer::timeout, [&, watch, ticks = 0]() mutable {
                      if (dialogs.requests().empty() || ++ticks < 5) return;
                      watch->stop();
                      openAfterTheMessage = MenuForm->isVisible();
                      MenuForm->close();
                  });
                  watch->start(50);
              }),
              0);
    EXPECT_TRUE(openAfterTheMessage);
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.boxes().at(0).text, kTourSetupMessage);
    EXPECT_FALSE(fs::exists(shotsFolder()));
    EXPECT_FALSE(MenuForm->isVisible());
    EXPECT_TRUE(MenuForm->unattended == false && MainForm->unattended == false);
    program.finish();
}
