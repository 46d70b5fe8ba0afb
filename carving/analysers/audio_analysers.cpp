#include "carving/analysers/audio_analysers.h"

#include <algorithm>
#include <cstring>

#include "carving/analysers/stream_steps.h"
#include "carving/sig_matcher.h"
#include "foundation/logger.h"

namespace {

// Bit rates in kbit/s: MPEG 2 and 2.5 layers III, II, I, then MPEG 1 layers III, II, I.
constexpr uint16_t kBitRates[6][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
};
// Sample rates in Hz by version (2.5, reserved, 2, 1) and index.
constexpr uint32_t kSampleRates[4][4] = {
    {11025, 12000, 8000, 0},
    {0, 0, 0, 0},
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
};

bool IsId3v2(const uint8_t b[4]) { return b[0] == 'I' && b[1] == 'D' && b[2] == '3' && (b[3] == 3 || b[3] == 4); }

// Skips an ID3v2 tag whose first four bytes (checked by IsId3v2) have been read: revision, flags and the
// four 7-bit size bytes, then the tag's body and, in version 4, the footer that the footer flag announces.
bool SkipId3v2(TComfortDataStream& stream, uint8_t majorVersion) {
    uint8_t h[6];
    if (!StreamReadExact(stream, h, 6) || h[0] == 0xFF) return false;
    for (int i = 2; i < 6; ++i)
        if (h[i] >= 0x80) return false;
    uint64_t size = static_cast<uint64_t>(h[2]) << 21 | static_cast<uint64_t>(h[3]) << 14 |
                    static_cast<uint64_t>(h[4]) << 7 | h[5];
    if (majorVersion == 4 && (h[1] & 0x10) != 0) size += 10;
    return StreamSkip(stream, size);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// MPEG audio

TMP3StreamAnalyser::TMP3StreamAnalyser() : TStreamAnalyser("TMP3StreamAnalyser") {
    addMime("audio/mp3", "mp3", "ico_audio", "MP3 audio");
}

void TMP3StreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "ID3\x03", 0);
    matcher.addSignature(analyserId, "ID3\x04", 0);
    matcher.addSignature(analyserId, "\xFF", 0);
}

bool TMP3StreamAnalyser::parseHeader(const uint8_t b[4]) {
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
    const uint8_t v = (b[1] >> 3) & 3;
    const uint8_t l = (b[1] >> 1) & 3;
    const uint8_t bri = b[2] >> 4;
    const uint8_t sri = (b[2] >> 2) & 3;
    const uint8_t emph = b[3] & 3;
    if (v == 1 || l == 0 || bri == 0 || bri == 15 || sri == 3 || emph == 2) return false;
    const uint16_t br = kBitRates[(l - 1) + (v == 3 ? 3 : 0)][bri];
    const uint32_t sr = kSampleRates[v][sri];
    const uint8_t pad = (b[2] >> 1) & 1;
    int32_t length;
    if (l == 3) {
        length = static_cast<int32_t>((br * 12000u / sr + pad) * 4);  // layer I: 4-byte slots
    } else {
        // Layers II and III hold 1152 samples per frame; MPEG 2 and 2.5 layer III only 576, so half the bytes.
        const uint32_t factor = (l == 1 && v != 3) ? 72000u : 144000u;
        length = static_cast<int32_t>(br * factor / sr + pad);
    }
    if (length < 32) return false;
    version = v;
    layer = l;
    protectionBit = b[1] & 1;
    bitRateIndex = bri;
    sampleRateIndex = sri;
    emphasis = emph;
    bitRate = br;
    sampleRate = sr;
    padding = pad;
    channelMode = b[3] >> 6;
    frameLength = length;
    return true;
}

void TMP3StreamAnalyser::dumpHeader() const {
    static const char* const kVersions[4] = {"2.5", "res", "2", "1"};
    static const char* const kLayers[4] = {"res", "III", "II", "I"};
    static const char* const kModes[4] = {"stereo", "joint stereo", "dual", "single"};
    log(LL_DEBUG, "mp3 found");
    logf(LL_DEBUG, "Version:       %s", {kVersions[version & 3]});
    logf(LL_DEBUG, "Layer:         %s", {kLayers[layer & 3]});
    logf(LL_DEBUG, "CRC protected: %d", {protectionBit});
    logf(LL_DEBUG, "bit rate:      %d", {bitRate});
    logf(LL_DEBUG, "sample rate:   %d", {sampleRate});
    logf(LL_DEBUG, "padding:       %d", {padding});
    logf(LL_DEBUG, "channel mode:  %s", {kModes[channelMode & 3]});
    logf(LL_DEBUG, "emphasis:      %d", {emphasis});
    logf(LL_DEBUG, "frame length in bytes: %d", {frameLength});
    logf(LL_DEBUG, "valid frames:  %d", {validFrames});
}

