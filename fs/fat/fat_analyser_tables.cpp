#include "fs/fat/fat_analyser.h"

// The FAT analyser's choice of the FAT of a rebuilt volume that no boot sector lays out: the FATs the scan saw or
// that the blocks before the data area hold, their layout (isOwnFat), and the agreement of their chains with the
// folders found (TFatTableCheck). The layouts that boot sectors name are fat_analyser_boot_sectors.cpp's.

#include <algorithm>
#include <optional>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/recovery.h"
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
    if (!table.beginsLikeTable()) return refuse("no table begins there");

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
