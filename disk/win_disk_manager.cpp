/*
 * Builds the machine's list of drives and volumes from the block-device listing and the mount
 * table, and makes TWinDisk objects of it. ListWinDrives numbers the drives through TDriveNumbers
 * and finds, with ExtentFinder, where each volume lies on those numbered drives. The manager keeps
 * that list in driveList_: scanForDisks creates the drives first, and scanForPartitions then
 * attaches each volume to the drive named by one of its extents, or lists it on its own.
 * mediaGroupLister groups the same list per drive without opening anything, and each group's probe
 * runs both scans on its own part of the list in a separate manager.
 */
#include "disk/win_disk_manager.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "foundation/format.h"
#include "foundation/logger.h"

namespace {

// Device-mapper and RAID devices built on such devices are followed this deep.
constexpr int kMaxStackDepth = 16;

// A loop device, or one whose name starts with "nbd" (rfind at position 0), counts as virtual and
// is numbered and listed after the real drives.
bool isVirtualDrive(const BlockDeviceInfo& device) {
    return device.kind == BlockDeviceKind::Loop || device.name.rfind("nbd", 0) == 0;
}

// A loop device becomes a numbered drive only while a file is attached to it; an unattached loop
// node gets no number.
bool isDriveCandidate(const BlockDeviceInfo& device) {
    if (device.kind == BlockDeviceKind::Disk) return true;
    return device.kind == BlockDeviceKind::Loop && !device.backingFile.empty();
}

bool isStacked(const BlockDeviceInfo& device) {
    return device.kind == BlockDeviceKind::DeviceMapper || device.kind == BlockDeviceKind::SoftRaid;
}

// Resolves a device to extents on the numbered drives, following partitions to their parent and
// stacked devices to their members. It holds references, so the device list and number map must
// outlive it.
class ExtentFinder {
  public:
    ExtentFinder(const std::vector<BlockDeviceInfo>& devices, const std::map<std::string, uint32_t>& numbers)
        : devices_(devices), numbers_(numbers) {}

    // Where the device lies on the numbered drives.
    std::vector<TDiskExtent> of(const std::string& name, int depth = 0) const {
        // The cases, in order: a numbered drive covers itself from offset 0; a partition of a
        // numbered drive lies at its own start; a partition of anything else takes its parent's
        // extents; a stacked device gathers its members' extents; anything else has none.
        std::vector<TDiskExtent> extents;
        const BlockDeviceInfo* device = FindBlockDevice(devices_, name);
        // An unknown name gives no extents, and the depth cap ends recursion through a member list
        // that loops back; depth starts at 0, so at most 17 levels are followed.
        if (device == nullptr || depth > kMaxStackDepth) return extents;
        if (auto number = numbers_.find(name); number != numbers_.end()) {
            // For example, sdb numbered 1 with size S gives {1, 0, S}.
            extents.push_back({number->second, 0, device->size});
        } else if (device->kind == BlockDeviceKind::Partition) {
            // A partition sdb1 starting at 1048576 on drive 1 gives {1, 1048576, size of sdb1}.
            if (auto parent = numbers_.find(device->parent); parent != numbers_.end())
                extents.push_back({parent->second, device->start, device->size});
            else
                extents = of(device->parent, depth + 1);
        } else if (isStacked(*device)) {
            // A RAID set over sda2 and sdb2 yields both partitions' extents, in member order.
            for (const std::string& member : device->members) {
                std::vector<TDiskExtent> more = of(member, depth + 1);
                extents.insert(extents.end(), more.begin(), more.end());
            }
        }
        return extents;
    }

  private:
    const std::vector<BlockDeviceInfo>& devices_;
    const std::map<std::string, uint32_t>& numbers_;
};

// Opens and closes the device at once, only to learn whether it opens with this access; the error
// code is dropped.
bool probe(const std::string& path, BlockDeviceAccess access) {
    int error = 0;
    const NativeHandle handle = BlockDeviceOpen(path, access, false, error);
    if (handle == kInvalidNativeHandle) return false;
    BlockDeviceClose(handle);
    return true;
}

}  // namespace

