#include "fs/fat/fat_volume.h"

// Which boot sector a FAT volume is read with: its first one, or a FAT32's backup where the backup's layout is shown
// to be the volume's and the first one's is not (TFatLayoutChecks).

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "disk/disk.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume_item.h"
#include "foundation/logger.h"

namespace {

// The most FAT entries the root's check reads for the chains of its files: a root's first piece holds up to 2,048
// entries, and a file of a few GiB has millions of clusters; a chain longer than this passes unread.
constexpr int64_t kMaxRootCheckSteps = 4096;
// The most folders of the root whose "." entry the check reads.
constexpr int kMaxRootCheckFolders = 16;
// The bytes of the two FATs compared at most: a table of many clusters holds megabytes; a format writes every byte of
// it, so a stale or misplaced pair differs early.
constexpr int64_t kMaxFatCompareBytes = int64_t{4} << 20;

bool readSector(TFATVolume& v, int64_t ofs, std::array<uint8_t, TFatBootSector::Size>& sector, TFatBootSector& bs) {
    return v.read(static_cast<int32_t>(sector.size()), sector.data(), ofs) &&
           TFatBootSector::decode(TByteView(sector), bs);
}

}  // namespace

bool TFatLayoutChecks::standsInFor(const TFatLayoutChecks& first) const {
    if (!(mounts && fatBegins && secondFatAgrees && fatSizeFits && rootIsRoot && rootEntriesHeld)) return false;
    return !first.mounts || !first.fatBegins || !first.secondFatAgrees || !first.fatSizeFits || !first.rootIsRoot ||
           !first.rootEntriesHeld || (rootLists && !first.rootLists);
}

bool TFATVolume::mount(bool addRootItem) {
    TVolume::mount(addRootItem);
    if (bootSectorOfs != 0) return mount(addRootItem, false, false);
    const bool mounted = mount(addRootItem, false, false);
    // A boot sector whose FAT size field is damaged may give a count of clusters of a FAT16: the backup is looked for
    // whatever the type the first one gives.
    if (mounted && checks_.sound()) return true;
    const int64_t backupOfs = backupBootSectorOfs();
    if (backupOfs <= 0) return mounted;
    TFATVolume backup(disk, params);
    backup.setDiskOffset(diskOffset);
    backup.bootSectorOfs = backupOfs;
    if (backup.diskOffset != diskOffset || !backup.mount(false, false, false) || backup.fatType() != FAT32)
        return mounted;
    const TFatLayoutChecks first = mounted ? layoutChecks() : TFatLayoutChecks{};
    const TFatLayoutChecks second = backup.layoutChecks();
    // A backup that fails one of the checks is no better proof than the first one: an older format's backup left in
    // the reserved sectors of a fresh volume names a second FAT where the fresh one's first holds zeros, and a root
    // whose entries the fresh FAT gives no cluster.
    if (!second.standsInFor(first)) {
        if (mounted)
            logf(LL_INFO, "the boot sector at %d: the backup at %d does not show the volume's layout better",
                 {diskOffset, diskOffset + backupOfs});
        return mounted;
    }
    logf(LL_INFO, "the boot sector at %d %s: read with the backup at %d",
         {diskOffset, mounted ? "fails a check of its layout the backup passes" : "does not mount", diskOffset + backupOfs});
    bootSectorOfs = backupOfs;
    return mount(addRootItem, false, false);
}

int64_t TFATVolume::backupBootSectorOfs() {
    std::array<uint8_t, TFatBootSector::Size> sector{};
    TFatBootSector first;
    const bool firstRead = readSector(*this, 0, sector, first);
    // A sector that names a volume of another kind is that volume's boot sector, not a damaged one of this volume:
    // a FAT32 backup behind it is an older format's.
    if (firstRead && (std::memcmp(sector.data() + 3, "NTFS    ", 8) == 0 || std::memcmp(sector.data() + 3, "EXFAT   ", 8) == 0))
        return -1;
    const int64_t blockSize = disk != nullptr && disk->getBlockSize() > 0 ? disk->getBlockSize() : 512;
    std::vector<int64_t> places;
    if (backupHint > 0) places.push_back(backupHint);
    if (firstRead && first.bytesPerSector != 0 && first.bytesPerSector % 512 == 0) {
        if (first.backupBootSector != 0) places.push_back(int64_t{first.backupBootSector} * first.bytesPerSector);
        places.push_back(kBackupBootSector * first.bytesPerSector);
    }
    places.push_back(kBackupBootSector * blockSize);
    // The backup is a copy of the first boot sector: its own field names the place where it lies.
    for (const int64_t at : places) {
        TFatBootSector bs;
        if (readSector(*this, at, sector, bs) && bs.hasSignature() && bs.isFat32Layout() && bs.bytesPerSector != 0 &&
            int64_t{bs.backupBootSector} * bs.bytesPerSector == at)
            return at;
    }
    return -1;
}

