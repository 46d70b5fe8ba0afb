#pragma once
// A test disk for the stream analysers: files placed at 512-byte-aligned offsets in non-zero filler, and the
// carver's stream stack (read cache, disk data stream, comfort stream) over it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "carving/data_stream.h"
#include "carving/disk_data_stream.h"
#include "carving/stream_analyser.h"
#include "disk/cached_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"

inline std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A committed fixture file, by its path below tests/fixtures/carving/.
inline std::vector<uint8_t> FixtureFile(const std::string& relative) {
    const std::string path = SourceDir() + "/tests/fixtures/carving/" + relative;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLe64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBytes(std::vector<uint8_t>& b, size_t at, std::string_view s) {
    if (b.size() < at + s.size()) b.resize(at + s.size());
    std::memcpy(b.data() + at, s.data(), s.size());
}

// The bytes of a disk: filler of patterned bytes with the high bit set (never zero, never ASCII) with files
// laid at 512-byte-aligned offsets.
class ImageBuilder {
public:
    // A filler-only image of the given size (rounded up to whole 512-byte blocks).
    explicit ImageBuilder(int64_t size = 0) { grow(size); }

    // Places the file at the first 512-byte boundary at or behind `after`, with at least gapBlocks blocks of
    // filler before it; returns its offset.
    int64_t append(const std::vector<uint8_t>& file, int gapBlocks = 1) {
        const int64_t at = (static_cast<int64_t>(bytes_.size()) + 511) / 512 * 512 + gapBlocks * 512;
        put(at, file);
        return at;
    }
    // Lays the file at the offset (growing the image as needed).
    void put(int64_t at, const std::vector<uint8_t>& file) {
        grow(at + static_cast<int64_t>(file.size()));
        std::memcpy(bytes_.data() + at, file.data(), file.size());
    }
    // Filler up to the size (whole blocks).
    void grow(int64_t size) {
        size = (size + 511) / 512 * 512;
        const int64_t old = static_cast<int64_t>(bytes_.size());
        if (size <= old) return;
        bytes_.resize(static_cast<size_t>(size));
        for (int64_t i = old; i < size; ++i) bytes_[i] = TMemoryDisk::PatternByte(static_cast<uint64_t>(i)) | 0x80;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The carver's stream stack over a memory disk of 512-byte blocks.
class AnalyserDisk {
public:
    explicit AnalyserDisk(std::vector<uint8_t> bytes)
        : disk(std::move(bytes), 512), cache(&disk, 64 * 1024, 4096), diskStream(&cache), stream(&diskStream) {
        EXPECT_TRUE(stream.open(false));
    }
    ~AnalyserDisk() { stream.close(); }

    // Runs identify at the offset on a fresh result; checks that the analyser leaves the stream
    // little-endian and that a false answer leaves the result untouched.
    bool identify(TStreamAnalyser& analyser, int64_t offset, TAnalyseResult& result) {
        EXPECT_EQ(stream.Seek(offset, soFromBeginning), offset);
        const std::string mime = result.mime;
        const int64_t start = result.start;
        const int64_t stop = result.stop;
        const uint8_t stopIsMinimum = result.stopIsMinimum;
        const bool found = analyser.identify(stream, result);
        EXPECT_TRUE(stream.isLittleEndian()) << analyser.className();
        if (!found) {
            EXPECT_EQ(result.mime, mime);
            EXPECT_EQ(result.start, start);
            EXPECT_EQ(result.stop, stop);
            EXPECT_EQ(result.stopIsMinimum, stopIsMinimum);
        } else {
            EXPECT_EQ(result.start, offset);
        }
        return found;
    }

    TMemoryDisk disk;
    TCachedDisk cache;
    TDiskDataStream diskStream;
    TComfortDataStream stream;
};
