#include "frontend/forms/progress_form.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "frontend/forms/main_form.h"
#include "tests/frontend/program_files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_logger.h"

namespace {

class ProgressFormTest : public ::testing::Test {
protected:
    ScopedProgramFolder folder;
    ScopedEnglishTexts english{folder, {"anim_wipe", "cancel"}};
    FakeWallClock clock;
    TProgressForm form;
};

std::string text(const QLabel* label) { return label->text().toStdString(); }

}  // namespace

// The percentage, the bar and the estimate of the pass under way, at the pace of its last reads (since about 10 s
// ago); a pass begins at the showing, at a new pass (a backup's later passes), or at an unknown percentage. Within a
// pass the bar never goes back. The estimate waits until the pass has moved, over at least a second; the time before
// it first moved does not count, and a pass that moved nothing for a while has no figure.
TEST_F(ProgressFormTest, ShowsPercentageBarAndRemainingTime) {
    form.show();
    const char* const estimating = "Estimated time remaining: estimating...";
    struct Step {
        bool beginPass;  // a new pass begins before the time moves on
        int64_t advanceMs;
        double percent;
        const char* percentText;
        int barMaximum;  // 0: the moving bar
        int barValue;
        const char* estimate;
    } steps[] = {
        // Nothing read yet: no figure, however long the pass has run; the wait is no pace of reading.
        {false, 0, 0, "0.00 %", 100, 0, estimating},
        {false, 90000, 0, "0.00 %", 100, 0, estimating},
        {false, 0, 50, "50.00 %", 100, 50, estimating},
        // Within the pass's first second, not even above 0 %.
        {true, 999, 40, "40.00 %", 100, 40, estimating},
        {false, 1, 40, "40.00 %", 100, 40, "Estimated time remaining: 1.50 seconds"},  // measured in milliseconds
        {true, 60000, 50, "50.00 %", 100, 50, "Estimated time remaining: 1.00 minutes"},
        // A new pass starts from 0, its estimate counted from its start: 1 % after 1000 s of it.
        {true, 1000000, 1, "1.00 %", 100, 1, "Estimated time remaining: 1.15 days"},  // 99000 s
        {false, 0, 42.5, "42.50 %", 100, 42, "Estimated time remaining: 22.55 minutes"},  // halves round to even
        {false, 0, 43.5, "43.50 %", 100, 44, "Estimated time remaining: 21.65 minutes"},
        // Within the pass the bar never goes back (reads that come back for skipped blocks go from the far end in).
        {false, 0, 43.4, "43.50 %", 100, 44, "Estimated time remaining: 21.65 minutes"},
        {false, 0, 80, "80.00 %", 100, 80, "Estimated time remaining: 4.17 minutes"},
        // Nothing gained since 10 s ago: no figure.
        {false, 1000000, 79.9, "80.00 %", 100, 80, estimating},
        {false, 0, 100, "100.00 %", 100, 100, "Estimated time remaining: 0.00 seconds"},
        // Unknown: no percentage, no estimate; the next one begins a pass from here.
        {false, 7200000, -1, "", 0, 0, ""},
        {false, 30000, 50, "50.00 %", 100, 50, "Estimated time remaining: 30.00 seconds"},
        {false, 3570000, 50, "50.00 %", 100, 50, estimating},
        {true, 3600000, 50, "50.00 %", 100, 50, "Estimated time remaining: 1.00 hours"},
        // Out of range: held to 0..100; NaN is unknown.
        {false, 0, 150, "100.00 %", 100, 100, "Estimated time remaining: 0.00 seconds"},
        {true, 5000, -5, "0.00 %", 100, 0, estimating},
        {false, 0, std::numeric_limits<double>::quiet_NaN(), "", 0, 0, ""},
        {false, 5000, std::numeric_limits<double>::infinity(), "100.00 %", 100, 100, "Estimated time remaining: 0.00 seconds"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "percent " << s.percent << " after +" << s.advanceMs << " ms"
                                        << (s.beginPass ? " of a new pass" : ""));
        if (s.beginPass) {
            form.BeginPass();
            EXPECT_EQ(text(form.LabelProgress), "0.00 %");
            EXPECT_EQ(form.ProgressBar1->maximum(), 100);
            EXPECT_EQ(form.ProgressBar1->value(), 0);
            EXPECT_EQ(text(form.Label3), estimating);
        }
        clock.advanceMs(s.advanceMs);
        form.SetProgress(s.percent);
        EXPECT_EQ(text(form.LabelProgress), s.percentText);
        EXPECT_EQ(form.ProgressBar1->maximum(), s.barMaximum);
        if (s.barMaximum) {
            EXPECT_EQ(form.ProgressBar1->value(), s.barValue);
        }
        EXPECT_EQ(text(form.Label3), s.estimate);
    }
}

