// DrawThumbnail, FindEmbeddedImage and DecodeThumbnailImage; GrabVideoFrame is in video_frame.cpp.
#include "frontend/thumbs/thumb_generator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/stream.h"
#include "frontend/previews/fp_image.h"
#include "frontend/previews/newfpreadbmp.h"
#include "frontend/previews/newfpreadgif.h"
#include "frontend/previews/newfpreadjpeg.h"
#include "frontend/previews/newfpreadpng.h"
#include "frontend/previews/newfpreadtiff.h"
#include "frontend/previews/picture_helpers.h"
#include "frontend/previews/substream.h"

namespace {

// True when a DEBUG2 message would be logged, so the caller can skip collecting the log arguments
// otherwise.
bool debug2() {
    TLogger* logger = GetLogger();
    return logger && logger->wouldLog(LL_DEBUG2);
}

// One new reader per call, owned by the caller; any hint outside 1 to 5, kReadHintByExtension
// included, gives none.
std::unique_ptr<TFPCustomImageReader> readerFor(int32_t hint) {
    switch (hint) {
    case kReadHintJPEG: return std::make_unique<TFPReaderJPEG>();
    case kReadHintTIFF: return std::make_unique<TFPReaderTiff>();
    case kReadHintGIF: return std::make_unique<TFPReaderGif>();
    case kReadHintBMP: return std::make_unique<TFPReaderBMP>();
    case kReadHintPNG: return std::make_unique<TFPReaderPNG>();
    default: return nullptr;
    }
}

int32_t hintOfExtension(const std::string& fileName) {
    std::string ext = LowerCaseAscii(ExtractFileExt(fileName));
    // The extension comes with its leading dot, which is dropped before the comparison:
    // "Photo.JPG" gives "jpg" and kReadHintJPEG, while a name like "a.jpeg" matches none and gives
    // kReadHintByExtension.
    if (!ext.empty()) ext.erase(0, 1);
    if (ext == "jpg") return kReadHintJPEG;
    if (ext == "gif") return kReadHintGIF;
    if (ext == "bmp") return kReadHintBMP;
    if (ext == "tiff" || ext == "tif") return kReadHintTIFF;
    if (ext == "png") return kReadHintPNG;
    return kReadHintByExtension;
}

// The reader's image as a 32-bit picture, row by row (the image holds 16-bit channels; the picture never needs
// a second copy at that depth). Rows never decoded stay transparent.
QImage toQImage(const TFPMemoryImage& image) {
    if (image.isEmpty()) return QImage();
    QImage picture(image.width(), image.height(), QImage::Format_ARGB32);
    if (picture.isNull()) return QImage();
    std::vector<TFPColor> row(static_cast<size_t>(image.width()));
    for (int32_t y = 0; y < image.height(); ++y) {
        image.copyRowColors(y, row.data());
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int32_t x = 0; x < image.width(); ++x) {
            const TFPColor& c = row[static_cast<size_t>(x)];
            // Each 16-bit channel keeps its high byte: 0xFFFF gives 255 and 0x8000 gives 128.
            // Format_ARGB32 is not premultiplied, so the channels go in as they are.
            out[x] = qRgba(c.red >> 8, c.green >> 8, c.blue >> 8, c.alpha >> 8);
        }
    }
    return picture;
}

bool isVideo(const std::string& fileName, const std::string& mime) {
    static const std::array<const char*, 6> kVideoExtensions = {".avi", ".mp4", ".mpg", ".wmv", ".ogv", ".mov"};
    // A MIME type starting with "video" decides yes and any other non-empty one decides no; only
    // an empty type falls back to the lowercased extension, compared with its dot, so "Clip.MP4"
    // counts as a video.
    if (mime.compare(0, 5, "video") == 0) return true;
    if (!mime.empty()) return false;
    const std::string ext = LowerCaseAscii(ExtractFileExt(fileName));
    return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end();
}

