/*
 * Mounts an NTFS volume found at diskOffset and answers questions about its clusters and files.
 * mount reads the boot sector into TNTFSParams unless it was rebuilt, loads the $MFT record, takes
 * the label from the $Volume record, then reads record 6's data as the cluster bitmap. mount sets
 * or clears flag_mountSuccess by its result, and isAllocationBlockUsed, holdsInOneLiveFile and
 * bootIdentity check that flag. The MFT bitmap is loaded lazily by LoadMFTBitmap, which must
 * succeed before MFTBitmapBit is used. unmount drops the $MFT record, the cluster bitmap and the
 * root item, so a later mount reads them again.
 */
#include "fs/ntfs/ntfs_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "disk/disk.h"
#include "engine/present_volumes.h"
#include "engine/runs_in_order.h"
#include "engine/volume_age.h"
#include "engine/volume_item.h"
#include "foundation/exceptions.h"
#include "foundation/logger.h"
#include "foundation/range_collection.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/ntfs_volume_item.h"
#include "fs/ntfs/record_pools.h"
#include "fs/ntfs/run_list.h"

namespace {

// Numbers of the FILE records read here: $MFT itself, $Volume for the label and version, and the
// record whose data is the cluster bitmap.
constexpr int64_t mftRecordNo = 0;
constexpr int64_t volumeRecordNo = 3;
constexpr int64_t bitmapRecordNo = 6;
constexpr uint32_t metadataOptions =
    TFileRecord::roReadIndex | TFileRecord::roWalkIndexNodes | TFileRecord::roCopyBodies;

// Set bits among n bits from bit first of a bitmap of size bytes (least significant bit first).
uint64_t countSetBits(const uint8_t* bits, uint64_t first, uint64_t n) {
    // Counts in three passes: single bits up to the next multiple of 64, then whole 64-bit words,
    // then the tail. For first 3 and n 130, bits 3..63 give 61, one word covers 64..127, and bits
    // 128..132 give 5, which makes 130 bits. The caller keeps first+n within the bitmap. Each word
    // starts on a multiple of 64 below end, so its bytes stay inside.
    uint64_t set = 0;
    uint64_t at = first;
    const uint64_t end = first + n;
    while (at < end && (at & 63) != 0) {
        set += (bits[at >> 3] >> (at & 7)) & 1;
        ++at;
    }
    while (end - at >= 64) {
        uint64_t word;
        // memcpy reads the 8 bytes at any alignment of the byte array.
        std::memcpy(&word, bits + (at >> 3), sizeof word);
        set += static_cast<uint64_t>(std::popcount(word));  // bit order within the word does not matter
        at += 64;
    }
    while (at < end) {
        set += (bits[at >> 3] >> (at & 7)) & 1;
        ++at;
    }
    return set;
}

}  // namespace

// The default cluster size goes to the base as the allocation block size. It equals BytesPerClus,
// so the override below leaves the parameters as they are.
TNTFSVolume::TNTFSVolume(TDisk* disk, TGeneralParams* params)
    : TVolume(disk, params, "TNTFSVolume"), ntfsparams(std::make_unique<TNTFSParams>(disk)) {
    volumeKind = NTFSVolumeKind;
    setAllocBlockSize(static_cast<int32_t>(ntfsparams->BytesPerClus));
}

// Exceptions from unmount or freeing are logged here, because a destructor must not let them
// escape.
TNTFSVolume::~TNTFSVolume() {
    try {
        unmount();
        FreeMFTBitmap();
    } catch (const std::exception& e) {
        logf(LL_ERROR, "Destroy: EXCEPTION occured: %s", {e.what()});
    }
}

// Keeps the cluster size in step with the allocation block size. A different positive size, e.g.
// 8192 on a volume of 4096-byte clusters, re-derives the geometry through PrepareParams with the
// same INDX block size and volume size. Zero, negative or equal sizes only reach the base.
void TNTFSVolume::setAllocBlockSize(int32_t bytes) {
    TVolume::setAllocBlockSize(bytes);
    if (ntfsparams && bytes > 0 && static_cast<uint32_t>(bytes) != ntfsparams->BytesPerClus)
        ntfsparams->PrepareParams(ntfsparams->BytesPerIndexBlock, static_cast<uint32_t>(bytes), ntfsparams->TotalBytes);
}

