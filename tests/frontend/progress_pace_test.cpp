// The time left that the progress window shows while a medium reads at a pace that changes: a figure shown is one the
// window has measured. On a stretch of steady pace it is within twice the truth (the time the rest takes at that pace),
// but for the lag of one step; while no step comes for long, while the reads pass an unreadable area and behind one
// until the pace is measured again, it says that it is estimating. Driven by a clock the test moves: the callers'
// progress events at each step (a percentage, then whether an area is being passed), and the window's timer between
// them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <QLabel>
#include <gtest/gtest.h>

#include "frontend/forms/progress_form.h"
#include "tests/frontend/program_files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_folder.h"

namespace {

// One stretch of a pass: how long it lasts, the pace the medium reads at (0: it stalls), how often a progress event
// comes (0: none), whether its reads pass an unreadable area (which gains next to nothing), and whether they are the
// reads behind one, before the medium reads at its own pace again (coming back for what the area left, growing again
// from single blocks).
struct Stretch {
    int64_t ms = 0;
    double percentPerSecond = 0;
    int64_t stepMs = 0;
    bool area = false;
    bool behindArea = false;
};

// What the window showed at a moment of a pass.
struct Shown {
    int64_t ms;             // since the pass began
    size_t stretch;         // the stretch under way
    int64_t inStretchMs;    // since it began
    double percent;         // what the medium has read
    double seconds;         // the figure, or -1 for "estimating"
};

constexpr const char* kEstimating = "Estimated time remaining: estimating...";
// The window's timer.
constexpr int64_t kTickMs = 500;
// Gain of an event while an area is passed.
constexpr double kAreaGain = 0.0005;

// The figure of the estimate in seconds, -1 for "estimating"; fails on any other text.
double figureOf(const std::string& text) {
    if (text == kEstimating) return -1;
    double value = -1;
    char unit[16] = {};
    if (std::sscanf(text.c_str(), "Estimated time remaining: %lf %15s", &value, unit) != 2) {
        ADD_FAILURE() << "not an estimate: " << text;
        return -1;
    }
    const std::string u = unit;
    const double scale = u == "seconds" ? 1 : u == "minutes" ? 60 : u == "hours" ? 3600 : u == "days" ? 86400 : -1;
    if (scale < 0) ADD_FAILURE() << "no unit: " << text;
    return value * scale;
}

class ProgressPaceTest : public ::testing::Test {
protected:
    // Runs the stretches as one pass from the showing (until they end or the medium is read), recording what the
    // window showed after every event and every tick of its timer.
    std::vector<Shown> run(const std::vector<Stretch>& stretches) {
        std::vector<Shown> shown;
        form.show();
        double percent = 0;
        int64_t now = 0;
        int64_t nextTick = kTickMs;
        for (size_t i = 0; i < stretches.size() && percent < 99.9; ++i) {
            const Stretch& s = stretches[i];
            const int64_t start = now;
            const int64_t end = start + s.ms;
            int64_t nextStep = s.stepMs > 0 ? start + s.stepMs : INT64_MAX;
            // The medium reads on up to the moment given.
            const auto readUpTo = [&](int64_t ms) {
                if (!s.area) percent = std::min(99.9, percent + s.percentPerSecond * static_cast<double>(ms - now) / 1000);
                clock.advanceMs(ms - now);
                now = ms;
            };
            while (percent < 99.9) {
                const int64_t next = std::min(nextStep, nextTick);
                if (next > end) {
                    readUpTo(end);
                    break;
                }
                readUpTo(next);
                if (next == nextStep) {
                    if (s.area) percent = std::min(99.9, percent + kAreaGain);
                    form.SetProgress(percent);
                    form.SetUnreadableAreaNote(s.area);
                    nextStep += s.stepMs;
                }
                if (next == nextTick) {
                    form.refreshEstimate();
                    nextTick += kTickMs;
                }
                shown.push_back({now, i, now - start, percent, figureOf(form.Label3->text().toStdString())});
            }
        }
        form.Close();
        return shown;
    }

