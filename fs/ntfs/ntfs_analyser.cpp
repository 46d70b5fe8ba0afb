#include "fs/ntfs/ntfs_analyser.h"

#include <algorithm>
#include <exception>

#include "disk/cached_disk.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/lost_search.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/ntfs_volume_item.h"

namespace {

// "NTFS deleted": DELETED, ADDEDTOGUI, PROCESSED, NOADDCHILDREN and IS_FS_ROOT.
constexpr uint64_t kDeletedRootFlags = TVolumeItem::DELETED | TVolumeItem::ADDEDTOGUI | TVolumeItem::PROCESSED |
                                       TVolumeItem::NOADDCHILDREN | TVolumeItem::IS_FS_ROOT;
// An "MFT n" folder: DELETED, ADDEDTOGUI, PROCESSED and NOADDCHILDREN.
constexpr uint64_t kVirtualParentFlags =
    TVolumeItem::DELETED | TVolumeItem::ADDEDTOGUI | TVolumeItem::PROCESSED | TVolumeItem::NOADDCHILDREN;

}  // namespace

TNTFSAnalyser::TNTFSAnalyser(TRecovery* recovery, const char* className) : TAbstractAnalyser(recovery, className) {
    log(LL_DEBUG, "Create");
    log(LL_DEBUG, "Create: done");
}

TNTFSAnalyser::~TNTFSAnalyser() {
    releaseTable();
    log(LL_DEBUG, "Destroy: done");
}

TNTFSVolume* TNTFSAnalyser::ntfsVolume() const {
    return recovery != nullptr ? dynamic_cast<TNTFSVolume*>(recovery->analyseVolume) : nullptr;
}

void TNTFSAnalyser::scanBegin() {
    log(LL_DEBUG, "ScanBegin");
    scanInternCanceled = false;
    try {
        // The mounted volume is not in use where the scan's list leaves it out (a lost partition opened under a
        // table partition's volume): its files then read only up to a byte a volume in use holds.
        if (TNTFSVolume* mounted = ntfsVolume(); mounted != nullptr) mounted->notePresentVolumes(recovery->presentVolumes);
        switch (recovery->scanType) {
            case scanDeletedFiles:
                if (ntfsVolume() != nullptr) {
                    FindDeletedBegin();
                } else {
                    log(LL_ERROR,
                        "ScanBegin: Analysevolume must be TNTFSVolume.; NTFS deleted scan internally canceled.");
                    scanInternCanceled = true;
                }
                break;
            case scanLostVolumes:
                skipUsedBlocks = false;
                break;
            case scanLostFiles:
                lostFilesBegin();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "ScanBegin: EXCEPTION occured: %s; NTFS internal canceling of the scan", {e.what()});
        scanInternCanceled = true;
    }
    finished = scanInternCanceled;
    logf(LL_DEBUG, "ScanBegin: done, scanInternCanceled=%d", {scanInternCanceled ? 1 : 0});
}

int32_t TNTFSAnalyser::getPreferredAnalyseSize() {
    TVolume* v = recovery != nullptr ? recovery->analyseVolume : nullptr;
    const int32_t block = v != nullptr ? v->getAllocBlockSize() : 0;
    return 2 * std::max(4096, block);
}

bool TNTFSAnalyser::canSkipAllocationBlock(bool isUsed, int64_t /*block*/) {
    if (skipAllBlocks) return true;
    if (skipUsedBlocks && ntfsVolume() != nullptr) return isUsed;
    return false;
}

