/*
 * Mounts an exFAT volume from its boot sector and answers cluster questions about it: where a
 * cluster lies, which cluster follows in a chain, whether the allocation bitmap marks a cluster in
 * use, and which clusters live folders hold. mountSteps reads and checks the boot sector, sets the
 * allocation origin and walks the root directory once before it makes the root item.
 * isClusterInUse, isAllocationBlockUsed, holdsInOneLiveFile and the deleted-folder skipping in
 * nextChainCluster only go beyond false once a bitmap is loaded, either by readBitmap or by
 * takeLayoutOf. Chain links are read four bytes at a time from the FAT in use on the disk.
 */
#include "fs/exfat/exfat_volume.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "disk/disk.h"
#include "engine/present_volumes.h"
#include "engine/volume_age.h"
#include "foundation/byte_order.h"
#include "foundation/exceptions.h"
#include "foundation/logger.h"
#include "fs/exfat/exfat_dir_parser.h"
#include "fs/exfat/exfat_entries_seq.h"
#include "fs/exfat/exfat_volume_item.h"
#include "fs/fat/cluster_sizes.h"

namespace {

// 256 MiB, a bitmap of 2^31 bits; larger sizes are refused before anything is allocated.
constexpr int64_t kMaxBitmapSize = 0x10000000;

int64_t diskSizeOf(const TDisk* disk) {
    // Negative block counts or sizes count as 0, and so does a missing disk, so every range check
    // against that size then fails.
    return disk != nullptr ? std::max<int64_t>(disk->getBlockCount(), 0) * std::max(disk->getBlockSize(), 0) : 0;
}

}  // namespace

TExFATVolume::TExFATVolume(TDisk* disk, TGeneralParams* params, const char* className)
    : TVolume(disk, params, className), superBlock(std::make_unique<TExFATSuperBlock>()) {
    if (disk != nullptr && disk->getBlockSize() > 0) {
        // Until a boot sector is read, the cluster size is a default for a disk of this size and
        // the cluster bound is the disk's block count.
        superBlock->setClusterSize(static_cast<uint32_t>(defaultClusterSize(diskSizeOf(disk))));
        superBlock->clusterCount = disk->getBlockCount();
    }
    setAllocBlockSize(static_cast<int32_t>(superBlock->clusterSize));
    sequences.reserve(16);
}

TExFATVolume::~TExFATVolume() {
    // The volume takes itself off its present-volumes entry's listers before the root item is
    // freed.
    if (ownPresent != nullptr) std::erase(ownPresent->listers_, this);
    freeRootItemOutsideTree();
}

bool TExFATVolume::mount(bool addRootItem) { return mountWithBootSectorAt(diskOffset, addRootItem); }

bool TExFATVolume::mountWithBootSectorAt(int64_t bootOfs, bool addRootItem) {
    // The base mount runs outside the try; only exceptions from the exFAT steps are caught, and
    // any of them leaves flag_mountSuccess cleared.
    TVolume::mount(addRootItem);
    try {
        return mountSteps(bootOfs, addRootItem);
    } catch (const Exception& e) {
        logException(e);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "mount: EXCEPTION occured: %s", {e.what()});
    }
    flags &= ~flag_mountSuccess;
    return false;
}

bool TExFATVolume::mountSteps(int64_t bootOfs, bool addRootItem) {
    TExFATSuperBlock& sb = *superBlock;
    sb.readFromDisk(disk, bootOfs);
    if (!sb.isValid()) {
        setFlag(flag_bsInvalid, true);
        return false;
    }
    // Shift bytes this reader cannot use, and a root directory outside the heap, are no volume to walk.
    if (!sb.hasUsableGeometry() || !sb.isValidCluster(sb.rootDirCluster)) {
        logf(LL_ERROR, "boot sector refused: blockbits=%d, blocksperclusterbits=%d, rootdircluster=%d, clustercount=%d",
             {sb.blockBits, sb.blocksPerClusterBits, sb.rootDirCluster, sb.clusterCount});
        setFlag(flag_bsInvalid, true);
        return false;
    }
    // From here on the boot sector counts as usable: its offset is kept for bootIdentity, and the
    // allocation geometry follows the cluster size that was read.
    setFlag(flag_bsvalid, true);
    bootSectorAt_ = bootOfs;
    setAllocBlockSize(static_cast<int32_t>(sb.clusterSize));
    setAllocOrigin();
    {
        // The parser and the visitor live only in this block, so the root walk has finished and
        // both are gone before flag_mountSuccess is set.
        TExFATDirectoryParser parser(this, false, static_cast<uint32_t>(sb.rootDirCluster));
        TExFATGetRootInfoVisitor visitor(this);
        parser.parse(&visitor);
    }
    setFlag(flag_mountSuccess, true);
    rootOfs = sb.clusterOffset(sb.rootDirCluster);
    // An existing root item is kept; a new one carries the root cluster as its first cluster,
    // along with the file-system root flag.
    if (addRootItem && rootItem == nullptr) {
        auto* root = new TExFATVolumeItem("Root", true, 0, sb.rootDirCluster, this);
        root->flags |= TVolumeItem::IS_FS_ROOT;
        setRootItem(root);
    }
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "Superblock of \"%s\" at %d; upcaseClus=%d; bitmapClus=%d", {name, diskOffset, upcaseClus, bitmapClus});
    sb.dump();
    return true;
}

