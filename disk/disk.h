#pragma once
// TDisk: the block device on which the whole engine reads. A kind supplies four primitives (open, close,
// read blocks, write blocks); the base adds what a recovery needs on a failing medium:
// - a lock-counted open and close: every successful open is matched by one close;
// - block reads that zero-fill known bad areas, retry block by block after an error, record what failed and
//   give up on a badly damaged range (a read that zero-filled bad blocks still reports success);
// - the translation of raw optical sectors (2352 bytes) to 2048-byte blocks;
// - a byte-level read for small structures, a block write that reopens the device for writing;
// - the list of partitions found on the device and a text id that detects duplicates.
//
// A disk may be a filter over another disk (filteredDisk): then its properties, open and close, block writes
// and partition list are those of the inner disk, and its block reads reach the inner disk's readBlocks.
//
// Unreadable blocks are never passed off as data without a trace: every readBlocks call keeps the block ranges
// it delivered as zeros (lastUnreadable), and every disk counts the bytes it handed to its callers as zeros
// (getUnreadableBytes), so that a save can tell which files hold them.
//
// A medium can go while it is read: a card pulled from its reader, a drive that stops answering, the storage of an
// image file gone. The kinds tell it from a failing read: the system's answer (no such device or address, no
// medium, the storage's connection gone), a device node that no longer names the device, or blocks that read well
// before and fail too when read again straight from the device (readAgain, asked after the 1st, 2nd, 4th, 8th, ...
// failing read since the last good one). A slow or failing area of a medium that is still there never counts: the
// blocks read again elsewhere still read. From then on the disk asks the device for nothing: every read fails at
// once, and readBlocks marks nothing bad (nothing was tried).
//
// A kind whose device sits behind a cache of the system's own (a drive's page cache, which reads ahead and in
// whole pages, so that good sectors beside a bad one fail with it) is told when a read must go around that
// cache (readsBypassCache): the retries of a failed request, every read while the disk reads carefully, and
// the reads of a request that lies near a known bad area. The drive kinds read around it always, and read ahead
// only while this is false.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk_unit.h"
#include "platform/block_devices.h"
#include "foundation/base_object.h"
#include "foundation/range_collection.h"

class TBadBlockMan;
struct TDiskStorage;

// A run of blocks, first and last inclusive.
struct TBlockSpan {
    int64_t first;
    int64_t last;
    bool operator==(const TBlockSpan&) const = default;
};

class TDisk : public TBaseObject {
public:
    explicit TDisk(const char* className = "TDisk");
    // Destroying a disk does not close it.
    ~TDisk() override;

    // ---- Virtual operations

    virtual int64_t getSize() const;
    virtual int64_t getReadErrorCount() const;
    // Format("Disk_%s_%s_%d_%d_%d", device path, name, block count, block size, physical block size). Two
    // disks with the same id count as the same medium.
    virtual std::string getID() const;
    virtual int32_t getBlockSize() const;
    virtual int32_t getBlockShift() const;
    virtual int32_t getBlockMask() const;
    virtual int64_t getBlockCount() const;
    // The one path by which blocks come from the device: range check, readBlocksImpl, fault simulation.
    virtual bool readBlocksImplCaller(uint32_t count, void* buffer, int64_t startBlock);
    virtual void finishWriteOperationImpl() {}

