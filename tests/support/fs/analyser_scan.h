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
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_types.h"
#include "engine/recovery.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"

class TPartition;
class TVolume;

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
    // The first volume of that name that the scans registered (a rebuilt volume's), or null.
    TVolume* volumeNamed(const std::string& name);

    ManualDispatcher dispatcher;
    ScopedEngineKinds kinds;
    std::unique_ptr<TMemoryDisk> disk;
    TRecovery rec;
    // The analysers that take part: bit 1 << type (the constructor's type alone unless a test sets more).
    uint32_t types;
};

// The file-system types whose analysers make a lost-file scan.
uint32_t LostFileScanTypes();

// What the last scan found, as text for comparing two scans: every volume registered (its name and disk
// offset) with every item below its root, folders loaded to a depth of 8 (path, flags, size, first data block,
// entry offset), the items below the scan's root outside those volumes (a deleted-file scan's, the carved files),
// every partition of the disk, and the files and folders counted.
std::string ScanOutcomeText(AnalyserScan& scan);

// How the scans of FullAndQuietScans run: the scan type, the disk's block size, and whether the signature carver
// runs ahead of the readers (the facade's real carver, first in the list as in the program's scans).
struct PassOverScan {
    TScanType scanType = scanLostFiles;
    uint32_t blockSize = 512;
    bool carver = false;
};

// What one scan found (ScanOutcomeText) and what it handed the readers' analysers: chunks (every hand-over) and
// the offsets of those chunks (without the carver, the chunks the scan read).
struct ScanOutcome {
    std::string text;
    int64_t chunksHanded = 0;
    int64_t chunkOffsetsHanded = 0;
};

// Two scans of the bytes by the analysers of the types (bit 1 << type) on fresh facades: one that hands every
// chunk to every analyser, then one that passes over the blocks the analysers say they would pass over. Their
// outcomes, in that order.
std::pair<ScanOutcome, ScanOutcome> FullAndQuietScans(const std::vector<uint8_t>& bytes, uint32_t types,
                                                      const PassOverScan& how = {});

// For the image as it is and behind each run of random blocks (BehindRandomBlocks) in prefixes (with the carver,
// behind carvable files too: BehindCarvableFiles), and for the analysers of the type alone and of every
// lost-file type together: the scan that passes over blocks finds what the scan of every chunk finds, that is
// something (a volume, a partition or a file counted), and it handed the readers fewer chunks than the scan of
// every chunk (the reader alone without the carver: it also read fewer).
void ExpectBlocksPassedOverChangeNothing(const std::vector<uint8_t>& image, TFileSystemType type,
                                         std::initializer_list<int> prefixes, const PassOverScan& how = {});

// The bytes behind files that the carver carves whole (a JPEG and a PNG of the carving fixtures, each from a
// block's start): the scan skips from their first block to the block behind their last byte.
std::vector<uint8_t> BehindCarvableFiles(const std::vector<uint8_t>& bytes);

// The bytes behind a run of blocks of pseudo-random bytes (the same for a seed): the structures of an image
// moved to other places among the cache's lines, behind foreign bytes.
std::vector<uint8_t> BehindRandomBlocks(const std::vector<uint8_t>& bytes, int blocks, uint32_t seed = 1);
