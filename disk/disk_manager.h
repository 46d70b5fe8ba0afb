#pragma once
// TDiskManager: the list of media the user can choose from: physical drives, drive letters and the partitions
// found on them (added by the platform's kind), image files the user opened, and, when a folder of test images
// is configured through the environment variable "GVTESTROOT", the test disks. The manager owns the disks it
// lists; each disk owns its partitions. A listed disk holds no handle on its medium: whoever reads it opens it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "foundation/base_object.h"

// What a look at a medium gave: its disks (with their partitions), and the objects they need alive. A look at a device
// node opened as an image also says whether its medium answered (it opened, and no read of it failed: its partition
// table, or the file system looked for where it has none, was read whole) and, where it did not open, why.
struct TProbedMedia {
    std::vector<std::unique_ptr<TDisk>> disks;
    std::vector<std::shared_ptr<void>> simulators;
    bool answered = true;
    std::string failure;
};

// The ranks of the machine's media, in the order they are listed: a real drive comes before every loop device,
// whatever came first.
enum TMediaGroupRank : int32_t { mgrTestDisks = 0, mgrDrive = 1, mgrVirtualDrive = 2, mgrVolume = 3 };

// One medium of the machine as the system describes it, before anything reads it: a drive with the volumes that
// lie on it, a volume on no listed drive, the test disks, or the medium in a device node opened as an image.
struct TMediaGroup {
    // Every fact the system gave of it: a medium whose facts changed (another card in the reader, another
    // partition table) has another key. The drive's number is no fact of the medium: it is left out.
    std::string key;
    // The device its probe opens (BlockDeviceKey: node and number; the key where there is none): a device is
    // opened by one probe at a time.
    std::string device;
    // The name and size its disk gets, and its type, from those facts alone.
    std::string name;
    int64_t size = 0;
    int32_t diskType = 0;
    // Where a medium seen for the first time goes among those listed: behind every medium of the same or a lower
    // rank, before those of a higher one (TMediaGroupRank).
    int32_t rank = 0;
    // A device node opened as an image: its path, and the identity of the medium in it now
    // (BlockDeviceMediumOfNode); empty for the machine's media.
    std::string imageFile;
    std::string identity;
    // Makes its disks, opening and reading the medium. Runs on any thread; needs nothing of the manager.
    std::function<TProbedMedia()> probe;
};

class TDiskManager : public TBaseObject {
public:
    explicit TDiskManager(const char* className = "TDiskManager");
    ~TDiskManager() override;

    // The base version clears the list and adds the test disks; the platform's kind adds its drives after.
    virtual void scanForDisks();
    // Lists the drive letters (the platform's kind).
    virtual void scanForPartitions() = 0;

    int32_t getDiskCount() const;
    // nullptr for an index outside the list.
    TDisk* getDisk(int32_t index) const;
    TDisk* findDiskByID(const std::string& id) const;
    // Takes the disk over (leaving the pointer empty) and returns true; a disk whose id is already listed is
    // refused with false and stays with the caller.
    bool addDisk(std::unique_ptr<TDisk>& disk);
    // Frees every listed disk (with its partitions), last first.
    void clearDiskList();
    // Hands a listed disk over (null when it is not listed); the rest keep their order.
    std::unique_ptr<TDisk> removeDisk(const TDisk* disk);
    // Lists by in the listed disk's place (taking it over) and hands the listed one over; null, with nothing
    // changed, when that disk is not listed.
    std::unique_ptr<TDisk> replaceDisk(const TDisk* listed, std::unique_ptr<TDisk>& by);
    // Every listed disk, handed over; the list is empty afterwards.
    std::vector<std::unique_ptr<TDisk>> takeDisks();
    // Puts the named disks first, in that order; the others follow in theirs.
    void arrangeDisks(const std::vector<TDisk*>& order);
    // Keeps objects that listed disks need (the test disks' RAID simulators).
    void keepSimulators(std::vector<std::shared_ptr<void>> more);

