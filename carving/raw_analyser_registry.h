#pragma once
// The stream analysers of the signature carver, in registration order.
//
// The carver registers the analysers of this list in ascending id order; an analyser's id is its index in the
// carver and the tie-break of the whole carver: when several analysers fit a block, the lowest id whose
// detection is of an active MIME type wins. Every id has its fixed place in the list; a place whose analyser
// is not built yet stays empty (no factory), and the carver leaves that id unused.

#include <cstdint>
#include <span>
#include <string>

class TRecovery;
class TStreamAnalyser;

// What a factory may need: the bulk analyser's external signature file, the engine for the text analyser.
struct TStreamAnalyserContext {
    std::string extSignatureFile;
    TRecovery* recovery = nullptr;
};

struct TStreamAnalyserSlot {
    uint8_t id;
    const char* className;
    // Builds the analyser; null while the analyser is not built yet.
    TStreamAnalyser* (*create)(const TStreamAnalyserContext& context);
    // Registered only when the engine option EnableTextAnalyser is set at the carver's creation.
    bool onlyWithTextAnalyser = false;
};

// Every slot, ids ascending from 0.
std::span<const TStreamAnalyserSlot> StreamAnalyserSlots();

// The MPEG analyser's id; the carver keeps a reference to it and sets its resync flag at each scan begin.
constexpr uint8_t kMpegAnalyserId = 11;
// Sets the resync flag of the analyser registered at kMpegAnalyserId.
void SetMpegResync(TStreamAnalyser* mpegAnalyser, bool on);