// The cluster count serves as the serial number; it is 0 without parameters or with a zero cluster
// size.
uint64_t TNTFSVolume::getSerialNumber() {
    if (!ntfsparams || ntfsparams->BytesPerClus == 0) return 0;
    return static_cast<uint64_t>(ntfsparams->CountOfClusters);
}

// Returns false with presentVolumes empty when the list holds this volume itself, or an unshifted
// NTFS volume at the same offset with the same cluster size. Returns false with presentVolumes
// kept when an NTFS volume in use overlaps it and no live file holds it. Returns true otherwise.
bool TNTFSVolume::notePresentVolumes(const std::shared_ptr<TPresentVolumes>& present) {
    // Cleared first, so an early return leaves no list from an earlier call.
    presentVolumes.reset();
    if (!present) return false;
    for (const TPresentVolumes::Present& p : present->volumes()) {
        if (p.volume == this) return false;
        const auto* ntfs = dynamic_cast<const TNTFSVolume*>(p.volume);
        if (ntfs != nullptr && p.shift == 0 && ntfs->diskOffset == diskOffset && ntfs->bytesPerClus() == bytesPerClus())
            return false;
    }
    const int64_t end = endOffset();
    // Found where no volume in use lies (but volumes of other kinds found on the walk), it is one itself; lying in a
    // live file of one, it is that file's content.
    if (present->overlapping(diskOffset, end, fsNTFS) == nullptr) return true;
    if (present->holdsAsContent(diskOffset, end)) {
        logf(LL_INFO, "NTFS volume \"%s\" at %d lies in bytes a volume in use holds: its content, read as it is",
             {name, diskOffset});
        return true;
    }
    presentVolumes = present;
    logf(LL_INFO, "NTFS volume \"%s\" at %d is not in use: its files read only up to a byte a volume in use holds",
         {name, diskOffset});
    return false;
}

// Both factors are at least 1, so the range is never empty: 0 clusters of 4096 bytes still end
// 4096 bytes past diskOffset.
int64_t TNTFSVolume::endOffset() const {
    return diskOffset + std::max<int64_t>(ntfsparams->CountOfClusters, 1) * std::max<int64_t>(bytesPerClus(), 1);
}

// True when every cluster of [from, to) is marked used, and one in-use base record from 16 upward
// has non-resident data whose runs, clipped to its size, satisfy TRunsInOrder over those clusters.
// Each in-use record is parsed, so a call costs a pass over the MFT.
bool TNTFSVolume::holdsInOneLiveFile(int64_t from, int64_t to) {
    // The records below this number are the system files'.
    constexpr int64_t firstUserRecord = 16;
    // An unmounted volume, missing parameters, a range starting before the volume, or an empty
    // range all give false.
    const int64_t bpc = hasFlag(flag_mountSuccess) && ntfsparams ? bytesPerClus() : 0;
    if (bpc <= 0 || from < diskOffset || to <= from) return false;
    // Byte offsets become volume-relative clusters: with diskOffset 1 MiB and 4096-byte clusters,
    // from 1 MiB+8192 and to 1 MiB+12288 give first = last = 2.
    const int64_t first = (from - diskOffset) / bpc;
    const int64_t last = (to - 1 - diskOffset) / bpc;
    for (int64_t c = first; c <= last; ++c)
        if (!isAllocationBlockUsed(c)) return false;
    // A successful load caps MFTEntriesCount at the bitmap's bits, so MFTBitmapBit does not throw
    // for the numbers below.
    if (!LoadMFTBitmap()) return false;
    for (int64_t m = firstUserRecord; m < MFTEntriesCount; ++m) {
        try {
            if (!MFTBitmapBit(m)) continue;
            std::unique_ptr<TFileRecord> record =
                TFileRecord::CreateFromMFTNo(this, m, TFileRecord::roParse | TFileRecord::roCopyBodies);
            // Records that have a base record are skipped; only a base record's data attribute is
            // followed.
            TAttribute* data = record->isValid() && record->fBaseRecordCont == nullptr ? record->dataObj : nullptr;
            if (data == nullptr || !data->isValid() || data->isResident()) continue;
            // Rounded up: 5000 bytes in 4096-byte clusters is 2 clusters, and the last run is cut
            // to that count.
            const int64_t clusters = (data->getBoundedDataSize() + bpc - 1) / bpc;
            TRunsInOrder runs(first, last);
            for (int64_t vcn = 0; vcn < clusters;) {
                int64_t lcn = -1;
                uint32_t count = 0;
                // A hole in the run list or a refused run ends this file's walk, and holds() then
                // judges only the runs added so far.
                if (!data->FindRunOfExtents(vcn, lcn, count) || count == 0) break;
                if (!runs.add(lcn, std::min<int64_t>(count, clusters - vcn))) break;
                vcn += count;
            }
            if (runs.holds()) return true;
        } catch (const std::exception& e) {
            logf(LL_WARNING, "holdsInOneLiveFile: record %d: EXCEPTION occured: %s", {m, e.what()});
        }
    }
    return false;
}

