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
    if (addVolumeOfBackup(buffer, size) || !isFatBootSector(buffer, size, recovery->ScanDiskOfs)) return;
    TFATVolume volume(recovery->disk, recovery->scanParams.get());
    volume.setDiskOffset(recovery->ScanDiskOfs);
    if (volume.mount(true)) addLostPartition(volume);
}

bool TFATAnalyser::addVolumeOfBackup(const uint8_t* buffer, int32_t size) {
    TFatBootSector bs;
    if (size < static_cast<int32_t>(TFatBootSector::Size) ||
        !TFatBootSector::decode(TByteView(buffer, static_cast<size_t>(size)), bs) || !bs.hasSignature() ||
        !bs.isFat32Layout() || bs.bytesPerSector == 0 || bs.bytesPerSector % 512 != 0 || bs.backupBootSector == 0)
        return false;
    const int64_t back = int64_t{bs.backupBootSector} * bs.bytesPerSector;
    if (back > recovery->ScanDiskOfs) return false;
    TFATVolume volume(recovery->disk, recovery->scanParams.get());
    volume.setDiskOffset(recovery->ScanDiskOfs - back);
    if (volume.diskOffset != recovery->ScanDiskOfs - back) return false;
    volume.backupHint = back;
    if (!volume.mount(true) || volume.bootSectorOfs != back) return false;
    logf(LL_INFO, "the FAT32 backup boot sector at %d reads the volume at %d", {recovery->ScanDiskOfs, volume.diskOffset});
    addLostPartition(volume);
    return true;
}

void TFATAnalyser::addLostPartition(TFATVolume& volume) {
    TDisk* disk = recovery->disk;
    // A copy of a partition's volume's boot sector inside it (in one of its files) is its content, no volume.
    if (recovery->copiesPartitionVolume(volume.bootIdentity(), volume.diskOffset)) return;
    const int64_t blockSize = disk->getBlockSize();
    const int64_t diskBlocks = disk->getBlockCount();
    if (blockSize <= 0 || volume.diskOffset % blockSize != 0) return;
    const int64_t first = volume.diskOffset / blockSize;
    if (first >= diskBlocks) return;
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
    if (!volume->fatBeginsWithMediaEntry() || !outsideVolumesInUse(*volume, at)) return;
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
        if (parser.records.empty() && parser.currentDirCluster == 0) return;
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
    // A folder that holds nothing but its "." and ".." entries (the end marker behind them) still tells where its
    // volume keeps its clusters, and which folder is its parent.
    uint32_t current, parent;
    if (code == 7 && getDotEntries(chunk, current, parent) && current >= 2 && current < MaxClusterCount &&
        parent < MaxClusterCount && chunk.size() >= 3 * FatDirEntrySize && chunk.u8(2 * FatDirEntrySize) == FatEntryEnd) {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "empty dir at block %d: currentDirCluster=%d, parentDirCluster=%d",
                                     {recovery->ScanDiskBlock, current, parent});
        scanTrace.foundEntries(recovery->ScanDiskOfs, recovery->ScanDiskOfs + 2 * FatDirEntrySize, true);
        auto dir = std::make_unique<TFATDir>(current, parent, recovery->ScanDiskBlock);
        notifyItemFound(dir.get());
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
    // Directories no volume took go with their items. In a partition's walk of a whole disk, a folder with a "."
    // entry that still holds its items (it fits no volume here, nor pairs with another), and the directories that
    // buildVolumes left for it (handOver_: those of a volume that nothing here names, those that only a guess
    // places) go on to the walk of the bytes outside the partitions instead, where the boot sector of the volume
    // they belong to may lie. (One without a "." entry that joins nothing else may be the root directory a volume in
    // use lists by itself.)
    if (recovery->leftOverFolders.give)
        for (std::unique_ptr<TFATDir>& dir : dirList)
            if (handOver_.count(dir.get()) != 0 || (dir->currentDirCluster != 0 && !dir->items.empty()))
                recovery->leftOverFolders.folders.push_back(std::move(dir));
    handOver_.clear();
    dirList.clear();
}

