#pragma once
// TFPReaderGif: tolerant reader of the first image of a GIF (87a or 89a), for previews of found files.
//
// The read starts at position 0 of the data. Up to 1000 blocks are read looking for the first image; its LZW
// data is decoded sub-block by sub-block into one byte per pixel and then copied into the image through the
// palette (colour tables of the file; the transparent colour gets alpha 0). Only one sub-block of compressed
// data is held at a time.
//
// No image and no fault: an image wider or higher than 2000 pixels, no image within 1000 blocks. An image
// without pixels (sized, nothing stored): LZW data that cannot be decoded (a minimum code size above 11, a
// code chain deeper than the table) or that runs into the end of the data (the data must go on after the
// image's last sub-block, as it does when a trailer follows). Faults: "Unknown/Unsupported GIF image type";
// a pixel index outside the palette raises the palette's error in a plain image and ends an interlaced one
// quietly; a header cut short raises the stream's read error.

#include <cstdint>
#include <vector>

#include "frontend/previews/fp_reader.h"

class TPictureInput;

class TFPReaderGif : public TFPCustomImageReader {
public:
    static constexpr int32_t kMaxSide = 2000;
    static constexpr int32_t kMaxBlocks = 1000;
    static constexpr int32_t kMaxSubBlocks = 1000;

protected:
    bool InternalCheck(TStream& data) override;
    void InternalRead(TStream& data, TFPMemoryImage& image) override;

private:
    uint8_t readBlock(TPictureInput& in);
    void readPalette(TPictureInput& in, uint8_t packed);
    bool setUpImage();
    bool readScanLines(TPictureInput& in);
    void copyPixels(TFPMemoryImage& image) const;

    uint8_t screen_[13] = {};        // signature, version, width, height, packed, background, aspect
    uint8_t descriptor_[9] = {};     // left, top, width, height, packed
    uint8_t graphicControl_[6] = {}; // block size, packed, delay, transparent index, terminator
    bool hasGraphicControl_ = false;
    bool transparent_ = false;
    std::vector<uint8_t> pixels_;
    TFPPalette palette_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool interlaced_ = false;
    int32_t bitsPerPixel_ = 0;
    uint8_t transparentIndex_ = 0;
    int32_t colorResolution_ = 0;
};
