/*
 * Searches each scan step's buffer for NTFS boot sectors, INDX index blocks and FILE records.
 * FindLostVolumesScan turns boot sectors that start a disk block into lost partitions on the disk.
 * FindLostFilesBegin must run first: it creates the pools, tables and lists that FindLostFilesStep
 * needs, and the step does nothing until they exist. Each step saves index blocks by parent folder
 * number and file records into the shared record pools. It also builds volumes from boot sectors,
 * or rebuilds them from a run of $MFT, $MFTMirr and "." records. Volumes with a non-empty root go
 * to the engine, and their $MFT blocks go into mftRanges; every volume stays listed in
 * reconstructedVolumes, and the destructor frees those the engine did not take.
 */
#include "fs/ntfs/lost_search.h"

#include <algorithm>
#include <cstring>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/abstract_analyser.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/volume_age.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/byte_view.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"
#include "foundation/range_collection.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/fixup.h"
#include "fs/ntfs/index_entries.h"
#include "fs/ntfs/index_root.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/record_pools.h"
#include "fs/ntfs/run_list.h"

namespace {

// These are byte offsets: the Boot* ones are read from a 512-byte boot sector view,
// IndxAllocatedSize from the head of an INDX block, and FileBytesAllocated from the head of a FILE
// record.
constexpr uint64_t BootTotalSectors = 0x28;
constexpr uint64_t BootBytesPerSector = 0x0B;
constexpr uint64_t BootSectorsPerCluster = 0x0D;
constexpr uint64_t BootSerialNumber = 0x48;
constexpr uint64_t IndxAllocatedSize = 0x20;
constexpr uint64_t FileBytesAllocated = 0x1C;

}  // namespace

TNTFSLostSearch::TNTFSLostSearch(TAbstractAnalyser* analyser)
    : TBaseObject("TNTFSAnalyser", NoCreationLine{}),
      analyser_(analyser),
      recovery_(analyser != nullptr ? analyser->recovery : nullptr) {}

TNTFSLostSearch::~TNTFSLostSearch() {
    // A search that never reached its end (the scan was torn down) frees what it holds; volumes the engine
    // took are the engine's.
    detectVol.reset();
    if (reconstructedVolumes) {
        for (TNTFSVolume*& v : *reconstructedVolumes)
            if (v != nullptr && !handedOver(v)) delete v;
        reconstructedVolumes.reset();
    }
    if (indexPoolMFTNo) FreeIndexPool();
}

void TNTFSLostSearch::itemFound(TBaseObject* found) const {
    // The found item is reported only when there is an analyser and it has set a callback.
    if (analyser_ != nullptr && analyser_->itemFound) analyser_->itemFound(analyser_, found);
}

bool TNTFSLostSearch::handedOver(const TNTFSVolume* v) const {
    // This is a linear search over handedOver_, which holds every volume the engine accepted.
    return std::find(handedOver_.begin(), handedOver_.end(), v) != handedOver_.end();
}

// Fills a step from the recovery's current data block. A negative block size is treated as 0, and
// the scanned length is the engine block size capped at the buffer size. It returns false when
// there is no recovery, no data block or no memory.
bool TNTFSLostSearch::currentStep(TStep& step) const {
    if (recovery_ == nullptr || !recovery_->dataBlock) return false;
    const TDataBlock& block = *recovery_->dataBlock;
    step.buf = static_cast<const uint8_t*>(block.memory());
    step.bufSize = block.getSize() > 0 ? static_cast<uint64_t>(block.getSize()) : 0;
    step.length = std::min<int64_t>(recovery_->ScanEngineBlockSize, static_cast<int64_t>(step.bufSize));
    step.diskOfs = recovery_->ScanDiskOfs;
    return step.buf != nullptr;
}

// The copy buffer grows to MaxCandidateSize once and is reused afterwards. The fixup is applied to
// the copy, so the scan buffer stays untouched. The returned pointer is good only until the next
// call, and callers must keep size at or below MaxCandidateSize, as both detectors check.
uint8_t* TNTFSLostSearch::fixedUpCopy(const uint8_t* at, uint32_t size) {
    if (candidate_.size() < MaxCandidateSize) candidate_.assign(MaxCandidateSize, 0);
    std::memcpy(candidate_.data(), at, size);
    ApplyFixup(candidate_.data(), size);
    return candidate_.data();
}

// Frees the body of every index allocation attribute of the record, and the body of the allocation
// attribute linked from its index root.
void TNTFSLostSearch::dropIndexBodies(TFileRecord* rec) {
    if (rec == nullptr) return;
    for (auto& a : rec->fAttributes)
        if (auto* alloc = dynamic_cast<TAttributeIndexAllocation*>(a.get())) alloc->FreeBody();
    if (rec->fIndexRoot != nullptr && rec->fIndexRoot->IndexAllocAttr != nullptr)
        rec->fIndexRoot->IndexAllocAttr->FreeBody();
}

// ---------------------------------------------------------------------------------------------------------
// Lost volumes

