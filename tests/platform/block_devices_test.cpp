/*
 * Tests the platform's block-device layer against fake device trees and temporary files built by
 * each test. ListBlockDevices reads a tree's roots into a list of whole devices whose partitions
 * hang under them, and FindBlockDevice looks names up in that list. ReadMountInfo parses a mount
 * table that MountsUsingDevice, MountPointOf and MountHoldingPathText then match against devices
 * or paths. The remaining tests cover volume labels, the identity of a device's medium, the
 * ordering of kernel names, reads and writes on a device node, and which mount types never keep
 * holes.
 */
#include "platform/block_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/block_device_io.h"
#include "tests/support/fake_block_devices.h"
#include "tests/support/test_env.h"

namespace {

// 64-bit, so products such as 600 * MiB (629145600) are computed in int64_t and not in int.
constexpr int64_t MiB = 1 << 20;
using Device = FakeBlockDeviceTree::Device;

// Keeps the list's order, so comparing the names also checks the order of the enumeration.
std::vector<std::string> namesOf(const std::vector<BlockDeviceInfo>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    return names;
}

// A machine with a fixed drive in two partitions (the second one an LVM member), a card reader, a DVD
// drive, an attached and an empty loop device, a RAID over two partitions and compressed swap in memory.
class FakeMachine : public ::testing::Test {
  protected:
    // Each device is added before any partition that names it as its parent.
    void SetUp() override {
        // Logical sectors of 512 bytes and physical ones of 4096; the model's trailing spaces are
        // expected to be trimmed (see the model check below).
        tree.addDevice(
            Device("sda", 512 * MiB, "8:0").sectors(512, 4096).product("Samsung SSD 870   ", "ATA"));
        tree.addPartition("sda", "sda1", 1, 1 * MiB, 256 * MiB, "8:1");
        // Starts at 257 MiB, right after sda1 (1 MiB + 256 MiB), and is the member that dm-0 is
        // built on.
        tree.addPartition("sda", "sda2", 2, 257 * MiB, 255 * MiB, "8:2");
        // Removable, and its two partitions are the members of md0.
        tree.addDevice(Device("sdb", 64 * MiB, "8:16").removable(1).product("Cruzer"));
        tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 30 * MiB, "8:17");
        tree.addPartition("sdb", "sdb2", 2, 31 * MiB, 30 * MiB, "8:18");
        // 2048-byte sectors; the test expects this device to be listed as Optical.
        tree.addDevice(
            Device("sr0", 600 * MiB, "11:0").sectors(2048, 2048).removable(1).product("DVD-RW").scsiType(5));
        // Attached to a backing file.
        tree.addDevice(Device("loop10", 8 * MiB, "7:10").loop("/tmp/card.img"));
        // Size 0 and an empty backing file: a loop device with nothing attached.
        tree.addDevice(Device("loop2", 0, "7:2").loop(""));
        // Built on sda2, so sda2 is expected to list dm-0 among its holders.
        tree.addDevice(Device("dm-0", 255 * MiB, "254:0").deviceMapper("vg0-data").builtOn({"sda2"}));
        tree.addDevice(Device("md0", 30 * MiB, "9:0").softRaid().builtOn({"sdb1", "sdb2"}));
        // Has no device folder; the test expects it to be listed as Memory.
        tree.addDevice(Device("zram0", 4 * MiB, "252:0").noDeviceFolder());
    }

    FakeBlockDeviceTree tree;
};

