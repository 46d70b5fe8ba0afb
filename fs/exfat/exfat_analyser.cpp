#include "fs/exfat/exfat_analyser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <map>
#include <set>
#include <tuple>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/volume_age.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "foundation/byte_order.h"
#include "foundation/data_block.h"
#include "foundation/exceptions.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"
#include "fs/exfat/exfat_volume.h"
#include "fs/exfat/exfat_volume_item.h"
#include "fs/fat/cluster_sizes.h"

namespace {

// The condition bit of the volume that collects runs found before any root directory.
constexpr int32_t kCollectingVolume = 0x20000;

// The first word of an exFAT boot sector: its jump instruction and the first letter of its name.
constexpr uint32_t kBootSectorWord = 0x459076EB;

// The first words of the chunks that the metadata tests look at: a FAT's media entry, set bitmap bits, an up-case
// table's start and a boot sector's. Each lies in the slot that the top two bits of its product with kWordHash name,
// so that one multiplication and one comparison tell whether a word is one of them.
constexpr uint32_t kWordHash = 0xC386BBC5;
constexpr std::array<uint32_t, 4> kMetadataWords = [] {
    std::array<uint32_t, 4> slots{};
    for (uint32_t word : {0xFFFFFFF8u, 0xFFFFFFFFu, 0x00010000u, kBootSectorWord}) slots[(word * kWordHash) >> 30] = word;
    return slots;
}();
static_assert(kMetadataWords[(0xFFFFFFF8u * kWordHash) >> 30] == 0xFFFFFFF8u &&
                  kMetadataWords[(0xFFFFFFFFu * kWordHash) >> 30] == 0xFFFFFFFFu &&
                  kMetadataWords[(0x00010000u * kWordHash) >> 30] == 0x00010000u &&
                  kMetadataWords[(kBootSectorWord * kWordHash) >> 30] == kBootSectorWord,
              "each first word has a slot of its own");
inline bool startsMetadata(uint32_t word) { return kMetadataWords[(word * kWordHash) >> 30] == word; }

// Boot sectors a deleted-file or lost-file scan keeps to read at its end: enough for the volumes of a disk and
// their backup boot sectors.
constexpr size_t kMaxBootSectors = 64;

// The bitmaps of the volumes read with those boot sectors, which stay in memory with the volumes found, together
// take no more than this.
constexpr int64_t kMaxBootBitmapBytes = int64_t{256} << 20;

// The largest exFAT directory: 256 MiB of entries. A walk over a folder's clusters ends there.
constexpr int64_t kMaxDirectoryBytes = int64_t{256} << 20;

// Calls f(cluster) for the clusters of a folder of the volume from its first cluster on: as many as its length
// takes (at least one, at most a directory's largest size), one after the other for a contiguous folder or a
// deleted one (whose chain was cleared with it), else along the volume's FAT while its links lead into the heap.
template <class F>
void forFolderClusters(TExFATVolume& volume, int64_t first, int64_t length, bool chained, F f) {
    const TExFATSuperBlock& sb = *volume.superBlock;
    const int64_t cs = sb.clusterSize;
    if (cs <= 0) return;
    int64_t n = (std::clamp<int64_t>(length, cs, kMaxDirectoryBytes) + cs - 1) / cs;
    for (int64_t c = first; n-- > 0 && sb.isValidCluster(c);) {
        f(c);
        if (!chained) {
            ++c;
            continue;
        }
        const uint32_t next = volume.getNextFatCluster(static_cast<uint32_t>(c));
        if (next < 2 || next >= TExFATSuperBlock::BadCluster) break;
        c = next;
    }
}

// The entry types a walk may start at: 0x05, 0x40, 0x41, 0x81, 0x82, 0x83, 0x85 and 0xC0, as a table.
constexpr std::array<bool, 256> kStartsEntry = [] {
    std::array<bool, 256> table{};
    for (uint8_t t : {0x05, 0x40, 0x41, 0x81, 0x82, 0x83, 0x85, 0xC0}) table[t] = true;
    return table;
}();

// kStartsEntry as bit k of a byte, for slot k of eight.
constexpr std::array<std::array<uint8_t, 256>, 8> kStartBit = [] {
    std::array<std::array<uint8_t, 256>, 8> tables{};
    for (int k = 0; k < 8; ++k)
        for (int t = 0; t < 256; ++t) tables[k][t] = kStartsEntry[t] ? static_cast<uint8_t>(1u << k) : 0;
    return tables;
}();

// The slots j .. j + n - 1 (n at most 64; slots of 32 bytes at data) whose type may start an entry, as bit k for
// slot j + k.
[[gnu::always_inline]] inline uint64_t startMask(const uint8_t* data, int64_t j, int64_t n) {
    const uint8_t* p = data + 32 * j;
    uint64_t mask = 0;
    int64_t k = 0;
    for (; k + 8 <= n; k += 8, p += 256) {
        const uint64_t eight = kStartBit[0][p[0]] | kStartBit[1][p[32]] | kStartBit[2][p[64]] | kStartBit[3][p[96]] |
                               kStartBit[4][p[128]] | kStartBit[5][p[160]] | kStartBit[6][p[192]] | kStartBit[7][p[224]];
        mask |= eight << k;
    }
    for (; k < n; ++k, p += 32) mask |= uint64_t{kStartsEntry[p[0]]} << k;
    return mask;
}

// The bytes of entries a walk from a chunk of size bytes reads in memory, readable bytes being readable at the
// chunk's start: the chunk's own, or all that are readable in whole entries when more (the parser steps over a
// partial entry). Where a walk stops reading memory changes nothing of what it finds, only how soon it reads the
// disk.
int32_t walkBytes(int32_t size, int64_t readable) {
    if (size % 32 != 0 || readable <= size) return size;
    return static_cast<int32_t>(std::min<int64_t>(readable, INT32_MAX) / 32 * 32);
}

// The walks from the slots in starts (bit k for slot base + k, of the n slots from base; slots of 32 bytes at
// data, with bytes of entries readable there), the first first: the slot of the first that must be parsed;
// else, when every one of them can be told from the entries' bytes to end with nothing found, the slot after
// the last one's, or base + n when that is larger. Such a walk is passed over with the slots it would pass over:
// one whose first entry is followed by eight foreign entries and a slot that starts none, and what
// TExFATDirectoryParser::walkEndsIdle tells on a volume of clusterCount clusters.
inline int64_t walksToParse(const uint8_t* data, int64_t base, int64_t n, uint64_t starts, int64_t bytes,
                            int64_t clusterCount) {
    while (starts != 0) {
        const int64_t at = base + std::countr_zero(starts);
        // The slot after the walk from at, when it can be told to find nothing.
        int64_t after;
        // The usual case at once: eight foreign entries behind the first end the walk over them (over seven of
        // them when the first entry fails); when the slot behind them starts no entry either, the next walk can
        // start no earlier than the slot after it, whichever way the first entry fares.
        if (bytes - 32 * at >= 10 * 32 && TExFATDirectoryParser::eightForeign(data + 32 * (at + 1)) &&
            !kStartsEntry[data[32 * (at + 9)]]) {
            after = at + 10;
        } else {
            uint32_t idle = 0;
            if (!TExFATDirectoryParser::walkEndsIdle(data + 32 * at, (bytes - 32 * at) / 32, clusterCount, idle))
                return at;
            after = at + idle + 1;
        }
        if (after - base >= n) return after;
        starts &= ~uint64_t{0} << (after - base);
    }
    return base + n;
}

// The first slot from j on (of the slots of a scan step at data, with bytes of entries readable there) at which
// a walk must be parsed, else a number not below slots: the slots that start no entry are passed over, and so
// are the walks that walksToParse passes over.
int64_t nextWalkToParse(const uint8_t* data, int64_t j, int64_t slots, int64_t bytes, int64_t clusterCount) {
    // The slots are taken 64 at a time, as a mask of those that may start an entry.
    while (j < slots) {
        const int64_t base = j;
        const int64_t n = std::min<int64_t>(64, slots - base);
        j = walksToParse(data, base, n, startMask(data, base, n), bytes, clusterCount);
        if (j < base + n) return j;
    }
    return j;
}

}  // namespace

