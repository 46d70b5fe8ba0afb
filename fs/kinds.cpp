#include "fs/kinds.h"

#include "carving/raw_analyser.h"
#include "fs/iso/register.h"

void RegisterEngineKinds() {
    RegisterRawAnalyser();
    RegisterISOClasses();
}
