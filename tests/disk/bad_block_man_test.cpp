#include "disk/bad_block_man.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Areas = std::vector<std::pair<int64_t, int64_t>>;

Areas entriesOf(const TBadBlockMan& table) {
    Areas out;
    for (const TBadBlockEntry& e : table.entries()) out.emplace_back(e.fromBlock, e.toBlock);
    return out;
}

TEST(BadBlockMan, AreasAreKeptDisjointAndInBlockOrder) {
    struct Case {
        const char* what;
        Areas added;
        Areas expected;
    };
    const Case cases[] = {
        {"behind an area extends it", {{5, 9}, {10, 12}}, {{5, 12}}},
        {"in front of an area extends its start", {{5, 12}, {3, 4}}, {{3, 12}}},
        {"inside an area changes nothing", {{5, 12}, {6, 7}}, {{5, 12}}},
        {"covering an area on both sides takes it in", {{3, 12}, {1, 20}}, {{1, 20}}},
        {"a gap keeps areas apart", {{5, 9}, {11, 12}}, {{5, 9}, {11, 12}}},
        {"bridging two areas joins them", {{1, 3}, {10, 12}, {4, 9}}, {{1, 12}}},
        {"overlapping several joins them all", {{1, 2}, {5, 6}, {9, 10}, {20, 21}, {2, 9}}, {{1, 10}, {20, 21}}},
        {"recorded out of block order", {{30, 39}, {10, 19}}, {{10, 19}, {30, 39}}},
        {"up to the largest block", {{INT64_MAX - 1, INT64_MAX}, {INT64_MAX - 5, INT64_MAX - 2}},
         {{INT64_MAX - 5, INT64_MAX}}},
        {"reversed area records nothing", {{9, 5}}, {}},
        {"negative block records nothing", {{-3, 2}}, {}},
    };
    for (const Case& c : cases) {
        TBadBlockMan table(nullptr);
        for (auto [from, to] : c.added) table.addBadRange(from, to);
        EXPECT_EQ(entriesOf(table), c.expected) << c.what;
        EXPECT_EQ(table.Count(), static_cast<int32_t>(c.expected.size())) << c.what;
    }
}

TEST(BadBlockMan, CheckRangeCutsAtTheFirstBadAreaOrReportsTheAreaHoldingFirst) {
    TBadBlockMan table(nullptr);
    table.addBadRange(30, 39);
    table.addBadRange(10, 19);  // out of block order, as a reader that jumps back records them
    struct Case {
        int64_t first, last, limit;
        bool clear;
        int64_t lastAfter;
    };
    const Case cases[] = {
        {0, 50, 50, true, 9},    // first bad area inside the range
        {15, 50, 50, false, 19}, // first lies in 10..19
        {15, 50, 17, false, 17}, // ... reported up to the request's limit
        {20, 50, 50, true, 29},
        {40, 50, 50, true, 50},  // behind every area
        {0, 5, 5, true, 5},      // before every area
        {5, 12, 12, true, 9},    // last lies in an area
        {39, 39, 39, false, 39},
        {12, 25, 25, false, 19},
        {20, 35, 35, true, 29},
    };
    for (const Case& c : cases) {
        int64_t first = c.first, last = c.last;
        EXPECT_EQ(table.checkRange(first, last, c.limit), c.clear) << c.first << ".." << c.last;
        EXPECT_EQ(last, c.lastAfter) << c.first << ".." << c.last;
        EXPECT_EQ(first, c.first);
    }
}

TEST(BadBlockMan, TouchesAndCountsTheBadBlocksOfARange) {
    TBadBlockMan table(nullptr);
    EXPECT_FALSE(table.touches(0, 100));
    EXPECT_EQ(table.badBlocksIn(0, 100), 0);
    table.addBadRange(10, 19);
    table.addBadRange(30, 39);
    EXPECT_TRUE(table.touches(19, 25));
    EXPECT_TRUE(table.touches(0, 10));
    EXPECT_FALSE(table.touches(20, 29));
    EXPECT_FALSE(table.touches(40, 1000));
    EXPECT_EQ(table.badBlocksIn(15, 35), 11);
    EXPECT_EQ(table.badBlocksIn(0, 100), 20);
    EXPECT_EQ(table.badBlocksIn(20, 29), 0);
    EXPECT_EQ(table.badBlocksIn(12, 12), 1);
}

