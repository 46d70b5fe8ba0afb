/*
 * Implements a disk whose properties, opens, reads, writes and partition list are either its own
 * or forwarded down a chain of filteredDisk pointers to the disk at its base. FLockCount counts
 * opens: the device is opened by openImpl on the first one and closed by closeImpl on the last,
 * and asking for write on a read open reopens the device while keeping the count. Reads go through
 * readRange, either directly into the caller's buffer or, when physical and logical blocks differ,
 * through the shared translation buffer. Each device read is recorded as good or failed, with
 * failing reads split at the blocks that read well. Byte reads go one block at a time through
 * readBlocks.
 */
#include "disk/disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "disk/bad_block_man.h"
#include "disk/partition.h"
#include "disk/partition_table_parser.h"
#include "disk/read_cancel.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"

namespace {

constexpr uint32_t kMaxByteRead = 8388608;
constexpr uint32_t kMaxTranslatedBlocks = 16384;
constexpr uint32_t kByteReadBufferSize = 4096;

// Rounds log2 to the nearest integer, not down: 512 gives 9, 2352 gives 11 (2352−2048=304 is not
// above 1024), and 3500 gives 12 (1452 > 1024).
int32_t roundedLog2(uint32_t size) {
    if (size <= 1) return 0;
    int32_t shift = 31 - __builtin_clz(size);
    // Round to the nearest: above the midpoint between 2^shift and 2^(shift+1) take the upper one.
    uint64_t low = uint64_t{1} << shift;
    if (static_cast<uint64_t>(size) - low > low / 2) ++shift;
    return shift;
}

}  // namespace

// Our own Exception carries its text in message(); any other std::exception is described by
// what().
std::string TDisk::exceptionText(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->message();
    return e.what();
}

// Every disk starts with 512-byte blocks and points at the one buffer SharedTranslationBuffer
// returns, rather than a buffer of its own.
TDisk::TDisk(const char* className) : TBaseObject(className) {
    setBlockSize(512);
    badBlockTable_ = std::make_unique<TBadBlockMan>(this);
    byteReadBuffer.resize(kByteReadBufferSize);
    TTranslationBuffer shared = SharedTranslationBuffer();
    FAlignedTranslationBuf = shared.memory;
    FAlignedTranslationBufSize = shared.size;
    partitions.reserve(16);
}

TDisk::~TDisk() {
    beingDestroyed_ = true;
    badBlockTable_.reset();
    // A filtered disk is deleted only when setFilteredDisk was told it is owned; otherwise the
    // pointer is just dropped.
    if (ownsFilteredDisk) delete filteredDisk;
    filteredDisk = nullptr;
    clearPartitionList();
}

// ---- Properties

int64_t TDisk::getSize() const { return static_cast<int64_t>(getBlockSize()) * getBlockCount(); }

int64_t TDisk::getReadErrorCount() const {
    return filteredDisk ? filteredDisk->getReadErrorCount() : readErrorCount;
}

std::string TDisk::getID() const {
    if (filteredDisk) return filteredDisk->getID();
    // The ID is what addPartition compares to refuse a duplicate, so two disks with the same path,
    // name, block count, block size and physical block size count as one.
    return Format("Disk_%s_%s_%d_%d_%d",
                  {getDevicePath(), getName(), getBlockCount(), getBlockSize(), physicalBlockSize});
}

int32_t TDisk::getBlockSize() const {
    return filteredDisk ? filteredDisk->getBlockSize() : static_cast<int32_t>(blockSize);
}
int32_t TDisk::getBlockShift() const { return filteredDisk ? filteredDisk->getBlockShift() : blockShift; }
int32_t TDisk::getBlockMask() const {
    return filteredDisk ? filteredDisk->getBlockMask() : static_cast<int32_t>(blockMask);
}
int64_t TDisk::getBlockCount() const { return filteredDisk ? filteredDisk->getBlockCount() : blockCount; }