void TNTFSLostSearch::FindLostVolumesScan() {
    try {
        TStep step;
        if (!currentStep(step)) return;
        TCachedDisk* disk = recovery_->disk;
        const int64_t blockSize = disk->getBlockSize();
        const int64_t blockCount = disk->getBlockCount();
        if (blockSize <= 0 || blockCount <= 0) return;
        // Every 512-byte position whose whole sector fits inside the step length is tested.
        for (int64_t p = 0; p + 512 <= step.length; p += 512) {
            const uint8_t* bs = step.buf + p;
            if (!isNTFSBootSector(bs)) continue;
            const int64_t startOfs = step.diskOfs + p;
            // A partition begins at a disk block: a boot sector inside a block describes none.
            if (startOfs % blockSize != 0) {
                logf(LL_INFO,
                     "FindLostVolumesScan: NTFS bootsector at diskofs=%d does not start a disk block",
                     {startOfs});
                continue;
            }
            const TByteView view(bs, 512);
            const int64_t startBlock = startOfs / blockSize;
            // The volume's sectors leave out the backup boot sector, which lies just behind them: the last
            // block is the one that holds it, or the disk's last block.
            const unsigned __int128 bytes =
                static_cast<unsigned __int128>(view.le64(BootTotalSectors)) * view.le16(BootBytesPerSector);
            const unsigned __int128 blocks = bytes / static_cast<uint64_t>(blockSize);
            // When the volume would reach to or past the disk's end, counting from startBlock, the
            // end is clamped to the disk's last block.
            const int64_t endBlock = blocks >= static_cast<unsigned __int128>(blockCount - startBlock)
                                         ? blockCount - 1
                                         : startBlock + static_cast<int64_t>(blocks);
            logf(LL_INFO,
                 "FindLostVolumesScan: NTFS bootsector found. Trying to mount volume at startblock %d, "
                 "endblock %d",
                 {startBlock, endBlock});
            // The volume is mounted only to check the boot sector and read the label. It is freed
            // at the end of each iteration; only the partition object is kept.
            auto vol = std::make_unique<TNTFSVolume>(disk, recovery_->scanParams.get());
            vol->setDiskOffset(startOfs);
            if (!vol->mount(true)) {
                log(LL_INFO, "FindLostVolumesScan: mount error!");
                continue;
            }
            if (vol->rootItem != nullptr) vol->rootItem->flags |= TVolumeItem::LOST;
            vol->flags |= TVolume::flag_bsondisk;
            vol->ntfsparams->BootSectorDiskOfs = startOfs;
            // A copy of a partition's volume's boot sector inside it (in one of its files) is its content, no volume.
            if (recovery_->copiesPartitionVolume(vol->bootIdentity(), startOfs)) continue;
            std::string name = vol->name;
            // A volume without a readable label keeps the base's "Unknown": named by its place like one
            // without.
            if (name.empty() || name == "Unknown") name = Format("NTFS BS at block %d", {startBlock});
            logf(LL_INFO, "FindLostVolumesScan: Mount successfull. Volume name=%s", {name});
            std::unique_ptr<TDisk> partition =
                std::make_unique<TLostPartition>(name, disk->getBaseDisk(), startBlock, endBlock, fsNTFS);
            // The partition's address is taken before the unique_ptr is passed to addPartition, so
            // the new partition can be reported after it is added.
            TDisk* added = partition.get();
            if (!disk->addPartition(partition)) continue;  // the disk has it already
            recovery_->fireDiskListChanged();
            itemFound(added);
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "FindLostVolumesScan: EXCEPTION occured: %s at address %p", {e.what(), nullptr});
    }
}

// ---------------------------------------------------------------------------------------------------------
// Lost files: the walk

bool TNTFSLostSearch::FindLostFilesBegin() {
    log(LL_INFO, "FindLostFilesBegin");
    try {
        // Without a recovery, a disk, a base disk or a non-empty base disk, the search is
        // cancelled, and later steps return at once.
        TDisk* base =
            recovery_ != nullptr && recovery_->disk != nullptr ? recovery_->disk->getBaseDisk() : nullptr;
        if (base == nullptr || base->getSize() == 0) {
            log(LL_ERROR,
                "FindLostFilesBegin: FRecovery.Disk.getFirstFilteredDisk.size=0! NTFS scan internal "
                "cancelled.");
            scanInternCanceled = true;
        } else {
            logf(LL_INFO, "FindLostFilesBegin: FRecovery.ScanDiskBlock=%d", {recovery_->ScanDiskBlock});
            // All of the state FindLostFilesStep relies on is created here, so calling Begin again
            // replaces the earlier search state.
            mftRanges = std::make_unique<TRangeCollection>();
            regularRecordSeen = false;
            indexPoolMFTNo = std::make_unique<THashTable64<TRcvdIndxBlk>>(4);
            pools = std::make_shared<TRecordPools>();
            foundRecordsVolume = std::make_unique<TNTFSVolume>(base, recovery_->scanParams.get());
            // The record pools are shared with foundRecordsVolume, the volume against which every
            // found FILE record is parsed.
            foundRecordsVolume->pools = pools;
            reconstructedVolumes = std::make_unique<std::vector<TNTFSVolume*>>();
            reconstructedVolumes->reserve(16);
            skipUsedBlocks = true;
            visitedFolders = std::make_unique<std::vector<uint64_t>>();
            visitedFolders->reserve(16);
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "FindLostFilesBegin: EXCEPTION occured: %s at address %p", {e.what(), nullptr});
        scanInternCanceled = true;
    }
    log(LL_INFO, "FindLostFilesBegin: done");
    // Returns false when setup was cancelled, whether by an empty disk or by an exception.
    return !scanInternCanceled;
}

