/*
 * Serves reads from a 64 KiB copy of the stream and keeps its own position. fill reloads the
 * window at that position; read copies from the window, refilling it or going past it; the
 * fixed-size readers build on readExact and the byte-order helpers. The stream is sought before
 * every refill or direct read, so its own position is never relied on between calls; syncStream
 * hands that position back to a caller.
 */
#include "frontend/previews/picture_input.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
#include "foundation/exceptions.h"

TPictureInput::TPictureInput(TStream& stream) : stream_(stream), window_(new uint8_t[kWindow]) {
    // A negative stream position is taken as 0.
    position_ = std::max<int64_t>(stream.Position(), 0);
}

int64_t TPictureInput::size() {
    // A negative answer is stored as 0, so the stream is asked only once.
    if (size_ < 0) size_ = std::max<int64_t>(stream_.Size(), 0);
    return size_;
}

int64_t TPictureInput::bytesLeft() {
    return std::max<int64_t>(size() - position_, 0);
}

void TPictureInput::syncStream() {
    stream_.Seek(position_, soFromBeginning);
}

// Loads the window at the position; false when no byte is there.
bool TPictureInput::fill() {
    windowStart_ = position_;
    windowLength_ = 0;
    // A failed seek or a negative position leaves the window empty, so the next read tries fill
    // again.
    if (position_ < 0 || stream_.Seek(position_, soFromBeginning) != position_) return false;
    windowLength_ = std::max<int64_t>(stream_.Read(window_.get(), kWindow), 0);
    return windowLength_ > 0;
}

int64_t TPictureInput::read(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        int64_t offset = position_ - windowStart_;
        // This test also catches a seek() that moved the position outside the loaded window.
        if (offset < 0 || offset >= windowLength_) {
            // A large read past the window goes straight to the stream.
            if (count - done >= kWindow) {
                // The loop ends after this direct read whatever it returns, so a short read here
                // is final.
                if (position_ < 0 || stream_.Seek(position_, soFromBeginning) != position_) break;
                int64_t n = std::max<int64_t>(stream_.Read(out + done, count - done), 0);
                position_ += n;
                done += n;
                break;
            }
            // A failed fill ends the read with what was copied so far.
            if (!fill()) break;
            offset = 0;
        }
        // Example: window at 0 holding 65536 bytes, position 65530, count 10: 6 bytes come from
        // the window; the other 4 are fewer than kWindow, so the window is refilled at 65536.
        int64_t n = std::min(count - done, windowLength_ - offset);
        std::memcpy(out + done, window_.get() + offset, static_cast<size_t>(n));
        position_ += n;
        done += n;
    }
    return done;
}

void TPictureInput::readExact(void* buffer, int64_t count) {
    // A count of zero or less reads nothing and raises nothing.
    if (count > 0 && read(buffer, count) != count) throw EReadError("Stream read error");
}

bool TPictureInput::readByte(uint8_t& value) {
    int64_t offset = position_ - windowStart_;
    if (offset >= 0 && offset < windowLength_) {
        value = window_[static_cast<size_t>(offset)];
        ++position_;
        return true;
    }
    return read(&value, 1) == 1;
}

uint8_t TPictureInput::readU8() {
    uint8_t b;
    if (!readByte(b)) throw EReadError("Stream read error");
    return b;
}

uint16_t TPictureInput::readLe16() {
    uint8_t b[2];
    readExact(b, 2);
    return Le16(b);
}

uint32_t TPictureInput::readLe32() {
    uint8_t b[4];
    readExact(b, 4);
    return Le32(b);
}

uint16_t TPictureInput::readBe16() {
    uint8_t b[2];
    readExact(b, 2);
    return Be16(b);
}

uint32_t TPictureInput::readBe32() {
    uint8_t b[4];
    readExact(b, 4);
    return Be32(b);
}
