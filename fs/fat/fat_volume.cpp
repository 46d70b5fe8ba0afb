#include "fs/fat/fat_volume.h"

#include <algorithm>
#include <array>
#include <exception>

#include "disk/disk.h"
#include "engine/present_volumes.h"
#include "fs/fat/cluster_owners.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/range_collection.h"

namespace {

// The disk's size in bytes (0 for a disk without blocks).
int64_t diskBytes(const TDisk* disk) {
    if (disk == nullptr) return 0;
    const int64_t count = disk->getBlockCount();
    const int64_t size = disk->getBlockSize();
    if (count <= 0 || size <= 0 || count > INT64_MAX / size) return count > 0 && size > 0 ? INT64_MAX : 0;
    return count * size;
}

// The largest piece read through the disk's byte read at once.

// A label field as text: the 8.3 conversion without dot, from code page 437 to UTF-8.
std::string labelText(const std::array<uint8_t, 11>& field) {
    return MakeValidFileName(AnsiToUTF8(CP437ToAnsi(shortNameToText(TByteView(field), false))));
}

}  // namespace

TFATVolume::TFATVolume(TDisk* disk, TGeneralParams* params, const char* className)
    : TVolume(disk, params, className) {
    volumeKind = VolumeKindFAT;
}

TFATVolume::~TFATVolume() {
    reverseLookupTable.reset();
    freeRootItemOutsideTree();
    fat.reset();
}

TFatType TFATVolume::fatType() const { return fat ? fat->fatType : FATnone; }

bool TFATVolume::isAllocationBlockUsed(int64_t blockNo) {
    if (!fat || !fat->holdsEntry(blockNo)) return false;
    return isUsedFatEntryKind(getFatEntryKind(fat->fatType, fat->getEntry(blockNo)));
}

bool TFATVolume::fatBeginsWithMediaEntry() { return fat && (fat->getEntry(0) & 0xF0) == 0xF0; }

bool TFATVolume::mount(bool addRootItem, bool force, bool reconstructed) {
    bool result = false;
    try {
        result = mountSteps(addRootItem, force, reconstructed);
    } catch (...) {
        setFlag(static_cast<int32_t>(flag_bsondisk), !reconstructed);
        setFlag(static_cast<int32_t>(flag_mountSuccess), false);
        throw;
    }
    setFlag(static_cast<int32_t>(flag_bsondisk), !reconstructed);
    setFlag(static_cast<int32_t>(flag_mountSuccess), result);
    return result;
}