void TDisk::setBlockSize(uint32_t size) {
    blockSize = size;
    // The shift is exact only for power-of-two sizes; other sizes get the nearest power's shift.
    blockShift = roundedLog2(size);
    blockMask = size - 1;
}

void TDisk::setPhysicalBlockSize(uint32_t size) {
    physicalBlockSize = size;
    physicalBlockOfs = 0;
    uint32_t logical = size;
    // A 2352-byte physical block holds a 2048-byte logical block starting 16 bytes in; any other
    // size is used as the logical block size unchanged.
    if (size == 2352) {
        physicalBlockOfs = 16;
        logical = 2048;
    }
    setBlockSize(logical);
}

void TDisk::setBlockCount(int64_t count) {
    if (filteredDisk) return filteredDisk->setBlockCount(count);
    blockCount = count;
}

void TDisk::addReadErrors(int64_t n) {
    if (filteredDisk) return filteredDisk->addReadErrors(n);
    readErrorCount += n;
}

std::string TDisk::getName() const { return filteredDisk ? filteredDisk->getName() : name; }
void TDisk::setName(const std::string& text) {
    if (filteredDisk) return filteredDisk->setName(text);
    name = text;
}
std::string TDisk::getDevicePath() const { return filteredDisk ? filteredDisk->getDevicePath() : devicePath; }
std::string TDisk::getMountPoint() const { return filteredDisk ? filteredDisk->getMountPoint() : mountPoint; }
int32_t TDisk::getDiskType() const { return filteredDisk ? filteredDisk->getDiskType() : diskType; }
void TDisk::setDiskType(int32_t type) {
    if (filteredDisk) return filteredDisk->setDiskType(type);
    diskType = type;
}
bool TDisk::isLostPartition() const { return filteredDisk ? filteredDisk->isLostPartition() : lostPartition; }
void TDisk::setLostPartition(bool lost) {
    if (filteredDisk) return filteredDisk->setLostPartition(lost);
    lostPartition = lost;
}
bool TDisk::isPhysical() const { return filteredDisk ? filteredDisk->isPhysical() : physical; }
void TDisk::setPhysical(bool isPhysical) {
    if (filteredDisk) return filteredDisk->setPhysical(isPhysical);
    physical = isPhysical;
}
int64_t TDisk::getSessionOffset() const { return filteredDisk ? filteredDisk->getSessionOffset() : sessionOffset; }
void TDisk::setSessionOffset(int64_t offset) {
    if (filteredDisk) return filteredDisk->setSessionOffset(offset);
    sessionOffset = offset;
}

// Without a filtered disk, a disk is never reported read-only or write-protected.
bool TDisk::isReadOnly() const { return filteredDisk ? filteredDisk->isReadOnly() : false; }
bool TDisk::isWriteProtected() const { return filteredDisk ? filteredDisk->isWriteProtected() : false; }

std::vector<MountEntry> TDisk::mountsInUse() const {
    return filteredDisk ? filteredDisk->mountsInUse() : std::vector<MountEntry>{};
}

void TDisk::getStorage(TDiskStorage& storage) const {
    if (filteredDisk) filteredDisk->getStorage(storage);
}

std::string TDisk::getWriteRefusal() const {
    return filteredDisk ? filteredDisk->getWriteRefusal() : writeRefusal_;
}

void TDisk::setWriteRefusal(const std::string& text) {
    if (filteredDisk) return filteredDisk->setWriteRefusal(text);
    writeRefusal_ = text;
}

void TDisk::noteUnreadable(int64_t first, int64_t last) {
    if (first > last) return;
    // Whole blocks are counted even where the new span overlaps the last one. A span touching or
    // overlapping the last span extends it: {10,12} followed by 13..15 becomes {10,15}, but 15..16
    // opens a new span.
    unreadableBytes_ += (last - first + 1) * getBlockSize();
    if (!lastUnreadable_.empty() && lastUnreadable_.back().last + 1 >= first)
        lastUnreadable_.back().last = std::max(lastUnreadable_.back().last, last);
    else
        lastUnreadable_.push_back({first, last});
}

