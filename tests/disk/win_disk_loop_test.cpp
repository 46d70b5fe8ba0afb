// The drives of a real machine: a loop device attached to an image file stands in for a drive. Attaching one
// needs a machine that allows it (root, /dev/loop-control); elsewhere the tests are skipped, under CI=true
// they fail.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_storage.h"
#include "disk/image_disk.h"
#include "disk/partition.h"
#include "disk/win_disk.h"
#include "disk/win_disk_manager.h"
#include "platform/block_devices.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/mount_guard.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kImageSize = 8 << 20;
constexpr int64_t kPartitionStart = 2048;  // blocks
constexpr int64_t kPartitionBlocks = 8192;

uint8_t patternAt(int64_t offset) {
    return static_cast<uint8_t>(offset * 13 + offset / 512);
}

// An image with an MBR that holds one Linux partition; the partition's bytes follow a pattern.
void writeImage(const std::string& path) {
    std::vector<uint8_t> bytes(kImageSize, 0);
    uint8_t* entry = bytes.data() + 446;
    entry[4] = 0x83;
    const uint32_t first = kPartitionStart, count = kPartitionBlocks;
    std::memcpy(entry + 8, &first, 4);
    std::memcpy(entry + 12, &count, 4);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    for (int64_t i = kPartitionStart * 512; i < (kPartitionStart + kPartitionBlocks) * 512; ++i)
        bytes[i] = patternAt(i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), kImageSize);
}

