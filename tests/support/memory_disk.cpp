/*
 * Implements an in-memory disk whose device primitives copy to and from a byte vector addressed in
 * device blocks. Each primitive first counts itself in calls_, then settles ok through a chain of
 * checks in a fixed order: open state, range, injected failures, loss of the medium and failing
 * blocks. Only then does it copy. Reads are logged whether they succeed or not, and failed reads
 * and writes each add one read error through the base.
 */
#include "tests/support/memory_disk.h"

#include <algorithm>
#include <cstring>

#include "foundation/exceptions.h"

TMemoryDisk::TMemoryDisk(int64_t blockCount, uint32_t blockSize, const char* className)
    : TDisk(className), store_(static_cast<size_t>(blockCount) * blockSize) {
    setBlockSize(blockSize);
    this->blockCount = blockCount;
    for (size_t i = 0; i < store_.size(); ++i) store_[i] = PatternByte(i);
    name = "memory disk";
    devicePath = "memory";
}

TMemoryDisk::TMemoryDisk(std::vector<uint8_t> bytes, uint32_t blockSize, const char* className)
    : TDisk(className), store_(std::move(bytes)) {
    setBlockSize(blockSize);
    // Integer division drops a trailing partial block; 1300 bytes at 512 give 2 blocks.
    this->blockCount = static_cast<int64_t>(store_.size() / blockSize);
    name = "memory disk";
    devicePath = "memory";
}

std::unique_ptr<TMemoryDisk> TMemoryDisk::CreateRawOptical(int64_t sectors) {
    // Built with 2352-byte blocks so the store's size matches the physical sector size set next.
    auto disk = std::make_unique<TMemoryDisk>(sectors, 2352);
    disk->setPhysicalBlockSize(2352);
    disk->setDiskType(dtCD_DVD);
    return disk;
}

uint8_t TMemoryDisk::PatternByte(uint64_t offset) {
    // Differs between neighbouring bytes, between the same byte of neighbouring 512-byte blocks and of
    // neighbouring 128 KiB areas.
    return static_cast<uint8_t>(offset * 7 + (offset >> 9) * 13 + (offset >> 17) * 101 + 1);
}

std::vector<uint8_t> TMemoryDisk::Pattern(uint64_t offset, size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = PatternByte(offset + i);
    return out;
}

uint32_t TMemoryDisk::deviceBlockSize() const { return physicalBlockSize != 0 ? physicalBlockSize : blockSize; }

std::vector<uint8_t> TMemoryDisk::expectedBlock(int64_t block) const {
    // A logical block starts physicalBlockOfs bytes into its device block and spans blockSize
    // bytes.
    const size_t start = static_cast<size_t>(block) * deviceBlockSize() + physicalBlockOfs;
    return std::vector<uint8_t>(store_.begin() + static_cast<std::ptrdiff_t>(start),
                                store_.begin() + static_cast<std::ptrdiff_t>(start + blockSize));
}

void TMemoryDisk::failBlocks(int64_t first, int64_t last) {
    // Ranges are inclusive; first > last changes nothing.
    for (int64_t b = first; b <= last; ++b) failing_.insert(b);
}

void TMemoryDisk::healBlocks(int64_t first, int64_t last) {
    for (int64_t b = first; b <= last; ++b) failing_.erase(b);
}

void TMemoryDisk::failWriteBlocks(int64_t first, int64_t last) {
    for (int64_t b = first; b <= last; ++b) failingWrites_.insert(b);
}

bool TMemoryDisk::touchesFailing(int64_t first, uint32_t count) const {
    // lower_bound finds the first failing block at or after first. Example: failing {10}, first 8,
    // count 3: 10 < 11, so true.
    auto it = failing_.lower_bound(first);
    return it != failing_.end() && *it < first + static_cast<int64_t>(count);
}

bool TMemoryDisk::openImpl(bool forWrite) {
    ++calls_.openImpl;
    if (forWrite) ++calls_.openImplForWrite;
    // A refused write open hands the configured reason to the base before failing; a refused read
    // open sets none.
    if (forWrite ? failOpenWrite_ : failOpenRead_) {
        if (forWrite) setWriteRefusal(writeRefusal_);
        return false;
    }
    deviceOpen_ = true;
    openedForWrite = forWrite;
    return true;
}

void TMemoryDisk::closeImpl() {
    ++calls_.closeImpl;
    deviceOpen_ = false;
    openedForWrite = false;
}

bool TMemoryDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    ++calls_.reads;
    const uint64_t unit = deviceBlockSize();
    const uint64_t bytes = uint64_t{count} * unit;
    bool ok = true;
    if (requireOpen_ && !deviceOpen_) {
        ++calls_.closedAccesses;
        ok = false;
    }
    // The read is logged and counted as failed before the throw, but it adds no read error and
    // fills no buffer.
    if (ok && throwOnBlock_ >= startBlock && throwOnBlock_ < startBlock + static_cast<int64_t>(count)) {
        readLog_.push_back({startBlock, count, false});
        ++calls_.failedReads;
        throw EReadError("simulated device exception");
    }
    if (ok && (startBlock < 0 || static_cast<uint64_t>(startBlock) * unit + bytes > store_.size())) ok = false;
    if (ok && failNextReads_ > 0) {
        --failNextReads_;
        ok = false;
    }
    // Loss is sticky: nothing here clears gone_, and the read that reaches goesAwayAt_ fails
    // itself.
    if (ok && goesAwayAt_ >= 0 && startBlock + static_cast<int64_t>(count) > goesAwayAt_) gone_ = true;
    // -1 disables the countdown. It runs on every call, failed ones included; with 2, reads 1 and
    // 2 pass and read 3 is gone.
    if (readsBeforeGoing_ == 0) gone_ = true;
    if (readsBeforeGoing_ > 0) --readsBeforeGoing_;
    if (gone_) ok = false;
    if (ok && touchesFailing(startBlock, count)) ok = false;
    readLog_.push_back({startBlock, count, ok});
    if (readsBypassCache()) uncachedLog_.push_back({startBlock, count, ok});
    if (!ok) {
        ++calls_.failedReads;
        addReadErrors(1);
        // A fill of -1 leaves the buffer untouched.
        if (failureFill_ >= 0) std::memset(buffer, failureFill_, bytes);
        return false;
    }
    std::memcpy(buffer, store_.data() + static_cast<size_t>(startBlock) * unit, bytes);
    calls_.blocksRead += count;
    return true;
}

std::optional<bool> TMemoryDisk::readAgain(int64_t block) {
    ++calls_.readsAgain;
    // Only loss of the medium and persistent failing blocks decide; failNextReads, open state and
    // range are not consulted.
    return !gone_ && !touchesFailing(block, 1);
}

bool TMemoryDisk::writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) {
    ++calls_.writes;
    const uint64_t unit = deviceBlockSize();
    const uint64_t bytes = uint64_t{count} * unit;
    bool ok = true;
    // A write needs the device opened for writing, not merely open.
    if (requireOpen_ && !(deviceOpen_ && openedForWrite)) {
        ++calls_.closedAccesses;
        ok = false;
    }
    if (ok && (startBlock < 0 || static_cast<uint64_t>(startBlock) * unit + bytes > store_.size())) ok = false;
    if (ok) {
        auto it = failingWrites_.lower_bound(startBlock);
        if (it != failingWrites_.end() && *it < startBlock + static_cast<int64_t>(count)) ok = false;
    }
    if (!ok) {
        ++calls_.failedWrites;
        addReadErrors(1);
        return false;
    }
    std::memcpy(store_.data() + static_cast<size_t>(startBlock) * unit, buffer, bytes);
    return true;
}
