/*
 * Calls each reader's registration in a fixed order and drops the creators those calls return. The
 * boot-sector probe is set last, after every kind it can mount is installed.
 */
#include "fs/kinds.h"

#include "carving/raw_analyser.h"
#include "disk/partition_table_parser.h"
#include "engine/recovery_mounter.h"
#include "fs/exfat/register.h"
#include "fs/ext2/register.h"
#include "fs/fat/register.h"
#include "fs/hfs/register.h"
#include "fs/iso/register.h"
#include "fs/ntfs/register.h"
#include "fs/os/register.h"

void RegisterEngineKinds() {
    RegisterRawAnalyser();
    RegisterExFATClasses();
    RegisterFatClasses();
    RegisterEXT2Classes();
    RegisterISOClasses();
    RegisterHFSClasses();
    RegisterNTFSClasses();
    RegisterOSClasses();
    SetBootSectorProbe(AutomountProbe);
}
