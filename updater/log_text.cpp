#include "updater/log_text.h"

namespace {

// The length of the UTF-8 sequence that starts at text[i] (a printable character, tab or line end), or 0. A
// sequence that the end of the bytes cuts short (the bytes may be the first ones of a longer text) counts
// with the bytes it has, and cut is set.
size_t readableCharLength(std::string_view text, size_t i, bool& cut) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\r' || c == '\n' ? 1 : 0;
    size_t length = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0) return 0;
    cut = i + length > text.size();
    if (cut) length = text.size() - i;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    if (length < 2) return length;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

}  // namespace

std::string ReadableForLog(std::string_view bytes, size_t maxBytes) {
    size_t end = 0;
    bool cut = false;
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = readableCharLength(bytes, i, cut);
        if (length == 0) return "(" + std::to_string(bytes.size()) + " bytes that are not text)";
        i += length;
        if (i <= maxBytes && !cut) end = i;
    }
    if (end == bytes.size()) return std::string(bytes);
    return std::string(bytes.substr(0, end)) + " ...";
}
