#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QTimer>
#include <gtest/gtest.h>

#include "foundation/sysutils.h"
#include "frontend/config.h"
#include "frontend/forms/memo_form.h"
#include "frontend/forms/splash_form.h"
#include "frontend/version.h"
#include "tests/frontend/program_files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_folder.h"

TEST(SplashForm, HidesAtTheFirstTickAfterFourSecondsOrWithAlt) {
    FakeWallClock clock;
    TSplashForm splash;
    splash.image->setPixmap(QPixmap(40, 20));
    splash.ShowSplash();
    EXPECT_EQ(splash.size(), QSize(40, 20));
    EXPECT_TRUE(splash.isVisible());
    EXPECT_TRUE(splash.timer->isActive());
    EXPECT_EQ(splash.timer->interval(), 100);
    clock.advanceMs(3999);  // three whole seconds are not more than three
    splash.onTimer();
    EXPECT_TRUE(splash.isVisible());
    EXPECT_FALSE(splash.finished);
    clock.advanceMs(1);
    splash.onTimer();
    EXPECT_FALSE(splash.isVisible());
    EXPECT_FALSE(splash.timer->isActive());
    EXPECT_TRUE(splash.finished);

    splash.ShowSplash();
    EXPECT_FALSE(splash.finished);
    splash.onTimer();
    EXPECT_TRUE(splash.isVisible());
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
    EXPECT_EQ(GetVersionText(true), "1.0.0.1 (r7686M) - 2013/02/21");  // also without a configuration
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
        InitConfig();
        EXPECT_EQ(GetVersionText(true), c.withRevision);
        EXPECT_EQ(GetVersionText(false), c.without);
        FreeConfig();
    }
}

TEST(MemoForm, ShowsItsTextReadOnlyInAFixedWidthFont) {
    TMemoForm memo;
    memo.Memo1->setFont(CourierNewFont());
    memo.setText("Name:          00007.jpg\r\nSize:          1.50K\r\n");
    EXPECT_TRUE(memo.Memo1->isReadOnly());
    EXPECT_EQ(memo.Memo1->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_TRUE(QFontInfo(memo.Memo1->font()).fixedPitch());
    EXPECT_TRUE(memo.Memo1->toPlainText().startsWith("Name:          00007.jpg"));
}
