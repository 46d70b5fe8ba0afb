/*
 * Identifies ASF, Flash video, RealAudio and RealMedia, Flash movie and MXF files at the stream's
 * position and settles where each one ends. Each identify reads the header in place and returns
 * false when it does not fit; otherwise it fills the result with mime, start and analyser. When a
 * length could be read it fixes the end; otherwise it leaves the end to SetResultEnd with a flag
 * saying whether one was found. ASF and MXF walk top-level objects through a private step method
 * that keeps its findings in members, so identify resets those members before each walk. The other
 * walks read big-endian inside a TBigEndianScope, while ASF switches the stream to little-endian.
 */
#include "carving/analysers/media_container_analysers.h"

#include <cstring>
#include <string_view>

#include "carving/analysers/stream_steps.h"
#include "carving/sig_matcher.h"
#include "foundation/logger.h"

using namespace std::string_view_literals;

namespace {

// No check for other characters: the only callers pass GUID literals, so every character is 0-9,
// A-F or a-f.
constexpr uint8_t HexDigit(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (c <= 'F' ? c - 'A' + 10 : c - 'a' + 10));
}

// A GUID in its text form ("75B22630-668E-11CF-A6D9-00AA0062CE6C") as the 16 bytes a file stores: the first
// three groups little-endian, the rest in order.
constexpr TASFStreamAnalyser::Guid ParseGuid(std::string_view text) {
    TASFStreamAnalyser::Guid raw{};
    int n = 0;
    // Dashes are skipped and every other pair of characters makes one byte, so the 32 digits fill
    // raw in text order and n stops at 16.
    for (size_t i = 0; i + 1 < text.size() && n < 16;) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        raw[n++] = static_cast<uint8_t>(HexDigit(text[i]) << 4 | HexDigit(text[i + 1]));
        i += 2;
    }
    // For "75B22630-668E-…", raw begins 75 B2 26 30 66 8E and the result begins 30 26 B2 75 8E 66:
    // the first group is reversed as four bytes, the second and third as two.
    return {raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6],
            raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

// Computed at compile time; identify accepts either header GUID and registerSignatures registers
// both.
constexpr TASFStreamAnalyser::Guid kHeaderGuid1 = ParseGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
constexpr TASFStreamAnalyser::Guid kHeaderGuid2 = ParseGuid("D6E229D1-35DA-11D1-9034-00A0C90349BE");
constexpr TASFStreamAnalyser::Guid kDataGuid = ParseGuid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
// Only these object types may follow the data object and still move the file's end.
constexpr TASFStreamAnalyser::Guid kIndexGuids[4] = {
    ParseGuid("33000890-E5B1-11CF-89F4-00A0C90349CB"),  // simple index
    ParseGuid("D6E229D3-35DA-11D1-9034-00A0C90349BE"),  // index
    ParseGuid("FEB103F8-12AD-4C64-840F-2A1D2F7AD48C"),  // media object index
    ParseGuid("3CB73FD0-0C4A-4803-953D-EDF7B6228F0C"),  // timecode index
};

// Both callers pass namespace-level constants, so the view never outlives the bytes it points
// into.
std::string_view GuidBytes(const TASFStreamAnalyser::Guid& g) {
    return {reinterpret_cast<const char*>(g.data()), g.size()};
}

// Big-endian value of n bytes (n at most 8) read from the stream.
uint64_t ReadBigEndian(TComfortDataStream& stream, int n) {
    // Example: n 2 with bytes 01 02 gives 0x0102; the caller has already checked that n bytes
    // remain.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | stream.readByte();
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// ASF

TASFStreamAnalyser::TASFStreamAnalyser() : TStreamAnalyser("TASFStreamAnalyser") {
    addMime("video/x-ms-asf", "asf", "ico_audio", "Microsoft ASF streaming container format");
}

void TASFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, GuidBytes(kHeaderGuid1), 0);
    matcher.addSignature(analyserId, GuidBytes(kHeaderGuid2), 0);
}

// The GUID is stored in guid_ before the required check, so the caller can inspect it even after a
// step fails. The size counts the 24-byte object header (16-byte GUID and 8-byte size), which
// leaves size - 24 data bytes to skip.
bool TASFStreamAnalyser::stepObject(TComfortDataStream& stream, const Guid* required) {
    if (!StreamReadExact(stream, guid_.data(), 16) || StreamRemaining(stream) < 8) return false;
    const uint64_t size = stream.readQWord();
    // A size of 24 or less would leave the walk in place or move it backwards.
    if (size <= 24) return false;
    if (required != nullptr && guid_ != *required) return false;
    return StreamSkip(stream, size - 24);
}

