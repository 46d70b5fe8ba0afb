#include "fs/exfat/exfat_volume_item.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "disk/disk.h"
#include "foundation/exceptions.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"
#include "fs/exfat/exfat_entries_seq.h"
#include "fs/exfat/exfat_volume.h"

TExFATVolumeItem::TExFATVolumeItem(const std::string& name, bool isFolder, int64_t size, int64_t firstCluster,
                                   TVolume* volume)
    : TVolumeItem(name, isFolder, volume, "TExFATVolumeItem"), firstCluster(firstCluster), size(size) {}

TExFATVolume* TExFATVolumeItem::exfatVolume() const { return dynamic_cast<TExFATVolume*>(volume); }

int64_t TExFATVolumeItem::getMetadataDiskOffset() {
    TExFATVolume* v = exfatVolume();
    if (v == nullptr || (flags & EXFAT_CONTIGUOUS) != 0) return 0;
    return v->diskOffset + v->superBlock->activeFatOffset() + 4 * firstCluster;
}

int64_t TExFATVolumeItem::getFirstDataBlock() {
    TExFATVolume* v = exfatVolume();
    if (v == nullptr || !v->geometryKnown || v->disk == nullptr || v->disk->getBlockSize() <= 0) return 0;
    return v->clusterDiskOffset(firstCluster) / v->disk->getBlockSize();
}

bool TExFATVolumeItem::namesAncestorCluster() const {
    for (const TVolumeItem* up = parent; up != nullptr; up = up->parent) {
        const auto* folder = dynamic_cast<const TExFATVolumeItem*>(up);
        if (folder != nullptr && folder->volume == volume && folder->firstCluster == firstCluster) return true;
    }
    return false;
}

bool TExFATVolumeItem::addChildren(int32_t depth) {
    try {
        if (getChildCount(true) > 0 || !isContainer()) return false;
        TExFATVolume* v = exfatVolume();
        if (v == nullptr) return false;
        if (firstCluster != 0 && !v->geometryKnown) {
            if (wouldLog(LL_DEBUG))
                logf(LL_DEBUG, "folder %s: the place of its clusters is not known; no children listed", {name});
        } else if (firstCluster != 0) {
            if (namesAncestorCluster()) {
                logf(LL_WARNING, "folder %s names cluster %d of itself or a folder above it: no children listed",
                     {name, firstCluster});
                return true;
            }
            if (firstCluster < 2 || firstCluster > UINT32_MAX) return true;
            TExFATDirectoryParser parser(v, (flags & EXFAT_CONTIGUOUS) != 0, static_cast<uint32_t>(firstCluster));
            // A deleted folder's clusters that a live folder took hold that folder's entries.
            parser.deletedFolder = isDeleted();
            parser.folderLength = size;
            // The entries of a lost folder lie outside the live tree too.
            TExFATVolumeItemVisitor visitor(this, flags & LOST);
            parser.parse(&visitor);
        }
        if (depth > 0)
            for (int32_t i = 0; i < getChildCount(true); ++i) getChild(static_cast<uint32_t>(i), true)->addChildren(depth - 1);
        return true;
    } catch (const Exception& e) {
        logException(e);
    } catch (const std::exception& e) {
        logf(LL_ERROR, "addChildren: EXCEPTION occured: %s", {e.what()});
    }
    return false;
}

void TExFATVolumeItem::addSequence(const TDirEntriesSeq& seq, uint64_t extraFlags) {
    TExFATVolume* v = exfatVolume();
    if (v == nullptr) return;
    auto parser = TExFATDirectoryParser::CreateAtOffset(v, (flags & EXFAT_CONTIGUOUS) != 0, seq.startOfs);
    parser->maxEntries = seq.entryCount;
    TExFATVolumeItemVisitor visitor(this, extraFlags);
    parser->parse(&visitor);
}

