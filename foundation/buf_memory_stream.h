#pragma once
// TBufMemoryStream: a read-only stream over a buffer that the caller owns. The stream neither copies nor frees
// the buffer, which must outlive it; reads stay within the size given at creation.

#include <cstdint>

class TBufMemoryStream {
public:
    enum SeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

    // A negative size or a null buffer gives an empty stream.
    TBufMemoryStream(const void* buffer, int32_t size);

    const void* memory() const { return memory_; }
    int64_t size() const { return size_; }
    int64_t position() const { return position_; }
    void setPosition(int64_t pos) { seek(pos, soBeginning); }

    // Copies up to count bytes from the position on and advances; returns the number of bytes copied (0 outside
    // the buffer, or for a count below 1).
    int32_t read(void* buffer, int32_t count);
    // Reads exactly count bytes; raises EReadError "Stream read error" when fewer are left.
    void readBuffer(void* buffer, int32_t count);
    // Moves the position and returns it. The position may lie before the start or behind the end; reads
    // there return 0.
    int64_t seek(int64_t offset, SeekOrigin origin);

private:
    const uint8_t* memory_;
    int64_t size_;
    int64_t position_ = 0;
};
