#include <gtest/gtest.h>

#include "frontend/previews/newfpreadgif.h"
#include "tests/frontend/previews/preview_fixtures.h"

namespace {

// LZW image data of a GIF packed least significant bit first, as sub-blocks ending with the empty one.
Bytes PackCodes(uint8_t minCodeSize, const std::vector<std::pair<uint32_t, int>>& codes) {
    Bytes data;
    uint32_t bits = 0;
    int held = 0;
    for (auto [code, width] : codes) {
        bits |= code << held;
        held += width;
        while (held >= 8) {
            data.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            held -= 8;
        }
    }
    if (held > 0) data.push_back(static_cast<uint8_t>(bits));
    Bytes out{minCodeSize};
    for (size_t at = 0; at < data.size(); at += 255) {
        size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

// Image data that is a clear code before every pixel, so the code width never grows.
Bytes Uncompressed(uint8_t minCodeSize, const std::vector<uint8_t>& pixels) {
    int width = minCodeSize + 1;
    uint32_t clear = 1u << minCodeSize;
    std::vector<std::pair<uint32_t, int>> codes;
    for (uint8_t p : pixels) {
        codes.emplace_back(clear, width);
        codes.emplace_back(p, width);
    }
    codes.emplace_back(clear + 1, width);
    return PackCodes(minCodeSize, codes);
}

struct GifSpec {
    const char* version = "89a";
    uint8_t background = 0;
    bool graphicControl = false;
    uint8_t gcePacked = 0;
    uint8_t gceTransparent = 0;
    uint16_t width = 4;
    uint16_t height = 1;
    bool interlaced = false;
};

// A GIF with a global table of four colours (red, green, blue, white), then the image and a trailer.
Bytes MakeGif(const GifSpec& s, const Bytes& imageData) {
    Bytes b = FromText("GIF");
    b.insert(b.end(), s.version, s.version + 3);
    Bytes screen = {static_cast<uint8_t>(s.width), static_cast<uint8_t>(s.width >> 8), static_cast<uint8_t>(s.height),
                    static_cast<uint8_t>(s.height >> 8), 0x81, s.background, 0};
    b.insert(b.end(), screen.begin(), screen.end());
    Bytes table = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    b.insert(b.end(), table.begin(), table.end());
    if (s.graphicControl) {
        Bytes gce = {0x21, 0xF9, 4, s.gcePacked, 0, 0, s.gceTransparent, 0};
        b.insert(b.end(), gce.begin(), gce.end());
    }
    Bytes descriptor = {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(s.width), static_cast<uint8_t>(s.width >> 8),
                        static_cast<uint8_t>(s.height), static_cast<uint8_t>(s.height >> 8),
                        static_cast<uint8_t>(s.interlaced ? 0x40 : 0)};
    b.insert(b.end(), descriptor.begin(), descriptor.end());
    b.insert(b.end(), imageData.begin(), imageData.end());
    b.push_back(0x3B);
    return b;
}

const TFPColor kRed = ColorFrom8(255, 0, 0), kGreen = ColorFrom8(0, 255, 0), kBlue = ColorFrom8(0, 0, 255),
               kWhite = ColorFrom8(255, 255, 255);

std::vector<uint16_t> Alphas(const TFPMemoryImage& image) {
    std::vector<uint16_t> a;
    for (int32_t x = 0; x < image.width(); ++x) a.push_back(image.color(x, 0).alpha);
    return a;
}

TEST(GifReader, TransparencyComesFromTheGraphicControlBlockElseFromTheBackgroundIndex) {
    Bytes pixels = Uncompressed(2, {0, 1, 2, 3});
    struct Case {
        const char* name;
        GifSpec spec;
        std::vector<uint16_t> alphas;
    } cases[] = {
        {"87a, background 3", {"87a", 3}, {65535, 65535, 65535, 0}},
        {"87a, background 0", {"87a", 0}, {65535, 65535, 65535, 65535}},
        {"89a, control block, index 1", {"89a", 3, true, 1, 1}, {65535, 0, 65535, 65535}},
        {"89a, control block without the flag", {"89a", 3, true, 0, 1}, {65535, 65535, 65535, 65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFPMemoryImage image;
        ASSERT_EQ(DecodeFile("x.gif", MakeGif(c.spec, pixels), image), "");
        EXPECT_EQ(Alphas(image), c.alphas);
        EXPECT_EQ(image.color(1, 0).green, 65535);
    }
}

TEST(GifReader, InterlacedRowsComeFromTheirPasses) {
    // Three rows: row 0 from the first pass, row 2 from the third, row 1 from the fourth.
    GifSpec spec;
    spec.width = 1;
    spec.height = 3;
    spec.interlaced = true;
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.gif", MakeGif(spec, Uncompressed(2, {0, 1, 2})), image), "");
    EXPECT_EQ(image.color(0, 0), kRed);
    EXPECT_EQ(image.color(0, 2), kGreen);
    EXPECT_EQ(image.color(0, 1), kBlue);
}

TEST(GifReader, ImageDataMustNotEndTheFile) {
    Bytes gif = MakeGif({}, Uncompressed(2, {0, 1, 2, 3}));
    TFPMemoryImage image;
    // Without the trailer the empty sub-block is the data's last byte: the image is sized but gets no pixels.
    ASSERT_EQ(DecodeFile("x.gif", Cut(gif, gif.size() - 1), image), "");
    EXPECT_EQ(image.width(), 4);
    EXPECT_FALSE(image.hasRow(0));
    // Cut inside the image data: the same.
    ASSERT_EQ(DecodeFile("x.gif", Cut(gif, gif.size() - 6), image), "");
    EXPECT_FALSE(image.hasRow(0));
}

TEST(GifReader, CodeSizesAbove11AndFirstCodesBeyondTheTableAreRefused) {
    GifSpec spec;
    TFPMemoryImage image;
    // A minimum code size of 12 would make the first code (clear + 2 = 4098) index past the table.
    ASSERT_EQ(DecodeFile("x.gif", MakeGif(spec, PackCodes(12, {{4096, 13}, {4098, 13}, {1, 13}, {4097, 13}})), image), "");
    EXPECT_EQ(image.width(), 4);
    EXPECT_FALSE(image.hasRow(0));
    // A first code at or above next names an entry not set since the clear: it is passed over.
    Bytes data = PackCodes(2, {{4, 3}, {6, 3}, {7, 3}, {1, 3}, {4, 3}, {2, 3}, {4, 3}, {3, 3}, {4, 3}, {0, 3},
                               {5, 3}});
    ASSERT_EQ(DecodeFile("x.gif", MakeGif(spec, data), image), "");
    EXPECT_EQ(image.color(0, 0), kGreen);
    EXPECT_EQ(image.color(1, 0), kBlue);
    EXPECT_EQ(image.color(2, 0), kWhite);
    EXPECT_EQ(image.color(3, 0), kRed);
}

TEST(GifReader, CodeWidthGrowsTo12AndStays) {
    // Literal 0 again and again: every code adds an entry, so the width grows 9, 10, 11, 12 and stays 12 once
    // the table is full (next stops at 4095); 5000 pixels take 1162 codes past that point. A width that grew
    // further or fell back would misread them.
    GifSpec spec;
    spec.width = 100;
    spec.height = 50;
    std::vector<std::pair<uint32_t, int>> codes = {{256, 9}};
    int width = 9;
    uint32_t next = 258;
    for (int i = 0; i < 5000; ++i) {
        codes.emplace_back(0, width);
        if (i == 0) continue;  // the first code after a clear adds no entry
        if (next == (1u << width) - 1 && width < 12) ++width;
        if (next < 4095) ++next;
    }
    codes.emplace_back(257, width);
    ASSERT_EQ(width, 12);
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("x.gif", MakeGif(spec, PackCodes(8, codes)), image), "");
    EXPECT_TRUE(SameColors(image, [](int32_t, int32_t) { return kRed; }, 100, 50));
}

TEST(GifReader, AnIndexBeyondThePaletteRaisesInPlainImagesAndEndsInterlacedOnesQuietly) {
    GifSpec spec;
    spec.width = 2;
    spec.height = 3;
    Bytes data = Uncompressed(3, {0, 1, 2, 3, 7, 0});
    TFPMemoryImage image;
    EXPECT_EQ(DecodeFile("x.gif", MakeGif(spec, data), image), "Palette index out of range");
    EXPECT_TRUE(image.hasRow(1));
    EXPECT_EQ(image.color(1, 1), kWhite);
    spec.interlaced = true;
    EXPECT_EQ(DecodeFile("x.gif", MakeGif(spec, data), image), "");
    EXPECT_EQ(image.color(0, 0), kRed);
}

TEST(GifReader, LimitsGiveNoImageWithoutAFault) {
    TFPMemoryImage image;
    GifSpec wide;
    wide.width = 2001;
    EXPECT_EQ(DecodeFile("x.gif", MakeGif(wide, Uncompressed(2, {0})), image), "");
    EXPECT_TRUE(image.isEmpty());
    // 1000 blocks without an image separator.
    Bytes gif = MakeGif({}, Uncompressed(2, {0, 1, 2, 3}));
    gif.insert(gif.begin() + 25, 1000, 0x00);
    EXPECT_EQ(DecodeFile("x.gif", gif, image), "");
    EXPECT_TRUE(image.isEmpty());
    // A damaged signature is refused by the format check.
    gif = MakeGif({}, Uncompressed(2, {0}));
    gif[4] = '8';
    EXPECT_EQ(DecodeFile("x.gif", gif, image), "Wrong image format");
}

}  // namespace
