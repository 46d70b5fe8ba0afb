// MP3, AAC and Ogg analysers: frame lengths, tags, and where a walk that breaks ends the file.

#include <gtest/gtest.h>

#include <algorithm>

#include "carving/analysers/audio_analysers.h"
#include "tests/carving/analysers/media_test_disk.h"
#include "tests/support/test_logger.h"

using namespace std::string_view_literals;

namespace {

TEST(MP3Analyser, FrameHeaders) {
    const struct {
        const char* what;
        std::string_view header;
        int32_t length;  // 0: rejected
    } cases[] = {
        {"MPEG 1 layer III 128k 44.1k", "\xFF\xFB\x90\x00"sv, 417},
        {"the same, padded", "\xFF\xFB\x92\x00"sv, 418},
        // MPEG 2 and 2.5 layer III frames hold half the samples of MPEG 1 ones.
        {"MPEG 2 layer III 64k 24k", "\xFF\xF3\x84\x00"sv, 192},
        {"MPEG 2.5 layer III 8k 8k", "\xFF\xE3\x18\x00"sv, 72},
        {"MPEG 1 layer II 160k 44.1k", "\xFF\xFD\x90\x00"sv, 522},
        {"MPEG 2 layer II 64k 24k", "\xFF\xF5\x84\x00"sv, 384},
        {"MPEG 1 layer I 288k 44.1k", "\xFF\xFF\x90\x00"sv, 312},
        {"no 0xFF first", "\xFE\xFB\x90\x00"sv, 0},
        {"reserved version", "\xFF\xEB\x90\x00"sv, 0},
        {"reserved layer", "\xFF\xF9\x90\x00"sv, 0},
        {"bit rate index 15", "\xFF\xFB\xF0\x00"sv, 0},
        {"bit rate index 0", "\xFF\xFB\x00\x00"sv, 0},
        {"sample rate index 3", "\xFF\xFB\x9C\x00"sv, 0},
        {"emphasis 2", "\xFF\xFB\x90\x02"sv, 0},
        {"shorter than 32 bytes", "\xFF\xF3\x14\x00"sv, 0},
    };
    TMP3StreamAnalyser mp3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ok = mp3.parseHeader(reinterpret_cast<const uint8_t*>(c.header.data()));
        EXPECT_EQ(ok, c.length != 0);
        if (ok) {
            EXPECT_EQ(mp3.frameLength, c.length);
        }
    }
}

// An ID3v2 tag header of the major version and flags with a body of n bytes (syncsafe size).
Bytes Id3v2(uint8_t major, uint8_t flags, uint32_t n) {
    Bytes b = {'I', 'D', '3', major, 0, flags, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b[9 - i] = static_cast<uint8_t>((n >> (7 * i)) & 0x7F);
    b.resize(10 + n, 0);
    return b;
}

TEST(MP3Analyser, TagsAroundTheFrames) {
    ScopedTestLogger log(LL_WARNING);
    const Bytes frames = MediaFixture("frames100.mp3");  // 100 frames of 144 bytes
    ASSERT_EQ(frames.size(), 14400u);
    Bytes footer = BytesOf("3DI\x04\x00\x10\x00\x00\x00\x64"sv);
    Bytes id3v1 = BytesOf("TAG");
    id3v1.resize(128, 'x');
    struct Case {
        const char* name;
        Bytes file;
        int64_t length;  // 0: no detection
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) Append(b, p);
        return b;
    };
    const Case cases[] = {
        {"ID3v2.3", cat({Id3v2(3, 0, 300), frames}), 310 + 14400},
        // A version 4 tag may carry a 10-byte footer that its size does not count.
        {"ID3v2.4 with footer", cat({Id3v2(4, 0x10, 100), footer, frames}), 110 + 10 + 14400},
        // Version 2 is no tag the analyser skips: its header is then no frame header.
        {"ID3v2.2", cat({Id3v2(2, 0, 100), frames}), 0},
        {"ID3v1 behind a few stray bytes", cat({frames, BytesOf("\x01\x02\x03\x04\x05"sv), id3v1}), 14400 + 5 + 128},
        {"99 frames and an ID3v1 tag", cat({Bytes(frames.begin() + 144, frames.end()), id3v1}), 0},
    };
    TMP3StreamAnalyser mp3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMediaDisk disk(MediaImage(c.file.size() + 4096, 1024, c.file));
        TAnalyseResult r;
        ASSERT_EQ(disk.identify(mp3, 1024, r), c.length != 0);
        if (c.length == 0) continue;
        EXPECT_EQ(r.mime, "audio/mp3");
        EXPECT_EQ(r.stop, 1024 + c.length - 1);
        EXPECT_EQ(r.stopIsMinimum, 0);
    }
}

