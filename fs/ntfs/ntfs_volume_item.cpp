/*
 * Represents one file or folder of an NTFS volume in the engine's item tree, and fetches its FILE
 * record only when a method needs it (ensureRecord). The record can come from the $MFT by number,
 * or from the shared found-record tables when the volume uses pools. An item can also carry a
 * virtual record, or a copy of its folder entry whose sizes, times and flags take precedence over
 * the record's. Reads of data stop where another volume in use, or the volume's own bitmap for a
 * deleted file, claims the next cluster. Children come from the folder's index root, or else from
 * the pools by parent number. Saving writes encrypted files through a raw EFS file plus their
 * named streams, and wiping overwrites a deleted or lost record on the disk, folders after their
 * children.
 */
#include "fs/ntfs/ntfs_volume_item.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "disk/disk.h"
#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/save_files.h"
#include "foundation/byte_view.h"
#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/efs_raw_stream.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/index_entries.h"
#include "fs/ntfs/index_root.h"
#include "fs/ntfs/ntfs_params.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/record_pools.h"

namespace {

// Walks the runs on the disk that hold the first size bytes of a non-resident attribute of clusters of bpc bytes, in
// their order: visit(vcn, lcn, bytes) for each (a cluster no run holds, or a sparse run, reads as zeros and has no disk
// byte), until visit returns true. Whether it did.
template <class Visit>
bool ForEachRunOnDisk(TAttribute* data, int64_t size, int64_t bpc, Visit&& visit) {
    // Rounds up to whole clusters: a size of 5000 with bpc 4096 gives 2 clusters.
    const int64_t clusters = (size + bpc - 1) / bpc;
    for (int64_t vcn = 0; vcn < clusters;) {
        int64_t lcn = -1;
        uint32_t count = 0;
        // A VCN that no run maps is skipped one cluster at a time and never reaches visit.
        if (!data->FindRunOfExtents(vcn, lcn, count) || count == 0) {
            ++vcn;
            continue;
        }
        // The run is clamped to the clusters the size covers, and its last cluster to the size's
        // bytes: with size 5000, vcn 1 and n 1, visit gets min(4096, 904) = 904 bytes.
        const int64_t n = std::min<int64_t>(count, clusters - vcn);
        // A negative LCN (sparse run) has no disk bytes and is passed over without a visit.
        if (lcn >= 0 && visit(vcn, lcn, std::min(n * bpc, size - vcn * bpc))) return true;
        vcn += n;
    }
    return false;
}

// The same bit that kAttributeNames lists as "Encrypted".
constexpr uint32_t kEncrypted = 0x4000;
// Records up to this number belong to the metadata area and are never wiped.
constexpr int64_t kLastSystemRecord = 17;
// The FILE record header's bytes-allocated field.
constexpr uint64_t kHeaderBytesAllocated = 0x1C;

// The names of the file attribute bits in the order getAttributesText lists them.
struct AttributeName {
    uint32_t bit;
    const char* name;
};
// getAttributesText appends the names in this table's order, not in bit order.
constexpr AttributeName kAttributeNames[] = {
    {0x1, "Read only"},     {0x2, "Hidden"},        {0x4, "System"},        {0x20, "Archive"},
    {0x40, "Device"},       {0x80, "Normal"},       {0x100, "Temporary"},   {0x200, "SparseFile"},
    {0x400, "ReparsePoint"}, {0x800, "Compressed"}, {0x1000, "Offline"},    {0x2000, "NotContentIndexed"},
    {0x4000, "Encrypted"},  {0x10000000, "SubDir"},
};

// Writes size bytes at a disk byte offset through whole blocks (the disk offers no byte write): the blocks
// around a range that does not start and end on block boundaries are read first.
bool WriteDiskBytes(TDisk& disk, int64_t ofs, const uint8_t* data, uint32_t size) {
    // A non-positive block size, a negative offset or an empty write fails before anything is
    // touched.
    const int64_t blockSize = disk.getBlockSize();
    if (blockSize <= 0 || ofs < 0 || size == 0) return false;
    const int64_t first = ofs / blockSize;
    const int64_t last = (ofs + size - 1) / blockSize;
    // Example with blockSize 512, ofs 1000 and size 1024: first 1, last 2023/512 = 3, count 3; the
    // data is copied at 1000 - 512 = 488 into the buffer.
    const auto count = static_cast<uint32_t>(last - first + 1);
    std::vector<uint8_t> blocks(static_cast<size_t>(count) * static_cast<size_t>(blockSize));
    // The read is skipped only when both the offset and the size fall on block boundaries, since
    // then every byte of the blocks is overwritten.
    if ((ofs % blockSize != 0 || size % blockSize != 0) && !disk.readBlocks(count, blocks.data(), first)) return false;
    std::copy(data, data + size, blocks.begin() + (ofs - first * blockSize));
    const bool ok = disk.writeBlocks(count, blocks.data(), first);
    // Called whether the write succeeded or not.
    disk.finishWriteOperation();
    return ok;
}

}  // namespace

