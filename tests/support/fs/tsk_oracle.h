#pragma once
// The Sleuth Kit as an independent reader of a file-system image: its listing (fls -r -p) and each file's data
// (icat) as a TFileSet (file_set.h), to compare with what a reader of ours found. The tools are looked up on
// PATH; call QV_REQUIRE_TOOL("fls") and QV_REQUIRE_TOOL("icat") first.

#include <cstdint>
#include <string>

#include "tests/support/fs/file_set.h"

struct TskOptions {
    // Where the file system starts in the image, in 512-byte sectors (fls -o).
    int64_t offsetSectors = 0;
    // The virtual entries of the tools ($MBR, $FAT1, $OrphanFiles, ...) and what lies below them are left out.
    bool includeVirtual = false;
};

// The files of the image. A run of a tool that fails adds a record with the path "tool failed: ..." so that
// the comparison shows it.
TFileSet TskFileSet(const std::string& image, const TskOptions& options = {});