int32_t TExFATVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    TExFATVolume* v = exfatVolume();
    // Without a known geometry any bytes read would be guessed ones: nothing is read.
    if (v == nullptr || !v->geometryKnown || buffer == nullptr || count <= 0 || offset < 0) return 0;
    const int64_t cs = v->clusterSize();
    if (cs <= 0) return 0;
    if (overwritten()) return 0;
    const int64_t k = offset / cs;
    int64_t r = offset % cs;
    const TExFATSuperBlock& sb = *v->superBlock;
    // The bitmap of the volume in use tells which clusters a file written since holds: for a deleted file and
    // for one whose entry it no longer holds.
    const bool stale = staleEntry();
    const bool bitmapHolds = isDeleted() || stale;
    if ((flags & EXFAT_CONTIGUOUS) != 0 || sb.fatCount == 0 || stale) {
        if (firstCluster < 2 || firstCluster + k > sb.clusterCount + 1) return 0;
        // Up to the heap's end, and up to the first cluster another present volume holds; a deleted file's, and
        // one's whose entry the volume no longer holds, up to the first cluster the bitmap marks in use too: a file
        // written since holds it, its bytes are not this one's.
        int64_t n = std::min<int64_t>(count, (sb.clusterCount + 2 - (firstCluster + k)) * cs - r);
        if (v->presentVolumes || (bitmapHolds && v->bitmapLoaded)) {
            int64_t free = 0;
            for (int64_t c = firstCluster + k; free < n && !heldNow(c, bitmapHolds); ++c)
                free += free == 0 ? cs - r : cs;
            if (free < n) noteCutAt(offset + free);
            n = std::min(n, free);
        }
        if (n <= 0) return 0;
        noteRead(v->clusterDiskOffset(firstCluster + k) + r, n);
        // The bytes before the disk's end or a block that cannot be read.
        return static_cast<int32_t>(v->readPrefix(buffer, n, sb.clusterOffset(firstCluster + k) + r));
    }
    if (!sb.isValidCluster(firstCluster)) return 0;
    // Walk to cluster k, from where the last read stopped when that lies before it.
    int64_t index = 0;
    uint32_t c = static_cast<uint32_t>(firstCluster);
    if (cursorIndex_ >= 0 && cursorIndex_ <= k) {
        index = cursorIndex_;
        c = cursorCluster_;
    }
    const bool deleted = (flags & DELETED) != 0;
    for (; index < k; ++index) {
        c = nextReadCluster(c, deleted);
        if (c == 0) return 0;
        // The read of the bytes before ended there.
        if (heldNow(c, bitmapHolds)) {
            noteCutAt((index + 1) * cs);
            return 0;
        }
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t remaining = count;
    while (remaining > 0) {
        const int64_t n = std::min(cs - r, remaining);
        if (heldNow(c, bitmapHolds)) {
            noteCutAt(offset + count - remaining);
            break;
        }
        noteRead(v->clusterDiskOffset(c) + r, n);
        const int64_t got = v->readPrefix(out, n, sb.clusterOffset(c) + r);
        cursorIndex_ = index;
        cursorCluster_ = c;
        out += got;
        remaining -= got;
        if (got < n) break;
        r = 0;
        if (remaining == 0) break;
        c = nextReadCluster(c, deleted);
        if (c == 0) break;
        ++index;
    }
    return static_cast<int32_t>(count - remaining);
}

uint32_t TExFATVolumeItem::nextReadCluster(uint32_t cluster, bool deleted) {
    TExFATVolume* v = exfatVolume();
    if (deleted) return v->nextChainCluster(cluster, true);
    const uint32_t entry = v->getNextFatCluster(cluster);
    if (entry >= 2 && entry != TExFATSuperBlock::BadCluster)
        return entry < TExFATSuperBlock::BadCluster && v->superBlock->isValidCluster(entry) ? entry : 0;
    // The chain is gone from here on (a free or bad entry where the file goes on): the clusters behind are a guess,
    // taken only while no other file holds them. Every cluster of a live file is in use; a cluster whose own entry
    // is not free lies in another file's chain (this one's is gone), and another live entry's first cluster is
    // that file's.
    chainBroken_ = true;
    const int64_t next = int64_t{cluster} + 1;
    if (!v->superBlock->isValidCluster(next) || (v->bitmapLoaded && !v->isClusterInUse(next)) ||
        v->getNextFatCluster(static_cast<uint32_t>(next)) != 0 ||
        v->otherEntriesStartingAt(next, entryDiskOffset) == TEntryStarts::TOthers::live)
        return 0;
    return static_cast<uint32_t>(next);
}

