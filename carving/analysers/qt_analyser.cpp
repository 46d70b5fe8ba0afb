/*
 * Identifies box-structured containers (QuickTime, MP4, 3GPP, JPEG 2000 and related kinds) by
 * walking the top-level boxes from the candidate offset, and picks the mime from the ftyp brand.
 * The constructor fills brands_, which maps each four-character brand to one mime. identify resets
 * the walk state and then calls stepBox in big-endian order until it fails. stepBox checks each
 * box's type, takes the brand of an ftyp box into currentMime_, sets inside_ once a box is
 * accepted and moves lastEnd_ behind each box it steps over whole. A walk that stops on a bad or
 * oversized box size turns the end into a minimum.
 */
#include "carving/analysers/qt_analyser.h"

#include <cstring>

#include "carving/analysers/stream_steps.h"
#include "carving/sig_matcher.h"
#include "foundation/logger.h"

namespace {

bool IsLower(uint8_t c) { return c >= 'a' && c <= 'z'; }

// Whether four bytes can be the type of a box: lower-case letters, with a few digits, a blank and "D" allowed
// in the later places (as in "jp2h" or "qt  ").
bool LooksLikeBoxType(const uint8_t t[4]) {
    // Example: "moov" and "jp2h" pass; "jP  " fails on its capital letter, which is why stepBox
    // accepts it by name.
    return IsLower(t[0]) && (t[1] == '7' || IsLower(t[1])) && (t[2] == '2' || t[2] == '6' || IsLower(t[2])) &&
           (t[3] == ' ' || t[3] == '2' || t[3] == '4' || t[3] == 'D' || IsLower(t[3]));
}

bool TypeIs(const uint8_t t[4], const char* s) { return std::memcmp(t, s, 4) == 0; }

// The type as text for the log, with control characters shown as blanks.
std::string TypeText(const uint8_t t[4]) {
    // Used only for log output.
    std::string s(reinterpret_cast<const char*>(t), 4);
    for (char& c : s)
        if (static_cast<uint8_t>(c) < 32) c = ' ';
    return s;
}

}  // namespace

TQTStreamAnalyser::TQTStreamAnalyser() : TStreamAnalyser("TQTStreamAnalyser") {
    addKind("video/quicktime", "mov", "ico_video", {"mqt ", "qt  "});
    addKind("image/jp2", "jp2", "ico_image", {"jp2 "});
    addKind("image/jpm", "jpm", "ico_image", {"jpm "});
    addKind("image/jpx", "jpx", "ico_image", {"jpx "});
    addKind("video/skm", "skm", "ico_video", {"k3g1"});
    addKind("video/mj2", "mj2", "ico_video", {"mj2s", "mjp2"});
    addKind("video/mp4", "mp4", "ico_video",
            {"iso2", "isom", "avc1", "drc1", "mmp4", "mp21", "mp41", "mp42", "mp71", "msnv",
             "ndas", "ndsc", "ndsh", "ndsm", "ndsp", "ndss", "ndxc", "ndxh", "ndxp", "ndxs"});
    addKind("image/maf", "maf", "ico_image", {"mppi"});
    addKind("video/f4v", "f4v", "ico_video", {"f4v "});
    addKind("video/f4p", "f4p", "ico_video", {"f4p "});
    addKind("audio/f4a", "f4a", "ico_audio", {"f4a "});
    addKind("audio/f4b", "f4b", "ico_audio", {"f4b "});
    addKind("video/m4v", "m4v", "ico_video", {"m4v ", "m4vh", "m4vp"});
    addKind("audio/m4p", "m4p", "ico_audio", {"m4p "});
    addKind("audio/m4a", "m4a", "ico_audio", {"m4a "});
    addKind("audio/m4b", "m4b", "ico_audio", {"m4b "});
    addKind("video/3gpp", "3gp", "ico_video", {"3ge6", "3ge7", "3gg6", "3gp4", "3gp5", "3gp6", "3gs7"});
    addKind("video/3gpp2", "3g2", "ico_video", {"3g2a", "3g2b", "3g2c", "kddi"});
}

TQTStreamAnalyser::~TQTStreamAnalyser() = default;

void TQTStreamAnalyser::addKind(const char* mime, const char* ext, const char* icon,
                                std::initializer_list<const char*> brands) {
    addMime(mime, ext, icon, std::string("QT container: ") + ext);
    // stepBox looks brands up in lower case, so only lower-case brands, as all of these are, can
    // ever match.
    for (const char* b : brands) brands_[b] = mime;
}

