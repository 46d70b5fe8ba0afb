// The thumbnail generator on pictures made by the test (Qt's JPEG and BMP writers, put together byte by byte
// where a layout matters): embedded pictures first or last, the signature search and its window boundaries,
// the smallest pictures and files, and the video tool through doubles (scripts in a test program folder's
// tools/) and through the real ffmpeg.
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "foundation/file_unc.h"
#include "foundation/stream.h"
#include "frontend/thumbs/thumb_generator.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray jpeg(int w, int h, QColor colour) { return encode(solid(w, h, colour), "JPG"); }
QByteArray bmp(int w, int h, QColor colour) { return encode(solid(w, h, colour), "BMP"); }

void put16(QByteArray& b, int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
void put32(QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}
void putSegment(QByteArray& b, uint8_t marker, const QByteArray& payload) {
    const int length = static_cast<int>(payload.size()) + 2;
    b.append(char(0xFF)).append(char(marker)).append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
}

// A camera-style photo: SOI, an Exif block whose second directory points to a JPEG thumbnail, then the photo.
// The TIFF header of the Exif block lies at offset 12.
QByteArray exifPhoto(const QByteArray& photo, const QByteArray& thumbnail) {
    QByteArray tiff("II*\0", 4);
    put32(tiff, 8);
    put16(tiff, 1);  // IFD0: the orientation only
    put16(tiff, 0x0112), put16(tiff, 3), put32(tiff, 1), put16(tiff, 1), put16(tiff, 0);
    put32(tiff, 8 + 2 + 12 + 4);  // IFD1 follows
    const uint32_t thumbOffset = 8 + 2 + 12 + 4 + 2 + 2 * 12 + 4;
    put16(tiff, 2);
    put16(tiff, 0x0201), put16(tiff, 4), put32(tiff, 1), put32(tiff, thumbOffset);
    put16(tiff, 0x0202), put16(tiff, 4), put32(tiff, 1), put32(tiff, static_cast<uint32_t>(thumbnail.size()));
    put32(tiff, 0);
    tiff.append(thumbnail);
    QByteArray out("\xFF\xD8", 2);
    putSegment(out, 0xE1, QByteArray("Exif\0\0", 6) + tiff);
    out.append(photo.mid(2));
    return out;
}

// A camera's photo as cameras write it: SOI, an Exif block whose Exif directory holds a maker note with two
// stray FF D8 FF runs (not pictures) and whose second directory points to a JPEG thumbnail behind the maker
// note, then the photo. The search meets the TIFF header at 12 and the two stray runs first: three failed tries.
QByteArray cameraPhoto(const QByteArray& photo, const QByteArray& thumbnail) {
    QByteArray maker("Maker\0\0\0", 8);
    maker.append(QByteArray(24, '\x11')).append(QByteArray("\xFF\xD8\xFF\x00\x42\x42", 6));
    maker.append(QByteArray(40, '\x22')).append(QByteArray("\xFF\xD8\xFF\xFE\x00\x01", 6));
    maker.append(QByteArray(16, '\x33'));
    const uint32_t ifd0 = 8, exifIfd = ifd0 + 2 + 12 + 4, makerAt = exifIfd + 2 + 12 + 4;
    const uint32_t ifd1 = makerAt + static_cast<uint32_t>(maker.size()), thumbAt = ifd1 + 2 + 2 * 12 + 4;
    QByteArray tiff("II*\0", 4);
    put32(tiff, ifd0);
    put16(tiff, 1);  // IFD0: where the Exif directory is
    put16(tiff, 0x8769), put16(tiff, 4), put32(tiff, 1), put32(tiff, exifIfd);
    put32(tiff, ifd1);
    put16(tiff, 1);  // the Exif directory: the maker note
    put16(tiff, 0x927C), put16(tiff, 7), put32(tiff, static_cast<uint32_t>(maker.size())), put32(tiff, makerAt);
    put32(tiff, 0);
    tiff.append(maker);
    put16(tiff, 2);  // IFD1: the thumbnail
    put16(tiff, 0x0201), put16(tiff, 4), put32(tiff, 1), put32(tiff, thumbAt);
    put16(tiff, 0x0202), put16(tiff, 4), put32(tiff, 1), put32(tiff, static_cast<uint32_t>(thumbnail.size()));
    put32(tiff, 0);
    tiff.append(thumbnail);
    QByteArray out("\xFF\xD8", 2);
    putSegment(out, 0xE1, QByteArray("Exif\0\0", 6) + tiff);
    out.append(photo.mid(2));
    return out;
}

TMemoryStream* streamOf(TMemoryStream& stream, const QByteArray& bytes) {
    stream.Clear();
    stream.WriteBuffer(bytes.constData(), bytes.size());
    stream.Seek(0, soFromBeginning);
    return &stream;
}

QImage draw(const std::string& name, const QByteArray& bytes, bool preferEmbedded, const std::string& mime = "") {
    TMemoryStream data;
    QImage picture;
    DrawThumbnail(name, *streamOf(data, bytes), picture, 260, 260, preferEmbedded, mime);
    return picture;
}

std::string colourAtCentre(const QImage& picture) {
    return picture.pixelColor(picture.width() / 2, picture.height() / 2).name().toStdString();
}
// JPEG colours come back close to what was written: compare coarsely.
bool near(const QImage& picture, QColor colour) {
    const QColor c = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    return std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
           std::abs(c.blue() - colour.blue()) < 12;
}
bool hasLine(const ScopedTestLogger& log, const std::string& text) {
    for (const std::string& line : log.texts())
        if (line == text) return true;
    return false;
}
int countLines(const ScopedTestLogger& log, const std::string& start) {
    int n = 0;
    for (const std::string& line : log.texts()) n += line.rfind(start, 0) == 0;
    return n;
}

TEST(DrawThumbnail, AnExifPhotoGivesItsEmbeddedThumbnailAndThePhotoIsNeverDecoded) {
    ScopedTestLogger log;
    const QByteArray file = exifPhoto(jpeg(640, 480, Qt::blue), jpeg(160, 120, Qt::red));
    const QImage picture = draw("DSC0001.jpg", file, true, "image/jpeg");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(160, 120));
    EXPECT_TRUE(near(picture, Qt::red)) << colourAtCentre(picture);
    EXPECT_TRUE(log.contains("embedded tiff at 12"));  // the Exif block's TIFF header: a failed try
    EXPECT_TRUE(log.contains("embedded jpeg at "));
    EXPECT_TRUE(log.contains("thumb ok"));
    EXPECT_FALSE(log.contains("trying jpeg at ofs0"));
    EXPECT_FALSE(log.contains("no thumb found"));
    EXPECT_EQ(countLines(log, "-------read hint="), 2);  // the TIFF try and the thumbnail; never the photo
}

