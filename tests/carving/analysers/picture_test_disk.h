#pragma once
// Test help for the picture analysers: disk images built from fixture files and hand-made headers, the scan's
// stream stack over them, and a small stand-in for the carver's candidate walk (signature match over the
// block's first 600 bytes, candidates tried in analyser id order).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carving/data_stream.h"
#include "carving/disk_data_stream.h"
#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"
#include "disk/cached_disk.h"
#include "tests/support/memory_disk.h"

// The bytes of a committed fixture, by its path below tests/fixtures/carving/.
std::vector<uint8_t> FixtureBytes(const std::string& relativePath);

// Little- and big-endian byte writers for hand-built headers.
struct Bytes {
    std::vector<uint8_t> b;
    bool bigEndian = false;

    Bytes& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v);
    Bytes& u32(uint32_t v);
    Bytes& str(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& fill(size_t n, uint8_t v) {
        b.insert(b.end(), n, v);
        return *this;
    }
    // Pads with v up to the given size.
    Bytes& padTo(size_t size, uint8_t v = 0) {
        if (b.size() < size) b.resize(size, v);
        return *this;
    }
    void put16(size_t at, uint16_t v);
    void put32(size_t at, uint32_t v);
    size_t size() const { return b.size(); }
};

// A disk image: pieces at 512-byte-aligned offsets, the rest a filler (0x5A) that starts no file.
class PictureImage {
  public:
    static constexpr uint8_t kFiller = 0x5A;

    // Puts the bytes at the next 512-byte boundary that leaves at least one whole filler block behind the
    // previous piece; returns the offset.
    int64_t add(std::span<const uint8_t> bytes);
    // Puts the bytes at a given offset (the image grows as needed).
    void put(int64_t offset, std::span<const uint8_t> bytes);
    // Ends the image with `blocks` filler blocks and returns its bytes (a whole number of blocks).
    std::vector<uint8_t> finish(int blocks = 2);

  private:
    std::vector<uint8_t> bytes_;
};

// The scan's stream stack over a memory disk: cached disk, disk data stream, comfort stream.
class PictureStreams {
  public:
    explicit PictureStreams(std::vector<uint8_t> bytes);
    ~PictureStreams();

    const std::vector<uint8_t>& bytes() const { return disk.bytes(); }

    TMemoryDisk disk;
    TCachedDisk cache;
    TDiskDataStream diskStream;
    TComfortDataStream stream;
};

// Runs identify at an offset (stream positioned there); checks afterwards that the stream is little-endian.
bool IdentifyAt(TStreamAnalyser& analyser, PictureStreams& s, int64_t offset, TAnalyseResult& result);

// The picture analysers at their carver ids, with a signature matcher over them.
class PictureCarver {
  public:
    PictureCarver();
    ~PictureCarver();

    struct Detection {
        int id;
        std::string mime;
        int64_t start;
        int64_t stop;
        uint8_t stopIsMinimum;
    };
    // The first candidate (in id order) whose identify accepts the block at offset, or nothing.
    std::optional<Detection> detect(PictureStreams& s, int64_t offset);
    TStreamAnalyser* analyser(int id) const;

  private:
    std::vector<std::pair<int, std::unique_ptr<TStreamAnalyser>>> analysers_;
    TSigMatcher matcher_;
};