    // The kinds' primitives. They transfer count whole physical blocks between the buffer and the device at
    // startBlock and return false on any failure; openImpl sets openedForWrite. Only the base operations
    // below call them (and kinds that pass them on to another disk); everybody else uses open, close,
    // readBlocks, read and writeBlocks.
    virtual bool openImpl(bool forWrite) = 0;
    virtual void closeImpl() = 0;
    virtual bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) = 0;
    virtual bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) = 0;

    // Reads count logical blocks; true when every block was read or, being known or found bad, zero-filled.
    // While the reads of the thread copy a whole medium (TScopedCopyReads, disk/read_cancel.h) no request is given
    // up: a read of several blocks that fails is read again one block at a time, each block that fails is
    // zero-filled and marked bad, and in a run of failing blocks the reads skip ahead in growing steps (0, 1, 2, 4,
    // ... blocks after each failure, from 0 again after a good block); once the request is read, the blocks skipped
    // are read back from the far end of each skipped run down to the first that fails. Skipped blocks never read
    // stay zeros (lastUnreadable) and are not marked bad.
    virtual bool readBlocks(uint32_t count, void* buffer, int64_t startBlock);
    // Reads size bytes (at most 8 MiB) at a byte offset, one block at a time; meant for small structures.
    virtual bool read(uint32_t size, void* buffer, int64_t offset);
    virtual bool writeBlocks(uint32_t count, const void* buffer, int64_t startBlock);
    // The byte-level write is not offered: it writes nothing and reports false.
    virtual bool write(uint32_t size, const void* buffer, int64_t offset);
    // Called after a series of writes.
    virtual void finishWriteOperation();
    // Finds the partitions on the disk and adds them to the partition list; the blocks that hold partition
    // tables end up in metadataRanges.
    virtual void scanPartitionTable();
    virtual void dump();
    // Reads the last block and writes it back unchanged; leaves the disk open for writing (the caller
    // closes it).
    virtual bool PerformTestWrite();

    // ---- Open and close

    bool open(bool forWrite);
    void close();

    // ---- Properties

    // Sets blockSize, blockShift (log2 rounded) and blockMask of this disk itself.
    void setBlockSize(uint32_t size);
    // Sets the block size the device reports; 2352 (a raw optical sector) makes the logical block 2048 bytes
    // found 16 bytes into each physical block.
    void setPhysicalBlockSize(uint32_t size);
    uint32_t getPhysicalBlockSize() const { return physicalBlockSize; }
    uint32_t getPhysicalBlockOfs() const { return physicalBlockOfs; }
    // Where a logical block's bytes begin inside its physical block (block-offset detection sets it).
    void setPhysicalBlockOfs(uint32_t ofs) { physicalBlockOfs = ofs; }
    void setBlockCount(int64_t count);
    void addReadErrors(int64_t n);
    std::string getName() const;
    void setName(const std::string& text);
    std::string getDevicePath() const;
    std::string getMountPoint() const;
    int32_t getDiskType() const;
    void setDiskType(int32_t type);
    bool isLostPartition() const;
    void setLostPartition(bool lost);
    bool isPhysical() const;
    void setPhysical(bool isPhysical);
    int64_t getSessionOffset() const;
    void setSessionOffset(int64_t offset);

    // The block ranges that the last readBlocks call of this disk delivered as zeros because they could not be
    // read (known bad areas, and areas that failed now), in this disk's block numbers, in order.
    const std::vector<TBlockSpan>& lastUnreadable() const { return lastUnreadable_; }
    // The bytes that this disk's reads (readBlocks, read) have handed to their callers as zeros in place of
    // unreadable blocks, so far.
    int64_t getUnreadableBytes() const { return unreadableBytes_; }
    // True while the base reads blocks that must not come from the system's cache (see the top).
    bool readsBypassCache() const { return bypassCache_; }
    // Requests that lie within this many bytes of a known bad area read around the system's cache.
    static constexpr int64_t NearBadAreaBytes = 1048576;

    // The medium stopped answering (see the top); a filter or a partition answers for the disk it reads.
    virtual bool isMediumGone() const;
    // Why, for the log ("the device node /dev/sdb no longer names the device"); empty while it answers.
    virtual std::string mediumGoneReason() const;

    // True for kinds that are never written (image files, VMDK disks, RAID sets) and for a medium that is
    // write-protected (below): an open for writing is refused. A filter or a partition answers for the disk
    // it reads.
    virtual bool isReadOnly() const;
    // True for a medium that the system reports as read-only (a memory card whose lock switch is on, a loop
    // device attached read-only): read-only now, though its kind could be written.
    virtual bool isWriteProtected() const;
    // The file systems mounted from the disk, from its partitions or from devices built on them, which a write to
    // the disk would pull away from under their users: an open for writing is refused while any is mounted
    // (getWriteRefusal then says so). Asked before a wipe, so that the user hears it before being asked to wipe.
    // None for kinds that no mount can use. A filter or a partition answers for the disk it reads.
    virtual std::vector<MountEntry> mountsInUse() const;
    // Adds the files and block devices of the machine that hold the disk's bytes (disk/disk_storage.h); a
    // filter adds those of the disk it reads, a kind that keeps its bytes in memory nothing.
    virtual void getStorage(TDiskStorage& storage) const;

    // Why the last open for writing was refused, in words for the user ("DISK03 or one of its partitions is
    // mounted ..."); empty after a successful open for writing or when the kind cannot tell.
    std::string getWriteRefusal() const;

    uint32_t getLockCount() const { return FLockCount; }
    bool isOpenedForWrite() const { return openedForWrite; }
    TDisk* getFilteredDisk() const { return filteredDisk; }
    // The innermost disk of the filter chain (this disk when it filters none).
    TDisk* getBaseDisk();
    TBadBlockMan& badBlockTable() const { return *badBlockTable_; }
    // The block ranges that hold partition tables, as the last scanPartitionTable found them.
    const TRangeCollection& metadataRanges() const { return metadataRanges_; }
    // True from the start of the disk's destruction on; what it owns must not call back into it then.
    bool isBeingDestroyed() const { return beingDestroyed_; }

    // ---- Partitions (owned by the disk)

    int32_t getPartitionCount() const;
    // Raises EBadIndex ("Bad index passed to vector get!") for an index outside the list.
    TDisk* getPartition(int32_t index) const;
    TDisk* findPartitionByID(const std::string& id) const;
    // Takes the partition over (leaving the pointer empty) and returns true; a TPartition gets this disk as
    // its parent. A partition whose id is already listed is refused with false and stays with the caller.
    bool addPartition(std::unique_ptr<TDisk>& partition);
    void clearPartitionList();
    // Sorts by first block, ascending (the position in the parent for disks that are not TPartitions).
    void sortPartitionList();

    // ---- Settings the engine and the kinds use directly

    // First block of this disk inside the device that holds it.
    int64_t ParentBaseBlock = 0;
    // Index into the partition type names, set by the partition table parser.
    int32_t partitionType = ptUnknown;
    // Read health, 0..100: 100 reads a request in one piece; below, blocks are read one at a time.
    uint32_t goodReadCredit = 100;
    // Failing areas are recorded in the bad-block table.
    bool autoAddBadBlocks = true;
    // Areas already in the bad-block table are zero-filled instead of read.
    bool autoSkipBadBlocks = true;
    // After each further read error of one request the number of blocks skipped doubles.
    bool growSkipOnErrors = false;

