#include "fs/fat/fat_analyser.h"

#include <algorithm>
#include <array>
#include <exception>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/recovery.h"
#include "fs/fat/fat_boot_sector.h"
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

constexpr int64_t kRootRegionRoom = TFATAnalyser::kRootRegionRoom;

// The first byte of a chunk as the quiet test of a scan step sees it: most are a short name's first byte (0, so
// that one test passes them on); the end marker, a boot sector's jump, and a FAT's media descriptor or a "." entry
// (which passesOver looks at) are the others.
enum : uint8_t { kFirstName = 0, kFirstEnd = 1, kFirstJump = 2, kFirstOther = 4 };
constexpr std::array<uint8_t, 256> kFirstByte = [] {
    std::array<uint8_t, 256> kinds{};
    for (int b = 0xF0; b <= 0xFF; ++b) kinds[b] = kFirstOther;
    kinds['.'] = kFirstOther;
    kinds[FatEntryEnd] = kFirstEnd;
    kinds[0xEB] = kFirstJump;
    kinds[0xE9] = kFirstJump;
    return kinds;
}();

// A chunk of at least 512 bytes that may begin a FAT boot sector: the jump of its boot code and its signature.
bool mayStartBootSector(const uint8_t* p) {
    return kFirstByte[p[0]] == kFirstJump && p[0x1FE] == 0x55 && p[0x1FF] == 0xAA;
}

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
    // The folders found may be an older volume's, whose clusters may be as small as one of the disk's blocks: the
    // analysed volume's clusters bound nothing of theirs.
    const int64_t blocks = recovery->disk != nullptr ? recovery->disk->getBlockCount() : 0;
    MaxClusterCount = static_cast<uint32_t>(std::clamp<int64_t>(blocks, 0, UINT32_MAX));
    scanSkipOfs = 0;
    chainedDirs_.clear();
    chainVolumes_.clear();
    const int64_t blockSize = recovery->disk != nullptr ? recovery->disk->getBlockSize() : 512;
    scanTrace.begin(recovery->ScanEngineFirstDiskBlock * blockSize, recovery->ScanEngineBlockSize);
    bootSectors.clear();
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
    std::unique_ptr<TDisk> partition = std::make_unique<TLostPartition>(volume.name, base, first, last, fsFAT);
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
    const bool quiet = recovery->passOverQuietBlocks(quietUntil, TFatBootSector::Size, [this, size](const uint8_t* p, int64_t, int64_t at) {
        // The usual answers at once, below the bytes of a FAT's start ("." entries aside): the end marker,
        // attribute bits that no entry has, or a short-name entry whose cluster lies behind the volume's. A boot
        // sector is looked at.
        const uint8_t first = kFirstByte[p[0]];
        if (first != kFirstName) {
            if (first == kFirstEnd) return true;
            if (first == kFirstJump && mayStartBootSector(p)) return false;
        }
        if (first != kFirstOther) {
            const uint8_t attributes = p[0x0B];
            if ((attributes & 0xC0) != 0) return true;
            const uint32_t cluster = uint32_t{Le16(p + 0x14)} << 16 | Le16(p + 0x1A);
            if ((attributes & 0x0F) != FatAttrLongName && cluster >= MaxClusterCount) return true;
        }
        return passesOver(p, size, at);
    });
    const int64_t ofs = recovery->ScanDiskOfs;
    if (quiet) {
        scanTrace.lookedAt(ofs, quietUntil);
        return;
    }
    scanTrace.lookedAt(ofs, ofs + recovery->ScanEngineBlockSize);
    // A first byte of 0 starts neither a FAT (its media descriptor) nor directory entries (the end marker).
    if (buffer[0] == FatEntryEnd) return;
    // A FAT begins with its media descriptor, 0xF0 or above.
    if (buffer[0] >= 0xF0 && isFatStart(TByteView(buffer, static_cast<size_t>(size)))) {
        scanFatStart(buffer, size);
        return;
    }
    if (size >= static_cast<int32_t>(TFatBootSector::Size) && mayStartBootSector(buffer)) noteBootSector(buffer, size);
    if (ofs < scanSkipOfs) return;
    // Most chunks fail on their first entry's attribute, cluster or date bytes.
    if (!mayHoldDirEntries(TByteView(buffer, recovery->ScanEngineBlockSize), MaxClusterCount)) return;
    scanDirChunk(buffer, size);
}

