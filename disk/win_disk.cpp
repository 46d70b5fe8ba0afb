#include "disk/win_disk.h"

#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "disk/disk_storage.h"
#include "foundation/byte_order.h"
#include "foundation/logger.h"

namespace {

// The figures the size queries report in their trace lines: the kernel answers with one 64-bit value.
constexpr int32_t kSizeAnswerBytes = 8;
// The control code of the sector-size query, as the geometry warning names it.
constexpr int64_t kSectorSizeQueryCode = BLKSSZGET;
// READ(10) and WRITE(10) address blocks with 32 bits.
constexpr uint64_t kScsi10Blocks = uint64_t{1} << 32;

void logData(std::string_view title, const void* data, uint32_t length) {
    if (TLogger* logger = GetLogger()) logger->logData(title, data, length);
}

}  // namespace

TWinDisk::TWinDisk(const TWinDiskDevice& device, IScsiTransport* transport, const char* className)
    : TDisk(className),
      kind(device.kind),
      number(device.number),
      device_(device),
      transport_(transport ? transport : &SgIoTransport()) {
    setPhysicalBlockSize(512);
    // The device node names the medium (and makes its id); the folder is where its file system is mounted.
    setDevicePath(deviceName(true));
    setMountPoint(deviceName(false));
    query();
}

TWinDisk::~TWinDisk() {
    int error = 0;
    if (handle != kInvalidNativeHandle && openedForWrite) BlockDeviceFlush(handle, error);
    closeHandles();
}

void TWinDisk::setScsiTransport(IScsiTransport* transport) {
    transport_ = transport ? transport : &SgIoTransport();
}

std::string TWinDisk::deviceName(bool forDevice) const {
    switch (kind) {
        case wdkVolume:
        case wdkPhysicalDrive:
            if (forDevice) return device_.info.devPath;
            return MountPointOf(ReadMountInfo(device_.roots.mountInfo), device_.info);
        case wdkScsiPort:
            return forDevice ? device_.roots.dev + Format("/sg%d", {number}) : "";
        default:
            return "";
    }
}