bool TASFStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    // ASF sizes are little-endian; no scope restores the order, so the stream stays little-endian
    // afterwards.
    stream.setLittleEndian(true);
    if (!StreamReadExact(stream, guid_.data(), 16)) return false;
    if (guid_ == kHeaderGuid1)
        headerKind_ = 1;
    else if (guid_ == kHeaderGuid2)
        headerKind_ = 2;
    else
        return false;
    // Rewinds so that stepObject reads the header object whole, GUID included.
    StreamSeekTo(stream, start);

    // Every object is longer than its 24-byte header, so the walk moves on.
    if (!stepObject(stream, nullptr) || !stepObject(stream, &kDataGuid)) return false;
    // The end so far lies behind the data object. A missing header or data object rejects the
    // file; later failures only limit the end.
    int64_t end = stream.Position();
    // Index objects extend the end one at a time. The first object of another type, or a failed
    // step, stops the walk without rejecting the file.
    while (stepObject(stream, nullptr)) {
        bool isIndex = false;
        for (const Guid& g : kIndexGuids) isIndex = isIndex || guid_ == g;
        if (!isIndex) break;
        end = stream.Position();
    }
    result.mime = "video/x-ms-asf";
    result.start = start;
    // The stop is inclusive: with a 100-byte header object at 0 and a 200-byte data object, end is
    // 300 and stop is 299.
    result.stop = end - 1;
    result.stopIsMinimum = 0;
    result.analyser = this;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Flash video

TFLVStreamAnalyser::TFLVStreamAnalyser() : TStreamAnalyser("TFLVStreamAnalyser") {
    addMime("video/x-flv", "flv", "ico_video", "Flash video");
}

void TFLVStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "FLV", 0);
}

bool TFLVStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    // Reset first, so a tag walk from an earlier candidate cannot leak into this result.
    lastTagEnd_ = 0;
    uint8_t h[5];
    // Five header bytes: "FLV", a version byte of at most 10 and a flags byte of at most 8.
    if (!StreamReadExact(stream, h, 5) || std::memcmp(h, "FLV", 3) != 0 || h[3] > 10 || h[4] > 8) return false;

    {
        TBigEndianScope order(stream);
        // The data offset is read behind the flags byte and counted from the file start; the tag
        // walk begins there.
        const uint32_t headerSize = stream.readDWord();
        if (StreamSeekTo(stream, start + headerSize) && StreamRemaining(stream) >= 4) {
            stream.readDWord();  // the first back pointer, always 0
            // Each tag: type, 24-bit data size, time stamp, 24-bit stream id, the data, then a back pointer of
            // data size + 11. Every tag is at least 15 bytes long, so the walk moves on.
            for (;;) {
                // Only audio (8), video (9) and script data (18) tags are accepted; anything else
                // ends the walk.
                const uint8_t* t = StreamRemaining(stream) >= 11 ? stream.getData(11) : nullptr;
                if (t == nullptr || (t[0] != 8 && t[0] != 9 && t[0] != 18)) break;
                // Example: size bytes 00 01 00 give 256, so this tag's back pointer must be 267.
                const uint32_t dataSize = static_cast<uint32_t>(t[1]) << 16 | t[2] << 8 | t[3];
                // The 24-bit stream id must be zero.
                if ((t[8] | t[9] | t[10]) != 0) break;
                if (!StreamSkip(stream, dataSize) || StreamRemaining(stream) < 4) break;
                if (stream.readDWord() != dataSize + 11) break;
                // Points at the last byte of the back pointer, which makes it the inclusive end of
                // the file so far.
                lastTagEnd_ = stream.Position() - 1;
            }
        }
    }

    result.mime = "video/x-flv";
    result.start = start;
    result.analyser = this;
    // The end is fixed only when at least one tag was walked.
    SetResultEnd(result, lastTagEnd_ != 0, lastTagEnd_);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "mimeType: %s", {result.mime});
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// RealAudio and RealMedia

TRMStreamAnalyser::TRMStreamAnalyser() : TStreamAnalyser("TRMStreamAnalyser") {
    addMime("audio/x-rm", "rm", "ico_audio", "Realmedia audio");
}

void TRMStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, ".RMF", 0);
    matcher.addSignature(analyserId, ".ra\xFD\x00\x03"sv, 0);
    matcher.addSignature(analyserId, ".ra\xFD\x00\x04"sv, 0);
}

bool TRMStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    // All sizes are reset, so a candidate whose sizes are never read leaves dataSize_ at 0 and its
    // end open.
    kind_ = 0;
    headerSize_ = 0;
    dataSize_ = 0;
    uint8_t h[6];
    // h holds the four magic bytes and, for RealAudio, the two version bytes.
    if (!StreamReadExact(stream, h, 4)) return false;
    if (std::memcmp(h, ".RMF", 4) == 0)
        kind_ = 3;
    else if (std::memcmp(h, ".ra\xFD", 4) == 0 && StreamReadExact(stream, h + 4, 2) && h[4] == 0 &&
             (h[5] == 3 || h[5] == 4))
        kind_ = h[5] == 3 ? 1 : 2;
    else
        return false;

    {
        TBigEndianScope order(stream);
        // Rewinds and reads the header again, this time big-endian.
        StreamSeekTo(stream, start);
        if (kind_ == 1) {
            // RealAudio 3: header length, then the data size after ten more bytes.
            if (!stream.matchString(".ra\xFD"sv) || stream.readWord() != 3) return false;
            // Example: a stored header length of 40 gives headerSize_ 48.
            headerSize_ = stream.readWord() + 8u;
            if (!StreamSkip(stream, 10)) return false;
            dataSize_ = stream.readDWord();
        } else if (kind_ == 2) {
            // RealAudio 4: the sizes are not read; the end stays open.
            if (!stream.matchString(".ra\xFD"sv) || stream.readWord() != 4 || stream.readWord() != 0 ||
                !stream.matchString(".ra4"))
                return false;
            stream.readWord();
        } else {
            // RealMedia: the file header, then the top-level chunks, each with a 32-bit size that counts its
            // own 8-byte header.
            if (!stream.matchString(".RMF")) return false;
            // Only 16 and 18 are accepted. The 18-byte form carries a 32-bit field where the
            // 16-byte form has a 16-bit one.
            headerSize_ = stream.readDWord() & 0xFFFFu;  // the object size taken in 16 bits
            if (headerSize_ != 16 && headerSize_ != 18) return false;
            stream.readWord();  // object version
            if (headerSize_ == 16)
                stream.readWord();  // file version
            else
                stream.readDWord();
            headerCount_ = stream.readDWord();
            // The walk stops at the first unknown chunk id or at a chunk cut off by the disk's
            // end.
            while (StreamReadExact(stream, chunkId_, 4)) {
                const std::string_view id(reinterpret_cast<const char*>(chunkId_), 4);
                if (id != "PROP" && id != "MDPR" && id != "CONT" && id != "DATA" && id != "INDX") break;
                const uint32_t size = stream.readDWord();
                // A size below the chunk's own header would step back onto the same chunk for ever.
                if (size < 8) break;
                // The chunk's size is added before the skip, so a chunk cut by the disk's end
                // still counts toward the end.
                dataSize_ += size;
                if (!StreamSkip(stream, size - 8)) break;
            }
        }
    }

    result.mime = "audio/x-rm";
    result.start = start;
    result.analyser = this;
    // Example: RealMedia at 4096 with header 18 and chunks of 50 and 1000 bytes gives a stop of
    // 4096 + 18 + 1050 - 1 = 5163.
    SetResultEnd(result, dataSize_ != 0, start + headerSize_ + static_cast<int64_t>(dataSize_) - 1);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "mimeType: %s", {result.mime});
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Flash movies

TSWFStreamAnalyser::TSWFStreamAnalyser() : TStreamAnalyser("TSWFStreamAnalyser") {
    addMime("video/x-swf", "swf", "ico_photoicon", "Flash file");
}

void TSWFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "FWS", 0);
    matcher.addSignature(analyserId, "CWS", 0);
}