[[gnu::noinline]] void TFATAnalyser::noteBootSector(const uint8_t* buffer, int32_t size) {
    TFatBootSector bs;
    if (size < static_cast<int32_t>(TFatBootSector::Size) || bootSectors.size() >= kMaxBootSectors ||
        !TFatBootSector::decode(TByteView(buffer, static_cast<size_t>(size)), bs))
        return;
    if (!bs.hasSignature() || bs.bytesPerSector == 0 || bs.bytesPerSector % 512 != 0 ||
        !TFatBootSector::isValidSectorsPerCluster(bs.sectorsPerCluster) || (bs.numFats != 1 && bs.numFats != 2) ||
        !TFatBootSector::isMediaDescriptor(bs.media))
        return;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "FAT boot sector at %d", {recovery->ScanDiskOfs});
    bootSectors.push_back(recovery->ScanDiskOfs);
    noteChainVolume(recovery->ScanDiskOfs);
}

void TFATAnalyser::noteChainVolume(int64_t at) {
    if (recovery->disk == nullptr || recovery->analyseVolume == nullptr || recovery->analyseVolume->disk != recovery->disk)
        return;
    for (const auto& v : chainVolumes_)
        if (at >= v->diskOffset && at < v->diskOffset + int64_t{v->blockCount} * v->bytesPerSector) return;
    auto volume = std::make_unique<TFATVolume>(recovery->disk, recovery->scanParams.get());
    volume->setDiskOffset(at);
    if (volume->diskOffset != at || !volume->mount(false) || !volume->fat) return;
    // A FAT of the volume's own begins with the media entry.
    if ((volume->fat->getEntry(0) & 0xF0) != 0xF0 || !outsideVolumesInUse(*volume, at)) return;
    logf(LL_INFO, "the folders in the volume of the boot sector at %d go on by its FAT", {at});
    chainVolumes_.push_back(std::move(volume));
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
        // A later cluster of a folder of a volume in use, parsed with the folder already.
        if (auto it = chainedDirs_.upper_bound(recovery->ScanDiskOfs); it != chainedDirs_.begin()) {
            --it;
            if (recovery->ScanDiskOfs < it->second) {
                scanTrace.foundEntries(recovery->ScanDiskOfs, it->second, false);
                scanSkipOfs = it->second;
                return;
            }
        }
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "dir at block %d", {recovery->ScanDiskBlock});
        TFATVolume* chain = chainVolumeAt(recovery->ScanDiskOfs);
        // The analysed volume reads from its own start (a partition's, when the scan walks the disk's partitions).
        // The folder may be an older volume's, of more clusters than the analysed one has: its entries are bound
        // as the scan's look for folders is.
        TVolume* analysed = recovery->analyseVolume;
        const int64_t shift = analysed->diskOffset;
        TFATDirParser parser(analysed, true, DefaultParseDeleted, recovery->ScanDiskOfs - shift, 0, step, chain,
                             MaxClusterCount);
        scanSkipOfs = parser.runEndOfs + shift;
        for (const int64_t at : parser.chainedOfs) chainedDirs_.emplace(at + shift, at + shift + chain->clusterSize());
        scanTrace.foundEntries(recovery->ScanDiskOfs, scanSkipOfs, parser.currentDirCluster != 0 || parser.parentDirCluster != 0);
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