bool TExFATVolumeItem::heldNow(int64_t cluster, bool bitmapHolds) {
    TExFATVolume* v = exfatVolume();
    return v->clusterHeldElsewhere(cluster) || (bitmapHolds && v->isClusterInUse(cluster));
}

bool TExFATVolumeItem::staleEntry() const {
    TExFATVolume* v = exfatVolume();
    if (isDeleted() || v == nullptr || !v->bitmapLoaded || !v->geometryKnown) return false;
    // Outside the volume's live tree: lost, or below a deleted folder.
    bool outside = isLost();
    for (const TVolumeItem* up = parent; !outside && up != nullptr; up = up->parent) outside = up->isDeleted();
    if (!outside) return false;
    const int64_t heap = v->clusterDiskOffset(2);
    const int64_t cs = v->clusterSize();
    if (cs <= 0 || entryDiskOffset < heap) return false;
    const int64_t cluster = (entryDiskOffset - heap) / cs + 2;
    return v->superBlock->isValidCluster(cluster) && !v->isClusterInUse(cluster);
}

void TExFATVolumeItem::noteRead(int64_t diskOfs, int64_t bytes) {
    TExFATVolume* v = exfatVolume();
    if (sharedWithRival_ || bytes <= 0) return;
    const int64_t heap = v->clusterDiskOffset(2);
    sharedWithRival_ =
        v->rivalGivesToAFile(heap, heap + v->superBlock->clusterCount * v->clusterSize(), diskOfs, diskOfs + bytes);
    if (sharedWithRival_)
        logf(LL_INFO, "%s: the bytes it reads at %d are ones an entry of another volume in use gives to a file too",
             {name, diskOfs});
}

void TExFATVolumeItem::noteCutAt(int64_t offset) {
    if (shortfall_ == TDataShortfall::none)
        shortfall_ = offset == 0 ? TDataShortfall::overwritten : TDataShortfall::endsAtDataInUse;
}

bool TExFATVolumeItem::overwritten() const {
    TExFATVolume* v = exfatVolume();
    return (isDeleted() || staleEntry()) && v != nullptr && v->geometryKnown &&
           v->superBlock->isValidCluster(firstCluster) && v->firstClusterTaken(firstCluster, entryDiskOffset);
}

TVolumeItem::TDataShortfall TExFATVolumeItem::getDataShortfall() {
    const TDataShortfall read = readShortfall();
    if (read != TDataShortfall::none) return read;
    if (sharedWithRival_) return TDataShortfall::sharedWithVolumeInUse;
    return entryDamaged ? TDataShortfall::damagedEntry : read;
}

