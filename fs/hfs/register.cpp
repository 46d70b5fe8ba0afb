/*
 * Registers, under fsHFS, lambdas making a THFSVolume per disk and a THFSAnalyser per recovery;
 * returns RegisterFileSystemClasses' result.
 */
#include "fs/hfs/register.h"

#include "fs/hfs/hfs_analyser.h"
#include "fs/hfs/hfs_volume.h"

TFileSystemClasses RegisterHFSClasses() {
    return RegisterFileSystemClasses(
        {fsHFS, [](TDisk* disk, TGeneralParams* params) { return std::make_unique<THFSVolume>(disk, params); },
         [](TRecovery* recovery) { return std::make_unique<THFSAnalyser>(recovery); }});
}