void TExFATVolume::setAllocOrigin() {
    const TExFATSuperBlock& sb = *superBlock;
    // Allocation block zero lies two clusters before the heap, so block numbers equal cluster
    // numbers: a heap at 1 MiB with 32 KiB clusters puts block 0 at 960 KiB and block 2 at the
    // heap. A heap that starts fewer than two clusters in clamps the origin to the volume's start.
    const int64_t heap = sb.clusterBlockStart << sb.blockBits;
    allocBlockZeroOffset = diskOffset + std::max<int64_t>(0, heap - 2 * int64_t{sb.clusterSize});
}

bool TExFATVolume::isAllocationBlockUsed(int64_t blockNo) {
    if (!bitmapLoaded || blockNo < 0) return false;
    const TExFATSuperBlock& sb = *superBlock;
    const int64_t cs = sb.clusterSize;
    // The division keeps blockNo * cs from overflowing; blocks that start before the heap never
    // count as used.
    if (cs <= 0 || blockNo > INT64_MAX / cs) return false;
    // The byte of the volume that the block starts at, and the cluster that holds it.
    const int64_t heap = sb.clusterBlockStart << sb.blockBits;
    // With the origin two clusters before the heap, blockNo 5 gives heap + 3 clusters, which is
    // cluster 3 + 2 = 5.
    const int64_t at = (allocBlockZeroOffset - diskOffset) + blockNo * cs;
    if (at < heap) return false;
    return isClusterInUse((at - heap) / cs + 2);
}

void TExFATVolume::readBitmap() {
    if (bitmapClus == 0 || disk == nullptr || disk->getBlockSize() <= 0) return;
    const TExFATSuperBlock& sb = *superBlock;
    const int64_t offset = sb.clusterOffset(bitmapClus);
    logf(LL_INFO, "Reading exFAT bitmap at cluster=%d, volBlk=%d, diskBlk=%d, bitmapSize=%d into memory",
         {bitmapClus, offset >> sb.blockBits, (diskOffset + offset) / disk->getBlockSize(), bitmapSize});
    if (bitmapSize > kMaxBitmapSize || bitmapSize < 0) {
        log(LL_ERROR, "BitmapSize > 256MB => error => exiting!");
        return;
    }
    std::vector<uint8_t> loaded(static_cast<size_t>(bitmapSize));
    if (!readRange(loaded.data(), bitmapSize, offset)) {
        // The bitmap loaded before (if any) stays; a half-read one would answer wrongly.
        log(LL_ERROR, "Error reading bitmap");
        return;
    }
    bitmap = std::move(loaded);
    bitmapLoaded = true;
}

bool TExFATVolume::readCluster(std::vector<uint8_t>& buffer, uint32_t cluster) {
    const TExFATSuperBlock& sb = *superBlock;
    const int64_t offset = clusterDiskOffset(cluster);
    // The bounds check uses the cluster's disk offset, while the read takes its volume-relative
    // offset; a cluster outside the heap, or one whose bytes run past the disk's end, reads
    // nothing.
    if (!sb.isValidCluster(cluster) || offset < 0 || offset + sb.clusterSize > diskSizeOf(disk)) {
        logf(LL_ERROR, "readCluster: seek error, ofs=%d, diskStream.size=%d", {offset, diskSizeOf(disk)});
        return false;
    }
    // The buffer is resized to one cluster before the read, and stays that size when the read
    // fails.
    buffer.resize(sb.clusterSize);
    return readRange(buffer.data(), sb.clusterSize, sb.clusterOffset(cluster));
}

