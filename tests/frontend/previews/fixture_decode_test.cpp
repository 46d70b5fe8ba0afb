// Every committed fixture decodes to what the tool that made it (or its reference decoder) shows, pixel for
// pixel.

#include <gtest/gtest.h>

#include "tests/frontend/previews/preview_fixtures.h"

namespace {

// Decodes each committed fixture with DecodeFile and compares every pixel with a reference picture
// stored beside it as a gzipped PAM or PPM. A parameterised suite covers the GIF, BMP, TIFF and
// PNG fixtures, and a FixtureCase flag makes the 5-6-5 bitmap's reference pass through TopBits
// before the comparison. JPEG fixtures are checked in a plain loop whose 8-bit reference samples
// are scaled by 256 rather than 257.
struct FixtureCase {
    const char* file;
    // 5-6-5 bit fields: the reference widens each field to 8 bits by v * 255 / max; the reader places the field
    // in the top bits (v << 3, v << 2), as bit fields of any width are read.
    bool rgb565 = false;
};

// Turns a 16-bit reference channel back into 8 bits, rounds it to a field of the given width, then
// places that field in the top bits and widens by 257 as the reader does. For example, 255 at 5
// bits gives max 31, v = (255 * 31 + 127) / 255 = 31, 31 << 3 = 248, so the result is 248 * 257.
uint16_t TopBits(uint16_t wide, int bits) {
    uint32_t v8 = wide / 257, max = (1u << bits) - 1;
    uint32_t v = (v8 * max + 127) / 255;
    return static_cast<uint16_t>((v << (8 - bits)) * 257);
}

class FixtureDecode : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureDecode, MatchesTheToolsReference) {
    std::string file = GetParam().file;
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile(file, FixtureBytes(file), image), "");
    RefPicture ref = ReadReference(file + ".ref.pam.gz");
    bool rgb565 = GetParam().rgb565;
    EXPECT_TRUE(SameColors(
        image,
        [&](int32_t x, int32_t y) {
            TFPColor c = ref.at(x, y);
            // Only red, green and blue are narrowed; alpha is compared as the reference gives it.
            if (rgb565) c = TFPColor{TopBits(c.red, 5), TopBits(c.green, 6), TopBits(c.blue, 5), c.alpha};
            return c;
        },
        ref.width, ref.height));
}

INSTANTIATE_TEST_SUITE_P(
    Previews, FixtureDecode,
    ::testing::Values(FixtureCase{"gif-plain.gif"}, FixtureCase{"gif-interlaced.gif"}, FixtureCase{"gif-87a.gif"},
                      FixtureCase{"gif-noise.gif"}, FixtureCase{"gif-anim.gif"}, FixtureCase{"gif-transparent.gif"},
                      FixtureCase{"bmp-mono.bmp"}, FixtureCase{"bmp-pal4.bmp"}, FixtureCase{"bmp-pal8.bmp"},
                      FixtureCase{"bmp-rle8.bmp"}, FixtureCase{"bmp-rgb24.bmp"}, FixtureCase{"bmp-rgb565.bmp", true},
                      FixtureCase{"bmp-argb32.bmp"}, FixtureCase{"tiff-none.tif"}, FixtureCase{"tiff-lzw.tif"},
                      FixtureCase{"tiff-lzw-predictor.tif"}, FixtureCase{"tiff-packbits.tif"},
                      FixtureCase{"tiff-bigendian.tif"}, FixtureCase{"tiff-lzw-noise.tif"},
                      FixtureCase{"tiff-rgba.tif"}, FixtureCase{"tiff-rgb16.tif"},
                      FixtureCase{"tiff-gray16-whiteiszero.tif"}, FixtureCase{"tiff-orientation6.tif"},
                      FixtureCase{"tiff-thumbnail-first.tif"}, FixtureCase{"png-rgb8.png"}, FixtureCase{"png-rgb16.png"},
                      FixtureCase{"png-gray1.png"}, FixtureCase{"png-gray2.png"}, FixtureCase{"png-gray4.png"},
                      FixtureCase{"png-gray8.png"}, FixtureCase{"png-gray16.png"}, FixtureCase{"png-pal4.png"},
                      FixtureCase{"png-pal8.png"}, FixtureCase{"png-paltrns.png"}, FixtureCase{"png-rgba8.png"},
                      FixtureCase{"png-rgba16.png"}, FixtureCase{"png-graya8.png"}, FixtureCase{"png-graya16.png"},
                      FixtureCase{"png-graytrns.png"}, FixtureCase{"png-rgbtrns.png"}, FixtureCase{"png-interlaced.png"},
                      FixtureCase{"png-interlaced3x3.png"}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        std::string name = info.param.file;
        // Test parameter names may hold only letters, digits and underscores, so "gif-plain.gif"
        // becomes "gif_plain_gif".
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// JPEG pictures match djpeg -dct fast exactly: the reader's samples are the library's, shifted into the high
// byte.
TEST(JpegFixtures, MatchDjpegExactly) {
    for (const char* file : {"jpeg-baseline.jpg", "jpeg-progressive.jpg", "jpeg-444-restart.jpg"}) {
        SCOPED_TRACE(file);
        TFPMemoryImage image;
        ASSERT_EQ(DecodeFile(file, FixtureBytes(file), image), "");
        RefPicture ref = ReadReference(std::string(file) + ".ref.ppm.gz");
        EXPECT_TRUE(SameColors(
            image,
            [&](int32_t x, int32_t y) {
                // Each 8-bit sample goes into the high byte with a zero low byte: 200 becomes
                // 51200, not the 51400 that widening by 257 would give.
                return TFPColor{static_cast<uint16_t>(ref.sample(x, y, 0) * 256),
                                static_cast<uint16_t>(ref.sample(x, y, 1) * 256),
                                static_cast<uint16_t>(ref.sample(x, y, 2) * 256), 65535};
            },
            ref.width, ref.height));
    }
}

}  // namespace
