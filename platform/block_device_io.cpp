#include "platform/block_device_io.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The sense area of SG_IO requests.
constexpr uint8_t kMaxSense = 32;

int ioctlRetry(NativeHandle handle, unsigned long request, void* arg) {
    int rc;
    do {
        rc = ::ioctl(handle, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

class SgIo : public IScsiTransport {
  public:
    bool execute(NativeHandle handle, ScsiPassThroughRequest& request, int& error) override {
        if (request.cdbLength == 0 || request.cdbLength > sizeof request.cdb) {
            error = EINVAL;
            return false;
        }
        sg_io_hdr_t io;
        std::memset(&io, 0, sizeof io);
        io.interface_id = 'S';
        io.cmd_len = request.cdbLength;
        io.cmdp = request.cdb;
        io.mx_sb_len = std::min<uint8_t>(request.senseLength, kMaxSense);
        io.sbp = request.sense;
        io.dxfer_len = request.data ? request.dataLength : 0;
        io.dxferp = io.dxfer_len ? request.data : nullptr;
        io.dxfer_direction = io.dxfer_len == 0 ? SG_DXFER_NONE
                             : request.dataIn  ? SG_DXFER_FROM_DEV
                                               : SG_DXFER_TO_DEV;
        io.timeout = request.timeoutSeconds * 1000u;
        if (ioctlRetry(handle, SG_IO, &io) < 0) {
            error = errno;
            return false;
        }
        request.scsiStatus = io.status;
        request.hostStatus = io.host_status;
        request.driverStatus = io.driver_status;
        const int moved = static_cast<int>(io.dxfer_len) - io.resid;
        request.dataLength = moved > 0 ? static_cast<uint32_t>(moved) : 0;
        error = 0;
        return true;
    }
};

// The kernel's encoding of a device number in the loop status, as the number stat gives for the same device.
uint64_t fromKernelDeviceNumber(uint64_t number) {
    const auto major = static_cast<unsigned>((number & 0xfff00) >> 8);
    const auto minor = static_cast<unsigned>((number & 0xff) | ((number >> 12) & 0xfff00));
    return static_cast<uint64_t>(makedev(major, minor));
}

}  // namespace

NativeHandle BlockDeviceOpen(const std::string& path, BlockDeviceAccess access, bool exclusive, int& error) {
    int flags = O_CLOEXEC;
    switch (access) {
        case BlockDeviceAccess::Query:
            flags |= O_RDONLY | O_NONBLOCK;
            break;
        case BlockDeviceAccess::Read:
            flags |= O_RDONLY;
            break;
        case BlockDeviceAccess::ReadWrite:
            // Writes go through the page cache; BlockDeviceWriteAt waits for each to be written out.
            flags |= O_RDWR;
            break;
        case BlockDeviceAccess::ReadUncached:
            flags |= O_RDONLY | O_DIRECT;
            break;
    }
    // Without O_CREAT, O_EXCL means the exclusive claim on a block device and nothing on other files.
    if (exclusive) flags |= O_EXCL;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd < 0 ? kInvalidNativeHandle : fd;
}

void BlockDeviceClose(NativeHandle handle) {
    if (handle >= 0) ::close(handle);
}

bool BlockDeviceSize(NativeHandle handle, int64_t& bytes, int& error) {
    uint64_t size = 0;
    if (ioctlRetry(handle, BLKGETSIZE64, &size) < 0) {
        error = errno;
        return false;
    }
    bytes = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    return true;
}

bool BlockDeviceSectorSize(NativeHandle handle, uint32_t& bytes, int& error) {
    int size = 0;
    if (ioctlRetry(handle, BLKSSZGET, &size) < 0) {
        error = errno;
        return false;
    }
    if (size <= 0) {
        error = EINVAL;
        return false;
    }
    bytes = static_cast<uint32_t>(size);
    return true;
}

bool BlockDeviceReadOnly(NativeHandle handle, bool& readOnly, int& error) {
    int flag = 0;
    if (ioctlRetry(handle, BLKROGET, &flag) < 0) {
        error = errno;
        return false;
    }
    readOnly = flag != 0;
    return true;
}

bool BlockDevicePhysicalSectorSize(NativeHandle handle, uint32_t& bytes, int& error) {
    unsigned int size = 0;
    if (ioctlRetry(handle, BLKPBSZGET, &size) < 0) {
        error = errno;
        return false;
    }
    if (size == 0) {
        error = EINVAL;
        return false;
    }
    bytes = size;
    return true;
}

bool BlockDeviceReadAt(NativeHandle handle, void* buffer, size_t size, int64_t offset, int& error) {
    ssize_t n;
    do {
        n = ::pread(handle, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
        return false;
    }
    if (static_cast<size_t>(n) < size) {
        // The device ended before the request did, or failed behind the bytes it gave.
        const int64_t end = offset + n;
        int64_t deviceSize = 0;
        struct stat st;
        if (!BlockDeviceSize(handle, deviceSize, error) && ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode))
            deviceSize = st.st_size;
        error = deviceSize > 0 && end >= deviceSize ? ENODATA : EIO;
        return false;
    }
    error = 0;
    return true;
}

void BlockDeviceSetReadAhead(NativeHandle handle, bool on) {
    // POSIX_FADV_RANDOM: the system reads what is asked for and nothing ahead of it; POSIX_FADV_NORMAL sets the
    // handle's read-ahead window to the device's again.
    (void)::posix_fadvise(handle, 0, 0, on ? POSIX_FADV_NORMAL : POSIX_FADV_RANDOM);
}

bool BlockDeviceMaxTransfer(NativeHandle handle, uint32_t& bytes, int& error) {
    unsigned short sectors = 0;
    if (ioctlRetry(handle, BLKSECTGET, &sectors) < 0) {
        error = errno;
        return false;
    }
    if (sectors == 0) {
        error = EINVAL;
        return false;
    }
    bytes = uint32_t{sectors} * 512;
    return true;
}

bool BlockDeviceWriteAt(NativeHandle handle, const void* buffer, size_t size, int64_t offset, int& error) {
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pwrite(handle, in + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The bytes are written out to the device before the call returns: a wipe's progress and its Cancel follow the
    // medium, not the page cache, which could hold a whole card and write it out only at the close. The device's
    // own cache is not flushed for each write (a flush per write made a wipe 1.7-8 times as slow as cached writes);
    // BlockDeviceFlush, at the close, does that once.
    if (::sync_file_range(handle, offset, static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool BlockDeviceFlush(NativeHandle handle, int& error) {
    if (::fsync(handle) == 0) {
        error = 0;
        return true;
    }
    error = errno;
    return false;
}

bool LoopDeviceGetStatus(NativeHandle handle, LoopDeviceStatus& status, int& error) {
    loop_info64 info;
    std::memset(&info, 0, sizeof info);
    if (ioctlRetry(handle, LOOP_GET_STATUS64, &info) < 0) {
        error = errno;
        return false;
    }
    status.fileDevice = fromKernelDeviceNumber(info.lo_device);
    status.fileInode = info.lo_inode;
    status.fileSpecialDevice = fromKernelDeviceNumber(info.lo_rdevice);
    status.offset = info.lo_offset;
    return true;
}

bool CdromLastSessionStart(NativeHandle handle, uint32_t& block, int& error) {
    cdrom_multisession session;
    std::memset(&session, 0, sizeof session);
    session.addr_format = CDROM_LBA;
    if (ioctlRetry(handle, CDROMMULTISESSION, &session) < 0) {
        error = errno;
        return false;
    }
    if (session.addr.lba < 0) {
        error = EINVAL;
        return false;
    }
    block = static_cast<uint32_t>(session.addr.lba);
    return true;
}

std::string SystemErrorText(int error) {
    char text[256];
    return std::string(strerror_r(error, text, sizeof text));
}

IScsiTransport& SgIoTransport() {
    static SgIo transport;
    return transport;
}
