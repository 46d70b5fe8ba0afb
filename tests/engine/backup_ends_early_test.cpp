// Backup Media that ends before the medium's end keeps what it read: whatever ends it (a medium that stops answering, or
// is away for longer than the medium check waits, a read the disk refuses), every block read before the end is in the
// image, and the end counts and names what the image holds. The blocks that failed as the medium went are neither in
// the image nor counted as failed. (A cancel and a full destination end it as well: image_and_wipe_test.cpp.)

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "disk/bad_block_man.h"
#include "disk/image_disk.h"
#include "disk/win_disk_manager.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "foundation/format.h"
#include "tests/support/facade_operation_test.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/memory_disk.h"
#include "tests/support/mount_guard.h"
#include "tests/support/test_env.h"
#include "tests/support/win_disk_of.h"

namespace {

class BackupEndsEarlyTest : public FacadeOperationTest {
  protected:
    void SetUp() override {
        FacadeOperationTest::SetUp();
        image = folders.dir().path() + "/backup.img";
    }
    TOperationResult result() const { return facade->getOperationResult(); }
    // The image holds the first blocks of the medium (medium's bytes from its first block on), with zeros where the
    // spans say, and the end counts the zeros, those that failed apart, and names the blocks the image holds.
    void expectImageOf(const std::vector<uint8_t>& medium, int64_t blocks, int64_t mediumBlocks, uint32_t blockSize,
                       const std::vector<TBlockSpan>& zeros, int64_t failed) {
        std::vector<uint8_t> expected(medium.begin(), medium.begin() + blocks * blockSize);
        int64_t zeroBlocks = 0;
        for (const TBlockSpan& span : zeros) {
            std::fill(expected.begin() + span.first * blockSize, expected.begin() + (span.last + 1) * blockSize, 0);
            zeroBlocks += span.last - span.first + 1;
        }
        const std::vector<uint8_t> copy = ReadFileBytes(image);
        ASSERT_EQ(copy.size(), expected.size());
        size_t differ = 0;
        while (differ < copy.size() && copy[differ] == expected[differ]) ++differ;
        EXPECT_EQ(differ, copy.size()) << "first difference at block " << differ / blockSize;
        EXPECT_TRUE(facade->imageFileMade);
        EXPECT_EQ(facade->operationBytesDone, blocks * blockSize);
        EXPECT_EQ(facade->imageZeroBlocks, zeroBlocks);
        EXPECT_EQ(facade->imageZeroBlocks - facade->imageUntriedBlocks, failed);
        EXPECT_EQ(facade->imageFirstZeroBlock, zeros.empty() ? -1 : zeros.front().first);
        EXPECT_NE(result().message.find(Format("%s holds the first %d of %d blocks.", {image, blocks, mediumBlocks})),
                  std::string::npos)
            << result().message;
        EXPECT_EQ(result().message.find("No block was copied"), std::string::npos) << result().message;
    }

