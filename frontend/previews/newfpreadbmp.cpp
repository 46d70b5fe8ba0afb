#include "frontend/previews/newfpreadbmp.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/byte_order.h"
#include "foundation/format.h"
#include "frontend/previews/picture_input.h"

namespace {

// Bit-field shift: the zero bits below the mask's lowest set bit plus the set bits among the 8 bits from
// there, minus 8. Positive shifts move right, negative ones left; the top 8 bits of the field land in 0..255.
int8_t MaskShift(uint32_t mask) {
    if (mask == 0) return 0;
    int zeros = std::countr_zero(mask);
    int ones = std::popcount((mask >> zeros) & 0xFFu);
    return static_cast<int8_t>(zeros + ones - 8);
}

uint16_t MaskedChannel(uint32_t value, uint32_t mask, int8_t shift) {
    uint32_t v = value & mask;
    v = shift >= 0 ? v >> shift : v << -shift;
    return static_cast<uint16_t>((v & 0xFFu) * 257);
}

}  // namespace

bool TFPReaderBMP::InternalCheck(TStream& data) {
    TPictureInput in(data);
    uint8_t header[14];
    if (in.read(header, sizeof header) != sizeof header) return false;
    in.syncStream();
    return header[0] == 'B' && header[1] == 'M';
}

void TFPReaderBMP::InternalRead(TStream& data, TFPMemoryImage& image) {
    TPictureInput in(data);
    uint8_t raw[40];
    in.readExact(raw, sizeof raw);
    bfi_.size = Le32(raw);
    bfi_.width = static_cast<int32_t>(Le32(raw + 4));
    bfi_.height = static_cast<int32_t>(Le32(raw + 8));
    bfi_.planes = Le16(raw + 12);
    bfi_.bitCount = Le16(raw + 14);
    bfi_.compression = Le32(raw + 16);
    bfi_.imageSize = Le32(raw + 20);
    bfi_.xPelsPerMeter = Le32(raw + 24);
    bfi_.yPelsPerMeter = Le32(raw + 28);
    bfi_.clrUsed = static_cast<int32_t>(Le32(raw + 32));
    bfi_.clrImportant = Le32(raw + 36);
    // Headers of 52 bytes and more (V2 to V5) hold the three bit-field masks right after the first 40 bytes.
    uint8_t headerMasks[12];
    bool hasHeaderMasks = bfi_.size >= 52;
    if (hasHeaderMasks) {
        in.readExact(headerMasks, sizeof headerMasks);
        in.skip(int64_t{bfi_.size} - 52);
    } else {
        in.skip(int64_t{bfi_.size} - 40);
    }

    uint32_t bits = bfi_.bitCount;
    uint32_t compression = bfi_.compression;
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) ||
        (compression == 3 && bits != 16 && bits != 32) || compression >= 4)
        throw EFPImageException("Bad BMP compression mode");

    topDown_ = bfi_.height < 0;
    int64_t height = bfi_.height < 0 ? -int64_t{bfi_.height} : int64_t{bfi_.height};
    bfi_.height = static_cast<int32_t>(std::min<int64_t>(height, kMaxSide));
    bfi_.width = std::min(bfi_.width, kMaxSide);
    if (topDown_ && compression != 0 && compression != 3)
        throw EFPImageException("Top-down bitmaps cannot be compressed");

    image.setSize(0, 0);
    image.setUsePalette(bits <= 8);
    if (bits <= 8) image.palette().clear();
    // No picture: a width of 0 or less, or a bit count that has no colour table or pixel layout.
    bool knownBits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (bfi_.width <= 0 || !knownBits) return;

    int32_t tableSize = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    setUp(in, tableSize, hasHeaderMasks ? headerMasks : nullptr);

    if (bits <= 8) {
        int32_t n = bfi_.clrUsed >= 1 ? bfi_.clrUsed : 1 << bits;
        for (int32_t i = 0; i < n; ++i) image.palette().add(colorTable_[static_cast<size_t>(i)]);
    }

    image.setSize(bfi_.width, bfi_.height);
    deltaX_ = -1;
    deltaY_ = -1;
    for (int32_t i = 0; i < bfi_.height; ++i) {
        int32_t y = topDown_ ? i : bfi_.height - 1 - i;
        readRow(in, y);
        storeRow(image, y);
    }
}

void TFPReaderBMP::setUp(TPictureInput& in, int32_t tableSize, const uint8_t* headerMasks) {
    uint32_t bits = bfi_.bitCount;
    int64_t rowBits = int64_t{bfi_.width} * bits;
    if (bits == 16 && bfi_.compression == 0) {
        redMask_ = 0x7C00;
        greenMask_ = 0x03E0;
        blueMask_ = 0x001F;
        redShift_ = 7;
        greenShift_ = 2;
        blueShift_ = -3;
    } else if (bfi_.compression == 3) {
        uint8_t masks[12];
        if (headerMasks != nullptr)
            std::memcpy(masks, headerMasks, sizeof masks);
        else
            in.readExact(masks, sizeof masks);
        redMask_ = Le32(masks);
        greenMask_ = Le32(masks + 4);
        blueMask_ = Le32(masks + 8);
        redShift_ = MaskShift(redMask_);
        greenShift_ = MaskShift(greenMask_);
        blueShift_ = MaskShift(blueMask_);
    } else if (tableSize > 0) {
        // The palette takes only entries read from the file: colours-used beyond the table is cut to it.
        colorTable_.assign(static_cast<size_t>(tableSize), colBlack);
        int32_t n = tableSize;
        if (bfi_.clrUsed > 0) {
            bfi_.clrUsed = std::min(tableSize, bfi_.clrUsed);
            n = bfi_.clrUsed;
        }
        for (int32_t i = 0; i < n; ++i) {
            uint8_t e[4];
            in.readExact(e, sizeof e);
            colorTable_[static_cast<size_t>(i)] = ColorFrom8(e[2], e[1], e[0], static_cast<uint8_t>(255 - e[3]));
        }
    } else if (bfi_.clrUsed > 0) {
        in.skip(int64_t{bfi_.clrUsed} * 4);
    }
    readSize_ = (rowBits + 31) / 32 * 4;
    lineBuf_.assign(static_cast<size_t>(readSize_), 0);
}

