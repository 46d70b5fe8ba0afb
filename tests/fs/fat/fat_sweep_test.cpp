// The mutation sweep over the FAT images: a few hundred copies with bytes changed in the boot sector, the FATs,
// the root region and the folders' clusters, each mounted, listed three folders deep, read, and scanned for
// deleted files; every copy must end, with no sanitizer report.

#include <gtest/gtest.h>

#include "fs/fat/fat_table.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/fs/engine_kinds.h"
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
    std::vector<std::pair<TVolumeItem*, int>> folders{{probe.root(), 0}};
    while (!folders.empty()) {
        auto [folder, depth] = folders.back();
        folders.pop_back();
        if (depth > 3) continue;
        folder->addChildren(0);
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            auto* child = dynamic_cast<TFATVolumeItem*>(folder->getChild(i, true));
            if (child == nullptr || !child->isContainer() || !v.isValidCluster(child->dataCluster)) continue;
            image.metadata.push_back({static_cast<uint64_t>(v.clusterOffset(child->dataCluster)),
                                      static_cast<uint64_t>(v.clusterSize())});
            folders.emplace_back(child, depth + 1);
        }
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