void TNTFSLostSearch::FindLostFilesStep() {
    if (scanInternCanceled || !pools) return;
    // Most blocks begin no index block, file record or boot sector at any 512-byte step of the scan step: the
    // three detectors below would only pass over them.
    TStep step;
    if (!currentStep(step)) return;
    if (!MayHoldLostCandidate(step.buf, step.bufSize, step.length)) return;
    int64_t distance = 0;
    // The step is in metadata when the current scan block falls inside a $MFT range of a volume
    // already handed over. FILE detection is skipped there, because those records belong to that
    // volume, but index blocks and boot sectors are still looked for.
    const bool inMetadata =
        mftRanges && mftRanges->count() > 0 && mftRanges->find(recovery_->ScanDiskBlock, distance) >= 0;
    // Any INDX signature in the step suppresses FILE detection, and any INDX or FILE signature
    // suppresses boot-sector detection.
    bool found = DetectAndSaveIndexBlocks();
    if (!inMetadata && !found) found = DetectAndSaveFileRecords();
    if (!found) DetectAndSaveBootSectors();
}

// Walks the step in 512-byte strides; after an INDX block with a usable size, it jumps by that
// size rounded up to 512. It returns true when any INDX signature was seen, even one with an
// unusable size.
bool TNTFSLostSearch::DetectAndSaveIndexBlocks() {
    bool found = false;
    TStep step;
    if (!currentStep(step)) return false;
    int64_t currOfs = step.diskOfs;
    try {
        if (step.bufSize < DefaultIdxBlockSize) {
            logf(LL_ERROR, "DetectAndSaveIndexBlocks: bufSize < DefaultIdxBlockSize; (%d < %d); currOfs=%d",
                 {step.bufSize, DefaultIdxBlockSize, currOfs});
            return false;
        }
        int64_t remaining = step.length;
        uint64_t at = 0;
        while (remaining > 0) {
            int64_t advance = 512;
            if (at + 4 <= step.bufSize && std::memcmp(step.buf + at, "INDX", 4) == 0) {
                found = true;
                // The header view is capped at 0x24 bytes and at what remains of the buffer.
                const TByteView head(step.buf + at, std::min<uint64_t>(step.bufSize - at, 0x24));
                const auto size = static_cast<int32_t>(head.le32(IndxAllocatedSize));
                if (size <= 0 || size > static_cast<int32_t>(MaxCandidateSize)) {
                    logf(LL_ERROR,
                         "DetectAndSaveIndexBlocks: idxblockSize=%d is wrong, currOfs=%d. Skipping index "
                         "block.",
                         {size, currOfs});
                } else {
                    // The size is rounded up to whole 512-byte units: 4072 becomes 4096, and 4096
                    // stays 4096.
                    const uint32_t rounded = (static_cast<uint32_t>(size) + 511) & ~511u;
                    advance = rounded;
                    // A block that runs past the buffer is only logged, but the walk still jumps
                    // by its rounded size.
                    if (isInBuffer(step.buf + at, step.buf, rounded, step.bufSize)) {
                        const uint8_t* copy = fixedUpCopy(step.buf + at, rounded);
                        std::unique_ptr<TRcvdIndxBlk> blk = TRcvdIndxBlk::CreateFromBuffer(
                            TByteView(copy, rounded), currOfs,
                            static_cast<uint16_t>(std::min<uint32_t>(rounded, 0xFFFF)));
                        // Invalid blocks and those whose parent number is 16 or lower are dropped,
                        // and the unique_ptr frees them.
                        if (blk->isValid && blk->ParentMFTNo > 16) {
                            TRcvdIndxBlk* kept = blk.release();
                            // One block per folder: a later block takes the place of the earlier one.
                            TRcvdIndxBlk* replaced = indexPoolMFTNo->find(kept->ParentMFTNo);
                            indexPoolMFTNo->put(kept, kept->ParentMFTNo);
                            // The replaced block is deleted only after the table points at the new
                            // one, so the table never holds a freed pointer; when no block was
                            // replaced, find yields null and the delete does nothing.
                            delete replaced;
                            // A progress line is logged each time the table grows to a multiple of
                            // 4096 entries.
                            if (indexPoolMFTNo->count() % 4096 == 0)
                                logf(LL_INFO, "DetectAndSaveIndexBlocks: indexPoolMFTNo.count=%d; currOfs=%d",
                                     {indexPoolMFTNo->count(), currOfs});
                            itemFound(kept);
                        }
                    } else {
                        logf(LL_ERROR,
                             "DetectAndSaveIndexBlocks: PCheck error: idxBlock+idxBlockSize exceeds "
                             "buf+bufsize by %d "
                             "bytes; check PreferredAnalyseSize; IdxBlockSize=%d",
                             {static_cast<int64_t>(at + rounded) - static_cast<int64_t>(step.bufSize),
                              rounded});
                    }
                }
            }
            at += static_cast<uint64_t>(advance);
            currOfs += advance;
            remaining -= advance;
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "DetectAndSaveIndexBlocks: EXCEPTION occured: %s at address: %p; currOfs=%d",
             {e.what(), nullptr, currOfs});
        return false;
    }
    return found;
}

