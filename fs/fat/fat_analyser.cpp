#include "fs/fat/fat_analyser.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"
#include "foundation/byte_order.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"

namespace {

// The engine option with which a lost-file scan turns deleted entries into items too.
constexpr uint64_t kParseDeletedInLostFileScans = 0x2;
// Directories found at most this far (bytes) before a volume's data area still belong to it: a FAT12/16 root
// region of up to 32 entries.
constexpr int64_t kOrphanReach = 1024;

// No FAT of a volume lies further before its data area than two FATs of its clusters (4 bytes each at most) and
// a FAT12/16 root region (65535 entries) behind them; and none is looked for further back than this.
constexpr int64_t kRootRegionRoom = 65536 * 32;
constexpr int64_t kMaxFatRoom = int64_t{256} << 20;
// What findFatsBefore reads at once, and the bytes behind each block start that the FAT tests see.
constexpr int64_t kFatProbePiece = int64_t{1} << 20;
constexpr int64_t kFatProbeView = 65536;
// A FAT may be larger than the entries of its volume's clusters need: formatting tools round its size up. One of
// more than twice that and this much is another volume's.
constexpr int64_t kFatSizeSlack = 65536;
// The chains isOwnFat follows for one table: at most this many items and FAT entries.
constexpr int32_t kChainCheckItems = 256;
constexpr int64_t kChainCheckSteps = int64_t{1} << 20;

// The entry 0 of a FAT: the media descriptor in its low byte.
bool isMediaDescriptorByte(int64_t b) { return b == 0xF0 || (b >= 0xF8 && b <= 0xFE); }
// The entries of the type with every bit set, and entry 1's flag bits (clean shut-down, no disk error).
int64_t allOnes(TFatType type) { return type == FAT12 ? 0xFFF : type == FAT16 ? 0xFFFF : 0x0FFFFFFF; }
int64_t entryOneFlags(TFatType type) { return type == FAT12 ? 0 : type == FAT16 ? 0xC000 : 0x0C000000; }
// The highest cluster number a FAT of the type can name.
int64_t highestCluster(TFatType type) { return type == FAT12 ? 0xFF6 : type == FAT16 ? 0xFFF6 : 0x0FFFFFF6; }

bool isBlocksPerCluster(int64_t k) { return k >= 1 && k <= 128 && (k & (k - 1)) == 0; }

// Whether the volume's root directory lists a deleted entry.
bool rootListsDeleted(TFATVolume& volume) {
    TFATDirParser parser(&volume, true, true, volume.rootDirOfs, volume.rootDirCluster,
                         static_cast<uint32_t>(volume.clusterSize()));
    return std::any_of(parser.records.begin(), parser.records.end(),
                       [](const auto& r) { return r->item != nullptr && r->item->isDeleted(); });
}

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

}  // namespace

TFATDir::TFATDir(uint32_t currentDirCluster, uint32_t parentDirCluster, int64_t diskBlock)
    : TFoundFolderRecord("TFATDir"),
      currentDirCluster(currentDirCluster),
      parentDirCluster(parentDirCluster),
      diskBlock(diskBlock) {
    items.reserve(16);
}

TFATDir::~TFATDir() = default;

TFATAnalyser::TFATAnalyser(TRecovery* recovery, const char* className) : TAbstractAnalyser(recovery, className) {
    dirList.reserve(16);
    fatList.reserve(16);
}

TFATAnalyser::~TFATAnalyser() = default;

int32_t TFATAnalyser::getPreferredAnalyseSize() {
    TVolume* v = recovery->analyseVolume;
    return v != nullptr && v->getAllocBlockSize() > 0 ? v->getAllocBlockSize() : 512;
}

