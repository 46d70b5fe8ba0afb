#include "disk/win_disk.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/disk_storage.h"
#include "disk/partition.h"
#include "disk/raid_disk.h"
#include "disk/win_disk_manager.h"
#include "platform/native_file.h"
#include "tests/support/fake_block_devices.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "tests/support/win_disk_of.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t MiB = 1 << 20;
using Device = FakeBlockDeviceTree::Device;

std::vector<uint8_t> patternBytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 512);
    return bytes;
}

// The device number, "major:minor", of the file system that holds a path: a faked device given it holds that
// file system.
std::string fileSystemNumber(const std::string& path) {
    NativeFileInfo info;
    EXPECT_TRUE(NativeGetInfo(path, info));
    return std::to_string(major(info.device)) + ":" + std::to_string(minor(info.device));
}

std::vector<std::string> namesOf(const std::vector<TDisk*>& disks) {
    std::vector<std::string> names;
    for (TDisk* d : disks) names.push_back(d->getName());
    return names;
}

std::vector<TDisk*> listed(const TDiskManager& manager) {
    std::vector<TDisk*> disks;
    for (int32_t i = 0; TDisk* d = manager.getDisk(i); ++i) disks.push_back(d);
    return disks;
}

std::vector<TDisk*> partitionsOf(const TDisk& disk) {
    std::vector<TDisk*> parts;
    for (int32_t i = 0; i < disk.getPartitionCount(); ++i) parts.push_back(disk.getPartition(i));
    return parts;
}

// ---- The media list over a whole machine

class MachineDrives : public ::testing::Test {
  protected:
    void SetUp() override {
        // DISK00: a fixed drive with two partitions; an LVM volume lives in the second.
        tree.addDevice(Device("sda", 64 * MiB, "8:0").sectors(512, 4096).product("ST1000   ", "ATA"));
        tree.addPartition("sda", "sda1", 1, 1 * MiB, 16 * MiB, "8:1");
        tree.addPartition("sda", "sda2", 2, 17 * MiB, 32 * MiB, "8:2");
        tree.addLabel("DATA", "sda1");
        tree.addDevice(Device("dm-0", 32 * MiB, "254:0").deviceMapper("vg0-data").builtOn({"sda2"}));
        // DISK01: a memory card that holds its file system directly, mounted.
        tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1));
        tree.addMount("8:16", "/media/card", "vfat", "/dev/sdb");
        // DISK02 cannot be opened: its partition stands on its own.
        tree.addDevice(Device("sdc", 16 * MiB, "8:32").noNode());
        tree.addPartition("sdc", "sdc1", 1, 1 * MiB, 8 * MiB, "8:33");
        // DISK03 reports raw optical sectors.
        tree.addDevice(Device("sdd", 2352 * 512, "8:48").sectors(2352, 2352));
        // DISK04: an attached loop device; the empty one is no drive.
        tree.addDevice(Device("loop0", 8 * MiB, "7:0").loop("/srv/card.img"));
        tree.addDevice(Device("loop1", 0, "7:1").loop(""));
        // A DVD drive without a disc, a floppy drive, compressed swap.
        tree.addDevice(
            Device("sr0", 0, "11:0").sectors(2048, 2048).removable(1).product("DVD-RW").scsiType(5));
        tree.addDevice(Device("fd0", 1474560, "2:0").removable(1).noDeviceFolder());
        tree.addDevice(Device("zram0", 4 * MiB, "252:0").noDeviceFolder());
    }

    FakeBlockDeviceTree tree;
};

TEST_F(MachineDrives, DrivesAreNumberedAndVolumesAttachedToTheDriveThatHoldsThem) {
    ScopedTestLogger log(LL_DEBUG);
    TWinDiskManager manager(tree.roots());
    manager.scanPartitions = false;
    manager.scanForDisks();
    manager.scanForPartitions();

    const std::vector<TDisk*> disks = listed(manager);
    ASSERT_EQ(namesOf(disks),
              (std::vector<std::string>{"DISK00 (ST1000)", "DISK01", "DISK03", "DISK04", "fd0", "sdc1"}));
    auto* sda = dynamic_cast<TWinDisk*>(disks[0]);
    ASSERT_NE(sda, nullptr);
    EXPECT_EQ(sda->getKind(), wdkPhysicalDrive);
    EXPECT_EQ(sda->getNumber(), 0);
    EXPECT_TRUE(sda->isPhysical());
    EXPECT_EQ(sda->getDiskType(), dtFixed);
    EXPECT_EQ(sda->getDevicePath(), tree.nodePath("sda"));
    EXPECT_EQ(sda->getBlockSize(), 512);
    EXPECT_EQ(sda->getBlockCount(), 64 * MiB / 512);
    EXPECT_EQ(sda->getDevicePhysicalSectorSize(), 4096u);
    EXPECT_EQ(sda->getLockCount(), 0u);
    EXPECT_FALSE(sda->isDeviceOpen());

    // The volumes on DISK00: the LVM volume at the start of the partition it is built on.
    const std::vector<TDisk*> onSda = partitionsOf(*sda);
    ASSERT_EQ(namesOf(onSda), (std::vector<std::string>{"vg0-data", "sda1 (DATA)", "sda2"}));
    EXPECT_EQ(onSda[0]->ParentBaseBlock, 17 * MiB / 512);
    EXPECT_EQ(onSda[1]->ParentBaseBlock, 2048);
    EXPECT_EQ(onSda[1]->getBlockCount(), 16 * MiB / 512);
    EXPECT_FALSE(onSda[1]->isPhysical());
    EXPECT_EQ(dynamic_cast<TWinDisk*>(onSda[1])->getKind(), wdkVolume);
    EXPECT_EQ(dynamic_cast<TWinDisk*>(onSda[1])->PhysicalDiskExtents.Extents[0].StartingOffset, 1 * MiB);

    // The memory card: a removable drive without a product id, and its mounted file system at block 0.
    EXPECT_EQ(disks[1]->getDiskType(), dtRemovable);
    const std::vector<TDisk*> onSdb = partitionsOf(*disks[1]);
    ASSERT_EQ(namesOf(onSdb), std::vector<std::string>{"sdb"});
    EXPECT_EQ(onSdb[0]->ParentBaseBlock, 0);
    EXPECT_EQ(onSdb[0]->getMountPoint(), "/media/card");
    EXPECT_EQ(onSdb[0]->getDiskType(), dtRemovable);

    // Raw optical sectors: 2048-byte blocks 16 bytes into each 2352-byte sector, one block per sector.
    EXPECT_EQ(disks[2]->getBlockSize(), 2048);
    EXPECT_EQ(disks[2]->getPhysicalBlockOfs(), 16u);
    EXPECT_EQ(disks[2]->getBlockCount(), 512);
    EXPECT_EQ(dynamic_cast<TWinDisk*>(disks[3])->getNumber(), 4);
    EXPECT_EQ(disks[4]->getDiskType(), dtRemovable);
    EXPECT_TRUE(disks[4]->isPhysical() == false);
    EXPECT_EQ(disks[5]->getPartitionCount(), 0);

    EXPECT_TRUE(log.contains("adding sda1 (DATA) (Disk_" + tree.nodePath("sda1") +
                             "_sda1 (DATA)_32768_512_512) as logical partition to physDisk DISK00 (ST1000)"));
    EXPECT_TRUE(log.contains("adding sdc1 (Disk_"));
    EXPECT_TRUE(log.contains(tree.nodePath("sr0") + " has zero size. Freeing disk."));
    EXPECT_TRUE(log.contains("no product id"));
    // A drive without hardware to ask (the loop device) cannot answer the storage-property query: nothing is
    // wrong, so that is no error.
    bool queryLogged = false;
    for (const auto& [level, text] : log.sink().lines())
        if (text.find("IOCTL_STORAGE_QUERY_PROPERTY failed") != std::string::npos) {
            queryLogged = true;
            EXPECT_EQ(level, LL_DEBUG) << text;
        }
    EXPECT_TRUE(queryLogged);

    // A second refresh lists the same media again.
    const std::vector<std::string> names = namesOf(disks);
    manager.scanForDisks();
    manager.scanForPartitions();
    EXPECT_EQ(namesOf(listed(manager)), names);
}

