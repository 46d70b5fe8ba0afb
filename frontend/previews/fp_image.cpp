/*
 * Keeps an in-memory image as rows that are allocated only when first written, holding either
 * colors or 16-bit palette indices depending on the palette mode. Changing the size or the mode
 * drops every row. Missing rows and out-of-palette indices read as colTransparent, while bad
 * positions and bad palette indices throw EFPImageException.
 */
#include "frontend/previews/fp_image.h"

#include <algorithm>

int32_t TFPPalette::add(TFPColor color) {
    colors_.push_back(color);
    // Duplicates are appended too, and the new color's index is the count minus one.
    return count() - 1;
}

TFPColor TFPPalette::color(int64_t index) const {
    if (index < 0 || index >= count()) throw EFPImageException("Palette index out of range");
    return colors_[static_cast<size_t>(index)];
}

void TFPPalette::setColor(int64_t index, TFPColor color) {
    if (index < 0 || index >= count()) throw EFPImageException("Palette index out of range");
    colors_[static_cast<size_t>(index)] = color;
}

void TFPMemoryImage::dropRows() {
    colorRows_.clear();
    indexRows_.clear();
    // Only the container for the current mode gets one empty slot per row; the other one stays
    // empty.
    if (usePalette_)
        indexRows_.resize(static_cast<size_t>(height_));
    else
        colorRows_.resize(static_cast<size_t>(height_));
}

void TFPMemoryImage::setSize(int32_t width, int32_t height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    dropRows();
}

void TFPMemoryImage::setUsePalette(bool use) {
    if (use == usePalette_) return;
    usePalette_ = use;
    dropRows();
}

void TFPMemoryImage::checkPosition(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw EFPImageException("Pixel outside the image");
}

void TFPMemoryImage::checkRow(int32_t y) const {
    if (y < 0 || y >= height_) throw EFPImageException("Pixel outside the image");
}

TFPColor* TFPMemoryImage::colorRow(int32_t y) {
    checkRow(y);
    auto& row = colorRows_[static_cast<size_t>(y)];
    // A row is allocated for the full width on first access and value-initialized, so palette
    // indices start at 0.
    if (!row) row = std::make_unique<TFPColor[]>(static_cast<size_t>(width_));
    return row.get();
}

uint16_t* TFPMemoryImage::indexRow(int32_t y) {
    checkRow(y);
    auto& row = indexRows_[static_cast<size_t>(y)];
    if (!row) row = std::make_unique<uint16_t[]>(static_cast<size_t>(width_));
    return row.get();
}

bool TFPMemoryImage::hasRow(int32_t y) const {
    if (y < 0 || y >= height_) return false;
    return usePalette_ ? indexRows_[static_cast<size_t>(y)] != nullptr : colorRows_[static_cast<size_t>(y)] != nullptr;
}

void TFPMemoryImage::setColor(int32_t x, int32_t y, TFPColor color) {
    checkPosition(x, y);
    if (!usePalette_) {
        colorRow(y)[x] = color;
        return;
    }
    int32_t index = -1;
    // A linear search picks the first palette entry equal to the color, so each palette write
    // costs time proportional to the palette size.
    for (int32_t i = 0; i < palette_.count() && index < 0; ++i)
        if (palette_.color(i) == color) index = i;
    if (index < 0) {
        // With 65536 entries, a new color would take index 65536, which is past uint16_t, so it
        // throws; at 65535 entries the new index 65535 still fits.
        if (palette_.count() > UINT16_MAX) throw EFPImageException("Palette index out of range");
        index = palette_.add(color);
    }
    indexRow(y)[x] = static_cast<uint16_t>(index);
}

TFPColor TFPMemoryImage::color(int32_t x, int32_t y) const {
    checkPosition(x, y);
    if (!usePalette_) {
        const auto& row = colorRows_[static_cast<size_t>(y)];
        return row ? row[x] : colTransparent;
    }
    const auto& row = indexRows_[static_cast<size_t>(y)];
    uint16_t index = row ? row[x] : 0;
    // An index beyond the palette reads as transparent instead of throwing.
    return index < palette_.count() ? palette_.color(index) : colTransparent;
}

void TFPMemoryImage::setPixel(int32_t x, int32_t y, uint32_t index) {
    checkPosition(x, y);
    // In palette mode the index is stored without a palette check and cast to 16 bits. In color
    // mode it is looked up, so an index outside the palette throws.
    if (usePalette_)
        indexRow(y)[x] = static_cast<uint16_t>(index);
    else
        colorRow(y)[x] = palette_.color(index);
}

uint32_t TFPMemoryImage::pixel(int32_t x, int32_t y) const {
    checkPosition(x, y);
    // Color-mode images hold no indices, so every pixel reports 0.
    if (!usePalette_) return 0;
    const auto& row = indexRows_[static_cast<size_t>(y)];
    return row ? row[x] : 0;
}

// out must hold width_ entries. Missing rows fill with transparent in color mode, and with palette
// entry 0 (or transparent) in palette mode.
void TFPMemoryImage::copyRowColors(int32_t y, TFPColor* out) const {
    checkRow(y);
    if (!usePalette_) {
        const auto& row = colorRows_[static_cast<size_t>(y)];
        if (row)
            std::copy(row.get(), row.get() + width_, out);
        else
            std::fill(out, out + width_, colTransparent);
        return;
    }
    const auto& row = indexRows_[static_cast<size_t>(y)];
    for (int32_t x = 0; x < width_; ++x) {
        uint16_t index = row ? row[x] : 0;
        out[x] = index < palette_.count() ? palette_.color(index) : colTransparent;
    }
}
