/*
 * Checks a FAT's chains against the folders and files the scan found, and answers lookups into the
 * scan's record of what it saw. Both trace lookups binary-search lists kept in disk order.
 * followChain is the single chain walker: walkFolder and fileChainFits each ask it for a different
 * kind of end. check runs every walk against one budget, passed by reference, and counts
 * agreements and disagreements into the verdict.
 */
#include "fs/fat/fat_table_check.h"

#include <algorithm>

#include "disk/disk.h"
#include "fs/fat/fat_analyser.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"

// A position counts only when it lies on the step grid from origin_ and before the end of the last
// range starting at or before it. For example, with origin 0, step 512 and range [0, 4096), offset
// 1024 counts, 1000 is off the grid and 4096 lies past the range.
bool TFatScanTrace::lookedAtStep(int64_t ofs) const {
    if (step_ <= 0 || ofs < origin_ || (ofs - origin_) % step_ != 0) return false;
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), ofs,
                               [](int64_t o, const std::pair<int64_t, int64_t>& r) { return o < r.first; });
    if (it == ranges_.begin()) return false;
    --it;
    return ofs < it->second;
}

const TFatScanTrace::Entries* TFatScanTrace::entriesAt(int64_t ofs) const {
    // Takes the last entries starting at or before ofs; ofs must also lie before their end.
    auto it = std::upper_bound(entries_.begin(), entries_.end(), ofs, [](int64_t o, const Entries& e) { return o < e.start; });
    if (it == entries_.begin()) return nullptr;
    --it;
    return ofs < it->end ? &*it : nullptr;
}

TFatTableCheck::TFatTableCheck(TFATVolume& volume, std::vector<const TFATDir*> folders, const TFatScanTrace& trace)
    : volume_(volume), folders_(std::move(folders)), trace_(trace) {}

TFatTableCheck::ChainEnd TFatTableCheck::followChain(TFAT& table, int64_t first, int64_t most, int64_t& budget,
                                                    int64_t& length, const std::function<bool(int64_t)>& visit) const {
    length = 0;
    if (!volume_.isValidCluster(first)) return ChainEnd::leaves;
    int64_t cluster = first;
    // length counts the clusters walked, the first included. Each cluster costs one of budget
    // before its entry is read, so a spent budget ends even a sound chain.
    for (length = 1;; ++length) {
        if (--budget < 0) return ChainEnd::budget;
        const int64_t e = table.getEntry(cluster);
        switch (getFatEntryKind(table.fatType, e)) {
            case fekEndOfChain:
                return ChainEnd::endMark;
            case fekFree:
                return ChainEnd::free;
            case fekBad:
                return ChainEnd::bad;
            case fekLink:
                break;
        }
        // A link back to first is a loop. Other loops end at most or when the budget runs out.
        if (!volume_.isValidCluster(e) || e == first) return ChainEnd::leaves;
        // Tested before visit, so a chain of exactly most clusters still reaches its end mark.
        // With most 3, a link out of the third cluster ends as tooLong.
        if (length >= most) return ChainEnd::tooLong;
        if (visit && !visit(e)) return ChainEnd::refused;
        cluster = e;
    }
}

bool TFatTableCheck::walkFolder(TFAT& table, int64_t first, int64_t& budget,
                                const std::function<void(int64_t)>& visit) const {
    const int64_t cs = volume_.clusterSize();
    // With no cluster size or no valid first cluster, there is nothing to refute, so the folder
    // agrees.
    if (cs <= 0 || !volume_.isValidCluster(first)) return true;
    // No folder holds more clusters than its most entries fill.
    const int64_t most = TFATDirParser::MaxDirEntries * FatDirEntrySize / cs + 1;
    int64_t length;
    const ChainEnd end = followChain(table, first, most, budget, length, [&](int64_t cluster) {
        const int64_t at = volume_.diskOffset + volume_.clusterOffset(cluster);
        // Parsed entries agree unless another folder's "." and ".." start right here. A looked-at
        // step with no entries refuses the cluster. Clusters the scan never looked at pass.
        if (const TFatScanTrace::Entries* entries = trace_.entriesAt(at)) {
            // A folder's later clusters hold entries without "." and "..": those open another folder.
            if (entries->start == at && entries->opensFolder) return false;
        } else if (trace_.lookedAtStep(at)) {
            return false;
        }
        if (visit) visit(cluster);
        return true;
    });
    return end == ChainEnd::endMark || end == ChainEnd::free || end == ChainEnd::budget;
}

bool TFatTableCheck::fileChainFits(TFAT& table, int64_t first, int64_t size, int64_t& budget) const {
    const int64_t cs = volume_.clusterSize();
    if (cs <= 0) return false;
    // Rounds up: 5000 bytes at 4096 per cluster need 2 clusters. A third link then ends as
    // tooLong, and an earlier end mark leaves length short of needed.
    const int64_t needed = (size + cs - 1) / cs;
    int64_t length;
    const ChainEnd end = followChain(table, first, needed, budget, length, nullptr);
    // A spent budget passes here; check then marks the whole verdict unfinished instead.
    return end == ChainEnd::budget || (end == ChainEnd::endMark && length == needed);
}

TFatTableVerdict TFatTableCheck::check(TFAT& table) const {
    TFatTableVerdict verdict;
    // A read that fails, or that the disk answers with zeros for blocks it could not read, leaves the check open.
    const int64_t readErrors = table.readErrors;
    const int64_t unreadable = volume_.disk != nullptr ? volume_.disk->getUnreadableBytes() : 0;
    int64_t items = 0;
    // The +1 is each folder's own chain.
    for (const TFATDir* d : folders_) items += static_cast<int64_t>(d->items.size()) + 1;
    // A table that agrees holds each cluster in one chain: the chains of its files and folders take at most its
    // clusters' steps, and one more each to see their ends.
    int64_t budget = 2 * (int64_t{volume_.countOfClusters} + 2) + 2 * items;
    const auto disagree = [&verdict](int64_t& count, const std::string& why) {
        ++count;
        if (verdict.reason.empty()) verdict.reason = why;
    };
    for (const TFATDir* d : folders_) {
        ++verdict.folders;
        if (!walkFolder(table, d->currentDirCluster, budget, nullptr))
            disagree(verdict.disagreeingFolders, "the chain of the folder of cluster " + std::to_string(d->currentDirCluster) +
                                                     " runs where the scan found no entries of it");
        for (const auto& item : d->items) {
            if (item->isDeleted()) continue;
            if (item->isContainer()) {
                if (!volume_.isValidCluster(item->dataCluster)) continue;
                ++verdict.folders;
                // Only the first cluster's entry is read, at a cost of one step.
                --budget;
                if (!isUsedFatEntryKind(getFatEntryKind(table.fatType, table.getEntry(item->dataCluster))))
                    disagree(verdict.disagreeingFolders, "the first cluster of folder " + item->name + " is free");
                continue;
            }
            if (item->size <= 0 || item->dataCluster == 0) continue;
            ++verdict.files;
            if (!fileChainFits(table, item->dataCluster, item->size, budget))
                disagree(verdict.disagreeingFiles, "the chain of " + item->name + " does not agree with its size");
        }
        if (budget < 0) break;
    }
    // Any read error or unread block that appeared during this check leaves it unfinished.
    if (budget < 0 || table.readErrors != readErrors ||
        (volume_.disk != nullptr && volume_.disk->getUnreadableBytes() != unreadable))
        verdict.finished = false;
    return verdict;
}