void TDisk::noteUnreadablePart(int64_t block, int64_t bytes) {
    if (bytes <= 0) return;
    // The block is recorded as a span, but only the given bytes are added to the count, not the
    // whole block.
    const int64_t before = unreadableBytes_;
    noteUnreadable(block, block);
    unreadableBytes_ = before + bytes;
}

// The base disk is the last disk in the chain of filtered disks, the one that owns the real
// properties.
TDisk* TDisk::getBaseDisk() {
    TDisk* disk = this;
    while (disk->filteredDisk != nullptr) disk = disk->filteredDisk;
    return disk;
}

void TDisk::setFilteredDisk(TDisk* disk, bool owns) {
    filteredDisk = disk;
    ownsFilteredDisk = owns;
}

void TDisk::scanPartitionTable() {
    if (filteredDisk) return filteredDisk->scanPartitionTable();
    log(LL_INFO, "TDisk.scanPartitionTable - entered");
    TPartitionTableParser parser;
    parser.parsePartitionTable(this);
    // Partitions found inherit this disk's lost-partition flag before they are added.
    metadataRanges_.assign(parser.ranges);
    for (auto& found : parser.takePartitions()) {
        std::unique_ptr<TDisk> partition = std::move(found);
        partition->setLostPartition(lostPartition);
        addPartition(partition);  // a duplicate stays in `partition` and is freed here
    }
    log(LL_INFO, "TDisk.scanPartitionTable - done");
}

void TDisk::dump() { logf(LL_INFO, "dump: ID=%s", {getID()}); }

// ---- Open and close

bool TDisk::open(bool forWrite) {
    if (filteredDisk) return filteredDisk->open(forWrite);
    logf(LL_INFO, "TDisk.open (%s) - FLockCount %d", {getName(), FLockCount});
    if (forWrite) writeRefusal_.clear();
    // An open is shared when its mode matches, or when a read is asked of a write open; only a
    // write asked of a read open needs the device reopened. Example: two read opens and then a
    // write close both, open for write, and leave FLockCount at 3.
    if (FLockCount > 0 && (openedForWrite == forWrite || openedForWrite)) {
        ++FLockCount;
        return true;
    }
    if (FLockCount > 0) {
        // Open for reading, writing asked: reopen the device for writing and keep the earlier openers' share.
        const uint32_t users = FLockCount;
        while (FLockCount > 0) close();
        if (openImpl(true)) {
            FLockCount = users + 1;
            return true;
        }
        // The device could not be opened for writing: give the earlier openers their read open back.
        if (openImpl(false)) FLockCount = users;
        return false;
    }
    if (!openImpl(forWrite)) return false;
    FLockCount = 1;
    // Opened anew: a medium that went and is there again answers.
    mediumGone_ = false;
    mediumGoneReason_.clear();
    failedInRow_ = 0;
    failingFirst_ = failingLast_ = -1;
    // A new run: blocks that read on the medium of an earlier open, or failed or were left untried there, say nothing
    // of the one there now.
    goodBlocks_.clear();
    badBlockTable_->clear();
    stretchWaited_ = false;
    stretchRestarted_ = false;
    carry_ = carefulCarry_ = {};
    noteSizeAtOpen();
    return true;
}

void TDisk::close() {
    if (filteredDisk) return filteredDisk->close();
    logf(LL_INFO, "TDisk.close (%s) - FLockCount %d", {getName(), FLockCount});
    if (FLockCount > 0) {
        --FLockCount;
        if (FLockCount == 0) closeImpl();
    }
}

// ---- Reading

