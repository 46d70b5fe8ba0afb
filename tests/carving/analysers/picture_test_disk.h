#pragma once
// Test set-up for the picture analysers (still images, TIFF and camera RAW, camera RAW containers), over the
// shared carving helpers: disk images with files at 512-byte-aligned offsets between filler blocks, a writer
// for hand-built headers, identify with the stream checks every analyser must pass, and a small stand-in for
// the carver's candidate walk over the picture analysers of the carver's list.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"
#include "tests/support/byte_writer.h"
#include "tests/support/carving_image.h"

// A disk image of whole 512-byte blocks: files at block boundaries, the rest a filler (0x5A) that starts no
// file.
class PictureImage {
public:
    static constexpr uint8_t kFiller = 0x5A;

    // Puts the bytes at the next block boundary that leaves at least one whole filler block behind the
    // previous piece; returns the offset.
    int64_t add(std::span<const uint8_t> bytes);
    // Puts the bytes at a given offset.
    void put(int64_t offset, std::span<const uint8_t> bytes);
    // The image's bytes, ended with `blocks` whole filler blocks.
    std::vector<uint8_t> finish(int blocks = 2);

private:
    TestImage image_{0, kFiller};
};

// identify at a disk offset; afterwards the stream must be little-endian with no saved position left behind.
bool IdentifyAt(TStreamAnalyser& analyser, ScanStreams& s, int64_t offset, TAnalyseResult& result);

// The picture analysers, made by the carver's list at their ids, with a signature matcher over them.
class PictureCarver {
public:
    // The ids of the picture analysers in the carver's list.
    static constexpr uint8_t kIds[] = {6, 7, 8, 10, 16, 17, 25, 26, 27, 32, 35};

    PictureCarver();
    ~PictureCarver();

    struct Detection {
        int id;
        std::string mime;
        int64_t start;
        int64_t stop;
        uint8_t stopIsMinimum;
    };
    // The first candidate (in id order) whose identify accepts the block at the offset, or nothing.
    std::optional<Detection> detect(ScanStreams& s, int64_t offset);
    TStreamAnalyser* analyser(int id) const;

private:
    std::vector<std::pair<int, std::unique_ptr<TStreamAnalyser>>> analysers_;
    TSigMatcher matcher_;
};