// Keeps a drive's number from the previous call when its key (device path plus major:minor) is
// seen again, and gives the others the lowest free numbers. Example: last time sda=0, sdb=1,
// sdc=2; now sdb is gone and sdd is new, so sda keeps 0, sdc keeps 2 and sdd gets 1. The mutex
// serialises calls on a shared numbering.
std::vector<uint32_t> TDriveNumbers::number(const std::vector<const BlockDeviceInfo*>& drives) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> numbers(drives.size(), 0);
    std::vector<bool> given(drives.size(), false);
    std::vector<std::string> keys;
    keys.reserve(drives.size());
    for (const BlockDeviceInfo* drive : drives)
        keys.push_back(BlockDeviceKey(drive->devPath, drive->major, drive->minor));
    std::map<std::string, uint32_t> kept;
    std::set<uint32_t> held;
    for (size_t i = 0; i < drives.size(); ++i)
        if (const auto known = numbers_.find(keys[i]); known != numbers_.end() && !kept.count(keys[i])) {
            kept[keys[i]] = known->second;
            held.insert(known->second);
            numbers[i] = known->second;
            given[i] = true;
        }
    // The lowest numbers no kept drive holds, in order; there are as many as drives, so every drive gets one.
    uint32_t next = 0;
    for (size_t i = 0; i < drives.size(); ++i) {
        if (given[i]) continue;
        // A device listed twice under one key is one drive: it has its number already.
        if (const auto same = kept.find(keys[i]); same != kept.end()) {
            numbers[i] = same->second;
            continue;
        }
        while (held.count(next)) ++next;
        // Marking next as held makes the while loop step past it for the following drive.
        held.insert(next);
        kept[keys[i]] = next;
        numbers[i] = next;
    }
    // Only the drives seen now are remembered, so a drive that went away frees its number for the
    // next call.
    numbers_ = std::move(kept);
    return numbers;
}

// Without a shared numbering, a fresh TDriveNumbers numbers the drives from 0 in candidate order,
// so numbers hold only within this one list.
TWinDriveList ListWinDrives(const std::vector<BlockDeviceInfo>& devices, const std::vector<MountEntry>& mounts,
                            const BlockDeviceRoots& roots, TDriveNumbers* numbering) {
    TWinDriveList list;

    // Drives: real drives first, then the attached loop and network block devices.
    std::vector<const BlockDeviceInfo*> candidates;
    for (const BlockDeviceInfo& device : devices)
        if (isDriveCandidate(device)) candidates.push_back(&device);
    // The stable partition keeps the listing order within each group: sda, loop0, sdb on a first
    // look become sda 0, sdb 1, loop0 2.
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](const BlockDeviceInfo* device) { return !isVirtualDrive(*device); });
    TDriveNumbers firstLook;
    const std::vector<uint32_t> given = (numbering ? *numbering : firstLook).number(candidates);
    std::map<std::string, uint32_t> numbers;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // ExtentFinder looks drives up by device name, so the numbers are keyed by name here.
        numbers[candidates[i]->name] = given[i];
        list.drives.push_back({wdkPhysicalDrive, given[i], *candidates[i], {}, roots});
    }
    // The real drives by number, then the others by number: a real drive that came after loop devices holds a
    // higher number than they do, and is still listed before them.
    const auto listedBefore = [](const TWinDiskDevice& a, const TWinDiskDevice& b) {
        const bool aVirtual = isVirtualDrive(a.info), bVirtual = isVirtualDrive(b.info);
        // When exactly one of the two is virtual, the real one comes first.
        if (aVirtual != bVirtual) return bVirtual;
        return a.number < b.number;
    };
    std::stable_sort(list.drives.begin(), list.drives.end(), listedBefore);

    const ExtentFinder extents(devices, numbers);
    // A volume's number is its position in list.volumes, so it follows the listing order.
    auto addVolume = [&](const BlockDeviceInfo& device, std::vector<TDiskExtent> where) {
        list.volumes.push_back(
            {wdkVolume, static_cast<uint32_t>(list.volumes.size()), device, std::move(where), roots});
    };
    for (const BlockDeviceInfo& device : devices) {
        switch (device.kind) {
            // RAM devices are skipped; partitions are skipped here because each arrives through
            // its drive's or stacked device's partition list.
            case BlockDeviceKind::Memory:
            case BlockDeviceKind::Partition:
                break;
            // Floppy and optical volumes get no extents, so they are never attached to a drive.
            case BlockDeviceKind::Floppy:
            case BlockDeviceKind::Optical:
                addVolume(device, {});
                break;
            // A device-mapper or RAID device is a volume itself, and so is each partition on it.
            case BlockDeviceKind::DeviceMapper:
            case BlockDeviceKind::SoftRaid:
                addVolume(device, extents.of(device.name));
                for (const BlockDeviceInfo& part : device.partitions) addVolume(part, extents.of(part.name));
                break;
            case BlockDeviceKind::Disk:
            case BlockDeviceKind::Loop:
                for (const BlockDeviceInfo& part : device.partitions) addVolume(part, extents.of(part.name));
                // A drive that holds a file system directly, without partitions.
                if (device.partitions.empty() && !MountsOnDevice(mounts, device).empty())
                    addVolume(device, extents.of(device.name));
                break;
        }
    }
    return list;
}

