#include "tests/support/fs/mutation_sweep.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <thread>

#include "disk/disk.h"
#include "engine/engine_types.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/format.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/memory_disk.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>

#include <atomic>

// The sanitizer runtime's allocation hooks (its allocator_interface.h, which this compiler does not install).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

// ---- Damage

// A stable 64-bit hash of the image's name (the copies of a seed stay the same from run to run).
uint64_t NameHash(const std::string& name) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

std::string Hex(uint64_t v) { return Format("0x%x", {v}); }

// One change of the copy inside the area; appends its description.
void DamageArea(std::vector<uint8_t>& b, ByteArea area, std::mt19937_64& rng, std::string& text) {
    auto pick = [&](uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    switch (pick(3)) {
        case 0: {  // a few bytes set to random values
            const uint64_t count = 1 + pick(8);
            text += Format("%d bytes at", {count});
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t at = area.offset + pick(area.size);
                b[at] = static_cast<uint8_t>(pick(256));
                text += " " + Hex(at);
            }
            break;
        }
        case 1: {  // an aligned field set to an edge value
            static constexpr int kWidths[] = {1, 2, 4, 8};
            static constexpr uint64_t kValues[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF,
                                                   0x80000000, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, ~uint64_t{0}};
            const int width = kWidths[pick(4)];
            if (area.size < static_cast<uint64_t>(width)) return DamageArea(b, area, rng, text);
            const uint64_t at = area.offset + pick(area.size - width + 1) / width * width;
            uint64_t value = kValues[pick(std::size(kValues))];
            text += Format("%d-byte field at %s = %s", {width, Hex(at), Hex(value)});
            for (int i = 0; i < width; ++i, value >>= 8) b[at + i] = static_cast<uint8_t>(value);
            break;
        }
        default: {  // a zeroed run
            const uint64_t length = 1 + pick(std::min<uint64_t>(area.size, 4096));
            const uint64_t at = area.offset + pick(area.size - length + 1);
            std::fill(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + length), 0);
            text += Format("zeroed %s+%d", {Hex(at), length});
            break;
        }
    }
}

// ---- The engine's road

// Reads the file to its end (or to the cap), in pieces of 64 KiB.
void ReadAll(TVolumeItem* item, const SweepOptions& options, std::vector<uint8_t>& buffer) {
    const int64_t size = item->getSize();
    const int64_t end = std::min<int64_t>(size, static_cast<int64_t>(options.maxFileRead));
    for (int64_t offset = 0; offset < end;) {
        const auto want = static_cast<int32_t>(std::min<int64_t>(end - offset, static_cast<int64_t>(buffer.size())));
        const int32_t got = item->readFileAt(buffer.data(), want, offset);
        if (got <= 0) break;
        offset += got;
    }
}

// Lists folders depth levels down (loading their children as the tree view does) and reads every file.
void Walk(TVolumeItem* item, int depth, const SweepOptions& options, std::vector<uint8_t>& buffer) {
    if (item == nullptr) return;
    if (!item->isContainer()) return ReadAll(item, options, buffer);
    if (depth < 0) return;
    if (item->getChildCount(true) == 0) item->addChildren(0);
    const int32_t count = item->getChildCount(true);
    for (int32_t i = 0; i < count; ++i) Walk(item->getChild(static_cast<uint32_t>(i), true), depth - 1, options, buffer);
}

// ---- The child

// The processor time the child has used so far (all its threads), or -1 where the system cannot tell.
double ChildCpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

constexpr int kRanOut = -1;  // the child worked for the whole limit
constexpr int kStalled = -2;  // the child sat idle for many limits, working less than one

