// The real picture, TIFF/RAW and IFF fixture files in one disk image, each found by the candidate walk with
// its type and end as the end-to-end list states them.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/carving/analysers/picture_test_disk.h"
#include "tests/support/test_logger.h"

namespace {

// The rows of the end-to-end list that the picture analysers carve.
std::vector<CarvingManifestEntry> PictureRows() {
    std::vector<CarvingManifestEntry> rows;
    for (CarvingManifestEntry& e : ReadCarvingManifest())
        if (e.family == 17) rows.push_back(std::move(e));
    return rows;
}

TEST(PictureFixtures, EveryFileFoundWithItsTypeAndEnd) {
    ScopedTestLogger log(LL_WARNING);
    const std::vector<CarvingManifestEntry> rows = PictureRows();
    ASSERT_EQ(rows.size(), 48u);

    PictureImage image;
    std::vector<int64_t> offsets;
    std::vector<std::vector<uint8_t>> files;
    for (const CarvingManifestEntry& row : rows) {
        files.push_back(ReadCarvingFixture(row.path));
        ASSERT_EQ(static_cast<int64_t>(files.back().size()), row.size) << row.path;
        offsets.push_back(image.add(files.back()));
    }
    ScanStreams s(image.finish());
    PictureCarver carver;

    for (size_t i = 0; i < rows.size(); ++i) {
        const CarvingManifestEntry& row = rows[i];
        SCOPED_TRACE(row.path);
        const int64_t start = offsets[i];
        const auto found = carver.detect(s, start);
        if (row.end == "none") {
            EXPECT_FALSE(found.has_value()) << "detected as " << found->mime;
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->mime, row.mime);
        EXPECT_EQ(found->start, start);
        if (row.end == "closed") {
            // Closed: the carved bytes are exactly the file.
            EXPECT_EQ(found->stopIsMinimum, 0);
            ASSERT_EQ(found->stop, start + row.carvedLength - 1);
            EXPECT_TRUE(std::equal(files[i].begin(), files[i].end(), s.disk.bytes().begin() + start));
        } else if (found->stopIsMinimum == 1 && found->stop != 0) {
            // A minimum end lets the carver skip up to it: it must never reach past the file.
            EXPECT_GT(found->stop, start);
            EXPECT_LE(found->stop, start + row.size - 1);
        } else {
            EXPECT_EQ(found->stop, 0);
        }
        if (row.end == "open") {
            EXPECT_EQ(found->stop, 0);
        }
    }
}

// The minimum sizes of the libtiff files: the larger of the largest strip's end and the end of the values of
// the tags the walk knows, dropped when over 1.2 times the pixel data (24x16 or 48x32 pixels).
TEST(PictureFixtures, TiffMinimumSizes) {
    ScopedTestLogger log(LL_WARNING);
    const struct {
        const char* path;
        int64_t minimum;  // 0: no size, the end is left to the next detection
    } cases[] = {
        {"raw/strips_le.tif", 1328},     // 4 strips, byte counts typed SHORT; tag values end the file
        {"raw/lzw_be.tif", 0},           // 1496 bytes > 1.2 x 1152: dropped
        {"raw/single_strip.tif", 1320},  // BitsPerSample values at 1314..1319
        {"raw/gray.tif", 1544},          // one strip 8 + 1536; the directory behind it is not counted
        {"raw/tiled.tif", 0},            // no strips; tile offsets end at 1708 > 1382: dropped
        {"raw/canon_cr2.tif", 5012},     // eight 576-byte strips, the last one ending the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PictureImage image;
        const int64_t start = image.add(ReadCarvingFixture(c.path));
        ScanStreams s(image.finish());
        PictureCarver carver;
        const auto found = carver.detect(s, start);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, 7);
        if (c.minimum == 0) {
            EXPECT_EQ(found->stop, 0);
            EXPECT_EQ(found->stopIsMinimum, 0);
        } else {
            EXPECT_EQ(found->stop, start + c.minimum - 1);
            EXPECT_EQ(found->stopIsMinimum, 1);
        }
    }
}

// Every block of the image that holds no file start is left alone, filler and file insides alike.
TEST(PictureFixtures, NoDetectionInsideOrBetweenFiles) {
    ScopedTestLogger log(LL_WARNING);
    PictureImage image;
    std::vector<int64_t> starts;
    for (const char* path : {"images/photo.png", "images/colours.gif", "images/layers.psd",
                             "images/three.ico", "raw/canon_cr2.tif", "media/tone.aiff", "images/deep.ilbm"})
        starts.push_back(image.add(ReadCarvingFixture(path)));
    ScanStreams s(image.finish());
    PictureCarver carver;
    for (int64_t ofs = 0; ofs + 600 <= static_cast<int64_t>(s.disk.bytes().size()); ofs += 512) {
        const bool isStart = std::find(starts.begin(), starts.end(), ofs) != starts.end();
        EXPECT_EQ(carver.detect(s, ofs).has_value(), isStart) << "block at " << ofs;
    }
}

}  // namespace
