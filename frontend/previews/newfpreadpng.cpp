/*
 * Decodes PNG pictures for previews. The format check parses the signature and the first chunk
 * into header fields, and the read walks the chunks after it. That walk loads the palette and the
 * transparency into reader state and remembers where the first IDAT began. After IEND,
 * setUpDecoding turns colour type and bit depth into a pixel kind and a byte layout. decode then
 * inflates the data from that position pass by pass, unfilters each row against the row above and
 * hands it to storeRow, which packs each pixel into one 64-bit raw value for convert or the
 * palette.
 */
#include "frontend/previews/newfpreadpng.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
#include "foundation/format.h"
#include "frontend/previews/picture_input.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The seven passes of Adam7: column start, row start, column step, row step; pass 0 is the whole image.
constexpr int32_t kPasses[8][4] = {{0, 0, 1, 1}, {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                   {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Counts the positions start, start + step, ... below size. For size 13, start 4, step 8: n = 1
// and 13 % 8 = 5 > 4, so 2 (columns 4 and 12); for size 10, 10 % 8 = 2, so only column 4.
int32_t PassLength(uint32_t size, int32_t start, int32_t step) {
    auto n = static_cast<int32_t>(size / static_cast<uint32_t>(step));
    return start < static_cast<int32_t>(size % static_cast<uint32_t>(step)) ? n + 1 : n;
}

// Picks whichever of left, above and upper-left is nearest to left + above - upper-left, with left
// winning ties and then above; a = 10, b = 20, c = 15 gives p = 15 and distances 5, 5, 0, so c.
uint8_t Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes a row's filter in place: a is the byte one pixel to the left, b the byte above, c the byte above a
// (0 before the row's start). Unknown filter types leave the bytes as they are, like type 0.
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* previous, int64_t length, int32_t bpp) {
    // The first bpp bytes have no left neighbour, so the average and Paeth filters take a and c as
    // 0 there; lead keeps that loop inside the row.
    int64_t lead = std::min<int64_t>(bpp, length);
    switch (filter) {
        case 1:
            for (int64_t i = bpp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
            break;
        case 2:
            for (int64_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
            break;
        case 3:
            for (int64_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i] / 2);
            for (int64_t i = bpp; i < length; ++i)
                row[i] = static_cast<uint8_t>(row[i] + (row[i - bpp] + previous[i]) / 2);
            break;
        case 4:
            for (int64_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + Paeth(0, previous[i], 0));
            for (int64_t i = bpp; i < length; ++i)
                row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - bpp], previous[i], previous[i - bpp]));
            break;
        default:
            break;
    }
}

// Lane n of a raw value that storeRow packed from 16-bit samples; lane 0 is the first sample.
uint16_t Sample(uint64_t raw, int n) {
    return static_cast<uint16_t>(raw >> (16 * n));
}

// Widens byte lane n to 16 bits: 0xFF x 257 = 65535, 0x80 x 257 = 32896.
uint16_t Byte257(uint64_t raw, int n) {
    return static_cast<uint16_t>(((raw >> (8 * n)) & 0xFF) * 257);
}

}  // namespace

bool TFPReaderPNG::InternalCheck(TStream& data) {
    TPictureInput in(data);
    uint8_t signature[8];
    if (in.read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0) return false;
    TPngChunk chunk;
    // Whatever the first chunk's type, its first 13 bytes are taken as the header; skipRest and
    // syncStream leave the stream after that chunk, where InternalRead goes on.
    chunk.readHeader(in);
    if (chunk.length < 13) return false;
    uint8_t h[13];
    in.readExact(h, sizeof h);
    chunk.skipRest(in);
    in.syncStream();
    width_ = Be32(h);
    height_ = Be32(h + 4);
    bitDepth_ = h[8];
    colorType_ = h[9];
    compressionMethod_ = h[10];
    filterMethod_ = h[11];
    interlaceMethod_ = h[12];
    return width_ >= 1 && width_ <= kMaxCheckSide && height_ >= 1 && height_ <= kMaxCheckSide &&
           compressionMethod_ == 0 && filterMethod_ == 0 && interlaceMethod_ <= 1;
}