void TNTFSAnalyser::scan() {
    if (scanInternCanceled) return;
    if (recovery->scanType == scanLostFiles) {
        // Most chunks begin no candidate at any step of the scan block: four bytes per step tell, before
        // anything else is asked.
        const TDataBlock* block = recovery->dataBlock.get();
        if (block == nullptr) return;
        const int32_t size = block->getSize();
        const uint64_t bufSize = size > 0 ? static_cast<uint64_t>(size) : 0;
        const int64_t length = std::min<int64_t>(recovery->ScanEngineBlockSize, static_cast<int64_t>(bufSize));
        // The same bytes tell it of the blocks behind it in memory: the scan hands over none that is passed over.
        // The test reads four bytes at every 512 below length.
        const int64_t tested = std::min<int64_t>(length, static_cast<int64_t>(bufSize) - 3);
        const int64_t reach = tested > 0 ? (tested - 1) / 512 * 512 + 4 : 0;
        // With one position, the usual one (a step of 512 bytes), its four bytes at once.
        const bool quiet =
            reach == 4 ? recovery->passOverQuietBlocks(quietUntil, 4, [](const uint8_t* p, int64_t, int64_t) { return !MayHoldLostCandidate(p); })
                       : recovery->passOverQuietBlocks(quietUntil, reach, [bufSize, length](const uint8_t* p, int64_t, int64_t) {
                             return !MayHoldLostCandidate(p, bufSize, length);
                         });
        if (quiet) return;
        if (!MayHoldLostCandidate(static_cast<const uint8_t*>(block->memory()), bufSize, length)) return;
    }
    scanStep();
}

void TNTFSAnalyser::scanStep() {
    const int32_t chunk = recovery->dataBlock ? recovery->dataBlock->getSize() : 0;
    const int32_t preferred = getPreferredAnalyseSize();
    if (chunk < preferred) {
        logf(LL_DEBUG, "scan: blocksize must be at least %d; current blockSize=%d.", {preferred, chunk});
        return;
    }
    switch (recovery->scanType) {
        case scanDeletedFiles: FindDeletedScan(); break;
        case scanLostVolumes: lostVolumesStep(); break;
        case scanLostFiles: lostFilesStep(); break;
        default: break;
    }
}

void TNTFSAnalyser::scanEnd() {
    if (scanInternCanceled) return;
    log(LL_DEBUG, "ScanEnd");
    if (recovery->scanType == scanDeletedFiles)
        FindDeletedEnd();
    else if (recovery->scanType == scanLostFiles)
        lostFilesEnd();
    log(LL_DEBUG, "ScanEnd: done");
}

// ---- The deleted-file search

void TNTFSAnalyser::FindDeletedBegin() {
    try {
        TNTFSVolume* volume = ntfsVolume();
        if (volume == nullptr || !volume->LoadMFTBitmap()) {
            log(LL_ERROR, "FindDeletedBegin: Error loading MFT bitmap. Scan internal canceled.");
            scanInternCanceled = true;
            return;
        }
        if (volume->MFTEntriesCount <= 17) {
            logf(LL_ERROR, "FindDeletedBegin: $MFT data attr. has less than 17 entries. MFTEntriesCount=%d",
                 {volume->MFTEntriesCount});
            return;
        }
        int64_t unused = 0;
        for (int64_t i = 0; i < volume->MFTEntriesCount; ++i)
            if (!volume->MFTBitmapBit(i)) ++unused;
        logf(LL_INFO, "FindDeletedBegin: MFT entries not used (=deleted files entries): %d", {unused});
        releaseTable();
        DeletedItemsTable = std::make_unique<THashTable64<TNTFSVolumeItem>>(4);
        NTFSRootDeleted = TNTFSVolumeItem::CreateVirtual(volume, TNTFSVolume::RootMFTNo, 0, true, "NTFS deleted");
        NTFSRootDeleted->flags |= kDeletedRootFlags;
        DeletedItemsTable->add(NTFSRootDeleted, TNTFSVolume::RootMFTNo);
        TVolumeItem* scanRoot = recovery->getRootItem();
        if (scanRoot == nullptr || !scanRoot->addChild(NTFSRootDeleted))
            log(LL_ERROR, "FindDeletedBegin: no scan root item for \"NTFS deleted\"");
        skipUsedBlocks = false;
        nextRecord_ = 0;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "FindDeletedBegin: EXCEPTION occured: %s", {e.what()});
    }
}

