/*
 * Tests small windows: the splash's timer-driven hiding, the version text built from setup.ini's
 * version keys, the About box's texts and whether they fit, the legal notices it opens, and the
 * memo window. Tests that read configuration write setup.ini into a scoped program folder and call
 * InitConfig before and FreeConfig after, so each reads only its own file. The wall clock and the
 * modifier-key query are replaced, so elapsed time and key state change only when the test changes
 * them.
 */
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "foundation/sysutils.h"
#include "frontend/config.h"
#include "frontend/forms/about_form.h"
#include "frontend/forms/legal_form.h"
#include "frontend/forms/memo_form.h"
#include "frontend/forms/splash_form.h"
#include "frontend/version.h"
#include "tests/frontend/program_files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_folder.h"
#include "tests/frontend/fixed_width.h"
#include "tests/support/qt/qt_test_env.h"

TEST(SplashForm, HidesAtTheFirstTickAfterFourSecondsOrWithAlt) {
    // With the fake clock, the splash's elapsed time moves only through advanceMs.
    FakeWallClock clock;
    TSplashForm splash;
    splash.image->setPixmap(QPixmap(40, 20));
    splash.ShowSplash();
    // ShowSplash sizes the window to its picture.
    EXPECT_EQ(splash.size(), QSize(40, 20));
    EXPECT_TRUE(splash.isVisible());
    EXPECT_TRUE(splash.timer->isActive());
    EXPECT_EQ(splash.timer->interval(), 100);
    clock.advanceMs(3999);  // three whole seconds are not more than three
    splash.onTimer();
    EXPECT_TRUE(splash.isVisible());
    EXPECT_FALSE(splash.finished);
    // At 4000 ms the next tick hides the splash, stops its timer and sets finished.
    clock.advanceMs(1);
    splash.onTimer();
    EXPECT_FALSE(splash.isVisible());
    EXPECT_FALSE(splash.timer->isActive());
    EXPECT_TRUE(splash.finished);

    // Showing it again starts a new display period: the first tick keeps it visible, though 4000
    // ms have passed in all.
    splash.ShowSplash();
    EXPECT_FALSE(splash.finished);
    splash.onTimer();
    EXPECT_TRUE(splash.isVisible());
    // Alt held hides the splash at the next tick whatever the time; the query is reset at once, so
    // later code reads the real keys.
    SetModifierKeyQuery([](TModifierKey key) { return key == TModifierKey::Alt; });
    splash.onTimer();
    SetModifierKeyQuery(nullptr);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_TRUE(splash.finished);
}

TEST(VersionText, FromTheVersionKeysWithTheirDefaults) {
    ScopedProgramFolder folder;
    ScopedPathTemplates templates;
    const std::string setup = folder.file("setup.ini");
    // Even before any configuration is read, the default text comes back.
    EXPECT_EQ(GetVersionText(true), "1.0.0.1 (r7686M) - 2013/02/21");  // also without a configuration
    // Keys go under the version section; a missing key takes its default, 0x10 is read as 16, and
    // an unparsable build gives the same 0 as its default. Without the revision flag, the fourth
    // number and the bracketed tag are left out.
    struct Case {
        std::vector<std::string> keys;
        const char* withRevision;
        const char* without;
    } cases[] = {
        {{}, "1.0.0.1 (r7686M) - 2013/02/21", "1.0.0 - 2013/02/21"},
        {{"major=5", "minor=0", "build=12", "revision=345"}, "5.0.12.345 (r7686M) - 2013/02/21",
         "5.0.12 - 2013/02/21"},
        {{"major=0x10", "build=nonsense"}, "16.0.0.1 (r7686M) - 2013/02/21", "16.0.0 - 2013/02/21"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = {"[main]", "enableUserCfgFile=false", "[version]"};
        lines.insert(lines.end(), c.keys.begin(), c.keys.end());
        WriteIniFile(setup, lines, false);
        // Reads the file just written; FreeConfig at the end of each pass lets the next case's
        // file be read from scratch.
        InitConfig();
        EXPECT_EQ(GetVersionText(true), c.withRevision);
        EXPECT_EQ(GetVersionText(false), c.without);
        FreeConfig();
    }
}

namespace {

// The English texts and a setup file with the program's names and version.
class AboutBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteIniFile(folder.file("setup.ini"),
                     {"[main]", "enableUserCfgFile=false", "[appname]", "long=Quillavet", "[about]", "year=2013",
                      "[version]", "major=5", "build=12", "revision=345"},
                     false);
        InitConfig();
    }
    void TearDown() override { FreeConfig(); }

    ScopedProgramFolder folder;
    ScopedPathTemplates templates;
    // Declared after folder, which it takes, because members are constructed in declaration order.
    ScopedEnglishTexts english{folder};
};

