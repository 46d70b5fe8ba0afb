#pragma once
// The thumbnail generator (log prefix "thumgenerator"): four routines that turn a found file into a picture.
//
// DrawThumbnail decides between a video frame (GrabVideoFrame, through the video tool) and a still picture,
// and fits the result into a box. Still pictures come from the file's embedded pictures first (thumbnails,
// camera previews: FindEmbeddedImage) or from the whole file decoded by its extension (DecodeThumbnailImage),
// in the order that preferEmbedded says; thumbnails prefer embedded pictures, the large preview the file.
// FindEmbeddedImage looks at the first 20 MiB for PNG and BMP signatures at offset 0 and JPEG, GIF and TIFF
// signatures anywhere, and decodes candidates through a sub-stream until one gives a picture or three fail.
// DecodeThumbnailImage runs one tolerant reader: a damaged file gives what was decoded before the damage.
//
// The routines keep no shared state and create their own readers: any thread may call them (the collector
// thread for thumbnails, the GUI thread for the preview). Decoding faults never leave them: they are logged
// ("EX2: ", "EX A: ") and give no picture. A picture narrower or lower than 10 pixels counts as none.
// Pictures come back as QImage in a 32-bit format (null: none); the data stream's position is not kept.

#include <cstddef>
#include <cstdint>
#include <string>

#include <QImage>

class TStream;

// Read hints: which reader decodes a candidate.
enum : int32_t {
    kReadHintByExtension = 0,
    kReadHintJPEG = 1,
    kReadHintTIFF = 2,
    kReadHintGIF = 3,
    kReadHintBMP = 4,
    kReadHintPNG = 5,
};

// The signature search covers this much of the file, in windows of kSearchWindow bytes that overlap by
// kSearchOverlap bytes, so that a signature of up to six bytes across a window boundary is still seen.
inline constexpr int64_t kSearchRange = 20 * 1024 * 1024;
inline constexpr int64_t kSearchWindow = 65536;
inline constexpr int64_t kSearchOverlap = 5;
// Candidates that fail to decode before the search gives up: damaged files have many false signatures.
inline constexpr int kSearchMaxFailedTries = 3;
// Data shorter than this is not searched for embedded pictures.
inline constexpr int64_t kSearchMinSize = 512;
// Pictures with a smaller side are no pictures.
inline constexpr int kMinPictureSide = 10;

// The picture of the file fitted into maxWidth x maxHeight (never enlarged), or null. data is the file's
// content (readable, seekable); mime may be empty, and then the extension of fileName tells videos apart.
void DrawThumbnail(const std::string& fileName, TStream& data, QImage& picture, int32_t maxWidth,
                   int32_t maxHeight, bool preferEmbedded, const std::string& mime);

// Searches data for embedded pictures (see above); picture gets the first that decodes. The result is the
// read hint of the candidate at which the search stopped (a picture, or the third failure), or 0 when it ran
// to the end of the range. When it stopped early and the last JPEG signature seen was the one at offset 0,
// or when it gave up after its failed tries on a file that begins with a JPEG signature, the file is decoded
// as a JPEG from offset 0 instead.
int32_t FindEmbeddedImage(const std::string& fileName, TStream& data, QImage& picture);

// Decodes data from its position with the reader of the hint; hint 0 chooses by the extension of fileName
// (JPG, GIF, BMP, TIFF or TIF, PNG; any other extension has no reader and gives no picture).
void DecodeThumbnailImage(int32_t hint, const std::string& fileName, TStream& data, QImage& picture);

// The video tool: "ffmpeg" in the "tools" folder beside the program, run with an argument vector (no shell).
// It must end within kVideoToolTimeLimitMs and write at most kVideoToolOutputCap bytes, or it is killed.
inline constexpr int64_t kVideoToolTimeLimitMs = 10000;
inline constexpr size_t kVideoToolOutputCap = 32u << 20;

// The first frame of the video as the tool writes it (one JPEG picture to its standard output), or null when
// the tool is missing, fails, or runs out of time before writing anything.
void GrabVideoFrame(const std::string& fileName, QImage& picture);