void TFATAnalyser::scanBegin() {
    if (recovery->scanType == scanDeletedFiles)
        DefaultParseDeleted = true;
    else if (recovery->scanType == scanLostFiles)
        DefaultParseDeleted = recovery->getOption(kParseDeletedInLostFileScans);
    else
        DefaultParseDeleted = false;
    const int64_t blocks = recovery->disk != nullptr ? recovery->disk->getBlockCount() : 0;
    MaxClusterCount = static_cast<uint32_t>(std::clamp<int64_t>(blocks, 0, UINT32_MAX));
    TVolume* v = recovery->analyseVolume;
    if (v != nullptr && v->disk != nullptr && v->getAllocBlockSize() > 0) {
        const int64_t bytes = v->disk->getBlockCount() * v->disk->getBlockSize();
        MaxClusterCount = static_cast<uint32_t>(std::clamp<int64_t>(bytes / v->getAllocBlockSize(), 0, UINT32_MAX));
    }
    scanSkipOfs = 0;
    logf(LL_INFO, "DefaultParseDeleted=%d, MaxClusterCount=%d", {DefaultParseDeleted ? 1 : 0, MaxClusterCount});
}

void TFATAnalyser::scan() {
    const TDataBlock& chunk = *recovery->dataBlock;
    const auto* buffer = static_cast<const uint8_t*>(chunk.memory());
    const int32_t size = chunk.getSize();
    if (buffer == nullptr || size < 512 || size < static_cast<int64_t>(recovery->ScanEngineBlockSize)) {
        log(LL_DEBUG, "buf too small! nothing to do!");
        return;
    }
    if (recovery->scanType == scanLostVolumes)
        scanLostVolume(buffer, size);
    else
        scanBlock(buffer, size);
}

void TFATAnalyser::scanLostVolume(const uint8_t* buffer, int32_t size) {
    if (std::find(backupBootBlocks_.begin(), backupBootBlocks_.end(), recovery->ScanDiskBlock) != backupBootBlocks_.end()) {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "backup boot sector of a lost volume at block: %d", {recovery->ScanDiskBlock});
        return;
    }
    if (!isFatBootSector(buffer, size, recovery->ScanDiskOfs)) return;
    TFATVolume volume(recovery->disk, recovery->scanParams.get());
    volume.setDiskOffset(recovery->ScanDiskOfs);
    if (volume.mount(true)) addLostPartition(volume);
}

void TFATAnalyser::addLostPartition(TFATVolume& volume) {
    TDisk* disk = recovery->disk;
    const int64_t blockSize = disk->getBlockSize();
    const int64_t diskBlocks = disk->getBlockCount();
    const int64_t first = recovery->ScanDiskBlock;
    if (blockSize <= 0 || first >= diskBlocks) return;
    // The volume's bytes (its sectors, of the size its boot sector gives) in whole disk blocks, within the disk.
    const int64_t volumeBytes = int64_t{volume.blockCount} * volume.bytesPerSector;
    const int64_t last = std::min(first + (volumeBytes + blockSize - 1) / blockSize - 1, diskBlocks - 1);
    TDisk* base = disk->getBaseDisk();
    std::unique_ptr<TDisk> partition = std::make_unique<TPartition>(volume.name, base, first, last);
    partition->setLostPartition(true);
    TDisk* added = partition.get();
    if (volume.bootBCopyLoc > first) backupBootBlocks_.push_back(volume.bootBCopyLoc);
    if (!disk->addPartition(partition)) return;  // the same partition was found before
    logf(LL_INFO, "adding lost volume at block: %d", {first});
    notifyItemFound(added);
    recovery->fireDiskListChanged();
}

bool TFATAnalyser::isFatBootSector(const uint8_t* buffer, int32_t size, int64_t diskOfs) {
    if (buffer == nullptr || size < 512) return false;
    const TByteView sector(buffer, 512);
    if (sector.u8(0x1FE) != 0x55 || sector.u8(0x1FF) != 0xAA) return false;
    const uint16_t bps = sector.le16(0x0B);
    if (bps == 0 || bps % 512 != 0 || sector.u8(0x0D) == 0) return false;
    const uint8_t fats = sector.u8(0x10);
    if (fats != 1 && fats != 2) return false;
    TFATVolume trial(recovery->disk, recovery->scanParams.get());
    logf(LL_INFO, "potential fat boot sector at %d", {diskOfs});
    trial.setDiskOffset(diskOfs);
    return trial.mount(false);
}