// blockNo counts clusters from the volume start, least significant bit first: cluster 10 is bit 2
// of byte 1. A negative number becomes a huge byte index and, like any index past the bitmap,
// reads as unused.
bool TNTFSVolume::isAllocationBlockUsed(int64_t blockNo) {
    if (clusbitmap.empty() || !hasFlag(flag_mountSuccess)) return false;
    const uint64_t byte = static_cast<uint64_t>(blockNo) >> 3;
    if (byte >= clusbitmapsize) return false;
    return (clusbitmap[byte] >> (blockNo & 7) & 1) != 0;
}

// Adds clusters lcn..lcn+count-1 to used or free. With a 128-bit bitmap, lcn 100 and count 50,
// bits 100..127 are counted and the 22 clusters behind the bitmap go to used. An lcn at or past
// the end, or a negative one, puts all of them in used.
void TNTFSVolume::countClusters(int64_t lcn, uint32_t count, uint64_t& used, uint64_t& free) const {
    const uint64_t bits = uint64_t{clusbitmapsize} * 8;
    const auto first = static_cast<uint64_t>(lcn);
    const uint64_t inside = first < bits ? std::min<uint64_t>(count, bits - first) : 0;
    const uint64_t set = inside > 0 ? countSetBits(clusbitmap.data(), first, inside) : 0;
    used += set + (count - inside);  // clusters beyond the bitmap count as used
    free += inside - set;
}

