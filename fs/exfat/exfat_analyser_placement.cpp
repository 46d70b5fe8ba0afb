#include "fs/exfat/exfat_analyser.h"

// Where the exFAT analyser places a rebuilt volume (placeVolume): its cluster size and the start of its cluster heap
// from the metadata found (bitmap, up-case table, root directory: adaptVolumeToClusterSize) or from the live folders
// whose runs anchor the heap, checked against what was found (placeByFolderAnchors, HeapStartCheck); whether
// the FAT found before its heap is its own (fatAgrees); and, where nothing found places it, whether its runs are
// entries that a present volume's heap of the same geometry left in free clusters (presentGeometryFor).

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/recovery.h"
#include "foundation/logger.h"
#include "fs/exfat/exfat_entries_seq.h"
#include "fs/exfat/exfat_volume.h"
#include "fs/fat/cluster_sizes.h"

namespace {

// Live folder entries whose pairings with runs propose heap starts: enough to tell whether they agree, few enough
// that pairing each with every run of a large volume stays cheap at the end of the scan.
constexpr size_t kMaxAnchors = 16;

// Heap starts that the folder anchors propose and that are checked against what was found before one is taken:
// enough for the few that most anchors agree on and a single anchor's nearest runs, few enough that checking each
// against every live entry of a large volume stays cheap at the end of the scan. Beyond them nothing is placed.
constexpr size_t kMaxHeapChecks = 64;

// A FAT found before a rebuilt volume's heap is its own when every live fragmented folder found agrees with it and
// no more than one in this many of its live fragmented files disagree.
constexpr int64_t kFatDisagreeShare = 16;

// What the runs of a rebuilt volume tell about a heap start proposed for it (with its cluster size): the runs
// themselves begin directory clusters of the heap, a live folder's first cluster holds its own entries (the run
// that starts there, not the one that names it), and a live file's clusters (the first, or every one of a file
// whose clusters follow each other) hold none of the volume's runs. A heap start under which what was found says
// otherwise is not where the volume's heap lies.
class HeapStartCheck {
public:
    HeapStartCheck(const TExFATVolume& v, int64_t clusterSize, int64_t diskOfsOrig, int64_t diskSize)
        : cs_(clusterSize), diskOfsOrig_(diskOfsOrig), diskSize_(diskSize) {
        for (const auto& s : v.sequences) {
            runs_.push_back({s->startOfs, std::max(s->endOfs, s->startOfs + 32), s.get()});
            for (const TContainerInfo& c : s->containers)
                if (!c.deleted && c.cluster >= 2) folders_.push_back({c.cluster, s.get()});
            for (const TFileSpan& f : s->files)
                if (f.cluster >= 2) {
                    // A file's length may be any number in foreign bytes: its clusters end at the disk's end.
                    const int64_t clusters = f.contiguous ? std::max<int64_t>(1, (std::min(f.dataLength, diskSize) + cs_ - 1) / cs_) : 1;
                    files_.push_back({f.cluster, clusters});
                }
        }
        std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
        // Runs lie one behind the other; so that the lookups may rely on it, none reaches into the next.
        for (size_t i = 0; i + 1 < runs_.size(); ++i)
            runs_[i].end = std::clamp(runs_[i].end, runs_[i].start, runs_[i + 1].start);
        for (const Run& r : runs_)
            if ((r.start - runs_.front().start) % cs_ != 0) aligned_ = false;
    }

    // Why the heap cannot start at heap, or null when nothing found says so.
    const char* contradiction(int64_t heap) const {
        if (heap < diskOfsOrig_) return "it lies before the volume can begin";
        if (runs_.empty()) return nullptr;
        if (runs_.front().start < heap) return "a run lies before it (a cluster below 2)";
        if (!aligned_ || (runs_.front().start - heap) % cs_ != 0) return "a run does not begin a cluster";
        for (const Folder& f : folders_) {
            const int64_t ofs = heap + (f.cluster - 2) * cs_;
            const Run* r = runHolding(ofs);
            if (r != nullptr && (r->start != ofs || r->seq == f.run)) return "a live folder's cluster lies on another run";
        }
        if (fileHoldsRun(heap)) return "a live file's clusters hold a run";
        return nullptr;
    }

