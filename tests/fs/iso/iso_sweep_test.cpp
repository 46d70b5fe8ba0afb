// The mutation sweep over the ISO images: damaged copies (descriptors, path tables and directories named as
// metadata) mounted, listed and read, and scanned for deleted files, lost volumes and lost files.

#include <gtest/gtest.h>

#include "tests/fs/iso/iso_test_support.h"
#include "tests/support/fs/mutation_sweep.h"
#include "tests/support/test_env.h"

namespace {

// The image with its descriptor set (blocks 16 to 19), its path tables and every directory of its trees as
// metadata areas.
SweepImage IsoSweepImage(const std::string& name) {
    SweepImage image{name, IsoFixtureBytes(name), {}, IsoBlock};
    if (image.bytes.empty()) return image;
    image.metadata.push_back({16 * IsoBlock, 4 * IsoBlock});
    IsoImage iso(image.bytes);
    if (!iso.mount()) return image;
    TRangeCollection ranges;
    iso.volume->addMetadataRanges(&ranges);
    for (int32_t i = 0; i < ranges.count(); ++i) {
        const TRange* r = ranges.items(i);
        image.metadata.push_back({static_cast<uint64_t>(r->first) * IsoBlock,
                                  static_cast<uint64_t>(r->last - r->first + 1) * IsoBlock});
    }
    std::vector<TVolumeItem*> folders = {iso.root()};
    while (!folders.empty()) {
        TVolumeItem* folder = folders.back();
        folders.pop_back();
        folder->addChildren(0);
        for (int32_t i = 0; i < folder->getChildCount(false); ++i) {
            auto* child = dynamic_cast<TISOVolumeItem*>(folder->getChild(static_cast<uint32_t>(i), false));
            image.metadata.push_back({static_cast<uint64_t>(child->extent) * IsoBlock, static_cast<uint64_t>(child->size)});
            folders.push_back(child);
        }
    }
    return image;
}

}  // namespace

TEST(IsoSweep, DamagedImagesEndCleanly) {
    std::vector<SweepImage> images = {IsoSweepImage("joliet.iso"), IsoSweepImage("ms-xorriso.iso")};
    for (const SweepImage& image : images) {
        if (image.bytes.empty()) {
            if (RunningUnderCI()) FAIL() << "fixture image missing: " << image.name;
            GTEST_SKIP() << "fixture image not built: " << image.name;
        }
    }
    ScopedEngineKinds kinds;
    SweepOptions options;
    options.seeds = 150;
    options.lostScans = true;
    const SweepResult result = RunMutationSweep(images, options);
    EXPECT_EQ(result.copies, 300u);
    ExpectNoSweepFaults(result);
    std::printf("slowest copy: %.2f s\n", result.slowestSeconds);
}
