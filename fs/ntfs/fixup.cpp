/*
 * Puts back, in place, each 512-byte stride's last two bytes from the update sequence array.
 */
#include "fs/ntfs/fixup.h"

#include <algorithm>

#include "foundation/byte_view.h"

bool ApplyFixup(uint8_t* buffer, uint32_t size) {
    const TByteView view(buffer, size);
    const uint32_t usaOfs = view.le16(0x04);
    const uint32_t usaCount = view.le16(0x06);
    // Entry 0 is the check value. Size 4096 and usaCount 9 give n 9, and entries 1 to 8 go to
    // offsets 510, 1022 and on up to 4094.
    const uint32_t n = std::min(usaCount, size / 512 + 1);
    if (n == 0 || !view.has(usaOfs, uint64_t{n} * 2)) return false;
    for (uint32_t i = 1; i < n; ++i) {
        const uint64_t sectorEnd = uint64_t{i - 1} * 512 + 510;
        if (!view.has(sectorEnd, 2)) break;  // a record shorter than its strides: nothing past its end
        buffer[sectorEnd] = buffer[usaOfs + 2 * i];
        buffer[sectorEnd + 1] = buffer[usaOfs + 2 * i + 1];
    }
    return true;
}
