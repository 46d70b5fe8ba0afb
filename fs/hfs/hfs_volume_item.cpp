/*
 * Turns HFS+ catalog records into items and serves their contents. FromCatalogRecord decodes a
 * record into dates, flags and, for a file, two fork descriptions. readFileAt and readResourceFork
 * both pass through readFork, which bounds the request by the fork's bounded size and hands it to
 * THFSVolume::readFileAt. addChildren walks the catalog's leaf records under this folder's CNID
 * and adds file and folder records as children, going down to the given depth. forkSize logs a
 * size cut once per item, and shortfall_ keeps the first data-fork cut caused by a volume in use.
 */
#include "fs/hfs/hfs_volume_item.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "engine/save_files.h"
#include "foundation/datetime.h"
#include "foundation/logger.h"
#include "fs/hfs/hfs_comparators.h"
#include "fs/hfs/hfs_volume.h"

THFSVolumeItem::THFSVolumeItem(const std::string& itemName, int64_t id, bool isFolder, THFSVolume* itemVolume)
    : TVolumeItem(itemName, isFolder, itemVolume, "THFSVolumeItem"), CNID(id) {
    kind = kindHFS;
}

THFSVolumeItem::~THFSVolumeItem() = default;

std::unique_ptr<THFSVolumeItem> THFSVolumeItem::FromCatalogRecord(const std::string& itemName, TByteView data,
                                                                  THFSVolume* itemVolume) {
    THFSCatalogEntry entry;
    if (!DecodeCatalogEntry(data, entry)) return nullptr;
    // Any decoded record that is not a folder record is treated as a file and gets both forks.
    const bool folder = entry.recordType == hfs::kFolderRecord;
    auto item = std::make_unique<THFSVolumeItem>(itemName, entry.id, folder, itemVolume);
    item->attributeModDate = entry.attributeModDate;
    item->createDate = entry.createDate;
    item->contentModDate = entry.contentModDate;
    item->accessDate = entry.accessDate;
    item->catalogFlags = entry.flags;
    if (!folder) {
        // Each fork is read from a fixed-size slice of the record at its own offset, and it keeps
        // its own pointer to itemVolume.
        item->dataFork = std::make_unique<THFSForkData>(
            itemVolume, data.sub(THFSCatalogEntry::kDataForkOfs, hfs::kForkDataSize));
        item->resourceFork = std::make_unique<THFSForkData>(
            itemVolume, data.sub(THFSCatalogEntry::kResourceForkOfs, hfs::kForkDataSize));
    }
    return item;
}

// This is null when the item's volume is not an HFS volume. addChildren then lists nothing.
THFSVolume* THFSVolumeItem::hfsVolume() const { return dynamic_cast<THFSVolume*>(volume); }

// The forks carry their own volume pointer, which readFork checks and reads through. Rebinding
// only the item would leave the forks with their old volume.
void THFSVolumeItem::bindToVolume(THFSVolume* hfsVolume) {
    setVolume(hfsVolume);
    if (dataFork) dataFork->volume = hfsVolume;
    if (resourceFork) resourceFork->volume = hfsVolume;
}

// ---- Dates and texts

// The catalog's content modification date is the file's modification time; its attribute modification date
// (the record itself changed) the change time.
uint32_t THFSVolumeItem::getModificationTime() { return HFSTimeToUnixTime(contentModDate); }
uint32_t THFSVolumeItem::getCreationTime() { return HFSTimeToUnixTime(createDate); }
uint32_t THFSVolumeItem::getChangeTime() { return HFSTimeToUnixTime(attributeModDate); }
uint32_t THFSVolumeItem::getAccessTime() { return HFSTimeToUnixTime(accessDate); }

void THFSVolumeItem::getStreamsText(std::string& text) {
    text.clear();
    if (dataFork && dataFork->logicalSize != 0) text = Format("Data fork (%d bytes)", {dataFork->logicalSize});
    if (resourceFork && resourceFork->logicalSize != 0) {
        if (!text.empty()) text += ", ";
        text += Format("Resource fork (%d bytes)", {resourceFork->logicalSize});
    }
}