// The order of checks: boot sector and its signature, bytes per sector, sectors per cluster, total sectors,
// root region, FAT size, FAT count, count of clusters. Each refused value ends the mount (logged) unless force
// replaces it. A rebuilt volume (reconstructed) keeps the data offset and cluster size the analyser set and
// takes bytes per sector and total sectors from the disk.
bool TFATVolume::mountSteps(bool addRootItem, bool force, bool reconstructed) {
    checks_ = TFatLayoutChecks{};
    const int64_t diskBlockSize = disk != nullptr && disk->getBlockSize() > 0 ? disk->getBlockSize() : 512;
    TFatBootSector bs;
    if (!reconstructed) {
        std::array<uint8_t, TFatBootSector::Size> sector{};
        if (!read(static_cast<int32_t>(sector.size()), sector.data(), bootSectorOfs) ||
            !TFatBootSector::decode(TByteView(sector), bs)) {
            log(LL_ERROR, "error reading bootblock");
            return false;
        }
        bootSector_ = bs;
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "FATVolume::mount sig: %02X, %02X, media: %02X", {bs.signature0, bs.signature1, bs.media});
        if (!bs.hasSignature() || !TFatBootSector::isMediaDescriptor(bs.media)) {
            log(LL_DEBUG, "$55AA bootblock signature is missing");
            if (!force) return false;
        }
        logf(LL_INFO, "BPB_BytesPSec: %d, BPB_SecPerClus: %d", {bs.bytesPerSector, bs.sectorsPerCluster});
        logf(LL_INFO, "BPB_RootEntCnt: %d, BPB_FATsz16: %d, BPB_FATsz32: %d",
             {bs.rootEntryCount, bs.fatSize16, bs.fatSize32});
        logf(LL_INFO, "BPB_TotSec16: %d, BPB_TotSec32: %d, BPB_NumFATs: %d, BPB_RootClus: %d",
             {bs.totalSectors16, bs.totalSectors32, bs.numFats, bs.rootCluster});
    }

    int64_t bps = reconstructed ? diskBlockSize : bs.bytesPerSector;
    if (bps <= 0 || bps % 512 != 0) {
        if (!force) {
            logf(LL_ERROR, "bootb blockSize=%d => exiting", {bps});
            return false;
        }
        bps = 512;
    }
    int64_t spc = reconstructed ? getAllocBlockSize() / diskBlockSize : bs.sectorsPerCluster;
    if (!TFatBootSector::isValidSectorsPerCluster(static_cast<uint32_t>(std::clamp<int64_t>(spc, 0, 256)))) {
        if (!force) {
            logf(LL_ERROR, "secPerClus=%d => exiting", {spc});
            return false;
        }
        spc = 8;
    }
    bytesPerSector = bps;
    setAllocBlockSize(static_cast<int32_t>(bps * spc));
    const int64_t cs = bps * spc;

    blockCount = reconstructed ? static_cast<uint32_t>(disk != nullptr ? disk->getBlockCount() : 0) : bs.totalSectors();
    if (blockCount == 0) {
        if (!force) {
            log(LL_ERROR, "fBlockCount=0 => exiting");
            return false;
        }
        blockCount = static_cast<uint32_t>(disk != nullptr ? disk->getBlockCount() : 0);
    }
    const int64_t volumeBytes = bps * int64_t{blockCount};

    int64_t rootBytes;
    if (reconstructed)
        rootBytes = fat && fat->fatType != FAT32 ? 64 : 0;
    else
        rootBytes = (int64_t{bs.rootEntryCount} * FatDirEntrySize + bps - 1) / bps * bps;
    if (volumeBytes <= rootBytes) {
        if (!force) {
            logf(LL_ERROR, "fRootDirSize=%d => exiting", {rootBytes});
            return false;
        }
        rootBytes = 0;
    }
    rootDirSize = static_cast<int32_t>(rootBytes);

    int64_t fatSize = 0;
    int64_t fatOfs = 0;
    int32_t fatCount = 1;
    if (!reconstructed) {
        fatSize = bps * int64_t{bs.fatSectors()};
        fatOfs = bps * int64_t{bs.reservedSectors};
        fatCount = bs.numFats;
    }
    if (volumeBytes < fatSize) {
        if (!force) {
            logf(LL_ERROR, "fatSize=%d => exiting", {fatSize});
            return false;
        }
        fatSize = 0;
    }
    if (fatCount != 1 && fatCount != 2) {
        if (!force) {
            logf(LL_ERROR, "fatCount=%d => exiting", {fatCount});
            return false;
        }
        fatCount = 2;
    }

    if (!reconstructed) VolDataOfs = fatSize * fatCount + fatOfs + rootDirSize;
    allocBlockZeroOffset = diskOffset + std::max<int64_t>(0, VolDataOfs - 2 * cs);

    int64_t clusters = (int64_t{blockCount} - VolDataOfs / bps) / spc;
    if (clusters <= 0) {
        logf(LL_ERROR, "not a FAT volume (countOfclusters=%d)!", {clusters});
        if (!force) return false;
        clusters = int64_t{blockCount} / spc;
    }
    countOfClusters = static_cast<uint32_t>(clusters);
    // The count of clusters decides, unless the boot sector is a FAT32 one.
    const TFatType type = !reconstructed && bs.isFat32Layout() ? FAT32
                          : countOfClusters < 4085             ? FAT12
                          : countOfClusters < 65525            ? FAT16
                                                               : FAT32;
    logf(LL_INFO, "countOfClusters: %d", {countOfClusters});

    firstBlock = diskOffset / diskBlockSize;
    if (type == FAT32) {
        if (!reconstructed) {
            rootDirCluster = bs.rootCluster;
            bootBCopyLoc = (diskOffset + int64_t{bs.backupBootSector} * bps) / diskBlockSize;
            backupBootOfs_ = int64_t{bs.backupBootSector} * bps;
        }
        rootDirOfs = 0;
    } else {
        rootDirCluster = 0;
        if (!reconstructed) rootDirOfs = fatOfs + fatCount * fatSize;
    }
    logf(LL_INFO, "FRootDirCluster=%d, FBootBCopyLoc=%d, FRootDirOfs=%d", {rootDirCluster, bootBCopyLoc, rootDirOfs});

    if (reconstructed) {
        name = Format("Block %d", {VolDataOfs / bps});
    } else {
        fat = std::make_unique<TFAT>(this, fatCount, fatSize, fatOfs, type);
        fat->dump();
        name = labelText(type == FAT32 ? bs.label32 : bs.label16);
        // A label entry in the root directory wins over the boot sector's. A rebuilt volume has no root
        // directory that is known.
        TFATDirParser parser(this, false, false, rootDirOfs, rootDirCluster, static_cast<uint32_t>(cs));
        if (!parser.volumeLabel.empty()) name = parser.volumeLabel;
        checkRoot(parser);
    }
    if (name.empty()) name = Format("%d - %s", {diskOffset, disk != nullptr ? disk->getName() : std::string()});

    dump();
    if (addRootItem && rootItem == nullptr) setRootItem(new TFATVolumeItem(name, true, this));
    if (rootItem != nullptr) {
        rootItem->name = name;
        rootItem->flags |= TVolumeItem::IS_FS_ROOT;
        if (auto* root = dynamic_cast<TFATVolumeItem*>(rootItem)) {
            root->dataCluster = rootDirCluster;
            root->dataOfs = rootDirOfs;
        }
    }
    return true;
}