TEST_F(MachineDrives, VolumesStandOnTheirOwnWhenNotAttachedAndFloppiesOnlyOnRequest) {
    TWinDiskManager manager(tree.roots());
    manager.scanPartitions = false;
    manager.includeDrivesAB = false;
    manager.fAssignLogVolToPhysDisk = false;
    manager.scanForDisks();
    manager.scanForPartitions();
    EXPECT_EQ(namesOf(listed(manager)),
              (std::vector<std::string>{"DISK00 (ST1000)", "DISK01", "DISK03", "DISK04", "vg0-data",
                                        "sda1 (DATA)", "sda2", "sdb", "sdc1"}));
}

// A drive keeps its number, and so its name, from look to look while it is there, whatever comes or goes beside it;
// a new drive takes the lowest number no drive there holds (real drives before loop devices), and the list goes by
// number, the real drives before the loop devices whatever their numbers.
TEST(DriveNumbers, ADriveKeepsItsNumberWhileItIsThereAndANewOneTakesTheLowestFree) {
    FakeBlockDeviceTree tree;
    for (const char* name : {"sda", "sdb", "sdc"})
        tree.addDevice(Device(name, 8 * MiB, "8:" + std::to_string(16 * (name[2] - 'a'))));
    TWinDiskManager manager(tree.roots());
    manager.scanPartitions = false;
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> drives;  // name=device, in the list's order
    } steps[] = {
        {"first look", [] {}, {"DISK00=sda", "DISK01=sdb", "DISK02=sdc"}},
        {"a drive in the middle goes", [&] { tree.removeDevice("sdb"); }, {"DISK00=sda", "DISK02=sdc"}},
        {"a loop device and a drive come at once", [&] {
             tree.addDevice(Device("loop0", 8 * MiB, "7:0").loop("/srv/card.img"));
             tree.addDevice(Device("sdd", 8 * MiB, "8:48"));
         }, {"DISK00=sda", "DISK01=sdd", "DISK02=sdc", "DISK03=loop0"}},
        {"a drive that sorts first comes", [&] { tree.addDevice(Device("hda", 8 * MiB, "3:0")); },
         {"DISK00=sda", "DISK01=sdd", "DISK02=sdc", "DISK04=hda", "DISK03=loop0"}},
        {"the first drive goes and one comes", [&] {
             tree.removeDevice("sda");
             tree.addDevice(Device("sde", 8 * MiB, "8:64"));
         }, {"DISK00=sde", "DISK01=sdd", "DISK02=sdc", "DISK04=hda", "DISK03=loop0"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        manager.scanForDisks();
        std::vector<std::string> drives;
        for (TDisk* disk : listed(manager))
            drives.push_back(disk->getName() + "=" + fs::path(disk->getDevicePath()).filename().string());
        EXPECT_EQ(drives, step.drives);
    }
}

TEST(CreateDiskManager, MakesTheMachinesManager) {
    std::unique_ptr<TDiskManager> manager = createDiskManager();
    auto* machine = dynamic_cast<TWinDiskManager*>(manager.get());
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->getRoots().sysfs, "/sys");
    EXPECT_EQ(manager->getDiskCount(), 0);
    EXPECT_FALSE(machine->useScsiForOptical);
}

// ---- Reading

