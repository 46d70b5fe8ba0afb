#include "carving/analysers/jpeg_analyser.h"

#include "carving/data_stream.h"
#include "carving/sig_matcher.h"
#include "foundation/logger.h"

namespace {

constexpr std::string_view kStartOfImage("\xFF\xD8\xFF", 3);
constexpr std::string_view kEndOfImage("\xFF\xD9", 2);
// How far behind the first image's end the start of a second image is looked for.
constexpr int64_t kSecondImageDistance = 256;

}  // namespace

TJPEGStreamAnalyser::TJPEGStreamAnalyser() : TStreamAnalyser("TJPEGStreamAnalyser") {
    addMime("image/jpeg", "jpg", "ico_photoicon", "JPEG image");
    addMime("image/mpo", "mpo", "ico_photoicon", "Fuji stereo image");
}

TJPEGStreamAnalyser::~TJPEGStreamAnalyser() = default;

bool TJPEGStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    if (stream.readByte() != 0xFF || stream.readByte() != 0xD8 || stream.readByte() != 0xFF) return false;
    // The start of image is followed by a marker. A second start, an end, a zero byte or a restart marker
    // there is no image: such bytes turn up at a block's start inside other data (audio samples), and an
    // image taken from them would run to the next detection or the medium's end.
    const uint8_t marker = stream.readByte();
    if (marker == 0xD8 || marker == 0xD9 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) return false;
    result.mime = "image/jpeg";
    result.start = start;
    result.analyser = this;
    result.stopIsMinimum = 1;
    return true;
}

int64_t TJPEGStreamAnalyser::findImageEnd(TComfortDataStream& stream, int64_t imageStart,
                                          TAnalyseResult::Span& walked) {
    if (stream.Seek(imageStart + 2, soFromBeginning) != imageStart + 2) return -1;

    // Segment walk: every marker is taken to carry a length. A read behind the disk's end gives zeros,
    // which end the walk; a walk that runs further than the largest file could reach ends too.
    int64_t sos = 0;
    for (;;) {
        const uint32_t w = stream.readDWord();
        if ((w >> 24) != 0xFF) break;
        if (((w >> 16) & 0xFF) == 0xDA) {
            sos = stream.Position() - 4;
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "SOS marker found at %d", {sos});
            break;
        }
        const uint32_t length = w & 0xFFFF;
        if (length == 0) break;
        stream.Seek(static_cast<int64_t>(length) - 2, soFromCurrent);
        if (stream.Position() - imageStart > maxStreamSize) break;
    }
    if (sos == 0) return -1;
    const int64_t walkedTo = sos + 4;

    if (!stream.findString(kEndOfImage, maxStreamSize)) {
        log(LL_WARNING, "EOI marker not found, wrong JPEG format, exiting");
        return -1;
    }
    const int64_t end = stream.Position();
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "EOI marker found at %d", {end});
    walked = {imageStart, walkedTo};
    return end;
}

bool TJPEGStreamAnalyser::findEnd(TComfortDataStream& stream, TAnalyseResult& result) {
    if (stream.Seek(result.start + 2, soFromBeginning) != result.start + 2) return false;
    stream.setLittleEndian(false);

    TAnalyseResult::Span walked;
    const int64_t end = findImageEnd(stream, result.start, walked);
    if (end >= 0) {
        result.stop = end + 1;
        result.walked[0] = walked;
        // A second image close behind the first one, not on a 512-byte boundary of the disk, makes a
        // stereo pair; one on a boundary is a file of its own, which the scan finds by itself.
        if (stream.Seek(end + 2, soFromBeginning) == end + 2 &&
            stream.findString(kStartOfImage, kSecondImageDistance)) {
            const int64_t second = stream.Position();
            if (second % 512 != 0) {
                if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "MPO 3D jpeg file start found at %d", {second});
                const int64_t secondEnd = findImageEnd(stream, second, walked);
                if (secondEnd >= 0) {
                    result.stop = secondEnd + 1;
                    result.mime = "image/mpo";
                    result.walked[1] = walked;
                }
            }
        }
    }
    stream.setLittleEndian(true);
    return false;
}

void TJPEGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, kStartOfImage, 0);
}
