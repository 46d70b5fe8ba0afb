// The scan loop's own cost per scan-engine block, over a memory disk of 512-byte blocks with one analyser that
// does nothing.
//
// - ReadEveryBlock: the front end's road (skip mode 1, the carver alone): every block is read through the read
//   cache and handed to the analyser. In the same run a plain sequential pass reads the same disk through a
//   read cache of the same size, one getOfsData per block; "loop ns/block" and "loop instr/block" are the
//   scan's figures minus that pass's, i.e. what the loop adds to reading.
// - SkipEveryBlock: skip mode 0 with an analyser that declines every block: nothing is read, all that is left
//   is the loop's own bookkeeping (asking the volume and the analyser, progress pacing, the advance).
// Instruction counts are user-space instructions retired, when the machine's counters can be read; where they
// cannot, callgrind gives them (divide by the 131072 blocks of one pass), with this command on one line:
//   valgrind --tool=callgrind --toggle-collect='TRecovery::doScan()' --toggle-collect='*PlainRead*'
//     build/bench/bench/bench_scan --benchmark_filter=ReadEveryBlock --benchmark_min_time=0.000001

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/instruction_counter.h"
#include "disk/cached_disk.h"
#include "engine/params.h"
#include "engine/raw_analyser_base.h"
#include "engine/recovery.h"
#include "foundation/data_block.h"
#include "foundation/os_environment.h"
#include "tests/support/memory_disk.h"

namespace {

constexpr int64_t kBlocks = 131072;  // 64 MiB
constexpr uint32_t kBlockSize = 512;

// The analyser that does nothing: it wants every block (or none) and looks at nothing.
class IdleAnalyser : public TRawAnalyserBase {
public:
    IdleAnalyser(TRecovery* recovery, bool declineAll) : TRawAnalyserBase(recovery, "IdleAnalyser"), declineAll(declineAll) {}
    void setMimeFilter(const std::string&) override {}
    void scanBegin() override {}
    void scan() override { benchmark::DoNotOptimize(recovery->dataBlock.get()); }
    void scanEnd() override {}
    int32_t getPreferredAnalyseSize() override { return static_cast<int32_t>(kBlockSize); }
    bool canSkipAllocationBlock(bool, int64_t) override { return declineAll; }
    bool declineAll;
};

// The facade's temporary and save folders inside a folder of the bench's own.
class BenchFolders {
public:
    BenchFolders() {
        char pattern[] = "/tmp/qv_scan_bench_XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        SetDataWritePathTemplate(dwptTempData, root_ + "/temp/");
        SetDataWritePathTemplate(dwptSave, root_ + "/save/");
    }
    ~BenchFolders() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

TMemoryDisk& Medium() {
    static TMemoryDisk* medium = [] {
        auto* m = new TMemoryDisk(kBlocks, kBlockSize);
        m->setDiskType(dtUnknown);
        return m;
    }();
    return *medium;
}

struct Facade {
    explicit Facade(bool declineAll) {
        recovery.rawAnalyser.reset(new IdleAnalyser(&recovery, declineAll));
        recovery.setDisk(&Medium());
        recovery.enabledFileSystems = 0x40;
        recovery.scanType = scanDeletedFiles;
        recovery.scanParams->usedBlockMode = declineAll ? 0 : 1;
    }
    ~Facade() { recovery.setDisk(nullptr); }
    BenchFolders folders;
    TRecovery recovery;
};

// One pass over the disk the way the scan reads it, without the scan: one view per block.
[[gnu::noinline]] void PlainRead(TCachedDisk& cache, TDataBlock& chunk) {
    cache.invalidate();
    for (int64_t ofs = 0; ofs < kBlocks * kBlockSize; ofs += kBlockSize) {
        cache.getOfsData(kBlockSize, chunk, ofs);
        benchmark::DoNotOptimize(chunk.memory());
    }
}

double NowNs() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void BM_ScanLoop_ReadEveryBlock(benchmark::State& state) {
    Facade f(false);
    const TRecovery::TCacheSizes& sizes = f.recovery.cacheSizes[dtUnknown];
    TCachedDisk cache(&Medium(), sizes.cacheSize, sizes.readAheadSize);
    cache.open(false);
    TDataBlock chunk;
    InstructionCounter counter;
    double readNs = 0, scanNs = 0;
    double readInstr = 0, scanInstr = 0;
    for (auto _ : state) {
        double t0 = NowNs();
        counter.start();
        PlainRead(cache, chunk);
        readInstr += static_cast<double>(counter.stop());
        double t1 = NowNs();
        counter.start();
        f.recovery.doScan();
        scanInstr += static_cast<double>(counter.stop());
        double t2 = NowNs();
        readNs += t1 - t0;
        scanNs += t2 - t1;
    }
    cache.close();
    const double blocks = static_cast<double>(state.iterations()) * kBlocks;
    state.counters["scan ns/block"] = scanNs / blocks;
    state.counters["read ns/block"] = readNs / blocks;
    state.counters["loop ns/block"] = (scanNs - readNs) / blocks;
    state.counters["scan/read"] = scanNs / readNs;
    if (counter.available()) {
        state.counters["scan instr/block"] = scanInstr / blocks;
        state.counters["read instr/block"] = readInstr / blocks;
        state.counters["loop instr/block"] = (scanInstr - readInstr) / blocks;
    }
}

void BM_ScanLoop_SkipEveryBlock(benchmark::State& state) {
    Facade f(true);
    InstructionCounter counter;
    double ns = 0, instr = 0;
    for (auto _ : state) {
        double t0 = NowNs();
        counter.start();
        f.recovery.doScan();
        instr += static_cast<double>(counter.stop());
        ns += NowNs() - t0;
    }
    const double blocks = static_cast<double>(state.iterations()) * kBlocks;
    state.counters["loop ns/block"] = ns / blocks;
    if (counter.available()) state.counters["loop instr/block"] = instr / blocks;
}

BENCHMARK(BM_ScanLoop_ReadEveryBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLoop_SkipEveryBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
