// The wipe of a drive, whose every write reaches the medium before it returns, against the same zeros written
// through the system's cache of the device with one flush at the end, measured in one run.
//
// The drive: a loop device over an image file (the first argument, in MiB; 256 by default) in a folder made below
// /var/tmp (on the machine's disk, not in memory), found through the machine's drive list. In turns, several rounds
// (the second argument, 3 by default):
//   - wipe: the facade's wipe of the drive, as the program runs it;
//   - cached: the device node opened for writing without waiting for the medium, the same 1 MiB writes of zeros,
//     one flush at the end (what a wipe did before its writes waited for the medium).
// Before each round the image file is filled with ones again and written out, so that every round overwrites the
// same bytes on the disk. It prints the times of each round, and the fastest and the median of each way with the
// wipe's against the cached writes'. Needs root and loop devices.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "bench/drive_bench_support.h"
#include "disk/win_disk_manager.h"
#include "engine/recovery.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Listed;
using bench::Run;
using bench::Seconds;

// The size of the wipe's writes (the wipe parameters' default).
constexpr uint32_t kChunk = 1 << 20;

// Fills the file with ones and writes it out to the disk.
bool Refill(const std::string& image, int64_t bytes) {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<uint8_t> ones(1 << 20, 0xFF);
    bool ok = true;
    for (int64_t at = 0; ok && at < bytes; at += static_cast<int64_t>(ones.size()))
        ok = ::pwrite(fd, ones.data(), ones.size(), at) == static_cast<ssize_t>(ones.size());
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A loop device over the image file; detached at the end.
class LoopDrive {
public:
    explicit LoopDrive(const std::string& image) {
        if (Run({"losetup", "--find", "--show", image}, &device_) != 0) device_.clear();
    }
    ~LoopDrive() {
        if (!device_.empty()) Run({"losetup", "-d", device_});
    }
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;
    bool ok() const { return !device_.empty(); }
    const std::string& device() const { return device_; }

private:
    std::string device_;
};

// The wipe through the facade (true) or the cached writes with one flush (false), in seconds; negative when it
// failed.
double Wipe(const std::string& image, int64_t bytes, bool facade) {
    if (!Refill(image, bytes)) return -1;
    LoopDrive drive(image);
    if (!drive.ok()) return -1;
    const auto start = Clock::now();
    bool ok = true;
    if (facade) {
        TWinDiskManager manager;
        TDisk* disk = Listed(manager, drive.device());
        TRecovery rec;
        ok = disk != nullptr && rec.wipedisk(disk);
    } else {
        const int fd = ::open(drive.device().c_str(), O_WRONLY | O_CLOEXEC);
        ok = fd >= 0;
        const std::vector<uint8_t> zeros(kChunk, 0);
        for (int64_t at = 0; ok && at < bytes; at += kChunk)
            ok = ::pwrite(fd, zeros.data(), zeros.size(), at) == static_cast<ssize_t>(zeros.size());
        ok = ok && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
    }
    const double seconds = Seconds(start);
    return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::max(4, std::atoi(argv[1])) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (::geteuid() != 0) {
        std::printf("the drive needs root (loop devices)\n");
        return 1;
    }
    const std::string folder = bench::EngineFolder("/var/tmp/qvwipebench-XXXXXX");
    if (folder.empty()) return 1;
    const std::string image = folder + "/drive.img";
    const int64_t bytes = mib << 20;
    std::printf("wipe benchmark: %lld MiB drive (a loop device over %s), writes of %u KiB\n",
                static_cast<long long>(mib), image.c_str(), kChunk / 1024);

    std::vector<double> wipes, cachedTimes;
    for (int r = 0; r < rounds; ++r) {
        const double w = Wipe(image, bytes, true);
        const double c = Wipe(image, bytes, false);
        if (w < 0 || c < 0) {
            std::printf("round %d failed (root and loop devices are needed)\n", r + 1);
            break;
        }
        std::printf("  round %d: wipe %7.2f s, cached writes %7.2f s\n", r + 1, w, c);
        wipes.push_back(w);
        cachedTimes.push_back(c);
    }
    if (!wipes.empty()) {
        std::sort(wipes.begin(), wipes.end());
        std::sort(cachedTimes.begin(), cachedTimes.end());
        for (const auto& [label, at] : {std::pair{"fastest", size_t{0}}, std::pair{"median", wipes.size() / 2}}) {
            const double wipe = wipes[at], cached = cachedTimes[at];
            std::printf("%-8s wipe %.2f s (%.0f MiB/s), cached writes %.2f s (%.0f MiB/s) | wipe/cached %.2f\n", label,
                        wipe, static_cast<double>(mib) / wipe, cached, static_cast<double>(mib) / cached,
                        wipe / cached);
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
