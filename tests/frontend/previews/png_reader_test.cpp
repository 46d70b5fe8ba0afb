#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "frontend/previews/newfpreadpng.h"
#include "tests/frontend/previews/preview_fixtures.h"

namespace {

Bytes Chunk(const char* type, const Bytes& data) {
    Bytes c(4);
    PutBe32(c, 0, static_cast<uint32_t>(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    uLong crc = crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4));
    c.resize(c.size() + 4);
    PutBe32(c, c.size() - 4, static_cast<uint32_t>(crc));
    return c;
}

Bytes Header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
    Bytes h(13, 0);
    PutBe32(h, 0, width);
    PutBe32(h, 4, height);
    h[8] = depth;
    h[9] = colorType;
    h[12] = interlace;
    return h;
}

Bytes Deflate(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

// A PNG of the header, the chunks before the image data, the rows (each with its filter byte) and IEND.
Bytes MakePng(const Bytes& header, const std::vector<Bytes>& before, const Bytes& rows) {
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    png = Concat({png, Chunk("IHDR", header)});
    for (const auto& c : before) png = Concat({png, c});
    return Concat({png, Chunk("IDAT", Deflate(rows)), Chunk("IEND", {})});
}

// The offset of a chunk's length field.
size_t ChunkAt(const Bytes& png, const char* type) {
    for (size_t at = 8; at + 8 <= png.size(); at += 12 + GetBe32(png, at))
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) return at;
    ADD_FAILURE() << "no chunk " << type;
    return 0;
}

TEST(PngReader, ChecksumsAreNotCompared) {
    Bytes png = FixtureBytes("png-rgb8.png");
    size_t idat = ChunkAt(png, "IDAT");
    png[idat + 8 + GetBe32(png, idat) + 1] ^= 0xFF;
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.png", png, image), "");
    RefPicture ref = ReadReference("png-rgb8.png.ref.pam.gz");
    EXPECT_TRUE(SameColors(image, [&](int32_t x, int32_t y) { return ref.at(x, y); }, 37, 23));
}

TEST(PngReader, PixelsComeOnlyAfterIend) {
    Bytes png = FixtureBytes("png-rgb8.png");
    size_t idat = ChunkAt(png, "IDAT");
    TFPMemoryImage image;
    EXPECT_EQ(DecodeFile("x.png", Cut(png, idat + 8 + GetBe32(png, idat) / 2), image),
              "Chunk length exceeds stream length");
    EXPECT_EQ(image.width(), 37);
    EXPECT_FALSE(image.hasRow(0));
    // Without IEND, the chunk header that would follow is missing.
    EXPECT_EQ(DecodeFile("x.png", Cut(png, png.size() - 12), image), "Chunk length exceeds stream length");
    EXPECT_FALSE(image.hasRow(0));
}

TEST(PngReader, AClaimedChunkLengthIsCheckedBeforeAnythingIsRead) {
    Bytes png = FixtureBytes("png-rgb8.png");
    size_t idat = ChunkAt(png, "IDAT");
    TFPMemoryImage image;
    // Just below the limit, far beyond the data: refused without a buffer of that size.
    Bytes claim = png;
    PutBe32(claim, idat, 99999999);
    EXPECT_EQ(DecodeFile("x.png", claim, image), "Chunk length exceeds stream length");
    PutBe32(claim, idat, 100000001);
    EXPECT_EQ(DecodeFile("x.png", claim, image), "Invalid chunklength");
    // A first chunk that claims too much fails the format check.
    claim = png;
    PutBe32(claim, 8, 99999999);
    EXPECT_EQ(DecodeFile("x.png", claim, image), "Wrong image format");
}

TEST(PngReader, TheFormatCheckTakesTheFirstChunkAsHeader) {
    TFPMemoryImage image;
    Bytes rows(1 + 3, 0);
    // 3000 pixels wide passes the check and gives no image; 4000 fails it.
    EXPECT_EQ(DecodeFile("x.png", MakePng(Header(3000, 100, 8, 2), {}, rows), image), "");
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(DecodeFile("x.png", MakePng(Header(4000, 100, 8, 2), {}, rows), image), "Wrong image format");
    // A first chunk of another name with 13 plausible bytes serves as the header.
    Bytes png = FixtureBytes("png-gray8.png");
    std::memcpy(png.data() + 12, "abCD", 4);
    ASSERT_EQ(DecodeFile("x.png", png, image), "");
    RefPicture ref = ReadReference("png-gray8.png.ref.pam.gz");
    EXPECT_TRUE(SameColors(image, [&](int32_t x, int32_t y) { return ref.at(x, y); }, 37, 23));
}