// ---- The visitor of found runs

void TExFATLostFileScanVisitor::visitLabel(std::u16string_view text) {
    labelUnits.assign(text);
    labelOfs = parser->currParserOfs;
    if (parser->metaFound == 7) RootHeapFound();
}

void TExFATLostFileScanVisitor::visitBitmap() {
    bitmapClus = parser->firstCluster;
    bitmapSize = parser->dataLength;
    if (parser->metaFound == 7) RootHeapFound();
}

void TExFATLostFileScanVisitor::visitUpcase(uint32_t) {
    upcaseClus = parser->firstCluster;
    upcaseSize = parser->dataLength;
    if (parser->metaFound == 7) RootHeapFound();
}

namespace {

// What a run keeps of the parser's current set: a folder among its containers, a live file among its files.
void KeepSetInRun(const TExFATDirectoryParser& p, TDirEntriesSeq& run) {
    const bool contiguous = (p.secondaryFlags & 0x02) != 0;
    if (p.attributes & 0x10)
        run.containers.push_back({p.firstCluster, p.entryDiskOffset, p.dataLength, contiguous, p.deleted});
    else if (!p.deleted)
        run.files.push_back({p.firstCluster, contiguous, p.dataLength});
}

// Gathers a run's folders and live files anew, walking its entries.
class TRunRefill : public TExFATDirectoryVisitor {
public:
    explicit TRunRefill(TDirEntriesSeq& run) : run_(run) {}
    void visitLabel(std::u16string_view) override {}
    void visitBitmap() override {}
    void visitUpcase(uint32_t) override {}
    void visitFileEntrySet() override { KeepSetInRun(*parser, run_); }

private:
    TDirEntriesSeq& run_;
};

}  // namespace

void TExFATLostFileScanVisitor::visitFileEntrySet() {
    TRecoveryStatistic* statistic = analyser->recovery->statistic.get();
    if (seq != nullptr) KeepSetInRun(*parser, *seq);
    if (statistic != nullptr) ++(parser->attributes & 0x10 ? statistic->TotalFoldersFound : statistic->TotalFilesFound);
}

void TExFATLostFileScanVisitor::RootHeapFound() {
    TexFATAnalyser& a = *analyser;
    const int64_t first = parser->RootHeapFirstEntryOfs;
    a.logf(LL_INFO,
           "TExFATLostFileScanVisitor.RootHeapFound:  currParserOfs=%d, lastFoundFATOfs=%d, bitmapOfs=%d, bitmapClus=%d, "
           "upcaseOfs=%d, upcaseStartClus=%d, RootHeapFirstEntryOfs=%d",
           {parser->currParserOfs, a.lastFoundFATOfs, a.bitmapOfs, bitmapClus, a.upcaseOfs, upcaseClus, first});
    const bool bitmapUsable = a.bitmapOfs > 0 && bitmapClus > 0 && a.bitmapOfs < first;
    const bool upcaseUsable = a.upcaseOfs > 0 && upcaseClus > 0 && a.upcaseOfs < first;
    if (!upcaseUsable) {
        a.log(LL_ERROR, "TExFATLostFileScanVisitor.RootHeapFound: upcase table invalid => discarding volume");
    } else {
        a.CloseCurrVol();
        label = WideStringToUTF8(labelUnits, false);
        std::unique_ptr<TExFATVolume> v = a.newVolume(label, TVolume::flag_fsreconstructed);
        v->rootOfs = first;
        if (bitmapUsable) {
            v->bitmapClus = bitmapClus;
            v->bitmapSize = bitmapSize;
            v->bitmapOfs = a.bitmapOfs;
        }
        v->upcaseClus = upcaseClus;
        v->upcaseSize = upcaseSize;
        v->upcaseOfs = a.upcaseOfs;
        v->labelOfs = labelOfs;
        // Provisionally 512 blocks before the root directory.
        const int64_t provisional = first - (int64_t{512} << v->superBlock->blockBits);
        v->diskOffset = provisional > 0 ? provisional : 0;
        a.logf(LL_INFO, "TExFATLostFileScanVisitor.RootHeapFound: created new volume \"%s\" at %d (rootOfs=%d, labelOfs=%d)",
               {v->name, v->diskOffset, v->rootOfs, v->labelOfs});
        if (seq != nullptr) seq->flags |= TDirEntriesSeq::flagRoot;
        if (a.lastFoundFATOfs > 0) {
            v->diskOffset = a.lastFoundFATOfs;
            v->superBlock->fatBlockStart = 0;
            v->superBlock->fatCount = 1;
            a.lastFoundFATOfs = 0;
        }
        a.currentVolume = std::move(v);
        // The walk goes on in the new volume (the one it began in may be gone).
        parser->volume = a.currentVolume.get();
    }
    a.bitmapOfs = 0;
    a.upcaseOfs = 0;
    labelOfs = 0;
    bitmapClus = 0;
    upcaseClus = 0;
}

