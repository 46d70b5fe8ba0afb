#include "frontend/forms/progress_form.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/language.h"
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
    FakeMonotonicClock clock;
    TProgressForm form;
};

std::string text(const QLabel* label) { return label->text().toStdString(); }

}  // namespace

// The percentage, the bar and the estimate of the pass under way; a pass begins at the showing, at a new pass (a
// backup's later passes), or at an unknown percentage. Within a pass the bar never goes back. The estimate is measured
// in milliseconds over the pass's steps, once there are two of them over a second at least, and counts down between
// them; before the pass first moves, the wait does not count.
TEST_F(ProgressFormTest, ShowsPercentageBarAndRemainingTime) {
    form.show();
    const char* const estimating = "Estimated time remaining: estimating...";
    struct Step {
        bool beginPass;  // a new pass begins before the time moves on
        int64_t advanceMs;
        double percent;  // kTick: no progress event, the window's timer
        const char* percentText;
        int barMaximum;  // 0: the moving bar
        int barValue;
        const char* estimate;  // nullptr: not looked at
    };
    constexpr double kTick = -2;
    const Step steps[] = {
        // Nothing read yet: no figure, however long the pass has run; the wait is no pace of reading.
        {false, 0, 0, "0.00 %", 100, 0, estimating},
        {false, 90000, 0, "0.00 %", 100, 0, estimating},
        {false, 0, 50, "50.00 %", 100, 50, estimating},
        // Two steps within the pass's first second: not yet; measured in milliseconds, the next one is a second on.
        {true, 500, 10, "10.00 %", 100, 10, estimating},
        {false, 499, 19.98, "19.98 %", 100, 20, estimating},
        {false, 1, 20, "20.00 %", 100, 20, "Estimated time remaining: 4.00 seconds"},
        // Between steps the figure counts down.
        {false, 1000, kTick, "20.00 %", 100, 20, "Estimated time remaining: 3.00 seconds"},
        {false, 500, 50, "50.00 %", 100, 50, "Estimated time remaining: 2.50 seconds"},
        // A new pass is measured from its own start: 1 % after 1000 s, 2 % after 2000 s.
        {true, 1000000, 1, "1.00 %", 100, 1, estimating},
        {false, 1000000, 2, "2.00 %", 100, 2, "Estimated time remaining: 1.13 days"},  // 98000 s
        {true, 60000, 25, "25.00 %", 100, 25, estimating},
        {false, 60000, 50, "50.00 %", 100, 50, "Estimated time remaining: 2.00 minutes"},
        {false, 0, 42.5, "50.00 %", 100, 50, "Estimated time remaining: 2.00 minutes"},
        // Halves round to even; within the pass the bar never goes back (reads that come back for skipped blocks go
        // from the far end in).
        {true, 0, 42.5, "42.50 %", 100, 42, nullptr},
        {false, 0, 43.5, "43.50 %", 100, 44, nullptr},
        {false, 0, 43.4, "43.50 %", 100, 44, nullptr},
        // Unknown: no percentage, no estimate, not even from the timer; the next one begins a pass from here. The wait
        // before it first moved says nothing of its pace: the pace of its first steps is measured alone.
        {false, 7200000, -1, "", 0, 0, ""},
        {false, 30000, kTick, "", 0, 0, ""},
        {false, 1000, 10, "10.00 %", 100, 10, estimating},
        {false, 1000, 20, "20.00 %", 100, 20, estimating},
        {false, 1000, 30, "30.00 %", 100, 30, "Estimated time remaining: 7.00 seconds"},
        // Out of range: held to 0..100; NaN is unknown.
        {false, 0, 150, "100.00 %", 100, 100, "Estimated time remaining: 0.00 seconds"},
        {true, 5000, -5, "0.00 %", 100, 0, estimating},
        {false, 0, std::numeric_limits<double>::quiet_NaN(), "", 0, 0, ""},
        {false, 5000, std::numeric_limits<double>::infinity(), "100.00 %", 100, 100, estimating},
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
        if (s.percent == kTick)
            form.refreshEstimate();
        else
            form.SetProgress(s.percent);
        EXPECT_EQ(text(form.LabelProgress), s.percentText);
        EXPECT_EQ(form.ProgressBar1->maximum(), s.barMaximum);
        if (s.barMaximum) {
            EXPECT_EQ(form.ProgressBar1->value(), s.barValue);
        }
        if (s.estimate) {
            EXPECT_EQ(text(form.Label3), s.estimate);
        }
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

// A lead line stands above the status line for the showing it was set for (before it, or while it shows), with the
// unreadable-area note below both; the next showing has none unless it is set again.
TEST_F(ProgressFormTest, ALeadLineStandsAboveTheStatusLineForItsShowing) {
    const std::string note = translate("progressfrm_unreadablearea");
    form.SetStatusLine("Please wait...");
    form.SetLeadLine("Saved so far: 0 of 7.");
    form.show();
    EXPECT_EQ(text(form.Label2), "Saved so far: 0 of 7.\nPlease wait...");
    form.SetStatusLine("/cards/00001.jpg");
    form.SetLeadLine("Saved so far: 1 of 7.");
    form.SetUnreadableAreaNote(true);
    EXPECT_EQ(text(form.Label2), "Saved so far: 1 of 7.\n/cards/00001.jpg\n" + note);
    form.SetStatusLine("");
    EXPECT_EQ(text(form.Label2), "Saved so far: 1 of 7.\n" + note);
    form.Close();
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
