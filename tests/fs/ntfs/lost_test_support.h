#pragma once
// Helpers of the NTFS lost-volume and lost-file tests: disks that hold a fixture volume somewhere without a
// partition table, the damage the tests apply (wiped boot sectors, a wiped $MFT head and mirror), a walk that
// feeds the search block by block as the engine does, and a whole lost-file or lost-volume scan.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "fs/ntfs/lost_search.h"
#include "fs/ntfs/ntfs_analyser.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"

class TNTFSVolume;

constexpr size_t kMiB = size_t{1} << 20;

// before bytes of zeros, the image, after bytes of zeros.
std::vector<uint8_t> PlacedImage(const std::vector<uint8_t>& image, size_t before, size_t after);
// Zeroes the primary boot sector at volumeOfs and its backup behind the volume (total sectors x bytes per
// sector on).
void WipeBootSectors(std::vector<uint8_t>& disk, size_t volumeOfs);
// Zeroes the first count records of the $MFT and the four records of $MFTMirr (where they lie and how large a
// record is, read from the intact volume's boot sector).
void WipeMftHead(std::vector<uint8_t>& disk, size_t volumeOfs, int count);
// Zeroes the record of size bytes at the disk offset.
void WipeRecord(std::vector<uint8_t>& disk, int64_t ofs, uint32_t size = 1024);

// A whole scan with the NTFS analyser alone, every block read.
struct TLostScan : AnalyserScan {
    TLostScan(std::vector<uint8_t> bytes, uint32_t blockSize) : AnalyserScan(std::move(bytes), fsNTFS, blockSize) {}
    // The NTFS volumes the scan handed to the engine, by name.
    std::map<std::string, TNTFSVolume*> volumes();
};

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
