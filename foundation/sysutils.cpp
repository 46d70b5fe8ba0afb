#include "foundation/sysutils.h"

#include "foundation/format.h"

std::string HexDump(const void* buffer, uint32_t length) {
    if (length == 0 || buffer == nullptr) return std::string();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    static const char hex[] = "0123456789ABCDEF";
    std::string out = Format("Len: %d Bytes\r\n", {length});
    out.reserve(out.size() + (length / 16 + 1) * 80);
    for (uint32_t lineStart = 0; lineStart < length; lineStart += 16) {
        uint32_t count = length - lineStart < 16 ? length - lineStart : 16;
        out += Format("%.4x : ", {lineStart});
        for (uint32_t i = 0; i < 16; ++i) {
            if (i < count) {
                uint8_t b = bytes[lineStart + i];
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 15]);
                out.push_back(' ');
            } else {
                out.append("   ");
            }
            if (i == 7) out.push_back(' ');
        }
        out.append(": ");
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t b = bytes[lineStart + i];
            out.push_back(b >= 32 && b <= 127 ? static_cast<char>(b) : '.');
            if (i == 7) out.push_back(' ');
        }
        out.append("\r\n");
    }
    return out;
}
