// The NTFS lost-file search in the engine's scan against a plain sequential read of the same image, measured
// in one run.
//
//   bench_ntfs_lost IMAGE [MiB] [ROUNDS]
//
// Two image files (1 GiB by default) are written into a temporary folder: one of pseudo-random bytes, and the
// same bytes with the NTFS volume IMAGE (for example the test fixture ntfs-main.img) written at the start,
// the head of its $MFT (16 records) and its mirror wiped, so that no volume mounts, the search collects its
// records and INDX blocks and hangs them into the volume its boot sector describes at the end. For each, in
// turns, the program reads the file from start to end in 1 MiB pieces, runs the engine's lost-file scan with
// the NTFS searches alone (every block read), and the same walk with an analyser that does nothing (the
// engine's own cost), several rounds (3 by default). It prints the fastest of each, the ratios, the records
// and INDX blocks found, and the growth of the process's memory during a scan (which should follow the
// records found, not the image's size).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "disk/image_disk.h"
#include "engine/abstract_analyser.h"
#include "engine/factories.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "foundation/byte_view.h"
#include "foundation/data_block.h"
#include "fs/ntfs/ntfs_analyser.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes every block and does nothing with it.
class TIdle : public TAbstractAnalyser {
  public:
    explicit TIdle(TRecovery* recovery) : TAbstractAnalyser(recovery, "TIdle") {}
    void scanBegin() override {}
    void scan() override {}
    void scanEnd() override {}
    int32_t getPreferredAnalyseSize() override { return 8192; }
    bool canSkipAllocationBlock(bool, int64_t) override { return false; }
};

struct ScanResult {
    double seconds = 0;
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t volumes = 0;
    int64_t rssGrowthKiB = 0;
};

ScanResult LostFileScan(const std::string& path, bool idle) {
    RegisterAnalyserClass(fsNTFS, [idle](TRecovery* r) -> std::unique_ptr<TAbstractAnalyser> {
        if (idle) return std::make_unique<TIdle>(r);
        return std::make_unique<TNTFSAnalyser>(r);
    });
    TImageDisk image(path);
    TRecovery rec;
    rec.setDisk(&image);
    rec.scanType = scanLostFiles;
    rec.enabledFileSystems = 1u << fsNTFS;
    rec.scanParams->usedBlockMode = 1;
    ResetPeakMemory();
    const int64_t before = StatusKiB("VmRSS:");
    const auto start = Clock::now();
    rec.doScan();
    ScanResult r{Seconds(start), 0, 0, rec.volumes.count(), StatusKiB("VmHWM:") - before};
    if (rec.statistic) {
        r.files = rec.statistic->TotalFilesFound;
        r.folders = rec.statistic->TotalFoldersFound;
    }
    rec.setDisk(nullptr);
    return r;
}

// Writes the volume at the image's start and wipes the head of its $MFT and its mirror.
bool PlaceVolume(const std::string& path, const std::string& volumePath) {
    std::ifstream in(volumePath, std::ios::binary);
    std::vector<uint8_t> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (v.size() < 65536) return false;
    const TByteView boot(v.data(), 512);
    const uint64_t cluster = uint64_t{boot.le16(0x0B)} * boot.u8(0x0D);
    const uint64_t mft = boot.le64(0x30) * cluster;
    const uint64_t mirror = boot.le64(0x38) * cluster;
    if (mft + 16384 > v.size() || mirror + 4096 > v.size()) return false;
    std::fill_n(v.begin() + static_cast<ptrdiff_t>(mft), 16384, 0);
    std::fill_n(v.begin() + static_cast<ptrdiff_t>(mirror), 4096, 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, v.data(), v.size(), 0) == static_cast<ssize_t>(v.size());
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: bench_ntfs_lost IMAGE [MiB] [ROUNDS]\n");
        return 2;
    }
    const std::string volume = argv[1];
    const int64_t mib = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 1024;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    char folderTemplate[] = "/tmp/qvbench-ntfs-XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (folder == nullptr) return 1;
    std::printf("NTFS lost-file search: %lld MiB images, best of %d rounds\n", static_cast<long long>(mib),
                rounds);
    for (bool withVolume : {false, true}) {
        const std::string path = std::string(folder) + (withVolume ? "/volume.img" : "/random.img");
        if (!WriteImage(path, mib << 20, true) || (withVolume && !PlaceVolume(path, volume))) {
            std::printf("cannot write %s\n", path.c_str());
            ::unlink(path.c_str());
            return 1;
        }
        double plain = 1e9;
        double idle = 1e9;
        ScanResult scan{1e9, 0, 0, 0, 0};
        for (int round = 0; round < rounds; ++round) {
            plain = std::min(plain, PlainReadSeconds(path));
            idle = std::min(idle, LostFileScan(path, true).seconds);
            const ScanResult r = LostFileScan(path, false);
            if (r.seconds < scan.seconds) scan = r;
        }
        const double mb = static_cast<double>(mib) * 1.048576;
        std::printf(
            "%-7s plain read %7.1f MB/s | idle walk %7.1f MB/s | scan %7.1f MB/s | scan/plain %.2f | "
            "scan/idle walk %.2f | records %llu, INDX blocks %llu, volumes %llu | memory growth %lld KiB\n",
            withVolume ? "volume" : "random", mb / plain, mb / idle, mb / scan.seconds, plain / scan.seconds,
            idle / scan.seconds, static_cast<unsigned long long>(scan.files),
            static_cast<unsigned long long>(scan.folders), static_cast<unsigned long long>(scan.volumes),
            static_cast<long long>(scan.rssGrowthKiB));
        ::unlink(path.c_str());
    }
    ::rmdir(folder);
    return 0;
}
