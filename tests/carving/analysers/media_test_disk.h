#pragma once
// Test set-up for the audio and video analysers: a memory disk that holds real fixture files (and hand-built
// pieces) at chosen offsets between filler bytes, read through the carver's stream stack (read cache, disk
// stream, comfort stream) exactly as a scan reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "carving/data_stream.h"
#include "carving/disk_data_stream.h"
#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"
#include "disk/cached_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"

// The filler around placed files: not zero, not a start code, not a printable chunk id, not a box type.
constexpr uint8_t kFiller = 0xE5;

using Bytes = std::vector<uint8_t>;

// A committed fixture of tests/fixtures/carving/media.
inline Bytes MediaFixture(const std::string& name) {
    const std::string path = SourceDir() + "/tests/fixtures/carving/media/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes BytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
inline void Append(Bytes& to, std::string_view more) { to.insert(to.end(), more.begin(), more.end()); }

inline void PutBE(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}
inline void PutLE(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}

// An image of `size` bytes (rounded up to whole 512-byte blocks) of filler, with pieces placed at offsets.
class TImage {
public:
    explicit TImage(size_t size, uint8_t filler = kFiller) : bytes((size + 511) / 512 * 512, filler) {}
    TImage& put(size_t offset, const Bytes& piece) {
        EXPECT_LE(offset + piece.size(), bytes.size());
        if (offset + piece.size() <= bytes.size()) std::memcpy(bytes.data() + offset, piece.data(), piece.size());
        return *this;
    }
    Bytes bytes;
};

// The scan's streams over a memory disk of 512-byte blocks, through a cache of 4 KiB lines.
class TMediaDisk {
public:
    explicit TMediaDisk(Bytes image)
        : disk(std::move(image), 512), cache(&disk, 64 * 1024, 4096), diskStream(&cache), stream(&diskStream) {
        EXPECT_TRUE(stream.open(false));
    }
    ~TMediaDisk() { stream.close(); }

    // identify at a disk offset; the stream must come back little-endian whatever the outcome.
    bool identify(TStreamAnalyser& analyser, int64_t offset, TAnalyseResult& result) {
        EXPECT_EQ(stream.Seek(offset, soFromBeginning), offset);
        const bool found = analyser.identify(stream, result);
        EXPECT_TRUE(stream.isLittleEndian()) << analyser.className() << " left the stream big-endian";
        return found;
    }

    TMemoryDisk disk;
    TCachedDisk cache;
    TDiskDataStream diskStream;
    TComfortDataStream stream;
};

// Whether the analyser's registered signatures, under the given id, make it a candidate for the block that
// starts at the offset of the image (the carver looks at 600 bytes).
inline bool IsCandidate(TStreamAnalyser& analyser, uint8_t id, const Bytes& image, size_t offset) {
    TSigMatcher matcher(600);
    analyser.registerSignatures(matcher, id);
    matcher.build();
    Bytes block(600, 0);
    std::memcpy(block.data(), image.data() + offset, std::min<size_t>(600, image.size() - offset));
    TByteSet hits;
    matcher.match(block.data(), hits);
    return hits.contains(id);
}