TWinDiskManager::TWinDiskManager(const char* className) : TDiskManager(className) {}

// A null transport leaves SCSI commands to the system's SG_IO.
TWinDiskManager::TWinDiskManager(const BlockDeviceRoots& roots, IScsiTransport* transport,
                                 const char* className)
    : TDiskManager(className), roots_(roots), transport_(transport) {}

// numbers_ may be null; ListWinDrives then numbers from 0 for this list alone. haveDriveList_ lets
// scanForPartitions reuse this list instead of listing again.
void TWinDiskManager::refreshDriveList() {
    driveList_ = ListWinDrives(ListBlockDevices(roots_), ReadMountInfo(roots_.mountInfo), roots_, numbers_.get());
    haveDriveList_ = true;
}

// Walks the disks by index until getDisk returns null, matching only physical TWinDisk drives of
// the drive kind.
TWinDisk* TWinDiskManager::findDrive(uint32_t number) const {
    for (int32_t i = 0; TDisk* disk = getDisk(i); ++i) {
        if (!disk->isPhysical()) continue;
        auto* drive = dynamic_cast<TWinDisk*>(disk);
        if (drive != nullptr && drive->getKind() == wdkPhysicalDrive && drive->getNumber() == number)
            return drive;
    }
    return nullptr;
}

// The list is refreshed only after the base scan, and the same list serves scanForPartitions, so
// the drive numbers named in volume extents match the drives created here.
void TWinDiskManager::scanForDisks() {
    TDiskManager::scanForDisks();
    log(LL_INFO, "TWinDiskManager.scanForDisks");
    // The numbers given here are the ones the volumes' extents name in scanForPartitions.
    refreshDriveList();
    scanDrives();
}

void TWinDiskManager::scanDrives() {
    for (const TWinDiskDevice& drive : driveList_.drives) {
        const std::string& path = drive.info.devPath;
        // A drive that cannot be opened for reading is left out entirely.
        if (!probe(path, BlockDeviceAccess::Read)) continue;
        logf(LL_DEBUG, "valid handle disk: %s", {path});
        auto created = std::make_unique<TWinDisk>(drive, transport_);
        TWinDisk* disk = created.get();
        disk->setPhysical(true);
        // useScsiPassThrough is set while the disk is closed, so the next open of an optical drive
        // reads through READ(10) when useScsiForOptical is on.
        if (disk->getDiskType() == dtCD_DVD) {
            disk->close();
            disk->useScsiPassThrough = useScsiForOptical;
        }
        if (scanPartitions) disk->scanPartitionTable();
        std::unique_ptr<TDisk> listed = std::move(created);
        addDisk(listed);
    }
}