std::vector<uint8_t> imageBytes(const std::string& path, int64_t offset, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

// The drive and the volume that the machine's drive list makes of the loop device (every loop device is among
// them, however many the machine has).
struct LoopDisks {
    TWinDiskDevice drive;
    TWinDiskDevice volume;
    bool found = false;
};

LoopDisks findLoop(const ScopedLoopDevice& loop) {
    const BlockDeviceRoots roots;
    const TWinDriveList list = ListWinDrives(ListBlockDevices(roots), ReadMountInfo(roots.mountInfo), roots);
    LoopDisks disks;
    bool drive = false, volume = false;
    for (const TWinDiskDevice& d : list.drives)
        if (d.info.name == loop.name()) disks.drive = d, drive = true;
    for (const TWinDiskDevice& v : list.volumes)
        if (v.info.name == loop.name() + "p1") disks.volume = v, volume = true;
    disks.found = drive && volume;
    return disks;
}

TEST(LoopDevice, ADriveIsListedReadWrittenAndClaimed) {
    ScopedTestLogger log(LL_INFO);
    TempDir dir;
    const std::string image = dir.file("drive.img");
    writeImage(image);
    QV_REQUIRE_LOOP_DEVICES();
    ScopedLoopDevice loop(image, {.partitions = true});
    ASSERT_TRUE(loop.ok()) << loop.error();

    const BlockDeviceRoots roots;
    const std::vector<BlockDeviceInfo> devices = ListBlockDevices(roots);
    const BlockDeviceInfo* info = FindBlockDevice(devices, loop.name());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->kind, BlockDeviceKind::Loop);
    EXPECT_EQ(info->backingFile, fs::canonical(image).string());
    EXPECT_EQ(info->size, kImageSize);
    EXPECT_EQ(info->logicalBlockSize, 512u);
    ASSERT_EQ(info->partitions.size(), 1u);
    EXPECT_EQ(info->partitions[0].start, kPartitionStart * 512);
    EXPECT_EQ(info->partitions[0].size, kPartitionBlocks * 512);

    const LoopDisks found = findLoop(loop);
    ASSERT_TRUE(found.found) << loop.device() << " with its partition is not listed as a drive";
    TWinDisk drive(found.drive);
    EXPECT_EQ(drive.getName(), Format("DISK%.2d", {static_cast<int>(found.drive.number)}));
    EXPECT_EQ(drive.getBlockSize(), 512);
    EXPECT_EQ(drive.getBlockCount(), kImageSize / 512);
    EXPECT_EQ(drive.getDiskType(), dtFixed);
    TWinDisk volume(found.volume);
    EXPECT_EQ(volume.getBlockCount(), kPartitionBlocks);
    ASSERT_EQ(volume.PhysicalDiskExtents.NumberOfDiskExtents, 1u);
    EXPECT_EQ(volume.PhysicalDiskExtents.Extents[0].DiskNumber, found.drive.number);
    EXPECT_EQ(volume.PhysicalDiskExtents.Extents[0].StartingOffset, kPartitionStart * 512);

    // Reading: the drive at the partition's start, and the volume at its own block 0.
    ASSERT_TRUE(drive.open(false));
    std::vector<uint8_t> block(512);
    ASSERT_TRUE(drive.readBlocks(1, block.data(), kPartitionStart + 5));
    EXPECT_EQ(block, imageBytes(image, (kPartitionStart + 5) * 512, 512));
    ASSERT_TRUE(volume.open(false));
    ASSERT_TRUE(volume.readBlocks(1, block.data(), 5));
    EXPECT_EQ(block, imageBytes(image, (kPartitionStart + 5) * 512, 512));
    volume.close();

    // Someone else holds the exclusive claim: the write open is refused, the read open stays.
    int error = 0;
    NativeHandle other = BlockDeviceOpen(loop.device(), BlockDeviceAccess::Query, true, error);
    ASSERT_NE(other, kInvalidNativeHandle) << SystemErrorText(error);
    const std::vector<uint8_t> data(512, 0x5C);
    EXPECT_FALSE(drive.writeBlocks(1, data.data(), 100));
    EXPECT_TRUE(log.contains("FSCTL_LOCK_VOLUME failed!"));
    EXPECT_EQ(drive.getWriteRefusal().rfind(drive.getName() + " is in use by the system or another program", 0), 0u)
        << drive.getWriteRefusal();
    EXPECT_TRUE(drive.readBlocks(1, block.data(), 100));
    BlockDeviceClose(other);

    // Now the write goes through, and the disk holds the claim until the writes are finished.
    ASSERT_TRUE(drive.writeBlocks(1, data.data(), 100));
    EXPECT_EQ(BlockDeviceOpen(loop.device(), BlockDeviceAccess::Query, true, error), kInvalidNativeHandle);
    EXPECT_EQ(error, EBUSY);
    drive.finishWriteOperation();
    other = BlockDeviceOpen(loop.device(), BlockDeviceAccess::Query, true, error);
    EXPECT_NE(other, kInvalidNativeHandle) << SystemErrorText(error);
    BlockDeviceClose(other);
    EXPECT_EQ(imageBytes(image, 100 * 512, 512), data);
    drive.close();

    // The machine's manager lists the drive with the volume attached at its start.
    TWinDiskManager manager;
    manager.scanForDisks();
    manager.scanForPartitions();
    TDisk* listed = nullptr;
    for (int32_t i = 0; TDisk* d = manager.getDisk(i); ++i)
        if (d->getDevicePath() == loop.device()) listed = d;
    ASSERT_NE(listed, nullptr);
    bool attached = false, parsed = false;
    for (int32_t i = 0; i < listed->getPartitionCount(); ++i) {
        TDisk* part = listed->getPartition(i);
        if (part->getDevicePath() == loop.partition(1))
            attached = part->ParentBaseBlock == kPartitionStart;
        if (auto* p = dynamic_cast<TPartition*>(part)) parsed = p->getFirstBlock() == kPartitionStart;
    }
    EXPECT_TRUE(attached);
    EXPECT_TRUE(parsed);
}

// A drive's write has reached the medium when it returns, not only the system's cache of the device (which
// could hold a whole card, and write it out at the close): the file behind the loop device holds the zeros of
// each write before the next one begins.
TEST(LoopDevice, EachWriteReachesTheMediumBeforeItReturns) {
    TempDir dir;
    const std::string image = dir.file("drive.img");
    writeImage(image);
    QV_REQUIRE_LOOP_DEVICES();
    ScopedLoopDevice loop(image, {.partitions = true});
    ASSERT_TRUE(loop.ok()) << loop.error();
    const LoopDisks found = findLoop(loop);
    ASSERT_TRUE(found.found) << loop.device() << " with its partition is not listed as a drive";
    TWinDisk drive(found.drive);
    ASSERT_TRUE(drive.open(true));
    constexpr uint32_t kBlocks = 2048;  // a wipe's write of 1 MiB
    const std::vector<uint8_t> zeros(kBlocks * 512, 0);
    for (int64_t write = 0; write < 3; ++write) {
        SCOPED_TRACE(write);
        const int64_t first = kPartitionStart + write * kBlocks;
        ASSERT_TRUE(imageBytes(image, first * 512, zeros.size()) != zeros);
        ASSERT_TRUE(drive.writeBlocks(kBlocks, zeros.data(), first));
        EXPECT_TRUE(imageBytes(image, first * 512, zeros.size()) == zeros) << "the file still holds its old bytes";
    }
    drive.close();
}

