// A memory card with bad sectors, the way the program meets one: the road image of the carving fixtures,
// grown with a JPEG whose long scan crosses a bad area and with stretches of free space, served by a FUSE
// program whose reads fail in eight areas of 64 sectors (tests/support/faulty_drive.h), behind a read-only
// loop device whose kernel read-ahead is set to 0, 128 KiB and 2.5 MiB. The drive is found through the
// machine's drive list and scanned and saved through the facade.
//
// What must hold at every read-ahead: the bad-block list is exactly the eight areas (no good sector failed
// for a bad neighbour), every file away from the bad areas comes back byte for byte, the file that crosses a
// bad area is saved with zeros there and named as damaged with the count of unreadable bytes, and the drive
// sees not many more reads than in a scan of the same drive without bad sectors.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "carving/raw_analyser.h"
#include "disk/bad_block_man.h"
#include "disk/image_disk.h"
#include "disk/win_disk.h"
#include "disk/win_disk_manager.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"
#include "fs/fat/fat_volume.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/vector.h"
#include "tests/support/carving_image.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/mounted_image.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"
#include "tests/support/recording_listener.h"
#include "tests/support/scan_and_save.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "tests/support/win_disk_of.h"

namespace {

constexpr int64_t kBlock = 512;
constexpr int64_t kArea = 64;  // sectors of each bad area
constexpr int64_t kCleanEnd = 8192;  // sectors behind the last bad area

struct Layout {
    RoadImage road;
    std::vector<FaultyArea> bad;
    int64_t longJpegOffset = 0;
    std::vector<uint8_t> longJpeg;
};

// The road image, four bad areas over its files, then the long JPEG with a bad area inside its scan, then
// free space with three more areas, each after a long clean stretch.
Layout MakeLayout(const std::function<bool(const CarvingManifestEntry&)>& take) {
    Layout l;
    l.road = BuildRoadImage(take);
    const size_t n = l.road.placed.size();
    if (n < 5) return l;
    for (size_t k : {n / 5, 2 * n / 5, 3 * n / 5, 4 * n / 5})
        l.bad.push_back({l.road.placed[k].offset / kBlock + 1, kArea});
    TestImage& image = l.road.image;
    l.longJpegOffset = static_cast<int64_t>((image.size() / kBlock + 64) * kBlock);
    l.longJpeg = JpegWithLongScan(ReadCarvingFixture("jpeg/jfif.jpg"), 48 * 1024);
    image.put(static_cast<size_t>(l.longJpegOffset), l.longJpeg);
    l.bad.push_back({l.longJpegOffset / kBlock + 16, kArea});
    int64_t block = static_cast<int64_t>(image.size()) / kBlock + 64;
    for (int64_t stretch : {4096, 2048, 3000}) {
        block += stretch;
        l.bad.push_back({block, kArea});
    }
    // A clean end of 4 MiB.
    image.pad(kBlock, static_cast<size_t>((block + kArea + kCleanEnd) * kBlock));
    return l;
}

bool Touches(const std::vector<FaultyArea>& areas, int64_t offset, int64_t size) {
    const int64_t first = offset / kBlock;
    const int64_t last = (offset + std::max<int64_t>(size, 1) - 1) / kBlock;
    for (const FaultyArea& a : areas)
        if (a.first <= last && first < a.first + a.count) return true;
    return false;
}

class FailingDrive : public ::testing::Test {
protected:
    void SetUp() override {
        auto* carver = static_cast<TRawAnalyser*>(rec.rawAnalyser.get());
        ASSERT_NE(carver, nullptr);
        carver->setMimeFilter("*");
        layout = MakeLayout([&](const CarvingManifestEntry& e) {
            return e.mime == "-" || carver->mimeTypes().findByName(e.mime) != nullptr;
        });
        ASSERT_EQ(layout.bad.size(), 8u) << "the road image is missing";
        imagePath = dir.file("card.img");
        WriteFileBytes(imagePath, layout.road.image.bytes());
    }
    void TearDown() override {
        rec.waitForActiveRecoveryThread();
        rec.setDisk(nullptr);
    }

    std::map<int64_t, FoundAndSaved> scanAndSave(TDisk* disk, const std::string& folder) {
        return ScanAndSave(rec, dispatcher, list, disk, folder);
    }

    ScopedTestLogger log{LL_WARNING};
    ManualDispatcher dispatcher;
    ScopedDataWriteFolders folders;
    ScopedEngineKinds kinds;
    TempDir dir;
    TRecovery rec;
    Layout layout;
    std::string imagePath;
    TVector<TVolumeItem*> list{16};
};

TEST_F(FailingDrive, BadSectorsCostOnlyThemselvesAtEveryReadAhead) {
    QV_REQUIRE_FUSE();

    // The same drive without bad sectors: what a scan reads.
    uint64_t cleanReads = 0;
    {
        ScopedFaultyDrive clean(imagePath, dir.file("clean"), {.bad = {}, .slow = {}, .readAheadBytes = 128 * 1024});
        ASSERT_TRUE(clean.ok()) << clean.error();
        TWinDiskManager manager;
        TDisk* disk = DriveOf(manager, clean);
        ASSERT_NE(disk, nullptr) << clean.device() << " is not among the drives of this machine";
        struct Detach {
            TRecovery& rec;
            ~Detach() { rec.setDisk(nullptr); }
        } detach{rec};
        const uint64_t before = clean.stats().reads;
        scanAndSave(disk, dir.file("clean-saved"));
        cleanReads = clean.stats().reads - before;
        EXPECT_EQ(disk->badBlockTable().Count(), 0);
        rec.setDisk(nullptr);
    }

    for (int64_t readAhead : {int64_t{0}, int64_t{128 * 1024}, int64_t{2560 * 1024}}) {
        SCOPED_TRACE("read-ahead " + std::to_string(readAhead));
        const std::string tag = std::to_string(readAhead);
        ScopedFaultyDrive drive(imagePath, dir.file("fuse" + tag), {.bad = layout.bad, .slow = {}, .readAheadBytes = readAhead});
        ASSERT_TRUE(drive.ok()) << drive.error();
        TWinDiskManager manager;
        TDisk* disk = DriveOf(manager, drive);
        ASSERT_NE(disk, nullptr);
        struct Detach {
            TRecovery& rec;
            ~Detach() { rec.setDisk(nullptr); }  // before the drive list frees the disk
        } detach{rec};
        const uint64_t before = drive.stats().reads;
        const std::string folder = dir.file("saved" + tag);
        const std::map<int64_t, FoundAndSaved> found = scanAndSave(disk, folder);
        const uint64_t reads = drive.stats().reads - before;

        // The run's record (failed and untried blocks) is the bad sectors, no more and no less.
        std::vector<TBadBlockEntry> expected;
        for (const FaultyArea& a : layout.bad) expected.push_back({a.first, a.first + a.count - 1});
        std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.fromBlock < b.fromBlock; });
        std::vector<TBadBlockEntry> recorded;
        for (const TBadBlockEntry& e : disk->badBlockTable().entries()) {
            if (!recorded.empty() && recorded.back().toBlock + 1 == e.fromBlock)
                recorded.back().toBlock = e.toBlock;
            else
                recorded.push_back({e.fromBlock, e.toBlock});
        }
        EXPECT_EQ(recorded, expected);

