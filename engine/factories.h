#pragma once
// The volume and analyser factories: they turn a file-system type into a new volume or analyser object.
//
// The engine knows the file-system readers only through these tables. The programs register the real kinds
// at start-up (before any operation starts; the tables take no lock), tests register fakes. Only the types
// that have a volume or analyser class in the engine's design take a registration: volumes for FAT, HFS,
// ISO, NTFS, EXT2/3, OS and ExFAT; analysers for FAT, HFS, ISO, NTFS, EXT2/3 and ExFAT. The signature carver
// (type Raw) is owned by the engine and never built here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine_types.h"

class TAbstractAnalyser;
class TDisk;
class TGeneralParams;
class TRecovery;
class TVolume;
class TVolumeItem;

// Builds a new, unmounted volume of one kind over the disk; the caller owns it. A reader's creator is
//     [](TDisk* disk, TGeneralParams* params) { return std::make_unique<TFATVolume>(disk, params); }
using TVolumeCreator = std::function<std::unique_ptr<TVolume>(TDisk* disk, TGeneralParams* params)>;
// Builds a new analyser of one kind for the engine facade; the caller owns it.
using TAnalyserCreator = std::function<std::unique_ptr<TAbstractAnalyser>(TRecovery* recovery)>;

// Whether the type can have a volume (analyser) class at all.
bool FileSystemTypeTakesVolumeClass(int32_t fsType);
bool FileSystemTypeTakesAnalyserClass(int32_t fsType);

// Installs the creator of a type (an empty creator removes the registration) and returns the one it replaced.
// A type that takes no class is refused with an ERROR line and nothing changes.
TVolumeCreator RegisterVolumeClass(TFileSystemType fsType, TVolumeCreator creator);
TAnalyserCreator RegisterAnalyserClass(TFileSystemType fsType, TAnalyserCreator creator);

// The creators of one file-system kind. A reader's Register<Kind>Classes() (fs/<kind>/register.h) installs its
// own and returns the ones they replaced:
//     TFileSystemClasses RegisterFatClasses() {
//         return RegisterFileSystemClasses(
//             {fsFAT, [](TDisk* d, TGeneralParams* p) { return std::make_unique<TFATVolume>(d, p); },
//              [](TRecovery* r) { return std::make_unique<TFATAnalyser>(r); }});
//     }
struct TFileSystemClasses {
    TFileSystemType type = fsNone;
    TVolumeCreator volume;      // empty: none
    TAnalyserCreator analyser;  // empty: none (always for a type that takes no analyser class)
};
// Installs both creators of the type (an empty one removes that registration; the analyser is left alone
// for a type that takes no analyser class) and returns the ones replaced.
TFileSystemClasses RegisterFileSystemClasses(TFileSystemClasses classes);

// A new, unmounted volume of the type's kind, or null (with a DEBUG warning) for a type without a class.
std::unique_ptr<TVolume> createVolumeInstance(TFileSystemType fsType, TDisk* disk, TGeneralParams* params);
// A new analyser of the type's kind, or null (with a DEBUG warning) for a type without a class.
std::unique_ptr<TAbstractAnalyser> createAnalyserInstance(TFileSystemType fsType, TRecovery* recovery);

// Builds the temporary item of an operating-system drive through which the base item wipe works: an item
// for the file or folder name in the folder path (which ends with a delimiter), with its size and its
// last-write time (Unix seconds).
using TOSVolumeItemCreator = std::function<TVolumeItem*(const std::string& name, int64_t size, bool isContainer,
                                                        TVolume* volume, const std::string& path,
                                                        uint32_t lastWriteTime)>;
// Installs the creator and returns the one it replaced (an empty creator removes it).
TOSVolumeItemCreator RegisterOSVolumeItemClass(TOSVolumeItemCreator creator);
// A new temporary item of an operating-system drive, or null when no class is registered.
TVolumeItem* createOSVolumeItemInstance(const std::string& name, int64_t size, bool isContainer, TVolume* volume,
                                        const std::string& path, uint32_t lastWriteTime);
