#include "fs/fat/fat_analyser.h"

// The FAT analyser's placement of the directories found without a "." entry (a root directory, a folder's later
// cluster): which volume and folder each one joins (placeOrphans; see buildVolumes).

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/recovery.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"
#include "foundation/logger.h"

namespace {

// Directories found at most this far (bytes) before a volume's data area still belong to it: a FAT12/16 root
// region of up to 32 entries.
constexpr int64_t kOrphanReach = 1024;

constexpr int64_t kRootRegionRoom = TFATAnalyser::kRootRegionRoom;

// The disk byte ranges of the volume's root directory: the FAT12/16 root region, or the clusters of the FAT32
// root's chain (as many as a directory of the most entries fills).
std::vector<std::pair<int64_t, int64_t>> rootDirectorySpans(TFATVolume& volume) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    if (volume.rootDirSize > 0) {
        spans.emplace_back(volume.diskOffset + volume.rootDirOfs, volume.diskOffset + volume.rootDirOfs + volume.rootDirSize);
        return spans;
    }
    const int64_t cs = volume.clusterSize();
    if (!volume.fat || cs <= 0) return spans;
    const int64_t maxClusters = TFATDirParser::MaxDirEntries * FatDirEntrySize / cs + 1;
    std::set<int64_t> visited;
    for (int64_t c = volume.rootDirCluster; volume.isValidCluster(c) && visited.insert(c).second &&
                                            static_cast<int64_t>(visited.size()) <= maxClusters;) {
        const int64_t at = volume.diskOffset + volume.clusterOffset(c);
        spans.emplace_back(at, at + cs);
        const int64_t next = volume.fat->getEntry(c);
        if (getFatEntryKind(volume.fat->fatType, next) != fekLink) break;
        c = next;
    }
    return spans;
}

// Whether a directory found at disk byte offset at lies where the volume keeps directories: at the start of one of
// its clusters, or (no "." entry: a root directory) in its FAT12/16 root region: where its layout puts the region,
// or for a volume whose layout no boot sector gave, in the room of one before its data area.
bool liesIn(TFATVolume& v, int64_t at) {
    const int64_t cs = v.clusterSize();
    const int64_t data = v.diskOffset + v.VolDataOfs;
    if (cs <= 0) return false;
    if (at >= data) return (at - data) % cs == 0 && (at - data) / cs < int64_t{v.countOfClusters};
    if (v.rootDirSize > 0) {
        const int64_t root = v.diskOffset + v.rootDirOfs;
        return at >= root && at < root + v.rootDirSize;
    }
    if (v.isValidCluster(v.rootDirCluster)) return false;  // a FAT32 layout: no root region
    return data - at <= kRootRegionRoom;
}

}  // namespace

