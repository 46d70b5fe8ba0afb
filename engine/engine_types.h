#pragma once
// The engine's numbering of scan kinds and file-system types, their names, and the fixed lists of
// file-system types: the order in which automatic mounting tries the volume kinds, and the analysers that
// take part in each kind of scan.

#include <array>
#include <cstdint>

enum TScanType : int32_t {
    scanBrowse = 0,
    scanDeletedFiles = 1,
    scanLostFiles = 2,
    scanLostVolumes = 3,
    scanWipe = 4,
    scanDiskDiags = 5,
    scanDiskTools = 6,
};

// The file-system types. A 32-bit set indexed by these numbers says which types take part in scans.
enum TFileSystemType : int32_t {
    fsFAT = 0,
    fsHFS = 1,
    fsISO = 2,
    fsUDF = 3,
    fsNTFS = 4,
    fsEXT2 = 5,
    fsRaw = 6,
    fsFoo = 7,
    fsXFS = 8,
    fsReiser = 9,
    fsOS = 10,
    fsExFAT = 11,
    fsNone = 12,
};

constexpr int32_t FileSystemTypeCount = 13;

// "scanBrowse" ... "scanDiskTools"; "?" for a value outside the table.
const char* ScanTypeName(int32_t scanType);
// "FAT", "HFS", "ISO", "UDF", "NTFS", "EXT2/3", "Raw", "Foo", "XFS", "Reiser", "OS", "ExFAT", "None";
// "?" for a value outside the table.
const char* FileSystemTypeName(int32_t fsType);

// The order in which automatic mounting tries the volume kinds.
inline constexpr std::array<TFileSystemType, 7> AutoMountOrder = {fsExFAT, fsFAT, fsUDF, fsNTFS,
                                                                  fsEXT2,  fsISO, fsHFS};
// The analysers of a deleted-file scan, in list order.
inline constexpr std::array<TFileSystemType, 5> DeletedFilesScanAnalysers = {fsNTFS, fsEXT2, fsFAT, fsExFAT,
                                                                             fsFoo};
// The analysers of every other kind of scan, in list order.
inline constexpr std::array<TFileSystemType, 8> OtherScanAnalysers = {fsISO, fsUDF,   fsNTFS, fsEXT2,
                                                                      fsFAT, fsExFAT, fsHFS,  fsFoo};

// True when a's address is below b's (compared unsigned).
bool lessThanPointer(const void* a, const void* b);
