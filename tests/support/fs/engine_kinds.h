#pragma once
// ScopedEngineKinds: the engine's real kinds (the signature carver and every file-system reader built, through
// RegisterEngineKinds) for as long as the object lives; whatever was registered before (fakes of another
// helper, or nothing) is put back at its end. Kinds that are not built have no registration inside the scope.
//
// Use one per test that scans, mounts or analyses through the facade with the real readers:
//     ScopedEngineKinds kinds;
//     TRecovery facade;  // its carver and every mount and scan now use the real classes

#include <array>

#include "engine/engine_types.h"
#include "engine/factories.h"
#include "engine/raw_analyser_base.h"

class ScopedEngineKinds {
public:
    ScopedEngineKinds();
    ~ScopedEngineKinds();
    ScopedEngineKinds(const ScopedEngineKinds&) = delete;
    ScopedEngineKinds& operator=(const ScopedEngineKinds&) = delete;

private:
    TRawAnalyserCreator carver_;
    std::array<TFileSystemClasses, FileSystemTypeCount> classes_;
    TOSVolumeItemCreator osItem_;
};
