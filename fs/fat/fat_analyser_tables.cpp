#include "fs/fat/fat_analyser.h"

// The FAT analyser's choice of a rebuilt volume's FAT: the FATs the scan saw or that the blocks before the data
// area hold, their layout (isOwnFat), the layout a boot sector the scan passed over names, and the agreement of
// their chains with the folders found (TFatTableCheck).

#include <algorithm>
#include <optional>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/recovery.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"
#include "foundation/byte_view.h"
#include "foundation/logger.h"

namespace {

// No FAT of a volume lies further before its data area than two FATs of its clusters (4 bytes each at most) and
// a FAT12/16 root region (65535 entries) behind them; and none is looked for further back than this.
constexpr int64_t kRootRegionRoom = TFATAnalyser::kRootRegionRoom;
constexpr int64_t kMaxFatRoom = int64_t{256} << 20;
// What findFatsBefore reads at once, and the bytes behind each block start that the FAT tests see.
constexpr int64_t kFatProbePiece = int64_t{1} << 20;
constexpr int64_t kFatProbeView = 65536;
// A FAT may be larger than the entries of its volume's clusters need: formatting tools round its size up. One of
// more than twice that and this much is another volume's.
constexpr int64_t kFatSizeSlack = 65536;

// The entry 0 of a FAT: the media descriptor in its low byte.
bool isMediaDescriptorByte(int64_t b) { return b == 0xF0 || (b >= 0xF8 && b <= 0xFE); }
// The entries of the type with every bit set, and entry 1's flag bits (clean shut-down, no disk error).
int64_t allOnes(TFatType type) { return type == FAT12 ? 0xFFF : type == FAT16 ? 0xFFFF : 0x0FFFFFFF; }
int64_t entryOneFlags(TFatType type) { return type == FAT12 ? 0 : type == FAT16 ? 0xC000 : 0x0C000000; }
// The highest cluster number a FAT of the type can name.
int64_t highestCluster(TFatType type) { return type == FAT12 ? 0xFF6 : type == FAT16 ? 0xFFF6 : 0x0FFFFFF6; }

}  // namespace

void TFATAnalyser::chooseTable(TFATVolume& volume, const std::vector<const TFATDir*>& folders) {
    // The FATs the scan saw before the data area, the nearest first; then those that reading the blocks before the
    // data area finds.
    const int64_t dataOfs = volume.diskOffset + volume.VolDataOfs;
    const auto nearestFirst = [](const auto& a, const auto& b) { return a.second > b.second; };
    std::vector<std::pair<TFatType, int64_t>> candidates;
    for (const auto& f : fatList)
        if (f.second < dataOfs) candidates.push_back(f);
    std::stable_sort(candidates.begin(), candidates.end(), nearestFirst);
    std::optional<std::pair<TFatType, int64_t>> own;
    for (const auto& c : candidates) {
        if (isOwnFat(volume, c.first, c.second, folders)) {
            own = c;
            break;
        }
    }
    std::vector<std::pair<TFatType, int64_t>> before;
    if (!own && findFatsBefore(volume, before)) {
        std::stable_sort(before.begin(), before.end(), nearestFirst);
        for (const auto& c : before) {
            if (std::find(candidates.begin(), candidates.end(), c) != candidates.end()) continue;  // refused
            if (isOwnFat(volume, c.first, c.second, folders)) {
                own = c;
                break;
            }
        }
    }
    if (own) volume.fat = std::make_unique<TFAT>(&volume, 1, 0, own->second - volume.diskOffset, own->first);
}