// A device node chosen as an image file is read as the image it holds: listed with its blocks and its
// partitions, not refused as empty for the size 0 that the file system gives a node.
TEST(LoopDevice, ADeviceNodeOpenedAsAnImageIsListedWithItsBlocks) {
    TempDir dir;
    const std::string image = dir.file("card.img");
    writeImage(image);
    QV_REQUIRE_LOOP_DEVICES();
    ScopedLoopDevice loop(image, {.readOnly = true});
    ASSERT_TRUE(loop.ok()) << loop.error();

    TWinDiskManager manager;
    std::string failure;
    TDisk* disk = manager.addImageDisk(loop.device(), true, true, &failure);
    ASSERT_NE(disk, nullptr) << failure;
    // Listed, the image holds no handle on the device; a reader opens it.
    ASSERT_TRUE(disk->open(false));
    EXPECT_EQ(manager.getDiskCount(), 1);
    EXPECT_EQ(disk->getBlockSize(), 512);
    EXPECT_EQ(disk->getBlockCount(), kImageSize / 512);
    ASSERT_EQ(disk->getPartitionCount(), 1);
    TDisk* partition = disk->getPartition(0);
    EXPECT_EQ(partition->getBlockCount(), kPartitionBlocks);
    std::vector<uint8_t> block(512);
    ASSERT_TRUE(partition->readBlocks(1, block.data(), 7));
    EXPECT_EQ(block, imageBytes(image, (kPartitionStart + 7) * 512, 512));
    const std::string medium = dynamic_cast<TImageDisk*>(disk)->getMediumIdentity();
    EXPECT_EQ(medium, BlockDeviceMediumOfNode(loop.device()).identity);

    // Another card of the same size and table in the device: opened again, the node is the new card, as a new disk
    // in the listed one's place; not while a run still reads the listed one.
    const std::string other = dir.file("other.img");
    writeImage(other);
    std::vector<uint8_t> otherBytes = imageBytes(other, 0, kImageSize);
    for (int64_t i = kPartitionStart * 512; i < (kPartitionStart + kPartitionBlocks) * 512; ++i) otherBytes[i] ^= 0x5A;
    std::ofstream(other, std::ios::binary).write(reinterpret_cast<const char*>(otherBytes.data()), kImageSize);
    ASSERT_EQ(loop.changeFile(other), "");
    std::vector<TDisk*> letGo;
    const auto replacing = [&](TDisk* listed) { letGo.push_back(listed); };
    EXPECT_EQ(manager.addImageDisk(loop.device(), true, true, &failure, replacing), disk) << "a run holds it";
    EXPECT_EQ(manager.getDisk(0), disk);
    EXPECT_TRUE(letGo.empty());
    disk->close();
    TDisk* again = manager.addImageDisk(loop.device(), true, true, &failure, replacing);
    ASSERT_NE(again, nullptr) << failure;
    EXPECT_NE(again, disk);
    EXPECT_EQ(letGo, std::vector<TDisk*>{disk});
    EXPECT_EQ(manager.getDiskCount(), 1);
    EXPECT_EQ(manager.getDisk(0), again);
    const std::string newMedium = dynamic_cast<TImageDisk*>(again)->getMediumIdentity();
    EXPECT_NE(newMedium, medium);
    EXPECT_EQ(newMedium, BlockDeviceMediumOfNode(loop.device()).identity);
    ASSERT_EQ(again->getPartitionCount(), 1);
    ASSERT_TRUE(again->open(false));
    ASSERT_TRUE(again->getPartition(0)->readBlocks(1, block.data(), 7));
    EXPECT_EQ(block, imageBytes(other, (kPartitionStart + 7) * 512, 512));
    again->close();
}