void TFPReaderPNG::InternalRead(TStream& data, TFPMemoryImage& image) {
    // Returns before setSize, so an oversized picture leaves no pixels and raises no fault.
    if (width_ > kMaxSide || height_ > kMaxSide) return;
    TPictureInput in(data);
    image.setSize(static_cast<int32_t>(width_), static_cast<int32_t>(height_));
    usesPalette_ = colorType_ == 3;
    // A palette-using image takes the file's PLTE entries itself, so the indexes stored later
    // refer to them; otherwise the reader's own palette holds them.
    palette_ = usesPalette_ && image.usePalette() ? &image.palette() : &ownPalette_;

    int64_t firstIdat = -1;
    endOfFile_ = false;
    TPngChunk chunk;
    // IDAT bodies are only skipped here; the inflater reads them again from firstIdat once the
    // whole chunk list is known.
    while (!endOfFile_) {
        int64_t at = in.position();
        chunk.readHeader(in);
        switch (chunk.typeIndex) {
            case pngIHDR: throw EFPImageException("Second IHDR chunk found");
            case pngPLTE: readPalette(in, chunk, image); break;
            case pngtRNS: readTransparency(in, chunk); break;
            case pngIDAT:
                if (firstIdat < 0) firstIdat = at;
                break;
            case pngIEND: endOfFile_ = true; break;
            default:
                // An uppercase first letter marks a critical chunk; unknown critical chunks are
                // refused and unknown ancillary ones skipped.
                if (chunk.type[0] >= 'A' && chunk.type[0] <= 'Z')
                    throw EFPImageException("Critical chunk " + std::string(chunk.type, 4) + " not recognized");
                break;
        }
        chunk.skipRest(in);
    }
    setUpDecoding();
    decode(in, firstIdat, image);
}

void TFPReaderPNG::readPalette(TPictureInput& in, const TPngChunk& chunk, TFPMemoryImage& image) {
    (void)image;
    // PLTE counts only for colour type 3, and it replaces whatever the target palette held.
    if (!usesPalette_) return;
    if (chunk.length % 3 != 0) throw EFPImageException("Impossible length for PLTE-chunk");
    palette_->clear();
    uint8_t rgb[3];
    for (uint32_t i = 0; i < chunk.length / 3; ++i) {
        in.readExact(rgb, 3);
        palette_->add(ColorFrom8(rgb[0], rgb[1], rgb[2]));
    }
}

void TFPReaderPNG::readTransparency(TPictureInput& in, const TPngChunk& chunk) {
    switch (colorType_) {
        case 0:
            if (chunk.length < 2) return;
            transparentColor_ = in.readBe16();
            hasTransparentColor_ = true;
            break;
        case 2: {
            if (chunk.length < 6) return;
            uint64_t r = in.readBe16(), g = in.readBe16(), b = in.readBe16();
            // Packed like a raw pixel value; with a bit depth no pixel has, bits shifted past 64 fall away.
            auto shifted = [](uint64_t v, int n) { return n < 64 ? v << n : 0; };
            // Matches storeRow's packing: at depth 8, r = 1, g = 2, b = 3 give 1 + (2 << 8) + (3
            // << 16) = 0x030201; at depth 16 the shifts are 16 and 32.
            transparentColor_ = r + shifted(g, bitDepth_) + shifted(b, 2 * bitDepth_);
            hasTransparentColor_ = true;
            break;
        }
        case 3:
            // Alpha values go to palette entries by position, so they take effect only when PLTE
            // came first; more values than entries are refused.
            if (chunk.length > static_cast<uint32_t>(palette_->count()))
                throw EFPImageException("To much alpha values for palette");
            for (uint32_t i = 0; i < chunk.length; ++i) {
                TFPColor c = palette_->color(i);
                c.alpha = static_cast<uint16_t>(in.readU8() * 257);
                palette_->setColor(i, c);
            }
            break;
        default:
            break;
    }
}

