#pragma once
// TDiskDataStream: the engine's cached disk as one read-only stream of bytes, positioned by absolute byte
// offsets. Reads and gets go through the cache's getOfsData, so a range inside one cache line costs no copy:
// the pointer getData returns may be the cache line itself, valid only until the next read or get of this
// stream, and never written.

#include <cstdint>
#include <memory>
#include <vector>

#include "carving/data_stream.h"

class TCachedDisk;
class TDataBlock;

class TDiskDataStream : public TDataStream {
public:
    // Over the disk (not owned, not opened here: the engine has opened it); position 0.
    explicit TDiskDataStream(TCachedDisk* disk);
    ~TDiskDataStream() override;

    // The disk's size in bytes.
    int64_t Size() override;
    // New position: offset (from the beginning), position + offset (from the current position) or
    // size - offset (from the end). A position below 0 or beyond the size, or another origin, answers -1 and
    // leaves the position; a position equal to the size is allowed.
    int64_t Seek(int64_t offset, int origin) override;
    int32_t doRead(void* buffer, int32_t count) override;
    const uint8_t* doGetData(int32_t count) override;
    // The disk's lock-counted open and close.
    bool open(bool forWrite) override;
    void close() override;

    // From now on, reads of bytes at or behind the disk offset from stop at the first block that cannot be had
    // (TCachedDisk::getOfsDataReadable): they never wait on careful reading of a failing area, a block delivered
    // as zeros counts as one that cannot be had, and once such a block is met, no read of it or of the bytes
    // behind it is asked of the disk again. -1 ends that (the default).
    void stopAtUnreadableFrom(int64_t from);
    // The disk offset of the first block that could not be had behind that offset; -1 while none was met.
    int64_t firstUnreadable() const { return firstUnreadable_; }
    // count bytes at a disk offset as reads and gets of this stream take them (the position stays): the memory is
    // valid until the next read, get or view of this stream. False when they cannot be had.
    bool view(uint32_t count, int64_t offset, const uint8_t*& bytes);

private:
    TCachedDisk* disk_;
    std::unique_ptr<TDataBlock> dataBlock_;
    std::unique_ptr<TDataBlock> tail_;
    std::vector<uint8_t> joined_;
    int64_t position_ = 0;
    int64_t stopFrom_ = -1;
    int64_t firstUnreadable_ = -1;
};