// An image file copied from a drive of 4096-byte sectors (the image of a loop device attached with 4096-byte
// sectors, partitioned there by sgdisk) reads as the drive the drive list makes of that device: the same blocks,
// the same partitions, the same bytes in them.
TEST(LoopDevice, AnImageOfADriveOf4096ByteSectorsReadsAsTheDrive) {
    QV_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    const std::string image = dir.file("drive4k.img");
    std::vector<uint8_t> bytes(kImageSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternAt(static_cast<int64_t>(i));
    WriteFileBytes(image, bytes);
    QV_REQUIRE_LOOP_DEVICES();
    {
        ScopedLoopDevice loop(image, {.blockSize = 4096});
        ASSERT_TRUE(loop.ok()) << loop.error();
        std::string output;
        ASSERT_EQ(RunProgram({"sgdisk", "-n", "1:256:767", "-t", "1:0700", "-n", "2:768:1791", "-t", "2:8300",
                              loop.device()},
                             &output),
                  0)
            << output;
    }
    ScopedLoopDevice loop(image, {.readOnly = true, .partitions = true, .blockSize = 4096});
    ASSERT_TRUE(loop.ok()) << loop.error();
    const LoopDisks found = findLoop(loop);
    ASSERT_TRUE(found.found) << loop.device() << " with its partitions is not listed as a drive";
    TWinDisk drive(found.drive);
    ASSERT_TRUE(drive.open(false));
    TImageDisk file(image);
    EXPECT_EQ(drive.getBlockSize(), 4096);
    EXPECT_EQ(file.getBlockSize(), drive.getBlockSize());
    EXPECT_EQ(file.getBlockCount(), drive.getBlockCount());
    drive.scanPartitionTable();
    file.scanPartitionTable();
    ASSERT_EQ(drive.getPartitionCount(), 2);
    ASSERT_EQ(file.getPartitionCount(), drive.getPartitionCount());
    for (int32_t i = 0; i < drive.getPartitionCount(); ++i) {
        auto* fromDrive = static_cast<TPartition*>(drive.getPartition(i));
        auto* fromFile = static_cast<TPartition*>(file.getPartition(i));
        SCOPED_TRACE(fromDrive->getName());
        EXPECT_EQ(fromFile->getName(), fromDrive->getName());
        EXPECT_EQ(fromFile->getFirstBlock(), fromDrive->getFirstBlock());
        EXPECT_EQ(fromFile->getLastBlock(), fromDrive->getLastBlock());
        std::vector<uint8_t> a(64 * 4096), b(64 * 4096);
        ASSERT_TRUE(fromDrive->readBlocks(64, a.data(), 0));
        ASSERT_TRUE(fromFile->readBlocks(64, b.data(), 0));
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(a == imageBytes(image, fromDrive->getFirstBlock() * 4096, a.size()));
    }
    EXPECT_EQ(static_cast<TPartition*>(drive.getPartition(0))->getFirstBlock(), 256);
    drive.close();
}

// A card reader's node chosen as an image file, on a drive with two bad sectors among good ones. The system's
// cache of the node fails whole pages (or larger pieces) around them; the image reads them as the drive list's
// drive does, around that cache, so only the two sectors come back as zeros, at every read-ahead of the node,
// and the good sectors beside them read whole afterwards.
TEST(LoopDevice, ADeviceNodeOpenedAsAnImageLosesOnlyItsBadSectors) {
    QV_REQUIRE_FUSE();
    TempDir dir;
    const std::string image = dir.file("card.img");
    writeImage(image);
    constexpr int64_t kBad = kPartitionStart + 57;  // and the sector behind it
    constexpr int64_t kRead = 256;
    const std::vector<uint8_t> written = imageBytes(image, kPartitionStart * 512, kRead * 512);
    for (int64_t readAhead : {int64_t{0}, int64_t{128 * 1024}}) {
        const std::string tag = std::to_string(readAhead);
        SCOPED_TRACE("read-ahead " + tag);
        ScopedFaultyDrive drive(image, dir.file("fuse" + tag), {.bad = {{kBad, 2}}, .slow = {}, .readAheadBytes = readAhead});
        ASSERT_TRUE(drive.ok()) << drive.error();
        TWinDiskManager manager;
        std::string failure;
        TDisk* disk = manager.addImageDisk(drive.device(), true, true, &failure);
        ASSERT_NE(disk, nullptr) << failure;
        ASSERT_TRUE(disk->open(false));

        std::vector<uint8_t> buffer(kRead * 512);
        ASSERT_TRUE(disk->readBlocks(kRead, buffer.data(), kPartitionStart));
        EXPECT_EQ(disk->lastUnreadable(), (std::vector<TBlockSpan>{{kBad, kBad + 1}}));
        std::vector<uint8_t> expected = written;
        std::fill_n(expected.begin() + (kBad - kPartitionStart) * 512, 2 * 512, uint8_t{0});
        EXPECT_TRUE(buffer == expected);

        // The eight sectors in front of the bad ones share a page with the first of them.
        ASSERT_TRUE(disk->readBlocks(8, buffer.data(), kBad - 8));
        EXPECT_TRUE(disk->lastUnreadable().empty());
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 8 * 512, written.begin() + (kBad - kPartitionStart - 8) * 512));

        // A node that met bad sectors reads in bulk again: the rest of the partition, read in requests of 512 KiB,
        // takes the reads that the node's read-ahead makes of it, not one per 4 KiB page.
        if (readAhead > 0) {
            buffer.resize(1024 * 512);
            const uint64_t before = drive.stats().reads;
            constexpr int64_t kFrom = kPartitionStart + 1024;
            for (int64_t b = kFrom; b + 1024 <= kPartitionStart + kPartitionBlocks; b += 1024)
                ASSERT_TRUE(disk->readBlocks(1024, buffer.data(), b));
            const uint64_t pages = (kPartitionStart + kPartitionBlocks - kFrom) * 512 / 4096;
            EXPECT_LT(drive.stats().reads - before, pages / 8) << "the rest in " << pages << " pages";
        }
        // Closed, the image holds no handle on the node: neither the one of the cached reads nor the one of the
        // reads around the cache.
        disk->close();
        EXPECT_EQ(DescriptorsOpenOn(drive.device()), 0);
    }
}

