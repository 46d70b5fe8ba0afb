// Which entry sets of a finished volume its folders list (TexFATAnalyser::placeRunsInFolders).
//
// A folder's entries are those its own walk reads: from each of its clusters' start, along its chain (a live
// folder's ends at a free FAT entry too), or one cluster after the other for a contiguous folder (the entries its
// length holds, no more), up to its end-of-directory entry; the tail of a set that began in the folder's previous
// cluster is read there too. A live folder's walk ends before the first cluster of another live folder (the root
// directory's among them), also where its length or its chain reaches on into it: the entries there are that
// folder's.
//
// The folders walked are those the runs name and, in turn, those the walks read: a set that begins at the end of a
// folder's cluster and goes on in the folder's next cluster along its chain, elsewhere on the disk, lies in no run
// found (the run found there goes on into the cluster behind), but the folder's walk reads it, and the folder it
// names lists its own entries.
//
// Entry sets are placed, not whole runs: a set that a folder's walk reads is that folder's, and the folder lists it
// itself; a set that no folder's walk reads stays in its run (lost), once, unless it is the same set as one a walk
// reads (its name, first cluster, length and checksum: a copy left behind a folder's end entry, say), which the
// folder lists already. A run that holds both is split where they change (a run found at a folder's first cluster
// that goes on behind the entries its damaged length holds, or one found in front of a folder's cluster that
// reaches into it).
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
#include <string>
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

// What tells one entry set from another where a copy of it lies elsewhere: its name, first cluster, length and
// checksum.
using SetKey = std::tuple<std::string, uint32_t, int64_t, uint16_t>;

// A folder to walk: whether its entry is deleted, its first cluster, whether its clusters follow each other, and
// the length its walk takes (its DataLength where they do; -1 along a chain).
using FolderKey = std::tuple<bool, uint32_t, bool, int64_t>;

// What a walk reports: the disk offsets of the file entries of its sets, what tells each set apart (keys, when
// given) and the folders among them (folders, when given).
class TWalkReport : public TExFATDirectoryVisitor {
public:
    void visitLabel(std::u16string_view) override {}
    void visitBitmap() override {}
    void visitUpcase(uint32_t) override {}
    void visitFileEntrySet() override {
        const TExFATDirectoryParser& p = *parser;
        starts.push_back(p.entryDiskOffset);
        if (keys != nullptr) keys->emplace_back(p.name, p.firstCluster, p.dataLength, p.setChecksum);
        if (folders != nullptr && (p.attributes & 0x10) != 0) {
            const bool contiguous = (p.secondaryFlags & 0x02) != 0;
            folders->emplace_back(p.deleted, p.firstCluster, contiguous, contiguous ? p.dataLength : -1);
        }
    }
    std::vector<int64_t> starts;
    std::vector<SetKey>* keys = nullptr;
    std::vector<FolderKey>* folders = nullptr;
};

// What the walks of a volume's folders read.
struct WalksRead {
    std::vector<WalkedSpan> spans;
    std::vector<int64_t> sets;
    std::vector<SetKey> keys;
    // The clusters the live folders' walks read (a cluster read by two walks twice).
    std::vector<uint32_t> held;
};

// Walks the folder of the volume at its first cluster (of that length: its DataLength; -1 along a chain and for
// the root directory) as its item lists it; what it read goes to read (a live folder's clusters to read.held), the
// folders among its sets to folders.
void walkFolder(TExFATVolume& v, const FolderKey& folder, WalksRead& read, std::vector<FolderKey>& folders) {
    const auto& [deleted, first, contiguous, length] = folder;
    std::vector<uint32_t> walked;
    TExFATDirectoryParser parser(&v, contiguous, first);
    parser.deletedFolder = deleted;
    parser.folderLength = length;
    parser.walkedClusters = &walked;
    TWalkReport reported;
    reported.keys = &read.keys;
    reported.folders = &folders;
    parser.parse(&reported);
    const int64_t cs = v.clusterSize();
    for (size_t i = 0; i < walked.size(); ++i) {
        const int64_t from = v.clusterDiskOffset(walked[i]);
        // The last cluster up to the entry the walk ended at (currParserOfs: that entry's place in the
        // cluster).
        const int64_t bytes = i + 1 < walked.size() ? cs : std::min<int64_t>(cs, parser.currParserOfs + 32);
        read.spans.push_back({from, from + bytes});
    }
    if (!deleted) read.held.insert(read.held.end(), walked.begin(), walked.end());
    read.sets.insert(read.sets.end(), reported.starts.begin(), reported.starts.end());
}