// Attaching needs the drives that scanDrives has already added; findDrive finds nothing otherwise
// and every volume is listed alone.
void TWinDiskManager::scanForPartitions() {
    log(LL_INFO, "scanForPartitions - entered -------------");
    if (!haveDriveList_) refreshDriveList();
    for (const TWinDiskDevice& volume : driveList_.volumes) {
        const bool removableDrive =
            volume.info.kind == BlockDeviceKind::Optical || volume.info.kind == BlockDeviceKind::Floppy;
        // Floppy drives are scanned only when includeDrivesAB is set.
        if (volume.info.kind == BlockDeviceKind::Floppy && !includeDrivesAB) continue;
        const std::string& path = volume.info.devPath;
        logf(LL_INFO, "trying open %s", {path});
        // A CD/DVD or floppy drive without a medium opens too; it is left out for its size 0 below.
        if (!probe(path, removableDrive ? BlockDeviceAccess::Query : BlockDeviceAccess::Read)) continue;
        logf(LL_INFO, "%s has a valid handle", {path});
        auto created = std::make_unique<TWinDisk>(volume, transport_);
        TWinDisk* disk = created.get();
        disk->setPhysical(false);
        if (disk->getDiskType() == dtCD_DVD) {
            disk->close();
            disk->useScsiPassThrough = useScsiForOptical;
        }
        // created is dropped at continue, which frees the disk.
        if (disk->getSize() == 0) {
            logf(LL_ERROR, "%s has zero size. Freeing disk.", {path});
            continue;
        }
        const TVolumeDiskExtents& extents = disk->PhysicalDiskExtents;
        logf(LL_INFO, "disk.PhysicalDiskExtents.NumberOfDiskExtents=%d. fAssignLogVolToPhysDisk=%d.",
             {extents.NumberOfDiskExtents, static_cast<int>(fAssignLogVolToPhysDisk)});
        bool attached = false;
        if (extents.NumberOfDiskExtents > 0 && fAssignLogVolToPhysDisk) {
            // The bound matches the 64 slots of the Extents array.
            for (uint32_t i = 0; i < extents.NumberOfDiskExtents && i < kMaxVolumeExtents; ++i) {
                const TDiskExtent& extent = extents.Extents[i];
                // The first extent whose drive exists wins, so a volume spread over several drives
                // is attached to one drive only.
                TWinDisk* drive = findDrive(extent.DiskNumber);
                if (drive == nullptr) continue;
                logf(LL_INFO, "adding %s (%s) as logical partition to physDisk %s",
                     {disk->getName(), disk->getID(), drive->getName()});
                // The byte offset becomes a block number, e.g. 1048576 / 512 = 2048; max keeps a
                // block size of 0 from dividing by zero.
                disk->ParentBaseBlock = extent.StartingOffset / std::max(disk->getBlockSize(), 1);
                std::unique_ptr<TDisk> partition = std::move(created);
                // A volume the drive lists already is the same medium: the copy is freed.
                drive->addPartition(partition);
                attached = true;
                break;
            }
        }
        // Optical and floppy volumes, volumes whose drive was not created, and every volume when
        // attaching is off go into the global list.
        if (!attached) {
            logf(LL_INFO, "adding %s (%s) as a physical disk to global list",
                 {disk->getName(), disk->getID()});
            std::unique_ptr<TDisk> listed = std::move(created);
            addDisk(listed);
        }
    }
    log(LL_INFO, "scanForPartitions - done ---------");
}

namespace {

// The facts of a device that its disk is made of, as one line. Numbers are left out (a drive's, a volume's place):
// they are the list's, not the medium's; an extent names its drive by its device.
std::string factsOf(const TWinDiskDevice& device, const std::vector<TWinDiskDevice>& drives) {
    const BlockDeviceInfo& info = device.info;
    std::string text = Format("%d %s %s %u:%u %d %u/%u r%d ro%d m[%s] v[%s] dm[%s] b[%s]@%d s%d l[%s]",
                              {device.kind, info.name, info.devPath, info.major, info.minor, info.size,
                               info.logicalBlockSize, info.physicalBlockSize, info.removable,
                               static_cast<int>(info.readOnly), info.model, info.vendor, info.dmName,
                               info.backingFile, info.loopOffset, info.start,
                               VolumeLabelOf(device.roots, info.name)});
    // Each extent names its drive by device path, found from the number, so the line does not
    // change when drives are renumbered; "?" when no drive has the number.
    for (const TDiskExtent& extent : device.extents) {
        const auto drive = std::find_if(drives.begin(), drives.end(),
                                        [&](const TWinDiskDevice& d) { return d.number == extent.DiskNumber; });
        text += Format(" e%s@%d+%d", {drive != drives.end() ? drive->info.devPath : std::string("?"),
                                      extent.StartingOffset, extent.ExtentLength});
    }
    return text;
}

// Optical comes first regardless of removable; removable -1 means unknown, 1 removable, any other
// value fixed.
int32_t typeOf(const BlockDeviceInfo& info) {
    if (info.kind == BlockDeviceKind::Optical) return dtCD_DVD;
    if (info.removable < 0) return dtUnknown;
    return info.removable == 1 ? dtRemovable : dtFixed;
}

}  // namespace

