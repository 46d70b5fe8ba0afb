/*
 * Tests the CRW, RAF, MRW and X3F analysers on files written with ByteWriter and placed in a
 * PictureImage. Most cases go through PictureCarver::detect and check the reported mime and end.
 * The CRW cases then call findEnd directly on the carver's own analyser, because identify leaves
 * that format's end open. The tests check both where the end lands on well-formed headers and that
 * bad or overflowing header values give no end or no detection.
 */
#include "carving/analysers/camera_raw_analysers.h"

#include <gtest/gtest.h>

#include "tests/carving/analysers/picture_test_disk.h"
#include "tests/support/test_logger.h"

namespace {

// A minimal CIFF file: header (byte order, header length 26, "HEAPCCDR", version), a heap of `heapData`
// bytes, the root record table (count, 10-byte records) and the table's offset from the heap start.
std::vector<uint8_t> Crw(bool bigEndian, size_t heapData, uint16_t records, uint16_t countField = 0) {
    // Layout: a 26-byte header, heapData bytes of 0x11, a 2-byte record count, records*10 bytes of
    // 0x22 and the 4-byte table offset. The file is therefore 26 + heapData + 2 + 10*records + 4
    // bytes, so the small case is 26+300+2+30+4 = 362.
    ByteWriter b;
    b.bigEndian = bigEndian;
    b.str(bigEndian ? "MM" : "II").u32(26).str("HEAPCCDR").u16(1).u16(2).padTo(26);
    b.fill(heapData, 0x11);
    const uint32_t tableOffset = static_cast<uint32_t>(heapData);
    // A non-zero countField writes a count that differs from the number of records actually
    // written.
    b.u16(countField != 0 ? countField : records);
    b.fill(size_t{records} * 10, 0x22);
    b.u32(tableOffset);
    return b.b;
}

TEST(CameraRawAnalysers, MimeEntries) {
    // describe gives the class name followed by its mime types in brackets.
    EXPECT_EQ(TCRWStreamAnalyser().describe(), "TCRWStreamAnalyser [ image/crw ]");
    EXPECT_EQ(TRAFStreamAnalyser().describe(), "TRAFStreamAnalyser [ image/x-raf ]");
    EXPECT_EQ(TX3FStreamAnalyser().describe(), "TX3FStreamAnalyser [ image/x3f ]");
    EXPECT_EQ(TMRWStreamAnalyser().describe(), "TMRWStreamAnalyser [ image/mrw ]");
    EXPECT_EQ(TRAFStreamAnalyser().mimeEntries()[0]->Icon, "ico_fuji");
    EXPECT_EQ(TCRWStreamAnalyser().mimeEntries()[0]->Descr, "Canon RAW");
}

// identify leaves the end open; findEnd closes it at the table offset behind the root table, searched up to
// the preset stop.
TEST(CameraRawAnalysers, CrwEndSearch) {
    ScopedTestLogger log(LL_WARNING);
    struct Case {
        const char* what;
        bool bigEndian;
        size_t heapData;
        uint16_t records;
        uint16_t countField;
        bool presetBeforeEnd;
        bool closes;
    } cases[] = {
        {"II, 12 records, next file later", false, 50000, 12, 0, false, true},
        {"MM, 12 records, next file later", true, 50000, 12, 0, false, true},
        {"small file", false, 300, 3, 0, false, true},
        {"preset stop before the end", false, 50000, 12, 0, true, false},
        {"256 records and more never match", false, 3000, 268, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = Crw(c.bigEndian, c.heapData, c.records, c.countField);
        PictureImage image;
        const int64_t start = image.add(file);
        const int64_t next = image.add(std::vector<uint8_t>(600, 0x77));  // where the next file begins
        ScanStreams s(image.finish());
        PictureCarver carver;
        const auto found = carver.detect(s, start);
        ASSERT_TRUE(found.has_value());
        // The cast below relies on slot 6 of the carver holding the CRW analyser.
        EXPECT_EQ(found->id, 6);
        EXPECT_EQ(found->mime, "image/crw");
        // identify alone leaves the end open, with stopIsMinimum 1 and no stop.
        EXPECT_EQ(found->stopIsMinimum, 1);
        EXPECT_EQ(found->stop, 0);

        TCRWStreamAnalyser& crw = *static_cast<TCRWStreamAnalyser*>(carver.analyser(6));
        TAnalyseResult r;
        r.mime = "image/crw";
        r.start = start;
        // The preset stop bounds the search. next-1 is the byte before the following file, while
        // start+10000 lies inside the 50000-byte heap, short of the table.
        r.stop = c.presetBeforeEnd ? start + 10000 : next - 1;
        const int64_t preset = r.stop;
        // The stream is set little-endian first, so the check afterwards shows that findEnd
        // restores the byte order for MM files too.
        s.stream.setLittleEndian(true);
        const bool closed = crw.findEnd(s.stream, r);
        EXPECT_TRUE(s.stream.isLittleEndian());
        EXPECT_EQ(closed, c.closes);
        // A closed end is the last byte of the trailing table offset, which is the file's last
        // byte; otherwise the preset stop is left unchanged.
        EXPECT_EQ(r.stop, c.closes ? start + static_cast<int64_t>(file.size()) - 1 : preset);
    }
}

// Near the disk's end the passes shrink to 8 bytes and would start where the last one started: the search
// ends there, without a result.
TEST(CameraRawAnalysers, CrwEndSearchEndsAtTheDiskEnd) {
    ScopedTestLogger log(LL_WARNING);
    // The tails move the disk's end against the 8-byte passes. For every tail, findEnd must stop
    // without a result and keep the preset stop.
    for (size_t tail : {0, 3, 4, 8, 9, 100, 40000}) {
        SCOPED_TRACE(tail);
        ByteWriter b;
        // Only a header and heap bytes are written, so there is no table offset to find anywhere
        // up to the disk's end.
        b.str("II").u32(26).str("HEAPCCDR").padTo(26).fill(70000 + tail, 0x11);  // no table at all
        PictureImage image;
        image.put(0, b.b);
        std::vector<uint8_t> bytes = image.finish(0);
        ScanStreams s(bytes);
        TCRWStreamAnalyser crw;
        TAnalyseResult r;
        ASSERT_TRUE(IdentifyAt(crw, s, 0, r));
        // The stop is preset at the disk's last byte, so the search runs right up to the end.
        r.stop = static_cast<int64_t>(bytes.size()) - 1;
        EXPECT_FALSE(crw.findEnd(s.stream, r));
        EXPECT_EQ(r.stop, static_cast<int64_t>(bytes.size()) - 1);
        EXPECT_TRUE(s.stream.isLittleEndian());
    }
}

// Fuji RAF: the raw data's offset and length (big-endian at 100) end the file; model digit 9 doubles the
// length.
TEST(CameraRawAnalysers, Raf) {
    ScopedTestLogger log(LL_WARNING);
    const struct {
        const char* version;
        uint32_t offset, length;
        int64_t maxStreamSize;
        int64_t expectedLength;  // 0: no stop
    } cases[] = {
        {"0201FF383501", 2048, 10000, 2147483647, 12048},
        {"0201FF393501", 2048, 10000, 2147483647, 22048},
        {"0100FF393501", 2048, 10000, 2147483647, 12048},
        {"0201FF383501", 0, 10000, 2147483647, 0},
        {"0201FF383501", 2048, 0, 2147483647, 0},
        {"0201FF383501", 2048, 10000, 12047, 0},
        {"0201FF383501", 0xFFFFFF00u, 0x200, 2147483647, 0},
    };
    // Expected ends are offset + length: 2048+10000 = 12048. With model digit 9 and version 0201
    // the length counts twice, giving 2048+20000 = 22048. Version 0100 with the same digit is not
    // doubled.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.offset << " " << c.length);
        ByteWriter b;
        b.bigEndian = true;
        // The 16-byte magic and the 12-character version come before the big-endian offset at 100
        // and the length at 104.
        b.str("FUJIFILMCCD-RAW ").str(c.version).padTo(100).u32(c.offset).u32(c.length).padTo(256);
        PictureImage image;
        const int64_t start = image.add(b.b);
        ScanStreams s(image.finish());
        PictureCarver carver;
        // The limit is set on the analyser in carver slot 8. A limit of 12047 is one byte short of
        // the 12048-byte file the header describes, so no stop is given.
        carver.analyser(8)->maxStreamSize = c.maxStreamSize;
        const auto found = carver.detect(s, start);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->mime, "image/x-raf");
        EXPECT_EQ(found->stopIsMinimum, 0);
        // An offset or length of 0, an end beyond the limit, and 0xFFFFFF00+0x200 (which would
        // wrap to 0x100 in 32 bits) all still detect the file, but with stop 0.
        EXPECT_EQ(found->stop, c.expectedLength == 0 ? 0 : start + c.expectedLength - 1);
    }
}