void TWinDisk::query() {
    const BlockDeviceInfo& info = device_.info;
    const std::string path = deviceName(true);
    writeProtected_ = info.readOnly;

    // Name.
    if (kind == wdkVolume) {
        std::string text = info.dmName.empty() ? info.name : info.dmName;
        const std::string label = VolumeLabelOf(device_.roots, info.name);
        if (!label.empty()) text += " (" + label + ")";
        setName(text);
    } else {
        setName(Format(kind == wdkScsiPort ? "SCSI%.2d" : "DISK%.2d", {number}));
        if (openDevice(false, true)) {
            // The drive's own description is what sysfs holds under "device".
            if (!info.hasDeviceFolder) {
                // Nothing is wrong: loop devices, device-mapper and memory disks have no hardware to ask.
                log(LL_DEBUG, "IOCTL_STORAGE_QUERY_PROPERTY failed");
            } else {
                const std::string answer = info.vendor + " " + info.model;
                logData("query", answer.data(), static_cast<uint32_t>(answer.size()));
                if (!info.model.empty())
                    setName(getName() + " (" + info.model + ")");
                else
                    log(LL_ERROR, "no product id");
            }
            closeImpl();
        }
    }

    // Disk type.
    bool geometryQuery = true;
    if (info.kind == BlockDeviceKind::Optical) {
        setDiskType(dtCD_DVD);
    } else if (info.removable < 0) {
        logf(LL_DEBUG, "unknown drive type: %s", {path});
        setDiskType(dtUnknown);
        geometryQuery = false;
    } else {
        setDiskType(info.removable == 1 ? dtRemovable : dtFixed);
    }

    // The size is the device's own: a partition's device reads to the partition's end, and the size a file
    // system reports of itself may leave out its own metadata.
    if (!open(false)) {
        logf(LL_ERROR, "Error: Cannot open %s", {path});
        return;
    }

    uint32_t sectorSize = 0;
    int error = 0;
    // The device's own answer counts as much as the list's (a node that answers no device questions has
    // only the list's).
    bool readOnly = false;
    if (BlockDeviceReadOnly(handle, readOnly, error) && readOnly) writeProtected_ = true;
    if (writeProtected_) logf(LL_INFO, "%s is read-only", {path});
    bool geometry = false;
    if (geometryQuery) {
        if (BlockDeviceSectorSize(handle, sectorSize, error)) {
            geometry = true;
        } else if (info.logicalBlockSize > 0) {
            // A node that answers no device questions (an image standing in for a device): the kernel's
            // figure.
            sectorSize = info.logicalBlockSize;
            geometry = true;
        } else {
            lastError_ = error;
        }
    }
    if (!geometry) {
        logf(LL_WARNING, "Error: Cannot get drive geometry %s, ctlcode=%d",
             {path, geometryQuery ? kSectorSizeQueryCode : 0});
    } else {
        int64_t size = 0;
        const bool answered = BlockDeviceSize(handle, size, error) && size > 0;
        if (!answered) size = 0;
        logf(LL_DEBUG,
             "IOCTL_DISK_GET_PARTITION_INFO: Device name=%s, path=%s, res=%d, sizeof(pi)=%d, "
             "bytesReturned=%d, "
             "partitionlength=%d",
             {getName(), path, static_cast<int>(answered), kSizeAnswerBytes, answered ? kSizeAnswerBytes : 0,
              size});
        if (size == 0) {
            size = info.size;
            logf(LL_DEBUG,
                 "IOCTL_DISK_GET_PARTITION_INFO_EX: device name=%s, path=%s, res=%d, sizeof(piEx)=%d, "
                 "bytesReturned=%d, partitionlength=%d",
                 {getName(), path, static_cast<int>(size > 0), kSizeAnswerBytes,
                  size > 0 ? kSizeAnswerBytes : 0, size});
        }
        uint32_t physicalSector = 0;
        if (!BlockDevicePhysicalSectorSize(handle, physicalSector, error))
            physicalSector = info.physicalBlockSize;
        devicePhysicalSectorSize_ = physicalSector;

        setPhysicalBlockSize(sectorSize);
        // Count device blocks: a raw 2352-byte sector holds one 2048-byte block.
        setBlockCount(size / static_cast<int64_t>(physicalBlockSize));
        logf(LL_DEBUG, "physicalBlockSize=%d, BlockSize=%d, BlockCount=%d, Size=%d",
             {physicalBlockSize, blockSize, getBlockCount(), size});
    }

    if (getDiskType() == dtCD_DVD) {
        scsiInquiry();
        int64_t block = 0;
        if (scsiReadSessionStart(block)) setSessionOffset(block * getBlockSize());
    } else if (kind == wdkVolume) {
        PhysicalDiskExtents = TVolumeDiskExtents{};
        const size_t count = std::min<size_t>(device_.extents.size(), kMaxVolumeExtents);
        if (count == 0) {
            lastError_ = ENODEV;
            logf(LL_ERROR, "Cannot get volume extents of %s; getLastError=%d", {path, lastError_});
        } else {
            PhysicalDiskExtents.NumberOfDiskExtents = static_cast<uint32_t>(count);
            for (size_t i = 0; i < count; ++i) {
                PhysicalDiskExtents.Extents[i] = device_.extents[i];
                logf(LL_INFO, "volume %s belongs to physical disk%d", {path, device_.extents[i].DiskNumber});
            }
        }
    }
    close();
}

void TWinDisk::getStorage(TDiskStorage& storage) const {
    if (kind == wdkScsiPort) return;
    storage.roots = device_.roots;
    storage.devices.push_back({device_.info.name});
    // What the list knew of the device, should the machine no longer list it.
    storage.known.push_back(device_.info);
}

std::vector<MountEntry> TWinDisk::mountsInUse() const {
    if (kind == wdkScsiPort) return {};
    std::vector<BlockDeviceInfo> devices = ListBlockDevices(device_.roots);
    // A device that sysfs no longer lists is judged by what was known of it.
    if (FindBlockDevice(devices, device_.info.name) == nullptr) devices.push_back(device_.info);
    return MountsUsingDevice(devices, ReadMountInfo(device_.roots.mountInfo), device_.info.name);
}

