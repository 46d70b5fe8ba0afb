#pragma once
// Analysers for media containers that carry their own structure: ASF (WMA, WMV), Flash video, RealAudio and
// RealMedia, Flash movies and MXF. Each confirms the header at the candidate offset and finds the end by a
// length field or by walking the top-level objects.

#include <array>
#include <cstdint>

#include "carving/stream_analyser.h"

class TASFStreamAnalyser : public TStreamAnalyser {
public:
    using Guid = std::array<uint8_t, 16>;

    TASFStreamAnalyser();

    // Header object, data object, then any index objects; the end is behind the last of them.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // The two forms of the header object's GUID at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    // Steps over one object (GUID, 64-bit size of the whole object, data); with required set, the object
    // must have that GUID.
    bool stepObject(TComfortDataStream& stream, const Guid* required);

    int32_t headerKind_ = 0;  // 1 or 2: which form of the header GUID
    Guid guid_{};             // the GUID of the object read last
};

class TFLVStreamAnalyser : public TStreamAnalyser {
public:
    TFLVStreamAnalyser();

    // Walks the tags; the end is the last byte of the last tag whose back pointer fits.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // "FLV" at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    int64_t lastTagEnd_ = 0;  // last byte of the last complete tag, 0 when none
};

class TRMStreamAnalyser : public TStreamAnalyser {
public:
    TRMStreamAnalyser();

    // RealAudio 3 and 4 and RealMedia; the end is the header plus the sizes the file gives.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // ".RMF", and ".ra" followed by FD 00 03 or FD 00 04, at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    int32_t kind_ = 0;         // 1 RealAudio 3, 2 RealAudio 4, 3 RealMedia
    uint32_t headerSize_ = 0;
    uint64_t dataSize_ = 0;    // sum of the chunk sizes (64-bit: several chunks may pass 4 GiB together)
    uint32_t headerCount_ = 0;
    uint8_t chunkId_[4] = {};
};

class TSWFStreamAnalyser : public TStreamAnalyser {
public:
    TSWFStreamAnalyser();

    // "FWS" closes at its length field; "CWS" counts the uncompressed movie there, so its end is open.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // "FWS" and "CWS" at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};

class TMXFStreamAnalyser : public TStreamAnalyser {
public:
    TMXFStreamAnalyser();

    // Walks the KLV triplets from a partition pack; the end is behind the last one.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // The partition pack key prefix 06 0E 2B 34 02 05 01 01 0D 01 02 at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    bool stepKLV(TComfortDataStream& stream);

    int32_t counter_ = 0;      // KLV triplets stepped over
    bool footerFound_ = false; // only logged
    int64_t fileStart_ = 0;
    int64_t lastEnd_ = 0;      // position behind the last KLV triplet stepped over
};
