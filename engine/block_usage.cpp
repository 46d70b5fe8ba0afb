/*
 * Marks one block in a usage bitmap, ignoring a null map and any block past its end.
 */
#include "engine/block_usage.h"

void setBlockUsed(TBlockUsageMap* bitmap, bool /*value*/, int64_t block) {
    if (bitmap == nullptr || bitmap->bits == nullptr) return;
    uint64_t byteIndex = static_cast<uint64_t>(block) / 8;
    if (byteIndex >= bitmap->byteLength) return;
    // Block 13 sets bit 5 of byte 1.
    bitmap->bits[byteIndex] |= static_cast<uint8_t>(1u << (static_cast<uint64_t>(block) % 8));
}
