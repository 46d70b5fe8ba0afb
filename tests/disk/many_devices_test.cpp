// Machines with many block devices (a desktop whose package manager mounts each package as a loop device has
// tens of them): every drive, partition and volume is listed whatever its number, the real drives before the
// loop devices, and a drive keeps its name while it stays; the check of a backup's destination walks every
// loop device there is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "disk/disk_storage.h"
#include "disk/win_disk.h"
#include "disk/win_disk_manager.h"
#include "foundation/format.h"
#include "platform/native_file.h"
#include "tests/support/fake_block_devices.h"
#include "tests/support/test_env.h"
#include "tests/support/win_disk_of.h"

#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;

constexpr int64_t MiB = 1 << 20;
using Device = FakeBlockDeviceTree::Device;

std::string nodeName(const TDisk& disk) {
    return fs::path(disk.getDevicePath()).filename().string();
}

void look(TWinDiskManager& manager) {
    manager.scanForDisks();
    manager.scanForPartitions();
}

// The names of the groups of the media page's look, in order.
std::vector<std::string> groupNames(const TWinDiskManager& manager) {
    std::vector<std::string> names;
    for (const TMediaGroup& group : manager.mediaGroupLister()()) names.push_back(group.name);
    return names;
}

std::vector<std::string> namesOnly(const std::vector<std::string>& rows) {
    std::vector<std::string> names;
    for (const std::string& row : rows) names.push_back(row.substr(0, row.find('=')));
    return names;
}

}  // namespace

// One disk and 40 loop devices of 7 partitions each (more than 16 drives, drive numbers past 32, more than
// 256 volumes; the loop devices' partitions come first in the system's order): a card put in afterwards is
// DISK41, and is listed right behind DISK00, before every loop device, with its partitions under it, on the
// second look and on every look after, while loop devices come and go behind it.
TEST(ManyDevices, ACardThatComesAfterFortyPartitionedLoopDevicesIsListedBeforeThemWithItsPartitions) {
    constexpr int kLoops = 40, kLoopPartitions = 7;
    FakeBlockDeviceTree tree;
    tree.addDevice(Device("sda", 64 * MiB, "8:0").product("ST1000", "ATA"));
    tree.addPartition("sda", "sda1", 1, 1 * MiB, 16 * MiB, "8:1");
    tree.addPartition("sda", "sda2", 2, 17 * MiB, 32 * MiB, "8:2");
    const auto addLoop = [&](int i) { tree.addPartitionedLoop(i, kLoopPartitions); };
    for (int i = 0; i < kLoops; ++i) addLoop(i);
    const auto loopRow = [&](int number, int i) {
        std::string row = Format("DISK%.2d=loop%d:", {number, i});
        for (int p = 1; p <= kLoopPartitions; ++p) row += Format(p > 1 ? ",loop%dp%d" : "loop%dp%d", {i, p});
        return row;
    };
    const std::string disk = "DISK00 (ST1000)=sda:sda1,sda2";
    const std::string card = "DISK41 (Card)=sdb:sdb1,sdb2";

    TWinDiskManager manager(tree.roots());
    manager.scanPartitions = false;
    look(manager);
    std::vector<std::string> expected = {disk};
    for (int i = 0; i < kLoops; ++i) expected.push_back(loopRow(i + 1, i));
    ASSERT_EQ(DriveListing(manager), expected);

    tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1).product("Card"));
    tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 15 * MiB, "8:17");
    tree.addPartition("sdb", "sdb2", 2, 16 * MiB, 16 * MiB, "8:18");
    const struct {
        const char* what;
        std::function<void()> change;
        int firstLoop;  // the first of the 40 loop devices still there
        // (number, loop device) of those that came, behind the others.
        std::vector<std::pair<int, int>> added;
    } looks[] = {
        {"second look", [] {}, 0, {}},
        {"third look: a loop device comes", [&] { addLoop(kLoops); }, 0, {{42, kLoops}}},
        {"fourth look: the first loop device goes", [&] { tree.removeDevice("loop0"); }, 1, {{42, kLoops}}},
        {"fifth look", [] {}, 1, {{42, kLoops}}},
    };
    for (const auto& step : looks) {
        SCOPED_TRACE(step.what);
        step.change();
        look(manager);
        expected = {disk, card};
        for (int i = step.firstLoop; i < kLoops; ++i) expected.push_back(loopRow(i + 1, i));
        for (const auto& [number, i] : step.added) expected.push_back(loopRow(number, i));
        EXPECT_EQ(DriveListing(manager), expected);
        // The media page's look lists the same groups, in the same order.
        EXPECT_EQ(groupNames(manager), namesOnly(expected));
    }
}

