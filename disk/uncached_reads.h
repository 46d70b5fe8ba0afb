#pragma once
// TUncachedReads: the reads of a block device that go around the system's page cache (O_DIRECT), for the disk
// kinds whose device sits behind that cache. The cache reads ahead and in whole pages (or larger folios), so a
// good sector beside a bad one fails with it there, and a read through it that meets a failing area makes the
// device try each page of it within the one call; a read of this kind asks the device for exactly the sectors it
// names. Such a read wants its offset, length and buffer aligned to the device's sector size: a caller's buffer
// that is not goes through a bounce buffer.
//
// A request is read in pieces of at most what the device takes in one command (BLKSECTGET): each piece reaches
// the device as one command, which stops at its first failing sector, and the first piece that fails ends the
// request.
//
// While the owner says the drive reads well, a read that follows the one before it on the device starts a stream
// of reads ahead: a thread of the reads' own reads the bytes behind it, in windows of its size (at most 8 MiB), a
// few windows ahead of the caller, piece by piece, while the caller works with the bytes it got; each next read of
// the stream takes its window (waiting for it where it is still being read) and reads itself what the window did
// not get. The stream stops at its first failing piece. So no request waits on more than two failing commands (the
// stream's and its own), however large it is. Any other read, a read while the drive fails, a write and the close
// end the stream and drop what it read (after a read of it in progress).
//
// Each piece a read gets, of its own or of the window it waits for, tells the operation of the calling thread how far
// the read came (NoteBytesRead, disk/read_cancel.h).
//
// Careful reading asks for one block at a time. So that a careful pass over a failing request does not cost the
// drive one read per sector, such a block comes from a chunk of 32 KiB read from that block on (or, for the block
// just before the chunk held, a reader going backwards, the chunk that ends at it) and held until the next chunk;
// only where a chunk fails is each of its blocks read alone, so a block is reported unreadable only when its own
// read fails.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/block_device_io.h"

class TBaseObject;

class TUncachedReads {
  public:
    // owner: the disk whose log lines these reads write.
    explicit TUncachedReads(const TBaseObject& owner);
    ~TUncachedReads();
    TUncachedReads(const TUncachedReads&) = delete;
    TUncachedReads& operator=(const TUncachedReads&) = delete;

    // Opens the device node for uncached reads, once; false when it cannot be opened so (logged once; it is not
    // tried again) or when the reads were refused (refuse).
    bool open(const std::string& devicePath);
    // Closes the handle and forgets the held chunk; a later open opens it again.
    void close();
    // The device opens for uncached reads but refuses their form (EINVAL): closed, and never opened again.
    void refuse(const std::string& devicePath);

    // Exactly bytes at offset (multiples of unit, the device's sector size), piece by piece (see the top); false
    // with an errno value in error. readAhead: the drive reads well (see the top).
    bool read(void* buffer, uint64_t bytes, int64_t offset, uint64_t unit, int& error, bool readAhead = false);
    // One block of unit bytes of careful reading (see the top). blocksLeft: the blocks of unit bytes from this
    // one to the device's end that a chunk may take; 1 where a chunk must not be read (a device block that is
    // not one logical block).
    bool readCareful(void* buffer, int64_t block, uint64_t unit, int64_t blocksLeft, int& error);
    // Forgets the held chunk and what was read ahead (the device was written to).
    void forgetCarefulChunk();
    // One unit at offset straight from the device, whatever is held or read ahead (which stay as they are): whether
    // the device still gives it. False also when the handle is not open (error EBADF).
    bool readAgain(int64_t offset, uint64_t unit, int& error);
    bool isOpen() const { return handle_ != kInvalidNativeHandle; }
    // Whether the last read or readCareful asked the device; false when it was served whole from the held chunk or
    // from what was read ahead.
    bool lastReadReachedDevice() const { return reachedDevice_; }
    // After a read that failed: the bytes from its offset on that it had put into the buffer (what the stream had
    // read ahead of it and the pieces before the one that failed); 0 after any other read.
    uint64_t goodBytesOfFailedRead() const { return goodBytes_; }
    // Every read of the device that failed so far, those of the stream read ahead included.
    uint64_t failedDeviceReads() const { return failedReads_.load(); }

  private:
    static constexpr size_t BounceSize = 1048576;
    static constexpr size_t CarefulBytes = 32768;
    // The piece where the device does not tell what it takes in one command.
    static constexpr uint32_t DefaultPieceBytes = 131072;

    static constexpr uint64_t MaxReadAheadBytes = 8388608;

    class ReadAhead;

    // The next piece of a read of left bytes: at most the device's command, in whole units.
    uint64_t pieceOf(uint64_t left, uint64_t unit) const;
    // The stream's window for a read of bytes at offset, to out (how many bytes); a read the stream does not
    // serve ends it.
    uint64_t takeReadAhead(uint8_t* out, uint64_t bytes, int64_t offset);
    void endReadAhead();
    void countFailure(int error);

    const TBaseObject& owner_;
    NativeHandle handle_ = kInvalidNativeHandle;
    bool refused_ = false;
    uint32_t maxTransfer_ = DefaultPieceBytes;
    uint8_t* bounce_ = nullptr;  // AllocPages, BounceSize bytes
    // The last chunk read whole (its blocks, AllocPages CarefulBytes), and the last that failed.
    uint8_t* careful_ = nullptr;
    int64_t carefulFirst_ = 0;
    int64_t carefulCount_ = 0;
    int64_t failedChunkFirst_ = -1;
    int64_t failedChunkLast_ = -1;
    // Where the last read that succeeded ended (-1: none), and the device's size (0: not known).
    int64_t lastEnd_ = -1;
    int64_t deviceBytes_ = 0;
    std::atomic<uint64_t> failedReads_{0};
    std::unique_ptr<ReadAhead> ahead_;  // after failedReads_, which it counts into
    bool reachedDevice_ = true;
    uint64_t goodBytes_ = 0;
};

// The read-ahead of a handle that reads a drive through the page cache (one that cannot be read around it): off from
// the first read that fails (the system would read ahead into the failing area by itself) until the drive reads in
// bulk again.
class TCachedReadAhead {
  public:
    void readFailed(NativeHandle handle);
    // inBulk: the owner reads in bulk (the drive reads well).
    void readWell(NativeHandle handle, bool inBulk);
    // The handle was closed.
    void forget() { off_ = false; }

  private:
    bool off_ = false;
};
