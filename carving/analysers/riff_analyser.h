#pragma once
// TRIFFStreamAnalyser: files in the RIFF chunk format and its big-endian twin RIFX (AVI, WAVE, RIFF MIDI,
// Corel drawings, animated cursors, palettes, Director movies, and any other form as a generic RIFF file).
//
// The kind comes from the form type; the end from the RIFF size, confirmed by a walk over the chunks. A walk
// that runs to the end the size gives closes the file there; a walk that meets a chunk it cannot accept
// leaves the end open behind the last chunk header it accepted.

#include "carving/stream_analyser.h"

class TRIFFStreamAnalyser : public TStreamAnalyser {
public:
    TRIFFStreamAnalyser();

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // The end is settled by identify: returns true and changes nothing.
    bool findEnd(TComfortDataStream& stream, TAnalyseResult& result) override;
    // "RIFF" and "RIFX" at offset 0.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};