bool TDisk::readBlocksImplCaller(uint32_t count, void* buffer, int64_t startBlock) {
    // The range must lie wholly inside the disk; the sum is taken unsigned so a large count cannot
    // wrap to a negative end.
    if (startBlock < 0 || static_cast<uint64_t>(startBlock) + count > static_cast<uint64_t>(getBlockCount()))
        return false;
    lastReadGood_ = 0;
    // A medium that is gone is not asked again.
    if (mediumGone_) return false;
    const bool read = readBlocksImpl(count, buffer, startBlock);
    const bool reachedDevice = lastReadReachedDevice();
    bool result = read;
    if (SimReadErrorsEnabled() || SimCorruptDiskEnabled())
        result = simulateReadFaults(count, static_cast<uint8_t*>(buffer), startBlock, result);
    // What a failing read gave before its failure read well from the device, as a read of its own before it.
    if (!read && count > 1) lastReadGood_ = std::min(goodBlocksOfFailedRead(), count - 1);
    if (lastReadGood_ > 0) noteDeviceRead(startBlock, lastReadGood_, true, reachedDevice);
    noteDeviceRead(startBlock + lastReadGood_, count - lastReadGood_, result, reachedDevice);
    return result;
}

std::optional<bool> TDisk::readAgain(int64_t) { return std::nullopt; }

int64_t TDisk::blocksBeforeKnownBad(int64_t block, int64_t most) const {
    // With most ≤ 1 or an empty bad block table, most comes back unchanged. Otherwise the result
    // is 1 when checkRange refuses the range, or the count from block through the last that
    // checkRange leaves, never below 1.
    if (most <= 1 || badBlockTable_->Count() == 0) return most;
    int64_t first = block;
    int64_t last = block + most - 1;
    if (!badBlockTable_->checkRange(first, last, last)) return 1;
    return std::max<int64_t>(last - block + 1, 1);
}

bool TDisk::ReadErrorMeansGone(int error) {
    // These errno values say the device itself no longer answers, not that one block failed to
    // read.
    return error == ENODEV || error == ENXIO || error == ENOMEDIUM || error == ENOTCONN;
}

void TDisk::noteMediumGone(const std::string& why) {
    if (filteredDisk) return filteredDisk->noteMediumGone(why);
    // Only the first reason is kept and logged, so later failures do not overwrite why the medium
    // went.
    if (mediumGone_) return;
    mediumGone_ = true;
    mediumGoneReason_ = why;
    logf(LL_ERROR, "the medium %s stopped answering: %s", {getName(), why});
}

bool TDisk::isMediumGone() const { return filteredDisk ? filteredDisk->isMediumGone() : mediumGone_; }

std::string TDisk::mediumGoneReason() const {
    return filteredDisk ? filteredDisk->mediumGoneReason() : mediumGoneReason_;
}

bool TDisk::simulateReadFaults(uint32_t n, uint8_t* buffer, int64_t startBlock, bool result) {
    // Reading block 0 resets the shared counter in both modes, so a run starting at the disk's
    // first block always sees the same faults.
    int64_t& counter = SimulationCounter();
    const uint32_t physical = physicalBlockSize;
    if (SimCorruptDiskEnabled()) {
        if (startBlock == 0) {
            log(LL_WARNING, "disk implementation will simulate a corrupt disk!");
            counter = 0;
        }
        if (result && n > 0 && startBlock > 0 && physical > 0) {
            const uint64_t bytes = uint64_t{n} * physical;
            // Each good read past block 0 gets 101 bytes set to 0xFF, at positions counter×33
            // modulo the read's size in physical blocks.
            for (int step = 0; step <= 100; ++step) {
                buffer[static_cast<uint64_t>(counter) * 33 % bytes] = 0xFF;
                ++counter;
            }
        }
    }
    if (SimReadErrorsEnabled()) {
        if (startBlock == 0) {
            log(LL_WARNING, "disk implementation will simulate read errors!");
            counter = 0;
        }
        // The counter moves only in corrupt mode, where it advances by 101, an odd step, per read,
        // so failures alternate there; in read-error mode alone its parity stays where the last
        // reset left it.
        if (result && n > 0 && startBlock > 0 && physical > 0 && counter % 2 == 0) {
            addReadErrors(1);
            result = false;
        }
    }
    return result;
}

