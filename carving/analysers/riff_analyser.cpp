#include "carving/analysers/riff_analyser.h"

#include <cstring>

#include "carving/analysers/stream_steps.h"
#include "carving/sig_matcher.h"
#include "foundation/logger.h"

namespace {

// The generic type: a RIFF form without a name of its own is carved under it.
constexpr const char* kGenericRiff = "images/riff";

// Chunk identifiers and list types are four printable ASCII characters; blanks are allowed, as in "fmt "
// (WAVE), "VP8 " (WebP) or "AVI ", so that ordinary files are walked to their end.
bool IsChunkId(const char id[4]) {
    for (int i = 0; i < 4; ++i)
        if (static_cast<uint8_t>(id[i]) < 0x20 || static_cast<uint8_t>(id[i]) > 0x7E) return false;
    return true;
}

const char* FormMime(const char form[4]) {
    auto is = [&](const char* s) { return std::memcmp(form, s, 4) == 0; };
    auto starts = [&](const char* s) { return std::memcmp(form, s, 3) == 0; };
    if (is("AVI ")) return "video/avi";
    if (is("WAVE")) return "audio/wav";
    if (is("RMID")) return "audio/rmid";
    if (starts("CDR")) return "image/cdr";
    if (starts("CDT")) return "image/cdt";
    if (starts("CMX")) return "image/cmx";
    if (is("ACON")) return "image/ani";
    if (is("PAL ")) return "application/x-pal";
    if (is("RMMP")) return "video/mmm";
    if (is("cdr6")) return "image/pat";
    if (is("FGDM")) return "application/x-dcr";
    if (is("MV93")) return "application/x-dxr";
    return kGenericRiff;
}

// Reads up to four bytes into an identifier that starts as four blanks: bytes a read at the disk's end does
// not deliver stay blanks. Returns whether all four arrived.
bool ReadId(TComfortDataStream& stream, char id[4]) {
    std::memset(id, ' ', 4);
    const int64_t remaining = StreamRemaining(stream);
    if (remaining >= 4) return StreamReadExact(stream, id, 4);
    if (remaining > 0) StreamReadExact(stream, id, static_cast<int32_t>(remaining));
    return false;
}

}  // namespace

TRIFFStreamAnalyser::TRIFFStreamAnalyser() : TStreamAnalyser("TRIFFStreamAnalyser") {
    addMime(kGenericRiff, "riff", "ico_bmp", "RIFF container");
    addMime("video/avi", "avi", "ico_avi", "AVI container");
    addMime("audio/wav", "wav", "ico_audio", "WAV file");
    addMime("audio/rmid", "mid", "ico_audio", "MIDI file");
    addMime("image/cdr", "cdr", "ico_bmp", "Corel file");
    addMime("image/cdt", "cdt", "ico_bmp", "Corel file");
    addMime("image/cmx", "cmx", "ico_bmp", "Corel file");
    addMime("image/ani", "ani", "ico_bmp", "Microsoft Animation file");
    addMime("application/x-pal", "pal", "ico_bmp", "Palette file");
    addMime("video/mmm", "mmm", "ico_avi", "Macromedia movie");
    addMime("image/pat", "pat", "ico_bmp", "Corel file");
    addMime("application/x-dcr", "dcr", "ico_avi", "Shockwave Director file");
    addMime("application/x-dxr", "dxr", "ico_avi", "Macromedia Protected Movie file");
}

void TRIFFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "RIFF", 0);
    matcher.addSignature(analyserId, "RIFX", 0);
}

bool TRIFFStreamAnalyser::findEnd(TComfortDataStream&, TAnalyseResult&) { return true; }

bool TRIFFStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    uint8_t magic[4];
    if (!StreamReadExact(stream, magic, 4) || std::memcmp(magic, "RIF", 3) != 0 ||
        (magic[3] != 'F' && magic[3] != 'X'))
        return false;
    // "RIFX" stores every size big-endian.
    TBigEndianScope order(stream, magic[3] == 'X');
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "RIFF found, v=$%x ($46=Intel, $49=Motorola)", {magic[3]});

    result.start = start;
    result.analyser = this;
    result.stop = 0;
    const uint32_t riffFileSize = stream.readDWord() + 8u;  // wraps in 32 bits
    if (riffFileSize > 1) result.stop = start + static_cast<int64_t>(riffFileSize) - 1;

    char form[4];
    ReadId(stream, form);
    result.mime = FormMime(form);

    // The chunk walk. Every pass consumes a whole 8-byte chunk header, and a chunk whose data the disk does
    // not hold ends the walk, so it always ends.
    bool error = false;
    bool endReached = false;
    int64_t lastPos = 0;
    while (!error && !endReached) {
        char id[4];
        if (!ReadId(stream, id) || !IsChunkId(id) || StreamRemaining(stream) < 4) {
            error = true;
            break;
        }
        lastPos = stream.Position();
        const uint32_t rawSize = stream.readDWord();
        const uint64_t size = static_cast<uint64_t>(rawSize) + (rawSize & 1u);  // chunks are padded to even

        if (std::memcmp(id, "LIST", 4) == 0) {
            // A list's sub-chunks follow its list type; the walk goes on inside it.
            lastPos = stream.Position();
            char listType[4];
            if (!ReadId(stream, listType) || !IsChunkId(listType)) {
                error = true;
                break;
            }
            lastPos = stream.Position();
            continue;
        }

        if (riffFileSize > 1) {
            // The chunk must fit into what the RIFF size leaves.
            int64_t remaining = result.stop - stream.Position();
            if (remaining < 0) remaining = 0;
            remaining += remaining & 1;
            if (size > static_cast<uint64_t>(remaining) || !StreamSkip(stream, size)) {
                error = true;
                break;
            }
            if (result.stop - stream.Position() <= 0) endReached = true;
        } else {
            // No usable RIFF size: the walk is bounded by the largest file the carver looks for.
            if (!StreamSkip(stream, size) || stream.Position() - start > maxStreamSize) error = true;
        }
    }

    if (error) result.stop = lastPos;
    result.stopIsMinimum = endReached ? 0 : 1;
    logf(LL_INFO,
         "Riff parsing finished at filePos=%d, header RiffFileSize=%d, startPos=%d, error=%d, endReached=%d, "
         "isMinEnd=%d",
         {stream.Position() - start, static_cast<int64_t>(riffFileSize), start, error ? 1 : 0, endReached ? 1 : 0,
          static_cast<int>(result.stopIsMinimum)});
    return true;
}
