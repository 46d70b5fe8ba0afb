#pragma once
// The machine's block devices as Linux describes them: the sysfs tree (<sysfs>/block), the device nodes
// (<dev>), the volume labels udev keeps (<dev>/disk/by-label) and the mount table (/proc/self/mountinfo).
// Everything here reads small text files, folders and links; the calls that need an open device are in
// block_device_io.h. The places are given by BlockDeviceRoots, so a test can describe a whole machine with a
// tree of plain files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BlockDeviceRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
};

enum class BlockDeviceKind {
    Disk,          // a drive: sd*, nvme*, mmcblk*, vd*, ...
    Optical,       // CD/DVD drive (SCSI peripheral type 4 or 5, or sr*)
    Floppy,        // fd*
    Loop,          // loop* (attached to a file when backingFile is set)
    DeviceMapper,  // dm-* (LVM, LUKS, multipath, ...)
    SoftRaid,      // md*
    Memory,        // ram*, zram*: memory, never a medium
    Partition,     // a partition of one of the above
};

struct BlockDeviceInfo {
    std::string name;     // kernel name ("sdb", "sdb1", "dm-0")
    std::string devPath;  // the device node: <dev>/<name>
    BlockDeviceKind kind = BlockDeviceKind::Disk;
    bool hasDevNumber = false;
    uint32_t major = 0;
    uint32_t minor = 0;
    int64_t size = 0;  // bytes
    // Sector sizes from the device's queue; 0 when sysfs does not tell. Partitions carry their drive's.
    uint32_t logicalBlockSize = 0;
    uint32_t physicalBlockSize = 0;
    int removable = -1;  // 1 removable medium, 0 fixed, -1 not told; partitions carry their drive's
    bool readOnly = false;
    bool hasDeviceFolder = false;  // sysfs has a "device" folder (a piece of hardware answers questions)
    std::string vendor;            // trimmed
    std::string model;             // the product id, trimmed (the card name for memory cards)
    std::string dmName;            // device-mapper name (/dev/mapper/<dmName>)
    // Loop devices: the attached file as the system names it (" (deleted)" appended once its name was
    // removed); empty when none. The device presents the file's bytes from loopOffset on, size bytes of them.
    std::string backingFile;
    int64_t loopOffset = 0;
    // Partitions only.
    std::string parent;  // kernel name of the device that holds the partition
    uint32_t partitionNumber = 0;
    int64_t start = 0;  // byte offset inside the parent
    // Whole devices only: their partitions by partition number.
    std::vector<BlockDeviceInfo> partitions;
    std::vector<std::string> members;  // kernel names of the devices it is built on (sysfs "slaves")
    std::vector<std::string> holders;  // kernel names of the devices built on it
};

// Every device of <sysfs>/block with its partitions, whole devices in natural name order ("sda" < "sdb" <
// "sdaa"; "loop2" < "loop10"). Unreadable facts are left at their defaults; nothing raises.
std::vector<BlockDeviceInfo> ListBlockDevices(const BlockDeviceRoots& roots);
// A whole device or a partition of the list by kernel name; nullptr when absent.
const BlockDeviceInfo* FindBlockDevice(const std::vector<BlockDeviceInfo>& devices, std::string_view name);
// Natural order of kernel names: runs of digits compare by value.
bool NaturalNameLess(std::string_view a, std::string_view b);

struct MountEntry {
    uint64_t id = 0;  // the mount's id (the first field)
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;        // the folder of the file system that is mounted ("/" for all of it)
    std::string mountPoint;  // where it is mounted
    std::string fsType;
    std::string source;  // "/dev/sdb1", "/dev/mapper/vg-home", or anything a file system puts there
    std::string superOptions;  // the file system's own options ("rw,lowerdir=/a:/b,upperdir=/u,workdir=/w")
};