// ---- The analyser

TexFATAnalyser::TexFATAnalyser(TRecovery* recovery, const char* className) : TAbstractAnalyser(recovery, className) {
    foundVolumes.reserve(16);
}

TexFATAnalyser::~TexFATAnalyser() = default;

int32_t TexFATAnalyser::getPreferredAnalyseSize() {
    TVolume* v = recovery->analyseVolume;
    return v != nullptr && v->getAllocBlockSize() > 0 ? v->getAllocBlockSize() : 512;
}

int32_t TexFATAnalyser::diskBlockSizeNow() const {
    return recovery->disk != nullptr && recovery->disk->getBlockSize() > 0 ? recovery->disk->getBlockSize() : 512;
}

std::unique_ptr<TExFATVolume> TexFATAnalyser::newVolume(const std::string& name, uint64_t conditionFlags) {
    auto v = std::make_unique<TExFATVolume>(recovery->disk, recovery->scanParams.get());
    v->flags |= conditionFlags;
    v->name = name;
    // Its geometry is known once the end of the scan establishes it.
    v->geometryKnown = false;
    auto* root = new TExFATVolumeItem(name, true, 0, 0, v.get());
    root->flags |= TVolumeItem::LOST | TVolumeItem::IS_FS_ROOT;
    v->setRootItem(root);
    return v;
}

void TexFATAnalyser::scanBegin() {
    diskBlockSize_ = 0;
    diskBlockSize_ = diskBlockSize();  // the disk stays the same during the scan
    lastFoundFATOfs = nextScanOfs = upcaseOfs = bitmapOfs = bitmapCandidateOfs = 0;
    bitmapRunLength = 0;
    layoutOf_.clear();
    bootSectorOfs_.clear();
    currentVolume = newVolume("exFAT " + recovery->translate("Lost"), kCollectingVolume);
    parser_ = TExFATDirectoryParser::CreateOnBuffer(currentVolume.get(), 0, nullptr, 0);
    // A run found anywhere starts at its first valid entry set (or a root directory's metadata entries).
    parser_->startAtValidSet = true;
}

void TexFATAnalyser::scan() {
    const TDataBlock& chunk = *recovery->dataBlock;
    const auto* data = static_cast<const uint8_t*>(chunk.memory());
    const int32_t size = chunk.getSize();
    if (data == nullptr || size < 512) {
        log(LL_DEBUG, "buf too small! nothing to do!");
        return;
    }
    if (recovery->scanType == scanLostVolumes) {
        scanLostVolume(data, size);
        return;
    }
    if (recovery->scanType != scanDeletedFiles && recovery->scanType != scanLostFiles) return;
    const int64_t ofs = recovery->ScanDiskOfs;
    // The scan step; the data block behind it is read ahead, and walks go on there before they read the disk.
    const auto step = static_cast<int32_t>(std::min<int64_t>(size, recovery->ScanEngineBlockSize > 0 ? recovery->ScanEngineBlockSize : size));
    const int64_t slots = step / 32;
    // Most chunks start no metadata and no walk that finds anything: those are told for this chunk and the
    // blocks behind it from the bytes in memory, and the scan passes them over. A bitmap run in progress needs
    // every chunk (one without leading 0xFF bytes ends it).
    if (bitmapRunLength == 0 && bitmapCandidateOfs == 0) {
        const bool walks = currentVolume && diskBlockSize() <= step;
        const int64_t clusterCount = walks ? currentVolume->superBlock->clusterCount : 0;
        // The tests read the first word and the step's type bytes; a walk reads on only as far as the bytes in
        // memory go (what it would read behind them is the real walk's to tell).
        const bool quiet = recovery->passOverQuietBlocks(quietUntil, std::max(step - 31, 4), [&](const uint8_t* p, int64_t readable, int64_t at) {
            if (at < nextScanOfs) return true;
            if (startsMetadata(Le32(p))) return false;
            if (!walks) return true;
            // The bytes a walk reads in memory there.
            const auto inMemory = [&] { return readable >= size ? walkBytes(size, readable) : readable / 32 * 32; };
            // A step of 512 bytes, the usual one, in one mask.
            if (slots == 16) {
                const uint64_t starts = startMask(p, 0, 16);
                return starts == 0 || walksToParse(p, 0, 16, starts, inMemory(), clusterCount) >= 16;
            }
            return nextWalkToParse(p, 0, slots, inMemory(), clusterCount) >= slots;
        });
        if (quiet) return;
    }
    if (ofs < nextScanOfs) return;
    // Each detector needs its own first word; most chunks have none of them and go straight to the entries.
    const uint32_t first = Le32(data);
    if ((startsMetadata(first) || bitmapRunLength != 0 || bitmapCandidateOfs != 0) &&
        detectMetadata(data, size, ofs, first))
        return;
    if (detectAndSaveItemEntries(data, size, step, ofs, -1)) logFoundRun();
}

[[gnu::noinline]] bool TexFATAnalyser::detectMetadata(const uint8_t* data, int32_t size, int64_t ofs, uint32_t first) {
    const int32_t bs = diskBlockSize();
    if (first == kBootSectorWord && isExFATBootSector(data, size)) {
        // Read at the end of the scan: the volume it names is a present one.
        if (bootSectorOfs_.size() < kMaxBootSectors) bootSectorOfs_.push_back(ofs);
        return true;
    }
    if (first == 0xFFFFFFF8 && detectFAT(data, size, bs)) {
        const int64_t aligned = ofs / bs * bs;
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "exFAT begin at block=%d (ofs=%d)", {aligned / bs, aligned});
        lastFoundFATOfs = aligned;
        nextScanOfs = ofs + size;
        return true;
    }
    if (first == 0xFFFFFFFF || bitmapRunLength != 0 || bitmapCandidateOfs != 0) {
        if (detectBitmapRun(data, size, ofs)) return true;
    }
    if (first == 0x00010000 && isUpcaseTable(data, size, bs)) {
        upcaseOfs = ofs;
        return true;
    }
    return false;
}

[[gnu::noinline]] void TexFATAnalyser::logFoundRun() {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "exFAT entries sequence found: %d - %d", {lastSeqStartOfs, nextScanOfs});
}