std::vector<std::unique_ptr<TFATVolume>> TFATAnalyser::bootSectorVolumes(std::vector<std::unique_ptr<TFATVolume>>& olderOnes) {
    std::vector<std::unique_ptr<TFATVolume>> named;
    TDisk* disk = recovery->disk;
    if (disk == nullptr || bootSectors.empty()) return named;
    // The volumes the boot sectors name: one at each boot sector, and, for a FAT32 backup boot sector, one that
    // begins as many sectors before it as the backup says (its first sector may be lost). Each start once, read
    // with its own first sector where that was seen.
    std::map<int64_t, int64_t> bootAt;  // volume start -> volume offset of the boot sector to read
    for (int64_t at : bootSectors) bootAt[at] = 0;
    for (int64_t at : bootSectors) {
        uint8_t sector[TFatBootSector::Size];
        TFatBootSector bs;
        if (!disk->read(TFatBootSector::Size, sector, at) || !TFatBootSector::decode(TByteView(sector, sizeof sector), bs))
            continue;
        const int64_t back = int64_t{bs.backupBootSector} * bs.bytesPerSector;
        if (bs.isFat32Layout() && back > 0 && back <= at) bootAt.emplace(at - back, back);
    }
    // A sector among the structures that a volume in use keeps in front of its allocation block 0 (its boot sector,
    // its FAT32 backup) names that volume alone: read as naming a volume that begins elsewhere, it would make one
    // that never was.
    const TPresentVolumes* inUse = recovery->presentVolumes.get();
    const auto namesAnotherThanItsOwn = [&](int64_t start, int64_t boot) {
        if (inUse == nullptr) return false;
        for (const TPresentVolumes::Present& p : inUse->volumes()) {
            const TVolume& v = *p.volume;
            if (p.shift == 0 && v.disk == disk && boot >= v.diskOffset && boot < v.allocBlockZeroOffset && start != v.diskOffset)
                return true;
        }
        return false;
    };
    std::vector<std::unique_ptr<TFATVolume>> mounted;
    for (const auto& [start, bootOfs] : bootAt) {
        if (namesAnotherThanItsOwn(start, start + bootOfs)) continue;
        auto trial = std::make_unique<TFATVolume>(disk, recovery->scanParams.get());
        trial->setDiskOffset(start);
        if (trial->diskOffset != start) continue;
        trial->bootSectorOfs = bootOfs;
        if (!trial->mount(false) || !trial->fat) continue;
        bool itself = false;
        if (!outsideVolumesInUse(*trial, start + bootOfs, &itself)) {
            if (!itself) olderOnes.push_back(std::move(trial));
            continue;
        }
        mounted.push_back(std::move(trial));
    }
    // Among themselves, of two whose extents overlap, the one made later is taken and the other is an older
    // volume's (olderThan). One that a live file of the other holds, in order, is that file's content (a card image
    // kept in a file) and overlaps nothing.
    const auto extentOf = [](const TFATVolume& v) {
        return std::pair<int64_t, int64_t>{v.diskOffset, v.diskOffset + int64_t{v.blockCount} * v.bytesPerSector};
    };
    // A FAT of the volume's own begins with the media entry.
    const auto mediaFirst = [](TFATVolume& v) { return (v.fat->getEntry(0) & 0xF0) == 0xF0; };
    std::vector<bool> older(mounted.size(), false);
    // An older volume names nothing: a volume is found older only by one that is not (rounds until none changes).
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < mounted.size(); ++i) {
            if (older[i]) continue;
            const auto [start, end] = extentOf(*mounted[i]);
            const int64_t boot = start + mounted[i]->bootSectorOfs;
            for (size_t j = 0; j < mounted.size() && !older[i]; ++j) {
                const auto [otherStart, otherEnd] = extentOf(*mounted[j]);
                if (j == i || older[j] || otherStart == start) continue;
                // One sector read both as a boot sector and as a FAT32 backup: the volume whose FAT begins where the
                // sector says is the one it names (of two alike, the one it begins).
                if (boot == otherStart + mounted[j]->bootSectorOfs) {
                    const bool own = mediaFirst(*mounted[i]), otherOwn = mediaFirst(*mounted[j]);
                    older[i] = own != otherOwn ? !own : mounted[i]->bootSectorOfs > 0;
                    changed = changed || older[i];
                    continue;
                }
                if (start >= otherEnd || end <= otherStart) continue;
                if (mounted[j]->holdsInOneLiveFile(start, end) || mounted[i]->holdsInOneLiveFile(otherStart, otherEnd))
                    continue;
                std::string why;
                if (!olderThan(*mounted[i], *mounted[j], why)) continue;
                logf(LL_INFO, "the volume of the boot sector at %d is older than the volume of the boot sector at %d (%s): not in use",
                     {boot, otherStart + mounted[j]->bootSectorOfs, why});
                older[i] = true;
                changed = true;
            }
        }
    }
    for (size_t i = 0; i < mounted.size(); ++i)
        (older[i] ? olderOnes : named).push_back(std::move(mounted[i]));
    return named;
}

