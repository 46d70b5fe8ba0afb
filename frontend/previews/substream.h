#pragma once
// TSubStream: a read-only window on another stream that starts at an offset, so that a picture embedded in a
// file can be handed to a reader as if it began at position 0.
//
// The base stream is borrowed and must outlive the sub-stream. The sub-stream keeps no position of its own:
// its position is the base stream's minus the offset. Seeking from the beginning adds the offset; seeking from
// the current position or from the end is passed on unchanged. There are no bounds: positions before 0 may be
// reached, and the window ends where the base data ends, so its size is the base size minus the offset.
// Writes are refused.

#include <cstdint>

#include "foundation/stream.h"

class TSubStream : public TStream {
public:
    TSubStream(TStream& base, int64_t offset) : base_(base), offset_(offset) {}

    int64_t Read(void* buffer, int64_t count) override { return base_.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override;
    // The new position, or -1 when the base stream refuses.
    int64_t Seek(int64_t offset, int origin) override;

private:
    TStream& base_;
    int64_t offset_;
};
