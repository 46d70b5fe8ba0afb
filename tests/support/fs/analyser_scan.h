#pragma once
// AnalyserScan: the facade with the engine's real kinds over a memory disk, scanning on the test's thread with
// the analysers of one file-system type alone (no carver), every block read (used-block mode 1). For the
// analyser tests of each reader:
//
//     AnalyserScan scan(diskBytes, fsHFS);
//     scan.run(scanLostVolumes);
//     for (TPartition* p : scan.partitions()) ...
//     scan.run(scanLostFiles);    // scan.rec.volumes holds the volumes found, each with its root item

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_types.h"
#include "engine/recovery.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"

class TPartition;

class AnalyserScan {
public:
    AnalyserScan(std::vector<uint8_t> bytes, TFileSystemType type, uint32_t blockSize = 512);
    ~AnalyserScan();
    AnalyserScan(const AnalyserScan&) = delete;
    AnalyserScan& operator=(const AnalyserScan&) = delete;

    // One scan of the whole disk with the type's analyser.
    void run(TScanType scanType, int32_t usedBlockMode = 1);
    // The partitions the disk holds (lost ones found by a scan among them).
    std::vector<TPartition*> partitions();

    ManualDispatcher dispatcher;
    ScopedEngineKinds kinds;
    std::unique_ptr<TMemoryDisk> disk;
    TRecovery rec;

private:
    TFileSystemType type_;
};
