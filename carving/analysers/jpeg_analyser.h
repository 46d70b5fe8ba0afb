#pragma once
// TJPEGStreamAnalyser: JPEG images (JFIF and Exif) and two-image stereo MPO files.
//
// A block that starts with FF D8 FF and a marker byte is a JPEG whose end is open. When the carver completes
// the file, findEnd walks the segments behind the start-of-image marker to the first start-of-scan segment
// (so the Exif thumbnail inside APP1, a whole JPEG of its own, is stepped over: the result names the segments
// as walked, and the carver takes a header there as the photo's content) and searches the end-of-image marker
// FF D9 behind it. A second start-of-image marker within 256 bytes behind that end, not on a 512-byte
// boundary of the disk, is the second image of an MPO pair: its end becomes the file's end.

#include "carving/stream_analyser.h"

class TJPEGStreamAnalyser : public TStreamAnalyser {
public:
    TJPEGStreamAnalyser();
    ~TJPEGStreamAnalyser() override;

    // FF D8 FF at the stream's position, followed by a marker byte that can open a segment (not D8, D9, 00 or
    // a restart marker D0-D7): "image/jpeg" from there, end open (stopIsMinimum 1, stop untouched).
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // Settles the end as described above; a file whose end cannot be found keeps the preset stop. Always
    // false; the stream reads little-endian again afterwards.
    bool findEnd(TComfortDataStream& stream, TAnalyseResult& result) override;
    // FF D8 FF at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    // Walks the segments of the image whose start-of-image marker is at imageStart up to its start-of-scan
    // segment and searches its end-of-image marker behind it. The offset of the FF of FF D9, or -1; walked:
    // the bytes the walk stepped over (the image's start to the end of its start-of-scan marker and length).
    int64_t findImageEnd(TComfortDataStream& stream, int64_t imageStart, TAnalyseResult::Span& walked);
};
