#include <gtest/gtest.h>

#include "frontend/previews/newfpreadbmp.h"
#include "tests/frontend/previews/preview_fixtures.h"

namespace {

// A bitmap with a 40-byte info header; `extra` (colour table or masks) and `pixels` follow as given.
Bytes MakeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const Bytes& extra,
              const Bytes& pixels, int32_t colorsUsed = 0) {
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLe32(b, 2, static_cast<uint32_t>(54 + extra.size() + pixels.size()));
    PutLe32(b, 10, static_cast<uint32_t>(54 + extra.size()));
    PutLe32(b, 14, 40);
    PutLe32(b, 18, static_cast<uint32_t>(width));
    PutLe32(b, 22, static_cast<uint32_t>(height));
    PutLe16(b, 26, 1);
    PutLe16(b, 28, bits);
    PutLe32(b, 30, compression);
    PutLe32(b, 46, static_cast<uint32_t>(colorsUsed));
    return Concat({b, extra, pixels});
}

// A colour table of n entries: entry i is (i, 255 - i, 7) in red, green, blue.
Bytes Table(int n) {
    Bytes t;
    for (int i = 0; i < n; ++i) {
        Bytes e = {7, static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i), 0};
        t.insert(t.end(), e.begin(), e.end());
    }
    return t;
}
TFPColor TableColor(int i) {
    return ColorFrom8(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7);
}

TEST(BmpReader, SixteenBitsWithoutMasksAre555) {
    // 0x7FFF: every field full, placed in the top five bits of the byte: 248.
    Bytes row = {0xFF, 0x7F, 0x00, 0x7C};  // 0x7FFF, then 0x7C00 (red only)
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(2, 1, 16, 0, {}, row), image), "");
    EXPECT_EQ(image.color(0, 0), (TFPColor{248 * 257, 248 * 257, 248 * 257, 65535}));
    EXPECT_EQ(image.color(1, 0), (TFPColor{248 * 257, 0, 0, 65535}));
}

TEST(BmpReader, ThirtyTwoBitsTakeTheFourthByteAsInvertedAlpha) {
    Bytes row = {10, 20, 30, 0, 10, 20, 30, 255};
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(2, 1, 32, 0, {}, row), image), "");
    EXPECT_EQ(image.color(0, 0), ColorFrom8(30, 20, 10, 255));
    EXPECT_EQ(image.color(1, 0).alpha, 0);
}

TEST(BmpReader, BitFieldMasksFollowAShortHeaderOrStandInALongOne) {
    // 5-6-5 masks after a 40-byte header; a pixel of full red and half green.
    Bytes masks(12);
    PutLe32(masks, 0, 0xF800);
    PutLe32(masks, 4, 0x07E0);
    PutLe32(masks, 8, 0x001F);
    Bytes row = {0x00, 0xFC, 0, 0};  // 0xFC00: red 31, green 32
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(1, 1, 16, 3, masks, row), image), "");
    EXPECT_EQ(image.color(0, 0), (TFPColor{248 * 257, 128 * 257, 0, 65535}));
    // A 56-byte header holds the masks itself; the pixels follow it directly.
    Bytes v3 = MakeBmp(1, 1, 16, 3, {}, row);
    PutLe32(v3, 14, 56);
    v3.insert(v3.begin() + 54, masks.begin(), masks.end());
    v3.insert(v3.begin() + 66, 4, 0);  // the alpha mask: not used
    ASSERT_EQ(DecodeFile("x.bmp", v3, image), "");
    EXPECT_EQ(image.color(0, 0), (TFPColor{248 * 257, 128 * 257, 0, 65535}));
}

TEST(BmpReader, ColoursUsedBeyondTheTableReadsTheWholeTable) {
    // 8 bits with colours used 300: 256 entries are read, and the pixels follow them.
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(2, 1, 8, 0, Table(256), {200, 255, 0, 0}, 300), image), "");
    EXPECT_TRUE(image.usePalette());
    EXPECT_EQ(image.palette().count(), 256);
    EXPECT_EQ(image.pixel(0, 0), 200u);
    EXPECT_EQ(image.color(0, 0), TableColor(200));
    EXPECT_EQ(image.color(1, 0), TableColor(255));
    // Colours used 3: the palette has the three entries read.
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(2, 1, 8, 0, Table(3), {2, 1, 0, 0}, 3), image), "");
    EXPECT_EQ(image.palette().count(), 3);
    EXPECT_EQ(image.color(0, 0), TableColor(2));
}

TEST(BmpReader, SizesAbove2000AreCutAndTheRowsReadAtTheCutRowSize) {
    // 2500 x 2 at 8 bits: rows are read 2000 bytes apart, so the second stored row starts 2000 bytes in.
    Bytes pixels(5000);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 2000 == 0 ? 1 : 0);
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(2500, 2, 8, 0, Table(2), pixels, 2), image), "");
    EXPECT_EQ(image.width(), 2000);
    EXPECT_EQ(image.height(), 2);
    EXPECT_EQ(image.pixel(0, 1), 1u);  // bottom-up: the first row read is the last row
    EXPECT_EQ(image.pixel(0, 0), 1u);
}