void TFPReaderBMP::readRow(TPictureInput& in, int32_t row) {
    if (bfi_.compression == 1 || bfi_.compression == 2)
        readRowRLE(in, row, bfi_.compression == 2);
    else
        in.read(lineBuf_.data(), readSize_);
}

// A pending delta at the start of a step: fills with 0 up to the delta's column on its own row (and goes on),
// or to the end of an earlier row (which is then done). Answers whether decoding of the row goes on.
bool TFPReaderBMP::applyDelta(std::vector<uint8_t>& line, int32_t row, int32_t& column, int32_t limit) {
    int32_t stop = deltaY_ == row ? std::min(deltaX_, limit) : limit;
    if (stop > column) std::fill(line.begin() + column, line.begin() + stop, 0);
    column = std::max(column, stop);
    if (deltaY_ != row) return false;
    deltaX_ = -1;
    deltaY_ = -1;
    return true;
}

void TFPReaderBMP::rleError(TPictureInput& in, int32_t row, int32_t column) const {
    throw EFPImageException(Format("Bad BMP RLE chunk at row %d, col %d, file offset $%.16x",
                                   {row, column, static_cast<uint64_t>(in.position())}));
}

// RLE8 works in bytes of the line buffer; RLE4 in pixels (nibbles) of a buffer of one nibble a byte, packed
// into the line buffer at the end. Each compressed row starts from a clear line: pixels that the data leaves
// out are index 0.
void TFPReaderBMP::readRowRLE(TPictureInput& in, int32_t row, bool nibbles) {
    std::vector<uint8_t>& units = nibbles ? nibbles_ : lineBuf_;
    int32_t limit = static_cast<int32_t>(nibbles ? 2 * readSize_ : readSize_);
    units.assign(static_cast<size_t>(limit), 0);
    int32_t c = 0;
    uint8_t pair[2];
    uint8_t literal[255];
    for (;;) {
        if (deltaX_ >= 0 && !applyDelta(units, row, c, limit)) break;
        if (in.read(pair, 2) != 2) break;
        int32_t n = pair[0], v = pair[1];
        if (n > 0) {  // a run: n units of v (of nibbles, high and low in turn)
            if (c + n > limit) rleError(in, row, c);
            for (int32_t i = 0; i < n; ++i)
                units[static_cast<size_t>(c + i)] = static_cast<uint8_t>(!nibbles ? v : i % 2 == 0 ? v >> 4 : v & 15);
            c += n;
        } else if (v == 0 || v == 1) {  // end of line, end of bitmap
            break;
        } else if (v == 2) {  // delta: the next units are skipped
            if (in.read(pair, 2) != 2) break;
            deltaX_ = c + pair[0];
            deltaY_ = row - pair[1];
        } else {  // v literal units, in bytes padded to an even count
            if (c + v > limit) rleError(in, row, c);
            int32_t bytes = nibbles ? (v + 1) / 2 : v;
            if (in.read(literal, bytes) != bytes) break;
            for (int32_t i = 0; i < v; ++i)
                units[static_cast<size_t>(c + i)] =
                    !nibbles ? literal[i] : i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 15;
            c += v;
            if (bytes % 2 == 1) in.skip(1);
        }
    }
    if (nibbles)
        for (int64_t i = 0; i < readSize_; ++i)
            lineBuf_[static_cast<size_t>(i)] = static_cast<uint8_t>(nibbles_[2 * i] << 4 | nibbles_[2 * i + 1]);
}

TFPColor TFPReaderBMP::maskedColor(uint32_t value) const {
    return TFPColor{MaskedChannel(value, redMask_, redShift_), MaskedChannel(value, greenMask_, greenShift_),
                    MaskedChannel(value, blueMask_, blueShift_), 65535};
}

void TFPReaderBMP::storeRow(TFPMemoryImage& image, int32_t y) const {
    const uint8_t* line = lineBuf_.data();
    int32_t width = bfi_.width;
    switch (bfi_.bitCount) {
        case 1: {
            uint16_t* row = image.indexRow(y);
            for (int32_t x = 0; x < width; ++x) row[x] = (line[x / 8] >> (7 - x % 8)) & 1;
            break;
        }
        case 4: {
            uint16_t* row = image.indexRow(y);
            for (int32_t x = 0; x < width; ++x) row[x] = x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 15;
            break;
        }
        case 8: {
            uint16_t* row = image.indexRow(y);
            for (int32_t x = 0; x < width; ++x) row[x] = line[x];
            break;
        }
        case 16: {
            TFPColor* row = image.colorRow(y);
            for (int32_t x = 0; x < width; ++x) row[x] = maskedColor(Le16(line + 2 * x));
            break;
        }
        case 24: {
            TFPColor* row = image.colorRow(y);
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = line + 3 * x;
                row[x] = ColorFrom8(p[2], p[1], p[0]);
            }
            break;
        }
        case 32: {
            TFPColor* row = image.colorRow(y);
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = line + 4 * x;
                row[x] = bfi_.compression == 3 ? maskedColor(Le32(p))
                                               : ColorFrom8(p[2], p[1], p[0], static_cast<uint8_t>(255 - p[3]));
            }
            break;
        }
        default:
            break;
    }
}