TEST(WinDiskRead, ADeviceThatEndsEarlyIsAReadErrorNotData) {
    ScopedTestLogger log(LL_ERROR);
    FakeBlockDeviceTree tree;
    // The device says 64 blocks; only 40 come.
    tree.addDevice(Device("sde", 64 * 512, "8:64").nodeSize(40 * 512));
    tree.writeNode("sde", 0, patternBytes(40 * 512, 3));
    auto disk = WinDiskOf(tree, "sde");
    ASSERT_EQ(disk->getBlockCount(), 64);
    ASSERT_TRUE(disk->open(false));

    std::vector<uint8_t> buffer(8 * 512, 0xEE);
    EXPECT_FALSE(disk->readBlocksImpl(2, buffer.data(), 39));
    EXPECT_EQ(disk->getReadErrorCount(), 1);

    // Through the block reads: blocks 33 to 39 are the device's, block 40 is zero-filled and recorded bad.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_TRUE(disk->readBlocks(8, buffer.data(), 33));
    const std::vector<uint8_t> expected = patternBytes(40 * 512, 3);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 7 * 512, expected.begin() + 33 * 512));
    EXPECT_TRUE(std::all_of(buffer.begin() + 7 * 512, buffer.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(disk->badBlockTable().Count(), 1);
    EXPECT_EQ(disk->badBlockTable().entries()[0].fromBlock, 40);
    EXPECT_EQ(disk->badBlockTable().entries()[0].toBlock, 40);
    // Every read of the device that failed counts: the bulk read, the careful chunk of blocks 33 to 40, block 40.
    EXPECT_EQ(disk->getReadErrorCount(), 4);
    disk->close();
}

// ---- SCSI commands

class FakeScsiTransport : public IScsiTransport {
  public:
    struct Sent {
        std::vector<uint8_t> cdb;
        uint32_t dataLength;
        bool dataIn;
        uint32_t timeoutSeconds;
        uint8_t senseLength;
        std::vector<uint8_t> senseIn;
    };

    bool execute(NativeHandle handle, ScsiPassThroughRequest& request, int& error) override {
        EXPECT_NE(handle, kInvalidNativeHandle);
        sent.push_back({std::vector<uint8_t>(request.cdb, request.cdb + request.cdbLength),
                        request.dataLength, request.dataIn, request.timeoutSeconds, request.senseLength,
                        std::vector<uint8_t>(request.sense, request.sense + request.senseLength)});
        if (notSent != 0) {
            error = notSent;
            return false;
        }
        if (request.dataIn && request.cdb[0] == kScsiRead10) {
            // Every byte tells its block: the block number's low byte plus its place in the block.
            const uint32_t lba = uint32_t{request.cdb[2]} << 24 | uint32_t{request.cdb[3]} << 16 |
                                 uint32_t{request.cdb[4]} << 8 | request.cdb[5];
            auto* out = static_cast<uint8_t*>(request.data);
            for (uint32_t i = 0; i < request.dataLength; ++i)
                out[i] = static_cast<uint8_t>(lba + i / 512 + i);
        }
        if (answer) answer(sent.size(), request);
        return true;
    }

    std::vector<Sent> sent;
    int notSent = 0;  // errno of a command that cannot be sent
    std::function<void(size_t, ScsiPassThroughRequest&)> answer;
};

class WinDiskScsi : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.addDevice(Device("sdf", 1024 * 512, "8:80"));
        disk = WinDiskOf(tree, "sdf", &transport);
        disk->useScsiPassThrough = true;
        ASSERT_TRUE(disk->open(false));
        transport.sent.clear();
    }

    FakeBlockDeviceTree tree;
    FakeScsiTransport transport;
    std::unique_ptr<TWinDisk> disk;
};

TEST_F(WinDiskScsi, Read10IsSentInCommandsOf64KiB) {
    std::vector<uint8_t> buffer(300 * 512);
    ASSERT_TRUE(disk->readBlocks(300, buffer.data(), 5));

    ASSERT_EQ(transport.sent.size(), 3u);
    const std::vector<std::vector<uint8_t>> cdbs = {
        {0x28, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x80, 0xF0},
        {0x28, 0x00, 0x00, 0x00, 0x00, 0x85, 0x00, 0x00, 0x80, 0xF0},
        {0x28, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x00, 0x2C, 0xF0},
    };
    const std::vector<uint32_t> lengths = {65536, 65536, 44 * 512};
    const std::vector<uint8_t> fixedSense = {0x70, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(transport.sent[i].cdb, cdbs[i]) << "command " << i;
        EXPECT_EQ(transport.sent[i].dataLength, lengths[i]);
        EXPECT_TRUE(transport.sent[i].dataIn);
        EXPECT_EQ(transport.sent[i].timeoutSeconds, 60u);
        EXPECT_EQ(transport.sent[i].senseIn, fixedSense);
    }
    for (uint32_t block = 0; block < 300; ++block)
        ASSERT_EQ(buffer[block * 512 + 1], static_cast<uint8_t>(5 + block + 1)) << "block " << block;
}

TEST_F(WinDiskScsi, AFailedOrShortCommandFailsTheRead) {
    std::vector<uint8_t> buffer(300 * 512);
    transport.answer = [](size_t n, ScsiPassThroughRequest& r) {
        if (n == 2) r.scsiStatus = 2;
    };
    EXPECT_FALSE(disk->readBlocksImpl(300, buffer.data(), 0));
    EXPECT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(disk->getReadErrorCount(), 1);

    transport.sent.clear();
    transport.answer = [](size_t, ScsiPassThroughRequest& r) { r.dataLength -= 512; };
    EXPECT_FALSE(disk->readBlocksImpl(10, buffer.data(), 0));
    EXPECT_EQ(disk->getReadErrorCount(), 2);
}