TNTFSVolumeItem::TNTFSVolumeItem(const std::string& name, bool isContainer, TVolume* volume, const char* className)
    : TVolumeItem(name, isContainer, volume, className) {
    // Marks the item as the NTFS kind for the engine.
    kind = ItemKindNTFS;
}

TNTFSVolumeItem::~TNTFSVolumeItem() {
    // The virtual record goes first, then an owned record; a borrowed record is only dropped as a
    // pointer and stays with the pools.
    try {
        virtualRec_.reset();
        ownedRecord_.reset();
        record_ = nullptr;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "Destroy: EXCEPTION occured: %s", {e.what()});
    }
}

TNTFSVolume* TNTFSVolumeItem::ntfsVolume() const { return dynamic_cast<TNTFSVolume*>(volume); }

// An owned record is freed by ownedRecord_ when the item goes or the record is replaced; a
// borrowed one is only pointed to. Any earlier owned record is freed here in either case.
void TNTFSVolumeItem::setRecord(TFileRecord* record, bool owned) {
    ownedRecord_.reset(owned ? record : nullptr);
    record_ = record;
}

// The item has no FILE record: its number and parent number come from the virtual record alone. If
// that fails, the error is logged and the item is still returned.
TNTFSVolumeItem* TNTFSVolumeItem::CreateVirtual(TVolume* volume, int64_t mftNo, int64_t parentMftNo,
                                                bool isContainer, const std::string& name) {
    auto* item = new TNTFSVolumeItem(name, isContainer, volume);
    try {
        item->virtualRec_ = std::make_unique<TVirtualRec>(mftNo, parentMftNo);
    } catch (const std::exception& e) {
        item->logf(LL_ERROR, "CreateVirtual: create virtual deleted folder: EXCEPTION occured: %s", {e.what()});
    }
    return item;
}

// The item owns the record unless the record is flagged rfBorrowed. A null record gives an
// unnamed, non-container item.
TNTFSVolumeItem* TNTFSVolumeItem::CreateFromRecord(TFileRecord* record, TVolume* volume) {
    auto* item = new TNTFSVolumeItem(std::string(), false, volume);
    try {
        if (record == nullptr) return item;
        item->setRecord(record, !record->hasFlag(TFileRecord::rfBorrowed));
        // The record is set first so that getID already answers its MFT number: a placeholder is
        // named "MFT n" and made a container.
        if (record->hasFlag(TFileRecord::rfPlaceholder)) {
            item->name = Format("MFT %d", {item->getID()});
            item->setContainer(true);
        } else {
            item->name = record->getFileName();
            item->setContainer(record->isDirectory());
        }
    } catch (const std::exception& e) {
        item->logf(LL_ERROR, "CreateFromRecord: EXCEPTION occured: %s", {e.what()});
    }
    return item;
}

// The record is owned. Even an invalid record decides whether the item is a container, but only a
// valid one names it. If the record cannot be read, the error is logged and the item is returned
// without one.
TNTFSVolumeItem* TNTFSVolumeItem::CreateFromMFTNo(TNTFSVolume* volume, int64_t mftNo, uint32_t options) {
    auto* item = new TNTFSVolumeItem(std::string(), false, volume);
    try {
        std::unique_ptr<TFileRecord> record = TFileRecord::CreateFromMFTNo(volume, mftNo, options);
        TFileRecord* r = record.get();
        item->setRecord(record.release(), true);
        item->setContainer(r->isDirectory());
        if (r->isValid()) item->name = r->getFileName();
    } catch (const std::exception& e) {
        item->logf(LL_ERROR, "CreateFromMFTNo: EXCEPTION occured: %s", {e.what()});
    }
    return item;
}

// The entry's fields are copied into entry_ so the item does not depend on the index's entry list.
// The record itself is loaded later by ensureRecord, through entry_.MFTNo.
TNTFSVolumeItem* TNTFSVolumeItem::CreateFromDirEntry(const TIdxDirEntry* entry, TVolume* volume) {
    auto* item = new TNTFSVolumeItem(std::string(), false, volume);
    try {
        if (entry == nullptr) return item;
        item->hasEntry_ = true;
        item->entry_ = TEntryKey{entry->MFTNo,        entry->ParentMFTNo,      entry->creationTime,
                                 entry->modificationTime, entry->mftChangeTime, entry->accessTime,
                                 entry->realSize,     entry->fileFlags};
        item->setContainer((entry->fileFlags & TAttributeFilename::DirectoryFlag) != 0);
        item->name = entry->name;
    } catch (const std::exception& e) {
        item->logf(LL_ERROR, "CreateFromDirEntry: EXCEPTION occured: %s", {e.what()});
    }
    return item;
}

// ---- Record access