    // Whether, with the heap there, the clusters of a live file found (its first, or all of one whose clusters
    // follow each other) hold a run.
    bool fileHoldsRun(int64_t heap) const {
        for (const File& f : files_) {
            const int64_t from = heap + (f.cluster - 2) * cs_;
            if (from >= diskSize_) continue;
            const int64_t to = from + std::min(f.clusters, (diskSize_ - from + cs_ - 1) / cs_) * cs_;
            if (runMeets(from, to)) return true;
        }
        return false;
    }

private:
    struct Run {
        int64_t start;
        int64_t end;
        const TDirEntriesSeq* seq;
    };
    struct Folder {
        int64_t cluster;
        const TDirEntriesSeq* run;
    };
    struct File {
        int64_t cluster;
        int64_t clusters;
    };
    // The first run that ends behind ofs (their ends rise with their starts).
    std::vector<Run>::const_iterator firstEndingBehind(int64_t ofs) const {
        return std::upper_bound(runs_.begin(), runs_.end(), ofs, [](int64_t o, const Run& r) { return o < r.end; });
    }
    const Run* runHolding(int64_t ofs) const {
        const auto it = firstEndingBehind(ofs);
        return it != runs_.end() && it->start <= ofs ? &*it : nullptr;
    }
    // Whether the bytes of a run meet [from, to).
    bool runMeets(int64_t from, int64_t to) const {
        const auto it = firstEndingBehind(from);
        return it != runs_.end() && it->start < to;
    }

    int64_t cs_;
    int64_t diskOfsOrig_;
    int64_t diskSize_;
    bool aligned_ = true;
    std::vector<Run> runs_;
    std::vector<Folder> folders_;
    std::vector<File> files_;
};

}  // namespace

TExFATVolume* TexFATAnalyser::presentGeometryFor(const TExFATVolume& v) const {
    if (v.sequences.empty()) return nullptr;
    TDisk* disk = recovery->disk;
    const int64_t diskSize = disk->getBlockCount() * disk->getBlockSize();
    for (TExFATVolume* p : presentLayouts_) {
        const TExFATSuperBlock& sb = *p->superBlock;
        const int64_t cs = p->clusterSize();
        if (!p->bitmapLoaded || cs <= 0) continue;
        const int64_t heap = p->clusterDiskOffset(2);
        const int64_t heapEnd = p->clusterDiskOffset(sb.clusterCount + 2);
        // Every run lies in clusters of the heap that the volume leaves free: entries it no longer holds.
        const auto leftFree = [&](int64_t ofs) {
            return ofs >= heap && ofs < heapEnd && !p->isClusterInUse((ofs - heap) / cs + 2);
        };
        if (!std::all_of(v.sequences.begin(), v.sequences.end(), [&](const auto& s) {
                return leftFree(s->startOfs) && leftFree(std::max(s->endOfs, s->startOfs + 32) - 1);
            }))
            continue;
        if (const char* why = HeapStartCheck(v, cs, heap, diskSize).contradiction(heap)) {
            logf(LL_INFO, "volume \"%s\" does not fit the geometry of the present volume \"%s\": %s",
                 {v.name, p->name, why});
            continue;
        }
        // The live files found take clusters of the heap, none another's: under another cluster size, or another
        // heap start, the clusters that their entries name would overlap or lie outside.
        std::vector<std::pair<int64_t, int64_t>> spans;
        bool fit = true;
        for (const auto& s : v.sequences)
            for (const TFileSpan& f : s->files) {
                if (f.cluster < 2 || f.dataLength <= 0) continue;
                const int64_t last = f.cluster + (f.contiguous ? (f.dataLength + cs - 1) / cs - 1 : 0);
                fit = fit && sb.isValidCluster(last);
                spans.emplace_back(f.cluster, last);
            }
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; fit && i < spans.size(); ++i) fit = spans[i].first > spans[i - 1].second;
        if (!fit) {
            logf(LL_INFO,
                 "volume \"%s\" does not fit the geometry of the present volume \"%s\": its files' clusters overlap "
                 "or lie outside its heap",
                 {v.name, p->name});
            continue;
        }
        return p;
    }
    return nullptr;
}