bool TFATAnalyser::olderThan(TFATVolume& a, TFATVolume& b, std::string& why) {
    TDisk* disk = recovery->disk;
    const int64_t blockSize = disk != nullptr ? std::max(disk->getBlockSize(), 1) : 512;
    // Whether the volume's FAT gives the cluster that holds the disk byte to a file or folder.
    const auto holds = [](TFATVolume& v, int64_t at) {
        const int64_t data = v.diskOffset + v.VolDataOfs;
        const int64_t cs = v.clusterSize();
        if (cs <= 0 || at < data) return false;
        const int64_t cluster = (at - data) / cs + 2;
        return v.isValidCluster(cluster) && v.isAllocationBlockUsed(cluster);
    };
    // The latest time of an entry not marked deleted in the folders found where the volume's layout puts them.
    const auto latest = [&](TFATVolume& v) {
        const int64_t data = v.diskOffset + v.VolDataOfs;
        const int64_t cs = v.clusterSize();
        int64_t newest = 0;
        if (cs <= 0 || cs % blockSize != 0 || data % blockSize != 0) return newest;
        for (const auto& d : dirList) {
            if (d->currentDirCluster == 0 || d->diskBlock != (data + (int64_t{d->currentDirCluster} - 2) * cs) / blockSize)
                continue;
            for (const auto& item : d->items)
                if (!item->isDeleted()) newest = std::max<int64_t>({newest, item->modificationTime, item->creationTime});
        }
        return newest;
    };
    const int64_t bootA = a.diskOffset + a.bootSectorOfs;
    const int64_t bootB = b.diskOffset + b.bootSectorOfs;
    // Formatting writes a boot sector over what lies there: one that lies in a cluster the other's FAT gives to a file
    // or folder was written after that file.
    const bool aOverB = holds(b, bootA), bOverA = holds(a, bootB);
    if (aOverB != bOverA) {
        why = bOverA ? "its boot sector lies where a file of the other was" : "the other's boot sector lies where its file was";
        return bOverA;
    }
    const int64_t timeA = latest(a), timeB = latest(b);
    if (timeA > 0 && timeB > 0 && timeA != timeB) {
        why = timeA < timeB ? "its entries are older" : "the other's entries are older";
        return timeA < timeB;
    }
    // Nothing tells: the one whose boot sector lies inside the other's extent.
    const bool aInside = bootA > b.diskOffset && bootA < b.diskOffset + int64_t{b.blockCount} * b.bytesPerSector;
    const bool bInside = bootB > a.diskOffset && bootB < a.diskOffset + int64_t{a.blockCount} * a.bytesPerSector;
    why = "its boot sector lies inside the other";
    return aInside && !bInside;
}