TFATVolume* TFATAnalyser::chainVolumeAt(int64_t diskOfs) const {
    if (recovery->analyseVolume == nullptr) return nullptr;
    const auto holds = [diskOfs](TFATVolume& v) {
        const int64_t data = v.diskOffset + v.VolDataOfs;
        return diskOfs >= data && diskOfs < data + int64_t{v.countOfClusters} * v.clusterSize();
    };
    if (recovery->presentVolumes) {
        for (const auto& p : recovery->presentVolumes->volumes()) {
            auto* v = dynamic_cast<TFATVolume*>(p.volume);
            if (v != nullptr && v->fat && v->disk == recovery->analyseVolume->disk && holds(*v)) return v;
        }
    }
    for (const auto& v : chainVolumes_)
        if (holds(*v)) return v.get();
    return nullptr;
}

void TFATAnalyser::scanEnd() {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "dirList size: %d", {static_cast<int64_t>(dirList.size())});
    if (recovery->scanType == scanLostFiles || recovery->scanType == scanDeletedFiles) buildVolumes();
    // Directories no volume took go with their items. A folder with a "." entry that still holds its items (it fits
    // no volume here, nor pairs with another) goes on to the walk of the bytes outside the partitions instead, where
    // the boot sector of the volume it belongs to may lie. (One without a "." entry that joins nothing may be the
    // root directory a volume in use lists by itself.)
    if (recovery->leftOverFolders.give)
        for (std::unique_ptr<TFATDir>& dir : dirList)
            if (dir->currentDirCluster != 0 && !dir->items.empty()) recovery->leftOverFolders.folders.push_back(std::move(dir));
    dirList.clear();
}

