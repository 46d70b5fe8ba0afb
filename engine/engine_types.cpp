/*
 * Maps scan-kind and file-system-type numbers to their display names, giving "?" for any number
 * outside the tables, and orders pointers by address.
 */
#include "engine/engine_types.h"

#include <functional>

namespace {

constexpr const char* ScanTypeNames[] = {"scanBrowse",    "scanDeletedFiles", "scanLostFiles", "scanLostVolumes",
                                         "scanWipe",      "scanDiskDiags",    "scanDiskTools"};

constexpr const char* FileSystemTypeNames[FileSystemTypeCount] = {
    "FAT", "HFS", "ISO", "UDF", "NTFS", "EXT2/3", "Raw", "Foo", "XFS", "Reiser", "OS", "ExFAT", "None"};

}  // namespace

const char* ScanTypeName(int32_t scanType) {
    // std::size follows the table, so this bound needs no separate count.
    if (scanType < 0 || scanType >= static_cast<int32_t>(std::size(ScanTypeNames))) return "?";
    return ScanTypeNames[scanType];
}

const char* FileSystemTypeName(int32_t fsType) {
    if (fsType < 0 || fsType >= FileSystemTypeCount) return "?";
    return FileSystemTypeNames[fsType];
}

// std::less gives a total order even for pointers into unrelated objects, where plain < leaves the
// result unspecified.
bool lessThanPointer(const void* a, const void* b) { return std::less<const void*>()(a, b); }