TFileRecord* TNTFSVolumeItem::recordFromPools(TNTFSVolume& v) {
    // Returns null when the volume has no found-record tables.
    if (!v.pools) return nullptr;
    const int64_t id = getID();
    const int64_t parentNo = getParentID();
    // The matches first: nothing below may move a table's cursor while it is walked.
    auto matches = [](TRecordTable& table, int64_t key) {
        std::vector<TFileRecord*> list;
        for (TFileRecord* r = table.findFirst(key); r != nullptr; r = table.findNext(key)) list.push_back(r);
        return list;
    };
    // First looks for a record with the item's own MFT number and the same parent. Number 0 skips
    // this step, and the search falls back to the parent's records with the same file name. Only
    // records that lie on this volume count.
    if (id != 0)
        for (TFileRecord* r : matches(v.pools->recordPoolSMFTNo, id))
            if (r->getParentMFTNo() == parentNo && v.isRecordInVolume(*r)) return r;
    for (TFileRecord* r : matches(v.pools->recordPoolPMFTNo, parentNo))
        if (r->getFileName() == name && v.isRecordInVolume(*r)) return r;
    return nullptr;
}

// Does nothing for a non-NTFS volume, an item that already has a record, or a virtual item. When
// nothing is found in the pools, record_ stays null and the next call searches again.
void TNTFSVolumeItem::ensureRecord() {
    TNTFSVolume* v = ntfsVolume();
    if (v == nullptr || record_ != nullptr || virtualRec_ != nullptr) return;
    if (!v->hasFlag(TNTFSVolume::flag_usePools)) {
        // Without pools the record is read from the $MFT by the item's number, with the item's
        // RecordOptions.
        setRecord(TFileRecord::CreateFromMFTNo(v, getID(), RecordOptions).release(), true);
        return;
    }
    if (TFileRecord* found = recordFromPools(*v)) {
        setRecord(found, !found->hasFlag(TFileRecord::rfBorrowed));
        // The pools are shared by several rebuilt volumes: the found record is tied to this volume
        // from now on.
        found->fVolume = v;
    }
}

// The folder entry's flags win over the record's. This method does not load the record itself;
// isEncrypted does that first.
uint32_t TNTFSVolumeItem::getFileAttributes() {
    if (hasEntry_) return entry_.fileFlags;
    return record_ != nullptr ? record_->getFileAttributes() : 0;
}

bool TNTFSVolumeItem::isEncrypted() {
    ensureRecord();
    return (getFileAttributes() & kEncrypted) != 0;
}

// ---- Identity and place

int64_t TNTFSVolumeItem::getID() {
    // The number comes from the record, then from the virtual record, then from the entry copy,
    // and is 0 when there is none.
    if (record_ != nullptr) return record_->MFTNo;
    if (virtualRec_) return virtualRec_->MFTNo;
    if (hasEntry_) return entry_.MFTNo;
    return 0;
}

int64_t TNTFSVolumeItem::getParentID() {
    if (record_ != nullptr) return record_->getParentMFTNo();
    if (virtualRec_) return virtualRec_->ParentMFTNo;
    if (hasEntry_) return entry_.ParentMFTNo;
    return 0;
}

int64_t TNTFSVolumeItem::getEntryDiskOffset() {
    ensureRecord();
    // 0 when there is no record or its disk offset is unknown or not positive.
    return record_ != nullptr && record_->Ofs > 0 ? record_->Ofs : 0;
}

// A folder points at its index root and a file at its data. For a resident attribute the answer is
// the body's offset within the record, otherwise the run list's, added to the record's disk
// offset.
int64_t TNTFSVolumeItem::getMetadataDiskOffset() {
    ensureRecord();
    if (record_ == nullptr) return 0;
    TAttribute* attribute = isContainer() ? static_cast<TAttribute*>(record_->fIndexRoot) : record_->dataObj;
    if (attribute == nullptr || attribute->fRecord == nullptr || attribute->fRecord->Ofs < 0) return 0;
    const int64_t inRecord = attribute->isResident() ? attribute->getResidentBodyOfs() : attribute->getRunListOfs();
    return attribute->fRecord->Ofs + inRecord;
}

// Containers, a missing record or data, and a data attribute without a first LCN all give block 0.
int64_t TNTFSVolumeItem::getFirstDataBlock() {
    if (isContainer()) return 0;
    ensureRecord();
    TNTFSVolume* v = ntfsVolume();
    if (record_ == nullptr || record_->dataObj == nullptr || v == nullptr || v->disk == nullptr) return 0;
    const int64_t blockSize = v->disk->getBlockSize();
    if (blockSize <= 0) return 0;
    // Resident data lies inside the record, so the record's own block is the answer.
    if (record_->dataObj->isResident()) return std::max<int64_t>(record_->Ofs, 0) / blockSize;
    const int64_t lcn = record_->dataObj->getFirstLCN();
    if (lcn < 0) return 0;
    // Absolute on the disk, like the resident case: the volume may start anywhere on it.
    return (lcn * v->bytesPerClus() + v->diskOffset) / blockSize;
}

// getSize and isSizeCut share boundedSize; each call works the bound out again.
int64_t TNTFSVolumeItem::getSize() {
    bool cut = false;
    return boundedSize(cut);
}

bool TNTFSVolumeItem::isSizeCut() {
    bool cut = false;
    boundedSize(cut);
    return cut;
}

