#pragma once
// TDiskStream: a read-only stream over a whole disk, for readers that take their structures by byte position.
// The stream holds one open of the disk from its creation to its end; its size is the disk's size, reads are
// clipped to it and writes do nothing.

#include <cstdint>

#include "foundation/stream.h"

class TDisk;

class TDiskStream : public TStream {
public:
    explicit TDiskStream(TDisk* disk);
    ~TDiskStream() override;

    // Up to count bytes at the position, clipped to the disk's end; 0 when nothing could be read (the position
    // then stays). Block-aligned requests are read as whole blocks, others through the disk's byte read.
    int64_t Read(void* buffer, int64_t count) override;
    // Writes nothing.
    int64_t Write(const void* buffer, int64_t count) override;
    // Moves to a target inside 0 .. size and returns it; a target outside leaves the position and returns -1.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() override;

    TDisk* disk() const { return disk_; }

private:
    TDisk* disk_;
    int64_t position_ = 0;
    bool opened_ = false;
};