uint64_t TFATVolume::getSerialNumber() { return countOfClusters; }

bool TFATVolume::addMetadataRanges(TRangeCollection* ranges) {
    if (!fat || ranges == nullptr) return false;
    const int64_t bs = disk != nullptr && disk->getBlockSize() > 0 ? disk->getBlockSize() : 512;
    if (firstBlock != -1) ranges->addRange(this, firstBlock, firstBlock);
    if (bootBCopyLoc != -1) ranges->addRange(this, bootBCopyLoc, bootBCopyLoc);
    const int64_t fatStart = fat->fatOfs + diskOffset;
    ranges->addRange(this, fatStart / bs, (fatStart + 2 * fat->fatSize) / bs);
    return false;
}

bool TFATVolume::readFileAt(void* buffer, bool useFat, uint64_t itemFlags, int64_t count, int64_t offset,
                            int64_t firstCluster, int64_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    CreateReverseLookupTable();
    const int64_t cs = clusterSize();
    if (buffer == nullptr || count < 0 || offset < 0 || cs <= 0) return false;
    if (count == 0) return true;
    // Cluster 0 and 1 would read the FATs or the root region, a cluster behind the volume its neighbour.
    if (!isValidCluster(firstCluster)) return false;
    if (firstCluster > diskBytes(disk) / cs) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    // The bytes read so far go to the caller; whole is whether they are all count bytes.
    auto finish = [&](bool whole) {
        if (bytesRead != nullptr) *bytesRead = done;
        return whole;
    };

    if (!fat || !useFat) {
        log(LL_DEBUG, "readFileAt warning: no FAT assigned!");
        int64_t start;
        if (__builtin_add_overflow(clusterOffset(firstCluster), offset, &start)) return false;
        done = readPrefix(out, count, start);
        return finish(done == count);
    }

    const bool deleted = (itemFlags & TVolumeItem::DELETED) != 0;
    fat->lookupTable = reverseLookupTable && useReverseLookup && deleted ? reverseLookupTable.get() : nullptr;
    int64_t remaining = count;
    int64_t inCluster = offset % cs;
    while (remaining > 0) {
        int64_t cluster;
        if (!fat->getClusterForOffset(cluster, itemFlags, offset, firstCluster)) {
            logf(LL_INFO, "readFileAt error: cannot get data offset: %d", {offset});
            return finish(false);
        }
        // Contiguous data, and a step over a bad cluster, end with the volume's last cluster.
        if (!isValidCluster(cluster)) return finish(false);
        int64_t n;
        if (inCluster > 0 || cs > remaining) {
            n = std::min(cs - inCluster, remaining);
        } else {
            int64_t runLength = 1;
            if (remaining / cs > 1) fat->getRun(runLength, itemFlags, remaining / cs, cluster);
            runLength = std::min(runLength, int64_t{countOfClusters} + 2 - cluster);
            n = runLength * cs;
        }
        const int64_t got = readPrefix(out, n, clusterOffset(cluster) + inCluster);
        done += got;
        if (got < n) return finish(false);
        offset += n;
        remaining -= n;
        out += n;
        inCluster = 0;
    }
    return finish(true);
}

