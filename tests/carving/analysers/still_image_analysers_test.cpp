/*
 * Tests the still-image analysers (PNG, GIF, BMP, ICO, PSD, IFF) on hand-built byte files and real
 * fixtures. Each test writes a file with ByteWriter, IdentifyIn places it in a PictureImage and
 * runs IdentifyAt over ScanStreams, and the result comes back as a Found with the stop relative to
 * the file's start. The cases check the mime, where the end falls, and whether the end is open
 * (stopIsMinimum 1) or closed.
 */
#include "carving/analysers/still_image_analysers.h"

#include <gtest/gtest.h>

#include "tests/carving/analysers/picture_test_disk.h"
#include "tests/support/test_logger.h"

namespace {

// When identification fails IdentifyIn returns early, so every field but ok keeps the default
// shown here.
struct Found {
    bool ok = false;
    std::string mime;
    int64_t stop = 0;  // relative to the start; -1 when no stop
    uint8_t stopIsMinimum = 0;
};

// Identifies the bytes placed in an image (or, with atDiskEnd, as the image's very last bytes).
Found IdentifyIn(TStreamAnalyser& a, const std::vector<uint8_t>& bytes, int64_t maxStreamSize = 2147483647,
                 bool atDiskEnd = false) {
    // The atDiskEnd branch puts the bytes at 1024 and finishes with 0. Both sizes are then checked
    // to be whole 512-byte blocks, so the placed bytes fill the image's last blocks and a walk
    // that runs past them leaves the disk.
    PictureImage image;
    int64_t start;
    std::vector<uint8_t> disk;
    if (atDiskEnd) {
        start = 1024;
        image.put(start, bytes);
        disk = image.finish(0);
        EXPECT_EQ(disk.size() % 512, 0u);
        EXPECT_EQ(bytes.size() % 512, 0u) << "the bytes must end the disk";
    } else {
        start = image.add(bytes);
        disk = image.finish();
    }
    ScanStreams s(disk);
    // Set on the analyser itself before identify. The default of 2147483647 is the carver's
    // standard limit; tests lower it to force an open end.
    a.maxStreamSize = maxStreamSize;
    TAnalyseResult r;
    Found f;
    f.ok = IdentifyAt(a, s, start, r);
    if (!f.ok) return f;
    EXPECT_EQ(r.start, start);
    EXPECT_EQ(r.analyser, &a);
    f.mime = r.mime;
    // A result stop of 0 means no stop. It is mapped to -1 so the tables can tell it apart from a
    // real relative stop. Example: start 1024 and stop 1535 give 511.
    f.stop = r.stop == 0 ? -1 : r.stop - start;
    f.stopIsMinimum = r.stopIsMinimum;
    return f;
}

// Each chunk is a big-endian length, the type, `length` bytes of 0x41 and a fixed 0xC0C0C0C0 in
// the CRC field, so a chunk takes 12 + length bytes. The CRCs are not real, so these cases only
// pass if the walk does not check them.
ByteWriter Png(std::initializer_list<std::pair<std::string_view, uint32_t>> chunks) {
    ByteWriter b;
    b.bigEndian = true;
    b.str("\x89PNG\r\n\x1a\n");
    for (auto& [type, length] : chunks) b.u32(length).str(type).fill(length, 0x41).u32(0xC0C0C0C0);
    return b;
}

// describe() prints the class name and its mime entries in declaration order. Index 1 of the IFF
// entries is the x-iff kind.
TEST(StillImageAnalysers, MimeEntries) {
    EXPECT_EQ(TPNGStreamAnalyser().describe(), "TPNGStreamAnalyser [ image/png ]");
    EXPECT_EQ(TGIFStreamAnalyser().describe(), "TGIFStreamAnalyser [ image/gif ]");
    EXPECT_EQ(TBMPStreamAnalyser().describe(), "TBMPStreamAnalyser [ image/bitmap ]");
    EXPECT_EQ(TICOStreamAnalyser().describe(), "TICOStreamAnalyser [ image/ico image/cur ]");
    EXPECT_EQ(TPSDStreamAnalyser().describe(), "TPSDStreamAnalyser [ image/psd ]");
    EXPECT_EQ(TIFFStreamAnalyser().describe(), "TIFFStreamAnalyser [ application/x-aif application/x-iff ]");
    EXPECT_EQ(TIFFStreamAnalyser().mimeEntries()[1]->Descr, "Interchange bitmap");
    EXPECT_EQ(TBMPStreamAnalyser().mimeEntries()[0]->Icon, "ico_bmp");
}

// The chunk walk goes on past the first kilobytes up to IEND; what it cannot pass leaves the end open.
TEST(StillImageAnalysers, PngChunkWalk) {
    ScopedTestLogger log(LL_WARNING);
    const std::vector<uint8_t> photo = ReadCarvingFixture("images/photo.png");
    // The chunk type byte 0x80 is not a letter, so the walk stops there with the end open.
    ByteWriter badType = Png({{"IHDR", 13}, {"ID\x80T", 100}, {"IEND", 0}});
    ByteWriter zeros = Png({{"IHDR", 13}});
    zeros.fill(5000, 0);
    ByteWriter big = Png({{"IHDR", 13}, {"IDAT", 100000}, {"IDAT", 5}, {"tEXt", 0}, {"IEND", 0}});
    ByteWriter beyond = Png({{"IHDR", 13}});
    // A chunk length of 0x7FFFFFFF cannot fit in the test image, and padding to 512 keeps the
    // header readable.
    beyond.u32(0x7FFFFFFF).str("IDAT").padTo(512);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t maxStreamSize;
        int64_t stop;  // relative; -1: open
    } cases[] = {
        {"first IDAT of 100000 bytes", big.b, 2147483647, static_cast<int64_t>(big.size()) - 1},
        {"real photo, IDAT of 23506 bytes", photo, 2147483647, static_cast<int64_t>(photo.size()) - 1},
        {"walk longer than maxStreamSize", photo, 4096, -1},
        {"type byte 0x80", badType.b, 2147483647, -1},
        {"zeros behind IHDR", zeros.b, 2147483647, -1},
        {"chunk beyond the disk", beyond.b, 2147483647, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPNGStreamAnalyser png;
        const Found f = IdentifyIn(png, c.bytes, c.maxStreamSize);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.mime, "image/png");
        EXPECT_EQ(f.stop, c.stop);
        EXPECT_EQ(f.stopIsMinimum, c.stop == -1 ? 1 : 0);
    }
    TPNGStreamAnalyser png;
    // Changing byte 1 from 'P' to 'p' breaks the eight-byte signature, so the file is not a PNG.
    std::vector<uint8_t> notPng = photo;
    notPng[1] = 'p';
    EXPECT_FALSE(IdentifyIn(png, notPng).ok);
}