        // Every file away from the bad areas, byte for byte: closed ends whole, open ends from their start.
        // A file that starts inside the extent carved for a damaged neighbour (one that crosses a bad area and
        // whose end the carver found only in the next file) is part of that item; at most one per bad area.
        auto swallowed = [&](int64_t offset) {
            for (const auto& [start, f] : found)
                if (start < offset && Touches(layout.bad, start, f.item->getSize()) &&
                    offset < start + f.item->getSize())
                    return true;
            return false;
        };
        const std::vector<uint8_t>& card = layout.road.image.bytes();
        int checked = 0;
        size_t swallowedCount = 0;
        for (const RoadFixture& p : layout.road.placed) {
            // A carved length may run a few bytes past the file, into what follows it on the card.
            const int64_t extent = std::max(p.entry.size, p.entry.carvedLength);
            if (p.entry.end == "none" || Touches(layout.bad, p.offset, extent)) continue;
            if (swallowed(p.offset)) {
                ++swallowedCount;
                continue;
            }
            SCOPED_TRACE(p.entry.path);
            auto it = found.find(p.offset);
            ASSERT_NE(it, found.end()) << "not found at block " << p.offset / kBlock;
            const std::vector<uint8_t> file = ReadFileBytes(it->second.path);
            if (p.entry.end == "closed") {
                ASSERT_EQ(static_cast<int64_t>(file.size()), p.entry.carvedLength);
                EXPECT_TRUE(std::equal(file.begin(), file.end(), card.begin() + p.offset));
            } else {
                const size_t common = std::min(file.size(), p.bytes.size());
                EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(common), file.begin()));
            }
            ++checked;
        }
        EXPECT_LE(swallowedCount, layout.bad.size());
        EXPECT_GT(checked, static_cast<int>(layout.road.placed.size()) / 2);

        // The JPEG across a bad area: its full length, zeros in the area, named as damaged.
        auto jpeg = found.find(layout.longJpegOffset);
        ASSERT_NE(jpeg, found.end());
        std::vector<uint8_t> expectedJpeg = layout.longJpeg;
        std::fill(expectedJpeg.begin() + 16 * kBlock, expectedJpeg.begin() + (16 + kArea) * kBlock, 0);
        EXPECT_EQ(ReadFileBytes(jpeg->second.path), expectedJpeg);
        const std::vector<std::string>& damaged = rec.saveParams->damagedFiles;
        EXPECT_NE(std::find(damaged.begin(), damaged.end(), jpeg->second.path + " (32768 bytes unreadable)"),
                  damaged.end());
        EXPECT_NE(rec.getOperationResult().message.find("(32768 bytes unreadable)"), std::string::npos)
            << rec.getOperationResult().message;

        // Not the rest of the disk in single sectors, nor one drive read per sector of careful reading: the clean
        // scan's reads and, for each bad area, less than half a cache line's sectors in reads. (The careful pass
        // over a failing request and the request after it ask for 2 x 1024 single blocks; they reach the drive
        // in chunks, and only the sectors of a chunk that fails are read alone.)
        const uint64_t lineBlocks = 512 * 1024 / kBlock;
        EXPECT_LE(reads, cleanReads + layout.bad.size() * lineBlocks / 2) << "clean: " << cleanReads;

        // A handle that met bad sectors reads in bulk again: the second half of the clean end, read again from
        // the drive in requests of 512 KiB, takes the reads that the drive's read-ahead makes of it, not one
        // per 4 KiB page.
        if (readAhead > 0) {
            ASSERT_TRUE(drive.setReadAhead(readAhead));  // also drops what the system's cache holds
            ASSERT_TRUE(disk->open(false));
            std::vector<uint8_t> buffer(1024 * kBlock);
            const uint64_t tailBefore = drive.stats().reads;
            const int64_t end = disk->getBlockCount();
            for (int64_t b = end - kCleanEnd / 2; b + 1024 <= end; b += 1024)
                EXPECT_TRUE(disk->readBlocks(1024, buffer.data(), b));
            disk->close();
            const uint64_t pages = static_cast<uint64_t>(kCleanEnd / 2 * kBlock / 4096);
            EXPECT_LT(drive.stats().reads - tailBefore, pages / 8) << "the clean end in " << pages << " pages";
        }

        RecordProperty("reads_" + tag, std::to_string(reads));
        RecordProperty("clean_reads", std::to_string(cleanReads));
        rec.setDisk(nullptr);
    }
}

}  // namespace

namespace {

// A card of 16 MiB whose area of 4000 slow bad sectors begins 2 MiB into the first request of a backup (8 MiB):
// every read that reaches the area fails, after 300 ms. Backup Media and a photo scan of it, each on a drive of its
// own (the area is met for the first time), reached through the drive list and as a node opened as an image file,
// behind a loop device that reads its file with direct I/O off (the mode in which the system's cache took 17 to
// 36 s over one request) and on. Cancel is pressed as soon as the operation's reads fail; from then to the end of the
// operation (its end steps included) it fails at most 3 more reads, however many bad sectors are left: no request
// waits on more than two failing reads, the rest of a short read is not asked for again, and the careful reads after
// it ask for the cancel. The bound is counted in the operation's own reads (the disk counts each read of the device it
// made that failed), not timed.
class SlowFailingDrive : public ::testing::TestWithParam<ScopedLoopDevice::Options::DirectIo> {
protected:
    static constexpr FaultyArea kArea{.first = 4096, .count = 4000, .waitMs = 300};