// Minolta MRW: the data offset (MRM block length + 8) plus the raw bytes of the sensor.
TEST(CameraRawAnalysers, Mrw) {
    ScopedTestLogger log(LL_WARNING);
    const struct {
        uint32_t blockLength;
        const char* prd;
        uint16_t height, width;
        uint8_t bits;
        int64_t expectedLength;  // 0: not identified
    } cases[] = {
        {1016, "PRD", 2000, 3000, 12, 1024 + 9000000},
        {504, "PRD", 3, 5, 12, 512 + 23},  // 22.5 bytes round up
        {1000, "PRD", 2000, 3000, 12, 0},  // data offset 1008: not a multiple of 512
        {1016, "PRX", 2000, 3000, 12, 0},
        {0xFFFFFFF8u, "PRD", 65535, 65535, 16, 0x100000000LL + 65535LL * 65535 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockLength << " " << c.prd);
        ByteWriter b;
        b.bigEndian = true;
        // The MRM block length sits at offset 4, and the data begins blockLength+8 bytes in,
        // behind this 8-byte block header. The PRD block follows with size 24 and an 8-character
        // version.
        b.u8(0).str("MRM").u32(c.blockLength).u8(0).str(c.prd).u32(24).str("21810002");
        // Two height/width pairs and the bit depth follow. The raw size is height*width*bits/8
        // rounded up, for example 2000*3000*12/8 = 9000000.
        b.u16(c.height).u16(c.width).u16(c.height).u16(c.width).u8(c.bits).padTo(64);
        PictureImage image;
        const int64_t start = image.add(b.b);
        ScanStreams s(image.finish());
        TMRWStreamAnalyser mrw;
        TAnalyseResult r;
        const bool found = IdentifyAt(mrw, s, start, r);
        // The last case checks that offset and size are added in 64 bits: 0xFFFFFFF8+8 =
        // 0x100000000, plus 65535*65535*2 bytes for 16-bit samples.
        EXPECT_EQ(found, c.expectedLength != 0);
        if (!found) continue;
        EXPECT_EQ(r.mime, "image/mrw");
        EXPECT_EQ(r.stopIsMinimum, 0);
        EXPECT_EQ(r.stop, start + c.expectedLength - 1);
    }
}

