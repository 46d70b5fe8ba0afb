// TFPReaderTiff, second half: loading the image of one directory, its strips and its pixels.

#include <algorithm>

#include "foundation/byte_order.h"
#include "frontend/previews/newfpreadtiff.h"
#include "frontend/previews/picture_input.h"
#include "frontend/previews/tiff_decompress.h"

namespace {

std::string Dec(int64_t value) {
    return std::to_string(value);
}

bool Bits8or16(uint16_t bits) {
    return bits == 8 || bits == 16;
}

}  // namespace

// Loads the image of the current directory into image. It first checks the required tags and the
// sample counts and widths. It then builds layout_ (the byte offset of each sample in a pixel, the
// pixel size and the row size) and sizes the image for its orientation. Finally it decodes strip
// by strip through readStrip, which hands each row to storeRow.
void TFPReaderTiff::loadImage(TFPMemoryImage& image, int32_t index) {
    TTiffIDF& d = ifd_;
    if (d.photoMetricInterpretation == -1) fault("missing PhotometricInterpretation");
    if (d.rowsPerStrip == 0) fault("missing RowsPerStrip");
    if (d.bitsPerSampleEntry == 0) fault("missing BitsPerSample");
    // A side of 0 or above kMaxSide returns without any fault and leaves image untouched.
    if (d.imageWidth < 1 || d.imageWidth > kMaxSide || d.imageHeight < 1 || d.imageHeight > kMaxSide) return;
    // A non-zero index is loaded only when imageIfd_, the record kept from the last loaded image,
    // is marked as a thumbnail.
    if (index != 0 && !imageIfd_.imageIsThumbNail) return;

    // This is ceiling division. Example: height 100 with 30 rows per strip gives 99/30+1 = 4
    // strips, the last one holding 10 rows.
    uint32_t stripCount = (d.imageHeight - 1) / d.rowsPerStrip + 1;
    std::vector<uint32_t> offsets =
        readShortOrLong(d.stripOffsetsEntry, stripCount, "number of StripCounts is wrong");
    std::vector<uint32_t> byteCounts =
        readShortOrLong(d.stripByteCountsEntry, stripCount, "number of StripByteCounts is wrong");

    EntryValues bpsValues = shortValues(d.bitsPerSampleEntry);
    // BitsPerSample must give exactly one width per sample. That list becomes d.bitsPerSample,
    // which storeRow indexes by sample.
    if (bpsValues.count != d.samplesPerPixel)
        fault("Samples=" + Dec(bpsValues.count) + " <> SamplesPerPixel=" + Dec(d.samplesPerPixel));
    if (bpsValues.count > kMaxSamples) fault("Samples=" + Dec(bpsValues.count) + " too many");
    d.bitsPerSample = readShorts(bpsValues);
    uint32_t samples = bpsValues.count;

    std::vector<uint16_t> extra;
    if (d.extraSamplesEntry != 0) {
        EntryValues v = shortValues(d.extraSamplesEntry);
        // There must be fewer extra samples than samples, so at least one colour sample remains.
        if (v.count >= samples) fault("Samples=" + Dec(samples) + " ExtraSampleCnt=" + Dec(v.count));
        extra = readShorts(v);
    }

    // Extra samples come after the colour samples. Example: RGBA has 4 samples and 1 extra, so
    // colorSamples is 3.
    int64_t colorSamples = int64_t{samples} - static_cast<int64_t>(extra.size());
    // These are the TIFF photometric values: 0 and 1 are gray, 2 is RGB, 3 is palette, 4 is
    // transparency mask and 5 is CMYK. Any other value passes this check unchecked.
    switch (d.photoMetricInterpretation) {
        case 0: case 1:
            if (colorSamples != 1) fault("gray images expect one sample per pixel, but found " + Dec(colorSamples));
            break;
        case 2:
            if (colorSamples != 3) fault("rgb images expect three samples per pixel, but found " + Dec(colorSamples));
            break;
        case 3:
            if (colorSamples != 1)
                fault("palette images expect one sample per pixel, but found " + Dec(colorSamples));
            break;
        case 4:
            if (colorSamples != 1) fault("mask images expect one sample per pixel, but found " + Dec(colorSamples));
            break;
        case 5:
            if (colorSamples != 4) fault("cmyk images expect four samples per pixel, but found " + Dec(colorSamples));
            break;
    }

    // sampleBits sums every sample, extras included. It sets the row size in bytes below.
    uint64_t sampleBits = 0;
    for (uint16_t bits : d.bitsPerSample) {
        if (bits >= 65) fault("Samples bigger than 64 bit not supported");
        if (bits % 8 != 0) fault("Only samples of 8 and 16 bit supported");
        sampleBits += bits;
    }

    const auto& bps = d.bitsPerSample;
    auto colorCount = static_cast<uint32_t>(colorSamples);
    d.alphaBits = 0;
    int32_t alphaSample = -1;
    // An ExtraSamples value of 2 marks the alpha sample. Its index is counted after the colour
    // samples, and if several extras carry 2, the last one wins.
    for (size_t i = 0; i < extra.size(); ++i) {
        if (extra[i] == 2) {
            alphaSample = static_cast<int32_t>(colorCount + i);
            d.alphaBits = bps[static_cast<size_t>(alphaSample)];
        }
    }
    bool hasAlpha = alphaSample >= 0;
    switch (d.photoMetricInterpretation) {
        case 0: case 1:
            d.grayBits = bps[0];
            if (!Bits8or16(d.grayBits)) fault("gray image only supported with gray BitsPerSample 8 or 16");
            if (hasAlpha && !Bits8or16(d.alphaBits))
                fault("gray image only supported with alpha BitsPerSample 8 or 16");
            break;
        case 2:
            d.redBits = bps[0];
            d.greenBits = bps[1];
            d.blueBits = bps[2];
            if (!Bits8or16(d.redBits)) fault("RGB image only supported with red BitsPerSample 8 or 16");
            if (!Bits8or16(d.greenBits)) fault("RGB image only supported with green BitsPerSample 8 or 16");
            if (!Bits8or16(d.blueBits)) fault("RGB image only supported with blue BitsPerSample 8 or 16");
            if (hasAlpha && !Bits8or16(d.alphaBits))
                fault("RGB image only supported with alpha BitsPerSample 8 or 16");
            break;
        // CMYK reuses the red, green, blue and gray fields for cyan, magenta, yellow and black.
        case 5:
            d.redBits = bps[0];
            d.greenBits = bps[1];
            d.blueBits = bps[2];
            d.grayBits = bps[3];
            if (!Bits8or16(d.redBits)) fault("CMYK image only supported with cyan BitsPerSample 8 or 16");
            if (!Bits8or16(d.greenBits)) fault("CMYK image only supported with magenta BitsPerSample 8 or 16");
            if (!Bits8or16(d.blueBits)) fault("CMYK image only supported with yellow BitsPerSample 8 or 16");
            if (!Bits8or16(d.grayBits)) fault("CMYK image only supported with black BitsPerSample 8 or 16");
            if (hasAlpha && !Bits8or16(d.alphaBits))
                fault("CMYK image only supported with alpha BitsPerSample 8 or 16");
            break;
        default:
            break;
    }
    // Example: 8-bit RGB with 8-bit alpha gives (8+8+8+0+8)/8 = 4 bytes.
    d.bytesPerPixel = static_cast<uint16_t>((d.redBits + d.greenBits + d.blueBits + d.grayBits + d.alphaBits) / 8);

    if (d.fillOrder == 2) fault("FillOrder unsupported: " + Dec(d.fillOrder));
    // Every sample must be 8 or 16 bits, including extra samples that are not alpha.
    for (uint16_t bits : bps)
        if (!Bits8or16(bits)) fault("SampleBits unsupported: " + Dec(bits));

    layout_ = Layout{};
    layout_.colorSamples = colorCount;
    layout_.alphaSample = alphaSample;
    uint32_t offset = 0;
    // Samples are packed one after another. Example: widths 16,16,16,8 give offsets 0,2,4,6 and a
    // pixelBytes of 7.
    for (uint16_t bits : bps) {
        layout_.sampleOffset.push_back(offset);
        offset += bits / 8;
    }
    layout_.pixelBytes = offset;
    // The row size is rounded up to whole bytes. Example: 56 bits per pixel and width 10 give
    // (560+7)/8 = 70 bytes.
    layout_.rowBytes = (sampleBits * d.imageWidth + 7) / 8;

    imageIfd_ = d;
    // An orientation outside 1..8 is treated as 1. Orientations 5 to 8 transpose the picture, so
    // width and height swap in the target.
    if (d.orientation < 1 || d.orientation > 8) d.orientation = 1;
    imageIfd_.orientation = d.orientation;
    if (d.orientation <= 4)
        image.setSize(static_cast<int32_t>(d.imageWidth), static_cast<int32_t>(d.imageHeight));
    else
        image.setSize(static_cast<int32_t>(d.imageHeight), static_cast<int32_t>(d.imageWidth));

    for (uint32_t strip = 0; strip < stripCount; ++strip) {
        uint64_t y = uint64_t{strip} * d.rowsPerStrip;
        // A strip with a byte count of 0 is skipped, and its rows keep what the image held.
        if (byteCounts[strip] >= 1) readStrip(image, offsets[strip], byteCounts[strip], static_cast<uint32_t>(y));
    }
    imageIfd_ = d;
}