// Whether the label shows its whole text in the room it was given.
::testing::AssertionResult showsWhole(const QLabel* label) {
    const std::string name = label->objectName().toStdString();
    const QSize room = label->contentsRect().size();
    const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    if (label->text().isEmpty()) return ::testing::AssertionFailure() << name << " is empty";
    if (needed > label->height() || (!label->wordWrap() && label->sizeHint().width() > room.width()))
        return ::testing::AssertionFailure() << name << " needs " << needed << " pixels of " << label->height() << ": "
                                             << label->text().toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(AboutBoxTest, EveryTextFitsTheBoxAsItFirstShows) {
    TAboutForm box;
    box.show();
    // Waits until the box is shown, so the labels have their laid-out sizes before they are
    // measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.windowTitle(), "About");
    EXPECT_EQ(box.lblName->text(), "Quillavet");
    EXPECT_EQ(box.lblVersion->text(), "Version 5.0.12.345 (r7686M) - 2013/02/21");
    EXPECT_EQ(box.lblCopyright->text(), "Copyright (c) 2013");
    EXPECT_TRUE(box.lblDescription->text().startsWith("Recovers lost photos"));
    EXPECT_TRUE(box.lblCopyrightText->text().startsWith("This program is protected"));
    EXPECT_EQ(box.ButtonLegalNotices->text(), "Legal Notices");
    for (const QLabel* label :
         {box.lblName, box.lblVersion, box.lblDescription, box.lblCopyright, box.lblCopyrightText})
        EXPECT_TRUE(showsWhole(label));

    // The legal notices open from the box, modally, with their own title and the whole text to scroll through.
    std::string title, text;
    bool readOnly = false;
    // The notices window is modal, so this hook reads its title and text and then presses OK,
    // which lets the click on the button return.
    OnNextModalWindow close([&](QWidget* window) {
        auto* memo = window->findChild<QPlainTextEdit*>("MemoLegalNotices");
        ASSERT_NE(memo, nullptr);
        title = window->windowTitle().toStdString();
        text = memo->toPlainText().toStdString();
        readOnly = memo->isReadOnly();
        window->findChild<QPushButton*>("btnOK")->click();
    });
    box.ButtonLegalNotices->click();
    // Shows that a modal window did open.
    ASSERT_TRUE(close.fired());
    EXPECT_EQ(title, "Legal Notices");
    // rfind with position 0 finds a match only at the start, so this checks how the text begins.
    EXPECT_EQ(text.rfind("Quillavet uses the following software libraries:\n\nQt 6,", 0), 0u) << text;
    EXPECT_NE(text.find("what it overwrites cannot be brought back."), std::string::npos) << text;
    EXPECT_TRUE(readOnly);
}

TEST(MemoForm, ShowsItsOpenersTextReadOnlyCentredOnTheOpenerAndClosesWithReturn) {
    QWidget opener;
    // An offset, non-trivial geometry, so that the centring check below means something.
    opener.setGeometry(100, 80, 900, 700);
    opener.show();
    TMemoForm memo(&opener);
    memo.setWindowTitle("Properties");
    memo.setText("Name:          00007.jpg\r\nSize:          1.50K\r\n");
    int result = -1;
    // Keeps the result code, so the test can check that Return accepts.
    QObject::connect(&memo, &QDialog::finished, [&](int r) { result = r; });
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    // The opener's caption and text stay as they were set; the text cannot be edited nor reached with Tab.
    EXPECT_EQ(memo.windowTitle(), "Properties");
    EXPECT_TRUE(memo.Memo1->toPlainText().startsWith("Name:          00007.jpg"));
    EXPECT_TRUE(memo.Memo1->isReadOnly());
    // With the TabFocus bit clear, Tab skips the text.
    EXPECT_EQ(memo.Memo1->focusPolicy() & Qt::TabFocus, 0);
    // The centres may differ by up to 10 pixels of Manhattan distance, not exactly.
    EXPECT_LE((memo.geometry().center() - opener.geometry().center()).manhattanLength(), 10);
    // The fixed-width font that the opener asks for is one on this machine, not just a name.
    EXPECT_TRUE(IsFixedWidth(CourierNewFont())) << QFontInfo(CourierNewFont()).family().toStdString();
    // OK is the default button: Return closes the window with OK.
    EXPECT_TRUE(memo.btnOK->isDefault());
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(memo.isVisible());
}
