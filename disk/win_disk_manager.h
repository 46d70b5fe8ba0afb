#pragma once
// TWinDiskManager: the machine's disk manager. scanForDisks lists the test disks and then the drives
// (TWinDisk kind 1); scanForPartitions lists the volumes (TWinDisk kind 0) and attaches each volume to the
// drive that holds it, as one of the drive's partitions; a volume it cannot attach is listed on its own.
//
// Numbering: the drives are the whole devices that hold a medium of their own (sd*, nvme*, mmcblk*, vd*, ...,
// then the attached loop and network block devices), numbered from 0 on, as many as the machine has: no drive,
// volume or extent is left out for its number (a desktop whose package manager mounts its packages has tens of
// loop devices, and a card put in after them must still be listed). A drive that cannot be opened keeps its
// number and is left out. A drive keeps its number from look to look as long as it is there (TDriveNumbers, by
// its node and major:minor); a new drive takes the lowest number no drive there holds, the new ones in natural
// name order (real drives first), so that no drive's name changes because another came or went. The real
// drives are listed before the loop and network block devices, each by number, whatever their numbers: a card
// that came after the loop devices (and so holds a higher number) is listed among the real drives. The volumes
// are the partitions of every device, the drives that hold a mounted file system directly, the CD/DVD drives,
// the floppy drives (only while includeDrivesAB is set) and the device-mapper and software-RAID devices (with
// their partitions); a volume's extents are the places on the numbered drives where it lies (a partition: its
// drive at its start; a device-mapper or RAID device: the partitions or drives it is built on).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/disk_manager.h"
#include "disk/win_disk.h"

struct TWinDriveList {
    // Kind 1: the real drives by number, then the loop and network block devices by number.
    std::vector<TWinDiskDevice> drives;
    std::vector<TWinDiskDevice> volumes;  // kind 0, numbered by their place
};

// The drive numbers of a machine's looks, kept from look to look: a drive keeps its number while each look finds
// it; a drive a look does not find gives its number back. Any thread.
class TDriveNumbers {
  public:
    // The numbers of the drives of one look, in their order: the kept ones first, then the lowest numbers no
    // drive of the look holds. Every drive gets one.
    std::vector<uint32_t> number(const std::vector<const BlockDeviceInfo*>& drives);

  private:
    std::mutex lock_;
    std::map<std::string, uint32_t> numbers_;  // by BlockDeviceKey
};

// Sorts the devices into drives and volumes, numbers them and finds the volumes' extents. Without numbers, the
// drives are numbered as a first look numbers them.
TWinDriveList ListWinDrives(const std::vector<BlockDeviceInfo>& devices, const std::vector<MountEntry>& mounts,
                            const BlockDeviceRoots& roots, TDriveNumbers* numbers = nullptr);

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
    // Shared with the manager's group lister, whose looks run on other threads.
    std::shared_ptr<TDriveNumbers> numbers_ = std::make_shared<TDriveNumbers>();
    TWinDriveList driveList_;
    bool haveDriveList_ = false;
};
