#pragma once
// The ISO 9660 structures the reader decodes: the volume descriptor (2048 bytes, read at block 16, 17, ... of a
// session) and the directory record (one file or folder in a directory extent). Both are read through a byte
// view; a field outside the view reads as 0. Numbers kept in both byte orders on disk must agree in both
// (records whose copies differ are not records).
//
// Record names: a Joliet tree (reached through a supplementary descriptor with a Joliet escape sequence)
// holds UTF-16 big-endian names. A directory found anywhere on a disk does not say which tree it belongs to:
// there a name longer than one byte whose first byte is 0 is taken as UTF-16, any other as its bytes as they
// are. Either way the name ends before its first ";" (the version suffix). The primary tree may carry Rock Ridge
// entries (SUSP entries in the system use area behind each record's name): its "NM" entries spell the file's
// own name, which neither the primary nor the Joliet tree holds whole. Their bytes are taken as they are (the
// writers store UTF-8); a name too long for its record goes on in a continuation area ("CE") elsewhere on the
// disc.

#include <cstdint>
#include <string>

#include "foundation/byte_view.h"

// How the names of a directory's records are read.
enum class TISONames {
    ByFirstByte,  // UTF-16BE when the first byte is 0 and the name is longer than one byte, else bytes
    Utf16,        // every name longer than one byte is UTF-16BE (a Joliet tree)
    RockRidge,    // the Rock Ridge name where the record has one, else as ByFirstByte
};

// Volume descriptor types.
constexpr uint8_t ISODescBootRecord = 0;
constexpr uint8_t ISODescPrimary = 1;
constexpr uint8_t ISODescSupplementary = 2;
constexpr uint8_t ISODescTerminator = 255;
constexpr uint32_t ISODescriptorSize = 2048;
// An ISO logical block: every extent, descriptor position and path-table location counts in these, whatever
// the block size of the disk that holds the image (512 on a hard disk, 2048 on optical media, 4096 ...).
constexpr int64_t ISOBlockSize = 2048;
// Descriptors of a session start at its block 16.
constexpr int64_t ISOFirstDescriptorBlock = 16;

// Whether the bytes 1-5 of a descriptor are the standard identifier "CD001".
inline bool HasISOStandardId(TByteView descriptor) { return descriptor.matches(1, "CD001"); }

// The fields of a primary or supplementary descriptor that the reader uses.
struct TISODescriptorInfo {
    uint8_t type = 0;
    uint32_t spaceSize = 0;         // blocks
    uint32_t pathTableSizeLE = 0;   // bytes, the L tables' size
    uint32_t pathTableSizeBE = 0;   // bytes, the M tables' size
    uint32_t lTable = 0, lTableOpt = 0, mTable = 0, mTableOpt = 0;  // blocks
    uint32_t rootExtent = 0;        // block of the root directory
    uint32_t rootSize = 0;          // bytes of the root directory
    int32_t jolietLevel = 0;        // 1-3 for a Joliet escape sequence (supplementary only), else 0
};
TISODescriptorInfo DecodeISODescriptor(TByteView descriptor);
// The Joliet level of the escape sequences at offset 88: "%/@" 1, "%/C" 2, "%/E" 3, anything else 0.
int32_t ISOJolietLevel(TByteView descriptor);

// Directory record offsets.
constexpr uint32_t ISORecLength = 0;
constexpr uint32_t ISORecExtent = 2;
constexpr uint32_t ISORecDataLength = 10;
constexpr uint32_t ISORecDate = 18;
constexpr uint32_t ISORecFlags = 25;
constexpr uint32_t ISORecNameLength = 32;
constexpr uint32_t ISORecName = 33;
constexpr uint8_t ISOFlagDirectory = 0x02;

// One directory record as read at an offset of a view.
struct TISODirRecord {
    uint32_t length = 0;      // bytes of the record (0: the rest of the block is padding)
    uint32_t extent = 0;      // first block of the data
    uint32_t dataLength = 0;  // bytes of the data
    bool isDirectory = false;
    uint32_t nameLength = 0;
    int32_t modificationTime = 0;  // Unix seconds (UTC), 0 when the date does not convert
};

// Reads the record at pos. False when it is not a record: its length is below 33 or reaches past the view,
// its extent or data length copies differ, or its name does not fit in it. A length of 0 gives false with
// record.length 0.
bool DecodeISODirRecord(TByteView view, uint64_t pos, TISODirRecord& record);
// Whether the record at pos is its directory's self (name byte 0) or parent (name byte 1) entry.
bool IsISOSelfOrParent(TByteView view, uint64_t pos, const TISODirRecord& record);
// The record's name as UTF-8, cut before its first ";".
std::string ISORecordName(TByteView view, uint64_t pos, const TISODirRecord& record, TISONames names);

// The system use area of the record at pos: its bytes behind the name (and the pad byte behind a name of even
// length).
TByteView ISOSystemUseArea(TByteView view, uint64_t pos, const TISODirRecord& record);

// A SUSP continuation area: length bytes at byte offset `offset` of ISO block `block` of the volume.
struct TISOContinuation {
    uint32_t block = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// What the SUSP entries of a record tell (DecodeISOSystemUse gathers it from the system use area and from the
// continuation areas that it names, in turn).
struct TISORockRidge {
    // An entry of SUSP or Rock Ridge was there.
    bool present = false;
    // The "NM" entries read so far, and whether the last one said that the name goes on.
    std::string name;
    bool hasName = false;
    bool nameGoesOn = false;
    // The continuation area a "CE" entry names (length 0: none).
    TISOContinuation next;
};
// Reads the entries of a system use area or of a continuation area into rr; next is set anew (to the area's own
// "CE" entry or to none). Entries end at the area's end, at an entry shorter than 4 bytes or passing the end, and
// at "ST".
void DecodeISOSystemUse(TByteView area, TISORockRidge& rr);