int64_t TNTFSVolumeItem::boundedSize(bool& cut) {
    cut = false;
    if (isContainer()) return 0;
    // An entry size of 0 or less is returned as it stands, without loading the record.
    if (hasEntry_ && entry_.realSize <= 0) return entry_.realSize;
    ensureRecord();
    TAttribute* data = record_ != nullptr ? record_->dataObj : nullptr;
    // Without an entry copy the record's own bounded data size and cut flag stand.
    if (!hasEntry_) {
        if (data == nullptr) return 0;
        cut = data->isDataSizeCut();
        return data->getBoundedDataSize();
    }
    // The entry's copy of the size, bounded as the record's own data size is: one that passes what the data
    // can hold is damaged, and the record's size stands instead.
    if (data == nullptr || !record_->isValid()) return entry_.realSize;
    // Example: the entry says 10 MB but the data can hold only 8192 bytes, so the item is cut and
    // the record's bounded size is returned. The message is logged once per item.
    const int64_t bound = data->getDataBound();
    if (entry_.realSize <= bound) return entry_.realSize;
    cut = true;
    const int64_t size = data->getBoundedDataSize();
    if (!entrySizeCutLogged_) {
        entrySizeCutLogged_ = true;
        logf(LL_ERROR, "MFTNo=%d: the size %d in its folder's entry passes the %d bytes its data can hold; it is read "
                       "as the record's %d bytes",
             {getID(), entry_.realSize, bound, size});
    }
    return size;
}

// Returns true when the range starts in a sparse run, and sets length to the run's bytes from
// offset, at most count. A false answer for an invalid case leaves length at count.
bool TNTFSVolumeItem::getHoleAt(int64_t offset, int64_t count, int64_t& length) {
    length = count;
    if (isContainer() || offset < 0 || count <= 0) return false;
    try {
        ensureRecord();
        TNTFSVolume* v = ntfsVolume();
        TAttribute* data = record_ != nullptr && record_->isValid() ? record_->dataObj : nullptr;
        // Runs of a compressed attribute are compression units, not holes.
        if (v == nullptr || data == nullptr || data->isResident() || (data->fFlags & TAttribute::afCompressed) != 0)
            return false;
        const uint64_t bpc = v->bytesPerClus();
        if (bpc == 0) return false;
        // Example: offset 5000, count 3000 and bpc 4096 give within 904 and wanted (904 + 3000 +
        // 4095) / 4096 = 1 cluster from cluster 1; one mapped cluster gives length min(3000, 4096
        // - 904) = 3000.
        const uint64_t within = static_cast<uint64_t>(offset) % bpc;
        const uint64_t wanted = (within + static_cast<uint64_t>(count) + bpc - 1) / bpc;
        bool sparse = false;
        uint64_t clusters = 0;
        if (!data->MapClusters(offset / static_cast<int64_t>(bpc), wanted, sparse, clusters)) return false;
        length = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(count), clusters * bpc - within));
        return sparse;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "getHoleAt: EXCEPTION occured: %s", {e.what()});
    }
    length = count;
    return false;
}

// ---- Times ($FILE_NAME's, from the entry's copy when there is one)

uint32_t TNTFSVolumeItem::getModificationTime() {
    // Like the other times, the entry copy answers without loading the record.
    if (hasEntry_) return entry_.modificationTime;
    ensureRecord();
    return record_ != nullptr ? record_->getModificationTime() : 0;
}

uint32_t TNTFSVolumeItem::getCreationTime() {
    if (hasEntry_) return entry_.creationTime;
    ensureRecord();
    return record_ != nullptr ? record_->getCreationTime() : 0;
}

uint32_t TNTFSVolumeItem::getChangeTime() {
    if (hasEntry_) return entry_.mftChangeTime;
    ensureRecord();
    // The change time comes from the record's $FILE_NAME; it is 0 when the record has none.
    return record_ != nullptr && record_->fFileName != nullptr ? record_->fFileName->mftChangeTime : 0;
}

uint32_t TNTFSVolumeItem::getAccessTime() {
    if (hasEntry_) return entry_.accessTime;
    ensureRecord();
    return record_ != nullptr ? record_->getAccessTime() : 0;
}

// ---- Texts

void TNTFSVolumeItem::getStreamsText(std::string& text) {
    ensureRecord();
    text.clear();
    // The stream names are joined by ", ".
    if (record_ == nullptr || record_->fStreams.empty()) {
        text = "no ADS information";
        return;
    }
    for (const auto& [streamName, attribute] : record_->fStreams) {
        if (!text.empty()) text += ", ";
        text += streamName;
    }
}

void TNTFSVolumeItem::getAttributesText(std::string& text) {
    ensureRecord();
    text.clear();
    if (record_ == nullptr) return;
    // Example: attributes 0x21 give "(33) Read only, Archive": a space after the number, commas
    // between names.
    const uint32_t attributes = getFileAttributes();
    text = Format("(%d)", {attributes});
    for (const AttributeName& a : kAttributeNames)
        if ((attributes & a.bit) != 0) text.append(text.back() == ')' ? " " : ", ").append(a.name);
}

// ---- Data and tree

