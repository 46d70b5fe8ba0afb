#pragma once
// TFPReaderPNG: tolerant reader of PNG pictures for previews. Every chunk is read against a length limit and
// the data left; checksums are not compared; every ancillary chunk but tRNS is ignored; an unknown critical
// chunk is refused. Pixels are decoded only after IEND was reached, from all IDAT data as one zlib stream.
//
// The format check reads the signature and the first chunk, whatever its type, as the header (width and
// height 1 to 3999, compression and filter method 0, interlace 0 or 1) and leaves the stream after that
// chunk, where the read goes on. An image wider or higher than 2000 pixels gives no image and no fault; rows
// of more than 10,000,000 bytes end decoding quietly.
//
// Faults: "Invalid chunklength", "Chunk length exceeds stream length", "Second IHDR chunk found", "Impossible
// length for PLTE-chunk", "To much alpha values for palette", "Critical chunk XXXX not recognized", zlib's
// errors, "PNG image data ends early", "Unsupported PNG colour type %d with bit depth %d" (at the first pixel);
// an index outside the palette raises the palette's error. Rows decoded before a fault stay.
//
// Indexed images store the index when the image uses its palette, else the palette's colour; the palette of
// the file goes into the image's palette in that case, else into the reader's own.

#include <cstdint>
#include <vector>

#include "frontend/previews/fp_reader.h"
#include "frontend/previews/png_chunks.h"

class TFPReaderPNG : public TFPCustomImageReader {
public:
    static constexpr uint32_t kMaxCheckSide = 3999;
    static constexpr uint32_t kMaxSide = 2000;
    static constexpr int64_t kMaxRowBytes = 10000000;

protected:
    bool InternalCheck(TStream& data) override;
    void InternalRead(TStream& data, TFPMemoryImage& image) override;

private:
    enum class Kind { Gray1, Gray2, Gray4, Gray8, Gray16, RGB8, RGB16, Indexed, GrayAlpha8, GrayAlpha16, RGBA8,
                      RGBA16, Unsupported };

    void readPalette(TPictureInput& in, const TPngChunk& chunk, TFPMemoryImage& image);
    void readTransparency(TPictureInput& in, const TPngChunk& chunk);
    void setUpDecoding();
    void decode(TPictureInput& in, int64_t firstIdat, TFPMemoryImage& image);
    void storeRow(TFPMemoryImage& image, const uint8_t* row, int32_t columns, int32_t imageRow, int32_t columnStart,
                  int32_t columnStep);
    TFPColor convert(uint64_t raw) const;

    // Header (IHDR) as in the file.
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint8_t bitDepth_ = 0;
    uint8_t colorType_ = 0;
    uint8_t compressionMethod_ = 0;
    uint8_t filterMethod_ = 0;
    uint8_t interlaceMethod_ = 0;

    Kind kind_ = Kind::Unsupported;
    bool usesPalette_ = false;
    int32_t bytesPerPixel_ = 1;
    int32_t pixelsPerByte_ = 1;
    int32_t bitsPerPixel_ = 8;
    TFPPalette ownPalette_;
    TFPPalette* palette_ = &ownPalette_;
    bool hasTransparentColor_ = false;
    uint64_t transparentColor_ = 0;
    bool endOfFile_ = false;
};
