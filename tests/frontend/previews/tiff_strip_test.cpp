// TIFF strips: short strips, claimed byte counts beyond the data, LZW streams that are broken or that would
// decode far more than the rows need, and sizes past 32 bits.

#include <gtest/gtest.h>

#include "frontend/previews/newfpreadtiff.h"
#include "tests/frontend/previews/tiff_builder.h"

namespace {

std::string DecodeTiff(const Bytes& tiff, TFPMemoryImage& image) {
    TFPReaderTiff reader;
    return Decode(reader, tiff, image);
}

// The 12-byte entry of `tag` in the first directory of a little-endian TIFF.
size_t EntryAt(const Bytes& tiff, uint16_t tag) {
    size_t ifd = GetLe32(tiff, 4);
    size_t count = tiff[ifd] | tiff[ifd + 1] << 8;
    for (size_t i = 0; i < count; ++i) {
        size_t entry = ifd + 2 + i * 12;
        if ((tiff[entry] | tiff[entry + 1] << 8) == tag) return entry;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// Value i of a SHORT or LONG entry.
uint32_t EntryValue(const Bytes& tiff, uint16_t tag, size_t i) {
    size_t entry = EntryAt(tiff, tag);
    size_t size = tiff[entry + 2] == 3 ? 2 : 4;
    size_t at = GetLe32(tiff, entry + 4) * size <= 4 ? entry + 8 : GetLe32(tiff, entry + 8);
    at += i * size;
    return size == 2 ? uint32_t{tiff[at]} | uint32_t{tiff[at + 1]} << 8 : GetLe32(tiff, at);
}

// Replaces an entry's values by LONG values appended to the file.
void SetLongs(Bytes& tiff, uint16_t tag, const std::vector<uint32_t>& values) {
    if (tiff.size() % 2) tiff.push_back(0);
    size_t entry = EntryAt(tiff, tag);
    PutLe16(tiff, entry + 2, 4);
    PutLe32(tiff, entry + 4, static_cast<uint32_t>(values.size()));
    PutLe32(tiff, entry + 8, static_cast<uint32_t>(tiff.size()));
    for (uint32_t v : values) {
        tiff.resize(tiff.size() + 4);
        PutLe32(tiff, tiff.size() - 4, v);
    }
}

// Codes of w bits, most significant bit first.
Bytes PackMsb(const std::vector<std::pair<uint32_t, int>>& codes) {
    Bytes out;
    uint64_t bits = 0;
    int held = 0;
    for (auto [code, width] : codes) {
        bits = bits << width | code;
        held += width;
        while (held >= 8) {
            out.push_back(static_cast<uint8_t>(bits >> (held - 8)));
            held -= 8;
        }
    }
    if (held > 0) out.push_back(static_cast<uint8_t>(bits << (8 - held)));
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The code width after `size` table entries, growing one code early.
int LzwWidth(int size) {
    return size >= 1789 ? 12 : size >= 765 ? 11 : size >= 253 ? 10 : 9;
}

TEST(TiffStrips, AStripOneByteShortIsAFaultAndTheStripsBeforeItStay) {
    // Five rows of 37 RGB pixels a strip: 555 bytes; strip 2 (rows 10 to 14) claims 554.
    Bytes tiff = FixtureBytes("tiff-none.tif");
    RefPicture ref = ReadReference("tiff-none.tif.ref.pam.gz");
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < 5; ++i) counts.push_back(EntryValue(tiff, 279, i));
    ASSERT_EQ(counts[2], 555u);
    counts[2] = 554;
    SetLongs(tiff, 279, counts);
    uint32_t stripOffset = EntryValue(tiff, 273, 2);
    TFPMemoryImage image;
    EXPECT_EQ(DecodeTiff(tiff, image), "TFPReaderTiff.ReadImage Strip too short ByteCnt=554 y=10 expected=555 at position " +
                                           std::to_string(stripOffset + 554));
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 37; ++x) ASSERT_EQ(image.color(x, y), ref.at(x, y));
    EXPECT_FALSE(image.hasRow(10));
}

TEST(TiffStrips, ByteCountsBeyondTheDataCostNothingAndReadAsZeros) {
    TFPMemoryImage image;
    // Uncompressed: 4 GiB claimed, two bytes there (the file's last): the rest of the rows are 0.
    TiffBuilder head;
    head.addIfd(StripImage(2, 2, 1, {8}, 0, 0xFFFFFFFFu));
    auto stripAt = static_cast<uint32_t>(head.bytes().size());
    TiffBuilder t;
    t.addIfd(StripImage(2, 2, 1, {8}, stripAt, 0xFFFFFFFFu));
    ASSERT_EQ(DecodeTiff(Concat({t.bytes(), {200, 100}}), image), "");
    EXPECT_EQ(image.color(0, 0).red, 200 * 257);
    EXPECT_EQ(image.color(1, 0).red, 100 * 257);
    EXPECT_EQ(image.color(1, 1).red, 0);
    // LZW: every strip of a real file claims 4 GiB; each decodes as before and stops at its rows.
    Bytes lzw = FixtureBytes("tiff-lzw.tif");
    RefPicture ref = ReadReference("tiff-lzw.tif.ref.pam.gz");
    SetLongs(lzw, 279, std::vector<uint32_t>(4, 0xFFFFFFFFu));
    ASSERT_EQ(DecodeTiff(lzw, image), "");
    EXPECT_TRUE(SameColors(image, [&](int32_t x, int32_t y) { return ref.at(x, y); }, 37, 23));
}

TEST(TiffStrips, LzwStopsAtTheRowsTheStripNeeds) {
    // Each run of codes 258, 259, ... repeats the string before plus one byte: about 7 MB per table, then a
    // clear. Twelve tables decode to some 88 MB, beyond this suite's allocation limit, for a 1 x 1 picture.
    std::vector<std::pair<uint32_t, int>> codes;
    for (int table = 0; table < 12; ++table) {
        codes.emplace_back(256, LzwWidth(table == 0 ? 0 : 3836));
        codes.emplace_back(0, 9);
        for (int size = 0; size < 3836; ++size) codes.emplace_back(258 + size, LzwWidth(size));
    }
    codes.emplace_back(257, 12);
    TiffBuilder t;
    Bytes strip = PackMsb(codes);
    uint32_t offset = t.addData(strip);
    t.addIfd(StripImage(1, 1, 1, {8}, offset, static_cast<uint32_t>(strip.size()), 5));
    TFPMemoryImage image;
    ASSERT_EQ(DecodeTiff(t.bytes(), image), "");
    EXPECT_EQ(image.color(0, 0).red, 0);
}

TEST(TiffStrips, BrokenLzwStreamsLoseTheirStrip) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int>> codes;
        std::string error;
    } cases[] = {
        {"a code above 255 first in the strip", {{300, 9}, {257, 9}}, "LZW code out of bounds"},
        {"a code above 255 after a clear", {{256, 9}, {300, 9}, {257, 9}}, "LZW code out of bounds"},
        {"a clear after a clear", {{256, 9}, {256, 9}}, "LZW code out of bounds"},
        {"a code beyond the table", {{256, 9}, {65, 9}, {270, 9}}, "LZW code out of bounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder t;
        Bytes strip = PackMsb(c.codes);
        uint32_t offset = t.addData(strip);
        t.addIfd(StripImage(4, 1, 1, {8}, offset, static_cast<uint32_t>(strip.size()), 5));
        TFPMemoryImage image;
        std::string error = DecodeTiff(t.bytes(), image);
        EXPECT_EQ(error, c.error + " at position " + std::to_string(offset + strip.size())) << error;
        EXPECT_FALSE(image.hasRow(0));
    }
    // The stream ends inside a code.
    TiffBuilder t;
    Bytes strip = {0x80};  // 9 bits are needed
    uint32_t offset = t.addData(strip);
    t.addIfd(StripImage(4, 1, 1, {8}, offset, 1, 5));
    TFPMemoryImage image;
    EXPECT_EQ(DecodeTiff(t.bytes(), image), "LZW stream overrun at position " + std::to_string(offset + 1));
}

TEST(TiffStrips, SizesAreComputedIn64Bits) {
    // 8000 x 8000 pixels of forty 16-bit samples: 5,120,000,000 bytes, which 32 bits would wrap to 825,032,704,
    // below the claimed 1,000,000,000.
    std::vector<uint32_t> bits(40, 16);
    TiffBuilder t;
    uint32_t offset = t.addData(Bytes(64, 0));
    auto entries = StripImage(8000, 8000, 2, bits, offset, 1000000000u);
    entries.push_back(Short(338, std::vector<uint32_t>(37, 0)));
    t.addIfd(entries);
    TFPMemoryImage image;
    std::string error = DecodeTiff(t.bytes(), image);
    EXPECT_EQ(error.rfind("TFPReaderTiff.ReadImage Strip too short ByteCnt=1000000000 y=0 expected=5120000000 at", 0), 0u)
        << error;
}

}  // namespace
