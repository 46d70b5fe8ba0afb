#pragma once
// Helpers of the stream analyser tests: files placed at 512-byte-aligned offsets in non-zero filler, and an
// identify call over the scan's stream stack that checks the analyser contract on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"
#include "tests/support/byte_writer.h"
#include "tests/support/carving_image.h"

inline std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Matches, for every head, a 600-byte block of 0x55 that starts with it: the head's analyser id, and no
// other, is a candidate.
inline void ExpectOnlyCandidates(TSigMatcher& m, std::span<const std::pair<std::string_view, int>> heads) {
    for (const auto& [head, id] : heads) {
        std::vector<uint8_t> block(600, 0x55);
        std::memcpy(block.data(), head.data(), head.size());
        TByteSet hits;
        m.match(block.data(), hits);
        EXPECT_TRUE(hits.contains(static_cast<uint8_t>(id))) << id;
        EXPECT_EQ(hits.count(), 1);
    }
}

// The filler between placed files: not zero, not ASCII, no header byte of the formats under test.
constexpr uint8_t kFiller = 0xC9;

// Places the file at the first 512-byte boundary behind the image's end plus gapBlocks blocks of filler;
// returns its offset.
inline int64_t Append(TestImage& image, const std::vector<uint8_t>& file, int gapBlocks = 1) {
    const size_t at = (image.size() + 511) / 512 * 512 + static_cast<size_t>(gapBlocks) * 512;
    image.put(at, file);
    return static_cast<int64_t>(at);
}

// The scan's stream stack over an image, with an identify that checks the contract of every analyser: the
// stream is left little-endian, a false answer leaves the result untouched, a true one starts at the offset.
class AnalyserDisk : public ScanStreams {
  public:
    explicit AnalyserDisk(std::vector<uint8_t> bytes) : ScanStreams(std::move(bytes)) {}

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
};

// One file placed in filler, and the result of identifying it.
struct Placed {
    explicit Placed(const std::vector<uint8_t>& file, size_t tail = 8192) {
        TestImage image(1536, kFiller);
        at = Append(image, file);
        image.pad(512, image.size() + tail);
        disk = std::make_unique<AnalyserDisk>(std::move(image.bytes()));
    }
    bool identify(TStreamAnalyser& analyser) { return disk->identify(analyser, at, r); }

    int64_t at = 0;
    std::unique_ptr<AnalyserDisk> disk;
    TAnalyseResult r;
};
