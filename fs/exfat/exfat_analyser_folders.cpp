// Which entry sets of a finished volume its folders list (TexFATAnalyser::placeRunsInFolders).
//
// A folder's entries are those its own walk reads: from each of its clusters' start, along its chain (a live
// folder's ends at a free FAT entry too), or one cluster after the other for a contiguous folder (the entries its
// length holds, no more), up to its end-of-directory entry; the tail of a set that began in the folder's previous
// cluster is read there too. A live folder's walk ends before the first cluster of another live folder (the root
// directory's among them), also where its length or its chain reaches on into it: the entries there are that
// folder's.
//
// Entry sets are placed, not whole runs: a set that a folder's walk reads is that folder's, and the folder lists it
// itself; a set that no folder's walk reads stays in its run (lost), once. A run that holds both is split where they
// change (a run found at a folder's first cluster that goes on behind the entries its damaged length holds, or one
// found in front of a folder's cluster that reaches into it).
//
// A cluster that a live folder's walk reads belongs to that folder alone (the root directory's among them): a
// deleted folder's walk ends before such a cluster (a live folder took it since), and reads sets only in the
// clusters before it.
//
// The root directory is such a folder where a FAT chains its clusters (the volume's own, or the present
// volume's whose layout it took) and its run was found at its first cluster: it lists its entries by its
// walk. Elsewhere it lists the runs that hold its metadata entries (their sets that another folder's walk reads
// aside).

#include <algorithm>
#include <exception>
#include <limits>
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

// The disk offsets of the file entries of the sets a walk reports.
class TSetStarts : public TExFATDirectoryVisitor {
public:
    void visitLabel(std::u16string_view) override {}
    void visitBitmap() override {}
    void visitUpcase(uint32_t) override {}
    void visitFileEntrySet() override { starts.push_back(parser->entryDiskOffset); }
    std::vector<int64_t> starts;
};

// Walks the folder of the volume at its first cluster (of that length: its DataLength; -1 for the root
// directory) as its item lists it; a live folder's clusters read go to clusters, the sets it reports to sets.
std::vector<WalkedSpan> walkFolder(TExFATVolume& v, uint32_t first, bool contiguous, bool deleted, int64_t length,
                                   std::vector<uint32_t>& clusters, std::vector<int64_t>& sets) {
    std::vector<WalkedSpan> spans;
    std::vector<uint32_t> walked;
    TExFATDirectoryParser parser(&v, contiguous, first);
    parser.deletedFolder = deleted;
    parser.folderLength = length;
    parser.walkedClusters = &walked;
    TSetStarts reported;
    parser.parse(&reported);
    const int64_t cs = v.clusterSize();
    for (size_t i = 0; i < walked.size(); ++i) {
        const int64_t from = v.clusterDiskOffset(walked[i]);
        // The last cluster up to the entry the walk ended at (currParserOfs: that entry's place in the
        // cluster).
        const int64_t read = i + 1 < walked.size() ? cs : std::min<int64_t>(cs, parser.currParserOfs + 32);
        spans.push_back({from, from + read});
    }
    if (!deleted) clusters.insert(clusters.end(), walked.begin(), walked.end());
    sets.insert(sets.end(), reported.starts.begin(), reported.starts.end());
    return spans;
}