    std::string image;
};

// Bytes without a zero, so that a zero of a copy stands for a byte it lacks.
std::vector<uint8_t> CardBytes(int64_t sectors) {
    std::vector<uint8_t> bytes(static_cast<size_t>(sectors) * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + (i * 7 + i / 512) % 255);
    return bytes;
}

// Writes an MBR into the card's first sector with FAT32 (LBA) entries of the first sectors and counts given.
void WriteMbr(std::vector<uint8_t>& card, const std::vector<std::pair<int64_t, int64_t>>& partitions) {
    uint8_t* mbr = card.data();
    std::fill(mbr + 440, mbr + 510, uint8_t{0});
    for (size_t i = 0; i < partitions.size(); ++i) {
        uint8_t* e = mbr + 446 + 16 * i;
        e[4] = 0x0C;
        for (int k = 0; k < 4; ++k) {
            e[8 + k] = static_cast<uint8_t>(partitions[i].first >> (8 * k));
            e[12 + k] = static_cast<uint8_t>(partitions[i].second >> (8 * k));
        }
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
}

// Media that end a backup in the middle of a transfer. One goes away while it is read block by block (its reads
// careful since a block of the transfer before failed): the image holds every block before the first that failed as
// it went (1100), the block that failed before as a zero counted as failed, and neither the blocks that failed as it
// went nor anything behind them. One goes away right behind a bad area that the medium check found it there for: the
// area's blocks stay failed, only those that failed as it went are not. One refuses a transfer behind a block that an
// earlier read of the same run found bad (the rest of a raw optical transfer does not fit the translation buffer):
// the image holds the blocks before the refused read, that block as a zero.
TEST_F(BackupEndsEarlyTest, AMediumThatEndsATransferLeavesEveryBlockReadBeforeInTheImage) {
    TickingClock clock(250);  // the medium check's waits pass at once
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TMemoryDisk>()> make;
        uint32_t burstBlocks;
        TOperationOutcome outcome;
        int64_t held;  // blocks
        std::vector<TBlockSpan> zeros;
        int64_t failed;  // of the zeros
        const char* said;
    };
    const Case cases[] = {
        {"it goes away at block 1100",
         [] {
             auto disk = std::make_unique<TMemoryDisk>(CardBytes(4096), 512);
             disk->failBlocks(1000, 1000);
             disk->goAwayAt(1100);
             return disk;
         },
         256, TOperationOutcome::MediumGone, 1100, {{1000, 1000}}, 1, "stopped answering at block 1100 ("},
        {"it goes away right behind a bad area at the end of a transfer",
         [] {
             auto disk = std::make_unique<TMemoryDisk>(CardBytes(4096), 512);
             disk->failBlocks(1016, 1023);
             disk->goAwayAt(1024);
             return disk;
         },
         256, TOperationOutcome::MediumGone, 1024, {{1016, 1023}}, 8, "stopped answering at block 1024 ("},
        {"it refuses the rest of a transfer behind a known bad block",
         [] {
             std::unique_ptr<TMemoryDisk> disk = TMemoryDisk::CreateRawOptical(5000);
             // Read before the backup, in the same run: block 100 failed, then blocks read well enough to read in
             // bulk again (and block 100 would read now).
             disk->failBlocks(100, 100);
             std::vector<uint8_t> buffer(100 * 2048);
             EXPECT_TRUE(disk->open(false));
             EXPECT_TRUE(disk->readBlocks(1, buffer.data(), 100));
             EXPECT_TRUE(disk->readBlocks(100, buffer.data(), 200));
             EXPECT_EQ(disk->goodReadCredit, 100u);
             disk->healBlocks(100, 100);
             return disk;
         },
         4000, TOperationOutcome::Failed, 101, {{100, 100}}, 1,
         "Disk read error at block=101, count=3899: the disk refused the transfer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TMemoryDisk> disk = c.make();
        disk->setName("card");
        const uint32_t blockSize = static_cast<uint32_t>(disk->getBlockSize());
        facade->scanParams->ScanBurstSize = c.burstBlocks * blockSize;

        EXPECT_FALSE(facade->doCreateImageFile(disk.get(), image));

        EXPECT_EQ(result().outcome, c.outcome) << result().message;
        EXPECT_NE(result().message.find(c.said), std::string::npos) << result().message;
        std::vector<uint8_t> medium;
        for (int64_t b = 0; b < c.held; ++b) {
            const std::vector<uint8_t> block = disk->expectedBlock(b);
            medium.insert(medium.end(), block.begin(), block.end());
        }
        expectImageOf(medium, c.held, disk->getBlockCount(), blockSize, c.zeros, c.failed);
        // Nothing behind the image is taken for failed: the blocks that failed as the medium went are untried.
        EXPECT_EQ(disk->badBlockTable().blocksIn(c.held, disk->getBlockCount() - 1, TBlockState::Failed), 0);
        while (disk->getLockCount() > 0) disk->close();
    }
}

// An image file chosen as the medium that becomes shorter during Backup Media (2500 of its 4096 blocks are left as the
// third transfer of 1024 begins): the medium is gone, the transfer that reaches the new end keeps what it read before
// that end, and the image holds every block before it, as the end says.
TEST_F(BackupEndsEarlyTest, AnImageFileThatBecomesShorterInsideATransferKeepsTheBlocksBeforeItsNewEnd) {
    // An image file that is cut to a number of blocks as the read of a block begins.
    class ShrinkingImage : public TImageDisk {
      public:
        ShrinkingImage(const std::string& path, int64_t atRead, int64_t blocks)
            : TImageDisk(path), path_(path), atRead_(atRead), blocks_(blocks) {}
        bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
            if (startBlock == atRead_) std::filesystem::resize_file(path_, static_cast<uintmax_t>(blocks_) * 512);
            return TImageDisk::readBlocksImpl(count, buffer, startBlock);
        }

      private:
        std::string path_;
        int64_t atRead_;
        int64_t blocks_;
    };
    const std::string source = folders.dir().path() + "/medium.img";
    const std::vector<uint8_t> bytes = CardBytes(4096);
    WriteFileBytes(source, bytes);
    ShrinkingImage disk(source, 2048, 2500);
    // Opened by the backup itself, which learns the file's size then.
    disk.close();
    ASSERT_EQ(disk.getLockCount(), 0u);
    facade->scanParams->ScanBurstSize = 1024 * 512;

    EXPECT_FALSE(facade->doCreateImageFile(&disk, image));

    EXPECT_EQ(result().outcome, TOperationOutcome::MediumGone) << result().message;
    EXPECT_NE(result().message.find("stopped answering at block 2500 ("), std::string::npos) << result().message;
    expectImageOf(bytes, 2500, 4096, 512, {}, 0);
    EXPECT_TRUE(disk.badBlockTable().empty());
}

// A card that dies while a transfer of Backup Media comes back for the runs its fast pass skipped over failing sectors:
// the fast pass had read the transfer to its end, so the image holds the whole transfer with every sector that read
// well as it is, and zeros only where a sector failed, was skipped and never read, or failed as the card went. Those
// that failed while the card answered stay failed, also one that lies between two that failed as it went; those that
// failed as it went are untried. The end counts what the image holds. Whole, and as partition 2 of an MBR on the card.
// Where the card dies is told by the same backup of a card that does not die: at a read of the come-back pass (of a
// sector that the read before it lies behind) that comes right after one that read well.
TEST_F(BackupEndsEarlyTest, ACardThatDiesWhileACopyComesBackForWhatItSkippedKeepsWhatItsFastPassRead) {
    TickingClock clock(250);  // the medium check's waits pass at once
    constexpr int64_t kSectors = 65536;
    constexpr int64_t kSecond = 16384;  // partition 2's first sector
    struct Case {
        const char* what;
        std::vector<TBlockSpan> bad;  // sectors of the card
        bool partition;
        int64_t diesAtReadOf;  // sector of the card
        int64_t held;          // blocks of what is backed up
    };
    const Case cases[] = {
        {"it dies while the pass reads the good far end of the run behind the first of three bad areas",
         {{20000, 20499}, {23000, 23499}, {26000, 26499}}, false, 20510, 32768},
        {"partition 2 dies at the first read of the pass", {{20000, 20499}, {24000, 24499}}, true, 20002, 16384},
        {"it dies between two runs with a sector that failed in the fast pass between them",
         {{20000, 20001}, {20003, 20003}, {20006, 20006}}, false, 20004, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto make = [&] {
            std::vector<uint8_t> bytes = CardBytes(kSectors);
            if (c.partition) WriteMbr(bytes, {{2048, kSecond - 2048}, {kSecond, kSectors - kSecond}});
            auto card = std::make_unique<TMemoryDisk>(std::move(bytes), 512);
            for (const TBlockSpan& span : c.bad) card->failBlocks(span.first, span.last);
            card->setName("card");
            return card;
        };
        const auto chosen = [&](TMemoryDisk& card) -> TDisk* {
            if (!c.partition) return &card;
            card.scanPartitionTable();
            return card.getPartitionCount() == 2 ? card.getPartition(1) : nullptr;
        };
        const int64_t shift = c.partition ? kSecond : 0;
        std::vector<TMemoryDisk::DeviceRead> reads;
        {
            std::unique_ptr<TMemoryDisk> card = make();
            TDisk* disk = chosen(*card);
            ASSERT_NE(disk, nullptr);
            EXPECT_TRUE(facade->doCreateImageFile(disk, image)) << result().message;
            reads = card->readLog();
            while (card->getLockCount() > 0) card->close();
        }
        const auto death = std::find_if(reads.begin(), reads.end(), [&](const TMemoryDisk::DeviceRead& read) {
            return read.startBlock == c.diesAtReadOf && read.count == 1;
        });
        ASSERT_NE(death, reads.end());
        const size_t dies = static_cast<size_t>(death - reads.begin());
        ASSERT_GT(dies, 0u);
        ASSERT_TRUE(reads[dies - 1].ok);
        ASSERT_GT(reads[dies - 1].startBlock, c.diesAtReadOf) << "not a read of the pass that comes back";

        std::unique_ptr<TMemoryDisk> card = make();
        TDisk* disk = chosen(*card);
        ASSERT_NE(disk, nullptr);
        card->goAwayAfterReads(static_cast<int>(dies));

        EXPECT_FALSE(facade->doCreateImageFile(disk, image));

        EXPECT_EQ(result().outcome, TOperationOutcome::MediumGone) << result().message;
        EXPECT_NE(result().message.find(Format("stopped answering at block %d (", {c.held})), std::string::npos)
            << result().message;
        ASSERT_GE(card->readLog().size(), dies);
        EXPECT_TRUE(std::equal(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(dies), card->readLog().begin()));
        // Before the card died: the sectors that read well, and those that failed alone.
        std::vector<bool> served(static_cast<size_t>(c.held)), failed(static_cast<size_t>(c.held));
        for (size_t i = 0; i < dies; ++i)
            for (int64_t b = reads[i].startBlock - shift; b < reads[i].startBlock - shift + reads[i].count; ++b)
                if (b >= 0 && b < c.held && (reads[i].ok || reads[i].count == 1))
                    (reads[i].ok ? served : failed)[static_cast<size_t>(b)] = true;
        std::vector<TBlockSpan> zeros;
        int64_t failedBlocks = 0;
        std::vector<uint8_t> medium;
        for (int64_t b = 0; b < c.held; ++b) {
            const std::vector<uint8_t> block = card->expectedBlock(b + shift);
            medium.insert(medium.end(), block.begin(), block.end());
            if (served[static_cast<size_t>(b)]) continue;
            if (failed[static_cast<size_t>(b)]) ++failedBlocks;
            if (!zeros.empty() && zeros.back().last == b - 1)
                zeros.back().last = b;
            else
                zeros.push_back({b, b});
        }
        expectImageOf(medium, c.held, disk->getBlockCount(), 512, zeros, failedBlocks);
        EXPECT_EQ(disk->badBlockTable().blocksIn(0, c.held - 1, TBlockState::Failed), failedBlocks);
        while (card->getLockCount() > 0) card->close();
    }
}

// A card that dies, or is away for 12 s, in the middle of a transfer of Backup Media, served by the failing drive
// with the loop device taking 128 KiB a command (as a card reader does): the whole card read through its node and
// through its file (which answers that it has no medium), its partition 2 (from sector 40960) on the drive as the
// drive list presents it, and that partition read through the node. Each ends as a medium gone, and the image holds
// every sector of what was chosen up to the first read that failed as the card went, counted at the drive: in a
// transfer read in bulk, the pieces of it that read before the one that failed; behind an earlier bad area, whose 8
// sectors are then the image's only zeros, counted as failed, the sectors read one by one. The sectors that failed as
// the card went are neither copied nor counted, and the end says how many sectors the image holds.
TEST_F(BackupEndsEarlyTest, ACardThatGoesInTheMiddleOfATransferLeavesEverySectorReadBeforeInTheImage) {
    QV_REQUIRE_FUSE();
    constexpr int64_t kSectors = 65536;
    constexpr int64_t kSecond = 40960;
    const std::string source = folders.dir().path() + "/card.img";
    std::vector<uint8_t> card = CardBytes(kSectors);
    // Sectors 2048 to 40959, and 40960 to the card's end.
    WriteMbr(card, {{2048, kSecond - 2048}, {kSecond, kSectors - kSecond}});
    WriteFileBytes(source, card);
    enum class Road { Node, File, PartitionOfTheDrive, PartitionOfTheNode };
    struct Case {
        const char* what;
        Road road;
        std::vector<FaultyArea> bad;
        int64_t goneAt = -1;
        int goneErrno = 0;
        int64_t awayFrom = -1;  // sector
        bool refuseDirect = false;  // the file's file system refuses reads around the page cache
    };
    const Case cases[] = {
        {"the card dies 3.5 MiB into its third transfer", Road::Node, {{20000, 8}}, 40000},
        {"partition 2 of the drive dies 4.5 MiB into its first transfer", Road::PartitionOfTheDrive, {}, kSecond + 9200},
        {"partition 2 of the node is away for 12 s from 3 MiB into its first transfer", Road::PartitionOfTheNode, {}, -1,
         0, kSecond + 6200},
        {"the card's file answers that it has no medium 1 MiB into its second transfer", Road::File, {}, 16384 + 2100,
         ENOMEDIUM},
        {"the card's file fails every read from 1 MiB into its second transfer", Road::File, {}, 16384 + 2100},
        {"the card's file fails every read from 1 MiB into its second transfer, on a file system that refuses reads "
         "around the page cache",
         Road::File, {}, 16384 + 2100, 0, -1, true},
    };
    int n = 0;
    bool notListed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedFaultyDrive::Options options{.bad = c.bad, .slow = {}};
        options.commandKiB = 128;
        options.goneAt = c.goneAt;
        options.goneErrno = c.goneErrno;
        options.refuseDirect = c.refuseDirect;
        if (c.awayFrom >= 0) {
            options.awayFromMs = 0;
            options.awayForMs = 12000;
            options.awayFromSector = c.awayFrom;
        }
        ScopedFaultyDrive drive(source, folders.dir().path() + "/fuse" + std::to_string(n++), options);
        ASSERT_TRUE(drive.ok()) << drive.error();
        TImageDisk node(c.road == Road::File ? drive.file() : drive.device());
        TWinDiskManager manager;
        TDisk* disk = c.road == Road::PartitionOfTheDrive ? DriveOf(manager, drive) : &node;
        if (disk == nullptr) {
            // The other rows are tried all the same.
            notListed = true;
            continue;
        }
        int64_t shift = 0;
        if (c.road == Road::PartitionOfTheDrive || c.road == Road::PartitionOfTheNode) {
            disk->scanPartitionTable();
            ASSERT_EQ(disk->getPartitionCount(), 2);
            disk = disk->getPartition(1);
            shift = kSecond;
            ASSERT_EQ(disk->getBlockCount(), kSectors - kSecond);
        }
        drive.armGone();
        drive.armAway();
        const int64_t countedBefore = disk->getReadErrorCount();

        EXPECT_FALSE(facade->doCreateImageFile(disk, image));

        EXPECT_EQ(result().outcome, TOperationOutcome::MediumGone) << result().message;
        EXPECT_TRUE(disk->isMediumGone());
        // Where the card went: the first read the drive failed that touches no bad sector.
        const auto touchesBad = [&](const std::pair<int64_t, int64_t>& read) {
            return std::any_of(c.bad.begin(), c.bad.end(), [&](const FaultyArea& a) {
                return read.first < a.first + a.count && a.first < read.first + read.second;
            });
        };
        const std::vector<std::pair<int64_t, int64_t>> failures = drive.failures();
        const auto went = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return !touchesBad(f); });
        ASSERT_NE(went, failures.end());
        const int64_t held = went->first - shift;
        EXPECT_GT(held, (c.goneAt >= 0 ? c.goneAt : c.awayFrom) - shift - 2048);
        EXPECT_NE(result().message.find(Format("stopped answering at block %d (", {held})), std::string::npos)
            << result().message;
        std::vector<TBlockSpan> zeros;
        for (const FaultyArea& a : c.bad) zeros.push_back({a.first - shift, a.first - shift + a.count - 1});
        expectImageOf(std::vector<uint8_t>(card.begin() + shift * 512, card.end()), held, kSectors - shift, 512, zeros,
                      static_cast<int64_t>(c.bad.size()) * 8);
        // After the read that failed as the card went, the backup's own failed reads: the one before the check (with
        // the chunk around its first sector, and a read ahead's), those of the check (16 sectors that read before,
        // then one every half second for 7 s: at most 14); the backup asks the card that went for nothing more. The
        // disk counts every read of the device it made that failed; those before the card went are the drive's
        // failures in the bad area. (The drive counts the reads of every program of the machine: a drive list that
        // looks at every loop device reads the dead card too, and checks it as this program does.)
        const int64_t after = disk->getReadErrorCount() - countedBefore - (went - failures.begin());
        EXPECT_LE(after, 34);
        RecordProperty("failed_after_" + std::to_string(n), std::to_string(after));
    }
    EXPECT_FALSE(notListed) << "the drive's loop device is not among the drives of this machine";
}

}  // namespace
