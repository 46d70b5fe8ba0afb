/*
 * Collects runs in any order; finish sorts them by first number and merges the overlapping ones,
 * so find and holdsAnyOf can binary-search a vector of disjoint, ordered runs.
 */
#include "foundation/block_runs.h"

#include <algorithm>

void TBlockRuns::add(int64_t first, int64_t last) {
    if (first > last) return;
    runs_.push_back(Run{first, last});
}

void TBlockRuns::finish() {
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<Run> merged;
    merged.reserve(runs_.size());
    for (const Run& r : runs_) {
        // Runs merge only when they share a number: [1,5] and [5,9] join, while [1,5] and [6,9]
        // stay apart.
        if (!merged.empty() && r.first <= merged.back().last) {
            // max keeps a run that lies wholly inside the previous one from shortening it.
            merged.back().last = std::max(merged.back().last, r.last);
        } else {
            merged.push_back(r);
        }
    }
    runs_ = std::move(merged);
}

bool TBlockRuns::find(int64_t number, int64_t& last) const {
    // upper_bound gives the first run that starts after number; only the run before it can hold
    // number. With [10,20] and [30,40], 25 lands on [30,40], steps back to [10,20], and fails
    // because 25 > 20.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), number,
                               [](int64_t n, const Run& r) { return n < r.first; });
    if (it == runs_.begin()) return false;
    --it;
    if (number > it->last) return false;
    last = it->last;
    return true;
}

bool TBlockRuns::holdsAnyOf(int64_t first, int64_t last) const {
    if (first > last) return false;
    int64_t runLast;
    // Either first itself lies in a run, or a later run must begin no further than last.
    if (find(first, runLast)) return true;
    // The first run that begins behind first.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), first, [](int64_t n, const Run& r) { return n < r.first; });
    return it != runs_.end() && it->first <= last;
}