// The settings are copied by value so the returned function does not depend on this manager;
// numbers_ is shared, so groups number drives as the manager's own scans do.
std::function<std::vector<TMediaGroup>()> TWinDiskManager::mediaGroupLister() const {
    const std::function<std::vector<TMediaGroup>()> testDisks = TDiskManager::mediaGroupLister();
    const BlockDeviceRoots roots = roots_;
    IScsiTransport* const transport = transport_;
    const bool partitions = scanPartitions;
    const bool drivesAB = includeDrivesAB;
    const bool attach = fAssignLogVolToPhysDisk;
    const bool scsiForOptical = useScsiForOptical;
    const std::shared_ptr<TDriveNumbers> numbers = numbers_;
    return [=] {
        std::vector<TMediaGroup> groups = testDisks();
        // Each call lists devices and mounts anew.
        const TWinDriveList all =
            ListWinDrives(ListBlockDevices(roots), ReadMountInfo(roots.mountInfo), roots, numbers.get());
        // The volumes go with the drive that scanForPartitions would attach them to.
        std::vector<TWinDriveList> lists(all.drives.size());
        // One list per drive, each holding just that drive, in drive order.
        for (size_t i = 0; i < all.drives.size(); ++i) lists[i].drives.push_back(all.drives[i]);
        std::vector<TWinDriveList> alone;
        for (const TWinDiskDevice& volume : all.volumes) {
            if (volume.info.kind == BlockDeviceKind::Floppy && !drivesAB) continue;
            TWinDriveList* owner = nullptr;
            // The search stops at the first extent whose drive has a list; with attaching off it
            // does not run, and the volume stands alone.
            for (size_t i = 0; attach && owner == nullptr && i < volume.extents.size() && i < kMaxVolumeExtents; ++i) {
                const uint32_t number = volume.extents[i].DiskNumber;
                for (TWinDriveList& list : lists)
                    if (list.drives.front().number == number) owner = &list;
            }
            if (owner == nullptr) owner = &alone.emplace_back();
            owner->volumes.push_back(volume);
        }
        // Volumes without a drive come after all the drive groups, each as a group of its own.
        lists.insert(lists.end(), alone.begin(), alone.end());
        for (TWinDriveList& list : lists) {
            TMediaGroup group;
            // The key is the facts of every member, one per line, so any change in a member's
            // facts changes the group's key.
            for (const TWinDiskDevice& device : list.drives) group.key += factsOf(device, all.drives) + "\n";
            for (const TWinDiskDevice& device : list.volumes) group.key += factsOf(device, all.drives) + "\n";
            // A drive list holds exactly one drive; an alone list holds exactly one volume and no
            // drive.
            const TWinDiskDevice& first = list.drives.empty() ? list.volumes.front() : list.drives.front();
            const BlockDeviceInfo& info = first.info;
            group.device = BlockDeviceKey(info.devPath, info.major, info.minor);
            group.rank = first.kind != wdkPhysicalDrive ? mgrVolume
                         : isVirtualDrive(info)         ? mgrVirtualDrive
                                                        : mgrDrive;
            if (first.kind == wdkPhysicalDrive) {
                group.name = Format("DISK%.2d", {first.number});
                if (info.hasDeviceFolder && !info.model.empty()) group.name += " (" + info.model + ")";
            } else {
                group.name = info.dmName.empty() ? info.name : info.dmName;
                const std::string label = VolumeLabelOf(roots, info.name);
                if (!label.empty()) group.name += " (" + label + ")";
            }
            group.size = info.size;
            group.diskType = typeOf(info);
            // The probe captures this group's list by value and scans it in a separate manager
            // with the same settings, so only this group's devices are opened. haveDriveList_
            // keeps scanForPartitions from listing every device again, and scanDrives runs first
            // so the volumes find their drive.
            group.probe = [roots, transport, partitions, drivesAB, attach, scsiForOptical, list] {
                TWinDiskManager lister(roots, transport);
                lister.scanPartitions = partitions;
                lister.includeDrivesAB = drivesAB;
                lister.fAssignLogVolToPhysDisk = attach;
                lister.useScsiForOptical = scsiForOptical;
                lister.driveList_ = list;
                lister.haveDriveList_ = true;
                lister.scanDrives();
                lister.scanForPartitions();
                TProbedMedia media;
                media.disks = lister.takeDisks();
                return media;
            };
            groups.push_back(std::move(group));
        }
        return groups;
    };
}

// Default roots and transport, with a null transport leaving SCSI commands to SG_IO.
std::unique_ptr<TDiskManager> createDiskManager() {
    return std::make_unique<TWinDiskManager>();
}