// What follows a stream: the analysers must end the file at the last byte of the last whole frame or page,
// whatever the bytes behind it look like, also at the disk's very end.
struct Follower {
    const char* name;
    Bytes bytes;  // empty: the stream ends with the disk
};

void CheckEnds(TStreamAnalyser& analyser, const Bytes& stream, const std::vector<Follower>& followers,
               const char* mime, bool open) {
    for (const Follower& f : followers) {
        SCOPED_TRACE(f.name);
        Bytes piece = stream;
        Append(piece, f.bytes);
        // Ending with the disk: the stream is placed so that its last byte is the disk's last byte.
        const size_t diskSize = (stream.size() + 2048 + 511) / 512 * 512;
        const size_t at = f.bytes.empty() ? diskSize - stream.size() : 1024;
        TMediaDisk disk(MediaImage(diskSize, at, piece));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(analyser, static_cast<int64_t>(at), r));
        EXPECT_EQ(r.mime, mime);
        EXPECT_EQ(r.stop, static_cast<int64_t>(at + stream.size()) - 1);
        EXPECT_EQ(r.stopIsMinimum, open ? 1 : 0);
    }
}

TEST(AACAnalyser, EndsAtTheLastWholeFrame) {
    ScopedTestLogger log(LL_WARNING);
    TAACStreamAnalyser aac;
    const Bytes stream = MediaFixture("mpeg2.aac");  // 23 frames
    CheckEnds(aac, stream,
              {{"filler", Bytes{kFiller}},
               {"0xFF bytes", BytesOf("\xFF\xFF\x00\x00\x00\x00\x00"sv)},
               {"a frame header with a bad length", BytesOf("\xFF\xF9\x50\x80\x00\x1F\xFC"sv)},
               {"the disk's end", {}}},
              "audio/aac", false);

    // One frame is not enough.
    const size_t first = (stream[3] & 3u) << 11 | stream[4] << 3 | stream[5] >> 5;
    TMediaDisk disk(MediaImage(4096, 512, Bytes(stream.begin(), stream.begin() + static_cast<long>(first))));
    TAnalyseResult r;
    EXPECT_FALSE(disk.identify(aac, 512, r));
}

TEST(OGGAnalyser, EndsAtTheLastWholePage) {
    ScopedTestLogger log(LL_WARNING);
    TOGGStreamAnalyser ogg;
    const Bytes stream = MediaFixture("tone.ogg");  // 3 pages, the last one with end of stream
    CheckEnds(ogg, stream,
              {{"filler", Bytes{kFiller}},
               {"the first bytes of a page", BytesOf("Og"sv)},
               {"a page of another version", BytesOf("OggS\x01"sv)},
               {"the disk's end", {}}},
              "audio/ogg", false);

    // Cut inside its last page: open, ending behind the page before.
    size_t lastPage = stream.size();
    for (size_t i = stream.size() - 4; i > 0 && lastPage == stream.size(); --i)
        if (std::equal(stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i) + 4, "OggS"))
            lastPage = i;
    ASSERT_LT(lastPage, stream.size());
    const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(lastPage) + 40);
    TMediaDisk disk(MediaImage(cut.size() + 4096, 512, cut));
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(ogg, 512, r));
    EXPECT_EQ(r.stop, 512 + static_cast<int64_t>(lastPage) - 1);
    EXPECT_EQ(r.stopIsMinimum, 1);
}

}  // namespace