// 1. A folder that lies where the geometry of the analysed FAT volume in use, of a volume a boot sector names
//    (bootSectorVolumes: outside the volumes in use, or an older volume's), or of a volume found so far puts its
//    "." cluster joins that volume (the geometry of a volume in use or named is rebuilt on the first such folder).
// 2. Pairs: two found folders A and B with clusters a != b at disk blocks A.diskBlock and B.diskBlock imply
//    k = (A.diskBlock - B.diskBlock) / (a - b) disk blocks per cluster (a power of two up to 128) and cluster 2
//    at block A.diskBlock - (a - 2) x k (on the disk). Each such start is one rebuilt volume; both folders join
//    it. A's further pairs may place further folders, in the volumes they imply. Pairs whose block distance is
//    a whole multiple of their cluster distance are taken first, then those where k is rounded toward zero;
//    a folder that fits a volume already found is never paired into another one. In a partition's walk of a whole
//    disk, a volume that neither a volume in use nor a boot sector seen here names is not made: its folders go on to
//    the walk of the bytes outside the partitions (handOver_), which sees the boot sectors there.
// 3. Tables, from the folders with a "." entry alone. The volume of a geometry in use is that volume seen by the
//    scan: it takes its FAT and lists its root directory, as a scan of that volume alone does (the analysed volume's
//    is made whether or not a folder was found in it; a named one's when the root holds a deleted entry the scan
//    looks for, or when a directory without a "." entry lies at one of its clusters). A volume whose data area and
//    cluster size a boot sector the scan passed over names, a boot sector that with its volume lies outside every
//    volume in use and is not older than another named volume it overlaps (newerVolumes), takes that layout when its
//    FAT agrees with most of the folders (takeBootSectorLayouts) and joins the volumes in use. Both are present.
//    Any other volume takes the nearest FAT found before its data area that is its own (isOwnFat; none: its items
//    read contiguously, a guess); one none of whose FATs the scan saw (it began behind them, or took a table's start
//    for none: the test of a scan step sees a chunk alone) reads the blocks before its data area for its own
//    (findFatsBefore).
// 4. Directories without a "." entry (placeOrphans), in this order: one inside a present volume's root directory is
//    that root and joins nothing; one inside the FAT12/16 root region that an older volume's boot sector names is the
//    root of the volume rebuilt in that one's geometry; one at a volume's cluster 2 is its root; one that the chain
//    of a folder (or of the root) reaches in a volume's table is that folder's; one that lists folders found with a
//    "." entry joins the volume and the folder that most of those name as their parent (".."), among the volumes
//    where it lies (at the start of one of their clusters, or in their FAT12/16 root region); the others join the
//    volume where they lie whose data area begins nearest behind them (at most kOrphanReach bytes before it), unless
//    they lie where another volume's FAT12/16 root region lies: a guess (in a partition's walk of a whole disk they go
//    on to the walk outside the partitions instead). The items of a root directory hang below
//    "OrphanedFolders/Cluster 0" unless a present volume lists it as its root.
// 5. Each volume's items are linked into its tree; the entries outside the live tree of every present volume are
//    marked lost, and every volume learns the volumes in use (the engine's list, of any kind) and whether it is one;
//    the volume of an older volume's boot sector reads beside them the volumes that boot sectors name and that were
//    shown newer than that one, whether they are in use or not.
//    The entries whose data lie where a guess puts them (of a directory placed by a guess, of a volume that is not
//    present and has no FAT) carry FAT_LAYOUTGUESSED, which a save names.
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
    // What the walks before this one of a whole disk noted of the volumes of their boot sectors that are not in use.
    noted_.clear();
    notedFolders_.clear();
    for (const auto& record : recovery->olderVolumeNotes.records) {
        if (const auto* note = dynamic_cast<const TFATOlderVolumeNote*>(record.get())) {
            noted_.insert(noted_.end(), note->volumes.begin(), note->volumes.end());
            notedFolders_.insert(notedFolders_.end(), note->folders.begin(), note->folders.end());
        }
    }
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "comparing %d items...", {static_cast<int64_t>(dirList.size())});

    std::vector<TFATDir*> orphanedDirList;
    std::map<TFATVolume*, std::vector<TFATDir*>> volumeDirs;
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
    std::map<const TFATVolume*, std::vector<TFATVolume*>> shownNewer;
    std::vector<std::unique_ptr<TFATVolume>> named = bootSectorVolumes(olderNamed, shownNewer);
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
    // The geometries found, by the disk block of their data area: their blocks per cluster, in the order found, each
    // with its folders. A volume is made for each once the folders are paired (makeVolume), but in a partition's walk
    // of a whole disk for one that neither a volume in use nor a boot sector names: its folders go on to the walk of
    // the bytes outside the partitions, where the boot sector of their volume may lie.
    std::map<int64_t, int64_t> kOfStart;
    std::map<int64_t, std::vector<TFATDir*>> dirsOfStart;
    // The geometry of a data area start (disk block) and blocks per cluster: the one found before, or a new one.
    auto claim = [&](int64_t start, int64_t k) -> int64_t {
        if (kOfStart.emplace(start, k).second) {
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "new FAT volume - dirfirstDataBlk=%d", {start});
            starts.push_back(start);
        }
        return start;
    };
    auto makeVolume = [&](int64_t start) -> TFATVolume* {
        const int64_t k = kOfStart.at(start);
        auto* volume = dynamic_cast<TFATVolume*>(recovery->addVolume(fsFAT, nullptr));
        if (volume == nullptr) return nullptr;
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
        volumeDirs[volume] = std::move(dirsOfStart[start]);
        return volume;
    };
    auto fits = [](const TFATDir* d, int64_t start, int64_t k) {
        return d->currentDirCluster != 0 && d->diskBlock == start + (int64_t{d->currentDirCluster} - 2) * k;
    };
    // A geometry found so far that puts the folder where it was found, else -1.
    auto knownStartOf = [&](const TFATDir* d) -> int64_t {
        for (int64_t start : starts)
            if (fits(d, start, kOfStart[start])) return start;
        return -1;
    };
    // A volume in use whose geometry puts the folder where it was found, else none.
    auto inUseOf = [&](const TFATDir* d) -> InUse* {
        for (InUse& u : inUse)
            if (fits(d, u.start, u.k)) return &u;
        return nullptr;
    };
    auto fitsKnown = [&](const TFATDir* d) { return knownStartOf(d) >= 0 || inUseOf(d) != nullptr; };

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
            if (placed[i] && knownStartOf(a) < 0) continue;
            if (!placed[i]) {
                int64_t known = knownStartOf(a);
                if (InUse* u = known < 0 ? inUseOf(a) : nullptr; u != nullptr) known = claim(u->start, u->k);
                if (known >= 0) {
                    dirsOfStart[known].push_back(a);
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
                std::vector<TFATDir*>& dirs = dirsOfStart[claim(start, k)];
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
        // A geometry the folders claimed already is made (its volume is built below): nothing to look at here.
        if (u.older || kOfStart.count(u.start) != 0) continue;
        // The analysed volume in use is listed from its root directory, as a scan of it lists it, whatever the walk
        // found: a FAT12/16 root region lies before the data area the walk sees, and a cancelled walk may not have
        // reached the volume's folders.
        if (!u.byBootSector) {
            claim(u.start, u.k);
            continue;
        }
        const int64_t end = u.start + int64_t{u.volume->countOfClusters} * u.k;
        // The scan looks for deleted files: those of the root directory of a volume in use are among them.
        if (DefaultParseDeleted && rootListsDeleted(*u.volume)) {
            claim(u.start, u.k);
            continue;
        }
        // A directory without a "." entry at the start of a cluster of a volume in use may be a later cluster of
        // one of its folders, or of an older folder there, and one in its FAT12/16 root region is its root: the
        // volume of that geometry is there for it to join, or to list it.
        const int64_t rootFrom = u.volume->diskOffset + u.volume->rootDirOfs;
        const int64_t rootTo = u.volume->rootDirSize > 0 ? rootFrom + u.volume->rootDirSize : rootFrom;
        const auto inVolume = [&](const TFATDir* o) {
            const int64_t at = o->diskBlock * blockSize;
            return (o->diskBlock >= u.start && o->diskBlock < end && (o->diskBlock - u.start) % u.k == 0) ||
                   (at >= rootFrom && at < rootTo);
        };
        if (std::any_of(orphanedDirList.begin(), orphanedDirList.end(), inVolume)) claim(u.start, u.k);
    }

    // The volumes, in the order their geometries were found.
    std::vector<TFATVolume*> order;
    const bool handOn = recovery->leftOverFolders.give;
    for (int64_t start : starts) {
        if (handOn && inUseAt(start, kOfStart[start]) == nullptr) {
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "the folders of the geometry at block %d go on to the walk outside the partitions", {start});
            handOver_.insert(dirsOfStart[start].begin(), dirsOfStart[start].end());
            continue;
        }
        if (TFATVolume* v = makeVolume(start)) order.push_back(v);
    }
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
    std::set<const TFATDir*> guessed;
    std::vector<std::pair<TFATVolume*, TFATVolume*>> olderLayouts;
    for (const InUse& u : inUse)
        if (u.older && u.rebuilt != nullptr && present.count(u.rebuilt) == 0)
            olderLayouts.emplace_back(u.rebuilt, u.volume);
    placeOrphans(order, orphanedDirList, volumeDirs, present, olderLayouts, linkCluster, guessed);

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
        // Where the data of a volume rebuilt without a FAT lie is a guess (no chain: one run from the first cluster,
        // in a geometry that two of its folders imply); so it is for the entries of a folder placed by a guess.
        const bool noChains = present.count(v) == 0 && !v->fat;
        for (TFATDir* d : volumeDirs[v]) {
            const auto link = linkCluster.find(d);
            const uint32_t cluster = link != linkCluster.end() ? link->second : d->currentDirCluster;
            const bool layoutGuessed = noChains || guessed.count(d) != 0;
            for (auto& owned : d->items) {
                TFATVolumeItem* item = owned.release();
                if (layoutGuessed) item->flags |= TVolumeItem::FAT_LAYOUTGUESSED;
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
    for (const auto& [v, extent] : presentExtents)
        recovery->presentVolumes->addFound(v, fsFAT, extent.first, extent.second);
    for (TFATVolume* v : order) {
        v->presentVolumes = recovery->presentVolumes;
        v->inUse = present.count(v) != 0;
    }
    // The volume of an older volume's boot sector reads up to the bytes of the volumes shown newer than that one too
    // (they wrote over it), also where they left the volumes in use or never joined them: the list keeps them.
    std::set<TFATVolume*> kept;
    for (const InUse& u : inUse) {
        const auto newer = shownNewer.find(u.volume);
        if (!u.older || u.rebuilt == nullptr || present.count(u.rebuilt) != 0 || newer == shownNewer.end()) continue;
        std::vector<TPresentVolumes::Present> over;
        for (TFATVolume* n : newer->second) {
            const int64_t end = n->diskOffset + int64_t{n->blockCount} * n->bytesPerSector;
            over.push_back(TPresentVolumes::Present{n, n->diskOffset, end, 0, nullptr, fsFAT});
            kept.insert(n);
        }
        u.rebuilt->presentVolumes = TPresentVolumes::withOlderOnes(recovery->presentVolumes, over);
        logf(LL_INFO, "volume %s reads up to the volumes shown newer than the volume of the boot sector at %d too",
             {u.rebuilt->name, u.volume->diskOffset + u.volume->bootSectorOfs});
    }
    // The volumes of the boot sectors that the walks before this one noted: their rebuilt volumes read up to the bytes
    // of the volumes shown newer than them among all these.
    for (const TFATOlderVolumeNote::Volume& n : noted_) {
        const auto newer = shownNewer.find(n.volume);
        if (n.rebuilt == nullptr || newer == shownNewer.end()) continue;
        std::vector<TPresentVolumes::Present> over;
        for (TFATVolume* v : newer->second) {
            const int64_t end = v->diskOffset + int64_t{v->blockCount} * v->bytesPerSector;
            over.push_back(TPresentVolumes::Present{v, v->diskOffset, end, 0, nullptr, fsFAT});
            kept.insert(v);
        }
        n.rebuilt->presentVolumes = TPresentVolumes::withOlderOnes(recovery->presentVolumes, over);
        logf(LL_INFO,
             "volume %s, of a walk before this one, reads up to the volumes shown newer than the volume of the boot "
             "sector at %d too",
             {n.rebuilt->name, n.volume->diskOffset + n.volume->bootSectorOfs});
    }
    // The volume rebuilt in the geometry of an older volume's boot sector is judged against the volumes of other kinds
    // over its bytes all the same, with the structures of that boot sector's volume: its boot sector, FATs and root,
    // and the folders found where its layout puts the cluster their "." entry names and its FAT gives them.
    for (const InUse& u : inUse) {
        if (!u.older || u.rebuilt == nullptr || present.count(u.rebuilt) != 0) continue;
        std::vector<TVolumeStructure> structures = u.volume->tableStructures();
        const auto folderAt = [&](int64_t cluster, int64_t diskBlock) {
            if (!u.volume->isValidCluster(cluster) || !u.volume->isAllocationBlockUsed(cluster)) return;
            const int64_t at = u.volume->diskOffset + u.volume->clusterOffset(cluster);
            if (diskBlock * blockSize == at) structures.push_back({at, "folder of cluster " + std::to_string(cluster)});
        };
        for (const auto& d : dirList) folderAt(d->currentDirCluster, d->diskBlock);
        for (const auto& [cluster, diskBlock] : notedFolders_) folderAt(cluster, diskBlock);
        const int64_t end = u.volume->diskOffset + int64_t{u.volume->blockCount} * u.volume->bytesPerSector;
        recovery->presentVolumes->addUnder(u.rebuilt, fsFAT, u.volume->diskOffset, end, std::move(structures));
    }
    // For the walks behind this one of a whole disk: the volumes of the boot sectors this walk passed over that are not
    // in use, and the folders it found (the list keeps the volumes).
    const bool note = recovery->olderVolumeNotes.keep;
    if (note) {
        auto record = std::make_unique<TFATOlderVolumeNote>();
        for (const std::unique_ptr<TFATVolume>& v : olderNamed) {
            TFATVolume* rebuilt = nullptr;
            for (const InUse& u : inUse)
                if (u.volume == v.get() && u.rebuilt != nullptr && present.count(u.rebuilt) == 0) rebuilt = u.rebuilt;
            record->volumes.push_back({v.get(), rebuilt});
        }
        for (const auto& d : dirList)
            if (d->currentDirCluster != 0) record->folders.emplace_back(d->currentDirCluster, d->diskBlock);
        recovery->olderVolumeNotes.records.push_back(std::move(record));
    }
    for (auto* volumes : {&named, &olderNamed})
        for (std::unique_ptr<TFATVolume>& v : *volumes)
            if (kept.count(v.get()) != 0 || (note && volumes == &olderNamed))
                recovery->presentVolumes->keep(std::move(v));
    noted_.clear();
    notedFolders_.clear();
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