bool TWinDisk::openDevice(bool forWrite, bool queryOnly) {
    openedForWrite = forWrite;
    const bool write = !queryOnly && (forWrite || useScsiPassThrough);
    std::string accessText = queryOnly ? "0" : "GENERIC_READ";
    if (write) accessText += ",GENERIC_WRITE";
    const std::string path = deviceName(true);
    logf(LL_DEBUG, "CreateFileA path=%s, access=%s, dwFlags=%d", {path, accessText, 0});

    closeHandles();
    if (forWrite && !queryOnly && writeProtected_) {
        refuseWriteProtected();
        return false;
    }
    const BlockDeviceAccess access = queryOnly ? BlockDeviceAccess::Query
                                     : write   ? BlockDeviceAccess::ReadWrite
                                               : BlockDeviceAccess::Read;
    int error = 0;
    handle = BlockDeviceOpen(path, access, false, error);
    if (handle == kInvalidNativeHandle) {
        lastError_ = error;
        logLastError();
        logf(LL_ERROR, "Error opening %s", {path});
        openedForWrite = false;
        return false;
    }

    fLocked = false;
    // What the node names now, to tell later whether it still does.
    NativeFileInfo node;
    nodeKnown_ = NativeGetInfo(path, node);
    if (nodeKnown_) opened_ = node;
    // A write open looks through the whole device tree; a read open only notes what is mounted from the
    // device and its partitions as the list knew them.
    fMounted = forWrite ? !mountsInUse().empty()
                        : !MountsUsingDevice({device_.info}, ReadMountInfo(device_.roots.mountInfo),
                                             device_.info.name)
                               .empty();
    if (forWrite) {
        // A card locked since the list was made: the system opens it for writing all the same.
        bool readOnly = false;
        if (BlockDeviceReadOnly(handle, readOnly, error) && readOnly) {
            writeProtected_ = true;
            closeHandles();
            refuseWriteProtected();
            return false;
        }
        // First the mounts, for a plain message; then the claim, which also catches every other user of the
        // device and keeps mounts away while the disk writes.
        if (!dismountVolume() || !lockVolume()) {
            closeHandles();
            openedForWrite = false;
            return false;
        }
    }
    logf(LL_INFO, "openImpl on %s (writable=%d, fMounted=%d, fLocked=%d)",
         {path, static_cast<int>(forWrite), static_cast<int>(fMounted), static_cast<int>(fLocked)});
    return true;
}

bool TWinDisk::openImpl(bool forWrite) {
    return openDevice(forWrite, false);
}

void TWinDisk::closeHandles() {
    if (lockHandle_ != kInvalidNativeHandle) BlockDeviceClose(lockHandle_);
    lockHandle_ = kInvalidNativeHandle;
    fLocked = false;
    if (handle != kInvalidNativeHandle) BlockDeviceClose(handle);
    handle = kInvalidNativeHandle;
    cachedReadAhead_.forget();
    uncached_.close();
}

void TWinDisk::releaseDevice(bool reopenForReading) {
    if (handle != kInvalidNativeHandle && openedForWrite) {
        int error = 0;
        if (!BlockDeviceFlush(handle, error)) {
            lastError_ = error;
            logf(LL_ERROR, "Writing the buffers of %s through failed", {deviceName(true)});
            logLastError();
        }
    }
    unlockVolume();
    closeHandles();
    openedForWrite = false;
    if (reopenForReading) openDevice(false, false);
}

void TWinDisk::finishWriteOperationImpl() {
    logf(LL_INFO, "finishWriteOperationImpl on %s (fMounted=%d, fLocked=%d)",
         {getName(), static_cast<int>(fMounted), static_cast<int>(fLocked)});
    // After writing: the data goes through to the medium, the claim is given back, and the disk stays open
    // for reading; a further write opens it for writing again, with the same checks.
    if (handle != kInvalidNativeHandle && openedForWrite) releaseDevice(true);
}

void TWinDisk::closeImpl() {
    releaseDevice(false);
}

bool TWinDisk::lockVolume() {
    // Drives are claimed too: the claim on a drive fails while one of its partitions is in use.
    if (fLocked || handle == kInvalidNativeHandle) return true;
    int error = 0;
    lockHandle_ = BlockDeviceOpen(deviceName(true), BlockDeviceAccess::Query, true, error);
    if (lockHandle_ == kInvalidNativeHandle) {
        lastError_ = error;
        log(LL_ERROR, "FSCTL_LOCK_VOLUME failed!");
        logLastError();
        if (error == EBUSY)
            setWriteRefusal(Format("%s is in use by the system or another program (as swap, part of a RAID "
                                   "set or a mapped device, or opened exclusively); release it first",
                                   {getName()}));
        else
            setWriteRefusal(Format("%s cannot be claimed for writing: %s", {getName(), SystemErrorText(error)}));
        return false;
    }
    fLocked = true;
    return true;
}