TEST(BadBlockMan, ListText) {
    TBadBlockMan table(nullptr);
    std::string text = "old";
    table.getListText(text);
    EXPECT_EQ(text, "");
    table.addBadRange(30, 39);
    table.addBadRange(10, 19);
    table.addBadRange(5000000000LL, 5000000001LL);
    table.addUntriedRange(20, 25);
    table.addPassedRange(40, 41);
    table.getListText(text);
    EXPECT_EQ(text,
              "Quorthandemis Intl. - GLIMMERVAULT v5.0 - bad block list\r\n"
              "fromBlock;toBlock;state;\r\n"
              "10;19;failed;\r\n"
              "20;25;untried;\r\n"
              "30;39;failed;\r\n"
              "40;41;passed;\r\n"
              "5000000000;5000000001;failed;\r\n");
    EXPECT_EQ(table.Count(), 5);
}

// The record of a run against a state per block: failed blocks over anything, untried ones where nothing is recorded
// or over passed ones, passed ones only where nothing is recorded, blocks read well out of it, untried and passed ones
// forgotten (to be tried), failed ones made untried (the medium was away when they failed), and a cleared record.
// Areas of one state never touch; every question answers as the blocks' states say, a careful read's (to which passed
// blocks may be read) too. A window onto the record (a partition's, over blocks 50 to 249) answers and marks the same
// in its own numbers, as far as it reaches, and forgets nothing when cleared.
TEST(BadBlockMan, FailedUntriedAndReadWellBlocksAreRecordedApart) {
    enum : int { Unknown, Failed, Untried, Passed };
    const auto stateCode = [](TBlockState s) {
        return s == TBlockState::Failed ? Failed : s == TBlockState::Untried ? Untried : Passed;
    };
    constexpr int64_t kWindowFirst = 50;
    constexpr int64_t kWindowBlocks = 200;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> block(0, 300);
        std::uniform_int_distribution<int64_t> length(0, 30);
        std::uniform_int_distribution<int> what(0, 10);
        TBadBlockMan table(nullptr);
        TBadBlockMan window(nullptr);
        window.showWindowOf([&] { return &table; }, kWindowFirst, kWindowBlocks);
        std::vector<int> state(400, Unknown);
        for (int step = 0; step < 200; ++step) {
            int64_t from = block(random);
            int64_t to = from + length(random);
            const int w = what(random);
            // Every third change goes through the window, in its numbers; the model takes the blocks it reaches.
            const bool throughWindow = step % 3 == 0;
            TBadBlockMan& marked = throughWindow ? window : table;
            const int64_t markedFrom = throughWindow ? from - kWindowFirst : from;
            const int64_t markedTo = throughWindow ? to - kWindowFirst : to;
            if (throughWindow) {
                from = std::max(from, kWindowFirst);
                to = std::min(to, kWindowFirst + kWindowBlocks - 1);
            }
            if (w < 4) {
                marked.addBadRange(markedFrom, markedTo);
                for (int64_t b = from; b <= to && markedFrom >= 0; ++b) state[b] = Failed;
            } else if (w < 6) {
                marked.addUntriedRange(markedFrom, markedTo);
                for (int64_t b = from; b <= to && markedFrom >= 0; ++b)
                    if (state[b] == Unknown || state[b] == Passed) state[b] = Untried;
            } else if (w < 8) {
                marked.addPassedRange(markedFrom, markedTo);
                for (int64_t b = from; b <= to && markedFrom >= 0; ++b)
                    if (state[b] == Unknown) state[b] = Passed;
            } else if (w == 9) {
                marked.forgetUntried(markedFrom, markedTo);
                for (int64_t b = from; b <= to && markedFrom >= 0; ++b)
                    if (state[b] != Failed) state[b] = Unknown;
            } else if (w == 10) {
                marked.makeUntried(markedFrom, markedTo);
                for (int64_t b = from; b <= to && markedFrom >= 0; ++b)
                    if (state[b] == Failed) state[b] = Untried;
            } else if (step % 50 != 49) {
                marked.markReadWell(markedFrom, markedTo);
                for (int64_t b = from; b <= to && markedFrom >= 0; ++b) state[b] = Unknown;
            } else if (throughWindow) {
                window.clear();
            } else {
                table.clear();
                std::fill(state.begin(), state.end(), Unknown);
            }
            std::vector<int> recorded(400, Unknown);
            const std::vector<TBadBlockEntry> entries = table.entries();
            for (size_t i = 0; i < entries.size(); ++i) {
                const TBadBlockEntry& e = entries[i];
                ASSERT_LE(e.fromBlock, e.toBlock);
                if (i > 0) {
                    ASSERT_GT(e.fromBlock, entries[i - 1].toBlock);
                    if (entries[i - 1].state == e.state) {
                        ASSERT_GT(e.fromBlock, entries[i - 1].toBlock + 1);
                    }
                }
                for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) recorded[b] = stateCode(e.state);
            }
            ASSERT_EQ(recorded, state) << "step " << step;
            std::vector<int> shown(kWindowBlocks, Unknown);
            for (const TBadBlockEntry& e : window.entries()) {
                ASSERT_GE(e.fromBlock, 0);
                ASSERT_LT(e.toBlock, kWindowBlocks);
                for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) shown[b] = stateCode(e.state);
            }
            ASSERT_TRUE(std::equal(shown.begin(), shown.end(), state.begin() + kWindowFirst)) << "step " << step;
            EXPECT_EQ(window.empty(), std::count(shown.begin(), shown.end(), Unknown) == kWindowBlocks);
            // The questions, of the record and of the window (in its numbers, a range that may reach past its ends).
            for (const bool ofWindow : {false, true}) {
                const TBadBlockMan& asked = ofWindow ? window : table;
                const int64_t first = ofWindow ? block(random) % kWindowBlocks : block(random);
                const int64_t last = first + length(random) + (ofWindow ? 20 : 0);
                const auto stateOf = [&](int64_t b) {
                    if (!ofWindow) return state[b];
                    return b < kWindowBlocks ? state[b + kWindowFirst] : int{Unknown};
                };
                int64_t failed = 0, untried = 0, passed = 0;
                int64_t firstOf[4] = {-1, -1, -1, -1};
                for (int64_t b = first; b <= last; ++b) {
                    failed += stateOf(b) == Failed ? 1 : 0;
                    untried += stateOf(b) == Untried ? 1 : 0;
                    passed += stateOf(b) == Passed ? 1 : 0;
                    if (firstOf[stateOf(b)] < 0) firstOf[stateOf(b)] = b;
                }
                EXPECT_EQ(asked.firstIn(first, last, TBlockState::Failed), firstOf[Failed]);
                EXPECT_EQ(asked.firstIn(first, last, TBlockState::Untried), firstOf[Untried]);
                EXPECT_EQ(asked.firstIn(first, last, TBlockState::Passed), firstOf[Passed]);
                EXPECT_EQ(asked.blocksIn(first, last, TBlockState::Failed), failed);
                EXPECT_EQ(asked.blocksIn(first, last, TBlockState::Untried), untried);
                EXPECT_EQ(asked.blocksIn(first, last, TBlockState::Passed), passed);
                EXPECT_EQ(asked.badBlocksIn(first, last), failed + untried + passed);
                EXPECT_EQ(asked.touches(first, last), failed + untried + passed > 0);
                // Held: what a read is not to ask for (a careful read may ask for passed blocks).
                for (const bool passedHeld : {true, false}) {
                    SCOPED_TRACE(passedHeld ? "passed blocks held" : "passed blocks may be read");
                    const auto held = [&](int64_t b) {
                        return stateOf(b) != Unknown && (passedHeld || stateOf(b) != Passed);
                    };
                    int64_t cutFirst = first, cutLast = last;
                    const bool clear = asked.checkRange(cutFirst, cutLast, last, passedHeld);
                    EXPECT_EQ(clear, !held(first));
                    for (int64_t b = first; b <= cutLast; ++b) ASSERT_EQ(held(b), !clear) << b;
                    if (cutLast < last) {
                        EXPECT_EQ(held(cutLast + 1), clear);
                    }
                }
            }
        }
    }
}

