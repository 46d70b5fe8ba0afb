#include "disk/image_disk.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disk/file_system_sim_disk.h"
#include "disk/partition.h"
#include "disk/sparse_disk.h"
#include "tests/support/byte_writer.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// A file holding the pattern bytes of a memory disk.
std::string writeFile(const TempDir& dir, const std::string& name, size_t size) {
    const std::string path = dir.file(name);
    WriteFileBytes(path, TMemoryDisk::Pattern(0, size));
    return path;
}

TEST(ImageDisk, BlockCountFromTheFileSize) {
    TempDir dir;
    struct Case {
        size_t size;
        int64_t blocks;
    };
    for (Case c : {Case{1474560, 2880}, Case{1000, 1}, Case{511, 0}}) {
        TImageDisk disk(writeFile(dir, "floppy.img", c.size));
        EXPECT_EQ(disk.getBlockCount(), c.blocks) << c.size;
        EXPECT_EQ(disk.getBlockSize(), 512);
        EXPECT_EQ(disk.getDiskType(), dtUnknown);
        EXPECT_EQ(disk.getLockCount(), 1u);  // created open
    }
    TImageDisk disk(dir.file("floppy.img"));
    EXPECT_EQ(disk.getName(), "Image file (floppy.img)");
    EXPECT_EQ(disk.getID(), "ImageDisk_" + dir.file("floppy.img"));  // the whole path
    EXPECT_TRUE(disk.isPhysical());
}

TEST(ImageDisk, ReadsAreBoundedAndWritesNeverReachTheFile) {
    TempDir dir;
    const std::string path = writeFile(dir, "raw.img", 64 * 512);
    TImageDisk disk(path);
    std::vector<uint8_t> buf(2 * 512, 0x11);
    ASSERT_TRUE(disk.readBlocks(1, buf.data(), 63));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), TMemoryDisk::Pattern(63 * 512, 512));
    EXPECT_FALSE(disk.readBlocks(1, buf.data(), 64));
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), 64));
    EXPECT_FALSE(disk.readBlocksImpl(1, buf.data(), -1));
    EXPECT_EQ(disk.getReadErrorCount(), 0);
    std::vector<uint8_t> zeros(512, 0);
    EXPECT_FALSE(disk.writeBlocksImpl(1, zeros.data(), 0));
    EXPECT_FALSE(disk.writeBlocks(1, zeros.data(), 0));
    TImageDisk again(path);
    ASSERT_TRUE(again.readBlocks(1, buf.data(), 0));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), TMemoryDisk::Pattern(0, 512));
}

// A file whose file system fails a read behind the bytes it gave (a bad area of a card served as a file): the read
// fails, and the rest is not asked for again (each ask of a failing area costs the card its wait); the failure is one
// read error.
TEST(ImageDisk, AReadThatFailsBehindTheBytesItGotAsksTheFileOnce) {
    QV_REQUIRE_FUSE();
    TempDir dir;
    const std::string card = writeFile(dir, "card.img", 4 << 20);
    ScopedFaultyDrive drive(card, dir.file("fuse"), {.bad = {{4096, 8}}});
    ASSERT_TRUE(drive.ok()) << drive.error();
    TImageDisk disk(drive.file());
    std::vector<uint8_t> buf(4 << 20);
    const uint64_t before = drive.stats().failed;

    EXPECT_FALSE(disk.readBlocksImpl(8192, buf.data(), 0));

    EXPECT_EQ(drive.stats().failed - before, 1u);
    EXPECT_EQ(disk.getReadErrorCount(), 1);
}

TEST(ImageDisk, MissingFileIsReportedAndStaysClosed) {
    ScopedTestLogger log(LL_ERROR);
    TImageDisk disk("/nonexistent/dir/none.img");
    EXPECT_EQ(disk.getLockCount(), 0u);
    EXPECT_FALSE(disk.isFileOpen());
    EXPECT_TRUE(log.contains("image file not found: /nonexistent/dir/none.img"));
    EXPECT_EQ(disk.getOpenError(), "not found");
    EXPECT_FALSE(disk.open(false));
}

TEST(ImageDisk, AFileTheUserMayNotReadSaysSoAndStaysClosed) {
    TempDir dir;
    const std::string path = writeFile(dir, "private.img", 4096);
    ScopedTestLogger log(LL_ERROR);
    std::unique_ptr<TImageDisk> disk;
    {
        ScopedUnreadableFile unreadable(path);
        ASSERT_TRUE(unreadable.active());
        disk = std::make_unique<TImageDisk>(path);
    }
    EXPECT_EQ(disk->getLockCount(), 0u);
    EXPECT_EQ(disk->getBlockCount(), 0);
    EXPECT_EQ(disk->getOpenError(), "permission denied");
    EXPECT_TRUE(log.contains("error opening file " + path + ": permission denied"));
    // Readable again, it opens, and the reason is gone.
    EXPECT_TRUE(disk->open(false));
    EXPECT_EQ(disk->getOpenError(), "");
    EXPECT_EQ(disk->getBlockCount(), 8);
    disk->close();
}

