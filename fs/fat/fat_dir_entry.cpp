/*
 * Reads and checks FAT directory entries held in byte views. It decodes short entries, tests
 * names, time and date words, attribute bits and first clusters, turns short and long names into
 * text, and computes the long-name checksum. checkDirBuffer runs the per-entry tests over a whole
 * buffer after any leading dot pair. firstDirEntryPasses runs the same tests on the first entry
 * alone, so a buffer can be turned down before the full scan.
 */
#include "fs/fat/fat_dir_entry.h"

#include <array>

namespace {

constexpr uint64_t kNameBytes = 11;

constexpr bool isForbiddenNameChar(uint8_t b) {
    switch (b) {
        case 0x22: case 0x2A: case 0x2F: case 0x3A: case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C:
            return true;
        default:
            return false;
    }
}

// The bytes other than the space that a short name may hold anywhere: above 0x20, less the forbidden characters.
constexpr std::array<bool, 256> kNameByte = [] {
    // Built at compile time, so each name byte is checked with one table lookup; bytes up to 0x20,
    // the space included, stay false.
    std::array<bool, 256> table{};
    for (int b = 0x21; b < 256; ++b) table[b] = !isForbiddenNameChar(static_cast<uint8_t>(b));
    return table;
}();

// 0 for a plausible time word, else 1 (seconds), 2 (minutes) or 3 (hours).
int32_t checkTime(uint16_t t) {
    if (t == 0) return 0;
    // Seconds are stored in two-second units, so the five low bits may hold 0-29: t = 30 returns
    // 1.
    if ((t & 0x1F) > 29) return 1;
    if (((t >> 5) & 0x3F) > 59) return 2;
    if ((t >> 11) > 23) return 3;
    return 0;
}

// 0 for a plausible date word, else 1 (day) or 2 (month).
int32_t checkDate(uint16_t d) {
    if (d == 0) return 0;
    // Day is bits 0-4 and month bits 5-8; the year bits above take any value.
    if ((d & 0x1F) == 0) return 1;
    const uint16_t month = (d >> 5) & 0x0F;
    if (month == 0 || month > 12) return 2;
    return 0;
}

// The groups of name units in a long-name entry: offset and unit count.
struct UnitGroup {
    uint64_t offset;
    uint64_t units;
};
// 5 + 6 + 2 = 13 UTF-16 units, the name part one long-name entry holds.
constexpr UnitGroup kLfnGroups[] = {{0x01, 5}, {0x0E, 6}, {0x1C, 2}};

bool isDotName(TByteView entry, uint64_t dots) {
    for (uint64_t i = 0; i < kNameBytes; ++i)
        if (entry.u8(i) != (i < dots ? '.' : ' ')) return false;
    return true;
}

}  // namespace

TFatShortEntry TFatShortEntry::decode(TByteView entry) {
    TFatShortEntry e;
    if (!entry.has(0, FatDirEntrySize)) return e;
    e.firstByte = entry.u8(0x00);
    e.attributes = entry.u8(0x0B);
    e.creationTime = entry.le16(0x0E);
    e.creationDate = entry.le16(0x10);
    e.accessDate = entry.le16(0x12);
    e.modificationTime = entry.le16(0x16);
    e.modificationDate = entry.le16(0x18);
    // High word at 0x14, low word at 0x1A: 0x0001 and 0x0002 give 65538.
    e.firstCluster = uint32_t{entry.le16(0x14)} << 16 | entry.le16(0x1A);
    e.size = entry.le32(0x1C);
    return e;
}

bool isValidShortName(TByteView entry, int32_t& spaceCount) {
    spaceCount = 0;
    if (!entry.has(0, kNameBytes)) return false;
    const uint8_t* name = entry.data();
    // "." or "..": every byte after the dots must be a space, so ".X" is refused.
    if (name[0] == '.') {
        const uint64_t start = name[1] == '.' ? 2 : 1;
        for (uint64_t i = start; i < kNameBytes; ++i) {
            if (name[i] != ' ') return false;
            ++spaceCount;
        }
        return true;
    }
    // Byte 0: a name character or a deleted mark, never a space.
    if (!kNameByte[name[0]] && name[0] != FatEntryDeleted && name[0] != FatEntryE5) return false;
    // The name (bytes 1-7) and the extension (8-10): once a space pads a part, only spaces follow in it.
    bool spaceInPart = false;
    for (uint64_t i = 1; i < kNameBytes; ++i) {
        // Index 8 starts the extension, so a space that pads the base name does not bar the
        // extension's letters.
        if (i == 8) spaceInPart = false;
        const uint8_t b = name[i];
        if (b == ' ') {
            ++spaceCount;
            spaceInPart = true;
            continue;
        }
        // A non-space byte after padding in the same part fails: "A B" in the base name is
        // refused.
        if (!kNameByte[b] || spaceInPart) return false;
    }
    return true;
}

