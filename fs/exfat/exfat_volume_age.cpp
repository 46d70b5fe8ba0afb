#include "fs/exfat/exfat_volume.h"

// What an exFAT volume tells of itself when it is judged against a volume of another kind over its bytes
// (engine/volume_age.h): the clusters its entries give to files and folders, its own structures that still read as
// its own, and its demotion when it is found the older. A volume read from its
// boot sector holds the structures; the rebuilt volumes that took its layout (its listers) hold the entries.

#include <algorithm>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/logger.h"
#include "fs/exfat/exfat_volume_item.h"

namespace {

// An up-case table longer than this is not summed: the table maps 65536 characters of 2 bytes at most.
constexpr int64_t kMaxUpcaseBytes = 2 * 65536;

// The checksum of an up-case table, as its directory entry keeps it.
uint32_t tableChecksum(const std::vector<uint8_t>& table) {
    uint32_t sum = 0;
    for (const uint8_t b : table) sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + b;
    return sum;
}

}  // namespace

void TExFATVolume::takePresentLayout(TExFATVolume& present) {
    takeLayoutOf(present);
    ownPresent = &present;
    present.listers_.push_back(this);
}

bool TExFATVolume::entriesGiveAnyOf(int64_t from, int64_t to) { return given(from, to, false); }

bool TExFATVolume::entriesGiveToAFile(int64_t from, int64_t to) { return given(from, to, true); }

bool TExFATVolume::given(int64_t from, int64_t to, bool toFiles) {
    if (!listers_.empty())
        return std::any_of(listers_.begin(), listers_.end(),
                           [&](TExFATVolume* lister) { return lister->given(from, to, toFiles); });
    // A volume read without a tree (a partition's, mounted alone) knows its entries by their clusters alone.
    if (rootItem == nullptr) return TVolume::entriesGiveAnyOf(from, to);
    const int64_t cs = clusterSize();
    if (!geometryKnown || cs <= 0 || to <= from) return false;
    if (!givenBuilt_) indexGiven();
    const int64_t heap = clusterDiskOffset(2);
    if (to <= heap) return false;
    return (toFiles ? givenToFiles_ : given_)
        .holdsAnyOf(std::max<int64_t>(0, from - heap) / cs + 2, (to - 1 - heap) / cs + 2);
}

std::shared_ptr<const TPresentVolumes> TExFATVolume::volumesInUse() {
    return presentVolumes ? presentVolumes : TVolume::volumesInUse();
}

void TExFATVolume::indexGiven() {
    givenBuilt_ = true;
    const TExFATSuperBlock& sb = *superBlock;
    const int64_t cs = clusterSize();
    // The chain from first where the FAT holds one (a chain holds each cluster once: a longer walk is a loop), else
    // the run the size covers.
    const auto give = [&](int64_t first, int64_t size, bool contiguous, bool file, bool byEntry = true) {
        if (!sb.isValidCluster(first)) return;
        const auto add = [&](int64_t from, int64_t to) {
            if (byEntry) given_.add(from, to);
            if (file) givenToFiles_.add(from, to);
        };
        const int64_t clusters = std::clamp<int64_t>((size + cs - 1) / cs, 1, sb.clusterCount);
        const uint32_t entry = contiguous || sb.fatCount == 0 ? 0 : getNextFatCluster(static_cast<uint32_t>(first));
        if (entry < 2 || entry == TExFATSuperBlock::BadCluster) {
            add(first, std::min(first + clusters - 1, sb.clusterCount + 1));
            return;
        }
        int64_t cluster = first;
        for (int64_t steps = 0; steps <= sb.clusterCount && sb.isValidCluster(cluster); ++steps) {
            add(cluster, cluster);
            const uint32_t next = getNextFatCluster(static_cast<uint32_t>(cluster));
            if (next < 2 || next >= TExFATSuperBlock::BadCluster || next == cluster) break;
            cluster = next;
        }
    };
    give(sb.rootDirCluster, 0, false, false);
    // The allocation bitmap and the up-case table: files of the volume's own, written by it as the others.
    if (bitmapSize > 0) give(bitmapClus, bitmapSize, false, true, false);
    if (upcaseSize > 0) give(upcaseClus, upcaseSize, false, true, false);
    auto visit = [&](TVolumeItem* item, bool& /*stop*/, bool& /*hit*/) {
        const auto* e = dynamic_cast<const TExFATVolumeItem*>(item);
        if (e == nullptr) return;
        const bool contiguous = (e->flags & TVolumeItem::EXFAT_CONTIGUOUS) != 0 || e->isDeleted();
        give(e->firstCluster, e->size, contiguous, !e->isContainer());
    };
    bool hit = false;
    rootItem->forEachChild(visit, false, hit, 0, true);
    given_.finish();
    givenToFiles_.finish();
}

std::vector<TVolumeStructure> TExFATVolume::ownStructures() {
    std::vector<TVolumeStructure> out;
    if (bootSectorAt_ < 0 || !hasFlag(flag_mountSuccess) || disk == nullptr) return out;
    const TExFATSuperBlock& sb = *superBlock;
    out.push_back({bootSectorAt_, "boot sector"});
    uint8_t media[4];
    const int64_t fat = sb.fatBlockStart << sb.blockBits;
    if (readRange(media, 4, fat) && Le32(media) == 0xFFFFFFF8) out.push_back({diskOffset + fat, "FAT"});
    if (sb.isValidCluster(upcaseClus) && upcaseSize > 0 && upcaseSize <= kMaxUpcaseBytes) {
        std::vector<uint8_t> table(static_cast<size_t>(upcaseSize));
        if (readRange(table.data(), upcaseSize, sb.clusterOffset(upcaseClus)) && tableChecksum(table) == upcaseChecksum)
            out.push_back({clusterDiskOffset(upcaseClus), "up-case table"});
    }
    // The root directory's first cluster: its entries up to the end entry hold the bitmap (0x81) and the up-case
    // table (0x82).
    std::vector<uint8_t> root;
    if (readCluster(root, static_cast<uint32_t>(sb.rootDirCluster))) {
        bool bitmapEntry = false, upcaseEntry = false;
        for (size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) {
            bitmapEntry = bitmapEntry || root[at] == 0x81;
            upcaseEntry = upcaseEntry || root[at] == 0x82;
        }
        if (bitmapEntry && upcaseEntry) out.push_back({clusterDiskOffset(sb.rootDirCluster), "root directory"});
    }
    return out;
}

void TExFATVolume::demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) {
    // Its listers read through present from now on, which does not hold ownPresent: their files end at a cluster a
    // volume newer than it uses. (A volume the list owns does not hold the list: that would keep both alive.) A volume
    // rebuilt from what the scan found, which lists files itself and was not in use, reads through it too.
    TVolume::demoteUnder(present);
    if (presentVolumes) presentVolumes = present;
    for (TExFATVolume* lister : listers_) {
        lister->presentVolumes = present;
        lister->demoteUnder(present);
    }
}