    // Starts the operation, presses Cancel at the first progress event after one of its reads of the disk failed, and
    // waits for its end: whether Cancel was pressed, and the reads of the disk that failed before and after.
    struct Outcome {
        bool pressed = false;
        int64_t failedBefore = 0;
        int64_t failedAfter = 0;
    };
    Outcome runAndCancel(const TDisk& disk, const std::function<TRecoveryThread*()>& start) {
        RecordingListener listener;
        const int64_t countedBefore = disk.getReadErrorCount();
        int64_t failedAtPress = -1;
        // The listener hears the operation on this thread, while the operation waits for it.
        listener.hook = [&](const RecordingListener::Call& call) {
            if (call.event != "onProgress" || failedAtPress >= 0 || disk.getReadErrorCount() == countedBefore) return;
            failedAtPress = disk.getReadErrorCount();
            listener.progressAnswer = false;
        };
        rec.listener = &listener;
        TRecoveryThread* worker = start();
        EXPECT_NE(worker, nullptr);
        EXPECT_TRUE(dispatcher.pumpUntil([&] { return worker == nullptr || worker->finished(); }, 600000));
        rec.listener = nullptr;
        if (failedAtPress < 0) return {};
        return {true, failedAtPress - countedBefore, disk.getReadErrorCount() - failedAtPress};
    }

    ScopedTestLogger log{LL_WARNING};
    ManualDispatcher dispatcher;
    ScopedDataWriteFolders folders;
    ScopedEngineKinds kinds;
    TempDir dir;
    TRecovery rec;
};

TEST_P(SlowFailingDrive, ACancelActsWithinSecondsTheFirstTimeTheAreaIsMet) {
    QV_REQUIRE_FUSE();
    const std::string image = dir.file("card.img");
    WriteFileBytes(image, TMemoryDisk::Pattern(0, 16 << 20));
    static_cast<TRawAnalyser*>(rec.rawAnalyser.get())->setMimeFilter("image/*");
    int run = 0;
    for (const bool listed : {true, false}) {
        for (const bool backup : {true, false}) {
            SCOPED_TRACE(std::string(listed ? "the drive list's drive" : "the node opened as an image file") +
                         (backup ? ", backup" : ", photo scan"));
            const std::string tag = std::to_string(run++);
            ScopedFaultyDrive drive(image, dir.file("fuse" + tag),
                                    {.bad = {kArea}, .slow = {kArea}, .readAheadBytes = 128 * 1024, .loopDirectIo = GetParam()});
            ASSERT_TRUE(drive.ok()) << drive.error();
            TWinDiskManager manager;
            TImageDisk node(drive.device());
            TDisk* disk = listed ? DriveOf(manager, drive) : &node;
            ASSERT_NE(disk, nullptr);
            struct Detach {
                TRecovery& rec;
                ~Detach() { rec.setDisk(nullptr); }  // before the drive list frees the disk
            } detach{rec};
            const Outcome o = runAndCancel(*disk, [&] {
                if (backup) return rec.startCreateImageFile(disk, dir.file("backup" + tag + ".img"));
                EXPECT_TRUE(rec.setDisk(disk));
                rec.scanType = scanDeletedFiles;
                rec.enabledFileSystems = 1u << fsRaw;
                rec.scanParams->usedBlockMode = 1;
                return rec.startScan();
            });
            ASSERT_TRUE(o.pressed) << "the operation ended before Cancel was pressed";
            EXPECT_GT(o.failedBefore, 0) << "the area was not met before Cancel was pressed";
            EXPECT_LE(o.failedAfter, 3);
            if (backup)
                EXPECT_EQ(rec.getOperationResult().outcome, TOperationOutcome::Cancelled);
            else
                EXPECT_GE(rec.scanStoppedAtOfs, 0) << "the walk was not cut short";
            RecordProperty("failed_after_cancel_" + tag, std::to_string(o.failedAfter));
        }
    }
}

// Requests over the same area on a drive that takes 128 KiB a command, as card readers do. The first request of a
// backup (8 MiB) fails after one failing command, where it would wait on one for each 128 KiB of the area (16). In a
// stream of requests of 1 MiB (at 0, 1 and 2 MiB) the second has the MiBs behind it read ahead, which stop at their
// first failing command (a second later there is still one), and the third takes that and fails after one of its
// own.
TEST_P(SlowFailingDrive, NoRequestWaitsOnMoreThanTwoFailingCommands) {
    QV_REQUIRE_FUSE();
    const std::string image = dir.file("card.img");
    WriteFileBytes(image, TMemoryDisk::Pattern(0, 16 << 20));
    std::vector<uint8_t> buffer(8 << 20);
    const auto blocks = [](int64_t bytes) { return static_cast<uint32_t>(bytes / 512); };
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "the drive list's drive" : "the node opened as an image file");
        ScopedFaultyDrive drive(image, dir.file(listed ? "fuse-listed" : "fuse-node"),
                                {.bad = {kArea}, .slow = {kArea}, .readAheadBytes = 128 * 1024, .loopDirectIo = GetParam(),
                                 .commandKiB = 128});
        ASSERT_TRUE(drive.ok()) << drive.error();
        TWinDiskManager manager;
        TImageDisk node(drive.device());
        TDisk* disk = listed ? DriveOf(manager, drive) : &node;
        ASSERT_NE(disk, nullptr);
        ASSERT_TRUE(disk->open(false));
        uint64_t before = drive.stats().failed;
        EXPECT_FALSE(disk->readBlocksImpl(blocks(8 << 20), buffer.data(), 0));
        EXPECT_EQ(drive.stats().failed - before, 1u) << "one request";

        before = drive.stats().failed;
        EXPECT_TRUE(disk->readBlocksImpl(blocks(1 << 20), buffer.data(), 0));
        EXPECT_TRUE(disk->readBlocksImpl(blocks(1 << 20), buffer.data(), blocks(1 << 20)));
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + (1 << 20), TMemoryDisk::Pattern(1 << 20, 1 << 20).begin()));
        // The stream reads ahead on a thread of its own: it is waited for (a busy machine may take long to let it
        // read), then given a second to fail more than its first piece, which it must not.
        for (int i = 0; i < 1200 && drive.stats().failed == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(drive.stats().failed - before, 1u) << "read ahead";
        EXPECT_FALSE(disk->readBlocksImpl(blocks(1 << 20), buffer.data(), blocks(2 << 20)));
        EXPECT_EQ(drive.stats().failed - before, 2u) << "a stream of requests";
        disk->close();
    }
}

