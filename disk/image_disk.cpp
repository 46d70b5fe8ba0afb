#include "disk/image_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "disk/disk_storage.h"
#include "disk/read_cancel.h"
#include "foundation/byte_order.h"
#include "foundation/datetime.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "platform/block_device_io.h"
#include "platform/block_devices.h"
#include "platform/page_memory.h"
#include "platform/uncached_file.h"

namespace {
constexpr int64_t kIsoDescriptorOffset = 32768;
constexpr int64_t kIsoSector = 2048;
// A drive of 4096-byte sectors keeps its GPT header in its sector 1, at byte 4096.
constexpr int64_t kLargeSector = 4096;
// Read access; other openers may read but not write.
constexpr uint16_t kOpenReadDenyWrite = 0x0020;
}  // namespace

TImageDisk::TImageDisk(const std::string& fileName, const char* className)
    : TDisk(className), fileName(fileName) {
    setDiskType(dtUnknown);
    setPhysical(true);
    // Created open once. An image that cannot be opened stays closed, so a later open tries again.
    if (openImpl(false)) {
        FLockCount = 1;
        noteSizeAtOpen();
    }
    if (isDevice_) mediumIdentity_ = BlockDeviceMediumOfNode(NativePath(fileName)).identity;
    setName("Image file (" + fileNamePart() + ")");
}

TImageDisk::~TImageDisk() {
    // The file is released with the disk, open or not.
    if (handle != INVALID_HANDLE_VALUE) FileCloseUNC(handle);
    handle = INVALID_HANDLE_VALUE;
}

std::string ImageDiskID(const std::string& fileName) { return "ImageDisk_" + fileName; }

std::string TImageDisk::getID() const { return ImageDiskID(fileName); }

void TImageDisk::getStorage(TDiskStorage& storage) const {
    storage.files.push_back({fileName});
}

int64_t TImageDisk::readAt(void* buffer, int64_t size, int64_t offset) {
    // One positioned read per request: a scan fills every cache line with one system call. A file gives fewer bytes
    // only at its end (it became shorter) or where its file system failed behind them: those are read, and the rest is
    // not asked for again (a failing area would be asked twice more).
    lastError_ = 0;
    readAtGood_ = 0;
    lastReadCancelled_ = false;
    int error = 0;
    const std::optional<int64_t> n = readFileAt(buffer, static_cast<size_t>(size), offset, error);
    if (!n) {
        lastReadCancelled_ = true;
        return -1;
    }
    if (*n < 0) {
        lastError_ = error;
        return -1;
    }
    // Kept for a read that came short only: a whole read's count would pass for the good part of a later failure that
    // did not come through here.
    readAtGood_ = *n < size ? *n : 0;
    return *n;
}

std::optional<int64_t> TImageDisk::readFileAt(void* buffer, size_t size, int64_t offset, int& error) const {
    if (!waitsCancellably()) {
        const int64_t n = NativeReadFileAtOnce(handle, buffer, size, offset);
        error = n < 0 ? errno : 0;
        return n;
    }
    return calls_.readAt(handle, buffer, size, offset, error);
}

void TImageDisk::readFailedWith(int error, bool count) {
    if (count) addReadErrors(1);
    if (ReadErrorMeansGone(error))
        noteMediumGone(Format("reading %s failed: %s", {NativePath(fileName), SystemErrorText(error)}));
}

// A handle of the medium check's; closed with its last holder (a call that a cancel left included).
struct TImageDisk::DirectHandle {
    ~DirectHandle() {
        if (fd != kInvalidNativeHandle) NativeCloseFile(fd);
    }
    NativeHandle fd = kInvalidNativeHandle;
    int error = 0;
};

std::optional<bool> TImageDisk::readAgain(int64_t block) {
    if (!isDevice_) return fileReadAgain(block);
    // Only a device node read around the page cache reaches the medium for certain.
    if (block < 0 || !uncached_.isOpen()) return std::nullopt;
    int error = 0;
    const bool read = uncached_.readAgain(block * blockSize, static_cast<uint64_t>(blockSize), error);
    countUncachedFailures();
    if (read) return true;
    if (ReadErrorMeansGone(error))
        noteMediumGone(Format("reading %s failed: %s", {NativePath(fileName), SystemErrorText(error)}));
    return false;
}

