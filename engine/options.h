#pragma once
// The engine's option bits (the facade's option set; the parameter objects carry a copy). Bits 0x2,
// 0x100000 and 0x400000 belong to the file-system readers that read them.

#include <cstdint>

enum TRecoveryOption : uint64_t {
    // A lost-volume scan visits only the gaps between partitions.
    QuickLostVolumeScan = 0x1,
    // Rebuilt folder trees drop folders without children.
    RemoveEmptyFolders = 0x4,
    // An existing destination file stays untouched and the new file gets a free numbered name.
    AutoRenameFiles = 0x8,
    // Together with CalcOverAllSizeOnSave: a save that does not fit the destination does not start.
    CheckDiskFullOnSave = 0x10,
    // Every save question is answered "overwrite" without asking.
    AutoOverwriteFiles = 0x40,
    // Block-offset detection runs before the scan.
    BlockOffsetDetection = 0x80,
    // The overall size and count of a selection are computed before it is saved.
    CalcOverAllSizeOnSave = 0x100,
    // Carved files longer than MaxLostFileSize are cut.
    LimitMaxLostFileSize = 0x200,
    // Carved files shorter than MinLostFileSize are lengthened.
    LimitMinLostFileSize = 0x400,
    GrowSkipOnErrors = 0x800,
    AutoAddBadBlocks = 0x1000,
    AutoSkipBadBlocks = 0x2000,
    // An image is not created when the destination's free space (with the file it would replace) is below the
    // disk size. On by default.
    CheckImageFreeSpace = 0x4000,
    EnableTextAnalyser = 0x10000,
    TextKeywordFilter = 0x20000,
    MpegResync = 0x80000,
    SignaturePreselection = 0x800000,
};