// Seeded churn of drives and loop devices of every kind between looks (cards and sticks, NVMe and MMC drives,
// network block devices, loop devices attached and detached, with and without partitions, far past 16
// drives): on every look every drive is listed with each of its partitions under it, the real drives before
// the loop and network block devices (each kind by number, numbers unique), and a device that stayed keeps
// its name; the media page's look lists the same drives in the same order.
TEST(ManyDevices, SeededChurnListsEveryDeviceRealDrivesFirstAndKeepsTheNamesOfThoseThatStay) {
    struct Candidate {
        std::string name;
        std::string devNumber;
        bool loop = false;
        bool real = true;  // a real drive (else a loop or network block device)
        std::string partitionPrefix;
    };
    std::vector<Candidate> pool;
    for (int i = 0; i < 14; ++i)
        pool.push_back({"sd" + std::string(1, static_cast<char>('a' + i)), "8:" + std::to_string(16 * i),
                        false, true, ""});
    for (int i = 0; i < 3; ++i)
        pool.push_back({Format("mmcblk%d", {i}), Format("179:%d", {8 * i}), false, true, "p"});
    for (int i = 0; i < 3; ++i)
        pool.push_back({Format("nvme%dn1", {i}), Format("259:%d", {1000 + i}), false, true, "p"});
    for (int i = 0; i < 3; ++i)
        pool.push_back({Format("nbd%d", {i}), Format("43:%d", {32 * i}), false, false, "p"});
    for (int i = 0; i < 26; ++i)
        pool.push_back({Format("loop%d", {i}), Format("7:%d", {i}), true, false, "p"});

    constexpr int kSeeds = 12, kLooks = 8;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(static_cast<uint32_t>(seed));
        const auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
        FakeBlockDeviceTree tree;
        // What is on the machine: the pool's index, its partitions, and whether a loop device is attached.
        struct Present {
            int partitions = 0;
            bool attached = true;
        };
        std::map<int, Present> present;
        int partitionNumbers = 0;
        const auto add = [&](int index) {
            const Candidate& c = pool[index];
            Present p;
            p.partitions = below(4);
            p.attached = !c.loop || below(5) > 0;
            // A loop device attached to no file has no partitions.
            if (!p.attached) p.partitions = 0;
            Device device(c.name, 16 * MiB, c.devNumber);
            if (c.loop) {
                device.loop(p.attached ? "/images/" + c.name + Format("-%d.img", {seed}) : "");
            } else if (!c.real) {
                device.noDeviceFolder();
            } else {
                device.removable(below(2));
                if (below(2) > 0) device.product("Card " + c.name);
            }
            tree.addDevice(device);
            for (int n = 1; n <= p.partitions; ++n)
                tree.addPartition(c.name, c.name + c.partitionPrefix + std::to_string(n), n, n * MiB, MiB,
                                  Format("260:%d", {partitionNumbers++}));
            present[index] = p;
        };
        for (int i = 0; i < 8; ++i)
            if (const int index = below(static_cast<int>(pool.size())); present.count(index) == 0) add(index);

        TWinDiskManager manager(tree.roots());
        manager.scanPartitions = false;
        std::map<std::string, std::string> namesBefore;  // node -> drive name, of the drives that stayed
        for (int step = 0; step < kLooks; ++step) {
            SCOPED_TRACE("look " + std::to_string(step + 1));
            if (step > 0) {
                // Between looks: devices come and go, several at once, more coming than going.
                for (int changes = 1 + below(6); changes > 0; --changes) {
                    const int index = below(static_cast<int>(pool.size()));
                    if (present.count(index) == 0) {
                        add(index);
                    } else if (below(3) == 0) {
                        tree.removeDevice(pool[index].name);
                        present.erase(index);
                        namesBefore.erase(pool[index].name);
                    }
                }
            }
            look(manager);

            std::map<std::string, TDisk*> listedDrives;  // by node
            std::vector<std::string> order;              // the drives' nodes, in the list's order
            std::set<uint32_t> numbers;
            std::vector<std::string> names;
            for (int32_t i = 0; TDisk* disk = manager.getDisk(i); ++i) {
                auto* drive = dynamic_cast<TWinDisk*>(disk);
                if (drive == nullptr || drive->getKind() != wdkPhysicalDrive) {
                    ADD_FAILURE() << disk->getName() << " stands on its own";
                    continue;
                }
                EXPECT_TRUE(numbers.insert(drive->getNumber()).second) << disk->getName();
                listedDrives[nodeName(*disk)] = disk;
                order.push_back(nodeName(*disk));
                names.push_back(disk->getName());
            }
            // Every drive of the machine, with each of its partitions; nothing else.
            std::set<std::string> drives;
            for (const auto& [index, p] : present) {
                const Candidate& c = pool[index];
                if (!p.attached) continue;
                drives.insert(c.name);
                const auto found = listedDrives.find(c.name);
                if (found == listedDrives.end()) {
                    ADD_FAILURE() << c.name << " is not listed";
                    continue;
                }
                std::vector<std::string> parts;
                for (int32_t n = 0; n < found->second->getPartitionCount(); ++n)
                    parts.push_back(nodeName(*found->second->getPartition(n)));
                std::vector<std::string> wanted;
                for (int n = 1; n <= p.partitions; ++n)
                    wanted.push_back(c.name + c.partitionPrefix + std::to_string(n));
                EXPECT_EQ(parts, wanted) << c.name;
            }
            EXPECT_EQ(listedDrives.size(), drives.size());
            // The real drives first, each kind by number.
            const auto isReal = [&](const std::string& node) {
                for (const Candidate& c : pool)
                    if (c.name == node) return c.real;
                return false;
            };
            for (size_t i = 1; i < order.size(); ++i) {
                const bool before = isReal(order[i - 1]), now = isReal(order[i]);
                EXPECT_FALSE(!before && now)
                    << order[i] << " (a real drive) is listed after " << order[i - 1];
                if (before == now)
                    EXPECT_LT(dynamic_cast<TWinDisk*>(listedDrives[order[i - 1]])->getNumber(),
                              dynamic_cast<TWinDisk*>(listedDrives[order[i]])->getNumber());
            }
            // A drive that stayed keeps its name.
            for (const auto& [node, name] : namesBefore)
                if (listedDrives.count(node)) EXPECT_EQ(listedDrives[node]->getName(), name) << node;
            namesBefore.clear();
            for (const auto& [node, disk] : listedDrives) namesBefore[node] = disk->getName();
            EXPECT_EQ(groupNames(manager), names);
        }
    }
}