bool TNTFSVolume::mount(bool addRootItem) {
    bool result = TVolume::mount(addRootItem);
    TNTFSParams& p = *ntfsparams;
    logf(LL_INFO, "mountFS: volname=%s, diskofs=%d, bytesPerClus=%d, blocksize=%d, addRootItem=%d",
         {name, diskOffset, p.BytesPerClus, disk != nullptr ? disk->getBlockSize() : 0, addRootItem ? 1 : 0});
    // With $MFT still loaded from an earlier mount, the call succeeds without reading anything.
    if (MFT) {
        result = true;
    } else {
        try {
            // A rebuilt boot sector counts as valid with its parameters already set; otherwise the
            // disk block holding diskOffset is read.
            bool bootValid = hasFlag(flag_bsrebuilt);
            if (!bootValid && disk != nullptr) {
                const int32_t blockSize = disk->getBlockSize();
                // At least 512 bytes, so the copy into bootSector stays inside even when a disk
                // block is smaller; bytes the read leaves alone stay zero.
                std::vector<uint8_t> block(static_cast<size_t>(std::max(blockSize, 512)), 0);
                // blockSize is tested before it is used as a divisor.
                if (blockSize <= 0 || !disk->readBlocks(1, block.data(), diskOffset / blockSize)) {
                    log(LL_ERROR, "mountFS: error reading bootsector");
                } else {
                    std::memcpy(p.bootSector, block.data(), sizeof p.bootSector);
                    bootValid = p.CalcParamsFromBootB();
                    if (bootValid)
                        flags |= flag_bsondisk;
                    else
                        log(LL_ERROR, "mountFS: bootsec is invalid");
                }
            }
            // A FILE record or INDX block size of 0 or above 64 KiB cannot be read, whether the boot sector
            // gave it or the lost-file search guessed it.
            if (bootValid && !p.recordSizesUsable()) {
                logf(LL_ERROR, "mountFS: BytesPerFileRecord=%d, BytesPerIndexBlock=%d cannot be read",
                     {p.BytesPerFileRecord, p.BytesPerIndexBlock});
                bootValid = false;
            }
            if (bootValid) {
                p.BootSectorDiskOfs = diskOffset;
                // NTFS's sector count leaves out the backup boot sector: it lies just behind the volume.
                p.BackupBootSectorDiskOfs = diskOffset + p.TotalBytes;
                // The value equals BytesPerClus, so PrepareParams is not run again; only the
                // base's block size changes.
                setAllocBlockSize(static_cast<int32_t>(p.BytesPerClus));
                // Cluster 0 begins at the volume's first byte.
                allocBlockZeroOffset = diskOffset;
                if (CreateMFTandVolumeInfo()) {
                    logf(LL_INFO, "mountFS: $MFT ofs=%d", {MFT->Ofs});
                    if (MFT->dataObj == nullptr || MFT->dataObj->getDataSize() == 0) {
                        log(LL_ERROR, "mountFS: $MFT dataobj is empty or size=0");
                        // Keeping the record would make the next mount succeed at once.
                        MFT.reset();
                    } else {
                        // A failed bitmap read is only logged; the mount still succeeds.
                        ReadClusBitmap();
                        // The root item is built once per mount. unmount detaches it, and deletes
                        // it when it has no parent.
                        if (addRootItem && rootItem == nullptr) {
                            TNTFSVolumeItem* root =
                                TNTFSVolumeItem::CreateFromMFTNo(this, RootMFTNo, RootRecordOptions);
                            root->flags |= TVolumeItem::IS_FS_ROOT;
                            // By now CreateMFTandVolumeInfo has replaced the volume name with the
                            // label, when $Volume has one.
                            root->name = name;
                            rootItem = root;
                        }
                        result = true;
                    }
                }
            }
        } catch (const std::exception&) {
            // A failed mount ends here; the lines above say where.
            result = false;
            // Dropping a half-built $MFT record makes the next mount start over.
            MFT.reset();
        }
    }
    logf(LL_INFO, "mountFS: done, allocBlockSize/ClusterSize=%d, result=%d (1=success)",
         {allocBlockSize, result ? 1 : 0});
    // Also cleared on failure, so a failed remount switches off isAllocationBlockUsed,
    // holdsInOneLiveFile and bootIdentity.
    if (result)
        flags |= flag_mountSuccess;
    else
        flags &= ~flag_mountSuccess;
    return result;
}

// Marks the disk blocks of both boot sectors and of $MFT's data runs as the volume's metadata, and
// answers false whether or not ranges were added. With BootSectorDiskOfs 1 MiB and 512-byte
// blocks, block 2048 is added as the range 2048..2048.
bool TNTFSVolume::addMetadataRanges(TRangeCollection* ranges) {
    if (!MFT || ranges == nullptr || disk == nullptr || disk->getBlockSize() <= 0) return false;
    const int64_t blockSize = disk->getBlockSize();
    const TNTFSParams& p = *ntfsparams;
    if (p.BootSectorDiskOfs != -1)
        ranges->addRange(this, p.BootSectorDiskOfs / blockSize, p.BootSectorDiskOfs / blockSize);
    if (p.BackupBootSectorDiskOfs != -1)
        ranges->addRange(this, p.BackupBootSectorDiskOfs / blockSize, p.BackupBootSectorDiskOfs / blockSize);
    MapMFTToCollection(ranges);
    return false;
}