INSTANTIATE_TEST_SUITE_P(LoopDirectIo, SlowFailingDrive,
                         ::testing::Values(ScopedLoopDevice::Options::DirectIo::Off,
                                           ScopedLoopDevice::Options::DirectIo::On),
                         [](const auto& info) {
                             return info.param == ScopedLoopDevice::Options::DirectIo::On ? "On" : "Off";
                         });
}  // namespace

namespace {

// A worn card as a reviewer meets it: the card of scripts/make-flaky-card-fixtures.sh (16 MiB, an MBR partition at
// 1 MiB holding FAT32 of 512-byte clusters, 38 photos of which 3 deleted, the second half of them from about 8 MiB
// on), served by the failing drive whose reads fail now and then, keyed on (seed, sector, how often the sector was
// asked), or whose photos hold runs of failing sectors, behind a read-only loop device found through the machine's
// drive list. Each row runs Backup Media, Recover Photos (the photo search and its save) and a deleted-file scan of
// the FAT volume and its save (a row over failing runs also the carver beside the FAT reader), each on the drive as
// the drive list presents it anew. Every run completes and none takes the card for gone: the image is the card but
// for sectors whose own read failed, which are zeros, and each scan lists every file the same scan of the sound card
// lists, saved byte for byte, but for those the save names as damaged or as not whole, which hold the card's bytes
// but for zeros where the card's reads failed (and may end early, where a zeroed table cut their chain). A file of
// the sound card may be missing only where the card gave zeros for what names it: its first sector for the photo
// search, the volume's tables and folders for the file-system scan (the card's first 4096 sectors, and the sectors
// among the photos that the photos' folder grew into).
class FlakyCard : public ::testing::Test {
protected:
    static constexpr int64_t kSectors = 32768;
    static constexpr int64_t kMetadataSectors = 4096;
    using Files = std::map<int64_t, std::vector<uint8_t>>;

    void TearDown() override {
        rec.waitForActiveRecoveryThread();
        rec.setDisk(nullptr);
    }

    // Runs the scan with the file-system types given on the disk and saves what it finds into a new folder; the saved
    // files by the offset their data starts at (their items go with the scan), and the files the save named as damaged
    // (zeros in place of what could not be read) or as not whole (cut, read short, or doubted by its reader).
    // afterScan runs between the scan and the save.
    std::map<int64_t, std::string> scan(TDisk* disk, uint32_t fileSystems,
                                        const std::function<void()>& afterScan = {}) {
        struct Detach {
            TRecovery& rec;
            ~Detach() { rec.setDisk(nullptr); }
        } detach{rec};
        std::map<int64_t, std::string> saved;
        named.clear();
        savedAt.clear();
        const std::string folder = dir.file("saved" + std::to_string(runs++));
        for (const auto& [offset, f] : ScanAndSave(rec, dispatcher, list, disk, folder, fileSystems, afterScan)) {
            saved[offset] = f.path;
            auto state = rec.saveParams->itemStates.find(f.item);
            if (state != rec.saveParams->itemStates.end()) named.insert(f.path);
        }
        for (uint32_t i = 0; i < list.count(); ++i)
            savedAt.emplace(list.get(i)->getFirstDataBlock() * kBlock, folder + "/" + list.get(i)->name);
        for (const std::string& d : rec.saveParams->damagedFiles) named.insert(d.substr(0, d.rfind(" (")));
        EXPECT_FALSE(rec.scanMediumGone);
        EXPECT_EQ(rec.scanStoppedAtOfs, -1);
        return saved;
    }
    Files soundScan(TDisk* disk, uint32_t fileSystems) {
        Files files;
        for (const auto& [offset, path] : scan(disk, fileSystems)) files[offset] = ReadFileBytes(path);
        EXPECT_TRUE(named.empty());
        return files;
    }

    // The files of a scan of the flaky card against those of the sound card (see the class); a carved file may be
    // missing only where its first sector is zeros.
    void expectTheSoundCardsFiles(const Files& sound, const std::map<int64_t, std::string>& found, TDisk* disk,
                                  const std::string& kind, bool carved, bool everyFile = false) {
        const TBadBlockMan& zeros = disk->badBlockTable();
        int missing = 0, namedFiles = 0;
        for (const auto& [offset, bytes] : sound) {
            SCOPED_TRACE("the file at sector " + std::to_string(offset / kBlock));
            auto it = found.find(offset);
            if (it == found.end()) {
                ++missing;
                const auto zerosAt = [&](int64_t s) { return zeros.touches(s, s); };
                const bool tablesOrFolders = zeros.touches(0, kMetadataSectors - 1) ||
                                             std::any_of(folderSectors.begin(), folderSectors.end(), zerosAt);
                EXPECT_TRUE(carved ? zeros.touches(offset / kBlock, offset / kBlock) : tablesOrFolders)
                    << "missing, though the card gave what names it";
                continue;
            }
            const std::vector<uint8_t> saved = ReadFileBytes(it->second);
            if (!named.contains(it->second)) {
                EXPECT_TRUE(saved == bytes) << "changed, and named neither as damaged nor as not whole";
                continue;
            }
            ++namedFiles;
            const size_t common = std::min(saved.size(), bytes.size());
            for (size_t at = 0; at < common; at += kBlock) {
                const size_t n = std::min<size_t>(kBlock, common - at);
                if (std::equal(saved.begin() + at, saved.begin() + at + n, bytes.begin() + at)) continue;
                EXPECT_TRUE(std::all_of(saved.begin() + at, saved.begin() + at + n, [](uint8_t b) { return b == 0; }))
                    << "foreign bytes at " << at;
                EXPECT_TRUE(zeros.touches((offset + at) / kBlock, (offset + at) / kBlock)) << "zeros at " << at;
            }
        }
        for (const auto& [offset, path] : found) EXPECT_TRUE(sound.contains(offset)) << "found at " << offset / kBlock << " only here";
        if (everyFile) {
            EXPECT_EQ(missing, 0) << "files of the sound card not found";
        }
        RecordProperty(kind + "_missing_" + std::to_string(runs), missing);
        RecordProperty(kind + "_named_" + std::to_string(runs), namedFiles);
    }

