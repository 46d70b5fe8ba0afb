/*
 * Recognises PNG, GIF, BMP, ICO/CUR, Photoshop and IFF (AIFF, ILBM) headers at the stream's
 * current position and fills a TAnalyseResult with the start, MIME type and end of the file. Each
 * identify returns false when the header does not match; otherwise it sets an end that is either
 * closed (stop is the offset of the last byte) or open (stopIsMinimum set) for the carver to
 * settle. The walking analysers skip data by seeking, read only headers and bound the walk by
 * maxStreamSize. Those that read big-endian hold a TBigEndianScope, so the stream is little-endian
 * again on every exit. Some analysers keep one call's working values in members.
 */
#include "carving/analysers/still_image_analysers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "carving/analysers/stream_steps.h"
#include "carving/data_stream.h"
#include "carving/sig_matcher.h"
#include "foundation/byte_order.h"
#include "foundation/logger.h"

namespace {

using namespace std::string_view_literals;

// The eight-byte PNG signature; both registered and matched again in identify, so a signature hit
// alone is not enough.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n"sv;
// Photoshop signature plus the version word 1 and the six reserved zero bytes, so only version 1
// files match.
constexpr std::string_view kPsdSignature = "8BPS\0\1\0\0\0\0\0\0"sv;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A negative maxStreamSize becomes 0: the first distance check then stops a walk at once and
// leaves the end open.
uint64_t MaxDistance(int64_t maxStreamSize) {
    return static_cast<uint64_t>(std::max<int64_t>(maxStreamSize, 0));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// PNG

TPNGStreamAnalyser::TPNGStreamAnalyser() : TStreamAnalyser("TPNGStreamAnalyser") {
    addMime("image/png", "png", "ico_photoicon", "PNG image");
}

TPNGStreamAnalyser::~TPNGStreamAnalyser() = default;

void TPNGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, kPngSignature, 0);
}

bool TPNGStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    TBigEndianScope byteOrder(stream, false);
    const int64_t p = stream.Position();
    if (!stream.matchString(kPngSignature)) return false;
    stream.setLittleEndian(false);

    // Chunk walk: length, four-letter type, data, CRC. Real files put far more than a few kilobytes before
    // IEND (their first IDAT alone), so the walk goes on up to maxStreamSize bytes. Chunk types are letters
    // only: a walk into zero-filled or foreign data ends at once instead of stepping through it 12 bytes at
    // a time.
    int64_t end = -1;
    const uint64_t maxDistance = MaxDistance(maxStreamSize);
    for (;;) {
        // The distance is checked before each chunk header, so a walk can pass maxDistance by at
        // most the last chunk.
        if (static_cast<uint64_t>(stream.Position() - p) > maxDistance) break;
        const uint32_t length = stream.readDWord();
        // The type is read before its letters are checked, so zero-filled data fails here after
        // one 8-byte step.
        if (stream.Read(chunkType_.data(), 4) != 4) break;
        if (!std::all_of(chunkType_.begin(), chunkType_.end(), IsLetter)) break;
        // A zero length needs no seek; a seek that would leave the disk returns -1 and leaves the
        // end open.
        if (length != 0 && stream.Seek(length, soFromCurrent) == -1) break;
        uint8_t crc[4];
        if (stream.Read(crc, 4) != 4) break;
        if (std::memcmp(chunkType_.data(), "IEND", 4) == 0) {
            // The position is just past IEND's CRC, so minus one is the file's last byte; e.g. a
            // chunk walk ending at offset 5000 gives end 4999.
            end = stream.Position() - 1;
            break;
        }
    }
    result.mime = "image/png";
    result.start = p;
    // end stays -1 unless IEND was reached, which makes the end open.
    SetResultEnd(result, end >= 0, end);
    result.analyser = this;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// GIF

TGIFStreamAnalyser::TGIFStreamAnalyser() : TStreamAnalyser("TGIFStreamAnalyser") {
    addMime("image/gif", "gif", "ico_photoicon", "GIF image");
}

