#pragma once
// TByteView and TByteCursor: the one checked way to read on-disk structures out of memory.
//
// A view is a pointer and a size. It never owns, copies or allocates, and it is valid only while the memory it
// looks at is (a read buffer, a std::array, a TDataBlock). Every read names its offset from the view's start;
// a read whose bytes do not all lie inside the view gives 0 (an empty view, an empty text, false) and touches
// nothing outside. Offsets and counts are unsigned 64-bit and offset + count is checked without overflow, so
// a hostile value (an offset near 2^64, a negative int64_t converted) simply lies outside.
//
// A cursor walks a view and remembers failure: the first read that does not fit marks it failed, and from then
// on every read gives 0 and the position no longer moves. A run of field reads is checked once, at its end:
//
//     TByteCursor c(sector, 0x0B);
//     bpb.bytesPerSector = c.le16();
//     bpb.sectorsPerCluster = c.u8();
//     bpb.reservedSectors = c.le16();
//     if (!c.ok()) return false;  // the sector was cut short
//
// Decode each structure in one place: copy its fields into a plain struct of native values and keep offsets,
// never pointers into a buffer that may be reused. CheckedAdd and CheckedMul compute disk offsets from on-disk
// numbers (cluster x cluster size + data start) without wrapping.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <string>
#include <string_view>

#include "foundation/byte_order.h"
#include "foundation/data_block.h"

// a + b (a x b) into out; false, with out unchanged, when the result does not fit 64 bits.
inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& out) {
    uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return false;
    out = r;
    return true;
}
inline bool CheckedMul(uint64_t a, uint64_t b, uint64_t& out) {
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return false;
    out = r;
    return true;
}

// A contiguous container of bytes (std::array, std::vector, std::string, std::span of uint8_t or char).
template <class R>
concept TByteRange = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                     sizeof(std::ranges::range_value_t<R>) == 1;

class TByteView {
public:
    constexpr TByteView() = default;
    // A null pointer gives an empty view whatever the size.
    constexpr TByteView(const void* data, size_t size)
        : data_(data != nullptr ? static_cast<const uint8_t*>(data) : nullptr), size_(data != nullptr ? size : 0) {}
    // The bytes of a data block (owned or borrowed) as they are now.
    explicit TByteView(const TDataBlock& block)
        : TByteView(block.memory(), block.getSize() > 0 ? static_cast<size_t>(block.getSize()) : 0) {}
    template <TByteRange R>
    TByteView(const R& bytes) : TByteView(std::ranges::data(bytes), std::ranges::size(bytes)) {}
    // A view of a temporary container would dangle at once (views and spans are fine).
    template <TByteRange R>
        requires(!std::ranges::borrowed_range<R>)
    TByteView(const R&&) = delete;

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Whether count bytes at offset lie inside the view (count 0: whether offset <= size).
    bool has(uint64_t offset, uint64_t count) const { return offset <= size_ && count <= size_ - offset; }

    // Values at offset; 0 when they do not lie inside the view.
    uint8_t u8(uint64_t offset) const { return has(offset, 1) ? data_[offset] : 0; }
    uint16_t le16(uint64_t offset) const { return has(offset, 2) ? Le16(data_ + offset) : 0; }
    uint32_t le32(uint64_t offset) const { return has(offset, 4) ? Le32(data_ + offset) : 0; }
    uint64_t le64(uint64_t offset) const { return has(offset, 8) ? Le64(data_ + offset) : 0; }
    uint16_t be16(uint64_t offset) const { return has(offset, 2) ? Be16(data_ + offset) : 0; }
    uint32_t be32(uint64_t offset) const { return has(offset, 4) ? Be32(data_ + offset) : 0; }
    uint64_t be64(uint64_t offset) const { return has(offset, 8) ? Be64(data_ + offset) : 0; }

    // The count bytes at offset as a view of their own; empty when they do not all lie inside.
    TByteView sub(uint64_t offset, uint64_t count) const {
        return has(offset, count) ? TByteView(data_ + offset, static_cast<size_t>(count)) : TByteView();
    }
    // Everything from offset to the end; empty when offset lies past the end.
    TByteView sub(uint64_t offset) const { return offset <= size_ ? sub(offset, size_ - offset) : TByteView(); }

