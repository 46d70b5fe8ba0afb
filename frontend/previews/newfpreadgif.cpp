#include "frontend/previews/newfpreadgif.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
#include "frontend/previews/picture_input.h"

namespace {

bool KnownSignature(const uint8_t* header) {
    return std::memcmp(header, "GIF", 3) == 0 &&
           (std::memcmp(header + 3, "87a", 3) == 0 || std::memcmp(header + 3, "89a", 3) == 0);
}

// Skips sub-blocks up to the one of length 0; false when more than kMaxSubBlocks come or the data ends.
bool SkipSubBlocks(TPictureInput& in) {
    for (int32_t i = 0; i <= TFPReaderGif::kMaxSubBlocks; ++i) {
        uint8_t length;
        if (!in.readByte(length)) return false;
        if (length == 0) return true;
        in.skip(length);
    }
    return false;
}

// The LZW decoder of GIF image data: codes packed least significant bit first, a code table of 4096 entries.
class GifLzw {
public:
    GifLzw(int32_t minCodeSize, uint8_t* out, int64_t wanted)
        : minCodeSize_(minCodeSize), clear_(1 << minCodeSize), out_(out), wanted_(wanted) {
        for (int32_t i = 0; i < clear_; ++i) suffix_[i] = static_cast<uint8_t>(i);
        reset();
    }

    bool wantsMore() const { return produced_ < wanted_; }

    // Feeds bytes of the data; false when the data cannot be decoded.
    bool feed(const uint8_t* bytes, int32_t count) {
        for (int32_t i = 0; i < count && wantsMore(); ++i) {
            bits_ |= uint32_t{bytes[i]} << held_;
            held_ += 8;
            while (held_ >= codeWidth_) {
                int32_t code = static_cast<int32_t>(bits_ & ((1u << codeWidth_) - 1));
                bits_ >>= codeWidth_;
                held_ -= codeWidth_;
                if (!decode(code)) return false;
            }
        }
        return true;
    }

private:
    void reset() {
        codeWidth_ = minCodeSize_ + 1;
        next_ = clear_ + 2;
        previous_ = -1;
    }

    void output(uint8_t value) {
        if (produced_ < wanted_) out_[produced_] = value;
        ++produced_;
    }

    bool decode(int32_t code) {
        if (code == clear_ + 1) return true;  // the end code is passed over
        if (code == clear_) {
            reset();
            return true;
        }
        if (code > next_) return true;
        if (previous_ < 0) {
            // A first code must be a root: one at or above next names an entry not set since the clear.
            if (code >= next_) return true;
            first_ = suffix_[code];
            output(first_);
            previous_ = code;
            return true;
        }
        int32_t in = code;
        int32_t depth = 0;
        if (code == next_) {
            stack_[depth++] = first_;
            code = previous_;
        }
        while (code > clear_) {
            if (code >= 4096 || depth >= 4096) return false;
            stack_[depth++] = suffix_[code];
            code = prefix_[code];
        }
        if (depth >= 4096) return false;
        first_ = suffix_[code];
        stack_[depth++] = first_;
        if (next_ < 4096) {
            prefix_[next_] = static_cast<int16_t>(previous_);
            suffix_[next_] = first_;
            if (next_ == (1 << codeWidth_) - 1 && codeWidth_ < 12) ++codeWidth_;
        }
        if (next_ < 4095) ++next_;
        previous_ = in;
        while (depth > 0) output(stack_[--depth]);
        return true;
    }

    int32_t minCodeSize_;
    int32_t clear_;
    uint8_t* out_;
    int64_t wanted_;
    int64_t produced_ = 0;
    uint32_t bits_ = 0;
    int32_t held_ = 0;
    int32_t codeWidth_ = 0;
    int32_t next_ = 0;
    int32_t previous_ = -1;
    uint8_t first_ = 0;
    int16_t prefix_[4096] = {};
    uint8_t suffix_[4096] = {};
    uint8_t stack_[4096] = {};
};

}  // namespace

bool TFPReaderGif::InternalCheck(TStream& data) {
    int64_t start = data.Position();
    TPictureInput in(data);
    uint8_t header[13];
    bool ok = in.read(header, sizeof header) == sizeof header && KnownSignature(header);
    data.Seek(start, soFromBeginning);
    return ok;
}

