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
// on 20000 that form one volume, and the time of each is printed; and the check of a rebuilt volume's FAT against
// 50000 found files (every chain followed to its end).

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
#include "fs/fat/fat_volume.h"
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

// The FAT analyser alone over an image file, without a scan: the file's volume opened, the volumes it makes below
// a root item.
struct LoneFatAnalyser {
    explicit LoneFatAnalyser(const char* path) : disk(path) {
        rec.setDisk(&disk);
        rec.openDiskAsVolume(false);
        rec.analyseVolume->createRootItem("Lost");
        rec.setRootItem(rec.analyseVolume->rootItem);
        rec.scanType = scanLostFiles;
        analyser.scanBegin();
    }
    ~LoneFatAnalyser() {
        analyser.dirList.clear();
        rec.setDisk(nullptr);
    }
    TImageDisk disk;
    TRecovery rec;
    TFATAnalyser analyser{&rec};
};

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
        LoneFatAnalyser lone(name);
        TFATAnalyser& analyser = lone.analyser;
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
    }
    ::unlink(name);
    return seconds;
}

// isOwnFat of a rebuilt volume of 512-byte clusters and its own FAT32 (one copy, at 1 MiB, the data area right
// behind it), with count found files of eight clusters each, a hundred in each found folder: every chain agrees and
// is followed to its end.
double TableCheck(int count) {
    constexpr int64_t kFatOfs = 1 << 20;
    constexpr int64_t kClustersPerFile = 8;
    const int64_t folders = (count + 99) / 100;
    const int64_t clusters = folders + kClustersPerFile * count;
    const int64_t fatBytes = (4 * (clusters + 2) + 511) / 512 * 512;
    const int64_t dataOfs = kFatOfs + fatBytes;
    std::vector<uint32_t> fat(static_cast<size_t>(fatBytes / 4), 0);
    fat[0] = 0x0FFFFFF8;
    fat[1] = 0x0FFFFFFF;
    for (int64_t f = 0; f < folders; ++f) fat[static_cast<size_t>(2 + f)] = 0x0FFFFFFF;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t first = 2 + folders + kClustersPerFile * i;
        for (int64_t c = first; c < first + kClustersPerFile - 1; ++c) fat[static_cast<size_t>(c)] = static_cast<uint32_t>(c + 1);
        fat[static_cast<size_t>(first + kClustersPerFile - 1)] = 0x0FFFFFFF;
    }
    char name[] = "/tmp/qvbench-table-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return -1;
    const bool written = ::ftruncate(fd, dataOfs + clusters * 512) == 0 &&
                         ::pwrite(fd, fat.data(), static_cast<size_t>(fatBytes), kFatOfs) == fatBytes;
    ::close(fd);
    double seconds = -1;
    if (written) {
        LoneFatAnalyser lone(name);
        auto* v = dynamic_cast<TFATVolume*>(lone.rec.addVolume(fsFAT, nullptr));
        if (v != nullptr) {
            v->setFlag(static_cast<int32_t>(TVolume::flag_fsreconstructed), true);
            v->VolDataOfs = dataOfs;
            v->setAllocBlockSize(512);
            v->mount(false, true, true);
            std::vector<std::unique_ptr<TFATDir>> dirs;
            std::vector<const TFATDir*> found;
            for (int64_t f = 0; f < folders; ++f) {
                auto dir = std::make_unique<TFATDir>(static_cast<uint32_t>(2 + f), 0, (dataOfs + f * 512) / 512);
                for (int64_t i = f * 100; i < std::min<int64_t>(count, f * 100 + 100); ++i) {
                    auto item = std::make_unique<TFATVolumeItem>("f", false, nullptr);
                    item->size = kClustersPerFile * 512;
                    item->dataCluster = static_cast<uint32_t>(2 + folders + kClustersPerFile * i);
                    dir->items.push_back(std::move(item));
                }
                found.push_back(dir.get());
                dirs.push_back(std::move(dir));
            }
            const auto start = Clock::now();
            const bool own = lone.analyser.isOwnFat(*v, FAT32, kFatOfs, found);
            seconds = own ? Seconds(start) : -1;
        }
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
    if (only.empty()) {
        std::printf("buildVolumes, 20000 folders: none pairing %.3f s, one volume %.3f s\n",
                    BuildVolumes(20000, false), BuildVolumes(20000, true));
        std::printf("table check of a rebuilt volume's FAT, 50000 files of 8 clusters in 500 folders: %.3f s\n",
                    TableCheck(50000));
    }
    ::rmdir((std::string(folder) + "/temp").c_str());
    ::rmdir((std::string(folder) + "/save").c_str());
    ::rmdir(folder);
    return 0;
}
