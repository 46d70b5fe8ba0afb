#pragma once
// FAT directory entries as bytes: the 32-byte short entry (8.3 name, attributes, dates, first cluster, size),
// the long-name entry that precedes it (13 UTF-16 units of the name, last part first), the "." and ".."
// entries that open every folder but the root, and the tests that tell whether a buffer holds directory
// entries at all. Free routines on byte views of one entry (or of a run of them); nothing here allocates
// beyond the texts it returns.

#include <cstdint>
#include <string>

#include "foundation/byte_view.h"

constexpr uint32_t FatDirEntrySize = 32;

// Attribute bits.
constexpr uint8_t FatAttrReadOnly = 0x01;
constexpr uint8_t FatAttrHidden = 0x02;
constexpr uint8_t FatAttrSystem = 0x04;
constexpr uint8_t FatAttrVolumeLabel = 0x08;
constexpr uint8_t FatAttrFolder = 0x10;
constexpr uint8_t FatAttrArchive = 0x20;
// The low nibble of a long-name entry.
constexpr uint8_t FatAttrLongName = 0x0F;

// First name bytes: the end of the directory, a deleted entry, and the stand-in for a first character 0xE5.
constexpr uint8_t FatEntryEnd = 0x00;
constexpr uint8_t FatEntryDeleted = 0xE5;
constexpr uint8_t FatEntryE5 = 0x05;

// The fields of a short entry as native values (a view shorter than 32 bytes reads as zeros).
struct TFatShortEntry {
    uint8_t firstByte = 0;
    uint8_t attributes = 0;
    uint16_t creationTime = 0;
    uint16_t creationDate = 0;
    uint16_t accessDate = 0;
    uint16_t modificationTime = 0;
    uint16_t modificationDate = 0;
    uint32_t firstCluster = 0;  // (high word << 16) | low word
    uint32_t size = 0;

    static TFatShortEntry decode(TByteView entry);
    bool isLongName() const { return (attributes & 0x0F) == FatAttrLongName; }
    bool isFolder() const { return (attributes & FatAttrFolder) != 0; }
    bool isVolumeLabel() const { return (attributes & FatAttrVolumeLabel) != 0; }
    // First byte 0xE5 or 0x05.
    bool isDeleted() const { return firstByte == FatEntryDeleted || firstByte == FatEntryE5; }
};

inline bool isLongNameEntry(TByteView entry) { return (entry.u8(0x0B) & 0x0F) == FatAttrLongName; }
inline bool isDeletedEntry(TByteView entry) { return entry.u8(0) == FatEntryDeleted || entry.u8(0) == FatEntryE5; }

// The 11 name bytes form a valid 8.3 name ("." and ".." padded with spaces included); spaceCount counts the
// padding spaces. Byte 0 may be 0xE5 or 0x05; other bytes below 0x20, the characters " * / : < > ? \ | and a
// character after a space within the name or the extension are refused, as is a space at byte 0.
bool isValidShortName(TByteView entry, int32_t& spaceCount);
// 0 when the modification, creation and access stamps are plausible (a word of 0 is not tested), else the
// code of the first failing check (1-5 modification, 7-11 creation, 12-13 access; see the source).
int32_t checkEntryDates(TByteView entry);
// Attribute bits 0x40 and 0x80 are both clear.
bool hasValidAttrBits(TByteView entry);
// The first cluster is below limit; false when limit is 0.
bool isClusterBelow(TByteView entry, uint32_t limit);
// The 8.3 name as stored (spaces and NULs skipped, "." before the extension when withDot is set, bytes below
// 0x20 as "_", a first character 0xE5 or 0x05 as "_"); bytes of 0x80 and above are code-page bytes left to
// the caller to convert.
std::string shortNameToText(TByteView entry, bool withDot);
// Byte 0x0C of a short entry: its base name (0x08) and its extension (0x10) are shown in lower case, as the
// systems that write FAT keep a name like "lo-msft.xls" without a long name. The stored bytes stay upper case:
// the long-name checksum and the name checks see them as stored.
constexpr uint64_t FatCaseOffset = 0x0C;
constexpr uint8_t FatCaseLowerBase = 0x08;
constexpr uint8_t FatCaseLowerExtension = 0x10;
// shortNameToText with the dot, the letters A-Z of the parts that byte 0x0C marks put in lower case: the name of
// an entry that has no long name (live or deleted).
std::string shortNameToShownText(TByteView entry);
// The name part of a long-name entry: its three groups of units, each up to its first 0x0000 or 0xFFFF.
std::u16string lfnEntryToText(TByteView entry);
// False only when one of the entry's 13 units is a question mark, which no long name holds.
bool isValidLfnEntry(TByteView entry);
// The checksum of a short entry's 11 name bytes, which its long-name entries repeat.
uint8_t lfnChecksum(TByteView entry);

// The "." entry that opens a folder: the name "." padded with spaces, the folder attribute.
bool isDotEntry(TByteView entry);
// Entry 0 is the "." entry and entry 1 the ".." entry, both folders.
bool isDotDirBuffer(TByteView buffer);
// isDotDirBuffer, and the first clusters the two entries name (0 when the test fails).
bool getDotEntries(TByteView buffer, uint32_t& currentCluster, uint32_t& parentCluster);
// 0 when the buffer holds directory entries: every entry up to the end marker passes the checks of its kind
// and at least one does. Otherwise (index << 8) | reason: 1 long-name entry with a cluster, 2 invalid
// long-name entry, 3 invalid short name, 4 implausible dates, 5 first cluster not below maxCluster,
// 6 attribute bits 0x40/0x80, 7 no valid entry (index 0).
int32_t checkDirBuffer(TByteView buffer, uint32_t maxCluster);
// A first test of checkDirBuffer's that reads a few bytes of the first entry: false only where checkDirBuffer
// fails. A buffer that starts with "." (maybe a folder's dot entries) is left to checkDirBuffer.
inline bool mayHoldDirEntries(TByteView buffer, uint32_t maxCluster);
// The first entry of the buffer (its first byte neither "." nor the end marker) passes the checks of its kind.
bool firstDirEntryPasses(TByteView buffer, uint32_t maxCluster);

inline bool mayHoldDirEntries(TByteView buffer, uint32_t maxCluster) {
    if (buffer.size() < FatDirEntrySize) return false;
    const uint8_t* e = buffer.data();
    if (e[0] == '.') return true;
    // The first entry must pass: it is checked before any other, and an end marker leaves no valid entry.
    if (e[0] == FatEntryEnd || (e[0x0B] & 0xC0) != 0) return false;
    return firstDirEntryPasses(buffer, maxCluster);
}