std::optional<bool> TImageDisk::fileReadAgain(int64_t block) {
    const std::optional<int64_t> at = block >= 0 ? fileOffsetOf(block) : std::nullopt;
    if (!at || handle == INVALID_HANDLE_VALUE) return std::nullopt;
    // The file's answer now, not pages it handed out before: the pages around the block are read around the page
    // cache where the file system takes such reads.
    const int64_t from = *at / UncachedFileAlignment * UncachedFileAlignment;
    const int64_t span = (*at + blockSize - from + UncachedFileAlignment - 1) / UncachedFileAlignment * UncachedFileAlignment;
    if (!directRefused_ && !direct_) {
        const std::optional<std::shared_ptr<DirectHandle>> opened =
            waitable<std::shared_ptr<DirectHandle>>([fd = handle] {
                auto direct = std::make_shared<DirectHandle>();
                direct->fd = NativeReopenUncached(fd, direct->error);
                return direct;
            });
        if (!opened) return std::nullopt;
        if ((*opened)->fd != kInvalidNativeHandle) {
            direct_ = *opened;
        } else {
            directRefused_ = true;
            logf(LL_DEBUG, "%s cannot be read around the page cache (%s); its pages are dropped before it is read again",
                 {fileName, SystemErrorText((*opened)->error)});
        }
    }
    int64_t got = -1;
    int64_t needed = 0;
    int error = 0;
    if (direct_) {
        const std::optional<std::pair<int64_t, int>> read =
            waitable<std::pair<int64_t, int>>([direct = direct_, from, span] {
                void* pages = AllocPages(static_cast<size_t>(span));
                if (pages == nullptr) return std::pair<int64_t, int>(-1, ENOMEM);
                const int64_t n = NativeReadFileAt(direct->fd, pages, static_cast<size_t>(span), from);
                const int readError = n < 0 ? errno : 0;
                FreePages(pages, static_cast<size_t>(span));
                return std::pair<int64_t, int>(n, readError);
            });
        if (!read) return std::nullopt;
        std::tie(got, error) = *read;
        needed = *at + blockSize - from;
        if (got < 0 && error == EINVAL) {
            // The file system takes the open but not the read.
            direct_.reset();
            directRefused_ = true;
        }
    }
    if (!direct_) {
        // Through the cache, what it holds of the block dropped first; a file system that refuses that cannot tell.
        int dropError = 0;
        if (!NativeDropCachedPages(handle, from, span, dropError)) return std::nullopt;
        std::vector<uint8_t> bytes(blockSize);
        const std::optional<int64_t> n = readFileAt(bytes.data(), bytes.size(), *at, error);
        if (!n) return std::nullopt;
        got = *n;
        needed = blockSize;
    }
    if (got >= needed) return true;
    // A form of read the file system refuses tells nothing of the file.
    if (got < 0 && error == EINVAL) return std::nullopt;
    addReadErrors(1);
    if (got < 0 && ReadErrorMeansGone(error))
        noteMediumGone(Format("reading %s failed: %s", {NativePath(fileName), SystemErrorText(error)}));
    return false;
}

bool TImageDisk::nodeStillThere() const {
    if (!nodeKnown_) return true;
    struct Look {
        bool found = false;
        uint32_t error = 0;
        NativeFileInfo info;
    };
    const auto lookNow = [path = NativePath(fileName)] {
        Look look;
        look.found = NativeGetInfo(path, look.info, true, &look.error);
        return look;
    };
    // A look at a file waits as long as its file system does not answer; a cancel ends it, telling nothing.
    const std::optional<Look> look = waitable<Look>(lookNow);
    if (!look) return true;
    // A file whose file system lost its connection (a FUSE program that ended, a network share) is gone.
    if (!look->found)
        return look->error != kErrorFileNotFound && look->error != kErrorPathNotFound &&
               look->error != SystemErrorOf(ENOTCONN);
    return opened_.isBlockDevice ? look->info.specialDevice == opened_.specialDevice
                                 : look->info.device == opened_.device && look->info.inode == opened_.inode;
}

