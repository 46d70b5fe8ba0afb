/*
 * Carries a FAT item's reads, listings and wipes to its volume. readFileAt bounds its range by
 * lostReadable_, which it asks the volume for once, and getDataShortfall later reads that same
 * cached count to tell an overwritten or cut file. addChildren runs a directory parser over the
 * folder's cluster, takes each record's item, marks it lost under a deleted or lost parent,
 * rebuilds its FAT32 high cluster word and recurses by depth. A deleted or lost item's wipe first
 * wipes a folder's children, then reads three disk blocks around its short entry, zeroes the
 * matching entries with wipeDirEntries and writes the blocks back.
 */
#include "fs/fat/fat_volume_item.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "disk/disk.h"
#include "engine/params.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"

TFATVolumeItem::TFATVolumeItem(const std::string& name, bool isFolder, TVolume* volume, const char* className)
    : TVolumeItem(name, isFolder, volume, className) {
    kind = kindFAT;
}

TFATVolumeItem::~TFATVolumeItem() = default;

TFATVolume* TFATVolumeItem::fatVolume() const { return dynamic_cast<TFATVolume*>(volume); }

// entryDiskOfs is -1 when unknown; that and an offset of 0 both come back as 0, so a caller can
// test for a known entry with > 0.
int64_t TFATVolumeItem::getEntryDiskOffset() { return entryDiskOfs > 0 ? entryDiskOfs : 0; }

int64_t TFATVolumeItem::getMetadataDiskOffset() {
    TFATVolume* v = fatVolume();
    if (v == nullptr || !v->fat || v->fat->useFat == 0 || dataCluster == 0) return 0;
    const TFAT& fat = *v->fat;
    // The FAT in use (useFat counts from 1) lies fatSize bytes after the copy before it; e.g.
    // fatOfs 16384, fatSize 8192, useFat 2 and an entry position p give 24576 + p, plus the
    // volume's disk offset.
    return fat.fatOfs + fat.fatSize * (fat.useFat - 1) + static_cast<int64_t>(fatEntryPosition(fat.fatType, dataCluster)) +
           v->diskOffset;
}

int64_t TFATVolumeItem::getFirstDataBlock() {
    TFATVolume* v = fatVolume();
    if (v == nullptr || v->disk == nullptr || v->disk->getBlockSize() <= 0) return 0;
    // Clusters from 2 up lie in the data area; below that the item's byte offset is dataOfs. E.g.
    // diskOffset 1048576 and an offset of 4096 with 512-byte blocks give block 2056.
    const int64_t offset = dataCluster >= 2 ? v->clusterOffset(dataCluster) : dataOfs;
    return (v->diskOffset + offset) / v->disk->getBlockSize();
}

void TFATVolumeItem::getAttributesText(std::string& text) {
    std::string out = "(" + std::to_string(attributes) + ") ";
    // A low nibble of 0x0F (read only, hidden, system and volume together) marks a long-name
    // entry, so its bits are not named; otherwise bits 0 to 5 map to kNames in order, e.g. 18 =
    // 0x12 gives "(18) , Hidden, SubDir".
    if ((attributes & 0x0F) == 0x0F) {
        out += ", Long filename";
    } else {
        static const char* const kNames[] = {"Read only", "Hidden", "System", "Volume", "SubDir", "Archive"};
        for (int bit = 0; bit < 6; ++bit)
            if ((attributes & (1u << bit)) != 0) out.append(", ").append(kNames[bit]);
    }
    text = std::move(out);
}

int32_t TFATVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    TFATVolume* v = fatVolume();
    if (v == nullptr || count <= 0 || offset < 0) return 0;
    // A lost file ends where a volume in use holds a cluster of it: the bytes before that are the file's own. So
    // does a deleted file of a volume that is not in use.
    if (endsAtVolumesInUse()) {
        // Asked of the volume on the first read only; later reads and getDataShortfall use the
        // cached byte count.
        if (lostReadable_ < 0) lostReadable_ = v->lostReadableBytes(flags, dataCluster, size);
        if (offset >= lostReadable_) return 0;
        // Clamps the count to the readable end: e.g. lostReadable_ 5000, offset 4096 and count
        // 4096 leave a count of 904.
        count = static_cast<int32_t>(std::min<int64_t>(count, lostReadable_ - offset));
    }
    if (isDeleted() && v->firstClusterTaken(dataCluster, getEntryDiskOffset())) return 0;
    // useReverseLookup is a volume-wide switch held only for this read: on for deleted items, and
    // cleared on both the normal and the exception path so the next item's read does not inherit
    // it.
    v->useReverseLookup = isDeleted();
    // A read that reaches the file's readable end gives the bytes before it.
    int64_t got = 0;
    try {
        // got receives the bytes actually read, fewer than count where the readable end lies
        // inside the range.
        v->readFileAt(buffer, true, flags, count, offset, dataCluster, &got);
    } catch (...) {
        v->useReverseLookup = false;
        throw;
    }
    v->useReverseLookup = false;
    return static_cast<int32_t>(got);
}