void TNTFSVolume::MapMFTToCollection(TRangeCollection* ranges) {
    log(LL_INFO, "MapMFTToCollection: mapping $MFT to TRangeCollection...");
    if (!MFT) {
        logf(LL_ERROR, "MapMFTToCollection: $MFT for volume \"%s\" not assigned.", {name});
        return;
    }
    if (ranges == nullptr) {
        log(LL_ERROR, "MapMFTToCollection: blocks param=nil");
        return;
    }
    if (MFT->dataObj == nullptr) {
        log(LL_ERROR, "MapMFTToCollection: MFT.dataObj=nil");
        return;
    }
    int32_t added = 0;
    try {
        const TNTFSParams& p = *ntfsparams;
        // The record count only decides whether any run is mapped; a zero record size is taken as
        // 1 so the division is defined.
        const int64_t records = MFT->dataObj->getDataSize() / std::max<uint32_t>(p.BytesPerFileRecord, 1);
        logf(LL_INFO, "MapMFTToCollection: MFT of volume \"%s\", diskOffset=%d has %d records",
             {name, diskOffset, records});
        const int64_t blockSize = disk != nullptr ? disk->getBlockSize() : 0;
        if (records > 0 && blockSize > 0) {
            TRunCursor cursor;
            int64_t lcn;
            uint32_t length;
            // Each run becomes one range of disk blocks. LCN 786432 with 64 clusters of 4096
            // bytes, diskOffset 1 MiB and 512-byte blocks gives blocks 6293504..6294015. Runs at
            // LCN 0 or below and empty runs are skipped.
            while (MFT->dataObj->NextRun(cursor, lcn, length)) {
                if (lcn <= 0 || length == 0) continue;
                const int64_t first = (lcn * p.BytesPerClus + diskOffset) / blockSize;
                const int64_t last = first + int64_t{length} * p.BytesPerClus / blockSize - 1;
                ranges->addRange(this, first, last);
                ++added;
            }
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "MapMFTToCollection: EXCEPTION occured: %s", {e.what()});
    }
    logf(LL_INFO,
         "MapMFTToCollection: mapping $MFT to blocks - done: %d ranges/MFT runs added. Total number of range "
         "entries: %d",
         {added, ranges->count()});
}

// Reads $MFT's bitmap attribute once and keeps it until FreeMFTBitmap. A failed load frees it, so
// the next call tries again.
bool TNTFSVolume::LoadMFTBitmap() {
    if (!MFTBitmap.empty()) return true;
    if (!MFT) {
        log(LL_ERROR, "LoadMFTBitmap: error: $MFT not found!");
        return false;
    }
    TAttribute* bitmap = MFT->FindAttribute(TFileRecord::atBitmap, 0, 0, false, std::string(), 0);
    if (bitmap == nullptr) {
        log(LL_ERROR, "LoadMFTBitmap: error: $MFT record AttributeBitmap not found.");
        return false;
    }
    // These 32-bit copies can wrap, so the tests below also compare the 64-bit sizes.
    MFTbitmapsz = static_cast<uint32_t>(bitmap->getDataSize());
    MFTbitmapszAlloc = static_cast<uint32_t>(bitmap->getAllocatedSize());
    if (MFTbitmapszAlloc < MFTbitmapsz || bitmap->getAllocatedSize() < bitmap->getDataSize()) {
        logf(LL_ERROR, "LoadMFTBitmap: MFTbitmapszAlloc=%d < MFTbitmapsz=%d.", {MFTbitmapszAlloc, MFTbitmapsz});
        return false;
    }
    // Like the cluster bitmap: a damaged size must not make the volume allocate gigabytes.
    if (MFTbitmapszAlloc > MaxMFTBitmapSize || bitmap->getAllocatedSize() > int64_t{MaxMFTBitmapSize}) {
        logf(LL_ERROR, "LoadMFTBitmap: MFTbitmapszAlloc=%d > 256MB => not loaded", {bitmap->getAllocatedSize()});
        return false;
    }
    bool ok = false;
    try {
        // At least 1 byte, so the buffer exists even for a zero size, whose read is skipped. Bytes
        // past the data size stay zero.
        MFTBitmap.assign(std::max<uint32_t>(MFTbitmapszAlloc, 1), 0);
        const int64_t got = MFTbitmapsz == 0 ? 0
                                             : bitmap->ReadNonResidentBody(MFTBitmap.data(), MFTbitmapszAlloc, 0,
                                                                           MFTbitmapsz, false, false);
        if (got != MFTbitmapsz) {
            log(LL_ERROR, "LoadMFTBitmap: BlockReadBody for AttributeBitmap failed");
        } else {
            const int64_t recordSize = std::max<uint32_t>(ntfsparams->BytesPerFileRecord, 1);
            // Every MFT record needs a bit. A 1 MiB $MFT of 1024-byte records has 1024 records and
            // needs at least 128 bitmap bytes, or the bitmap is dropped.
            MFTEntriesCount = MFT->dataObj != nullptr ? MFT->dataObj->getDataSize() / recordSize : 0;
            logf(LL_INFO,
                 "LoadMFTBitmap: MFTEntriesCount=%d <= MFTBitmapSz*8=%d <= MFTbitmapszAlloc*8=%d ; Bitmap looks good!",
                 {MFTEntriesCount, uint64_t{MFTbitmapsz} * 8, uint64_t{MFTbitmapszAlloc} * 8});
            if (uint64_t{MFTbitmapsz} * 8 < static_cast<uint64_t>(MFTEntriesCount))
                logf(LL_ERROR,
                     "LoadMFTBitmap: MFTEntriesCount=%d > MFTBitmapSz*8=%d. MFT data attribute does not correspond "
                     "with bitmap attribute size. Setting MFTBitmap=nil.",
                     {MFTEntriesCount, uint64_t{MFTbitmapsz} * 8});
            else
                ok = true;
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "LoadMFTBitmap: EXCEPTION occured: %s", {e.what()});
    }
    if (!ok) FreeMFTBitmap();
    return ok;
}