// Walks the step in 1024-byte strides. After a FILE record with a valid allocated size, it jumps
// by that size, so a 4096-byte record skips three stride positions. It returns true when any FILE
// signature was seen.
bool TNTFSLostSearch::DetectAndSaveFileRecords() {
    bool found = false;
    TStep step;
    if (!currentStep(step)) return false;
    int64_t currOfs = step.diskOfs;
    try {
        if (step.bufSize < MinRecordSize) {
            logf(LL_ERROR, "DetectAndSaveFileRecords: bufSize < MinRecordSize (%d < %d); currOfs=%d",
                 {step.bufSize, MinRecordSize, currOfs});
            return false;
        }
        int64_t remaining = step.length;
        uint64_t at = 0;
        while (remaining > 0) {
            int64_t advance = 1024;
            if (at + 4 <= step.bufSize && std::memcmp(step.buf + at, "FILE", 4) == 0) {
                found = true;
                const TByteView head(step.buf + at, std::min<uint64_t>(step.bufSize - at, 0x20));
                const uint32_t size = head.le32(FileBytesAllocated);
                // A usable size is nonzero, a multiple of 512 and at most MaxCandidateSize;
                // otherwise the 1024-byte stride is kept.
                if (size == 0 || size % 512 != 0 || size > MaxCandidateSize) {
                    if (wouldLog(LL_DEBUG))
                        logf(LL_DEBUG,
                             "DetectAndSaveFileRecords: readRecordSize=%d @%d is invalid. Skipping rec.",
                             {size, currOfs});
                } else {
                    advance = size;
                    if (isInBuffer(step.buf + at, step.buf, size, step.bufSize)) {
                        const uint8_t* copy = fixedUpCopy(step.buf + at, size);
                        // The record is examined from the fixed-up copy, which the next
                        // fixedUpCopy call overwrites.
                        examineFileRecord(copy, size, currOfs);
                    } else {
                        logf(LL_ERROR,
                             "DetectAndSaveFileRecords: PCheck error: afile+recordSize exceeds buf+bufsize "
                             "by %d "
                             "bytes; increase PreferredBlockSize; recordSize=%d",
                             {static_cast<int64_t>(at + size) - static_cast<int64_t>(step.bufSize), size});
                    }
                }
            }
            at += static_cast<uint64_t>(advance);
            currOfs += advance;
            remaining -= advance;
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "DetectAndSaveFileRecords: EXCEPTION 2 occured: %s at address: %p; currOfs=%d",
             {e.what(), nullptr, currOfs});
        return false;
    }
    return found;
}

void TNTFSLostSearch::clearRun() {
    // Ends a metafile run: any half-built detection volume is dropped, and the run counter and the
    // recorded offsets are cleared.
    detectVol.reset();
    metaFileRun = 0;
    mftRecordOfs = 0;
    mftMirrRecordOfs = 0;
    mftMirrFirstLcn = 0;
    rootRecordOfs = 0;
}

