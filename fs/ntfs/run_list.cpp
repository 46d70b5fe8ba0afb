#include "fs/ntfs/run_list.h"

bool DecodeNextRun(TByteView runs, TRunCursor& cursor, int64_t& lcn, uint32_t& length) {
    const uint8_t header = runs.u8(cursor.position);
    if (header == 0) return false;  // the terminating 0, or no byte at all
    if (cursor.position == 0) cursor.baseLCN = 0;
    const uint32_t lengthBytes = header & 0x0F;
    const uint32_t offsetBytes = header >> 4;
    if (lengthBytes > 8 || offsetBytes > 8) return false;
    const uint64_t fields = uint64_t{cursor.position} + 1;
    if (!runs.has(fields, lengthBytes + offsetBytes)) return false;

    uint64_t runLength = 0;
    for (uint32_t i = 0; i < lengthBytes; ++i) runLength |= uint64_t{runs.u8(fields + i)} << (8 * i);
    uint64_t delta = 0;
    for (uint32_t i = 0; i < offsetBytes; ++i) delta |= uint64_t{runs.u8(fields + lengthBytes + i)} << (8 * i);
    // The sign comes from the last offset byte.
    if (offsetBytes > 0 && offsetBytes < 8 && (runs.u8(fields + lengthBytes + offsetBytes - 1) & 0x80) != 0)
        delta |= ~uint64_t{0} << (8 * offsetBytes);

    length = static_cast<uint32_t>(runLength);
    if (delta == 0 && offsetBytes > 0 && cursor.position == 0) {
        lcn = 0;  // the first run of $Boot: cluster 0 itself, written as an offset of 0
    } else if (delta == 0) {
        lcn = -1;
    } else {
        // Two's complement addition: a hostile list may wrap, which leaves a value the reader refuses.
        cursor.baseLCN = static_cast<int64_t>(static_cast<uint64_t>(cursor.baseLCN) + delta);
        lcn = cursor.baseLCN;
    }
    cursor.position += 1 + lengthBytes + offsetBytes;
    return true;
}
