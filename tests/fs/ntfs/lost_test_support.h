#pragma once
// Helpers of the NTFS lost-volume and lost-file tests: disks that hold a fixture volume somewhere without a
// partition table, the damage the tests apply (wiped boot sectors, a wiped $MFT head and mirror), and a walk
// that feeds the search block by block as the engine does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "fs/ntfs/lost_search.h"
#include "fs/ntfs/ntfs_analyser.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"

constexpr size_t kMiB = size_t{1} << 20;

// before bytes of zeros, the image, after bytes of zeros.
std::vector<uint8_t> PlacedImage(const std::vector<uint8_t>& image, size_t before, size_t after);
// Zeroes the primary boot sector at volumeOfs and its backup behind the volume (total sectors x 512 bytes
// on).
void WipeBootSectors(std::vector<uint8_t>& disk, size_t volumeOfs);
// Zeroes the first count records of the $MFT (read from the intact volume's boot sector) and the four records
// of $MFTMirr.
void WipeMftHead(std::vector<uint8_t>& disk, size_t volumeOfs, int count);
// Zeroes the 1 KiB record at the disk offset.
void WipeRecord(std::vector<uint8_t>& disk, int64_t ofs);

// A facade over a memory disk and a lost-file search that the test walks over the disk itself (one 512-byte
// step per disk block, with 8 KiB of the disk in the working buffer), then ends piece by piece or at once.
struct TLostWalk {
    explicit TLostWalk(std::vector<uint8_t> bytes);
    ~TLostWalk();
    void walk();

    ManualDispatcher dispatcher;
    std::unique_ptr<TMemoryDisk> disk;
    TRecovery rec;
    TNTFSAnalyser analyser{&rec};
    std::unique_ptr<TNTFSLostSearch> search;
};

// Whether a record of the tables still holds an $INDEX_ALLOCATION body.
bool AnyIndexBodyLoaded(const TRecordPools& pools);