bool TSWFStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    uint8_t h[8];
    // Eight header bytes: the "FWS" or "CWS" signature, a version of at most 20 and the 32-bit
    // length.
    if (!StreamReadExact(stream, h, 8) || (h[0] != 'F' && h[0] != 'C') || h[1] != 'W' || h[2] != 'S' || h[3] > 20)
        return false;
    // The length is little-endian: bytes E8 03 00 00 give 1000, so an "FWS" movie at 4096 stops at
    // 5095.
    const uint32_t fileLength = h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint32_t>(h[7]) << 24;
    result.mime = "video/x-swf";
    result.start = start;
    result.analyser = this;
    // A compressed movie's length counts the movie before compression: its end stays open.
    SetResultEnd(result, h[0] == 'F', start + static_cast<int64_t>(fileLength) - 1);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "mimeType: %s", {result.mime});
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// MXF

namespace {
// Every key must begin with this prefix; the next two constants are compared from key byte 4 on.
constexpr std::string_view kMxfKeyStart = "\x06\x0E\x2B\x34"sv;
constexpr std::string_view kPartitionPack = "\x02\x05\x01\x01\x0D\x01\x02"sv;
constexpr std::string_view kFooterPartition = "\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x04"sv;
}  // namespace

TMXFStreamAnalyser::TMXFStreamAnalyser() : TStreamAnalyser("TMXFStreamAnalyser") {
    addMime("video/mxf", "mxf", "ico_video", "MXF format generic container");
}

void TMXFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02"sv, 0);
}

bool TMXFStreamAnalyser::stepKLV(TComfortDataStream& stream) {
    // keyPos is used only to log failures as an offset from the file's start.
    const int64_t keyPos = stream.Position();
    const bool debug = wouldLog(LL_DEBUG);
    uint8_t key[16];
    const auto keyHas = [&](size_t at, std::string_view bytes) {
        return std::memcmp(key + at, bytes.data(), bytes.size()) == 0;
    };
    // A key-prefix failure is logged only after the first triplet, because at counter_ 0 it just
    // means the candidate is not MXF.
    if (!StreamReadExact(stream, key, 16) || !keyHas(0, kMxfKeyStart)) {
        if (counter_ > 0 && debug) logf(LL_DEBUG, "KeyStart fail (ofs %d)", {keyPos - fileStart_});
        return false;
    }
    if (counter_ == 0) {
        // The first triplet must be a partition pack, or the candidate is rejected.
        if (!keyHas(4, kPartitionPack)) return false;
        if (debug) log(LL_DEBUG, "Found MXF");
    } else if (keyHas(4, kFooterPartition) && (key[14] == 2 || key[14] == 4) && key[15] == 0) {
        footerFound_ = true;
        if (debug) log(LL_DEBUG, "Found Footer");
    }

    // BER length: a short form (one byte below 0x80) gives the length itself; a long form 0x81..0x88 gives
    // the count of big-endian length bytes that follow. 0x80 (undefined length) and longer forms are invalid.
    bool valid = StreamRemaining(stream) >= 1;
    uint64_t length = 0;
    if (valid) {
        const uint8_t a = stream.readByte();
        if (a < 0x80) {
            length = a;
        } else {
            const int count = a & 0x7F;
            // Example: 82 01 00 gives count 2 and length 256. count is at most 8, so the length
            // fits in 64 bits.
            valid = count != 0 && count <= 8 && StreamRemaining(stream) >= count;
            if (valid) length = ReadBigEndian(stream, count);
        }
    }
    if (!valid) {
        if (debug) logf(LL_DEBUG, "Size parsing fail (ofs %d)", {keyPos - fileStart_});
        return false;
    }
    // On failure lastEnd_ is not moved, so the end stays behind the previous triplet.
    if (!StreamSkip(stream, length)) {
        if (debug) logf(LL_DEBUG, "Seek fail (size %u)", {length});
        return false;
    }
    lastEnd_ = stream.Position();
    return true;
}

bool TMXFStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    // lastEnd_ starts at the file's start, so it is valid even before a triplet has been stepped
    // over.
    fileStart_ = lastEnd_ = stream.Position();
    counter_ = 0;
    footerFound_ = false;
    // Every triplet is at least its 17-byte key and length long, so the walk moves on.
    while (stepKLV(stream)) ++counter_;
    // Zero triplets means the first key was not a partition pack, or its length could not be read
    // or skipped.
    if (counter_ == 0) return false;
    if (wouldLog(LL_DEBUG)) log(LL_DEBUG, "DONE!");
    result.mime = "video/mxf";
    result.start = fileStart_;
    // The stop is inclusive: the last byte of the last complete triplet.
    result.stop = lastEnd_ - 1;
    result.stopIsMinimum = 0;
    result.analyser = this;
    return true;
}
