#pragma once
// TFPReaderJPEG: JPEG pictures for previews, decoded by libjpeg (interface version 62).
//
// The format check accepts any data; the library finds out. The data is fed to the library from the stream's
// position in pieces of 64 KiB (never a copy of the rest of the file); data that ends early gets the library's
// own filling (a cut file decodes to its full size). Empty data gives no image and no fault.
//
// Pixels: RGB samples and CMYK (C, M, Y, K: m := min(C, M, Y), cut to 255 - K; red, green, blue := C - m,
// M - m, Y - m) are shifted into the high byte (x 256, not x 257). Gray files are quantised by the library to
// 236 levels with ordered dithering; the level (0 to 235) is stored x 256. Progressive files are decoded in
// buffered-image mode from all their scans.
//
// Limits: a picture of more than kMaxPixels is decoded at the largest of the scales 1/2, 1/4 and 1/8 that
// fits, else refused; the library's whole-image buffers (progressive and multi-scan files) may use at most
// kMaxWorkMemory; a file of more than kMaxScans scans is refused. Every fatal error of the library, a refusal
// included, raises "JPEG error" (rows stored before it stay); warnings are ignored. The library's error exit
// long-jumps back into the reader; no exception passes through the library, and the decompressor is destroyed
// in every case.

#include <cstdint>

#include "frontend/previews/fp_reader.h"

class TFPReaderJPEG : public TFPCustomImageReader {
public:
    // 32 Mi pixels (8192 x 4096) at full size: 256 MiB of image; photos up to about 32 megapixels are decoded
    // whole, larger ones at a reduced scale, which a preview does not miss.
    static constexpr int64_t kMaxPixels = int64_t{1} << 25;
    // The coefficient buffers of a progressive file of kMaxPixels with four full-resolution components
    // (256 MiB), with room for the library's other buffers.
    static constexpr long kMaxWorkMemory = 384L << 20;
    // Every scan of a progressive file passes over the whole image; real files have about ten.
    static constexpr int kMaxScans = 100;

    // The file's size as its header states it, whether it is gray and whether it has several scans; valid
    // after a read that got past the header.
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool grayscale() const { return grayscale_; }
    bool progressive() const { return progressive_; }

protected:
    bool InternalCheck(TStream& data) override;
    void InternalRead(TStream& data, TFPMemoryImage& image) override;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool grayscale_ = false;
    bool progressive_ = false;
    bool smoothing_ = false;
};
