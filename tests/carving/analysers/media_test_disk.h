#pragma once
// Test set-up for the audio and video analysers, over the shared carving helpers: the media fixtures, disk
// images of filler bytes with pieces at chosen offsets, and the scan's stream stack over such an image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"
#include "tests/support/byte_writer.h"
#include "tests/support/carving_image.h"

// The filler around placed pieces: not zero, not a start code, not a printable chunk id, not a box type.
constexpr uint8_t kFiller = 0xE5;

using Bytes = std::vector<uint8_t>;

// A committed fixture of tests/fixtures/carving/media.
inline Bytes MediaFixture(const std::string& name) { return ReadCarvingFixture("media/" + name); }

// A disk image of at least size bytes of filler, in whole 512-byte blocks, with the piece at the offset.
inline Bytes MediaImage(size_t size, size_t offset, const Bytes& piece, uint8_t filler = kFiller) {
    return TestImage(size, filler).put(offset, piece).pad().bytes();
}

inline Bytes BytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
inline void Append(Bytes& to, std::string_view more) { to.insert(to.end(), more.begin(), more.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) Append(b, p);
    return b;
}

// The scan's streams over an image.
class TMediaDisk : public ScanStreams {
public:
    using ScanStreams::ScanStreams;

    // identify at a disk offset; the stream must come back little-endian whatever the outcome.
    bool identify(TStreamAnalyser& analyser, int64_t offset, TAnalyseResult& result) {
        EXPECT_EQ(stream.Seek(offset, soFromBeginning), offset);
        const bool found = analyser.identify(stream, result);
        EXPECT_TRUE(stream.isLittleEndian()) << analyser.className() << " left the stream big-endian";
        return found;
    }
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
