// ASF, FLV, RealMedia, SWF and MXF analysers: what follows the objects, broken chains and hostile sizes.

#include <gtest/gtest.h>

#include "carving/analysers/media_container_analysers.h"
#include "tests/carving/analysers/media_test_disk.h"
#include "tests/support/test_logger.h"

using namespace std::string_view_literals;

namespace {

struct Case {
    const char* name;
    Bytes file;
    int64_t stop;  // relative to the start; -1: no detection; 0: no stop
    bool open;
};

void Check(TStreamAnalyser& analyser, const Case& c, const char* mime, int64_t at = 1024) {
    SCOPED_TRACE(c.name);
    TMediaDisk disk(MediaImage(static_cast<size_t>(at) + c.file.size() + 4096, static_cast<size_t>(at), c.file));
    TAnalyseResult r;
    ASSERT_EQ(disk.identify(analyser, at, r), c.stop >= 0);
    if (c.stop < 0) return;
    EXPECT_EQ(r.mime, mime);
    EXPECT_EQ(r.start, at);
    EXPECT_EQ(r.stop, c.stop == 0 ? 0 : at + c.stop);
    EXPECT_EQ(r.stopIsMinimum, c.open ? 1 : 0);
}

TEST(ASFAnalyser, ObjectsAfterTheData) {
    ScopedTestLogger log(LL_WARNING);
    const Bytes wmv = MediaFixture("clip.wmv");  // header 659, data 9650, simple index 92
    constexpr size_t kIndexAt = 659 + 9650;
    // A padding object instead of the simple index: the file ends behind the data object.
    Bytes padded = wmv;
    const Bytes paddingGuid = BytesOf("\x74\xD4\x06\x18\xDF\xCA\x09\x45\xA4\xBA\x9A\xAB\xCB\x96\xAA\xE8"sv);
    std::copy(paddingGuid.begin(), paddingGuid.end(), padded.begin() + kIndexAt);
    Bytes smallHeader = wmv;
    PutLe(smallHeader, 16, 24, 8);
    Bytes hugeHeader = wmv;
    PutLe(hugeHeader, 16, ~uint64_t(0), 8);
    Bytes hugeData = wmv;
    PutLe(hugeData, 659 + 16, uint64_t(1) << 63, 8);
    TASFStreamAnalyser asf;
    for (const Case& c : {Case{"padding object", padded, static_cast<int64_t>(kIndexAt) - 1, false},
                          Case{"header of 24 bytes", smallHeader, -1, false},
                          Case{"header size beyond everything", hugeHeader, -1, false},
                          Case{"data size beyond everything", hugeData, -1, false}})
        Check(asf, c, "video/x-ms-asf");
}

TEST(FLVAnalyser, TagChain) {
    ScopedTestLogger log(LL_WARNING);
    const Bytes flv = MediaFixture("clip.flv");
    const size_t n = flv.size();
    const uint32_t lastBackPointer = flv[n - 4] << 24 | flv[n - 3] << 16 | flv[n - 2] << 8 | flv[n - 1];
    const int64_t lastTagStart = static_cast<int64_t>(n) - 4 - lastBackPointer;
    // A wrong back pointer after the last tag: the file ends with the tag before.
    Bytes badBack = flv;
    PutBe(badBack, n - 4, lastBackPointer + 1, 4);
    // Only the header and the first back pointer: no tag, an open end.
    const Bytes headerOnly(flv.begin(), flv.begin() + 13);
    Bytes badVersion = flv;
    badVersion[3] = 11;
    TFLVStreamAnalyser analyser;
    for (const Case& c : {Case{"wrong last back pointer", badBack, lastTagStart - 1, false},
                          Case{"no tag", headerOnly, 0, true}, Case{"version 11", badVersion, -1, false}})
        Check(analyser, c, "video/x-flv");
}

TEST(RMAnalyser, Kinds) {
    ScopedTestLogger log(LL_WARNING);
    const Bytes rm = MediaFixture("clip.rm");  // .RMF 18, PROP 50, CONT 18, MDPR 116, MDPR 155, DATA 4016
    ASSERT_EQ(std::string(rm.begin() + 68, rm.begin() + 72), "CONT");
    // A chunk size smaller than the chunk header ends the walk (it would step back onto the same chunk).
    Bytes tinyChunk = rm;
    PutBe(tinyChunk, 72, 4, 4);
    Bytes zeroChunk = rm;
    PutBe(zeroChunk, 72, 0, 4);
    // RealAudio 3: header length 42 (+ 8), data size 256 ten bytes later.
    Bytes ra3 = BytesOf(".ra\xFD\x00\x03\x00\x2A"sv);
    ra3.resize(18, 0);
    Append(ra3, "\x00\x00\x01\x00"sv);
    const Bytes ra4 = BytesOf(".ra\xFD\x00\x04\x00\x00.ra4\x00\x10"sv);
    TRMStreamAnalyser analyser;
    for (const Case& c : {Case{"chunk size 4", tinyChunk, 18 + 50 - 1, false},
                          Case{"chunk size 0", zeroChunk, 18 + 50 - 1, false},
                          Case{"RealAudio 3", ra3, 50 + 256 - 1, false}, Case{"RealAudio 4", ra4, 0, true},
                          Case{"RealAudio 5", BytesOf(".ra\xFD\x00\x05"sv), -1, false}})
        Check(analyser, c, "audio/x-rm");

    // A DATA chunk that reaches past the disk's end still counts: the end lies beyond the disk, which the
    // carver then treats as no end.
    const int64_t diskSize = 8192;
    const int64_t at = diskSize - static_cast<int64_t>(rm.size());
    TMediaDisk disk(MediaImage(diskSize, static_cast<size_t>(at), rm));
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(analyser, at, r));
    EXPECT_EQ(r.stop, at + 4373 - 1);
    EXPECT_EQ(r.stopIsMinimum, 0);
}