bool TWinDisk::dismountVolume() {
    if (!fMounted || handle == kInvalidNativeHandle) return true;
    log(LL_INFO, "win disMountWinVolumeing");
    const std::vector<MountEntry> mounts = mountsInUse();
    for (const MountEntry& mount : mounts)
        logf(LL_ERROR, "Not writing to %s: %s is mounted at %s",
             {deviceName(true), mount.source, mount.mountPoint});
    log(LL_ERROR, "FSCTL_DISMOUNT_VOLUME failed!");
    // The user has to act: say what is mounted where.
    std::string where;
    if (!mounts.empty()) {
        where = Format(" (%s at %s", {mounts[0].source, mounts[0].mountPoint});
        if (mounts.size() > 1) where += Format(", and %d more", {mounts.size() - 1});
        where += ")";
    }
    setWriteRefusal(Format("%s or one of its partitions is mounted%s; unmount it first", {getName(), where}));
    return false;
}

void TWinDisk::refuseWriteProtected() {
    openedForWrite = false;
    setWriteRefusal(Format("the system reports %s as read-only (a memory card whose lock switch is on, or a "
                           "device attached read-only)",
                           {getName()}));
    logf(LL_ERROR, "Not writing to %s: %s", {deviceName(true), getWriteRefusal()});
}

bool TWinDisk::unlockVolume() {
    if (!fLocked) return true;
    if (lockHandle_ != kInvalidNativeHandle) BlockDeviceClose(lockHandle_);
    lockHandle_ = kInvalidNativeHandle;
    fLocked = false;
    return true;
}

bool TWinDisk::allowExtendedDASD(NativeHandle) {
    return true;
}

bool TWinDisk::openUncached() {
    return handle != kInvalidNativeHandle && uncached_.open(deviceName(true));
}

bool TWinDisk::readUncached(uint32_t count, void* buffer, int64_t startBlock) {
    const uint64_t unit = physicalBlockSize ? physicalBlockSize : blockSize;
    int error = EIO;
    // The base reads in bulk while the drive reads well (goodReadCredit): then it reads ahead.
    const bool read =
        uncached_.read(buffer, count * unit, static_cast<int64_t>(startBlock * unit), unit, error, !readsBypassCache());
    countUncachedFailures();
    if (read) return true;
    readFailedWith(error, false);
    return false;
}

bool TWinDisk::readCareful(void* buffer, int64_t block) {
    const uint64_t unit = physicalBlockSize ? physicalBlockSize : blockSize;
    // Chunks only where a device block is a logical block.
    const int64_t blocksLeft =
        unit == static_cast<uint64_t>(blockSize) ? blocksBeforeKnownBad(block, getBlockCount() - block) : 1;
    int error = EIO;
    const bool read = uncached_.readCareful(buffer, block, unit, blocksLeft, error);
    countUncachedFailures();
    if (read) return true;
    readFailedWith(error, false);
    return false;
}

void TWinDisk::countUncachedFailures() {
    // Every read of the device that failed counts once: a request may have asked it more than once (a chunk, then
    // its block), and the stream read ahead asks it by itself.
    const uint64_t failed = uncached_.failedDeviceReads();
    if (failed > uncachedFailuresCounted_) addReadErrors(static_cast<int64_t>(failed - uncachedFailuresCounted_));
    uncachedFailuresCounted_ = failed;
}

void TWinDisk::readFailedWith(int error, bool count) {
    lastError_ = error;
    // EINVAL: the device refuses the form of the read (see the caller).
    if (count && error != EINVAL) addReadErrors(1);
    if (ReadErrorMeansGone(error))
        noteMediumGone(Format("reading %s failed: %s", {deviceName(true), SystemErrorText(error)}));
}

