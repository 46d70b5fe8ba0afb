// The mutation sweep over the small exFAT image: a few hundred copies with bytes changed in the boot sector, the
// FAT, the root directory and the folders' clusters, each mounted, listed three folders deep, read, and scanned
// for deleted files; every copy must end, with no sanitizer report.

#include <gtest/gtest.h>

#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/mutation_sweep.h"

namespace {

// The image with the areas the exFAT reader reads its structures from: the boot sector, the FAT, the root
// directory and the first cluster of every folder three levels deep.
SweepImage ExFATSweepImage(const std::string& name) {
    SweepImage image{name, ReadFileBytes(FsFixturePath(kExFATFixtures, name)), {}, 512};
    const ExFATLayout l = ReadLayout(image.bytes);
    ExFATImage probe(image.bytes);
    if (!probe.mount()) return image;
    image.metadata.push_back({0, 512});
    image.metadata.push_back({l.fatOfs, 4 * (uint64_t{l.clusterCount} + 2)});
    image.metadata.push_back({l.clusterOfs(l.rootCluster), l.clusterSize});
    for (TVolumeItem* folder : FoldersBelow(probe.root(), 4))
        if (folder->getFirstCluster() >= 2)
            image.metadata.push_back({l.clusterOfs(static_cast<uint32_t>(folder->getFirstCluster())), l.clusterSize});
    return image;
}

}  // namespace

TEST(ExFATSweep, DamagedImagesEnd) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-small.img");
    ScopedEngineKinds kinds;
    SweepOptions options;
    options.seeds = 300;
    ExpectNoSweepFaults(RunMutationSweep({ExFATSweepImage("exfat-small.img")}, options));
}