// Releasing the memory also empties the vector, which makes LoadMFTBitmap read the bitmap again.
void TNTFSVolume::FreeMFTBitmap() {
    MFTBitmap.clear();
    MFTBitmap.shrink_to_fit();
}

// Needs a loaded bitmap: a negative number, or one whose byte lies past the data size or the
// buffer, throws. Record 10 is bit 2 of byte 1.
bool TNTFSVolume::MFTBitmapBit(int64_t mftNo) const {
    const uint64_t byte = static_cast<uint64_t>(mftNo) >> 3;
    if (mftNo < 0 || byte >= MFTbitmapsz || byte >= MFTBitmap.size())
        throw Exception(Format("NTFS: bitmapGetBit: byteNo>=pointerSize (%d>=%d) ", {byte, MFTbitmapsz}));
    return (MFTBitmap[byte] >> (mftNo & 7) & 1) != 0;
}

// A record without a disk offset (-1) is accepted. Otherwise it must start after diskOffset, not
// at it, and at most TotalBytes past it.
bool TNTFSVolume::isRecordInVolume(const TFileRecord& record) const {
    if (record.Ofs == -1) return true;
    return diskOffset < record.Ofs && record.Ofs - diskOffset <= ntfsparams->TotalBytes;
}

// The MFT bitmap is not freed here; it stays cached until FreeMFTBitmap or destruction.
void TNTFSVolume::unmount() {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "unmount: volume %s", {name});
    MFT.reset();
    clusbitmap.clear();
    clusbitmap.shrink_to_fit();
    clusbitmapsize = 0;
    // The root item is detached from the volume first, and deleted here only when it has no
    // parent.
    if (rootItem != nullptr) {
        TVolumeItem* root = rootItem;
        rootItem = nullptr;
        root->setVolume(nullptr);
        if (root->parent == nullptr) delete root;
    }
    log(LL_DEBUG, "unmount: done");
}