bool TexFATAnalyser::fatAgrees(TExFATVolume& v) {
    const TExFATSuperBlock& sb = *v.superBlock;
    const int64_t cs = sb.clusterSize;
    if (cs <= 0) return false;
    // Whether the chain from first holds the clusters that length bytes take, and ends there.
    auto chainFits = [&](int64_t first, int64_t length) {
        const int64_t need = (length + cs - 1) / cs;
        int64_t c = first;
        for (int64_t held = 1;; ++held) {
            const uint32_t next = v.getNextFatCluster(static_cast<uint32_t>(c));
            if (next == TExFATSuperBlock::EndOfChain) return held == need;
            if (held >= need || !sb.isValidCluster(next)) return false;
            c = next;
        }
    };
    int64_t agree = 0, disagree = 0;
    for (const auto& s : v.sequences) {
        for (const TContainerInfo& c : s->containers) {
            if (c.deleted || c.contiguous || c.dataLength <= 0 || !sb.isValidCluster(c.cluster)) continue;
            if (!chainFits(c.cluster, c.dataLength)) {
                logf(LL_INFO, "FAT check: the chain of the folder entry at %d does not hold its %d bytes", {c.entryOfs, c.dataLength});
                return false;
            }
            ++agree;
        }
        for (const TFileSpan& f : s->files) {
            if (f.contiguous || f.dataLength <= 0 || !sb.isValidCluster(f.cluster)) continue;
            ++(chainFits(f.cluster, f.dataLength) ? agree : disagree);
        }
    }
    // A worn card holds a few damaged chains; another volume's table, or one written since, agrees with next to
    // none of them.
    logf(LL_INFO, "FAT check of volume \"%s\": %d chains agree, %d disagree", {v.name, agree, disagree});
    return agree > 0 && disagree * kFatDisagreeShare <= agree;
}

