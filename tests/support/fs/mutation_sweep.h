#pragma once
// The mutation sweep: damaged copies of real images, each put through the engine the way a user's disk is, in
// a child process of its own, so that one that never ends is stopped at a time limit (of the processor time it
// used, so that a busy machine makes no copy a fault) and reported, and one that
// crashes or makes a sanitizer report (the build's ASan and UBSan stop the child) is reported by its seed.
//
// For every image and seed the sweep makes one damaged copy (MakeDamagedCopy: bytes changed, a field set to
// an edge value, zeroed runs; in the image's first blocks or in a metadata area that the reader names) and
// runs ExerciseCopy over it in a forked child:
//   - the copy becomes a memory disk; its partition table is read;
//   - the whole disk and each partition found (up to maxPartitions) is set as the facade's disk, mounted by
//     automatic mounting, its tree listed to listDepth folders (addChildren) and every file listed read to its
//     end (readFileAt, at most maxFileRead bytes); then a deleted-file scan runs with every file-system type
//     and the carver enabled, and its tree is listed and read the same way; with lostScans a lost-volume and a
//     lost-file scan follow (for analysers that only work there), and every lost partition found is mounted,
//     listed and read too.
// A copy passes when the child ends by itself within timeLimit, with status 0: no exception left an item call
// or a facade operation (the front end's tree model calls addChildren and expects none), no sanitizer report,
// and no leak (where the build has LeakSanitizer).
//
// The kinds used are whatever the test has registered when it calls the sweep (ScopedEngineKinds, fakes):
//     ScopedEngineKinds kinds;
//     ExpectNoSweepFaults(RunMutationSweep({FatSweepImage("fat12.img")}, {.seeds = 300}));
// A fault names image, seed and damage; ExerciseCopy(MakeDamagedCopy(image, seed, options).bytes, ...) runs
// that one copy again in the test's own process, under a debugger if need be.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A byte range of an image.
struct ByteArea {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct SweepImage {
    std::string name;            // for the reports
    std::vector<uint8_t> bytes;  // the intact image
    // The areas the reader reads its structures from (boot sectors, FATs, MFT, directories, catalog, the
    // partition tables): half of the copies are damaged there when any are named.
    std::vector<ByteArea> metadata;
    uint32_t blockSize = 512;
};

struct SweepOptions {
    uint32_t firstSeed = 1;
    uint32_t seeds = 200;           // copies per image: firstSeed, firstSeed + 1, ...
    uint64_t headBytes = 65536;     // the "first blocks" that the other half of the copies damage
    int listDepth = 3;              // folders below a volume's root
    uint64_t maxFileRead = 16 << 20;  // bytes read of one file at most
    int maxPartitions = 8;
    bool deletedFileScan = true;
    // Also a lost-volume scan and a lost-file scan (every file-system type, the carver off), each tree listed
    // and read; every lost partition the scan found is then mounted, listed and read like a partition.
    bool lostScans = false;
    std::chrono::milliseconds timeLimit{30000};  // per copy, in the child's processor time
};

struct SweepFault {
    std::string image;
    uint32_t seed = 0;
    std::string damage;  // what the copy changed
    std::string what;    // "did not end within 30000 ms of processor time", "ended by signal 6", ...
};

struct SweepResult {
    uint32_t copies = 0;
    std::vector<SweepFault> faults;
    double slowestSeconds = 0;  // the slowest copy that ended by itself
};

struct DamagedCopy {
    std::vector<uint8_t> bytes;
    std::string damage;  // "head: 3 bytes at 0x1c2 0x1c6 0x1f0; metadata: zeroed 0x4000+512", ...
};

// The damaged copy of seed (the same for the same image name, bytes, areas and seed).
DamagedCopy MakeDamagedCopy(const SweepImage& image, uint32_t seed, const SweepOptions& options);

// The engine's road over one copy, in this process (the sweep's child runs it). Exceptions pass through.
void ExerciseCopy(std::vector<uint8_t> bytes, uint32_t blockSize, const SweepOptions& options);

// Every copy of every image, one child each, one after the other.
SweepResult RunMutationSweep(const std::vector<SweepImage>& images, const SweepOptions& options = {});

// One test failure per fault, with its image, seed and damage.
void ExpectNoSweepFaults(const SweepResult& result);
