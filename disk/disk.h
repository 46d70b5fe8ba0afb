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
// A request that fails is never given up for its unreadable blocks (disk/read_blocks.cpp): it is read again block by
// block, and only blocks that failed, or that were left untried inside a solid bad area (64 blocks in a row that
// failed), are delivered as zeros. A run of failing blocks is passed in growing steps (a fast pass); the blocks it
// skipped are then read from both ends of each skipped run inward until a block fails on each side, and the blocks
// still untried one by one, run by run, until 64 failures in a row end a run. How the reads of a thread go at it:
// - careful reading (the file-system readers, a save): the fast pass skips only once 64 blocks in a row failed (at
//   once with growSkipOnErrors);
// - a copy of the whole medium (TScopedCopyReads, disk/read_cancel.h): the fast pass skips from the first failure on;
// - passing reads (TScopedPassingReads, the raw search): the fast pass skips from the first failure on and comes
//   back for the skipped blocks from their far end (and from their near end where the far end read).
// A failing run that reaches the end of a request goes on in the next request that follows it on the disk; a careful
// request goes on only with the run of a careful request before it, so that beside the raw search's passing reads it
// starts as careful reading alone would.
//
// What the reads of a run found is kept in the disk's record (badBlockTable, disk/bad_block_man.h): the blocks that
// failed, and those the passes left untried, apart. Within the run a block the record holds is zeros without a read
// (autoSkipBadBlocks), but for one that passing reads left untried: careful reading and a copy try that one under
// their own rules, so that the raw search's steps cost the file-system readers and a save no good block; the rest of a
// solid area they give up in turn is not tried again. Careful reading counts the blocks the record holds in its row
// of failures; one that failed it takes as a failure met where its fast pass lands on it, as if it had read it, but a
// run of untried blocks it passes whole, and no step grows on those. It leaves a block zeros without reading it only
// in the rest of a solid area whose ends failed when it read them (its passes over a skipped run go past the blocks
// the record holds to the first it does not hold), and reads inside that rest the blocks beside those that other
// reads recorded, outward while they read: good blocks those reads may have served are not given up. A block that
// reads later leaves the record. The record belongs to the run: an open that finds the disk closed starts it anew,
// with nothing known, and it stays after the last close until then.
//
// A medium can go while it is read: a card pulled from its reader, a drive that stops answering, the storage of an
// image file gone. It is taken as gone at once when a read fails with the system's answer that the device, its
// medium or the storage's connection is gone (the kinds tell, noteMediumGone), when its device node no longer names
// the device opened, or when the device's size, asked after a failed read, is 0 or differs from its size at the
// open. From failed reads alone only so: after the 2nd, 4th, 8th, ... failed read in a row that reached the device
// (reads a kind served from what it held or read ahead count neither way), up to 16 blocks that read well earlier in
// this run, spread over what was read and none of them in the record or in the failing stretch, are read again
// straight from the device (the first look); then one of them in turn about every 0.5 s until about 7 s have passed.
// The first that reads ends the check (a cancel ends the wait, and the check, at once); only when none reads is the
// medium gone. Worn cards and bad contacts fail a read now and then, a block that read once included; a medium that
// answers is never taken for gone. A medium that has read nothing yet in this run is checked the same way with the
// failing block and up to 16 blocks spread over the whole medium (its first, its last, blocks between), waited for
// once per failing stretch, and never taken for gone. Where the first look fails and a later read succeeds, the
// medium was away (a card that fails its first seconds, a contact that bounces): once per stretch, what the record
// holds of the stretch (failed, or left untried) is untried, for the passes of a copy that come back for such blocks
// (blocks of the stretch that read well stay so), and the request is read again from the stretch's first block as on
// a healthy medium. From a medium gone on the disk asks the device for nothing: every read fails at once, and
// readBlocks records nothing (nothing was tried). The reads that failed since the medium last answered (a good read,
// or a check that found it there) failed because it was going: a request that ends on a gone medium delivers the
// blocks before the first of them (stoppedAt), not those, and the record holds what it marked of them as untried. A
// copy keeps what its fast pass read: where the medium goes while it comes back for the runs that pass skipped, it
// delivers every block read well up to where the fast pass reached (the request's end, or the first of those blocks
// that the fast pass read, where the failures began there), and the blocks whose own reads failed as the medium went
// are zeros, untried; those alone: a block between them that failed while the medium answered stays failed.
//
// A read of several blocks that fails may have given its first blocks before the failure (a kind that reads in
// pieces tells, goodBlocksOfFailedRead): those are read, and the request goes on from the first block it did not
// give, which is read again alone.
//
// A kind whose device sits behind a cache of the system's own (a drive's page cache, which reads ahead and in
// whole pages, so that good sectors beside a bad one fail with it) is told when a read must go around that
// cache (readsBypassCache): the retries of a failed request, every read while the disk reads carefully, and
// the reads of a request that lies near a known bad area. The drive kinds read around it always, and read ahead
// only while this is false.

