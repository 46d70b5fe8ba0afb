#pragma once
// Hand-built NTFS structures for the NTFS tests: FILE records with resident and non-resident attributes,
// $FILE_NAME values, attribute-list entries, and the update-sequence protection NTFS writes over sector ends.

#include <cstdint>
#include <string>
#include <vector>

// Little-endian stores into a byte vector (which grows when needed).
void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width);

class TRecordBuilder {
public:
    // An empty record of size bytes: "FILE", the update sequence array at 0x30 (size / 512 + 1 entries), the
    // first attribute at 0x38, bytes allocated = size. baseReference > 0 makes an extension record.
    explicit TRecordBuilder(uint32_t size = 1024, int64_t baseReference = 0);

    // Appends a resident attribute and returns its offset in the record.
    uint32_t resident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"",
                      uint16_t flags = 0);
    // Appends a non-resident attribute with the given mapping pairs (the terminating 0 is not added).
    uint32_t nonResident(uint32_t type, const std::vector<uint8_t>& runs, int64_t lowVCN, int64_t highVCN,
                         int64_t allocatedSize, int64_t dataSize, const std::u16string& name = u"",
                         uint16_t flags = 0, uint8_t compressionUnit = 0);
    // Appends the end marker and sets bytes in use; the record as NTFS keeps it in memory (not protected).
    std::vector<uint8_t> finish();

    std::vector<uint8_t> bytes;
    uint32_t next = 0x38;
};

// A $FILE_NAME value.
std::vector<uint8_t> FileNameValue(int64_t parent, const std::u16string& name, uint8_t nameSpace,
                                   uint32_t flags = 0, int64_t realSize = 0);
// One $ATTRIBUTE_LIST entry.
std::vector<uint8_t> ListEntry(uint32_t type, int64_t lowestVCN, int64_t mftNo, const std::u16string& name = u"");
// The value of $VOLUME_INFORMATION.
std::vector<uint8_t> VolumeInformationValue(uint8_t major, uint8_t minor, uint16_t flags);
// Writes the update sequence number over every sector end and keeps the replaced bytes in the array, as on disk.
void ProtectRecord(std::vector<uint8_t>& record, uint16_t usn = 0x0102);
std::vector<uint8_t> Utf16(const std::u16string& text);
// A test name from a description: letters and digits kept, everything else "_".
std::string TestName(const std::string& what);