TDisk::RangeResult TDisk::readRange(uint32_t n, uint8_t* out, int64_t cur) {
    lastReadGood_ = 0;
    if (filteredDisk) {
        try {
            if (!filteredDisk->readBlocks(n, out, cur)) return RangeResult::Failed;
            // The filtered disk's unreadable spans are copied into this disk's own list, so
            // callers of lastUnreadable see them here too.
            for (const TBlockSpan& span : filteredDisk->lastUnreadable()) noteUnreadable(span.first, span.last);
            return RangeResult::Read;
        } catch (const std::exception& e) {
            logf(LL_ERROR, "Exception in filteredDisk.readBlocks: %s", {exceptionText(e)});
            return RangeResult::Failed;
        }
    }
    // A physical block size of 0, or one equal to the logical size with no offset, means blocks
    // map one to one and the caller's buffer is read directly.
    if (physicalBlockSize == 0 || (physicalBlockSize == blockSize && physicalBlockOfs == 0)) {
        try {
            return readBlocksImplCaller(n, out, cur) ? RangeResult::Read : RangeResult::Failed;
        } catch (const std::exception& e) {
            logf(LL_ERROR, "Exception in readBlocksImplCaller: %s", {exceptionText(e)});
            return RangeResult::Failed;
        }
    }
    try {
        // What a failing read gave lies in the translation buffer, not in out.
        const RangeResult result = readTranslated(n, out, cur);
        // Good blocks before a failure lie in the translation buffer rather than in out, so none
        // are reported as handed over.
        lastReadGood_ = 0;
        return result;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "Exception in readBlocksImplCaller blk size translation: %s", {exceptionText(e)});
        return RangeResult::Failed;
    }
}

// Logical block i is held by physical block i, starting physicalBlockOfs bytes into it.
TDisk::RangeResult TDisk::readTranslated(uint32_t n, uint8_t* out, int64_t cur) {
    // GiveUp, unlike Failed, marks requests that no read of this size can serve, whatever the
    // device does.
    if (n > kMaxTranslatedBlocks) {
        log(LL_ERROR, "readBlocks - parameter mismatch!\\n");
        return RangeResult::GiveUp;
    }
    if (FAlignedTranslationBuf == nullptr) return RangeResult::GiveUp;
    uint64_t m = n;
    if (physicalBlockOfs != 0) {
        // With an offset, the last logical block runs into the next physical block, so one more
        // block is read; near the disk's end the count is cut to the blocks that remain.
        m = uint64_t{n} + 1;  // one physical block more
        const int64_t count = getBlockCount();
        if (cur + static_cast<int64_t>(m) >= count) m = static_cast<uint64_t>(count - cur);
    }
    // Every block read must fit the shared buffer (the extra block included), and every logical block
    // copied out must lie inside what was read.
    const uint64_t bytesRead = m * physicalBlockSize;
    // Example: with 2352-byte physical blocks, offset 16, 2048-byte logical blocks and n=4, m is
    // 5, so 11760 bytes are read and 3×2352+16+2048=9120 are used. When m is cut to 4 at the end,
    // 9408 bytes read still cover the 9120 used.
    const uint64_t bytesUsed = uint64_t{n - 1} * physicalBlockSize + physicalBlockOfs + blockSize;
    if (bytesRead > FAlignedTranslationBufSize || bytesUsed > bytesRead) {
        logf(LL_ERROR,
             "readBlocks - physicalBlockSize=%d * RangeCount=%d > FAlignedTranslationBufSize=%d. Use smaller "
             "block sizes.",
             {physicalBlockSize, m, FAlignedTranslationBufSize});
        return RangeResult::GiveUp;
    }
    if (!readBlocksImplCaller(static_cast<uint32_t>(m), FAlignedTranslationBuf, cur)) return RangeResult::Failed;
    const uint8_t* src = FAlignedTranslationBuf + physicalBlockOfs;
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(out, src, blockSize);
        out += blockSize;
        src += physicalBlockSize;
    }
    return RangeResult::Read;
}

