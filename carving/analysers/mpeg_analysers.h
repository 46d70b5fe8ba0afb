#pragma once
// Analysers for MPEG system streams.
//
// TMPEGStreamAnalyser carves MPEG-1 and MPEG-2 program streams: it walks pack headers (with their stuffing),
// system headers and PES packets up to the program end code, or up to the first bytes that are no start code
// and are not followed by a pack within the resync distance.
//
// TM2TSStreamAnalyser carves AVCHD transport streams of 192-byte packets (a 4-byte arrival time stamp in front
// of each 188-byte transport packet) whose program map carries the "HDMV" registration. Its end is always a
// minimum: the packet walk gives a lower bound and the file runs to the next detected file start.

#include "carving/stream_analyser.h"

class TMPEGStreamAnalyser : public TStreamAnalyser {
public:
    TMPEGStreamAnalyser();

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // The end is settled by identify: returns true and changes nothing.
    bool findEnd(TComfortDataStream& stream, TAnalyseResult& result) override;
    // 00 00 01 BA at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    // Set by the carver at every scan start: bridge up to 64 KiB of damage between two packs instead of 32
    // bytes.
    uint8_t resync = 0;
};

class TM2TSStreamAnalyser : public TStreamAnalyser {
public:
    TM2TSStreamAnalyser();

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // "G@" at offset 4.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};