std::string TQTStreamAnalyser::brandMime(const std::string& brand) const {
    auto it = brands_.find(brand);
    // An unknown brand gives an empty string.
    return it != brands_.end() ? it->second : std::string();
}

void TQTStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    // Offset 4 skips the 32-bit size that comes before each box's type.
    for (const char* type : {"ftyp", "mdat", "moov", "skip", "jP  "}) matcher.addSignature(analyserId, type, 4);
}

bool TQTStreamAnalyser::stepBox(TComfortDataStream& stream) {
    const int64_t boxStart = stream.Position();
    if (StreamRemaining(stream) < 8) return false;
    const uint32_t size32 = stream.readDWord();
    uint8_t type[4];
    if (!StreamReadExact(stream, type, 4)) return false;
    uint64_t size64 = size32;
    uint64_t headerSize = 8;
    // A 32-bit size of 1 means a 64-bit size follows, which makes the header 16 bytes long.
    if (size32 == 1) {
        if (StreamRemaining(stream) < 8) return false;
        size64 = stream.readQWord();
        headerSize = 16;
    }
    const bool debug = wouldLog(LL_DEBUG);
    if (inside_ && debug) logf(LL_DEBUG, "Box[%s]", {TypeText(type)});

    // A type failure returns without touching boxError_, so the previous box's outcome decides
    // whether the end is a minimum.
    if (!TypeIs(type, "jP  ") && !TypeIs(type, "ID32") && !LooksLikeBoxType(type)) return false;
    // Until a box has been accepted, only these five types can open a file.
    if (!inside_ && !TypeIs(type, "ftyp") && !TypeIs(type, "mdat") && !TypeIs(type, "skip") &&
        !TypeIs(type, "moov") && !TypeIs(type, "jP  "))
        return false;

    if (debug) {
        if (!inside_) log(LL_DEBUG, "------------------------------");
        logf(LL_DEBUG, "BoxType : %s (size = %u )", {TypeText(type), size32});
    }
    if (TypeIs(type, "uuid")) StreamSkip(stream, 16);  // the extended type
    if (TypeIs(type, "ftyp")) {
        char brand[4];
        if (!StreamReadExact(stream, brand, 4)) return false;
        std::string key(brand, 4);
        // Lower-casing the brand lets "ISOM" find "isom". A brand that is not listed keeps the
        // current mime.
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        auto it = brands_.find(key);
        if (it != brands_.end()) currentMime_ = it->second;
        if (debug) logf(LL_DEBUG, "FTYPType : %s / %s", {key, currentMime_});
    }
    // Set before the size checks, so a first box with a bad size still identifies the file, with
    // its end as a minimum.
    inside_ = true;

    // A box that runs to the end of the file (size 0) is not stepped over; nor is one whose size does not
    // even cover its own header: such a size would walk in place or backwards, round and round.
    if (size64 == 0 || size64 < headerSize) {
        boxError_ = true;
        return false;
    }
    // Example: a box at 1000 on a 5000-byte disk has 4000 bytes of room; a size of 4001 marks an
    // error.
    const int64_t room = stream.Size() - boxStart;
    if (room < 0 || size64 > static_cast<uint64_t>(room) ||
        !StreamSeekTo(stream, boxStart + static_cast<int64_t>(size64))) {
        boxError_ = true;  // the box reaches past the disk's end
        return false;
    }
    // Cleared after every good box, so only a size error on the box where the walk stops can make
    // the end a minimum.
    boxError_ = false;
    lastEnd_ = stream.Position();
    return true;
}

bool TQTStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    // Every walk member is reset, because the analyser object is reused for each candidate.
    boxError_ = false;
    inside_ = false;
    lastEnd_ = 0;
    const int64_t start = stream.Position();
    currentMime_ = "video/quicktime";
    {
        TBigEndianScope order(stream);
        while (stepBox(stream)) {
        }
    }
    if (!inside_) return false;
    result.mime = currentMime_;
    result.start = start;
    result.analyser = this;
    result.stopIsMinimum = boxError_ ? 1 : 0;
    // Example: boxes of 32 and 1000 bytes from offset 0 give lastEnd_ 1032 and a stop of 1031. If
    // the first box had a size error, stop is 0 and stopIsMinimum is 1.
    result.stop = lastEnd_ > 0 ? lastEnd_ - 1 : 0;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "mimeType: %s", {result.mime});
    return true;
}
