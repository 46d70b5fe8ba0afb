// The mutation sweep: its damaged copies, its report of a planted fault, and the sweep over the images the
// engine reads today (the carving road image, the partitioned images of the disk tests). Each reader's suite
// runs it over its own images.

#include "tests/support/fs/mutation_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "disk/disk.h"
#include "engine/volume.h"
#include "foundation/range_collection.h"
#include "tests/support/carving_image.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/memory_disk.h"
#include "tests/support/partition_images.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

constexpr uint8_t kMarker = 0x00;

// A test-only reader with a planted fault: its mount reads the first sector and, when the marker byte is in
// it, loops for ever or aborts.
class TPlantedFaultVolume : public TVolume {
public:
    enum Fault { Loop, Abort, Leak };
    TPlantedFaultVolume(TDisk* disk, TGeneralParams* params, Fault fault)
        : TVolume(disk, params, "TPlantedFaultVolume"), fault_(fault) {}
    bool isAllocationBlockUsed(int64_t) override { return false; }
    bool mount(bool) override {
        std::vector<uint8_t> sector(512);
        if (!disk->readBlocks(1, sector.data(), 0)) return false;
        if (std::find(sector.begin(), sector.end(), kMarker) == sector.end()) return false;
        if (fault_ == Abort) std::abort();
        if (fault_ == Leak) {
            // A block nobody holds any longer, as a reader that forgets to free its buffer leaves it.
            volatile char* lost = new char[100];
            lost[0] = 1;
            lost = nullptr;
            return false;
        }
        volatile bool forever = true;
        while (forever) {
        }
        return false;
    }

private:
    Fault fault_;
};

SweepImage Blank(const std::string& name, size_t size, uint8_t fill) {
    return {name, std::vector<uint8_t>(size, fill), {}, 512};
}

TEST(MutationSweep, CopiesAreDamagedOnlyInTheHeadAndTheNamedAreasAndAlwaysAlike) {
    SweepImage image = Blank("blank", 1 << 20, 0xAA);
    image.metadata = {{600000, 1000}, {(1 << 20) - 100, 4096}};  // the second runs past the end: clipped
    SweepOptions options;
    options.headBytes = 8192;
    std::set<std::string> kinds;
    int inMetadata = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const DamagedCopy copy = MakeDamagedCopy(image, seed, options);
        ASSERT_EQ(copy.bytes.size(), image.bytes.size());
        EXPECT_EQ(copy.bytes, MakeDamagedCopy(image, seed, options).bytes) << seed;
        bool changedOutside = false, changedMetadata = false, changed = false;
        for (size_t i = 0; i < copy.bytes.size(); ++i) {
            if (copy.bytes[i] == image.bytes[i]) continue;
            changed = true;
            const bool head = i < 8192, meta = (i >= 600000 && i < 601000) || i >= (1u << 20) - 100;
            changedOutside |= !head && !meta;
            changedMetadata |= meta;
        }
        EXPECT_FALSE(changedOutside) << "seed " << seed << ": " << copy.damage;
        inMetadata += changedMetadata ? 1 : 0;
        for (const char* kind : {"bytes at", "field at", "zeroed"})
            if (copy.damage.find(kind) != std::string::npos) kinds.insert(kind);
        // A random byte may happen to equal the old one; everything else changes something.
        if (!changed) {
            EXPECT_NE(copy.damage.find("bytes at"), std::string::npos) << copy.damage;
        }
    }
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_GT(inMetadata, 50);
    EXPECT_NE(MakeDamagedCopy(image, 1, options).bytes, MakeDamagedCopy(image, 2, options).bytes);
}

