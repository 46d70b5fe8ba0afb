#pragma once
// Copying files and folder trees through the long-path file interface, for the updater's relocation of itself
// and for copying an unpacked package over the product's folder.
//
// A copied file keeps its permission bits (without setuid, setgid, sticky and world write), so programs stay
// runnable. The copy is written beside the destination and then renamed over it: a destination is either the
// old file or the whole new one, and a symbolic link at the destination is replaced, never written through.
// A read-only destination file is not replaced. Folder copies skip names that begin with "." and never
// descend into symbolic links, so a link loop cannot make a copy endless.

#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    kCopyOverwrite = 1,      // replace an existing destination file
    kCopyCreateFolder = 2,   // create the destination's folder with its parents
    kCopyKeepFileTime = 4,   // give the destination the source's modification time
};

// Raises the file stream's error when the source cannot be opened; false when the file was not copied.
bool CopyFileUNC(const std::string& source, const std::string& destination, uint32_t switches);
// Copies what the pattern ("folder\*") finds into the destination folder; with recursive also sub-folders.
// False when anything was not copied (the rest is still copied).
bool CopyFolderUNC(const std::string& sourcePattern, const std::string& destinationFolder, bool recursive,
                   uint32_t switches);
// The first path that names an existing file (a folder does not count); empty when none.
std::string FirstExistingFile(const std::vector<std::string>& paths);
// Sets the last-write time from a DOS date (high word) and time (low word) taken as local time: 0, an error
// number, or -1 when the file cannot be opened for writing.
int SetFileDateUNC(const std::string& path, int32_t dosDateTime);
