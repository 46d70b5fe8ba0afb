// The mutation sweep over HFS+ volumes: xorriso's volume cut out of its image, a built volume of fragmented
// forks with overflow records and a small catalog of several levels, the same inside an HFS wrapper, and
// hformat's plain HFS volume. Half of the damaged copies are damaged in the volume headers, the catalog, the
// extents overflow file and the allocation file; each copy is mounted, listed, read and scanned, and must end
// without a sanitizer report, a leak or an exception.

#include <gtest/gtest.h>

#include "fs/hfs/hfs_volume.h"
#include "tests/fs/hfs/hfs_test_support.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/mutation_sweep.h"
#include "tests/support/test_env.h"

namespace {

// The areas a mounted volume reads its structures from: its header, and the extents of its catalog, extents
// overflow and allocation files.
std::vector<ByteArea> MountedMetadata(const std::vector<uint8_t>& bytes, int64_t volumeOffset) {
    OpenedDisk disk(bytes);
    auto volume = MountHfs(disk.get(), volumeOffset, false);
    std::vector<ByteArea> areas = {{static_cast<uint64_t>(volume->diskOffset) + 1024, 512}};
    const uint64_t bs = static_cast<uint64_t>(volume->getAllocBlockSize());
    const THFSForkData* forks[] = {volume->catalogFile ? volume->catalogFile->fork.get() : nullptr,
                                   volume->extentsFile ? volume->extentsFile->fork.get() : nullptr,
                                   volume->allocationFile.get()};
    for (const THFSForkData* fork : forks) {
        if (fork == nullptr) continue;
        for (const THFSPlusExtentDescriptor& e : fork->extents)
            areas.push_back({static_cast<uint64_t>(volume->diskOffset) + e.startBlock * bs, e.blockCount * bs});
    }
    return areas;
}

HfsVolumeSpec SweptSpec() {
    HfsVolumeSpec s;
    s.name = "SWEPT";
    s.blockSize = 512;
    s.catalogNodeSize = 512;
    s.catalogRecordsPerNode = 3;
    s.catalogFragments = 2;
    s.extentsNodeSize = 512;
    s.extentsRecordsPerNode = 2;
    s.entries = {HfsFile("a.bin", HfsTestBytes(12000, 1), 20), HfsFile("docs/b.txt", HfsTestBytes(3000, 2), 3),
                 HfsFile("docs/deep/c.bin", HfsTestBytes(9000, 3), 12), HfsFolder("empty")};
    s.entries[1].resource.bytes = HfsTestBytes(2000, 4);
    s.entries[1].resource.fragments = 9;
    return s;
}

}  // namespace

TEST(HfsSweep, DamagedVolumesEndCleanly) {
    QV_REQUIRE_FS_FIXTURE(xorriso, "hfs", "hfsplus.img");
    QV_REQUIRE_FS_FIXTURE(plain, "hfs", "plain.hfs");
    std::vector<SweepImage> images;
    images.push_back({"hfsplus.img", ReadFileBytes(xorriso), {}, 512});
    images.back().metadata = MountedMetadata(images.back().bytes, 0);

    const HfsBuiltVolume built = BuildHfsPlusVolume(SweptSpec());
    images.push_back({"built", built.bytes, built.metadata, 512});

    uint64_t embedded = 0;
    images.push_back({"wrapped", WrapInHfsWrapper(built.bytes, 4096, &embedded), {}, 512});
    images.back().metadata = {{1024, 512}};
    for (const ByteArea& a : built.metadata) images.back().metadata.push_back({embedded + a.offset, a.size});

    // The master directory block and the volume bitmap behind it.
    images.push_back({"plain.hfs", ReadFileBytes(plain), {{1024, 1024}}, 512});

    for (const SweepImage& image : images) ASSERT_GE(image.metadata.size(), 1u) << image.name;
    ASSERT_GE(images[0].metadata.size(), 4u);
    ScopedEngineKinds kinds;
    SweepOptions options;
    options.seeds = 80;
    options.headBytes = 8192;
    const SweepResult result = RunMutationSweep(images, options);
    EXPECT_EQ(result.copies, 320u);
    ExpectNoSweepFaults(result);
    RecordProperty("slowest_copy_seconds", std::to_string(result.slowestSeconds));
}
