#pragma once
// Little- and big-endian values of bytes in memory, for on-disk structures. The caller has checked that the
// bytes lie inside its buffer; code that parses disk structures reads through foundation/byte_view.h, which
// does the checking.

#include <cstdint>

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t Le64(const uint8_t* p) {
    return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32;
}

inline uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t Be64(const uint8_t* p) {
    return uint64_t{Be32(p)} << 32 | uint64_t{Be32(p + 4)};
}

// In the byte order that a structure names in its header.
inline uint16_t Load16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? Be16(p) : Le16(p);
}
inline uint32_t Load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? Be32(p) : Le32(p);
}