int64_t TFATVolume::lostReadableBytes(uint64_t itemFlags, int64_t firstCluster, int64_t size) {
    const int64_t cs = clusterSize();
    if (cs <= 0 || size <= 0 || !isValidCluster(firstCluster)) return 0;
    if (fat) fat->lookupTable = nullptr;
    const int64_t clusters = (size + cs - 1) / cs;
    for (int64_t i = 0; i < clusters; ++i) {
        int64_t cluster = firstCluster + i;
        if (fat && fat->useFat != 0) {
            if (!fat->getClusterForOffset(cluster, itemFlags, i * cs, firstCluster)) return i * cs;
        }
        if (!isValidCluster(cluster)) return i * cs;
        if (usedByPresentVolume(cluster)) {
            logf(LL_INFO, "a lost file's read ends at cluster %d (file offset %d), which a volume in use holds",
                 {cluster, i * cs});
            return i * cs;
        }
    }
    return size;
}

bool TFATVolume::usedByPresentVolume(int64_t cluster) {
    const int64_t cs = clusterSize();
    if (presentVolumes) return presentVolumes->usesBeside(diskOffset + clusterOffset(cluster), cs, this);
    return hasFlag(flag_bsondisk) && isAllocationBlockUsed(cluster);
}

bool TFATVolume::namedFirstByLiveEntry(int64_t cluster) {
    return otherEntriesStartingAt(cluster, -1) == TEntryStarts::TOthers::live;
}

bool TFATVolume::heldByVolumeInUse(int64_t cluster) {
    return presentVolumes && presentVolumes->usesBeside(diskOffset + clusterOffset(cluster), clusterSize(), this);
}

bool TFATVolume::holdsInOneLiveFile(int64_t from, int64_t to) {
    const int64_t cs = clusterSize();
    const int64_t data = diskOffset + VolDataOfs;
    if (!fat || cs <= 0 || from < data || to <= from) return false;
    const int64_t first = (from - data) / cs + 2;
    const int64_t last = (to - 1 - data) / cs + 2;
    if (!isValidCluster(first) || !isValidCluster(last)) return false;
    for (int64_t c = first; c < last; ++c)
        if (fat->getEntry(c) != c + 1) return false;
    return isUsedFatEntryKind(getFatEntryKind(fat->fatType, fat->getEntry(last)));
}

bool TFATVolume::isDirAtClus(uint32_t cluster, uint32_t& parentCluster) {
    parentCluster = 0;
    std::array<uint8_t, 2 * FatDirEntrySize> dots{};
    if (!readFileAt(dots.data(), true, 0, static_cast<int64_t>(dots.size()), 0, cluster)) {
        logf(LL_ERROR, "TFATVolume.isDirAtClus: error reading directory cluster %d", {cluster});
        return false;
    }
    uint32_t current;
    if (!getDotEntries(TByteView(dots), current, parentCluster)) return false;
    return current == cluster;
}

void TFATVolume::takeLayoutOf(const TFATVolume& mounted) {
    if (!mounted.fat) return;
    // mounted's offsets count from its own start; this volume's from its own.
    const int64_t shift = mounted.diskOffset - diskOffset;
    const TFAT& table = *mounted.fat;
    fat = std::make_unique<TFAT>(this, table.fatCount, table.fatSize, table.fatOfs + shift, table.fatType);
    fat->useFat = table.useFat;
    bytesPerSector = mounted.bytesPerSector;
    countOfClusters = mounted.countOfClusters;
    rootDirCluster = mounted.rootDirCluster;
    rootDirSize = mounted.rootDirSize;
    rootDirOfs = mounted.rootDirSize > 0 ? mounted.rootDirOfs + shift : 0;
    layoutBootAt_ = mounted.bootSectorDiskOffset();
    reverseLookupTable.reset();
}