std::optional<bool> TWinDisk::readAgain(int64_t block) {
    // Only around the page cache does a read reach the device for certain.
    if (useScsiPassThrough || block < 0 || !uncached_.isOpen()) return std::nullopt;
    const uint64_t unit = physicalBlockSize ? physicalBlockSize : blockSize;
    int error = 0;
    const bool read = uncached_.readAgain(static_cast<int64_t>(static_cast<uint64_t>(block) * unit), unit, error);
    countUncachedFailures();
    if (read) return true;
    if (ReadErrorMeansGone(error))
        noteMediumGone(Format("reading %s failed: %s", {deviceName(true), SystemErrorText(error)}));
    return false;
}

bool TWinDisk::nodeStillThere() const {
    if (!nodeKnown_ || kind == wdkScsiPort) return true;
    NativeFileInfo now;
    uint32_t error = 0;
    if (!NativeGetInfo(deviceName(true), now, true, &error))
        return error != kErrorFileNotFound && error != kErrorPathNotFound;
    return opened_.isBlockDevice ? now.specialDevice == opened_.specialDevice
                                 : now.device == opened_.device && now.inode == opened_.inode;
}

std::optional<int64_t> TWinDisk::deviceBytesNow() const {
    if (handle == kInvalidNativeHandle || useScsiPassThrough) return std::nullopt;
    int64_t bytes = 0;
    int error = 0;
    if (!BlockDeviceSize(handle, bytes, error)) return std::nullopt;
    return bytes;
}

bool TWinDisk::lastReadReachedDevice() const { return !lastReadUncached_ || uncached_.lastReadReachedDevice(); }

uint32_t TWinDisk::goodBlocksOfFailedRead() const {
    // Only a read around the page cache tells what it read before its failure; it reads in device blocks, which the
    // base's blocks are wherever a read gives blocks straight to a caller.
    const uint64_t unit = physicalBlockSize ? physicalBlockSize : blockSize;
    if (!lastReadUncached_ || unit == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(uncached_.goodBytesOfFailedRead() / unit, UINT32_MAX));
}

bool TWinDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    lastReadUncached_ = false;
    if (useScsiPassThrough) return scsiRead10(count, buffer, startBlock);
    if (startBlock >= 0 && openUncached()) {
        lastReadUncached_ = true;
        if (count == 1 ? readCareful(buffer, startBlock) : readUncached(count, buffer, startBlock)) return true;
        // A device that opens for uncached reads but refuses their form has said nothing about its sectors.
        if (lastError_ != EINVAL) return false;
        lastReadUncached_ = false;
        uncached_.refuse(deviceName(true));
    }
    const uint64_t unit = physicalBlockSize ? physicalBlockSize : blockSize;
    int error = EBADF;
    if (handle == kInvalidNativeHandle || startBlock < 0 ||
        !BlockDeviceReadAt(handle, buffer, count * unit, static_cast<int64_t>(startBlock * unit), error)) {
        readFailedWith(error == EINVAL ? EIO : error);
        cachedReadAhead_.readFailed(handle);
        return false;
    }
    cachedReadAhead_.readWell(handle, !readsBypassCache());
    return true;
}

