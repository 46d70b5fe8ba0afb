#include "fs/kinds.h"

#include "carving/raw_analyser.h"
#include "fs/fat/register.h"
#include "fs/os/register.h"

void RegisterEngineKinds() {
    RegisterRawAnalyser();
    RegisterFatClasses();
    RegisterOSClasses();
}