uint32_t TExFATVolume::getNextFatCluster(uint32_t cluster) {
    const TExFATSuperBlock& sb = *superBlock;
    if (sb.fatCount == 0) {
        // A rebuilt volume whose FAT was not found: as a free entry, the chain goes on with the next cluster.
        log(LL_DEBUG, "getNextFatCluster: superBlock.fatCount=0 => no FAT exists. Exiting!");
        return 0;
    }
    // Each FAT entry is 4 bytes wide, and cluster c's entry lies 4 x c bytes past the active FAT's
    // start: cluster 10's is at byte 40.
    const int64_t offset = diskOffset + sb.activeFatOffset() + 4 * int64_t{cluster};
    uint8_t entry[4];
    if (disk == nullptr || offset < 0 || offset + 4 > diskSizeOf(disk) || !disk->read(4, entry, offset)) {
        logf(LL_ERROR,
             "TExFATVolume.getNextFatCluster: exception occured - tried to read 4 bytes at %d on disk %s "
             "(size=%d)",
             {offset, disk != nullptr ? disk->getName() : std::string(), diskSizeOf(disk)});
        // A failed read ends the chain, just as an end-of-chain mark would.
        return TExFATSuperBlock::EndOfChain;
    }
    return Le32(entry);
}

uint32_t TExFATVolume::nextChainCluster(uint32_t cluster, bool deleted) {
    const uint32_t n = getNextFatCluster(cluster);
    // A free (0), reserved (1) or bad entry gives no link, so the walk goes on to the next cluster
    // by number. For a deleted folder, clusters the bitmap marks in use are passed over: starting
    // from 10, with 11 and 12 in use and 13 free, the answer is 13. Without a loaded bitmap
    // nothing is passed over.
    if (n == TExFATSuperBlock::BadCluster || n < 2) {
        int64_t next = int64_t{cluster} + 1;
        // Each step passes one cluster of the heap: the walk ends at the heap's end.
        if (deleted)
            while (superBlock->isValidCluster(next) && isClusterInUse(next)) ++next;
        // Past the heap's last cluster the answer is 0, which ends the folder.
        return superBlock->isValidCluster(next) ? static_cast<uint32_t>(next) : 0;
    }
    // Values above BadCluster (end-of-chain marks, or a failed read) and links outside the heap
    // end the chain.
    if (n > TExFATSuperBlock::BadCluster || !superBlock->isValidCluster(n)) return 0;
    return n;
}

bool TExFATVolume::clusterHeldElsewhere(int64_t cluster) {
    // Without a set of present volumes, no cluster counts as held elsewhere.
    if (!presentVolumes) return false;
    const int64_t from = clusterDiskOffset(cluster);
    return presentVolumes->uses(from, clusterSize(), ownPresent);
}

// The entry-start index is asked only when no bitmap is loaded, and only its answer live makes the
// cluster taken.
bool TExFATVolume::firstClusterTaken(int64_t cluster, int64_t entryOfs) {
    // A loaded bitmap marks every live entry's first cluster in use already.
    return isClusterInUse(cluster) || clusterHeldElsewhere(cluster) ||
           (!bitmapLoaded && otherEntriesStartingAt(cluster, entryOfs) == TEntryStarts::TOthers::live);
}

TEntryStarts::TOthers TExFATVolume::otherEntriesStartingAt(int64_t cluster, int64_t entryOfs) {
    // The index is built on the first call that finds a root item, and the flag stops later calls
    // from building it again. It holds each item whose first cluster is 2 or more, with its
    // entry's disk offset and whether it is live.
    if (!entryStartsBuilt_ && rootItem != nullptr) {
        entryStartsBuilt_ = true;
        // The index keeps numbers alone, so the walk need not keep the items it loaded.
        auto visit = [&](TVolumeItem* item, bool& /*stop*/, bool& /*hit*/) {
            const auto* e = dynamic_cast<const TExFATVolumeItem*>(item);
            if (e != nullptr && e->firstCluster >= 2)
                entryStarts_.add(e->firstCluster, e->entryDiskOffset, !e->isDeleted());
        };
        bool hit = false;
        rootItem->forEachChild(visit, false, hit, 0, true);
        entryStarts_.finish();
    }
    return entryStarts_.othersAt(cluster, entryOfs);
}

