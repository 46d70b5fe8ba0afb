#include <gtest/gtest.h>

#include "frontend/previews/newfpreadjpeg.h"
#include "frontend/previews/substream.h"
#include "tests/frontend/previews/preview_fixtures.h"

namespace {

// The offset of the first marker FF <code>.
size_t FindMarker(const Bytes& b, uint8_t code, size_t from = 2) {
    for (size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i;
    return b.size();
}

// The picture with the frame header's size changed (the entropy data no longer fits it; the library fills).
Bytes WithSize(Bytes b, uint16_t width, uint16_t height) {
    size_t sof = FindMarker(b, 0xC0);
    if (sof == b.size()) sof = FindMarker(b, 0xC2);
    b[sof + 5] = static_cast<uint8_t>(height >> 8);
    b[sof + 6] = static_cast<uint8_t>(height);
    b[sof + 7] = static_cast<uint8_t>(width >> 8);
    b[sof + 8] = static_cast<uint8_t>(width);
    return b;
}

TEST(JpegReader, GrayFilesAreQuantisedTo236LevelsAsDjpegDoes) {
    TFPMemoryImage image;
    TFPReaderJPEG reader;
    ASSERT_EQ(Decode(reader, FixtureBytes("jpeg-gray.jpg"), image), "");
    EXPECT_TRUE(reader.grayscale());
    // djpeg writes the colour map's value of each level: (level * 255 + 117) / 235.
    RefPicture ref = ReadReference("jpeg-gray.jpg.ref.ppm.gz");
    uint16_t brightest = 0;
    EXPECT_TRUE(SameColors(
        image,
        [&](int32_t x, int32_t y) {
            int level = 0;
            while (level < 235 && (level * 255 + 117) / 235 != ref.sample(x, y, 0)) ++level;
            auto v = static_cast<uint16_t>(level * 256);
            return TFPColor{v, v, v, 65535};
        },
        ref.width, ref.height));
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x) brightest = std::max(brightest, image.color(x, y).red);
    EXPECT_LE(brightest, 235 * 256);
}

TEST(JpegReader, CmykSamplesAreCutByBlack) {
    // Adobe CMYK (stored as YCCK): the library delivers C, M, Y, K = (200, 100, 50, 0) and (200, 100, 50, 220).
    TFPMemoryImage image;
    ASSERT_EQ(DecodeFile("jpeg-cmyk.jpg", FixtureBytes("jpeg-cmyk.jpg"), image), "");
    ASSERT_EQ(image.width(), 32);
    EXPECT_EQ(image.color(3, 3), (TFPColor{150 * 256, 50 * 256, 0, 65535}));
    // With K = 220 the minimum 50 is cut to 255 - 220 = 35.
    EXPECT_EQ(image.color(20, 3), (TFPColor{165 * 256, 65 * 256, 15 * 256, 65535}));
}

TEST(JpegReader, ACutFileDecodesToFullSizeWithTheRowsBeforeTheCut) {
    Bytes whole = FixtureBytes("jpeg-baseline.jpg");
    TFPMemoryImage full, cut;
    ASSERT_EQ(DecodeFile("x.jpg", whole, full), "");
    // Cut three quarters into the entropy data (the first row of blocks is whole), and just before the end
    // marker.
    size_t sos = FindMarker(whole, 0xDA);
    for (size_t length : {sos + (whole.size() - sos) * 3 / 4, whole.size() - 2}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(DecodeFile("x.jpg", Cut(whole, length), cut), "");
        ASSERT_EQ(cut.width(), full.width());
        ASSERT_EQ(cut.height(), full.height());
        for (int32_t x = 0; x < full.width(); ++x) EXPECT_EQ(cut.color(x, 0), full.color(x, 0));
    }
}

TEST(JpegReader, EmptyDataGivesNoImageAndGarbageAJpegError) {
    TFPMemoryImage image;
    EXPECT_EQ(DecodeFile("x.jpg", Bytes{}, image), "");
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(DecodeFile("x.jpg", FromText("not a picture at all"), image), "JPEG error");
    EXPECT_TRUE(image.isEmpty());
}

TEST(JpegReader, TheRestOfALargeFileIsReadInPiecesNotCopied) {
    // A picture early in a large file: the reader takes 64 KiB pieces and stops at the picture's end.
    Bytes jpeg = FixtureBytes("jpeg-progressive.jpg");
    Bytes data = Concat({jpeg, Bytes(8 << 20, 0xA5)});
    TCountingStream stream(data);
    TFPMemoryImage image;
    TFPReaderJPEG reader;
    reader.ImageRead(stream, image);
    EXPECT_EQ(image.width(), 37);
    EXPECT_LE(stream.largestRequest(), 64 * 1024);
    EXPECT_LE(stream.bytesRead(), 64 * 1024);
}

TEST(JpegReader, HugeClaimsAreScaledDownOrRefused) {
    Bytes jpeg = FixtureBytes("jpeg-baseline.jpg");
    TFPMemoryImage image;
    // 60000 x 60000 is 3.6 Gpixels: even 1/8 (7500 x 7500) is above the cap.
    EXPECT_EQ(DecodeFile("x.jpg", WithSize(jpeg, 60000, 60000), image), "JPEG error");
    EXPECT_TRUE(image.isEmpty());
    // 6000 x 6000 is above the cap; half of it fits.
    TFPReaderJPEG reader;
    EXPECT_EQ(Decode(reader, WithSize(jpeg, 6000, 6000), image), "");
    EXPECT_EQ(reader.width(), 6000);
    EXPECT_EQ(image.width(), 3000);
    EXPECT_EQ(image.height(), 3000);
}

TEST(JpegReader, AProgressiveClaimBeyondTheWorkMemoryIsRefused) {
    // The coefficients of a 20000 x 20000 progressive file need 2.4 GB whatever the output scale.
    TFPMemoryImage image;
    EXPECT_EQ(DecodeFile("x.jpg", WithSize(FixtureBytes("jpeg-progressive.jpg"), 20000, 20000), image), "JPEG error");
}

TEST(JpegReader, AFileOfTooManyScansIsRefused) {
    Bytes jpeg = FixtureBytes("jpeg-progressive.jpg");
    size_t eoi = FindMarker(jpeg, 0xD9);
    size_t lastScan = 0;
    for (size_t at = FindMarker(jpeg, 0xDA); at < eoi; at = FindMarker(jpeg, 0xDA, at + 2)) lastScan = at;
    Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(lastScan), jpeg.begin() + static_cast<std::ptrdiff_t>(eoi));
    auto repeated = [&](int times) {
        Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(eoi));
        for (int i = 0; i < times; ++i) out.insert(out.end(), scan.begin(), scan.end());
        out.push_back(0xFF);
        out.push_back(0xD9);
        return out;
    };
    TFPMemoryImage image;
    EXPECT_EQ(DecodeFile("x.jpg", repeated(20), image), "");
    EXPECT_EQ(image.width(), 37);
    EXPECT_EQ(DecodeFile("x.jpg", repeated(TFPReaderJPEG::kMaxScans), image), "JPEG error");
}

TEST(JpegReader, APictureInsideAFileDecodesThroughASubStream) {
    Bytes jpeg = FixtureBytes("jpeg-baseline.jpg");
    TFPMemoryImage direct, embedded;
    ASSERT_EQ(DecodeFile("x.jpg", jpeg, direct), "");
    TMemoryStream file;
    Bytes lead(5000, 0x11);
    file.WriteBuffer(lead.data(), 5000);
    file.WriteBuffer(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    TSubStream sub(file, 5000);
    sub.Seek(0, soFromBeginning);
    TFPReaderJPEG reader;
    reader.ImageRead(sub, embedded);
    EXPECT_TRUE(SameColors(embedded, [&](int32_t x, int32_t y) { return direct.color(x, y); }, direct.width(),
                           direct.height()));
}

}  // namespace
