// The scan: the geometry of the walk and the skip modes, the analyser list and the chunk size, failures inside
// the loop, cancel, skips, the quick-scan list, block-offset detection and the found-object counter.

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "disk/partition.h"
#include "engine/found_record.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "engine/recovery_thread.h"
#include "engine/scan_range.h"
#include "foundation/data_block.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_raw_analyser.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/found_records.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_logger.h"

namespace {

// What an analyser was handed at one scan call.
struct Visit {
    int64_t diskBlock;
    int64_t ofs;
    int32_t size;
    // The chunk holds the medium's bytes at the offset (shifted by the medium's block offset).
    bool bytesMatch;
};

Visit observe(const TRecovery& facade, const TMemoryDisk& medium) {
    Visit v{facade.ScanDiskBlock, facade.ScanDiskOfs, facade.dataBlock->getSize(), false};
    const std::vector<uint8_t>& bytes = medium.bytes();
    const int64_t start = v.ofs + medium.getPhysicalBlockOfs();
    if (start >= 0 && static_cast<size_t>(start) + static_cast<size_t>(v.size) <= bytes.size())
        v.bytesMatch = std::memcmp(facade.dataBlock->memory(), bytes.data() + start, static_cast<size_t>(v.size)) == 0;
    return v;
}

std::vector<int64_t> blocksOf(const std::vector<Visit>& visits) {
    std::vector<int64_t> blocks;
    for (const Visit& v : visits) blocks.push_back(v.diskBlock);
    return blocks;
}

// The carver of these tests: logs as "Raw" into the fakes' log and runs onScan at every chunk.
class ProbeCarver : public FakeRawAnalyser {
public:
    ProbeCarver(TRecovery* recovery, std::shared_ptr<TFakeLog> fakeLog)
        : FakeRawAnalyser(recovery), fakeLog(std::move(fakeLog)) {}
    ~ProbeCarver() override { fakeLog->events.push_back("destroy Raw"); }
    void scanBegin() override { fakeLog->events.push_back("scanBegin Raw"); }
    void scan() override {
        if (onScan) onScan(*this);
    }
    void scanEnd() override {
        fakeLog->events.push_back("scanEnd Raw");
        if (throwInScanEnd) throw EFatalError("fake carver failure");
    }
    int32_t getPreferredAnalyseSize() override { return preferredSize; }

    std::shared_ptr<TFakeLog> fakeLog;
    std::function<void(ProbeCarver&)> onScan;
    int32_t preferredSize = 512;
    bool throwInScanEnd = false;
};

class ScanTest : public ::testing::Test {
protected:
    // Makes a ProbeCarver the facade's carver; it records its visits in carverVisits.
    ProbeCarver* installCarver(TRecovery& facade, const TMemoryDisk& medium) {
        auto* carver = new ProbeCarver(&facade, fakeLog);
        carver->onScan = [this, &facade, &medium](ProbeCarver&) { carverVisits.push_back(observe(facade, medium)); };
        facade.rawAnalyser.reset(carver);
        return carver;
    }
    // A fake analyser kind whose analysers record their visits in fsVisits.
    std::unique_ptr<ScopedFakeAnalyserKind> recordingKind(TFileSystemType type, TRecovery& facade,
                                                          const TMemoryDisk& medium,
                                                          std::function<void(TFakeAnalyser&)> more = {}) {
        return std::make_unique<ScopedFakeAnalyserKind>(type, fakeLog, [this, &facade, &medium, more](TFakeAnalyser& a) {
            a.onScan = [this, &facade, &medium](TFakeAnalyser&) { fsVisits.push_back(observe(facade, medium)); };
            if (more) more(a);
        });
    }
    // A quick lost-volume scan of the medium with one recording FAT kind enabled; its visits land in fsVisits.
    void quickLostVolumeScan(TMemoryDisk& medium) {
        TRecovery facade;
        auto fat = recordingKind(fsFAT, facade, medium);
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = 0x1;
        facade.scanType = scanLostVolumes;
        facade.setOption(true, QuickLostVolumeScan);
        facade.doScan();
        stoppedAtOfs = facade.scanStoppedAtOfs;
    }
    void scanStoppedAtBlock10(int64_t blocks, bool quietAfterwards);
    std::vector<std::string> eventsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : fakeLog->events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }

    ScopedTestLogger logger{LL_DEBUG};
    ScopedDataWriteFolders folders;
    std::shared_ptr<TFakeLog> fakeLog = std::make_shared<TFakeLog>();
    std::vector<Visit> carverVisits;
    std::vector<Visit> fsVisits;
    // scanStoppedAtOfs of the facade of scanStoppedAtBlock10 or quickLostVolumeScan.
    int64_t stoppedAtOfs = -1;
};

// ---------------------------------------------------------------------------------------------------------
// Geometry and skip modes

