#include "fs/ntfs/lznt1.h"

#include <cstring>

#include "foundation/base_object.h"
#include "foundation/logger.h"

namespace {

constexpr uint32_t ChunkSize = 4096;

bool fail(const char* text) {
    if (TBaseObject::wouldLog(LL_DEBUG)) GlobalLog(LL_DEBUG, text);
    return false;
}

}  // namespace

bool DecompressBufLZ77(const uint8_t* src, uint8_t* dst, uint32_t srcSize, uint32_t& produced, uint32_t dstSize) {
    produced = 0;
    uint64_t s = 0;  // read position in the source
    uint64_t d = 0;  // start of the current chunk's output
    while (true) {
        if (s + 2 > srcSize) return true;  // no room for another header: the data ends with the source
        const uint32_t header = static_cast<uint32_t>(src[s] | (src[s + 1] << 8));
        s += 2;
        if ((header & 0x0FFF) == 0) return true;
        // Bits 12 to 14 of a chunk header always hold 3: anything else is no chunk.
        if ((header & 0x7000) != 0x3000) return fail("DecompressBufLZ77: Error 7");
        const uint64_t length = (header & 0x0FFF) + 1;
        const uint64_t last = s + length - 1;  // the chunk's last byte
        if (last >= srcSize) return fail("DecompressBufLZ77: Error 6");

        if ((header & 0x8000) == 0) {
            // Stored as is: the chunk's own bytes, no more.
            if (d + length > dstSize) return false;
            std::memcpy(dst + d, src + s, length);
            s += length;
            d += length;
            produced += static_cast<uint32_t>(length);
            if (produced >= srcSize) return true;
            continue;
        }

        uint64_t p = 0;  // output position within the chunk
        uint32_t flags = 0;
        int flagBits = 0;
        while (s <= last) {
            if (p >= ChunkSize) return fail("DecompressBufLZ77: Error 1");
            if (flagBits == 0) {
                flags = src[s++];
                flagBits = 8;
                if (s > last) break;
            }
            if ((flags & 1) != 0) {
                if (s + 1 > last) break;  // a token cut by the chunk's end ends the chunk
                const uint32_t token = static_cast<uint32_t>(src[s] | (src[s + 1] << 8));
                s += 2;
                if (p == 0) return fail("DecompressBufLZ77: Error 2");
                uint32_t mask = 0x0FFF;
                uint32_t shift = 12;
                for (uint64_t q = p - 1; q >= 16; q >>= 1) {
                    mask >>= 1;
                    --shift;
                }
                const uint64_t displacement = (token >> shift) + 1;
                const uint64_t count = (token & mask) + 3;
                // A reference before the start of this chunk's output is not LZNT1.
                if (displacement > p) return fail("DecompressBufLZ77: Error 2");
                if (d + p + count > dstSize) return fail("DecompressBufLZ77: Error 3");
                for (uint64_t i = 0; i < count; ++i) {
                    dst[d + p] = dst[d + p - displacement];
                    ++p;
                    if (++produced >= srcSize) return true;
                }
            } else {
                if (d + p >= dstSize) return fail("DecompressBufLZ77: Error 4");
                dst[d + p++] = src[s++];
                if (++produced >= srcSize) return true;
            }
            flags >>= 1;
            --flagBits;
        }
        d += p;
        if (d > dstSize) return fail("DecompressBufLZ77: Error 5");
    }
}
