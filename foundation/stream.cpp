/*
 * TStream builds its size and exact-length transfers on the virtual Read, Write and Seek.
 * TMemoryStream keeps its bytes in a vector, with a position that may lie past the end.
 */
#include "foundation/stream.h"

#include <algorithm>
#include <cstring>

int64_t TStream::Size() {
    int64_t pos = Seek(0, soFromCurrent);
    int64_t size = Seek(0, soFromEnd);
    // Restores the caller's position after measuring.
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || position_ >= Size()) return 0;
    int64_t n = std::min(count, Size() - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || position_ < 0) return 0;
    int64_t end = position_ + count;
    // Writing past the end grows the vector; a gap before the position is filled with zero bytes.
    if (end > Size()) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
    int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position_ : Size();
    int64_t pos = base + offset;
    // A negative target fails and leaves the position unchanged; a target past the end is
    // accepted.
    if (pos < 0) return -1;
    position_ = pos;
    return pos;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) return;
    data_.resize(static_cast<size_t>(newSize));
    if (position_ > newSize) position_ = newSize;
}