bool TExFATVolume::holdsInOneLiveFile(int64_t from, int64_t to) {
    // Answers false unless the geometry and the bitmap are known and the disk range [from, to) is
    // not empty.
    if (!superBlock || !geometryKnown || !bitmapLoaded || to <= from) return false;
    const TExFATSuperBlock& sb = *superBlock;
    const int64_t cs = clusterSize();
    const int64_t heap = clusterDiskOffset(2);
    if (cs <= 0 || from < heap) return false;
    const int64_t first = (from - heap) / cs + 2;
    // The to - 1 makes the end exclusive: with 4 KiB clusters, from = heap + 8192 and to = heap +
    // 12288 both give cluster 4.
    const int64_t last = (to - 1 - heap) / cs + 2;
    if (!sb.isValidCluster(first) || !sb.isValidCluster(last)) return false;
    for (int64_t c = first; c <= last; ++c)
        if (!isClusterInUse(c)) return false;
    bool chained = sb.fatCount > 0;
    // With a FAT, each cluster but the last must link to the next one by number, so a range of a
    // single cluster passes at once; with fatCount 0 the tree walk below decides.
    for (int64_t c = first; chained && c < last; ++c) chained = getNextFatCluster(static_cast<uint32_t>(c)) == c + 1;
    if (chained) return true;
    // A file without a chain: its entry says where it lies. The walk loads the folders into a tree of its own.
    TExFATVolumeItem root("Root", true, 0, sb.rootDirCluster, this);
    bool covered = false;
    const auto visit = [&](TVolumeItem* item, bool& stop, bool& /*hit*/) {
        auto* e = dynamic_cast<TExFATVolumeItem*>(item);
        if (e == nullptr || e->isContainer() || e->isDeleted() || (e->flags & TVolumeItem::EXFAT_CONTIGUOUS) == 0) return;
        const int64_t clusters = (e->getSize() + cs - 1) / cs;
        // A file's cluster count is rounded up from its size; covered is set anew for each file,
        // and the walk stops at the first contiguous live file that spans first to last.
        covered = e->firstCluster <= first && e->firstCluster + clusters - 1 >= last;
        stop = covered;
    };
    bool hit = false;
    root.forEachChild(visit, false, hit, 0, true);
    return covered;
}

namespace {

// The clusters sorted, each once.
std::vector<uint32_t> sortedOnce(std::vector<uint32_t> clusters) {
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    return clusters;
}

}  // namespace

void TExFATVolume::setLiveFolderClusters(std::vector<uint32_t> clusters) {
    liveFolderClusters_ = sortedOnce(std::move(clusters));
    // setLiveFolderStarts below leaves liveFoldersKnown_ as it is.
    liveFoldersKnown_ = true;
}

void TExFATVolume::setLiveFolderStarts(std::vector<uint32_t> clusters) {
    liveFolderStarts_ = sortedOnce(std::move(clusters));
}

namespace {

// The live folders a walk of a folder meets: their first clusters, whether their clusters follow each other and
// their lengths.
class TLiveFolderVisitor : public TExFATDirectoryVisitor {
public:
    struct TFolder {
        uint32_t first = 0;
        bool contiguous = false;
        int64_t length = -1;
    };
    void visitLabel(std::u16string_view) override {}
    void visitBitmap() override {}
    void visitUpcase(uint32_t) override {}
    void visitFileEntrySet() override {
        // Only live entries with the directory attribute 0x10 are kept; bit 1 of the secondary
        // flags marks a folder whose clusters follow each other, and dataLength becomes that
        // walk's folderLength.
        if (!parser->deleted && (parser->attributes & 0x10) != 0)
            folders.push_back({parser->firstCluster, (parser->secondaryFlags & 0x02) != 0, parser->dataLength});
    }
    std::vector<TFolder> folders;
};

// The live folders walked for the clusters they hold, at most (a tree of more is taken as far as this).
constexpr size_t kMaxLiveFolders = 1 << 20;

}  // namespace

