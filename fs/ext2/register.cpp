/*
 * Binds the EXT2/3 file-system type to factories that make a TEXT2Volume for a disk and a
 * TEXT2Analyser for a recovery.
 */
#include "fs/ext2/register.h"

#include "fs/ext2/ext2_analyser.h"
#include "fs/ext2/ext2_volume.h"

TFileSystemClasses RegisterEXT2Classes() {
    return RegisterFileSystemClasses(
        {fsEXT2, [](TDisk* disk, TGeneralParams* params) { return std::make_unique<TEXT2Volume>(disk, params); },
         [](TRecovery* recovery) { return std::make_unique<TEXT2Analyser>(recovery); }});
}
