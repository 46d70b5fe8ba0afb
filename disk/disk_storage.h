#pragma once
// Where a disk's bytes are kept on this machine, and whether writing a file would write over them.
//
// Every kind tells its storage (TDisk::getStorage): the files and the block devices its bytes are read from
// (an image file, also a device node chosen as one; a VMDK descriptor and its extents; a drive or volume of
// the drive list), each with the part of it that holds the disk's bytes. A partition narrows its parent's
// storage to its own range; a RAID set and a virtual disk tell their members' storage as scattered, which a
// partition cannot narrow.
//
// FindStorageClash follows the storage all the way down the machine's stack, as sysfs, the loop devices'
// status and the mount table describe it: a partition to its drive (its range of the drive), a device built
// on others to each of them (all of it), a loop device to its file (the range of the file it presents), a
// device node to its device, and a file to the device whose file system holds it (all of it). From every
// device reached it goes up to those that share its bytes: the partitions that overlap the range, the devices
// built on them, and the loop devices that present an overlapping part of a file reached. Then it judges a
// path that an operation is about to create or overwrite, before anything is opened:
// - it is the disk: the path (through links, another spelling or a hard link: judged by device and inode) is
//   one of the files reached, or the node of one of the devices reached: writing it writes over bytes the
//   disk is read through;
// - it lies on the disk: the file, or the folder it would be created in, is on a file system made of the
//   disk's own bytes (one reached without going through a file system). A file system that only holds one of
//   the files (the folder of an image file) is not: a new file there is a sound destination;
// - it may be the disk: a loop device's file whose name was removed, and which its status does not identify
//   (the node cannot be opened), may still have another name on the file system that held it; any path there
//   may be that file.
// Nothing is written; the nodes of loop devices are opened read-only to ask their status.
//
// A loop device's status and a look at its file wait for ever where the file lies on a file system that does
// not answer (a card served by a program that hangs). So the walk asks them only of the loop devices it goes
// down through, and, going up, of those whose file may lie where the file or node reached does, or on the
// destination's file system, as told by the name sysfs gives the file and the mount table, without a look at
// the file system: a file among the machine's device nodes, and one whose mount cannot be told, may lie
// anywhere. Every other loop device is passed over: its file cannot be one the disk is read through. Where the
// file or node reached, or the destination, lies on a mount the table does not list (the table of a changed root
// lists only the mounts under that root), the number a look at it gives tells its file system all the same, but
// on a file system that numbers its files apart from its mounts (btrfs): there every loop device may matter.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/block_devices.h"

class TDisk;

struct TDiskStorage {
    // A file that holds the disk's bytes: the bytes [start, start + length) of it (length -1: from start to
    // its end), the disk's first byte at start, unless scattered (a RAID member, a virtual disk's extent: the
    // disk's bytes lie somewhere in the range, not in order).
    struct File {
        std::string path;
        int64_t start = 0;
        int64_t length = -1;
        bool scattered = false;
    };
    // A block device that holds the disk's bytes, the same way.
    struct Device {
        std::string name;  // kernel name ("sdb", "sdb1")
        int64_t start = 0;
        int64_t length = -1;
        bool scattered = false;
        bool operator==(const Device&) const = default;
    };
    std::vector<File> files;
    std::vector<Device> devices;
    // The devices as the disk knew them, for those that the machine no longer lists.
    std::vector<BlockDeviceInfo> known;
    // Where the machine's devices are described.
    BlockDeviceRoots roots;

    // The storage of the disk's bytes [start, start + length): every part in order is narrowed to them (a
    // part that ends before start is dropped); scattered parts stay as they are.
    void narrow(int64_t start, int64_t length);
    // Every part becomes scattered.
    void scatter();
    // Takes over the other storage's parts (and its roots).
    void append(const TDiskStorage& other);
};

enum class TStorageClash {
    None,
    // The path names the disk itself: a file or the node of a device that its bytes are read through.
    IsTheDisk,
    // The path lies on a file system that is kept on the disk's bytes.
    OnTheDisk,
    // The path lies on the file system that held a file the disk is read from, whose name was removed and
    // which cannot be identified otherwise: the path may be another name of that file.
    MayBeTheDisk,
};

TStorageClash FindStorageClash(const TDisk& disk, const std::string& path);
// The same for an operation that can be cancelled meanwhile: the walk runs in a thread of its own, and while
// it waits on the machine (a loop device that it asks, whose file lies on a file system that does not answer)
// stop is asked in the calling thread, first after 1.5 s, then every quarter of a second. nullopt once
// stop answered true: the walk is left to end on its own, and its answer is dropped. The walk's exceptions
// reach the caller.
std::optional<TStorageClash> FindStorageClash(const TDisk& disk, const std::string& path,
                                              const std::function<bool()>& stop);
