// MPEG program stream and AVCHD transport stream analysers over hand-built streams: pack stuffing, damage
// between packs, the resync distance, the disk's end, and where the "HDMV" registration may sit.

#include <gtest/gtest.h>

#include "carving/analysers/mpeg_analysers.h"
#include "tests/carving/analysers/media_test_disk.h"
#include "tests/support/test_logger.h"

using namespace std::string_view_literals;

namespace {

// An MPEG-1 pack header (12 bytes).
Bytes Pack1() { return BytesOf("\x00\x00\x01\xBA\x21\x00\x01\x00\x01\x80\x00\x01"sv); }

// An MPEG-2 pack header (14 bytes) with its stuffing bytes.
Bytes Pack2(int stuffing) {
    Bytes b = BytesOf("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8"sv);
    b[13] = static_cast<uint8_t>(0xF8 | stuffing);
    b.insert(b.end(), static_cast<size_t>(stuffing), 0xFF);
    return b;
}

// A PES packet of the stream id with a payload of n bytes.
Bytes Pes(uint8_t streamId, size_t n) {
    Bytes b = {0x00, 0x00, 0x01, streamId, 0, 0};
    PutBe(b, 4, n, 2);
    b.resize(6 + n, 0x5A);
    return b;
}

Bytes EndCode() { return BytesOf("\x00\x00\x01\xB9"sv); }

TEST(MPEGAnalyser, HandBuiltStreams) {
    ScopedTestLogger log(LL_WARNING);
    const Bytes garbage40(40, 0x55);
    const Bytes garbage20(20, 0x55);
    const Bytes packThenPes = Cat({Pack1(), Pes(0xE0, 60)});  // 78 bytes
    struct Case {
        const char* name;
        Bytes file;
        bool resync;
        int64_t length;  // stop - start + 1
    };
    const Case cases[] = {
        // The stuffing behind an MPEG-2 pack header is skipped, so a long packet after it is still walked.
        {"pack stuffing", Cat({Pack2(3), Pes(0xE0, 100), Pack2(0), Pes(0xC0, 50), EndCode()}), false,
         17 + 106 + 14 + 56 + 4},
        {"MPEG-1 with system header", Cat({Pack1(), Pes(0xBB, 12), Pes(0xE0, 300), Pack1(), Pes(0xC0, 40), EndCode()}),
         false, 12 + 18 + 306 + 12 + 46 + 4},
        // Damage between two packs: bridged within 32 bytes, within 64 KiB only with resync.
        {"20 bytes of damage", Cat({packThenPes, garbage20, packThenPes, EndCode()}), false, 78 + 20 + 78 + 4},
        {"40 bytes of damage", Cat({packThenPes, garbage40, packThenPes, EndCode()}), false, 78},
        {"40 bytes of damage, resync", Cat({packThenPes, garbage40, packThenPes, EndCode()}), true, 78 + 40 + 78 + 4},
        // A pack start code followed by a byte that is neither MPEG-1 nor MPEG-2 ends at that start code.
        {"bad pack kind", Cat({packThenPes, BytesOf("\x00\x00\x01\xBA\x00\x00"sv)}), false, 78 + 4},
    };
    TMPEGStreamAnalyser mpeg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mpeg.resync = c.resync ? 1 : 0;
        TMediaDisk disk(MediaImage(c.file.size() + 4096, 2048, c.file));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(mpeg, 2048, r));
        EXPECT_EQ(r.mime, "video/mpeg");
        EXPECT_EQ(r.start, 2048);
        EXPECT_EQ(r.stop, 2048 + c.length - 1);
        EXPECT_EQ(r.stopIsMinimum, 0);
    }
}

TEST(MPEGAnalyser, StreamsThatReachTheDisksEnd) {
    ScopedTestLogger log(LL_WARNING);
    TMPEGStreamAnalyser mpeg;
    // A stream without end code that ends with the disk keeps its last byte; a packet cut by the disk's end
    // takes the file to the disk's last byte.
    const Bytes ffmpeg = MediaFixture("ffmpeg1.mpg");  // 6144 bytes, no end code
    const Bytes cut = Cat({Pack1(), Pes(0xE0, 2000)});
    struct Case {
        Bytes piece;
        size_t diskSize;
    };
    for (const Case& c : {Case{ffmpeg, 1024 + ffmpeg.size()}, Case{Bytes(cut.begin(), cut.begin() + 1000), 4096}}) {
        const size_t at = c.diskSize - c.piece.size();
        TMediaDisk disk(MediaImage(c.diskSize, at, c.piece));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(mpeg, static_cast<int64_t>(at), r));
        EXPECT_EQ(r.stop, static_cast<int64_t>(c.diskSize) - 1);
    }
}

// An AVCHD-like stream of `packets` 192-byte packets, "G@" in the first, "HDMV" at the given offset.
Bytes M2ts(int packets, int hdmvAt) {
    Bytes b(static_cast<size_t>(packets) * 192, 0xAB);
    for (int i = 0; i < packets; ++i) {
        PutBe(b, static_cast<size_t>(i) * 192, 0x10000000u + static_cast<uint32_t>(i) * 1234, 4);
        b[static_cast<size_t>(i) * 192 + 4] = 0x47;
    }
    b[5] = '@';
    if (hdmvAt >= 0) std::copy_n("HDMV", 4, b.begin() + hdmvAt);
    return b;
}

TEST(M2TSAnalyser, RegistrationOffsetsAndPacketWalk) {
    ScopedTestLogger log(LL_WARNING);
    TM2TSStreamAnalyser m2ts;
    for (auto [at, accepted] : {std::pair{215, true}, {232, true}, {221, true}, {216, false}, {-1, false}}) {
        SCOPED_TRACE(at);
        TMediaDisk disk(MediaImage(8192, 512, M2ts(10, at)));
        TAnalyseResult r;
        ASSERT_EQ(disk.identify(m2ts, 512, r), accepted);
        if (!accepted) continue;
        EXPECT_EQ(r.mime, "video/m2ts");
        EXPECT_EQ(r.stop, 512 + 10 * 192 - 1);
        EXPECT_EQ(r.stopIsMinimum, 1);
    }
    {
        // Zeros after the stream: the walk ends at the first packet whose arrival time stamp is zero.
        TMediaDisk disk(MediaImage(8192, 0, M2ts(7, 215), 0));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(m2ts, 0, r));
        EXPECT_EQ(r.stop, 7 * 192 - 1);
        EXPECT_EQ(r.stopIsMinimum, 1);
    }
    {
        // A packet cut by the disk's end: no stop, the file runs to the disk's end.
        const Bytes stream = M2ts(8, 215);
        TMediaDisk disk(MediaImage(4096, 4096 - 7 * 192 - 100, Bytes(stream.begin(), stream.begin() + 7 * 192 + 100)));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(m2ts, 4096 - 7 * 192 - 100, r));
        EXPECT_EQ(r.stop, 0);
        EXPECT_EQ(r.stopIsMinimum, 1);
    }
}

}  // namespace