TEST_F(ProgressFormTest, ClosingIsRefusedUntilCancelAndEveryShowingStartsAfresh) {
    ScopedTestLogger log(LL_INFO);
    form.animationName = "anim_wipe";
    form.SetTitle("Wiping the medium");
    form.SetStatusLine("Please wait...");
    form.show();
    EXPECT_TRUE(form.Image1->isVisible());
    EXPECT_EQ(text(form.Label1), "Wiping the medium");
    EXPECT_EQ(text(form.Label2), "Please wait...");
    EXPECT_EQ(form.BitBtnCancel->text().toStdString(), "Cancel");

    form.close();  // the close box
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.cancelled);
    EXPECT_TRUE(log.contains("TProgressForm.FormCloseQuery - canclose=0"));

    // Cancel, by its button or by Escape, the keyboard's Cancel: the window stays for the operation's end.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "button");
        int cancels = 0;
        form.onCancel = [&] { ++cancels; };
        if (escape)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            form.BitBtnCancel->click();
        EXPECT_TRUE(form.cancelled);
        EXPECT_EQ(cancels, 1);
        EXPECT_FALSE(form.BitBtnCancel->isEnabled());
        EXPECT_TRUE(form.isVisible());
        form.onCancel = nullptr;
        form.close();
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(log.contains("TProgressForm.FormCloseQuery - canclose=1"));
        form.show();
    }
    form.Close();

    // Nothing was set for the second showing: empty texts, no picture, a fresh Cancel.
    form.SetProgress(80);
    form.show();
    EXPECT_FALSE(form.Image1->isVisible());
    EXPECT_EQ(text(form.Label1), "");
    EXPECT_EQ(text(form.Label2), "");
    EXPECT_EQ(text(form.LabelProgress), "0.00 %");
    EXPECT_FALSE(form.cancelled);
    EXPECT_TRUE(form.BitBtnCancel->isEnabled());
    form.close();
    EXPECT_TRUE(form.isVisible());

    // The operation's end closes it without Cancel.
    form.Close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.canClose);  // reset for the next showing
}