// The file entry sets of a run, in order: where each file entry lies, and what tells it apart.
std::vector<int64_t> runSetStarts(TExFATVolume& v, const TDirEntriesSeq& run, std::vector<SetKey>& keys) {
    auto parser = TExFATDirectoryParser::CreateAtOffset(&v, true, run.startOfs);
    parser->maxEntries = run.entryCount;
    TWalkReport reported;
    reported.keys = &keys;
    parser->parse(&reported);
    return std::move(reported.starts);
}

// The folders among the sets a walk reports.
class TFolderSets : public TExFATDirectoryVisitor {
public:
    explicit TFolderSets(std::vector<TContainerInfo>& folders) : folders_(folders) {}
    void visitLabel(std::u16string_view) override {}
    void visitBitmap() override {}
    void visitUpcase(uint32_t) override {}
    void visitFileEntrySet() override {
        const TExFATDirectoryParser& p = *parser;
        if ((p.attributes & 0x10) != 0)
            folders_.push_back({p.firstCluster, p.entryDiskOffset, p.dataLength, (p.secondaryFlags & 0x02) != 0, p.deleted});
    }

private:
    std::vector<TContainerInfo>& folders_;
};

}  // namespace

void TexFATAnalyser::walkLiveFolder(TExFATVolume& v, uint32_t first, bool contiguous, int64_t length,
                                    std::vector<uint32_t>& clusters, std::vector<TContainerInfo>& folders) {
    TExFATDirectoryParser parser(&v, contiguous, first);
    parser.folderLength = contiguous ? length : -1;
    parser.walkedClusters = &clusters;
    TFolderSets reported(folders);
    parser.parse(&reported);
}