// Writes the version, a 16x16 screen, the packed byte, and background and aspect bytes. When bit
// 0x80 is set, a global colour table of 3 << ((packed & 7) + 1) bytes follows; packed 0x80 gives 6
// bytes, two colours.
ByteWriter Gif(const char* version, uint8_t packed) {
    ByteWriter b;
    b.str(version).u16(16).u16(16).u8(packed).u8(0).u8(0);
    if (packed & 0x80) b.fill(size_t{3} << ((packed & 7) + 1), 0x10);
    return b;
}

TEST(StillImageAnalysers, GifBlockWalk) {
    ScopedTestLogger log(LL_WARNING);
    // Global table of 2 colours, an extension, an image with a local table of 4 colours, the trailer.
    ByteWriter good = Gif("GIF89a", 0x80);
    good.u8(0x21).u8(0xF9).u8(4).fill(4, 0).u8(0);
    // An image descriptor with packed 0x81 carries a local table of 3 << 2 = 12 bytes. Then come
    // LZW code size 2, one sub-block of 3 bytes and the zero terminator.
    good.u8(0x2C).u16(0).u16(0).u16(16).u16(16).u8(0x81).fill(12, 0x20).u8(2).u8(3).fill(3, 0x44).u8(0);
    // Recorded before the trailer byte is written, so it is the trailer's relative offset. Here 13
    // + 6 + 8 + 10 + 12 + 6 = 55, the expected closed stop.
    const int64_t trailer = static_cast<int64_t>(good.size());
    good.u8(0x3B);
    ByteWriter old = Gif("GIF87a", 0x00);
    old.u8(0x2C).u16(0).u16(0).u16(16).u16(16).u8(0).u8(2).u8(1).u8(0x44).u8(0).u8(0x3B);
    ByteWriter strange = Gif("GIF89a", 0x80);
    // A comment extension with one sub-block, then 0x99, which starts no known block, so the end
    // stays open.
    strange.u8(0x21).u8(0xFE).u8(1).u8('x').u8(0).u8(0x99);
    ByteWriter longRun = Gif("GIF89a", 0x00);
    longRun.u8(0x21).u8(0xFF);
    // 80 sub-blocks of 1 + 255 bytes. With the 15 bytes before them, the trailer lands at relative
    // 20496, past the 4000-byte limit of the second case.
    for (int i = 0; i < 80; ++i) longRun.u8(255).fill(255, 0xFF);  // 20480 bytes of sub-blocks
    longRun.u8(0);
    const int64_t longTrailer = static_cast<int64_t>(longRun.size());
    longRun.u8(0x3B);
    ByteWriter truncated = Gif("GIF89a", 0x00);
    // After the code size, every 0xFF filler byte reads as a sub-block length of 255. Padding to
    // 1024 keeps a whole number of blocks for atDiskEnd.
    truncated.u8(0x2C).u16(0).u16(0).u16(16).u16(16).u8(0).u8(2).padTo(1024, 0xFF);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t maxStreamSize;
        bool atDiskEnd;
        int64_t stop;  // relative; -1: open
    } cases[] = {
        {"extension, image with local table, trailer", good.b, 2147483647, false, trailer},
        {"GIF87a", old.b, 2147483647, false, static_cast<int64_t>(old.size()) - 1},
        {"block introducer 0x99", strange.b, 2147483647, false, -1},
        {"long extension", longRun.b, 2147483647, false, longTrailer},
        {"long extension past maxStreamSize", longRun.b, 4000, false, -1},
        {"sub-blocks running off the disk", truncated.b, 2147483647, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGIFStreamAnalyser gif;
        const Found f = IdentifyIn(gif, c.bytes, c.maxStreamSize, c.atDiskEnd);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.mime, "image/gif");
        EXPECT_EQ(f.stop, c.stop);
        EXPECT_EQ(f.stopIsMinimum, c.stop == -1 ? 1 : 0);
    }
    TGIFStreamAnalyser gif;
    // Only the GIF87a and GIF89a versions are accepted.
    EXPECT_FALSE(IdentifyIn(gif, Gif("GIF88a", 0).b).ok);
    EXPECT_FALSE(IdentifyIn(gif, Gif("GIF89b", 0).b).ok);
}