TEST_F(ProgressFormTest, MinimisingAndRestoringTravelWithTheResultsWindow) {
    TMainForm results;
    MainForm = &results;
    ProgressForm = &form;
    // While the results window is hidden (a backup from the start screen) its state stays as it is, so that
    // it does not come up minimised later.
    form.show();
    form.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(results.windowState() & Qt::WindowMinimized);
    form.setWindowState(Qt::WindowNoState);

    results.show();
    form.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(results.windowState() & Qt::WindowMinimized);
    form.setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(results.windowState() & Qt::WindowMinimized);

    form.setWindowState(Qt::WindowMinimized);
    results.setWindowState(Qt::WindowMaximized);
    EXPECT_FALSE(form.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(results.windowState() & Qt::WindowMaximized);  // restoring keeps the other window's size
    form.Close();
    ProgressForm = nullptr;
    MainForm = nullptr;
}

// While the operation's reads pass an unreadable area, the status line says so below its own text (also below a text
// set meanwhile), and no more once they succeed again (the engine says so: between the failing requests of one area
// it does not).
TEST_F(ProgressFormTest, TheStatusLineSaysWhileAnUnreadableAreaIsBeingPassed) {
    const std::string note = "An unreadable area of the medium is being passed; this can take a while.";
    form.SetStatusLine("Please wait...");
    form.show();
    form.SetUnreadableAreaNote(false);
    EXPECT_EQ(text(form.Label2), "Please wait...");
    form.SetUnreadableAreaNote(true);
    EXPECT_EQ(text(form.Label2), "Please wait...\n" + note);
    form.SetStatusLine("Saving 00001.jpg");
    EXPECT_EQ(text(form.Label2), "Saving 00001.jpg\n" + note);
    // The reads succeed again: the line goes, and comes back at the next area.
    form.SetUnreadableAreaNote(false);
    EXPECT_EQ(text(form.Label2), "Saving 00001.jpg");
    form.SetStatusLine("Saving 00002.jpg");
    EXPECT_EQ(text(form.Label2), "Saving 00002.jpg");
    form.SetUnreadableAreaNote(true);
    EXPECT_EQ(text(form.Label2), "Saving 00002.jpg\n" + note);
    form.Close();
    // The next showing starts without it.
    form.SetStatusLine("Please wait...");
    form.show();
    EXPECT_EQ(text(form.Label2), "Please wait...");
    form.Close();
}

// A pass that stalls (a card that fails its first seconds, an unreadable area in the middle) and then reads at 10 % a
// second: as the operation's progress events come (every 250 ms), the estimate says that it is being estimated while
// the reads pass the area, and then goes by the pace of the reads since they succeed again: the seconds that are left,
// never a figure above about 20 s (the pace since the pass's start would say minutes or hours). The status line says
// that an unreadable area is being passed until the reads succeed again.
TEST_F(ProgressFormTest, AfterAStallTheEstimateGoesByThePaceOfTheReadsSinceTheySucceedAgain) {
    const std::string note = "An unreadable area of the medium is being passed; this can take a while.";
    const std::string estimating = "Estimated time remaining: estimating...";
    struct Case {
        const char* what;
        double before;    // the percentage read at 2 % a second before the stall
        bool unreadable;  // the stall is an unreadable area (its reads gain next to nothing), not a wait at 0 %
    } cases[] = {
        {"10 s at 0 % at the pass's start", 0, false},
        {"an unreadable area for 10 s at the pass's start", 0, true},
        {"an unreadable area for 10 s at 30 %", 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form.SetStatusLine("Please wait...");
        form.show();
        double percent = 0;
        // One progress event, as the callers hand it on: the percentage, then whether an area is being passed.
        const auto event = [&](double gain, bool passing) {
            clock.advanceMs(250);
            percent += gain;
            form.SetProgress(percent);
            form.SetUnreadableAreaNote(passing);
        };
        while (percent < c.before) event(0.5, false);
        for (int i = 0; i < 40; ++i) {
            event(c.unreadable ? 0.0005 : 0, c.unreadable);
            EXPECT_EQ(text(form.Label3), estimating) << i;
            EXPECT_EQ(text(form.Label2), c.unreadable ? "Please wait...\n" + note : "Please wait...") << i;
        }
        // The reads succeed again.
        bool figure = false;
        for (int i = 1; percent < 99; ++i) {
            event(2.5, false);
            SCOPED_TRACE(testing::Message() << "at " << percent << " %, " << i * 250 << " ms after the stall");
            EXPECT_EQ(text(form.Label2), "Please wait...");
            if (text(form.Label3) == estimating) {
                EXPECT_FALSE(figure);
                EXPECT_LE(i, 5);
                continue;
            }
            figure = true;
            double seconds = -1;
            char unit[16] = {};
            ASSERT_EQ(std::sscanf(text(form.Label3).c_str(), "Estimated time remaining: %lf %15s", &seconds, unit), 2)
                << text(form.Label3);
            EXPECT_STREQ(unit, "seconds");
            EXPECT_LE(seconds, 20.0);
            EXPECT_NEAR(seconds, (100 - percent) / 10, 0.01);
        }
        EXPECT_TRUE(figure);
        form.Close();
    }
}