bool TFATAnalyser::passesOver(const uint8_t* buffer, int32_t size, int64_t ofs) const {
    if (buffer[0] == FatEntryEnd) return true;
    if (buffer[0] >= 0xF0 && isFatStart(TByteView(buffer, static_cast<size_t>(size)))) return false;
    return ofs < scanSkipOfs || !mayHoldDirEntries(TByteView(buffer, recovery->ScanEngineBlockSize), MaxClusterCount);
}

void TFATAnalyser::scanBlock(const uint8_t* buffer, int32_t size) {
    // Most chunks, and most of the blocks behind them in memory, are passed over: the scan need not hand
    // those over.
    const bool quiet = recovery->passOverQuietBlocks(quietUntil, FatDirEntrySize, [this, size](const uint8_t* p, int64_t, int64_t at) {
        // The usual answers at once, below the bytes of a FAT's start ("." entries aside): the end marker,
        // attribute bits that no entry has, or a short-name entry whose cluster lies behind the volume's.
        if (p[0] < 0xF0 && p[0] != '.') {
            if (p[0] == FatEntryEnd) return true;
            const uint8_t attributes = p[0x0B];
            if ((attributes & 0xC0) != 0) return true;
            const uint32_t cluster = uint32_t{Le16(p + 0x14)} << 16 | Le16(p + 0x1A);
            if ((attributes & 0x0F) != FatAttrLongName && cluster >= MaxClusterCount) return true;
        }
        return passesOver(p, size, at);
    });
    if (quiet) return;
    // A first byte of 0 starts neither a FAT (its media descriptor) nor directory entries (the end marker).
    if (buffer[0] == FatEntryEnd) return;
    // A FAT begins with its media descriptor, 0xF0 or above.
    if (buffer[0] >= 0xF0 && isFatStart(TByteView(buffer, static_cast<size_t>(size)))) {
        scanFatStart(buffer, size);
        return;
    }
    if (recovery->ScanDiskOfs < scanSkipOfs) return;
    // Most chunks fail on their first entry's attribute, cluster or date bytes.
    if (!mayHoldDirEntries(TByteView(buffer, recovery->ScanEngineBlockSize), MaxClusterCount)) return;
    scanDirChunk(buffer, size);
}

[[gnu::noinline]] void TFATAnalyser::scanFatStart(const uint8_t* buffer, int32_t size) {
    const TByteView chunk(buffer, static_cast<size_t>(size));
    bool signature;
    uint32_t maxCluster;
    TFatType type;
    if (guessFatType(chunk, signature, maxCluster, type)) {
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "%s begin at block %d (ofs %d)", {FatTypeName(type), recovery->ScanDiskBlock, recovery->ScanDiskOfs});
        fatList.emplace_back(type, recovery->ScanDiskOfs);
    }
}