    ScopedTestLogger log{LL_ERROR};
    ManualDispatcher dispatcher;
    ScopedDataWriteFolders folders;
    ScopedEngineKinds kinds;
    TempDir dir;
    TRecovery rec;
    TVector<TVolumeItem*> list{16};
    std::set<std::string> named;
    // Every file the last scan saved, by the offset its data starts at (a photo the carver and a reader both found
    // twice).
    std::multimap<int64_t, std::string> savedAt;
    // The sectors behind the card's first 4096 that hold entries of the photos' folder.
    std::vector<int64_t> folderSectors;
    int runs = 0;
};

TEST_F(FlakyCard, NoRunTakesACardThatAnswersForGoneAndEachKeepsWhatTheCardGave) {
    QV_REQUIRE_FUSE();
    QV_REQUIRE_FS_FIXTURE(image, "flaky", "flaky.img");
    const std::vector<uint8_t> card = ReadFileBytes(image);
    ASSERT_EQ(card.size(), static_cast<size_t>(kSectors * kBlock));
    // The folder's entries (short names "IMG_nnnnJPG", the first byte 0xE5 where deleted) outside the tables.
    for (int64_t sector = kMetadataSectors; sector < kSectors; ++sector)
        for (int64_t at = sector * kBlock; at < (sector + 1) * kBlock; at += 32)
            if (std::equal(card.begin() + at + 1, card.begin() + at + 4, "MG_") &&
                std::equal(card.begin() + at + 8, card.begin() + at + 11, "JPG") &&
                (card[at] == 'I' || card[at] == 0xE5)) {
                folderSectors.push_back(sector);
                break;
            }
    static_cast<TRawAnalyser*>(rec.rawAnalyser.get())->setMimeFilter("image/*");
    const uint32_t photos = 1u << fsRaw;
    const uint32_t fat = 1u << fsFAT;
    TImageDisk sound(image);
    const Files soundPhotos = soundScan(&sound, photos);
    const Files soundFat = soundScan(&sound, fat);
    const Files soundBoth = soundScan(&sound, photos | fat);
    ASSERT_EQ(soundPhotos.size(), 38u);
    ASSERT_GE(soundFat.size(), 38u);
    // Where a photo lies on the card: its first sector and its bytes, which the card holds in a row.
    MountedImage<TFATVolume> volume(std::vector<uint8_t>(card.begin() + 2048 * kBlock, card.end()));
    ASSERT_TRUE(volume.mount());
    const auto photoOnCard = [&](const std::string& name) {
        TVolumeItem* item = FindItem(volume.root(), "DCIM/100QVCAM/" + name);
        EXPECT_NE(item, nullptr) << name;
        if (item == nullptr) return std::pair<int64_t, std::vector<uint8_t>>{-1, {}};
        const int64_t first = 2048 + item->getFirstDataBlock();
        const std::string data = ReadItemData(item);
        std::vector<uint8_t> bytes(data.begin(), data.end());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), card.begin() + first * kBlock)) << name << " is not in a row";
        return std::pair{first, bytes};
    };

    // Runs of sectors, bad, good, bad, ..., that fail inside a photo from a sector of it on.
    struct PhotoRuns {
        const char* photo;  // in DCIM/100QVCAM
        int64_t from;
        std::vector<int64_t> runs;
        // The carver's passing reads leave good sectors of the runs untried (so the record holds them before the
        // save of Recover Photos).
        bool passedByTheCarver = false;
        // The FAT reader alone reads the good sectors of the runs; false: it never reads them (they lie in the rest
        // of a solid area its steps pass), and may leave them zeros.
        bool readByTheReaderAlone = true;
    };
    struct Row {
        const char* what;
        ScopedFaultyDrive::Options faults;
        // The most of the sectors whose read failed that the backup may leave as zeros (it reads each once more).
        double zerosShare = 1.0;
        // Recover Photos finds every photo of the sound card (none starts where the card's reads failed for good).
        bool everyPhoto = false;
        // Failing runs inside photos, the row's bad sectors: the FAT reader alone saves every good sector of those
        // photos, and so do Recover Photos and the FAT reader beside the carver (which then runs too).
        std::vector<PhotoRuns> inPhotos = {};
    };
    const FaultyArea everywhere{.first = 0, .count = kSectors};
    const auto withChance = [](FaultyArea a, unsigned percent) {
        a.percent = percent;
        return a;
    };
    const Row rows[] = {
        {"every read fails with a chance of 5%", {.seed = 1, .flaky = {withChance(everywhere, 5)}}, 0.1, true},
        {"every read fails with a chance of 30%", {.seed = 3, .flaky = {withChance(everywhere, 30)}}},
        {"30% in the first 2 MiB and in an area of the second half",
         {.seed = 1, .flaky = {withChance({.first = 0, .count = 4096}, 30), withChance({.first = 16000, .count = 8000}, 30)}}},
        {"every other read of an area fails", {.alternate = {{.first = 16000, .count = 8000}}}},
        {"a slow stretch of 1 to 3 s a read, reads failing with a chance of 5%",
         {.slow = {{.first = 18000, .count = 2, .waitMs = 1000, .waitToMs = 3000}}, .seed = 2,
          .flaky = {withChance(everywhere, 5)}}},
        {"sector 0 fails on its second and third read", {.failAsks = {{.sector = 0, .asks = {2, 3}}}}},
        // Each run meets a card of its own that fails every read for its first 3 s (a contact that bounces as the
        // card goes in): what failed before the card answered is read again once it does.
        {"every read fails for the first 3 s of each run", {.awayFromMs = 0, .awayForMs = 3000}, 1.0, true},
        {"the first 2048 sectors are bad (the partition table and the space before the volume)",
         {.bad = {{.first = 0, .count = 2048}}}, 1.0, true},
        // Beside the carver the readers read again, carefully, the lines of the cache they take a chunk of, as the
        // readers alone read them, wherever in the line the carver's passing reads left blocks untried: IMG_0021's
        // good sector lies in a step of those reads whose far end fails, behind the reader's chunks at the line's start.
        {"failing runs inside two photos", {}, 1.0, true,
         {{"IMG_0005.JPG", 40, {100, 10, 50, 10, 50}}, {"IMG_0021.JPG", 40, {65, 1, 65}}}},
        // Good sectors between failing runs of 50 to 100 that the carver's passing reads leave untried: 1-sector
        // islands and runs of 10, inside a cache line (1024 sectors) and across its end (IMG_0022's second run crosses
        // it, IMG_0012's second run ends one sector into the next line). The save of the carver's photos and the
        // readers beside the carver (which read each line again carefully) try them as careful reading alone does: the
        // sectors those passing reads recorded as failed count in the row of 64 that makes a solid area. IMG_0003's
        // and IMG_0023's islands lie where a larger card had them: at the same place in a cache line (IMG_0003's) and
        // in a line of twice the size (IMG_0023's).
        {"good sectors the carver's steps leave untried between failing runs", {}, 1.0, true,
         {{"IMG_0022.JPG", 60, {100, 1, 100, 1, 40}, true}, {"IMG_0033.JPG", 8, {99, 1, 99, 1, 99}, true},
          {"IMG_0012.JPG", 40, {100, 10, 50, 10, 50}, true}, {"IMG_0026.JPG", 50, {100, 10, 50, 10, 50}, true},
          {"IMG_0003.JPG", 67, {100, 1, 100, 1, 35}, true}, {"IMG_0023.JPG", 39, {100, 1, 100, 1, 61}, true}}},
        // Good sectors between failing runs that reads of the same run served before the read that saves them: a
        // later careful read over what an earlier one recorded (a save over the scan's lines) reads them again,
        // without taking blocks the record holds for the ends of a solid area, and leaves zeros without a read only
        // in the rest of a solid area whose ends failed when read. IMG_0022: 27 good sectors between runs of 144
        // and 73; IMG_0032: 2 good sectors at the first sector of a cache line between runs of 102 and 101.
        {"good sectors between failing runs that the same run served before", {}, 1.0, true,
         {{"IMG_0022.JPG", 25, {144, 27, 73}}, {"IMG_0032.JPG", 83, {102, 2, 101}}}},
        // 33 good sectors between runs of 136 and 38 that the carver's passing reads served: Recover Photos and the
        // readers beside the carver keep them, where the reader alone gives them up as the rest of a solid area.
        {"good sectors between failing runs that the carver served", {}, 1.0, true,
         {{"IMG_0033.JPG", 50, {136, 33, 38}, false, false}}},
        // A photo that begins 11 sectors into 100 good ones between failing runs of 206 and 219 (the run before it
        // ends the photo before it): Recover Photos saves both with every good sector, the header among them.
        {"a photo whose first sectors lie between failing runs", {}, 1.0, true,
         {{"IMG_0032.JPG", 93, {206, 10}}, {"IMG_0033.JPG", 89, {219}}}},
    };
    int n = 0;
    for (Row row : rows) {
        SCOPED_TRACE(row.what);
        const std::string tag = std::to_string(n++);
        // The photos that hold failing runs, by their first sector, and the sectors that fail.
        std::map<int64_t, std::vector<uint8_t>> runPhotos;
        std::set<int64_t> badSectors;
        std::map<int64_t, std::set<int64_t>> passedGood;  // by the photo's first sector
        std::set<int64_t> notReadAlone;                     // the photos by their first sector
        for (const PhotoRuns& p : row.inPhotos) {
            const auto [first, bytes] = photoOnCard(p.photo);
            ASSERT_GE(first, 0);
            runPhotos[first] = bytes;
            if (!p.readByTheReaderAlone) notReadAlone.insert(first);
            int64_t at = first + p.from;
            for (size_t i = 0; i < p.runs.size(); at += p.runs[i], ++i) {
                if (i % 2 != 0) {
                    for (int64_t b = at; b < at + p.runs[i] && p.passedByTheCarver; ++b) passedGood[first].insert(b);
                    continue;
                }
                row.faults.bad.push_back({.first = at, .count = p.runs[i]});
                for (int64_t b = at; b < at + p.runs[i]; ++b) badSectors.insert(b);
            }
            ASSERT_LE(at, first + static_cast<int64_t>(bytes.size()) / kBlock) << p.photo;
        }
        // A card that is away for a time is that card anew for each run; the time runs from the run's first read.
        const bool away = row.faults.awayFromMs >= 0;
        int cards = 0;
        std::unique_ptr<ScopedFaultyDrive> served;
        const auto driveForRun = [&]() -> ScopedFaultyDrive& {
            if (served == nullptr || away) {
                served.reset();
                served = std::make_unique<ScopedFaultyDrive>(image, dir.file("fuse" + tag + "_" + std::to_string(cards++)), row.faults);
            }
            return *served;
        };
        {
            SCOPED_TRACE("Backup Media");
            ScopedFaultyDrive& drive = driveForRun();
            ASSERT_TRUE(drive.ok()) << drive.error();
            TWinDiskManager manager;
            TDisk* disk = DriveOf(manager, drive);
            ASSERT_NE(disk, nullptr) << drive.device() << " is not among the drives of this machine";
            const size_t failedBefore = drive.failures().size();
            if (away) drive.armAway();
            const std::string backup = dir.file("backup" + tag + ".img");
            TRecoveryThread* worker = rec.startCreateImageFile(disk, backup);
            ASSERT_NE(worker, nullptr);
            EXPECT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }, 300000));
            EXPECT_EQ(rec.getOperationResult().outcome, TOperationOutcome::Completed) << rec.getOperationResult().message;
            EXPECT_FALSE(disk->isMediumGone());
            std::set<int64_t> failedAlone;
            const std::vector<std::pair<int64_t, int64_t>> failures = drive.failures();
            for (size_t i = failedBefore; i < failures.size(); ++i)
                if (failures[i].second == 1) failedAlone.insert(failures[i].first);
            const std::vector<uint8_t> copy = ReadFileBytes(backup);
            ASSERT_EQ(copy.size(), card.size());
            int64_t zeros = 0;
            for (int64_t s = 0; s < kSectors; ++s) {
                const auto at = copy.begin() + s * kBlock;
                if (std::equal(at, at + kBlock, card.begin() + s * kBlock)) continue;
                ++zeros;
                EXPECT_TRUE(std::all_of(at, at + kBlock, [](uint8_t b) { return b == 0; })) << "sector " << s;
                EXPECT_TRUE(failedAlone.contains(s)) << "sector " << s << " is zeros, though its read never failed";
            }
            EXPECT_LE(zeros, rec.imageZeroBlocks);
            EXPECT_LE(rec.imageZeroBlocks, static_cast<int64_t>(failedAlone.size()));
            EXPECT_LE(static_cast<double>(zeros), row.zerosShare * static_cast<double>(failedAlone.size()));
            RecordProperty("backup_zeros_" + tag, static_cast<int>(zeros));
            RecordProperty("backup_failed_reads_" + tag, static_cast<int>(failures.size() - failedBefore));
        }
        struct Scan {
            const char* what;
            const char* kind;
            uint32_t fileSystems;
            const Files* sound;
        };
        std::vector<Scan> scans = {{"Recover Photos", "photos", photos, &soundPhotos},
                                   {"a deleted-file scan of the FAT volume", "fat", fat, &soundFat}};
        if (!row.inPhotos.empty())
            scans.push_back({"a deleted-file scan of the FAT volume beside the carver", "both", photos | fat, &soundBoth});
        for (const Scan& run : scans) {
            SCOPED_TRACE(run.what);
            const bool carved = run.fileSystems == photos;
            ScopedFaultyDrive& drive = driveForRun();
            ASSERT_TRUE(drive.ok()) << drive.error();
            TWinDiskManager manager;
            TDisk* disk = DriveOf(manager, drive);
            ASSERT_NE(disk, nullptr);
            if (away) drive.armAway();
            const uint64_t failedBefore = drive.stats().failed;
            // What the save of Recover Photos meets: good sectors of the marked photos that the carver's passing
            // reads left untried.
            const auto beforeTheSave = [&] {
                if (!carved) return;
                for (const auto& [first, good] : passedGood) {
                    int64_t untried = 0;
                    for (const int64_t b : good) untried += disk->badBlockTable().blocksIn(b, b, TBlockState::Passed);
                    EXPECT_GT(untried, 0) << "the carver left no good sector untried in the photo at sector " << first;
                    RecordProperty("passed_good_" + tag + "_" + std::to_string(first), static_cast<int>(untried));
                }
            };
            const std::map<int64_t, std::string> found = scan(disk, run.fileSystems, beforeTheSave);
            EXPECT_FALSE(disk->isMediumGone()) << disk->mediumGoneReason();
            if (away) {
                EXPECT_GT(drive.stats().failed, 0u);
            }
            expectTheSoundCardsFiles(*run.sound, found, disk, run.kind, carved, carved && row.everyPhoto);
            RecordProperty(std::string(run.kind) + "_failed_reads_" + tag, static_cast<int>(drive.stats().failed - failedBefore));
            // Each photo that holds failing runs is saved whole, the card's bytes but for the failing sectors, which
            // are zeros (by the carver, or by the reader; a photo the carver saved too holds as much of it). The FAT
            // reader alone is not asked for good sectors it never reads.
            for (const auto& [first, bytes] : runPhotos) {
                if (run.fileSystems == fat && notReadAlone.contains(first)) continue;
                SCOPED_TRACE("the photo at sector " + std::to_string(first));
                bool whole = false;
                int64_t lostGood = 0;
                for (auto [at, end] = savedAt.equal_range(first * kBlock); at != end; ++at) {
                    const std::vector<uint8_t> saved = ReadFileBytes(at->second);
                    whole = whole || saved.size() == bytes.size();
                    for (size_t off = 0; off < std::min(saved.size(), bytes.size()); off += kBlock) {
                        const size_t len = std::min<size_t>(kBlock, bytes.size() - off);
                        const int64_t sector = first + static_cast<int64_t>(off) / kBlock;
                        const bool same = std::equal(saved.begin() + off, saved.begin() + off + len, bytes.begin() + off);
                        if (badSectors.contains(sector)) {
                            EXPECT_TRUE(std::all_of(saved.begin() + off, saved.begin() + off + len, [](uint8_t b) { return b == 0; }))
                                << at->second << ": sector " << sector << " failed, yet holds bytes";
                        } else if (!same) {
                            ++lostGood;
                            ADD_FAILURE() << at->second << ": good sector " << sector << " is not the card's";
                        }
                    }
                }
                EXPECT_TRUE(whole) << "not saved at its full length";
                RecordProperty(std::string(run.kind) + "_good_sectors_lost_" + tag + "_" + std::to_string(first),
                               static_cast<int>(lostGood));
            }
        }
    }
}