void TFPReaderPNG::setUpDecoding() {
    // Combinations not listed stay Unsupported, which storeRow reports at the first pixel, not
    // here.
    bool eight = bitDepth_ == 8;
    bytesPerPixel_ = 1;
    kind_ = Kind::Unsupported;
    switch (colorType_) {
        case 0:
            switch (bitDepth_) {
                case 1: kind_ = Kind::Gray1; break;
                case 2: kind_ = Kind::Gray2; break;
                case 4: kind_ = Kind::Gray4; break;
                case 8: kind_ = Kind::Gray8; break;
                case 16: kind_ = Kind::Gray16; bytesPerPixel_ = 2; break;
                default: break;
            }
            break;
        case 2: kind_ = eight ? Kind::RGB8 : Kind::RGB16; bytesPerPixel_ = eight ? 3 : 6; break;
        case 3:
            if (bitDepth_ == 1 || bitDepth_ == 2 || bitDepth_ == 4 || bitDepth_ == 8 || bitDepth_ == 16)
                kind_ = Kind::Indexed;
            if (bitDepth_ == 16) bytesPerPixel_ = 2;
            break;
        case 4: kind_ = eight ? Kind::GrayAlpha8 : Kind::GrayAlpha16; bytesPerPixel_ = eight ? 2 : 4; break;
        case 6: kind_ = eight ? Kind::RGBA8 : Kind::RGBA16; bytesPerPixel_ = eight ? 4 : 8; break;
        default: break;
    }
    // Depths below 8 pack several pixels into a byte (depth 2 gives 4 pixels of 2 bits); bpp stays
    // 1 because the filters work on whole bytes.
    bool subByte = bytesPerPixel_ == 1 && kind_ != Kind::Unsupported && bitDepth_ < 8;
    pixelsPerByte_ = subByte ? 8 / bitDepth_ : 1;
    bitsPerPixel_ = subByte ? bitDepth_ : 8;
}

TFPColor TFPReaderPNG::convert(uint64_t raw) const {
    TFPColor c{0, 0, 0, 65535};
    auto gray = [&c](uint32_t g) { c.red = c.green = c.blue = static_cast<uint16_t>(g); };
    switch (kind_) {
        case Kind::Gray1: gray(raw != 0 ? 65535 : 0); break;
        // At depth 2, 3 x 0x5555 = 0xFFFF; at depth 4, 15 x 0x1111 = 0xFFFF.
        case Kind::Gray2: gray((raw & 3) * 0x5555); break;
        case Kind::Gray4: gray((raw & 15) * 0x1111); break;
        case Kind::Gray8: gray(static_cast<uint32_t>(raw & 0xFF) * 257); break;
        case Kind::Gray16: gray(Sample(raw, 0)); break;
        case Kind::RGB8: c = TFPColor{Byte257(raw, 0), Byte257(raw, 1), Byte257(raw, 2), 65535}; break;
        case Kind::RGB16: c = TFPColor{Sample(raw, 0), Sample(raw, 1), Sample(raw, 2), 65535}; break;
        case Kind::GrayAlpha8: gray(Byte257(raw, 0)); c.alpha = Byte257(raw, 1); break;
        case Kind::GrayAlpha16: gray(Sample(raw, 0)); c.alpha = Sample(raw, 1); break;
        case Kind::RGBA8: c = TFPColor{Byte257(raw, 0), Byte257(raw, 1), Byte257(raw, 2), Byte257(raw, 3)}; break;
        case Kind::RGBA16: c = TFPColor{Sample(raw, 0), Sample(raw, 1), Sample(raw, 2), Sample(raw, 3)}; break;
        default: break;
    }
    // Compared with the packed raw value before scaling, the same form that readTransparency
    // built.
    if (hasTransparentColor_ && raw == transparentColor_) c.alpha = 0;
    return c;
}