bool TexFATAnalyser::placeVolume(TExFATVolume* v, const std::function<TDirEntriesSeq*(int64_t)>& runAt) {
    const int64_t diskOfsOrig = v->diskOffset;
    TDisk* disk = recovery->disk;
    const int64_t diskSize = disk->getBlockCount() * disk->getBlockSize();
    // Whether the cluster size comes from what was found, and whether the heap's place is confirmed too.
    bool sized = false;
    bool confirmed = false;
    uint32_t best = 0;
    if (v->upcaseClus > 0 && v->bitmapClus > 0 && v->upcaseClus != v->bitmapClus) {
        const int64_t dOfs = std::abs(v->upcaseOfs - v->bitmapOfs);
        const int64_t dClus = std::abs(int64_t{v->upcaseClus} - int64_t{v->bitmapClus});
        const int64_t estimate = dOfs / dClus;
        if (estimate > 0 && estimate <= INT32_MAX && isValidClusterSize(static_cast<int32_t>(estimate))) {
            best = static_cast<uint32_t>(estimate);
            sized = confirmed = true;
        }
    }
    if (best == 0) {
        int64_t extent = v->endOfs - v->diskOffset;
        if (extent < 0) extent = diskSize;
        std::vector<int32_t> candidates;
        addCandidateClusterSizes(&candidates, extent);
        std::vector<int64_t> hits(candidates.size(), 0);
        int64_t bestHits = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (!adaptVolumeToClusterSize(v, diskOfsOrig, static_cast<uint32_t>(candidates[i]))) continue;
            // A folder found where the size puts it; not the run that names it, which no folder's cluster holds.
            for (auto& s : v->sequences)
                for (const TContainerInfo& c : s->containers)
                    if (c.cluster >= 2)
                        if (const TDirEntriesSeq* at = runAt(v->clusterDiskOffset(c.cluster)); at != nullptr && at != s.get())
                            ++hits[i];
            if (hits[i] > bestHits) {
                bestHits = hits[i];
                best = static_cast<uint32_t>(candidates[i]);
            }
        }
        if (best != 0) {
            log(LL_INFO, "Cluster probing results:");
            for (size_t i = 0; i < candidates.size(); ++i)
                logf(LL_INFO, "clusSize=%d ; hits=%d", {candidates[i], hits[i]});
            logf(LL_INFO, "BestClusterSize=%d", {best});
            sized = confirmed = true;
        } else {
            best = CalcClusterSize(v);
            logf(LL_INFO, "Cluster probing failed. Using estimated bestClusterSize=%d", {best});
            // The distances between the runs gave it, not the default.
            sized = best == min || best == max;
        }
    }
    logf(LL_INFO, "Setting bestClusterSize=%d", {best});
    const bool adapted = adaptVolumeToClusterSize(v, diskOfsOrig, best);
    if (!adapted) logf(LL_WARNING, "Setting bestClusterSize=%d failed!", {best});
    if (adapted && confirmed) return true;
    // Nothing confirms where the heap lies: the folders found may anchor it.
    return sized && placeByFolderAnchors(v, diskOfsOrig, best);
}

