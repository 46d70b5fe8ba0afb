#include "fs/kinds.h"

#include "carving/raw_analyser.h"
#include "fs/ext2/register.h"
#include "fs/fat/register.h"
#include "fs/hfs/register.h"
#include "fs/iso/register.h"
#include "fs/ntfs/register.h"
#include "fs/os/register.h"

void RegisterEngineKinds() {
    RegisterRawAnalyser();
    RegisterFatClasses();
    RegisterEXT2Classes();
    RegisterISOClasses();
    RegisterHFSClasses();
    RegisterNTFSClasses();
    RegisterOSClasses();
}
