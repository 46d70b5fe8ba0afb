/*
 * Keeps the bulk analyser's signature list, reads and writes signature records in the external
 * file's binary layout, and identifies blocks by those signatures. The constructor fills the list
 * from the built-in table and then from the external file. It adds each entry to its own matcher
 * under its list index, adds a MIME entry for it, and then builds that matcher. registerSignatures
 * copies the same list into the carver's matcher under one analyser id, while identify reruns the
 * own matcher over the block at the stream position to learn which entry it is. The helpers in the
 * anonymous namespace write and read little-endian words and length-prefixed strings.
 */
#include "carving/analysers/bulk_analyser.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "carving/data_stream.h"
#include "foundation/file_stream.h"
#include "foundation/logger.h"
#include "foundation/stream.h"

namespace {

// One row of the generated table; an off2 of 0xFFFF (kNoSecondPart) gives a one-part
// TFileSignature.
struct TBuiltinSignature {
    const char* mime;
    const char* ext;
    uint16_t off1;
    std::string_view sig1;
    uint16_t off2;
    std::string_view sig2;
};

// Generated at build time from bulk_signature_table.md.
constexpr TBuiltinSignature kBuiltinSignatures[] = {
#include "carving/analysers/bulk_signature_table.inc"
};
// The count also sizes the reserve in the constructor; a table of any other length does not
// compile.
static_assert(std::size(kBuiltinSignatures) == TBulkStreamAnalyser::kBuiltinCount);

// Written before every record and checked first on load; on a mismatch the loader drops that one
// byte and tries the next.
constexpr uint8_t kSyncByte = 0xCC;
// An external file larger than this is not read: a record is at most about a kilobyte, and the matcher has
// room for a few dozen.
constexpr int64_t kMaxExtFileSize = 1 << 20;

// The length as four little-endian bytes, then the characters; 300 characters give the prefix 2C
// 01 00 00. An empty string writes only the prefix.
void WriteString(TStream& stream, const std::string& s) {
    const int32_t length = static_cast<int32_t>(s.size());
    const uint8_t le[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    stream.WriteBuffer(le, 4);
    if (length > 0) stream.WriteBuffer(s.data(), length);
}

void WriteWord(TStream& stream, uint16_t value) {
    const uint8_t le[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    stream.WriteBuffer(le, 2);
}

// Low byte first: the bytes 34 12 give 0x1234.
uint16_t ReadWord(TStream& stream) {
    uint8_t le[2];
    stream.ReadBuffer(le, 2);
    return static_cast<uint16_t>(le[0] | le[1] << 8);
}

// One length-prefixed string. A length beyond the rest of the stream raises the stream's read error before
// anything is allocated; a string longer than maxLength is skipped and makes ok false.
std::string ReadString(TStream& stream, int32_t maxLength, bool& ok) {
    uint8_t le[4];
    stream.ReadBuffer(le, 4);
    // Assembled unsigned and then cast, so FF FF FF FF reads as -1, which the next line turns into
    // an empty string with no further bytes consumed.
    const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(le[0]) | static_cast<uint32_t>(le[1]) << 8 |
                                                static_cast<uint32_t>(le[2]) << 16 |
                                                static_cast<uint32_t>(le[3]) << 24);
    if (length <= 0) return std::string();
    // Checked before allocating, so a length of 0x7FFFFFFF in a small file throws instead of
    // reserving about two gigabytes.
    if (length > stream.Size() - stream.Position()) throw EReadError("Stream read error");
    if (length > maxLength) {
        // Skipping the bytes keeps the stream aligned on the next field. ok is only ever cleared
        // here, never set back to true.
        stream.Seek(length, soFromCurrent);
        ok = false;
        return std::string();
    }
    std::string s(static_cast<size_t>(length), '\0');
    stream.ReadBuffer(s.data(), length);
    return s;
}

// True for an empty string.
bool PrintableText(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

TFileSignature::TFileSignature(std::string mime, std::string ext, std::string sig1, uint16_t off1,
                               std::string sig2, uint16_t off2)
    : ext(std::move(ext)), mime(std::move(mime)), sig1(std::move(sig1)), sig2(std::move(sig2)), off1(off1),
      off2(off2) {}

TFileSignature::~TFileSignature() = default;

void TFileSignature::SaveToStream(TStream* stream) {
    // Records whose flags lack bit 0, such as loaded ones with flags 0, are not written.
    if (stream == nullptr || (flags & kFlagSave) == 0) return;
    stream->WriteBuffer(&kSyncByte, 1);
    WriteString(*stream, ext);
    WriteString(*stream, mime);
    WriteString(*stream, sig1);
    WriteString(*stream, sig2);
    WriteWord(*stream, off1);
    WriteWord(*stream, off2);
    WriteWord(*stream, flags);
}

bool TFileSignature::LoadFromStream(TStream* stream) {
    if (stream == nullptr) return false;
    uint8_t sync;
    stream->ReadBuffer(&sync, 1);
    // The byte stays consumed, so the caller's next call starts one byte further on.
    if (sync != kSyncByte) {
        if (TLogger* logger = GetLogger())
            logger->logf(LL_ERROR, "TFileSignature.LoadFromStream: Sync byte $CC at stream pos %d not found.",
                         {stream->Position()});
        return false;
    }
    // One flag is shared by all four reads: any overlong string fails the whole record, yet every
    // field is still read, so the stream ends behind the record.
    bool ok = true;
    ext = ReadString(*stream, kMaxTextLength, ok);
    mime = ReadString(*stream, kMaxTextLength, ok);
    sig1 = ReadString(*stream, kMaxPartLength, ok);
    sig2 = ReadString(*stream, kMaxPartLength, ok);
    off1 = ReadWord(*stream);
    off2 = ReadWord(*stream);
    flags = ReadWord(*stream);
    return ok;
}

// For example, the bytes 'P', 'K', 0x03, 0x04 give "       ofs 0: PK#x03#x04".
std::string SignatureBytesText(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "       ofs 0: ";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b <= 126) {
            text += c;
        } else {
            text += "#x";
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------------------

TBulkStreamAnalyser::TBulkStreamAnalyser(const std::string& extFileName)
    : TStreamAnalyser("TBulkStreamAnalyser"), extFileName_(extFileName) {
    // The built-in signatures go in first, so they take the lowest indices and win over external
    // ones in identify.
    signatures_.reserve(kBuiltinCount);
    for (const TBuiltinSignature& b : kBuiltinSignatures)
        addFileSignature(std::make_unique<TFileSignature>(b.mime, b.ext, std::string(b.sig1), b.off1,
                                                          std::string(b.sig2), b.off2));
    LoadExtFileSignatures();
    // Every kept signature, built-in or external, gets a MIME entry with the same icon and a
    // description made from its extension.
    for (const auto& s : signatures_) addMime(s->mime, s->ext, "ico_photoicon", "Bulk format: " + s->ext);
    // Runs once every signature is in the list, before identify uses the matcher.
    matcher_.build();
}

TBulkStreamAnalyser::~TBulkStreamAnalyser() = default;

bool TBulkStreamAnalyser::addFileSignature(std::unique_ptr<TFileSignature> signature) {
    // The id is the index the signature gets if it is kept; the first external signature after the
    // 199 built-ins gets id 199.
    const auto id = static_cast<uint8_t>(signatures_.size());
    int sigId;
    if (signature->isTwoPart())
        sigId = matcher_.addSignatures(id, {signature->sig1, signature->sig2}, {signature->off1, signature->off2});
    else
        sigId = matcher_.addSignature(id, signature->sig1, signature->off1);
    // On refusal the unique_ptr goes out of scope here and frees the signature, so the list never
    // has a gap between ids.
    if (sigId < 0 || signatures_.size() >= TSigMatcher::kMaxSignatures) return false;
    signatures_.push_back(std::move(signature));
    return true;
}

bool TBulkStreamAnalyser::acceptExternal(const TFileSignature& s) {
    const char* why = nullptr;
    if (signatures_.size() >= TSigMatcher::kMaxSignatures)
        why = "the signature matcher is full";
    else if (s.mime.empty() || !PrintableText(s.mime) || !PrintableText(s.ext) ||
             s.ext.find_first_of("/\\:") != std::string::npos)
        why = "MIME type or extension not usable";
    else if (s.sig1.empty() || s.off1 + s.sig1.size() > static_cast<size_t>(kCarverMatchSize))
        why = "first part empty or beyond the matched bytes";
    else if (s.isTwoPart() && (s.sig2.empty() || s.off2 + s.sig2.size() > static_cast<size_t>(kCarverMatchSize)))
        why = "second part empty or beyond the matched bytes";
    // The checks run in order and only the first failing reason is logged. For example, off1 590
    // with a 12-byte first part ends at 602, which is beyond kCarverMatchSize, so the signature is
    // refused.
    if (why == nullptr) return true;
    logf(LL_ERROR, "External signature refused: %s", {why});
    return false;
}

bool TBulkStreamAnalyser::LoadExtFileSignatures() {
    logf(LL_INFO, "TBulkStreamAnalyser.LoadExtFileSignatures: %s", {extFileName_});
    bool result = false;
    if (extFileName_.empty()) {
        log(LL_WARNING, "No external signature filename defined.");
    } else {
        try {
            TFileStreamUNC file(extFileName_, 0);
            const int64_t size = file.Size();
            // A file over 1 MiB is refused as a whole, and result stays false.
            if (size > kMaxExtFileSize) {
                logf(LL_ERROR, "External signature file too large: %d bytes", {size});
            } else {
                // Each pass reads one record, or just one byte after a missing sync byte. A record
                // cut short throws out to the catch below, and the signatures already added are
                // kept.
                while (file.Position() < size) {
                    if (signatures_.size() >= TSigMatcher::kMaxSignatures) {
                        log(LL_WARNING, "The signature matcher is full; the rest of the file is not read.");
                        break;
                    }
                    logf(LL_INFO, "Processing entry at pos=%d ", {file.Position()});
                    auto s = std::make_unique<TFileSignature>();
                    const bool loaded = s->LoadFromStream(&file);
                    // The texts and arguments are built for refused records too, so both branches
                    // log the same fields.
                    const std::string text1 = SignatureBytesText(s->sig1);
                    const std::string text2 = SignatureBytesText(s->sig2);
                    const FormatArg args[] = {s->ext, s->mime, s->flags, text1, s->off1, text2, s->off2};
                    if (loaded && acceptExternal(*s)) {
                        logf(LL_INFO, "Adding external signature: %s, %s, %d, sig1: %s @ofs=%d, sig2: %s @ofs=%d",
                             FormatArgs(args, std::size(args)));
                        addFileSignature(std::move(s));
                    } else {
                        logf(LL_ERROR, "External signature invalid: %s, %s, %d, sig1: %s @ofs=%d, sig2: %s @ofs=%d",
                             FormatArgs(args, std::size(args)));
                    }
                }
                // Reached only when the loop reaches the end or stops on a full matcher; a thrown
                // read error skips this line, and the method returns false.
                result = true;
            }
        } catch (const Exception& e) {
            logf(LL_ERROR, "TBulkStreamAnalyser.LoadExtFileSignatures: Exception %s occured loading %s",
                 {e.message(), extFileName_});
        }
    }
    log(LL_INFO, "TBulkStreamAnalyser.LoadExtFileSignatures: done");
    return result;
}

void TBulkStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    // Room is counted in the carver's matcher, which may already hold other analysers' signatures.
    const size_t room = static_cast<size_t>(TSigMatcher::kMaxSignatures - matcher.signatureCount());
    size_t registered = 0;
    for (const auto& s : signatures_) {
        // Once room runs out, the remainder is counted in one warning and left out, so the
        // lowest-indexed signatures are the ones kept.
        if (registered == room) {
            logf(LL_WARNING, "registerSignatures: %d signatures do not fit the signature matcher and are left out",
                 {signatures_.size() - registered});
            break;
        }
        if (s->isTwoPart())
            matcher.addSignatures(analyserId, {s->sig1, s->sig2}, {s->off1, s->off2});
        else
            matcher.addSignature(analyserId, s->sig1, s->off1);
        ++registered;
    }
}

bool TBulkStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t position = stream.Position();
    // Near the disk's end the signatures are matched in the bytes there are.
    const int64_t left = stream.Size() - position;
    const auto size = static_cast<int32_t>(std::min<int64_t>(left, kIdentifySize));
    // With no bytes left, getData is not called and the method returns false.
    const uint8_t* p = size > 0 ? stream.getData(size) : nullptr;
    if (p == nullptr) return false;
    TByteSet found;
    matcher_.match(p, static_cast<uint32_t>(size), found);
    int lowest = -1;
    // found holds one bit per id in four 64-bit words. The lowest set bit of the first nonzero
    // word is the lowest matching index: words[0] = 0 and words[1] = 0b100 give 64 + 2 = 66.
    for (int i = 0; i < 4 && lowest < 0; ++i)
        if (found.words[i] != 0) lowest = i * 64 + __builtin_ctzll(found.words[i]);
    // An id with no entry in the list counts as no match.
    if (lowest < 0 || static_cast<size_t>(lowest) >= signatures_.size()) return false;
    result.mime = signatures_[lowest]->mime;
    result.start = position;
    result.analyser = this;
    // No stop is set; stopIsMinimum is 1, which leaves the end open.
    result.stopIsMinimum = 1;
    return true;
}
