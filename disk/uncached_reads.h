#pragma once
// TUncachedReads: the reads of a block device that go around the system's page cache (O_DIRECT), for the disk
// kinds whose device sits behind that cache. The cache reads ahead and in whole pages (or larger folios), so a
// good sector beside a bad one fails with it there; a read of this kind asks the device for exactly the sectors
// it names. Such a read wants its offset, length and buffer aligned to the device's sector size: a caller's
// buffer that is not goes through a bounce buffer.
//
// Careful reading asks for one block at a time. So that a careful pass over a failing request does not cost the
// drive one read per sector, such a block comes from a chunk of 32 KiB read from that block on and held until
// the next chunk; only where a chunk fails is each of its blocks read alone, so a block is reported unreadable
// only when its own read fails.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/block_device_io.h"

class TBaseObject;

class TUncachedReads {
  public:
    // owner: the disk whose log lines these reads write.
    explicit TUncachedReads(const TBaseObject& owner) : owner_(owner) {}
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

    // Exactly bytes at offset (multiples of unit, the device's sector size); false with an errno value in error.
    bool read(void* buffer, uint64_t bytes, int64_t offset, uint64_t unit, int& error);
    // One block of unit bytes of careful reading (see the top). blocksLeft: the blocks of unit bytes from this
    // one to the device's end that a chunk may take; 1 where a chunk must not be read (a device block that is
    // not one logical block).
    bool readCareful(void* buffer, int64_t block, uint64_t unit, int64_t blocksLeft, int& error);
    void forgetCarefulChunk();

  private:
    static constexpr size_t BounceSize = 1048576;
    static constexpr size_t CarefulBytes = 32768;

    const TBaseObject& owner_;
    NativeHandle handle_ = kInvalidNativeHandle;
    bool refused_ = false;
    uint8_t* bounce_ = nullptr;  // AllocPages, BounceSize bytes
    // The last chunk read whole (its blocks, AllocPages CarefulBytes), and the last that failed.
    uint8_t* careful_ = nullptr;
    int64_t carefulFirst_ = 0;
    int64_t carefulCount_ = 0;
    int64_t failedChunkFirst_ = -1;
    int64_t failedChunkLast_ = -1;
};