TEST_F(WinDiskScsi, StatusCodesPackStatusAndSenseOrTheReasonACommandWasNotSent) {
    struct Case {
        const char* what;
        int notSent;
        uint8_t status;
        uint16_t host;
        uint16_t driver;
        uint8_t key, asc, ascq;
        uint32_t code;
    };
    const Case cases[] = {
        {"good", 0, 0x00, 0, 0, 0, 0, 0, 0x02000000},
        {"medium error", 0, 0x02, 0, 0x08, 0x03, 0x11, 0x00, 0x08131100},
        {"busy", 0, 0x08, 0, 0, 0, 0, 0, 0x08400000},
        {"task aborted stays in category 4", 0, 0x40, 0, 0x08, 0x0B, 0x47, 0x03, 0x080B4703},
        {"no device", ENODEV, 0, 0, 0, 0, 0, 0, 10u << 25},
        {"no medium", ENOMEDIUM, 0, 0, 0, 0, 0, 0, 10u << 25},
        {"i/o error", EIO, 0, 0, 0, 0, 0, 0, 14u << 25},
        {"adapter lost the device", 0, 0x00, 0x01, 0, 0, 0, 0, 10u << 25},
        {"adapter time-out", 0, 0x00, 0x03, 0, 0, 0, 0, 14u << 25},
        {"driver error", 0, 0x00, 0, 0x04, 0, 0, 0, 14u << 25},
    };
    for (const Case& c : cases) {
        transport.notSent = c.notSent;
        transport.answer = [&c](size_t, ScsiPassThroughRequest& r) {
            r.scsiStatus = c.status;
            r.hostStatus = c.host;
            r.driverStatus = c.driver;
            r.sense[2] = c.key;
            r.sense[12] = c.asc;
            r.sense[13] = c.ascq;
            r.dataLength = 7;
        };
        uint8_t data[36] = {};
        uint32_t length = sizeof data;
        TScsiSense sense = ScsiFixedSense();
        const TScsiCdb6 cdb = ScsiInquiryCdb();
        EXPECT_EQ(disk->scsiCommand(cdb.data(), 6, data, length, kScsiDataIn, sense), c.code) << c.what;
        if (c.notSent == 0) {
            EXPECT_EQ(length, 7u) << c.what;
            EXPECT_EQ(sense[12], c.asc) << c.what;
        } else {
            EXPECT_EQ(length, 36u) << c.what;
        }
    }
    const std::pair<uint32_t, uint32_t> systemErrors[] = {
        {37, 33u << 25}, {79, 9u << 25}, {1167, 10u << 25}, {5, 14u << 25}, {0, 14u << 25}};
    for (auto [error, code] : systemErrors) EXPECT_EQ(ScsiFailureCode(error), code) << error;
}

TEST_F(WinDiskScsi, ReadTocGivesTheLastSessionAndRead10StaysWithin32BitBlocks) {
    transport.answer = [](size_t, ScsiPassThroughRequest& r) {
        if (r.cdb[0] != kScsiReadToc) return;
        auto* toc = static_cast<uint8_t*>(r.data);
        toc[8] = 0x00, toc[9] = 0x00, toc[10] = 0x01, toc[11] = 0x2C;
    };
    int64_t block = 0;
    ASSERT_TRUE(disk->scsiReadSessionStart(block));
    EXPECT_EQ(block, 300);
    EXPECT_EQ(transport.sent[0].cdb, (std::vector<uint8_t>{0x43, 0, 0x01, 0, 0, 0, 0, 0, 0x0C, 0}));
    // A session start outside the disc is no answer.
    transport.answer = [](size_t, ScsiPassThroughRequest& r) { static_cast<uint8_t*>(r.data)[10] = 0x40; };
    EXPECT_FALSE(disk->scsiReadSessionStart(block));

    transport.sent.clear();
    std::vector<uint8_t> buffer(2 * 512);
    EXPECT_FALSE(disk->scsiRead10(2, buffer.data(), (int64_t{1} << 32) - 1));
    EXPECT_FALSE(disk->scsiRead10(1, buffer.data(), int64_t{1} << 32));
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(WinDiskScsi, NoWriteCommandLeavesADiskOpenForReading) {
    const std::vector<uint8_t> data(512, 0x11);
    // The device is open read-write for the SCSI reads, but the disk was opened for reading.
    EXPECT_FALSE(disk->writeBlocksImpl(1, data.data(), 0));
    EXPECT_TRUE(transport.sent.empty());
    ASSERT_TRUE(disk->writeBlocks(1, data.data(), 7));
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].cdb, (std::vector<uint8_t>{0x2A, 0, 0, 0, 0, 0x07, 0, 0, 0x01, 0xF0}));
    EXPECT_FALSE(transport.sent[0].dataIn);
}

// ---- Writing next to live file systems

class WinDiskWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.addDevice(Device("sdg", 64 * MiB, "8:96"));
        tree.addPartition("sdg", "sdg1", 1, 1 * MiB, 16 * MiB, "8:97");
        tree.addPartition("sdg", "sdg2", 2, 17 * MiB, 32 * MiB, "8:98");
        tree.addDevice(Device("dm-1", 32 * MiB, "254:1").deviceMapper("crypt").builtOn({"sdg2"}));
    }

    // Opens the device for reading, writes one block, and tells whether the block reached the device; the
    // read open must survive either way.
    bool writeReaches(const std::string& name) {
        auto disk = WinDiskOf(tree, name);
        EXPECT_TRUE(disk->open(false));
        const std::vector<uint8_t> data = patternBytes(512, static_cast<uint8_t>(++writes));
        const bool written = disk->writeBlocks(1, data.data(), 3);
        EXPECT_GE(disk->getLockCount(), 1u);
        std::vector<uint8_t> back(512);
        EXPECT_TRUE(disk->readBlocks(1, back.data(), 3));
        disk->finishWriteOperation();
        disk->close();
        EXPECT_EQ(disk->getLockCount(), 0u);
        const bool reached = tree.nodeBytes(name, 3 * 512, 512) == data;
        EXPECT_EQ(written, reached) << name;
        return reached;
    }

    // An MBR on sdg with one partition over the first 16 MiB.
    void writeOnePartitionTable() {
        std::vector<uint8_t> mbr(512, 0);
        mbr[446 + 4] = 0x83;
        const uint32_t first = 2048, count = 32768;
        std::memcpy(&mbr[446 + 8], &first, 4);
        std::memcpy(&mbr[446 + 12], &count, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        tree.writeNode("sdg", 0, mbr);
    }

    FakeBlockDeviceTree tree;
    int writes = 0;
};

TEST_F(WinDiskWrite, AMountedDeviceOrPartitionRefusesTheWrite) {
    struct Case {
        const char* what;
        std::function<void(FakeBlockDeviceTree&)> mount;
        bool drive, first, second;
    };
    const Case cases[] = {
        {"nothing mounted", [](FakeBlockDeviceTree&) {}, true, true, true},
        {"second partition mounted",
         [](FakeBlockDeviceTree& t) { t.addMount("8:98", "/media/b", "ext4", "/dev/sdg2"); }, false, true,
         false},
        {"a file system on a device built on the second partition",
         [](FakeBlockDeviceTree& t) { t.addMount("0:50", "/home", "btrfs", "/dev/mapper/crypt"); }, false,
         true, false},
        {"first partition mounted below a folder of it",
         [](FakeBlockDeviceTree& t) { t.addMount("8:97", "/srv", "ext4", "/dev/sdg1", "/sub"); }, false,
         false, true},
    };
    for (const Case& c : cases) {
        ScopedTestLogger log(LL_INFO);
        tree.clearMounts();
        c.mount(tree);
        EXPECT_EQ(writeReaches("sdg"), c.drive) << c.what;
        EXPECT_EQ(writeReaches("sdg1"), c.first) << c.what;
        EXPECT_EQ(writeReaches("sdg2"), c.second) << c.what;
        EXPECT_EQ(log.contains("FSCTL_DISMOUNT_VOLUME failed!"), !(c.drive && c.first && c.second)) << c.what;
    }
}