bool TFATVolumeItem::endsAtVolumesInUse() {
    // A lost item not marked deleted always stops at volumes in use; a deleted one only once its
    // volume holds a set of present volumes and is not in use, as demoteUnder leaves it.
    if (isLost() && !isDeleted()) return true;
    TFATVolume* v = fatVolume();
    return isDeleted() && v != nullptr && v->presentVolumes && !v->inUse;
}

TVolumeItem::TDataShortfall TFATVolumeItem::getDataShortfall() {
    TFATVolume* v = fatVolume();
    if (v == nullptr || isContainer()) return TDataShortfall::none;
    // A read cut where a volume in use holds a cluster of the file: nothing of it is left where it holds the first.
    const bool cut = lostReadable_ >= 0 && lostReadable_ < size;
    if (cut && lostReadable_ == 0) return TDataShortfall::overwritten;
    // The volume's layout judgement comes before a cut end, so an overwritten or guessed layout is
    // reported instead of endsAtDataInUse.
    const TDataShortfall layout = v->dataShortfall(flags, dataCluster, getItemSize(), getEntryDiskOffset());
    if (layout != TDataShortfall::none) return layout;
    if (cut) return TDataShortfall::endsAtDataInUse;
    // Where its data lie is a guess.
    return hasFlag(FAT_LAYOUTGUESSED) && getItemSize() > 0 ? TDataShortfall::layoutGuessed : TDataShortfall::none;
}

bool TFATVolumeItem::namesAncestorCluster() const {
    if (hasFlag(IS_FS_ROOT)) return false;
    // Cluster 0 and 1 are not clusters of a folder: 0 names the FAT12/16 root region.
    if (dataCluster < 2) return true;
    // Walks up while the parents are FAT items of the same volume; a cluster equal to any
    // ancestor's would list that ancestor again beneath itself without end.
    for (const TVolumeItem* a = parent; a != nullptr; a = a->parent) {
        const auto* f = dynamic_cast<const TFATVolumeItem*>(a);
        if (f == nullptr || f->volume != volume) break;
        if (f->dataCluster == dataCluster) return true;
    }
    return false;
}

bool TFATVolumeItem::addChildren(int32_t depth) {
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG,
             "================== TFATVolumeItem.addChildren: %s (dataCluster=%d, dataOfs=%d) =========================",
             {name, dataCluster, dataOfs});
    if (!isContainer()) return false;
    TFATVolume* v = fatVolume();
    if (v == nullptr) return false;
    if (namesAncestorCluster()) {
        // Listing it would repeat the folders above it at every level.
        logf(LL_WARNING, "folder %s names cluster %d of itself or a folder above it: no children listed",
             {name, dataCluster});
        // Returns true: the folder counts as handled, with no children.
        return true;
    }
    // Whether deleted entries are parsed follows the volume's parseDeleted setting.
    TFATDirParser parser(v, true, v->parseDeleted, dataOfs, dataCluster, static_cast<uint32_t>(v->clusterSize()));
    for (auto& record : parser.records) {
        // takeItem moves ownership out of the record; the unique_ptr frees the child on every path
        // that does not reach release.
        std::unique_ptr<TFATVolumeItem> child(record->takeItem());
        if (!child) continue;
        child->setVolume(v);
        // parentCluster is what getParentID returns.
        child->parentCluster = dataCluster;
        // An entry of a deleted or lost folder lies outside the volume's live tree.
        if (!child->isDeleted() && (isDeleted() || isLost())) child->flags |= LOST;
        child->flags |= flags & FAT_LAYOUTGUESSED;
        // Runs after setVolume: reconstructHighCluster reaches the volume through fatVolume() and
        // does nothing without a FAT volume.
        reconstructHighCluster(child.get());
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "adding child...%s , cluster=%d", {child->name, child->dataCluster});
        // The raw pointer is kept so the recursion below can use the child once the parent owns
        // it.
        TFATVolumeItem* added = child.get();
        if (!addChild(added)) continue;  // refused: freed here
        child.release();
        // depth counts the further levels listed: 0 lists only this folder's own entries.
        if (depth > 0) added->addChildren(depth - 1);
    }
    log(LL_DEBUG, "================== TFATVolumeItem.addChildren done =========================");
    return true;
}

