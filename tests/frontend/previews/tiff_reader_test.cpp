/*
 * Drives TFPReaderTiff through Decode over files made with TiffBuilder, plus one committed
 * fixture. The tests check decoded colours, orientation, inherited tags and the choice among
 * directories. They also check the exact messages for loops in the directory chain, a bound on
 * walking long chains, and faults in single entries. A message is compared either whole or by its
 * prefix, with the positions computed from the offsets the builder reports.
 */
#include <gtest/gtest.h>

#include "frontend/previews/newfpreadtiff.h"
#include "tests/frontend/previews/tiff_builder.h"

namespace {

// A fresh reader for each call, so no state of one decode carries into the next.
std::string DecodeTiff(const Bytes& tiff, TFPMemoryImage& image, int64_t offset = 0) {
    TFPReaderTiff reader;
    return Decode(reader, tiff, image, offset);
}

// One strip of an uncompressed image, in a TIFF of its own.
Bytes OneStrip(uint32_t width, uint32_t height, uint32_t photometric, std::vector<uint32_t> bits, const Bytes& data,
               std::vector<TiffEntry> more = {}, bool bigEndian = false) {
    // The strip is the only data block, so it sits at offset 8, and its byte count is the size of
    // the data.
    TiffBuilder t(bigEndian);
    uint32_t offset = t.addData(data);
    auto entries = StripImage(width, height, photometric, std::move(bits), offset, static_cast<uint32_t>(data.size()));
    entries.insert(entries.end(), more.begin(), more.end());
    t.addIfd(entries);
    return t.bytes();
}

// The expected values follow the x 257 widening of 8-bit samples.
TEST(TiffReader, PinnedColours) {
    TFPMemoryImage image;
    // CMYK (100, 50, 0, 0) in 8 bits.
    ASSERT_EQ(DecodeTiff(OneStrip(1, 1, 5, {8, 8, 8, 8}, {100, 50, 0, 0}), image), "");
    // Photometric 5 is CMYK: 100 * 257 = 25700 and 50 * 257 = 12850 are taken from 65535, and zero
    // yellow leaves blue at 65535.
    EXPECT_EQ(image.color(0, 0), (TFPColor{65535 - 25700, 65535 - 12850, 65535, 65535}));
    // 16-bit gray with WhiteIsZero: 0 is white.
    ASSERT_EQ(DecodeTiff(OneStrip(2, 1, 0, {16}, {0, 0, 0xFF, 0xFF}), image), "");
    // Photometric 0 is WhiteIsZero; the bytes 0,0 give 0 (white) and FF,FF give 65535 (black).
    EXPECT_EQ(image.color(0, 0), (TFPColor{65535, 65535, 65535, 65535}));
    EXPECT_EQ(image.color(1, 0), (TFPColor{0, 0, 0, 65535}));
    // RGB with an extra sample of value 0 (unspecified): four bytes a pixel, the fourth skipped.
    ASSERT_EQ(DecodeTiff(OneStrip(2, 1, 2, {8, 8, 8, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {Short(338, {0})}), image), "");
    // Tag 338 is ExtraSamples; the second pixel starts at byte 4, so its colour is 5, 6, 7.
    EXPECT_EQ(image.color(1, 0), ColorFrom8(5, 6, 7));
    // The same with value 2 (unassociated alpha).
    ASSERT_EQ(DecodeTiff(OneStrip(2, 1, 2, {8, 8, 8, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {Short(338, {2})}), image), "");
    EXPECT_EQ(image.color(1, 0), ColorFrom8(5, 6, 7, 8));
}

// Tag 274 is Orientation; with 6 the 4 x 2 file becomes a 2 x 4 image.
TEST(TiffReader, OrientationSixTurnsTheImage) {
    // 4 x 2 gray, values 10 * y + x: the file's (x, y) lands at (H - 1 - y, x) of a 2 x 4 image.
    Bytes data = {0, 1, 2, 3, 10, 11, 12, 13};
    TFPMemoryImage image;
    ASSERT_EQ(DecodeTiff(OneStrip(4, 2, 1, {8}, data, {Short(274, {6})}), image), "");
    ASSERT_EQ(image.width(), 2);
    ASSERT_EQ(image.height(), 4);
    // The file's (0, 0) lands at (2 - 1 - 0, 0) = (1, 0).
    EXPECT_EQ(image.color(1, 0).red, 0 * 257);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(image.color(1 - y, x).red, (10 * y + x) * 257) << x << "," << y;
}

// RowsPerStrip of 1000 against a height of 2 must not call for 1000 rows of data.
TEST(TiffReader, RowsPerStripBeyondTheHeightMakeOneStripOfTheImageHeight) {
    TiffBuilder t;
    uint32_t offset = t.addData({1, 2, 3, 4});
    auto entries = StripImage(2, 2, 1, {8}, offset, 4);
    // Index 7 is the RowsPerStrip entry.
    entries[7] = Long(278, {1000});
    t.addIfd(entries);
    TFPMemoryImage image;
    ASSERT_EQ(DecodeTiff(t.bytes(), image), "");
    // Pixel (1, 1) is the fourth byte, 4, widened to 1028.
    EXPECT_EQ(image.color(1, 1).red, 4 * 257);
}

TEST(TiffReader, TextsShortEnoughStandInTheEntry) {
    TFPReaderTiff reader;
    TFPMemoryImage image;
    // Tag 315 is Artist and 271 is Make; "Bob" plus its NUL fits in the entry, while the maker's
    // name goes after the directory.
    Bytes tiff = OneStrip(1, 1, 1, {8}, {9}, {Ascii(315, "Bob"), Ascii(271, "A camera maker")});
    ASSERT_EQ(Decode(reader, tiff, image), "");
    EXPECT_EQ(reader.imageIfd().artist, "Bob");
    EXPECT_EQ(reader.imageIfd().make, "A camera maker");
}

// Tag 254 is NewSubfileType, where 1 marks a reduced-resolution image.
TEST(TiffReader, ThumbnailsFirstLetTheNextImageLoadAndAFullImageFirstEndsLoading) {
    // A full 2 x 1 image, then a 1 x 1 thumbnail: the first stays.
    TiffBuilder t;
    uint32_t full = t.addData({50, 60});
    uint32_t thumb = t.addData({99});
    t.addIfd(StripImage(2, 1, 1, {8}, full, 2));
    auto thumbEntries = StripImage(1, 1, 1, {8}, thumb, 1);
    thumbEntries.push_back(Long(254, {1}));
    t.addIfd(thumbEntries);
    TFPMemoryImage image;
    ASSERT_EQ(DecodeTiff(t.bytes(), image), "");
    EXPECT_EQ(image.width(), 2);
    EXPECT_EQ(image.color(1, 0).red, 60 * 257);
}

// The second directory has no Compression tag, so its PackBits strip only decodes if the value
// from the first directory carries over.
TEST(TiffReader, ALaterDirectoryInheritsTheCompressionOfAnEarlierOne) {
    // A PackBits thumbnail, then a full image without a Compression tag whose strip is PackBits too.
    TiffBuilder t;
    uint32_t thumb = t.addData({0, 7});          // copy 1 byte: 7
    uint32_t full = t.addData({0xFD, 42});       // repeat 42 four times
    // 32773 is PackBits.
    auto thumbEntries = StripImage(1, 1, 1, {8}, thumb, 2, 32773);
    thumbEntries.push_back(Long(254, {1}));
    t.addIfd(thumbEntries);
    auto fullEntries = StripImage(2, 2, 1, {8}, full, 2);
    fullEntries.erase(fullEntries.begin() + 3);  // no Compression
    fullEntries.push_back(Long(254, {0}));
    t.addIfd(fullEntries);
    TFPMemoryImage image;
    ASSERT_EQ(DecodeTiff(t.bytes(), image), "");
    // The single control byte 0xFD (-3) repeats the next byte 1 - (-3) = 4 times, filling all four
    // pixels of the 2 x 2 image.
    EXPECT_TRUE(SameColors(image, [](int32_t, int32_t) { return ColorFrom8(42, 42, 42); }, 2, 2));
}

TEST(TiffReader, ImagesAbove8000PixelsGiveNoImageWithoutAFault) {
    TFPMemoryImage image;
    // The width of 8001 passes the 8000 bound by one; the read ends with no message.
    EXPECT_EQ(DecodeTiff(OneStrip(8001, 1, 1, {8}, Bytes(8001, 0)), image), "");
    EXPECT_TRUE(image.isEmpty());
}

// The same file is read at offset 0 and at offset 1000, and the positions in the two messages must
// differ by exactly 1000.
TEST(TiffReader, FaultsNameTheirPositionAndTheHeadersPosition) {
    Bytes tiff = FixtureBytes("tiff-bigendian-lzw.tif");
    TFPMemoryImage image;
    std::string plain = DecodeTiff(tiff, image);
    EXPECT_EQ(plain.rfind("BigEndian not working at position ", 0), 0u) << plain;
    // The rest of the message, which stoll reads as the position.
    std::string position = plain.substr(std::string("BigEndian not working at position ").size());
    // The same TIFF 1000 bytes into the data: its offsets count from its header.
    EXPECT_EQ(DecodeTiff(tiff, image, 1000),
              "BigEndian not working at position " + std::to_string(std::stoll(position) + 1000) +
                  "(TiffPosition=1000)");
}

TEST(TiffReader, DirectoryLoopsAreFaults) {
    TiffBuilder t;
    uint32_t data = t.addData({1});
    t.addIfd(StripImage(1, 1, 1, {8}, data, 1));
    t.addIfd(StripImage(1, 1, 1, {8}, data, 1));
    Bytes tiff = t.bytes();
    // B names A as its next: A's image was loaded before.
    size_t bNext = t.ifdOffset(1) + 2 + 9 * 12;
    Bytes loop = tiff;
    t.patch32(loop, bNext, t.ifdOffset(0));
    TFPMemoryImage image;
    // The reported position is just past the 4-byte pointer that was read.
    EXPECT_EQ(DecodeTiff(loop, image),
              "endless loop in Image File Descriptors at position " + std::to_string(bNext + 4));
    EXPECT_FALSE(image.isEmpty());
    // A names itself.
    Bytes self = tiff;
    // A's own next pointer is made to name A.
    size_t aNext = t.ifdOffset(0) + 2 + 9 * 12;
    t.patch32(self, aNext, t.ifdOffset(0));
    TFPMemoryImage none;
    EXPECT_EQ(DecodeTiff(self, none), "endless loop in Image File Descriptors at position " + std::to_string(aNext + 4));
    EXPECT_TRUE(none.isEmpty());
}

// The last directory links back to the first, so the loop would be found only if the walk went
// past kMaxIfds directories.
TEST(TiffReader, AChainOfManyDirectoriesIsWalkedNoFurtherThanTheCap) {
    TiffBuilder t;
    uint32_t data = t.addData({1});
    for (int i = 0; i < TFPReaderTiff::kMaxIfds + 50; ++i) t.addIfd(StripImage(1, 1, 1, {8}, data, 1));
    Bytes tiff = t.bytes();
    // The last one links back to the first; the walk stops before it gets there.
    size_t lastNext = t.ifdOffset(TFPReaderTiff::kMaxIfds + 49) + 2 + 9 * 12;
    t.patch32(tiff, lastNext, t.ifdOffset(0));
    TFPMemoryImage image;
    // Reaching the cap ends the walk without a message, and the image from the first directory
    // stays.
    EXPECT_EQ(DecodeTiff(tiff, image), "");
    EXPECT_EQ(image.width(), 1);
}

// Each case must produce a message that starts with its prefix; the position that follows is not
// checked.
TEST(TiffReader, EntryFaults) {
    struct Case {
        const char* name;
        Bytes tiff;
        std::string prefix;
    } cases[] = {
        {"two strip offsets for one strip",
         [] {
             TiffBuilder t;
             uint32_t d = t.addData({1, 2});
             auto e = StripImage(1, 2, 1, {8}, d, 2);
             // With RowsPerStrip 2 and a height of 2 there is one strip, but two offsets against
             // one byte count.
             e[5] = Long(273, {d, d + 1});
             t.addIfd(e);
             return t.bytes();
         }(),
         "number of StripCounts is wrong at position "},
        {"samples and bits per sample differ", OneStrip(1, 1, 1, {8}, {1}, {Short(277, {3})}),
         "Samples=1 <> SamplesPerPixel=3 at position "},
        {"too many samples", OneStrip(1, 1, 2, std::vector<uint32_t>(65, 8), Bytes(65, 0)),
         "Samples=65 too many at position "},
        {"a strip outside the data", OneStrip(1, 1, 1, {8}, {1}, {Long(273, {100000})}),
         "Offset outside of stream at position "},
        {"4-bit gray", OneStrip(2, 1, 1, {4}, {0x12}), "Only samples of 8 and 16 bit supported at position "},
        {"palette", OneStrip(1, 1, 3, {8}, {1}), "PhotometricInterpretation=3 not supported at position "},
        {"orientation 9", OneStrip(1, 1, 1, {8}, {1}, {Short(274, {9})}), "expected Orientation, but found 9 at"},
        {"no photometric tag",
         [] {
             TiffBuilder t;
             uint32_t d = t.addData({1});
             auto e = StripImage(1, 1, 1, {8}, d, 1);
             // Index 4 is PhotometricInterpretation.
             e.erase(e.begin() + 4);
             t.addIfd(e);
             return t.bytes();
         }(),
         "missing PhotometricInterpretation at position "},
        {"compression 7", OneStrip(1, 1, 1, {8}, {1}, {Short(259, {7})}), "compression 7 not supported yet at"},
    };
    // SCOPED_TRACE names the case in every failure reported inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFPMemoryImage image;
        std::string error = DecodeTiff(c.tiff, image);
        // rfind from position 0 answers 0 only when the message starts with the prefix.
        EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
    }
}

}  // namespace
