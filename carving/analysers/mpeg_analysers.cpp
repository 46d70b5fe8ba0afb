#include "carving/analysers/mpeg_analysers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "carving/analysers/stream_steps.h"
#include "carving/sig_matcher.h"
#include "foundation/logger.h"

using namespace std::string_view_literals;

namespace {

constexpr uint32_t kPackStart = 0x000001BA;
constexpr uint32_t kProgramEnd = 0x000001B9;
constexpr std::string_view kPackStartBytes = "\x00\x00\x01\xBA"sv;

bool IsStartCode(uint32_t code) { return (code >> 8) == 1; }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// MPEG program streams

TMPEGStreamAnalyser::TMPEGStreamAnalyser() : TStreamAnalyser("TMPEGStreamAnalyser") {
    addMime("video/mpeg", "mpg", "ico_video", "MPEG-1/2 stream");
}

void TMPEGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, kPackStartBytes, 0);
}

bool TMPEGStreamAnalyser::findEnd(TComfortDataStream&, TAnalyseResult&) { return true; }

bool TMPEGStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    TBigEndianScope order(stream);
    uint8_t head[4];
    if (!StreamReadExact(stream, head, 4) || std::memcmp(head, kPackStartBytes.data(), 4) != 0) return false;
    StreamSeekTo(stream, start);

    // Every pass consumes a whole pack header (at least 12 bytes), one or more whole units (at least 6 bytes
    // each) or moves to a pack start found ahead, so the walk always ends.
    const int64_t diskSize = stream.Size();
    int64_t stop = 0;
    for (;;) {
        const int64_t codePos = stream.Position();
        if (StreamRemaining(stream) < 4) {  // the disk ends here
            stop = codePos - 1;
            break;
        }
        uint32_t code = stream.readDWord();
        if (code == kPackStart) {
            const uint8_t b = StreamRemaining(stream) >= 1 ? stream.readByte() : 0;
            bool whole;
            if (b >> 4 == 2) {
                whole = StreamSkip(stream, 7);  // MPEG-1 pack: 12 bytes in all
            } else if (b >> 6 == 1) {
                // MPEG-2 pack: 14 bytes in all, then as many stuffing bytes as the last byte's low three bits
                // say.
                whole = StreamSkip(stream, 8) && StreamRemaining(stream) >= 1;
                if (whole) whole = StreamSkip(stream, stream.readByte() & 7u);
            } else {
                stop = codePos + 3;  // the last byte of this start code
                break;
            }
            if (!whole) {  // the pack header runs into the disk's end
                stop = diskSize - 1;
                break;
            }
        } else if (code == kProgramEnd) {
            stop = codePos + 3;
            break;
        } else if (IsStartCode(code)) {
            // A run of units, each with a 16-bit length; the code that ends the run is read again above.
            bool truncated = false;
            for (;;) {
                if (StreamRemaining(stream) < 2 || !StreamSkip(stream, stream.readWord())) {
                    truncated = true;
                    break;
                }
                const int64_t nextPos = stream.Position();
                code = StreamRemaining(stream) >= 4 ? stream.readDWord() : 0;
                if (!IsStartCode(code) || code == kPackStart || code == kProgramEnd) {
                    StreamSeekTo(stream, nextPos);
                    break;
                }
            }
            if (truncated) {  // the unit reaches past the disk's end: the file runs to it
                stop = diskSize - 1;
                break;
            }
        } else {
            // No start code: look for the next pack a little way ahead (further with resync).
            const int64_t distance = std::min<int64_t>(resync ? 0x10000 : 32, StreamRemaining(stream));
            if (stream.findString(kPackStartBytes, distance)) continue;
            stop = codePos - 1;  // the byte before the four bytes that were no start code
            break;
        }
    }

    result.mime = "video/mpeg";
    result.start = start;
    result.stop = stop;
    result.stopIsMinimum = 0;
    result.analyser = this;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// AVCHD transport streams

TM2TSStreamAnalyser::TM2TSStreamAnalyser() : TStreamAnalyser("TM2TSStreamAnalyser") {
    addMime("video/m2ts", "m2ts", "ico_video", "AVCHD video container (M2TS)");
}

void TM2TSStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "G@", 4);
}

bool TM2TSStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    uint8_t head[6];
    if (!StreamReadExact(stream, head, 6) || head[4] != 'G' || head[5] != '@') return false;
    bool registered = false;
    for (int64_t ofs : {215, 232, 221}) {
        if (StreamSeekTo(stream, start + ofs) && stream.matchString("HDMV")) {
            registered = true;
            break;
        }
    }
    if (!registered) return false;

    result.mime = "video/m2ts";
    result.start = start;
    result.analyser = this;
    result.stopIsMinimum = 1;
    result.stop = 0;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "beginning m2ts stream check at %d", {stream.Position()});

    // Packets follow while their arrival time stamp is not zero and their transport packet starts with the
    // sync byte.
    if (!StreamSeekTo(stream, start + 192)) return true;
    for (;;) {
        const int64_t pos = stream.Position();
        const uint8_t* p = StreamRemaining(stream) >= 5 ? stream.getData(5) : nullptr;
        const bool packet = p != nullptr && (p[0] | p[1] | p[2] | p[3]) != 0 && p[4] == 0x47;
        if (!packet) {
            result.stop = pos - 1;
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "m2ts stream end at %d", {result.stop});
            break;
        }
        if (!StreamSkip(stream, 187)) break;  // a packet cut by the disk's end: the stop stays 0
    }
    return true;
}