int32_t TNTFSVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    // Returns the number of bytes read; 0 for a folder, an empty or null buffer, a position past
    // the readable end, an invalid record or an exception.
    if (isContainer() || count <= 0 || buffer == nullptr) return 0;
    try {
        ensureRecord();
        if (record_ == nullptr || !record_->isValid()) return 0;
        int64_t want = count;
        if (record_->dataObj != nullptr) {
            // Example: a readable end of 10000, offset 8192 and count 4096 give want 1808.
            const int64_t end = readableEnd(record_->dataObj);
            if (offset >= end) return 0;
            want = std::min(want, end - offset);
        }
        uint32_t got = 0;
        // count is passed as the size of the buffer, want as the number of bytes to read.
        record_->ReadData(offset, static_cast<uint32_t>(want), true, got, static_cast<uint32_t>(count), buffer);
        return static_cast<int32_t>(got);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "readFileAt: EXCEPTION occured: %s", {e.what()});
    }
    return 0;
}

// The data's size is returned unchanged unless the volume is demoted under volumes in use, or the
// item is deleted and the cluster bitmap is loaded; resident or invalid data is never cut.
int64_t TNTFSVolumeItem::readableEnd(TAttribute* data) {
    const int64_t size = data->getBoundedDataSize();
    TNTFSVolume* v = ntfsVolume();
    // A deleted file's clusters went back to its volume: one that the volume's bitmap marks in use now holds a file
    // written since.
    const bool deleted = v != nullptr && isDeleted() && !v->clusbitmap.empty();
    if (v == nullptr || (!v->presentVolumes && !deleted) || !data->isValid() || data->isResident() || size <= 0)
        return size;
    // The answer is cached per attribute pointer, so selecting another stream's attribute computes
    // it again.
    if (data == readableData_) return readableEnd_;
    const int64_t bpc = v->bytesPerClus();
    int64_t end = size;
    ForEachRunOnDisk(data, size, bpc, [&](int64_t vcn, int64_t lcn, int64_t bytes) {
        // For each run, free is the number of its bytes before a volume in use claims one. For a
        // deleted file it is cut further at the first cluster that the bitmap marks in use.
        int64_t free = v->presentVolumes ? v->presentVolumes->bytesBeforeUse(v->diskOffset + lcn * bpc, bytes) : bytes;
        if (deleted)
            for (int64_t c = 0; c * bpc < free; ++c)
                if (v->isAllocationBlockUsed(lcn + c)) free = c * bpc;
        if (free >= bytes) return false;
        // The first run that is not wholly free sets the end to its start plus its free bytes, and
        // the walk stops.
        end = vcn * bpc + free;
        return true;
    });
    if (end < size && (data->fFlags & TAttribute::afCompressed) != 0 && data->getCompressionUnit() > 0) {
        // Example: bpc 4096 and a compression unit of 4 give 65536-byte units; an end of 70000 is
        // rounded down to 65536.
        const int64_t unit = bpc << data->getCompressionUnit();
        end = end / unit * unit;
    }
    if (end < size)
        logf(LL_INFO, "%s: its data ends at byte %d of %d, where a volume in use holds the next byte", {name, end, size});
    readableData_ = data;
    readableEnd_ = end;
    return end;
}

// True at the first run on disk where another volume in use gives a byte to a file; the item's
// offset there is logged.
bool TNTFSVolumeItem::readsRivalsFile(TAttribute* data) {
    TNTFSVolume* v = ntfsVolume();
    const int64_t size = data->getBoundedDataSize();
    if (!data->isValid() || data->isResident() || size <= 0) return false;
    const int64_t bpc = v->bytesPerClus();
    return ForEachRunOnDisk(data, size, bpc, [&](int64_t vcn, int64_t lcn, int64_t bytes) {
        if (!v->rivalGivesToAFileAt(lcn, bytes)) return false;
        logf(LL_INFO, "%s: its data at offset %d lies where an entry of another volume in use gives a block to a file",
             {name, vcn * bpc});
        return true;
    });
}

// Checked in this order: damaged compression units, then a readable end short of the item's size
// (0 is overwritten, anything else ends at data in use), then sharing with another volume. Folders
// and invalid records report none.
TVolumeItem::TDataShortfall TNTFSVolumeItem::getDataShortfall() {
    TNTFSVolume* v = ntfsVolume();
    if (v == nullptr || isContainer()) return TDataShortfall::none;
    try {
        ensureRecord();
        if (record_ == nullptr || !record_->isValid()) return TDataShortfall::none;
        // The data attribute is looked up with an empty name.
        TAttribute* data = record_->FindAttribute(TFileRecord::atData, 0, 0, false, std::string(), 0);
        if (data == nullptr) return TDataShortfall::none;
        if (data->hasDamagedUnits()) return TDataShortfall::compressedDataDamaged;
        if (v->presentVolumes || (isDeleted() && !v->clusbitmap.empty())) {
            const int64_t end = readableEnd(data);
            if (end < getItemSize()) return end == 0 ? TDataShortfall::overwritten : TDataShortfall::endsAtDataInUse;
        }
        return readsRivalsFile(data) ? TDataShortfall::sharedWithVolumeInUse : TDataShortfall::none;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "getDataShortfall: EXCEPTION occured: %s", {e.what()});
    }
    return TDataShortfall::none;
}