// Waits for the child; kills it once it has used the limit in processor time, so that a machine busy with other
// work (a child that waits for a core) never makes a copy a fault. A child that waits without working (a lock
// that nobody frees) is killed after many limits of waiting. Returns the wait status, or kRanOut or kStalled.
int WaitFor(pid_t pid, std::chrono::milliseconds limit, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const double limitSeconds = std::chrono::duration<double>(limit).count();
    const auto backstop = limit * 20 + std::chrono::seconds(60);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        seconds = std::chrono::duration<double>(elapsed).count();
        if (r == pid) return status;
        if (r < 0) return status;
        const double worked = ChildCpuSeconds(pid);
        const bool ranOut = worked < 0 ? elapsed > limit : worked > limitSeconds;
        if (ranOut || elapsed > backstop) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return ranOut ? kRanOut : kStalled;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The blocks a child allocated since it began and has not freed. Where none is left when the copy is done, nothing
// the copy's run allocated can have leaked, and LeakSanitizer's check is not needed: that check scans every global
// of the process for pointers (many megabytes in a build with both sanitizers) and cost most of a sweep's time.
// Where any block is left (or the table ran full), the check runs as before and decides. A leak of the parent's
// own, made before the fork, is reported by the check at the parent's exit.
// The table lives outside the heap (neither counted by itself nor scanned by the check), keyed by address with
// linear probing and deletion by shifting back; the hooks run in whatever thread allocates, under a spin lock.
class TLiveBlocks {
public:
    static bool start() {
        void* memory = mmap(nullptr, kSlots * sizeof(uintptr_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return false;
        slots_ = static_cast<uintptr_t*>(memory);
        return __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onFree) != 0;
    }
    // True when every block allocated since start() was freed again.
    static bool noneLeft() {
        Guard guard;
        return slots_ != nullptr && !overflow_ && count_ == 0;
    }

private:
    static constexpr size_t kSlots = size_t{1} << 18;  // a power of two; 2 MiB
    static constexpr size_t kMostLive = kSlots / 2;    // beyond this the table gives up (the check decides)

    struct Guard {
        Guard() {
            while (lock_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { lock_.clear(std::memory_order_release); }
    };
    static size_t home(uintptr_t key) { return static_cast<size_t>((key >> 4) * 0x9E3779B97F4A7C15ull >> 44) & (kSlots - 1); }

    static void onAllocate(const volatile void* block, size_t) {
        const auto key = reinterpret_cast<uintptr_t>(block);
        if (key == 0) return;
        Guard guard;
        if (overflow_) return;
        if (count_ >= kMostLive) {
            overflow_ = true;
            return;
        }
        size_t i = home(key);
        while (slots_[i] != 0) {
            if (slots_[i] == key) return;
            i = (i + 1) & (kSlots - 1);
        }
        slots_[i] = key;
        ++count_;
    }
    static void onFree(const volatile void* block) {
        const auto key = reinterpret_cast<uintptr_t>(block);
        if (key == 0) return;
        Guard guard;
        if (overflow_) return;
        size_t i = home(key);
        while (slots_[i] != key) {
            if (slots_[i] == 0) return;  // a block of the parent's, allocated before start()
            i = (i + 1) & (kSlots - 1);
        }
        // Deletion by shifting back the entries of the run behind it that may move into the gap.
        size_t gap = i;
        for (size_t j = (i + 1) & (kSlots - 1); slots_[j] != 0; j = (j + 1) & (kSlots - 1)) {
            const size_t h = home(slots_[j]);
            const bool stays = gap <= j ? (gap < h && h <= j) : (gap < h || h <= j);
            if (stays) continue;
            slots_[gap] = slots_[j];
            gap = j;
        }
        slots_[gap] = 0;
        --count_;
    }

    static inline uintptr_t* slots_ = nullptr;
    static inline size_t count_ = 0;
    static inline bool overflow_ = false;
    static inline std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
};
#endif

[[noreturn]] void RunChild(std::vector<uint8_t> bytes, uint32_t blockSize, const SweepOptions& options) {
    int status = 0;
#if defined(__SANITIZE_ADDRESS__)
    const bool tracked = TLiveBlocks::start();
#endif
    try {
        ExerciseCopy(std::move(bytes), blockSize, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mutation sweep: exception: %s\n", e.what());
        status = 2;
    } catch (...) {
        std::fprintf(stderr, "mutation sweep: unknown exception\n");
        status = 2;
    }
#if defined(__SANITIZE_ADDRESS__)
    if (status == 0 && !(tracked && TLiveBlocks::noneLeft()) && __lsan_do_recoverable_leak_check() != 0) status = 3;
#endif
    std::fflush(stderr);
    _exit(status);
}

std::string Describe(int status, std::chrono::milliseconds limit) {
    if (status == kRanOut)
        return Format("did not end within %d ms of processor time", {static_cast<int64_t>(limit.count())});
    if (status == kStalled)
        return Format("did not end: it waited without working for 20 times %d ms", {static_cast<int64_t>(limit.count())});
    if (WIFSIGNALED(status)) return Format("ended by signal %d (a sanitizer report or a crash above)", {WTERMSIG(status)});
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    switch (code) {
        case 2: return "an exception left the engine (printed above)";
        case 3: return "leaked memory (LeakSanitizer's report above)";
        default: return Format("exit status %d (a sanitizer report above)", {code});
    }
}

}  // namespace

DamagedCopy MakeDamagedCopy(const SweepImage& image, uint32_t seed, const SweepOptions& options) {
    DamagedCopy copy{image.bytes, {}};
    const uint64_t size = copy.bytes.size();
    if (size == 0) return copy;
    std::mt19937_64 rng(NameHash(image.name) ^ (uint64_t{seed} * 0x9E3779B97F4A7C15ull));
    std::vector<ByteArea> areas;
    for (const ByteArea& a : image.metadata)
        if (a.offset < size && a.size > 0) areas.push_back({a.offset, std::min(a.size, size - a.offset)});
    const ByteArea head{0, std::min<uint64_t>(std::max<uint64_t>(options.headBytes, 1), size)};
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < changes; ++i) {
        const bool inMetadata = !areas.empty() && (rng() & 1) != 0;
        const ByteArea area = inMetadata ? areas[rng() % areas.size()] : head;
        if (!copy.damage.empty()) copy.damage += "; ";
        copy.damage += inMetadata ? "metadata: " : "head: ";
        DamageArea(copy.bytes, area, rng, copy.damage);
    }
    return copy;
}

void ExerciseCopy(std::vector<uint8_t> bytes, uint32_t blockSize, const SweepOptions& options) {
    TMemoryDisk disk(std::move(bytes), blockSize);
    disk.scanPartitionTable();
    std::vector<TDisk*> targets = {&disk};
    for (int32_t i = 0; i < disk.getPartitionCount() && i < options.maxPartitions; ++i)
        targets.push_back(disk.getPartition(i));
    std::vector<uint8_t> buffer(65536);
    // The whole disk and the partitions of its table are scanned; lost partitions found are only mounted.
    const size_t scanned = targets.size();
    for (size_t t = 0; t < targets.size(); ++t) {
        TDisk* target = targets[t];
        const bool scans = t < scanned;
        const int32_t partitionsBefore = target->getPartitionCount();
        TRecovery facade;
        if (!facade.setDisk(target)) continue;
        facade.openDiskAsVolume(true);
        Walk(facade.getRootItem(), options.listDepth + 1, options, buffer);
        auto scan = [&](TScanType type, uint32_t fileSystems) {
            facade.scanType = type;
            facade.enabledFileSystems = fileSystems;
            facade.doScan();
            Walk(facade.getRootItem(), options.listDepth + 1, options, buffer);
        };
        if (scans && options.deletedFileScan) scan(scanDeletedFiles, ~0u);
        if (scans && options.lostScans) {
            scan(scanLostVolumes, ~0u & ~(1u << fsRaw));
            scan(scanLostFiles, ~0u & ~(1u << fsRaw));
        }
        facade.setDisk(nullptr);
        for (int32_t i = partitionsBefore; i < target->getPartitionCount(); ++i)
            if (static_cast<int>(targets.size()) < 2 * options.maxPartitions + 1) targets.push_back(target->getPartition(i));
    }
}

SweepResult RunMutationSweep(const std::vector<SweepImage>& images, const SweepOptions& options) {
    SweepResult result;
    ScopedDataWriteFolders folders;  // the facades' temporary folders, removed at the end
    for (const SweepImage& image : images) {
#if defined(__SANITIZE_ADDRESS__)
        // The sound image once in this process: what the engine and the C library set up once per process (the
        // program's folders, the time zone, the locale's texts) is then inherited by every child, which so frees
        // all it allocates when the copy's run leaks nothing, and the leak check can be left out (TLiveBlocks).
        ExerciseCopy(image.bytes, image.blockSize, options);
#endif
        for (uint32_t n = 0; n < options.seeds; ++n) {
            const uint32_t seed = options.firstSeed + n;
            DamagedCopy copy = MakeDamagedCopy(image, seed, options);
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid < 0) {
                result.faults.push_back({image.name, seed, copy.damage, "fork failed"});
                return result;
            }
            if (pid == 0) RunChild(std::move(copy.bytes), image.blockSize, options);
            double seconds = 0;
            const int status = WaitFor(pid, options.timeLimit, seconds);
            ++result.copies;
            if (status == 0) {
                result.slowestSeconds = std::max(result.slowestSeconds, seconds);
                continue;
            }
            result.faults.push_back({image.name, seed, copy.damage, Describe(status, options.timeLimit)});
        }
    }
    return result;
}

void ExpectNoSweepFaults(const SweepResult& result) {
    for (const SweepFault& f : result.faults)
        ADD_FAILURE() << f.image << " seed " << f.seed << " (" << f.damage << "): " << f.what;
}