void TexFATAnalyser::scanLostVolume(const uint8_t* data, int32_t size) {
    if (!isExFATBootSector(data, size)) return;
    if (std::find(backupBootBlocks_.begin(), backupBootBlocks_.end(), recovery->ScanDiskBlock) != backupBootBlocks_.end()) {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "backup boot sector of a lost volume at block: %d", {recovery->ScanDiskBlock});
        return;
    }
    TDisk* disk = recovery->disk;
    TExFATVolume volume(disk, recovery->scanParams.get());
    volume.setDiskOffset(recovery->ScanDiskOfs);
    if (!volume.mount(true)) return;
    // A copy of a partition's volume's boot sector inside it (in one of its files) is its content, no volume.
    if (recovery->copiesPartitionVolume(volume.bootIdentity(), volume.diskOffset)) return;
    const int64_t bs = disk->getBlockSize();
    const int64_t diskBlocks = disk->getBlockCount();
    const int64_t first = recovery->ScanDiskBlock;
    if (bs <= 0 || first >= diskBlocks) return;
    // The volume's length from its boot sector, in whole disk blocks, within the disk.
    const TExFATSuperBlock& sb = *volume.superBlock;
    const int64_t bytes = sb.blockCount > 0 && sb.blockCount < (INT64_MAX >> sb.blockBits) ? sb.blockCount << sb.blockBits : 0;
    if (bytes <= 0) return;
    const int64_t last = std::min(first + (bytes + bs - 1) / bs - 1, diskBlocks - 1);
    // The backup boot region begins 12 sectors in and repeats the boot sector.
    backupBootBlocks_.push_back(first + (int64_t{12} << sb.blockBits) / bs);
    std::unique_ptr<TDisk> partition =
        std::make_unique<TLostPartition>(volume.name, disk->getBaseDisk(), first, last, fsExFAT);
    TDisk* added = partition.get();
    if (!disk->addPartition(partition)) return;  // found before
    logf(LL_INFO, "adding lost volume at block: %d", {first});
    notifyItemFound(added);
    recovery->fireDiskListChanged();
}

bool TexFATAnalyser::detectFAT(const uint8_t* data, int32_t size, int32_t diskBlockSize) {
    if (data == nullptr || size < 32 || diskBlockSize > size || Le32(data) != 0xFFFFFFF8) return false;
    const int32_t n = size / 4;
    auto e = [&](int32_t i) { return Le32(data + 4 * i); };
    if (e(0) != 0xFFFFFFF8 || e(1) != 0xFFFFFFFF) return false;
    // Clusters 2 to 4 hold the bitmap, the up-case table and the root directory: each entry ends its chain or
    // leads to the next cluster (a table or bitmap of more than one cluster, as with small clusters).
    for (int32_t i = 2; i <= 4; ++i)
        if (e(i) != 0xFFFFFFFF && e(i) != static_cast<uint32_t>(i + 1)) return false;
    int64_t zeros = 0, ends = 0, links = 0;
    for (int32_t i = 5; i <= n - 2; ++i) {
        const uint32_t a = e(i), b = e(i + 1);
        if (a == 0 && b == 0)
            ++zeros;
        else if (a == 0xFFFFFFFF || a == 0xFFFFFFF7)
            ++ends;
        else if (a + 1 == b)
            ++links;
    }
    const double c = n - 1;
    return zeros >= 0.8 * c || ends > 0 || (zeros >= 0.5 * c && links >= 0.2 * c);
}

uint32_t TexFATAnalyser::leadingFFBytes(const uint8_t* data, int32_t size, int32_t diskBlockSize) {
    const int32_t span = std::min(size, 4096);
    if (data == nullptr || diskBlockSize > span) return 0;
    uint32_t n = 0;
    for (int32_t i = 0; i + 4 <= span && Le32(data + i) == 0xFFFFFFFF; i += 4) n += 4;
    return n;
}

bool TexFATAnalyser::detectBitmapRun(const uint8_t* data, int32_t size, int64_t chunkOfs) {
    const uint32_t n = size >= 4 && Le32(data) == 0xFFFFFFFF ? leadingFFBytes(data, size, diskBlockSize()) : 0;
    const bool fires = n >= 512;
    if (fires && bitmapRunLength == 0) bitmapCandidateOfs = chunkOfs;
    bitmapRunLength += n;
    if (bitmapRunLength >= 1024) {
        bitmapOfs = bitmapCandidateOfs;
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "exFAT bitmap found at ofs=%d", {bitmapOfs});
    }
    if (!fires) {
        bitmapCandidateOfs = 0;
        bitmapRunLength = 0;
    }
    return fires;
}

bool TexFATAnalyser::isUpcaseTable(const uint8_t* data, int32_t size, int32_t diskBlockSize) {
    if (data == nullptr || size < 2 * 0x7B || diskBlockSize > size || Le32(data) != 0x00010000) return false;
    for (uint32_t i = 0; i <= 0x7A; ++i)
        if (Le16(data + 2 * i) != (i <= 0x60 ? i : i - 0x20)) return false;
    return true;
}

bool TexFATAnalyser::detectAndSaveItemEntries(const uint8_t* data, int32_t size, int32_t step, int64_t chunkOfs,
                                              int64_t readable) {
    if (diskBlockSize() > step || step > size || !currentVolume) return false;
    bool kept = false;
    const int64_t slots = step / 32;
    // The bytes a walk reads in memory: the chunk's and, when the chunk is followed by more in memory, those.
    const int32_t bytes = walkBytes(size, readable < 0 ? recovery->dataBlockReadable() : readable);
    for (int64_t j = 0; currentVolume; ++j) {
        j = nextWalkToParse(data, j, slots, bytes, currentVolume->superBlock->clusterCount);
        if (j >= slots) break;
        try {
            const int64_t start = chunkOfs + 32 * j;
            parser_->resetOnBuffer(currentVolume.get(), start, data + 32 * j, static_cast<int32_t>(bytes - 32 * j));
            seq_->clear();
            visitor_.reset();
            visitor_.seq = seq_.get();
            parser_->parse(&visitor_);
            visitor_.seq = nullptr;
            // A set was reported only once the run had started.
            if (parser_->setsFound > 0 && parser_->runStartOfs >= start && currentVolume) {
                seq_->startOfs = parser_->runStartOfs;
                seq_->endOfs = parser_->endOfs;
                seq_->entryCount = static_cast<int32_t>(parser_->entriesProcessed - parser_->runStartEntries);
                seq_->setCount = static_cast<int32_t>(parser_->setsFound);
                lastSeqStartOfs = seq_->startOfs;
                nextScanOfs = seq_->endOfs + 32;
                currentVolume->sequences.push_back(std::move(seq_));
                seq_ = std::make_unique<TDirEntriesSeq>();
                kept = true;
            }
            if (parser_->entriesProcessed > 0) j += parser_->entriesProcessed;
        } catch (const std::exception& e) {
            visitor_.seq = nullptr;
            logf(LL_ERROR, "detectAndSaveItemEntries EXCEPTION occured: %s", {e.what()});
        }
    }
    return kept;
}

