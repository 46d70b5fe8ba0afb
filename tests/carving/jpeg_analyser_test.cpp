#include "carving/analysers/jpeg_analyser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carving/sig_matcher.h"
#include "tests/support/carving_image.h"
#include "tests/support/test_logger.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

std::string_view View(const std::vector<uint8_t>& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

// A result as the carver hands it to findEnd: identified at start, stop preset by the carver.
void Identify(TJPEGStreamAnalyser& jpeg, ScanStreams& s, int64_t start, int64_t presetStop, TAnalyseResult& r) {
    s.stream.Seek(start, soFromBeginning);
    EXPECT_TRUE(jpeg.identify(s.stream, r));
    r.stop = presetStop;
}

// A minimal JPEG: SOI, one APP0 segment, SOS, entropy bytes (with a stuffed FF 00) and EOI.
const std::string_view kTiny =
    "\xFF\xD8\xFF\xE0\x00\x06JFIF"
    "\xFF\xDA\x00\x04\x01\x02"
    "\x11\xFF\x00\x22\x33"
    "\xFF\xD9"sv;

TEST(JPEGStreamAnalyser, DeclaresItsTypesAndSignature) {
    TJPEGStreamAnalyser jpeg;
    ASSERT_EQ(jpeg.mimeEntries().size(), 2u);
    EXPECT_EQ(jpeg.describe(), "TJPEGStreamAnalyser [ image/jpeg image/mpo ]");
    EXPECT_EQ(jpeg.mimeEntries()[0]->Ext, "jpg");
    EXPECT_EQ(jpeg.mimeEntries()[1]->Descr, "Fuji stereo image");
    EXPECT_EQ(jpeg.mimeEntries()[1]->Icon, "ico_photoicon");

    TSigMatcher matcher(600);
    jpeg.registerSignatures(matcher, 0);
    matcher.build();
    std::vector<uint8_t> block(600, 0);
    TByteSet set;
    for (auto [head, hit] : {std::pair{"\xFF\xD8\xFF\xE1"sv, true}, {"\xFF\xD8\xFE\x00"sv, false}}) {
        std::copy(head.begin(), head.end(), block.begin());
        matcher.match(block.data(), set);
        EXPECT_EQ(set.contains(0), hit);
    }
}

TEST(JPEGStreamAnalyser, IdentifiesTheStartMarkerOnly) {
    struct Case {
        std::string_view head;
        bool identified;
    } cases[] = {{"\xFF\xD8\xFF\xE0"sv, true}, {"\xFF\xD8\xFF\xE1"sv, true}, {"\xFF\xD8\xFE\xE0"sv, false},
                 {"\xFF\xD9\xFF\xE0"sv, false}, {"\x00\xD8\xFF\xE0"sv, false},
                 // Any marker that opens a segment may follow the start of image, a fill byte too.
                 {"\xFF\xD8\xFF\xDB"sv, true}, {"\xFF\xD8\xFF\xC0"sv, true}, {"\xFF\xD8\xFF\xC4"sv, true},
                 {"\xFF\xD8\xFF\xEE"sv, true}, {"\xFF\xD8\xFF\xFE"sv, true}, {"\xFF\xD8\xFF\xFF"sv, true},
                 // A second start, an end, a zero byte or a restart marker is no image (bytes inside audio).
                 {"\xFF\xD8\xFF\xD8\xFF\xD9"sv, false}, {"\xFF\xD8\xFF\xD9"sv, false},
                 {"\xFF\xD8\xFF\x00"sv, false}, {"\xFF\xD8\xFF\xD0"sv, false}, {"\xFF\xD8\xFF\xD7"sv, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.head)));
        ScanStreams s(TestImage(4096, 0x5A).put(1024, c.head).bytes());
        TJPEGStreamAnalyser jpeg;
        TAnalyseResult r;
        r.stop = 77;
        s.stream.Seek(1024, soFromBeginning);
        EXPECT_EQ(jpeg.identify(s.stream, r), c.identified);
        if (c.identified) {
            EXPECT_EQ(r.mime, "image/jpeg");
            EXPECT_EQ(r.start, 1024);
            EXPECT_EQ(r.stopIsMinimum, 1);
            EXPECT_EQ(r.analyser, &jpeg);
        } else {
            EXPECT_EQ(r.mime, "");
            EXPECT_EQ(r.start, 0);
            EXPECT_EQ(r.stopIsMinimum, 0);
            EXPECT_EQ(r.analyser, nullptr);
        }
        EXPECT_EQ(r.stop, 77);  // identify never sets the stop
    }
}

