// The regions of a scan: a whole disk whose table lists partitions whose volumes mount is walked partition by
// partition (each with its volume analysed, its findings in a folder named as the partition), then outside them;
// the percent range, the percentages, a cancel, the carver alone and the quick lost-volume scan.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/partition.h"
#include "engine/factories.h"
#include "engine/options.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_raw_analyser.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/memory_disk.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_logger.h"

namespace {

// A volume of the fake kind that mounts only where it begins at one of the starts (byte offsets of the disk).
class TMountsAt : public TFakeVolume {
public:
    TMountsAt(TDisk* disk, TGeneralParams* params, std::vector<int64_t> starts)
        : TFakeVolume(disk, params), starts_(std::move(starts)) {}
    bool mount(bool addRootItem) override {
        mounts = std::find(starts_.begin(), starts_.end(), diskOffset) != starts_.end();
        return TFakeVolume::mount(addRootItem);
    }

private:
    std::vector<int64_t> starts_;
};

// One chunk as an analyser saw it: the folder it was finding into, the analysed volume's offset and the chunk's
// disk block.
struct Seen {
    std::string root;
    int64_t volumeOffset;
    int64_t diskBlock;
};

// A disk of 1000 blocks whose table lists p100 (blocks 100 - 299), p400 (400 - 599) and p700 (700 - 799); a FAT
// volume mounts at the first two, none on the disk itself nor on p700. The FAT analysers record what they see.
class ScanRegionsTest : public ::testing::Test {
protected:
    ScanRegionsTest() {
        for (const auto& [first, last] : {std::pair{100, 299}, std::pair{400, 599}, std::pair{700, 799}}) {
            std::unique_ptr<TDisk> p = std::make_unique<TPartition>("p" + std::to_string(first), &medium, first, last);
            medium.addPartition(p);
        }
        previousVolume_ = RegisterVolumeClass(fsFAT, [](TDisk* disk, TGeneralParams* params) -> std::unique_ptr<TVolume> {
            return std::make_unique<TMountsAt>(disk, params, std::vector<int64_t>{100 * 512, 400 * 512});
        });
        facade.setDisk(&medium);
        facade.enabledFileSystems = 1u << fsFAT;
        facade.scanParams->usedBlockMode = 1;
    }
    ~ScanRegionsTest() override {
        facade.setDisk(nullptr);
        RegisterVolumeClass(fsFAT, std::move(previousVolume_));
    }

    // The blocks each region's analyser saw, in the order of the walk, keyed by folder; the analysed volume's
    // offset per folder. A region is told from the one before by what its walk reports: the folder it finds into
    // and the volume it analyses (an analyser's address tells nothing: the next region's may be given the same).
    struct Walk {
        std::vector<std::string> folders;
        std::map<std::string, std::vector<int64_t>> blocks;
        std::map<std::string, int64_t> volumeOffset;
    };
    Walk walk() const {
        Walk w;
        const Seen* last = nullptr;
        for (const Seen& s : seen) {
            if (last == nullptr || s.root != last->root || s.volumeOffset != last->volumeOffset) w.folders.push_back(s.root);
            last = &s;
            w.blocks[s.root].push_back(s.diskBlock);
            w.volumeOffset[s.root] = s.volumeOffset;
        }
        return w;
    }
    static std::vector<int64_t> blocks(std::initializer_list<std::pair<int64_t, int64_t>> ranges) {
        std::vector<int64_t> out;
        for (const auto& [first, last] : ranges)
            for (int64_t b = first; b <= last; ++b) out.push_back(b);
        return out;
    }