// A card reader's node chosen as an image file counts its failed reads as the drive list's drive does: one per read
// of the device that failed. The drive is read with direct I/O, so that each read of the node is one read of the
// drive. A request of two blocks over two bad sectors fails in bulk; careful reading then fails the chunk that
// begins at the first bad block, then that block alone; two failures in a row have the medium check ask that block
// again (and block 0, which reads), and the second bad block fails alone.
TEST(LoopDevice, ADeviceNodeOpenedAsAnImageCountsEveryFailedReadOfTheDevice) {
    QV_REQUIRE_FUSE();
    TempDir dir;
    const std::string image = dir.file("card.img");
    writeImage(image);
    constexpr int64_t kBad = kPartitionStart + 1000;  // and the sector behind it
    ScopedFaultyDrive drive(image, dir.file("fuse"),
                            {.bad = {{kBad, 2}}, .loopDirectIo = ScopedLoopDevice::Options::DirectIo::On});
    ASSERT_TRUE(drive.ok()) << drive.error();
    TWinDiskManager manager;
    std::string failure;
    TDisk* disk = manager.addImageDisk(drive.device(), true, true, &failure);
    ASSERT_NE(disk, nullptr) << failure;
    ASSERT_TRUE(disk->open(false));
    const int64_t countedBefore = disk->getReadErrorCount();
    const uint64_t failedBefore = drive.stats().failed;
    const size_t failuresBefore = drive.failures().size();

    std::vector<uint8_t> buffer(2 * 512);
    ASSERT_TRUE(disk->readBlocks(2, buffer.data(), kBad));
    EXPECT_EQ(disk->lastUnreadable(), (std::vector<TBlockSpan>{{kBad, kBad + 1}}));

    const std::vector<std::pair<int64_t, int64_t>> all = drive.failures();
    const std::vector<std::pair<int64_t, int64_t>> failed(all.begin() + static_cast<std::ptrdiff_t>(failuresBefore),
                                                          all.end());
    // The chunk, its block, and the medium check's read of it, in this order.
    const std::vector<std::pair<int64_t, int64_t>> expected = {{kBad, 64}, {kBad, 1}, {kBad, 1}};
    EXPECT_NE(std::search(failed.begin(), failed.end(), expected.begin(), expected.end()), failed.end())
        << ::testing::PrintToString(failed);
    EXPECT_EQ(static_cast<uint64_t>(disk->getReadErrorCount() - countedBefore), drive.stats().failed - failedBefore)
        << ::testing::PrintToString(failed);
    disk->close();
}