// readBlocks: disk/read_blocks.cpp

bool TDisk::read(uint32_t size, void* buffer, int64_t offset) {
    if (buffer == nullptr) {
        log(LL_ERROR, "read parameter mismatch");
        return false;
    }
    const int64_t bsize = getBlockSize();
    const int64_t total = getBlockCount() * bsize;
    // The end is checked as offset > total−size, so offset+size itself is never computed and
    // cannot overflow.
    if (size > kMaxByteRead || offset < 0 || bsize <= 0 || offset > total - static_cast<int64_t>(size)) {
        logf(LL_ERROR, "incorrect parameters (ofs=%d, size=%d)", {offset, size});
        return false;
    }
    // One block at a time through the disk's own buffer, which grows for blocks larger than 4096 bytes.
    if (byteReadBuffer.size() < static_cast<size_t>(bsize)) byteReadBuffer.resize(static_cast<size_t>(bsize));
    // Example: offset 1000 and size 100 with 512-byte blocks read block 1 from byte 488 (24
    // bytes), then 76 bytes from the start of block 2.
    int64_t block = offset / bsize;
    uint32_t within = static_cast<uint32_t>(offset % bsize);
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    uint32_t remaining = size;
    // Only the bytes copied out of a zero-filled block count as handed over unreadable.
    const int64_t unreadableBefore = unreadableBytes_;
    int64_t unreadable = 0;
    // The destructor runs on every return, including a failed readBlocks. It replaces what the
    // block reads added to unreadableBytes_ with only the bytes actually copied out of blocks with
    // unreadable spans.
    struct Count {
        int64_t& counter;
        const int64_t& before;
        const int64_t& copied;
        ~Count() { counter = before + copied; }
    } count{unreadableBytes_, unreadableBefore, unreadable};
    while (remaining > 0) {
        if (!readBlocks(1, byteReadBuffer.data(), block)) return false;
        uint32_t n = std::min<uint32_t>(remaining, static_cast<uint32_t>(bsize) - within);
        // A non-empty lastUnreadable_ after readBlocks means this block came back zero-filled, so
        // its copied bytes count as unreadable.
        if (!lastUnreadable_.empty()) unreadable += n;
        std::memcpy(dst, byteReadBuffer.data() + within, n);
        dst += n;
        remaining -= n;
        within = 0;
        ++block;
    }
    return true;
}

// ---- Writing

bool TDisk::writeBlocks(uint32_t count, const void* buffer, int64_t startBlock) {
    if (filteredDisk) return filteredDisk->writeBlocks(count, buffer, startBlock);
    const int64_t diskBlocks = getBlockCount();
    // The end is checked as count > blocks−startBlock, so the sum startBlock+count is never
    // formed.
    if (startBlock < 0 || startBlock > diskBlocks || count > diskBlocks - startBlock) return false;
    if (physicalBlockSize != 0 && physicalBlockSize != blockSize) {
        log(LL_ERROR, "writeBlocks - feature not yet supported!");
        return false;
    }
    // One share of the read open is traded for the write open. With users>1, the close leaves
    // FLockCount>0 and open(true) reopens for write at the same count. With one user, the device
    // is closed and opened anew. With none, the disk is left open once for write.
    if (!openedForWrite) {
        const uint32_t users = FLockCount;
        close();
        if (!open(true)) {
            // The device cannot be opened for writing: the callers keep their read open.
            if (FLockCount > 0)
                FLockCount = users;
            else if (users > 0 && openImpl(false))
                FLockCount = users;
            return false;
        }
    }
    return writeBlocksImpl(count, buffer, startBlock);
}