bool TMP3StreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    uint8_t b[4];
    if (!StreamReadExact(stream, b, 4)) return false;
    int64_t offset = 0;
    if (IsId3v2(b)) {
        if (!SkipId3v2(stream, b[3])) return false;
        offset = stream.Position() - start;
        if (offset < 0 || !StreamReadExact(stream, b, 4)) return false;
    }

    // The frame walk: every valid header moves at least 32 bytes on.
    int32_t counter = 0;
    bool haveNext = true;  // b holds the four bytes at start + offset
    while (parseHeader(b)) {
        ++counter;
        offset += frameLength;
        if (!StreamSeekTo(stream, start + offset) || !StreamReadExact(stream, b, 4)) {
            haveNext = false;
            break;
        }
    }
    validFrames = counter;
    if (counter < kMinFrames) return false;

    // An ID3v1 tag right behind the last frame, or within one frame length of it.
    if (haveNext) {
        if (b[0] == 'T' && b[1] == 'A' && b[2] == 'G') {
            offset += 128;
        } else {
            const int64_t distance = std::min<int64_t>(frameLength, StreamRemaining(stream));
            if (stream.findString("TAG", distance)) offset = stream.Position() - start + 128;
        }
    }
    if (wouldLog(LL_DEBUG)) dumpHeader();
    result.mime = "audio/mp3";
    result.start = start;
    result.stop = start + offset - 1;
    result.stopIsMinimum = 0;
    result.analyser = this;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// AAC in ADTS frames

TAACStreamAnalyser::TAACStreamAnalyser() : TStreamAnalyser("TAACStreamAnalyser") {
    addMime("audio/aac", "aac", "ico_audio", "AAC Advanced Audio Coding (raw?)");
}

bool TAACStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    uint8_t b[6];
    if (!StreamReadExact(stream, b, 4)) return false;
    if (IsId3v2(b)) {
        if (!SkipId3v2(stream, b[3]) || stream.Position() < start) return false;
    } else {
        StreamSeekTo(stream, start);
    }

    // Frames of MPEG-2 AAC without CRC (FF F9); each is at least 7 bytes long, so the walk moves on.
    frameCounter = 0;
    int64_t lastEnd = stream.Position();
    for (;;) {
        const int64_t frameStart = stream.Position();
        if (!StreamReadExact(stream, b, 6) || b[0] != 0xFF || b[1] != 0xF9) break;
        const int32_t length = (b[3] & 3) << 11 | b[4] << 3 | b[5] >> 5;
        if (length <= 6 || !StreamSeekTo(stream, frameStart + length)) break;
        ++frameCounter;
        lastEnd = stream.Position();
    }
    if (frameCounter <= 1) return false;
    if (wouldLog(LL_DEBUG)) log(LL_DEBUG, "AACStreamAnalyser - stream found");
    result.mime = "audio/aac";
    result.start = start;
    result.stop = lastEnd - 1;  // the last byte of the last whole frame
    result.stopIsMinimum = 0;
    result.analyser = this;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Ogg pages

TOGGStreamAnalyser::TOGGStreamAnalyser() : TStreamAnalyser("TOGGStreamAnalyser") {
    addMime("audio/ogg", "ogg", "ico_audio", "OGG audio");
}

void TOGGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "OggS", 0);
}

bool TOGGStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    pageCounter = 0;
    headerType = 0;
    int64_t lastEnd = start;
    // Every page is at least its 27-byte header long, so the walk moves on.
    for (;;) {
        // "OggS", version, header type, granule position, serial and sequence numbers, checksum, segment count.
        uint8_t h[27];
        if (!StreamReadExact(stream, h, 27) || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) break;
        uint8_t lacing[255];
        const int32_t segments = h[26];
        if (segments > 0 && !StreamReadExact(stream, lacing, segments)) break;
        uint32_t body = 0;
        for (int32_t i = 0; i < segments; ++i) body += lacing[i];
        if (!StreamSkip(stream, body)) break;
        ++pageCounter;
        headerType = h[5];
        lastEnd = stream.Position();
    }
    if (pageCounter == 0) return false;
    result.mime = "audio/ogg";
    result.start = start;
    result.stop = lastEnd - 1;  // the last byte of the last whole page
    result.stopIsMinimum = (headerType & 0x04) != 0 ? 0 : 1;
    result.analyser = this;
    return true;
}