int32_t checkEntryDates(TByteView entry) {
    // Each check's code is offset into its own range, so the return value also tells which stamp
    // failed.
    if (int32_t r = checkTime(entry.le16(0x16))) return r;         // 1-3
    if (int32_t r = checkDate(entry.le16(0x18))) return 3 + r;     // 4-5
    if (int32_t r = checkTime(entry.le16(0x0E))) return 6 + r;     // 7-9
    if (int32_t r = checkDate(entry.le16(0x10))) return 9 + r;     // 10-11
    if (int32_t r = checkDate(entry.le16(0x12))) return 11 + r;    // 12-13
    return 0;
}

bool hasValidAttrBits(TByteView entry) { return (entry.u8(0x0B) & 0xC0) == 0; }

bool isClusterBelow(TByteView entry, uint32_t limit) {
    // With a limit of 0 every short entry fails, and checkDirBuffer then reports reason 5.
    if (limit == 0) return false;
    const uint32_t cluster = uint32_t{entry.le16(0x14)} << 16 | entry.le16(0x1A);
    return cluster < limit;
}

std::string shortNameToText(TByteView entry, bool withDot) {
    std::string text;
    bool dotAdded = false;
    for (uint64_t i = 0; i < kNameBytes; ++i) {
        const uint8_t b = entry.u8(i);
        // Skipping padding means the dot goes only before the first extension byte actually
        // present: "README  TXT" gives "README.TXT", "README     " gives "README".
        if (b == ' ' || b == 0) continue;
        if (i >= 8 && withDot && !dotAdded) {
            text.push_back('.');
            dotAdded = true;
        }
        text.push_back(b < 0x20 ? '_' : static_cast<char>(b));
    }
    if (!text.empty() && (static_cast<uint8_t>(text[0]) == FatEntryDeleted || static_cast<uint8_t>(text[0]) == FatEntryE5))
        text[0] = '_';
    return text;
}

