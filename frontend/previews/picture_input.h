#pragma once
// TPictureInput: the readers' way into their stream. It reads ahead through one window of 64 KiB and keeps a
// position of its own, so byte-by-byte parsing costs no system call per byte and a reader never holds more of
// the data than the window. Every refill seeks the stream first: several inputs may take turns on one stream.
//
// Positions are the stream's own (absolute); the stream's size is asked once, on first need. Short reads at
// the end of the data are the caller's to judge; the exact reads raise EReadError "Stream read error".

#include <cstdint>
#include <memory>

#include "foundation/stream.h"

class TPictureInput {
public:
    // Starts at the stream's current position.
    explicit TPictureInput(TStream& stream);
    TPictureInput(const TPictureInput&) = delete;
    TPictureInput& operator=(const TPictureInput&) = delete;

    int64_t position() const { return position_; }
    // The stream's size (0 when the stream cannot tell).
    int64_t size();
    // The bytes from the position to the end of the data (0 when the position lies behind it).
    int64_t bytesLeft();
    bool atEnd() { return position_ >= size(); }

    // Moves the position; no bounds (reads outside the data return nothing).
    void seek(int64_t position) { position_ = position; }
    void skip(int64_t count) { position_ += count; }
    // Puts the stream itself at this input's position (for a caller that goes on reading the stream).
    void syncStream();

    // Up to count bytes; the number read.
    int64_t read(void* buffer, int64_t count);
    // Exactly count bytes, else EReadError "Stream read error" (the position then stands where the data ended).
    void readExact(void* buffer, int64_t count);
    // One byte; false at the end of the data.
    bool readByte(uint8_t& value);

    uint8_t readU8();
    uint16_t readLe16();
    uint32_t readLe32();
    uint16_t readBe16();
    uint32_t readBe32();
    uint16_t read16(bool bigEndian) { return bigEndian ? readBe16() : readLe16(); }
    uint32_t read32(bool bigEndian) { return bigEndian ? readBe32() : readLe32(); }

private:
    bool fill();

    static constexpr int64_t kWindow = 64 * 1024;
    TStream& stream_;
    std::unique_ptr<uint8_t[]> window_;
    int64_t windowStart_ = 0;
    int64_t windowLength_ = 0;
    int64_t position_ = 0;
    int64_t size_ = -1;
};