// Sigma X3F: the version 2.0 section directory closes the file; earlier "SECd" of other versions are
// passed.
TEST(CameraRawAnalysers, X3f) {
    ScopedTestLogger log(LL_WARNING);
    const struct {
        uint16_t minor, major;
        bool earlierDirectory;
        int64_t maxStreamSize;
        bool found;
    } cases[] = {
        {1, 2, false, 2147483647, true},   {1, 2, true, 2147483647, true}, {0, 10, false, 2147483647, false},
        {10, 2, false, 2147483647, false}, {1, 2, true, 4000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minor << "." << c.major << " " << c.earlierDirectory);
        ByteWriter b;
        // "FOVb" is followed by the minor version and then the major version. Minor 1 with major 2
        // is accepted; major 10 or minor 10 is rejected.
        b.str("FOVb").u16(c.minor).u16(c.major).fill(3000, 0x11);
        // An earlier "SECd" of version 0x10000 with 7 entries must be passed over rather than
        // taken as the end.
        if (c.earlierDirectory) b.str("SECd").u32(0x10000).u32(7).fill(2000, 0x11);
        b.str("SECd").u32(0x20000).u32(5);
        // The directory ends behind its five 12-byte entries and the trailing 4-byte value.
        // Without the earlier directory that is 3020 + 64 = 3084 bytes.
        const int64_t directoryEnd = static_cast<int64_t>(b.size()) + 5 * 12 + 4;
        b.fill(5 * 12, 0x33).u32(3000);
        PictureImage image;
        const int64_t start = image.add(b.b);
        ScanStreams s(image.finish());
        PictureCarver carver;
        // With the earlier directory the file is 5096 bytes, which exceeds a limit of 4000, so
        // nothing is detected.
        carver.analyser(10)->maxStreamSize = c.maxStreamSize;
        const auto found = carver.detect(s, start);
        ASSERT_EQ(found.has_value(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(found->mime, "image/x3f");
        EXPECT_EQ(found->stopIsMinimum, 0);
        EXPECT_EQ(found->stop, start + directoryEnd - 1);
        // The computed end equals the written size, which confirms the stop is the file's last
        // byte.
        EXPECT_EQ(directoryEnd, static_cast<int64_t>(b.size()));
    }
}

}  // namespace