// A drive (a loop device over an image file) whose partition holds an ext2 file system, mounted in the test's
// folder. Skipped where the machine allows neither, failed under CI=true.
class MountedLoopDevice : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir.file("drive.img");
        writeImage(image);
        QV_REQUIRE_LOOP_DEVICES();
        QV_REQUIRE_TOOL("mke2fs");
        loop = std::make_unique<ScopedLoopDevice>(image, ScopedLoopDevice::Options{.partitions = true});
        ASSERT_TRUE(loop->ok()) << loop->error();
        partition = loop->partition(1);
        std::string output;
        ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", partition}, &output), 0) << output;
        mountDir = dir.file("mnt");
        mounted = std::make_unique<ScopedMount>(partition, mountDir, "ext2");
        if (!mounted->ok()) {
            if (RunningUnderCI()) FAIL() << mounted->error();
            GTEST_SKIP() << "no file system can be mounted on this machine: " << mounted->error();
        }
        found = findLoop(*loop);
        ASSERT_TRUE(found.found) << loop->device() << " with its partition is not listed as a drive";
    }

    ScopedTestLogger log{LL_INFO};
    TempDir dir;
    std::string image;
    std::string partition;
    std::string mountDir;
    // Ended in the reverse order: the mount before the loop device.
    std::unique_ptr<ScopedLoopDevice> loop;
    std::unique_ptr<ScopedMount> mounted;
    LoopDisks found;
};

TEST_F(MountedLoopDevice, AMountedPartitionKeepsItsDriveFromBeingWritten) {
    const std::vector<uint8_t> before = imageBytes(image, 0, 512);
    const std::vector<uint8_t> data(512, 0xA5);

    TWinDisk drive(found.drive);
    ASSERT_TRUE(drive.open(false));
    EXPECT_TRUE(drive.isMounted());
    EXPECT_FALSE(drive.writeBlocks(1, data.data(), 0));
    EXPECT_TRUE(
        log.contains("Not writing to " + loop->device() + ": " + partition + " is mounted at " + mountDir));
    // What the user is told: which drive, what is mounted where, and what to do.
    EXPECT_EQ(drive.getWriteRefusal(), drive.getName() + " or one of its partitions is mounted (" + partition +
                                           " at " + mountDir + "); unmount it first");
    drive.close();

    TWinDisk volume(found.volume);
    EXPECT_EQ(volume.getMountPoint(), mountDir);
    ASSERT_TRUE(volume.open(false));
    EXPECT_FALSE(volume.writeBlocks(1, data.data(), 0));
    EXPECT_NE(volume.getWriteRefusal().find("is mounted (" + partition + " at " + mountDir + ")"),
              std::string::npos)
        << volume.getWriteRefusal();
    volume.close();
    EXPECT_EQ(imageBytes(image, 0, 512), before);

    // The kernel agrees: the drive cannot be claimed while its partition is mounted.
    int error = 0;
    EXPECT_EQ(BlockDeviceOpen(loop->device(), BlockDeviceAccess::Query, true, error), kInvalidNativeHandle);
    EXPECT_EQ(error, EBUSY);
}

TEST(LoopDevice, ADeviceTheSystemHoldsReadOnlyIsNotWritten) {
    ScopedTestLogger log(LL_INFO);
    TempDir dir;
    const std::string image = dir.file("locked.img");
    writeImage(image);
    QV_REQUIRE_LOOP_DEVICES();
    const std::vector<uint8_t> before = imageBytes(image, 0, kImageSize);
    const std::vector<uint8_t> data(512, 0xA5);
    const std::string refusal = "as read-only (a memory card whose lock switch is on, or a device attached read-only)";

    // Attached read-only (losetup -r): Linux opens it for writing and then fails every write; the disk says
    // so before it tries.
    {
        ScopedLoopDevice loop(image, {.readOnly = true, .partitions = true});
        ASSERT_TRUE(loop.ok()) << loop.error();
        const LoopDisks found = findLoop(loop);
        ASSERT_TRUE(found.found) << loop.device() << " with its partition is not listed as a drive";
        for (const TWinDiskDevice& device : {found.drive, found.volume}) {
            TWinDisk disk(device);
            SCOPED_TRACE(disk.getName());
            EXPECT_TRUE(disk.isReadOnly());
            EXPECT_TRUE(disk.isWriteProtected());
            ASSERT_TRUE(disk.open(false));
            EXPECT_FALSE(disk.writeBlocks(1, data.data(), 0));
            EXPECT_EQ(disk.getWriteRefusal(), "the system reports " + disk.getName() + " " + refusal);
            disk.close();
        }
    }

    // Attached writable and set read-only once listed, as a card locked after the list was made: the open for
    // writing asks the device again.
    {
        ScopedLoopDevice loop(image, {.partitions = true});
        ASSERT_TRUE(loop.ok()) << loop.error();
        const LoopDisks found = findLoop(loop);
        ASSERT_TRUE(found.found) << loop.device() << " with its partition is not listed as a drive";
        TWinDisk drive(found.drive);
        TWinDisk volume(found.volume);
        EXPECT_FALSE(drive.isWriteProtected());
        EXPECT_FALSE(volume.isWriteProtected());
        // The flag stays with the loop device after it is detached: it is always taken back first.
        struct ScopedReadOnly {
            explicit ScopedReadOnly(const std::string& device) : fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC)) {}
            ~ScopedReadOnly() {
                if (fd < 0) return;
                int off = 0;
                ::ioctl(fd, BLKROSET, &off);
                ::close(fd);
            }
            bool set() {
                int on = 1;
                return fd >= 0 && ::ioctl(fd, BLKROSET, &on) == 0;
            }
            int fd;
        } readOnly(loop.device());
        ASSERT_TRUE(readOnly.set()) << std::strerror(errno);
        for (TWinDisk* disk : {&drive, &volume}) {
            SCOPED_TRACE(disk->getName());
            EXPECT_FALSE(disk->writeBlocks(1, data.data(), 0));
            EXPECT_TRUE(disk->isWriteProtected());
            EXPECT_EQ(disk->getWriteRefusal(), "the system reports " + disk->getName() + " " + refusal);
            EXPECT_FALSE(disk->isDeviceOpen());
        }
    }
    EXPECT_EQ(imageBytes(image, 0, kImageSize), before);
}