// Every committed JPEG and the MPO pair, placed in an image between filler: the end is the last D9 byte,
// whatever the preset stop (before the file's end, as when the next detection lies inside it, or behind). The
// result names as walked each image's segments from its start of image to its start-of-scan marker and length
// (the Exif thumbnail inside them included), and nothing of the scan data behind.
TEST(JPEGStreamAnalyser, FindsTheExactEndOfRealFiles) {
    struct Case {
        const char* path;
        const char* mime;
        // In the file: where each image starts and where its start-of-scan marker is (0, 0: no second image).
        int64_t image[2];
        int64_t sos[2];
    } cases[] = {{"jpeg/canon_exif.jpg", "image/jpeg", {0, 0}, {3972, 0}},
                 {"jpeg/nikon_exif.jpg", "image/jpeg", {0, 0}, {3416, 0}},
                 {"jpeg/jfif.jpg", "image/jpeg", {0, 0}, {311, 0}},
                 {"jpeg/progressive.jpg", "image/jpeg", {0, 0}, {233, 0}},
                 {"jpeg/stereo.mpo", "image/mpo", {0, 12482}, {3609, 13016}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<uint8_t> file = ReadCarvingFixture(c.path);
        ASSERT_FALSE(file.empty());
        const int64_t start = 8 * 512;
        ScanStreams s(TestImage(0, 0x5A).put(start, file).pad(512, start + file.size() + 4096).bytes());
        TJPEGStreamAnalyser jpeg;
        for (int64_t preset : {start + 1023, static_cast<int64_t>(s.stream.Size() - 1)}) {
            TAnalyseResult r;
        Identify(jpeg, s, start, preset, r);
            EXPECT_FALSE(jpeg.findEnd(s.stream, r));
            EXPECT_EQ(r.stop, start + static_cast<int64_t>(file.size()) - 1);
            EXPECT_EQ(r.mime, c.mime);
            EXPECT_TRUE(s.stream.isLittleEndian());
            for (size_t i = 0; i < TAnalyseResult::kWalkedSpans; ++i) {
                const bool image = c.sos[i] != 0;
                EXPECT_EQ(r.walked[i].from, image ? start + c.image[i] : 0) << i;
                EXPECT_EQ(r.walked[i].to, image ? start + c.sos[i] + 4 : 0) << i;
            }
        }
    }
}

TEST(JPEGStreamAnalyser, SecondImageRules) {
    const std::vector<uint8_t> mpo = ReadCarvingFixture("jpeg/stereo.mpo");
    ASSERT_EQ(mpo.size(), 22111u);
    const std::string_view first = View(mpo).substr(0, 12482);
    const std::string_view second = View(mpo).substr(12482);
    // Not on a block boundary, so that the boundary behind the first image lies within 256 bytes.
    const int64_t start = 2048 + 200;
    const int64_t firstEnd = start + 12481;
    const size_t toBoundary = static_cast<size_t>((firstEnd + 1 + 511) / 512 * 512 - (firstEnd + 1));
    ASSERT_LT(toBoundary, 256u);
    ASSERT_GT(toBoundary, 0u);
    struct Case {
        const char* what;
        std::string image;          // what follows the first image's end (at firstEnd + 1)
        const char* mime;
        int64_t stop;
    } cases[] = {
        // Directly behind the first image, off a 512-byte boundary: one stereo file.
        {"adjacent", std::string(second), "image/mpo", start + 22110},
        // Second image on the next 512-byte boundary: a file of its own.
        {"on boundary", std::string(toBoundary, '\x5A') + std::string(second), "image/jpeg", firstEnd},
        // Further than 256 bytes behind: not looked for.
        {"too far", std::string(300, '\x5A') + std::string(second), "image/jpeg", firstEnd},
        // A second start marker whose image has no end: the first image ends the file.
        {"second without end", std::string(second.substr(0, 600)), "image/jpeg", firstEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage image(0, 0);
        image.put(start, first).put(start + first.size(), c.image).pad(512, start + 40000);
        ScanStreams s(image.bytes());
        TJPEGStreamAnalyser jpeg;
        TAnalyseResult r;
        Identify(jpeg, s, start, s.stream.Size() - 1, r);
        jpeg.findEnd(s.stream, r);
        EXPECT_EQ(r.mime, c.mime);
        EXPECT_EQ(r.stop, c.stop);
        EXPECT_TRUE(s.stream.isLittleEndian());
    }
}

// Files whose end cannot be settled keep the stop the carver preset.
TEST(JPEGStreamAnalyser, KeepsThePresetStopWhenNoEndIsFound) {
    ScopedTestLogger log(LL_DEBUG);
    struct Case {
        const char* what;
        std::string bytes;
        int64_t maxStreamSize;
        const char* logged;
    } cases[] = {
        {"walk meets a non-marker", "\xFF\xD8\xFF\xE0\x00\x06JFIF\x12\x34\xFF\xDA\x00\x04\x01\x02\xFF\xD9"s, 1 << 20,
         nullptr},
        {"segment of length 0", "\xFF\xD8\xFF\xE0\x00\x00\xFF\xDA\x00\x04\x01\x02\xFF\xD9"s, 1 << 20, nullptr},
        {"no EOI within maxStreamSize", std::string(kTiny.substr(0, 21)) + std::string(3000, '\x11') + "\xFF\xD9",
         1000, "EOI marker not found, wrong JPEG format, exiting"},
        {"segments run off the disk", "\xFF\xD8\xFF\xE0\x7F\xFF"s, 1 << 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.sink().clear();
        ScanStreams s(TestImage(0, 0x5A).put(512, c.bytes).pad(512, 8192).bytes());
        TJPEGStreamAnalyser jpeg;
        jpeg.maxStreamSize = c.maxStreamSize;
        TAnalyseResult r;
        Identify(jpeg, s, 512, 4095, r);
        jpeg.findEnd(s.stream, r);
        EXPECT_EQ(r.stop, 4095);
        EXPECT_EQ(r.mime, "image/jpeg");
        EXPECT_TRUE(s.stream.isLittleEndian());
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

TEST(JPEGStreamAnalyser, LogsTheMarkersItFinds) {
    ScopedTestLogger log(LL_DEBUG);
    ScanStreams s(TestImage(0, 0x5A).put(1024, kTiny).pad(512, 4096).bytes());
    TJPEGStreamAnalyser jpeg;
    TAnalyseResult r;
        Identify(jpeg, s, 1024, 4095, r);
    jpeg.findEnd(s.stream, r);
    EXPECT_EQ(r.stop, 1024 + static_cast<int64_t>(kTiny.size()) - 1);
    std::vector<std::string> own;
    for (const std::string& t : log.texts())
        if (t.starts_with("TJPEGStreamAnalyser")) own.push_back(t);
    EXPECT_EQ(own, (std::vector<std::string>{"TJPEGStreamAnalyser > SOS marker found at 1034",
                                                     "TJPEGStreamAnalyser > EOI marker found at 1045"}));
}

// A start too close to the disk's end: the seek behind the start marker fails and nothing changes.
TEST(JPEGStreamAnalyser, StartAtTheDiskEndChangesNothing) {
    ScanStreams s(TestImage(0, 0x5A).put(4094, "\xFF\xD8"sv).pad(512, 4096).bytes());
    TJPEGStreamAnalyser jpeg;
    TAnalyseResult r;
    r.mime = "image/jpeg";
    r.start = 4095;
    r.stop = 4095;
    jpeg.findEnd(s.stream, r);
    EXPECT_EQ(r.stop, 4095);
    EXPECT_TRUE(s.stream.isLittleEndian());
}

// Hostile data: a disk full of marker-like words ends the walk within maxStreamSize; random bytes end it
// at once. Either way the call returns with the preset stop.
TEST(JPEGStreamAnalyser, EndsOnHostileData) {
    std::string markers = "\xFF\xD8";
    while (markers.size() < 200000) markers += "\xFF\xC0\x00\x02"sv;  // empty segments, one after the other
    ScanStreams s(TestImage(0, 0).put(0, markers).pad(512).bytes());
    TJPEGStreamAnalyser jpeg;
    jpeg.maxStreamSize = 50000;
    TAnalyseResult r;
        Identify(jpeg, s, 0, 100, r);
    jpeg.findEnd(s.stream, r);
    EXPECT_EQ(r.stop, 100);
    EXPECT_LE(s.stream.Position(), 50000 + 8);
}

}  // namespace