TVolumeItem::TDataShortfall TExFATVolumeItem::readShortfall() {
    TExFATVolume* v = exfatVolume();
    if (v == nullptr || !v->geometryKnown || isContainer()) return TDataShortfall::none;
    if (overwritten()) return TDataShortfall::overwritten;
    // A read was cut where a volume in use holds the file's first cluster: nothing of it is left.
    if (shortfall_ == TDataShortfall::overwritten) return shortfall_;
    // A read of a file that is not deleted went on where its chain was gone.
    if (chainBroken_) return TDataShortfall::layoutGuessed;
    const TExFATSuperBlock& sb = *v->superBlock;
    const int64_t cs = v->clusterSize();
    const int64_t bytes = getItemSize();
    // Else a read cut where a volume in use holds a later cluster, unless the layout read was a guess.
    if ((flags & EXFAT_CONTIGUOUS) != 0 || cs <= 0 || bytes <= 0 || !sb.isValidCluster(firstCluster)) return shortfall_;
    // A file whose entry the volume no longer holds has its chain in no FAT read: a read past its first cluster (one
    // run from it) is a guess.
    if (staleEntry())
        return bytes > cs && sb.isValidCluster(firstCluster + 1) && !heldNow(firstCluster + 1, true)
                   ? TDataShortfall::layoutGuessed
                   : shortfall_;
    if (!isDeleted() && !isLost() && !v->hasFlag(TVolume::flag_fsreconstructed)) return shortfall_;
    // A deleted file whose chain is gone: another deleted entry that names its first cluster may have written it
    // since.
    const bool deleted = isDeleted();
    if (deleted) {
        const uint32_t entry = sb.fatCount == 0 ? 0 : v->getNextFatCluster(static_cast<uint32_t>(firstCluster));
        if ((entry < 2 || entry == TExFATSuperBlock::BadCluster) &&
            v->otherEntriesStartingAt(firstCluster, entryDiskOffset) != TEntryStarts::TOthers::none)
            return TDataShortfall::layoutGuessed;
    }
    // The walk readFileAt makes, up to where it ends; a chain holds each cluster once.
    const int64_t clusters = std::min((bytes + cs - 1) / cs, sb.clusterCount + 1);
    bool guessed = sb.fatCount == 0;
    auto c = static_cast<uint32_t>(firstCluster);
    for (int64_t i = 1; i < clusters; ++i) {
        uint32_t next;
        if (sb.fatCount == 0) {
            next = sb.isValidCluster(int64_t{c} + 1) ? c + 1 : 0;
        } else {
            const uint32_t entry = v->getNextFatCluster(c);
            guessed = guessed || entry < 2 || entry == TExFATSuperBlock::BadCluster;
            next = v->nextChainCluster(c, deleted);
        }
        if (next == 0 || heldNow(next, deleted)) break;
        if (guessed &&
            (next != c + 1 || v->otherEntriesStartingAt(next, entryDiskOffset) != TEntryStarts::TOthers::none))
            return TDataShortfall::layoutGuessed;
        c = next;
    }
    return shortfall_;
}

void TExFATVolumeItemVisitor::visitFileEntrySet() {
    const TExFATDirectoryParser& p = *parser;
    auto* item = new TExFATVolumeItem(p.name, (p.attributes & 0x10) != 0, p.dataLength, p.firstCluster,
                                      parent->exfatVolume());
    item->creationTime = p.creationTime;
    item->modificationTime = p.modificationTime;
    item->accessTime = p.accessTime;
    item->nameHash = p.nameHash;
    item->attributes = p.attributes;
    item->entryDiskOffset = p.entryDiskOffset;
    // The set keeps what its in-use bit says; its checksum failing is named when it is saved.
    item->entryDamaged = !p.setChecksumHolds;
    if (p.secondaryFlags & 0x02) item->flags |= TVolumeItem::EXFAT_CONTIGUOUS;
    if (p.deleted) item->flags |= TVolumeItem::DELETED;
    item->flags |= extraFlags;
    if (!parent->addChild(item)) delete item;
}

void TExFATGetRootInfoVisitor::visitLabel(std::u16string_view label) {
    volume->labelOfs = volume->superBlock->clusterOffset(parser->currentCluster);
    volume->name = WideStringToUTF8(label, false);
}

void TExFATGetRootInfoVisitor::visitBitmap() {
    const TExFATSuperBlock& sb = *volume->superBlock;
    if (volume->bitmapLoaded && volume->bitmapSize != 0 &&
        (sb.volumeState & TExFATSuperBlock::volumeStateFlag_ScndFATactive) == 0) {
        volume->log(LL_ERROR,
                    "Second bitmap found, but volumeStateFlag_ScndFATactive is not set => using still first bitmap!");
        return;
    }
    volume->bitmapClus = parser->firstCluster;
    volume->bitmapOfs = sb.clusterOffset(parser->firstCluster);
    volume->bitmapSize = parser->dataLength;
    volume->readBitmap();
}

void TExFATGetRootInfoVisitor::visitUpcase(uint32_t tableChecksum) {
    volume->upcaseChecksum = tableChecksum;
    volume->upcaseClus = parser->firstCluster;
    volume->upcaseOfs = volume->superBlock->clusterOffset(parser->firstCluster);
    volume->upcaseSize = parser->dataLength;
}