// What writing a file would do to a medium, on a real machine: the medium's file or node under any name, the node
// of a device that holds its bytes, the file behind the loop device, and a file system kept on them (a partition
// of the drive, the loop device over the image file) are told; a place elsewhere is not.
TEST_F(MountedLoopDevice, ADestinationOnTheMediumIsToldApartFromOneElsewhere) {
    TWinDisk drive(found.drive);
    TWinDisk volume(found.volume);
    TImageDisk file(image);
    // The partition's node chosen as an image file: the same storage as the volume from the drive list.
    TImageDisk volumeNode(partition);
    TPartition inside("inside", &drive, kPartitionStart + 8, kPartitionStart + 100);
    TPartition beside("beside", &drive, kPartitionStart + kPartitionBlocks, kImageSize / 512 - 1);
    TPartition inFile("in the file", &file, kPartitionStart, kPartitionStart + kPartitionBlocks - 1);
    TPartition besideInFile("beside in the file", &file, kPartitionStart + kPartitionBlocks,
                            kImageSize / 512 - 1);
    const std::string onVolume = mountDir + "/backup.img";
    const std::string elsewhere = dir.file("backup.img");
    const std::string linkToDrive = dir.file("drive-link");
    fs::create_symlink(loop->device(), linkToDrive);
    using enum TStorageClash;
    struct Case {
        const char* what;
        const TDisk* medium;
        std::string path;
        TStorageClash clash;
    } cases[] = {
        {"the drive's node", &drive, loop->device(), IsTheDisk},
        {"a link to it", &drive, linkToDrive, IsTheDisk},
        {"the node of its partition", &drive, partition, IsTheDisk},
        {"a file on its partition", &drive, onVolume, OnTheDisk},
        {"a file elsewhere", &drive, elsewhere, None},
        {"the drive's image file", &drive, image, IsTheDisk},
        {"the volume's image file", &volume, image, IsTheDisk},
        {"the volume's node", &volume, partition, IsTheDisk},
        {"the node of the volume's drive", &volume, loop->device(), IsTheDisk},
        {"a file on the volume", &volume, onVolume, OnTheDisk},
        {"the volume's node as an image file, and a file on it", &volumeNode, onVolume, OnTheDisk},
        {"the volume's node as an image file, and the drive's node", &volumeNode, loop->device(), IsTheDisk},
        {"the volume's node as an image file, and the image file", &volumeNode, image, IsTheDisk},
        {"the volume's node as an image file, and a file elsewhere", &volumeNode, elsewhere, None},
        {"the image file", &file, image, IsTheDisk},
        {"the loop device over the image file", &file, loop->device(), IsTheDisk},
        {"a file on the loop device's partition", &file, onVolume, OnTheDisk},
        {"a file beside the image file", &file, elsewhere, None},
        {"a range of the drive inside the partition", &inside, onVolume, OnTheDisk},
        {"that range and the drive's node", &inside, loop->device(), IsTheDisk},
        {"a range of the drive beside the partition", &beside, onVolume, None},
        {"a partition of the image file", &inFile, onVolume, OnTheDisk},
        {"the image file that holds it", &inFile, image, IsTheDisk},
        {"a part of the image file beside the loop device's partition", &besideInFile, onVolume, None},
        {"that part and the image file", &besideInFile, image, IsTheDisk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FindStorageClash(*c.medium, c.path), c.clash);
    }
    EXPECT_FALSE(fs::exists(onVolume));
    EXPECT_FALSE(fs::exists(elsewhere));
}