// 1. A folder that lies where the geometry of the analysed FAT volume in use, of a volume a boot sector names
//    (bootSectorVolumes: outside the volumes in use, or an older volume's), or of a volume rebuilt so far puts its
//    "." cluster joins that volume (the geometry of a volume in use or named is rebuilt on the first such folder).
// 2. Pairs: two found folders A and B with clusters a != b at disk blocks A.diskBlock and B.diskBlock imply
//    k = (A.diskBlock - B.diskBlock) / (a - b) disk blocks per cluster (a power of two up to 128) and cluster 2
//    at block A.diskBlock - (a - 2) x k (on the disk). Each such start is one rebuilt volume; both folders join
//    it. A's further pairs may place further folders, in the volumes they imply. Pairs whose block distance is
//    a whole multiple of their cluster distance are taken first, then those where k is rounded toward zero;
//    a folder that fits a volume already made is never paired into another one.
// 3. Tables, from the folders with a "." entry alone. The volume of a geometry in use is that volume seen by the
//    scan: it takes its FAT and lists its root directory, as a scan of that volume alone does (the analysed volume's
//    is made whether or not a folder was found in it; a named one's when the root holds a deleted entry the scan
//    looks for, or when a directory without a "." entry lies at one of its clusters). A volume whose data area and
//    cluster size a boot sector the scan passed over names, a boot sector that with its volume lies outside every
//    volume in use and outside the extent of another named volume, takes that layout when its FAT agrees with the
//    folders (takeBootSectorLayouts) and joins the volumes in use. Both are present.
//    Any other volume takes the nearest FAT found before its data area that is its own (isOwnFat; none: its items
//    read contiguously); one none of whose FATs the scan saw (it began behind them, or took a table's start for
//    none: the test of a scan step sees a chunk alone) reads the blocks before its data area for its own
//    (findFatsBefore).
// 4. Directories without a "." entry (placeOrphans), in this order: one inside a present volume's root directory is
//    that root and joins nothing; one at a volume's cluster 2 is its root; one that the chain of a folder (or of the
//    root) reaches in a volume's table is that folder's; one that lists folders found with a "." entry joins the
//    volume and the folder that most of those name as their parent (".."); the others join the volume whose data
//    area begins nearest behind them (at most kOrphanReach bytes before it), unless they lie where another volume's
//    FAT12/16 root region lies. The items of a root directory hang below "OrphanedFolders/Cluster 0" unless a
//    present volume lists it as its root.
// 5. Each volume's items are linked into its tree; the entries outside the live tree of every present volume are
//    marked lost, and every volume learns the volumes in use (the engine's list, of any kind) and whether it is one.
void TFATAnalyser::buildVolumes() {
    TDisk* disk = recovery->disk;
    if (disk == nullptr) return;
    const int64_t blockSize = std::max(disk->getBlockSize(), 1);
    const int64_t diskBlocks =
        recovery->analyseVolume != nullptr && recovery->analyseVolume->disk != nullptr
            ? recovery->analyseVolume->disk->getBlockCount()
            : disk->getBlockCount();
    if (!recovery->presentVolumes) recovery->readPresentVolumes();
    // The directories that the walks of the disk's partitions found and placed in no volume join this walk's, in
    // disk order, as a walk of the whole disk would have found them.
    if (!recovery->leftOverFolders.give && !recovery->leftOverFolders.folders.empty()) {
        std::erase_if(recovery->leftOverFolders.folders, [this](std::unique_ptr<TFoundFolderRecord>& record) {
            auto* dir = dynamic_cast<TFATDir*>(record.get());
            if (dir == nullptr) return false;
            dirList.emplace_back(dir);
            record.release();
            return true;
        });
        std::stable_sort(dirList.begin(), dirList.end(),
                         [](const auto& a, const auto& b) { return a->diskBlock < b->diskBlock; });
    }
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "comparing %d items...", {static_cast<int64_t>(dirList.size())});

    std::vector<TFATDir*> orphanedDirList;
    std::map<TFATVolume*, std::vector<TFATDir*>> volumeDirs;
    std::map<int64_t, TFATVolume*> volumeOfStart;
    std::vector<int64_t> starts;
    std::vector<bool> placed(dirList.size(), false);

    // The FAT volume in use that the scan analyses (the volume mounted on the disk, or on the partition of the disk
    // whose bytes the scan walks), and the volumes named below, whose geometry a pair could imply: each one's data
    // area, blocks per cluster, and the volume rebuilt there once made, which takes its layout. Any other volume in
    // use is another walk's.
    struct InUse {
        TFATVolume* volume;
        int64_t start;
        int64_t k;
        TFATVolume* rebuilt = nullptr;
        // Named by a boot sector the scan passed over: the volume rebuilt there takes its layout only when its
        // folders agree with its FAT (takeBootSectorLayouts).
        bool byBootSector = false;
        // Named by an older volume's boot sector: its geometry places the folders found in it, the volume rebuilt
        // there is not in use (it takes a FAT as any such volume does, chooseTable).
        bool older = false;
    };
    std::vector<InUse> inUse;
    if (recovery->presentVolumes) {
        for (const auto& p : recovery->presentVolumes->volumes()) {
            auto* mounted = dynamic_cast<TFATVolume*>(p.volume);
            if (mounted == nullptr || p.volume != recovery->analyseVolume || mounted->disk != disk ||
                !mounted->hasFlag(TVolume::flag_mountSuccess) ||
                mounted->hasFlag(TVolume::flag_fsreconstructed))
                continue;
            const int64_t dataOfs = mounted->diskOffset + mounted->VolDataOfs;
            const int64_t cluster = mounted->clusterSize();
            if (dataOfs >= 0 && dataOfs % blockSize == 0 && cluster % blockSize == 0 && isBlocksPerCluster(cluster / blockSize))
                inUse.push_back(InUse{mounted, dataOfs / blockSize, cluster / blockSize});
        }
    }
    // The volumes that boot sectors outside them name: their geometry is there for the folders found in them, as a
    // volume in use's is, whatever the count of their folders.
    std::vector<std::unique_ptr<TFATVolume>> olderNamed;
    const std::vector<std::unique_ptr<TFATVolume>> named = bootSectorVolumes(olderNamed);
    const auto addNamed = [&](const std::vector<std::unique_ptr<TFATVolume>>& volumes, bool older) {
        for (const auto& v : volumes) {
            const int64_t dataOfs = v->diskOffset + v->VolDataOfs;
            const int64_t cluster = v->clusterSize();
            if (dataOfs >= 0 && dataOfs % blockSize == 0 && cluster % blockSize == 0 && isBlocksPerCluster(cluster / blockSize))
                inUse.push_back(InUse{v.get(), dataOfs / blockSize, cluster / blockSize, nullptr, true, older});
        }
    };
    addNamed(named, false);
    addNamed(olderNamed, true);
    const auto inUseAt = [&](int64_t start, int64_t k) -> InUse* {
        for (InUse& u : inUse)
            if (u.start == start && u.k == k) return &u;
        return nullptr;
    };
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
        if (InUse* u = inUseAt(start, k); u != nullptr && u->rebuilt == nullptr) {
            if (!u->byBootSector) volume->takeLayoutOf(*u->volume);
            u->rebuilt = volume;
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
    // A volume in use whose geometry puts the folder where it was found, else none.
    auto inUseOf = [&](const TFATDir* d) -> InUse* {
        for (InUse& u : inUse)
            if (fits(d, u.start, u.k)) return &u;
        return nullptr;
    };
    auto fitsKnown = [&](const TFATDir* d) { return knownVolumeOf(d) != nullptr || inUseOf(d) != nullptr; };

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
                if (InUse* u = known == nullptr ? inUseOf(a) : nullptr; u != nullptr) known = volumeFor(u->start, u->k);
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

    for (InUse& u : inUse) {
        if (u.rebuilt != nullptr || u.older) continue;
        // The analysed volume in use is listed from its root directory, as a scan of it lists it, whatever the walk
        // found: a FAT12/16 root region lies before the data area the walk sees, and a cancelled walk may not have
        // reached the volume's folders.
        if (!u.byBootSector) {
            volumeFor(u.start, u.k);
            continue;
        }
        const int64_t end = u.start + int64_t{u.volume->countOfClusters} * u.k;
        // The scan looks for deleted files: those of the root directory of a volume in use are among them.
        if (DefaultParseDeleted && rootListsDeleted(*u.volume)) {
            volumeFor(u.start, u.k);
            continue;
        }
        // A directory without a "." entry at the start of a cluster of a volume in use may be a later cluster of
        // one of its folders, or of an older folder there: the volume of that geometry is there for it to join.
        const auto inVolume = [&](const TFATDir* o) {
            return o->diskBlock >= u.start && o->diskBlock < end && (o->diskBlock - u.start) % u.k == 0;
        };
        if (std::any_of(orphanedDirList.begin(), orphanedDirList.end(), inVolume)) volumeFor(u.start, u.k);
    }

    std::vector<TFATVolume*> order;
    for (int64_t start : starts) order.push_back(volumeOfStart[start]);
    // The found folders of a volume that carry a "." entry: its root directories may be another volume's.
    const auto dottedFolders = [&](TFATVolume* v) {
        std::vector<const TFATDir*> folders;
        for (TFATDir* d : volumeDirs[v])
            if (d->currentDirCluster != 0) folders.push_back(d);
        return folders;
    };
    std::set<TFATVolume*> present;
    std::map<TFATVolume*, std::pair<int64_t, int64_t>> presentExtents;
    for (const InUse& u : inUse)
        if (u.rebuilt != nullptr && !u.byBootSector) present.insert(u.rebuilt);
    takeBootSectorLayouts(order, named, volumeDirs, present, presentExtents);
    for (TFATVolume* v : order)
        if (present.count(v) == 0) chooseTable(*v, dottedFolders(v));

    std::map<const TFATDir*, uint32_t> linkCluster;
    placeOrphans(order, orphanedDirList, volumeDirs, present, linkCluster);

    for (TFATVolume* v : order) {
        logf(LL_INFO, "processing volume %s", {v->name});
        if (!v->fat) {
            logf(LL_ERROR, "could not assign FAT to volume %s", {v->name});
        } else {
            v->fat->dump();
            logf(LL_INFO, "FAT at %d (type=%s) assigned to volume %s", {v->fat->fatOfs, FatTypeName(v->fat->fatType), v->name});
        }

        // The items leave their directories here: from now on the tree owns them.
        std::map<uint32_t, TFATVolumeItem*> folderMap;
        if (present.count(v) != 0) listRootDirectory(v, folderMap);
        std::vector<std::pair<TFATVolumeItem*, uint32_t>> items;
        items.reserve(16);
        for (TFATDir* d : volumeDirs[v]) {
            const auto link = linkCluster.find(d);
            const uint32_t cluster = link != linkCluster.end() ? link->second : d->currentDirCluster;
            for (auto& owned : d->items) {
                TFATVolumeItem* item = owned.release();
                if (item->isContainer() && folderMap.count(item->dataCluster) == 0) folderMap[item->dataCluster] = item;
                items.emplace_back(item, cluster);
            }
            d->items.clear();
        }
        dumpFolderMap(items, folderMap);
        linkItems(v, items, folderMap);
        markLost(*v, present.count(v) != 0);
        recovery->fireRecoveryItemFound(recovery->getRootItem());
    }

    // The volumes in use, for the reads of lost files: the scan's, and those that noted boot sectors name.
    for (const auto& [v, extent] : presentExtents) recovery->presentVolumes->add(v, extent.first, extent.second);
    for (TFATVolume* v : order) {
        v->presentVolumes = recovery->presentVolumes;
        v->inUse = present.count(v) != 0;
    }
}