// Recover Photos of a card whose photo (its scan data grown to 1 MiB) holds failing sectors in a pattern, read through
// the test drive. The search passes them in steps, which may leave good sectors among them untried (where a step fails
// at both ends); the save reads the photo carefully and tries those as careful reading alone does. The photo is found
// and saved at its full length, the card's bytes but for the failing sectors, which are zeros, and it is named as
// damaged or as not whole; the drive fails at most so many reads.
TEST_F(FlakyCard, APhotoOverFailingSectorsInPatternsIsSavedWithEveryGoodSector) {
    QV_REQUIRE_FUSE();
    constexpr int64_t kPhotoBlock = 2048;
    constexpr int64_t kPatternAt = kPhotoBlock + 300;  // inside the photo's scan data
    const std::vector<uint8_t> photo = JpegWithLongScan(ReadCarvingFixture("jpeg/canon_exif.jpg"), 1 << 20);
    TestImage image(0, 0x5A);
    image.put(kPhotoBlock * kBlock, photo).pad(kBlock, 4 << 20);
    const std::string cardPath = dir.file("photo.img");
    WriteFileBytes(cardPath, image.bytes());
    static_cast<TRawAnalyser*>(rec.rawAnalyser.get())->setMimeFilter("image/*");

    struct Row {
        const char* what;
        std::vector<int64_t> runs;  // sectors: bad, good, bad, ... from kPatternAt
        int64_t maxFailed;  // failing reads of the drive
    };
    std::vector<int64_t> badBadGood;
    for (int i = 0; i < 100; ++i) badBadGood.insert(badBadGood.end(), {2, 1});
    const Row rows[] = {
        {"bad 12, good 2, bad 4", {12, 2, 4}, 20},
        {"bad 100, good 10, bad 50, good 10, bad 50", {100, 10, 50, 10, 50}, 200},
        {"bad 30, good 1, bad 3", {30, 1, 3}, 45},
        {"100 times bad, bad, good", badBadGood, 300},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<FaultyArea> bad;
        std::set<int64_t> badSectors;
        int64_t at = kPatternAt;
        for (size_t i = 0; i < row.runs.size(); at += row.runs[i], ++i) {
            if (i % 2 != 0) continue;
            bad.push_back({.first = at, .count = row.runs[i]});
            for (int64_t b = at; b < at + row.runs[i]; ++b) badSectors.insert(b);
        }
        const std::string tag = std::to_string(n++);
        ScopedFaultyDrive drive(cardPath, dir.file("patternfuse" + tag), {.bad = bad});
        ASSERT_TRUE(drive.ok()) << drive.error();
        TWinDiskManager manager;
        TDisk* disk = DriveOf(manager, drive);
        ASSERT_NE(disk, nullptr) << drive.device() << " is not among the drives of this machine";
        const std::map<int64_t, std::string> found = scan(disk, 1u << fsRaw);
        // The disk counts each read of the device it made that failed (the drive, those of every program).
        const int64_t failed = disk->getReadErrorCount();
        RecordProperty("failed_reads_" + tag, static_cast<int>(failed));
        EXPECT_LE(failed, row.maxFailed) << "failing reads of the drive";
        auto it = found.find(kPhotoBlock * kBlock);
        ASSERT_NE(it, found.end()) << "the photo is not found";
        EXPECT_TRUE(named.contains(it->second)) << "the photo holds zeros and is not named";
        const std::vector<uint8_t> saved = ReadFileBytes(it->second);
        ASSERT_EQ(saved.size(), photo.size());
        int64_t lostGood = 0;
        for (size_t off = 0; off < saved.size(); off += kBlock) {
            const size_t len = std::min<size_t>(kBlock, saved.size() - off);
            const int64_t sector = kPhotoBlock + static_cast<int64_t>(off) / kBlock;
            const bool zeros = std::all_of(saved.begin() + off, saved.begin() + off + len, [](uint8_t b) { return b == 0; });
            if (badSectors.contains(sector)) {
                EXPECT_TRUE(zeros) << "sector " << sector << " failed, yet holds bytes";
                continue;
            }
            if (std::equal(saved.begin() + off, saved.begin() + off + len, photo.begin() + off)) continue;
            ++lostGood;
            EXPECT_TRUE(zeros) << "foreign bytes in sector " << sector;
        }
        EXPECT_EQ(lostGood, 0) << "good sectors left as zeros";
        RecordProperty("good_sectors_lost_" + tag, static_cast<int>(lostGood));
    }
}

