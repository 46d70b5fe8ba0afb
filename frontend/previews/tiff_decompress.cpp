/*
 * Hands out a strip's bytes through TTiffStripBytes, which reads what the data holds through its
 * own TPictureInput and pads with zeros up to the stated byte count. The bytes are decoded as TIFF
 * LZW or PackBits into the caller's vector until `need` bytes are produced. The LZW decoder keeps
 * its code table in fixed arrays, rebuilds each string backwards along prefix links and raises on
 * any code outside the table.
 */
#include "frontend/previews/tiff_decompress.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "frontend/previews/fp_image.h"

TTiffStripBytes::TTiffStripBytes(TStream& stream, int64_t position, int64_t available, uint32_t byteCount)
    : input_(stream), available_(std::clamp<int64_t>(available, 0, byteCount)), length_(byteCount) {
    input_.seek(position);
}

bool TTiffStripBytes::next(uint8_t& value) {
    if (done_ >= length_) return false;
    // A read that fails within the available range also gives a zero.
    if (done_ >= available_ || !input_.readByte(value)) value = 0;
    ++done_;
    return true;
}

int64_t TTiffStripBytes::read(uint8_t* out, int64_t count) {
    count = std::clamp<int64_t>(count, 0, length_ - done_);
    // Example: length 100, done 90, available 95, count 20: count becomes 10, 5 bytes are read and
    // 5 zeros follow; any shortfall of the read is zeroed too.
    int64_t real = std::clamp<int64_t>(available_ - done_, 0, count);
    int64_t got = input_.read(out, real);
    std::memset(out + got, 0, static_cast<size_t>(count - got));
    done_ += count;
    return count;
}

namespace {

// The longest string an entry may hold, and the table size at which the code space is used up (code 4094
// assigned).
constexpr int64_t kMaxStringLength = 100000000;
constexpr int32_t kMaxEntries = 3837;

class TiffLzw {
public:
    TiffLzw(TTiffStripBytes& in, std::vector<uint8_t>& out) : in_(in), out_(out) {}

    void run(int64_t need) {
        int32_t previous = -1;
        while (static_cast<int64_t>(out_.size()) < need) {
            int32_t code = readCode();
            if (code == 257) return;
            // A clear drops every entry and resets the width to 9 before the next code is read.
            if (code == 256) {
                size_ = 0;
                width_ = 9;
                code = readCode();
                if (code == 257) return;
                previous = -1;
            }
            if (previous < 0) {
                // After a clear, and first in a strip, the table is empty: only a byte can come.
                if (code >= 256) outOfBounds();
                out_.push_back(static_cast<uint8_t>(code));
                previous = code;
                continue;
            }
            // A known code: its string is emitted, and the new entry is the previous string plus
            // this string's first byte.
            if (code < 258 + size_) {
                writeString(code);
                addEntry(previous, firstByte(code));
            } else if (code == 258 + size_) {
                uint8_t first = firstByte(previous);
                addEntry(previous, first);
                writeString(code);
            } else {
                outOfBounds();
            }
            previous = code;
        }
    }

private:
    [[noreturn]] static void outOfBounds() { throw EFPImageException("LZW code out of bounds"); }

    int32_t readCode() {
        int64_t bitPos = bitsTaken_;
        // The code spans 2 or 3 bytes. Example: width 9 at bit 7 of a byte covers 16 bits, so 2
        // bytes; width 12 at bit 5 covers 17, so 3. The check uses the stated length, so padding
        // zeros count as data.
        int64_t covered = width_ + bitPos % 8 <= 16 ? 2 : 3;
        if (bitPos / 8 + covered > in_.length()) throw EFPImageException("LZW stream overrun");
        while (held_ < width_) {
            uint8_t b = 0;
            in_.next(b);
            bits_ = bits_ << 8 | b;
            held_ += 8;
        }
        held_ -= width_;
        bitsTaken_ += width_;
        // The code is the top width_ bits of those held; older bits above them are masked off.
        return static_cast<int32_t>((bits_ >> held_) & ((1u << width_) - 1));
    }

    int64_t length(int32_t code) const { return code < 256 ? 1 : length_[code - 258]; }
    uint8_t firstByte(int32_t code) const { return code < 256 ? static_cast<uint8_t>(code) : first_[code - 258]; }

    void writeString(int32_t code) {
        int64_t n = length(code);
        // length_ sizes the output once; the prefix chain yields the last byte first, so the bytes
        // are written from the end.
        size_t end = out_.size() + static_cast<size_t>(n);
        out_.resize(end);
        size_t at = end;
        while (code >= 258) {
            out_[--at] = suffix_[code - 258];
            code = prefix_[code - 258];
        }
        out_[--at] = static_cast<uint8_t>(code);
    }

    void addEntry(int32_t prefix, uint8_t suffix) {
        if (prefix == 256 || prefix == 257 || prefix >= 258 + size_) outOfBounds();
        int64_t n = length(prefix) + 1;
        if (n > kMaxStringLength) throw EFPImageException("invalid s1.count");
        prefix_[size_] = static_cast<int16_t>(prefix);
        suffix_[size_] = suffix;
        first_[size_] = firstByte(prefix);
        length_[size_] = static_cast<int32_t>(n);
        ++size_;
        // Widths grow one code early: after 253 entries the highest code is 510, yet 10 bits
        // start; the same happens at 1022 and 2046.
        if (size_ == 253) width_ = 10;
        if (size_ == 765) width_ = 11;
        if (size_ == 1789) width_ = 12;
        // A full table raises unless a clear has come first.
        if (size_ == kMaxEntries) throw EFPImageException("LZW too many codes");
    }

    TTiffStripBytes& in_;
    std::vector<uint8_t>& out_;
    int32_t width_ = 9;
    int32_t size_ = 0;
    uint64_t bits_ = 0;
    int32_t held_ = 0;
    int64_t bitsTaken_ = 0;
    int16_t prefix_[kMaxEntries] = {};
    uint8_t suffix_[kMaxEntries] = {};
    uint8_t first_[kMaxEntries] = {};
    int32_t length_[kMaxEntries] = {};
};

}  // namespace

void TiffLzwDecode(TTiffStripBytes& in, int64_t need, std::vector<uint8_t>& out) {
    out.clear();
    // An empty strip gives empty output without reading.
    if (in.length() == 0) return;
    // The decoder's tables, about 30 KB, live on the heap.
    auto lzw = std::make_unique<TiffLzw>(in, out);
    lzw->run(need);
}

void TiffPackBitsDecode(TTiffStripBytes& in, int64_t need, std::vector<uint8_t>& out) {
    out.clear();
    uint8_t control;
    // need is checked only before each control byte, so the last run may carry the output past it.
    while (static_cast<int64_t>(out.size()) < need && in.next(control)) {
        auto c = static_cast<int8_t>(control);
        if (c >= 0) {
            // A literal run is cut to the bytes the strip has left. Example: c = 9 asks for 10
            // bytes; with 4 left, 4 are copied.
            int64_t n = std::min<int64_t>(c + 1, in.length() - in.consumed());
            size_t at = out.size();
            out.resize(at + static_cast<size_t>(n));
            in.read(out.data() + at, n);
        } else if (c != -128) {
            uint8_t value;
            if (!in.next(value)) break;
            // Example: c = -3 repeats the byte 4 times; a repeat whose byte is missing ends
            // decoding.
            out.insert(out.end(), static_cast<size_t>(1 - c), value);
        }
    }
}
