#pragma once
// PNG chunk headers and the inflated image data, for the PNG reader.
//
// TPngChunk reads one chunk header with the reader's limits: a length above kMaxChunkLength raises "Invalid
// chunklength", a length beyond the data left (or a header cut short) raises "Chunk length exceeds stream
// length" before anything is read or allocated. Checksums are never compared.
//
// TPngIdatInflater inflates the image data as one zlib stream, reading the IDAT chunks from the first one up
// to IEND in pieces of 64 KiB (other chunks between them are passed over): the collected data is never held.
// Errors of inflating raise EFPImageException with zlib's message; data that ends before the rows do raises
// "PNG image data ends early".

#include <cstdint>
#include <memory>

#include <zlib.h>

#include "frontend/previews/picture_input.h"

struct TPngChunk {
    static constexpr uint32_t kMaxChunkLength = 100000000;
    static constexpr int kUnknownType = 20;

    uint32_t length = 0;
    char type[4] = {};
    int typeIndex = kUnknownType;  // place in the chunk table (IHDR 0 ... sPLT 19), 20 when not there
    int64_t dataPosition = 0;

    // Reads the header at the input's position; the input then stands at the chunk's data.
    void readHeader(TPictureInput& in);
    // Moves the input past the data and the 4-byte checksum.
    void skipRest(TPictureInput& in) const { in.seek(dataPosition + length + 4); }
    bool is(const char* name) const;
};

enum : int { pngIHDR = 0, pngPLTE = 4, pngtRNS = 7, pngIDAT = 10, pngIEND = 15 };

class TPngIdatInflater {
public:
    // Starts at the header of the first IDAT chunk.
    TPngIdatInflater(TPictureInput& in, int64_t firstIdat);
    ~TPngIdatInflater();
    TPngIdatInflater(const TPngIdatInflater&) = delete;
    TPngIdatInflater& operator=(const TPngIdatInflater&) = delete;

    // Exactly count inflated bytes, else one of the errors above.
    void readExact(uint8_t* out, int64_t count);

private:
    bool feed();

    TPictureInput& in_;
    z_stream zs_{};
    bool initialised_ = false;
    bool streamEnded_ = false;
    bool chunksEnded_ = false;
    int64_t chunkLeft_ = 0;
    TPngChunk chunk_;
    std::unique_ptr<uint8_t[]> buffer_;
};