    // The lister of the media that scanForDisks and scanForPartitions would list, as groups made from the
    // system's facts without a read; it carries copies of the settings and runs on any thread. The base gives
    // the test disks as one group.
    virtual std::function<std::vector<TMediaGroup>()> mediaGroupLister() const;
    // The lister of the media in these device nodes, opened as images: a group each (a node that is no longer a
    // block device too, with an empty identity), whose probe opens the node as addImageDisk does, away from the
    // list. Carries copies of the settings; runs on any thread.
    std::function<std::vector<TMediaGroup>()> nodeImageLister(const std::vector<std::string>& nodes) const;
    // Opens an image file as a disk and lists it; with detectVmdk a ".vmdk" file (any letter case) opens as a
    // VMDK disk. When the same image (the same path) is listed already, the new disk is freed and the listed one
    // is returned. nullptr, with nothing listed, when the image cannot be opened (missing, not readable by the
    // user), holds no block (an empty file, one shorter than a block) or a VMDK descriptor holds a number that
    // does not parse, or a VMDK disk cannot be read (a kind not supported, a parent disk missing); failure, where
    // given, then says why in words for the user ("permission denied", "it is empty (0 bytes)").
    // A device node opened as an image is listed with the blocks it reads. Opened again, it is the medium in it
    // now: the new disk takes the listed one's place, and the listed one is freed (beforeReplace gets it first,
    // so that whoever refers to it lets go), unless a run still holds it open (then it stays and is returned).
    TDisk* addImageDisk(const std::string& fileName, bool scanPartitions, bool detectVmdk,
                        std::string* failure = nullptr, const std::function<void(TDisk*)>& beforeReplace = {});
    // Lists a RAID disk; it counts as physical when it holds partitions.
    void addRAIDDisk(std::unique_ptr<TDisk> raidDisk, bool scanPartitions);

    // Objects the test set-up keeps alive for the listed disks (the RAID simulators). They are released with
    // the list on every refresh; a simulator takes its number from getSimulatorCount when it is created, so
    // the numbering starts afresh with each scan.
    template <typename T>
    T* addSimulator(std::unique_ptr<T> simulator) {
        T* raw = simulator.get();
        simulators.push_back(std::shared_ptr<void>(std::move(simulator)));
        return raw;
    }
    int32_t getSimulatorCount() const { return static_cast<int32_t>(simulators.size()); }

    // Whether a file system on the disk mounts. addImageDisk asks it about images without partitions, which
    // are then no physical disks but file systems. Installed by the engine; without it nothing mounts.
    std::function<bool(TDisk&)> mountProbe;

    // Physical drives and test images get their partition tables scanned when listed.
    bool scanPartitions = true;
    // The drive letter scan starts from drive letter A (else C).
    bool includeDrivesAB = true;
    // Drive letters are attached to their physical drive as partitions.
    bool fAssignLogVolToPhysDisk = true;

protected:
    // The test disks under GVTESTROOT: the images in its "images" folder, sparse disks over the known test
    // images, simulated RAID sets over "hfs_2partitions.dmg", the simulated file-system disk, and the RAID5
    // sets kept as member images.
    void addTestDisks();
    // A RAID simulator over the source (first sector 63, stripes of 128 blocks), kept in the simulator list,
    // and a RAID disk assembled from its members.
    void addSimulatedRAID(TDisk* source, const char* productID, int32_t type, uint8_t diskCount,
                          int32_t parityRotation);
    // An image disk made by addImageDisk: its partitions scanned, physical or a file system, closed.
    void prepareImage(TDisk& disk, bool scanPartitions);

    std::vector<std::unique_ptr<TDisk>> disks;
    std::vector<std::shared_ptr<void>> simulators;
};

// The machine's disk manager (TWinDiskManager), empty until scanned; the caller owns it.
std::unique_ptr<TDiskManager> createDiskManager();
