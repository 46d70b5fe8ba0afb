// The lost-file scan of the file-system analysers against a plain sequential read of the same image, measured
// in one run; and the FAT analyser's pairing of found folders into volumes.
//
// Two image files of 1 GiB (override with the first argument, in MiB) are written into a temporary folder: one
// of pseudo-random bytes, one of zeros. For each, in turns, several rounds (the second argument, 3 by default),
// the program reads the file from start to end in 1 MiB pieces and runs the engine's lost-file scan with the
// file-system analysers alone (no carver), every block read: each analyser by itself, then all of them
// together. It prints the fastest of each, their ratio, and the growth of the process's memory during a scan
// (which should follow the directories found, not the image's size). Each reader adds its type to
// kScannedTypes; the readers of optical media (2048-byte blocks) add theirs to kOpticalTypes, which scan the
// same two images opened as disc images (the standard identifier "CD001" written at block 16, so that the
// image opens with 2048-byte blocks).
//
// A third argument picks one row, as the image's label and the analyser's type joined by a colon
// ("random:ExFAT", "zeros:all", "zeros disc:ISO"), for counting its instructions with callgrind.
//
// Then buildVolumes runs on 20000 found folders that never pair (every pair is compared: the worst case) and
// on 20000 that form one volume, and the time of each is printed.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "disk/image_disk.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery_statistic.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "foundation/os_environment.h"
#include "fs/fat/fat_analyser.h"
#include "fs/fat/fat_volume_item.h"
#include "fs/kinds.h"

namespace {

using Clock = std::chrono::steady_clock;

// The file-system types whose analysers take part in the scan.
constexpr TFileSystemType kScannedTypes[] = {fsFAT, fsExFAT, fsEXT2, fsHFS, fsNTFS};
constexpr TFileSystemType kOpticalTypes[] = {fsISO};

struct ScanResult {
    double seconds = 0;
    uint64_t folders = 0;
    int64_t rssGrowthKiB = 0;
};

// The lost-file scan of the image with the analysers of the types in the mask (bit 1 << type).
ScanResult LostFileScan(const std::string& path, uint32_t types) {
    TImageDisk image(path);
    TRecovery rec;
    rec.setDisk(&image);
    rec.scanType = scanLostFiles;
    rec.enabledFileSystems = types;
    rec.scanParams->usedBlockMode = 1;
    ResetPeakMemory();
    const int64_t before = StatusKiB("VmRSS:");
    const auto start = Clock::now();
    rec.doScan();
    ScanResult r{Seconds(start), rec.statistic ? rec.statistic->TotalFoldersFound : 0, StatusKiB("VmHWM:") - before};
    rec.setDisk(nullptr);
    return r;
}

// Writes the standard identifier of a volume descriptor at block 16 of 2048 bytes: the image then opens as a
// disc image, with 2048-byte blocks (its descriptor mounts as nothing).
bool MarkAsDiscImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool written = ::pwrite(fd, "CD001", 5, 16 * 2048 + 1) == 5;
    return ::close(fd) == 0 && written;
}

// buildVolumes over count found folders; pairing: whether they form one volume (8 blocks per cluster) or
// none (no two imply a cluster size).
double BuildVolumes(int count, bool pairing) {
    char name[] = "/tmp/qvbench-pairs-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return -1;
    if (::ftruncate(fd, int64_t{count} * 8 * 512 + (1 << 20)) != 0) return -1;
    ::close(fd);
    double seconds;
    {
        TImageDisk disk(name);
        TRecovery rec;
        rec.setDisk(&disk);
        rec.openDiskAsVolume(false);
        rec.analyseVolume->createRootItem("Lost");
        rec.setRootItem(rec.analyseVolume->rootItem);
        rec.scanType = scanLostFiles;
        TFATAnalyser analyser(&rec);
        analyser.scanBegin();
        for (int i = 0; i < count; ++i) {
            // Paired: folder i at block 2048 + 8 i names cluster 2 + i. Unpaired: three blocks per cluster.
            const int64_t block = pairing ? 2048 + 8 * int64_t{i} : 2048 + 3 * int64_t{i};
            auto dir = std::make_unique<TFATDir>(static_cast<uint32_t>(2 + i), 0, block);
            dir->items.push_back(std::make_unique<TFATVolumeItem>("f", false, nullptr));
            analyser.dirList.push_back(std::move(dir));
        }
        const auto start = Clock::now();
        analyser.buildVolumes();
        seconds = Seconds(start);
        analyser.dirList.clear();
        rec.setDisk(nullptr);
    }
    ::unlink(name);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    char folderTemplate[] = "/tmp/qvbench-XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (folder == nullptr) return 1;
    SetDataWritePathTemplate(dwptTempData, std::string(folder) + "/temp/");
    SetDataWritePathTemplate(dwptSave, std::string(folder) + "/save/");
    RegisterEngineKinds();
    std::printf("file-system analysers' lost-file scan: %lld MiB images, best of %d rounds\n",
                static_cast<long long>(mib), rounds);
    for (bool optical : {false, true}) {
        for (bool random : {true, false}) {
            const char* label = optical ? (random ? "random disc" : "zeros disc") : (random ? "random" : "zeros");
            if (!only.empty() && only.rfind(std::string(label) + ":", 0) != 0) continue;
            const std::string path = std::string(folder) + (random ? "/random.img" : "/zeros.img");
            if (!WriteImage(path, mib << 20, random) || (optical && !MarkAsDiscImage(path))) {
                std::printf("cannot write %s\n", path.c_str());
                ::unlink(path.c_str());
                return 1;
            }
            // Each type alone (when there are several), then all of them.
            std::vector<std::pair<std::string, uint32_t>> runs;
            uint32_t all = 0;
            for (TFileSystemType type : optical ? std::span<const TFileSystemType>(kOpticalTypes)
                                                : std::span<const TFileSystemType>(kScannedTypes)) {
                runs.emplace_back(FileSystemTypeName(type), 1u << type);
                all |= 1u << type;
            }
            if (runs.size() > 1) runs.emplace_back("all", all);
            for (const auto& [name, types] : runs) {
                if (!only.empty() && only != std::string(label) + ":" + name) continue;
                double plain = 1e9;
                ScanResult scan{1e9, 0, 0};
                for (int round = 0; round < rounds; ++round) {
                    plain = std::min(plain, PlainReadSeconds(path));
                    const ScanResult r = LostFileScan(path, types);
                    if (r.seconds < scan.seconds) scan = r;
                }
                const double mb = static_cast<double>(mib) * 1.048576;
                std::printf("%-11s %-6s plain read %8.1f MB/s | scan %8.1f MB/s | scan/plain %.2f | folders found %llu | memory growth %lld KiB\n",
                            label, name.c_str(), mb / plain, mb / scan.seconds, plain / scan.seconds,
                            static_cast<unsigned long long>(scan.folders), static_cast<long long>(scan.rssGrowthKiB));
            }
            ::unlink(path.c_str());
        }
    }
    if (only.empty())
        std::printf("buildVolumes, 20000 folders: none pairing %.3f s, one volume %.3f s\n",
                    BuildVolumes(20000, false), BuildVolumes(20000, true));
    ::rmdir((std::string(folder) + "/temp").c_str());
    ::rmdir((std::string(folder) + "/save").c_str());
    ::rmdir(folder);
    return 0;
}