TEST(SWFAnalyser, Header) {
    ScopedTestLogger log(LL_WARNING);
    TSWFStreamAnalyser swf;
    Check(swf, {"length 1000", BytesOf("FWS\x06\xE8\x03\x00\x00"sv), 999, false}, "video/x-swf", 0);
    Check(swf, {"version 21", BytesOf("FWS\x15\xE8\x03\x00\x00"sv), -1, false}, "video/x-swf");
}

// One KLV triplet: a key of 16 bytes starting with the given bytes, the BER length bytes, the value.
Bytes Klv(std::string_view keyStart, const Bytes& length, size_t valueSize) {
    Bytes b = BytesOf(keyStart);
    b.resize(16, 0x01);
    Append(b, length);
    b.resize(b.size() + valueSize, 0x77);
    return b;
}

TEST(MXFAnalyser, BerLengths) {
    ScopedTestLogger log(LL_WARNING);
    const std::string_view partition = "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02\x04\x00"sv;
    const std::string_view item = "\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x03\x01\x15\x01\x05\x00"sv;
    const Bytes first = Klv(partition, {0x83, 0x00, 0x00, 0x58}, 0x58);  // 16 + 4 + 88 = 108
    const Case cases[] = {
        // Short-form lengths are read, first or later.
        {"short form first", Cat({Klv(partition, {0x10}, 16), Klv(item, {0x83, 0, 0, 0x20}, 32)}), 33 + 52 - 1,
         false},
        {"short form later", Cat({first, Klv(item, {0x7F}, 127), Klv(item, {0x00}, 0)}), 108 + 144 + 17 - 1, false},
        // Lengths that are no lengths end the walk behind the triplet before.
        {"undefined length", Cat({first, Klv(item, {0x80}, 8)}), 108 - 1, false},
        {"nine length bytes", Cat({first, Klv(item, {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 8}, 8)}), 108 - 1, false},
        // An eight-byte length beyond 4 GiB is not cut to its low 32 bits: it reaches past the disk.
        {"length of 4 GiB + 16", Cat({first, Klv(item, {0x88, 0, 0, 0, 1, 0, 0, 0, 16}, 16), Klv(item, {0x00}, 0)}),
         108 - 1, false},
        {"no partition pack first", Cat({Klv(item, {0x10}, 16)}), -1, false},
    };
    TMXFStreamAnalyser mxf;
    for (const Case& c : cases) Check(mxf, c, "video/mxf");
}

}  // namespace