TExFATVolume* TexFATAnalyser::presentVolumeAt(const TExFATVolume& v) const {
    for (TExFATVolume* p : presentLayouts_)
        if (p != &v && v.clusterSize() == p->clusterSize() && v.clusterDiskOffset(2) == p->clusterDiskOffset(2)) return p;
    return nullptr;
}

TExFATVolume* TexFATAnalyser::layoutSourceOf(const TExFATVolume* v) const {
    for (const auto& [found, source] : layoutOf_)
        if (found == v) return source;
    return nullptr;
}

std::unique_ptr<TExFATVolume> TexFATAnalyser::bootVolumeAt(int64_t ofs, int64_t bitmapBudget) {
    TDisk* disk = recovery->disk;
    TExFATSuperBlock sb;
    sb.readFromDisk(disk, ofs);
    if (!sb.isValid() || !sb.hasUsableGeometry()) return nullptr;
    // Its bitmap takes a bit a cluster.
    if ((sb.clusterCount + 7) / 8 > bitmapBudget) {
        logf(LL_WARNING, "the exFAT volume of the boot sector at %d is not read: its bitmap would exceed %d bytes",
             {ofs, bitmapBudget});
        return nullptr;
    }
    // The sector begins its volume, or it is the copy 12 sectors into the volume's backup boot region. Only at
    // the volume's start does it name the volume's structures: a root directory that holds the bitmap and the
    // up-case table, and a FAT that begins with its media entry.
    for (const int64_t start : {ofs, ofs - (int64_t{12} << sb.blockBits)}) {
        if (start < 0) continue;
        auto v = std::make_unique<TExFATVolume>(disk, recovery->scanParams.get());
        v->setDiskOffset(start);
        if (v->diskOffset != start || !v->mountWithBootSectorAt(ofs, false) || !v->bitmapLoaded || v->upcaseClus == 0)
            continue;
        const TExFATSuperBlock& found = *v->superBlock;
        uint8_t media[4];
        if (!v->readRange(media, 4, found.fatBlockStart << found.blockBits) || Le32(media) != 0xFFFFFFF8) continue;
        return v;
    }
    return nullptr;
}

void TexFATAnalyser::readPresentVolumes() {
    if (!recovery->presentVolumes) recovery->readPresentVolumes();
    present_ = recovery->presentVolumes;
    presentLayouts_.clear();
    for (const auto& p : present_->volumes()) {
        auto* m = dynamic_cast<TExFATVolume*>(p.volume);
        if (m != nullptr && m->disk == recovery->disk && m->hasFlag(TVolume::flag_mountSuccess) &&
            !m->hasFlag(TVolume::flag_fsreconstructed) && m->geometryKnown)
            presentLayouts_.push_back(m);
    }
    int64_t bitmapBytes = 0;
    for (const int64_t ofs : bootSectorOfs_) {
        std::unique_ptr<TExFATVolume> b = bootVolumeAt(ofs, kMaxBootBitmapBytes - bitmapBytes);
        if (!b) continue;
        // A volume's boot sector and its backup name the same volume.
        if (std::any_of(presentLayouts_.begin(), presentLayouts_.end(),
                        [&](const TExFATVolume* p) { return p->diskOffset == b->diskOffset; }))
            continue;
        // A copy of a volume in use's boot sector inside it is its content, no volume.
        if (const TVolume* copied = VolumeInUseCopied(*present_, b->bootIdentity(), b->diskOffset)) {
            logf(LL_INFO, "exFAT boot sector at %d is a copy of the volume in use at %d (its content): no volume",
                 {ofs, copied->diskOffset});
            continue;
        }
        // A boot sector inside a volume in use, or one whose volume overlaps one, is an older volume's, unless one
        // live file of the volume in use holds it, in order (an image kept in a file). A volume of another kind that a
        // reader found on the walk is in use beside it (which was written over the other is not known).
        const int64_t start = b->diskOffset;
        const int64_t end = start + (b->superBlock->blockCount << b->superBlock->blockBits);
        TVolume* holder = present_->overlapping(ofs, ofs + 512, fsExFAT);
        if (holder == nullptr) holder = present_->overlapping(start, end, fsExFAT);
        if (holder != nullptr && (holder->diskOffset == start || !present_->holdsAsContent(start, end))) {
            logf(LL_INFO, "exFAT boot sector at %d names a volume that overlaps the volume in use at %d: an older volume's, not in use",
                 {ofs, holder->diskOffset});
            continue;
        }
        logf(LL_INFO, "exFAT volume \"%s\" at %d read with its boot sector at %d", {b->name, b->diskOffset, ofs});
        bitmapBytes += b->bitmapSize;
        presentLayouts_.push_back(b.get());
        present_->adoptFound(std::move(b), fsExFAT, start, end);
    }
}

