#pragma once
// TWinDiskManager: the machine's disk manager. scanForDisks lists the test disks and then the drives
// (TWinDisk kind 1); scanForPartitions lists the volumes (TWinDisk kind 0) and attaches each volume to the
// drive that holds it, as one of the drive's partitions; a volume it cannot attach is listed on its own.
//
// Numbering: the drives are the whole devices that hold a medium of their own (sd*, nvme*, mmcblk*, vd*, ...,
// then the attached loop and network block devices), in natural name order, numbered 0 to 15; a drive that
// cannot be opened keeps its number and is left out. The volumes are the partitions of every device, the
// drives that hold a mounted file system directly, the CD/DVD drives, the floppy drives (only while
// includeDrivesAB is set) and the device-mapper and software-RAID devices (with their partitions); a volume's
// extents are the places on the numbered drives where it lies (a partition: its drive at its start; a
// device-mapper or RAID device: the partitions or drives it is built on).

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/disk_manager.h"
#include "disk/win_disk.h"

constexpr uint32_t kMaxPhysicalDrives = 16;
// Volumes are numbered with 8 bits.
constexpr uint32_t kMaxVolumes = 256;
// Extents on drives with a higher number are not attached.
constexpr uint32_t kMaxAttachDiskNumber = 32;

struct TWinDriveList {
    std::vector<TWinDiskDevice> drives;   // kind 1, numbered 0 to 15
    std::vector<TWinDiskDevice> volumes;  // kind 0, numbered by their place
};
// Sorts the devices into drives and volumes, numbers them and finds the volumes' extents.
TWinDriveList ListWinDrives(const std::vector<BlockDeviceInfo>& devices,
                            const std::vector<MountEntry>& mounts, const BlockDeviceRoots& roots);

class TWinDiskManager : public TDiskManager {
  public:
    // The machine's device tree.
    explicit TWinDiskManager(const char* className = "TWinDiskManager");
    // Another device tree, and another way for SCSI commands (the system's SG_IO when null).
    explicit TWinDiskManager(const BlockDeviceRoots& roots, IScsiTransport* transport = nullptr,
                             const char* className = "TWinDiskManager");

    void scanForDisks() override;
    void scanForPartitions() override;
    // The test disks, then one group per drive (with the volumes that lie on it) and one per volume on no
    // listed drive, in the order the scans list them; each group's look lists what the scans would of it.
    std::function<std::vector<TMediaGroup>()> mediaGroupLister() const override;

    const BlockDeviceRoots& getRoots() const { return roots_; }

    // Copied into useScsiPassThrough of every CD/DVD drive listed.
    bool useScsiForOptical = false;

  private:
    // Lists the drives of driveList_ that open.
    void scanDrives();
    void refreshDriveList();
    // The listed drive (kind 1) with the number.
    TWinDisk* findDrive(uint32_t number) const;

    BlockDeviceRoots roots_;
    IScsiTransport* transport_ = nullptr;
    TWinDriveList driveList_;
    bool haveDriveList_ = false;
};