TEST(DrawThumbnail, APhotoWithoutEmbeddedPictureIsDecodedByItsExtension) {
    ScopedTestLogger log;
    const QImage picture = draw("photo.jpg", jpeg(640, 480, Qt::blue), true, "image/jpeg");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(260, 195));
    EXPECT_TRUE(near(picture, Qt::blue));
    EXPECT_TRUE(log.contains("no thumb found"));
    EXPECT_FALSE(log.contains("embedded"));
    // The large preview asks for the file first: the same picture, and no search at all.
    log.sink().clear();
    EXPECT_EQ(draw("photo.jpg", jpeg(640, 480, Qt::blue), false).size(), QSize(260, 195));
    EXPECT_EQ(countLines(log, "-------read hint="), 1);
}

TEST(DrawThumbnail, ThreeFailedCandidatesAfterAJpegAtOffsetZeroDecodeTheFileAsJpeg) {
    ScopedTestLogger log;
    const QByteArray photo = jpeg(200, 100, Qt::darkCyan);
    QByteArray comment;
    for (int i = 0; i < 3; ++i) comment.append(QByteArray("II*\0\xF0\xFF\xFF\x7F", 8)).append(QByteArray(20, 'x'));
    QByteArray file("\xFF\xD8", 2);
    putSegment(file, 0xFE, comment);
    file.append(photo.mid(2));
    const QImage picture = draw("recovered.dat", file, true);  // no reader for the extension
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(200, 100));
    EXPECT_TRUE(log.contains("thumgenerator: reached max. tries"));
    EXPECT_TRUE(log.contains("trying jpeg at ofs0"));
}

TEST(DrawThumbnail, AJpegWhoseTriesAreUsedUpByStrayJpegSignaturesIsDecodedWhole) {
    ScopedTestLogger log;
    const QByteArray file = cameraPhoto(jpeg(480, 360, Qt::darkMagenta), jpeg(160, 120, Qt::red));
    for (const char* name : {"00012.jpg", "recovered.dat"}) {  // with and without a reader for the extension
        log.sink().clear();
        const QImage picture = draw(name, file, true, "image/jpeg");
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_EQ(picture.size(), QSize(260, 195)) << name;
        EXPECT_TRUE(near(picture, Qt::darkMagenta)) << name << " " << colourAtCentre(picture);
        EXPECT_TRUE(log.contains("embedded tiff at 12")) << name;
        EXPECT_EQ(countLines(log, "embedded jpeg at "), 2) << name;  // the stray runs in the maker note
        EXPECT_TRUE(log.contains("thumgenerator: reached max. tries")) << name;
        EXPECT_TRUE(log.contains("trying jpeg at ofs0")) << name;
    }
}