void TFPReaderGif::InternalRead(TStream& data, TFPMemoryImage& image) {
    TPictureInput in(data);
    in.seek(0);
    in.readExact(screen_, sizeof screen_);
    bitsPerPixel_ = (screen_[10] & 7) + 1;
    colorResolution_ = ((screen_[10] >> 4) & 7) + 1;
    if (screen_[10] & 0x80) readPalette(in, screen_[10]);

    for (int32_t block = 0; block < kMaxBlocks; ++block) {
        uint8_t introducer = readBlock(in);
        if (introducer != 0x2C && introducer != 0x3B) continue;
        in.readExact(descriptor_, sizeof descriptor_);
        if (descriptor_[8] & 0x80) readPalette(in, descriptor_[8]);
        if (setUpImage()) {
            image.setSize(width_, height_);
            if (readScanLines(in)) copyPixels(image);
        }
        return;
    }
}

// One block: its introducer, with extensions skipped (an extension of more than kMaxSubBlocks sub-blocks
// gives the introducer 0). Unknown extension labels leave the bytes after the label to the next block.
uint8_t TFPReaderGif::readBlock(TPictureInput& in) {
    uint8_t introducer = in.readU8();
    if (introducer != 0x21) return introducer;
    uint8_t label = in.readU8();
    bool complete = true;
    switch (label) {
        case 0x01: {  // plain text: a first sub-block, then sub-blocks up to length 0
            uint8_t length = in.readU8();
            in.skip(length);
            complete = SkipSubBlocks(in);
            break;
        }
        case 0xF9:
            in.readExact(graphicControl_, sizeof graphicControl_);
            hasGraphicControl_ = true;
            break;
        case 0xFE:
        case 0xFF:
            complete = SkipSubBlocks(in);
            break;
        default:
            break;
    }
    return complete ? introducer : 0;
}

void TFPReaderGif::readPalette(TPictureInput& in, uint8_t packed) {
    palette_.clear();
    int32_t count = 1 << ((packed & 7) + 1);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t rgb[3];
        in.readExact(rgb, sizeof rgb);
        palette_.add(ColorFrom8(rgb[0], rgb[1], rgb[2]));
    }
}

bool TFPReaderGif::setUpImage() {
    if (!KnownSignature(screen_)) throw EFPImageException("Unknown/Unsupported GIF image type");
    int32_t width = Le16(descriptor_ + 4);
    int32_t height = Le16(descriptor_ + 6);
    if (width > kMaxSide || height > kMaxSide) return false;
    width_ = width;
    height_ = height;
    interlaced_ = (descriptor_[8] & 0x40) != 0;
    transparentIndex_ = screen_[11];
    transparent_ = transparentIndex_ != 0;
    if (hasGraphicControl_) {
        transparent_ = (graphicControl_[1] & 1) != 0;
        if (transparent_) transparentIndex_ = graphicControl_[4];
    }
    pixels_.assign(static_cast<size_t>(height_ + 1) * static_cast<size_t>(width_), 0);
    if (transparent_ && transparentIndex_ < palette_.count()) {
        TFPColor c = palette_.color(transparentIndex_);
        c.alpha = 0;
        palette_.setColor(transparentIndex_, c);
    }
    return true;
}

// Reads the image data sub-block by sub-block and decodes it; false leaves the image without pixels.
bool TFPReaderGif::readScanLines(TPictureInput& in) {
    uint8_t minCodeSize;
    if (!in.readByte(minCodeSize)) return false;
    // Codes are at most 12 bits wide: a minimum code size above 11 leaves no room for the clear and end codes.
    if (minCodeSize > 11) return false;
    GifLzw lzw(minCodeSize, pixels_.data(), int64_t{width_} * height_);
    uint8_t block[255];
    for (;;) {
        uint8_t length;
        if (!in.readByte(length)) return false;
        if (length > 0 && in.read(block, length) == length && lzw.wantsMore() && !lzw.feed(block, length))
            return false;
        // The data must go on after every sub-block, the last one included.
        if (in.position() >= in.size()) return false;
        if (length == 0) return true;
    }
}

void TFPReaderGif::copyPixels(TFPMemoryImage& image) const {
    const uint8_t* p = pixels_.data();
    if (!interlaced_) {
        for (int32_t y = 0; y < height_; ++y) {
            TFPColor* row = image.colorRow(y);
            for (int32_t x = 0; x < width_; ++x) row[x] = palette_.color(*p++);
        }
        return;
    }
    static constexpr int32_t kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const auto& pass : kPasses) {
        for (int32_t y = pass[0]; y < height_; y += pass[1]) {
            TFPColor* row = image.colorRow(y);
            for (int32_t x = 0; x < width_; ++x) {
                uint8_t index = *p++;
                if (index >= palette_.count()) return;
                row[x] = palette_.color(index);
            }
        }
    }
}
