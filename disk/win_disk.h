#pragma once
// TWinDisk: a medium of the machine reached through its device node. Three kinds:
// - kind 1, a physical drive: a whole drive (sd*, nvme*, mmcblk*, vd*, an attached loop device, ...), named
//   Format("DISK%.2d", number) and, when the drive reports a product id, " (" + product id + ")"; the drives
//   are numbered from 0 on, as many as the machine has (TWinDiskManager);
// - kind 0, a volume: a partition, a drive that holds a mounted file system directly, a CD/DVD or floppy
//   drive, a device-mapper or software-RAID device; named after its device ("sdb1", or the device-mapper
//   name) and, when it has a volume label, " (" + label + ")". Its extents say where it lies on the numbered
//   drives, so the manager can attach it to its drive as a partition;
// - kind 2, a SCSI port: only named ("SCSI%.2d", <dev>/sg<number>); no code creates one.
//
// It reads and writes whole device blocks at 64-bit offsets (or through SCSI READ(10) and WRITE(10) commands
// when useScsiPassThrough is set), finds its size and sector size from the device, and for CD/DVD drives the
// start of the last session. Reads go around the system's page cache, through a second handle opened for
// uncached reads (TUncachedReads): exactly the sectors asked for are read, a good sector is never failed for a bad
// neighbour, and a request reaches the device as commands of what it takes at once, of which the first that fails
// ends the request; while the drive reads well a stream of its requests is read ahead, and careful reading takes its
// blocks from chunks read so. Through the cache, a request that meets
// a failing area would have the system try each of its pages within the one call, and read ahead into the area
// by itself. A device that cannot be opened so is read through the cache: there a read that gives fewer bytes is
// the failure it announces, and the handle's read-ahead is off from the first failure until the drive reads in
// bulk again.
//
// Writing is guarded: a disk is opened for writing only when no file system is mounted from the device, from
// one of its partitions or from a device built on them (Linux would let the write through and corrupt the
// live file system), and only under the kernel's exclusive claim on the device, which fails while anything
// else uses the device (swap, a RAID or device-mapper member) and keeps mounts away until the claim is given
// back. finishWriteOperation writes the device's buffers through, gives the claim back and leaves the disk
// open for reading. A device that the system holds read-only (sysfs "ro", BLKROGET: a memory card whose lock
// switch is on, a loop device attached read-only) is write-protected: it is never opened for writing, since
// Linux opens it so and then fails every write.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/scsi_command.h"
#include "disk/uncached_reads.h"
#include "platform/block_device_io.h"
#include "platform/block_devices.h"

enum TWinDiskKind : int32_t { wdkVolume = 0, wdkPhysicalDrive = 1, wdkScsiPort = 2 };

// One piece of a volume on a numbered drive: byte offset and length on the drive.
struct TDiskExtent {
    uint32_t DiskNumber = 0;
    int64_t StartingOffset = 0;
    int64_t ExtentLength = 0;
};
constexpr uint32_t kMaxVolumeExtents = 64;
struct TVolumeDiskExtents {
    uint32_t NumberOfDiskExtents = 0;
    std::array<TDiskExtent, kMaxVolumeExtents> Extents{};
};

// What the drive list knows of a device before a disk is made of it.
struct TWinDiskDevice {
    int32_t kind = wdkVolume;
    // Drives: the drive number; volumes: their place in the volume list. 32 bits: a machine may have more than 256
    // of either (loop devices), and none is left without a number.
    uint32_t number = 0;
    BlockDeviceInfo info;              // the facts sysfs gives
    std::vector<TDiskExtent> extents;  // volumes: where they lie on the numbered drives
    BlockDeviceRoots roots;            // where the device tree, the labels and the mount table are
};

// SCSI data directions.
enum : uint8_t { kScsiDataOut = 0, kScsiDataIn = 1 };

class TWinDisk : public TDisk {
  public:
    // Queries the device (opening and closing it once); the new disk is closed. transport: how SCSI commands
    // reach the device (the system's SG_IO when null).
    explicit TWinDisk(const TWinDiskDevice& device, IScsiTransport* transport = nullptr,
                      const char* className = "TWinDisk");
    // Gives the device back (with its exclusive claim); it does not run the close sequence.
    ~TWinDisk() override;

    // forDevice: the device node; otherwise the folder where the device is mounted (empty when it is not).
    // A SCSI port: <dev>/sg<number>, and no folder.
    std::string deviceName(bool forDevice) const;
    // Name, disk type, sizes, the optical session offset and the volume extents.
    void query();
    bool openDevice(bool forWrite, bool queryOnly);