// The entries of a mountinfo file, octal escapes ("\040") decoded; malformed lines are skipped.
std::vector<MountEntry> ReadMountInfo(const std::string& path);
// Whether a mount entry is a file system on the device: by device number, or by source for file systems that
// report a device number of their own (btrfs).
bool MountIsOnDevice(const MountEntry& mount, const BlockDeviceInfo& device);
// The mount that holds a path (an existing file or folder; the path itself when it is a mount point): the mount
// whose id the system gives for the path, else the one with the longest mount point that the path, links
// resolved, lies in (of equal ones the last, which hides the others). nullptr when the table has none.
const MountEntry* MountOfPath(const std::vector<MountEntry>& mounts, const std::string& path);
// The same by the path's text alone, with no look at any file system (a path on one that does not answer is
// placed all the same): the mount with the longest mount point that the absolute path, ".." and "." taken as
// written, lies in (of equal ones the last). Links are not followed, so a path is placed as the system names
// it (the file of a loop device, whose name the system gives with links resolved). nullptr for a relative
// path, or when the table has none.
const MountEntry* MountHoldingPathText(const std::vector<MountEntry>& mounts, std::string_view path);
// Whether the mount's file system is of a kind that never keeps holes, so that a range of a file passed over takes
// room there as zeros (FAT, exFAT): told by its type ("vfat", "msdos", "exfat", FUSE's "fuse.fusefat" and the
// like), and for a FUSE mount whose type names no kind ("fuseblk", "fuse") by the boot sector at the start of
// the device or file it was mounted from, where that can be read.
bool MountNeverKeepsHoles(const MountEntry& mount);
// The value of a key of a mount's super options ("upperdir"); empty when the key is not there.
std::string MountOption(const MountEntry& mount, std::string_view key);
// The folders of an overlay's lower layers, top first, from its "lowerdir" option (escaped ":" and "," kept).
std::vector<std::string> OverlayLowerDirs(const MountEntry& mount);
// The kernel names of the member devices of the btrfs that the named device belongs to, as
// <sysfs>/fs/btrfs/<uuid>/devices lists them; empty when no btrfs there lists the device.
std::vector<std::string> BtrfsMemberDevices(const BlockDeviceRoots& roots, std::string_view name);
// The entries mounted from the device itself.
std::vector<MountEntry> MountsOnDevice(const std::vector<MountEntry>& mounts, const BlockDeviceInfo& device);
// The folder where the device is mounted (the mount of its whole file system first); empty when not mounted.
std::string MountPointOf(const std::vector<MountEntry>& mounts, const BlockDeviceInfo& device);
// Everything mounted from the device, from its partitions, and from the devices built on them (followed
// through "holders"): what a write to the device would pull away from under a live file system.
std::vector<MountEntry> MountsUsingDevice(const std::vector<BlockDeviceInfo>& devices,
                                          const std::vector<MountEntry>& mounts, std::string_view name);
// The device of the list, its partitions and the devices built on them (followed through "holders"), each
// once: the devices whose bytes lie on the named one. Empty when the list does not hold the name.
std::vector<const BlockDeviceInfo*> DevicesUsingDevice(const std::vector<BlockDeviceInfo>& devices,
                                                       std::string_view name);
// The device's number as the system gives it for files (st_dev of a file on it, st_rdev of its node); 0 when
// sysfs did not tell it.
uint64_t BlockDeviceNumber(const BlockDeviceInfo& device);

// The name a look at a device goes by: its node and its number ("/dev/loop1 7:1"), so that two nodes of one device,
// or one node of two devices over time, are told apart.
std::string BlockDeviceKey(const std::string& node, uint32_t major, uint32_t minor);

// What the system tells of the medium in a device, without opening the device.
struct BlockDeviceMedium {
    // The device's key (BlockDeviceKey); empty when the path names no block device.
    std::string device;
    // The medium's identity: the kernel's media sequence number of the device ("diskseq", of the whole device
    // for a partition, with the partition's start) where it gives one, else for a loop device the file behind
    // it and the offset; always with the size. A medium put in, or a loop device attached to another file,
    // has another identity. Empty when the path names no block device.
    std::string identity;
    int64_t size = 0;  // bytes
};
// The medium of the device in a sysfs folder (<sysfs>/block/sdb, <sysfs>/block/sdb/sdb1).
BlockDeviceMedium BlockDeviceMediumIn(const std::string& sysfsFolder);
// The medium of the device a node names (its sysfs folder found from the node's number, <sysfs>/dev/block).
BlockDeviceMedium BlockDeviceMediumOfNode(const std::string& node, const BlockDeviceRoots& roots = {});

// The volume label of a device from <dev>/disk/by-label (udev's "\x20" escapes decoded); empty when none.
std::string VolumeLabelOf(const BlockDeviceRoots& roots, std::string_view name);
