// The NTFS deleted-file scan of a volume with many deleted records, against a plain read of its $MFT, measured
// in one run.
//
//     bench_ntfs_deleted [RECORDS] [ROUNDS]
//
// The volume (RECORDS deleted files, 200000 by default; 1000000 on request) is made once by
// scripts/make-ntfs-bench-volume.sh through an ntfs-3g mount (root and FUSE needed) and kept in
// ${XDG_CACHE_HOME:-~/.cache}/quillavet-bench/. Each round reads the $MFT's data in 1 MiB pieces through the
// reader (the least any walk of it costs), then runs the engine's deleted-file scan with the NTFS analyser
// alone, which visits every record once and links what it takes below "NTFS deleted". It prints the fastest of
// each, records per second, their ratio, and the growth of the process's memory during the scan (which should
// follow the deleted records found, not the size of the $MFT).

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "disk/image_disk.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "engine/volume_item.h"
#include "foundation/os_environment.h"
#include "fs/kinds.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/ntfs_volume.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string CacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string base = xdg != nullptr && *xdg != '\0' ? xdg : std::string(home != nullptr ? home : "/tmp") + "/.cache";
    return base + "/quillavet-bench";
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Reads the whole $MFT through the reader; its record count, or -1.
double MftRead(TImageDisk& disk, int64_t& records) {
    TNTFSVolume volume(&disk, nullptr);
    if (!volume.mount(false) || !volume.MFT || volume.MFT->dataObj == nullptr) return -1;
    TAttribute* data = volume.MFT->dataObj;
    const int64_t size = data->getDataSize();
    records = size / volume.ntfsparams->BytesPerFileRecord;
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t sum = 0;
    const auto start = Clock::now();
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(buffer.size())) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(size - at, static_cast<int64_t>(buffer.size())));
        data->ReadNonResidentBody(buffer.data(), static_cast<uint32_t>(buffer.size()), at, n, false, false);
        sum += buffer[n - 1];
    }
    const double s = Seconds(start);
    if (sum == 1) std::printf(" ");
    return s;
}

struct ScanResult {
    double seconds = 0;
    uint64_t items = 0;
    int64_t rssGrowthKiB = 0;
};

ScanResult DeletedScan(TImageDisk& disk) {
    TRecovery rec;
    rec.setDisk(&disk);
    rec.scanType = scanDeletedFiles;
    rec.enabledFileSystems = 1u << fsNTFS;
    rec.scanParams->usedBlockMode = 1;
    ResetPeakMemory();
    const int64_t before = StatusKiB("VmRSS:");
    const auto start = Clock::now();
    rec.doScan();
    ScanResult r{Seconds(start), rec.statistic ? rec.statistic->TotalFilesFound + rec.statistic->TotalFoldersFound : 0,
                 StatusKiB("VmHWM:") - before};
    rec.setDisk(nullptr);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const long long count = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 200000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string folder = CacheFolder();
    const std::string image = folder + "/ntfs-deleted-" + std::to_string(count) + ".img";
    if (!FileExists(image)) {
        std::printf("making %s (once; ntfs-3g, root and FUSE needed)...\n", image.c_str());
        Run({"mkdir", "-p", folder});
        const std::string script = std::string(QV_SOURCE_DIR) + "/scripts/make-ntfs-bench-volume.sh";
        if (!Run({"bash", script, std::to_string(count), image}) || !FileExists(image)) {
            std::printf("cannot make the volume\n");
            return 1;
        }
    }
    char tempTemplate[] = "/tmp/qvbench-XXXXXX";
    const char* temp = ::mkdtemp(tempTemplate);
    if (temp == nullptr) return 1;
    SetDataWritePathTemplate(dwptTempData, std::string(temp) + "/temp/");
    SetDataWritePathTemplate(dwptSave, std::string(temp) + "/save/");
    RegisterEngineKinds();

    TImageDisk disk(image);
    if (!disk.open(false)) {
        std::printf("cannot open %s\n", image.c_str());
        return 1;
    }
    double plain = 1e9;
    ScanResult scan{1e9, 0, 0};
    int64_t records = 0;
    for (int round = 0; round < rounds; ++round) {
        const double p = MftRead(disk, records);
        if (p < 0) {
            std::printf("the volume does not mount\n");
            return 1;
        }
        plain = std::min(plain, p);
        const ScanResult r = DeletedScan(disk);
        if (r.seconds < scan.seconds) scan = r;
    }
    disk.close();
    std::printf("NTFS deleted-file scan: %s, %lld $MFT records, best of %d rounds\n", image.c_str(),
                static_cast<long long>(records), rounds);
    std::printf("$MFT read %8.3f s = %10.0f records/s | scan %8.3f s = %10.0f records/s | scan/read %.2f\n", plain,
                static_cast<double>(records) / plain, scan.seconds, static_cast<double>(records) / scan.seconds,
                plain / scan.seconds);
    std::printf("items found %llu | memory growth during the scan %lld KiB (%.0f bytes per item)\n",
                static_cast<unsigned long long>(scan.items), static_cast<long long>(scan.rssGrowthKiB),
                scan.items > 0 ? static_cast<double>(scan.rssGrowthKiB) * 1024 / static_cast<double>(scan.items) : 0.0);
    Run({"rm", "-rf", temp});
    return 0;
}
