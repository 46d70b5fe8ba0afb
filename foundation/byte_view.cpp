/*
 * Builds texts from a view's bytes. Fixed-size fields are cut at their first 0 byte, and UTF-16
 * names are converted to UTF-8 by WideBufferToUTF8. Each gives an empty string when its bytes do
 * not lie inside the view.
 */
#include "foundation/byte_view.h"

#include "foundation/sysutils.h"

namespace {

// Names longer than this are not names; the conversion routine counts in 32 bits.
constexpr uint64_t kMaxNameUnits = 0x7FFFFFFF;

}  // namespace

std::string TByteView::text(uint64_t offset, uint64_t fieldSize) const {
    if (!has(offset, fieldSize)) return std::string();
    const auto* p = reinterpret_cast<const char*>(data_ + offset);
    // With no 0 byte the whole field is kept, so an 8-byte field holding "ABCDEFGH" gives all
    // eight characters.
    const void* end = fieldSize != 0 ? std::memchr(p, 0, static_cast<size_t>(fieldSize)) : nullptr;
    return std::string(p, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - p)
                                         : static_cast<size_t>(fieldSize));
}

std::string TByteView::utf16le(uint64_t offset, uint64_t units) const {
    // The unit limit is tested first, so units * 2 cannot overflow inside has; zero units give an
    // empty text.
    if (units > kMaxNameUnits || !has(offset, units * 2) || units == 0) return std::string();
    return WideBufferToUTF8(data_ + offset, static_cast<uint32_t>(units), static_cast<uint32_t>(units * 2), false);
}

std::string TByteView::utf16be(uint64_t offset, uint64_t units) const {
    if (units > kMaxNameUnits || !has(offset, units * 2) || units == 0) return std::string();
    return WideBufferToUTF8(data_ + offset, static_cast<uint32_t>(units), static_cast<uint32_t>(units * 2), true);
}