bool TexFATAnalyser::placeByFolderAnchors(TExFATVolume* v, int64_t diskOfsOrig, uint32_t clusterSize) {
    if (!isValidClusterSize(static_cast<int32_t>(clusterSize))) return false;
    const int64_t cs = clusterSize;
    // The live folders named in the runs: a deleted folder's clusters may hold another folder's entries since.
    struct Anchor {
        int64_t cluster;
        const TDirEntriesSeq* run;
    };
    std::vector<Anchor> anchors;
    for (const auto& s : v->sequences)
        for (const TContainerInfo& c : s->containers) {
            if (c.deleted || c.cluster < 2) continue;
            if (c.dataLength % cs != 0) {
                logf(LL_INFO, "folder anchors: the folder entry at %d holds %d bytes, no multiple of clusterSize=%d",
                     {c.entryOfs, c.dataLength, cs});
                return false;
            }
            if (anchors.size() < kMaxAnchors) anchors.push_back({c.cluster, s.get()});
        }
    if (anchors.empty()) {
        logf(LL_INFO, "folder anchors: no live folder entry in the %d runs of volume \"%s\"",
             {static_cast<int64_t>(v->sequences.size()), v->name});
        return false;
    }
    // The heap start that each pairing of an anchor with a run (not its own) gives, with the anchor and the run.
    struct Pair {
        int64_t heap;
        size_t anchor;
        int64_t runStart;
    };
    std::vector<Pair> pairs;
    for (size_t a = 0; a < anchors.size(); ++a)
        for (const auto& s : v->sequences) {
            if (s.get() == anchors[a].run) continue;
            const int64_t heap = s->startOfs - (anchors[a].cluster - 2) * cs;
            if (heap >= diskOfsOrig) pairs.push_back({heap, a, s->startOfs});
        }
    if (pairs.empty()) {
        logf(LL_INFO, "folder anchors: no run for the folders of volume \"%s\"", {v->name});
        return false;
    }
    // One anchor alone: all its heap starts have the support of that one folder.
    const bool oneAnchor = std::all_of(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.anchor == pairs[0].anchor; });
    // The heap starts with the number of anchors that give each, most first; one anchor's are taken with the
    // folder whose entries are the nearest run behind the run that names it first, the nearer the earlier, then
    // the runs before.
    struct Candidate {
        int64_t heap;
        size_t support;
        int64_t runStart;
    };
    std::vector<Candidate> candidates;
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        return a.heap != b.heap ? a.heap < b.heap : a.anchor < b.anchor;
    });
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        size_t support = 0;
        for (; j < pairs.size() && pairs[j].heap == pairs[i].heap; ++j)
            if (j == i || pairs[j].anchor != pairs[j - 1].anchor) ++support;
        candidates.push_back({pairs[i].heap, support, pairs[i].runStart});
        i = j;
    }
    const int64_t namingRun = anchors[pairs[0].anchor].run->startOfs;
    auto behind = [&](const Candidate& c) { return oneAnchor && c.runStart > namingRun; };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.support != b.support) return a.support > b.support;
        if (behind(a) != behind(b)) return behind(a);
        return behind(a) && a.runStart < b.runStart;
    });

    // Only a heap start that nothing found contradicts is taken: the only one of those with the most anchors, or,
    // with one anchor, the first of its survivors that is a run behind the naming one (the nearest such: nothing
    // tells the survivors apart, and a folder made after the one that names it lies behind it).
    TDisk* disk = recovery->disk;
    const HeapStartCheck check(*v, cs, diskOfsOrig, disk->getBlockCount() * disk->getBlockSize());
    auto isCandidate = [&](int64_t heap) {
        return std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.heap == heap; });
    };
    size_t checks = 0;
    for (size_t i = 0; i < candidates.size();) {
        size_t j = i;
        while (j < candidates.size() && candidates[j].support == candidates[i].support) ++j;
        // A present volume's geometry that folders of this many put forward (they fit it) and that nothing found
        // contradicts confirms that heap start among the others.
        for (const TExFATVolume* p : presentLayouts_) {
            const int64_t heap = p->clusterDiskOffset(2);
            if (p->clusterSize() != cs ||
                std::none_of(candidates.begin() + static_cast<std::ptrdiff_t>(i), candidates.begin() + static_cast<std::ptrdiff_t>(j),
                             [&](const Candidate& c) { return c.heap == heap; }) ||
                check.contradiction(heap) != nullptr)
                continue;
            logf(LL_INFO, "folder anchors: the heap of volume \"%s\" at %d is that of the present volume \"%s\" (clusterSize=%d)",
                 {v->name, heap, p->name, cs});
            return adaptVolumeToClusterSize(v, diskOfsOrig, clusterSize, heap, 2);
        }
        const Candidate* survivor = nullptr;
        bool several = false;
        for (size_t k = i; k < j && !several; ++k) {
            if (++checks > kMaxHeapChecks) {
                logf(LL_INFO, "folder anchors: more than %d heap starts of volume \"%s\" to check: none is taken",
                     {static_cast<int64_t>(kMaxHeapChecks), v->name});
                return false;
            }
            const Candidate& c = candidates[k];
            if (const char* why = check.contradiction(c.heap)) {
                logf(LL_INFO, "folder anchors: heap at %d of volume \"%s\" (%d folders) refused: %s",
                     {c.heap, v->name, static_cast<int64_t>(c.support), why});
                continue;
            }
            if (survivor == nullptr) {
                survivor = &c;
                // One anchor's nearest surviving run behind the naming one: the others do not count.
                if (behind(c)) break;
            } else {
                several = true;
            }
        }
        if (several) {
            logf(LL_INFO, "folder anchors: the folders of volume \"%s\" put the heap at different places", {v->name});
            return false;
        }
        // One folder's heap start is taken only where no other of its heap starts one cluster away survives as
        // well: where the runs that two such starts pair the folder with lie side by side, nothing tells which
        // one holds its entries. Except where a live file found lies right behind the runs, so that a heap one
        // cluster lower would put it on a run: then the runs were made one behind the other before the files, and
        // the one nearest behind the run that names the folder is the folder's (the one behind it is a folder made
        // after it).
        const bool pinnedBelow = survivor != nullptr && check.fileHoldsRun(survivor->heap - cs);
        if (survivor != nullptr && survivor->support < 2)
            for (const int64_t near : {survivor->heap - cs, survivor->heap + cs})
                if (isCandidate(near) && !(pinnedBelow && near > survivor->heap) &&
                    check.contradiction(near) == nullptr) {
                    logf(LL_INFO, "folder anchors: the heap of volume \"%s\" at %d cannot be told from the one at %d", {v->name, survivor->heap, near});
                    return false;
                }
        if (survivor != nullptr) {
            logf(LL_INFO, "folder anchors: %d of %d live folders put the heap of volume \"%s\" at %d (clusterSize=%d)",
                 {static_cast<int64_t>(survivor->support), static_cast<int64_t>(anchors.size()), v->name, survivor->heap, cs});
            return adaptVolumeToClusterSize(v, diskOfsOrig, clusterSize, survivor->heap, 2);
        }
        i = j;
    }
    logf(LL_INFO, "folder anchors: what was found contradicts every heap start of volume \"%s\"", {v->name});
    return false;
}