TEST(StillImageAnalysers, BmpHeaderRules) {
    ScopedTestLogger log(LL_WARNING);
    // The header is "BM", a file-size field of 9999 (no expected stop depends on it), reserved,
    // pixel offset, header size, 48x48, planes, bits, compression and image size. The stop is
    // pixelOffset + imageSize - 1, and an image size of 0 ends the minimum at the pixel offset.
    const struct {
        uint32_t reserved, pixelOffset, headerSize;
        uint16_t planes, bits;
        uint32_t compression, imageSize;
        int64_t stop;  // relative minimum; -2: not identified
    } cases[] = {
        {0, 54, 40, 1, 24, 0, 6912, 6965},
        {0, 54, 40, 1, 24, 0, 0, 53},
        {0, 1078, 40, 1, 8, 1, 500, 1577},
        {0, 54, 108, 1, 24, 0, 6912, -2},
        {0, 54, 40, 1, 24, 3, 6912, -2},
        {1, 54, 40, 1, 24, 0, 6912, -2},
        {0, 54, 40, 2, 24, 0, 6912, -2},
        {0, 54, 40, 1, 2, 0, 6912, -2},
        {0, 0xFFFFFFFFu, 40, 1, 32, 0, 0xFFFFFFFFu, 0x1FFFFFFFDLL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.headerSize << " " << c.compression << " " << c.imageSize);
        ByteWriter b;
        b.str("BM").u32(9999).u32(c.reserved).u32(c.pixelOffset).u32(c.headerSize).u32(48).u32(48);
        b.u16(c.planes).u16(c.bits).u32(c.compression).u32(c.imageSize).padTo(64);
        TBMPStreamAnalyser bmp;
        const Found f = IdentifyIn(bmp, b.b);
        ASSERT_EQ(f.ok, c.stop != -2);
        if (!f.ok) continue;
        EXPECT_EQ(f.mime, "image/bitmap");
        EXPECT_EQ(f.stop, c.stop);
        EXPECT_EQ(f.stopIsMinimum, 1);
    }
}