// Decodes one strip that starts at row y and stores its rows. Only the first rowsPerStrip rows, or
// fewer in the last strip, are used.
void TFPReaderTiff::readStrip(TFPMemoryImage& image, uint32_t offset, uint32_t byteCount, uint32_t y) {
    const TTiffIDF& d = ifd_;
    setPosition(offset);
    int64_t position = in_->position();
    // The read is limited to the bytes that are left in the input. Seeking past them first leaves
    // the input at the strip's end, however decoding goes.
    int64_t available = std::min<int64_t>(byteCount, in_->bytesLeft());
    in_->seek(position + available);  // where reading the strip would leave the input
    // These are the TIFF compression codes: 1 is none, 5 is LZW and 32773 is PackBits.
    if (d.compression != 1 && d.compression != 5 && d.compression != 32773)
        fault("compression " + Dec(d.compression) + " not supported yet");

    // The last strip may be short. Example: height 100, 30 rows per strip and y=90 give 10 rows.
    uint64_t rows = std::min<uint64_t>(d.rowsPerStrip, d.imageHeight - y);
    uint64_t expected = layout_.rowBytes * rows;
    auto tooShort = [&](uint64_t bytes) {
        fault("TFPReaderTiff.ReadImage Strip too short ByteCnt=" + Dec(static_cast<int64_t>(bytes)) +
              " y=" + Dec(y) + " expected=" + Dec(static_cast<int64_t>(expected)));
    };
    TTiffStripBytes bytes(*stream_, position, available, byteCount);

    // Uncompressed strips need at least expected bytes. They are read row by row through the
    // reused strip_ buffer.
    if (d.compression == 1) {
        if (byteCount < expected) tooShort(byteCount);
        strip_.resize(layout_.rowBytes);
        for (uint64_t r = 0; r < rows; ++r) {
            bytes.read(strip_.data(), static_cast<int64_t>(layout_.rowBytes));
            storeRow(image, strip_.data(), static_cast<uint32_t>(y + r));
        }
        return;
    }
    // Decoder errors are reported through fault with the decoder's own message.
    try {
        if (d.compression == 5)
            TiffLzwDecode(bytes, static_cast<int64_t>(expected), strip_);
        else
            TiffPackBitsDecode(bytes, static_cast<int64_t>(expected), strip_);
    } catch (const EFPImageException& e) {
        fault(e.message());
    }
    // Empty decoder output stores nothing and leaves the strip's rows as they were.
    if (strip_.empty()) return;
    if (strip_.size() < expected) tooShort(strip_.size());
    for (uint64_t r = 0; r < rows; ++r) storeRow(image, strip_.data() + r * layout_.rowBytes, static_cast<uint32_t>(y + r));
}