    // Copies count bytes at offset to out; false (nothing copied) when they do not lie inside.
    bool copy(uint64_t offset, void* out, uint64_t count) const {
        if (!has(offset, count)) return false;
        if (count != 0) std::memcpy(out, data_ + offset, static_cast<size_t>(count));
        return true;
    }
    // Whether the bytes at offset are exactly these (a signature, a magic number).
    bool matches(uint64_t offset, std::string_view bytes) const {
        return has(offset, bytes.size()) && (bytes.empty() || std::memcmp(data_ + offset, bytes.data(), bytes.size()) == 0);
    }
    // Whether count bytes at offset lie inside and are all zero.
    bool isZero(uint64_t offset, uint64_t count) const {
        if (!has(offset, count)) return false;
        for (uint64_t i = 0; i < count; ++i)
            if (data_[offset + i] != 0) return false;
        return true;
    }

    // A fixed-size text field: the bytes of the field up to its first 0 byte, as they are (no conversion).
    std::string text(uint64_t offset, uint64_t fieldSize) const;
    // A name of units UTF-16 code units at offset, as UTF-8. The name ends at the first unit 0; an unpaired
    // surrogate becomes U+FFFD. Empty when the units do not all lie inside the view.
    std::string utf16le(uint64_t offset, uint64_t units) const;
    std::string utf16be(uint64_t offset, uint64_t units) const;

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

class TByteCursor {
public:
    TByteCursor() = default;
    // A cursor at position pos of the view; a position past the end fails the cursor at once.
    explicit TByteCursor(TByteView view, uint64_t pos = 0) : view_(view), pos_(pos <= view.size() ? pos : 0) {
        failed_ = pos > view.size();
    }

    // False once any read, skip or seek did not fit. Nothing clears it.
    bool ok() const { return !failed_; }
    bool failed() const { return failed_; }
    // Marks the cursor failed, for a value that the caller refuses in the middle of a run.
    void fail() { failed_ = true; }

    TByteView view() const { return view_; }
    uint64_t pos() const { return pos_; }
    uint64_t remaining() const { return view_.size() - pos_; }

    uint8_t u8() { return take<uint8_t, 1>([](const uint8_t* p) { return *p; }); }
    uint16_t le16() { return take<uint16_t, 2>(Le16); }
    uint32_t le32() { return take<uint32_t, 4>(Le32); }
    uint64_t le64() { return take<uint64_t, 8>(Le64); }
    uint16_t be16() { return take<uint16_t, 2>(Be16); }
    uint32_t be32() { return take<uint32_t, 4>(Be32); }
    uint64_t be64() { return take<uint64_t, 8>(Be64); }

    // Moves count bytes forward; seek moves to an absolute position (the end itself is a valid one).
    void skip(uint64_t count) {
        uint64_t at;
        (void)claim(count, at);
    }
    void seek(uint64_t pos) {
        if (failed_ || pos > view_.size()) failed_ = true;
        else pos_ = pos;
    }
    // The next count bytes as a view of their own.
    TByteView bytes(uint64_t count) {
        uint64_t at;
        return claim(count, at) ? view_.sub(at, count) : TByteView();
    }
    // Copies the next count bytes to out; on failure out is left alone.
    bool copy(void* out, uint64_t count) {
        uint64_t at;
        return claim(count, at) && view_.copy(at, out, count);
    }
    // The texts of TByteView over the next fieldSize bytes (units x 2 bytes).
    std::string text(uint64_t fieldSize) {
        uint64_t at;
        return claim(fieldSize, at) ? view_.text(at, fieldSize) : std::string();
    }
    std::string utf16le(uint64_t units) {
        uint64_t at;
        return claim2(units, at) ? view_.utf16le(at, units) : std::string();
    }
    std::string utf16be(uint64_t units) {
        uint64_t at;
        return claim2(units, at) ? view_.utf16be(at, units) : std::string();
    }

private:
    // Moves past count bytes and gives their offset when they fit; else marks the cursor failed.
    bool claim(uint64_t count, uint64_t& at) {
        if (failed_ || !view_.has(pos_, count)) {
            failed_ = true;
            return false;
        }
        at = pos_;
        pos_ += count;
        return true;
    }
    // claim for units of two bytes.
    bool claim2(uint64_t units, uint64_t& at) {
        if (units > UINT64_MAX / 2) failed_ = true;
        return claim(units * 2, at);
    }
    template <class T, uint64_t N, class Load>
    T take(Load load) {
        uint64_t at;
        return claim(N, at) ? static_cast<T>(load(view_.data() + at)) : T{0};
    }

    TByteView view_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};