// A first parse only learns the record's name and validity. Metafile names feed a run: $MFT counts
// only as the first entry, $MFTMirr within the first two, and "." within the first six. Any other
// record, an invalid one, or a "." ends the run through clearRun, since regularRecordSeen is set
// for each of them.
void TNTFSLostSearch::examineFileRecord(const uint8_t* buf, uint32_t size, int64_t currOfs) {
    std::unique_ptr<TFileRecord> rec;
    try {
        const TByteView view(buf, size);
        rec = TFileRecord::CreateFromBuffer(view, foundRecordsVolume.get(), currOfs, TFileRecord::roParse);
        const std::string name = rec->getFileName();
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "ntfs rec @%d, recSize=%d, isValid=%d, name=%s",
                 {currOfs, size, rec->isValid() ? 1 : 0, name});
        // This is set before the validity check, so an invalid record also ends a metafile run.
        regularRecordSeen = true;
        if (!rec->isValid()) {
            if (wouldLog(LL_DEBUG))
                logf(LL_DEBUG, "DetectAndSaveFileRecords: record %s @ %d is invalid", {name, currOfs});
        } else {
            bool keep = true;
            if (isNTFSMetaFileName(name)) {
                regularRecordSeen = false;
                keep = false;
                // Yields the first LCN of non-resident data; it fails for missing or resident
                // data, for data without runs, and for a negative first LCN.
                const auto firstLcn = [&](int64_t& lcn) {
                    TAttribute* data = rec->dataObj;
                    if (data == nullptr || data->isResident()) return false;
                    int64_t first = -1;
                    uint32_t count = 0;
                    TRunCursor cursor;
                    if (!data->FirstRun(cursor, first, count) || first < 0) return false;
                    lcn = first;
                    return true;
                };
                int64_t lcn = 0;
                // The record's disk offset and first data LCN are kept, so that
                // rebuildVolumeFromRun can place the volume.
                if (metaFileRun == 0 && name == "$MFT") {
                    if (firstLcn(lcn)) {
                        mftRecordOfs = currOfs;
                        mftFirstLcn = lcn;
                    }
                } else if (metaFileRun <= 1 && name == "$MFTMirr") {
                    if (firstLcn(lcn)) {
                        mftMirrRecordOfs = currOfs;
                        mftMirrFirstLcn = lcn;
                    }
                } else if (metaFileRun <= 5 && name == ".") {
                    keep = true;
                    detectVol.reset();
                    rootRecordOfs = currOfs;
                    if (rec->fIndexRoot != nullptr) rebuildVolumeFromRun(*rec);
                    regularRecordSeen = true;
                }
                // Every metafile name counts toward the run, including names other than the three
                // handled here.
                ++metaFileRun;
            } else if (name == "System Volume Information" || name == "MountPointManagerRemoteDatabase" ||
                       name == "tracking.log") {
                keep = false;
            }

            if (keep) {
                // Kept records are parsed a second time with index reading enabled; the first
                // parse is kept only for the run logic.
                std::unique_ptr<TFileRecord> rec2 = TFileRecord::CreateFromBuffer(
                    view, foundRecordsVolume.get(), currOfs, TFileRecord::roParse | TFileRecord::roReadIndex);
                if (wouldLog(LL_DEBUG))
                    logf(LL_DEBUG,
                         "DetectAndSaveFileRecords: examining rec %s, MFTNo=%d, ParentMFTNo=%d, MFTofs=%d, "
                         "diskOfs=%d",
                         {rec2->getFileName(), rec2->MFTNo, rec2->getParentMFTNo(), int64_t{0}, currOfs});
                if (!rec2->isValid()) {
                    if (wouldLog(LL_DEBUG)) log(LL_DEBUG, "record validation failed");
                } else {
                    rec2->fFlags |= TFileRecord::rfBorrowed;
                    // An extension record goes into the table keyed by its base record's number;
                    // when it is not stored, the unique_ptr frees it.
                    if (rec2->fBaseRecordCont) {
                        const int64_t base = rec2->fBaseRecordCont->MFTNo;
                        // An extension record without the number of its base record cannot be joined to it.
                        if (base > 0) pools->FoundExtRecordsByBaseMFTNo.add(rec2.release(), base);
                    } else if (rec2->getParentMFTNo() == 0) {
                        if (wouldLog(LL_DEBUG))
                            logf(LL_DEBUG, "record has invalid ParentMFTNo=%d", {rec2->getParentMFTNo()});
                    } else {
                        // A "." record is filed under number 5, which the pool filing below treats
                        // as the root.
                        if (rec2->getFileName() == ".") rec2->MFTNo = 5;
                        TAttributeIndexRoot* root = rec2->fIndexRoot;
                        // Applies only to a record without its own number whose large index is
                        // incomplete: its non-resident attributes are read again, and the
                        // allocation attribute is marked valid.
                        if (rec2->MFTNo == 0 && root != nullptr && root->isLargeIndex() &&
                            !root->isIndexComplete()) {
                            if (wouldLog(LL_DEBUG)) log(LL_DEBUG, "rec.ReInitAllNonResidentAttr");
                            rec2->ReInitAllNonResidentAttr(false);
                            if (rec2->fIndexRoot != nullptr && rec2->fIndexRoot->IndexAllocAttr != nullptr)
                                rec2->fIndexRoot->IndexAllocAttr->setValid(true);
                            // The read served only to learn the folder's number.
                            dropIndexBodies(rec2.get());
                        }
                        TFileRecord* kept = rec2.release();
                        // The table under the parent's number owns the record; the one under its own number
                        // lists it again. A root "." lies only under its own number: its owner is that
                        // table's entry, which FreeRecordPool frees too.
                        if (kept->MFTNo > 0) pools->recordPoolSMFTNo.add(kept, kept->MFTNo);
                        if (kept->MFTNo != 5)
                            pools->recordPoolPMFTNo.add(kept, kept->getParentMFTNo());
                        else
                            pools->listedByOwnNumberOnly.push_back(kept);
                        if (wouldLog(LL_DEBUG))
                            logf(LL_DEBUG,
                                 "DetectAndSaveFileRecords: rec added to pool: %s, MFTNo=%d, ParentMFTNo=%d, "
                                 "MFTofs=%d, diskOfs=%d",
                                 {kept->getFileName(), kept->MFTNo, kept->getParentMFTNo(), int64_t{0},
                                  currOfs});
                        // A progress line is logged each time the parent-keyed pool grows to a
                        // multiple of 4096.
                        if (pools->recordPoolPMFTNo.count() % 4096 == 0)
                            logf(LL_INFO,
                                 "DetectAndSaveFileRecords: recordPoolPMFTNo.count=%d, "
                                 "recordPoolSMFTNo.count=%d, currOfs=%d",
                                 {pools->recordPoolPMFTNo.count(), pools->recordPoolSMFTNo.count(), currOfs});
                        itemFound(kept);
                    }
                }
            }
        }
        // The first parse is freed before clearRun; rec2 is either released into a pool or freed
        // when its scope ends.
        rec.reset();
        if (regularRecordSeen) clearRun();
    } catch (const std::exception& e) {
        logf(LL_ERROR, "DetectAndSaveFileRecords: EXCEPTION occured: %s at address: %p; currOfs=%d",
             {e.what(), nullptr, currOfs});
    }
}