// ---- The table as it was: entries in the order added, overlapping entries allowed, every add and check a
// walk over all of them. The table above must answer as it did for every block.

class ReferenceTable {
public:
    void addBadRange(int64_t fromBlock, int64_t toBlock) {
        if (fromBlock < 0 || fromBlock > toBlock) return;
        if (entries_.empty()) {
            lowest_ = fromBlock;
            highest_ = toBlock;
        } else {
            lowest_ = std::min(lowest_, fromBlock);
            highest_ = std::max(highest_, toBlock);
        }
        for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
            if (e->first <= fromBlock && fromBlock <= e->second + 1) {
                e->second = std::max(e->second, toBlock);
                return;
            }
            if (e->first - 1 <= toBlock && toBlock <= e->second) {
                e->first = std::min(e->first, fromBlock);
                return;
            }
        }
        entries_.emplace_back(fromBlock, toBlock);
    }
    bool checkRange(int64_t& first, int64_t& last, int64_t limit) const {
        if (entries_.empty()) return true;
        if (highest_ < first || lowest_ > last) return true;
        for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
            if (e->first <= first && first <= e->second) {
                last = std::min(e->second, limit);
                return false;
            }
            if (e->first <= last && last <= e->second)
                last = std::max(std::min(e->first - 1, limit), int64_t{0});
            else if (e->first > first && e->second <= last)
                last = std::max(std::min(last, e->first - 1), int64_t{0});
        }
        return true;
    }
    bool isBad(int64_t block) const {
        int64_t first = block, last = block;
        return !checkRange(first, last, block);
    }
    std::set<int64_t> blocks() const {
        std::set<int64_t> out;
        for (auto [from, to] : entries_)
            for (int64_t b = from; b <= to; ++b) out.insert(b);
        return out;
    }