    // The rule every moment of a pass keeps: the figure is within twice the truth on a steady stretch once two of its
    // steps came (but for the lag of one step); it is "estimating" while an area is passed (from the event that says
    // so), behind it until the medium reads at its own pace again, and once a stall has gone on for three times the
    // longest step interval (and 3 s); a steady stretch that lasts shows a figure.
    static void expectRule(const std::vector<Stretch>& stretches, const std::vector<Shown>& shown) {
        int64_t longestStep = 0;
        for (const Stretch& s : stretches)
            if (s.percentPerSecond > 0 && !s.area) longestStep = std::max(longestStep, s.stepMs);
        const int64_t stallShows = std::max<int64_t>(3 * longestStep, 3000) + longestStep;
        for (const Shown& at : shown) {
            const Stretch& s = stretches[at.stretch];
            SCOPED_TRACE(testing::Message() << "at " << at.ms << " ms, " << at.inStretchMs << " ms into stretch "
                                            << at.stretch << ", " << at.percent << " %, shown " << at.seconds << " s");
            if (s.area) {
                // From the event that says so on.
                if (at.inStretchMs >= s.stepMs) {
                    EXPECT_EQ(at.seconds, -1) << "a figure while an area is passed";
                }
                continue;
            }
            if (s.behindArea) {
                EXPECT_EQ(at.seconds, -1) << "a figure behind an area before the medium's pace is measured again";
                continue;
            }
            if (s.percentPerSecond == 0) {
                if (at.inStretchMs >= stallShows) {
                    EXPECT_EQ(at.seconds, -1) << "a figure in a long stall";
                }
                continue;
            }
            const double truth = (100 - at.percent) / s.percentPerSecond;
            const double lag = static_cast<double>(s.stepMs) / 1000;
            if (at.seconds >= 0 && at.inStretchMs >= 2 * s.stepMs) {
                EXPECT_LE(at.seconds, 2 * truth * 1.01 + lag) << "the truth is " << truth << " s";
                EXPECT_GE(at.seconds, truth / 2 * 0.99 - lag) << "the truth is " << truth << " s";
            }
            if (at.inStretchMs >= 11000 + 3 * s.stepMs && at.percent < 99.9) {
                EXPECT_GE(at.seconds, 0) << "no figure on a steady stretch of " << s.percentPerSecond << " %/s";
            }
        }
    }

    ScopedProgramFolder folder;
    ScopedEnglishTexts english{folder};
    FakeMonotonicClock clock;
    TProgressForm form;
};

// The first moment of the stretch at or after ms into it.
const Shown& at(const std::vector<Shown>& shown, size_t stretch, int64_t ms) {
    for (const Shown& s : shown)
        if (s.stretch == stretch && s.inStretchMs >= ms) return s;
    static const Shown none{-1, 0, 0, 0, -2};
    ADD_FAILURE() << "stretch " << stretch << " has no moment at " << ms << " ms";
    return none;
}

}  // namespace

