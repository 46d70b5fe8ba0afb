/*
 * Pairs the exFAT type with factories that build a TExFATVolume for a disk and a TexFATAnalyser
 * for a recovery.
 */
#include "fs/exfat/register.h"

#include "fs/exfat/exfat_analyser.h"
#include "fs/exfat/exfat_volume.h"

TFileSystemClasses RegisterExFATClasses() {
    // Each call of either lambda builds a new object, and the unique_ptr passes its ownership to
    // the caller.
    return RegisterFileSystemClasses(
        {fsExFAT, [](TDisk* disk, TGeneralParams* params) { return std::make_unique<TExFATVolume>(disk, params); },
         [](TRecovery* recovery) { return std::make_unique<TexFATAnalyser>(recovery); }});
}
