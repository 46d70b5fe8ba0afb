#pragma once
// TMemoryDisk: a block device over a byte vector, for tests of everything that reads or writes disks.
//
// - Content: by default every byte is PatternByte(its device offset), so a test can tell which bytes it got;
//   or the disk is built over given bytes (an image made by a tool, a hand-built sector).
// - Device blocks: the store is laid out in physical blocks when a physical block size is set (raw optical
//   sectors: CreateRawOptical), in logical blocks otherwise; readBlocksImpl and writeBlocksImpl transfer
//   whole device blocks like a real device.
// - Faults: blocks can be made to fail persistently (failBlocks), the next device reads can be made to fail
//   whatever they touch (failNextReads), a block can make the read raise (throwOnBlock), writes and opens can
//   be made to fail. A failed device read fills its buffer with failureFill (0xEE, like the junk a failing
//   device leaves), so code that uses the bytes of a failed read shows it; failed reads add one read error.
//   The medium can go away (goAwayAt): from the first read at or behind a block on, every read fails; or after a
//   number of device reads (goAwayAfterReads): every read behind them fails. A block read again straight from the
//   device (readAgain) reads unless it fails or the medium is gone.
// - Counters: every primitive call is counted and every device read is logged as (start block, count, ok);
//   the reads that the base marks as reads around the system's cache are logged once more apart.
// - Strictness: reads and writes on a device that is not open fail and are counted in closedAccesses, so a
//   test catches a missing open; setRequireOpen(false) lifts that.

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "disk/disk.h"

class TMemoryDisk : public TDisk {
public:
    struct DeviceRead {
        int64_t startBlock;
        uint32_t count;
        bool ok;
        bool operator==(const DeviceRead&) const = default;
        friend void PrintTo(const DeviceRead& r, std::ostream* os) {
            *os << "{" << r.startBlock << ", " << r.count << ", " << (r.ok ? "ok" : "failed") << "}";
        }
    };
    struct Calls {
        int openImpl = 0;          // every openImpl call
        int openImplForWrite = 0;  // those asking for writing
        int closeImpl = 0;
        int reads = 0;             // readBlocksImpl calls
        int failedReads = 0;
        int writes = 0;            // writeBlocksImpl calls
        int failedWrites = 0;
        int closedAccesses = 0;    // reads or writes while the device was closed
        int64_t blocksRead = 0;    // device blocks transferred by successful reads
        int readsAgain = 0;        // readAgain calls
    };

    // A patterned disk of blockCount blocks of blockSize bytes.
    explicit TMemoryDisk(int64_t blockCount, uint32_t blockSize = 512, const char* className = "TMemoryDisk");
    // A disk over the given bytes; a partial last block is kept in the store but not counted.
    explicit TMemoryDisk(std::vector<uint8_t> bytes, uint32_t blockSize = 512,
                         const char* className = "TMemoryDisk");
    // A patterned raw optical medium: sectors of 2352 bytes presenting 2048-byte blocks 16 bytes in.
    static std::unique_ptr<TMemoryDisk> CreateRawOptical(int64_t sectors);

    // The byte that a patterned disk holds at a device offset, and a run of them.
    static uint8_t PatternByte(uint64_t offset);
    static std::vector<uint8_t> Pattern(uint64_t offset, size_t size);

    std::vector<uint8_t>& bytes() { return store_; }
    const std::vector<uint8_t>& bytes() const { return store_; }
    // Bytes per device block: the physical block size when one is set, else the block size.
    uint32_t deviceBlockSize() const;
    // The store's bytes of one logical block as a reader of this disk should see them.
    std::vector<uint8_t> expectedBlock(int64_t block) const;

    void setDevicePath(const std::string& path) { TDisk::setDevicePath(path); }
    void setMountPoint(const std::string& path) { TDisk::setMountPoint(path); }

    // ---- Faults
    void failBlocks(int64_t first, int64_t last);
    void healBlocks(int64_t first, int64_t last);
    void failNextReads(int n) { failNextReads_ = n; }
    void throwOnBlock(int64_t block) { throwOnBlock_ = block; }
    void failWriteBlocks(int64_t first, int64_t last);
    // why: what the disk says about a refused open for writing (getWriteRefusal).
    void failOpen(bool forRead, bool forWrite, std::string why = std::string()) {
        failOpenRead_ = forRead;
        failOpenWrite_ = forWrite;
        writeRefusal_ = std::move(why);
    }
    // Byte written over the buffer of a failed read; -1 leaves the buffer untouched.
    void setFailureFill(int fill) { failureFill_ = fill; }
    void setRequireOpen(bool require) { requireOpen_ = require; }
    // The medium goes away at the first device read that reaches the block (0: at once).
    void goAwayAt(int64_t block) { goesAwayAt_ = block; }
    // The medium goes away behind the next n device reads (readBlocksImpl calls; 0: at once).
    void goAwayAfterReads(int n) { readsBeforeGoing_ = n; }
    bool gone() const { return gone_; }

    // ---- Observation
    const Calls& calls() const { return calls_; }
    const std::vector<DeviceRead>& readLog() const { return readLog_; }
    // The device reads that the base marked as reads around the system's cache (readsBypassCache).
    const std::vector<DeviceRead>& uncachedLog() const { return uncachedLog_; }
    void resetCounters() {
        calls_ = Calls{};
        readLog_.clear();
        uncachedLog_.clear();
    }
    bool deviceOpen() const { return deviceOpen_; }
    bool deviceOpenForWrite() const { return deviceOpen_ && openedForWrite; }

    bool openImpl(bool forWrite) override;
    void closeImpl() override;
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;
    std::optional<bool> readAgain(int64_t block) override;

private:
    bool touchesFailing(int64_t first, uint32_t count) const;

    std::vector<uint8_t> store_;
    std::set<int64_t> failing_;
    std::set<int64_t> failingWrites_;
    int failNextReads_ = 0;
    int64_t throwOnBlock_ = -1;
    bool failOpenRead_ = false;
    bool failOpenWrite_ = false;
    std::string writeRefusal_;
    int failureFill_ = 0xEE;
    bool requireOpen_ = true;
    bool deviceOpen_ = false;
    int64_t goesAwayAt_ = -1;
    int readsBeforeGoing_ = -1;
    bool gone_ = false;
    Calls calls_;
    std::vector<DeviceRead> readLog_;
    std::vector<DeviceRead> uncachedLog_;
};
