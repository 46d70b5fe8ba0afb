// The media page's looks at the machine (TMediaLister) over a machine with tens of loop devices.

#include "frontend/forms/media_lister.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "disk/win_disk_manager.h"
#include "foundation/format.h"
#include "tests/support/fake_block_devices.h"
#include "tests/support/win_disk_of.h"

namespace {

constexpr int64_t MiB = 1 << 20;
using Device = FakeBlockDeviceTree::Device;

// One look, taken into the manager's list once every probe of it has returned, however long they take.
void lookAndSettle(TMediaLister& lister, TDiskManager& manager) {
    lister.list(manager, false);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lister.merge(manager, {});
    } while (lister.listing() || lister.probesRunning() > 0);
    lister.merge(manager, {});
}

}  // namespace

// One disk and 40 partitioned loop devices, then a card: the card is listed right behind the disk, before the
// loop devices that were there first, with its partitions under it, on the second look and the fifth (a new
// medium goes behind those of its rank only: a loop device that comes goes behind the other loop devices).
TEST(MediaLister, ACardThatComesAfterFortyLoopDevicesIsListedBeforeThem) {
    constexpr int kLoops = 40, kLoopPartitions = 2;
    FakeBlockDeviceTree tree;
    tree.addDevice(Device("sda", 64 * MiB, "8:0").product("ST1000", "ATA"));
    tree.addPartition("sda", "sda1", 1, 1 * MiB, 16 * MiB, "8:1");
    for (int i = 0; i < kLoops; ++i) tree.addPartitionedLoop(i, kLoopPartitions);
    TWinDiskManager manager(tree.roots());
    manager.scanPartitions = false;
    TMediaLister lister;
    lookAndSettle(lister, manager);
    const auto loopRows = [&](int first, int end) {
        std::vector<std::string> rows;
        for (int i = first; i < end; ++i)
            rows.push_back(Format("DISK%.2d=loop%d:loop%dp1,loop%dp2", {i + 1, i, i, i}));
        return rows;
    };
    const std::string disk = "DISK00 (ST1000)=sda:sda1";
    std::vector<std::string> expected = {disk};
    for (const std::string& row : loopRows(0, kLoops)) expected.push_back(row);
    ASSERT_EQ(DriveListing(manager), expected);

    tree.addDevice(Device("sdb", 32 * MiB, "8:16").removable(1).product("Card"));
    tree.addPartition("sdb", "sdb1", 1, 1 * MiB, 30 * MiB, "8:17");
    expected = {disk, "DISK41 (Card)=sdb:sdb1"};
    for (const std::string& row : loopRows(0, kLoops)) expected.push_back(row);
    for (int look = 2; look <= 5; ++look) {
        SCOPED_TRACE("look " + std::to_string(look));
        if (look == 4) {
            tree.addPartitionedLoop(kLoops, kLoopPartitions);
            expected.push_back(Format("DISK42=loop%d:loop%dp1,loop%dp2", {kLoops, kLoops, kLoops}));
        }
        lookAndSettle(lister, manager);
        EXPECT_EQ(DriveListing(manager), expected);
    }
}
