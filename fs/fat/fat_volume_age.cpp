#include "fs/fat/fat_volume.h"

// What a FAT volume tells of itself when it is judged against another volume over its bytes (engine/volume_age.h):
// its own structures that still read as its own, and its demotion when it is found the older.

#include <algorithm>
#include <vector>

#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume_item.h"
#include "foundation/logger.h"

namespace {

// The live folders of a tree whose first clusters are looked at as structures, at most: each costs a read, and a
// volume of more folders is judged by these.
constexpr size_t kMaxFolderStructures = 4096;

}  // namespace

int64_t TFATVolume::bootSectorDiskOffset() const {
    if (!fat) return -1;
    return hasFlag(flag_fsreconstructed) ? layoutBootAt_ : diskOffset + bootSectorOfs;
}

std::vector<TVolumeStructure> TFATVolume::tableStructures() {
    std::vector<TVolumeStructure> out;
    if (!fat) return out;
    // Its boot sector, read as its own: the volume was mounted from it.
    if (const int64_t boot = bootSectorDiskOffset(); boot >= 0) out.push_back({boot, "boot sector"});
    // The first sector of each FAT, where it begins as a table.
    const TFAT& own = *fat;
    for (int32_t copy = 1; copy <= std::max(own.fatCount, 1); ++copy) {
        TFAT table(this, own.fatCount, own.fatSize, own.fatOfs, own.fatType);
        table.useFat = copy;
        if (table.beginsLikeTable())
            out.push_back({diskOffset + own.fatOfs + (copy - 1) * own.fatSize, "FAT " + std::to_string(copy)});
    }
    // Its root directory (the FAT12/16 root region, or the FAT32 root's first cluster, which its FAT gives the root),
    // where its first piece still lists entries.
    const bool region = rootDirSize > 0;
    if (region || (isValidCluster(rootDirCluster) && isAllocationBlockUsed(rootDirCluster))) {
        const TFATDirParser first(this, false, true, rootDirOfs, rootDirCluster, static_cast<uint32_t>(clusterSize()));
        if (!first.records.empty() || !first.volumeLabel.empty())
            out.push_back({diskOffset + (region ? rootDirOfs : clusterOffset(rootDirCluster)), "root directory"});
    }
    return out;
}

std::vector<TVolumeStructure> TFATVolume::ownStructures() {
    std::vector<TVolumeStructure> out = tableStructures();
    // The live folders of its tree whose first cluster its FAT gives them and whose "." entry still names it.
    size_t folders = 0;
    forEachLiveEntry([&](TVolumeItem* item) {
        auto* folder = dynamic_cast<TFATVolumeItem*>(item);
        if (folder == nullptr || !folder->isContainer() || !isValidCluster(folder->dataCluster) ||
            !isAllocationBlockUsed(folder->dataCluster))
            return true;
        uint32_t parent;
        if (isDirAtClus(static_cast<uint32_t>(folder->dataCluster), parent))
            out.push_back({diskOffset + clusterOffset(folder->dataCluster),
                           "folder of cluster " + std::to_string(folder->dataCluster)});
        return ++folders < kMaxFolderStructures;
    });
    return out;
}

void TFATVolume::demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) {
    presentVolumes = present;
    inUse = false;
    TVolume::demoteUnder(present);
}