// Succeeds when $MFT parses as valid, reusing an existing $MFT record. $Volume only supplies the
// label and a logged version and dirty flag; a failure there is logged without failing the call.
bool TNTFSVolume::CreateMFTandVolumeInfo() {
    log(LL_INFO, "CreateMFTandVolumeInfo - entered");
    bool result = false;
    if (!MFT) {
        try {
            MFT = TFileRecord::CreateFromMFTNo(this, mftRecordNo, metadataOptions);
        } catch (const std::exception& e) {
            logf(LL_ERROR, "CreateMFTandVolumeInfo: EXCEPTION occured: %s ", {e.what()});
            return false;
        }
    }
    if (MFT->isValid()) {
        result = true;
        std::unique_ptr<TFileRecord> volumeRecord;
        try {
            volumeRecord = TFileRecord::CreateFromMFTNo(this, volumeRecordNo, metadataOptions);
        } catch (const std::exception& e) {
            logf(LL_ERROR, "CreateMFTandVolumeInfo: $Volume: EXCEPTION occured: %s", {e.what()});
        }
        if (volumeRecord && volumeRecord->isValid()) {
            auto* label = dynamic_cast<TAttributeVolumeName*>(
                volumeRecord->FindAttribute(TFileRecord::atVolumeName, 0, 0, false, std::string(), 0));
            if (label != nullptr) {
                // The label replaces the volume's name, which mount later gives to the root item.
                name = label->label;
                logf(LL_INFO, "CreateMFTandVolumeInfo: VolumeName is: %s", {name});
            } else {
                log(LL_ERROR, "CreateMFTandVolumeInfo: $Volume file attributeVolumeName is NIL!");
            }
            auto* info = dynamic_cast<TAttributeVOLUMEINFORMATION*>(
                volumeRecord->FindAttribute(TFileRecord::atVolumeInformation, 0, 0, false, std::string(), 0));
            if (info != nullptr) {
                logf(LL_INFO, "CreateMFTandVolumeInfo: Volume MajorVersion: %d, MinorVersion: %d, flags: %d",
                     {info->majorVersion, info->minorVersion, info->volumeFlags});
                // Bit 0 of the volume flags is reported as the dirty flag; nothing else happens.
                if ((info->volumeFlags & 1) != 0)
                    log(LL_INFO,
                        "CreateMFTandVolumeInfo: volume dirty flag is set. Run chkdsk /f or restart Windows to fix "
                        "this problem.");
            } else {
                log(LL_ERROR, "CreateMFTandVolumeInfo: $Volume file attributeVolumeInformation is NIL!");
            }
        } else {
            log(LL_ERROR, "CreateMFTandVolumeInfo: $Volume file is invalid!");
        }
    } else {
        logf(LL_ERROR, "CreateMFTandVolumeInfo: MFT.isValid=%d, MFT.AttributeError=%d",
             {MFT->isValid() ? 1 : 0, MFT->AttributeError});
    }
    // An invalid record is dropped, so mount's check for $MFT does not treat it as loaded.
    if (!result) MFT.reset();
    logf(LL_INFO, "CreateMFTandVolumeInfo: result=%d", {result ? 1 : 0});
    return result;
}

// Reads the bitmap record's data once; a second call leaves a loaded bitmap alone. A missing or
// invalid record, or an oversized bitmap, leaves clusbitmap empty, so isAllocationBlockUsed then
// reports every cluster unused.
void TNTFSVolume::ReadClusBitmap() {
    log(LL_DEBUG, "ReadClusBitmap: entered, reading $Bitmap into memory...");
    if (!clusbitmap.empty()) {
        logf(LL_ERROR, "ReadClusBitmap: bitmap has been already read (clusbitmapsize=%d). Exiting.", {clusbitmapsize});
        return;
    }
    clusbitmapsize = 0;
    try {
        auto bitmapRecord = TFileRecord::CreateFromMFTNo(this, bitmapRecordNo, metadataOptions);
        TAttribute* data = bitmapRecord->isValid() ? bitmapRecord->dataObj : nullptr;
        if (data != nullptr) {
            clusbitmapsize = static_cast<uint32_t>(data->getDataSize());
            logf(LL_DEBUG, "ReadClusBitmap: clusbitmapsize=%d", {clusbitmapsize});
            // A bitmap shorter than the cluster count only draws a warning. 1,000,000 clusters
            // need 125,000 bytes; clusters past a shorter bitmap read as unused in
            // isAllocationBlockUsed and as used in countClusters.
            if (uint64_t{clusbitmapsize} * 8 < static_cast<uint64_t>(std::max<int64_t>(ntfsparams->CountOfClusters, 0)))
                logf(LL_WARNING, "ReadClusBitmap: clusbitmapsize*8 < countofclusters (%d<%d)",
                     {uint64_t{clusbitmapsize} * 8, ntfsparams->CountOfClusters});
            if (clusbitmapsize > MaxClusBitmapSize) {
                logf(LL_ERROR, "ReadClusBitmap: clusbitmapsize=%d > 256MB => exiting", {clusbitmapsize});
            } else if (clusbitmapsize != 0) {
                clusbitmap.assign(clusbitmapsize, 0);
                const int64_t got = data->ReadNonResidentBody(clusbitmap.data(), clusbitmapsize, 0, clusbitmapsize,
                                                              false, false);
                // A short read is only logged; the buffer is kept.
                if (got != clusbitmapsize)
                    logf(LL_ERROR, "ReadClusBitmap: clusbitmapsize<>bytesRead (%d<>%d)", {clusbitmapsize, got});
            }
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "ReadClusBitmap: Error reading bitmap, EXCEPTION occured: %s", {e.what()});
    }
    log(LL_DEBUG, "ReadClusBitmap: done");
}