TEST_F(WinDiskWrite, EachWriteOpenChecksAgainAndAPartitionOfTheTableIsGuardedToo) {
    ScopedTestLogger log(LL_INFO);
    writeOnePartitionTable();

    auto disk = WinDiskOf(tree, "sdg");
    disk->scanPartitionTable();
    ASSERT_EQ(disk->getPartitionCount(), 1);
    auto* partition = dynamic_cast<TPartition*>(disk->getPartition(0));
    ASSERT_NE(partition, nullptr);
    ASSERT_TRUE(partition->open(false));
    const std::vector<uint8_t> data(512, 0x42);
    ASSERT_TRUE(partition->writeBlocks(1, data.data(), 0));
    EXPECT_TRUE(disk->isOpenedForWrite());
    EXPECT_TRUE(disk->isLocked());
    disk->finishWriteOperation();
    // Written through, claim given back, still open for reading for the partition.
    EXPECT_FALSE(disk->isOpenedForWrite());
    EXPECT_FALSE(disk->isLocked());
    EXPECT_TRUE(disk->isDeviceOpen());
    EXPECT_EQ(disk->getLockCount(), 1u);
    EXPECT_EQ(tree.nodeBytes("sdg", 2048 * 512, 512), data);

    // Mounted meanwhile: the next write opens again and is refused.
    tree.addMount("8:97", "/media/a", "ext4", "/dev/sdg1");
    const std::vector<uint8_t> other(512, 0x24);
    EXPECT_FALSE(partition->writeBlocks(1, other.data(), 0));
    EXPECT_EQ(tree.nodeBytes("sdg", 2048 * 512, 512), data);
    EXPECT_TRUE(
        log.contains("Not writing to " + tree.nodePath("sdg") + ": /dev/sdg1 is mounted at /media/a"));
    std::vector<uint8_t> back(512);
    EXPECT_TRUE(partition->readBlocks(1, back.data(), 0));
    EXPECT_EQ(back, data);
    EXPECT_TRUE(disk->isMounted());
    partition->close();
    EXPECT_EQ(disk->getLockCount(), 0u);
    EXPECT_FALSE(disk->isDeviceOpen());
}

