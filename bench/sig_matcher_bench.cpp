// The signature matcher over the blocks a scan meets: zero-filled and erased (0xFF) blocks, random data, and
// crafted blocks that carry a signature whole or with its last byte changed (the costliest near miss), and the
// heads of the real files among the carving fixtures. Every
// figure is per block of 600 bytes, the carver's look-ahead: "ns/block" (time) and "instr/block" (retired
// user-space instructions, when the machine's counters can be read).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "bench/instruction_counter.h"
#include "bench/signature_set.h"
#include "carving/sig_matcher.h"

namespace {

constexpr uint32_t kLookAhead = 600;

const TSigMatcher& FullMatcher() {
    static TSigMatcher* matcher = [] {
        auto* m = new TSigMatcher(kLookAhead);
        RegisterAll(*m, FullSignatureSet());
        m->build();
        std::printf("full signature set: %d signatures, %d anchor offsets\n", m->signatureCount(),
                    m->anchorOffsetCount());
        return m;
    }();
    return *matcher;
}

std::vector<std::vector<uint8_t>> RandomBlocks(int n) {
    std::mt19937 rng(12345);
    std::vector<std::vector<uint8_t>> blocks(n, std::vector<uint8_t>(kLookAhead));
    for (auto& b : blocks)
        for (auto& byte : b) byte = static_cast<uint8_t>(rng());
    return blocks;
}

// Two blocks per signature over random data: the signature whole, and with the last byte of its last part
// flipped.
std::vector<std::vector<uint8_t>> CraftedBlocks() {
    auto sigs = FullSignatureSet();
    auto blocks = RandomBlocks(static_cast<int>(sigs.size() * 2));
    for (size_t i = 0; i < sigs.size(); ++i) {
        for (int variant = 0; variant < 2; ++variant) {
            auto& b = blocks[i * 2 + variant];
            const auto& s = sigs[i];
            for (size_t k = 0; k < s.parts.size(); ++k)
                std::memcpy(b.data() + s.offsets[k], s.parts[k].data(), s.parts[k].size());
            if (variant == 1) b[s.offsets.back() + s.parts.back().size() - 1] ^= 0x01;
        }
    }
    return blocks;
}

// The first 600 bytes of every carving fixture file (real files made by real tools), zero-padded.
std::vector<std::vector<uint8_t>> FixtureHeads() {
    std::vector<std::vector<uint8_t>> blocks;
    const std::filesystem::path root = std::filesystem::path(QV_SOURCE_DIR) / "tests/fixtures/carving";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const auto ext = it->path().extension();
        if (ext == ".sh" || ext == ".py" || ext == ".md" || ext == ".txt" || ext == ".tsv") continue;
        std::vector<uint8_t> b(kLookAhead, 0);
        std::ifstream in(it->path(), std::ios::binary);
        in.read(reinterpret_cast<char*>(b.data()), kLookAhead);
        blocks.push_back(std::move(b));
    }
    if (blocks.empty()) blocks.emplace_back(kLookAhead, 0);
    return blocks;
}

void RunOver(benchmark::State& state, const std::vector<std::vector<uint8_t>>& blocks) {
    const TSigMatcher& m = FullMatcher();
    InstructionCounter counter;
    TByteSet result;
    size_t i = 0;
    int64_t candidates = 0;
    counter.start();
    for (auto _ : state) {
        m.match(blocks[i].data(), result);
        benchmark::DoNotOptimize(result);
        candidates += !result.empty();
        if (++i == blocks.size()) i = 0;
    }
    uint64_t instructions = counter.stop();
    const double n = static_cast<double>(state.iterations());
    state.counters["ns/block"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (counter.available()) state.counters["instr/block"] = static_cast<double>(instructions) / n;
    state.counters["with candidate %"] = 100.0 * static_cast<double>(candidates) / n;
}

void BM_ZeroBlock(benchmark::State& state) { RunOver(state, {std::vector<uint8_t>(kLookAhead, 0)}); }
void BM_ErasedBlock(benchmark::State& state) { RunOver(state, {std::vector<uint8_t>(kLookAhead, 0xFF)}); }
void BM_RandomBlocks(benchmark::State& state) { RunOver(state, RandomBlocks(4096)); }
void BM_CraftedBlocks(benchmark::State& state) { RunOver(state, CraftedBlocks()); }
void BM_FixtureFileHeads(benchmark::State& state) { RunOver(state, FixtureHeads()); }

BENCHMARK(BM_ZeroBlock);
BENCHMARK(BM_ErasedBlock);
BENCHMARK(BM_RandomBlocks);
BENCHMARK(BM_CraftedBlocks);
BENCHMARK(BM_FixtureFileHeads);

}  // namespace

BENCHMARK_MAIN();