void TFATAnalyser::takeBootSectorLayouts(const std::vector<TFATVolume*>& order,
                                         const std::vector<std::unique_ptr<TFATVolume>>& named,
                                         std::map<TFATVolume*, std::vector<TFATDir*>>& volumeDirs,
                                         std::set<TFATVolume*>& present,
                                         std::map<TFATVolume*, std::pair<int64_t, int64_t>>& extents) {
    for (TFATVolume* v : order) {
        if (present.count(v) != 0) continue;
        std::vector<const TFATDir*> folders;
        for (TFATDir* d : volumeDirs[v])
            if (d->currentDirCluster != 0) folders.push_back(d);
        for (const auto& layout : named) {
            if (layout->diskOffset + layout->VolDataOfs != v->diskOffset + v->VolDataOfs ||
                layout->clusterSize() != v->clusterSize())
                continue;
            const TFAT& fat = *layout->fat;
            TFAT table(v, fat.fatCount, fat.fatSize, fat.fatOfs + layout->diskOffset - v->diskOffset, fat.fatType);
            const TFatTableCheck check(*v, folders, scanTrace);
            for (int32_t copy = 1; copy <= std::max(fat.fatCount, 1); ++copy) {
                table.useFat = copy;
                const TFatTableVerdict verdict = check.check(table);
                logf(LL_INFO, "boot sector of the volume at %d, FAT %d, for volume %s: %d of %d files and %d of %d folders disagree%s",
                     {layout->diskOffset, copy, v->name, verdict.disagreeingFiles, verdict.files, verdict.disagreeingFolders,
                      verdict.folders, verdict.finished ? "" : "; the check could not be finished"});
                if (!verdict.agreesWithMost()) continue;
                v->takeLayoutOf(*layout);
                v->fat->useFat = copy;
                present.insert(v);
                extents[v] = {layout->diskOffset, layout->diskOffset + int64_t{layout->blockCount} * layout->bytesPerSector};
                logf(LL_INFO, "volume %s takes the layout of the boot sector of the volume at %d", {v->name, layout->diskOffset});
                break;
            }
            if (present.count(v) != 0) break;
        }
    }
}

bool TFATAnalyser::outsideVolumesInUse(TFATVolume& named, int64_t bootAt, bool* itself) {
    const TPresentVolumes* inUse = recovery->presentVolumes.get();
    if (inUse == nullptr) return true;
    const int64_t start = named.diskOffset;
    const int64_t end = start + int64_t{named.blockCount} * named.bytesPerSector;
    TVolume* holder = inUse->overlapping(bootAt, bootAt + TFatBootSector::Size);
    if (holder == nullptr) holder = inUse->overlapping(start, end);
    if (holder == nullptr) return true;
    // A volume in use names itself again (its FAT32 backup boot sector): it is read as that volume.
    if (holder->diskOffset == start) {
        if (itself != nullptr) *itself = true;
        return false;
    }
    // A volume in use one of whose live files holds it: a card image kept in a file.
    if (inUse->holdsAsContent(start, end)) return true;
    logf(LL_INFO, "the boot sector at %d names a volume that overlaps the volume in use at %d: an older volume's, not in use",
         {bootAt, holder->diskOffset});
    return false;
}

bool TFATAnalyser::findFatsBefore(const TFATVolume& volume, std::vector<std::pair<TFatType, int64_t>>& found) {
    TDisk* disk = recovery->disk;
    if (disk == nullptr || disk->getBlockSize() <= 0) return false;
    const int64_t blockSize = disk->getBlockSize();
    const int64_t diskSize = disk->getBlockCount() * blockSize;
    const int64_t dataOfs = volume.diskOffset + volume.VolDataOfs;
    const int64_t end = std::min(dataOfs, diskSize);
    if (end <= 0) return false;
    const int64_t room = std::min(2 * 4 * (int64_t{volume.countOfClusters} + 2) + kRootRegionRoom, kMaxFatRoom);
    const int64_t from = std::max<int64_t>(0, dataOfs - room) / blockSize * blockSize;
    if (from >= end) return false;
    logf(LL_INFO, "looking for the FAT of volume %s in the blocks before its data area: %d - %d", {volume.name, from, end});
    std::vector<uint8_t> buffer(static_cast<size_t>(kFatProbePiece + kFatProbeView));
    bool any = false;
    for (int64_t at = from; at < end; at += kFatProbePiece) {
        const int64_t want = std::min<int64_t>(kFatProbePiece + kFatProbeView, diskSize - at);
        if (!disk->read(static_cast<uint32_t>(want), buffer.data(), at)) {
            // Block by block: a block that cannot be read reads as zeros, which start no FAT.
            int64_t failed = 0;
            for (int64_t b = 0; b < want; b += blockSize) {
                const int64_t n = std::min(blockSize, want - b);
                uint8_t* p = buffer.data() + b;
                if (!disk->read(static_cast<uint32_t>(n), p, at + b)) {
                    std::fill(p, p + n, uint8_t{0});
                    ++failed;
                }
            }
            logf(LL_WARNING, "could not read %d blocks of the blocks at %d", {failed, at});
        }
        for (int64_t b = 0; b < kFatProbePiece && at + b < end; b += blockSize) {
            // A FAT begins with its media descriptor, 0xF0 or above; the tests are the scan's (scanBlock).
            if (buffer[static_cast<size_t>(b)] < 0xF0) continue;
            const TByteView view(buffer.data() + b, static_cast<size_t>(std::min(kFatProbeView, want - b)));
            bool signature;
            uint32_t maxCluster;
            TFatType type;
            if (isFatStart(view) && guessFatType(view, signature, maxCluster, type)) {
                found.emplace_back(type, at + b);
                any = true;
            }
        }
    }
    return any;
}