std::optional<int64_t> TImageDisk::deviceBytesNow() const {
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    int error = 0;
    const std::optional<int64_t> bytes = waitsCancellably() ? calls_.sizeOf(handle, error) : NativeSeekFile(handle, 0, 2);
    if (!bytes || *bytes < 0) return std::nullopt;
    return *bytes;
}

bool TImageDisk::lastReadReachedDevice() const {
    if (lastReadCancelled_) return false;
    return !lastReadUncached_ || uncached_.lastReadReachedDevice();
}

uint32_t TImageDisk::goodBlocksOfFailedRead() const {
    // A file's read gives what it read before its failure; a device node's cached read tells nothing.
    const uint64_t bytes = lastReadUncached_ ? uncached_.goodBytesOfFailedRead()
                           : isDevice_       ? 0
                                             : static_cast<uint64_t>(readAtGood_);
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / blockSize, UINT32_MAX));
}

bool TImageDisk::openImpl(bool forWrite) {
    logf(LL_INFO, "TImageDisk.openImpl %s", {fileName});
    if (forWrite) {
        // Nothing is ever written to an image (a wipe of one would fail at its first block).
        setWriteRefusal(getName() + " is an image file, which is only ever read");
        logf(LL_ERROR, "%s", {getWriteRefusal()});
        return false;
    }
    if (handle != INVALID_HANDLE_VALUE) {
        logf(LL_ERROR, "handle already opened: %s, lockCount=%d", {fileName, FLockCount});
        return true;
    }
    // The open itself tells why it failed: a file the user may not read is not "not found".
    uint32_t error = 0;
    handle = FileOpenUNC(fileName, kOpenReadDenyWrite, &error);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error == kErrorFileNotFound || error == kErrorPathNotFound) {
            openError = "not found";
            logf(LL_ERROR, "image file not found: %s", {fileName});
        } else {
            openError = error == kErrorAccessDenied ? std::string("permission denied") : Format("system error %d", {error});
            logf(LL_ERROR, "error opening file %s: %s", {fileName, openError});
        }
        return false;
    }
    openError.clear();
    openedForWrite = false;
    servedFileSystem_ = NativeFileSystemMayStopAnswering(handle);
    // What the path names now, to tell later whether it still does.
    NativeFileInfo node;
    nodeKnown_ = NativeGetInfo(NativePath(fileName), node);
    if (nodeKnown_) opened_ = node;
    setPhysicalBlockSize(512);
    uint8_t sector[kIsoSector];
    if (readAt(sector, kIsoSector, kIsoDescriptorOffset) == kIsoSector && std::memcmp(sector + 1, "CD001", 5) == 0) {
        log(LL_DEBUG, "ImageDisk::openImpl - identified as ISO image");
        setDiskType(dtCD_DVD);
        setPhysicalBlockSize(2048);
        setPhysical(true);
    } else if (gptOfLargeSectors()) {
        logf(LL_INFO, "TImageDisk.openImpl - GPT header at byte %d: blocks of %d bytes", {kLargeSector, kLargeSector});
        setPhysicalBlockSize(static_cast<uint32_t>(kLargeSector));
    }
    const int64_t size = NativeSeekFile(handle, 0, 2);
    blockCount = size > 0 ? size / blockSize : 0;
    int64_t deviceBytes = 0;
    int deviceError = 0;
    isDevice_ = BlockDeviceSize(handle, deviceBytes, deviceError);
    return true;
}