// Visits the records up to first + n - 1, where first is the bytes the disk walk has passed divided by the
// record size and n the records one disk block holds (or the chunk holds, for disk blocks smaller than a
// record). The walk goes on behind the highest number it visited, so steps whose ranges overlap read no record
// twice, and steps the analyser did not see (a chunk the disk could not read) leave no record out: the next
// steps catch up, at most CatchUpSteps steps' worth of records each.
void TNTFSAnalyser::FindDeletedScan() {
    TNTFSVolume* volume = ntfsVolume();
    const int32_t chunk = recovery->dataBlock ? recovery->dataBlock->getSize() : 0;
    if (chunk <= 0 || scanInternCanceled || volume == nullptr) return;
    const int64_t recordSize = volume->ntfsparams->BytesPerFileRecord;
    if (recordSize <= 0) return;
    const int64_t diskBlock = recovery->disk != nullptr ? recovery->disk->getBlockSize() : 0;
    int64_t n = diskBlock / recordSize;
    if (n == 0) n = chunk / recordSize;
    if (n == 0) return;
    const int64_t first = static_cast<int64_t>(recovery->bytesScanned / static_cast<uint64_t>(recordSize));
    const int64_t count = volume->MFTEntriesCount;
    const int64_t end = std::min(first + n, nextRecord_ + CatchUpSteps * n);
    for (int64_t m = nextRecord_; m < end; ++m) {
        nextRecord_ = m + 1;
        try {
            if (m >= count) {
                if (!skipAllBlocks)
                    logf(LL_INFO,
                         "FindDeletedScan: Analyzer has completed the MFT scan. %d items are valid. "
                         "AnalyserHasFinished flag set.",
                         {DeletedItemsTable ? DeletedItemsTable->count() : 0});
                finished = true;
                skipAllBlocks = true;
                return;
            }
            if (m < FirstUserRecord || !DeletedItemsTable) continue;
            if (volume->MFTBitmapBit(m) || DeletedItemsTable->find(m) != nullptr) continue;
            std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromMFTNo(volume, m, DeletedRecordOptions));
            TFileRecord* record = item->getRecord();
            const bool taken = record != nullptr && record->isValid() && record->fBaseRecordCont == nullptr &&
                               record->fFileName != nullptr && record->fFileName->isValid();
            if (!taken) continue;
            if (wouldLog(LL_DEBUG))
                logf(LL_DEBUG, "FindDeletedScan: MFTNo %d of %d is a valid, deleted file record.", {m, count - 1});
            item->flags |= TVolumeItem::DELETED | TVolumeItem::NOADDCHILDREN;
            record->CheckDataClustersFree();
            TNTFSVolumeItem* added = item.release();
            DeletedItemsTable->add(added, m);
            notifyItemFound(added);
        } catch (const std::exception& e) {
            logf(LL_ERROR, "FindDeletedScan: EXCEPTION occured: %s (in main loop)", {e.what()});
        }
    }
}

std::vector<TNTFSVolumeItem*> TNTFSAnalyser::tableItems() {
    std::vector<TNTFSVolumeItem*> items;
    if (!DeletedItemsTable) return items;
    items.reserve(static_cast<size_t>(DeletedItemsTable->count()));
    for (TNTFSVolumeItem* item = DeletedItemsTable->first(); item != nullptr; item = DeletedItemsTable->next())
        items.push_back(item);
    return items;
}

// Links every taken record below its folder. The entries are taken from a snapshot: the table grows while
// folders are made for them, and a walk over its slots would skip entries that move.
void TNTFSAnalyser::FindDeletedEnd() {
    if (scanInternCanceled) return;
    try {
        const std::vector<TNTFSVolumeItem*> items = tableItems();
        logf(LL_INFO, "FindDeletedEnd: Connecting %d deleted items.", {items.size()});
        TLogger* logger = GetLogger();
        size_t done = 0;
        for (TNTFSVolumeItem* item : items) {
            ++done;
            if (logger != nullptr)
                logger->logfThrottled(LL_INFO, 10, "TNTFSVolume.FindDeletedEnd: DeletedItemsTable: processing item %d/%d",
                                      {done, items.size()});
            if (item->hasFlag(TVolumeItem::PROCESSED)) continue;
            item->flags |= TVolumeItem::PROCESSED;
            const int64_t p = item->getParentID();
            if (p == 0) continue;
            TNTFSVolumeItem* parent = findParentInTable(p);
            if (parent == nullptr) parent = CreateNewParent(0, false, p);
            if (parent != nullptr && parent->addChild(item)) {
                item->flags |= TVolumeItem::ADDEDTOGUI;
                parent->flags |= TVolumeItem::ADDEDTOGUI;
            }
        }
        log(LL_INFO, "FindDeletedEnd: fireItemChangedEvent executed for NTFSRootDeleted.");
        if (NTFSRootDeleted != nullptr) recovery->fireRecoveryItemFound(NTFSRootDeleted);
        log(LL_INFO, "FindDeletedEnd: done. ");
        if (TNTFSVolume* volume = ntfsVolume()) volume->FreeMFTBitmap();
    } catch (const std::exception& e) {
        logf(LL_ERROR, "FindDeletedEnd: EXCEPTION occured: %s", {e.what()});
    }
    releaseTable();
    log(LL_DEBUG, "FindDeletedEnd: done.");
}

