/*
 * Assembles TIFF files in memory: the data blocks come right after the 8-byte header, then each
 * directory in the order it was added. Each directory is followed by its long values. `bytes`
 * writes the whole file anew on each call. It links every directory from the "next" pointer of the
 * one before, starting from the header's pointer at offset 4, and records each directory's offset
 * for tests that patch links afterwards. Short, Long, Ascii and StripImage build entries whose
 * count matches their value list.
 */
#pragma once
// Builds small TIFF files for tests: a header, data blocks (strips), and directories whose entries are given
// as values; values longer than four bytes are placed after their directory. Directories are chained in order.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/frontend/previews/preview_fixtures.h"

// An entry as given to TiffBuilder; its values are encoded by type when the file is built.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint32_t> values;  // one per value (rationals: numerator, denominator); ASCII: the bytes
};

// Type 3 is SHORT and type 4 is LONG; the count is the number of values.
inline TiffEntry Short(uint16_t tag, std::vector<uint32_t> v) {
    return {tag, 3, static_cast<uint32_t>(v.size()), std::move(v)};
}
inline TiffEntry Long(uint16_t tag, std::vector<uint32_t> v) {
    return {tag, 4, static_cast<uint32_t>(v.size()), std::move(v)};
}
// Type 2 is ASCII; the trailing NUL is counted, so "Bob" takes four bytes and fits in the entry
// itself.
inline TiffEntry Ascii(uint16_t tag, const std::string& text) {
    std::vector<uint32_t> v(text.begin(), text.end());
    v.push_back(0);
    return {tag, 2, static_cast<uint32_t>(v.size()), v};
}

// Data blocks must all be added before `bytes` is called, because their offsets assume the layout
// it writes.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false) : be_(bigEndian) {}

    // Adds a data block after the header; answers its offset.
    uint32_t addData(const Bytes& data) {
        // The 8-byte header comes before the data, so the first block lands at offset 8 and a
        // second one at 8 plus the size of the first.
        uint32_t offset = static_cast<uint32_t>(8 + data_.size());
        data_.insert(data_.end(), data.begin(), data.end());
        return offset;
    }
    void addIfd(std::vector<TiffEntry> entries) { ifds_.push_back(std::move(entries)); }

    // Returns the file, with every directory linked in order and a 0 "next" pointer after the
    // last.
    Bytes bytes() {
        // "II" marks little-endian and "MM" big-endian; the magic 42 and every offset after it are
        // written in that order.
        Bytes out = {static_cast<uint8_t>(be_ ? 'M' : 'I'), static_cast<uint8_t>(be_ ? 'M' : 'I')};
        put16(out, 42);
        put32(out, 0);
        out.insert(out.end(), data_.begin(), data_.end());
        ifdOffsets_.clear();
        // The header's first-directory pointer sits at byte 4 and is patched once the first
        // directory's offset is known.
        size_t previousNext = 4;
        for (const auto& entries : ifds_) {
            // Directories start at an even offset.
            if (out.size() % 2) out.push_back(0);
            auto offset = static_cast<uint32_t>(out.size());
            ifdOffsets_.push_back(offset);
            patch32(out, previousNext, offset);
            put16(out, static_cast<uint16_t>(entries.size()));
            // Long values follow the count (2 bytes), the 12-byte entries and the 4-byte next
            // pointer; for a directory at 10 with nine entries, they start at 12 + 108 + 4 = 124.
            size_t valuesAt = out.size() + entries.size() * 12 + 4;
            Bytes values;
            for (const auto& e : entries) {
                put16(out, e.tag);
                put16(out, e.type);
                put32(out, e.count);
                Bytes v = encode(e);
                // Values of four bytes or fewer are stored in the entry, padded with zeros up to
                // four bytes.
                if (v.size() <= 4) {
                    v.resize(4, 0);
                    out.insert(out.end(), v.begin(), v.end());
                } else {
                    // Longer values are stored after the directory, each starting at an even
                    // offset.
                    put32(out, static_cast<uint32_t>(valuesAt + values.size()));
                    values.insert(values.end(), v.begin(), v.end());
                    if (values.size() % 2) values.push_back(0);
                }
            }
            // The position of this directory's next pointer, which the following directory
            // patches.
            previousNext = out.size();
            put32(out, 0);
            out.insert(out.end(), values.begin(), values.end());
        }
        return out;
    }
    // Filled by `bytes`; valid only after it has been called.
    uint32_t ifdOffset(size_t i) const { return ifdOffsets_[i]; }
    bool bigEndian() const { return be_; }

    void put16(Bytes& b, uint16_t v) const {
        if (be_) {
            b.push_back(static_cast<uint8_t>(v >> 8));
            b.push_back(static_cast<uint8_t>(v));
        } else {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    void put32(Bytes& b, uint32_t v) const {
        if (be_) {
            put16(b, static_cast<uint16_t>(v >> 16));
            put16(b, static_cast<uint16_t>(v));
        } else {
            put16(b, static_cast<uint16_t>(v));
            put16(b, static_cast<uint16_t>(v >> 16));
        }
    }
    void patch32(Bytes& b, size_t at, uint32_t v) const {
        Bytes tmp;
        put32(tmp, v);
        std::copy(tmp.begin(), tmp.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }

private:
    // Byte order follows be_, as for every other field.
    Bytes encode(const TiffEntry& e) const {
        Bytes v;
        for (uint32_t x : e.values) {
            switch (e.type) {
                // BYTE, ASCII, SBYTE and UNDEFINED take one byte a value; SHORT and SSHORT take
                // two; every other type takes four, so a RATIONAL gives two longs.
                case 1: case 2: case 6: case 7: v.push_back(static_cast<uint8_t>(x)); break;
                case 3: case 8: put16(v, static_cast<uint16_t>(x)); break;
                default: put32(v, x); break;
            }
        }
        return v;
    }

    bool be_;
    Bytes data_;
    std::vector<std::vector<TiffEntry>> ifds_;
    std::vector<uint32_t> ifdOffsets_;
};

// The usual entries of one uncompressed strip image.
inline std::vector<TiffEntry> StripImage(uint32_t width, uint32_t height, uint32_t photometric,
                                         std::vector<uint32_t> bits, uint32_t stripOffset, uint32_t stripBytes,
                                         uint32_t compression = 1) {
    // The entries are in ascending tag order, and tests rely on their indices: 3 is Compression, 4
    // PhotometricInterpretation, 5 StripOffsets, 7 RowsPerStrip.
    auto samples = static_cast<uint32_t>(bits.size());
    return {Long(256, {width}),         Long(257, {height}),   Short(258, bits),
            Short(259, {compression}),  Short(262, {photometric}), Long(273, {stripOffset}),
            Short(277, {samples}),      Long(278, {height}),   Long(279, {stripBytes})};
}