bool TFATVolume::clusterHeldNow(int64_t cluster) {
    if (!isValidCluster(cluster)) return false;
    if (presentVolumes && usedByPresentVolume(cluster)) return true;
    if (!fat) return false;
    const bool wanted = useReverseLookup;
    useReverseLookup = true;
    CreateReverseLookupTable();
    useReverseLookup = wanted;
    int64_t last;
    return reverseLookupTable && reverseLookupTable->find(cluster, last) &&
           isUsedFatEntryKind(getFatEntryKind(fat->fatType, fat->getEntry(cluster)));
}

TVolumeItem::TDataShortfall TFATVolume::dataShortfall(uint64_t itemFlags, int64_t firstCluster, int64_t size,
                                                      int64_t entryOfs) {
    using Shortfall = TVolumeItem::TDataShortfall;
    const bool deleted = (itemFlags & TVolumeItem::DELETED) != 0;
    const bool lost = (itemFlags & TVolumeItem::LOST) != 0;
    const int64_t cs = clusterSize();
    if (cs <= 0 || size <= 0 || !isValidCluster(firstCluster)) return Shortfall::none;
    if (deleted && firstClusterTaken(firstCluster, entryOfs)) return Shortfall::overwritten;
    const bool chained = fat && fat->useFat != 0;
    if (!deleted && !lost && !hasFlag(flag_fsreconstructed)) {
        // A live file of the volume whose chain is missing (its entry reached the disk, its chain did not): its read
        // went on through clusters that nothing holds, up to the first held one.
        const int64_t clusters = std::min((size + cs - 1) / cs, int64_t{countOfClusters});
        if (!chained || clusters <= 1) return Shortfall::none;
        fat->lookupTable = nullptr;
        int64_t cluster;
        const bool whole = fat->getClusterForOffset(cluster, itemFlags, (clusters - 1) * cs, firstCluster);
        if (!fat->lastWalkLeftChain()) return Shortfall::none;  // its own chain, or a chain that ends early
        return whole ? Shortfall::layoutGuessed : Shortfall::endsAtDataInUse;
    }
    // A deleted file's first cluster is where its entry says, but another deleted entry that names it may have
    // written it since.
    if (deleted && otherEntriesStartingAt(firstCluster, entryOfs) != TEntryStarts::TOthers::none)
        return Shortfall::layoutGuessed;
    // The clusters the read takes: a lost file's only up to the first cluster a volume in use holds.
    const int64_t bytes = lost && !deleted ? lostReadableBytes(itemFlags, firstCluster, size) : size;
    const int64_t clusters = std::min((bytes + cs - 1) / cs, int64_t{countOfClusters});
    // The walk readFileAt makes: a deleted file's around the runs of the live files and folders. Where another volume
    // over the same bytes (a rival: neither was found older) gives one of the clusters it takes to a file, the bytes
    // there may be that file's.
    bool shared = clusters > 0 && clusterGivenByRival(firstCluster, 0);
    if (chained) fat->lookupTable = deleted && reverseLookupTable ? reverseLookupTable.get() : nullptr;
    Shortfall result = Shortfall::none;
    for (int64_t i = 1, previous = firstCluster; i < clusters; ++i) {
        int64_t cluster = previous + 1;
        bool guessed = true;
        if (chained) {
            if (!fat->getClusterForOffset(cluster, itemFlags, i * cs, firstCluster)) {
                // The read ends there; one that left its chain ends at a cluster held now.
                if (!deleted && fat->lastWalkLeftChain()) result = Shortfall::endsAtDataInUse;
                break;
            }
            guessed = deleted || !fat->lastWalkFollowedChain();
        }
        if (guessed &&
            (cluster != previous + 1 || otherEntriesStartingAt(cluster, entryOfs) != TEntryStarts::TOthers::none)) {
            result = Shortfall::layoutGuessed;
            break;
        }
        previous = cluster;
        if (!shared) shared = clusterGivenByRival(cluster, i * cs);
    }
    if (chained) fat->lookupTable = nullptr;
    if (result == Shortfall::none && shared) return Shortfall::sharedWithVolumeInUse;
    return result;
}