TEST_F(FakeMachine, EnumerationReadsSizesSectorsKindsModelsPartitionsAndMembers) {
    // Only whole devices are at the top level, sorted by name with numbers compared by value
    // (loop2 before loop10); partitions appear only under their disk.
    const std::vector<BlockDeviceInfo> devices = ListBlockDevices(tree.roots());
    EXPECT_EQ(namesOf(devices),
              (std::vector<std::string>{"dm-0", "loop2", "loop10", "md0", "sr0", "sda", "sdb", "zram0"}));

    const BlockDeviceInfo* sda = FindBlockDevice(devices, "sda");
    ASSERT_NE(sda, nullptr);
    EXPECT_EQ(sda->kind, BlockDeviceKind::Disk);
    EXPECT_EQ(sda->devPath, tree.nodePath("sda"));
    EXPECT_TRUE(sda->hasDevNumber);
    EXPECT_EQ(sda->major, 8u);
    EXPECT_EQ(sda->minor, 0u);
    EXPECT_EQ(sda->size, 512 * MiB);
    EXPECT_EQ(sda->logicalBlockSize, 512u);
    EXPECT_EQ(sda->physicalBlockSize, 4096u);
    EXPECT_EQ(sda->removable, 0);
    // The trailing spaces given to the fake tree are gone.
    EXPECT_EQ(sda->model, "Samsung SSD 870");
    EXPECT_EQ(sda->vendor, "ATA");
    ASSERT_EQ(sda->partitions.size(), 2u);
    const BlockDeviceInfo& sda2 = sda->partitions[1];
    EXPECT_EQ(sda2.name, "sda2");
    EXPECT_EQ(sda2.kind, BlockDeviceKind::Partition);
    EXPECT_EQ(sda2.parent, "sda");
    EXPECT_EQ(sda2.partitionNumber, 2u);
    EXPECT_EQ(sda2.start, 257 * MiB);
    EXPECT_EQ(sda2.size, 255 * MiB);
    // A partition takes its block size from its drive.
    EXPECT_EQ(sda2.logicalBlockSize, 512u);  // the drive's
    EXPECT_EQ(sda2.holders, std::vector<std::string>{"dm-0"});
    // FindBlockDevice also finds partitions, and returns a pointer to the entry inside the disk's
    // partitions list rather than to a copy.
    EXPECT_EQ(FindBlockDevice(devices, "sda2"), &sda2);

    const BlockDeviceInfo* sdb = FindBlockDevice(devices, "sdb");
    EXPECT_EQ(sdb->removable, 1);
    // The removable flag is inherited by the partition.
    EXPECT_EQ(sdb->partitions[0].removable, 1);

    const BlockDeviceInfo* sr0 = FindBlockDevice(devices, "sr0");
    EXPECT_EQ(sr0->kind, BlockDeviceKind::Optical);
    EXPECT_EQ(sr0->logicalBlockSize, 2048u);

    EXPECT_EQ(FindBlockDevice(devices, "loop10")->kind, BlockDeviceKind::Loop);
    EXPECT_EQ(FindBlockDevice(devices, "loop10")->backingFile, "/tmp/card.img");
    EXPECT_EQ(FindBlockDevice(devices, "loop2")->backingFile, "");
    EXPECT_FALSE(FindBlockDevice(devices, "loop10")->hasDeviceFolder);

    const BlockDeviceInfo* dm = FindBlockDevice(devices, "dm-0");
    EXPECT_EQ(dm->kind, BlockDeviceKind::DeviceMapper);
    EXPECT_EQ(dm->dmName, "vg0-data");
    EXPECT_EQ(dm->members, std::vector<std::string>{"sda2"});
    const BlockDeviceInfo* md = FindBlockDevice(devices, "md0");
    EXPECT_EQ(md->kind, BlockDeviceKind::SoftRaid);
    EXPECT_EQ(md->members, (std::vector<std::string>{"sdb1", "sdb2"}));
    EXPECT_EQ(FindBlockDevice(devices, "zram0")->kind, BlockDeviceKind::Memory);
    // An unknown name yields nullptr.
    EXPECT_EQ(FindBlockDevice(devices, "sdc"), nullptr);
}

TEST_F(FakeMachine, MountsOfADeviceIncludeItsPartitionsAndWhatIsBuiltOnThem) {
    // Matched to sda1 by its device number 8:1.
    tree.addMount("8:1", "/boot", "ext4", "/dev/sda1");
    // Device number of dm-0, which is built on sda2; it is therefore expected to count for both
    // sda2 and sda.
    tree.addMount("254:0", "/srv/data", "xfs", "/dev/mapper/vg0-data");
    // btrfs reports a device number of its own: the source names the device.
    tree.addMount("0:45", "/media/stick", "btrfs", "/dev/md0");
    const auto devices = ListBlockDevices(tree.roots());
    const auto mounts = ReadMountInfo(tree.roots().mountInfo);

    // Sorted, so the checks do not depend on the order in which MountsUsingDevice returns entries.
    auto mountPoints = [&](const char* name) {
        std::vector<std::string> points;
        for (const MountEntry& m : MountsUsingDevice(devices, mounts, name)) points.push_back(m.mountPoint);
        std::sort(points.begin(), points.end());
        return points;
    };
    EXPECT_EQ(mountPoints("sda"), (std::vector<std::string>{"/boot", "/srv/data"}));
    EXPECT_EQ(mountPoints("sda2"), std::vector<std::string>{"/srv/data"});
    // Reached through the source /dev/md0, since md0 is built on sdb's partitions.
    EXPECT_EQ(mountPoints("sdb"), std::vector<std::string>{"/media/stick"});
    EXPECT_EQ(mountPoints("sr0"), std::vector<std::string>{});
    EXPECT_EQ(MountPointOf(mounts, *FindBlockDevice(devices, "sda1")), "/boot");
    // MountPointOf looks at the device itself and not at its partitions, so the disk has none.
    EXPECT_EQ(MountPointOf(mounts, *FindBlockDevice(devices, "sda")), "");
}

