#include "fs/kinds.h"

#include "carving/raw_analyser.h"
#include "fs/ext2/register.h"
#include "fs/iso/register.h"

void RegisterEngineKinds() {
    RegisterRawAnalyser();
    RegisterEXT2Classes();
    RegisterISOClasses();
}