void TFPReaderPNG::decode(TPictureInput& in, int64_t firstIdat, TFPMemoryImage& image) {
    // Pass 0 is the whole image; Adam7 uses passes 1 to 7, each decoded as a small image with its
    // own row length.
    int firstPass = interlaceMethod_ == 0 ? 0 : 1;
    int lastPass = interlaceMethod_ == 0 ? 0 : 7;
    std::unique_ptr<TPngIdatInflater> inflater;
    for (int pass = firstPass; pass <= lastPass; ++pass) {
        const int32_t* geometry = kPasses[pass];
        int32_t columns = PassLength(width_, geometry[0], geometry[2]);
        int32_t rows = PassLength(height_, geometry[1], geometry[3]);
        if (columns == 0 || rows == 0) continue;
        // For example, 10 pixels at depth 2 need (10 + 3) / 4 = 3 bytes, and 10 RGBA16 pixels need
        // 80.
        int64_t rowBytes = bytesPerPixel_ == 1 ? (int64_t{columns} + pixelsPerByte_ - 1) / pixelsPerByte_
                                                : int64_t{bytesPerPixel_} * columns;
        if (rowBytes > kMaxRowBytes) return;
        // Made once and kept across passes, because all passes share one zlib stream.
        if (!inflater) {
            if (firstIdat < 0) throw EFPImageException("PNG image data ends early");
            inflater = std::make_unique<TPngIdatInflater>(in, firstIdat);
        }
        // Byte 0 of each buffer holds the row's filter type; the previous row starts all zero.
        std::vector<uint8_t> previous(static_cast<size_t>(rowBytes) + 1, 0);
        // New buffers in each pass, since row lengths differ and each pass's first row must see a
        // zero row above.
        std::vector<uint8_t> current(static_cast<size_t>(rowBytes) + 1, 0);
        for (int32_t j = 0; j < rows; ++j) {
            std::swap(previous, current);
            inflater->readExact(current.data(), rowBytes + 1);
            Unfilter(current[0], current.data() + 1, previous.data() + 1, rowBytes, bytesPerPixel_);
            // Row j of a pass lands on image row rowStart + j x rowStep; in pass 3, row 2 lands on
            // 4 + 2 x 8 = 20.
            storeRow(image, current.data() + 1, columns, geometry[1] + j * geometry[3], geometry[0], geometry[2]);
        }
    }
}

void TFPReaderPNG::storeRow(TFPMemoryImage& image, const uint8_t* row, int32_t columns, int32_t imageRow,
                            int32_t columnStart, int32_t columnStep) {
    if (kind_ == Kind::Unsupported)
        throw EFPImageException(
            Format("Unsupported PNG colour type %d with bit depth %d", {int32_t{colorType_}, int32_t{bitDepth_}}));
    bool storeIndex = kind_ == Kind::Indexed && image.usePalette();
    TFPColor* colors = storeIndex ? nullptr : image.colorRow(imageRow);
    uint16_t* indexes = storeIndex ? image.indexRow(imageRow) : nullptr;
    uint32_t mask = (1u << bitsPerPixel_) - 1;
    for (int32_t i = 0; i < columns; ++i) {
        uint64_t raw = 0;
        if (bytesPerPixel_ == 1) {
            // Pixels in a byte run from the high bits down: at depth 2, k = 0 shifts by 6 and k =
            // 3 by 0.
            int32_t k = i % pixelsPerByte_;
            raw = (row[i / pixelsPerByte_] >> (bitsPerPixel_ * (pixelsPerByte_ - k - 1))) & mask;
        } else {
            const uint8_t* p = row + int64_t{i} * bytesPerPixel_;
            if (bitDepth_ == 16) {
                // Big-endian 16-bit samples fill 16-bit lanes, first sample lowest; 8-bit samples
                // fill byte lanes the same way.
                for (int32_t n = 0; n < bytesPerPixel_ / 2; ++n) raw |= uint64_t{Be16(p + 2 * n)} << (16 * n);
            } else {
                for (int32_t n = 0; n < bytesPerPixel_; ++n) raw |= uint64_t{p[n]} << (8 * n);
            }
        }
        int32_t x = columnStart + i * columnStep;
        if (storeIndex)
            indexes[x] = static_cast<uint16_t>(raw);
        else if (kind_ == Kind::Indexed)
            colors[x] = palette_->color(static_cast<int64_t>(raw));
        else
            colors[x] = convert(raw);
    }
}