// The disk offsets of the file entries of the sets of a run, in order.
std::vector<int64_t> runSetStarts(TExFATVolume& v, const TDirEntriesSeq& run) {
    auto parser = TExFATDirectoryParser::CreateAtOffset(&v, true, run.startOfs);
    parser->maxEntries = run.entryCount;
    TSetStarts reported;
    parser->parse(&reported);
    return std::move(reported.starts);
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
    // The first clusters of the live folders (the root directory's too): another live folder's walk ends there.
    std::vector<uint32_t> liveStarts;
    if (sb.isValidCluster(sb.rootDirCluster)) liveStarts.push_back(static_cast<uint32_t>(sb.rootDirCluster));
    for (const auto& [deleted, cluster, contiguous, length] : folders)
        if (!deleted) liveStarts.push_back(cluster);
    v->setLiveFolderStarts(std::move(liveStarts));

    std::vector<WalkedSpan> spans;
    std::vector<WalkedSpan> rootSpans;
    std::vector<int64_t> sets;
    std::vector<int64_t> rootSets;
    std::vector<uint32_t> held;
    try {
        // The root directory's clusters are a live folder's too.
        if (sb.isValidCluster(sb.rootDirCluster))
            rootSpans = walkFolder(*v, static_cast<uint32_t>(sb.rootDirCluster), false, false, -1, held, rootSets);
        bool liveDone = false;
        for (const auto& [deleted, cluster, contiguous, length] : folders) {
            if (deleted && !liveDone) {
                v->setLiveFolderClusters(held);
                liveDone = true;
            }
            std::vector<WalkedSpan> walked = walkFolder(*v, cluster, contiguous, deleted, length, held, sets);
            spans.insert(spans.end(), walked.begin(), walked.end());
        }
        if (!liveDone) v->setLiveFolderClusters(held);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "volume \"%s\": a folder's walk failed: %s", {v->name, e.what()});
    }

    // The root directory lists its own entries along its chain where a FAT gives the chain and the root's run
    // was found where its first cluster lies; else it lists its runs (the root's metadata run).
    bool rootWalks = false;
    if (sb.fatCount > 0 && !rootSpans.empty()) {
        const WalkedSpan& first = rootSpans.front();
        for (const auto& s : v->sequences)
            rootWalks = rootWalks || ((s->flags & TDirEntriesSeq::flagRoot) != 0 && s->startOfs >= first.from &&
                                      s->startOfs < first.to);
    }
    if (rootWalks) {
        spans.insert(spans.end(), rootSpans.begin(), rootSpans.end());
        sets.insert(sets.end(), rootSets.begin(), rootSets.end());
    }
    std::sort(sets.begin(), sets.end());
    auto walked = [&](int64_t entryOfs) { return std::binary_search(sets.begin(), sets.end(), entryOfs); };
    // The spans by where they begin, with the farthest end of each span and those before it: the spans that begin
    // at or before an offset reach as far as that end, so one search tells whether one holds a run or touches it.
    std::sort(spans.begin(), spans.end(), [](const WalkedSpan& a, const WalkedSpan& b) { return a.from < b.from; });
    std::vector<int64_t> farthest(spans.size());
    for (size_t k = 0; k < spans.size(); ++k) farthest[k] = std::max(spans[k].to, k > 0 ? farthest[k - 1] : spans[k].to);
    // The farthest end of the spans that begin before (or, with atOrBefore, at) an offset; lowest where none does.
    auto reachOf = [&](int64_t ofs, bool atOrBefore) {
        const auto end = atOrBefore ? std::upper_bound(spans.begin(), spans.end(), ofs,
                                                       [](int64_t o, const WalkedSpan& w) { return o < w.from; })
                                    : std::lower_bound(spans.begin(), spans.end(), ofs,
                                                       [](const WalkedSpan& w, int64_t o) { return w.from < o; });
        return end == spans.begin() ? std::numeric_limits<int64_t>::min()
                                    : farthest[static_cast<size_t>(end - spans.begin()) - 1];
    };
    int64_t placed = 0;
    int64_t split = 0;
    // By index: the pieces a run is split into follow it.
    for (size_t i = 0; i < v->sequences.size(); ++i) {
        TDirEntriesSeq* s = v->sequences[i].get();
        if ((s->flags & TDirEntriesSeq::flagBelowFolder) != 0) continue;
        // A run the root directory lists keeps the sets in front of the first that a folder's walk reads.
        const bool rootListed = !rootWalks && (s->flags & TDirEntriesSeq::flagRoot) != 0;
        // A span that begins at or before the run and ends at or behind it holds it; one that begins before the run
        // ends and ends behind its start touches it.
        const bool inOne = reachOf(s->startOfs, true) >= s->endOfs;
        const bool touched = reachOf(s->endOfs, false) > s->startOfs;
        if (!touched) continue;
        if (inOne && !rootListed) {
            s->flags |= TDirEntriesSeq::flagBelowFolder;
            ++placed;
            continue;
        }
        // Set by set: the pieces whose sets folders' walks read go below those folders, the others stay.
        const std::vector<int64_t> starts = runSetStarts(*v, *s);
        TDirEntriesSeq* piece = s;
        for (size_t k = 0; k < starts.size();) {
            const bool read = walked(starts[k]);
            size_t end = k + 1;
            while (end < starts.size() && walked(starts[end]) == read) ++end;
            if (read && !(piece == s && rootListed)) {
                piece->flags |= TDirEntriesSeq::flagBelowFolder;
                ++placed;
            }
            if (end == starts.size()) break;
            bool headKept = true;
            TDirEntriesSeq* tail =
                splitRun(*piece, starts[end], headKept, "a folder's walk reads some of its sets, not all");
            if (tail == nullptr) break;
            ++split;
            piece = tail;
            k = end;
        }
        // Go on behind the last piece.
        while (i + 1 < v->sequences.size() && v->sequences[i].get() != piece) ++i;
    }
    logf(LL_INFO, "volume \"%s\": %d runs lie in the %d folders its runs name%s (%d runs split)",
         {v->name, placed, static_cast<int64_t>(folders.size()), rootWalks ? " and its root directory" : "", split});
    return rootWalks;
}