TEST_F(ScanTest, GeometryAndSkipModesFollowScanTypeModeAndMounting) {
    // The mounted volume: clusters of 4 disk blocks, cluster 0 at disk block 2, clusters 1 and 3 in use.
    struct Case {
        const char* name;
        TScanType type;
        int32_t mode;
        bool mounts;
        bool carver;  // the carver alone, else the FAT analyser alone
        int64_t diskBlocks;
        uint32_t engineBlockSize;
        uint32_t blocksPerEngineBlock;
        int64_t firstDiskBlock;
        int64_t engineBlockCount;
        std::set<int64_t> skipped;  // scan-engine blocks not handed to the analyser
        const char* root;
    };
    const std::set<int64_t> clusters1and3AsDiskBlocks = {4, 5, 6, 7, 12, 13, 14, 15};
    const Case cases[] = {
        {"deleted, read all, mounted", scanDeletedFiles, 1, true, false, 64, 2048, 4, 2, 15, {}, "Deleted"},
        {"deleted, skip always, mounted", scanDeletedFiles, 0, true, false, 64, 2048, 4, 2, 15, {1, 3}, "Deleted"},
        {"deleted, skip in deleted scans, mounted", scanDeletedFiles, 2, true, false, 64, 2048, 4, 2, 15, {1, 3},
         "Deleted"},
        {"lost, skip in deleted scans, mounted", scanLostFiles, 2, true, false, 64, 512, 1, 0, 64, {}, "Lost"},
        // Scan-engine blocks smaller than a cluster: each asks about the cluster that holds it.
        {"lost, skip always, mounted", scanLostFiles, 0, true, false, 64, 512, 1, 0, 64, clusters1and3AsDiskBlocks,
         "Lost"},
        {"deleted with the carver, skip always, mounted", scanDeletedFiles, 0, true, true, 64, 512, 1, 2, 62,
         clusters1and3AsDiskBlocks, "Deleted"},
        {"deleted, carver, read all, mounted", scanDeletedFiles, 1, true, true, 64, 512, 1, 2, 62, {}, "Deleted"},
        {"deleted, skip always, not mounted", scanDeletedFiles, 0, false, false, 64, 512, 1, 0, 64, {}, "Deleted"},
        {"lost, read all, not mounted", scanLostVolumes, 1, false, true, 64, 512, 1, 0, 64, {}, "Lost"},
        // The disk ends before the first whole cluster behind the zero offset.
        {"deleted, disk smaller than a cluster", scanDeletedFiles, 1, true, false, 5, 2048, 4, 2, 0, {}, "Deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeLog->events.clear();
        carverVisits.clear();
        fsVisits.clear();
        TMemoryDisk medium(c.diskBlocks);
        ScopedFakeVolumeKind fat(fsFAT, c.mounts, fakeLog, [](TFakeVolume& v) {
            v.setAllocBlockSize(2048);
            v.allocBlockZeroOffset = 1024;
            v.usedBlocks = {1, 3};
        });
        TRecovery facade;
        auto analyser = recordingKind(fsFAT, facade, medium);
        installCarver(facade, medium);
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = c.carver ? 0x40u : 0x1u;
        facade.scanType = c.type;
        facade.scanParams->usedBlockMode = c.mode;

        facade.doScan();

        EXPECT_EQ(facade.ScanEngineBlockSize, c.engineBlockSize);
        EXPECT_EQ(facade.DiskBlocksPerScanEngineBlock, c.blocksPerEngineBlock);
        EXPECT_EQ(facade.ScanEngineFirstDiskBlock, c.firstDiskBlock);
        EXPECT_EQ(facade.ScanEngineBlockCount, c.engineBlockCount);
        std::vector<int64_t> expected;
        for (int64_t k = 0; k < c.engineBlockCount; ++k)
            if (!c.skipped.count(k)) expected.push_back(c.firstDiskBlock + k * c.blocksPerEngineBlock);
        const std::vector<Visit>& visits = c.carver ? carverVisits : fsVisits;
        EXPECT_EQ(blocksOf(visits), expected);
        for (const Visit& v : visits) {
            EXPECT_EQ(v.ofs, v.diskBlock * 512);
            EXPECT_EQ(v.size, static_cast<int32_t>(c.engineBlockSize));
            EXPECT_TRUE(v.bytesMatch) << "block " << v.diskBlock;
        }
        const std::string who = c.carver ? "Raw" : "FAT";
        EXPECT_EQ(fakeLog->count("scanBegin " + who), 1);
        EXPECT_EQ(fakeLog->count("scanEnd " + who), 1);

        TVolumeItem* root = facade.getRootItem();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->name, c.root);
        EXPECT_EQ(root, facade.analyseVolume->rootItem);
        EXPECT_TRUE(root->hasFlag(c.type == scanDeletedFiles ? TVolumeItem::DELETED : TVolumeItem::LOST));
        EXPECT_EQ(facade.analyseVolume->hasFlag(TVolume::flag_mountSuccess), c.mounts);
    }
}

TEST_F(ScanTest, ThePercentRangeLimitsTheWalk) {
    struct Case {
        uint8_t startPercent;
        uint8_t endPercent;
        int64_t diskBlocks;
        int64_t first;
        int64_t last;
        // What the analysers' scanEnd learns (-1: the walk reached the disk's end), and what they know as the
        // range's end from the walk's first block on.
        int64_t stoppedAtOfs;
    };
    const Case cases[] = {
        {0, 50, 1000, 0, 499, 500 * 512},
        {0, 0, 1000, 0, 999, -1},
        {20, 30, 1000, 200, 299, 300 * 512},
        // Less than one block: the block the range starts in.
        {0, 1, 50, 0, 0, 1 * 512},
        {50, 100, 1000, 500, 999, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.startPercent) << "-" << int(c.endPercent));
        carverVisits.clear();
        TMemoryDisk medium(c.diskBlocks);
        TRecovery facade;
        ProbeCarver* carver = installCarver(facade, medium);
        std::vector<int64_t> rangeEnds;
        carver->onScan = [&, visit = carver->onScan](ProbeCarver& probe) {
            visit(probe);
            rangeEnds.push_back(facade.scanRangeEndOfs);
        };
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = 0x40;
        facade.scanParams->scanRangeStartPercent = c.startPercent;
        facade.scanParams->scanRangeEndPercent = c.endPercent;
        facade.doScan();
        ASSERT_FALSE(carverVisits.empty());
        EXPECT_EQ(carverVisits.front().diskBlock, c.first);
        EXPECT_EQ(carverVisits.back().diskBlock, c.last);
        EXPECT_EQ(static_cast<int64_t>(carverVisits.size()), c.last - c.first + 1);
        EXPECT_EQ(facade.scanStoppedAtOfs, c.stoppedAtOfs);
        EXPECT_EQ(rangeEnds, std::vector<int64_t>(carverVisits.size(), c.stoppedAtOfs));
    }
}

// ---------------------------------------------------------------------------------------------------------
// The analysers