[[gnu::noinline]] void TFATAnalyser::scanDirChunk(const uint8_t* buffer, int32_t size) {
    const TByteView chunk(buffer, static_cast<size_t>(size));
    const uint32_t step = recovery->ScanEngineBlockSize;
    const int32_t code = checkDirBuffer(chunk.sub(0, step), MaxClusterCount);
    if (code == 0) {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "dir at block %d", {recovery->ScanDiskBlock});
        TFATDirParser parser(recovery->analyseVolume, true, DefaultParseDeleted, recovery->ScanDiskOfs, 0, step);
        scanSkipOfs = parser.dataOfs;
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "currentDirCluster=%d, parentDirCluster=%d", {parser.currentDirCluster, parser.parentDirCluster});
        if (parser.records.empty()) return;
        auto dir = std::make_unique<TFATDir>(parser.currentDirCluster, parser.parentDirCluster, recovery->ScanDiskBlock);
        notifyItemFound(dir.get());
        for (auto& record : parser.records) {
            std::unique_ptr<TFATVolumeItem> item(record->takeItem());
            if (!item) continue;
            notifyItemFound(item.get());
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "child: %s , cluster=%d", {item->name, item->dataCluster});
            dir->items.push_back(std::move(item));
        }
        dirList.push_back(std::move(dir));
        return;
    }
    if (isDotDirBuffer(chunk) && wouldLog(LL_DEBUG)) {
        logf(LL_DEBUG, "*** no dir entries found at block: %d", {recovery->ScanDiskBlock});
        if (GetLogger() != nullptr) GetLogger()->logData("*** not detected", buffer, 512);
    }
}

void TFATAnalyser::scanEnd() {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "dirList size: %d", {static_cast<int64_t>(dirList.size())});
    if (recovery->scanType == scanLostFiles || recovery->scanType == scanDeletedFiles) buildVolumes();
    // Directories no volume took go with their items.
    dirList.clear();
}