// The rule that matches at p (absolute offset `at`), as its hint; 0 when none. A JPEG signature at offset 0 is
// remembered in jpegAtZero but never tried here.
int32_t signatureAt(const uint8_t* p, int64_t at, bool& jpegAtZero, const char*& logText) {
    // p must point at six readable bytes; FindEmbeddedImage only calls it for window positions up
    // to len - 6.
    if (at == 0 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') {
        logText = "png at %d";
        return kReadHintPNG;
    }
    if (at == 0 && p[0] == 'B' && p[1] == 'M') {
        logText = "bmp at %d";
        return kReadHintBMP;
    }
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
        // Every JPEG signature overwrites the flag, so a later one at a nonzero offset clears it
        // even after the one at offset 0 was seen.
        jpegAtZero = at == 0;
        if (at == 0) return 0;
        logText = "embedded jpeg at %d";
        return kReadHintJPEG;
    }
    if (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0) {
        logText = "embedded gif at %d";
        return kReadHintGIF;
    }
    if ((p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42) || (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0)) {
        logText = "embedded tiff at %d";
        return kReadHintTIFF;
    }
    return 0;
}

}  // namespace

void DecodeThumbnailImage(int32_t hint, const std::string& fileName, TStream& data, QImage& picture) {
    // The picture is cleared first, so it is null whenever no reader exists or nothing usable is
    // decoded.
    picture = QImage();
    GlobalLogf(LL_DEBUG2, "-------read hint=%d", {hint});
    if (hint == kReadHintByExtension) hint = hintOfExtension(fileName);
    if (std::unique_ptr<TFPCustomImageReader> reader = readerFor(hint)) {
        TFPMemoryImage image;
        try {
            reader->ImageRead(data, image);
        } catch (const Exception& e) {
            GlobalLog(LL_DEBUG, "EX2: " + e.message());
        } catch (const std::exception& e) {
            GlobalLog(LL_DEBUG, std::string("EX2: ") + e.what());
        }
        picture = toQImage(image);
    }
    GlobalLog(LL_DEBUG2, "------read done");
    // The side limit applies to partial decodes too: a damaged file that gives a 640 x 8 picture
    // gives none.
    if (picture.isNull() || picture.width() < kMinPictureSide || picture.height() < kMinPictureSide)
        picture = QImage();
}

int32_t FindEmbeddedImage(const std::string& fileName, TStream& data, QImage& picture) {
    picture = QImage();
    const int64_t range = std::min(data.Size(), kSearchRange);
    std::vector<uint8_t> window(static_cast<size_t>(kSearchWindow));
    bool jpegAtZero = false;  // the last JPEG signature seen was the one at offset 0
    bool startsWithJpeg = false;
    bool stoppedEarly = false;
    int32_t result = 0;
    int failures = 0;
    // failures and the flags carry over from one window to the next; stoppedEarly ends the outer
    // loop once the inner one breaks.
    for (int64_t start = 0; start < range && !stoppedEarly;) {
        const int64_t wanted = std::min(kSearchWindow, range - start);
        // A seek that lands elsewhere, or fewer than six bytes left, ends the search like an
        // exhausted range, with result 0 and no fallback to offset 0.
        if (wanted < 6 || data.Seek(start, soFromBeginning) != start) break;
        const int64_t len = data.Read(window.data(), wanted);
        if (len < 6) break;
        if (start == 0) startsWithJpeg = window[0] == 0xFF && window[1] == 0xD8 && window[2] == 0xFF;
        for (int64_t p = 0; p <= len - 6; ++p) {
            const int64_t at = start + p;
            const char* logText = nullptr;
            const int32_t hint = signatureAt(window.data() + p, at, jpegAtZero, logText);
            if (hint == 0) continue;
            GlobalLogf(LL_DEBUG2, logText, {at});
            // The candidate is decoded through a sub-stream made from data and the candidate's
            // offset, and data's position is put back afterwards.
            const int64_t position = data.Position();
            {
                TSubStream sub(data, at);
                sub.Seek(0, soFromBeginning);
                DecodeThumbnailImage(hint, fileName, sub, picture);
            }
            data.Seek(position, soFromBeginning);
            if (!picture.isNull()) {
                GlobalLog(LL_DEBUG2, "thumb ok");
                result = hint;
                stoppedEarly = true;
                break;
            }
            // The count covers candidates of every kind in every window; on the third failure
            // result still gets that candidate's hint although picture is null.
            if (++failures >= kSearchMaxFailedTries) {
                GlobalLog(LL_DEBUG2, "thumgenerator: reached max. tries");
                result = hint;
                stoppedEarly = true;
                break;
            }
        }
        // The next window starts kSearchOverlap bytes before this one's end: every position whose six bytes
        // lie in the range is examined once.
        start += len - kSearchOverlap;
    }
    // A file that is itself a JPEG is decoded whole when the search gave up on its tries, also when later JPEG
    // signatures were among the failed tries: a camera's maker note may hold such bytes before its thumbnail,
    // and the photo must not go without a picture for them.
    const bool gaveUp = stoppedEarly && picture.isNull();
    // This also runs when a candidate decoded while jpegAtZero is still set, and that picture is
    // then replaced by the decode from offset 0. For example, a file starting FF D8 FF with three
    // false signatures later gives up, so gaveUp and startsWithJpeg hold and the whole file is
    // decoded, while result keeps the third candidate's hint.
    if (stoppedEarly && (jpegAtZero || (gaveUp && startsWithJpeg))) {
        GlobalLog(LL_DEBUG2, "trying jpeg at ofs0");
        picture = QImage();
        data.Seek(0, soFromBeginning);
        DecodeThumbnailImage(kReadHintJPEG, fileName, data, picture);
        if (!picture.isNull()) GlobalLog(LL_DEBUG2, "thumb ok");
    }
    return result;
}

