#include "tests/support/fs/analyser_scan.h"

#include "disk/partition.h"
#include "engine/params.h"

AnalyserScan::AnalyserScan(std::vector<uint8_t> bytes, TFileSystemType type, uint32_t blockSize)
    : disk(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)), type_(type) {
    rec.setDisk(disk.get());
}

AnalyserScan::~AnalyserScan() { rec.setDisk(nullptr); }

void AnalyserScan::run(TScanType scanType, int32_t usedBlockMode) {
    rec.scanType = scanType;
    rec.enabledFileSystems = 1u << type_;
    rec.scanParams->usedBlockMode = usedBlockMode;
    rec.doScan();
}

std::vector<TPartition*> AnalyserScan::partitions() {
    std::vector<TPartition*> out;
    for (int32_t i = 0; i < disk->getPartitionCount(); ++i)
        out.push_back(dynamic_cast<TPartition*>(disk->getPartition(i)));
    return out;
}