bool TFATAnalyser::isOwnFat(TFATVolume& volume, TFatType type, int64_t fatOfs, const std::vector<const TFATDir*>& folders) {
    const int64_t cs = volume.clusterSize();
    const int64_t gap = volume.diskOffset + volume.VolDataOfs - fatOfs;
    if (cs <= 0 || gap <= 0 || (type != FAT12 && type != FAT16 && type != FAT32)) return false;
    const auto refuse = [&](const char* why) {
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "%s at %d is not the FAT of volume %s: %s", {FatTypeName(type), fatOfs, volume.name, why});
        return false;
    };
    TFAT table(&volume, 1, 0, fatOfs - volume.diskOffset, type);
    // A table's first sector: a sector inside one may begin with end marks whose low byte is a media descriptor.
    const int64_t e0 = table.getEntry(0);
    const int64_t e1 = table.getEntry(1);
    if (!isMediaDescriptorByte(e0 & 0xFF) || (e0 | 0xFF) != allOnes(type) || (e1 | entryOneFlags(type)) != allOnes(type))
        return refuse("no table begins there");

    // The clusters of the live items: the type must name them, and the table hold their entries.
    int64_t highest = 2;
    for (const TFATDir* d : folders)
        for (const auto& item : d->items)
            if (!item->isDeleted() && volume.isValidCluster(item->dataCluster))
                highest = std::max<int64_t>(highest, item->dataCluster);
    if (highest > highestCluster(type)) return refuse("its entries are too narrow for the volume's clusters");
    const int64_t width = type == FAT32 ? 4 : 2;
    const int64_t need = static_cast<int64_t>(fatEntryPosition(type, static_cast<uint64_t>(highest))) + width;
    const int64_t sector = volume.bytesPerSector > 0 ? volume.bytesPerSector : 512;
    const int64_t entries = int64_t{volume.countOfClusters} + 2;
    const int64_t most =
        2 * ((static_cast<int64_t>(fatEntryPosition(type, static_cast<uint64_t>(entries))) + width + sector - 1) / sector * sector) +
        kFatSizeSlack;
    // This table and the copies behind it (one or two in all) fill the room up to the data area, less a root
    // region below 32 bits.
    const int64_t rootRoom = type == FAT32 ? 0 : kRootRegionRoom;
    bool fits = false;
    for (int64_t copies = 1; copies <= 2 && !fits; ++copies)
        fits = gap / copies >= need && std::max<int64_t>(0, gap - rootRoom) / copies <= most;
    if (!fits) return refuse("it does not lie where the volume's FATs lie");

    const TFatTableVerdict verdict = TFatTableCheck(volume, folders, scanTrace).check(table);
    logf(LL_INFO, "%s at %d for volume %s: %d of %d files and %d of %d folders disagree%s",
         {FatTypeName(type), fatOfs, volume.name, verdict.disagreeingFiles, verdict.files, verdict.disagreeingFolders,
          verdict.folders, verdict.finished ? "" : "; the check could not be finished"});
    if (!verdict.finished) return refuse("its chains could not all be followed");
    if (!verdict.agrees()) return refuse(verdict.reason.c_str());
    return true;
}