// 1. A folder that lies where the mounted FAT volume's geometry (a deleted-file scan) or a volume rebuilt so far
//    puts its "." cluster joins that volume (the mounted geometry's is rebuilt on the first such folder).
// 2. Pairs: two found folders A and B with clusters a != b at disk blocks A.diskBlock and B.diskBlock imply
//    k = (A.diskBlock - B.diskBlock) / (a - b) disk blocks per cluster (a power of two up to 128) and cluster 2
//    at block A.diskBlock - (a - 2) x k (on the disk). Each such start is one rebuilt volume; both folders join
//    it. A's further pairs may place further folders, in the volumes they imply. Pairs whose block distance is
//    a whole multiple of their cluster distance are taken first, then those where k is rounded toward zero;
//    a folder that fits a volume already made is never paired into another one.
// 3. Root directories (no "." entry) join the volume whose data area begins nearest behind them (at most
//    kOrphanReach bytes before it), unless they lie where another volume's FAT12/16 root region lies.
// 4. Each volume takes the nearest FAT found before its data area that is its own (isOwnFat; none: its items
//    read contiguously), then its folders' items are linked into its tree.
// The volume of the mounted geometry is the mounted volume seen by the scan: it takes that volume's FAT and lists
// its root directory (made for that alone when the root holds a deleted entry the scan looks for); folders
// found inside that root are the root itself and join nothing. A volume none of whose FATs the scan saw (it
// began behind them, or took a table's start for none: the test of a scan step sees a chunk alone) reads the
// blocks before its data area for its own (findFatsBefore).
void TFATAnalyser::buildVolumes() {
    TDisk* disk = recovery->disk;
    if (disk == nullptr) return;
    const int64_t blockSize = std::max(disk->getBlockSize(), 1);
    const int64_t diskBlocks =
        recovery->analyseVolume != nullptr && recovery->analyseVolume->disk != nullptr
            ? recovery->analyseVolume->disk->getBlockCount()
            : disk->getBlockCount();
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "comparing %d items...", {static_cast<int64_t>(dirList.size())});

    std::vector<TFATDir*> orphanedDirList;
    std::map<TFATVolume*, std::vector<TFATDir*>> volumeDirs;
    std::map<int64_t, TFATVolume*> volumeOfStart;
    std::vector<int64_t> starts;
    std::vector<bool> placed(dirList.size(), false);

    // The mounted FAT volume's data area on the scanned disk, when its geometry is one a pair could imply, and the
    // volume rebuilt there once made.
    int64_t mountedStart = -1;
    int64_t mountedK = 0;
    TFATVolume* mountedVolume = nullptr;
    TFATVolume* layoutVolume = nullptr;
    if (auto* mounted = dynamic_cast<TFATVolume*>(recovery->analyseVolume);
        mounted != nullptr && mounted->disk == disk && mounted->hasFlag(TVolume::flag_mountSuccess) &&
        !mounted->hasFlag(TVolume::flag_fsreconstructed)) {
        const int64_t dataOfs = mounted->diskOffset + mounted->VolDataOfs;
        const int64_t cluster = mounted->clusterSize();
        if (dataOfs >= 0 && dataOfs % blockSize == 0 && cluster % blockSize == 0 && isBlocksPerCluster(cluster / blockSize)) {
            mountedStart = dataOfs / blockSize;
            mountedK = cluster / blockSize;
            mountedVolume = mounted;
        }
    }
    // The volume for a data area start (disk block) and blocks per cluster: the one made before, or a new one.
    auto volumeFor = [&](int64_t start, int64_t k) -> TFATVolume* {
        TFATVolume*& volume = volumeOfStart[start];
        if (volume != nullptr) return volume;
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "new FAT volume - dirfirstDataBlk=%d", {start});
        volume = dynamic_cast<TFATVolume*>(recovery->addVolume(fsFAT, nullptr));
        if (volume == nullptr) {
            volumeOfStart.erase(start);
            return nullptr;
        }
        volume->setFlag(static_cast<int32_t>(TVolume::flag_fsreconstructed), true);
        volume->VolDataOfs = start * blockSize;
        volume->setAllocBlockSize(static_cast<int32_t>(k * blockSize));
        volume->parseDeleted = DefaultParseDeleted;
        volume->mount(false, true, true);
        if (mountedVolume != nullptr && start == mountedStart && k == mountedK) {
            volume->takeLayoutOf(*mountedVolume);
            layoutVolume = volume;
        }
        recovery->fireRecoveryItemFound(recovery->getRootItem());
        starts.push_back(start);
        volumeDirs[volume];
        return volume;
    };
    auto fits = [](const TFATDir* d, int64_t start, int64_t k) {
        return d->currentDirCluster != 0 && d->diskBlock == start + (int64_t{d->currentDirCluster} - 2) * k;
    };
    // A volume made so far whose geometry puts the folder where it was found, else none.
    auto knownVolumeOf = [&](const TFATDir* d) -> TFATVolume* {
        for (int64_t start : starts) {
            TFATVolume* v = volumeOfStart[start];
            if (fits(d, start, v->clusterSize() / blockSize)) return v;
        }
        return nullptr;
    };
    auto fitsKnown = [&](const TFATDir* d) {
        return knownVolumeOf(d) != nullptr || (mountedStart >= 0 && fits(d, mountedStart, mountedK));
    };

    for (int pass = 0; pass < 2; ++pass) {
        const bool exactOnly = pass == 0;
        for (size_t i = 0; i < dirList.size(); ++i) {
            TFATDir* a = dirList[i].get();
            if (a->currentDirCluster == 0) {
                if (!placed[i]) orphanedDirList.push_back(a);
                placed[i] = true;
                continue;
            }
            // A folder placed before its turn pairs the folders behind it only when it fits its volume: what
            // it implies is then that volume.
            if (placed[i] && knownVolumeOf(a) == nullptr) continue;
            if (!placed[i]) {
                TFATVolume* known = knownVolumeOf(a);
                if (known == nullptr && mountedStart >= 0 && fits(a, mountedStart, mountedK))
                    known = volumeFor(mountedStart, mountedK);
                if (known != nullptr) {
                    volumeDirs[known].push_back(a);
                    placed[i] = true;
                    continue;
                }
            }
            for (size_t j = i + 1; j < dirList.size(); ++j) {
                if (placed[j]) continue;
                TFATDir* b = dirList[j].get();
                if (b->currentDirCluster == 0 || b->currentDirCluster == a->currentDirCluster) continue;
                // It joins the volume it fits in its own turn.
                if (fitsKnown(b)) continue;
                const int64_t blocks = a->diskBlock - b->diskBlock;
                const int64_t clusters = int64_t{a->currentDirCluster} - int64_t{b->currentDirCluster};
                if (exactOnly && blocks % clusters != 0) continue;
                const int64_t k = blocks / clusters;
                if (!isBlocksPerCluster(k)) continue;
                const int64_t start = a->diskBlock - (int64_t{a->currentDirCluster} - 2) * k;
                if (start < 0 || start >= diskBlocks) continue;
                TFATVolume* volume = volumeFor(start, k);
                if (volume == nullptr) continue;
                std::vector<TFATDir*>& dirs = volumeDirs[volume];
                if (!placed[i]) {
                    dirs.push_back(a);
                    placed[i] = true;
                }
                dirs.push_back(b);
                placed[j] = true;
            }
        }
    }

    // The scan looks for deleted files: those of the mounted root directory are among them.
    if (mountedVolume != nullptr && layoutVolume == nullptr && DefaultParseDeleted && rootListsDeleted(*mountedVolume))
        volumeFor(mountedStart, mountedK);
    // The disk byte ranges of the mounted root directory, where the volume that lists it finds no orphans.
    const std::vector<std::pair<int64_t, int64_t>> rootSpans =
        layoutVolume != nullptr ? rootDirectorySpans(*layoutVolume) : std::vector<std::pair<int64_t, int64_t>>{};
    auto inRoot = [&](const TFATDir* d) {
        const int64_t at = d->diskBlock * blockSize;
        return std::any_of(rootSpans.begin(), rootSpans.end(), [at](const auto& s) { return at >= s.first && at < s.second; });
    };

    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "orphanedDirList: %d", {static_cast<int64_t>(orphanedDirList.size())});
    for (size_t m = 0; m < orphanedDirList.size(); ++m) {
        TFATDir* o = orphanedDirList[m];
        if (inRoot(o)) {
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "orphaned item index %d is the root directory", {static_cast<int64_t>(m)});
            continue;
        }
        // A root directory that lies before a volume's data area, out of its reach but where that volume's FAT12/16
        // root region lies, is that region: its items are no other volume's (their clusters are its volume's).
        const int64_t at = o->diskBlock * blockSize;
        const auto rootRegionOf = [at](const TFATVolume* v) {
            return at < v->VolDataOfs - kOrphanReach && v->VolDataOfs - at <= kRootRegionRoom;
        };
        if (std::any_of(starts.begin(), starts.end(), [&](int64_t s) { return rootRegionOf(volumeOfStart[s]); })) {
            if (wouldLog(LL_DEBUG))
                logf(LL_DEBUG, "orphaned item index %d lies where a volume's root region lies", {static_cast<int64_t>(m)});
            continue;
        }
        TFATVolume* choice = nullptr;
        int64_t choiceDistance = 0;
        for (int64_t start : starts) {
            TFATVolume* v = volumeOfStart[start];
            const int64_t dist = at - (v->VolDataOfs - kOrphanReach);
            if (dist >= 0 && (choiceDistance == 0 || dist < choiceDistance)) {
                choice = v;
                choiceDistance = dist;
            }
        }
        if (choice != nullptr)
            volumeDirs[choice].push_back(o);
        else if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "could not assign orphaned item index: %d", {static_cast<int64_t>(m)});
    }

    for (int64_t start : starts) {
        TFATVolume* v = volumeOfStart[start];
        logf(LL_INFO, "processing volume %s", {v->name});
        if (v != layoutVolume) {
            // The items of the folders whose "." clusters the volume's geometry places: a root directory joined as
            // an orphan may be another volume's.
            std::vector<const TFATVolumeItem*> found;
            for (TFATDir* d : volumeDirs[v])
                if (d->currentDirCluster != 0)
                    for (const auto& item : d->items) found.push_back(item.get());
            // The FATs the scan saw before the data area, the nearest first; then those that reading the blocks before
            // the data area finds.
            const int64_t dataOfs = v->diskOffset + v->VolDataOfs;
            const auto nearestFirst = [](const auto& a, const auto& b) { return a.second > b.second; };
            std::vector<std::pair<TFatType, int64_t>> candidates;
            for (const auto& f : fatList)
                if (f.second < dataOfs) candidates.push_back(f);
            std::stable_sort(candidates.begin(), candidates.end(), nearestFirst);
            std::optional<std::pair<TFatType, int64_t>> own;
            for (const auto& c : candidates) {
                if (isOwnFat(*v, c.first, c.second, found)) {
                    own = c;
                    break;
                }
            }
            std::vector<std::pair<TFatType, int64_t>> before;
            if (!own && findFatsBefore(*v, before)) {
                std::stable_sort(before.begin(), before.end(), nearestFirst);
                for (const auto& c : before) {
                    if (std::find(candidates.begin(), candidates.end(), c) != candidates.end()) continue;  // refused
                    if (isOwnFat(*v, c.first, c.second, found)) {
                        own = c;
                        break;
                    }
                }
            }
            if (own) v->fat = std::make_unique<TFAT>(v, 1, 0, own->second - v->diskOffset, own->first);
        }
        if (!v->fat) {
            logf(LL_ERROR, "could not assign FAT to volume %s", {v->name});
        } else {
            v->fat->dump();
            logf(LL_INFO, "FAT at %d (type=%s) assigned to volume %s", {v->fat->fatOfs, FatTypeName(v->fat->fatType), v->name});
        }

        // The items leave their directories here: from now on the tree owns them.
        std::map<uint32_t, TFATVolumeItem*> folderMap;
        if (v == layoutVolume) listRootDirectory(v, folderMap);
        std::vector<std::pair<TFATVolumeItem*, uint32_t>> items;
        items.reserve(16);
        for (TFATDir* d : volumeDirs[v]) {
            for (auto& owned : d->items) {
                TFATVolumeItem* item = owned.release();
                if (item->isContainer() && folderMap.count(item->dataCluster) == 0) folderMap[item->dataCluster] = item;
                items.emplace_back(item, d->currentDirCluster);
            }
            d->items.clear();
        }
        dumpFolderMap(items, folderMap);
        linkItems(v, items, folderMap);
        recovery->fireRecoveryItemFound(recovery->getRootItem());
    }
}

