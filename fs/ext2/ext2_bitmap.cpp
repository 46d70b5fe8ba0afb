/*
 * A zero-filled byte buffer, capped at MaxSize, that answers single-bit queries; bits past its end
 * read as clear.
 */
#include "fs/ext2/ext2_bitmap.h"

#include <algorithm>

#include "foundation/logger.h"

TEXT2Bitmap::TEXT2Bitmap(uint32_t sizeInBytes) : TBaseObject("TEXT2Bitmap") {
    const uint32_t size = std::min<uint32_t>(sizeInBytes, MaxSize);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "allocating bitmap (%d bytes)", {size});
    buffer.assign(size, 0);
}

TEXT2Bitmap::~TEXT2Bitmap() = default;

bool TEXT2Bitmap::isBitSet(uint32_t bit) const {
    const uint32_t byte = bit / 8;
    if (byte >= buffer.size()) return false;
    // Bit 10 is byte 1, bit 2 (mask 0x04): least significant bit first.
    return (buffer[byte] >> (bit % 8) & 1) != 0;
}
