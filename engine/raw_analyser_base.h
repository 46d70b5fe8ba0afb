#pragma once
// TRawAnalyserBase: what the engine itself knows of the signature carver. The carver lives above the
// engine and derives from this class; the program registers its creator at start-up (tests register a
// fake), and every engine facade creates its one carver through that creator. Without a registration a
// facade has no carver and its scans run without one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/abstract_analyser.h"

class TRawAnalyserBase : public TAbstractAnalyser {
public:
    explicit TRawAnalyserBase(TRecovery* recovery, const char* className = "TRawAnalyserBase")
        : TAbstractAnalyser(recovery, className) {}

    // Restricts the carved files to the MIME types that the wildcard expression matches.
    virtual void setMimeFilter(const std::string& filter) = 0;

    // 1: the signature matcher chooses the candidates of a block; 0: every active analyser is tried.
    uint8_t sigPreselection = 1;
};

// Builds the facade's carver; the facade owns it.
using TRawAnalyserCreator = std::function<std::unique_ptr<TRawAnalyserBase>(TRecovery* recovery)>;

// Installs the creator of the carver (an empty one removes it) and returns the one it replaced.
TRawAnalyserCreator RegisterRawAnalyserClass(TRawAnalyserCreator creator);
// A new carver for the facade, or null (with a WARNING line) when none is registered.
std::unique_ptr<TRawAnalyserBase> createRawAnalyserInstance(TRecovery* recovery);
