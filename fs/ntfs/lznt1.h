#pragma once
// LZNT1, the compression of NTFS's compressed attributes: a compression unit's data clusters hold a sequence
// of chunks, each expanding to at most 4096 bytes. A chunk header (uint16) gives the chunk's data length minus
// 1 (bits 0-11; 0 ends the data), the signature 3 (bits 12-14) and whether it is compressed (bit 15). A header
// with another signature is no chunk: the data are not LZNT1. An uncompressed chunk holds its bytes
// as they are; a compressed one holds groups of a flag byte and up to eight tokens (bit clear: a literal byte;
// set: a back-reference whose split between displacement and length depends on the output position).
//
// The decoder stays inside the chunk, the source and the destination: a token that does not fit in its chunk
// ends the chunk, a back-reference before the start of the chunk's output fails the expansion.

#include <cstdint>

// Expands the LZNT1 data of srcSize bytes into dst (dstSize bytes); produced is the number of bytes written.
// True at the end of the data, or as soon as srcSize bytes are produced (a full unit); false on data that
// cannot be LZNT1 (the caller then uses the unit as stored).
bool DecompressBufLZ77(const uint8_t* src, uint8_t* dst, uint32_t srcSize, uint32_t& produced, uint32_t dstSize);