    ScopedTestLogger logger{LL_INFO};
    TMemoryDisk medium{1000};
    TRecovery facade;
    std::shared_ptr<TFakeLog> fakeLog = std::make_shared<TFakeLog>();
    std::vector<Seen> seen;
    // Runs at each chunk after it is recorded.
    std::function<void()> onChunk;
    ScopedFakeAnalyserKind analysers{fsFAT, fakeLog, [this](TFakeAnalyser& a) {
                                         a.onScan = [this](TFakeAnalyser&) {
                                             seen.push_back({facade.getRootItem()->name,
                                                             facade.analyseVolume->diskOffset, facade.ScanDiskBlock});
                                             if (onChunk) onChunk();
                                         };
                                     }};

private:
    TVolumeCreator previousVolume_;
};

TEST_F(ScanRegionsTest, EachPartitionWhoseVolumeMountsIsWalkedAsItsOwnScanThenTheBytesOutsideThem) {
    for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
        SCOPED_TRACE(ScanTypeName(type));
        seen.clear();
        fakeLog->events.clear();
        facade.scanType = type;
        facade.doScan();

        // Without a listener the keys are the texts.
        const std::string root = type == scanDeletedFiles ? "Deleted" : "Lost";
        const Walk w = walk();
        EXPECT_EQ(w.folders, (std::vector<std::string>{"p100", "p400", root}));
        EXPECT_EQ(w.blocks.at("p100"), blocks({{100, 299}}));
        EXPECT_EQ(w.blocks.at("p400"), blocks({{400, 599}}));
        // The partition whose volume does not mount lies outside them.
        EXPECT_EQ(w.blocks.at(root), blocks({{0, 99}, {300, 399}, {600, 999}}));
        EXPECT_EQ(w.volumeOffset.at("p100"), 100 * 512);
        EXPECT_EQ(w.volumeOffset.at("p400"), 400 * 512);
        EXPECT_EQ(w.volumeOffset.at(root), 0);
        EXPECT_EQ(fakeLog->count("scanBegin FAT"), 3);
        EXPECT_EQ(fakeLog->count("scanEnd FAT"), 3);

        // The scan's root holds a folder for each partition walked, flagged as the root is.
        TVolumeItem* scanRoot = facade.getRootItem();
        ASSERT_NE(scanRoot, nullptr);
        EXPECT_EQ(scanRoot->name, root);
        std::vector<std::string> folders;
        for (int32_t i = 0; i < scanRoot->getChildCount(true); ++i) {
            TVolumeItem* child = scanRoot->getChild(static_cast<uint32_t>(i), true);
            folders.push_back(child->name);
            EXPECT_TRUE(child->isContainer());
            EXPECT_EQ(child->flags & (TVolumeItem::DELETED | TVolumeItem::LOST),
                      scanRoot->flags & (TVolumeItem::DELETED | TVolumeItem::LOST));
        }
        EXPECT_EQ(folders, (std::vector<std::string>{"p100", "p400"}));
        // The facade's analysed volume is the disk's own again.
        EXPECT_EQ(facade.analyseVolume->diskOffset, 0);
        EXPECT_FALSE(facade.analyseVolume->hasFlag(TVolume::flag_mountSuccess));
    }
}

// A range of 25 to 75 percent is one of the disk's bytes: blocks 250 - 749, each walked once, by the region it lies
// in. The percentages count the bytes of every region's walk together: they only grow.
TEST_F(ScanRegionsTest, APercentRangeIsOneOfTheDisksBytesAndEachRegionWalksItsPart) {
    FakeWallClock clock;
    RecordingListener listener;
    facade.listener = &listener;
    onChunk = [&] { clock.advanceMs(100); };
    facade.scanType = scanLostFiles;
    facade.scanParams->scanRangeStartPercent = 25;
    facade.scanParams->scanRangeEndPercent = 75;
    facade.doScan();

    const Walk w = walk();
    EXPECT_EQ(w.folders, (std::vector<std::string>{"p100", "p400", "<Lost>"}));
    EXPECT_EQ(w.blocks.at("p100"), blocks({{250, 299}}));
    EXPECT_EQ(w.blocks.at("p400"), blocks({{400, 599}}));
    EXPECT_EQ(w.blocks.at("<Lost>"), blocks({{300, 399}, {600, 749}}));

    std::vector<double> percents;
    for (const RecordingListener::Call& call : listener.calls())
        if (call.event == "onProgress" && call.percent >= 0) percents.push_back(call.percent);
    ASSERT_GE(percents.size(), 4u);
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
    EXPECT_LE(percents.back(), 100.0);
    // The last region's checks come behind the 250 blocks (of 500) the partitions' walks took.
    EXPECT_GE(percents.back(), 50.0);
    facade.listener = nullptr;
}