// The passes the time left was seen wild on, each with what it shows at its telling moments:
// - an area (10 s), the reads coming back for what it left (4 s, the bar standing), growing again from single blocks
//   (3 s at a fiftieth of the pace), then full speed: estimating from the area until full speed is measured (not the
//   hours the single blocks would make of it), then the seconds left;
// - a read that waits 12 s without failing on a scan whose steps come every 2 s: the figure counts down, then from
//   6 s on says that it is estimating, and after the read the pace is measured again;
// - a card that is slow all the time, a step every 10 s: a figure from its second step on, never "estimating";
// - the bar standing 10 s while the progress events go on (the reads of a request that come back): the figure never
//   rises, and says that it is estimating from 3 s on (its steps came every 250 ms).
TEST_F(ProgressPaceTest, TheStallsTheTimeLeftWasSeenWildOn) {
    struct Moment {
        size_t stretch;
        int64_t ms;
        double lowest;  // the figure shown lies in [lowest, highest] seconds; -1, -1: estimating
        double highest;
    };
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        std::vector<Moment> moments;
    } cases[] = {
        {"an area, a slow come-back, full speed",
         {{10000, 2, 250}, {10000, 0, 250, true}, {4000, 0, 250, false, true}, {3000, 0.1, 250, false, true},
          {30000, 4, 250}},
         {{0, 9750, 40, 40.5}, {1, 500, -1, -1}, {2, 3000, -1, -1}, {3, 2750, -1, -1}, {4, 750, -1, -1},
          {4, 1750, 17.5, 19}}},
        {"a 12-s read without failure",
         {{20000, 1, 2000}, {12000, 0, 0}, {30000, 1, 2000}},
         {{0, 20000, 79, 81}, {1, 5500, 74, 81}, {1, 6500, -1, -1}, {1, 11500, -1, -1}, {2, 2000, -1, -1},
          {2, 6000, 73, 75}}},
        {"a card slow all the time",
         {{200000, 0.2, 10000}},
         {{0, 10000, -1, -1}, {0, 20000, 479, 481}, {0, 29500, 470, 471}, {0, 150000, 349, 351}}},
        {"the bar standing 10 s between steps",
         {{10000, 2, 250}, {10000, 0, 250}, {20000, 2, 250}},
         {{0, 10000, 39.9, 40.1}, {1, 2500, 37.4, 37.6}, {1, 3500, -1, -1}, {2, 250, -1, -1}, {2, 1500, 38.4, 38.6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Shown> shown = run(c.stretches);
        expectRule(c.stretches, shown);
        for (const Moment& m : c.moments) {
            const Shown& s = at(shown, m.stretch, m.ms);
            SCOPED_TRACE(testing::Message() << "stretch " << m.stretch << " at " << s.inStretchMs << " ms, "
                                            << s.percent << " %");
            if (m.lowest < 0) {
                EXPECT_EQ(s.seconds, -1);
            } else {
                EXPECT_GE(s.seconds, m.lowest);
                EXPECT_LE(s.seconds, m.highest);
            }
        }
        // While the bar stands, the figure shown never rises.
        for (size_t i = 1; i < shown.size(); ++i) {
            if (shown[i].percent == shown[i - 1].percent && shown[i].seconds >= 0 && shown[i - 1].seconds >= 0) {
                EXPECT_LE(shown[i].seconds, shown[i - 1].seconds) << "at " << shown[i].ms << " ms";
            }
        }
    }
}

// Passes drawn by seed: steady stretches (paces from a twentieth of a percent to 3 % a second, a step every 250 ms to
// 10 s), stalls with and without progress events, bursts (fast seconds between stalls) and slow areas (the area, the
// reads coming back, the small reads growing again, then full speed). Every seed keeps the rule.
TEST_F(ProgressPaceTest, EveryDrawnPassShowsOnlyFiguresItMeasured) {
    const int64_t steps[] = {250, 500, 1000, 2000, 4000, 10000};
    for (uint64_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937_64 random(seed);
        const auto uniform = [&](double from, double to) {
            return std::uniform_real_distribution<double>(from, to)(random);
        };
        const auto between = [&](int64_t from, int64_t to) {
            return std::uniform_int_distribution<int64_t>(from, to)(random);
        };
        std::vector<Stretch> stretches;
        double pace = std::exp(uniform(std::log(0.05), std::log(3.0)));
        while (stretches.size() < 14) {
            switch (between(0, 4)) {
                case 0:  // steady, at a pace of its own
                    pace = std::exp(uniform(std::log(0.05), std::log(3.0)));
                    stretches.push_back({between(5000, 60000), pace, steps[between(0, 5)]});
                    break;
                case 1:  // a stall, with progress events that do not move the bar or none
                    stretches.push_back({between(1000, 30000), 0, between(0, 1) == 0 ? 0 : 250});
                    stretches.push_back({between(5000, 30000), pace, steps[between(0, 3)]});
                    break;
                case 2:  // bursts
                    for (int64_t n = between(2, 5); n > 0; --n) {
                        stretches.push_back({between(1000, 3000), pace * uniform(2, 8), 250});
                        stretches.push_back({between(2000, 6000), 0, 0});
                    }
                    break;
                default:  // a slow area, behind a stretch long enough to have measured the medium's pace
                    stretches.push_back({between(15000, 40000), pace, steps[between(0, 3)]});
                    stretches.push_back({between(2000, 20000), 0, 250, true});
                    stretches.push_back({between(0, 5000), 0, 250, false, true});
                    stretches.push_back({between(500, 4000), pace / uniform(5, 50), 250, false, true});
                    stretches.push_back({between(10000, 40000), pace, steps[between(0, 2)]});
                    break;
            }
        }
        std::erase_if(stretches, [](const Stretch& s) { return s.ms == 0; });
        const std::vector<Shown> shown = run(stretches);
        expectRule(stretches, shown);
        if (HasFailure()) return;
    }
}
