// The mutation sweep over the FAT images: a few hundred copies with bytes changed in the boot sector, the FATs,
// the root region and the folders' clusters, each mounted, listed three folders deep, read, and scanned for
// deleted files; every copy must end, with no sanitizer report.

#include <gtest/gtest.h>

#include "fs/fat/fat_table.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/mutation_sweep.h"

namespace {

// The image with the areas the FAT reader reads its structures from: the boot sector, both FATs, the root
// region and the first cluster of every folder three levels deep.
SweepImage FatSweepImage(const std::string& name) {
    SweepImage image{name, ReadFileBytes(FsFixturePath("fat", name)), {}, 512};
    FatImage probe(image.bytes);
    if (!probe.mount()) return image;
    TFATVolume& v = *probe.volume;
    image.metadata.push_back({0, 512});
    image.metadata.push_back({static_cast<uint64_t>(v.fat->fatOfs), static_cast<uint64_t>(v.fat->fatSize * v.fat->fatCount)});
    if (v.rootDirSize > 0) image.metadata.push_back({static_cast<uint64_t>(v.rootDirOfs), static_cast<uint64_t>(v.rootDirSize)});
    for (TVolumeItem* folder : FoldersBelow(probe.root(), 4)) {
        auto* child = dynamic_cast<TFATVolumeItem*>(folder);
        if (child == nullptr || !v.isValidCluster(child->dataCluster)) continue;
        image.metadata.push_back({static_cast<uint64_t>(v.clusterOffset(child->dataCluster)),
                                  static_cast<uint64_t>(v.clusterSize())});
    }
    return image;
}

}  // namespace

TEST(FatSweep, DamagedImagesEnd) {
    for (const char* name : {"fat12.img", "rootfull.img"}) {
        QV_REQUIRE_FS_FIXTURE(path, "fat", name);
    }
    ScopedEngineKinds kinds;
    SweepOptions options;
    options.seeds = 200;
    ExpectNoSweepFaults(RunMutationSweep({FatSweepImage("fat12.img"), FatSweepImage("rootfull.img")}, options));
}

TEST(FatSweep, DamagedFat32ImagesEnd) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat32.img");
    ScopedEngineKinds kinds;
    SweepOptions options;
    options.seeds = 60;
    options.deletedFileScan = false;
    options.maxFileRead = 1 << 20;
    ExpectNoSweepFaults(RunMutationSweep({FatSweepImage("fat32.img")}, options));
}