TGIFStreamAnalyser::~TGIFStreamAnalyser() = default;

void TGIFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "GIF87a", 0);
    matcher.addSignature(analyserId, "GIF89a", 0);
}

bool TGIFStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    stream.setLittleEndian(true);
    const int64_t p = stream.Position();
    // Only GIF87a and GIF89a pass; the version byte and the 'a' are checked one at a time.
    if (!stream.matchString("GIF8")) return false;
    const uint8_t version = stream.readByte();
    if (version != '9' && version != '7') return false;
    if (stream.readByte() != 'a') return false;

    // Logical screen: width, height, packed byte, background colour index, aspect; then the global table.
    stream.readWord();
    stream.readWord();
    const uint8_t packed = stream.readByte();
    stream.readByte();
    stream.readByte();
    // A global colour table of 3 << (n + 1) bytes follows when bit 7 is set; n = 7 gives 3 << 8 =
    // 768 bytes (256 RGB entries).
    if ((packed & 0x80) != 0 && stream.Seek(3 << ((packed & 7) + 1), soFromCurrent) == -1) return false;

    // Block walk to the trailer, within maxStreamSize bytes of the header.
    const uint64_t maxDistance = MaxDistance(maxStreamSize);
    auto tooFar = [&] { return static_cast<uint64_t>(stream.Position() - p) > maxDistance; };
    // Data sub-blocks: each starts with a size byte and a zero size ends the chain; false when the
    // walk runs too far or off the disk.
    auto passSubBlocks = [&] {
        for (;;) {
            if (tooFar()) return false;
            const uint8_t size = stream.readByte();
            if (size == 0) return true;
            if (stream.Seek(size, soFromCurrent) == -1) return false;
        }
    };
    int64_t end = -1;
    for (;;) {
        if (tooFar()) break;
        introducer_ = stream.readByte();
        if (introducer_ == 0x2C) {
            // Image descriptor: left, top, width and height, then the packed byte with the local
            // colour table flag and size.
            for (int i = 0; i < 4; ++i) stream.readWord();
            const uint8_t local = stream.readByte();
            if ((local & 0x80) != 0 && stream.Seek(3 << ((local & 7) + 1), soFromCurrent) == -1) break;
            stream.readByte();  // LZW code size
            if (!passSubBlocks()) break;
        } else if (introducer_ == 0x21) {
            stream.readByte();  // extension label
            if (!passSubBlocks()) break;
        } else if (introducer_ == 0x3B) {
            // The trailer byte 0x3B was just read, so its offset is the file's last byte.
            end = stream.Position() - 1;
            break;
        } else {
            // Any other introducer ends the walk with an open end.
            break;
        }
    }
    result.mime = "image/gif";
    result.start = p;
    SetResultEnd(result, end >= 0, end);
    result.analyser = this;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// BMP

TBMPStreamAnalyser::TBMPStreamAnalyser() : TStreamAnalyser("TBMPStreamAnalyser") {
    addMime("image/bitmap", "bmp", "ico_bmp", "Bitmap file");
}

TBMPStreamAnalyser::~TBMPStreamAnalyser() = default;

void TBMPStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "BM", 0);
}

bool TBMPStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    stream.setLittleEndian(true);
    const int64_t p = stream.Position();
    if (stream.readByte() != 'B' || stream.readByte() != 'M') return false;
    stream.readDWord();  // file size
    if (stream.readDWord() != 0) return false;
    const uint32_t pixelOffset = stream.readDWord();
    // Only a 40-byte info header (reserved dword 0) is accepted; other header sizes return false.
    if (stream.readDWord() != 40) return false;
    stream.readDWord();  // width
    stream.readDWord();  // height
    if (stream.readWord() != 1) return false;
    const uint16_t bits = stream.readWord();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // Compression must be 0, 1 or 2.
    if (stream.readDWord() > 2) return false;
    const uint32_t imageSize = stream.readDWord();
    // Only a minimum: the carver skips up to it and ends the file where the next one begins.
    result.stop = p + int64_t{pixelOffset} + int64_t{imageSize} - 1;
    // The stop is a minimum: pixelOffset 54 and imageSize 30000 at p = 1000 give stop 31053.
    result.stopIsMinimum = 1;
    result.mime = "image/bitmap";
    result.start = p;
    result.analyser = this;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// ICO and CUR