// The entries of a mount table of these lines.
std::vector<MountEntry> mountTable(const std::string& lines) {
    // The file is parsed before the folder goes out of scope at the return.
    TempDir dir;
    const std::string path = dir.file("mountinfo");
    std::ofstream(path) << lines;
    return ReadMountInfo(path);
}

TEST(MountInfo, DecodesEscapesSkipsBrokenLinesAndPrefersTheWholeFileSystem) {
    // The first line has optional fields between the mount options and the "-" separator. The last
    // three lines are skipped: one has too few fields, one has no separator, and one has a device
    // number that is not numeric.
    const auto mounts = mountTable(
        "30 1 8:17 /sub /mnt/bind rw shared:2 master:1 - vfat /dev/sdb1 rw\n"
        "31 1 8:17 / /media/My\\040Card rw - vfat /dev/sdb1 rw\n"
        "garbage line\n"
        "32 1 8:18 / /no/separator rw vfat /dev/sdb2\n"
        "33 1 x:1 / /bad/number rw - vfat /dev/sdb2 rw\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].root, "/sub");
    EXPECT_EQ(mounts[0].fsType, "vfat");
    // The octal escape \040 is decoded to a space.
    EXPECT_EQ(mounts[1].mountPoint, "/media/My Card");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    BlockDeviceInfo sdb1;
    sdb1.name = "sdb1";
    sdb1.hasDevNumber = true;
    sdb1.major = 8;
    sdb1.minor = 17;
    // Both entries have device 8:17; the one mounted with root "/" (the whole file system) wins
    // over the bind mount of /sub.
    EXPECT_EQ(MountPointOf(mounts, sdb1), "/media/My Card");
    TempDir dir;
    // A missing file yields an empty table rather than an error.
    EXPECT_TRUE(ReadMountInfo(dir.file("missing")).empty());
}

// The mount that holds a path told by the path's text alone (the file of a loop device may lie on a file
// system that does not answer; none of these paths exists): the longest mount point the path lies in as a
// folder, of equal ones the last (it hides the others), "." and ".." and a closing slash taken as written;
// none for a relative path.
TEST(MountInfo, ThePathsTextAloneTellsTheMountThatHoldsIt) {
    // Entries 3 and 4 share a mount point. /media/cards is a sibling of /media/card and not a
    // folder inside it.
    const std::vector<MountEntry> mounts = mountTable(
        "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
        "2 1 0:40 / /media/card rw - fuse.cardserver cardserver rw\n"
        "3 2 7:3 / /media/card/inner rw - ext4 /dev/loop3 rw\n"
        "4 2 7:4 / /media/card/inner rw - ext4 /dev/loop4 rw\n"
        "5 1 7:5 / /media/cards rw - ext4 /dev/loop5 rw\n");
    const struct {
        const char* path;
        uint32_t minor;  // of the mount found; 99: none
    } cases[] = {
        {"/media/card/disk.img", 40},
        {"/media/card", 40},
        {"/media/card/", 40},
        {"/media/cards/disk.img", 5},
        {"/media/cardz/disk.img", 0},
        {"/media/card/inner/disk.img", 4},
        {"/media/card/inner/../disk.img", 40},
        {"/media/./card/disk.img", 40},
        {"media/card/disk.img", 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const MountEntry* mount = MountHoldingPathText(mounts, c.path);
        // Maps nullptr to the 99 sentinel so that a single comparison covers the "none" case.
        EXPECT_EQ(mount == nullptr ? 99u : mount->minor, c.minor);
    }
    // An empty table finds nothing.
    EXPECT_EQ(MountHoldingPathText({}, "/media/card/disk.img"), nullptr);
}

TEST(VolumeLabels, ComeFromTheLabelLinksWithEscapesDecoded) {
    FakeBlockDeviceTree tree;
    tree.addDevice(Device("sdc", 8 * MiB, "8:32"));
    tree.addPartition("sdc", "sdc1", 1, 1 * MiB, 4 * MiB, "8:33");
    // The link name carries an escaped space, \x20, which comes back decoded.
    tree.addLabel("HOLIDAY\\x202023", "sdc1");
    EXPECT_EQ(VolumeLabelOf(tree.roots(), "sdc1"), "HOLIDAY 2023");
    // A device with no label link yields an empty string.
    EXPECT_EQ(VolumeLabelOf(tree.roots(), "sdc"), "");
}

// The identity of the medium in a device tells a medium put in, or a loop device attached to another file, from the
// one before, without opening the device; nothing else of the device changes it.
TEST(BlockDeviceMedium, AnotherMediumInTheDeviceHasAnotherIdentity) {
    const struct {
        const char* what;
        const char* device;      // the one whose identity is compared
        const char* changed;     // the device whose sysfs file changes
        const char* file;
        const char* value;
        bool another;
    } cases[] = {
        {"a card put in: the kernel counts on", "sdb", "sdb", "diskseq", "8", true},
        {"a partition of it", "sdb1", "sdb", "diskseq", "8", true},
        {"the card's size", "sdb", "sdb", "size", "32768", true},
        {"a loop device, on a kernel without sequence numbers: another file", "loop0", "loop0", "loop/backing_file",
         "/srv/b.img", true},
        {"the same file from another offset", "loop0", "loop0", "loop/offset", "8192", true},
        {"a loop device with a sequence number: it alone counts", "loop1", "loop1", "loop/backing_file",
         "/srv/b.img", false},
        {"the device's model", "sdb", "sdb", "device/model", "Other", false},
        {"its partition's number", "sdb1", "sdb1", "partition", "2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case, so each change is measured against the same starting state.
        FakeBlockDeviceTree tree;
        tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1).product("Card").diskSeq(7));
        tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 30 * MiB, "8:17");
        tree.addDevice(Device("loop0", 8 * MiB, "7:0").loop("/srv/a.img", 4096));
        tree.addDevice(Device("loop1", 8 * MiB, "7:1").loop("/srv/a.img").diskSeq(3));
        const BlockDeviceMedium before = BlockDeviceMediumIn(tree.sysfsDir(c.device));
        ASSERT_FALSE(before.identity.empty());
        // Overwrites one sysfs attribute file, adding a trailing newline.
        std::ofstream(tree.sysfsDir(c.changed) + "/" + c.file) << c.value << "\n";
        const BlockDeviceMedium after = BlockDeviceMediumIn(tree.sysfsDir(c.device));
        EXPECT_EQ(after.identity != before.identity, c.another) << before.identity << " / " << after.identity;
    }
    // A folder that does not exist yields an empty identity.
    EXPECT_EQ(BlockDeviceMediumIn(testing::TempDir() + "/no-such-device").identity, "");
    // A path that names no block device.
    EXPECT_EQ(BlockDeviceMediumOfNode("/dev/null").device, "");
}