void TExFATVolume::findLiveFolderClusters() {
    // The set counts as known even when the check below returns early or the walk throws, which
    // leaves it empty or partial.
    liveFoldersKnown_ = true;
    const TExFATSuperBlock& sb = *superBlock;
    if (!geometryKnown || !sb.isValidCluster(sb.rootDirCluster)) return;
    std::vector<uint32_t> held;
    TLiveFolderVisitor visitor;
    // The visitor's folder list is also the stack: each walk pushes the live folders it meets and
    // the loop pops the last one, so the tree is walked depth first. The root goes first,
    // following its FAT chain with no known length.
    visitor.folders.push_back({static_cast<uint32_t>(sb.rootDirCluster), false, -1});
    std::unordered_set<uint32_t> seen;
    try {
        while (!visitor.folders.empty() && seen.size() < kMaxLiveFolders) {
            const TLiveFolderVisitor::TFolder folder = visitor.folders.back();
            visitor.folders.pop_back();
            // seen keeps a folder that is listed twice, or a loop of folders, from being walked
            // again; clusters outside the heap are passed over.
            if (!sb.isValidCluster(folder.first) || !seen.insert(folder.first).second) continue;
            TExFATDirectoryParser parser(this, folder.contiguous, folder.first);
            parser.folderLength = folder.length;
            // Every walk appends to held, so a cluster may appear more than once;
            // setLiveFolderClusters sorts the list and drops the repeats.
            parser.walkedClusters = &held;
            parser.parse(&visitor);
        }
    } catch (const std::exception& e) {
        // A walk that throws stops the loop, and the clusters gathered until then are still stored
        // below.
        logf(LL_ERROR, "the walk of the live folders failed: %s", {e.what()});
    }
    setLiveFolderClusters(std::move(held));
}

bool TExFATVolume::isClusterInUse(int64_t cluster) const {
    if (!bitmapLoaded || !superBlock->isValidCluster(cluster)) return false;
    const uint64_t index = static_cast<uint64_t>(cluster - 2);
    // Cluster c is bit (c - 2) % 8 of byte (c - 2) / 8, low bit first, so cluster 10 is bit 0 of
    // byte 1; clusters past the end of the loaded bitmap count as free.
    if (index >= bitmap.size() * 8) return false;
    return (bitmap[index / 8] >> (index % 8) & 1) != 0;
}

void TExFATVolume::takeLayoutOf(const TExFATVolume& mounted) {
    TExFATSuperBlock& sb = *superBlock;
    const TExFATSuperBlock& m = *mounted.superBlock;
    // Only the geometry, the disk offset and the bitmap are taken; the root cluster, the serial
    // and the other fields stay this volume's own.
    sb.fatCount = m.fatCount;
    sb.fatBlockStart = m.fatBlockStart;
    sb.fatBlockCount = m.fatBlockCount;
    sb.clusterBlockStart = m.clusterBlockStart;
    sb.clusterCount = m.clusterCount;
    sb.volumeState = m.volumeState;
    sb.blockBits = m.blockBits;
    sb.blocksPerClusterBits = m.blocksPerClusterBits;
    sb.clusterSize = m.clusterSize;
    sb.blockSizeLogical = m.blockSizeLogical;
    diskOffset = mounted.diskOffset;
    setAllocBlockSize(static_cast<int32_t>(sb.clusterSize));
    // setAllocOrigin reads diskOffset and the heap fields, so it has to run after they are copied.
    setAllocOrigin();
    bitmap = mounted.bitmap;
    bitmapLoaded = mounted.bitmapLoaded;
}

TBootIdentity TExFATVolume::bootIdentity() {
    uint8_t sector[512];
    // Gives an empty identity unless the mount succeeded, the boot sector's offset is known and
    // its 512 bytes can be read again.
    if (bootSectorAt_ < 0 || !hasFlag(flag_mountSuccess) || disk == nullptr ||
        !disk->read(static_cast<int32_t>(sizeof sector), sector, bootSectorAt_))
        return {};
    return {identityOf(sector), bootSectorAt_};
}

std::string TExFATVolume::identityOf(const uint8_t* bootSector) {
    // The ranges passed are bytes 0x48 to 0x67 (the volume length, FAT and heap positions and
    // sizes, cluster count, root cluster and serial) and 0x6C to 0x6E (the two shifts and the FAT
    // count); the volume state and the revision at 0x68 to 0x6B are not among them.
    return BootIdentityOf("exfat", bootSector, 512, {{0x48, 32}, {0x6C, 3}});
}
