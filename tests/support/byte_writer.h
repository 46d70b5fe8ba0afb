#pragma once
// Writing little- and big-endian values into bytes: hand-built structures (a boot sector, a directory entry,
// a file header) and damage patched into a copy of a real image or into a TMemoryDisk's bytes().
//
// Every write grows the buffer with zeros when it reaches past the end, so a structure can be written field
// by field in any order. Values are cut to the width written.
//
//     PutLe32(disk.bytes(), 0x1C, 0xFFFFFFFF);            // one field of a real image
//     ApplyPatch(image, {"sectors per cluster 0", 0x0D, 1, 0});   // a row of a damage table
//     ByteWriter w;  w.bigEndian = true;  w.str("8BPS").u16(1).fill(6, 0).u32(3);   // a header from scratch

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline void GrowTo(std::vector<uint8_t>& b, size_t size) {
    if (b.size() < size) b.resize(size, 0);
}

// width (1 to 8) bytes of v at offset at, least significant first (PutLe) or last (PutBe).
inline void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
    GrowTo(b, at + static_cast<size_t>(width));
    for (int i = 0; i < width; ++i, v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}
inline void PutBe(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
    GrowTo(b, at + static_cast<size_t>(width));
    for (int i = width - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}
inline void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) { PutLe(b, at, v, 2); }
inline void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) { PutLe(b, at, v, 4); }
inline void PutLe64(std::vector<uint8_t>& b, size_t at, uint64_t v) { PutLe(b, at, v, 8); }
inline void PutBe16(std::vector<uint8_t>& b, size_t at, uint16_t v) { PutBe(b, at, v, 2); }
inline void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) { PutBe(b, at, v, 4); }
inline void PutBe64(std::vector<uint8_t>& b, size_t at, uint64_t v) { PutBe(b, at, v, 8); }

// The bytes as they are (a signature, a name field).
inline void PutBytes(std::vector<uint8_t>& b, size_t at, std::string_view s) {
    GrowTo(b, at + s.size());
    if (!s.empty()) std::memcpy(b.data() + at, s.data(), s.size());
}
inline void PutBytes(std::vector<uint8_t>& b, size_t at, std::span<const uint8_t> s) {
    GrowTo(b, at + s.size());
    if (!s.empty()) std::memcpy(b.data() + at, s.data(), s.size());
}
// UTF-16 code units (a long name, an NTFS or HFS+ name), two bytes each.
inline void PutUtf16(std::vector<uint8_t>& b, size_t at, std::u16string_view units, bool bigEndian = false) {
    for (size_t i = 0; i < units.size(); ++i)
        (bigEndian ? PutBe : PutLe)(b, at + 2 * i, static_cast<uint16_t>(units[i]), 2);
}

// One row of a damage table: a field of width bytes at offset set to value; what names the fault it shows.
struct BytePatch {
    std::string what;
    size_t offset = 0;
    int width = 1;
    uint64_t value = 0;
    bool bigEndian = false;
};
inline void ApplyPatch(std::vector<uint8_t>& b, const BytePatch& p) {
    (p.bigEndian ? PutBe : PutLe)(b, p.offset, p.value, p.width);
}
// A copy of the bytes with the patch applied.
inline std::vector<uint8_t> Patched(std::vector<uint8_t> b, const BytePatch& p) {
    ApplyPatch(b, p);
    return b;
}

// Builds bytes from the front (appending) and patches fields behind (put16, put32), in one byte order.
struct ByteWriter {
    std::vector<uint8_t> b;
    bool bigEndian = false;

    ByteWriter& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    ByteWriter& u16(uint16_t v) { return put(b.size(), v, 2); }
    ByteWriter& u32(uint32_t v) { return put(b.size(), v, 4); }
    ByteWriter& u64(uint64_t v) { return put(b.size(), v, 8); }
    ByteWriter& str(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    ByteWriter& fill(size_t n, uint8_t v) {
        b.insert(b.end(), n, v);
        return *this;
    }
    // Pads with v up to the given size.
    ByteWriter& padTo(size_t size, uint8_t v = 0) {
        if (b.size() < size) b.resize(size, v);
        return *this;
    }
    void put16(size_t at, uint16_t v) { put(at, v, 2); }
    void put32(size_t at, uint32_t v) { put(at, v, 4); }
    void put64(size_t at, uint64_t v) { put(at, v, 8); }
    size_t size() const { return b.size(); }

private:
    ByteWriter& put(size_t at, uint64_t v, int width) {
        (bigEndian ? PutBe : PutLe)(b, at, v, width);
        return *this;
    }
};
