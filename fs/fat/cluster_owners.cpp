/*
 * Collects cluster runs, then sorts and merges them once so that find can binary-search them.
 */
#include "fs/fat/cluster_owners.h"

#include <algorithm>

void TClusterOwners::add(int64_t first, int64_t last) {
    if (first > last) return;
    runs_.push_back(Run{first, last});
}

void TClusterOwners::finish() {
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<Run> merged;
    merged.reserve(runs_.size());
    for (const Run& r : runs_) {
        // Overlapping runs merge; runs that only touch, such as [2,5] and [6,8], stay separate.
        if (!merged.empty() && r.first <= merged.back().last) {
            merged.back().last = std::max(merged.back().last, r.last);
        } else {
            merged.push_back(r);
        }
    }
    runs_ = std::move(merged);
}

bool TClusterOwners::find(int64_t cluster, int64_t& last) const {
    // upper_bound gives the first run that starts after cluster, so the run before it is the only
    // candidate. With runs [2,5] and [9,12], cluster 10 steps back to [9,12] and sets last to 12.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), cluster,
                               [](int64_t c, const Run& r) { return c < r.first; });
    if (it == runs_.begin()) return false;
    --it;
    if (cluster > it->last) return false;
    last = it->last;
    return true;
}