// A deleted-file scan of a card whose first photo (its scan data grown to 3 MiB) holds an area of 4,000 sectors that
// fail after a wait each, with the carver alone, with the engine's default set of readers beside it (whose chunks
// are read carefully) and with those readers alone: each ends within its bound of failing reads at the drive (the
// saves included, which read what the carver's passing reads left untried carefully) and the carver finds both photos,
// the first the card's bytes but for the 4,000 sectors, which are zeros.
TEST_F(FlakyCard, ADeletedFileScanPassesASlowUnreadableAreaWithinItsBoundOfFailingReads) {
    QV_REQUIRE_FUSE();
    constexpr int64_t kPhotoBlock = 2048;
    constexpr int64_t kBadFrom = kPhotoBlock + 1100;
    constexpr int64_t kSecondBlock = 10240;
    const std::vector<uint8_t> photo = JpegWithLongScan(ReadCarvingFixture("jpeg/canon_exif.jpg"), 3 << 20);
    const std::vector<uint8_t> second = ReadCarvingFixture("jpeg/jfif.jpg");
    ASSERT_LT(kPhotoBlock * kBlock + static_cast<int64_t>(photo.size()), kSecondBlock * kBlock);
    TestImage image(0, 0x5A);
    image.put(kPhotoBlock * kBlock, photo).put(kSecondBlock * kBlock, second).pad(kBlock, 16 << 20);
    const std::string cardPath = dir.file("slow.img");
    WriteFileBytes(cardPath, image.bytes());
    static_cast<TRawAnalyser*>(rec.rawAnalyser.get())->setMimeFilter("image/*");
    std::vector<uint8_t> expected = photo;
    std::fill_n(expected.begin() + (kBadFrom - kPhotoBlock) * kBlock, 4000 * kBlock, uint8_t{0});

    struct Row {
        const char* what;
        uint32_t fileSystems;
        int64_t maxFailed;
    };
    const Row rows[] = {
        {"the carver alone", 1u << fsRaw, 400},
        {"the engine's default set", 0x873u, 700},
        {"the default set's readers alone (the card holds no file system)", 0x873u & ~(1u << fsRaw), 193},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string tag = std::to_string(n++);
        const FaultyArea area{.first = kBadFrom, .count = 4000, .waitMs = 2};
        ScopedFaultyDrive drive(cardPath, dir.file("slowfuse" + tag), {.bad = {area}, .slow = {area}, .readAheadBytes = 128 * 1024});
        ASSERT_TRUE(drive.ok()) << drive.error();
        TWinDiskManager manager;
        TDisk* disk = DriveOf(manager, drive);
        ASSERT_NE(disk, nullptr) << drive.device() << " is not among the drives of this machine";
        const std::map<int64_t, std::string> found = scan(disk, row.fileSystems);
        const int64_t failed = disk->getReadErrorCount();
        RecordProperty("failed_reads_" + tag, static_cast<int>(failed));
        EXPECT_LE(failed, row.maxFailed);
        if ((row.fileSystems & (1u << fsRaw)) == 0) continue;
        auto first = found.find(kPhotoBlock * kBlock);
        ASSERT_NE(first, found.end());
        const std::vector<uint8_t> saved = ReadFileBytes(first->second);
        ASSERT_EQ(saved.size(), expected.size());
        size_t differ = 0;
        while (differ < saved.size() && saved[differ] == expected[differ]) ++differ;
        EXPECT_EQ(differ, saved.size()) << "first difference at sector " << differ / kBlock + kPhotoBlock;
        auto next = found.find(kSecondBlock * kBlock);
        ASSERT_NE(next, found.end());
        EXPECT_EQ(ReadFileBytes(next->second), second);
    }
}

}  // namespace
