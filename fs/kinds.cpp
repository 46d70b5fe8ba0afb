#include "fs/kinds.h"

#include "carving/raw_analyser.h"

void RegisterEngineKinds() {
    RegisterRawAnalyser();
}
