#pragma once
// The deleted-file scan as the front end starts it for "everything": the raw file-system type alone, every
// disk block read and handed to the carver, every file type active. The benchmarks share it.

#include "carving/raw_analyser.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"

inline void PrepareDeletedFileScan(TRecovery& rec) {
    rec.scanType = scanDeletedFiles;
    rec.enabledFileSystems = 1u << fsRaw;
    rec.scanParams->usedBlockMode = 1;
    static_cast<TRawAnalyser*>(rec.rawAnalyser.get())->setMimeFilter("*");
}
