#pragma once
// The strip data of a TIFF and its two decompressors (LZW, PackBits).
//
// TTiffStripBytes hands out a strip's bytes in order: those that the data holds, then zeros up to the byte
// count that the file states, without allocating that count. The decompressors stop as soon as they have
// produced `need` bytes (the bytes of the rows the strip must fill), so neither a claimed byte count nor a
// runaway code stream sizes their output. A broken LZW stream raises EFPImageException with the fault text
// ("LZW stream overrun", "LZW code out of bounds", "LZW too many codes"); the reader adds the position.

#include <cstdint>
#include <vector>

#include "foundation/stream.h"
#include "frontend/previews/picture_input.h"

class TTiffStripBytes {
public:
    // The strip begins at the stream position `position`, of which `available` bytes exist.
    TTiffStripBytes(TStream& stream, int64_t position, int64_t available, uint32_t byteCount);

    uint32_t length() const { return length_; }
    int64_t consumed() const { return done_; }
    // The next byte; false once length() bytes were taken.
    bool next(uint8_t& value);
    // Up to count bytes (zeros past the data's end); the number given.
    int64_t read(uint8_t* out, int64_t count);

private:
    TPictureInput input_;
    int64_t available_;
    uint32_t length_;
    int64_t done_ = 0;
};

// TIFF's LZW: codes most significant bit first, 256 clear, 257 end of information, new codes from 258, code
// width 9 to 12 bits growing one code early.
void TiffLzwDecode(TTiffStripBytes& in, int64_t need, std::vector<uint8_t>& out);

// PackBits: a signed control byte c: 0..127 copies the next c + 1 bytes, -1..-127 repeats the next byte 1 - c
// times, -128 does nothing. Runs cut by the end of the strip give what is there.
void TiffPackBitsDecode(TTiffStripBytes& in, int64_t need, std::vector<uint8_t>& out);
