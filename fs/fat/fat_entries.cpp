#include "fs/fat/fat_entries.h"

#include <algorithm>
#include <unordered_set>

namespace {

struct Thresholds {
    uint32_t bad;
    uint32_t endOfChain;
};

// FATnone has none: every value but 0 is a link.
bool thresholdsOf(int32_t fatType, Thresholds& t) {
    switch (fatType) {
        case FAT12: t = {0xFF1, 0xFF8}; return true;
        case FAT16: t = {0xFFF1, 0xFFF8}; return true;
        case FAT32: t = {0x0FFFFFF1, 0x0FFFFFF8}; return true;
        default: return false;
    }
}

bool isMediaDescriptor(uint8_t b) { return b == 0xF0 || (b >= 0xF8 && b <= 0xFE); }

// Entries a buffer of the given length holds for the type.
uint64_t entriesIn(int32_t fatType, uint64_t length) {
    switch (fatType) {
        case FAT12: return length * 2 / 3;
        case FAT16: return length / 2;
        case FAT32: return length / 4;
        default: return 0;
    }
}

}  // namespace

const char* FatTypeName(int32_t fatType) {
    switch (fatType) {
        case FAT12: return "FAT12";
        case FAT16: return "FAT16";
        case FAT32: return "FAT32";
        default: return "FAT n/a";
    }
}

TFatEntryKind getFatEntryKind(int32_t fatType, int64_t value) {
    if (value == 0) return fekFree;
    if (value < 0 || value > INT64_C(0xFFFFFFFF)) return fekEndOfChain;
    Thresholds t;
    if (!thresholdsOf(fatType, t)) return fekLink;
    const auto v = static_cast<uint32_t>(value);
    if (v >= t.endOfChain) return fekEndOfChain;
    if (v >= t.bad) return fekBad;
    return fekLink;
}

uint64_t fatEntryPosition(int32_t fatType, uint64_t index) {
    switch (fatType) {
        case FAT12: return index + index / 2;
        case FAT16: return index * 2;
        case FAT32: return index * 4;
        default: return 0;
    }
}

uint32_t readFatEntryFromBuffer(TByteView buffer, int32_t fatType, uint64_t index) {
    if (index > UINT64_MAX / 4) return 0;
    return readFatEntryAt(buffer, fatType, fatEntryPosition(fatType, index), (index & 1) != 0);
}

uint32_t readFatEntryAt(TByteView buffer, int32_t fatType, uint64_t pos, bool oddIndex) {
    switch (fatType) {
        case FAT12: {
            if (!buffer.has(pos, 2)) return 0;
            const uint16_t word = buffer.le16(pos);
            return oddIndex ? word >> 4 : word & 0xFFFu;
        }
        case FAT16: return buffer.le16(pos);
        case FAT32: return buffer.le32(pos) & 0x0FFFFFFFu;
        default: return 0;
    }
}

bool isFatSignature(TByteView buffer, int32_t fatType) {
    if (!isMediaDescriptor(buffer.u8(0))) return false;
    switch (fatType) {
        case FAT12:
            if (!buffer.has(0, 8)) return false;
            for (uint64_t i = 1; i <= 7; ++i)
                if (buffer.u8(i) != 0xFF) return false;
            return true;
        case FAT16:
            if (!buffer.has(0, 4)) return false;
            return buffer.u8(1) == 0xFF && (buffer.le16(2) | 0xC000u) >= 0xFFF8u;
        case FAT32:
            if (!buffer.has(0, 12)) return false;
            // Entry 1 as for FAT16 (its flag bits 27 and 26 ignored); entry 2, the root directory's first cluster,
            // any end-of-chain value (formatting tools write 0x0FFFFFF8 as well as 0x0FFFFFFF).
            return (buffer.le32(0) & 0x0FFFFF00u) == 0x0FFFFF00u &&
                   ((buffer.le32(4) | 0x0C000000u) & 0x0FFFFFFFu) >= 0x0FFFFFF8u &&
                   (buffer.le32(8) & 0x0FFFFFFFu) >= 0x0FFFFFF8u;
        default: return false;
    }
}

bool isFatStart(TByteView buffer) {
    // Every type's signature begins with the media descriptor: most chunks are ruled out by their first byte.
    if (!isMediaDescriptor(buffer.u8(0))) return false;
    return isFatSignature(buffer, FAT32) || isFatSignature(buffer, FAT12) || isFatSignature(buffer, FAT16);
}

bool guessFatType(TByteView buffer, bool& hasSignature, uint32_t& maxCluster, TFatType& fatType) {
    // Each trial has its own set: a value that one type's reading links could otherwise end another type's
    // trial (two FAT16 entries read as one FAT32 value equal one FAT16 link when the upper entry is free).
    std::unordered_set<uint32_t> seen;
    for (TFatType type : {FAT32, FAT16, FAT12}) {
        seen.clear();
        const uint64_t n = entriesIn(type, buffer.size());
        const bool signature = isFatSignature(buffer, type);
        uint32_t links = 0;
        uint32_t max = 0;
        for (uint64_t j = signature ? 2 : 0; j + 1 < n; ++j) {
            const uint32_t a = readFatEntryFromBuffer(buffer, type, j);
            const uint32_t b = readFatEntryFromBuffer(buffer, type, j + 1);
            const bool aLink = getFatEntryKind(type, a) == fekLink;
            if (aLink && getFatEntryKind(type, b) == fekLink && uint64_t{a} + 1 == b) ++links;
            max = std::max({max, a, b});
            if (aLink && !seen.insert(a).second) {
                links = 0;
                break;
            }
        }
        if (links > 32) {
            fatType = type;
            maxCluster = max;
            hasSignature = signature;
            return true;
        }
    }
    return false;
}