std::string shortNameToShownText(TByteView entry) {
    // A local copy of the 32 bytes lets letters be lowered without touching the caller's bytes.
    uint8_t bytes[FatDirEntrySize] = {};
    // A view shorter than one entry has no case byte, so the name comes back unchanged.
    if (!entry.copy(0, bytes, FatDirEntrySize)) return shortNameToText(entry, true);
    const uint8_t flags = bytes[FatCaseOffset];
    for (uint64_t i = 0; i < kNameBytes; ++i) {
        // Base name (bytes 0-7) and extension (8-10) each have their own flag.
        const bool lower = (flags & (i < 8 ? FatCaseLowerBase : FatCaseLowerExtension)) != 0;
        if (lower && bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<uint8_t>(bytes[i] - 'A' + 'a');
    }
    return shortNameToText(TByteView(bytes, FatDirEntrySize), true);
}

std::u16string lfnEntryToText(TByteView entry) {
    std::u16string text;
    for (const UnitGroup& g : kLfnGroups) {
        for (uint64_t u = 0; u < g.units; ++u) {
            // A truncated view ends the group early; later groups are still tried.
            if (!entry.has(g.offset + 2 * u, 2)) break;
            const uint16_t unit = entry.le16(g.offset + 2 * u);
            // A terminator ends only the current group; the next group is still read.
            if (unit == 0x0000 || unit == 0xFFFF) break;
            text.push_back(static_cast<char16_t>(unit));
        }
    }
    return text;
}

bool isValidLfnEntry(TByteView entry) {
    for (const UnitGroup& g : kLfnGroups)
        for (uint64_t u = 0; u < g.units; ++u)
            if (entry.le16(g.offset + 2 * u) == u'?') return false;
    return true;
}

uint8_t lfnChecksum(TByteView entry) {
    uint8_t s = 0;
    // Rotates the sum right one bit and adds the next name byte, modulo 256.
    for (uint64_t i = 0; i < kNameBytes; ++i)
        s = static_cast<uint8_t>(((s & 1) != 0 ? 0x80 : 0) + (s >> 1) + entry.u8(i));
    return s;
}

bool isDotEntry(TByteView entry) { return (entry.u8(0x0B) & FatAttrFolder) != 0 && isDotName(entry, 1); }

bool isDotDirBuffer(TByteView buffer) {
    // The first bytes of the two entries are tested before the views are built, which turns most
    // buffers down cheaply.
    if (buffer.size() < 2 * FatDirEntrySize || buffer.data()[0] != '.' || buffer.data()[FatDirEntrySize] != '.') return false;
    const TByteView dot = buffer.sub(0, FatDirEntrySize);
    const TByteView dotDot = buffer.sub(FatDirEntrySize, FatDirEntrySize);
    return !dotDot.empty() && (dot.u8(0x0B) & FatAttrFolder) != 0 && isDotName(dot, 1) &&
           (dotDot.u8(0x0B) & FatAttrFolder) != 0 && isDotName(dotDot, 2);
}

bool getDotEntries(TByteView buffer, uint32_t& currentCluster, uint32_t& parentCluster) {
    // Zeroed first so that a failing test leaves both outputs at 0.
    currentCluster = 0;
    parentCluster = 0;
    if (!isDotDirBuffer(buffer)) return false;
    currentCluster = TFatShortEntry::decode(buffer.sub(0, FatDirEntrySize)).firstCluster;
    parentCluster = TFatShortEntry::decode(buffer.sub(FatDirEntrySize, FatDirEntrySize)).firstCluster;
    return true;
}

int32_t checkDirBuffer(TByteView buffer, uint32_t maxCluster) {
    // An end marker first (no "." entry either): no valid entry.
    if (!buffer.empty() && buffer.data()[0] == FatEntryEnd) return 7;
    const uint64_t count = buffer.size() / FatDirEntrySize;
    uint32_t valid = 0;
    // A leading "." and ".." pair is skipped; it is not counted as a valid entry.
    for (uint64_t i = isDotDirBuffer(buffer) ? 2 : 0; i < count; ++i) {
        const TByteView entry = buffer.sub(i * FatDirEntrySize, FatDirEntrySize);
        if (entry.u8(0) == FatEntryEnd) break;
        // Packs the failing entry's index above the reason: entry 3 with an invalid short name
        // gives (3 << 8) | 3 = 771.
        const auto fail = [i](int32_t reason) { return static_cast<int32_t>(i << 8) | reason; };
        if (isLongNameEntry(entry)) {
            if (entry.le16(0x1A) != 0) return fail(1);
            if (!isValidLfnEntry(entry)) return fail(2);
        } else {
            int32_t spaces;
            if (!isValidShortName(entry, spaces)) return fail(3);
            if (checkEntryDates(entry) != 0) return fail(4);
            if (!isClusterBelow(entry, maxCluster)) return fail(5);
        }
        if (!hasValidAttrBits(entry)) return fail(6);
        ++valid;
    }
    // A buffer whose only entries are the dot pair, or whose entries end at once, has nothing
    // valid and gets 7.
    return valid == 0 ? 7 : 0;
}

bool firstDirEntryPasses(TByteView buffer, uint32_t maxCluster) {
    const TByteView entry = buffer.sub(0, FatDirEntrySize);
    if (entry.size() < FatDirEntrySize || !hasValidAttrBits(entry)) return false;
    // Only the cluster word is tested for a long-name entry here; isValidLfnEntry is left to
    // checkDirBuffer.
    if (isLongNameEntry(entry)) return entry.le16(0x1A) == 0;
    const uint8_t first = entry.u8(0);
    // Only the first name byte is tested, not the whole 8.3 name.
    if (!kNameByte[first] && first != FatEntryDeleted && first != FatEntryE5) return false;
    return isClusterBelow(entry, maxCluster) && checkEntryDates(entry) == 0;
}