    void finishWriteOperationImpl() override;
    bool openImpl(bool forWrite) override;
    void closeImpl() override;
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    // Refused unless the device is open for writing.
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;
    // The system holds the device read-only (as the list found it, or as a later open for writing found it).
    bool isReadOnly() const override { return writeProtected_; }
    bool isWriteProtected() const override { return writeProtected_; }
    // The device (the drive it is a partition of, the devices it is built on and the file behind a loop
    // device are found from it, disk/disk_storage.h).
    void getStorage(TDiskStorage& storage) const override;
    // What is mounted from the device, its partitions and the devices built on them, as the machine tells now.
    std::vector<MountEntry> mountsInUse() const override;

    // Takes the kernel's exclusive claim on the device; false while something else uses it.
    bool lockVolume();
    // A mounted device is not taken away from its users: false (the write open is refused) while a file
    // system on it, on one of its partitions or on a device built on them is mounted.
    bool dismountVolume();
    // Gives the exclusive claim back.
    bool unlockVolume();
    // A partition's device reaches to the partition's end: nothing to allow.
    bool allowExtendedDASD(NativeHandle handle);

    // Sends one command block; data moves in (direction kScsiDataIn) or out. dataLength is what to move and
    // becomes what moved; the 18 sense bytes go in and come back. Returns the status code (scsi_command.h).
    uint32_t scsiCommand(const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t& dataLength,
                         uint8_t direction, TScsiSense& sense);
    void scsiInquiry();
    // The first block of the last session of an optical disc.
    bool scsiReadSessionStart(int64_t& block);
    // count blocks as READ(10) or WRITE(10) commands of at most 64 KiB each; a command that fails or moves
    // less than asked fails the request.
    bool scsiRead10(uint32_t count, void* buffer, int64_t startBlock);
    bool scsiWrite10(uint32_t count, const void* buffer, int64_t startBlock);
    bool scsiTransfer10(uint8_t direction, uint32_t count, uint8_t* data, int64_t startBlock);
    // WARNING "Lasterror: " and the system's text for the last failing device call.
    void logLastError();

    int32_t getKind() const { return kind; }
    uint32_t getNumber() const { return number; }
    const BlockDeviceInfo& getDeviceInfo() const { return device_.info; }
    // The sector size the device reports as the unit it writes in (0 when unknown).
    uint32_t getDevicePhysicalSectorSize() const { return devicePhysicalSectorSize_; }
    bool isDeviceOpen() const { return handle != kInvalidNativeHandle; }
    bool isLocked() const { return fLocked; }
    bool isMounted() const { return fMounted; }
    void setScsiTransport(IScsiTransport* transport);

    // Reads and writes go through SCSI READ(10) and WRITE(10) commands.
    bool useScsiPassThrough = false;
    // Volumes: where they lie on the numbered drives (none for other kinds).
    TVolumeDiskExtents PhysicalDiskExtents;

  protected:
    NativeHandle handle = kInvalidNativeHandle;
    int32_t kind;
    uint32_t number;
    bool fLocked = false;  // the exclusive claim is held
    // A file system on the device or on its partitions was mounted when it opened (for writing: also one on
    // a device built on them).
    bool fMounted = false;

  private:
    // Writes through what was written, gives the claim back and closes the device; reopenForReading opens it
    // again for reading (the lock count stays).
    void releaseDevice(bool reopenForReading);
    void closeHandles();
    // Logs and records why a write-protected device is not opened for writing.
    void refuseWriteProtected();
    // A read around the page cache (see the top), through the handle that openUncached opens once.
    bool openUncached();
    bool readUncached(uint32_t count, void* buffer, int64_t startBlock);
    // One block of careful reading (see the top).
    bool readCareful(void* buffer, int64_t block);
    // Counts a failed read and tells a medium that is gone from its answer.
    // A read failed with the error; count: it was one read of the device, counted here (the uncached reads count
    // their own, countUncachedFailures).
    void readFailedWith(int error, bool count = true);
    // Adds the reads of the device that failed in the uncached reads since the last call to the read errors.
    void countUncachedFailures();
    std::optional<bool> readAgain(int64_t block) override;
    bool nodeStillThere() const override;
    std::optional<int64_t> deviceBytesNow() const override;
    bool lastReadReachedDevice() const override;
    uint32_t goodBlocksOfFailedRead() const override;

    TWinDiskDevice device_;
    IScsiTransport* transport_;
    NativeHandle lockHandle_ = kInvalidNativeHandle;
    TUncachedReads uncached_{*this};
    // The failed reads of uncached_ already added to the read errors.
    uint64_t uncachedFailuresCounted_ = 0;
    TCachedReadAhead cachedReadAhead_;
    bool writeProtected_ = false;  // the system holds the device read-only
    int lastError_ = 0;
    bool lastReadUncached_ = false;  // the last readBlocksImpl went around the page cache
    uint32_t devicePhysicalSectorSize_ = 0;
    // What the device node named when the device was opened.
    NativeFileInfo opened_;
    bool nodeKnown_ = false;
};
