#pragma once
// The in-memory image that the picture readers fill, its palette and the framework error of the readers.
//
// A pixel is four 16-bit channels (red, green, blue, alpha; alpha 65535 is opaque, 0 fully transparent), or,
// when the image is set to use its palette, a palette index. Rows are allocated when they are first written:
// a row never written reads as transparent black, so a picture cut short costs memory only for the rows it
// really had, and a huge size claimed by a few damaged bytes costs nothing until rows arrive.
//
// Turning an image into a QImage (the front end does this; nothing here includes Qt): TFPColor has the memory
// layout of one pixel of QImage::Format_RGBA64 (red, green, blue, alpha as 16-bit values in that order), so
//
//     QImage q(image.width(), image.height(), QImage::Format_RGBA64);
//     for (int32_t y = 0; y < image.height(); ++y)
//         image.copyRowColors(y, reinterpret_cast<TFPColor*>(q.scanLine(y)));
//
// gives the picture in both modes (palette indexes are resolved; an index outside the palette gives
// transparent black). Check isEmpty() first: a reader that found no picture leaves the image 0 x 0.
//
// An image belongs to one thread at a time; it holds no shared state.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/exceptions.h"

// A failure of the picture framework or of a reader; the message is the reader's text.
QV_DECLARE_EXCEPTION(EFPImageException, Exception);

struct TFPColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint16_t alpha;

    friend bool operator==(const TFPColor&, const TFPColor&) = default;
};
static_assert(sizeof(TFPColor) == 8, "TFPColor must match one QImage::Format_RGBA64 pixel");

inline constexpr TFPColor colTransparent{0, 0, 0, 0};
inline constexpr TFPColor colBlack{0, 0, 0, 65535};

// 8-bit channels widened to 16 bits (v * 257, so 255 becomes 65535), opaque unless an alpha is given.
inline constexpr TFPColor ColorFrom8(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return TFPColor{static_cast<uint16_t>(r * 257), static_cast<uint16_t>(g * 257), static_cast<uint16_t>(b * 257),
                    static_cast<uint16_t>(a * 257)};
}

class TFPPalette {
public:
    int32_t count() const { return static_cast<int32_t>(colors_.size()); }
    void clear() { colors_.clear(); }
    // Appends a colour; returns its index.
    int32_t add(TFPColor color);
    // The colour at the index; raises EFPImageException "Palette index out of range" outside the palette.
    TFPColor color(int64_t index) const;
    void setColor(int64_t index, TFPColor color);

private:
    std::vector<TFPColor> colors_;
};

class TFPMemoryImage {
public:
    TFPMemoryImage() = default;
    TFPMemoryImage(const TFPMemoryImage&) = delete;
    TFPMemoryImage& operator=(const TFPMemoryImage&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool isEmpty() const { return width_ <= 0 || height_ <= 0; }

    // A new size drops every row stored so far. Negative sizes count as 0.
    void setSize(int32_t width, int32_t height);

    // Switching the mode drops every row stored so far; the palette stays.
    bool usePalette() const { return usePalette_; }
    void setUsePalette(bool use);
    TFPPalette& palette() { return palette_; }
    const TFPPalette& palette() const { return palette_; }

    // Colour access. In palette mode setColor stores the index of an equal palette colour, adding it when the
    // palette has none. A position outside the image raises EFPImageException "Pixel outside the image".
    void setColor(int32_t x, int32_t y, TFPColor color);
    TFPColor color(int32_t x, int32_t y) const;
    // Palette index access (palette mode; indexes are 16-bit). In colour mode setPixel stores the palette's
    // colour of the index (raising the palette's error outside it) and pixel answers 0.
    void setPixel(int32_t x, int32_t y, uint32_t index);
    uint32_t pixel(int32_t x, int32_t y) const;

    // The row's colours for direct writing (colour mode), allocated and transparent black when new.
    TFPColor* colorRow(int32_t y);
    // The row's palette indexes for direct writing (palette mode), allocated and 0 when new.
    uint16_t* indexRow(int32_t y);
    // Whether anything was written to the row.
    bool hasRow(int32_t y) const;

    // The row as colours (palette indexes resolved; outside the palette transparent black) into width() slots.
    void copyRowColors(int32_t y, TFPColor* out) const;

private:
    void checkPosition(int32_t x, int32_t y) const;
    void checkRow(int32_t y) const;
    void dropRows();

    int32_t width_ = 0;
    int32_t height_ = 0;
    bool usePalette_ = false;
    TFPPalette palette_;
    std::vector<std::unique_ptr<TFPColor[]>> colorRows_;
    std::vector<std::unique_ptr<uint16_t[]>> indexRows_;
};