TEST_F(WinDiskWrite, ADeviceTheSystemHoldsReadOnlyIsNeverOpenedForWriting) {
    // A locked card: sysfs says "ro" for the drive, and so for its partitions (the list carries it over).
    struct Case {
        const char* what;
        const char* readOnly;  // the device whose "ro" is set
        bool drive, first, second;
    } cases[] = {
        {"the drive read-only", "sdg", false, false, false},
        {"one partition read-only", "sdg1", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.setReadOnly(c.readOnly, true);
        ScopedTestLogger log(LL_INFO);
        for (const auto& [name, writable] : {std::pair<const char*, bool>{"sdg", c.drive}, {"sdg1", c.first},
                                             {"sdg2", c.second}}) {
            auto disk = WinDiskOf(tree, name);
            EXPECT_EQ(disk->isReadOnly(), !writable) << name;
            EXPECT_EQ(disk->isWriteProtected(), !writable) << name;
            EXPECT_EQ(writeReaches(name), writable) << name;
            if (writable) continue;
            // Refused before the device is opened for writing, with a reason the user can act on.
            EXPECT_FALSE(disk->open(true)) << name;
            EXPECT_FALSE(disk->isOpenedForWrite()) << name;
            EXPECT_EQ(disk->getWriteRefusal(),
                      "the system reports " + disk->getName() +
                          " as read-only (a memory card whose lock switch is on, or a device attached read-only)")
                << name;
            EXPECT_TRUE(log.contains("Not writing to " + tree.nodePath(name) + ": the system reports")) << name;
        }
        tree.setReadOnly(c.readOnly, false);
    }

    // A partition that the partition table gives answers for its drive.
    writeOnePartitionTable();
    tree.setReadOnly("sdg", true);
    auto disk = WinDiskOf(tree, "sdg");
    disk->scanPartitionTable();
    ASSERT_EQ(disk->getPartitionCount(), 1);
    TDisk* partition = disk->getPartition(0);
    EXPECT_TRUE(partition->isReadOnly());
    EXPECT_TRUE(partition->isWriteProtected());
    const std::vector<uint8_t> before = tree.nodeBytes("sdg", 2048 * 512, 512);
    const std::vector<uint8_t> data(512, 0x42);
    ASSERT_TRUE(partition->open(false));
    EXPECT_FALSE(partition->writeBlocks(1, data.data(), 0));
    EXPECT_EQ(tree.nodeBytes("sdg", 2048 * 512, 512), before);
    std::vector<uint8_t> back(512);
    EXPECT_TRUE(partition->readBlocks(1, back.data(), 0));  // the read open stays
    partition->close();
    EXPECT_EQ(disk->getLockCount(), 0u);
}

// ---- Where a device keeps its bytes

// A loop device keeps its bytes in the file it is attached to; so does a partition of it, and a device built on
// them. Writing that file (by any name) is writing over the medium; a file on a partition of the loop device
// lies on the medium only where the partition shares bytes with it.
TEST(WinDiskStorage, ALoopDeviceAndWhatIsKeptOnItNameTheFileBehindIt) {
    TempDir dir;
    const std::string card = dir.file("card.img");
    const std::vector<uint8_t> bytes = patternBytes(4 * MiB, 9);
    WriteFileBytes(card, bytes);
    fs::create_symlink(card, dir.file("link.img"));
    fs::create_directory(dir.file("other"));
    fs::create_directory_symlink(dir.file("other"), dir.file("other/up"));
    fs::create_hard_link(card, dir.file("other/hard.img"));
    fs::create_symlink("../card.img", dir.file("other/rel.img"));

    // loop7 over card.img: its second partition holds the file system that holds the test's folder (a
    // stand-in with that folder's device number), a mapped device is built on its first one, and a RAID set
    // on the mapped device.
    const std::string folderNumber = fileSystemNumber(dir.path());
    FakeBlockDeviceTree tree;
    tree.addDevice(Device("loop7", 4 * MiB, "7:7").loop(card));
    tree.addPartition("loop7", "loop7p1", 1, 1 * MiB, 1 * MiB, "259:1");
    tree.addPartition("loop7", "loop7p2", 2, 2 * MiB, 2 * MiB, folderNumber);
    tree.addDevice(Device("dm-3", 1 * MiB, "254:3").deviceMapper("cardcrypt").builtOn({"loop7p1"}));
    tree.addDevice(Device("md5", 1 * MiB, "9:5").softRaid().builtOn({"dm-3"}));
    // A loop device over another file, and a drive.
    const std::string spare = dir.file("spare.img");
    WriteFileBytes(spare, std::string(512, 'x'));
    tree.addDevice(Device("loop8", 512, "7:8").loop(spare));
    tree.addDevice(Device("sdh", 4 * MiB, "8:112"));

    std::unique_ptr<TWinDisk> loop = WinDiskOf(tree, "loop7");
    std::unique_ptr<TWinDisk> first = WinDiskOf(tree, "loop7p1");
    std::unique_ptr<TWinDisk> mapped = WinDiskOf(tree, "dm-3");
    std::unique_ptr<TWinDisk> raid = WinDiskOf(tree, "md5");
    std::unique_ptr<TWinDisk> other = WinDiskOf(tree, "loop8");
    std::unique_ptr<TWinDisk> drive = WinDiskOf(tree, "sdh");
    ASSERT_TRUE(loop && first && mapped && raid && other && drive);
    // The first partition as the drive's table gives it.
    TPartition inTable("in the table", loop.get(), 2048, 4095);

    using enum TStorageClash;
    struct Case {
        const char* what;
        const TDisk* medium;
        std::string path;
        TStorageClash clash;
    } cases[] = {
        {"the loop device's file", loop.get(), card, IsTheDisk},
        {"a link to it", loop.get(), dir.file("link.img"), IsTheDisk},
        {"a relative link to it", loop.get(), dir.file("other/rel.img"), IsTheDisk},
        {"a hard link to it", loop.get(), dir.file("other/hard.img"), IsTheDisk},
        {"another spelling", loop.get(), dir.file("other/up/../card.img"), IsTheDisk},
        {"the partition's loop device's file", first.get(), card, IsTheDisk},
        {"through a link", first.get(), dir.file("link.img"), IsTheDisk},
        {"the mapped device's file", mapped.get(), card, IsTheDisk},
        {"the RAID set's file", raid.get(), card, IsTheDisk},
        {"a partition of the table", &inTable, card, IsTheDisk},
        {"a file on the loop device's partition", loop.get(), dir.file("backup.img"), OnTheDisk},
        {"a file on the other partition", first.get(), dir.file("backup.img"), None},
        {"the same from the table", &inTable, dir.file("backup.img"), None},
        {"another loop device and its file", other.get(), spare, IsTheDisk},
        // spare.img lies on the file system of the loop device's partition: card.img holds it.
        {"this loop device and the other one's file", loop.get(), spare, OnTheDisk},
        {"another loop device and this one's file, which holds the other's", other.get(), card, IsTheDisk},
        {"a drive and the loop device's file", drive.get(), card, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FindStorageClash(*c.medium, c.path), c.clash);
    }
    EXPECT_EQ(ReadFileBytes(card), bytes);
    EXPECT_FALSE(fs::exists(dir.file("backup.img")));
}

struct ClashCase {
    const char* what;
    const TDisk* medium;
    std::string path;
    TStorageClash clash;
};

void ExpectClashes(const std::vector<ClashCase>& cases) {
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FindStorageClash(*c.medium, c.path), c.clash);
    }
}

// A medium is read through everything under it: the file behind its loop device, the device whose file system
// holds that file, the file behind that device, and so on down; writing any of them writes over the medium. A
// new file on the file system that holds the medium's file is not on the medium. The file system is found by
// its device's number or, for one that numbers itself (btrfs, FUSE), by the device the mount table names.
TEST(WinDiskStorage, WhatAMediumIsReadThroughAllTheWayDownIsTheMedium) {
    TempDir dir;
    const std::string outer = dir.file("outer.img");
    const std::string card = dir.file("card.img");
    WriteFileBytes(outer, patternBytes(8192, 1));
    WriteFileBytes(card, patternBytes(4096, 2));
    fs::create_symlink(outer, dir.file("outer-link.img"));
    const std::string folderNumber = fileSystemNumber(dir.path());
    for (const bool numbersItself : {false, true}) {
        SCOPED_TRACE(numbersItself ? "a file system with a number of its own" : "numbered by its device");
        // loop0 over outer.img holds the file system of the test's folder, which holds card.img, which loop1
        // reads. (outer.img lies in that folder too: a faked machine has one file system to give; each part
        // of the stack is visited once.)
        FakeBlockDeviceTree tree;
        tree.addDevice(Device("loop0", 8192, numbersItself ? "7:0" : folderNumber).loop(outer));
        if (numbersItself) tree.addMount(folderNumber, dir.path(), "btrfs", "/dev/loop0");
        tree.addDevice(Device("loop1", 4096, "7:1").loop(card));
        std::unique_ptr<TWinDisk> outerLoop = WinDiskOf(tree, "loop0");
        std::unique_ptr<TWinDisk> cardLoop = WinDiskOf(tree, "loop1");
        ASSERT_TRUE(outerLoop && cardLoop);
        const TPartition inCard("in the card", cardLoop.get(), 2, 5);
        using enum TStorageClash;
        ExpectClashes({
            {"the medium's file", cardLoop.get(), card, IsTheDisk},
            {"the file of the device that holds it", cardLoop.get(), outer, IsTheDisk},
            {"a link to that file", cardLoop.get(), dir.file("outer-link.img"), IsTheDisk},
            {"the node of that device", cardLoop.get(), tree.nodePath("loop0"), IsTheDisk},
            {"a new file beside the medium's file", cardLoop.get(), dir.file("copy.img"), None},
            {"a partition of the medium and the file below", &inCard, outer, IsTheDisk},
            {"a partition of the medium and a file beside", &inCard, dir.file("copy.img"), None},
            {"a file on the file system of the device below, as a medium itself", outerLoop.get(),
             dir.file("copy.img"), OnTheDisk},
        });
    }
    EXPECT_EQ(ReadFileBytes(outer), patternBytes(8192, 1));
}