bool TNTFSVolumeItem::addChildrenFromIndex(int32_t depth, bool pools) {
    TAttributeIndexRoot* index = record_ != nullptr ? record_->fIndexRoot : nullptr;
    if (index == nullptr) return false;
    // An index that is usable but incomplete gets its non-resident attributes read again once,
    // then is checked anew.
    if (!index->isIndexComplete() && index->isIndexUsable()) record_->ReInitAllNonResidentAttr(true);
    // False makes addChildren fall back to the pools, where the volume uses them.
    if (!index->isIndexComplete() || !index->isIndexUsable() || !index->dirEntries || index->dirEntries->count() == 0)
        return false;
    // Children inherit the DELETED and LOST flags of this folder.
    const uint64_t inherited = flags & (DELETED | LOST);
    for (TIdxDirEntry* entry : index->dirEntries->entries()) {
        TNTFSVolumeItem* child = CreateFromDirEntry(entry, volume);
        child->flags |= inherited;
        // With pools, a child whose record cannot be found there is dropped.
        if (pools) {
            child->ensureRecord();
            if (child->record_ == nullptr) {
                delete child;
                continue;
            }
        }
        // A child that addChild rejects is deleted here.
        if (!addChild(child)) {
            delete child;
            continue;
        }
        // Children are added depth levels further down, one level per call.
        if (depth > 0) child->addChildren(depth - 1);
    }
    return true;
}

void TNTFSVolumeItem::addChildrenFromPools(int32_t depth) {
    TNTFSVolume* v = ntfsVolume();
    const int64_t id = getID();
    if (v == nullptr || id == 0 || !v->pools) return;
    // The records first: the children's own work searches the same table.
    std::vector<TFileRecord*> records;
    auto& table = v->pools->recordPoolPMFTNo;
    for (TFileRecord* r = table.findFirst(id); r != nullptr; r = table.findNext(id)) records.push_back(r);
    const uint64_t inherited = flags & (DELETED | LOST);
    for (TFileRecord* r : records) {
        // Records tied to another volume, and records with parent 0, are skipped; so are names
        // under the root that isNTFSMetaFileName accepts.
        if (r->fVolume != v || r->getParentMFTNo() == 0) continue;
        if (r->getParentMFTNo() == TNTFSVolume::RootMFTNo && isNTFSMetaFileName(r->getFileName())) continue;
        TNTFSVolumeItem* child = CreateFromRecord(r, volume);
        child->flags |= inherited;
        if (!addChild(child)) {
            delete child;
            continue;
        }
        if (depth > 0) child->addChildren(depth - 1);
    }
}

bool TNTFSVolumeItem::addChildren(int32_t depth) {
    // Files and items flagged NOADDCHILDREN get no children. A folder that already has children
    // answers true without listing again.
    if (!isContainer() || hasFlag(NOADDCHILDREN)) return false;
    if (children.count() > 0) return true;  // listed once
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "addChildren called for: %s (MFTFileNo=%d)", {name, getID()});
    try {
        TNTFSVolume* v = ntfsVolume();
        if (v == nullptr) return true;
        const bool pools = v->hasFlag(TNTFSVolume::flag_usePools);
        ensureRecord();
        // The pools are searched only when the index gave nothing and the volume uses pools.
        if (!addChildrenFromIndex(depth, pools) && pools) addChildrenFromPools(depth);
        // Duplicate child names are made unique after either way of listing.
        makeChildNamesUnique(false, false);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "addChildren: EXCEPTION occured: %s", {e.what()});
    }
    log(LL_DEBUG, "addChildren done");
    return true;
}

// ---- Saving

bool TNTFSVolumeItem::PreSave(const std::string& fileName) {
    log(LL_DEBUG, "PreSave");
    bool result = true;
    try {
        // For an encrypted file the record writes its raw EFS form under fileName. PostSave later
        // imports that raw file into fileName.
        if (isEncrypted()) {
            result = false;  // the engine must not copy the encrypted bytes as the file's data
            if (record_ != nullptr && record_->isValid()) record_->SaveEncryptedTo(fileName);
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "PreSave: EXCEPTION occured: %s", {e.what()});
    }
    log(LL_DEBUG, "PreSave: done");
    return result;
}