void THFSVolumeItem::getAttributesText(std::string& text) {
    static constexpr std::pair<uint16_t, const char*> names[] = {
        {0x1, "file is locked and cannot be written to"},
        {0x2, "a file thread record exists"},
        {0x4, "object has extended attributes"},
        {0x8, "object has security data (ACLs)"},
    };
    text.clear();
    for (const auto& [bit, flagName] : names) {
        // Flags are named in the table's order. Bits outside the table are ignored.
        if ((catalogFlags & bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += flagName;
    }
}

int64_t THFSVolumeItem::getSize() {
    // Containers, and items without a data fork, report 0. Otherwise the bounded size is used, so
    // a logical size beyond the recorded blocks is clamped.
    if (isContainer() || !dataFork) return 0;
    return forkSize(dataFork.get());
}

bool THFSVolumeItem::isSizeCut() {
    bool cut = false;
    // boundedSize is called here only for its cut flag. The size is discarded and nothing is
    // logged.
    if (!isContainer() && dataFork) dataFork->boundedSize(&cut);
    return cut;
}

int64_t THFSVolumeItem::getResourceForkSize() { return resourceFork ? forkSize(resourceFork.get()) : 0; }

int64_t THFSVolumeItem::forkSize(const THFSForkData* fork) {
    bool cut = false;
    const int64_t size = fork->boundedSize(&cut);
    // getSize, readFork and getResourceForkSize all come through here, so the flag keeps the log
    // to one line per item.
    if (cut && !sizeCutLogged_) {
        sizeCutLogged_ = true;
        logf(LL_ERROR, "FileID=%x: a fork's logical size %d passes the %d blocks its record counts; it is read as %d "
                       "bytes",
             {CNID, fork->logicalSize, fork->recordedBlocks, size});
    }
    return size;
}

// ---- Data

int32_t THFSVolumeItem::readFork(uint8_t forkType, const THFSForkData* fork, void* buffer, int32_t count,
                                 int64_t offset) {
    if (fork == nullptr) {
        log(LL_WARNING, "hfs read error: no dataFork!");
        return 0;
    }
    if (fork->volume == nullptr) {
        log(LL_WARNING, "hfs read error: no dataFork.vol!");
        return 0;
    }
    const int64_t size = forkSize(fork);
    // A null buffer, a count of zero or less, a negative offset, or an offset at or past the
    // bounded size all give 0.
    if (buffer == nullptr || count <= 0 || offset < 0 || offset >= size) return 0;
    // For example, with a size of 1000, an offset of 900 and a count of 500, n is 100. The request
    // never runs past the readable end.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - offset));
    // A read that reaches the fork's readable end gives the bytes before it.
    int64_t got = 0;
    bool cut = false;
    // On success all n bytes are counted. got matters only on failure.
    if (fork->volume->readFileAt(forkType, buffer, fork, n, offset, CNID, &got, &cut)) return n;
    if (cut) {
        // Not a read error: the bytes behind are another volume's now.
        const bool dataFork = forkType == hfs::kDataFork;
        // Only the first data-fork cut is kept. It is overwritten when the cut byte is the fork's
        // first (offset + got == 0), and endsAtDataInUse otherwise. For example, offset 4096 with
        // got 0 gives endsAtDataInUse. Resource-fork cuts are only logged.
        if (dataFork && shortfall_ == TDataShortfall::none)
            shortfall_ = offset + got == 0 ? TDataShortfall::overwritten : TDataShortfall::endsAtDataInUse;
        logf(dataFork ? LL_INFO : LL_WARNING,
             "FileID=%x: the %s fork's read ends at byte %d, which a volume in use holds",
             {CNID, std::string(dataFork ? "data" : "resource"), offset + got});
        return static_cast<int32_t>(got);
    }
    logf(LL_ERROR, "readfileAt error, FileID=%x, ofs=%d, count=%d, DataFork.TotalBlocks=%d, DataFork.LogicalSize=%d",
         {CNID, offset, n, fork->totalBlocks, fork->logicalSize});
    // A real read failure still returns the bytes read before the unreadable one.
    return static_cast<int32_t>(got);
}

int32_t THFSVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    return readFork(hfs::kDataFork, dataFork.get(), buffer, count, offset);
}

TVolumeItem::TDataShortfall THFSVolumeItem::getDataShortfall() {
    // Containers always report none, whatever shortfall_ holds.
    return isContainer() ? TDataShortfall::none : shortfall_;
}

int32_t THFSVolumeItem::readResourceFork(void* buffer, int32_t count, int64_t offset) {
    return readFork(hfs::kResourceFork, resourceFork.get(), buffer, count, offset);
}

void THFSVolumeItem::PostSave(const std::string& fileName) {
    const int64_t size = getResourceForkSize();
    // With an empty or missing resource fork, no file is created.
    if (size <= 0) return;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "resource fork size: %d", {size});
    TSaveFileLayer& files = SaveFileLayer();
    const THandle file = files.createFile(fileName + "/rsrc");
    if (file == INVALID_HANDLE_VALUE) {
        logf(LL_ERROR, "error writing resource file %s", {fileName});
        return;
    }
    std::array<uint8_t, ResourceForkChunk> buffer{};
    // The fork is copied in ResourceForkChunk pieces, each advancing by the bytes actually read. A
    // size of 5000 reads 2048, 2048, then 904. A zero read or a short write ends the copy early.
    // The file is closed either way.
    for (int64_t offset = 0; offset < size;) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(ResourceForkChunk, size - offset));
        const int32_t got = readResourceFork(buffer.data(), want, offset);
        if (got <= 0) break;
        if (files.writeFile(file, buffer.data(), got) < got) {
            logf(LL_ERROR, "error writing resource file %s", {fileName});
            break;
        }
        offset += got;
    }
    files.closeFile(file);
}