void TexFATAnalyser::gatherRunsOfPresentVolume(TExFATVolume* m) {
    // The volumes that take a present volume's layout already keep their runs.
    auto settled = [&](const TExFATVolume* v) { return layoutSourceOf(v) != nullptr; };
    // Every other run found, by its start.
    std::vector<std::pair<int64_t, TDirEntriesSeq*>> runs;
    for (TExFATVolume* v : foundVolumes)
        if (!settled(v))
            for (auto& s : v->sequences) runs.emplace_back(s->startOfs, s.get());
    if (runs.empty()) return;
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto firstFrom = [&](int64_t ofs) {
        return std::lower_bound(runs.begin(), runs.end(), ofs, [](const auto& p, int64_t o) { return p.first < o; });
    };
    std::vector<TDirEntriesSeq*> pending;
    auto mark = [&](TDirEntriesSeq* s) {
        if ((s->flags & TDirEntriesSeq::flagMounted) != 0) return;
        s->flags |= TDirEntriesSeq::flagMounted;
        pending.push_back(s);
    };
    const int64_t cs = m->clusterSize();
    // The runs that start in cluster c of the present volume. A run found before the cluster that reaches into it
    // is split there: the entries in the cluster are the folder's, whichever run they were found in.
    auto markRunsIn = [&](int64_t c) {
        const int64_t from = m->clusterDiskOffset(c);
        if (auto it = firstFrom(from); it != runs.begin() && std::prev(it)->second->endOfs > from) {
            const auto head = std::prev(it);
            bool headKept = true;
            if (TDirEntriesSeq* tail =
                    splitRun(*head->second, from, headKept, "it reaches into a folder cluster of the present volume")) {
                if (!headKept) runs.erase(head);
                runs.insert(firstFrom(from), {from, tail});
            }
        }
        for (auto it = firstFrom(from); it != runs.end() && it->first < from + cs; ++it) mark(it->second);
    };
    TExFATSuperBlock& sb = *m->superBlock;
    // The found volume whose root directory is the present one's.
    const int64_t root = m->clusterDiskOffset(sb.rootDirCluster);
    const std::vector<TExFATVolume*> volumes = foundVolumes;
    TExFATVolume* home = nullptr;
    for (TExFATVolume* v : volumes)
        if (home == nullptr && !settled(v) && v->rootOfs >= root && v->rootOfs < root + cs) home = v;
    // The folders whose clusters hold its entries, each once: its root directory, the folders its marked runs name,
    // and those the walks of its live folders read (a set that runs over a cluster's end into the next cluster of
    // its folder's chain lies in no run found). A live folder holds the clusters its length takes and those its
    // walk reads (along its chain, whatever its length says).
    std::set<std::tuple<uint32_t, int64_t, bool, bool>> seen;
    std::vector<TContainerInfo> folders;
    auto walkLive = [&](uint32_t first, bool contiguous, int64_t length) {
        std::vector<uint32_t> walked;
        walkLiveFolder(*m, first, contiguous, length, walked, folders);
        for (const uint32_t c : walked) markRunsIn(c);
    };
    forFolderClusters(*m, sb.rootDirCluster, kMaxDirectoryBytes, true, markRunsIn);
    if (sb.isValidCluster(sb.rootDirCluster)) walkLive(static_cast<uint32_t>(sb.rootDirCluster), false, -1);
    // Without the root directory's run (its clusters were passed over as in use), a run naming a folder whose run
    // starts where the present volume puts the folder: both are its runs (a deleted folder's, say). Where the
    // root directory's run was found, the walk below reaches every run of the volume's folders: such a pair
    // outside them has the volume's geometry but not its folders (a volume formatted over with the same one).
    if (home == nullptr)
        for (const auto& [start, s] : runs)
            for (const TContainerInfo& c : s->containers) {
                if (!sb.isValidCluster(c.cluster)) continue;
                const auto it = firstFrom(m->clusterDiskOffset(c.cluster));
                if (it == runs.end() || it->first != m->clusterDiskOffset(c.cluster) || it->second == s) continue;
                mark(s);
                mark(it->second);
            }
    // And the runs in the clusters of the folders that its runs and walks name, in turn.
    while (!pending.empty() || !folders.empty()) {
        if (!folders.empty()) {
            const TContainerInfo c = folders.back();
            folders.pop_back();
            if (!sb.isValidCluster(c.cluster) || !seen.insert({c.cluster, c.dataLength, c.contiguous, c.deleted}).second)
                continue;
            forFolderClusters(*m, c.cluster, c.dataLength, !c.contiguous && !c.deleted, markRunsIn);
            if (!c.deleted) walkLive(c.cluster, c.contiguous, c.dataLength);
            continue;
        }
        TDirEntriesSeq* s = pending.back();
        pending.pop_back();
        folders.insert(folders.end(), s->containers.begin(), s->containers.end());
    }

    auto isMarked = [](const std::unique_ptr<TDirEntriesSeq>& s) { return (s->flags & TDirEntriesSeq::flagMounted) != 0; };
    // Moves the runs of from that are marked (or, with marked false, the others) to to, in order of their start.
    auto moveRuns = [&](TExFATVolume& from, TExFATVolume& to, bool marked) {
        auto& src = from.sequences;
        const auto rest = std::stable_partition(src.begin(), src.end(), [&](const auto& s) { return isMarked(s) != marked; });
        for (auto it = rest; it != src.end(); ++it) to.sequences.push_back(std::move(*it));
        src.erase(rest, src.end());
        std::stable_sort(to.sequences.begin(), to.sequences.end(),
                         [](const auto& a, const auto& b) { return a->startOfs < b->startOfs; });
    };
    std::vector<TExFATVolume*> mixed;
    for (TExFATVolume* v : volumes) {
        if (settled(v)) continue;
        const auto marked = static_cast<size_t>(std::count_if(v->sequences.begin(), v->sequences.end(), isMarked));
        if (v == home || (marked > 0 && marked == v->sequences.size()))
            layoutOf_.emplace_back(v, m);
        else if (marked > 0)
            mixed.push_back(v);
    }
    if (!mixed.empty()) {
        TExFATVolume* to = home;
        std::unique_ptr<TExFATVolume> made;
        if (to == nullptr) {
            made = newVolume(m->name, TVolume::flag_fsreconstructed);
            to = made.get();
        }
        for (TExFATVolume* v : mixed) {
            logf(LL_INFO, "volume \"%s\": runs that lie in folders of the present volume go to volume \"%s\"", {v->name, to->name});
            moveRuns(*v, *to, true);
        }
        if (made) {
            TExFATVolume* added = addEndVolume(std::move(made));
            if (added != nullptr) layoutOf_.emplace_back(added, m);
        }
    }
    if (home != nullptr && !std::all_of(home->sequences.begin(), home->sequences.end(), isMarked)) {
        // The runs found after the present root that its geometry does not put into its folders: another volume's.
        TExFATVolume* lost = nullptr;
        for (TExFATVolume* v : volumes)
            if (v->hasFlag(kCollectingVolume) && !settled(v)) lost = v;
        std::unique_ptr<TExFATVolume> made;
        if (lost == nullptr) {
            made = newVolume("exFAT " + recovery->translate("Lost"), kCollectingVolume);
            lost = made.get();
        }
        logf(LL_INFO, "volume \"%s\": runs that lie in no folder of the present volume go to volume \"%s\"", {home->name, lost->name});
        moveRuns(*home, *lost, false);
        if (made) addEndVolume(std::move(made));
    }
    // The marks of this volume are done with: the next present volume marks its own.
    for (const auto& [start, s] : runs) s->flags &= ~TDirEntriesSeq::flagMounted;
}

