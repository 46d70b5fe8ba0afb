#pragma once
// Analysers for compressed audio without a container length: MPEG audio (layers I to III, optionally behind an
// ID3v2 tag and followed by an ID3v1 tag), raw AAC in ADTS frames, and Ogg pages. Each walks frame by frame or
// page by page from the candidate offset and ends the file behind the last whole frame or page.

#include <cstdint>

#include "carving/stream_analyser.h"

class TMP3StreamAnalyser : public TStreamAnalyser {
public:
    // The fewest consecutive valid frames that make an MPEG audio stream.
    static constexpr int32_t kMinFrames = 100;

    TMP3StreamAnalyser();

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // "ID3" with major version 3 or 4, and the byte 0xFF, at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    // Parses a frame header into the fields below; false when it is no valid header.
    bool parseHeader(const uint8_t b[4]);

    // The frame header parsed last.
    uint8_t version = 0;        // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
    uint8_t layer = 0;          // 0 reserved, 1 layer III, 2 layer II, 3 layer I
    uint8_t protectionBit = 0;
    uint8_t bitRateIndex = 0;
    uint16_t sampleRateIndex = 0;
    uint8_t emphasis = 0;
    uint16_t bitRate = 0;       // kbit/s
    uint32_t sampleRate = 0;    // Hz
    uint8_t padding = 0;
    uint8_t channelMode = 0;
    int32_t frameLength = 0;    // bytes
    int32_t validFrames = 0;

private:
    void dumpHeader() const;
};

class TAACStreamAnalyser : public TStreamAnalyser {
public:
    TAACStreamAnalyser();

    // Registers no signature: tried only when the carver tries every active analyser at every block.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;

    int32_t frameCounter = 0;
};

class TOGGStreamAnalyser : public TStreamAnalyser {
public:
    TOGGStreamAnalyser();

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // "OggS" at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    int32_t pageCounter = 0;
    uint8_t headerType = 0;  // of the last whole page
};