// The check of a backup's destination follows every loop device that presents the medium's bytes, however
// many there are and however their parts of one file overlap: the medium presents the first 2 MiB of a file
// over which 40 loop devices of 1 MiB present parts each 32 KiB further on (their overlaps make thousands of
// ranges). A folder whose file system lies in a partition at the start of the second of them is found on the
// medium; one whose file system lies in a partition at the end of the last of them, behind the medium's
// bytes, is not.
TEST(ManyDevices, TheDestinationCheckFollowsEveryLoopDeviceOverTheMediumsBytes) {
    TempDir dir;
    const std::string card = dir.file("card.img");
    WriteFileBytes(card, std::string());
    fs::resize_file(card, 4 * MiB);
    NativeFileInfo folder;
    ASSERT_TRUE(NativeGetInfo(dir.path(), folder));
    const std::string folderNumber =
        std::to_string(major(folder.device)) + ":" + std::to_string(minor(folder.device));
    constexpr int kLoops = 40;
    constexpr int64_t kStep = 32 * 1024;
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "the partition holds some of the medium's bytes"
                            : "the partition lies behind them");
        FakeBlockDeviceTree tree;
        for (int i = 0; i < kLoops; ++i) {
            const std::string loop = "loop" + std::to_string(i);
            tree.addDevice(Device(loop, MiB, Format("7:%d", {i})).loop(card, i * kStep));
        }
        // loop1 presents [32 KiB, 1 MiB + 32 KiB) of the file, loop39 [1.22 MiB, 2.22 MiB).
        if (inside)
            tree.addPartition("loop1", "loop1p1", 1, 0, kStep, folderNumber, false);
        else
            tree.addPartition("loop39", "loop39p1", 1, MiB - kStep, kStep, folderNumber, false);
        tree.addDevice(Device("loop40", 2 * MiB, "7:40").loop(card));
        std::unique_ptr<TWinDisk> medium = WinDiskOf(tree, "loop40");
        ASSERT_TRUE(medium);
        EXPECT_EQ(FindStorageClash(*medium, card), TStorageClash::IsTheDisk);
        EXPECT_EQ(FindStorageClash(*medium, dir.file("backup.img")),
                  inside ? TStorageClash::OnTheDisk : TStorageClash::None);
    }
    EXPECT_FALSE(fs::exists(dir.file("backup.img")));
}