TEST(StillImageAnalysers, IcoDirectory) {
    ScopedTestLogger log(LL_WARNING);
    struct Entry {
        uint8_t reserved;
        uint16_t planes;
        uint32_t size, offset;
    };
    // Each entry is 16 bytes: width, height, colour count 0, the reserved byte, planes (the hot
    // spot for cursors), bits, size and offset. The stop is the largest offset + size - 1. In the
    // first case 5000 + 2000 gives 6999, and its planes value of 0 is accepted.
    const struct Case {
        const char* what;
        uint16_t reserved, type;
        std::vector<Entry> entries;
        const char* mime;  // nullptr: not identified
        int64_t stop;
    } cases[] = {
        {"three icons", 0, 1, {{0, 1, 946, 54}, {0, 1, 4000, 1000}, {0, 0, 2000, 5000}}, "image/ico", 6999},
        {"cursor with a hot spot of 16", 0, 2, {{0, 16, 744, 22}}, "image/cur", 765},
        {"reserved word 255", 255, 1, {{0, 1, 744, 22}}, "image/ico", 765},
        {"icon with 16 planes", 0, 1, {{0, 16, 744, 22}}, nullptr, 0},
        {"entry's fourth byte set", 0, 1, {{1, 1, 744, 22}}, nullptr, 0},
        {"no entries", 0, 1, {}, nullptr, 0},
        {"type 3", 0, 3, {{0, 1, 744, 22}}, nullptr, 0},
        {"reserved word 1", 1, 1, {{0, 1, 744, 22}}, nullptr, 0},
        {"image beyond the disk", 0, 1, {{0, 1, 1u << 30, 22}}, nullptr, 0},
        {"size + offset over 32 bits", 0, 1, {{0, 1, 0xFFFFFF00u, 0x200}}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteWriter b;
        b.u16(c.reserved).u16(c.type).u16(static_cast<uint16_t>(c.entries.size()));
        for (const Entry& e : c.entries)
            b.u8(32).u8(32).u8(0).u8(e.reserved).u16(e.planes).u16(32).u32(e.size).u32(e.offset);
        // The 0x10 filler keeps every entry's data range inside the placed file except for the
        // cases meant to exceed the disk.
        b.padTo(8192, 0x10);
        TICOStreamAnalyser ico;
        const Found f = IdentifyIn(ico, b.b);
        ASSERT_EQ(f.ok, c.mime != nullptr);
        if (!f.ok) continue;
        EXPECT_EQ(f.mime, c.mime);
        EXPECT_EQ(f.stop, c.stop);
        EXPECT_EQ(f.stopIsMinimum, 0);
    }
}

// A PSD header, then the three sections (empty), the compression and, for run-length data, the row table.
ByteWriter Psd(uint16_t channels, uint32_t height, uint16_t depth, uint16_t mode, uint16_t compression,
               uint16_t rowBytes) {
    // The 26-byte header holds signature, version 1, six reserved bytes, channels, height, width
    // 64, depth and mode. It is followed by a 4-byte colour-mode section, empty resource and layer
    // sections, and the compression word.
    ByteWriter b;
    b.bigEndian = true;
    b.str("8BPS").u16(1).fill(6, 0).u16(channels).u32(height).u32(64).u16(depth).u16(mode);
    b.u32(4).u32(0x01020304).u32(0).u32(0).u16(compression);
    if (compression == 1)
        for (uint64_t i = 0; i < uint64_t{channels} * height; ++i) b.u16(rowBytes);
    return b;
}

TEST(StillImageAnalysers, PsdHeaderAndRowTable) {
    ScopedTestLogger log(LL_WARNING);
    const int64_t head = 26 + 4 + 4 + 4 + 4 + 2;  // header, three section lengths with 4 bytes of colour data
    const struct {
        const char* what;
        ByteWriter bytes;
        const char* mime;
        int64_t stop;  // -1: open
    } cases[] = {
        {"RLE", Psd(3, 10, 8, 3, 1, 7), "image/psd", head + 60 + 210 - 1},
        {"uncompressed", Psd(3, 10, 8, 3, 0, 0), "image/psd", -1},
        // 65600 rows of 65535 bytes: more than 32 bits hold
        {"RLE over 4 GiB", Psd(1, 65600, 8, 1, 1, 65535), "image/psd", head + 131200 + 65600LL * 65535 - 1},
        {"height 200000", Psd(3, 200000, 8, 3, 0, 0), nullptr, 0},
        {"25 channels", Psd(25, 10, 8, 3, 0, 0), nullptr, 0},
        {"depth 65", Psd(3, 10, 65, 3, 0, 0), nullptr, 0},
        {"colour mode 33", Psd(3, 10, 8, 33, 0, 0), nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPSDStreamAnalyser psd;
        const Found f = IdentifyIn(psd, c.bytes.b);
        ASSERT_EQ(f.ok, c.mime != nullptr);
        if (!f.ok) continue;
        EXPECT_EQ(f.stop, c.stop);
        EXPECT_EQ(f.stopIsMinimum, c.stop == -1 ? 1 : 0);
    }
}

TEST(StillImageAnalysers, IffForms) {
    ScopedTestLogger log(LL_WARNING);
    // The stop is size + 7, with the 8-byte id and size header included and no pad byte for odd
    // sizes, so 1001 gives 1008. 0xFFFFFFFF gives 0x100000006, which needs 64 bits.
    const struct {
        const char* id;
        uint32_t size;
        const char* form;
        const char* mime;  // nullptr: not identified
        int64_t stop;
    } cases[] = {
        {"FORM", 1000, "AIFF", "application/x-aif", 1007},
        {"FORM", 1001, "ILBM", "application/x-iff", 1008},
        {"LIST", 40, "ILBM", "application/x-iff", 47},
        {"CAT ", 40, "AIFF", "application/x-aif", 47},
        {"FORM", 0xFFFFFFFFu, "AIFF", "application/x-aif", 0x100000006LL},
        {"FORM", 1000, "AIFC", nullptr, 0},
        {"FORM", 1000, "8SVX", nullptr, 0},
        {"RIFF", 1000, "AIFF", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.form);
        ByteWriter b;
        b.bigEndian = true;
        b.str(c.id).u32(c.size).str(c.form).padTo(64);
        TIFFStreamAnalyser iff;
        const Found f = IdentifyIn(iff, b.b);
        ASSERT_EQ(f.ok, c.mime != nullptr);
        if (!f.ok) continue;
        EXPECT_EQ(f.mime, c.mime);
        EXPECT_EQ(f.stop, c.stop);
        EXPECT_EQ(f.stopIsMinimum, 0);
    }
}

}  // namespace
