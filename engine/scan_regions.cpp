#include "engine/scan_regions.h"

#include <algorithm>

#include "disk/cached_disk.h"
#include "engine/log_indent.h"
#include "engine/options.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"

namespace {

// The disk bytes [from, to) that the scan's percent range covers: whole disk blocks, as a scan without regions
// counts them (a range narrower than one block still covers the block it starts in).
std::pair<int64_t, int64_t> percentRange(TRecovery& r, int64_t blockSize, int64_t blockCount) {
    const uint8_t startPercent = r.scanParams->scanRangeStartPercent;
    const uint8_t endPercent = r.scanParams->scanRangeEndPercent;
    if (startPercent >= endPercent) return {0, blockSize * blockCount};
    const int64_t first = blockCount * startPercent / 100;
    const int64_t end = std::max(blockCount * endPercent / 100, first + 1);
    return {first * blockSize, std::min(end, blockCount) * blockSize};
}

// Adds the part of [from, to) that lies in [rangeFrom, rangeTo) to the spans.
void addSpan(std::vector<TScanSpan>& spans, int64_t from, int64_t to, const std::pair<int64_t, int64_t>& range) {
    from = std::max(from, range.first);
    to = std::min(to, range.second);
    if (from < to) spans.push_back(TScanSpan{from, to});
}

}  // namespace

std::vector<TScanRegion> ScanRegions(TRecovery& r) {
    const int64_t blockSize = std::max(r.disk->getBlockSize(), 1);
    const int64_t blockCount = std::max<int64_t>(r.disk->getBlockCount(), 0);
    const int64_t diskBytes = blockSize * blockCount;
    TScanRegion whole;
    whole.wholeDisk = true;
    whole.volume = r.analyseVolume;
    whole.volumeType = r.analyseVolumeType;
    whole.end = diskBytes;

    // The partitions whose volumes mount: the list holds them only where the disk's own first sector does not mount.
    std::vector<const TPresentVolumes::Present*> partitions;
    const bool readers = (r.enabledFileSystems & ~(1u << fsRaw)) != 0;
    const bool quickLostVolumes = r.scanType == scanLostVolumes && r.getOption(QuickLostVolumeScan);
    if (readers && !quickLostVolumes && r.presentVolumes)
        for (const TPresentVolumes::Present& p : r.presentVolumes->volumes())
            if (p.partition != nullptr && p.shift == 0 && p.volume->disk == r.disk) partitions.push_back(&p);
    if (partitions.empty()) return {whole};

    const std::pair<int64_t, int64_t> range = percentRange(r, blockSize, blockCount);
    std::vector<TScanRegion> regions;
    std::vector<std::pair<int64_t, int64_t>> taken;
    for (const TPresentVolumes::Present* p : partitions) {
        TScanRegion region;
        region.folder = p->partition->getName();
        region.volume = p->volume;
        region.volumeType = p->type;
        region.first = p->start;
        region.end = p->end;
        addSpan(region.spans, p->start, p->end, range);
        taken.emplace_back(p->start, p->end);
        if (!region.spans.empty()) regions.push_back(std::move(region));
    }
    // The bytes outside them, with the volume over the whole disk.
    TScanRegion outside;
    outside.volume = r.analyseVolume;
    outside.volumeType = r.analyseVolumeType;
    outside.end = diskBytes;
    std::sort(taken.begin(), taken.end());
    int64_t at = 0;
    for (const auto& [from, to] : taken) {
        addSpan(outside.spans, at, from, range);
        at = std::max(at, to);
    }
    addSpan(outside.spans, at, diskBytes, range);
    if (!outside.spans.empty()) regions.push_back(std::move(outside));

    // The percentages: each span's share of all the bytes walked, in the order of the walk.
    int64_t total = 0;
    for (const TScanRegion& region : regions)
        for (const TScanSpan& span : region.spans) total += span.to - span.from;
    int64_t done = 0;
    for (TScanRegion& region : regions) {
        for (TScanSpan& span : region.spans) {
            span.percentFrom = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0;
            done += span.to - span.from;
            span.percentTo = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100;
        }
    }
    return regions;
}

void WalkScanRegions(TRecovery& r, const std::vector<TScanRegion>& regions) {
    if (regions.size() == 1 && regions.front().wholeDisk) {
        r.scanRegion(regions.front(), true);
        return;
    }
    // What the regions change of the facade, given back however the walk ends.
    struct Restore {
        TRecovery& r;
        TVolume* volume;
        TFileSystemType type;
        TVolumeItem* root;
        ~Restore() {
            r.analyseVolume = volume;
            r.analyseVolumeType = type;
            r.setRootItem(root);
            r.leftOverFolders = {};
            r.olderVolumeNotes = {};
        }
    } restore{r, r.analyseVolume, r.analyseVolumeType, r.getRootItem()};
    TVolumeItem* const scanRoot = restore.root;
    // The folders a partition's walk leaves are for the walk of the bytes outside the partitions, the last region.
    const bool outsideLast = regions.back().folder.empty();
    bool first = true;
    bool cancelled = false;
    for (const TScanRegion& region : regions) {
        // Behind a cancelled walk, a partition's region is not walked: its end steps list what its volume holds,
        // as the scan of the partition cancelled before its walk does. The bytes outside the partitions hold
        // nothing a region finds without walking.
        if (cancelled && region.folder.empty()) continue;
        TVolumeItem* root = scanRoot;
        if (!region.folder.empty() && scanRoot != nullptr) {
            region.volume->createRootItem(region.folder);
            root = region.volume->rootItem;
            root->flags |= scanRoot->flags & (TVolumeItem::DELETED | TVolumeItem::LOST);
            if (!scanRoot->addChild(root)) {
                r.logf(LL_ERROR, "scan region %s: its folder could not be added; not walked", {region.folder});
                delete root;
                continue;
            }
        }
        r.setRootItem(root);
        r.leftOverFolders.give = outsideLast && !region.folder.empty();
        r.olderVolumeNotes.keep = true;
        r.analyseVolume = region.volume;
        r.analyseVolumeType = region.volumeType;
        r.logf(LL_REPORT, "-------------- scan region %s: bytes %d - %d, analysed volume %s ----------------",
               {region.folder.empty() ? std::string("outside the partitions") : region.folder, region.first, region.end,
                region.volume != nullptr ? region.volume->className() : "none"});
        TLogIndent indent;
        const bool stopped = r.scanRegion(region, first);
        first = false;
        if (!stopped) continue;
        if (!r.cancelPhase.taken || r.stopRequested()) {
            r.log(LL_INFO, "the walk was stopped: no later region is walked");
            break;
        }
        if (!cancelled) r.log(LL_INFO, "the walk was cancelled: no later region is walked, each later partition's volume is listed");
        cancelled = true;
    }
}
