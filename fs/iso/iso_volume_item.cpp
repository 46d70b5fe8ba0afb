/*
 * An item of an ISO volume, a file or a folder, described by its extent (counted in ISO blocks)
 * and its recorded data length. Its reported size is that length cut so that it ends at the disk's
 * end. Reads go through the volume at the extent's byte position plus the offset. A folder lists
 * its children on demand by parsing its directory extent with the analyser's directory parser;
 * each child takes the folder's name decoding and volume, and listing is refused for a folder that
 * names the extent of one of its ancestors.
 */
#include "fs/iso/iso_volume_item.h"

#include <exception>
#include <memory>
#include <vector>

#include "disk/disk.h"
#include "engine/volume.h"
#include "foundation/logger.h"
#include "fs/iso/iso_analyser.h"

TISOVolumeItem::TISOVolumeItem(const std::string& name, bool isFolder, int64_t size, int64_t extent,
                               TVolume* volume, const char* className)
    : TVolumeItem(name, isFolder, volume, className), extent(extent), size(size) {
    kind = kindISO;
}

TISOVolumeItem::~TISOVolumeItem() = default;

int64_t TISOVolumeItem::getSize() {
    bool cut = false;
    return boundedSize(cut);
}

// Recomputes the bound and keeps only the flag, discarding the size.
bool TISOVolumeItem::isSizeCut() {
    bool cut = false;
    boundedSize(cut);
    return cut;
}

int64_t TISOVolumeItem::boundedSize(bool& cut) {
    cut = false;
    // Folders, empty files and items without a disk return the recorded length uncut.
    if (isContainer() || size <= 0 || volume == nullptr || volume->disk == nullptr) return size;
    // The bytes from the extent's start to the disk's end (a hybrid image may keep files behind the volume
    // space that its descriptor names, never behind the disk).
    const int64_t diskSize = volume->disk->getSize();
    int64_t start;
    // On overflow the start is pushed to INT64_MAX, so the bound becomes 0 and the whole length is
    // cut.
    if (__builtin_mul_overflow(extent, ISOBlockSize, &start) || __builtin_add_overflow(start, volume->diskOffset, &start))
        start = INT64_MAX;
    // E.g. disk size 10000, start 8192, size 4000: bound 1808, so the size is cut to 1808.
    const int64_t bound = start < diskSize ? diskSize - start : 0;
    if (size <= bound) return size;
    cut = true;
    // Logged only once per item, however often the size is asked for.
    if (!sizeCutLogged_) {
        sizeCutLogged_ = true;
        logf(LL_ERROR, "extent %d: the data length %d passes the disk's end; it is read as %d bytes",
             {extent, size, bound});
    }
    return bound;
}

TISOVolumeItem* TISOVolumeItem::CreateDir(TVolume* volume, int64_t size, int64_t extent) {
    // The folder takes the volume's name, or an empty name without a volume.
    return new TISOVolumeItem(volume != nullptr ? volume->name : std::string(), true, size, extent, volume);
}

int32_t TISOVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    try {
        if (volume == nullptr || volume->disk == nullptr || count <= 0) return 0;
        int64_t position;
        // A position that would overflow reads nothing, so no read starts at a wrapped offset.
        if (__builtin_mul_overflow(extent, ISOBlockSize, &position) ||
            __builtin_add_overflow(position, offset, &position))
            return 0;
        // A range that passes the disk's end or a block that cannot be read gives the bytes before it.
        return static_cast<int32_t>(volume->readPrefix(buffer, count, position));
    } catch (const std::exception& e) {
        logf(LL_ERROR, "readFileAt: EXCEPTION occured: %s", {e.what()});
        return 0;
    }
}

// Only ancestors of the same volume are checked; the walk stops at the first non-ISO item or one
// from another volume.
bool TISOVolumeItem::extentOfAncestor() const {
    for (const TVolumeItem* a = parent; a != nullptr; a = a->parent) {
        const auto* iso = dynamic_cast<const TISOVolumeItem*>(a);
        if (iso == nullptr || iso->volume != volume) break;
        if (iso->extent == extent) return true;
    }
    return false;
}

bool TISOVolumeItem::addChildren(int32_t depth) {
    try {
        if (!isContainer() || volume == nullptr || volume->disk == nullptr) return false;
        // A folder of zero length lists nothing but still counts as listed.
        if (size <= 0) return true;
        // Listing such a folder would repeat an ancestor's entries below it without end.
        if (extentOfAncestor()) {
            logf(LL_WARNING, "folder %s names extent %d of a folder above it: no children listed", {name, extent});
            return true;
        }
        int64_t diskOfs;
        if (__builtin_mul_overflow(extent, ISOBlockSize, &diskOfs) ||
            __builtin_add_overflow(diskOfs, volume->diskOffset, &diskOfs))
            return false;
        std::vector<std::unique_ptr<TISOVolumeItem>> list;
        // When parsing fails, the call fails with no children added.
        if (!TISOAnalyser::parseDir(volume->disk, list, size, diskOfs, names, volume->diskOffset)) return false;
        for (auto& owned : list) {
            TISOVolumeItem* child = owned.get();
            child->names = names;
            if (!addChild(child)) continue;  // refused: freed with the list
            // After addChild accepts it, the parent owns the child and the list no longer frees
            // it.
            owned.release();
            child->setVolume(volume);
            // Depth counts extra levels: 0 lists only this folder, 1 also lists each child
            // folder's entries.
            if (depth > 0) child->addChildren(depth - 1);
        }
        return true;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "addChildren: EXCEPTION occured: %s", {e.what()});
        return false;
    }
}