TEST(BmpReader, TopDownBitmapsMayBeBitFieldsButNotCompressed) {
    TFPMemoryImage image;
    EXPECT_EQ(DecodeFile("x.bmp", MakeBmp(2, -2, 8, 1, Table(2), {0, 0, 0, 1}, 2), image),
              "Top-down bitmaps cannot be compressed");
    Bytes masks(12);
    PutLe32(masks, 0, 0xF800);
    PutLe32(masks, 4, 0x07E0);
    PutLe32(masks, 8, 0x001F);
    Bytes rows = {0x00, 0xF8, 0, 0, 0x1F, 0x00, 0, 0};  // red, then blue
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(1, -2, 16, 3, masks, rows), image), "");
    EXPECT_EQ(image.color(0, 0).red, 248 * 257);
    EXPECT_EQ(image.color(0, 1).blue, 248 * 257);
    // A height of -2^31 is top-down and cut to 2000 rows; rows the data lacks keep the previous row.
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(1, INT32_MIN, 16, 3, masks, rows), image), "");
    EXPECT_EQ(image.height(), 2000);
    EXPECT_EQ(image.color(0, 1999).blue, 248 * 257);
}

TEST(BmpReader, UnusableHeadersGiveNoImage) {
    struct Case {
        const char* name;
        Bytes bmp;
        std::string error;
    } cases[] = {
        {"width 0", MakeBmp(0, 2, 24, 0, {}, Bytes(8, 1)), ""},
        {"width -5", MakeBmp(-5, 2, 24, 0, {}, Bytes(8, 1)), ""},
        {"2 bits", MakeBmp(4, 1, 2, 0, Table(4), Bytes(4, 0x1B)), ""},
        {"0 bits", MakeBmp(4, 1, 0, 0, {}, Bytes(4, 0)), ""},
        {"12 bits", MakeBmp(4, 1, 12, 0, {}, Bytes(8, 0)), ""},
        {"RLE8 at 4 bits", MakeBmp(4, 1, 4, 1, Table(16), Bytes(4, 0)), "Bad BMP compression mode"},
        {"compression 4", MakeBmp(4, 1, 24, 4, {}, Bytes(12, 0)), "Bad BMP compression mode"},
        {"header cut", Cut(MakeBmp(4, 1, 24, 0, {}, {}), 30), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFPMemoryImage image;
        EXPECT_EQ(DecodeFile("x.bmp", c.bmp, image), c.error);
        EXPECT_TRUE(image.isEmpty());
    }
}

TEST(BmpReader, RunLengthRowsWithRunsLiteralsDeltasAndEnds) {
    // 6 x 3 at RLE8, rows bottom-up: row 2: run of 3 x 5, literal 1 2 3 (and its pad byte), end of line;
    // row 1: delta (2, 1) from column 0,
    // which skips to row 0 column 2; row 0: run of 2 x 9, end of bitmap.
    Bytes rle = {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 1};
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(6, 3, 8, 1, Table(10), rle, 10), image), "");
    std::vector<uint32_t> got;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 6; ++x) got.push_back(image.pixel(x, y));
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 1, 2, 3}));
    // A row that ends early starts clear: the row read before it leaves nothing in its tail.
    Bytes early = {6, 5, 0, 0, 2, 9, 0, 0};
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(6, 2, 8, 1, Table(10), early, 10), image), "");
    got.clear();
    for (int32_t x = 0; x < 6; ++x) got.push_back(image.pixel(x, 0));
    EXPECT_EQ(got, (std::vector<uint32_t>{9, 9, 0, 0, 0, 0}));
    // RLE4: a run alternating nibbles, a literal of three nibbles.
    Bytes rle4 = {4, 0x12, 0, 3, 0xAB, 0xC0, 0, 1};
    ASSERT_EQ(DecodeFile("x.bmp", MakeBmp(7, 1, 4, 2, Table(16), rle4, 16), image), "");
    got.clear();
    for (int32_t x = 0; x < 7; ++x) got.push_back(image.pixel(x, 0));
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 1, 2, 10, 11, 12}));
}

TEST(BmpReader, ARunPastTheRowNamesRowColumnAndOffset) {
    // 4 x 2: the bottom row (row 1) is fine, the next run of 5 at column 2 does not fit a 4-byte row.
    Bytes rle = {4, 1, 0, 0, 2, 3, 5, 3};
    TFPMemoryImage image;
    Bytes bmp = MakeBmp(4, 2, 8, 1, Table(4), rle, 4);
    // Offset just after the run's two bytes: 54 + 16 (table) + 8.
    EXPECT_EQ(DecodeFile("x.bmp", bmp, image), "Bad BMP RLE chunk at row 0, col 2, file offset $000000000000004E");
    EXPECT_EQ(image.pixel(3, 1), 1u);
}

TEST(BmpReader, ACutFileKeepsTheRowsItHas) {
    Bytes bmp = FixtureBytes("bmp-rgb24.bmp");
    RefPicture ref = ReadReference("bmp-rgb24.bmp.ref.pam.gz");
    int64_t rowSize = (37 * 3 + 3) / 4 * 4;
    TFPMemoryImage image;
    // Ten whole rows and a part: bottom-up, rows 22 to 13 are whole.
    ASSERT_EQ(DecodeFile("x.bmp", Cut(bmp, static_cast<size_t>(54 + 10 * rowSize + 20)), image), "");
    for (int32_t y = 13; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) ASSERT_EQ(image.color(x, y), ref.at(x, y)) << x << "," << y;
    // The cut row got its first six pixels; its tail and the rows above keep the last whole row's bytes.
    EXPECT_EQ(image.color(5, 12), ref.at(5, 12));
    EXPECT_EQ(image.color(30, 12), ref.at(30, 13));
    EXPECT_EQ(image.color(30, 0), ref.at(30, 13));
}

}  // namespace
