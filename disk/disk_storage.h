#pragma once
// Where a disk's bytes are kept on this machine, and whether writing a file would write over them.
//
// Every kind tells its storage (TDisk::getStorage): the files that hold its bytes (an image file, a VMDK
// descriptor and its extents, a device's node, the file behind a loop device that holds them) and the block
// devices that do (a drive, a partition, or a byte range of a drive for a partition found in its table). A
// filter and a RAID set tell those of the disks they read.
//
// FindStorageClash judges a path that an operation is about to create or overwrite, before it opens anything:
// - it is the disk: the path (through links, another spelling or a hard link: judged by device and inode)
//   is one of the files, or the node of one of the devices, of a device that holds them (a partition's
//   drive) or of a loop device over one of the files;
// - it lies on the disk: the file, or the folder it would be created in, is on a file system of one of those
//   devices, of one of their partitions that holds the disk's bytes, or of a device built on them (a loop
//   device over one of the files included, unless the storage names it with the range it holds).
// The machine's devices are read from sysfs at the roots the storage names; nothing is written or opened.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/block_devices.h"

class TDisk;

struct TDiskStorage {
    // A block device that holds the disk's bytes: all of them (length -1), or the bytes [start, start +
    // length) of the device are the disk's (a partition found in a drive's table).
    struct Device {
        std::string name;  // kernel name ("sdb", "sdb1")
        int64_t start = 0;
        int64_t length = -1;
        bool operator==(const Device&) const = default;
    };
    std::vector<std::string> files;
    std::vector<Device> devices;
    // Where the machine's devices are described.
    BlockDeviceRoots roots;
};

enum class TStorageClash {
    None,
    // The path names the disk itself: one of its files or the node of a device that holds it.
    IsTheDisk,
    // The path lies on a file system that is kept on the disk's bytes.
    OnTheDisk,
};

TStorageClash FindStorageClash(const TDisk& disk, const std::string& path);
