#pragma once
// TFPReaderTiff: tolerant reader of baseline TIFF pictures for previews: whole TIFF files and TIFF headers
// found inside other files (camera RAW files, Exif blocks). Strips of 8- or 16-bit samples, uncompressed,
// PackBits or LZW, gray (both senses), RGB and CMYK, with the horizontal predictor, extra samples, alpha and
// all eight orientations.
//
// The read starts at the stream's position, where the TIFF header begins; every offset of the file counts
// from there. Every directory of the chain is read (at most kMaxIfds); the first image is decoded, and a
// further one only while the image decoded last is marked as a thumbnail. Each fault raises
// EFPImageException with the fault's text, " at position " and the stream position, and, when the header does
// not begin at position 0, "(TiffPosition=" with the header's position and ")"; reads past the end of the
// data raise the stream's read error. Images wider or higher than 8000 pixels give no image and no fault.
//
// A strip's bytes that the data cannot supply count as zeros; nothing is allocated for them. A strip is held
// decompressed (no more than the rows it fills need), uncompressed strips a row at a time; never the file.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/previews/fp_reader.h"
#include "frontend/previews/picture_input.h"
#include "frontend/previews/tiff_ifd.h"

class TFPReaderTiff : public TFPCustomImageReader {
public:
    static constexpr uint32_t kMaxSide = 8000;
    static constexpr uint32_t kMaxTextLength = 1000;
    static constexpr int64_t kMaxEntryBytes = 100000000;
    static constexpr uint32_t kMaxStripShorts = 10000000;
    // Only the first image (after thumbnails) is decoded; later directories are only walked, and a chain of
    // overlapping directories could otherwise cost entry reads quadratic in the file's size.
    static constexpr int32_t kMaxIfds = 100;
    // Samples per pixel: gray, RGB or CMYK with a few extra samples; every sample is read for every pixel.
    static constexpr uint32_t kMaxSamples = 64;

    // The record of the directory whose image was loaded last.
    const TTiffIDF& imageIfd() const { return imageIfd_; }

protected:
    bool InternalCheck(TStream& data) override;
    void InternalRead(TStream& data, TFPMemoryImage& image) override;

private:
    struct EntryValues {
        uint16_t type = 0;
        uint32_t count = 0;
        int64_t byteCount = 0;
        int64_t position = 0;  // of the first value
    };

    [[noreturn]] void fault(const std::string& text) const;
    bool readHeader(bool quiet, uint32_t& firstIfd);
    void setPosition(uint32_t offset);
    uint32_t readIfd(uint32_t offset);
    void readEntry(uint32_t entryOffset);
    uint32_t readUnsigned();
    int32_t readSigned();
    void readRational(uint32_t& numerator, uint32_t& denominator);
    std::string readText();
    EntryValues entryValues(uint32_t entryOffset);
    std::vector<uint32_t> readShortOrLong(uint32_t entryOffset, uint32_t expected, const char* wrongCount);
    std::vector<uint16_t> readShorts(const EntryValues& values);
    EntryValues shortValues(uint32_t entryOffset);
    void loadImage(TFPMemoryImage& image, int32_t index);
    void readStrip(TFPMemoryImage& image, uint32_t offset, uint32_t byteCount, uint32_t y);
    void storeRow(TFPMemoryImage& image, const uint8_t* row, uint32_t y);

    TStream* stream_ = nullptr;
    std::unique_ptr<TPictureInput> in_;
    TTiffIDF ifd_;
    std::set<uint32_t> ifdOffsets_;
    bool bigEndian_ = false;
    int64_t start_ = 0;
    TTiffIDF imageIfd_;

    // The pixel layout of the image being loaded.
    struct Layout {
        uint32_t colorSamples = 0;
        std::vector<uint32_t> sampleOffset;  // byte offset of each sample in a pixel
        int32_t alphaSample = -1;
        uint32_t pixelBytes = 0;
        uint64_t rowBytes = 0;
    } layout_;
    std::vector<uint8_t> strip_;
};
