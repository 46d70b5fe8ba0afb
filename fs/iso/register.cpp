/*
 * Registers, under fsISO, creators of TISOVolume from a disk and parameters and of TISOAnalyser
 * from a recovery.
 */
#include "fs/iso/register.h"

#include "fs/iso/iso_analyser.h"
#include "fs/iso/iso_volume.h"

TFileSystemClasses RegisterISOClasses() {
    return RegisterFileSystemClasses(
        {fsISO, [](TDisk* disk, TGeneralParams* params) { return std::make_unique<TISOVolume>(disk, params); },
         [](TRecovery* recovery) { return std::make_unique<TISOAnalyser>(recovery); }});
}