void TexFATAnalyser::refillRun(TExFATVolume& owner, TDirEntriesSeq& run) {
    run.containers.clear();
    run.files.clear();
    auto parser = TExFATDirectoryParser::CreateAtOffset(&owner, true, run.startOfs);
    parser->maxEntries = run.entryCount;
    TRunRefill refill(run);
    parser->parse(&refill);
    run.setCount = static_cast<int32_t>(parser->setsFound);
}

TDirEntriesSeq* TexFATAnalyser::splitRun(TDirEntriesSeq& run, int64_t from, bool& headKept, const char* why) {
    headKept = true;
    const int64_t head = (from - run.startOfs) / 32;
    if (from <= run.startOfs || (from - run.startOfs) % 32 != 0 || head >= run.entryCount) return nullptr;
    TExFATVolume* owner = nullptr;
    size_t at = 0;
    for (TExFATVolume* v : foundVolumes)
        for (size_t i = 0; owner == nullptr && i < v->sequences.size(); ++i)
            if (v->sequences[i].get() == &run) {
                owner = v;
                at = i;
            }
    if (owner == nullptr) return nullptr;
    logf(LL_INFO, "the run at %d is split at %d: %s", {run.startOfs, from, why});
    auto tail = std::make_unique<TDirEntriesSeq>();
    tail->startOfs = from;
    tail->endOfs = run.endOfs;
    tail->entryCount = static_cast<int32_t>(run.entryCount - head);
    run.endOfs = from;
    run.entryCount = static_cast<int32_t>(head);
    refillRun(*owner, run);
    refillRun(*owner, *tail);
    TDirEntriesSeq* split = tail.get();
    auto& runs = owner->sequences;
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(tail));
    // No set begins in front of from: nothing is left of the run there (unless a present volume already took it).
    if (run.setCount == 0 && (run.flags & TDirEntriesSeq::flagMounted) == 0) {
        headKept = false;
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return split;
}

TExFATVolume* TexFATAnalyser::addEndVolume(std::unique_ptr<TExFATVolume> v) {
    TExFATVolume* p = v.get();
    currentVolume = std::move(v);
    CloseCurrVol();
    return !foundVolumes.empty() && foundVolumes.back() == p ? p : nullptr;
}

void TexFATAnalyser::CloseCurrVol() {
    if (!currentVolume) return;
    currentVolume->endOfs = recovery->ScanDiskOfs - 1;
    if (currentVolume->sequences.empty()) {
        currentVolume.reset();  // frees its root item too
        return;
    }
    TExFATVolume* v = currentVolume.get();
    logf(LL_INFO, "TExFATLostFileScanVisitor.CloseCurrVol: adding exFAT volume \"%s\" at %d to GUI", {v->name, v->diskOffset});
    if (recovery->addVolume(fsExFAT, v) == nullptr) {
        currentVolume.reset();
        return;
    }
    currentVolume.release();  // the engine's volume list owns it now
    foundVolumes.push_back(v);
    recovery->fireRecoveryItemFound(recovery->getRootItem());
    notifyItemFound(v);
}

void TexFATAnalyser::scanEnd() {
    if (recovery->scanType != scanDeletedFiles && recovery->scanType != scanLostFiles) {
        currentVolume.reset();
        return;
    }
    try {
        CloseCurrVol();
        finishFoundVolumes();
    } catch (const std::exception& e) {
        logf(LL_ERROR, "TexFATAnalyser.scanEnd: EXCEPTION occured: %s", {e.what()});
    }
    currentVolume.reset();
}

void TexFATAnalyser::finishFoundVolumes() {
    logf(LL_INFO, "TexFATAnalyser.finishFoundVolumes: processing %d volumes", {static_cast<int64_t>(foundVolumes.size())});
    readPresentVolumes();
    // The volume found where a present exFAT volume's root directory lies is that volume: it keeps the runs in
    // its folders and takes its layout.
    for (TExFATVolume* p : presentLayouts_) gatherRunsOfPresentVolume(p);
    // By index: the list may have grown by the volumes made above.
    for (size_t i = 0; i < foundVolumes.size(); ++i)
        if (!foundVolumes[i]->sequences.empty()) finishVolume(foundVolumes[i]);
    for (TExFATVolume* v : foundVolumes) v->presentVolumes = present_;
    presentLayouts_.clear();
}

