#pragma once
// TFPReaderBMP: tolerant reader of Windows bitmaps (1, 4, 8 bits with a colour table, 16 and 32 bits with or
// without bit-field masks, 24 bits; RLE8 and RLE4), for previews of found files.
//
// The format check reads the 14-byte file header and leaves the stream just after it, where the read goes on.
// The rows follow directly after the header and colour table (the header's pixel-data offset is not used).
// Sizes above 2000 pixels are cut, not refused (such a file is read with the cut width, so its rows come out
// sheared). Images of 8 bits or fewer use the image's palette; the others store colours.
//
// Faults: "Bad BMP compression mode", "Top-down bitmaps cannot be compressed", "Bad BMP RLE chunk at row %d,
// col %d, file offset $%.16X"; a header or colour table cut short raises the stream's read error. A width of 0
// or less, or a bit count other than 1, 4, 8, 16, 24 and 32 gives no image and no fault. A row cut short by
// the end of the data keeps the previous row's bytes in its tail; an RLE row that finds the data used up is
// done.

#include <cstdint>
#include <vector>

#include "frontend/previews/fp_reader.h"

class TPictureInput;

class TFPReaderBMP : public TFPCustomImageReader {
public:
    // The largest width and height read; larger sizes are cut to it.
    static constexpr int32_t kMaxSide = 2000;

protected:
    bool InternalCheck(TStream& data) override;
    void InternalRead(TStream& data, TFPMemoryImage& image) override;

private:
    struct InfoHeader {
        uint32_t size = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint16_t planes = 0;
        uint16_t bitCount = 0;
        uint32_t compression = 0;
        uint32_t imageSize = 0;
        uint32_t xPelsPerMeter = 0;
        uint32_t yPelsPerMeter = 0;
        int32_t clrUsed = 0;
        uint32_t clrImportant = 0;
    };

    void setUp(TPictureInput& in, int32_t tableSize, const uint8_t* headerMasks);
    void readRow(TPictureInput& in, int32_t row);
    void readRowRLE(TPictureInput& in, int32_t row, bool nibbles);
    bool applyDelta(std::vector<uint8_t>& line, int32_t row, int32_t& column, int32_t limit);
    [[noreturn]] void rleError(TPictureInput& in, int32_t row, int32_t column) const;
    void storeRow(TFPMemoryImage& image, int32_t y) const;
    TFPColor maskedColor(uint32_t value) const;

    int32_t deltaX_ = -1;
    int32_t deltaY_ = -1;
    bool topDown_ = false;
    InfoHeader bfi_;
    int64_t readSize_ = 0;
    std::vector<TFPColor> colorTable_;
    std::vector<uint8_t> lineBuf_;
    std::vector<uint8_t> nibbles_;
    uint32_t redMask_ = 0;
    uint32_t greenMask_ = 0;
    uint32_t blueMask_ = 0;
    int8_t redShift_ = 0;
    int8_t greenShift_ = 0;
    int8_t blueShift_ = 0;
};
