/*
 * Registers the FAT type with the engine, with one creator for its volume on a disk and one for
 * its analyser.
 */
#include "fs/fat/register.h"

#include "fs/fat/fat_analyser.h"
#include "fs/fat/fat_volume.h"

TFileSystemClasses RegisterFatClasses() {
    return RegisterFileSystemClasses(
        {fsFAT, [](TDisk* disk, TGeneralParams* params) { return std::make_unique<TFATVolume>(disk, params); },
         [](TRecovery* recovery) { return std::make_unique<TFATAnalyser>(recovery); }});
}