void DrawThumbnail(const std::string& fileName, TStream& data, QImage& picture, int32_t maxWidth,
                   int32_t maxHeight, bool preferEmbedded, const std::string& mime) {
    picture = QImage();
    GlobalLog(LL_DEBUG, fileName + ":" + mime + ":");
    try {
        QImage candidate;
        // A video whose frame cannot be grabbed goes on to the still-picture path below.
        if (isVideo(fileName, mime)) GrabVideoFrame(fileName, candidate);
        if (candidate.isNull()) {
            // A search pass: false when the data is too short to search, which ends the routine.
            auto search = [&](bool& stop) {
                data.Seek(0, soFromBeginning);
                if (data.Size() < kSearchMinSize) return false;
                data.Seek(0, soFromBeginning);
                // stop is also true when the search gave up on its failed tries without a picture,
                // and then the file is not decoded by its extension.
                stop = FindEmbeddedImage(fileName, data, candidate) != 0 || !candidate.isNull();
                return true;
            };
            bool stop = false;
            // With preferEmbedded, data shorter than kSearchMinSize returns here with no picture,
            // and the decode by extension is never tried.
            if (preferEmbedded && !search(stop)) return;
            if (!stop) {
                GlobalLog(LL_DEBUG2, "no thumb found");
                data.Seek(0, soFromBeginning);
                DecodeThumbnailImage(kReadHintByExtension, fileName, data, candidate);
                stop = !candidate.isNull();
            }
            // Without preferEmbedded, the search runs only after the decode by extension gave
            // nothing.
            if (!stop && !preferEmbedded && !search(stop)) return;
        }
        if (!candidate.isNull() && candidate.width() >= kMinPictureSide && candidate.height() >= kMinPictureSide) {
            if (debug2()) GlobalLogf(LL_DEBUG2, "draw: %d, %d", {candidate.width(), candidate.height()});
            // FitProportional gets the box in w and h and gives back the size to scale to; a
            // non-positive side leaves picture null.
            int32_t w = maxWidth, h = maxHeight;
            FitProportional(candidate.width(), candidate.height(), w, h);
            // The result is converted to premultiplied ARGB32, unlike the straight ARGB32 that the
            // decoders give.
            if (w > 0 && h > 0)
                picture = candidate.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    } catch (const Exception& e) {
        // A fault from the search, the decode or the scaling ends the routine with picture still
        // null, logged at DEBUG2.
        GlobalLog(LL_DEBUG2, "EX A: " + e.message());
    } catch (const std::exception& e) {
        GlobalLog(LL_DEBUG2, std::string("EX A: ") + e.what());
    }
    GlobalLog(LL_DEBUG2, ".");
}