TEST(NaturalNameLess, OrdersKernelNamesAsTheKernelCountsThem) {
    // Shorter names come first (sdz before sdaa), digit runs compare by value (nvme1n1 before
    // nvme10n1, loop07 before loop8), and a name comes before any longer name it is a prefix of
    // (sda before sda1).
    const std::vector<std::pair<const char*, const char*>> ordered = {
        {"sda", "sdb"},         {"sdz", "sdaa"},         {"loop2", "loop10"},
        {"nvme0n1", "nvme0n2"}, {"nvme1n1", "nvme10n1"}, {"sda", "sda1"},
        {"md0", "sda"},         {"loop07", "loop8"},     {"mmcblk0", "mmcblk0boot0"},
    };
    for (auto [a, b] : ordered) {
        EXPECT_TRUE(NaturalNameLess(a, b)) << a << " < " << b;
        // Checked both ways, so the order is strict.
        EXPECT_FALSE(NaturalNameLess(b, a)) << b << " !< " << a;
    }
    // Equal names are not less than each other.
    EXPECT_FALSE(NaturalNameLess("sda", "sda"));
}

TEST(BlockDeviceIo, AShortDeviceIsAnErrorAndNotPartData) {
    FakeBlockDeviceTree tree;
    // The node is a plain file of 4196 bytes (4096 + 100), shorter than the device's 8192.
    tree.addDevice(Device("sdd", 8192, "8:48").nodeSize(4096 + 100));
    int error = 0;
    const NativeHandle handle =
        BlockDeviceOpen(tree.nodePath("sdd"), BlockDeviceAccess::ReadWrite, false, error);
    ASSERT_NE(handle, kInvalidNativeHandle) << SystemErrorText(error);
    std::vector<uint8_t> data(512, 0x5A);
    // 3584 + 512 = 4096, so this write ends exactly where the full data ends.
    EXPECT_TRUE(BlockDeviceWriteAt(handle, data.data(), data.size(), 3584, error));
    std::vector<uint8_t> back(512);
    EXPECT_TRUE(BlockDeviceReadAt(handle, back.data(), back.size(), 3584, error));
    EXPECT_EQ(back, data);
    // Only 100 bytes remain after 4096; the short read is a failure with ENODATA, not a partial
    // result.
    EXPECT_FALSE(BlockDeviceReadAt(handle, back.data(), back.size(), 4096, error));
    EXPECT_EQ(error, ENODATA);
    // A plain file answers no device questions.
    int64_t size = 0;
    EXPECT_FALSE(BlockDeviceSize(handle, size, error));
    EXPECT_EQ(error, ENOTTY);
    BlockDeviceClose(handle);
    // A node that does not exist gives ENOENT.
    EXPECT_EQ(BlockDeviceOpen(tree.nodePath("sde"), BlockDeviceAccess::Read, false, error),
              kInvalidNativeHandle);
    EXPECT_EQ(error, ENOENT);
}

}  // namespace

