#pragma once
// An open block device node: opening it (shared or exclusively), its size and sector sizes (BLKGETSIZE64,
// BLKSSZGET, BLKPBSZGET), whole reads and writes at byte offsets, the start of an optical disc's last session
// (CDROMMULTISESSION) and SCSI commands (SG_IO). Errors are errno values.
//
// A plain file stands in for a device where the device calls do not apply (the ioctls fail with ENOTTY), so a
// test can read and write a fake device tree.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/native_file.h"

enum class BlockDeviceAccess {
    Query,  // enough to ask the device; opens also a drive without a medium (O_NONBLOCK)
    Read,
    // Each write has been written out to the device when BlockDeviceWriteAt returns.
    ReadWrite,
    // Reads around the page cache (O_DIRECT): every read's offset, length and buffer address must be multiples
    // of the device's logical block size. The page cache reads ahead and in whole pages, so a good sector next
    // to a bad one fails with it there; a read of this kind asks the device for exactly what it names.
    ReadUncached,
};

// exclusive: the kernel's exclusive claim (O_EXCL on a block device): it fails with EBUSY while a file system
// is mounted from the device (for a drive: from one of its partitions), while it is swap or part of a
// device-mapper or RAID device, or while someone else holds the claim; and it keeps all of these away while
// the handle is open.
NativeHandle BlockDeviceOpen(const std::string& path, BlockDeviceAccess access, bool exclusive, int& error);
void BlockDeviceClose(NativeHandle handle);

bool BlockDeviceSize(NativeHandle handle, int64_t& bytes, int& error);                 // BLKGETSIZE64
bool BlockDeviceSectorSize(NativeHandle handle, uint32_t& bytes, int& error);          // BLKSSZGET
bool BlockDevicePhysicalSectorSize(NativeHandle handle, uint32_t& bytes, int& error);  // BLKPBSZGET
// Whether the system holds the device read-only (BLKROGET): a memory card whose lock switch is on, a loop
// device attached read-only, a drive set read-only. Such a device may still be opened for writing; every
// write then fails.
bool BlockDeviceReadOnly(NativeHandle handle, bool& readOnly, int& error);

// Reads exactly size bytes at offset in one system call. A read that gives fewer is the failure it announces
// (ENODATA where the device ended before the request, EIO where it failed behind the bytes it gave): the rest is
// not asked for again, which would make the device try its failing sectors once more. The caller never gets a
// partly filled buffer as data.
bool BlockDeviceReadAt(NativeHandle handle, void* buffer, size_t size, int64_t offset, int& error);
// Switches the handle's read-ahead off (the system then reads exactly what is asked for) or on again (the
// device's window; the system also shrinks a handle's window with every read that fails, and this gives it back).
void BlockDeviceSetReadAhead(NativeHandle handle, bool on);
// The most the device takes in one command (BLKSECTGET): a read of at most this many bytes around the page cache
// reaches the device as one command, which stops at the first sector that fails.
bool BlockDeviceMaxTransfer(NativeHandle handle, uint32_t& bytes, int& error);
// Writes exactly size bytes at offset; a device that takes fewer is an error (ENOSPC when it takes none). The
// bytes have been written out to the device (not through its own cache: BlockDeviceFlush) when it returns.
bool BlockDeviceWriteAt(NativeHandle handle, const void* buffer, size_t size, int64_t offset, int& error);
// Writes the device's buffers through to the medium.
bool BlockDeviceFlush(NativeHandle handle, int& error);

// What a loop device's status (LOOP_GET_STATUS64) says of the file it reads: the file's identity as stat
// gives it (st_dev and st_ino; st_rdev for a device node), which still tells the file once its name was
// removed, and where in the file the device's bytes begin. Fails (ENXIO) for a loop device attached to
// nothing.
struct LoopDeviceStatus {
    uint64_t fileDevice = 0;
    uint64_t fileInode = 0;
    uint64_t fileSpecialDevice = 0;
    uint64_t offset = 0;
};
bool LoopDeviceGetStatus(NativeHandle handle, LoopDeviceStatus& status, int& error);

// The address of the first track of the last session of an optical disc (CDROMMULTISESSION, in blocks).
bool CdromLastSessionStart(NativeHandle handle, uint32_t& block, int& error);

// The system's text for an errno value.
std::string SystemErrorText(int error);

// One SCSI command with its data and sense areas.
struct ScsiPassThroughRequest {
    uint8_t cdb[16] = {};
    uint8_t cdbLength = 0;
    bool dataIn = true;       // data from the device (reads); false: to the device
    void* data = nullptr;     // none when dataLength is 0
    uint32_t dataLength = 0;  // in: bytes asked for; out: bytes moved
    uint32_t timeoutSeconds = 60;
    uint8_t senseLength = 18;  // bytes of the sense area used (at most 32)
    uint8_t sense[32] = {};    // in: the caller's sense bytes; out: what the device reported over them
    // Out.
    uint8_t scsiStatus = 0;     // the SCSI status byte (0 good, 2 check condition, ...)
    uint16_t hostStatus = 0;    // the adapter's verdict (0 fine; 1 no connection, 3 time-out, ...)
    uint16_t driverStatus = 0;  // the driver's verdict (0 fine; 8 sense data present)
};

// The way SCSI commands reach a device. false means the command could not be sent (error holds the errno);
// true means the device answered, and the request's status fields say how.
class IScsiTransport {
  public:
    virtual ~IScsiTransport() = default;
    virtual bool execute(NativeHandle handle, ScsiPassThroughRequest& request, int& error) = 0;
};
// The system's SCSI generic interface (SG_IO).
IScsiTransport& SgIoTransport();
