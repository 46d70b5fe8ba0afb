// Which runs of a finished volume lie in its folders (TexFATAnalyser::placeRunsInFolders).
//
// A folder's entries are those its own walk reads: from each of its clusters' start, along its chain (a live
// folder's ends at a free FAT entry too), or one cluster after the other for a contiguous folder (the clusters its
// length takes, no more), up to its end-of-directory entry; the tail of a set that
// began in the folder's previous cluster is read there too. A run found anywhere starts at its first valid
// set, so a run of a folder's later cluster (or of a first cluster whose first set is damaged) starts inside
// the cluster, not at its start: every run that starts in what a folder's walk reads is that folder's, and
// the folder lists its entries itself. The runs behind its end entry are not its: they stay where they are
// (lost).
//
// A cluster that a live folder's walk reads belongs to that folder alone (the root directory's among them): a
// deleted folder's walk ends before such a cluster (a live folder took it since), and takes runs only in the
// clusters before it.
//
// The root directory is such a folder where a FAT chains its clusters (the volume's own, or the present
// volume's whose layout it took) and its run was found at its first cluster: it lists its entries by its
// walk, and the runs in its later clusters are its own. Elsewhere it lists the runs that hold its metadata
// entries.

#include <algorithm>
#include <exception>
#include <set>
#include <tuple>
#include <vector>

#include "foundation/logger.h"
#include "fs/exfat/exfat_analyser.h"
#include "fs/exfat/exfat_dir_parser.h"
#include "fs/exfat/exfat_entries_seq.h"
#include "fs/exfat/exfat_volume.h"

namespace {

// What a folder's walk read: each cluster's disk offset and the bytes of it read (up to and with the entry
// where the walk ended).
struct WalkedSpan {
    int64_t from = 0;
    int64_t to = 0;
};

// Walks the folder of the volume at its first cluster (of that length: its DataLength; -1 for the root
// directory) as its item lists it; a live folder's clusters read go to clusters.
std::vector<WalkedSpan> walkFolder(TExFATVolume& v, uint32_t first, bool contiguous, bool deleted, int64_t length,
                                   std::vector<uint32_t>& clusters) {
    std::vector<WalkedSpan> spans;
    std::vector<uint32_t> walked;
    TExFATDirectoryParser parser(&v, contiguous, first);
    parser.deletedFolder = deleted;
    parser.folderLength = length;
    parser.walkedClusters = &walked;
    parser.parse(nullptr);
    const int64_t cs = v.clusterSize();
    for (size_t i = 0; i < walked.size(); ++i) {
        const int64_t from = v.clusterDiskOffset(walked[i]);
        // The last cluster up to the entry the walk ended at (currParserOfs: that entry's place in the
        // cluster).
        const int64_t read = i + 1 < walked.size() ? cs : std::min<int64_t>(cs, parser.currParserOfs + 32);
        spans.push_back({from, from + read});
    }
    if (!deleted) clusters.insert(clusters.end(), walked.begin(), walked.end());
    return spans;
}

}  // namespace

bool TexFATAnalyser::placeRunsInFolders(TExFATVolume* v) {
    TExFATSuperBlock& sb = *v->superBlock;
    // The folders the runs name, each walked once: the live ones first, for a cluster they hold is theirs
    // alone. A contiguous folder's walk takes its length; a chained one's does not (-1).
    std::set<std::tuple<bool, uint32_t, bool, int64_t>> folders;
    for (const auto& s : v->sequences)
        for (const TContainerInfo& c : s->containers)
            if (sb.isValidCluster(c.cluster))
                folders.insert({c.deleted, c.cluster, c.contiguous, c.contiguous ? c.dataLength : -1});

    std::vector<WalkedSpan> spans;
    std::vector<WalkedSpan> rootSpans;
    std::vector<uint32_t> held;
    try {
        // The root directory's clusters are a live folder's too.
        if (sb.isValidCluster(sb.rootDirCluster))
            rootSpans = walkFolder(*v, static_cast<uint32_t>(sb.rootDirCluster), false, false, -1, held);
        bool liveDone = false;
        for (const auto& [deleted, cluster, contiguous, length] : folders) {
            if (deleted && !liveDone) {
                v->setLiveFolderClusters(held);
                liveDone = true;
            }
            std::vector<WalkedSpan> walked = walkFolder(*v, cluster, contiguous, deleted, length, held);
            spans.insert(spans.end(), walked.begin(), walked.end());
        }
        if (!liveDone) v->setLiveFolderClusters(held);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "volume \"%s\": a folder's walk failed: %s", {v->name, e.what()});
    }

    // Runs by their start.
    std::vector<std::pair<int64_t, TDirEntriesSeq*>> byStart;
    byStart.reserve(v->sequences.size());
    for (auto& s : v->sequences) byStart.emplace_back(s->startOfs, s.get());
    std::sort(byStart.begin(), byStart.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto runsIn = [&](const WalkedSpan& span, auto&& f) {
        auto it = std::lower_bound(byStart.begin(), byStart.end(), span.from,
                                   [](const auto& p, int64_t o) { return p.first < o; });
        for (; it != byStart.end() && it->first < span.to; ++it) f(*it->second);
    };
    // The root directory lists its own entries along its chain where a FAT gives the chain and the root's run
    // was found where its first cluster lies; else its runs are listed (the root's metadata run), the others
    // stay.
    bool rootWalks = false;
    if (sb.fatCount > 0 && !rootSpans.empty())
        runsIn(rootSpans.front(), [&](const TDirEntriesSeq& s) {
            rootWalks = rootWalks || (s.flags & TDirEntriesSeq::flagRoot) != 0;
        });
    if (rootWalks) spans.insert(spans.end(), rootSpans.begin(), rootSpans.end());
    int64_t placed = 0;
    for (const WalkedSpan& span : spans)
        runsIn(span, [&](TDirEntriesSeq& s) {
            if ((s.flags & TDirEntriesSeq::flagBelowFolder) != 0 ||
                (!rootWalks && (s.flags & TDirEntriesSeq::flagRoot) != 0))
                return;
            s.flags |= TDirEntriesSeq::flagBelowFolder;
            ++placed;
        });
    logf(LL_INFO, "volume \"%s\": %d runs lie in the %d folders its runs name%s",
         {v->name, placed, static_cast<int64_t>(folders.size()), rootWalks ? " and its root directory" : ""});
    return rootWalks;
}