TEST(ImageDisk, AnOpenForWritingIsRefusedAndTheReadOpenStays) {
    TempDir dir;
    const std::string path = writeFile(dir, "card.img", 64 * 512);
    TImageDisk disk(path);
    EXPECT_TRUE(disk.isReadOnly());
    ASSERT_EQ(disk.getLockCount(), 1u);
    EXPECT_FALSE(disk.open(true));
    EXPECT_EQ(disk.getWriteRefusal(), "Image file (card.img) is an image file, which is only ever read");
    EXPECT_EQ(disk.getLockCount(), 1u);
    EXPECT_FALSE(disk.isOpenedForWrite());
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(disk.readBlocks(1, buf.data(), 5));
    EXPECT_EQ(buf, TMemoryDisk::Pattern(5 * 512, 512));
    // A partition of an image is read-only like the image, and is refused with the image's words.
    TPartition partition("p1", &disk, 8, 63);
    EXPECT_TRUE(partition.isReadOnly());
    EXPECT_FALSE(partition.open(true));
    EXPECT_EQ(partition.getWriteRefusal(), disk.getWriteRefusal());
    TMemoryDisk device(64);
    EXPECT_FALSE(device.isReadOnly());
}

TEST(ImageDisk, IsoImageMadeByGenisoimage) {
    QV_REQUIRE_TOOL("genisoimage");
    TempDir dir;
    std::filesystem::create_directory(dir.file("content"));
    writeFile(dir, "content/a.bin", 5000);
    const std::string iso = dir.file("test.iso");
    std::string output;
    ASSERT_EQ(RunProgram({"genisoimage", "-quiet", "-V", "TESTVOL", "-o", iso, dir.file("content")}, &output), 0)
        << output;
    TImageDisk disk(iso);
    EXPECT_EQ(disk.getDiskType(), dtCD_DVD);
    EXPECT_EQ(disk.getBlockSize(), 2048);
    EXPECT_EQ(disk.getPhysicalBlockSize(), 2048u);
    EXPECT_EQ(disk.getBlockCount(), static_cast<int64_t>(std::filesystem::file_size(iso) / 2048));
    std::vector<uint8_t> pvd(2048);
    ASSERT_TRUE(disk.readBlocks(1, pvd.data(), 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pvd.data()) + 1, 5), "CD001");

    // The same identifier in a file too short to hold the whole descriptor sector is no ISO image.
    std::vector<uint8_t> head(34815, 0);
    std::memcpy(head.data() + 32769, "CD001", 5);
    const std::string shortPath = dir.file("short.img");
    std::ofstream(shortPath, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), 34815);
    TImageDisk shortDisk(shortPath);
    EXPECT_EQ(shortDisk.getDiskType(), dtUnknown);
    EXPECT_EQ(shortDisk.getBlockSize(), 512);
}

// An image copied from a drive of 4096-byte sectors holds its GPT header in the drive's sector 1, at byte 4096; it
// is read with the drive's blocks, and its table lists its partitions there. Other images keep 512-byte blocks:
// one whose GPT header lies at byte 512, one whose "EFI PART" at 4096 names another block as its own, and one of
// such a drive with an MBR alone (nothing tells its sector size).
TEST(ImageDisk, AGptHeaderAtByte4096TellsBlocksOf4096Bytes) {
    QV_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    const std::string made = dir.file("made.img");
    WriteFileBytes(made, std::vector<uint8_t>(8 << 20));
    ASSERT_EQ(RunProgram({"sgdisk", "-n", "1:2048:4095", "-t", "1:0700", made}), 0);
    const std::vector<uint8_t> gpt512 = ReadFileBytes(made);
    // The same table as a drive of 4096-byte sectors holds it: protective MBR in sector 0, header in sector 1,
    // entries from sector 2, the partition at sector 256 (1 MiB). The parser does not check the checksums behind a
    // protective MBR.
    std::vector<uint8_t> gpt4k(8 << 20);
    std::copy_n(gpt512.begin(), 512, gpt4k.begin());
    std::copy_n(gpt512.begin() + 512, 92, gpt4k.begin() + 4096);
    std::copy_n(gpt512.begin() + 1024, 128, gpt4k.begin() + 8192);
    PutLe64(gpt4k, 8192 + 32, 256);
    PutLe64(gpt4k, 8192 + 40, 511);
    std::vector<uint8_t> otherBlock = gpt4k;
    PutLe64(otherBlock, 4096 + 24, 2);
    std::vector<uint8_t> mbr4k(8 << 20);
    PutLe(mbr4k, 446 + 4, 0x0c, 1);
    PutLe32(mbr4k, 446 + 8, 256);
    PutLe32(mbr4k, 446 + 12, 256);
    PutBytes(mbr4k, 510, "\x55\xAA");
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        int32_t blockSize;
        int64_t firstBlock;  // of the one partition listed
    };
    const Case cases[] = {
        {"GPT header at 4096", &gpt4k, 4096, 256},
        {"GPT header at 512", &gpt512, 512, 2048},
        {"\"EFI PART\" at 4096 naming block 2", &otherBlock, 512, -1},
        {"MBR alone", &mbr4k, 512, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("disk.img");
        WriteFileBytes(path, *c.bytes);
        TImageDisk disk(path);
        EXPECT_EQ(disk.getBlockSize(), c.blockSize);
        EXPECT_EQ(disk.getBlockCount(), (8 << 20) / c.blockSize);
        disk.scanPartitionTable();
        if (c.firstBlock < 0) {
            EXPECT_EQ(disk.getPartitionCount(), 0);
            continue;
        }
        ASSERT_EQ(disk.getPartitionCount(), 1);
        EXPECT_EQ(static_cast<TPartition*>(disk.getPartition(0))->getFirstBlock(), c.firstBlock);
    }
}