void TFATAnalyser::placeOrphans(const std::vector<TFATVolume*>& order, const std::vector<TFATDir*>& orphans,
                                std::map<TFATVolume*, std::vector<TFATDir*>>& volumeDirs,
                                const std::set<TFATVolume*>& present,
                                const std::vector<std::pair<TFATVolume*, TFATVolume*>>& olderLayouts,
                                std::map<const TFATDir*, uint32_t>& linkCluster, std::set<const TFATDir*>& guessed) {
    if (orphans.empty()) return;
    TDisk* disk = recovery->disk;
    const int64_t blockSize = std::max(disk->getBlockSize(), 1);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "orphanedDirList: %d", {static_cast<int64_t>(orphans.size())});
    std::vector<TFATVolume*> choice(orphans.size(), nullptr);
    std::vector<uint32_t> link(orphans.size(), 0);
    std::vector<bool> decided(orphans.size(), false);
    const auto decide = [&](size_t m, TFATVolume* v, uint32_t cluster, const char* why) {
        decided[m] = true;
        choice[m] = v;
        link[m] = cluster;
        if (wouldLog(LL_DEBUG) && v != nullptr)
            logf(LL_DEBUG, "orphaned item index %d joins volume %s, cluster %d: %s", {static_cast<int64_t>(m), v->name, cluster, why});
    };
    std::map<int64_t, size_t> orphanAt;  // disk byte offset -> index
    for (size_t m = 0; m < orphans.size(); ++m) orphanAt.emplace(orphans[m]->diskBlock * blockSize, m);

    // Inside a present volume's root directory: listed as that root.
    for (TFATVolume* v : order) {
        if (present.count(v) == 0) continue;
        for (const auto& [from, to] : rootDirectorySpans(*v)) {
            for (auto it = orphanAt.lower_bound(from); it != orphanAt.end() && it->first < to; ++it) {
                if (decided[it->second]) continue;
                decide(it->second, nullptr, 0, "root directory");
                if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "orphaned item index %d is the root directory", {static_cast<int64_t>(it->second)});
            }
        }
    }
    // Inside the FAT12/16 root region that an older volume's boot sector puts in front of the data area of a volume
    // rebuilt in its geometry: that volume's root, whatever else its folders fit.
    for (const auto& [v, layout] : olderLayouts) {
        if (layout->rootDirSize <= 0) continue;
        for (const auto& [from, to] : rootDirectorySpans(*layout)) {
            for (auto it = orphanAt.lower_bound(from); it != orphanAt.end() && it->first < to; ++it)
                if (!decided[it->second]) decide(it->second, v, 0, "an older volume's root region");
        }
    }
    // At a volume's cluster 2: its root.
    for (TFATVolume* v : order) {
        auto it = orphanAt.find(v->diskOffset + v->VolDataOfs);
        if (it != orphanAt.end() && !decided[it->second]) decide(it->second, v, 0, "cluster 2");
    }
    // Reached by the chain of a folder (or of the root directory) in a volume's table.
    for (TFATVolume* v : order) {
        if (!v->fat) continue;
        std::vector<std::pair<int64_t, uint32_t>> firsts;  // first cluster, the cluster its items link to
        if (v->isValidCluster(v->rootDirCluster)) firsts.emplace_back(v->rootDirCluster, 0);
        for (TFATDir* d : volumeDirs[v]) {
            if (d->currentDirCluster != 0) firsts.emplace_back(d->currentDirCluster, d->currentDirCluster);
            for (const auto& item : d->items)
                if (item->isContainer() && !item->isDeleted() && v->isValidCluster(item->dataCluster))
                    firsts.emplace_back(item->dataCluster, item->dataCluster);
        }
        std::sort(firsts.begin(), firsts.end());
        firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
        const TFatTableCheck walker(*v, {}, scanTrace);
        int64_t budget = 2 * (int64_t{v->countOfClusters} + 2) + 2 * static_cast<int64_t>(firsts.size());
        for (const auto& [first, owner] : firsts) {
            const uint32_t cluster = owner;
            walker.walkFolder(*v->fat, first, budget, [&](int64_t c) {
                auto it = orphanAt.find(v->diskOffset + v->clusterOffset(c));
                if (it != orphanAt.end() && !decided[it->second]) decide(it->second, v, cluster, "a folder's chain");
            });
            if (budget < 0) break;
        }
    }
    // Listing folders found with a "." entry: the volume and the parent most of them name.
    std::multimap<uint32_t, std::pair<TFATVolume*, const TFATDir*>> dotted;
    std::map<TFATVolume*, size_t> rank;
    for (size_t i = 0; i < order.size(); ++i) {
        rank[order[i]] = i;
        for (TFATDir* d : volumeDirs[order[i]])
            if (d->currentDirCluster != 0) dotted.emplace(d->currentDirCluster, std::make_pair(order[i], d));
    }
    for (size_t m = 0; m < orphans.size(); ++m) {
        if (decided[m]) continue;
        const int64_t at = orphans[m]->diskBlock * blockSize;
        std::map<std::pair<size_t, uint32_t>, int64_t> votes;  // (volume's rank, parent cluster) -> folders
        for (const auto& item : orphans[m]->items) {
            if (!item->isContainer()) continue;
            const auto range = dotted.equal_range(item->dataCluster);
            for (auto it = range.first; it != range.second; ++it)
                if (liesIn(*it->second.first, at)) ++votes[{rank[it->second.first], it->second.second->parentDirCluster}];
        }
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (best != votes.end()) decide(m, order[best->first.first], best->first.second, "the parent of its folders");
    }
    // The others: the volume whose data area begins nearest behind them.
    for (size_t m = 0; m < orphans.size(); ++m) {
        if (decided[m]) continue;
        TFATDir* o = orphans[m];
        // A root directory that lies before a volume's data area, out of its reach but where that volume's FAT12/16
        // root region lies, is that region: its items are no other volume's (their clusters are its volume's).
        const int64_t at = o->diskBlock * blockSize;
        const auto rootRegionOf = [at](const TFATVolume* v) {
            return at < v->VolDataOfs - kOrphanReach && v->VolDataOfs - at <= kRootRegionRoom;
        };
        if (std::any_of(order.begin(), order.end(), rootRegionOf)) {
            if (wouldLog(LL_DEBUG))
                logf(LL_DEBUG, "orphaned item index %d lies where a volume's root region lies", {static_cast<int64_t>(m)});
            continue;
        }
        // A guess: in a partition's walk of a whole disk it goes on to the walk outside the partitions, where its own
        // volume's boot sector may lie (left undecided, it is handed over below); otherwise its entries are named as
        // placed by a guess.
        if (recovery->leftOverFolders.give) continue;
        TFATVolume* nearest = nullptr;
        int64_t nearestDistance = 0;
        for (TFATVolume* v : order) {
            const int64_t dist = at - (v->VolDataOfs - kOrphanReach);
            if (dist >= 0 && (nearestDistance == 0 || dist < nearestDistance) && liesIn(*v, at)) {
                nearest = v;
                nearestDistance = dist;
            }
        }
        if (nearest != nullptr) {
            decide(m, nearest, 0, "the nearest data area");
            guessed.insert(o);
        } else if (wouldLog(LL_DEBUG)) {
            logf(LL_DEBUG, "could not assign orphaned item index: %d", {static_cast<int64_t>(m)});
        }
    }
    for (size_t m = 0; m < orphans.size(); ++m) {
        if (choice[m] == nullptr) {
            // One that nothing placed may be its volume's in the walk outside the partitions (one that is a present
            // volume's root directory is listed as that).
            if (!decided[m] && recovery->leftOverFolders.give) handOver_.insert(orphans[m]);
            continue;
        }
        volumeDirs[choice[m]].push_back(orphans[m]);
        linkCluster[orphans[m]] = link[m];
    }
}
