#include "fs/fat/fat_volume_item.h"

#include <memory>

#include "disk/disk.h"
#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"

TFATVolumeItem::TFATVolumeItem(const std::string& name, bool isFolder, TVolume* volume, const char* className)
    : TVolumeItem(name, isFolder, volume, className) {
    kind = kindFAT;
}

TFATVolumeItem::~TFATVolumeItem() = default;

TFATVolume* TFATVolumeItem::fatVolume() const { return dynamic_cast<TFATVolume*>(volume); }

int64_t TFATVolumeItem::getEntryDiskOffset() { return entryDiskOfs > 0 ? entryDiskOfs : 0; }

int64_t TFATVolumeItem::getMetadataDiskOffset() {
    TFATVolume* v = fatVolume();
    if (v == nullptr || !v->fat || v->fat->useFat == 0 || dataCluster == 0) return 0;
    const TFAT& fat = *v->fat;
    return fat.fatOfs + fat.fatSize * (fat.useFat - 1) + static_cast<int64_t>(fatEntryPosition(fat.fatType, dataCluster)) +
           v->diskOffset;
}

int64_t TFATVolumeItem::getFirstDataBlock() {
    TFATVolume* v = fatVolume();
    if (v == nullptr || v->disk == nullptr || v->disk->getBlockSize() <= 0) return 0;
    const int64_t offset = dataCluster >= 2 ? v->clusterOffset(dataCluster) : dataOfs;
    return (v->diskOffset + offset) / v->disk->getBlockSize();
}

void TFATVolumeItem::getAttributesText(std::string& text) {
    text.assign("(");
    text.append(std::to_string(attributes));
    text.append(") ");
    if ((attributes & 0x0F) == 0x0F) {
        text += ", Long filename";
        return;
    }
    static const char* const kNames[] = {"Read only", "Hidden", "System", "Volume", "SubDir", "Archive"};
    for (int bit = 0; bit < 6; ++bit)
        if ((attributes & (1u << bit)) != 0) text += std::string(", ") + kNames[bit];
}

int32_t TFATVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    TFATVolume* v = fatVolume();
    if (v == nullptr || count <= 0) return 0;
    const uint64_t lostOrDeleted = flags & (DELETED | LOST);
    v->useReverseLookup = lostOrDeleted != 0;
    bool ok = false;
    try {
        ok = v->readFileAt(buffer, true, flags, static_cast<uint32_t>(creationTime), count, offset, dataCluster);
    } catch (...) {
        v->useReverseLookup = false;
        throw;
    }
    v->useReverseLookup = false;
    return ok ? count : 0;
}

bool TFATVolumeItem::namesAncestorCluster() const {
    if (hasFlag(IS_FS_ROOT)) return false;
    // Cluster 0 and 1 are not clusters of a folder: 0 names the FAT12/16 root region.
    if (dataCluster < 2) return true;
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
        return true;
    }
    TFATDirParser parser(v, true, v->parseDeleted, dataOfs, dataCluster, static_cast<uint32_t>(v->clusterSize()));
    for (auto& record : parser.records) {
        std::unique_ptr<TFATVolumeItem> child(record->takeItem());
        if (!child) continue;
        child->setVolume(v);
        child->parentCluster = dataCluster;
        reconstructHighCluster(child.get());
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "adding child...%s , cluster=%d", {child->name, child->dataCluster});
        TFATVolumeItem* added = child.get();
        if (!addChild(added)) continue;  // refused: freed here
        child.release();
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

void reconstructHighCluster(TFATVolumeItem* item) {
    if (item == nullptr || item->hasFlag(TVolumeItem::FAT_HIGHCLUSRECONSTRUCTED)) return;
    TFATVolume* v = item->fatVolume();
    if (v == nullptr || v->fatType() != FAT32 || !item->isDeleted()) return;
    if (item->dataCluster > 0xFFFF || v->countOfClusters <= 0xFFFF) return;
    const uint32_t low = item->dataCluster & 0xFFFF;
    bool found = false;
    if (item->isContainer()) {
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
    if (!found) item->dataCluster = low | (item->dirCluster & 0xFFFF0000u);
    item->flags |= TVolumeItem::FAT_HIGHCLUSRECONSTRUCTED;
}
