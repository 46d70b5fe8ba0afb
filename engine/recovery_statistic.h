#pragma once
// TRecoveryStatistic: what a scan found. The scan clears it when it starts and logs it when it ends; the
// engine's found-object counter adds to it for every object an analyser reports.

#include <cstdint>

#include "foundation/base_object.h"

class TRecoveryStatistic : public TBaseObject {
public:
    TRecoveryStatistic() : TBaseObject("TRecoveryStatistic") {}

    // All counters 0.
    void clear();
    // Counts an object that an analyser reported, by its class: a volume item as a file or a folder, a disk, a
    // volume, and the records of the file-system readers (engine/found_record.h: a TFoundFolderRecord as a
    // folder, a TFoundFileRecord as a file). False when it counted nowhere (an object of another class, or
    // null).
    bool countFoundObject(const TBaseObject* found);
    // Five INFO lines, one per counter.
    void dump() const;

    uint64_t TotalFilesFound = 0;
    // Also the directory structures that the readers collect (directories, index blocks, inodes).
    uint64_t TotalFoldersFound = 0;
    uint64_t TotalVolumesFound = 0;
    // The lost partitions that the analysers create.
    uint64_t TotalDisksFound = 0;
    // Nothing in the engine adds to it.
    uint64_t TotalBytesFound = 0;
};