bool TWinDisk::writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) {
    // Only an open for writing has passed the mount check and holds the claim.
    if (handle == kInvalidNativeHandle || !openedForWrite || startBlock < 0) return false;
    uncached_.forgetCarefulChunk();
    try {
        if (useScsiPassThrough) return scsiWrite10(count, buffer, startBlock);
        const uint64_t unit = physicalBlockSize ? physicalBlockSize : blockSize;
        const uint64_t bytes = count * unit;
        const int64_t offset = static_cast<int64_t>(startBlock * unit);
        if (startBlock == getBlockCount() - 1 && !isPhysical()) allowExtendedDASD(handle);
        int error = 0;
        if (!BlockDeviceWriteAt(handle, buffer, bytes, offset, error)) {
            lastError_ = error;
            logf(LL_ERROR, "WINAPI writeFile error (writing %d bytes at ofs=%d)", {bytes, offset});
            addReadErrors(1);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

uint32_t TWinDisk::scsiCommand(const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t& dataLength,
                               uint8_t direction, TScsiSense& sense) {
    ScsiPassThroughRequest request =
        BuildScsiRequest(cdb, cdbLength, data, dataLength, direction == kScsiDataIn, sense);
    int error = EBADF;
    const bool sent = handle != kInvalidNativeHandle && transport_->execute(handle, request, error);
    const uint32_t code = ScsiResultCode(request, sent, error);
    if (sent) {
        dataLength = request.dataLength;
        std::copy_n(request.sense, kScsiSenseSize, sense.begin());
    }
    if (code == kScsiSuccess) return code;
    if (sent && request.hostStatus == 0 && request.scsiStatus != 0 && (code >> 25) == 4) {
        log(LL_DEBUG, "ScsiStatus Error");
    } else {
        log(LL_DEBUG, "IOCTL_SCSI_PASS_THROUGH_DIRECT failed");
        lastError_ = sent ? EIO : error;
        logLastError();
    }
    return code;
}

void TWinDisk::scsiInquiry() {
    uint8_t answer[kScsiInquiryLength] = {};
    uint32_t length = kScsiInquiryLength;
    TScsiSense sense{};
    const TScsiCdb6 cdb = ScsiInquiryCdb();
    if (scsiCommand(cdb.data(), static_cast<uint8_t>(cdb.size()), answer, length, kScsiDataIn, sense) ==
        kScsiSuccess)
        logData("SCSI inquiry", answer, std::min<uint32_t>(length, kScsiInquiryLength));
    else
        log(LL_ERROR, "SCSI inquiry failed!");
}

bool TWinDisk::scsiReadSessionStart(int64_t& block) {
    uint8_t answer[kScsiTocLength] = {};
    uint32_t length = kScsiTocLength;
    TScsiSense sense{};
    const TScsiCdb10 cdb = ScsiReadTocMultiSessionCdb();
    int64_t found = -1;
    if (scsiCommand(cdb.data(), static_cast<uint8_t>(cdb.size()), answer, length, kScsiDataIn, sense) ==
            kScsiSuccess &&
        length >= kScsiTocLength) {
        logData("SCSI TOC", answer, kScsiTocLength);
        found = Be32(answer + 8);
    } else {
        // The kernel asks the drive the same question where SCSI commands do not reach it.
        uint32_t start = 0;
        int error = 0;
        if (handle != kInvalidNativeHandle && CdromLastSessionStart(handle, start, error)) found = start;
    }
    // The disc says where its last session starts; a start outside the disc is no answer.
    if (found < 0 || (getBlockCount() > 0 && found >= getBlockCount())) {
        log(LL_WARNING, "SCSI TOC failed!");
        return false;
    }
    block = found;
    logf(LL_DEBUG, "lastSessionStartLBA=%d", {block});
    return true;
}

bool TWinDisk::scsiRead10(uint32_t count, void* buffer, int64_t startBlock) {
    return scsiTransfer10(kScsiDataIn, count, static_cast<uint8_t*>(buffer), startBlock);
}

bool TWinDisk::scsiWrite10(uint32_t count, const void* buffer, int64_t startBlock) {
    // The transport takes a writable buffer for both directions; data going out is only read.
    return scsiTransfer10(kScsiDataOut, count, static_cast<uint8_t*>(const_cast<void*>(buffer)), startBlock);
}

bool TWinDisk::scsiTransfer10(uint8_t direction, uint32_t count, uint8_t* data, int64_t startBlock) {
    const uint32_t size = blockSize;
    if (size == 0 || size > kScsiMaxTransfer || startBlock < 0 ||
        static_cast<uint64_t>(startBlock) + count > kScsi10Blocks) {
        addReadErrors(1);
        return false;
    }
    const uint8_t opcode = direction == kScsiDataIn ? kScsiRead10 : kScsiWrite10;
    const uint32_t perCommand = kScsiMaxTransfer / size;
    uint64_t block = static_cast<uint64_t>(startBlock);
    while (count > 0) {
        const uint32_t n = std::min(count, perCommand);
        const TScsiCdb10 cdb = ScsiReadWrite10Cdb(opcode, static_cast<uint32_t>(block), n);
        const uint32_t wanted = n * size;
        uint32_t length = wanted;
        TScsiSense sense = ScsiFixedSense();
        if (scsiCommand(cdb.data(), static_cast<uint8_t>(cdb.size()), data, length, direction, sense) !=
                kScsiSuccess ||
            length != wanted) {
            addReadErrors(1);
            return false;
        }
        block += n;
        data += wanted;
        count -= n;
    }
    return true;
}

void TWinDisk::logLastError() {
    logf(LL_WARNING, "Lasterror: %s", {SystemErrorText(lastError_)});
}