void TexFATAnalyser::finishVolume(TExFATVolume* v) {
    logf(LL_INFO, "TexFATAnalyser.finishFoundVolumes: processing volume \"%s\", ofs=%d", {v->name, v->diskOffset});
    logf(LL_INFO, "diskOfs=%d, status=%d, endOfs=%d, bitmapOfs=%d, upcaseOfs=%d, rootOfs=%d, labelOfs=%d",
         {v->diskOffset, static_cast<int64_t>(v->flags), v->endOfs, v->bitmapOfs, v->upcaseOfs, v->rootOfs, v->labelOfs});

    // Runs by their start, for the lookups of probing and placing.
    std::vector<std::pair<int64_t, TDirEntriesSeq*>> byStart;
    byStart.reserve(v->sequences.size());
    for (auto& s : v->sequences) byStart.emplace_back(s->startOfs, s.get());
    std::sort(byStart.begin(), byStart.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto runAt = [&](int64_t ofs) -> TDirEntriesSeq* {
        auto it = std::lower_bound(byStart.begin(), byStart.end(), ofs,
                                   [](const auto& p, int64_t o) { return p.first < o; });
        return it != byStart.end() && it->first == ofs ? it->second : nullptr;
    };

    // Whether the cluster size and the heap's place are known: a present volume's, or established from what was
    // found.
    bool established = false;
    TExFATVolume* present = layoutSourceOf(v);
    if (present == nullptr && placeVolume(v, runAt)) {
        established = true;
        present = presentVolumeAt(*v);
        // A table found before the heap, taken where the volume has no present volume's layout: only when the
        // chains of the live files and folders found agree with it.
        if (present == nullptr && v->superBlock->fatCount > 0 && !fatAgrees(*v)) {
            logf(LL_INFO, "volume \"%s\": the FAT found at %d is not its own; its files read without one", {v->name, v->diskOffset});
            v->superBlock->fatCount = 0;
        }
    }
    if (present != nullptr) {
        v->takePresentLayout(*present);
        established = true;
        logf(LL_INFO, "volume \"%s\" lies where the present volume \"%s\" does: it reads through that volume's FAT and bitmap",
             {v->name, present->name});
    } else if (!established) {
        if (TExFATVolume* heap = presentGeometryFor(*v)) {
            // Not the present volume: its entries' chains were in the FAT that volume's replaced, and its files end
            // where that volume holds a cluster (its bitmap, and the volumes in use).
            v->takeLayoutOf(*heap);
            v->superBlock->fatCount = 0;
            established = true;
            logf(LL_INFO,
                 "volume \"%s\": its runs lie in free clusters of the present volume \"%s\" and fit its geometry: "
                 "they read through it, without its FAT",
                 {v->name, heap->name});
        }
    }
    v->geometryKnown = established;
    if (!established)
        logf(LL_WARNING, "volume \"%s\": its cluster size and heap could not be established from what was found; its files are listed, not read",
             {v->name});

    TExFATSuperBlock& sb = *v->superBlock;
    auto* root = dynamic_cast<TExFATVolumeItem*>(v->rootItem);
    if (root != nullptr && v->rootOfs >= v->diskOffset) {
        if (established) {
            const int64_t cluster = ((((v->rootOfs - v->diskOffset) >> sb.blockBits) - sb.clusterBlockStart) >> sb.blocksPerClusterBits) + 2;
            root->firstCluster = cluster;
            sb.rootDirCluster = cluster;
            logf(LL_INFO, "Root cluster=%d, rootOfs=%d, diskOfs=%d", {cluster, v->rootOfs, v->diskOffset});
        }
    } else {
        logf(LL_ERROR, "rootOfs=%d < diskOfs=%d !", {v->rootOfs, v->diskOffset});
    }

    // The runs in the folders that the runs name are those folders' entries, which the folders list themselves.
    // Without a known geometry no folder can be told where it lies: every run stays where it is.
    const bool rootWalks = established && placeRunsInFolders(v);
    for (auto& s : v->sequences) {
        s->containers.clear();
        s->containers.shrink_to_fit();
        s->files.clear();
        s->files.shrink_to_fit();
    }

    // The entries of a volume that is not in use are lost, those of its root directory as those of its folders.
    const bool inUse = isInUse(*v);
    if (!inUse) {
        logf(LL_INFO, "volume \"%s\" at %d is not in use: its entries are lost", {v->name, v->diskOffset});
        // It is judged against the volumes of other kinds over its heap all the same.
        if (established && present_)
            present_->addUnder(v, fsExFAT, v->diskOffset, v->clusterDiskOffset(int64_t{sb.clusterCount} + 2));
    }

    if (rootWalks && root != nullptr) {
        TExFATDirectoryParser parser(v, false, static_cast<uint32_t>(sb.rootDirCluster));
        TExFATVolumeItemVisitor visitor(root, inUse ? 0 : TVolumeItem::LOST);
        parser.parse(&visitor);
    }
    logf(LL_INFO, "Adding root volume items in %d sequences", {static_cast<int64_t>(v->sequences.size())});
    const int64_t count = static_cast<int64_t>(v->sequences.size());
    for (int64_t i = 0; i < count; ++i) {
        TDirEntriesSeq& s = *v->sequences[static_cast<size_t>(i)];
        if (i % 512 == 0) logf(LL_INFO, "checking exFAT sequence %d/%d", {i, count});
        if (s.flags & TDirEntriesSeq::flagBelowFolder) continue;
        s.flags |= TDirEntriesSeq::flagPlaced;
        if (root == nullptr) continue;
        if (s.flags & TDirEntriesSeq::flagRoot) {
            root->addSequence(s, inUse ? 0 : TVolumeItem::LOST);
            continue;
        }
        if (v->orphanedFolder == nullptr) {
            auto* folder = new TExFATVolumeItem(recovery->translate("OrphanedFolders"), true, 0, 0, v);
            folder->flags |= TVolumeItem::DELETED;
            if (!root->addChild(folder)) {
                delete folder;
                continue;
            }
            v->orphanedFolder = folder;
        }
        v->orphanedFolder->addSequence(s, TVolumeItem::LOST);
    }
    recovery->fireRecoveryItemFound(recovery->getRootItem());
    log(LL_INFO, "----volume finished----");
}

bool TexFATAnalyser::isInUse(const TExFATVolume& v) const {
    if (v.ownPresent != nullptr || !present_) return true;
    int64_t start = v.diskOffset, end = v.diskOffset + 1;
    for (const auto& s : v.sequences) {
        start = std::min(start, s->startOfs);
        end = std::max(end, s->endOfs);
    }
    if (v.geometryKnown) end = std::max(end, v.clusterDiskOffset(int64_t{v.superBlock->clusterCount} + 2));
    return present_->overlapping(start, end) == nullptr || present_->holdsAsContent(start, end);
}

uint32_t TexFATAnalyser::CalcClusterSize(TExFATVolume* v) {
    logf(LL_INFO, "TexFATAnalyser.CalcClusterSize: determining best clustersize via %d sequence offsets",
         {static_cast<int64_t>(v->sequences.size())});
    std::map<int64_t, uint32_t> histogram;
    for (size_t i = 1; i < v->sequences.size(); ++i) {
        const int64_t a = v->sequences[i - 1]->startOfs, b = v->sequences[i]->startOfs;
        if (a > 0 && b > a) ++histogram[b - a];
    }
    min = minCount = max = maxCount = 0;
    if (!histogram.empty()) {
        const auto lo = histogram.begin();
        const auto hi = std::prev(histogram.end());
        min = static_cast<uint32_t>(std::min<int64_t>(lo->first, UINT32_MAX));
        minCount = lo->second;
        max = static_cast<uint32_t>(std::min<int64_t>(hi->first, UINT32_MAX));
        maxCount = hi->second;
    }
    uint32_t result = 32768;
    if (min != 0 && isValidClusterSize(static_cast<int32_t>(min))) {
        result = min;
        logf(LL_INFO, "using minimum difference between sequences for clustersize=%d", {result});
    } else if (max != 0 && isValidClusterSize(static_cast<int32_t>(max))) {
        result = max;
        logf(LL_INFO, "using histogram maximum for clustersize=%d", {result});
    } else {
        logf(LL_INFO, "All detected clustersizes invalid. Using default value for clustersize=%d", {result});
    }
    logf(LL_INFO, "TexFATAnalyser.CalcClusterSize: best-clustersize=%d ; min=%d, minCount=%d, max=%d; maxCount=%d",
         {result, min, minCount, max, maxCount});
    return result;
}