TEST(DrawThumbnail, TheSmallestFilesAreSearchedFrom512Bytes) {
    const QByteArray small = bmp(12, 12, Qt::yellow);  // 54 + 12 rows of 36 bytes
    ASSERT_LT(small.size(), 511);
    struct Row {
        int size;
        bool preferEmbedded;
        bool picture;
    };
    for (const Row& row : {Row{511, true, false}, Row{512, true, true}, Row{511, false, true}}) {
        ScopedTestLogger log;
        QByteArray file = small;
        file.append(QByteArray(row.size - small.size(), '\0'));
        const QImage picture = draw("tiny.bmp", file, row.preferEmbedded);
        EXPECT_EQ(!picture.isNull(), row.picture) << row.size << " " << row.preferEmbedded;
        if (row.picture) {
            EXPECT_EQ(picture.size(), QSize(12, 12));
        }
        // A file too short to search ends the routine at once, without its closing line.
        EXPECT_EQ(hasLine(log, "."), row.picture || !row.preferEmbedded) << row.size;
    }
}

TEST(DecodeThumbnailImage, PicturesWithASideBelowTenPixelsAreDiscarded) {
    struct Row {
        int w, h;
        bool kept;
    };
    for (const Row& row : {Row{9, 500, false}, Row{500, 9, false}, Row{10, 10, true}}) {
        TMemoryStream data;
        QImage picture;
        DecodeThumbnailImage(kReadHintBMP, "", *streamOf(data, bmp(row.w, row.h, Qt::green)), picture);
        EXPECT_EQ(!picture.isNull(), row.kept) << row.w << "x" << row.h;
    }
    // Kept, and never enlarged into the box.
    EXPECT_EQ(draw("ten.bmp", bmp(10, 10, Qt::green), false).size(), QSize(10, 10));
}

TEST(DecodeThumbnailImage, TheExtensionChoosesTheReaderWhenNoHintIsGiven) {
    struct Row {
        const char* name;
        bool decoded;
    };
    const QByteArray file = jpeg(40, 30, Qt::red);
    for (const Row& row : {Row{"a.jpg", true}, Row{"A.JPG", true}, Row{"a.jpeg", false}, Row{"a.png", false}, Row{"a", false}}) {
        TMemoryStream data;
        QImage picture;
        DecodeThumbnailImage(kReadHintByExtension, row.name, *streamOf(data, file), picture);
        EXPECT_EQ(!picture.isNull(), row.decoded) << row.name;
    }
}

TEST(FindEmbeddedImage, FindsAJpegSignatureAtEveryPositionAroundAWindowBoundary) {
    const QByteArray thumbnail = jpeg(64, 48, Qt::magenta);
    // Positions 65531 and 65532 are the last ones of the first window that a 3-byte overlap never examined.
    for (int offset : {65529, 65530, 65531, 65532, 65533, 65534, 131062, 131063}) {
        ScopedTestLogger log;
        QByteArray file(offset, '\0');
        file.append(thumbnail).append(QByteArray(1000, '\0'));
        TMemoryStream data;
        QImage picture;
        EXPECT_EQ(FindEmbeddedImage("blob.bin", *streamOf(data, file), picture), kReadHintJPEG) << offset;
        EXPECT_EQ(picture.size(), QSize(64, 48)) << offset;
        EXPECT_TRUE(log.contains("embedded jpeg at " + std::to_string(offset))) << offset;
    }
}

// --- the video tool ---

class VideoToolTest : public ::testing::Test {
protected:
    VideoToolTest() { ForceDirectoriesUNC(folder.file("tools")); }

