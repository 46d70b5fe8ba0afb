#pragma once
// The disk that the drive list makes of a device of a FakeBlockDeviceTree (a drive or a volume).

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "disk/win_disk.h"
#include "disk/win_disk_manager.h"
#include "tests/support/fake_block_devices.h"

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
