/*
 * Reads the committed carving fixtures and their manifest, builds images by placing bytes at
 * offsets over a filler byte, and sets up a scan's stream stack over such an image. BuildRoadImage
 * ties these together. It reads each manifest entry that take accepts, checks it against its
 * recorded size and SHA-256, places it block-aligned in a TestImage, and records where it went.
 */
#include "tests/support/carving_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

std::vector<uint8_t> ReadCarvingFixture(const std::string& relativePath) {
    const std::string path = SourceDir() + "/tests/fixtures/carving/" + relativePath;
    // Probing the file first turns a missing fixture into a test failure naming the path, with an
    // empty result.
    if (!std::ifstream(path, std::ios::binary)) {
        ADD_FAILURE() << "cannot read fixture " << path;
        return {};
    }
    return ReadFileBytes(path);
}

std::vector<uint8_t> JpegWithLongScan(const std::vector<uint8_t>& jpeg, size_t extra) {
    // The walk starts after the two start-of-image bytes. Each segment is FF, a marker byte and a
    // big-endian length that counts its own two bytes, so the next segment starts at pos + 2 +
    // length; for example, a length of 16 at pos 2 leads to 20. It stops at FF DA, at a byte other
    // than FF, or when fewer than 4 bytes remain.
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA)
        pos += 2 + (size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
    EXPECT_LT(pos + 4, jpeg.size()) << "no start-of-scan segment";
    if (pos + 4 > jpeg.size()) return jpeg;
    // scan is the end of the start-of-scan header; the extra bytes go there, before the
    // entropy-coded data.
    const size_t scan = pos + 2 + (size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan));
    // The pattern cycles through 0x20 to 0x7E (i = 95 gives 0x20 again), so it never forms a
    // marker.
    for (size_t i = 0; i < extra; ++i) out.push_back(static_cast<uint8_t>(0x20 + i % 0x5F));
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan), jpeg.end());
    return out;
}

std::vector<CarvingManifestEntry> ReadCarvingManifest() {
    const std::string path = SourceDir() + "/tests/fixtures/carving/e2e/manifest.tsv";
    std::ifstream in(path);
    std::vector<CarvingManifestEntry> entries;
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return entries;
    }
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cells;
        size_t from = 0;
        // Splits on every tab, keeping empty cells; the text after the last tab is the final cell,
        // so 7 tabs give 8 cells.
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            cells.push_back(line.substr(from, tab - from));
        cells.push_back(line.substr(from));
        // A line with the wrong cell count fails the test and is skipped; the remaining lines are
        // still read.
        if (cells.size() != 8) {
            ADD_FAILURE() << "manifest line with " << cells.size() << " cells: " << line;
            continue;
        }
        CarvingManifestEntry e;
        e.path = cells[0];
        e.size = std::stoll(cells[1]);
        e.sha256 = cells[2];
        e.mime = cells[3];
        e.ext = cells[4];
        e.end = cells[5];
        e.carvedLength = cells[6] == "-" ? -1 : std::stoll(cells[6]);
        e.family = std::stoi(cells[7]);
        entries.push_back(std::move(e));
    }
    return entries;
}

TestImage& TestImage::put(size_t offset, std::string_view bytes) {
    // Growth uses the filler, so any gap between pieces holds filler; a later put over an earlier
    // one overwrites it.
    if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size(), filler_);
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    return *this;
}

TestImage& TestImage::pad(size_t blockSize, size_t minSize) {
    size_t size = std::max(bytes_.size(), minSize);
    // Rounds up to a block multiple after taking minSize into account; for example, 1000 bytes
    // with a 512-byte block become 1024. blockSize must not be zero.
    size = (size + blockSize - 1) / blockSize * blockSize;
    bytes_.resize(size, filler_);
    return *this;
}

ScanStreams::ScanStreams(std::vector<uint8_t> bytes, uint32_t blockSize)
    : disk(std::move(bytes), blockSize), cache(&disk, 16 * 1024, 1024), diskStream(&cache), stream(&diskStream) {
    EXPECT_TRUE(stream.open(false));
}

// The top stream is closed before the members are destroyed in reverse order.
ScanStreams::~ScanStreams() { stream.close(); }

RoadImage BuildRoadImage(const std::function<bool(const CarvingManifestEntry&)>& take) {
    constexpr int64_t kBlock = 512;
    RoadImage road;
    // The first fixture goes at block 16, which is byte 8192.
    int64_t offset = 16 * kBlock;
    for (const CarvingManifestEntry& e : ReadCarvingManifest()) {
        if (take && !take(e)) continue;
        std::vector<uint8_t> bytes = ReadCarvingFixture(e.path);
        // A size or hash mismatch fails the test, but the bytes are still placed.
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), e.size) << e.path;
        EXPECT_EQ(Sha256Hex(bytes), e.sha256) << e.path;
        road.image.put(static_cast<size_t>(offset), bytes);
        // Example: a 1000-byte file at 8192 rounds up to 9216, and one more block puts the next
        // file at 9728.
        road.placed.push_back({e, offset, std::move(bytes)});
        // The rest of the file's last block and one whole block more hold the filler.
        offset = (offset + e.size + kBlock - 1) / kBlock * kBlock + kBlock;
    }
    // Because offset is a multiple of 512, the image ends exactly 8 blocks past it; with no
    // fixtures it is 12288 bytes of filler.
    road.image.pad(kBlock, static_cast<size_t>(offset + 8 * kBlock));
    return road;
}