void TFATAnalyser::placeOrphans(const std::vector<TFATVolume*>& order, const std::vector<TFATDir*>& orphans,
                                std::map<TFATVolume*, std::vector<TFATDir*>>& volumeDirs,
                                const std::set<TFATVolume*>& present, std::map<const TFATDir*, uint32_t>& linkCluster) {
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
        std::map<std::pair<size_t, uint32_t>, int64_t> votes;  // (volume's rank, parent cluster) -> folders
        for (const auto& item : orphans[m]->items) {
            if (!item->isContainer()) continue;
            const auto range = dotted.equal_range(item->dataCluster);
            for (auto it = range.first; it != range.second; ++it)
                ++votes[{rank[it->second.first], it->second.second->parentDirCluster}];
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
        TFATVolume* nearest = nullptr;
        int64_t nearestDistance = 0;
        for (TFATVolume* v : order) {
            const int64_t dist = at - (v->VolDataOfs - kOrphanReach);
            if (dist >= 0 && (nearestDistance == 0 || dist < nearestDistance)) {
                nearest = v;
                nearestDistance = dist;
            }
        }
        if (nearest != nullptr)
            decide(m, nearest, 0, "the nearest data area");
        else if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "could not assign orphaned item index: %d", {static_cast<int64_t>(m)});
    }
    for (size_t m = 0; m < orphans.size(); ++m) {
        if (choice[m] == nullptr) continue;
        volumeDirs[choice[m]].push_back(orphans[m]);
        linkCluster[orphans[m]] = link[m];
    }
}

