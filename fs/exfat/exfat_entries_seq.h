#pragma once
// TDirEntriesSeq: a run of exFAT directory entries that the analyser found somewhere on the disk, kept until the
// end of the scan, when its entry sets become items below the rebuilt volume's root or its "OrphanedFolders". It
// starts at its first valid entry set (or at a root directory's metadata entries); entryCount entries from there
// (32 bytes each) are its own.
// TContainerInfo: a folder that such a run holds (its first cluster, the disk offset of its file entry, its length
// and whether its clusters follow each other and whether its entry is deleted).
// TFileSpan: a live file (not a folder) that such a run holds: its first cluster, its length and whether its
// clusters follow each other. Where the heap lies, no file's clusters hold a run of the same volume.

#include <cstdint>
#include <vector>

struct TContainerInfo {
    uint32_t cluster = 0;
    int64_t entryOfs = 0;
    int64_t dataLength = 0;
    bool contiguous = false;
    bool deleted = false;
};

struct TFileSpan {
    uint32_t cluster = 0;
    bool contiguous = false;
    int64_t dataLength = 0;
};

class TDirEntriesSeq {
public:
    // It holds the metadata entries of a root directory.
    static constexpr uint32_t flagRoot = 1;
    // The walks of folders that runs of the same volume name read its entry sets: those folders list them.
    static constexpr uint32_t flagBelowFolder = 4;
    // Its entry sets were added to the tree.
    static constexpr uint32_t flagPlaced = 8;
    // It lies in a folder where the mounted volume's geometry puts it: it belongs to that volume.
    static constexpr uint32_t flagMounted = 16;

    void clear() {
        startOfs = endOfs = 0;
        entryCount = setCount = 0;
        flags = 0;
        containers.clear();
        files.clear();
    }

    int64_t startOfs = 0;
    int64_t endOfs = 0;
    int32_t entryCount = 0;
    int32_t setCount = 0;
    uint32_t flags = 0;
    std::vector<TContainerInfo> containers;
    std::vector<TFileSpan> files;
};
