#include <gtest/gtest.h>

#include "frontend/previews/picture_helpers.h"
#include "frontend/previews/substream.h"
#include "tests/frontend/previews/preview_fixtures.h"

namespace {

TEST(FitProportional, FitsIntoTheBoxWithoutEnlarging) {
    struct Case {
        int32_t width, height, boxWidth, boxHeight, fitWidth, fitHeight;
    } cases[] = {
        {400, 300, 260, 260, 260, 195},   // too wide: fitted by the width
        {100, 50, 260, 260, 100, 50},     // fits: kept
        {300, 600, 260, 260, 130, 260},   // too high: fitted by the height
        {1000, 1, 260, 260, 260, 0},      // a line: its height rounds to 0
        {1, 1000, 260, 2, 0, 0},          // the fitted width would be below 3
        {0, 10, 260, 260, 0, 0},          // empty
        {7, -1, 260, 260, 0, 0},
        {7, 2, 7, 1, 4, 1},               // fitted width 3.5 rounds to the even 4
        {9, 2, 9, 1, 4, 1},               // 4.5 rounds to the even 4 too
        {4, 3, 2, 260, 2, 2},             // height 1.5 rounds to 2
        {4, 1, 2, 260, 2, 0},             // height 0.5 rounds to 0
    };
    for (const auto& c : cases) {
        int32_t w = c.boxWidth, h = c.boxHeight;
        FitProportional(c.width, c.height, w, h);
        EXPECT_EQ(w, c.fitWidth) << c.width << " x " << c.height;
        EXPECT_EQ(h, c.fitHeight) << c.width << " x " << c.height;
    }
}

TEST(Rectangles, NormaliseAndIntersect) {
    EXPECT_EQ(NormalizeRect({10, 10, 0, 0}), (TRect{0, 0, 10, 10}));
    EXPECT_FALSE(RectsIntersect({0, 0, 10, 10}, {10, 0, 20, 10}));  // touching only
    EXPECT_TRUE(RectsIntersect({10, 10, 0, 0}, {5, 5, 6, 6}));
    EXPECT_TRUE(RectsIntersect({0, 0, 10, 10}, {9, 9, 30, 30}));
    EXPECT_FALSE(RectsIntersect({0, 0, 10, 10}, {0, 10, 10, 20}));
}

TColor Resolve(TColor) {
    return RGBToColor(100, 100, 100);
}

TEST(ScaleColor, ScalesEachChannelAndCuts) {
    EXPECT_EQ(ScaleColor(RGBToColor(200, 250, 10), 1.1), RGBToColor(220, 255, 11));
    EXPECT_EQ(ScaleColor(RGBToColor(5, 15, 25), 1.0 / 2), RGBToColor(2, 8, 12));  // 2.5, 7.5, 12.5: halves to even
    EXPECT_EQ(ScaleColor(kSystemColorFlag | 15, 1.2, Resolve), RGBToColor(120, 120, 120));
}

TEST(SubStream, IsAWindowFromItsOffset) {
    TMemoryStream base;
    Bytes bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    base.WriteBuffer(bytes.data(), 5000);
    TSubStream sub(base, 1000);
    EXPECT_EQ(sub.Size(), 4000);
    EXPECT_EQ(sub.Seek(0, soFromBeginning), 0);
    EXPECT_EQ(base.Position(), 1000);
    uint8_t ten[10];
    EXPECT_EQ(sub.Read(ten, 10), 10);
    EXPECT_EQ(Bytes(ten, ten + 10), Bytes(bytes.begin() + 1000, bytes.begin() + 1010));
    EXPECT_EQ(sub.Position(), 10);
    // From the current position and from the end: passed on unchanged.
    EXPECT_EQ(sub.Seek(5, soFromCurrent), 15);
    EXPECT_EQ(sub.Seek(-100, soFromEnd), 3900);
    // Before 0 is allowed (the base has bytes there); nothing is written.
    EXPECT_EQ(sub.Seek(-10, soFromBeginning), -10);
    EXPECT_EQ(sub.Write(ten, 10), 0);
}

TEST(MemoryImage, RowsCostNothingUntilWritten) {
    TFPMemoryImage image;
    image.setSize(60000, 60000);  // 28.8 GB if it were allocated
    EXPECT_FALSE(image.hasRow(0));
    EXPECT_EQ(image.color(59999, 59999), colTransparent);
    image.colorRow(7)[3] = colBlack;
    EXPECT_TRUE(image.hasRow(7));
    EXPECT_EQ(image.color(3, 7), colBlack);
    EXPECT_THROW(image.setColor(60000, 0, colBlack), EFPImageException);
}

TEST(MemoryImage, PaletteImagesResolveIndexesWhenCopied) {
    TFPMemoryImage image;
    image.setUsePalette(true);
    image.palette().add(ColorFrom8(1, 2, 3));
    image.palette().add(ColorFrom8(4, 5, 6));
    image.setSize(3, 1);
    image.setPixel(0, 0, 1);
    image.setPixel(2, 0, 9);
    // A colour set into a palette image finds its entry, or gets a new one.
    image.setColor(1, 0, ColorFrom8(7, 8, 9));
    EXPECT_EQ(image.pixel(1, 0), 2u);
    std::vector<TFPColor> row(3);
    image.copyRowColors(0, row.data());
    EXPECT_EQ(row, (std::vector<TFPColor>{ColorFrom8(4, 5, 6), ColorFrom8(7, 8, 9), colTransparent}));
    // In colour mode an index outside the palette raises the palette's error.
    TFPMemoryImage colors;
    colors.setSize(1, 1);
    EXPECT_THROW(colors.setPixel(0, 0, 0), EFPImageException);
}

}  // namespace