void TFATVolumeItem::PostSave(const std::string& fileName) {
    GlobalLog(LL_DEBUG, "TFATVolumeItem.PostSave");
    SetFileDateUnix(fileName, static_cast<uint32_t>(modificationTime), static_cast<uint32_t>(creationTime),
                    static_cast<uint32_t>(accessTime));
    SetFileAttrWIN(fileName, attributes);
    GlobalLog(LL_DEBUG, "TFATVolumeItem.PostSave: done");
}

namespace {

// The item-start, continue-query (its answer sets the stop flag), progress and item-done calls of a wipe.
void itemStarted(TVolumeItem* item, TWipeParams* params) {
    if (params->onStatusLine) params->onStatusLine(item, params);
}
// Only ever sets cancelOperation; a cancel from an earlier call stays set.
void askToGoOn(TVolumeItem* item, TWipeParams* params) {
    if (params->onCheckCancel && params->onCheckCancel(item, params)) params->cancelOperation = true;
}

}  // namespace

int32_t TFATVolumeItem::wipe(TWipeParams* params) {
    if (params == nullptr) return WipeNotDone;
    // Live items go to the base wipe; the rest of this method handles only deleted or lost ones.
    if (!isDeleted() && !isLost()) return TVolumeItem::wipe(params);
    if (params->cancelOperation) {
        params->wipeError = 21;
        return params->wipeError;
    }
    params->wipeError = WipeNotDone;
    params->currentItem = this;
    params->text = getOSPath();
    itemStarted(this, params);

    bool goOn = true;
    if (isContainer()) {
        logf(LL_INFO, "wiping deleted or lost FAT folder: %s", {params->text});
        // A folder whose children were never listed lists one level so they can be wiped before
        // its own entries.
        if (children.count() == 0) addChildren(0);
        // i advances only past a kept child: freeandshift removes a wiped child (status 0) and
        // moves the next one into slot i.
        for (uint32_t i = 0; i < children.count();) {
            TVolumeItem* child = children.get(i);
            if (child != nullptr && child->wipe(params) == 0)
                children.freeandshift(i);
            else
                ++i;
            askToGoOn(this, params);
            if (params->cancelOperation) break;
        }
        params->wipeError = WipeNotDone;
        // The folder's own entries are wiped only when no child remains and no cancel came;
        // otherwise the status stays WipeNotDone.
        goOn = !params->cancelOperation && children.count() == 0;
        if (goOn) params->wipeError = 0;
    }

    TDisk* disk = volume != nullptr ? volume->disk : nullptr;
    const int64_t offset = getEntryDiskOffset();
    const int64_t blockSize = disk != nullptr ? disk->getBlockSize() : 0;
    // offset > 0 rules out an item whose entry place is unknown, for which getEntryDiskOffset
    // gives 0.
    if (goOn && disk != nullptr && blockSize > 0 && offset > 0 && params->wipeBuf &&
        int64_t{params->wipeBufSize} >= 4 * blockSize) {
        // E.g. 512-byte blocks and offset 10272 give block 20, offset 32; stepping back gives
        // block 19, offset 544, so the three blocks read hold the block before, the entry's block
        // and the one after.
        int64_t blk = offset / blockSize;
        int64_t ofs = offset % blockSize;
        // Long-name entries may lie in the block before the short entry's.
        if (blk >= 1) {
            blk -= 1;
            ofs += blockSize;
        }
        uint8_t* buffer = params->wipeBuf.get();
        const uint32_t size = static_cast<uint32_t>(3 * blockSize);
        if (!disk->readBlocks(3, buffer, blk)) {
            logf(LL_ERROR, "Wipe error: could not read the FAT entries at block %d; nothing written", {blk});
        } else if (const int32_t n = wipeDirEntries(buffer, size, static_cast<uint32_t>(ofs)); n > 0) {
            logf(LL_INFO, "FAT entry wipe: blk=%d, blkOfs=%d, FAT entriesWiped=%d", {blk, ofs, n});
            if (disk->writeBlocks(3, buffer, blk)) {
                disk->finishWriteOperation();
                log(LL_INFO, "Wipe success: entries written to disk.");
                params->wipeError = 0;
                flags |= WIPED;
                params->TotalBytesProcessed += static_cast<uint64_t>(std::max<int64_t>(getItemSize(), 0));
                params->itemsProcessed += 1;
            } else {
                log(LL_ERROR, "Wipe error: Could not write FAT entries to disk");
                params->wipeError = 3;
            }
        }
    }

    // Set again because the children's wipes set currentItem to themselves.
    params->currentItem = this;
    askToGoOn(this, params);
    if (params->onProgress) params->onProgress(this, params);
    if (params->onItemDone) params->onItemDone(this, params);
    return params->wipeError;
}

