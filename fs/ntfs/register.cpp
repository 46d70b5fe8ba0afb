/*
 * Hands the engine's factories, for fsNTFS, a creator of a TNTFSVolume per disk and of a
 * TNTFSAnalyser per recovery.
 */
#include "fs/ntfs/register.h"

#include "fs/ntfs/ntfs_analyser.h"
#include "fs/ntfs/ntfs_volume.h"

TFileSystemClasses RegisterNTFSClasses() {
    return RegisterFileSystemClasses(
        {fsNTFS, [](TDisk* disk, TGeneralParams* params) { return std::make_unique<TNTFSVolume>(disk, params); },
         [](TRecovery* recovery) { return std::make_unique<TNTFSAnalyser>(recovery); }});
}