// Releases only the cluster bitmap. Afterwards isAllocationBlockUsed gives false, and
// ReadClusBitmap can read the bitmap again.
void TNTFSVolume::FreeClusBitmapAndBadClusRecord() {
    logf(LL_DEBUG, "FreeClusBitmapAndBadClusRecord: volume %s", {name});
    clusbitmap.clear();
    clusbitmap.shrink_to_fit();
    clusbitmapsize = 0;
    log(LL_DEBUG, "FreeClusBitmapAndBadClusRecord: done");
}

// Reads count whole clusters starting at lcn into buffer. It refuses without reading when the
// buffer is too small, the clusters leave the volume, or the disk or buffer is missing; exceptions
// become false.
bool TNTFSVolume::readVolumeClusters(int64_t lcn, uint32_t count, void* buffer, uint32_t bufSize) {
    try {
        const TNTFSParams& p = *ntfsparams;
        // Computed in 64 bits. After the check against the 32-bit bufSize, it fits the 32-bit
        // counts passed to the disk below.
        const uint64_t bytes = uint64_t{count} * p.BytesPerClus;
        if (bufSize < bytes) {
            logf(LL_ERROR, "Error: bufsize < bytestoread (%d<%d)", {bufSize, bytes});
            return false;
        }
        // Clusters before the volume (a negative LCN from a damaged run list) are refused like those behind it.
        if (lcn < 0 || lcn > p.CountOfClusters || int64_t{count} > p.CountOfClusters - lcn) {
            logf(LL_ERROR, "Error: lcn+clustoread > CountOfClusters (%d>%d)",
                 {static_cast<int64_t>(static_cast<uint64_t>(lcn) + count), p.CountOfClusters});
            return false;
        }
        if (disk == nullptr || buffer == nullptr) return false;
        int64_t at = lcn * int64_t{p.BytesPerClus};  // lcn x size <= TotalBytes: no overflow
        if (__builtin_add_overflow(at, diskOffset, &at)) return false;
        const int32_t blockSize = disk->getBlockSize();
        // Whole blocks are read when a block is no larger than a cluster and the start lies on a
        // block boundary; otherwise the byte-wise read is used.
        if (blockSize > 0 && static_cast<uint32_t>(blockSize) <= p.BytesPerClus && at % blockSize == 0)
            return disk->readBlocks(static_cast<uint32_t>(bytes >> disk->getBlockShift()), buffer,
                                    at >> disk->getBlockShift());
        return disk->read(static_cast<uint32_t>(bytes), buffer, at);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "EXCEPTION occured: %s (LCN %d, count %d)", {e.what(), lcn, count});
        return false;
    }
}

// Lends the volume's one cluster-sized buffer to the first stage. A stage built while that buffer
// is lent gets its own, so nested stages never share memory. The shared buffer is reallocated only
// when the cluster size has changed. A stage holds a reference to the volume and must end before
// it.
TNTFSVolume::TClusterStage::TClusterStage(TNTFSVolume& volume) : volume_(volume) {
    const size_t size = volume.ntfsparams->BytesPerClus;
    if (volume.stageLent_) {
        own_.assign(size, 0);
        buffer_ = &own_;
    } else {
        volume.stageLent_ = true;
        if (volume.stage_.size() != size) volume.stage_.assign(size, 0);
        buffer_ = &volume.stage_;
    }
}

// Only the stage that holds the shared buffer returns the loan.
TNTFSVolume::TClusterStage::~TClusterStage() {
    if (buffer_ == &volume_.stage_) volume_.stageLent_ = false;
}

// Empty when the volume is not mounted or no boot sector offset is known; otherwise the identity
// of the boot-sector copy and where it lies.
TBootIdentity TNTFSVolume::bootIdentity() {
    if (!hasFlag(flag_mountSuccess) || !ntfsparams || ntfsparams->BootSectorDiskOfs < 0) return {};
    return {identityOf(ntfsparams->bootSector), ntfsparams->BootSectorDiskOfs};
}

// Uses only the given sector and the listed pairs, none of the volume's state, so a sector read
// elsewhere gets an identity comparable with bootIdentity's.
std::string TNTFSVolume::identityOf(const uint8_t* bootSector) {
    return BootIdentityOf("ntfs", bootSector, 512, {{0x0B, 3}, {0x28, 24}, {0x40, 1}, {0x44, 1}, {0x48, 8}});
}