void TFATAnalyser::markLost(TFATVolume& volume, bool present) {
    TVolumeItem* root = volume.rootItem;
    if (root == nullptr) return;
    // The folders below which items lie outside the live tree; "OrphanedFolders" and its "Cluster <n>" folders are
    // no entries of the volume and keep their flags.
    std::vector<std::pair<TVolumeItem*, bool>> pending{{root, !present}};
    int64_t lost = 0;
    while (!pending.empty()) {
        auto [folder, outside] = pending.back();
        pending.pop_back();
        const bool synthetic = folder != root && dynamic_cast<TDummyVolumeItem*>(folder) != nullptr;
        for (uint32_t i = 0; i < folder->children.count(); ++i) {
            TVolumeItem* child = folder->children.get(i);
            if (child == nullptr) continue;
            if (dynamic_cast<TDummyVolumeItem*>(child) != nullptr || synthetic) {
                if (child->isContainer()) pending.emplace_back(child, true);
                continue;
            }
            if (outside && !child->isDeleted()) {
                child->flags |= TVolumeItem::LOST;
                ++lost;
            }
            if (child->isContainer()) pending.emplace_back(child, outside || child->isDeleted());
        }
    }
    logf(LL_INFO, "volume %s: %d entries lie outside the live tree of every volume in use", {volume.name, lost});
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