// The disk that the drive list makes of a device, wherever the device stands in the list.
std::unique_ptr<TWinDisk> winDiskOf(const std::string& name) {
    const BlockDeviceRoots roots;
    const std::vector<BlockDeviceInfo> devices = ListBlockDevices(roots);
    const BlockDeviceInfo* info = FindBlockDevice(devices, name);
    if (info == nullptr) return nullptr;
    TWinDiskDevice device;
    device.kind = wdkPhysicalDrive;
    device.info = *info;
    device.roots = roots;
    return std::make_unique<TWinDisk>(device);
}

// A card image on an ext2 file system mounted from a second loop device (over an image file of its own), read
// through a loop device: the card's node chosen as an image file names the same storage as the card from the
// drive list, and both are read through the card image, the second loop device and its image file, under any
// name; also once the card image's name is removed and a hard link is all that is left (the loop device's
// status tells the file). A new file beside the card image, on the second device's file system, is a sound
// destination.
TEST(LoopDevice, AMediumInsideAFileSystemOfAnotherIsReadThroughEverythingUnderIt) {
    ScopedTestLogger log(LL_INFO);
    TempDir dir;
    const std::string outer = dir.file("outer.img");
    writeImage(outer);
    QV_REQUIRE_LOOP_DEVICES();
    QV_REQUIRE_TOOL("mke2fs");
    // Ended in the reverse order: the card's loop device, the mount, the outer loop device.
    ScopedLoopDevice outerLoop(outer);
    ASSERT_TRUE(outerLoop.ok()) << outerLoop.error();
    std::string output;
    ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", outerLoop.device()}, &output), 0) << output;
    const std::string mountDir = dir.file("mnt");
    ScopedMount mounted(outerLoop.device(), mountDir, "ext2");
    ASSERT_TRUE(mounted.ok()) << mounted.error();
    const std::string card = mountDir + "/card.img";
    std::vector<uint8_t> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternAt(static_cast<int64_t>(i));
    std::ofstream(card, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fs::create_symlink(card, dir.file("card-link.img"));
    fs::create_hard_link(card, mountDir + "/kept.img");
    ScopedLoopDevice cardLoop(card);
    ASSERT_TRUE(cardLoop.ok()) << cardLoop.error();

    TImageDisk node(cardLoop.device());
    std::unique_ptr<TWinDisk> listed = winDiskOf(cardLoop.name());
    ASSERT_NE(listed, nullptr);
    const std::string beside = mountDir + "/copy.img";
    using enum TStorageClash;
    for (const TDisk* medium : {static_cast<const TDisk*>(&node), static_cast<const TDisk*>(listed.get())}) {
        SCOPED_TRACE(medium->getName());
        struct Case {
            const char* what;
            std::string path;
            TStorageClash clash;
        } cases[] = {
            {"the card image", card, IsTheDisk},
            {"a link to it", dir.file("card-link.img"), IsTheDisk},
            {"the card's node", cardLoop.device(), IsTheDisk},
            {"the node of the device whose file system holds the card image", outerLoop.device(), IsTheDisk},
            {"the image file of that device", outer, IsTheDisk},
            {"a new file beside the card image", beside, None},
            {"a file elsewhere", dir.file("copy.img"), None},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(FindStorageClash(*medium, c.path), c.clash);
        }
    }

    // sysfs now names the file ".../card.img (deleted)", a path that no longer resolves.
    fs::remove(card);
    for (const TDisk* medium : {static_cast<const TDisk*>(&node), static_cast<const TDisk*>(listed.get())}) {
        SCOPED_TRACE(medium->getName());
        EXPECT_EQ(FindStorageClash(*medium, mountDir + "/kept.img"), IsTheDisk);
        EXPECT_EQ(FindStorageClash(*medium, beside), None);
        EXPECT_EQ(FindStorageClash(*medium, outer), IsTheDisk);
    }
    EXPECT_FALSE(fs::exists(beside));
    std::vector<uint8_t> block(512);
    ASSERT_TRUE(node.readBlocks(1, block.data(), 100));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + 100 * 512));
}

}  // namespace
