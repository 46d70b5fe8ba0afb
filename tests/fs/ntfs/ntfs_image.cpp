/*
 * Finds the NTFS fixture images made at test time, reads them and their oracle text files
 * (manifest, fsstat, bitmap), mounts an in-memory copy through TNtfsImage, and edits FILE and INDX
 * records in raw image bytes. Record edits go through LoadRecord, which applies the fixup so the
 * bytes read as the reader sees them, and StoreRecord, which protects them again with the record's
 * own update sequence number, so a patched record still passes the fixup check. Image bytes are
 * kept once per process and handed out by const reference, so callers copy them before changing
 * them.
 */
#include "tests/fs/ntfs/ntfs_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "fs/ntfs/attribute.h"
#include "fs/ntfs/fixup.h"
#include "tests/fs/ntfs/ntfs_test_records.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ImagePath(const std::string& image) { return NtfsFixtureDir() + "/" + image; }

}  // namespace

// The folder counts as ready only when both the STAMP marker and the main image exist in it;
// otherwise the reason is the UNAVAILABLE file's text, or a hint naming the folder when that text
// is empty.
std::string NtfsFixtureDir(std::string* why) {
    // Without QV_BINARY_DIR the folder is looked up relative to the working directory.
    const char* build = std::getenv("QV_BINARY_DIR");
    const std::string dir = std::string(build != nullptr ? build : ".") + "/fixtures/ntfs";
    if (Exists(dir + "/STAMP") && Exists(dir + "/ntfs-main.img")) return dir;
    if (why != nullptr) {
        const std::string reason = ReadFileText(dir + "/UNAVAILABLE");
        *why = reason.empty() ? "scripts/make-ntfs-fixtures.sh has not run (" + dir + ")" : reason;
    }
    return std::string();
}

const std::vector<uint8_t>& NtfsImageBytes(const std::string& image) {
    // One copy per image name for the whole process; std::map keeps references to its values valid
    // when later images are added, so references handed out earlier stay usable.
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(image);
    if (it == cache.end()) it = cache.emplace(image, ReadFileBytes(ImagePath(image))).first;
    return it->second;
}