bool TDisk::write(uint32_t, const void*, int64_t) { return false; }

void TDisk::finishWriteOperation() {
    if (filteredDisk) return filteredDisk->finishWriteOperation();
    finishWriteOperationImpl();
}

bool TDisk::PerformTestWrite() {
    std::vector<uint8_t> block;
    try {
        block.resize(static_cast<size_t>(std::max(getBlockSize(), 1)));
        if (!open(true)) {
            logf(LL_ERROR,
                 "Error opening disk \"%s (%s)\". Check that you have administrator privileges for writing to "
                 "destination disk.",
                 {getName(), FormatByteSize(static_cast<uint64_t>(getSize()))});
            return false;
        }
        const int64_t last = getBlockCount() - 1;
        logf(LL_INFO, "Performing test read an re-write operation on disk \"%s\" at block %d", {getName(), last});
        // The last block is read and written back unchanged, so a successful test leaves the
        // disk's contents as they were.
        if (!readBlocks(1, block.data(), last)) {
            logf(LL_ERROR, "Reading block %d failed", {last});
            return false;
        }
        if (!writeBlocks(1, block.data(), last)) {
            logf(LL_ERROR, "Writing block %d failed", {last});
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "Exception in TDisk.PerformTestWrite: %s", {exceptionText(e)});
        return false;
    }
}

// ---- Partitions

int32_t TDisk::getPartitionCount() const {
    return filteredDisk ? filteredDisk->getPartitionCount() : static_cast<int32_t>(partitions.size());
}

TDisk* TDisk::getPartition(int32_t index) const {
    if (filteredDisk) return filteredDisk->getPartition(index);
    // An index outside the list throws EBadIndex instead of returning null.
    if (index < 0 || static_cast<size_t>(index) >= partitions.size())
        throw EBadIndex("Bad index passed to vector get!");
    return partitions[static_cast<size_t>(index)].get();
}

TDisk* TDisk::findPartitionByID(const std::string& id) const {
    if (filteredDisk) return filteredDisk->findPartitionByID(id);
    for (const auto& p : partitions)
        if (p && p->getID() == id) return p.get();
    return nullptr;
}

// The partition is taken by reference: on success it is moved into the list, and on a duplicate ID
// or failure it stays with the caller, who frees it.
bool TDisk::addPartition(std::unique_ptr<TDisk>& partition) {
    if (filteredDisk) return filteredDisk->addPartition(partition);
    if (!partition) return false;
    // A partition is never physical, whatever the parser set.
    partition->setPhysical(false);
    const std::string id = partition->getID();
    logf(LL_INFO, "addPartition ID=%s", {id});
    if (findPartitionByID(id) != nullptr) {
        logf(LL_WARNING, "addPartition - partition already in list ID=%s", {id});
        return false;
    }
    // Only TPartition objects get a parent disk; other disks are stored as they are.
    if (auto* p = dynamic_cast<TPartition*>(partition.get())) p->setParentDisk(this);
    partitions.push_back(std::move(partition));
    return true;
}

void TDisk::clearPartitionList() {
    if (filteredDisk) return filteredDisk->clearPartitionList();
    log(LL_INFO, "TDisk.clearPartitionList");
    partitions.clear();
}

void TDisk::sortPartitionList() {
    if (filteredDisk) return filteredDisk->sortPartitionList();
    log(LL_INFO, "TDisk.sortPartitionList");
    auto firstBlockOf = [](const std::unique_ptr<TDisk>& d) {
        auto* p = dynamic_cast<const TPartition*>(d.get());
        // A disk that is not a TPartition sorts by its ParentBaseBlock, and stable_sort keeps
        // equal starts in the order they were added.
        return p != nullptr ? p->getFirstBlock() : d->ParentBaseBlock;
    };
    std::stable_sort(partitions.begin(), partitions.end(),
                     [&](const auto& a, const auto& b) { return firstBlockOf(a) < firstBlockOf(b); });
}