bool TFATVolume::clusterGivenByRival(int64_t cluster, int64_t fileOfs) {
    const int64_t cs = clusterSize();
    const int64_t data = diskOffset + VolDataOfs;
    const int64_t at = diskOffset + clusterOffset(cluster);
    if (!rivalGivesToAFile(data, data + int64_t{countOfClusters} * cs, at, at + cs)) return false;
    logf(LL_INFO, "cluster %d (file offset %d) is one an entry of another volume in use gives to a file too",
         {cluster, fileOfs});
    return true;
}

std::shared_ptr<const TPresentVolumes> TFATVolume::volumesInUse() {
    return presentVolumes ? presentVolumes : TVolume::volumesInUse();
}

bool TFATVolume::entriesGiveAnyOf(int64_t from, int64_t to) { return given(from, to, false); }

bool TFATVolume::entriesGiveToAFile(int64_t from, int64_t to) { return given(from, to, true); }

bool TFATVolume::given(int64_t from, int64_t to, bool toFiles) {
    const int64_t cs = clusterSize();
    if (cs <= 0 || to <= allocBlockZeroOffset || rootItem == nullptr) return false;
    if (!givenBuilt_) indexGiven();
    const int64_t first = std::max<int64_t>(0, from - allocBlockZeroOffset) / cs;
    const int64_t last = (to - 1 - allocBlockZeroOffset) / cs;
    return (toFiles ? givenToFiles_ : given_).holdsAnyOf(first, last);
}

void TFATVolume::indexGiven() {
    givenBuilt_ = true;
    const int64_t cs = clusterSize();
    const bool chained = fat && fat->useFat != 0;
    if (chained) fat->lookupTable = nullptr;
    const int64_t lastCluster = int64_t{countOfClusters} + 1;
    // The clusters of the entry's chain where its first cluster's entry is in use, else the run its size covers
    // from its first cluster (a deleted entry's chain is gone, a volume rebuilt without a FAT has none).
    auto give = [&](int64_t first, int64_t size, bool folder) {
        if (!isValidCluster(first)) return;
        const int64_t clusters = folder ? int64_t{countOfClusters} : std::max<int64_t>((size + cs - 1) / cs, 1);
        const auto add = [&](int64_t from, int64_t to) {
            given_.add(from, to);
            if (!folder) givenToFiles_.add(from, to);
        };
        if (chained && isUsedFatEntryKind(getFatEntryKind(fat->fatType, fat->getEntry(first)))) {
            int64_t cluster = first;
            // A chain holds each cluster once; more steps than clusters mean a loop.
            for (int64_t steps = 0; steps < clusters && isValidCluster(cluster); ++steps) {
                add(cluster, cluster);
                const int64_t next = fat->getEntry(cluster);
                if (!isUsedFatEntryKind(getFatEntryKind(fat->fatType, next)) ||
                    getFatEntryKind(fat->fatType, next) == fekEndOfChain || next == cluster)
                    break;
                cluster = next;
            }
            return;
        }
        add(first, std::min(first + (folder ? 1 : clusters) - 1, lastCluster));
    };
    auto visit = [&](TVolumeItem* item, bool& /*stop*/, bool& /*hit*/) {
        auto* fatItem = dynamic_cast<TFATVolumeItem*>(item);
        if (fatItem == nullptr) return;
        give(fatItem->dataCluster, item->isContainer() ? 0 : item->getItemSize(), item->isContainer());
    };
    bool hit = false;
    rootItem->forEachChild(visit, false, hit, 0, true);
    given_.finish();
    givenToFiles_.finish();
}

bool TFATVolume::firstClusterTaken(int64_t cluster, int64_t entryOfs) {
    return clusterHeldNow(cluster) || otherEntriesStartingAt(cluster, entryOfs) == TEntryStarts::TOthers::live;
}

TEntryStarts::TOthers TFATVolume::otherEntriesStartingAt(int64_t cluster, int64_t entryOfs) {
    if (!entryStartsBuilt_) indexTree();
    return entryStarts_.othersAt(cluster, entryOfs);
}