#include <cstdint>
#include <exception>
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

    // Reads count logical blocks; true when every block was read or, being known or found bad or left untried in a
    // failing area (see the top), zero-filled. False for a request outside the disk, a cancel, a gone medium, and a
    // failure while the thread's reads go on in bulk (disk/read_cancel.h).
    virtual bool readBlocks(uint32_t count, void* buffer, int64_t startBlock);
    // After a readBlocks that ended before the end of its request (false: a cancel, a gone medium, a read the disk
    // refused): how far it got, the first block it did not deliver; the blocks before it read, or failed or were
    // skipped untried and are zeros, as lastUnreadable names them (it names none behind). On a gone medium that is the
    // first block of the reads that failed since the medium last answered (see the top), where that lies before the
    // first block the request had not reached (for a copy: of those its fast pass made); after a cancel of reads other
    // than a copy's, the first block not tried yet (disk/read_cancel.h). -1 after a request that read to its end, and
    // after one outside the disk.
    int64_t stoppedAt() const { return stoppedAt_; }
    // What a read of one block straight from the device gave (readBlockAgain).
    enum class BlockAgain { Read, Failed, Stop };
    // Reads one block again straight from the device, around the system's cache and whatever the record holds of it,
    // into buffer, and records what it gave: a block that reads leaves the record, one that fails is recorded as
    // failed (its bytes in buffer are then zeros). Stop: a cancel, or the medium is gone. For the later passes of a
    // copy over what its first passes left. A partition reads its parent's block.
    virtual BlockAgain readBlockAgain(int64_t block, void* buffer);
    // After a pass over the blocks first .. last that read none of them: whether the medium answers after all (a card
    // that answers only seconds after it went in). The medium check's look on a schedule of its own: the first, the
    // middle and the last block at once, then one of them in turn about every 0.5 s until about 7 s have passed (a
    // cancel ends the wait). When one reads, the run starts anew over first .. last: what the pass recorded there is
    // forgotten and the reads go in bulk again. A partition asks its parent over its blocks.
    virtual bool answersAfterAll(int64_t first, int64_t last);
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
    // read (blocks the record holds, and blocks that failed or were left untried now), in this disk's block
    // numbers, in order.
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
    // Read health, 0..100: 100 reads a request in one piece; below, blocks are read one at a time. A failure sets it
    // to 0, and every block that reads well adds 1, inside a request too (behind a failure of the request, a read in
    // one piece then takes at most as many blocks as read well since; see disk/read_blocks.cpp).
    uint32_t goodReadCredit = 100;
    // Failed and untried blocks are recorded in the run's record.
    bool autoAddBadBlocks = true;
    // Blocks the record holds are zero-filled instead of read.
    bool autoSkipBadBlocks = true;
    // Careful reading skips ahead in growing steps from the first failing block on, not only in a solid bad area.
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
    // The device's (or file's) size in bytes as the system tells it now; none when it cannot tell. Asked right after
    // the open and after a failing read.
    virtual std::optional<int64_t> deviceBytesNow() const { return std::nullopt; }
    // Whether the last readBlocksImpl asked the device; false when it was served from what the kind held or had read
    // ahead, or when a cancel ended it before the device answered (such a failure says nothing of the medium).
    virtual bool lastReadReachedDevice() const { return true; }
    // For a kind whose disk is open when it is made (without open): the device's size at the open (deviceBytesNow),
    // which a size told after a failing read is compared with.
    void noteSizeAtOpen() { bytesAtOpen_ = deviceBytesNow().value_or(-1); }
    // After a readBlocksImpl that failed: how many of its blocks, from its first on, it had put into the buffer
    // before the failure (the pieces of the read that read well); 0 where the kind cannot tell.
    virtual uint32_t goodBlocksOfFailedRead() const { return 0; }
    // Of the most blocks from block on, those before the first known as bad (at least 1): a kind that reads a chunk
    // around a careful read of one block keeps the chunk clear of blocks that failed already.
    int64_t blocksBeforeKnownBad(int64_t block, int64_t most) const;

    // For kinds that deliver blocks without the base's readBlocks: notes blocks delivered as zeros, whole, or
    // bytes of one block.
    void noteUnreadable(int64_t first, int64_t last);
    void noteUnreadablePart(int64_t block, int64_t bytes);
    std::vector<TBlockSpan> lastUnreadable_;
    int64_t unreadableBytes_ = 0;
    int64_t stoppedAt_ = -1;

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
    static std::string exceptionText(const std::exception& e);
    // Reads n blocks at cur from the inner disk, the device, or through the translation buffer.
    RangeResult readRange(uint32_t n, uint8_t* out, int64_t cur);
    RangeResult readTranslated(uint32_t n, uint8_t* out, int64_t cur);
    bool simulateReadFaults(uint32_t n, uint8_t* buffer, int64_t startBlock, bool result);
    // The reads of one request around its failing blocks, and the passes over what they skipped
    // (disk/read_blocks.cpp).
    enum class FailingMode { Careful, Copy, Passing };
    struct FailingRequest;
    enum class BlockRead { Read, Failed, Held, Stop, Restart };
    // Reads one block of the request into its place; a block that fails is zero-filled, named and, when
    // autoAddBadBlocks is set, recorded as failed. Held: the record holds the block, which is zero-filled and named
    // without a read. Stop: a cancel, a gone medium or reads in bulk ended it; Restart: the medium answers again
    // after it was away (restartAt_).
    BlockRead readOneBlock(FailingRequest& r, int64_t block);
    // After a single block of the fast pass failed at cur - 1: the blocks to skip untried from cur on.
    uint32_t skipAfterFailure(FailingRequest& r) const;
    // The passes over what the fast pass skipped: Read when done, else Stop or Restart as readOneBlock says.
    BlockRead comeBackForSkipped(FailingRequest& r);
    // After the passes of careful reading: inside what they leave untried, the blocks beside those that other reads
    // of the run recorded as failed or untried, read outward while they read (see readBlocks).
    BlockRead readBesideRecorded(FailingRequest& r);
    // Takes the blocks from block on out of lastUnreadable and the count of unreadable bytes (a request read again).
    void dropUnreadableFrom(int64_t block);
    // Notes zero-filled spans that are not in block order with those noted already.
    void noteUnreadableSpans(const std::vector<TBlockSpan>& spans);
    // After a read of the device: what the medium check keeps (see the top).
    void noteDeviceRead(int64_t startBlock, uint32_t count, bool ok, bool reachedDevice);
    // After a failing device read of failingBlock: whether the medium is gone, or was away and answers again (see
    // the top).
    void checkMediumAfterFailure(int64_t failingBlock);
    // Why the medium is gone at once (its node, its size); empty when nothing says so.
    std::string goneAtOnce() const;
    // What the medium check found: a block read at the first look (or the medium is gone now), one read only later,
    // none read, a cancel ended the wait, or the kind cannot read so.
    enum class MediumCheck { There, CameBack, Silent, Cancelled, CannotTell };
    // Reads the blocks again straight from the device, each once, then (with wait) one in turn about every 0.5 s
    // until about 7 s have passed; the first that reads ends it.
    MediumCheck checkMedium(const std::vector<int64_t>& blocks, bool wait);
    // Waits ms milliseconds for the medium; false when a cancel ended the wait.
    bool waitForMedium(int64_t ms);

    std::string writeRefusal_;
    bool bypassCache_ = false;
    bool mediumGone_ = false;
    std::string mediumGoneReason_;
    // Blocks that read well from the device (the first and last of each read), kept spread over what was read; the
    // failed device reads in a row since the last good one that reached the device, and the blocks they spanned.
    std::vector<int64_t> goodBlocks_;
    uint64_t failedInRow_ = 0;
    int64_t failingFirst_ = -1;
    int64_t failingLast_ = -1;
    // The blocks of the failed device reads since the medium last answered (a good read that reached the device, or a
    // check that found it there), or -1: where a medium that is gone now went away.
    int64_t unansweredFirst_ = -1;
    int64_t unansweredLast_ = -1;
    // Those reads one by one, each with whether a request's passes over what its fast pass skipped made it (in the
    // order they came; neighbours of one kind merged, and the last widened once there are very many).
    struct UnansweredRead {
        TBlockSpan blocks;
        bool comingBack;
    };
    std::vector<UnansweredRead> unansweredReads_;
    // True while readBlocks comes back for the runs its fast pass skipped.
    bool comingBack_ = false;
    // The blocks the last device read put into the buffer before it failed (goodBlocksOfFailedRead).
    uint32_t lastReadGood_ = 0;
    // Whether the failing stretch was waited for (a medium that gave nothing yet), and read again after the medium
    // came back; once each per stretch.
    bool stretchWaited_ = false;
    bool stretchRestarted_ = false;
    // The block from which readBlocks reads its request again (the medium came back), or -1, and the stretch's last
    // block.
    int64_t restartAt_ = -1;
    int64_t restartLast_ = -1;
    // The device's size at the open (-1: not known).
    int64_t bytesAtOpen_ = -1;
    // A failing run that reached the end of a request: the block behind it, and how the fast pass went on. Of the
    // last request, and of the last careful one (which a careful request goes on with).
    struct Carry {
        int64_t next = -1;
        uint32_t run = 0;
        uint32_t inRow = 0;
    };
    Carry carry_;
    Carry carefulCarry_;
    std::unique_ptr<TBadBlockMan> badBlockTable_;
    std::vector<uint8_t> byteReadBuffer;
    TRangeCollection metadataRanges_;
    bool beingDestroyed_ = false;
};