TICOStreamAnalyser::TICOStreamAnalyser() : TStreamAnalyser("TICOStreamAnalyser") {
    addMime("image/ico", "ico", "ico_image", "ICO icon");
    addMime("image/cur", "cur", "ico_image", "ICO cursor");
}

TICOStreamAnalyser::~TICOStreamAnalyser() = default;

void TICOStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "\0\0\1\0"sv, 0);
    matcher.addSignature(analyserId, "\0\0\2\0"sv, 0);
}

bool TICOStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    stream.setLittleEndian(true);
    const int64_t p = stream.Position();
    // Working state is reset on each call so nothing carries over from an earlier block.
    start_ = p;
    largestImageEnd_ = 0;
    endPos_ = 0;
    const uint16_t reserved = stream.readWord();
    // The reserved word may be 0 or 255; any other value rejects the header.
    if (reserved != 0 && reserved != 255) return false;
    imageType_ = stream.readWord();
    if (imageType_ != 1 && imageType_ != 2) return false;
    const uint16_t count = stream.readWord();
    if (count == 0) return false;
    logf(LL_DEBUG, "ICO found, ImgCount=%d", {count});
    for (uint32_t i = 0; i < count; ++i) {
        // width, height, colour count, reserved, planes (cursor: hot spot x), bit count, size, offset
        uint8_t entry[16] = {};
        // Each directory entry is 16 bytes; when getData returns null the entry stays all zero and
        // is treated as such.
        if (const uint8_t* d = stream.getData(16)) std::memcpy(entry, d, sizeof entry);
        if (entry[3] != 0) return false;
        const uint16_t planes = static_cast<uint16_t>(entry[4] | entry[5] << 8);
        // In cursors bytes 4 and 5 hold the hot spot x, so the planes check applies to icons only.
        if (imageType_ == 1 && planes > 1) return false;
        const uint32_t size = Le32(entry + 8);
        const uint32_t offset = Le32(entry + 12);
        // The end is the farthest image, not the last entry; e.g. size 1128 at offset 22 gives
        // 1150.
        largestImageEnd_ = std::max(largestImageEnd_, uint64_t{size} + offset);
    }
    const int64_t target = p + static_cast<int64_t>(largestImageEnd_);
    // The end must lie on the disk, otherwise the header is rejected; target 1150 gives stop p +
    // 1149.
    if (stream.Seek(target, soFromBeginning) == -1) return false;
    endPos_ = stream.Position();
    result.mime = imageType_ == 1 ? "image/ico" : "image/cur";
    result.start = start_;
    result.stop = endPos_ - 1;
    result.stopIsMinimum = 0;
    result.analyser = this;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// PSD

TPSDStreamAnalyser::TPSDStreamAnalyser() : TStreamAnalyser("TPSDStreamAnalyser") {
    addMime("image/psd", "psd", "ico_bmp", "Photoshop file");
}

TPSDStreamAnalyser::~TPSDStreamAnalyser() = default;

void TPSDStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, kPsdSignature, 0);
}