TEST(ImageDisk, FileIsReleasedWhenClosedAndWhenDestroyed) {
    TempDir dir;
    const std::string path = writeFile(dir, "raw.img", 4096);
    const int before = OpenDescriptorCount();
    {
        std::vector<std::unique_ptr<TImageDisk>> disks;
        for (int i = 0; i < 20; ++i) disks.push_back(std::make_unique<TImageDisk>(path));
        EXPECT_EQ(OpenDescriptorCount(), before + 20);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
    TImageDisk disk(path);
    disk.close();
    EXPECT_FALSE(disk.isFileOpen());
    ASSERT_TRUE(disk.open(false));
    EXPECT_TRUE(disk.isFileOpen());
    EXPECT_EQ(disk.getBlockCount(), 8);
}

TEST(ImageDisk, IsoRecordingDates) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t unix;
    };
    const Case cases[] = {
        {{100, 1, 1, 0, 0, 0, 0}, 946684800},         // 2000-01-01 00:00:00 UTC
        {{100, 1, 1, 0, 0, 0, 4}, 946684800 - 3600},  // the same local time at GMT+1
        {{100, 1, 1, 0, 0, 0, 0xFC}, 946684800 + 3600},
        {{124, 2, 29, 13, 14, 15, 0}, 1709212455},    // 2024-02-29 13:14:15
        {{0, 0, 0, 0, 0, 0, 0}, 0},                   // not recorded
        {{100, 13, 1, 0, 0, 0, 0}, 0},
        {{123, 2, 29, 0, 0, 0, 0}, 0},                // no 29 February in 2023
        {{100, 1, 1, 24, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeISODateTime(c.bytes.data()), c.unix) << int(c.bytes[0]);
}

TEST(FileSystemSimDisk, EmptySixtyFourGigabytes) {
    TFileSystemSimDisk disk;
    EXPECT_EQ(disk.getID(), "FSSIM");
    EXPECT_EQ(disk.getName(), "FSSIM");
    EXPECT_EQ(disk.getBlockCount(), 134217728);
    EXPECT_FALSE(disk.isPhysical());
    EXPECT_EQ(disk.getLockCount(), 0u);
    ASSERT_TRUE(disk.open(false));
    std::vector<uint8_t> buf(1024, 0x5A);
    ASSERT_TRUE(disk.readBlocks(1, buf.data(), 134217727));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), std::vector<uint8_t>(512, 0));
    EXPECT_FALSE(disk.readBlocks(2, buf.data(), 134217727));
    EXPECT_FALSE(disk.writeBlocks(1, buf.data(), 0));
    disk.close();
}

TEST(SparseDisk, ImageLiesBehindTheFirstTwoGigabytes) {
    TempDir dir;
    const std::string path = writeFile(dir, "fat_ok.img", 1 << 20);
    TSparseDisk disk(path);
    EXPECT_EQ(disk.getID(), "SparseDisk_fat_ok.img");
    EXPECT_EQ(disk.getName(), "Sparse image (fat_ok.img)");
    EXPECT_EQ(disk.getImageStart(), 4194304);
    EXPECT_EQ(disk.getImageEnd(), 4196351);
    EXPECT_EQ(disk.getBlockCount(), (4LL << 30) / 512 + 2048);

    std::vector<uint8_t> buf(8 * 512, 0x5A);
    ASSERT_TRUE(disk.readBlocks(8, buf.data(), 4194304));
    EXPECT_EQ(buf, TMemoryDisk::Pattern(0, 4096));
    ASSERT_TRUE(disk.readBlocks(8, buf.data(), 0));
    EXPECT_EQ(buf, std::vector<uint8_t>(4096, 0));
    ASSERT_TRUE(disk.readBlocks(8, buf.data(), 4196348));
    std::vector<uint8_t> expected = TMemoryDisk::Pattern((1 << 20) - 2048, 2048);
    expected.resize(4096, 0);
    EXPECT_EQ(buf, expected);
    EXPECT_FALSE(disk.writeBlocksImpl(1, buf.data(), 0));

    // Reopening keeps the sparse size.
    disk.close();
    ASSERT_TRUE(disk.open(false));
    EXPECT_EQ(disk.getBlockCount(), (4LL << 30) / 512 + 2048);
}

}  // namespace
