#pragma once
// TImageDisk: a raw disk image or an ISO 9660 image file as a read-only block device. An image whose 17th
// 2048-byte sector carries the ISO 9660 standard identifier becomes a CD/DVD disk with 2048-byte blocks; an image
// copied from a drive of 4096-byte sectors, which its GPT header at byte 4096 (and none at 512) tells, has
// 4096-byte blocks, as the drive had; every other image has 512-byte blocks (a partial last block is not
// counted). A new image disk is already open once (unless the file cannot be opened: getOpenError says why); the
// file is released when the open count falls to 0 and when the disk is destroyed. An open for writing is refused
// (getWriteRefusal says so).
//
// The file may be a block device node (a card reader's, a loop device's). It is read as a drive is (TWinDisk):
// around the system's page cache (TUncachedReads), so that a good sector is never failed for a bad neighbour and
// no request waits on more than two failing commands; a node that cannot be read so is read through the cache,
// where a read that gives fewer bytes is the failure it announces and the handle's read-ahead is off from the
// first failure until the drive reads in bulk again. Its failed reads count as a drive's do: one per read of the
// device that failed (a careful chunk and then its block are two; the reads ahead and those of the medium check
// count too).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "disk/cancellable_file_calls.h"
#include "disk/disk.h"
#include "disk/read_cancel.h"
#include "disk/uncached_reads.h"
#include "foundation/file_unc.h"

class TImageDisk : public TDisk {
public:
    explicit TImageDisk(const std::string& fileName, const char* className = "TImageDisk");
    ~TImageDisk() override;

    // ImageDiskID of the path.
    std::string getID() const override;
    bool isReadOnly() const override { return true; }
    // The image file (for a device node chosen as one, the device is found from its node).
    void getStorage(TDiskStorage& storage) const override;
    // Opens the image for reading; detects ISO images and sets block size and count. forWrite is refused.
    bool openImpl(bool forWrite) override;
    void closeImpl() override;
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    // Nothing is ever written to an image.
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;

    const std::string& getFileName() const { return fileName; }
    bool isFileOpen() const { return handle != INVALID_HANDLE_VALUE; }
    // Why the last open of the file failed, in words for the user ("permission denied", "not found");
    // empty after a successful open.
    const std::string& getOpenError() const { return openError; }
    // The file is a block device node.
    bool isDeviceNode() const { return isDevice_; }
    // A device node's medium when the disk was made (BlockDeviceMediumOfNode's identity), which its partitions and
    // size are of; empty for a file.
    const std::string& getMediumIdentity() const { return mediumIdentity_; }

protected:
    // The part of the path after its last delimiter.
    std::string fileNamePart() const { return ExtractFileName(fileName); }
    // Reads size bytes of the image at a byte offset in one system call; the number of bytes read (fewer at the file's
    // end, or where the file failed behind them), -1 on failure. Where an operation
    // reads a file (not a device node), the read waits on a thread of its own, so that a cancel ends it while the
    // file's file system does not answer (TCancellableFileCalls); the read then fails, and says nothing of the file.
    int64_t readAt(void* buffer, int64_t size, int64_t offset);
    // Where the file holds the block's bytes; none where it holds none of them.
    virtual std::optional<int64_t> fileOffsetOf(int64_t block) const { return block * blockSize; }

    std::string fileName;
    THandle handle = INVALID_HANDLE_VALUE;
    std::string openError;

private:
    // Whether the image holds a GPT header in block 1 of 4096-byte blocks, and none in block 1 of 512-byte ones.
    bool gptOfLargeSectors();
    // A device node's read around the page cache: whether it succeeded (a failure is counted); none when the
    // node cannot be read so (the cached read is then the way).
    std::optional<bool> readUncached(uint32_t count, void* buffer, int64_t startBlock);
    // A read failed with the error: counted (count: it was one read of the image; the uncached reads count their
    // own, countUncachedFailures), and a medium that is gone told from the answer.
    void readFailedWith(int error, bool count = true);
    // Adds the reads of the device that failed in the uncached reads since the last call to the read errors.
    void countUncachedFailures();
    std::optional<bool> readAgain(int64_t block) override;
    // Whether the calls on the file wait on a thread of their own, so that a cancel ends them: those on a file (not a
    // device node) whose file system is served by a program or a peer that may stop answering, of a thread whose
    // operation reads. A file of the machine's own disks is read on the caller's thread: the hop and the copy would
    // halve a scan's pace where its pages are cached.
    bool waitsCancellably() const { return !isDevice_ && servedFileSystem_ && ReadsCanBeCancelled(); }
    // A call on the file, on the thread of calls_ where waitsCancellably says so; none when a cancel ended it.
    template <class Result>
    std::optional<Result> waitable(std::function<Result()> call) const {
        if (!waitsCancellably()) return call();
        return calls_.run<Result>(std::move(call));
    }
    // NativeReadFileAtOnce of the file, the same way (the errno value of a failure in error).
    std::optional<int64_t> readFileAt(void* buffer, size_t size, int64_t offset, int& error) const;
    // A file's block read again: around the page cache where its file system takes such reads, else through the
    // cache with the pages of the block dropped first; none where neither can be done (nothing is concluded then).
    std::optional<bool> fileReadAgain(int64_t block);
    bool nodeStillThere() const override;
    std::optional<int64_t> deviceBytesNow() const override;
    bool lastReadReachedDevice() const override;
    uint32_t goodBlocksOfFailedRead() const override;

    bool isDevice_ = false;  // the file is a block device node
    std::string mediumIdentity_;
    bool lastReadUncached_ = false;  // the last readBlocksImpl went around the page cache
    int lastError_ = 0;      // the errno of the last failed readAt
    bool lastReadCancelled_ = false;  // a cancel ended the last readAt
    bool servedFileSystem_ = true;  // NativeFileSystemMayStopAnswering of the file opened
    int64_t readAtGood_ = 0;  // the bytes the last readAt read where it came short (a failure: those before it)
    // What the path named when the file was opened.
    NativeFileInfo opened_;
    bool nodeKnown_ = false;
    TCachedReadAhead cachedReadAhead_;
    TUncachedReads uncached_{*this};
    // The failed reads of uncached_ already added to the read errors.
    uint64_t uncachedFailuresCounted_ = 0;
    // A file's calls that may wait on its file system (the calls of the medium check among them).
    mutable TCancellableFileCalls calls_;
    // The file opened again for reads around the page cache, for the medium check; whether its file system refused
    // such reads.
    struct DirectHandle;
    std::shared_ptr<DirectHandle> direct_;
    bool directRefused_ = false;
};

// The id of the image disk of a file: "ImageDisk_" + its whole path (two files of one name in different folders are
// two media).
std::string ImageDiskID(const std::string& fileName);

// The seven-byte ISO 9660 recording date (years since 1900, month, day, hour, minute, second, offset from
// GMT in 15-minute units) as Unix seconds (UTC); 0 for a date that does not exist.
int32_t decodeISODateTime(const uint8_t* bytes);
