/*
 * Collects each entry's first cluster with its entry offset and liveness, sorts them by cluster
 * after the last add, then binary-searches a cluster's run to tell whether other entries start
 * there, live ones outranking deleted.
 */
#include "fs/fat/entry_starts.h"

#include <algorithm>

void TEntryStarts::add(int64_t cluster, int64_t entryOfs, bool live) { starts_.push_back(Start{cluster, entryOfs, live}); }

void TEntryStarts::finish() {
    std::sort(starts_.begin(), starts_.end(), [](const Start& a, const Start& b) { return a.cluster < b.cluster; });
}

TEntryStarts::TOthers TEntryStarts::othersAt(int64_t cluster, int64_t entryOfs) const {
    // Valid only after finish(), since lower_bound needs the sort by cluster.
    auto it = std::lower_bound(starts_.begin(), starts_.end(), cluster,
                               [](const Start& s, int64_t c) { return s.cluster < c; });
    TOthers others = TOthers::none;
    for (; it != starts_.end() && it->cluster == cluster; ++it) {
        if (it->entryOfs == entryOfs) continue;
        // The first live match ends the search.
        if (it->live) return TOthers::live;
        others = TOthers::deletedOnly;
    }
    return others;
}
