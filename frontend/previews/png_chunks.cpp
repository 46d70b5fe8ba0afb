/*
 * Reads PNG chunk headers against the data left in the stream and streams the inflated IDAT data
 * to the caller. TPngChunk::readHeader classifies the type through kChunkTable and checks the
 * length before any data is touched. TPngIdatInflater steps from chunk to chunk with readHeader
 * and skipRest and hands zlib at most 64 KiB at a time from its own buffer. readExact drives
 * inflate until the caller's buffer is full.
 */
#include "frontend/previews/png_chunks.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
#include "frontend/previews/fp_image.h"

namespace {

// The order must match the index constants in the header: IHDR 0, PLTE 4, tRNS 7, IDAT 10, IEND
// 15.
constexpr const char* kChunkTable[TPngChunk::kUnknownType] = {
    "IHDR", "cHRM", "gAMA", "sBIT", "PLTE", "bKGD", "hIST", "tRNS", "oFFs", "pHYs",
    "IDAT", "tIME", "sCAL", "tEXt", "zTXt", "IEND", "sRGB", "iCCP", "iTXt", "sPLT"};

constexpr int64_t kPiece = 64 * 1024;

}  // namespace

void TPngChunk::readHeader(TPictureInput& in) {
    uint8_t header[8];
    if (in.read(header, sizeof header) != sizeof header) throw EFPImageException("Chunk length exceeds stream length");
    length = Be32(header);
    std::memcpy(type, header + 4, 4);
    typeIndex = kUnknownType;
    for (int i = 0; i < kUnknownType; ++i)
        if (is(kChunkTable[i])) typeIndex = i;
    if (length > kMaxChunkLength) throw EFPImageException("Invalid chunklength");
    // The position is already past the 8-byte header, so the data must fit in what is left; the
    // checksum is not counted.
    if (in.bytesLeft() < length) throw EFPImageException("Chunk length exceeds stream length");
    dataPosition = in.position();
}

bool TPngChunk::is(const char* name) const {
    return std::memcmp(type, name, 4) == 0;
}

TPngIdatInflater::TPngIdatInflater(TPictureInput& in, int64_t firstIdat) : in_(in), buffer_(new uint8_t[kPiece]) {
    if (inflateInit(&zs_) != Z_OK) throw EFPImageException("zlib: cannot initialise inflating");
    initialised_ = true;
    in_.seek(firstIdat);
    chunk_.readHeader(in_);
    chunkLeft_ = chunk_.length;
}

TPngIdatInflater::~TPngIdatInflater() {
    if (initialised_) inflateEnd(&zs_);
}

// Gives zlib the next piece of IDAT data; false when IEND came first.
bool TPngIdatInflater::feed() {
    // Chunks of other types get chunkLeft_ 0 and are stepped over, as are empty IDAT chunks; once
    // IEND has been seen, no further header is read.
    while (chunkLeft_ == 0) {
        if (chunksEnded_) return false;
        chunk_.skipRest(in_);
        chunk_.readHeader(in_);
        if (chunk_.typeIndex == pngIEND) {
            chunksEnded_ = true;
            return false;
        }
        chunkLeft_ = chunk_.typeIndex == pngIDAT ? chunk_.length : 0;
    }
    int64_t n = std::min(chunkLeft_, kPiece);
    in_.readExact(buffer_.get(), n);
    chunkLeft_ -= n;
    zs_.next_in = buffer_.get();
    zs_.avail_in = static_cast<uInt>(n);
    return true;
}

void TPngIdatInflater::readExact(uint8_t* out, int64_t count) {
    zs_.next_out = out;
    zs_.avail_out = static_cast<uInt>(count);
    // A Z_BUF_ERROR only means no progress with the input at hand; the loop then feeds the next
    // piece.
    while (zs_.avail_out > 0) {
        if (streamEnded_) throw EFPImageException("PNG image data ends early");
        if (zs_.avail_in == 0 && !feed()) throw EFPImageException("PNG image data ends early");
        int ret = inflate(&zs_, Z_NO_FLUSH);
        // The output may fill in the same call that ends the stream; only a later need for bytes
        // raises "ends early".
        if (ret == Z_STREAM_END) {
            streamEnded_ = true;
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            throw EFPImageException(std::string("zlib: ") + (zs_.msg != nullptr ? zs_.msg : zError(ret)));
        }
    }
}