bool TNTFSLostSearch::rootHasContent(TNTFSVolume* vol) const {
    TVolumeItem* root = vol->rootItem;
    // Calling addChildren fills the root's children as a side effect. The root has content when,
    // after that, it has at least one child; without a root item the answer is false.
    return root != nullptr && root->addChildren(0) && root->getChildCount(true) > 0;
}

bool TNTFSLostSearch::notePresence(TNTFSVolume* vol) const {
    // Always returns what notePresentVolumes answers; marking the tree is an extra step.
    const bool inUse = vol->notePresentVolumes(recovery_->presentVolumes);
    if (!vol->presentVolumes || vol->rootItem == nullptr) return inUse;
    // Marks every item in the tree LOST. It walks the tree with an explicit stack, so deep folder
    // trees do not deepen the call stack.
    std::vector<TVolumeItem*> pending{vol->rootItem};
    while (!pending.empty()) {
        TVolumeItem* item = pending.back();
        pending.pop_back();
        item->flags |= TVolumeItem::LOST;
        for (int32_t i = 0; i < item->getChildCount(true); ++i)
            if (TVolumeItem* child = item->getChild(static_cast<uint32_t>(i), true)) pending.push_back(child);
    }
    return inUse;
}

void TNTFSLostSearch::noteUnder(TNTFSVolume* vol) const {
    if (!vol->presentVolumes || !recovery_->presentVolumes) return;
    // The extent ends at the volume's end offset or at diskOffset plus TotalBytes, whichever is
    // smaller.
    const int64_t end = std::min(vol->endOffset(), vol->diskOffset + vol->ntfsparams->TotalBytes);
    recovery_->presentVolumes->addUnder(vol, fsNTFS, vol->diskOffset, end);
}

// The order matters: the $MFT blocks are mapped into mftRanges before later steps run, so FILE
// detection skips them. The volume is listed in reconstructedVolumes before addVolume, so
// findSameVolume sees it whatever the outcome.
void TNTFSLostSearch::handOverMounted(TNTFSVolume* vol) {
    vol->flags |= TVolume::flag_fsoriginal | TVolume::flag_addedToGUI | TNTFSVolume::flag_hasItems;
    const bool inUse = notePresence(vol);
    vol->MapMFTToCollection(mftRanges.get());
    itemFound(vol);
    reconstructedVolumes->push_back(vol);
    if (recovery_->addVolume(fsNTFS, vol) != nullptr) {
        handedOver_.push_back(vol);
        // In use: it joins the scan's volumes in use (the engine's volume list owns it), whose blocks the other
        // readers' lost and older files do not read as theirs. A rebuilt volume's extent is what its cluster bitmap
        // covers.
        if (inUse && recovery_->presentVolumes) {
            const int64_t end = std::min(vol->endOffset(), vol->diskOffset + vol->ntfsparams->TotalBytes);
            recovery_->presentVolumes->addFound(vol, fsNTFS, vol->diskOffset, end);
            logf(LL_INFO, "NTFS volume \"%s\" at %d joins the volumes in use", {vol->name, vol->diskOffset});
        } else {
            noteUnder(vol);
        }
    } else {
        // The engine has no tree to hang it in: it stays the search's, and the end frees it.
        vol->flags &= ~TVolume::flag_addedToGUI;
    }
    // The engine's root item is reported after either outcome.
    recovery_->fireRecoveryItemFound(recovery_->getRootItem());
}

