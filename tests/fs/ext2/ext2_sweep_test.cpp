// The mutation sweep over small real ext2 and ext3 volumes: damaged copies (half of them in the superblock,
// the descriptor table, the bitmaps, the inode table and the directories) are mounted, listed, read and
// scanned for deleted files; each must end, without a sanitizer report, a leak or an exception.

#include <gtest/gtest.h>

#include "fs/ext2/ext2_block_group.h"
#include "fs/ext2/ext2_inode.h"
#include "tests/fs/ext2/ext2_test_support.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/mutation_sweep.h"

namespace {

// The image with the areas its structures lie in: the superblock and the descriptor table, group 0's
// bitmaps and inode table (as far as inodes are in use), and the data of every directory listed.
SweepImage Ext2SweepImage(const std::string& name) {
    const std::string path = FsFixturePath(kExt2Fixtures, name);
    SweepImage image{name, ReadFileBytes(path), {}, 512};
    Ext2Image mounted(image.bytes);
    if (!mounted.mount()) {
        ADD_FAILURE() << name << " does not mount";
        return image;
    }
    TEXT2Volume& v = *mounted.volume;
    const uint64_t bs = v.blockSize();
    image.metadata.push_back({1024, 2048});
    if (TEXT2BlockGroup* g = v.getBlockGroup(0)) {
        image.metadata.push_back({g->descriptor.blockBitmap * bs, bs});
        image.metadata.push_back({g->descriptor.inodeBitmap * bs, bs});
        image.metadata.push_back({g->descriptor.inodeTable * bs, 32 * uint64_t{v.inodeSize}});
    }
    for (uint32_t ino = 2; ino <= 32; ++ino) {
        std::unique_ptr<TEXT2Inode> inode = v.getInode(ino);
        if (!inode || !inode->raw.isDirectory() || inode->raw.block[0] == 0) continue;
        image.metadata.push_back({inode->raw.block[0] * bs, bs});
    }
    return image;
}

}  // namespace

TEST(Ext2Sweep, DamagedVolumesEndCleanly) {
    QV_REQUIRE_FS_FIXTURE(ext2, kExt2Fixtures, "ext2-small.img");
    QV_REQUIRE_FS_FIXTURE(ext3, kExt2Fixtures, "ext3-small.img");
    ScopedEngineKinds kinds;
    const std::vector<SweepImage> images = {Ext2SweepImage("ext2-small.img"), Ext2SweepImage("ext3-small.img")};
    for (const SweepImage& image : images) ASSERT_GE(image.metadata.size(), 5u) << image.name;
    SweepOptions options;
    options.seeds = 120;
    options.headBytes = 8192;
    const SweepResult result = RunMutationSweep(images, options);
    EXPECT_EQ(result.copies, 240u);
    ExpectNoSweepFaults(result);
    RecordProperty("slowest_copy_seconds", std::to_string(result.slowestSeconds));
}