// The stream names are collected before any stream is selected. Each stream is copied through
// readFileAt, which reads whatever dataObj is selected.
void TNTFSVolumeItem::saveStreams(const std::string& fileName) {
    logf(LL_INFO, "PostSave: writing %d ADS objects", {record_->fStreams.size()});
    std::vector<std::string> streamNames;
    for (const auto& [streamName, attribute] : record_->fStreams) streamNames.push_back(streamName);
    // The folder of the saved file (ExtractFilePath would take the ":" of a stream for a drive's).
    const std::string folder = fileName.substr(0, fileName.rfind('/') + 1);
    TSaveFileLayer& files = SaveFileLayer();
    std::vector<uint8_t> buffer(StreamCopyChunk);
    for (const std::string& streamName : streamNames) {
        if (!record_->SelectDataStream(streamName) || record_->dataObj == nullptr) continue;
        // The stream's name comes from the medium: it becomes one plain entry beside the saved file.
        const std::string path = fileName + ":" + SafeSaveName(streamName);
        // The path must stay below the folder and its last '/' must end exactly at the folder, so
        // a stream name cannot add a folder level.
        if (!PathLiesBelow(folder, path) || path.rfind('/') + 1 != folder.size()) {
            logf(LL_ERROR, "PostSave: ADS object \"%s\" would leave the folder; not written", {path});
            continue;
        }
        logf(LL_INFO, "PostSave: writing ADS object \"%s\"", {path});
        THandle handle = files.createFile(path);
        if (handle == INVALID_HANDLE_VALUE) continue;
        const int64_t size = record_->dataObj->getBoundedDataSize();
        int64_t offset = 0;
        while (offset < size) {
            const int32_t n = readFileAt(buffer.data(), StreamCopyChunk, offset);
            // Copying stops at the end, a failed read or a short write; the file is closed in
            // every case.
            if (n <= 0 || files.writeFile(handle, buffer.data(), n) != n) break;
            offset += n;
        }
        files.closeFile(handle);
    }
    // Selects the main data stream again so that later reads and the times come from it.
    record_->SelectDataStream(std::string());
}

void TNTFSVolumeItem::PostSave(const std::string& fileName) {
    log(LL_DEBUG, "PostSave");
    // An item without a record gets nothing done after saving.
    if (record_ == nullptr) return;
    if ((getFileAttributes() & kEncrypted) != 0) {
        const std::string raw = fileName + EFSFileSuffix;
        try {
            // The raw file is deleted only when decryption succeeded and the saved size equals the
            // item's size. Otherwise it is kept and the mismatch or error is logged.
            if (ImportRawToEFS(raw, fileName) > 0) {
                const int64_t saved = GetFileSizeUNC(fileName);
                if (saved == getSize()) {
                    logf(LL_DEBUG, "PostSave: %s decryption successful, deleting EFS file.", {fileName});
                    try {
                        SaveFileLayer().deleteFile(raw);
                    } catch (const std::exception& e) {
                        logf(LL_ERROR, "PostSave: EXCEPTION in EFS file deletion %s: %s", {raw, e.what()});
                    }
                } else {
                    logf(LL_WARNING,
                         "PostSave: %s decryption successful, but record filesize %d differs from filesystem size %d.",
                         {fileName, getSize(), saved});
                }
            } else {
                logf(LL_ERROR, "PostSave: Error decrypting EFS file %s.", {raw});
            }
        } catch (const std::exception& e) {
            logf(LL_ERROR, "PostSave: EXCEPTION in writing decrypted file %s: %s", {fileName, e.what()});
        }
        log(LL_DEBUG, "PostSave: done");
        // An encrypted file gets neither streams nor times and attributes set.
        return;
    }
    // Streams, then times and attributes, each in its own try, so a failure in one does not skip
    // the other.
    try {
        if (!record_->fStreams.empty()) saveStreams(fileName);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "PostSave: EXCEPTION in writing ADS objects for %s: %s", {fileName, e.what()});
        // The exception may have come before saveStreams selected the main stream again.
        record_->SelectDataStream(std::string());
    }
    try {
        SetFileDateUnix(fileName, record_->getModificationTime(), record_->getCreationTime(),
                        record_->getAccessTime());
        SetFileAttrWIN(fileName, record_->getFileAttributes());
    } catch (const std::exception& e) {
        logf(LL_ERROR, "PostSave: EXCEPTION in setting fileattributes/timestamp for %s: %s", {fileName, e.what()});
    }
    log(LL_DEBUG, "PostSave: done");
}

// ---- Wipe

