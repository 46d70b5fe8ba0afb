/*
 * Forwards reads, refuses writes and shifts beginning-based seeks by the offset.
 */
#include "frontend/previews/substream.h"

int64_t TSubStream::Write(const void* buffer, int64_t count) {
    (void)buffer;
    (void)count;
    return 0;
}

int64_t TSubStream::Seek(int64_t offset, int origin) {
    int64_t target = offset;
    // An overflowing sum answers -1 without touching the base.
    if (origin == soFromBeginning && __builtin_add_overflow(offset, offset_, &target)) return -1;
    int64_t result = base_.Seek(target, origin);
    return result < 0 ? -1 : result - offset_;
}