bool TPSDStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    TBigEndianScope byteOrder(stream, false);
    size_ = 0;
    const int64_t p = stream.Position();
    if (!stream.matchString(kPsdSignature)) return false;
    stream.setLittleEndian(false);
    const uint32_t channels = stream.readWord();
    const uint32_t height = stream.readDWord();
    if (height > kMaxHeight) return false;
    stream.readDWord();  // width
    const uint16_t depth = stream.readWord();
    const uint16_t mode = stream.readWord();
    // Bounds reject implausible headers; with kMaxChannels and kMaxHeight the row count stays
    // below 2.4 million, so rows fits in 32 bits.
    if (channels > kMaxChannels || depth > 64 || mode > 32) return false;

    // Colour mode data, image resources, layer and mask information: each a length and its bytes. A section
    // that reaches beyond the disk leaves the size unknown.
    bool sectionsPassed = true;
    for (int section = 0; section < 3 && sectionsPassed; ++section) {
        const uint32_t length = stream.readDWord();
        if (length != 0 && stream.Seek(length, soFromCurrent) == -1) sectionsPassed = false;
    }
    // The compression word must be 1 (run-length); raw or other compressions leave size_ 0 and the
    // end open.
    if (sectionsPassed && stream.readWord() == 1) {
        // Run-length coded image data: a table of 16-bit byte counts, one per row of every channel, then the
        // rows. The table is read in pieces; all sums are 64-bit.
        const uint32_t rows = channels * height;
        // size_ counts everything from the signature through the compression word, plus two bytes
        // per row count; e.g. 3 channels of 100 rows add 600 table bytes.
        size_ = static_cast<uint64_t>(stream.Position() - p) + uint64_t{rows} * 2;
        uint8_t piece[4096];
        uint32_t done = 0;
        while (done < rows) {
            // At most 2048 counts per piece (4096 bytes); reads are clipped to what the disk still
            // holds.
            const uint32_t want = std::min<uint32_t>(rows - done, sizeof piece / 2);
            const int64_t available = stream.Size() - stream.Position();
            const int64_t got =
                available < 2 ? 0 : stream.Read(piece, std::min<int64_t>(int64_t{want} * 2, available));
            const uint32_t counts = static_cast<uint32_t>(got / 2);
            for (uint32_t k = 0; k < counts; ++k)
                size_ += static_cast<uint32_t>(piece[2 * k] << 8 | piece[2 * k + 1]);
            done += counts;
            // A short piece ends the table read early; only the counts actually read are summed.
            if (counts < want) break;
        }
    }
    result.mime = "image/psd";
    result.start = p;
    // Closed at the last byte of the row data when a size was computed, open otherwise.
    SetResultEnd(result, size_ != 0, p + static_cast<int64_t>(size_) - 1);
    result.analyser = this;
    logf(LL_DEBUG, "mimeType: %s", {result.mime});
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// IFF

TIFFStreamAnalyser::TIFFStreamAnalyser() : TStreamAnalyser("TIFFStreamAnalyser") {
    addMime("application/x-aif", "aif", "ico_audio", "Interchange bitmap");
    addMime("application/x-iff", "iff", "ico_audio", "Interchange bitmap");
}

TIFFStreamAnalyser::~TIFFStreamAnalyser() = default;

void TIFFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "FORM", 0);
    matcher.addSignature(analyserId, "LIST", 0);
    matcher.addSignature(analyserId, "CAT ", 0);
}

bool TIFFStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    TBigEndianScope byteOrder(stream, false);
    const int64_t p = stream.Position();
    if (stream.Read(chunkId_.data(), 4) != 4) return false;
    const std::string_view id(chunkId_.data(), 4);
    if (id != "FORM" && id != "LIST" && id != "CAT ") return false;
    stream.setLittleEndian(false);
    // The chunk size is big-endian; the stream returns to little-endian before the form type,
    // which is read as raw bytes anyway.
    const uint32_t size = stream.readDWord();
    stream.setLittleEndian(true);
    if (stream.Read(formType_.data(), 4) != 4) return false;
    const std::string_view form(formType_.data(), 4);
    // Only AIFF and ILBM forms are accepted; every other form type returns false.
    if (form == "AIFF")
        result.mime = "application/x-aif";
    else if (form == "ILBM")
        result.mime = "application/x-iff";
    else
        return false;
    result.start = p;
    result.stopIsMinimum = 0;
    // The size excludes the 8-byte id and size header; size 1000 gives stop p + 1007, with no pad
    // byte added for an odd size.
    result.stop = p + int64_t{size} + 8 - 1;
    result.analyser = this;
    return true;
}