bool TImageDisk::gptOfLargeSectors() {
    uint8_t header[32];
    // The header names its own block (offset 24): block 1.
    if (readAt(header, 8, 512) == 8 && std::memcmp(header, "EFI PART", 8) == 0) return false;
    return readAt(header, sizeof header, kLargeSector) == static_cast<int64_t>(sizeof header) &&
           std::memcmp(header, "EFI PART", 8) == 0 && Le64(header + 24) == 1;
}

void TImageDisk::closeImpl() {
    if (handle != INVALID_HANDLE_VALUE) {
        logf(LL_INFO, "TImageDisk.closeImpl (%s)", {fileName});
        FileCloseUNC(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    uncached_.close();
    cachedReadAhead_.forget();
    calls_.forgetHandle();
    direct_.reset();
    FLockCount = 0;
}

bool TImageDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    lastReadUncached_ = false;
    lastReadCancelled_ = false;
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (startBlock < 0 || static_cast<uint64_t>(startBlock) + count > static_cast<uint64_t>(blockCount)) return false;
    if (const std::optional<bool> read = readUncached(count, buffer, startBlock)) return *read;
    const int64_t bytes = static_cast<int64_t>(count) * blockSize;
    if (!isDevice_) {
        if (readAt(buffer, bytes, startBlock * blockSize) == bytes) return true;
        if (!lastReadCancelled_) readFailedWith(lastError_);
        return false;
    }
    // A device's read that gives fewer bytes is the failure it announces (BlockDeviceReadAt).
    int error = 0;
    if (!BlockDeviceReadAt(handle, buffer, static_cast<size_t>(bytes), startBlock * blockSize, error)) {
        readFailedWith(error);
        cachedReadAhead_.readFailed(handle);
        return false;
    }
    cachedReadAhead_.readWell(handle, !readsBypassCache());
    return true;
}

std::optional<bool> TImageDisk::readUncached(uint32_t count, void* buffer, int64_t startBlock) {
    if (!isDevice_) return std::nullopt;
    const std::string device = NativePath(fileName);
    if (!uncached_.open(device)) return std::nullopt;
    const uint64_t unit = static_cast<uint64_t>(blockSize);
    int error = EIO;
    const int64_t chunk = count == 1 ? blocksBeforeKnownBad(startBlock, blockCount - startBlock) : 0;
    const bool read = count == 1 ? uncached_.readCareful(buffer, startBlock, unit, chunk, error)
                                 : uncached_.read(buffer, count * unit, startBlock * static_cast<int64_t>(unit),
                                                  unit, error, !readsBypassCache());
    countUncachedFailures();
    if (read || error != EINVAL) {
        lastReadUncached_ = true;
        if (!read) readFailedWith(error, false);
        return read;
    }
    // A device whose sectors are larger than the image's blocks refuses reads of single blocks so.
    uncached_.refuse(device);
    return std::nullopt;
}

void TImageDisk::countUncachedFailures() {
    // Every read of the device that failed counts once, as a drive's: a request may have asked it more than once (a
    // chunk, then its block), and the stream read ahead asks it by itself.
    const uint64_t failed = uncached_.failedDeviceReads();
    if (failed > uncachedFailuresCounted_) addReadErrors(static_cast<int64_t>(failed - uncachedFailuresCounted_));
    uncachedFailuresCounted_ = failed;
}

bool TImageDisk::writeBlocksImpl(uint32_t, const void*, int64_t) { return false; }

int32_t decodeISODateTime(const uint8_t* bytes) {
    static const uint8_t kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = 1900 + bytes[0];
    const int month = bytes[1], day = bytes[2], hour = bytes[3], minute = bytes[4], second = bytes[5];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59)
        return 0;
    const int32_t offsetSeconds = static_cast<int8_t>(bytes[6]) * 900;
    const int32_t utc = EncodeUnixTime(static_cast<uint16_t>(day), static_cast<uint16_t>(month),
                                       static_cast<uint16_t>(year), static_cast<uint16_t>(second),
                                       static_cast<uint16_t>(minute), static_cast<uint16_t>(hour));
    return static_cast<int32_t>(static_cast<uint32_t>(utc) - static_cast<uint32_t>(offsetSeconds));
}