// Each line holds four tab-separated fields: MFT number, size, SHA-256 and path, the path taking
// the rest of the line. Lines with fewer fields are skipped; a non-numeric MFT or size field makes
// std::stoll throw.
std::vector<TManifestEntry> NtfsManifest(const std::string& image) {
    std::vector<TManifestEntry> entries;
    std::istringstream in(ReadFileText(ImagePath(image) + ".manifest"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TManifestEntry e;
        std::string mft, size;
        if (!std::getline(fields, mft, '\t') || !std::getline(fields, size, '\t') ||
            !std::getline(fields, e.sha256, '\t') || !std::getline(fields, e.path))
            continue;
        e.mft = std::stoll(mft);
        e.size = std::stoll(size);
        entries.push_back(e);
    }
    return entries;
}

// Splits at the first ": " and trims trailing spaces and carriage returns from the value; emplace
// keeps the first value of a repeated key.
std::map<std::string, std::string> NtfsFsstat(const std::string& image) {
    std::map<std::string, std::string> values;
    std::istringstream in(ReadFileText(ImagePath(image) + ".fsstat"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 2);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
        values.emplace(line.substr(0, colon), value);
    }
    return values;
}

std::vector<uint8_t> NtfsBitmap(const std::string& image) { return ReadFileBytes(ImagePath(image) + ".bitmap"); }

// The image sits behind diskOffset bytes of patterned filler on a disk of 512-byte blocks, so a
// volume offset x lies at disk offset x + diskOffset. The volume is only built here: mount() must
// succeed before record() is used.
TNtfsImage::TNtfsImage(const std::vector<uint8_t>& image, int64_t diskOffset) {
    std::vector<uint8_t> bytes = TMemoryDisk::Pattern(0, static_cast<size_t>(diskOffset));
    bytes.insert(bytes.end(), image.begin(), image.end());
    disk = std::make_unique<TMemoryDisk>(std::move(bytes), 512);
    disk->open(false);
    volume = std::make_unique<TNTFSVolume>(disk.get(), nullptr);
    volume->setDiskOffset(diskOffset);
}

// The volume goes first because it holds a raw pointer to the disk, which must stay open until
// then.
TNtfsImage::~TNtfsImage() {
    volume.reset();
    disk->close();
}

// ReadData advances offset itself; a call that reports success without moving offset counts as a
// failure, so a stuck reader cannot loop forever. Only the got bytes of each chunk are appended.
bool ReadAllData(TFileRecord& record, std::vector<uint8_t>& out) {
    out.clear();
    if (record.dataObj == nullptr) return false;
    const int64_t size = record.dataObj->getBoundedDataSize();
    std::vector<uint8_t> chunk(65536);
    int64_t offset = 0;
    while (offset < size) {
        uint32_t got = 0;
        const int64_t before = offset;
        if (!record.ReadData(offset, static_cast<uint32_t>(chunk.size()), true, got,
                             static_cast<uint32_t>(chunk.size()), chunk.data()) ||
            offset == before)
            return false;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    return true;
}

// Mounts a fresh copy on every call; -1 when that copy does not mount.
int64_t RecordDiskOfs(const std::vector<uint8_t>& image, int64_t mftNo) {
    TNtfsImage copy(image);
    if (!copy.mount()) return -1;
    return copy.record(mftNo)->Ofs;
}

// No bounds check: ofs + size must lie inside the image.
std::vector<uint8_t> LoadRecord(const std::vector<uint8_t>& image, int64_t ofs, uint32_t size) {
    std::vector<uint8_t> record(image.begin() + ofs, image.begin() + ofs + size);
    ApplyFixup(record.data(), size);
    return record;
}

// The update sequence array's offset is the little-endian word at bytes 4 and 5; its first word is
// the sequence number, reused so the stored record keeps the sequence it had.
void StoreRecord(std::vector<uint8_t>& image, int64_t ofs, std::vector<uint8_t> record) {
    const uint32_t usaOfs = record[4] | (record[5] << 8);
    const uint16_t usn = static_cast<uint16_t>(record[usaOfs] | (record[usaOfs + 1] << 8));
    ProtectRecord(record, usn);
    std::copy(record.begin(), record.end(), image.begin() + ofs);
}

// A negative ofs, as RecordDiskOfs gives for a copy that does not mount, fails before any read.
// Example: PatchRecord(image, ofs, 0x60, 0x10, 0, 4) zeroes the four bytes 0x10 into the record's
// first attribute of type 0x60.
bool PatchRecord(std::vector<uint8_t>& image, int64_t ofs, uint32_t type, size_t field, uint64_t value, int width) {
    if (ofs < 0) return false;
    std::vector<uint8_t> record = LoadRecord(image, ofs);
    const int64_t at = type == 0 ? 0 : AttributeOfs(record, type);
    if (at < 0) return false;
    PutLe(record, static_cast<size_t>(at) + field, value, width);
    StoreRecord(image, ofs, std::move(record));
    return true;
}

int PatchIndexEntrySize(std::vector<uint8_t>& image, const std::string& name, uint64_t size, uint32_t blockSize) {
    // The UTF-16LE name lies at 0x52 of the entry, behind its length (0x50) and namespace.
    std::vector<uint8_t> utf16;
    for (char c : name) utf16.insert(utf16.end(), {static_cast<uint8_t>(c), 0});
    int patched = 0;
    // Steps through the image by blockSize, so only INDX blocks aligned to blockSize are seen.
    for (size_t ofs = 0; ofs + blockSize <= image.size(); ofs += blockSize) {
        if (std::memcmp(&image[ofs], "INDX", 4) != 0) continue;
        std::vector<uint8_t> block = LoadRecord(image, static_cast<int64_t>(ofs), blockSize);
        bool changed = false;
        // Every occurrence of the name's bytes is a candidate; ++at resumes the search one byte
        // past the last match.
        for (auto at = block.begin() + 0x50;
             (at = std::search(at, block.end(), utf16.begin(), utf16.end())) != block.end(); ++at) {
            const size_t nameOfs = static_cast<size_t>(at - block.begin());
            // The byte two before the name is its length in characters; a match of another length
            // is part of a longer name and is skipped.
            if (block[nameOfs - 2] != name.size()) continue;
            // nameOfs - 0x52 is the entry's start, and the 8-byte real size lies at 0x40 into the
            // entry.
            PutLe(block, nameOfs - 0x52 + 0x40, size, 8);
            changed = true;
            ++patched;
        }
        // Only blocks that changed are protected again and written back.
        if (changed) StoreRecord(image, static_cast<int64_t>(ofs), std::move(block));
    }
    return patched;
}

// The first attribute's offset is the word at 0x14 of the header. The walk stops at the 0xFFFFFFFF
// end marker, at a zero length (which would never advance), or where an 8-byte header no longer
// fits; index counts down over matches, so index 1 gives the second attribute of the type.
int64_t AttributeOfs(const std::vector<uint8_t>& record, uint32_t type, int index) {
    size_t at = record[0x14] | (record[0x15] << 8);
    while (at + 8 <= record.size()) {
        uint32_t t, length;
        std::memcpy(&t, &record[at], 4);
        std::memcpy(&length, &record[at + 4], 4);
        if (t == 0xFFFFFFFF || length == 0) break;
        if (t == type && index-- == 0) return static_cast<int64_t>(at);
        at += length;
    }
    return -1;
}

// The first entry with the path wins; a miss keeps the path but gives MFT -1, size 0 and an empty
// hash, and callers test the MFT number.
TManifestEntry ManifestFile(const std::vector<TManifestEntry>& manifest, const std::string& path) {
    for (const TManifestEntry& e : manifest)
        if (e.path == path) return e;
    return TManifestEntry{-1, 0, "", path};
}
