#pragma once
// Carving test helpers: committed carving fixtures, disk images built from pieces at chosen offsets, and the
// scan's stream stack (memory disk -> read cache -> disk data stream -> comfort stream) over such an image.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "carving/data_stream.h"
#include "carving/disk_data_stream.h"
#include "disk/cached_disk.h"
#include "tests/support/memory_disk.h"

// The bytes of a file below tests/fixtures/carving/ (empty, with a test failure, when it cannot be read).
std::vector<uint8_t> ReadCarvingFixture(const std::string& relativePath);

// A fixture JPEG with a longer scan: extra pattern bytes (never 0xFF) behind its start-of-scan segment, so that the
// carver still finds its end-of-image marker after a stretch of zeros or of unreadable sectors.
std::vector<uint8_t> JpegWithLongScan(const std::vector<uint8_t>& jpeg, size_t extra);

// One line of tests/fixtures/carving/e2e/manifest.tsv: a carving fixture and what a scan should make of it.
struct CarvingManifestEntry {
    std::string path;         // below tests/fixtures/carving/
    int64_t size = 0;
    std::string sha256;       // lower-case hexadecimal
    std::string mime;         // "-": nothing is detected
    std::string ext;          // "-": nothing is detected
    std::string end;          // "closed", "minimum", "open" or "none"
    int64_t carvedLength = -1;  // closed files: the bytes carved from the file's start; -1 otherwise
    int family = 0;             // the family of analysers that carves it
};
// Every line of the manifest (empty, with a test failure, when it cannot be read).
std::vector<CarvingManifestEntry> ReadCarvingManifest();

// A disk image under construction: pieces at byte offsets over a filler byte.
class TestImage {
public:
    explicit TestImage(size_t size = 0, uint8_t filler = 0) : bytes_(size, filler), filler_(filler) {}

    // Puts the bytes at the offset, growing the image (with filler) as needed.
    TestImage& put(size_t offset, std::string_view bytes);
    TestImage& put(size_t offset, const std::vector<uint8_t>& bytes) {
        return put(offset, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Grows the image with filler to a multiple of the block size (and at least minSize bytes).
    TestImage& pad(size_t blockSize = 512, size_t minSize = 0);

    size_t size() const { return bytes_.size(); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint8_t filler_;
};

// The stream stack of a scan over an image, opened for reading. The cache's 1024-byte lines make reads
// cross lines.
class ScanStreams {
public:
    explicit ScanStreams(std::vector<uint8_t> bytes, uint32_t blockSize = 512);
    ~ScanStreams();
    ScanStreams(const ScanStreams&) = delete;
    ScanStreams& operator=(const ScanStreams&) = delete;

    TMemoryDisk disk;
    TCachedDisk cache;
    TDiskDataStream diskStream;
    TComfortDataStream stream;
};

// The road image: a memory card holding the committed carving fixtures that take accepts (every one without
// it), each at a 512-byte boundary from block 16 on, behind the rest of the previous file's last block and one
// whole block of filler 0x5A, which starts no file; 8 blocks of filler end it.
struct RoadFixture {
    CarvingManifestEntry entry;
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
};
struct RoadImage {
    static constexpr uint8_t kFiller = 0x5A;
    TestImage image{0, kFiller};
    std::vector<RoadFixture> placed;
};
RoadImage BuildRoadImage(const std::function<bool(const CarvingManifestEntry&)>& take = {});