void TFATAnalyser::listRootDirectory(TFATVolume* volume, std::map<uint32_t, TFATVolumeItem*>& folderMap) {
    TVolumeItem* root = volume->rootItem;
    if (root == nullptr) return;
    TFATDirParser parser(volume, true, DefaultParseDeleted, volume->rootDirOfs, volume->rootDirCluster,
                         static_cast<uint32_t>(volume->clusterSize()));
    int64_t listed = 0;
    for (auto& record : parser.records) {
        std::unique_ptr<TFATVolumeItem> item(record->takeItem());
        if (!item) continue;
        item->setVolume(volume);
        item->parentCluster = volume->rootDirCluster;
        reconstructHighCluster(item.get());
        TFATVolumeItem* added = item.get();
        if (!root->addChild(added)) continue;  // refused: freed here
        item.release();
        ++listed;
        notifyItemFound(added);
        if (added->isContainer() && added->dataCluster >= 2 && folderMap.count(added->dataCluster) == 0)
            folderMap[added->dataCluster] = added;
    }
    logf(LL_INFO, "root directory of volume %s: %d items", {volume->name, listed});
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

bool TFATAnalyser::isOwnFat(TFATVolume& volume, TFatType type, int64_t fatOfs,
                            const std::vector<const TFATVolumeItem*>& items) {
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
    for (const TFATVolumeItem* item : items)
        if (!item->isDeleted() && !item->isLost() && volume.isValidCluster(item->dataCluster))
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

    // The chains of the live items: a file of n clusters has a chain of n clusters, a folder's first cluster is
    // in use.
    int32_t checked = 0;
    int64_t steps = 0;
    for (const TFATVolumeItem* item : items) {
        if (checked >= kChainCheckItems || steps >= kChainCheckSteps) break;
        if (item->isDeleted() || item->isLost() || !volume.isValidCluster(item->dataCluster)) continue;
        if (item->isContainer()) {
            ++checked;
            ++steps;
            if (!isUsedFatEntryKind(getFatEntryKind(type, table.getEntry(item->dataCluster))))
                return refuse("a folder's first cluster is free");
            continue;
        }
        if (item->size <= 0) continue;
        const int64_t clusters = (item->size + cs - 1) / cs;
        if (steps + clusters > kChainCheckSteps) continue;
        ++checked;
        int64_t cluster = item->dataCluster;
        int64_t length = 0;
        bool ended = false;
        while (length < clusters) {
            ++length;
            ++steps;
            const int64_t e = table.getEntry(cluster);
            const TFatEntryKind kind = getFatEntryKind(type, e);
            if (kind == fekEndOfChain) {
                ended = true;
                break;
            }
            if (kind != fekLink || !volume.isValidCluster(e)) break;
            cluster = e;
        }
        if (!ended || length != clusters) return refuse("a file's chain does not agree with its size");
    }
    return true;
}

void TFATAnalyser::linkItems(TFATVolume* volume, std::vector<std::pair<TFATVolumeItem*, uint32_t>>& items,
                             std::map<uint32_t, TFATVolumeItem*>& folderMap) {
    if (items.empty()) return;
    logf(LL_INFO, "linking %d items...", {static_cast<int64_t>(items.size())});
    recovery->fireProgressEvent(false, -1.0);
    TVolumeItem* root = volume->rootItem;
    int64_t placed = 0, orphaned = 0;
    for (auto& [item, cluster] : items) {
        item->setVolume(volume);
        reconstructHighCluster(item);
        TVolumeItem* parent = nullptr;
        auto found = folderMap.find(cluster);
        if (found != folderMap.end()) {
            ++placed;
            parent = found->second;
            if (parent->isInParentChain(item)) parent = root;
        } else {
            ++orphaned;
            auto* folder = new TFATVolumeItem(Format("Cluster %d", {cluster}), true, volume);
            TVolumeItem* orphans = root != nullptr ? root->findOrAddFolder(recovery->translate("OrphanedFolders")) : nullptr;
            if (orphans == nullptr || !orphans->addChild(folder)) {
                delete folder;
                folder = nullptr;
            } else {
                folderMap[cluster] = folder;
            }
            parent = folder;
        }
        if (parent == nullptr || !parent->addChild(item)) {
            if (root == nullptr || !root->addChild(item)) delete item;
        }
        item = nullptr;
    }
    logf(LL_INFO, "nonOrphanedItemCount: %d", {placed});
    logf(LL_INFO, "orphanedItemCount:    %d", {orphaned});
    log(LL_INFO, "done!");
}

void TFATAnalyser::dumpFolderMap(const std::vector<std::pair<TFATVolumeItem*, uint32_t>>& items,
                                 const std::map<uint32_t, TFATVolumeItem*>& folderMap) {
    if (!wouldLog(LL_DEBUG)) return;
    log(LL_DEBUG, "---------dumpFolderMap begin---------");
    for (const auto& [cluster, folder] : folderMap) logf(LL_DEBUG, "folderMap %d: %s", {cluster, folder->name});
    for (const auto& [item, cluster] : items) logf(LL_DEBUG, "parentList %s, cluster: %d", {item->name, cluster});
    log(LL_DEBUG, "---------dumpFolderMap end---------");
}