TEST_F(ScanTest, TheCarverComesFirstThenTheEnabledAnalysersOfTheScanTypeAndTheChunkIsTheLargestWish) {
    struct Case {
        TScanType type;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {scanDeletedFiles, {"Raw", "NTFS", "FAT", "ExFAT"}},
        {scanLostFiles, {"Raw", "ISO", "NTFS", "FAT", "ExFAT", "HFS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ScanTypeName(c.type));
        fakeLog->events.clear();
        carverVisits.clear();
        TMemoryDisk medium(40);
        TRecovery facade;
        std::vector<std::unique_ptr<ScopedFakeAnalyserKind>> kinds;
        for (TFileSystemType type : {fsFAT, fsHFS, fsISO, fsNTFS, fsEXT2, fsExFAT})
            kinds.push_back(recordingKind(type, facade, medium, [type](TFakeAnalyser& a) {
                if (type == fsNTFS) a.preferredSize = 4096;
                if (type == fsHFS) a.preferredSize = 1000;
            }));
        ProbeCarver* carver = installCarver(facade, medium);
        ASSERT_TRUE(facade.setDisk(&medium));
        // Everything but EXT2/3.
        facade.enabledFileSystems = 0xFFFu & ~(1u << fsEXT2);
        facade.scanType = c.type;
        facade.mimeFilter = "image/*";
        facade.setOption(false, SignaturePreselection);

        facade.doScan();

        std::vector<std::string> begins, ends;
        for (const std::string& who : c.order) {
            begins.push_back("scanBegin " + who);
            ends.push_back("scanEnd " + who);
        }
        EXPECT_EQ(eventsStartingWith("scanBegin"), begins);
        EXPECT_EQ(eventsStartingWith("scanEnd"), ends);
        // Every analyser but the carver lives for one scan.
        std::vector<std::string> destroyed;
        for (size_t i = 1; i < c.order.size(); ++i) destroyed.push_back("destroy " + c.order[i]);
        EXPECT_EQ(eventsStartingWith("destroy"), destroyed);
        EXPECT_EQ(facade.rawAnalyser.get(), carver);
        EXPECT_EQ(carver->mimeFilters, std::vector<std::string>{"image/*"});
        EXPECT_EQ(carver->sigPreselection, 0);

        ASSERT_EQ(carverVisits.size(), 40u);
        for (const Visit& v : carverVisits) {
            const int64_t left = 40 * 512 - v.ofs;
            EXPECT_EQ(v.size, left < 4096 ? left : 4096) << "block " << v.diskBlock;
            EXPECT_TRUE(v.bytesMatch) << "block " << v.diskBlock;
        }
        EXPECT_TRUE(logger.contains("analyseSize: 4096"));
    }
}

TEST_F(ScanTest, AnalyserExceptionsAreCountedAndTheScanGoesOn) {
    TMemoryDisk medium(32);
    TRecovery facade;
    auto failing = std::make_unique<ScopedFakeAnalyserKind>(fsFAT, fakeLog, [](TFakeAnalyser& a) { a.throwInScan = true; });
    auto working = recordingKind(fsNTFS, facade, medium);
    ProbeCarver* carver = installCarver(facade, medium);
    carver->throwInScanEnd = true;
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x40 | 0x1 | 0x10;
    facade.scanType = scanDeletedFiles;

    facade.doScan();

    EXPECT_EQ(carverVisits.size(), 32u);
    EXPECT_EQ(fsVisits.size(), 32u);
    EXPECT_EQ(facade.fatalErrorCounter.load(), 32u + 1u);
    EXPECT_TRUE(logger.contains("Scan Exception in analyser: TFakeAnalyser"));
    EXPECT_TRUE(logger.contains("Exception in scanEnd (FakeRawAnalyser)"));
    EXPECT_EQ(eventsStartingWith("scanEnd"), (std::vector<std::string>{"scanEnd Raw", "scanEnd NTFS", "scanEnd FAT"}));
}

TEST_F(ScanTest, WhenEveryAnalyserIsFinishedTheLoopEndsAtTheNextBlock) {
    TMemoryDisk medium(64);
    TRecovery facade;
    ProbeCarver* carver = installCarver(facade, medium);
    carver->onScan = [&](ProbeCarver& self) {
        carverVisits.push_back(observe(facade, medium));
        if (facade.ScanDiskBlock == 5) self.finished = true;
    };
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x40;
    facade.doScan();
    EXPECT_EQ(carverVisits.size(), 6u);
    // Block 6 finds nothing to do; the loop ends after advancing past it.
    EXPECT_TRUE(logger.contains("end of scan; ScanCanTerminate=1, ScanEngineBlock=7"));
    EXPECT_EQ(fakeLog->count("scanEnd Raw"), 1);
    // Neither a cancel nor a stop request: no stop position.
    EXPECT_EQ(facade.scanStoppedAtOfs, -1);
}

TEST_F(ScanTest, AnUnreadableChunkIsLeftOutForTheAnalysersAndCounted) {
    TMemoryDisk medium(64);
    TRecovery facade;
    // Cache lines of 8 blocks; blocks 16 to 23 (one whole line) cannot be read, and are not zero-filled
    // on later reads either.
    for (auto& sizes : facade.cacheSizes) sizes = {65536, 4096};
    facade.setOption(false, AutoSkipBadBlocks);
    medium.failBlocks(16, 23);
    installCarver(facade, medium);
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x40;

    facade.doScan();

    std::vector<int64_t> expected;
    for (int64_t b = 0; b < 64; ++b)
        if (b < 16 || b > 23) expected.push_back(b);
    EXPECT_EQ(blocksOf(carverVisits), expected);
    for (const Visit& v : carverVisits) EXPECT_TRUE(v.bytesMatch) << "block " << v.diskBlock;
    EXPECT_EQ(facade.scanReadErrorCount, 8u);
    EXPECT_EQ(facade.fatalErrorCounter.load(), 0u);
    EXPECT_TRUE(logger.contains("ScanReadErrorCounter: 8"));
}

// A cancel while the cache's line is read around unreadable blocks ends the scan there: the read the cancel cut
// short is no read error, and nothing behind it is read. The blocks it left untried do not count as unreadable,
// also where the scan read nothing else (the medium is not said to be unreadable as a whole).
TEST_F(ScanTest, ACancelAmongUnreadableBlocksEndsTheScanWithoutAReadError) {
    for (const int64_t firstBad : {16, 0}) {
        SCOPED_TRACE(firstBad);
        carverVisits.clear();
        TMemoryDisk medium(64);
        TRecovery facade;
        RecordingListener listener;
        facade.listener = &listener;
        // The user presses Cancel once a read has failed.
        listener.hook = [&](const RecordingListener::Call& call) {
            if (call.event == "onProgress" && medium.calls().failedReads > 0) listener.progressAnswer = false;
        };
        for (auto& sizes : facade.cacheSizes) sizes = {65536, 4096};
        medium.failBlocks(firstBad, firstBad + 7);
        installCarver(facade, medium);
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = 0x40;

        facade.doScan();

        std::vector<int64_t> expected;
        for (int64_t b = 0; b < firstBad; ++b) expected.push_back(b);
        EXPECT_EQ(blocksOf(carverVisits), expected);
        // The line's read failed once; asked then, the user's answer ends it.
        EXPECT_EQ(medium.calls().failedReads, 1);
        EXPECT_EQ(facade.scanReadErrorCount, 0u);
        EXPECT_EQ(facade.scanStoppedAtOfs, firstBad * 512);
        EXPECT_EQ(medium.badBlockTable().Count(), 0);
        EXPECT_FALSE(facade.scanMediumUnreadable);
        EXPECT_FALSE(logger.contains("nothing of the medium could be read"));
    }
}

// A file-system reader beside the carver gets its chunks read carefully: every good block among bad ones is in them,
// also where the carver's passing reads stepped over it (they may leave it as zeros for the carver); only the blocks
// that fail are zeros.
TEST_F(ScanTest, AReaderBesideTheCarverGetsEveryBlockThatReadsInItsChunks) {
    TMemoryDisk medium(1024);
    TRecovery facade;
    for (auto& sizes : facade.cacheSizes) sizes = {1048576, 65536};  // lines of 128 blocks
    // Ten times: 9 bad blocks, a good one (inside a step of the passing reads whose far end fails), 11 bad ones.
    std::set<int64_t> bad;
    for (int64_t i = 0; i < 10; ++i) {
        const int64_t base = 100 + 40 * i;
        medium.failBlocks(base, base + 8);
        medium.failBlocks(base + 10, base + 20);
        for (int64_t b = base; b <= base + 20; ++b)
            if (b != base + 9) bad.insert(b);
    }
    installCarver(facade, medium);
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = (1u << fsRaw) | (1u << fsFAT);
    // The chunks as the reader got them, block by block.
    std::map<int64_t, bool> readerBlocks;
    auto recorder = recordingKind(fsFAT, facade, medium, [&](TFakeAnalyser& a) {
        a.onScan = [&](TFakeAnalyser&) {
            const auto* data = static_cast<const uint8_t*>(facade.dataBlock->memory());
            for (int32_t at = 0; at < facade.dataBlock->getSize(); at += 512) {
                const int64_t block = (facade.ScanDiskOfs + at) / 512;
                readerBlocks[block] = std::equal(data + at, data + at + 512, medium.bytes().begin() + block * 512);
            }
        };
    });

    facade.doScan();

    ASSERT_EQ(readerBlocks.size(), 1024u);
    for (const auto& [block, same] : readerBlocks) EXPECT_EQ(same, !bad.contains(block)) << "block " << block;
}

// Chunks larger than a block cross the ends of the cache's lines: each still holds the medium's bytes at its
// offset, and one that reaches into an unreadable line is left out, as are the chunks inside that line.
TEST_F(ScanTest, ChunksAcrossCacheLinesHoldTheMediumsBytes) {
    const struct Case {
        const char* what;
        int64_t failFirst, failLast;
    } cases[] = {{"every block readable", -1, -1}, {"blocks 16 to 23 unreadable", 16, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carverVisits.clear();
        TMemoryDisk medium(64);
        TRecovery facade;
        for (auto& sizes : facade.cacheSizes) sizes = {65536, 4096};  // lines of 8 blocks
        facade.setOption(false, AutoSkipBadBlocks);
        if (c.failFirst >= 0) medium.failBlocks(c.failFirst, c.failLast);
        installCarver(facade, medium)->preferredSize = 6 * 512;
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = 0x40;
        facade.doScan();

        std::vector<int64_t> expected;
        for (int64_t b = 0; b < 64; ++b)
            if (c.failFirst < 0 || b + 5 < c.failFirst || b > c.failLast) expected.push_back(b);
        EXPECT_EQ(blocksOf(carverVisits), expected);
        for (const Visit& v : carverVisits) {
            EXPECT_TRUE(v.bytesMatch) << "block " << v.diskBlock;
            EXPECT_EQ(v.size, std::min<int64_t>(6, 64 - v.diskBlock) * 512) << "block " << v.diskBlock;
        }
    }
}

// Behind a chunk the analysers may read on in memory (dataBlockReadable): the rest of the cache line it borrows,
// or of the join of two lines. Those bytes must be the medium's, from the chunk's start on; lines of 8 blocks
// and chunks of 6 give chunks inside a line and chunks across a line's end.
TEST_F(ScanTest, TheBytesReadableBehindAChunkAreTheMediums) {
    TMemoryDisk medium(64);
    TRecovery facade;
    for (auto& sizes : facade.cacheSizes) sizes = {65536, 4096};  // lines of 8 blocks
    ProbeCarver* carver = installCarver(facade, medium);
    carver->preferredSize = 6 * 512;
    std::vector<std::pair<int64_t, int64_t>> readable;  // block, readable bytes
    int mismatches = 0;
    carver->onScan = [&](ProbeCarver&) {
        const int64_t bytes = facade.dataBlockReadable();
        readable.emplace_back(facade.ScanDiskBlock, bytes);
        const int64_t start = facade.ScanDiskOfs + medium.getPhysicalBlockOfs();
        const std::vector<uint8_t>& disk = medium.bytes();
        if (bytes < facade.dataBlock->getSize() || start + bytes > static_cast<int64_t>(disk.size()) ||
            std::memcmp(facade.dataBlock->memory(), disk.data() + start, static_cast<size_t>(bytes)) != 0)
            ++mismatches;
    };
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x40;
    facade.doScan();

    EXPECT_EQ(mismatches, 0);
    ASSERT_EQ(readable.size(), 64u);
    // Inside the first line: to its end. Across the end of line 1 (blocks 8-15): the join, up to one chunk
    // behind that end. The disk's last blocks: to the disk's end.
    EXPECT_EQ(readable[0].second, 8 * 512);
    EXPECT_EQ(readable[1].second, 7 * 512);
    EXPECT_EQ(readable[11].second, (16 + 6 - 11) * 512);
    EXPECT_EQ(readable[63].second, 512);
    // Outside a scan, a chunk set by hand is only its own bytes.
    std::vector<uint8_t> bytes(1024, 1);
    facade.dataBlock->setPtr(bytes.data(), 1024, 1);
    EXPECT_EQ(facade.dataBlockReadable(), 1024);
    facade.dataBlock->setPtr(nullptr, 0, 0);
}

// An analyser that tells, from the bytes behind its chunk, that it would pass the next blocks over sets its
// quietUntil: the scan hands it no chunk that starts before that offset, reads no cache line that no analyser
// takes a chunk of, and still walks the whole range (its end, its percent limit, its count of bytes scanned).
// A new scan starts with every analyser taking chunks again.
TEST_F(ScanTest, BlocksAnAnalyserPassesOverAreNeitherHandedToItNorRead) {
    const struct Case {
        const char* name;
        int64_t diskBlocks;
        uint8_t endPercent;
        int64_t at;           // the block at which the carver names the offset
        int64_t quietUntil;   // the offset
        std::vector<int64_t> beforeQuiet;  // the visits up to the one that names the offset
        int64_t resumeAt;     // the first block handed over again (-1: none)
        const char* endLine;
    } cases[] = {
        {"a stretch inside the disk", 64, 0, 2, 20 * 512, {0, 1, 2}, 20, "ScanEngineBlock=64, scanDiskBlock=64"},
        {"an offset inside a block", 64, 0, 2, 20 * 512 + 100, {0, 1, 2}, 21, "ScanEngineBlock=64, scanDiskBlock=64"},
        {"the rest of a 2 MiB disk", 4096, 0, 0, INT64_MAX, {0}, -1, "ScanEngineBlock=4096, scanDiskBlock=4096"},
        {"past the percent range's end", 1000, 50, 0, 700 * 512, {0}, -1, "ScanEngineBlock=500, scanDiskBlock=500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryDisk medium(c.diskBlocks);
        TRecovery facade;
        for (auto& sizes : facade.cacheSizes) sizes = {65536, 4096};  // lines of 8 blocks
        ProbeCarver* carver = installCarver(facade, medium);
        carver->onScan = [&](ProbeCarver& self) {
            carverVisits.push_back(observe(facade, medium));
            if (facade.ScanDiskBlock == c.at) self.quietUntil = c.quietUntil;
        };
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = 0x40;
        facade.scanParams->scanRangeEndPercent = c.endPercent;
        for (int scan = 0; scan < 2; ++scan) {
            SCOPED_TRACE(scan == 0 ? "first scan" : "second scan");
            carverVisits.clear();
            medium.resetCounters();
            facade.doScan();

            std::vector<int64_t> expected = c.beforeQuiet;
            const int64_t last = c.endPercent > 0 ? c.diskBlocks * c.endPercent / 100 - 1 : c.diskBlocks - 1;
            for (int64_t b = c.resumeAt; c.resumeAt >= 0 && b <= last; ++b) expected.push_back(b);
            EXPECT_EQ(blocksOf(carverVisits), expected);
            for (const Visit& v : carverVisits) EXPECT_TRUE(v.bytesMatch) << "block " << v.diskBlock;
            // Only the lines that hold a chunk handed over are read.
            std::set<int64_t> linesRead, linesNeeded;
            for (const TMemoryDisk::DeviceRead& r : medium.readLog()) linesRead.insert(r.startBlock / 8);
            for (int64_t b : expected) linesNeeded.insert(b / 8);
            EXPECT_EQ(linesRead, linesNeeded);
            EXPECT_EQ(facade.bytesScanned, static_cast<uint64_t>(last + 1) * 512);
            EXPECT_TRUE(logger.contains(std::string("end of scan; ScanCanTerminate=0, ") + c.endLine));
            logger.sink().clear();
        }
    }
}

TEST_F(ScanTest, AMediumOfWhichNothingCanBeReadIsToldApartFromADamagedOne) {
    struct Case {
        const char* name;
        int64_t failFirst, failLast;  // failing blocks of a 64-block medium
        bool unreadable;
    } cases[] = {
        {"every block fails (a medium removed after it was listed)", 0, 63, true},
        {"one line fails", 16, 23, false},
        {"only the last cache line reads", 0, 55, false},
        {"nothing fails", -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryDisk medium(64);
        if (c.failFirst >= 0) medium.failBlocks(c.failFirst, c.failLast);
        TRecovery facade;
        for (auto& sizes : facade.cacheSizes) sizes = {65536, 4096};
        installCarver(facade, medium);
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = 0x40;
        facade.doScan();
        EXPECT_EQ(facade.scanMediumUnreadable, c.unreadable);
        // Scanned again, the failing areas are known bad and come back as zeros without a failed read: still
        // nothing of the medium was read.
        facade.doScan();
        EXPECT_EQ(facade.scanMediumUnreadable, c.unreadable);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Events, progress and cancel

TEST_F(ScanTest, ThroughTheWorkerTheEventsComeInOrderAndACancelStillEndsEveryAnalyser) {
    ManualDispatcher dispatcher;
    FakeWallClock clock;
    RecordingListener listener;
    TMemoryDisk medium(64);
    TRecovery facade;
    auto fat = recordingKind(fsFAT, facade, medium);
    ProbeCarver* carver = installCarver(facade, medium);
    // Each block takes 300 ms: the progress check at block 8 is the first after 2 seconds. The user has pressed
    // Cancel once the walk is under way.
    carver->onScan = [&](ProbeCarver&) {
        carverVisits.push_back(observe(facade, medium));
        clock.advanceMs(300);
        listener.progressAnswer = false;
    };
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x41;
    facade.listener = &listener;

    TRecoveryThread* worker = facade.startScan();
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }));

    std::vector<std::string> events;
    for (const RecordingListener::Call& call : listener.calls()) {
        if (call.event == "onTranslate") continue;
        EXPECT_TRUE(call.onMainThread) << call.event;
        std::string e = call.event;
        if (call.event == "onRecoveryInfoMsg") e += " " + call.text;
        if (call.event == "onProgress") e += call.percent < 0 ? " -1" : " %";
        events.push_back(e);
    }
    const std::vector<std::string> expected = {
        "onProgress -1",
        "onScanPrepared",
        "onRecoveryInfoMsg <analyserScanBegin>",
        "onRecoveryInfoMsg <scanning>",
        "onScanPrepared",
        "onProgress %",
        "onScanPrepared",
        "onRecoveryInfoMsg <analyserScanEnd>",
        "onRecoveryInfoMsg <done>",
        "onRecoveryThreadFinished",
    };
    EXPECT_EQ(events, expected);
    // Cancelled at the progress check of block 8: the analysers' scanEnd learns that the walk stopped behind it.
    EXPECT_EQ(carverVisits.size(), 9u);
    EXPECT_EQ(fsVisits.size(), 9u);
    EXPECT_EQ(facade.scanStoppedAtOfs, 9 * 512);
    EXPECT_TRUE(logger.contains("fireProgressEvent: cancel"));
    EXPECT_EQ(eventsStartingWith("scanEnd"), (std::vector<std::string>{"scanEnd Raw", "scanEnd FAT"}));
    EXPECT_EQ(facade.rawAnalyser.get(), carver);
    EXPECT_EQ(fakeLog->count("destroy Raw"), 0);
    ASSERT_NE(facade.getRootItem(), nullptr);
    EXPECT_EQ(facade.getRootItem()->name, "<Deleted>");
}

// On the worker, with a clock that never advances (the two seconds of the progress pacing never pass), a scan of
// a patterned medium of the given blocks whose carver, at block 10, waits until the scan is asked to stop, then
// says, when quietAfterwards is set, that it passes every later block over. Its visits land in carverVisits.
void ScanTest::scanStoppedAtBlock10(int64_t blocks, bool quietAfterwards) {
    ManualDispatcher dispatcher;
    FakeWallClock clock;
    TMemoryDisk medium(blocks);
    TRecovery facade;
    ProbeCarver* carver = installCarver(facade, medium);
    std::atomic<bool> reached{false};
    carver->onScan = [&](ProbeCarver& self) {
        carverVisits.push_back(observe(facade, medium));
        if (facade.ScanDiskBlock != 10) return;
        reached = true;
        TRecoveryThread* worker = TRecoveryThread::current();
        for (int i = 0; i < 2000 && !worker->terminated(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (quietAfterwards) self.quietUntil = INT64_MAX;
    };
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x40;
    ASSERT_NE(facade.startScan(), nullptr);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return reached.load(); }));
    facade.waitForActiveRecoveryThread();
    stoppedAtOfs = facade.scanStoppedAtOfs;
}

TEST_F(ScanTest, AStopRequestEndsTheScanAtItsNextProgressCheckWithoutWaitingForTheClock) {
    scanStoppedAtBlock10(256, false);

    // Checks come every 4096 bytes: the one after block 16.
    EXPECT_EQ(carverVisits.size(), 17u);
    EXPECT_EQ(stoppedAtOfs, 17 * 512);
    EXPECT_TRUE(logger.contains("stop requested"));
    EXPECT_EQ(fakeLog->count("scanEnd Raw"), 1);
}

// Over blocks that every analyser passes over the clock is consulted once per MiB: a stop request made while the
// scan walks over them ends it at the next MiB.
TEST_F(ScanTest, AStopRequestEndsAWalkOverBlocksPassedOverAtTheNextMiB) {
    scanStoppedAtBlock10(8192, true);

    EXPECT_EQ(carverVisits.size(), 11u);
    EXPECT_TRUE(logger.contains("stop requested"));
    EXPECT_TRUE(logger.contains("end of scan; ScanCanTerminate=0, ScanEngineBlock=2048,"));
}

// ---------------------------------------------------------------------------------------------------------
// Skips

TEST_F(ScanTest, ASkipMovesTheScanToTheBlockAfterTheOneHoldingTheOffset) {
    struct Case {
        const char* name;
        int64_t atBlock;
        int64_t target;
        int64_t nextBlock;
    };
    const Case cases[] = {
        {"the end of a file three blocks on", 10, 13 * 512 + 100, 14},
        {"an offset inside the current block", 10, 10 * 512 + 7, 11},
        {"a block start minus one block, to scan that block next", 10, 20 * 512 - 512, 20},
        {"backwards: no skip", 10, 3 * 512, 11},
        {"behind the disk's end: the scan ends", 10, 1000 * 512, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carverVisits.clear();
        logger.sink().clear();
        TMemoryDisk medium(64);
        TRecovery facade;
        ProbeCarver* carver = installCarver(facade, medium);
        carver->onScan = [&](ProbeCarver&) {
            carverVisits.push_back(observe(facade, medium));
            if (facade.ScanDiskBlock == c.atBlock) facade.skipScanToOfs(c.target);
        };
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = 0x40;
        facade.doScan();

        std::vector<int64_t> blocks = blocksOf(carverVisits);
        auto at = std::find(blocks.begin(), blocks.end(), c.atBlock);
        ASSERT_NE(at, blocks.end());
        if (c.nextBlock < 0) {
            EXPECT_EQ(at + 1, blocks.end());
        } else {
            ASSERT_NE(at + 1, blocks.end());
            EXPECT_EQ(at[1], c.nextBlock);
            EXPECT_EQ(blocks.back(), 63);
        }
        EXPECT_EQ(logger.contains("not skipped"), c.target < c.atBlock * 512);
    }
}

// An analyser that moves the scan moves the walk, not the chunk: the analysers after it in the list are handed
// the chunk at the chunk's own position (its bytes and its offset agree), and the walk goes on from the
// furthest position any of them asked for.
TEST_F(ScanTest, TheAnalysersBehindASkipSeeTheChunkAtItsOwnOffset) {
    const struct Case {
        const char* name;
        int64_t carverTarget;
        int64_t readerTarget;  // -1: the analyser behind the carver does not skip
        int64_t nextBlock;
    } cases[] = {
        {"the carver skips", 13 * 512 + 100, -1, 14},
        {"the analyser behind it skips further", 13 * 512, 20 * 512, 21},
        {"the analyser behind it skips less", 20 * 512, 13 * 512, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carverVisits.clear();
        fsVisits.clear();
        TMemoryDisk medium(64);
        TRecovery facade;
        auto fat = recordingKind(fsFAT, facade, medium, [&](TFakeAnalyser& a) {
            a.onScan = [&](TFakeAnalyser&) {
                fsVisits.push_back(observe(facade, medium));
                if (facade.ScanDiskBlock == 10 && c.readerTarget >= 0) facade.skipScanToOfs(c.readerTarget);
            };
        });
        ProbeCarver* carver = installCarver(facade, medium);
        carver->onScan = [&](ProbeCarver&) {
            carverVisits.push_back(observe(facade, medium));
            if (facade.ScanDiskBlock == 10) facade.skipScanToOfs(c.carverTarget);
        };
        ASSERT_TRUE(facade.setDisk(&medium));
        facade.enabledFileSystems = 0x41;
        facade.doScan();

        std::vector<int64_t> expected;
        for (int64_t b = 0; b <= 10; ++b) expected.push_back(b);
        for (int64_t b = c.nextBlock; b < 64; ++b) expected.push_back(b);
        EXPECT_EQ(blocksOf(carverVisits), expected);
        EXPECT_EQ(blocksOf(fsVisits), expected);
        for (const Visit& v : fsVisits) {
            EXPECT_EQ(v.ofs, v.diskBlock * 512) << "block " << v.diskBlock;
            EXPECT_TRUE(v.bytesMatch) << "block " << v.diskBlock;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The quick-scan list

std::vector<std::pair<int64_t, int64_t>> pairsOf(const TRecordVector<TScanRange>& ranges) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const TScanRange& r : ranges) out.emplace_back(r.first, r.last);
    return out;
}

void addPartition(TDisk& disk, int64_t first, int64_t last) {
    std::unique_ptr<TDisk> p = std::make_unique<TPartition>("p" + std::to_string(first), &disk, first, last);
    ASSERT_TRUE(disk.addPartition(p));
}

TEST_F(ScanTest, TheQuickScanListCoversTheGapsBetweenPartitions) {
    using Ranges = std::vector<std::pair<int64_t, int64_t>>;
    struct Case {
        const char* name;
        int64_t blockCount;
        std::vector<std::pair<int64_t, int64_t>> partitions;  // in any order
        Ranges expected;
    };
    // 4096 blocks of 512 bytes are 2 MiB.
    const Case cases[] = {
        {"no partitions", 100000, {}, {}},
        {"one partition in the middle", 2000000, {{2048, 1000000}},
         {{0, 2047}, {1000001, 1004096}, {1995904, 1999999}}},
        {"a gap of exactly two windows is small", 20000, {{8192, 10000}, {18193, 19999}},
         {{0, 8191}, {10001, 18192}}},
        {"a gap of two windows and one block is wide", 20000, {{8193, 19999}}, {{0, 4095}, {4097, 8192}}},
        {"a partition inside another: no range, the next gap starts behind it", 30000,
         {{5000, 6000}, {1000, 9000}}, {{0, 999}, {6001, 10096}, {25904, 29999}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryDisk disk(std::vector<uint8_t>{}, 512);
        disk.setBlockCount(c.blockCount);
        for (const auto& [first, last] : c.partitions) addPartition(disk, first, last);
        TRecovery facade;
        TRecordVector<TScanRange> ranges;
        ranges.push({7, 7});
        facade.createQuickScanList(&disk, ranges);
        EXPECT_EQ(pairsOf(ranges), c.expected);
    }
}

TEST_F(ScanTest, AQuickLostVolumeScanVisitsExactlyTheQuickScanRanges) {
    // Blocks of 4096 bytes: 512 blocks make the 2 MiB window.
    TMemoryDisk medium(4000, 4096);
    addPartition(medium, 1000, 1499);
    addPartition(medium, 2700, 2999);
    quickLostVolumeScan(medium);

    // Ranges: the small gap 0..999 whole, both windows of the wide gap 1500..2699, the small gap 3000..3999.
    std::vector<int64_t> expected;
    for (int64_t b = 0; b <= 999; ++b) expected.push_back(b);
    for (int64_t b = 1500; b <= 2011; ++b) expected.push_back(b);
    for (int64_t b = 2188; b <= 2699; ++b) expected.push_back(b);
    for (int64_t b = 3000; b <= 3999; ++b) expected.push_back(b);
    EXPECT_EQ(blocksOf(fsVisits), expected);
    for (const Visit& v : fsVisits) EXPECT_EQ(v.ofs, v.diskBlock * 4096);
}

TEST_F(ScanTest, AQuickScanEndsAfterItsLastRange) {
    // One wide gap before the only partition, which reaches the disk's end.
    TMemoryDisk medium(6000, 4096);
    addPartition(medium, 2000, 5999);
    quickLostVolumeScan(medium);
    std::vector<int64_t> expected;
    for (int64_t b = 0; b <= 511; ++b) expected.push_back(b);
    for (int64_t b = 1488; b <= 1999; ++b) expected.push_back(b);
    EXPECT_EQ(blocksOf(fsVisits), expected);
    EXPECT_TRUE(logger.contains("end of scan; ScanCanTerminate=1, ScanEngineBlock=2000"));
    // The partition was never walked: the analysers learn that the walk stopped at its start.
    EXPECT_EQ(stoppedAtOfs, 2000 * 4096);
}

// ---------------------------------------------------------------------------------------------------------
// Block-offset detection

// A disk image whose FAT boot sector lies 16 bytes into block 0.
std::vector<uint8_t> ImageWithShiftedFatBootSector(int64_t blocks) {
    std::vector<uint8_t> bytes = TMemoryDisk::Pattern(0, static_cast<size_t>(blocks) * 512);
    uint8_t* boot = bytes.data() + 16;
    const uint8_t head[] = {0xEB, 0x58, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
    std::memcpy(boot, head, sizeof head);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    return bytes;
}

TEST_F(ScanTest, BlockOffsetDetectionFindsAFatBootSector16BytesIn) {
    TMemoryDisk medium(ImageWithShiftedFatBootSector(256), 512);
    medium.setPhysicalBlockSize(512);
    TRecovery facade;
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.blockOffsetDetection(facade.disk);
    EXPECT_EQ(facade.disk->getPhysicalBlockOfs(), 16u);
    EXPECT_EQ(medium.getPhysicalBlockOfs(), 16u);
    EXPECT_TRUE(logger.contains("FAT bootsector at scanBlk=0, ofs=16 found. Stopping detection."));
    EXPECT_TRUE(logger.contains("Block offset detection result: stopped at scanBlk=0. Bestofs=16"));
    EXPECT_FALSE(facade.cancelled.load());
}

TEST_F(ScanTest, RecordsAtOneOffsetWinOnceAThirdOfTheDetectionRangeIsPassed) {
    // "FILE" records at offset 0 of every fourth block, one stray "INDX" at offset 100.
    const int64_t blocks = 3000;
    std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * 512, 0);
    for (int64_t b = 0; b < blocks; b += 4) std::memcpy(bytes.data() + b * 512, "FILE", 4);
    std::memcpy(bytes.data() + 5 * 512 + 100, "INDX", 4);
    TMemoryDisk medium(std::move(bytes), 512);
    TRecovery facade;
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 1u << fsNTFS;
    facade.blockOffsetDetection(facade.disk);
    EXPECT_EQ(medium.getPhysicalBlockOfs(), 0u);
    // The first record behind block 1000 (detectBlkCnt 3000 div 3) decides.
    EXPECT_TRUE(logger.contains("Block offset detection result: stopped at scanBlk=1004. Bestofs=0"));
    EXPECT_TRUE(logger.contains("Offset=100, hits=1"));
}

TEST_F(ScanTest, TheScanDetectsTheOffsetBeforeMountingAndReadsWithIt) {
    TMemoryDisk medium(ImageWithShiftedFatBootSector(256), 512);
    medium.setPhysicalBlockSize(512);
    // The FAT kind mounts only when block 0 starts with the boot sector.
    ScopedFakeVolumeKind fat(fsFAT, false, fakeLog, [](TFakeVolume& v) {
        uint8_t block[512];
        v.mounts = v.disk->readBlocks(1, block, 0) && block[0] == 0xEB && block[1] == 0x58;
    });
    TRecovery facade;
    // Lines of 8 blocks. The disk shifts every block 16 bytes on, so its last block cannot be read whole
    // and the line that holds it fails: the analysers see blocks 0 to 247.
    for (auto& sizes : facade.cacheSizes) sizes = {65536, 4096};
    installCarver(facade, medium);
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x41;
    facade.setOption(true, BlockOffsetDetection);

    facade.doScan();

    EXPECT_EQ(medium.getPhysicalBlockOfs(), 16u);
    EXPECT_TRUE(facade.analyseVolume->hasFlag(TVolume::flag_mountSuccess));
    std::vector<int64_t> expected;
    for (int64_t b = 0; b < 248; ++b) expected.push_back(b);
    EXPECT_EQ(blocksOf(carverVisits), expected);
    for (const Visit& v : carverVisits) EXPECT_TRUE(v.bytesMatch) << "block " << v.diskBlock;
}

TEST_F(ScanTest, ACancelDuringBlockOffsetDetectionEndsTheScanBeforeMounting) {
    RecordingListener listener;
    listener.progressAnswer = false;
    TMemoryDisk medium(4000);
    ScopedFakeVolumeKind fat(fsFAT, true, fakeLog);
    TRecovery facade;
    installCarver(facade, medium);
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x41;
    facade.setOption(true, BlockOffsetDetection);
    facade.listener = &listener;

    facade.doScan();

    EXPECT_TRUE(facade.cancelled.load());
    EXPECT_EQ(fakeLog->count("mount FAT"), 0);
    EXPECT_EQ(fakeLog->count("scanBegin Raw"), 0);
    EXPECT_TRUE(carverVisits.empty());
    EXPECT_EQ(listener.count("onProgress"), 1u);
    EXPECT_EQ(medium.getPhysicalBlockOfs(), 0u);
    EXPECT_EQ(facade.getRootItem(), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// The found-object counter

TEST_F(ScanTest, FoundObjectsAreCountedByKind) {
    TMemoryDisk medium(16);
    TMemoryDisk lostPartition(4);
    TRecovery facade;
    TFakeVolume volume(&medium, facade.scanParams.get());
    std::unique_ptr<TFakeVolumeItem> file(TFakeVolumeItem::File("a.jpg", &volume));
    TFakeVolumeItem folder("dir", true, &volume);
    FolderRecord fatDir("TFATDir"), indexBlock("TRcvdIndxBlk"), inode("TEXT2Inode");
    FileRecord fileRecord("TFileRecord");
    NamedObject other("TSomethingElse"), lookalike("TFileRecord"), folderLookalike("TRcvdIndxBlk");
    auto kind = std::make_unique<ScopedFakeAnalyserKind>(fsFAT, fakeLog, [&](TFakeAnalyser& a) {
        a.toReport = {file.get(), &folder,     &lostPartition, &volume, &fatDir,         &indexBlock,
                      &inode,     &fileRecord, &other,         &lookalike, &folderLookalike};
    });
    ASSERT_TRUE(facade.setDisk(&medium));
    facade.enabledFileSystems = 0x1;
    facade.statistic->TotalFilesFound = 99;  // cleared by the scan

    facade.doScan();

    const TRecoveryStatistic& st = *facade.statistic;
    EXPECT_EQ(st.TotalFilesFound, 2u);
    EXPECT_EQ(st.TotalFoldersFound, 4u);
    EXPECT_EQ(st.TotalDisksFound, 1u);
    EXPECT_EQ(st.TotalVolumesFound, 1u);
    EXPECT_EQ(st.TotalBytesFound, 0u);
    EXPECT_TRUE(logger.contains("TotalFoldersFound=4"));
    // An object of another class is counted nowhere, and says so, even under a record's name.
    TRecoveryStatistic scratch;
    EXPECT_FALSE(scratch.countFoundObject(&other));
    EXPECT_FALSE(scratch.countFoundObject(&lookalike));
    EXPECT_FALSE(scratch.countFoundObject(&folderLookalike));
    EXPECT_TRUE(scratch.countFoundObject(&fatDir));
    EXPECT_EQ(scratch.TotalFilesFound + scratch.TotalFoldersFound, 1u);
}

}  // namespace