// Rebuilds a volume from the metafile run. It tries cluster sizes until a mount succeeds: first
// the size the root's index root implies, then 65536, then halves down to 1. The loop stops when
// the size reaches 0.
void TNTFSLostSearch::rebuildVolumeFromRun(TFileRecord& rootRec) {
    TDisk* base = recovery_->disk->getBaseDisk();
    const int64_t diskSize = base->getSize();
    detectVol = std::make_unique<TNTFSVolume>(base, recovery_->scanParams.get());
    TNTFSVolume* vol = detectVol.get();
    logf(LL_INFO, "DetectAndSaveFileRecords: creating volume for reconstruction, detectvol ptr=%s, name=%s",
         {vol->addressText(), vol->name});
    TAttributeIndexRoot& r = *rootRec.fIndexRoot;
    // Zero values fall back to 4096 bytes and 1 cluster per index block. For example, 4096 / 1
    // gives a first cluster size of 4096.
    const uint32_t ixSize = r.bytesPerIndexBlock != 0 ? r.bytesPerIndexBlock : 4096;
    const uint32_t clus = r.clustersPerIndexBlock != 0 ? r.clustersPerIndexBlock : 1;
    uint32_t bpc = ixSize / clus;
    bool guessed = false;
    if (!isClusterSize(bpc)) {
        bpc = 65536;
        guessed = true;
    }
    logf(LL_INFO, "DetectAndSaveFileRecords: trying to find a valid parameter combination for volume %s...",
         {vol->name});
    bool mounted = false;
    const int32_t blockSize = std::max(base->getBlockSize(), 1);
    while (!mounted && bpc > 0) {
        vol->ntfsparams->PrepareParams(ixSize, bpc, diskSize);
        vol->setAllocBlockSize(static_cast<int32_t>(vol->ntfsparams->BytesPerClus));
        vol->ntfsparams->MetaMftStartLcn = mftFirstLcn;
        vol->ntfsparams->MetaMftMirrorStartLcn = mftMirrFirstLcn;
        int64_t diskOffset = 0;
        if (mftRecordOfs > 0 && mftFirstLcn > 0) {
            // The volume starts where the $MFT record lies, less the $MFT's first LCN times the
            // cluster size. For example, a record at 3222274048 with LCN 786432 and 4096-byte
            // clusters gives 1048576. Without a $MFT record, the offset stays 0.
            diskOffset = mftRecordOfs - mftFirstLcn * static_cast<int64_t>(bpc);
            vol->flags |= TVolume::flag_bsrebuilt;
        } else {
            vol->flags &= ~TVolume::flag_bsrebuilt;
        }
        // An offset before the disk or past its end is not tried for this cluster size.
        if (diskOffset >= 0 && diskOffset < diskSize) {
            vol->setDiskOffset(diskOffset);
            mounted = vol->mount(true);
            if (vol->name.empty() || vol->name == "Unknown")
                vol->name = Format("NTFS BS rebuilt at block %d", {diskOffset / blockSize});
            logf(LL_INFO,
                 "DetectAndSaveFileRecords: volname=%s, ptr=%s, diskOfs=%d, MFTClus=%d, calcBytesPerClus=%d, "
                 "mount "
                 "result=%d (1=success)",
                 {vol->name, vol->addressText(), diskOffset, mftFirstLcn, bpc, mounted ? 1 : 0});
            // A failed mount is undone before the next cluster size is tried.
            if (!mounted) vol->unmount();
        }
        // After the first try the size goes to 65536, then halves each round, so 0 ends the loop.
        bpc = guessed ? bpc / 2 : 65536;
        guessed = true;
    }
    // The empty-root flag is set up front and cleared only when a mounted root has children.
    vol->flags |= TVolume::flag_rootEmpty;
    if (mounted) {
        if (wouldLog(LL_DEBUG)) {
            logf(LL_DEBUG,
                 "DetectAndSaveFileRecords: successfull mounted at diskOffset=%d with these parameters:",
                 {vol->diskOffset});
            vol->ntfsparams->OutputValuesToLog();
        }
        if (vol->clusbitmapsize > 0) {
            // Each byte of the cluster bitmap covers 8 clusters. For example, 4096-byte clusters
            // and a 32768-byte bitmap give 1073741824 bytes.
            vol->ntfsparams->TotalBytes = static_cast<int64_t>(vol->ntfsparams->BytesPerClus) *
                                          static_cast<int64_t>(vol->clusbitmapsize) * 8;
            logf(LL_INFO, "DetectAndSaveFileRecords: reconstructed volume size=%d bytes",
                 {vol->ntfsparams->TotalBytes});
        }
        if (vol->rootItem != nullptr) vol->rootItem->flags |= TVolumeItem::LOST;
        vol->FreeClusBitmapAndBadClusRecord();
        if (rootHasContent(vol))
            vol->flags &= ~TVolume::flag_rootEmpty;
        else
            logf(LL_INFO, "DetectAndSaveFileRecords: volume \"%s\" diskofs=%d has empty root",
                 {vol->name, vol->diskOffset});
    } else {
        log(LL_ERROR, "DetectAndSaveFileRecords: no valid mount parameter combination detected");
    }

    bool add = true;
    int32_t sameIndex = -1;
    // When the same volume is already listed, the new one replaces it only when the new one has a
    // root with content, the listed one has an empty root, and the listed one was not handed over;
    // otherwise the new one is discarded.
    if (findSameVolume(vol, sameIndex)) {
        TNTFSVolume* same = (*reconstructedVolumes)[static_cast<size_t>(sameIndex)];
        logf(LL_INFO, "DetectAndSaveFileRecords: same volume \"%s\" at diskOfs=%d already exists in list.",
             {same->name, same->diskOffset});
        if (!vol->hasFlag(TVolume::flag_rootEmpty) && same->hasFlag(TVolume::flag_rootEmpty) &&
            !handedOver(same)) {
            log(LL_INFO, "DetectAndSaveFileRecords: same volume contains no root. Replacing with detectVol.");
            reconstructedVolumes->erase(reconstructedVolumes->begin() + sameIndex);
            delete same;
        } else {
            add = false;
        }
    }
    if (add && !vol->hasFlag(TVolume::flag_rootEmpty)) {
        logf(LL_INFO,
             "DetectAndSaveFileRecords: adding volume \"%s\" (rebuilt from sysfilelist) to "
             "reconstructedVolumes list",
             {vol->name});
        handOverMounted(detectVol.release());
    } else if (add) {
        logf(LL_INFO,
             "DetectAndSaveFileRecords: adding volume with empty root \"%s\" diskofs=%d to "
             "reconstructedVolumes",
             {vol->name, vol->diskOffset});
        // A volume with an empty root is only listed, not given to the engine, and the destructor
        // frees it.
        reconstructedVolumes->push_back(detectVol.release());
    } else {
        logf(LL_INFO,
             "DetectAndSaveFileRecords: detectVol contains less information than sameVol. Freeing detectVol "
             "name=%s, "
             "ofs=%d.",
             {vol->name, vol->diskOffset});
        detectVol.reset();
    }
}

