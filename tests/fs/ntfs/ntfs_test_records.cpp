/*
 * Builds NTFS structures byte by byte, little-endian, for the tests. TRecordBuilder starts a
 * zero-filled FILE record and appends attributes at its next offset, each call advancing next by
 * the attribute's 8-aligned length. finish writes the end marker and bytes in use, so it has to
 * follow the last append. The free functions produce attribute values and list entries to pass in,
 * and ProtectRecord turns a finished record into its on-disk sector-end layout.
 */
#include "tests/fs/ntfs/ntfs_test_records.h"

#include <algorithm>
#include <cctype>

// Writes the low width bytes of value, lowest first, and grows bytes with zeros when at + width
// passes its end; PutLe(v, 0, 0x1234, 2) stores 0x34, then 0x12.
void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width) {
    if (bytes.size() < at + static_cast<size_t>(width)) bytes.resize(at + static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

std::string TestName(const std::string& what) {
    std::string name;
    // Each input byte gives exactly one output character, so the length is kept; the cast keeps
    // isalnum defined for bytes above 0x7F.
    for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::vector<uint8_t> Utf16(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

TRecordBuilder::TRecordBuilder(uint32_t size, int64_t baseReference) : bytes(size, 0) {
    bytes[0] = 'F';
    bytes[1] = 'I';
    bytes[2] = 'L';
    bytes[3] = 'E';
    PutLe(bytes, 0x04, 0x30, 2);
    // One update sequence number plus one saved word per 512-byte sector: a size of 1024 gives 3
    // entries, which end at 0x36, before the first attribute at 0x38.
    PutLe(bytes, 0x06, size / 512 + 1, 2);
    PutLe(bytes, 0x10, 1, 2);      // sequence number
    PutLe(bytes, 0x14, 0x38, 2);   // first attribute
    PutLe(bytes, 0x16, 1, 2);      // in use
    PutLe(bytes, 0x1C, size, 4);   // bytes allocated
    PutLe(bytes, 0x20, static_cast<uint64_t>(baseReference), 8);
}

namespace {

// Rounds up to a multiple of 8: 0x1A becomes 0x20, and 0x20 stays 0x20.
uint32_t align8(uint32_t n) { return (n + 7) & ~7u; }

}  // namespace

uint32_t TRecordBuilder::resident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name,
                                  uint16_t flags) {
    const uint32_t at = next;
    const std::vector<uint8_t> nameBytes = Utf16(name);
    // The name follows the 0x18-byte header, and the value starts on the next 8-byte boundary: a
    // two-unit name ends at 0x1C, so the value lies at 0x20, and a 5-byte value makes the length
    // align8(0x25) = 0x28.
    const uint32_t valueOfs = align8(0x18 + static_cast<uint32_t>(nameBytes.size()));
    const uint32_t length = align8(valueOfs + static_cast<uint32_t>(value.size()));
    PutLe(bytes, at + 0x00, type, 4);
    PutLe(bytes, at + 0x04, length, 4);
    bytes[at + 0x08] = 0;
    bytes[at + 0x09] = static_cast<uint8_t>(name.size());
    PutLe(bytes, at + 0x0A, 0x18, 2);
    PutLe(bytes, at + 0x0C, flags, 2);
    PutLe(bytes, at + 0x10, value.size(), 4);
    PutLe(bytes, at + 0x14, valueOfs, 2);
    // These copies do not grow bytes, so the attribute has to fit inside the size given to the
    // constructor.
    std::copy(nameBytes.begin(), nameBytes.end(), bytes.begin() + at + 0x18);
    std::copy(value.begin(), value.end(), bytes.begin() + at + valueOfs);
    next = at + length;
    return at;
}

uint32_t TRecordBuilder::nonResident(uint32_t type, const std::vector<uint8_t>& runs, int64_t lowVCN,
                                     int64_t highVCN, int64_t allocatedSize, int64_t dataSize,
                                     const std::u16string& name, uint16_t flags, uint8_t compressionUnit) {
    const uint32_t at = next;
    const std::vector<uint8_t> nameBytes = Utf16(name);
    const uint32_t runsOfs = align8(0x40 + static_cast<uint32_t>(nameBytes.size()));
    // The +1 leaves room for the 0 byte that ends the mapping pairs, which is already 0 in the
    // zero-filled record; with no name and 8 run bytes, the length is align8(0x49) = 0x50.
    const uint32_t length = align8(runsOfs + static_cast<uint32_t>(runs.size()) + 1);
    PutLe(bytes, at + 0x00, type, 4);
    PutLe(bytes, at + 0x04, length, 4);
    bytes[at + 0x08] = 1;
    bytes[at + 0x09] = static_cast<uint8_t>(name.size());
    PutLe(bytes, at + 0x0A, 0x40, 2);
    PutLe(bytes, at + 0x0C, flags, 2);
    PutLe(bytes, at + 0x10, static_cast<uint64_t>(lowVCN), 8);
    PutLe(bytes, at + 0x18, static_cast<uint64_t>(highVCN), 8);
    PutLe(bytes, at + 0x20, runsOfs, 2);
    bytes[at + 0x22] = compressionUnit;
    PutLe(bytes, at + 0x28, static_cast<uint64_t>(allocatedSize), 8);
    PutLe(bytes, at + 0x30, static_cast<uint64_t>(dataSize), 8);
    PutLe(bytes, at + 0x38, static_cast<uint64_t>(dataSize), 8);
    std::copy(nameBytes.begin(), nameBytes.end(), bytes.begin() + at + 0x40);
    std::copy(runs.begin(), runs.end(), bytes.begin() + at + runsOfs);
    next = at + length;
    return at;
}

std::vector<uint8_t> TRecordBuilder::finish() {
    // Bytes in use cover the 4-byte marker plus 4 more, which keeps the 8-byte alignment; bytes is
    // returned by value, so the builder keeps its own copy.
    PutLe(bytes, next, 0xFFFFFFFF, 4);
    PutLe(bytes, 0x18, next + 8, 4);
    return bytes;
}

std::vector<uint8_t> FileNameValue(int64_t parent, const std::u16string& name, uint8_t nameSpace, uint32_t flags,
                                   int64_t realSize) {
    std::vector<uint8_t> v(0x42, 0);
    PutLe(v, 0x00, static_cast<uint64_t>(parent), 8);
    for (int i = 0; i < 4; ++i) PutLe(v, 0x08 + 8 * static_cast<size_t>(i), 132000000000000000ULL, 8);
    PutLe(v, 0x28, static_cast<uint64_t>(realSize), 8);
    PutLe(v, 0x30, static_cast<uint64_t>(realSize), 8);
    PutLe(v, 0x38, flags, 4);
    v[0x40] = static_cast<uint8_t>(name.size());
    v[0x41] = nameSpace;
    const std::vector<uint8_t> n = Utf16(name);
    v.insert(v.end(), n.begin(), n.end());
    return v;
}

std::vector<uint8_t> ListEntry(uint32_t type, int64_t lowestVCN, int64_t mftNo, const std::u16string& name) {
    const std::vector<uint8_t> n = Utf16(name);
    // An entry without a name is align8(0x1A) = 0x20 bytes long, and the length field below
    // records this padded size.
    std::vector<uint8_t> e(align8(0x1A + static_cast<uint32_t>(n.size())), 0);
    PutLe(e, 0x00, type, 4);
    PutLe(e, 0x04, e.size(), 2);
    e[0x06] = static_cast<uint8_t>(name.size());
    e[0x07] = 0x1A;
    PutLe(e, 0x08, static_cast<uint64_t>(lowestVCN), 8);
    // The top 16 bits of the reference hold sequence number 1, the same value the builder writes
    // into each record's header.
    PutLe(e, 0x10, static_cast<uint64_t>(mftNo) | (uint64_t{1} << 48), 8);
    std::copy(n.begin(), n.end(), e.begin() + 0x1A);
    return e;
}

std::vector<uint8_t> VolumeInformationValue(uint8_t major, uint8_t minor, uint16_t flags) {
    std::vector<uint8_t> v(12, 0);
    v[8] = major;
    v[9] = minor;
    PutLe(v, 10, flags, 2);
    return v;
}

void ProtectRecord(std::vector<uint8_t>& record, uint16_t usn) {
    // The array's offset and count come from the record's own header, so the record must have been
    // built with them.
    const uint32_t usaOfs = record[4] | (record[5] << 8);
    const uint32_t count = record[6] | (record[7] << 8);
    PutLe(record, usaOfs, usn, 2);
    for (uint32_t i = 1; i < count; ++i) {
        // This is the last two bytes of sector i - 1: for a 1024-byte record with count 3, offsets
        // 510 and 1022. A record too short to reach a sector's end stops the loop.
        const size_t end = (i - 1) * 512 + 510;
        if (end + 2 > record.size()) break;
        record[usaOfs + 2 * i] = record[end];
        record[usaOfs + 2 * i + 1] = record[end + 1];
        PutLe(record, end, usn, 2);
    }
}