// A loop device's file whose name was removed: sysfs names it "<name> (deleted)", which no longer resolves.
// Where the loop device's status cannot be read (as here, where its node is a plain file) nothing tells which
// file of the file system that held it is the medium's: any path on that file system may be another name of
// it. A file whose name is in place is told by its name.
TEST(WinDiskStorage, AFileBehindALoopDeviceWithNoNameLeftMayBeAnyFileOfItsFileSystem) {
    TempDir dir;
    fs::create_directory(dir.file("cards"));
    const std::string card = dir.file("cards/card.img");
    const std::string other = dir.file("cards/other.img");
    WriteFileBytes(card, patternBytes(4096, 3));
    WriteFileBytes(other, patternBytes(4096, 4));
    fs::create_hard_link(card, dir.file("cards/kept.img"));
    fs::remove(card);
    FakeBlockDeviceTree tree;
    tree.addDevice(Device("loop2", 4096, "7:2").loop(card + " (deleted)"));
    tree.addDevice(Device("loop3", 4096, "7:3").loop(other));
    std::unique_ptr<TWinDisk> nameless = WinDiskOf(tree, "loop2");
    std::unique_ptr<TWinDisk> named = WinDiskOf(tree, "loop3");
    ASSERT_TRUE(nameless && named);
    using enum TStorageClash;
    ExpectClashes({
        {"the name left", nameless.get(), dir.file("cards/kept.img"), MayBeTheDisk},
        {"a new file in another folder of that file system", nameless.get(), dir.file("copy.img"),
         MayBeTheDisk},
        {"a file on another file system", nameless.get(), "/proc/copy.img", None},
        {"a named file and the other's name", named.get(), dir.file("cards/kept.img"), None},
        {"a named file and a new file", named.get(), dir.file("copy.img"), None},
        {"a named file itself", named.get(), other, IsTheDisk},
    });
}

// Loop devices over parts of one file (losetup --offset, --sizelimit) present only the bytes of their part: a
// medium read through one shares bytes with a file system on another only where their parts overlap, and with
// a partition of that other one only where the partition's range does. A partition of the medium narrows its
// part; a part of a RAID set lies anywhere on its members. The file system is kept on a partition of the other
// part, and on the whole of it.
TEST(WinDiskStorage, LoopDevicesOverPartsOfOneFileShareBytesOnlyWhereThePartsOverlap) {
    TempDir dir;
    const std::string shared = dir.file("shared.img");
    WriteFileBytes(shared, std::string());
    fs::resize_file(shared, 32 * MiB);
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "a file system on all of the other part" : "a file system on a partition of it");
        // Parts of shared.img: loopa [0, 16M), loopb [16M, 32M) whose partition at [1M, 9M) of it, or all of it,
        // holds the file system of the test's folder, loopc [8M, 24M), loopd [28M, 32M).
        FakeBlockDeviceTree tree;
        tree.addDevice(Device("loopa", 16 * MiB, "7:10").loop(shared));
        tree.addDevice(Device("loopb", 16 * MiB, whole ? fileSystemNumber(dir.path()) : "7:11").loop(shared, 16 * MiB));
        if (!whole) tree.addPartition("loopb", "loopb1", 1, 1 * MiB, 8 * MiB, fileSystemNumber(dir.path()));
        tree.addDevice(Device("loopc", 16 * MiB, "7:12").loop(shared, 8 * MiB));
        tree.addDevice(Device("loopd", 4 * MiB, "7:13").loop(shared, 28 * MiB));
        std::unique_ptr<TWinDisk> a = WinDiskOf(tree, "loopa");
        std::unique_ptr<TWinDisk> c = WinDiskOf(tree, "loopc");
        std::unique_ptr<TWinDisk> d = WinDiskOf(tree, "loopd");
        ASSERT_TRUE(a && c && d);
        constexpr int64_t kHalf = 8 * MiB / 512;  // blocks
        const TPartition cFirst("first half", c.get(), 0, kHalf - 1);
        const TPartition cSecond("second half", c.get(), kHalf, 2 * kHalf - 1);
        TRAIDDisk raid("set");
        raid.setMemberDisk(0, a.get());
        raid.setMemberDisk(1, d.get());
        const TPartition inRaid("in the set", &raid, 0, 2047);
        const std::string onB = dir.file("copy.img");
        using enum TStorageClash;
        ExpectClashes({
            {"a part beside the other's", a.get(), onB, None},
            {"its file", a.get(), shared, IsTheDisk},
            {"a part overlapping the other's partition", c.get(), onB, OnTheDisk},
            {"a part overlapping the other's part beside its partition", d.get(), onB, whole ? OnTheDisk : None},
            {"a partition of the overlapping part, beside", &cFirst, onB, None},
            {"a partition of the overlapping part, inside", &cSecond, onB, OnTheDisk},
            {"a partition of the overlapping part and the file", &cFirst, shared, IsTheDisk},
            {"a part of a set whose members lie beside", &inRaid, onB, whole ? OnTheDisk : None},
        });
        raid.setMemberDisk(1, c.get());
        ExpectClashes({{"a part of a set with a member overlapping", &inRaid, onB, OnTheDisk}});
    }
}

