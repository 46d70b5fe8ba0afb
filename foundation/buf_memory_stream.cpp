/*
 * Reads copy bytes from the caller's buffer at a 64-bit position that seek may set anywhere;
 * readBuffer turns a short read into an exception.
 */
#include "foundation/buf_memory_stream.h"

#include <cstring>

#include "foundation/exceptions.h"

TBufMemoryStream::TBufMemoryStream(const void* buffer, int32_t size)
    : memory_(static_cast<const uint8_t*>(buffer)), size_(buffer != nullptr && size > 0 ? size : 0) {}

int32_t TBufMemoryStream::read(void* buffer, int32_t count) {
    // A position outside [0, size) gives 0 bytes and leaves the buffer untouched.
    if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
    int64_t n = size_ - position_;
    if (n > count) n = count;
    std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
}

void TBufMemoryStream::readBuffer(void* buffer, int32_t count) {
    if (count != 0 && read(buffer, count) != count) throw EReadError("Stream read error");
}

int64_t TBufMemoryStream::seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
    int64_t target;
    // When base + offset would overflow, the position stays where it was and is returned
    // unchanged.
    if (!__builtin_add_overflow(base, offset, &target)) position_ = target;
    return position_;
}