// ---- Children

bool THFSVolumeItem::namesAncestorCNID() const {
    // Only ancestors that are HFS items of this same volume are checked. The walk stops at the
    // first parent that is not.
    for (const TVolumeItem* a = parent; a != nullptr; a = a->parent) {
        const auto* h = dynamic_cast<const THFSVolumeItem*>(a);
        if (h == nullptr || h->volume != volume) break;
        if (h->CNID == CNID) return true;
    }
    return false;
}

bool THFSVolumeItem::addChildren(int32_t depth) {
    if (!isContainer()) return false;
    // A folder that already has children is not listed again, so repeated calls add no duplicates.
    if (children.count() > 0) return true;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "================== addChildren: %s (fileID=%d) =========================", {name, CNID});
    THFSVolume* v = hfsVolume();
    if (v == nullptr || !v->catalogFile) return false;
    if (namesAncestorCNID()) {
        // Listing it would repeat the folders above it at every level.
        logf(LL_WARNING, "folder %s has the CNID %d of a folder above it: no children listed", {name, CNID});
        return true;
    }
    try {
        // The search starts at the catalog's root with a comparator set to this folder's CNID as
        // the parent ID. Each true return leaves a matching record at recordIndex in node.records.
        THFSBTreeNode node(v->catalogFile.get(), v->catalogFile->header.rootNode);
        TCatalogFileComparator comparator;
        comparator.setParentID(CNID);
        int32_t recordIndex = -1;
        // Leaf nodes the listing has taken records from: a forward link back to one of them is a loop.
        std::unordered_set<int64_t> visited;
        // It starts at -1 so that the first leaf reached is always recorded in visited.
        int64_t currentNode = -1;
        while (node.findLeafRecord(comparator, recordIndex)) {
            if (node.nodeNo != currentNode) {
                if (!visited.insert(node.nodeNo).second) {
                    logf(LL_WARNING, "addChildren: the catalog's leaf links lead back to node %d; listing ends",
                         {node.nodeNo});
                    break;
                }
                currentNode = node.nodeNo;
            }
            const TKeyedRecord& record = node.records[static_cast<size_t>(recordIndex)];
            const TByteView key = node.keyOf(record);
            const TByteView data = node.dataOf(record);
            // The name is decoded from the key bytes starting at offset 4.
            const std::string childName = hfsUniStrToUTF8(key.sub(4), record.keyLength);
            if (childName.empty()) continue;  // a thread record
            const uint16_t recordType = data.be16(0);
            // Only folder and file records become children. Thread records and unknown types are
            // skipped.
            switch (recordType) {
            case hfs::kFolderRecord: log(LL_DEBUG, "folder"); break;
            case hfs::kFileRecord: log(LL_DEBUG, "file"); break;
            case hfs::kFolderThreadRecord: log(LL_DEBUG, "folder thread"); continue;
            case hfs::kFileThreadRecord: log(LL_DEBUG, "file thread"); continue;
            default:
                if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "unknown (%d)", {recordType});
                continue;
            }
            std::unique_ptr<THFSVolumeItem> child = FromCatalogRecord(childName, data, v);
            if (!child) {
                if (wouldLog(LL_DEBUG))
                    logf(LL_DEBUG, "record of %s is shorter than its type's (%d bytes): skipped",
                         {childName, static_cast<uint32_t>(data.size())});
                continue;
            }
            if (child->dataFork) child->dataFork->dump();
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "adding child...%s , id=%d ", {child->name, child->CNID});
            THFSVolumeItem* added = child.get();
            // Ownership moves to the tree only when addChild accepts the child. It is released
            // only after that, so it is freed exactly once.
            if (!addChild(added)) continue;  // refused: freed here
            child.release();
            // Depth counts further levels: 0 lists only direct children. A file child returns at
            // once because it is not a container.
            if (depth > 0) added->addChildren(depth - 1);
        }
    } catch (const Exception& e) {
        logException(e);
        return false;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "addChildren: EXCEPTION occured: %s", {e.what()});
        return false;
    }
    log(LL_DEBUG, "================== THFSVolumeItem.addChildren done =========================");
    return true;
}