protected:
    // Makes this disk a filter over another; owns decides whether destroying this disk destroys it.
    void setFilteredDisk(TDisk* disk, bool owns);
    void setDevicePath(const std::string& path) { devicePath = path; }
    void setMountPoint(const std::string& path) { mountPoint = path; }
    // The kinds say here why they refuse an open for writing (see getWriteRefusal).
    void setWriteRefusal(const std::string& text);
    // For the kinds: the medium stopped answering (logged once).
    void noteMediumGone(const std::string& why);
    // Whether the system's answer to a read (an errno value) says that the device, its medium or the storage of a
    // file is gone.
    static bool ReadErrorMeansGone(int error);
    // After a failing read: one block read again straight from the device, around every cache (the kind's own
    // chunks and read-ahead, the system's page cache): true when it reads, false when it fails, none when the kind
    // cannot read so (nothing is concluded then). A kind that can also tells here, from a failure's answer, that
    // the medium is gone (noteMediumGone).
    virtual std::optional<bool> readAgain(int64_t block);
    // Whether the device node (or file) the kind reads still names what it opened; asked after a failing read.
    virtual bool nodeStillThere() const { return true; }

    // For kinds that deliver blocks without the base's readBlocks: notes blocks delivered as zeros, whole, or
    // bytes of one block.
    void noteUnreadable(int64_t first, int64_t last);
    void noteUnreadablePart(int64_t block, int64_t bytes);
    std::vector<TBlockSpan> lastUnreadable_;
    int64_t unreadableBytes_ = 0;

    uint32_t blockSize = 512;
    int32_t blockShift = 9;
    uint32_t blockMask = 511;
    TDisk* filteredDisk = nullptr;
    bool ownsFilteredDisk = false;
    std::string devicePath;
    std::string mountPoint;
    std::string name;
    int64_t blockCount = 0;
    int32_t diskType = dtUnknown;
    std::vector<std::unique_ptr<TDisk>> partitions;
    uint32_t FLockCount = 0;
    bool lostPartition = false;
    bool physical = true;
    int64_t readErrorCount = 0;
    int64_t sessionOffset = 0;
    uint8_t* FAlignedTranslationBuf = nullptr;
    uint32_t FAlignedTranslationBufSize = 0;
    bool openedForWrite = false;
    uint32_t physicalBlockOfs = 0;
    uint32_t physicalBlockSize = 0;

private:
    enum class RangeResult { Read, Failed, GiveUp };
    // Reads n blocks at cur from the inner disk, the device, or through the translation buffer.
    RangeResult readRange(uint32_t n, uint8_t* out, int64_t cur);
    RangeResult readTranslated(uint32_t n, uint8_t* out, int64_t cur);
    bool simulateReadFaults(uint32_t n, uint8_t* buffer, int64_t startBlock, bool result);
    // After a failing device read: whether the medium is gone (see the top).
    void checkMediumAfterFailure();
    // Reads a copy's request (see readBlocks) once its blocks are read forward: the blocks skipped, each run from
    // its far end down to the first that fails. False when a cancel or a gone medium cut it short.
    bool comeBackForSkipped(std::vector<TBlockSpan>& skipped, uint8_t* buffer, int64_t startBlock, uint32_t count);
    // Notes zero-filled spans that are not in block order with those noted already.
    void noteUnreadableSpans(const std::vector<TBlockSpan>& spans);

    std::string writeRefusal_;
    bool bypassCache_ = false;
    bool mediumGone_ = false;
    std::string mediumGoneReason_;
    // The first block of the first and of the last device read that succeeded (-1: none yet), and the device reads
    // that failed since the last that succeeded.
    int64_t firstGoodBlock_ = -1;
    int64_t lastGoodBlock_ = -1;
    uint64_t failedSinceGood_ = 0;
    std::unique_ptr<TBadBlockMan> badBlockTable_;
    std::vector<uint8_t> byteReadBuffer;
    TRangeCollection metadataRanges_;
    bool beingDestroyed_ = false;
};