// A file system is found through its mount, also where the number of its files names no device: a btrfs numbers
// itself (its mount table may give yet another number, and a subvolume's is in no table), so its mount's source
// and every member device that sysfs lists for it are its storage; a FUSE program keeps its file system in the
// image file or node its mount names; an overlay writes into its upper layer, and a file seen through it is the
// file of the layer that holds it. A loop device over the node of the medium (or of its partition) presents the
// medium's bytes from its offset on. Each road with the destinations that would write over the medium, and the
// sound ones beside them.
TEST(WinDiskStorage, AFileSystemIsFoundThroughItsMountWhateverNumberItsFilesCarry) {
    TempDir dir;
    const std::string outer = dir.file("outer.img");
    const std::string card = dir.file("card.img");
    WriteFileBytes(outer, patternBytes(8192, 1));
    WriteFileBytes(card, patternBytes(4096, 2));
    fs::create_directories(dir.file("fuse"));
    fs::create_directories(dir.file("lower"));
    fs::create_directories(dir.file("upper/u"));
    fs::create_directories(dir.file("ov"));
    const std::string lowerCard = dir.file("lower/ov-card.img");
    WriteFileBytes(lowerCard, patternBytes(4096, 3));
    // What the overlay shows of the lower file (a stand-in: the folder is no overlay here).
    WriteFileBytes(dir.file("ov/ov-card.img"), patternBytes(4096, 3));
    // Files for the loop devices that only stand for a device.
    for (const char* spare : {"spare2.img", "spare3.img", "spare4.img"}) WriteFileBytes(dir.file(spare), patternBytes(8192, 4));
    // The number the test folder's files carry, given to no device: the file system numbers itself.
    const std::string folderNumber = fileSystemNumber(dir.path());
    FakeBlockDeviceTree tree;
    // loop0 over outer.img and loop2 hold a btrfs mounted at the test's folder (under a number of its own);
    // loop1 reads card.img there.
    tree.addDevice(Device("loop0", 8192, "7:0").loop(outer));
    tree.addDevice(Device("loop1", 4096, "7:1").loop(card));
    tree.addDevice(Device("loop2", 8192, "7:2").loop(dir.file("spare2.img")));
    tree.addBtrfs("5c1a2b3c-0000-4000-8000-000000000001", {"loop0", "loop2"});
    tree.addMount("0:40", dir.path(), "btrfs", "/dev/loop0", "/");
    // A FUSE program keeps a file system in card.img, mounted at fuse/.
    tree.addMount("0:50", dir.file("fuse"), "fuseblk", card, "/");
    // loop3 holds the file system mounted at upper/, the upper layer of the overlay at ov/.
    tree.addDevice(Device("loop3", 8192, "7:3").loop(dir.file("spare3.img")));
    tree.addMount("7:3", dir.file("upper"), "ext4", "/dev/loop3", "/");
    tree.addMount("0:60", dir.file("ov"), "overlay", "overlay", "/",
                  "rw,lowerdir=" + dir.file("lower") + ",upperdir=" + dir.file("upper/u") +
                      ",workdir=" + dir.file("upper/w"));
    // loop5 over the node of loop4, from 1024 bytes on, and loop6 over the node of loop4's partition.
    tree.addDevice(Device("loop4", 8192, "7:4").loop(dir.file("spare4.img")));
    tree.addPartition("loop4", "loop4p1", 1, 4096, 4096, "259:4");
    tree.addDevice(Device("loop5", 7168, "7:5").loop(tree.nodePath("loop4"), 1024));
    tree.addDevice(Device("loop6", 4096, "7:6").loop(tree.nodePath("loop4p1")));
    fs::create_directories(dir.file("onloop5"));
    tree.addMount("7:5", dir.file("onloop5"), "ext4", "/dev/loop5", "/");
    std::unique_ptr<TWinDisk> outerLoop = WinDiskOf(tree, "loop0");
    std::unique_ptr<TWinDisk> secondMember = WinDiskOf(tree, "loop2");
    std::unique_ptr<TWinDisk> cardLoop = WinDiskOf(tree, "loop1");
    std::unique_ptr<TWinDisk> upperLoop = WinDiskOf(tree, "loop3");
    std::unique_ptr<TWinDisk> under = WinDiskOf(tree, "loop4");
    ASSERT_TRUE(outerLoop && secondMember && cardLoop && upperLoop && under);
    // loop7 reads the card through the overlay.
    tree.addDevice(Device("loop7", 4096, "7:7").loop(dir.file("ov/ov-card.img")));
    std::unique_ptr<TWinDisk> overlaid = WinDiskOf(tree, "loop7");
    ASSERT_NE(overlaid, nullptr);
    const TPartition headOfUnder("before loop5's part", under.get(), 0, 1);
    const TPartition inUnder("inside loop5's part", under.get(), 2, 3);
    using enum TStorageClash;
    ExpectClashes({
        {"btrfs: a file on the medium's own file system", outerLoop.get(), dir.file("copy.img"), OnTheDisk},
        {"btrfs: the same from another member", secondMember.get(), dir.file("copy.img"), OnTheDisk},
        {"btrfs: a medium whose file lies on it, and the file below", cardLoop.get(), outer, IsTheDisk},
        {"btrfs: the same, a new file beside the medium's file", cardLoop.get(), dir.file("copy.img"), None},
        {"FUSE: a file on the file system kept in the medium's file", cardLoop.get(), dir.file("fuse/copy.img"),
         OnTheDisk},
        {"overlay: the lower file of a medium read through the overlay", overlaid.get(), lowerCard, IsTheDisk},
        {"overlay: a new file in the lower folder", overlaid.get(), dir.file("lower/copy.img"), None},
        {"overlay: a file on an overlay whose upper layer lies on the medium", upperLoop.get(),
         dir.file("ov/copy.img"), OnTheDisk},
        {"overlay: the same, a medium beside its upper layer", cardLoop.get(), dir.file("ov/copy.img"), None},
        {"a loop device over the medium's node: a file on its file system", under.get(), dir.file("onloop5/copy.img"),
         OnTheDisk},
        {"the node of a loop device over the medium's partition", under.get(), tree.nodePath("loop6"), IsTheDisk},
        {"a part of the medium before the loop device's part", &headOfUnder, dir.file("onloop5/copy.img"), None},
        {"a part of the medium inside it", &inUnder, dir.file("onloop5/copy.img"), OnTheDisk},
    });
    EXPECT_EQ(ReadFileBytes(outer), patternBytes(8192, 1));
    EXPECT_EQ(ReadFileBytes(lowerCard), patternBytes(4096, 3));
}

}  // namespace
