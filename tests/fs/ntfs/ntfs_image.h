#pragma once
// The NTFS fixture volumes that scripts/make-ntfs-fixtures.sh makes at test time, their oracle files, and
// helpers to mount a copy of one in memory and to damage FILE records in such a copy.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"

// The folder with the images; empty (with the reason in why) when the fixture script could not make them.
std::string NtfsFixtureDir(std::string* why = nullptr);

// Skips the test when the images are missing, or fails it under CI.
#define QV_REQUIRE_NTFS_FIXTURES()                                                            \
    do {                                                                                      \
        std::string why_;                                                                     \
        if (NtfsFixtureDir(&why_).empty()) {                                                  \
            if (RunningUnderCI()) FAIL() << "NTFS fixtures missing: " << why_;                \
            GTEST_SKIP() << "NTFS fixtures missing: " << why_;                                \
        }                                                                                     \
    } while (0)

struct TManifestEntry {
    int64_t mft;
    int64_t size;
    std::string sha256;
    std::string path;
};

// The bytes of a fixture image (read once per process) and its oracle files.
const std::vector<uint8_t>& NtfsImageBytes(const std::string& image);
std::vector<TManifestEntry> NtfsManifest(const std::string& image);
// fsstat's "Key: value" lines.
std::map<std::string, std::string> NtfsFsstat(const std::string& image);
std::vector<uint8_t> NtfsBitmap(const std::string& image);

// A volume over image bytes in memory, placed diskOffset bytes into a patterned disk.
struct TNtfsImage {
    explicit TNtfsImage(const std::vector<uint8_t>& image, int64_t diskOffset = 0);
    ~TNtfsImage();

    bool mount() { return volume->mount(false); }
    std::unique_ptr<TFileRecord> record(int64_t mftNo, uint32_t options = 0x0B) {
        return TFileRecord::CreateFromMFTNo(volume.get(), mftNo, options);
    }

    std::unique_ptr<TMemoryDisk> disk;
    std::unique_ptr<TNTFSVolume> volume;
};

// The whole unnamed data of a record as far as its runs hold it (the bounded data size), read through ReadData
// in chunks of 64 KiB; false when a read fails.
bool ReadAllData(TFileRecord& record, std::vector<uint8_t>& out);

// The disk offset of a record in a mounted copy of the image.
int64_t RecordDiskOfs(const std::vector<uint8_t>& image, int64_t mftNo);
// A record of the image as the reader sees it (fixed up), and its way back (protected again).
std::vector<uint8_t> LoadRecord(const std::vector<uint8_t>& image, int64_t ofs, uint32_t size = 1024);
void StoreRecord(std::vector<uint8_t>& image, int64_t ofs, std::vector<uint8_t> record);
// Writes a field of a record in the image: at the offset of the record's header (type 0) or of its first
// attribute of the type; false when the record has no such attribute.
bool PatchRecord(std::vector<uint8_t>& image, int64_t ofs, uint32_t type, size_t field, uint64_t value, int width);
// Writes the real size of the index entries that name the file (a $FILE_NAME key with that name) in the
// image's INDX blocks of blockSize bytes, keeping their update sequences; the number of entries written.
int PatchIndexEntrySize(std::vector<uint8_t>& image, const std::string& name, uint64_t size,
                        uint32_t blockSize = 4096);
// The offset of the index-th attribute of the type in a record (-1 when there is none).
int64_t AttributeOfs(const std::vector<uint8_t>& record, uint32_t type, int index = 0);
// The manifest entry with that path (MFT number -1 when there is none).
TManifestEntry ManifestFile(const std::vector<TManifestEntry>& manifest, const std::string& path);