// Converts one decoded row to 16-bit colours and writes it to the target position given by the
// orientation.
void TFPReaderTiff::storeRow(TFPMemoryImage& image, const uint8_t* row, uint32_t y) {
    const TTiffIDF& d = ifd_;
    // Palette and mask images are refused here, after loadImage has already accepted them.
    if (d.photoMetricInterpretation == 3 || d.photoMetricInterpretation == 4)
        fault("PhotometricInterpretation=" + Dec(d.photoMetricInterpretation) + " not supported");

    // The samples read for each pixel: the colour samples, then the alpha sample if there is one.
    uint32_t used[5];
    uint32_t usedCount = 0;
    for (uint32_t i = 0; i < layout_.colorSamples; ++i) used[usedCount++] = i;
    // value[] follows the order of used[], so the alpha sample, when present, is always last.
    if (layout_.alphaSample >= 0) used[usedCount++] = static_cast<uint32_t>(layout_.alphaSample);
    uint32_t running[5] = {};
    uint32_t value[5] = {};

    const uint32_t w = d.imageWidth;
    const uint32_t h = d.imageHeight;
    const uint32_t orientation = d.orientation;
    TFPColor* targetRow = nullptr;
    // Orientations 1 to 4 write the whole row into one target row. Orientations 3 and 4 take it
    // from the bottom, at row h-1-y.
    if (orientation <= 4) targetRow = image.colorRow(static_cast<int32_t>(orientation >= 3 ? h - 1 - y : y));

    for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* pixel = row + uint64_t{x} * layout_.pixelBytes;
        for (uint32_t j = 0; j < usedCount; ++j) {
            uint32_t s = used[j];
            bool wide = d.bitsPerSample[s] == 16;
            const uint8_t* p = pixel + layout_.sampleOffset[s];
            // 16-bit samples are read in the file's byte order, and 8-bit samples are read as they
            // are.
            uint32_t v = wide ? Load16(p, bigEndian_) : *p;
            // Predictor 2 stores each sample as its difference from the same sample of the
            // previous pixel. The sum wraps at the sample width. Example: 250 plus 10 in 8 bits
            // gives 260&0xFF = 4.
            if (d.predictor == 2 && x > 0) v = (v + running[j]) & (wide ? 0xFFFFu : 0xFFu);
            running[j] = v;
            // Multiplying 8-bit values by 257 spreads them over the full 16-bit range: 255 becomes
            // 65535.
            value[j] = wide ? v : v * 257;
        }
        TFPColor c{0, 0, 0, 65535};
        switch (d.photoMetricInterpretation) {
            case 0: case 1: {
                // Photometric 0 means white is zero, so gray is inverted.
                uint32_t g = d.photoMetricInterpretation == 0 ? 65535 - value[0] : value[0];
                c.red = c.green = c.blue = static_cast<uint16_t>(g);
                break;
            }
            case 2:
                c.red = static_cast<uint16_t>(value[0]);
                c.green = static_cast<uint16_t>(value[1]);
                c.blue = static_cast<uint16_t>(value[2]);
                break;
            case 5: {
                // Each channel is 65535 minus the ink and the black, floored at 0. Example:
                // C=30000 and K=40000 give a negative result, so red becomes 0.
                auto minus = [](int64_t a, int64_t b) { return static_cast<uint16_t>(std::max<int64_t>(0, 65535 - a - b)); };
                c.red = minus(value[0], value[3]);
                c.green = minus(value[1], value[3]);
                c.blue = minus(value[2], value[3]);
                break;
            }
        }
        // Without alpha, the colour keeps the opaque 65535 that it was built with.
        if (layout_.alphaSample >= 0) c.alpha = static_cast<uint16_t>(value[usedCount - 1]);

        switch (orientation) {
            case 1: case 4: targetRow[x] = c; break;
            // Orientations 2 and 3 mirror the row horizontally.
            case 2: case 3: targetRow[w - 1 - x] = c; break;
            // Orientations 5 to 8 write source row y as a target column, taking the target row
            // from x, mirrored for 7 and 8. Orientations 6 and 7 also flip the column to h-1-y.
            case 5: image.colorRow(static_cast<int32_t>(x))[y] = c; break;
            case 6: image.colorRow(static_cast<int32_t>(x))[h - 1 - y] = c; break;
            case 7: image.colorRow(static_cast<int32_t>(w - 1 - x))[h - 1 - y] = c; break;
            case 8: image.colorRow(static_cast<int32_t>(w - 1 - x))[y] = c; break;
        }
    }
}