TEST(PngReader, Transparency) {
    TFPMemoryImage image;
    // Indexed: tRNS entry 255 keeps an entry opaque, 0 makes it transparent.
    Bytes plte = {10, 20, 30, 40, 50, 60};
    ASSERT_EQ(DecodeFile("x.png", MakePng(Header(2, 1, 8, 3), {Chunk("PLTE", plte), Chunk("tRNS", {255, 0})}, {0, 0, 1}),
                         image),
              "");
    EXPECT_EQ(image.color(0, 0), ColorFrom8(10, 20, 30, 255));
    EXPECT_EQ(image.color(1, 0), ColorFrom8(40, 50, 60, 0));
    // RGB of 8 bits with tRNS (0, 0, 255): every pure blue pixel is transparent.
    Bytes rgbRows = {0, 0, 0, 255, 0, 0, 254, 0, 0, 255};
    ASSERT_EQ(DecodeFile("x.png", MakePng(Header(3, 1, 8, 2), {Chunk("tRNS", {0, 0, 0, 0, 0, 255})}, rgbRows), image),
              "");
    EXPECT_EQ(image.color(0, 0), ColorFrom8(0, 0, 255, 0));
    EXPECT_EQ(image.color(1, 0).alpha, 65535);
    EXPECT_EQ(image.color(2, 0), ColorFrom8(0, 0, 255, 0));
    // Gray and alpha of 8 bits: (50, 255) is gray 50, opaque.
    ASSERT_EQ(DecodeFile("x.png", MakePng(Header(1, 1, 8, 4), {}, {0, 50, 255}), image), "");
    EXPECT_EQ(image.color(0, 0), ColorFrom8(50, 50, 50, 255));
    // A bit depth no pixel has: the key's packing does not shift past 64 bits.
    EXPECT_EQ(DecodeFile("x.png", MakePng(Header(1, 1, 40, 2), {Chunk("tRNS", {0, 1, 0, 2, 0, 3})}, Bytes(7, 0)), image),
              "");
    // More alpha values than palette entries.
    EXPECT_EQ(DecodeFile("x.png", MakePng(Header(2, 1, 8, 3), {Chunk("PLTE", plte), Chunk("tRNS", {1, 2, 3})}, {0, 0, 1}),
                         image),
              "To much alpha values for palette");
}

TEST(PngReader, IndexedImagesStoreIndexesWhenTheImageUsesItsPalette) {
    Bytes plte = {10, 20, 30, 40, 50, 60};
    Bytes png = MakePng(Header(2, 1, 8, 3), {Chunk("PLTE", plte)}, {0, 1, 0});
    TFPMemoryImage image;
    image.setUsePalette(true);
    ASSERT_EQ(DecodeFile("x.png", png, image), "");
    EXPECT_EQ(image.palette().count(), 2);
    EXPECT_EQ(image.pixel(0, 0), 1u);
    EXPECT_EQ(image.color(0, 0), ColorFrom8(40, 50, 60));
    // Without PLTE an index has no colour.
    TFPMemoryImage plain;
    EXPECT_EQ(DecodeFile("x.png", MakePng(Header(2, 1, 8, 3), {}, {0, 1, 0}), plain), "Palette index out of range");
}

TEST(PngReader, Chunks) {
    Bytes rows = {0, 1, 2, 3};
    struct Case {
        const char* name;
        std::vector<Bytes> before;
        std::string error;
    } cases[] = {
        {"an unknown ancillary chunk is skipped", {Chunk("quIt", {1, 2, 3})}, ""},
        {"PLTE in an RGB image is ignored, whatever its length", {Chunk("PLTE", {1, 2, 3, 4})}, ""},
        {"an unknown critical chunk", {Chunk("FOOB", {})}, "Critical chunk FOOB not recognized"},
        {"a second IHDR", {Chunk("IHDR", Header(1, 1, 8, 2))}, "Second IHDR chunk found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFPMemoryImage image;
        EXPECT_EQ(DecodeFile("x.png", MakePng(Header(1, 1, 8, 2), c.before, rows), image), c.error);
        EXPECT_EQ(image.hasRow(0), c.error.empty());
    }
    TFPMemoryImage image;
    EXPECT_EQ(DecodeFile("x.png", MakePng(Header(1, 1, 8, 3), {Chunk("PLTE", {1, 2, 3, 4})}, {0, 0}), image),
              "Impossible length for PLTE-chunk");
    EXPECT_EQ(DecodeFile("x.png", MakePng(Header(1, 1, 7, 0), {}, {0, 0}), image),
              "Unsupported PNG colour type 0 with bit depth 7");
}

TEST(PngReader, DamagedImageDataKeepsTheRowsBeforeIt) {
    // 2 x 4 gray: the compressed data of rows 0 and 1, cut in the middle of the zlib stream.
    Bytes rows = {0, 10, 20, 0, 30, 40, 0, 50, 60, 0, 70, 80};
    Bytes header = Header(2, 4, 8, 0);
    Bytes whole = Deflate(rows);
    z_stream zs{};
    deflateInit(&zs, 9);
    Bytes partial(64);
    zs.next_in = rows.data();
    zs.avail_in = 6;
    zs.next_out = partial.data();
    zs.avail_out = static_cast<uInt>(partial.size());
    deflate(&zs, Z_SYNC_FLUSH);
    partial.resize(partial.size() - zs.avail_out);
    deflateEnd(&zs);
    Bytes png = Concat({Bytes{137, 80, 78, 71, 13, 10, 26, 10}, Chunk("IHDR", header), Chunk("IDAT", partial),
                        Chunk("IEND", {})});
    TFPMemoryImage image;
    EXPECT_EQ(DecodeFile("x.png", png, image), "PNG image data ends early");
    EXPECT_EQ(image.color(1, 1).red, 40 * 257);
    EXPECT_FALSE(image.hasRow(2));
    // Broken compressed data gives zlib's message.
    Bytes broken = whole;
    broken[0] = 0x00;
    png = Concat({Bytes{137, 80, 78, 71, 13, 10, 26, 10}, Chunk("IHDR", header), Chunk("IDAT", broken),
                  Chunk("IEND", {})});
    EXPECT_EQ(DecodeFile("x.png", png, image).rfind("zlib: ", 0), 0u);
    // The image data may come in several IDAT chunks with others between them.
    Bytes a(whole.begin(), whole.begin() + 5), b(whole.begin() + 5, whole.end());
    png = Concat({Bytes{137, 80, 78, 71, 13, 10, 26, 10}, Chunk("IHDR", header), Chunk("IDAT", a),
                  Chunk("tEXt", FromText("k\0v")), Chunk("IDAT", b), Chunk("IEND", {})});
    ASSERT_EQ(DecodeFile("x.png", png, image), "");
    EXPECT_EQ(image.color(1, 3).red, 80 * 257);
}

}  // namespace
