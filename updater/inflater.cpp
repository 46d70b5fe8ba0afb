/*
 * Streams one raw deflate entry from input to output through two bufferSize blocks. zlib is fed no
 * more compressed input than inputLimit_ allows, and output past outputLimit_ is refused before it
 * is written. crc_ holds the running CRC-32 after each block, and the inflate state is ended on
 * every exit, thrown ones included.
 */
#include "updater/inflater.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "foundation/stream.h"
#include "updater/unzipper.h"

void TInflater::DeCompress() {
    z_stream z{};
    // A negative window size makes zlib expect raw deflate data, with no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EZipError("The inflater cannot start");
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::vector<uint8_t> in(bufferSize), out(bufferSize);
    uint64_t inputLeft = inputLimit_;
    uint64_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (inputLeft == 0) throw EZipError("The compressed data ends too early");
            // It never asks for more than the entry's remaining compressed bytes, so the archive
            // stream is not read past this entry.
            const int64_t want = static_cast<int64_t>(std::min<uint64_t>(inputLeft, in.size()));
            const int64_t got = input.Read(in.data(), want);
            if (got <= 0) throw EZipError("The compressed data ends too early");
            inputLeft -= static_cast<uint64_t>(got);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) throw EZipError("The compressed data is broken");
        const size_t produced = out.size() - z.avail_out;
        if (written + produced > outputLimit_) throw EZipError("The data is larger than its declared size");
        output.WriteBuffer(out.data(), static_cast<int64_t>(produced));
        crc = crc32(crc, out.data(), static_cast<uInt>(produced));
        written += produced;
        crc_ = static_cast<uint32_t>(crc);
    }
    if (written != outputLimit_) throw EZipError("The data is smaller than its declared size");
}