void TNTFSVolumeItem::wipeRecord(TWipeParams* params) {
    // Overwrites the record's allocated bytes on the disk with params->buffer. It refuses a record
    // without a disk offset inside the disk, when the $MFT bitmap cannot be loaded, a system
    // record, or a record the current bitmap marks in use.
    logf(LL_INFO, "Wipe: wiping of deleted or lost NTFS file record %s; isContainer=%d",
         {name, isContainer() ? 1 : 0});
    ensureRecord();
    TNTFSVolume* v = ntfsVolume();
    if (record_ == nullptr || v == nullptr || v->disk == nullptr) {
        log(LL_ERROR, "Wipe: MFT record not found. Cannot wipe this item.");
        return;
    }
    const int64_t ofs = record_->Ofs;
    const int64_t diskSize = v->disk->getSize();
    if (ofs <= 0 || ofs >= diskSize) {
        logf(LL_ERROR, "Wipe: rec.Ofs=%d, <= 0 or >= vol.disk.size=%d. Cannot wipe this item.", {ofs, diskSize});
        return;
    }
    if (!v->LoadMFTBitmap()) {
        log(LL_ERROR, "Wipe: Error loading MFT Bitmap");
        return;
    }
    const int64_t mftNo = record_->MFTNo;
    if (mftNo <= kLastSystemRecord) {
        logf(LL_ERROR, "Wipe: Error MFTNo=%d <= 17. Cannot wipe MFT system record.", {mftNo});
        return;
    }
    // The bitmap is asked only for numbers up to MFTEntriesCount.
    if (mftNo <= v->MFTEntriesCount && v->MFTBitmapBit(mftNo)) {
        logf(LL_ERROR, "Wipe: MFTNo=%d is used by the current MFT. Wiping this item is not allowed!", {mftNo});
        return;
    }
    // The record's buffer is gone once it has been parsed: the size comes from its header on the disk.
    uint8_t header[0x20] = {};
    // Little-endian 32-bit value from the header read from the disk; a failed read gives 0 and the
    // wipe ends without a message.
    const uint32_t allocated =
        v->disk->read(sizeof header, header, ofs) ? TByteView(header, sizeof header).le32(kHeaderBytesAllocated) : 0;
    logf(LL_INFO, "Wipe: rec.Ofs=%d is DELETED/LOST; rec.BytesAllocatedOnDisk=%d; rec.MFTNo=%d; volume.MFTEntriesCount=%d",
         {ofs, allocated, mftNo, v->MFTEntriesCount});
    if (allocated == 0) return;
    if (params->buffer == nullptr || params->bufferSize < allocated) {
        log(LL_ERROR, "Wipe: aWipeParams.WorkingBufSize < rec.BytesAllocatedOnDisk");
        return;
    }
    // Only a record whose allocated size matches the volume's record size is written.
    if (v->ntfsparams->BytesPerFileRecord != allocated) {
        log(LL_ERROR, "Wipe: vol.ntfsparams.BytesPerFileRecord <> rec.BytesAllocatedOnDisk");
        return;
    }
    if (WriteDiskBytes(*v->disk, ofs, params->buffer, allocated)) {
        logf(LL_INFO, "Wipe: ofs %d to %d successfully wiped", {ofs, ofs + allocated - 1});
        params->wipeError = 0;
        // A wiped file counts its size and one item; a folder counts neither.
        flags |= WIPED;
        if (!isContainer()) {
            params->TotalBytesProcessed += static_cast<uint64_t>(std::max<int64_t>(getItemSize(), 0));
            params->itemsProcessed += 1;
        }
    } else {
        logf(LL_ERROR, "Wipe: Error wiping ofs %d to %d on volume \"%s\"", {ofs, ofs + allocated - 1, v->name});
        params->wipeError = 3;
    }
}

// Returns params->wipeError, and 0 means wiped. A cancelled operation returns WipeNotDone at once.
// Items that are neither deleted nor lost go to the base class.
int32_t TNTFSVolumeItem::wipe(TWipeParams* params) {
    if (params->cancelOperation) {
        params->wipeError = WipeNotDone;
        return params->wipeError;
    }
    if (!isDeleted() && !isLost()) return TVolumeItem::wipe(params);
    params->wipeError = WipeNotDone;
    params->currentItem = this;
    params->text = getOSPath();
    if (params->onStatusLine) params->onStatusLine(this, params);
    // The check for cancel, progress and done callbacks run on every way out, an exception
    // included, which is then rethrown.
    auto finish = [this, params] {
        params->currentItem = this;
        if (params->onCheckCancel) params->cancelOperation = params->onCheckCancel(this, params);
        if (params->onProgress) params->onProgress(this, params);
        if (params->onItemDone) params->onItemDone(this, params);
    };
    try {
        bool wipeOwnRecord = !isContainer();
        if (isContainer()) {
            log(LL_INFO, "Wipe: wiping deleted or lost NTFS folder: " + params->text);
            // A folder without children lists one level first, so that each child can be wiped.
            if (children.count() == 0) addChildren(0);
            bool removed = false;
            for (uint32_t i = 0; i < children.count(); ++i) {
                TVolumeItem* child = children.get(i);
                if (child == nullptr) continue;
                // A child that reports 0 is freed from the list; the check for cancel runs after
                // each child.
                if (child->wipe(params) == 0) {
                    children.freeItem(i);
                    removed = true;
                }
                if (params->onCheckCancel) params->cancelOperation = params->onCheckCancel(this, params);
                if (params->cancelOperation) break;
            }
            // Freed children are packed out after the loop, then each remaining child's
            // indexInParent is renumbered and the cached folder count reset.
            if (removed) {
                children.pack();
                for (uint32_t i = 0; i < children.count(); ++i) children.get(i)->indexInParent = static_cast<int32_t>(i);
                folderCountCache = -1;
            }
            // The folder's own record is wiped only when every child is gone and nothing was
            // cancelled.
            if (!params->cancelOperation && children.count() == 0) {
                params->wipeError = 0;
                wipeOwnRecord = true;
            } else {
                // Its last child's status must not report a folder that still holds items as wiped.
                params->wipeError = WipeNotDone;
            }
        }
        if (wipeOwnRecord && !params->cancelOperation) wipeRecord(params);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return params->wipeError;
}
