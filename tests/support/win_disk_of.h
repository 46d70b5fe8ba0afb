#pragma once
// The disk that the drive list makes of a device of a FakeBlockDeviceTree (a drive or a volume), the disk that the
// machine's drive list holds for the loop device of a failing drive (faulty_drive.h), and a manager's list as text.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/win_disk.h"
#include "disk/win_disk_manager.h"
#include "tests/support/fake_block_devices.h"
#include "tests/support/faulty_drive.h"

inline std::unique_ptr<TWinDisk> WinDiskOf(const FakeBlockDeviceTree& tree, const std::string& name,
                                           IScsiTransport* transport = nullptr) {
    const TWinDriveList list =
        ListWinDrives(ListBlockDevices(tree.roots()), ReadMountInfo(tree.roots().mountInfo), tree.roots());
    for (const auto* group : {&list.drives, &list.volumes})
        for (const TWinDiskDevice& device : *group)
            if (device.info.name == name) return std::make_unique<TWinDisk>(device, transport);
    ADD_FAILURE() << name << " is neither drive nor volume";
    return nullptr;
}

// The loop device of the drive as the machine's drive list presents it (listed anew, without partitions); null when
// the list does not hold it.
inline TDisk* DriveOf(TWinDiskManager& manager, const ScopedFaultyDrive& drive) {
    manager.scanPartitions = false;
    manager.scanForDisks();
    for (int32_t i = 0; TDisk* d = manager.getDisk(i); ++i)
        if (d->getDevicePath() == drive.device()) return d;
    return nullptr;
}

// The disks a manager lists, in order, each as "<name>=<node>:<node of each partition>" (the nodes' file names).
inline std::vector<std::string> DriveListing(const TDiskManager& manager) {
    const auto node = [](const TDisk& disk) {
        return std::filesystem::path(disk.getDevicePath()).filename().string();
    };
    std::vector<std::string> rows;
    for (int32_t i = 0; TDisk* disk = manager.getDisk(i); ++i) {
        std::string row = disk->getName() + "=" + node(*disk) + ":";
        for (int32_t p = 0; p < disk->getPartitionCount(); ++p)
            row += (p > 0 ? "," : "") + node(*disk->getPartition(p));
        rows.push_back(row);
    }
    return rows;
}
