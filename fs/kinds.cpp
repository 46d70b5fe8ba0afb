#include "fs/kinds.h"

#include "carving/raw_analyser.h"
#include "fs/hfs/register.h"

void RegisterEngineKinds() {
    RegisterRawAnalyser();
    RegisterHFSClasses();
}
