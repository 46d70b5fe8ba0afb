#pragma once
// Camera RAW formats that are not built on TIFF: Canon CRW (a CIFF heap), Fuji RAF, Minolta MRW and Sigma
// X3F. Each reads its format's fixed header and takes the end from the format's own length fields; only CRW
// searches its end later, in findEnd, once the carver knows where the next file begins.

#include <cstdint>

#include "carving/stream_analyser.h"

class TCRWStreamAnalyser : public TStreamAnalyser {
public:
    // Bytes per pass of the end search; a record table lies at most this far before the file's end.
    static constexpr int32_t kPassSize = 32768;

    TCRWStreamAnalyser();
    ~TCRWStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // Searches the root heap's closing table offset up to the preset stop and ends the file behind it.
    bool findEnd(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    bool searchEnd(TComfortDataStream& stream, TAnalyseResult& result);
};

class TRAFStreamAnalyser : public TStreamAnalyser {
public:
    TRAFStreamAnalyser();
    ~TRAFStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};

class TMRWStreamAnalyser : public TStreamAnalyser {
public:
    TMRWStreamAnalyser();
    ~TMRWStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};

class TX3FStreamAnalyser : public TStreamAnalyser {
public:
    TX3FStreamAnalyser();
    ~TX3FStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};