    // tools/ffmpeg: a shell script with this body.
    void installTool(const std::string& body) {
        const std::string path = folder.file("tools/ffmpeg");
        WriteFileBytes(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
    }
    std::string frameFile() {
        const std::string path = work.file("frame.jpg");
        const QByteArray frame = jpeg(64, 36, Qt::darkGreen);
        WriteFileBytes(path, frame.constData(), static_cast<size_t>(frame.size()));
        return path;
    }
    // The arguments the writing tool recorded, one per NUL.
    std::vector<std::string> recordedArguments() {
        std::vector<std::string> args;
        std::string current;
        for (char c : ReadFileText(work.file("args"))) {
            if (c == '\0') {
                args.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        return args;
    }
    void installWritingTool() { installTool("printf '%s\\0' \"$@\" > '" + work.file("args") + "'\nexec cat '" + frameFile() + "'"); }
    bool processGone(const std::string& pidFile) {
        const int pid = std::atoi(ReadFileText(pidFile).c_str());
        return pid > 0 && kill(pid, 0) == -1 && errno == ESRCH;
    }

    ScopedTestLogger log;
    ScopedProgramFolder folder;
    TempDir work;
};

TEST_F(VideoToolTest, VideosByExtensionOrMimeGoToTheToolFirst) {
    installWritingTool();
    struct Row {
        const char* name;
        const char* mime;
        bool tool;
    };
    const QByteArray still = bmp(30, 20, Qt::yellow);
    for (const Row& row : {Row{"clip.mov", "", true}, Row{"CLIP.AVI", "", true}, Row{"clip.dat", "video/mp4", true},
                           Row{"clip.mov", "image/bmp", false}, Row{"clip.mkv", "", false}}) {
        std::remove(work.file("args").c_str());
        const QImage picture = draw(row.name, still, true, row.mime);
        EXPECT_EQ(FileExistsUNC(work.file("args")), row.tool) << row.name << " " << row.mime;
        ASSERT_FALSE(picture.isNull()) << row.name;
        // The tool's frame, or the still picture that the search found.
        EXPECT_EQ(picture.size(), row.tool ? QSize(64, 36) : QSize(30, 20)) << row.name << " " << row.mime;
    }
}

TEST_F(VideoToolTest, APathWithBlanksAndQuotesReachesTheToolAsOneArgument) {
    installWritingTool();
    const std::string video = work.file("my \"holiday\" clip's $(touch x) `id`.mov");
    WriteFileBytes(video, std::string("not really a video"));
    QImage picture;
    GrabVideoFrame(video, picture);
    EXPECT_EQ(picture.size(), QSize(64, 36));
    EXPECT_EQ(recordedArguments(),
              (std::vector<std::string>{"-i", video, "-vframes", "1", "-ss", "0", "-f", "image2", "-"}));
    EXPECT_FALSE(FileExistsUNC(folder.file("x")));
    // A relative path is handed over as one that cannot look like an option or a protocol.
    GrabVideoFrame("-clip:1.mov", picture);
    EXPECT_EQ(recordedArguments().at(1), "./-clip:1.mov");
}

TEST_F(VideoToolTest, AToolThatFloodsItsErrorOutputStillDeliversItsFrame) {
    installTool("head -c 20000000 /dev/zero >&2\nexec cat '" + frameFile() + "'");
    QImage picture;
    GrabVideoFrame(work.file("clip.mp4"), picture);
    EXPECT_EQ(picture.size(), QSize(64, 36));
}

TEST_F(VideoToolTest, AHangingToolIsKilledAndReapedAtTheTimeLimit) {
    installTool("echo $$ > '" + work.file("pid") + "'\nexec sleep 600");
    QImage picture;
    GrabVideoFrame(work.file("clip.mp4"), picture);
    EXPECT_TRUE(picture.isNull());
    EXPECT_TRUE(processGone(work.file("pid")));
    EXPECT_TRUE(log.contains("GrabVideoFrame: the video tool was stopped after"));
}

TEST_F(VideoToolTest, AToolThatWritesWithoutEndIsStoppedAtTheOutputCap) {
    installTool("echo $$ > '" + work.file("pid") + "'\nexec cat /dev/zero");
    QImage picture;
    GrabVideoFrame(work.file("clip.mp4"), picture);
    EXPECT_TRUE(picture.isNull());
    EXPECT_TRUE(processGone(work.file("pid")));
    EXPECT_TRUE(log.contains("GrabVideoFrame: the video tool wrote more than"));
}

TEST_F(VideoToolTest, WithoutTheToolAVideoGoesThroughTheStillPicturePasses) {
    const QImage picture = draw("clip.mov", bmp(30, 20, Qt::yellow), true);
    EXPECT_EQ(picture.size(), QSize(30, 20));
    EXPECT_TRUE(log.contains("Cannot find resource (ffmpeg"));
}

TEST_F(VideoToolTest, TheRealToolGivesTheFirstFrame) {
    QV_REQUIRE_TOOL("ffmpeg");
    const std::string video = work.file("test clip.avi");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=red:size=96x64:rate=5",
                          "-t", "1", "-c:v", "mpeg4", video}),
              0);
    std::string ffmpeg;
    ASSERT_EQ(RunProgram({"sh", "-c", "command -v ffmpeg"}, &ffmpeg), 0);
    while (!ffmpeg.empty() && ffmpeg.back() == '\n') ffmpeg.pop_back();
    ASSERT_EQ(symlink(ffmpeg.c_str(), folder.file("tools/ffmpeg").c_str()), 0);
    const QImage picture = draw(video, QByteArray("RIFF"), true, "video/x-msvideo");
    ASSERT_EQ(picture.size(), QSize(96, 64));
    EXPECT_TRUE(near(picture, Qt::red)) << colourAtCentre(picture);
}

}  // namespace