namespace {

// A volume image of 40 MiB made by the tool's command (the image's path goes last); its path.
std::string MadeVolume(const TempDir& dir, const std::string& name, std::vector<std::string> command) {
    // Created empty, then extended to 40 MiB with resize_file before the tool formats it.
    const std::string image = dir.file(name);
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 40 * MiB);
    command.push_back(image);
    std::string output;
    // A non-zero exit fails the test and shows the tool's output, but the image's path is still
    // returned.
    EXPECT_EQ(RunProgram(command, &output), 0) << output;
    return image;
}

}  // namespace

// The kinds that never keep holes are told by the mount's type, and where a FUSE mount names no kind, by the boot
// sector of what it was mounted from (volumes made here by the system's tools).
TEST(MountNeverKeepsHoles, FatAndExFatByTheirTypeOrTheirBootSector) {
    for (const char* tool : {"mkfs.fat", "mkfs.exfat", "mkntfs", "mke2fs"}) QV_REQUIRE_TOOL(tool);
    TempDir dir;
    const std::string fat12 = MadeVolume(dir, "fat12.img", {"mkfs.fat", "-F", "12"});
    const std::string fat16 = MadeVolume(dir, "fat16.img", {"mkfs.fat", "-F", "16"});
    const std::string fat32 = MadeVolume(dir, "fat32.img", {"mkfs.fat", "-F", "32"});
    const std::string exfat = MadeVolume(dir, "exfat.img", {"mkfs.exfat"});
    const std::string ntfs = MadeVolume(dir, "ntfs.img", {"mkntfs", "-F", "-Q", "-q"});
    const std::string ext2 = MadeVolume(dir, "ext2.img", {"mke2fs", "-q", "-F"});
    // The sshfs row shows that a FUSE type naming another kind keeps the FAT source from being
    // looked at. The missing image and the NTFS and ext2 images are answered false.
    const struct Row {
        const char* fsType;
        std::string source;
        bool never;
    } rows[] = {
        {"vfat", "/dev/sdb1", true},
        {"msdos", "/dev/sdb1", true},
        {"exfat", "/dev/sdb1", true},
        {"fuse.fusefat", "fusefat", true},
        {"fuse.exfat", "/dev/sdb1", true},
        {"fuseblk", exfat, true},
        {"fuseblk", fat32, true},
        {"fuse", fat16, true},
        {"fuse", fat12, true},
        {"fuse", ntfs, false},
        {"fuseblk", ext2, false},
        {"fuseblk", dir.file("missing.img"), false},
        {"fuse.sshfs", fat16, false},
        {"ext4", "/dev/sda1", false},
        {"ntfs3", "/dev/sdb1", false},
        {"tmpfs", "tmpfs", false},
    };
    for (const Row& row : rows) {
        MountEntry mount;
        mount.fsType = row.fsType;
        mount.source = row.source;
        EXPECT_EQ(MountNeverKeepsHoles(mount), row.never) << row.fsType << " " << row.source;
    }
}