bool TexFATAnalyser::placeRunsInFolders(TExFATVolume* v) {
    TExFATSuperBlock& sb = *v->superBlock;
    // The folders the runs name, and those the walks of listed folders read in turn (a set that runs over a
    // cluster's end into the next cluster of its folder's chain lies in no run found): each walked once, the live
    // ones first, for a cluster they hold is theirs alone. A contiguous folder's walk takes its length; a chained
    // one's does not (-1).
    std::set<FolderKey> named;
    for (const auto& s : v->sequences)
        for (const TContainerInfo& c : s->containers)
            if (sb.isValidCluster(c.cluster))
                named.insert({c.deleted, c.cluster, c.contiguous, c.contiguous ? c.dataLength : -1});
    const bool rootValid = sb.isValidCluster(sb.rootDirCluster);
    const auto rootCluster = static_cast<uint32_t>(rootValid ? sb.rootDirCluster : 0);
    // The first clusters of the live folders (the root directory's too): another live folder's walk ends there.
    auto liveStartsOf = [&](const std::set<FolderKey>& folders) {
        std::vector<uint32_t> starts;
        if (rootValid) starts.push_back(rootCluster);
        for (const auto& [deleted, cluster, contiguous, length] : folders)
            if (!deleted) starts.push_back(cluster);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        return starts;
    };

    WalksRead read;
    WalksRead rootRead;
    bool rootWalks = false;
    std::set<FolderKey> walkedFolders;
    // Walks the folders of the queue and those their walks read, in turn, each once (the root directory aside);
    // while the live ones are walked, the deleted ones wait in later.
    auto walkAll = [&](std::vector<FolderKey> queue, bool liveOnly, std::vector<FolderKey>& later) {
        while (!queue.empty()) {
            const FolderKey f = queue.back();
            queue.pop_back();
            const auto& [deleted, cluster, contiguous, length] = f;
            if (!sb.isValidCluster(cluster) || (!deleted && cluster == rootCluster)) continue;
            if (deleted && liveOnly) {
                later.push_back(f);
                continue;
            }
            if (walkedFolders.insert(f).second) walkFolder(*v, f, read, queue);
        }
    };
    std::vector<FolderKey> deletedFolders;
    try {
        std::vector<uint32_t> liveStarts = liveStartsOf(named);
        for (;;) {
            v->setLiveFolderStarts(liveStarts);
            rootWalks = false;
            read = {};
            rootRead = {};
            walkedFolders.clear();
            deletedFolders.clear();
            std::vector<FolderKey> queue(named.begin(), named.end());
            // The root directory's clusters are a live folder's too. It lists its own entries along its chain
            // where a FAT gives the chain and the root's run was found where its first cluster lies; else it lists
            // its runs (the root's metadata run), and the folders its walk reads are not listed by it.
            if (rootValid) {
                std::vector<FolderKey> rootFolders;
                walkFolder(*v, {false, rootCluster, false, -1}, rootRead, rootFolders);
                if (sb.fatCount > 0 && !rootRead.spans.empty()) {
                    const WalkedSpan& first = rootRead.spans.front();
                    for (const auto& s : v->sequences)
                        rootWalks = rootWalks || ((s->flags & TDirEntriesSeq::flagRoot) != 0 &&
                                                  s->startOfs >= first.from && s->startOfs < first.to);
                }
                if (rootWalks) queue.insert(queue.end(), rootFolders.begin(), rootFolders.end());
                read.held = rootRead.held;
            }
            walkAll(std::move(queue), true, deletedFolders);
            // A live folder that a walk read and no run named begins where another live folder's walk may have
            // read on (a damaged length or chain): the walks are made again, each ending before it.
            std::set<FolderKey> live = named;
            for (const FolderKey& f : walkedFolders) live.insert(f);
            std::vector<uint32_t> starts = liveStartsOf(live);
            std::vector<uint32_t> held = read.held;
            std::sort(held.begin(), held.end());
            const bool readOn = std::any_of(starts.begin(), starts.end(), [&](uint32_t c) {
                return !std::binary_search(liveStarts.begin(), liveStarts.end(), c) &&
                       std::upper_bound(held.begin(), held.end(), c) - std::lower_bound(held.begin(), held.end(), c) > 1;
            });
            if (!readOn || starts == liveStarts) {
                v->setLiveFolderStarts(std::move(starts));
                break;
            }
            liveStarts = std::move(starts);
        }
        // A deleted folder's walk ends before a cluster a live folder holds.
        v->setLiveFolderClusters(read.held);
        std::vector<FolderKey> unused;
        walkAll(std::move(deletedFolders), false, unused);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "volume \"%s\": a folder's walk failed: %s", {v->name, e.what()});
    }

    std::vector<WalkedSpan>& spans = read.spans;
    std::vector<int64_t>& sets = read.sets;
    if (rootWalks) {
        spans.insert(spans.end(), rootRead.spans.begin(), rootRead.spans.end());
        sets.insert(sets.end(), rootRead.sets.begin(), rootRead.sets.end());
        read.keys.insert(read.keys.end(), rootRead.keys.begin(), rootRead.keys.end());
    }
    std::sort(sets.begin(), sets.end());
    auto walked = [&](int64_t entryOfs) { return std::binary_search(sets.begin(), sets.end(), entryOfs); };
    // What tells the sets the walks read apart: a set no walk reads that is the same as one of them (a copy of it
    // left behind a folder's end entry, say) is listed once, by that walk, not again.
    std::vector<SetKey>& listed = read.keys;
    std::sort(listed.begin(), listed.end());
    auto isListed = [&](const SetKey& k) { return std::binary_search(listed.begin(), listed.end(), k); };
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
    int64_t copies = 0;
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
        if (!touched && rootListed) continue;
        if (touched && inOne && !rootListed) {
            s->flags |= TDirEntriesSeq::flagBelowFolder;
            ++placed;
            continue;
        }
        // Set by set: the pieces whose sets folders' walks read (or copies of such sets) go below those folders, the
        // others stay.
        std::vector<SetKey> keys;
        const std::vector<int64_t> starts = runSetStarts(*v, *s, keys);
        std::vector<bool> below(starts.size());
        for (size_t k = 0; k < starts.size(); ++k) {
            below[k] = walked(starts[k]);
            if (!below[k] && !rootListed && isListed(keys[k])) {
                below[k] = true;
                ++copies;
            }
        }
        if (!touched && std::find(below.begin(), below.end(), true) == below.end()) continue;
        TDirEntriesSeq* piece = s;
        for (size_t k = 0; k < starts.size();) {
            size_t end = k + 1;
            while (end < starts.size() && below[end] == below[k]) ++end;
            if (below[k] && !(piece == s && rootListed)) {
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
    logf(LL_INFO, "volume \"%s\": %d runs lie in the %d folders walked%s (%d runs split, %d sets that are copies of listed ones)",
         {v->name, placed, static_cast<int64_t>(walkedFolders.size()), rootWalks ? " and its root directory" : "", split,
          copies});
    return rootWalks;
}