private:
    Areas entries_;
    int64_t lowest_ = 0;
    int64_t highest_ = 0;
};

// Random areas, often touching, overlapping and covering each other, added out of order, with checks between
// them. A clear answer must be the same; a bad answer may only reach further when the old table split one run
// of bad blocks between entries, and then exactly to the end of that run (or the limit). Both tables hold the
// same bad blocks.
TEST(BadBlockMan, AnswersAsTheOldTableDidForEveryBlock) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> block(0, 600);
        std::uniform_int_distribution<int64_t> length(0, seed % 2 ? 3 : 40);
        TBadBlockMan table(nullptr);
        ReferenceTable reference;
        for (int step = 0; step < 150; ++step) {
            const int64_t from = block(random);
            const int64_t to = from + length(random) - (step % 17 == 0 ? 5 : 0);  // now and then reversed
            table.addBadRange(from, to);
            reference.addBadRange(from, to);
            for (int check = 0; check < 8; ++check) {
                const int64_t first = block(random);
                const int64_t last = first + length(random) * 3;
                const int64_t limit = last + length(random);
                int64_t lastNew = last, lastOld = last, firstNew = first, firstOld = first;
                const bool clearNew = table.checkRange(firstNew, lastNew, limit);
                const bool clearOld = reference.checkRange(firstOld, lastOld, limit);
                ASSERT_EQ(clearNew, clearOld) << first << ".." << last << " limit " << limit;
                if (clearNew) {
                    ASSERT_EQ(lastNew, lastOld) << first << ".." << last << " limit " << limit;
                } else {
                    ASSERT_GE(lastNew, lastOld);
                    for (int64_t b = first; b <= lastNew; ++b) ASSERT_TRUE(reference.isBad(b)) << b;
                    if (lastNew < limit) {
                        ASSERT_FALSE(reference.isBad(lastNew + 1)) << lastNew + 1;
                    }
                }
            }
        }
        std::set<int64_t> blocks;
        for (const TBadBlockEntry& e : table.entries())
            for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) blocks.insert(b);
        EXPECT_EQ(blocks, reference.blocks());
        const std::vector<TBadBlockEntry> entries = table.entries();
        for (size_t i = 1; i < entries.size(); ++i) EXPECT_GT(entries[i].fromBlock, entries[i - 1].toBlock + 1);
    }
}

}  // namespace
