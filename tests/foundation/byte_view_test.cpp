/*
 * Tests for TByteView, a view of bytes whose bounds checks guard against overflow. Every read that
 * does not fit entirely returns 0 or empty instead of failing. Sub-views are bounded by their own
 * size, text fields stop at the first 0, and UTF-16 names are converted to UTF-8. TByteCursor
 * reads the same view in order, and its first failed step makes it fail for good: the position
 * stays put and every later read gives 0.
 */
#include "foundation/byte_view.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A view of a temporary container would dangle: refused at compile time. Views and spans are fine.
static_assert(!std::is_constructible_v<TByteView, std::vector<uint8_t>&&>);
// Owning containers passed as rvalues are refused. Lvalue containers, spans and string_views only
// refer to bytes that live elsewhere, so they are accepted.
static_assert(!std::is_constructible_v<TByteView, std::string&&>);
static_assert(std::is_constructible_v<TByteView, const std::vector<uint8_t>&>);
static_assert(std::is_constructible_v<TByteView, std::span<const uint8_t>&&>);
static_assert(std::is_constructible_v<TByteView, std::string_view>);

// 0x00 0x01 ... 0x0F
std::array<uint8_t, 16> Counting() {
    std::array<uint8_t, 16> bytes{};
    // Byte i holds the value i, so each expected value can be read straight off the positions. For
    // example, le16(14) reads bytes 14 and 15 and gives 0x0F0E.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

TEST(ByteView, ReadsAtAndPastTheEnd) {
    const auto bytes = Counting();
    const TByteView v(bytes);
    // The last read of each width that fits ends exactly at byte 16; one byte further gives 0.
    EXPECT_EQ(v.u8(15), 0x0F);
    EXPECT_EQ(v.u8(16), 0);
    EXPECT_EQ(v.le16(14), 0x0F0E);
    EXPECT_EQ(v.le16(15), 0);
    EXPECT_EQ(v.be16(14), 0x0E0F);
    EXPECT_EQ(v.be16(15), 0);
    EXPECT_EQ(v.le32(12), 0x0F0E0D0Cu);
    EXPECT_EQ(v.le32(13), 0u);
    EXPECT_EQ(v.be32(12), 0x0C0D0E0Fu);
    EXPECT_EQ(v.be32(13), 0u);
    EXPECT_EQ(v.le64(8), 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(v.le64(9), 0u);
    EXPECT_EQ(v.be64(8), 0x08090A0B0C0D0E0Full);
    EXPECT_EQ(v.be64(9), 0u);
    EXPECT_EQ(v.le64(0), 0x0706050403020100ull);

    // An empty range at offset 16, the end of the view, still counts as inside. Offset 17 lies
    // past it.
    EXPECT_TRUE(v.has(16, 0));
    EXPECT_FALSE(v.has(17, 0));
    EXPECT_TRUE(v.has(0, 16));
    EXPECT_FALSE(v.has(0, 17));

    // An empty view, a null pointer and a data block without memory read nothing.
    const TDataBlock none;
    // A null pointer gives size 0 whatever length comes with it. An empty range at 0 is still
    // inside an empty view.
    for (const TByteView& empty : {TByteView(), TByteView(nullptr, 100), TByteView(none)}) {
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_EQ(empty.u8(0), 0);
        EXPECT_EQ(empty.le32(0), 0u);
        EXPECT_TRUE(empty.has(0, 0));
    }
}

TEST(ByteView, OverflowingOffsetsLieOutside) {
    const auto bytes = Counting();
    const TByteView v(bytes);
    // Includes offsets made from negative int64 values. Any offset plus a small width would wrap
    // past zero.
    const uint64_t huge[] = {UINT64_MAX, UINT64_MAX - 1, UINT64_MAX - 7, uint64_t{1} << 63,
                             static_cast<uint64_t>(int64_t{-1}), static_cast<uint64_t>(int64_t{-8})};
    for (uint64_t offset : huge) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(v.u8(offset), 0);
        EXPECT_EQ(v.le16(offset), 0);
        EXPECT_EQ(v.le32(offset), 0u);
        EXPECT_EQ(v.le64(offset), 0u);
        EXPECT_EQ(v.be64(offset), 0u);
        EXPECT_TRUE(v.sub(offset, 1).empty());
        EXPECT_TRUE(v.sub(offset).empty());
        EXPECT_FALSE(v.matches(offset, "\x01"));
        EXPECT_EQ(v.utf16le(offset, 1), "");
        // offset + count wraps to a small number: still outside.
        EXPECT_FALSE(v.has(4, offset));
        EXPECT_TRUE(v.sub(4, offset).empty());
        EXPECT_EQ(v.utf16le(0, offset), "");
        uint8_t out = 0xAA;
        EXPECT_FALSE(v.copy(offset, &out, 1));
        EXPECT_FALSE(v.copy(1, &out, offset));
        // A refused copy writes nothing, so the sentinel 0xAA survives.
        EXPECT_EQ(out, 0xAA);
    }

    uint64_t r = 7;
    EXPECT_TRUE(CheckedAdd(UINT64_MAX - 1, 1, r));
    EXPECT_EQ(r, UINT64_MAX);
    EXPECT_FALSE(CheckedAdd(UINT64_MAX, 1, r));
    EXPECT_EQ(r, UINT64_MAX);  // unchanged
    // 2^31 times 2^32 is 2^63, which fits. 2^32 times 2^32 is 2^64, which does not, so the next
    // call fails.
    EXPECT_TRUE(CheckedMul(uint64_t{1} << 31, uint64_t{1} << 32, r));
    EXPECT_EQ(r, uint64_t{1} << 63);
    EXPECT_FALSE(CheckedMul(uint64_t{1} << 32, uint64_t{1} << 32, r));
}

TEST(ByteView, SubViewsAreBoundedByTheirOwnSize) {
    const auto bytes = Counting();
    const TByteView v(bytes);
    const TByteView s = v.sub(4, 4);
    ASSERT_EQ(s.size(), 4u);
    // The sub-view covers parent bytes 4 to 7, and its offset 0 is parent byte 4.
    EXPECT_EQ(s.le32(0), 0x07060504u);
    EXPECT_EQ(s.u8(4), 0);  // byte 8 of the parent lies outside the sub-view
    EXPECT_EQ(v.sub(12).size(), 4u);
    EXPECT_EQ(v.sub(16).size(), 0u);
    EXPECT_TRUE(v.sub(13, 4).empty());  // partly outside: nothing of it
    EXPECT_TRUE(v.matches(2, std::string_view("\x02\x03", 2)));
    // The second byte would be byte 16, which lies outside the view, so the match fails even
    // before comparing.
    EXPECT_FALSE(v.matches(15, std::string_view("\x0F\x10", 2)));
    // isZero(0, 1) looks only at byte 0, which is 0. The next check also sees byte 1, which is 1.
    EXPECT_TRUE(v.sub(0, 1).isZero(0, 1));
    EXPECT_FALSE(v.isZero(0, 2));

    TDataBlock block;
    ASSERT_TRUE(block.alloc(1, 8));
    std::memset(block.memory(), 0x5A, 8);
    EXPECT_EQ(TByteView(block).size(), 8u);
    EXPECT_EQ(TByteView(block).le16(6), 0x5A5A);
    // Reading two bytes from 7 needs byte 8 of an 8-byte block.
    EXPECT_EQ(TByteView(block).le16(7), 0);
}

TEST(ByteView, FixedTextFields) {
    const std::string field("Apple_HFS\0\0\0", 12);
    const TByteView v(field);
    // The three 0 bytes end the text, so they are not part of the result.
    EXPECT_EQ(v.text(0, 12), "Apple_HFS");
    EXPECT_EQ(v.text(0, 5), "Apple");  // no terminator inside the field: the whole field
    // This field holds only 0 bytes, so the text is empty.
    EXPECT_EQ(v.text(9, 3), "");
    EXPECT_EQ(v.text(8, 5), "");  // past the end
}

TEST(ByteView, Utf16Names) {
    struct Case {
        const char* what;
        std::vector<uint16_t> units;
        std::string utf8;
    };
    // Lone or reversed surrogates each become the UTF-8 replacement character. A unit 0 ends the
    // name, so anything after it, including 0xFFFF padding, is dropped.
    const Case cases[] = {
        {"ASCII", {'a', 'B', '1'}, "aB1"},
        {"two- and three-byte characters", {0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
        {"a surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"a lone high surrogate before a letter", {0xD83D, 'x'}, "\xEF\xBF\xBDx"},
        {"a lone low surrogate", {'x', 0xDE00}, "x\xEF\xBF\xBD"},
        {"a high surrogate at the name's end", {'x', 0xD83D}, "x\xEF\xBF\xBD"},
        {"reversed pair", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"the name ends at a unit 0", {'a', 0, 'b'}, "a"},
        {"padding of 0xFFFF after the 0", {'a', 0, 0xFFFF}, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> le, be;
        // Both byte orders are built from the same units, so the le and be decoders are checked
        // against one expected text.
        for (uint16_t u : c.units) {
            le.push_back(static_cast<uint8_t>(u));
            le.push_back(static_cast<uint8_t>(u >> 8));
            be.push_back(static_cast<uint8_t>(u >> 8));
            be.push_back(static_cast<uint8_t>(u));
        }
        EXPECT_EQ(TByteView(le).utf16le(0, c.units.size()), c.utf8);
        EXPECT_EQ(TByteView(be).utf16be(0, c.units.size()), c.utf8);
        // One unit more than the view holds: no name at all.
        EXPECT_EQ(TByteView(le).utf16le(0, c.units.size() + 1), "");
        // An odd offset reads the bytes as they fall.
        EXPECT_EQ(TByteView(le).utf16le(1, c.units.size()), "");
    }
}

TEST(ByteCursor, ReadsInOrderAndFailsStickily) {
    const auto bytes = Counting();
    // The cursor starts at byte 2. It reads 1, 2 and 4 bytes, which leaves it at position 9.
    TByteCursor c(TByteView(bytes), 2);
    EXPECT_EQ(c.u8(), 0x02);
    EXPECT_EQ(c.le16(), 0x0403);
    EXPECT_EQ(c.be32(), 0x05060708u);
    EXPECT_EQ(c.pos(), 9u);
    EXPECT_EQ(c.remaining(), 7u);
    EXPECT_TRUE(c.ok());

    EXPECT_EQ(c.le64(), 0u);  // 8 bytes from 9: one too many
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(c.pos(), 9u);   // the position stays where the failed read began
    EXPECT_EQ(c.u8(), 0);     // and every later read gives 0, also one that would fit
    EXPECT_EQ(c.le16(), 0);
    // A seek after failure moves nothing: the position stays at 9 and reads still give 0.
    c.seek(0);
    EXPECT_EQ(c.u8(), 0);
    EXPECT_TRUE(c.bytes(1).empty());
    EXPECT_EQ(c.pos(), 9u);
    EXPECT_FALSE(c.ok());
}

TEST(ByteCursor, EveryKindOfStepCanFailIt) {
    const auto bytes = Counting();
    const TByteView v(bytes);
    struct Case {
        const char* what;
        void (*step)(TByteCursor&);
    };
    // Each step runs on a fresh cursor at 0 and must fail it without moving it. utf16le(9) needs
    // 18 of the 16 bytes. For utf16be(2^63) the byte count 2^64 wraps, and it must still count as
    // past the end.
    const Case cases[] = {
        {"skip past the end", [](TByteCursor& c) { c.skip(17); }},
        {"skip by a wrapping count", [](TByteCursor& c) { c.skip(UINT64_MAX); }},
        {"seek past the end", [](TByteCursor& c) { c.seek(17); }},
        {"bytes past the end", [](TByteCursor& c) { (void)c.bytes(17); }},
        {"copy past the end", [](TByteCursor& c) {
             uint8_t out[17];
             (void)c.copy(out, sizeof out);
         }},
        {"a text past the end", [](TByteCursor& c) { (void)c.text(17); }},
        {"a name past the end", [](TByteCursor& c) { (void)c.utf16le(9); }},
        {"a name whose byte count wraps", [](TByteCursor& c) { (void)c.utf16be(uint64_t{1} << 63); }},
        {"refused by the caller", [](TByteCursor& c) { c.fail(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TByteCursor c(v);
        k.step(c);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(c.pos(), 0u);
        EXPECT_EQ(c.u8(), 0);
    }

    // The same steps that fit leave the cursor sound.
    TByteCursor c(v);
    c.skip(2);
    // bytes(2) returns the view of bytes 2 and 3 and advances past them. The copy then takes bytes
    // 4 and 5.
    EXPECT_EQ(c.bytes(2).le16(0), 0x0302);
    uint8_t out[2] = {};
    EXPECT_TRUE(c.copy(out, 2));
    EXPECT_EQ(out[1], 0x05);
    c.seek(16);
    EXPECT_EQ(c.remaining(), 0u);
    // Seeking exactly to the end is allowed, and an empty read there keeps the cursor sound.
    EXPECT_TRUE(c.bytes(0).empty());
    EXPECT_TRUE(c.ok());
    // A start position past the view fails the cursor from the outset. A start at the end does
    // not.
    EXPECT_TRUE(TByteCursor(v, 17).failed());
    EXPECT_TRUE(TByteCursor(v, 16).ok());
}

TEST(ByteCursor, NamesAndTextsAdvanceByTheirFieldSize) {
    const std::vector<uint8_t> bytes = {'A', 0, 'B', 0, 0, 0, 'x', 'y', 0, 'z', 7};
    TByteCursor c{TByteView(bytes)};
    // Three units take 6 bytes. The name stops at its unit 0, but the cursor still advances all 6
    // bytes.
    EXPECT_EQ(c.utf16le(3), "AB");
    // The 4-byte field holds 'x', 'y', 0, 'z'. The text stops at the 0, the cursor moves past the
    // whole field, and u8 then reads 7.
    EXPECT_EQ(c.text(4), "xy");
    EXPECT_EQ(c.u8(), 7);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.remaining(), 0u);
}

}  // namespace