bool TexFATAnalyser::adaptVolumeToClusterSize(TExFATVolume* v, int64_t diskOfsOrig, uint32_t probe, int64_t anchorOfs,
                                              int64_t anchorClus) {
    int64_t anyOfs = -1, anyClus = 0;
    if (anchorClus >= 2) {
        anyOfs = anchorOfs - diskOfsOrig;
        anyClus = anchorClus;
    } else if (v->upcaseOfs > 0 && v->upcaseClus > 0) {
        anyOfs = v->upcaseOfs - diskOfsOrig;
        anyClus = v->upcaseClus;
    } else if (v->bitmapOfs > 0 && v->bitmapClus > 0) {
        anyOfs = v->bitmapOfs - diskOfsOrig;
        anyClus = v->bitmapClus;
    } else if (v->rootOfs > 0) {
        anyOfs = v->rootOfs - diskOfsOrig;
        anyClus = 4;
    }
    if (anyOfs < 0 || anyClus < 2) {
        logf(LL_ERROR, "adaptVolumeToClusterSize: anyOfs=%d < diskOfsOrig=%d OR anyClus=%d < 2; probeClusterSize=%d => discarded",
             {anyOfs, diskOfsOrig, anyClus, probe});
        return false;
    }
    const int64_t clusStartOfs = anyOfs - (anyClus - 2) * int64_t{probe};
    logf(LL_INFO, "adaptVolumeToClusterSize: anyOfs=%d, anyClus=%d => clusStartOfs=%d", {anyOfs, anyClus, clusStartOfs});
    if (clusStartOfs < 0) {
        logf(LL_ERROR, "adaptVolumeToClusterSize: clusStartOfs=%d < 0 ; probeClusterSize=%d", {clusStartOfs, probe});
        return false;
    }
    TExFATSuperBlock& sb = *v->superBlock;
    if (!sb.setClusterSize(probe)) return false;
    sb.clusterBlockStart = clusStartOfs / sb.blockSizeLogical;
    const int64_t rest = clusStartOfs % sb.blockSizeLogical;
    v->diskOffset = diskOfsOrig + rest;
    if (rest != 0) logf(LL_INFO, "adaptVolumeToClusterSize: changing diskOfs to block boundary=%d", {v->diskOffset});
    v->setAllocBlockSize(static_cast<int32_t>(probe));
    TDisk* disk = recovery->disk;
    if (v->bitmapOfs > 0 && v->bitmapClus > 0 && v->bitmapSize > 0)
        sb.clusterCount = v->bitmapSize * 8;
    else
        sb.clusterCount = disk->getBlockCount() * disk->getBlockSize() / probe;
    logf(LL_INFO, "clusterBlockStart=%d, clusCount=%d", {sb.clusterBlockStart, sb.clusterCount});
    return true;
}