int32_t TFATVolumeItem::wipeDirEntries(uint8_t* buffer, uint32_t size, uint32_t ofs) {
    // Widened to 64 bits so an ofs near the uint32 limit cannot wrap past the bounds check.
    if (buffer == nullptr || uint64_t{ofs} + FatDirEntrySize > size) return 0;
    const TByteView view(buffer, size);
    const TByteView entry = view.sub(ofs, FatDirEntrySize);
    int32_t spaces;
    if (!hasValidAttrBits(entry) || isLongNameEntry(entry) || !isValidShortName(entry, spaces) || !isDeletedEntry(entry))
        return 0;
    // The name the parser gave an item without a long name (lower-case flags applied).
    const std::string shortName = MakeValidFileName(AnsiToUTF8(CP437ToAnsi(shortNameToShownText(entry))));
    if (shortName == "." || shortName == "..") return 0;
    std::u16string longName;
    uint32_t k = 0;
    // Long-name entries lie before their short entry with the name's first part nearest it, so
    // walking backwards appends the parts in name order; the walk stops at the buffer's start or
    // at the first entry that is not a deleted long-name entry.
    for (int64_t at = int64_t{ofs} - FatDirEntrySize; at >= 0; at -= FatDirEntrySize) {
        const TByteView lfn = view.sub(static_cast<uint64_t>(at), FatDirEntrySize);
        if (!isLongNameEntry(lfn) || !isDeletedEntry(lfn)) break;
        longName += lfnEntryToText(lfn);
        ++k;
    }
    // With no long-name entries the item's name must equal the shown short name; otherwise it must
    // equal the joined long name.
    const bool match = k == 0 ? name == shortName : name == WideStringToUTF8(longName, false);
    if (!match) return 0;
    // Each entry keeps its first byte and loses the rest; e = 0 is the short entry, e = 1 to k the
    // long-name entries before it. E.g. k = 2 clears three entries and returns 3.
    for (uint32_t e = 0; e <= k; ++e) std::memset(buffer + ofs - e * FatDirEntrySize + 1, 0, FatDirEntrySize - 1);
    return static_cast<int32_t>(1 + k);
}

void reconstructHighCluster(TFATVolumeItem* item) {
    if (item == nullptr || item->hasFlag(TVolumeItem::FAT_HIGHCLUSRECONSTRUCTED)) return;
    TFATVolume* v = item->fatVolume();
    if (v == nullptr || v->fatType() != FAT32 || !item->isDeleted()) return;
    // Only a deleted FAT32 item whose cluster fits in 16 bits, on a volume of more than 65535
    // clusters, can have lost a nonzero high word.
    if (item->dataCluster > 0xFFFF || v->countOfClusters <= 0xFFFF) return;
    const uint32_t low = item->dataCluster & 0xFFFF;
    bool found = false;
    if (item->isContainer()) {
        // Tries high words upward until the candidate passes the last cluster number,
        // countOfClusters + 1; e.g. low word 3 on a volume of 200000 clusters tries 3, 65539,
        // 131075 and 196611, and the first folder found wins.
        for (uint32_t hi = 0; hi <= 0xFFFF; ++hi) {
            const uint32_t candidate = hi << 16 | low;
            if (int64_t{candidate} > int64_t{v->countOfClusters} + 1) break;
            uint32_t parent;
            if (v->isValidCluster(candidate) && v->isDirAtClus(candidate, parent)) {
                item->dataCluster = candidate;
                found = true;
                break;
            }
        }
    }
    // A file, or a folder no probe found, takes the high word of the folder its entry lies in
    // (dirCluster).
    if (!found) item->dataCluster = low | (item->dirCluster & 0xFFFF0000u);
    // Set even when no folder matched, so the probe never runs twice for one item.
    item->flags |= TVolumeItem::FAT_HIGHCLUSRECONSTRUCTED;
}