// Every boot sector in the step becomes a volume at its own offset, with its parameters worked out
// from the copied sector. This always returns false, so a boot-sector hit never counts as a find
// for the caller.
bool TNTFSLostSearch::DetectAndSaveBootSectors() {
    try {
        TStep step;
        if (!currentStep(step)) return false;
        TCachedDisk* disk = recovery_->disk;
        for (int64_t p = 0; p + 512 <= step.length; p += 512) {
            const uint8_t* bs = step.buf + p;
            if (!isNTFSBootSector(bs)) continue;
            const int64_t blockSize = std::max(disk->getBlockSize(), 1);
            const TByteView view(bs, 512);
            const int64_t ofs = step.diskOfs + p;
            const uint64_t totalSec = view.le64(BootTotalSectors);
            const uint16_t bps = view.le16(BootBytesPerSector);
            logf(LL_INFO,
                 "DetectAndSaveBootSectors: NTFS bootsector found. Adding volume SN=0x%x , startOfs=%d, "
                 "endOfs=%d to "
                 "internal analyser list. bytesPerClus=%d, bs_totalSec=%d, bs_bytesPerSec=%d",
                 {view.le64(BootSerialNumber), ofs, ofs + static_cast<int64_t>(totalSec * bps) - 1,
                  uint32_t{bps} * view.u8(BootSectorsPerCluster), totalSec, bps});
            auto vol = std::make_unique<TNTFSVolume>(disk, recovery_->scanParams.get());
            vol->setDiskOffset(ofs);
            vol->name = Format("NTFS BS at block %d", {ofs / blockSize});
            std::memcpy(vol->ntfsparams->bootSector, bs, 512);
            vol->ntfsparams->BootSectorDiskOfs = ofs;
            vol->ntfsparams->CalcParamsFromBootB();
            vol->setAllocBlockSize(static_cast<int32_t>(vol->ntfsparams->BytesPerClus));
            vol->flags |= TVolume::flag_bsrebuilt;
            // A copy of a volume in use's boot sector inside it (in one of its files) is its content, no volume.
            if (recovery_->presentVolumes) {
                if (const TVolume* copied =
                        VolumeInUseCopied(*recovery_->presentVolumes, {TNTFSVolume::identityOf(bs), ofs}, ofs)) {
                    logf(LL_INFO, "DetectAndSaveBootSectors: the boot sector at %d is a copy of the volume in use at %d",
                         {ofs, copied->diskOffset});
                    continue;
                }
            }
            int32_t same = -1;
            if (findSameVolume(vol.get(), same)) {
                logf(LL_INFO, "DetectAndSaveBootSectors: volume at %d already exists in list", {ofs});
                // A duplicate ends the whole step: boot sectors later in the same step are not
                // examined.
                return false;
            }
            if (vol->mount(true)) {
                // Every mounted volume is reported here, whether or not its root has content.
                itemFound(vol.get());
                const std::string label = vol->name;
                if (rootHasContent(vol.get())) {
                    handOverMounted(vol.get());
                    logf(LL_INFO,
                         "DetectAndSaveBootSectors: volume at %d successfully mounted: name=%s, rootEmpty=%d",
                         {ofs, label, 0});
                    // handOverMounted has put the pointer into reconstructedVolumes, so the
                    // unique_ptr gives up ownership.
                    vol.release();
                    continue;
                }
                vol->flags |= TVolume::flag_rootEmpty;
                logf(LL_INFO,
                     "DetectAndSaveBootSectors: volume at %d successfully mounted: name=%s, rootEmpty=%d",
                     {ofs, label, 1});
            } else {
                logf(LL_ERROR, "DetectAndSaveBootSectors: volume at %d could not be mounted", {ofs});
            }
            // A volume that mounted with an empty root, or did not mount, is kept in the list
            // only, and the destructor frees it.
            reconstructedVolumes->push_back(vol.release());
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "DetectAndSaveBootSectors: EXCEPTION occured: %s at address: %p", {e.what(), nullptr});
    }
    return false;
}

// Two volumes are the same when they share a disk offset and the cluster, sector, file record and
// index block sizes. The index of the first match is returned, and -1 when there is none; null
// entries are skipped.
bool TNTFSLostSearch::findSameVolume(TNTFSVolume* vol, int32_t& index) const {
    index = -1;
    if (!reconstructedVolumes || vol == nullptr) return false;
    const TNTFSParams& p = *vol->ntfsparams;
    for (size_t i = 0; i < reconstructedVolumes->size(); ++i) {
        const TNTFSVolume* v = (*reconstructedVolumes)[i];
        if (v == nullptr) continue;
        const TNTFSParams& q = *v->ntfsparams;
        if (v->diskOffset == vol->diskOffset && q.BytesPerClus == p.BytesPerClus &&
            q.BytesPerSectorBPB == p.BytesPerSectorBPB && q.BytesPerFileRecord == p.BytesPerFileRecord &&
            q.BytesPerIndexBlock == p.BytesPerIndexBlock) {
            index = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}
