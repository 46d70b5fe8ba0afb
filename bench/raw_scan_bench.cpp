// The carver's full deleted-file scan against a plain sequential read of the same image, measured in one run.
//
// Two image files of 1 GiB (override with the first argument, in MiB) are written into a temporary folder:
// one of pseudo-random bytes, one of zeros. For each, the program reads the file from start to end in 1 MiB
// pieces and runs the engine's deleted-file scan the way the front end starts it (raw file-system type alone,
// every block read, every file type active, every analyser built so far), in turns, several rounds (the
// second argument, 3 by default), and then runs the carver alone (its own reads, no scan loop) once. It
// prints the throughput of the fastest plain read and of the fastest scan, the ratio of the two, the user and
// system CPU time of each (the system time is mostly the kernel's copy out of the page cache, which both
// pay), the files found, the growth of the process's memory during a scan, and the carver alone per block.
// The images stay in the page cache, so the figures compare the code's cost with a read that costs almost
// nothing but the copy; the aim is a scan at no less than half the plain read's speed on random data. On a
// busy machine single runs vary; the fastest of the rounds is the figure least disturbed by other work.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/deleted_file_scan.h"
#include "carving/raw_analyser.h"
#include "carving/raw_analyser_registry.h"
#include "disk/cached_disk.h"
#include "bench/bench_images.h"
#include "disk/image_disk.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/os_environment.h"
#include "fs/kinds.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall, user and system seconds of one measured step.
struct Timing {
    double wall = 0;
    double user = 0;
    double system = 0;
};

// Measures the CPU time of the calling thread's process from construction to stop().
class TimingProbe {
public:
    TimingProbe() : start_(Clock::now()), cpu_(Usage()) {}
    Timing stop() const {
        const rusage now = Usage();
        return {Seconds(start_), Diff(cpu_.ru_utime, now.ru_utime), Diff(cpu_.ru_stime, now.ru_stime)};
    }

private:
    static rusage Usage() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u;
    }
    static double Diff(const timeval& a, const timeval& b) {
        return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_usec - a.tv_usec) * 1e-6;
    }
    Clock::time_point start_;
    rusage cpu_;
};

// Reads the file from start to end.
Timing PlainRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return {-1, 0, 0};
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t sum = 0;
    const TimingProbe probe;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) sum += buffer[static_cast<size_t>(n) - 1];
    const Timing t = probe.stop();
    ::close(fd);
    if (sum == 1) std::printf(" ");  // keeps the reads
    return t;
}

struct ScanResult {
    Timing timing;
    size_t files;
    int64_t rssGrowthKiB;
};

ScanResult Scan(const std::string& path) {
    TImageDisk image(path);
    TRecovery rec;
    rec.setDisk(&image);
    PrepareDeletedFileScan(rec);
    ResetPeakMemory();
    const int64_t before = StatusKiB("VmRSS:");
    const TimingProbe probe;
    rec.doScan();
    const Timing t = probe.stop();
    const int64_t peak = StatusKiB("VmHWM:");
    TVolumeItem* root = rec.getRootItem();
    const size_t files = root != nullptr ? root->getItemList(false, true).size() : 0;
    rec.setDisk(nullptr);
    return {t, files, peak - before};
}

// The carver alone over every disk block, driven the way the scan drives it but without the scan's loop and
// chunk (the carver reads its 600 bytes itself): seconds taken.
double CarverOnly(const std::string& path) {
    TImageDisk image(path);
    TRecovery rec;
    rec.setDisk(&image);
    auto* carver = static_cast<TRawAnalyser*>(rec.rawAnalyser.get());
    carver->setMimeFilter("*");
    rec.openDiskAsVolume(false);
    rec.analyseVolume->createRootItem("Deleted");
    rec.setRootItem(rec.analyseVolume->rootItem);
    const int64_t blockSize = rec.disk->getBlockSize();
    rec.DiskBlocksPerScanEngineBlock = 1;
    rec.ScanEngineBlockSize = static_cast<uint32_t>(blockSize);
    rec.ScanEngineFirstDiskBlock = 0;
    rec.ScanEngineBlockCount = rec.disk->getBlockCount();
    const auto start = Clock::now();
    carver->scanBegin();
    for (rec.ScanEngineBlock = 0; rec.ScanEngineBlock < rec.ScanEngineBlockCount; ++rec.ScanEngineBlock) {
        rec.ScanDiskBlock = rec.ScanEngineBlock;
        rec.ScanDiskOfs = rec.ScanDiskBlock * blockSize;
        carver->scan();
    }
    carver->scanEnd();
    const double s = Seconds(start);
    rec.setDisk(nullptr);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    char folderTemplate[] = "/tmp/qvbench-XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (folder == nullptr) return 1;
    SetDataWritePathTemplate(dwptTempData, std::string(folder) + "/temp/");
    SetDataWritePathTemplate(dwptSave, std::string(folder) + "/save/");
    RegisterEngineKinds();
    const std::string root = folder;
    const auto removeFolder = [&root] {
        ::rmdir((root + "/temp").c_str());
        ::rmdir((root + "/save").c_str());
        ::rmdir(root.c_str());
    };

    size_t analysers = 0;
    for (const TStreamAnalyserSlot& slot : StreamAnalyserSlots()) analysers += slot.create != nullptr ? 1 : 0;
    std::printf("raw scan benchmark: %lld MiB images, %zu stream analysers in the carver's list, best of %d rounds\n",
                static_cast<long long>(mib), analysers, rounds);

    for (bool random : {true, false}) {
        const std::string path = std::string(folder) + (random ? "/random.img" : "/zeros.img");
        if (!WriteImage(path, mib << 20, random)) {
            std::printf("cannot write %s\n", path.c_str());
            ::unlink(path.c_str());
            removeFolder();
            return 1;
        }
        Timing plain;
        ScanResult scan{};
        for (int round = 0; round < rounds; ++round) {
            const Timing read = PlainRead(path);
            if (round == 0 || read.wall < plain.wall) plain = read;
            const ScanResult result = Scan(path);
            if (round == 0 || result.timing.wall < scan.timing.wall) scan = result;
        }
        const double carver = CarverOnly(path);
        const double mb = static_cast<double>(mib) * 1.048576;
        std::printf("%-7s plain read %8.1f MB/s (%.3f s: user %.3f, system %.3f) | scan %8.1f MB/s (%.3f s: user %.3f, "
                    "system %.3f) | scan/plain %.2f | files %zu | memory growth %lld KiB | carver alone %.1f MB/s, "
                    "%.1f ns/block\n",
                    random ? "random" : "zeros", mb / plain.wall, plain.wall, plain.user, plain.system,
                    mb / scan.timing.wall, scan.timing.wall, scan.timing.user, scan.timing.system,
                    plain.wall / scan.timing.wall, scan.files, static_cast<long long>(scan.rssGrowthKiB), mb / carver,
                    carver * 1e9 / static_cast<double>(mib * 2048));
        ::unlink(path.c_str());
    }
    removeFolder();
    return 0;
}