TEST(MutationSweep, APlantedFaultIsReportedByItsSeeds) {
    // Only a copy that loops needs a short limit to end it; the others end by themselves, and a leaking copy's leak
    // check takes seconds of processor time on a machine busy with other tests, so they keep the sweep's own limit.
    struct Case {
        TPlantedFaultVolume::Fault fault;
        const char* report;
        std::chrono::milliseconds limit;
    };
    const std::chrono::milliseconds sweepLimit = SweepOptions{}.timeLimit;
    std::vector<Case> cases = {{TPlantedFaultVolume::Loop, "did not end within 1500 ms", std::chrono::milliseconds(1500)},
                               {TPlantedFaultVolume::Abort, "ended by signal 6", sweepLimit}};
#if defined(__SANITIZE_ADDRESS__)
    cases.push_back({TPlantedFaultVolume::Leak, "leaked memory", sweepLimit});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        ScopedTestLogger quiet(LL_NONE);
        ScopedEngineKinds kinds({{fsFAT, [fault = c.fault](TDisk* d, TGeneralParams* p) {
                                      return std::make_unique<TPlantedFaultVolume>(d, p, fault);
                                  }, {}}});
        // The intact image holds no marker; copies whose first sector gained one trip the fault.
        const SweepImage image = Blank("planted", 64 * 1024, 0xFF);
        SweepOptions options;
        options.seeds = 24;
        options.headBytes = 2048;
        options.deletedFileScan = false;
        options.timeLimit = c.limit;
        std::set<uint32_t> expected;
        for (uint32_t seed = options.firstSeed; seed < options.firstSeed + options.seeds; ++seed) {
            const DamagedCopy copy = MakeDamagedCopy(image, seed, options);
            if (std::find(copy.bytes.begin(), copy.bytes.begin() + 512, kMarker) != copy.bytes.begin() + 512)
                expected.insert(seed);
        }
        ASSERT_FALSE(expected.empty());
        ASSERT_LT(expected.size(), options.seeds);

        const SweepResult result = RunMutationSweep({image}, options);
        EXPECT_EQ(result.copies, options.seeds);
        std::set<uint32_t> reported;
        for (const SweepFault& f : result.faults) {
            reported.insert(f.seed);
            EXPECT_EQ(f.image, "planted");
            EXPECT_NE(f.what.find(c.report), std::string::npos) << f.what;
            EXPECT_FALSE(f.damage.empty());
        }
        EXPECT_EQ(reported, expected);
    }
}

// The partitioned images of the disk tests, with their partition tables named as metadata.
SweepImage PartitionedImage(const std::string& path) {
    SweepImage image{path.substr(path.rfind('/') + 1), ReadFileBytes(path), {}, 512};
    TMemoryDisk disk(image.bytes);
    disk.scanPartitionTable();
    const TRangeCollection& tables = disk.metadataRanges();
    for (int32_t i = 0; i < tables.count(); ++i)
        image.metadata.push_back({static_cast<uint64_t>(tables.items(i)->first) * 512,
                                  static_cast<uint64_t>(tables.items(i)->last - tables.items(i)->first + 1) * 512});
    EXPECT_FALSE(image.metadata.empty()) << path;
    return image;
}

TEST(MutationSweep, PartitionedImagesSurviveDamage) {
    QV_REQUIRE_TOOL("sgdisk");
    QV_REQUIRE_TOOL("parted");
    ScopedTestLogger quiet(LL_NONE);
    TempDir dir;
    std::vector<SweepImage> images;
    for (const std::string& path : {MakeGptImage(dir.path()), MakeMbrImage(dir.path()), MakeAppleMapImage(dir.path())}) {
        ASSERT_FALSE(path.empty());
        images.push_back(PartitionedImage(path));
    }
    ScopedEngineKinds kinds;
    SweepOptions options;
    options.seeds = 25;
    const SweepResult result = RunMutationSweep(images, options);
    EXPECT_EQ(result.copies, 75u);
    ExpectNoSweepFaults(result);
    RecordProperty("slowest_copy_seconds", std::to_string(result.slowestSeconds));
}

TEST(MutationSweep, TheRoadImageSurvivesDamage) {
    ScopedTestLogger quiet(LL_NONE);
    RoadImage road = BuildRoadImage();
    SweepImage image{"road", std::move(road.image.bytes()), {}, 512};
    // The carver's structures are the files' headers.
    for (const RoadFixture& f : road.placed) image.metadata.push_back({static_cast<uint64_t>(f.offset), 1024});
    ScopedEngineKinds kinds;
    SweepOptions options;
    options.seeds = 100;
    const SweepResult result = RunMutationSweep({image}, options);
    EXPECT_EQ(result.copies, 100u);
    ExpectNoSweepFaults(result);
    RecordProperty("slowest_copy_seconds", std::to_string(result.slowestSeconds));
}

}  // namespace