void TFATVolume::checkRoot(const TFATDirParser& parser) {
    checks_.mounts = fat != nullptr;
    if (!checks_.mounts) return;
    const int32_t copy = fat->useFat;
    fat->useFat = 1;
    checks_.fatBegins = fat->beginsLikeTable();
    fat->useFat = copy;
    // The sectors a FAT of the clusters needs; a format rounds up to a whole cluster of sectors and by its own
    // estimate of the count (which errs by about one sector in 128 x sectors per cluster of the FAT's size).
    const int64_t bps = bytesPerSector > 0 ? bytesPerSector : 512;
    const int64_t spc = clusterSize() / bps;
    const int64_t entryBits = fat->fatType == FAT32 ? 32 : fat->fatType == FAT16 ? 16 : 12;
    const int64_t needed = ((int64_t{countOfClusters} + 2) * entryBits / 8 + bps - 1) / bps;
    const int64_t sectors = fat->fatSize / bps;
    checks_.fatSizeFits = spc > 0 && sectors >= needed && sectors <= needed + spc + needed / 64 + 2;
    checks_.rootLists = !parser.records.empty() || parser.deletedLeftOut > 0 || !parser.volumeLabel.empty();
    // A root directory has no "." entry: one that lists one is a folder.
    checks_.rootIsRoot = !isDotDirBuffer(TByteView(parser.buffer));
    checks_.rootEntriesHeld = fat != nullptr;
    int64_t steps = 0;
    int folders = 0;
    for (const auto& record : parser.records) {
        const TFATVolumeItem* item = record->item.get();
        if (item == nullptr || item->isDeleted()) continue;
        const bool folder = item->isContainer();
        if (folder && ++folders > kMaxRootCheckFolders) continue;
        if (!checks_.rootEntriesHeld) break;
        checks_.rootEntriesHeld = entryHeld(item->dataCluster, folder, item->size, steps);
    }
}

bool TFATVolume::entryHeld(uint32_t cluster, bool folder, int64_t size, int64_t& steps) {
    // A file without data has no cluster; a folder always has one.
    if (cluster == 0) return !folder && size == 0;
    if (!isValidCluster(cluster) || !fat->holdsEntry(cluster)) return false;
    int64_t entry = fat->getEntry(cluster);
    ++steps;
    if (!isUsedFatEntryKind(getFatEntryKind(fat->fatType, entry))) return false;
    if (folder) {
        uint32_t parent = 0;
        return isDirAtClus(cluster, parent);
    }
    const int64_t cs = clusterSize();
    if (cs <= 0) return false;
    const int64_t needed = std::max<int64_t>(1, (size + cs - 1) / cs);
    int64_t length = 1;
    while (steps < kMaxRootCheckSteps) {
        const TFatEntryKind kind = getFatEntryKind(fat->fatType, entry);
        if (kind == fekEndOfChain) return length == needed;
        // The chain runs on past the clusters the size needs, leaves the volume or meets a free entry.
        if (kind != fekLink || length >= needed || !isValidCluster(entry) || !fat->holdsEntry(entry)) return false;
        entry = fat->getEntry(entry);
        ++steps;
        ++length;
    }
    return true;
}

TFatLayoutChecks TFATVolume::layoutChecks() {
    TFatLayoutChecks c = checks_;
    if (!c.mounts || !hasFlag(flag_mountSuccess)) return TFatLayoutChecks{};
    const int32_t copy = fat->useFat;
    c.secondFatAgrees = fat->fatCount == 1;
    if (fat->fatCount == 2 && fat->fatSize > 0) {
        fat->useFat = 2;
        c.secondFatAgrees = fat->beginsLikeTable();
        const int64_t bytes = std::min(fat->fatSize, kMaxFatCompareBytes);
        std::vector<uint8_t> one(65536), two(65536);
        for (int64_t at = 0; c.secondFatAgrees && at < bytes; at += static_cast<int64_t>(one.size())) {
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(one.size()), bytes - at);
            c.secondFatAgrees = readRange(one.data(), n, fat->fatOfs + at) &&
                                readRange(two.data(), n, fat->fatOfs + fat->fatSize + at) &&
                                std::memcmp(one.data(), two.data(), static_cast<size_t>(n)) == 0;
        }
    }
    fat->useFat = copy;
    return c;
}

TBootIdentity TFATVolume::bootIdentity() {
    if (!hasFlag(flag_mountSuccess) || hasFlag(flag_fsreconstructed)) return {};
    return {bootSector_.identity(), diskOffset + bootSectorOfs};
}