void TFATVolume::CreateReverseLookupTable() {
    if (!useReverseLookup || !fat || rootItem == nullptr || reverseLookupTable) return;
    indexTree();
}

void TFATVolume::indexTree() {
    const bool owners = fat && !reverseLookupTable;
    const bool starts = !entryStartsBuilt_;
    if (rootItem == nullptr || (!owners && !starts)) return;
    entryStartsBuilt_ = true;
    const int64_t cs = clusterSize();
    if (cs <= 0) return;
    if (owners) {
        logf(LL_INFO, "CreateReverseLookupTable: processing tree of %s", {name});
        reverseLookupTable = std::make_unique<TClusterOwners>();
    }
    TClusterOwners* table = owners ? reverseLookupTable.get() : nullptr;

    // The runs of the whole chain from cluster (each of at most maxRun clusters), up to its end mark.
    auto addChain = [&](int64_t cluster, int64_t maxRun) {
        // A chain holds each cluster once; more steps than clusters mean a loop.
        for (int64_t steps = 0; cluster != 0 && steps <= int64_t{countOfClusters}; ++steps) {
            if (!isValidCluster(cluster)) break;
            if (!isUsedFatEntryKind(getFatEntryKind(fat->fatType, fat->getEntry(cluster)))) break;
            int64_t runLength = 0;
            const int64_t next = fat->getRun(runLength, 0, maxRun, cluster);
            if (runLength <= 0) break;
            table->add(cluster, cluster + runLength - 1);
            if (getFatEntryKind(fat->fatType, next) == fekEndOfChain) break;
            if (next == cluster) break;
            cluster = next;
        }
    };
    // The table and the index keep numbers alone, so the walk need not keep the items it loaded. A lost item is a
    // live one of this volume: its deleted files step over it as over any other. The chains are walked once the
    // index is whole: a chain that breaks off asks it which clusters live entries name as their first.
    std::vector<std::pair<int64_t, int64_t>> chains;  // first cluster, most clusters in one run
    auto visit = [&](TVolumeItem* item, bool& /*stop*/, bool& /*hit*/) {
        auto* fatItem = dynamic_cast<TFATVolumeItem*>(item);
        if (fatItem == nullptr) return;
        if (starts && fatItem->dataCluster >= 2)
            entryStarts_.add(fatItem->dataCluster, fatItem->getEntryDiskOffset(), !item->isDeleted());
        if (table == nullptr || item->isDeleted()) return;
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "Processing %s", {item->name});
        if (item->isContainer()) {
            chains.emplace_back(fatItem->dataCluster, int64_t{countOfClusters});
            return;
        }
        const int64_t size = item->getItemSize();
        if (size <= 0) return;
        chains.emplace_back(fatItem->dataCluster, std::max<int64_t>(size / cs, 1));
    };
    if (table != nullptr && rootDirCluster >= 2) chains.emplace_back(rootDirCluster, int64_t{countOfClusters});
    bool hit = false;
    rootItem->forEachChild(visit, false, hit, 0, true);
    if (starts) entryStarts_.finish();
    for (const auto& [first, maxRun] : chains) addChain(first, maxRun);
    if (table != nullptr) {
        table->finish();
        logf(LL_INFO, "CreateReverseLookupTable - done. %d items in table.", {table->count()});
    }
}

void TFATVolume::dump() {
    if (!wouldLog(LL_DEBUG)) return;
    logf(LL_DEBUG, "--------TFATVolume.dump-- (%s on disk %s) ------", {name, disk != nullptr ? disk->getName() : std::string()});
    logf(LL_DEBUG, "diskOfs:        %d", {diskOffset});
    logf(LL_DEBUG, "allocBlockSize: %d", {getAllocBlockSize()});
    logf(LL_DEBUG, "rootDirCluster: %d", {rootDirCluster});
    logf(LL_DEBUG, "rootDirSize:    %d", {rootDirSize});
    logf(LL_DEBUG, "rootDirOfs:     %d", {rootDirOfs});
    logf(LL_DEBUG, "VolDataOfs:     %d", {VolDataOfs});
    logf(LL_DEBUG, "blockCount:     %d", {blockCount});
    log(LL_DEBUG, "--------------------------------");
}