TNTFSVolumeItem* TNTFSAnalyser::findParentInTable(int64_t m) {
    if ((m < FirstUserRecord && m != TNTFSVolume::RootMFTNo) || !DeletedItemsTable) return nullptr;
    try {
        std::vector<TNTFSVolumeItem*> matches;
        for (TNTFSVolumeItem* item = DeletedItemsTable->findFirst(m); item != nullptr;
             item = DeletedItemsTable->findNext(m))
            matches.push_back(item);
        for (TNTFSVolumeItem* item : matches) {
            TFileRecord* record = item->getRecord();
            if (item->isContainer() && item->getID() == m && (record == nullptr || record->isValid())) return item;
        }
    } catch (const std::exception&) {
    }
    return nullptr;
}

TNTFSVolumeItem* TNTFSAnalyser::CreateNewParent(int32_t depth, bool useTable, int64_t m) {
    if ((m < FirstUserRecord && m != TNTFSVolume::RootMFTNo) || depth > MaxParentDepth || !DeletedItemsTable)
        return nullptr;
    if (m == TNTFSVolume::RootMFTNo) return NTFSRootDeleted;
    try {
        TNTFSVolume* volume = ntfsVolume();
        TNTFSVolumeItem* p = useTable ? findParentInTable(m) : nullptr;
        if (p == nullptr && volume != nullptr) {
            std::unique_ptr<TNTFSVolumeItem> made(TNTFSVolumeItem::CreateFromMFTNo(volume, m, DeletedRecordOptions));
            TFileRecord* record = made->getRecord();
            // The record may be in use: a live folder that holds deleted files is made this way.
            if (record != nullptr && record->isValid() && made->isContainer()) {
                p = made.release();
                DeletedItemsTable->add(p, m);
            }
        }
        if (p != nullptr) {
            const int64_t q = p->getParentID();
            // A folder linked already keeps its place.
            if (q != 0 && p->parent == nullptr) {
                TNTFSVolumeItem* pp = findParentInTable(q);
                if (pp == nullptr) pp = CreateNewParent(depth + 1, true, q);
                if (pp != nullptr && pp->addChild(p)) {
                    p->flags |= TVolumeItem::PROCESSED | TVolumeItem::ADDEDTOGUI;
                    pp->flags |= TVolumeItem::ADDEDTOGUI;
                }
            }
            return p;
        }
        TNTFSVolumeItem* folder = TNTFSVolumeItem::CreateVirtual(volume, m, NTFSRootDeleted->getID(), true,
                                                                 Format("MFT %d", {m}));
        folder->flags |= kVirtualParentFlags;
        DeletedItemsTable->add(folder, m);
        NTFSRootDeleted->addChild(folder);
        notifyItemFound(folder);
        return folder;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "FindDeletedEnd - CreateNewParent: EXCEPTION occured: %s", {e.what()});
    }
    return nullptr;
}

void TNTFSAnalyser::releaseTable() {
    if (!DeletedItemsTable) return;
    // What the tree did not take (records in $Extend, parents that could not be placed) is freed here.
    // The unattached ones are picked before any is freed: freeing one frees the items linked below it.
    std::vector<TNTFSVolumeItem*> unattached;
    for (TNTFSVolumeItem* item : tableItems())
        if (item->parent == nullptr) unattached.push_back(item);
    for (TNTFSVolumeItem* item : unattached) delete item;
    NTFSRootDeleted = nullptr;
    DeletedItemsTable.reset();
}