// A cancel in the first partition's walk ends that walk with its end steps; no later region is walked: the later
// partition's analysers begin and end without a chunk (its end steps list what its volume holds, as a scan of that
// partition cancelled before its walk does), and the bytes outside the partitions are left alone.
TEST_F(ScanRegionsTest, ACancelEndsTheRegionBeingWalkedAndNoLaterRegionIsWalked) {
    FakeWallClock clock;
    RecordingListener listener;
    facade.listener = &listener;
    // The user presses Cancel once the walk is under way.
    onChunk = [&] {
        clock.advanceMs(300);
        listener.progressAnswer = false;
    };
    facade.scanType = scanDeletedFiles;
    facade.doScan();

    const Walk w = walk();
    EXPECT_EQ(w.folders, (std::vector<std::string>{"p100"}));
    EXPECT_LT(w.blocks.at("p100").size(), 200u);
    EXPECT_EQ(fakeLog->count("scanBegin FAT"), 2);
    EXPECT_EQ(fakeLog->count("scanEnd FAT"), 2);
    EXPECT_TRUE(logger.contains("fireProgressEvent: cancel"));
    EXPECT_EQ(facade.getRootItem()->name, "<Deleted>");
    std::vector<std::string> folders;
    TVolumeItem* root = facade.getRootItem();
    for (int32_t i = 0; i < root->getChildCount(true); ++i) folders.push_back(root->getChild(static_cast<uint32_t>(i), true)->name);
    EXPECT_EQ(folders, (std::vector<std::string>{"p100", "p400"}));
    // The walk stopped in the first partition, and that is where the scan says it stopped.
    EXPECT_GE(facade.scanStoppedAtOfs, 100 * 512);
    EXPECT_LT(facade.scanStoppedAtOfs, 300 * 512);
    facade.listener = nullptr;
}

// What walks the disk whole as before: the carver alone (no reader takes part), and the quick lost-volume scan
// (the edges of the gaps between the table's partitions).
TEST_F(ScanRegionsTest, TheCarverAloneAndTheQuickLostVolumeScanWalkTheDiskAsBefore) {
    {
        SCOPED_TRACE("the carver alone");
        std::vector<int64_t> carved;
        class Probe : public FakeRawAnalyser {
        public:
            Probe(TRecovery* r, std::vector<int64_t>& out) : FakeRawAnalyser(r), out_(out) {}
            void scan() override { out_.push_back(recovery->ScanDiskBlock); }

        private:
            std::vector<int64_t>& out_;
        };
        facade.rawAnalyser = std::make_unique<Probe>(&facade, carved);
        facade.enabledFileSystems = 1u << fsRaw;
        facade.scanType = scanDeletedFiles;
        facade.doScan();
        EXPECT_EQ(carved, blocks({{0, 999}}));
        EXPECT_EQ(facade.getRootItem()->getChildCount(true), 0);
        facade.rawAnalyser.reset();
    }
    {
        SCOPED_TRACE("a quick lost-volume scan");
        seen.clear();
        facade.enabledFileSystems = 1u << fsFAT;
        facade.scanType = scanLostVolumes;
        facade.setOption(true, QuickLostVolumeScan);
        facade.doScan();
        const Walk w = walk();
        EXPECT_EQ(w.folders, (std::vector<std::string>{"Lost"}));
        EXPECT_EQ(w.blocks.at("Lost"), blocks({{0, 99}, {300, 399}, {600, 699}, {800, 999}}));
    }
}

}  // namespace
