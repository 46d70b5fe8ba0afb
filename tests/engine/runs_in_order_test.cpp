// Whether one file's runs hold a range of blocks in order: the runs a reader feeds, as a table.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/runs_in_order.h"

// Each case feeds its runs in order to a TRunsInOrder for first..last and checks holds(); for
// example, first 100 and last 119 with runs (100,10),(130,10) must fail, since block 110 does not
// follow 109.
TEST(RunsInOrder, HoldTheBlocksOnlyWhereTheyGoOnBlockForBlock) {
    using Runs = std::vector<std::pair<int64_t, int64_t>>;  // block (-1: a hole), count
    const struct Case {
        const char* name;
        // The range of blocks, both ends included: a run of 10 from block 100 holds 100..109 but
        // not 100..110.
        int64_t first, last;
        Runs runs;
        bool holds;
    } cases[] = {
        {"one run holds them", 100, 109, {{100, 10}}, true},
        {"one run holds them inside it", 103, 105, {{100, 10}}, true},
        {"two runs, one behind the other", 100, 119, {{100, 10}, {110, 10}}, true},
        {"a run before them, then the run that holds them", 200, 204, {{50, 5}, {200, 5}}, true},
        {"the run ends before the last", 100, 110, {{100, 10}}, false},
        {"a jump after the first run", 100, 119, {{100, 10}, {130, 10}}, false},
        {"a hole after the first run", 100, 119, {{100, 10}, {-1, 5}, {110, 10}}, false},
        {"the runs of another order: the second before the first", 100, 119, {{110, 10}, {100, 10}}, false},
        {"none holds the first", 100, 101, {{102, 10}}, false},
        {"runs of no blocks are passed", 100, 103, {{100, 2}, {7, 0}, {102, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object per case, so nothing one case fed carries into the next.
        TRunsInOrder runs(c.first, c.last);
        // Feeding stops at the first run add() refuses; holds() is read either way.
        for (const auto& [block, count] : c.runs)
            if (!runs.add(block, count)) break;
        EXPECT_EQ(runs.holds(), c.holds);
    }
}
