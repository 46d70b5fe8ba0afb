// A card with bad sectors against the same card without them, measured in one run.
//
// The card: the carving fixtures one after the other at block boundaries (one block of filler between them),
// repeated up to the size asked for (the first argument, in MiB; 128 by default). It is served by the failing
// drive's FUSE program (tests/support/faulty_image_fuse.cpp, built with the benchmark) behind a read-only loop
// device, found through the machine's drive list and scanned for deleted files through the facade, as the
// program does. Needs root, loop devices and FUSE.
//
// For each read-ahead of the loop device (0, 128 KiB, 2.5 MiB) it scans, in turns, several rounds (the third
// argument, 3 by default; the fastest of each counts):
//   - clean: the drive without bad or slow sectors;
//   - failing: eight bad areas of 64 sectors spread over the card, and one slow area of 64 sectors whose every
//     read waits (the second argument, in ms; 200 by default).
// It prints for each scan its time, the reads the drive served, the time spent in the slow area, the blocks in
// the bad-block list, how many of them are good sectors (lost for nothing) and how many bad sectors are
// missing from it, the files found; and the failing scan's time, less the slow area's own wait, against the
// clean scan's (the aim: at most 1.5). Then, in the same turns, a backup of the clean drive through the facade and
// a plain copy of its node (reads of 8 MiB, as cp makes them, into a file): their times, and the clean scan's and
// the backup's against the plain copy.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/deleted_file_scan.h"
#include "disk/bad_block_man.h"
#include "disk/disk.h"
#include "bench/drive_bench_support.h"
#include "disk/win_disk_manager.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Listed;
using bench::Seconds;

constexpr int64_t kBlock = 512;
constexpr int64_t kArea = 64;
constexpr uint8_t kFiller = 0x5A;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every carving fixture, one after the other, repeated up to size bytes.
std::vector<uint8_t> Card(const std::string& sourceDir, int64_t size) {
    std::vector<std::vector<uint8_t>> files;
    std::ifstream manifest(sourceDir + "/tests/fixtures/carving/e2e/manifest.tsv");
    std::string line;
    std::getline(manifest, line);  // the header
    while (std::getline(manifest, line)) {
        const std::string path = line.substr(0, line.find('\t'));
        std::vector<uint8_t> bytes = ReadAll(sourceDir + "/tests/fixtures/carving/" + path);
        if (!bytes.empty()) files.push_back(std::move(bytes));
    }
    std::vector<uint8_t> card(16 * kBlock, kFiller);
    while (!files.empty() && static_cast<int64_t>(card.size()) < size) {
        for (const std::vector<uint8_t>& f : files) {
            card.insert(card.end(), f.begin(), f.end());
            card.resize((card.size() + kBlock - 1) / kBlock * kBlock + kBlock, kFiller);
        }
    }
    card.resize(static_cast<size_t>(std::max<int64_t>(size, static_cast<int64_t>(card.size())) / kBlock * kBlock),
                kFiller);
    return card;
}

using Area = bench::DriveArea;
using Stats = bench::DriveStats;

// The card served by the FUSE program at a folder, a read-only loop device over it; both go at the end.
class FailingDrive : public bench::FaultyDrive {
public:
    FailingDrive(const std::string& image, const std::string& dir, const std::vector<Area>& bad,
                 const std::vector<Area>& slow, int64_t readAhead)
        : FaultyDrive(QV_FAULTY_IMAGE_FUSE, image, dir, bad, slow, readAhead) {}
};

struct Result {
    double seconds = 0;
    Stats stats;
    int64_t listed = 0;     // blocks in the bad-block list
    int64_t goodLost = 0;   // of them, good sectors
    int64_t badMissed = 0;  // bad sectors not in the list
    size_t files = 0;
    bool ok = false;
};

Result Scan(const std::string& image, const std::string& dir, const std::vector<Area>& bad,
            const std::vector<Area>& slow, int64_t readAhead) {
    Result r;
    FailingDrive drive(image, dir, bad, slow, readAhead);
    if (!drive.ok()) {
        std::printf("cannot set up the drive at %s (root, loop devices and FUSE are needed)\n", dir.c_str());
        return r;
    }
    TWinDiskManager manager;
    TDisk* disk = Listed(manager, drive.device());
    if (disk == nullptr) {
        std::printf("%s is not in the drive list\n", drive.device().c_str());
        return r;
    }
    TRecovery rec;
    rec.setDisk(disk);
    PrepareDeletedFileScan(rec);
    const Stats before = drive.stats();
    const auto start = Clock::now();
    rec.doScan();
    r.seconds = Seconds(start);
    const Stats after = drive.stats();
    r.stats = {after.reads - before.reads, after.failed - before.failed, after.waitedMs - before.waitedMs};
    if (TVolumeItem* root = rec.getRootItem()) r.files = root->getItemList(false, true).size();

    std::set<int64_t> truth;
    for (const Area& a : bad)
        for (int64_t b = a.first; b < a.first + a.count; ++b) truth.insert(b);
    std::set<int64_t> listed;
    for (const TBadBlockEntry& e : disk->badBlockTable().entries())
        for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) listed.insert(b);
    r.listed = static_cast<int64_t>(listed.size());
    for (int64_t b : listed) r.goodLost += truth.count(b) == 0 ? 1 : 0;
    for (int64_t b : truth) r.badMissed += listed.count(b) == 0 ? 1 : 0;
    rec.setDisk(nullptr);
    r.ok = true;
    return r;
}

// The backup of the clean drive through the facade (true) or a plain copy of its node (false), in seconds; a
// negative time when it failed.
double Copy(const std::string& image, const std::string& dir, int64_t readAhead, bool backup) {
    FailingDrive drive(image, dir, {}, {}, readAhead);
    if (!drive.ok()) return -1;
    const std::string target = dir + ".img";
    const auto start = Clock::now();
    bool ok = true;
    if (backup) {
        TWinDiskManager manager;
        TDisk* disk = Listed(manager, drive.device());
        TRecovery rec;
        ok = disk != nullptr && rec.doCreateImageFile(disk, target);
    } else {
        std::ifstream in(drive.device(), std::ios::binary);
        std::ofstream out(target, std::ios::binary);
        std::vector<char> buffer(8 << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            out.write(buffer.data(), in.gcount());
        ok = static_cast<bool>(out);
    }
    const double seconds = Seconds(start);
    std::error_code ec;
    fs::remove(target, ec);
    return ok ? seconds : -1;
}

void Print(const char* label, const Result& r) {
    std::printf("  %-8s scan %7.2f s | drive reads %7llu | slow-area wait %6.2f s | bad-block list %5lld blocks, "
                "%5lld good sectors lost, %3lld bad sectors missed | %4zu files\n",
                label, r.seconds, static_cast<unsigned long long>(r.stats.reads), r.stats.waitedMs / 1000.0,
                static_cast<long long>(r.listed), static_cast<long long>(r.goodLost),
                static_cast<long long>(r.badMissed), r.files);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::max(4, std::atoi(argv[1])) : 128;
    const unsigned waitMs = argc > 2 ? static_cast<unsigned>(std::max(0, std::atoi(argv[2]))) : 200;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (::geteuid() != 0) {
        std::printf("the failing drive needs root (loop devices and FUSE)\n");
        return 1;
    }
    const std::string folder = bench::EngineFolder("/tmp/qvfailbench-XXXXXX");
    if (folder.empty()) return 1;

    const std::vector<uint8_t> card = Card(QV_SOURCE_DIR, mib << 20);
    const std::string image = folder + "/card.img";
    {
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
    }
    const int64_t blocks = static_cast<int64_t>(card.size()) / kBlock;
    std::vector<Area> bad;
    for (int i = 1; i <= 8; ++i) bad.push_back({blocks * i / 9 + 3, kArea, 0});
    const std::vector<Area> slow = {{blocks / 18, kArea, waitMs}};
    std::printf("failing drive benchmark: %.1f MiB card, 8 bad areas of %lld sectors, one slow area of %lld sectors "
                "(%u ms a read)\n",
                static_cast<double>(card.size()) / 1048576.0, static_cast<long long>(kArea),
                static_cast<long long>(kArea), waitMs);

    int round = 0;
    for (int64_t readAhead : {int64_t{0}, int64_t{128 * 1024}, int64_t{2560 * 1024}}) {
        std::printf("read-ahead %lld KiB\n", static_cast<long long>(readAhead / 1024));
        Result clean, failing;
        for (int r = 0; r < rounds; ++r) {
            const Result c = Scan(image, folder + "/m" + std::to_string(round++), {}, {}, readAhead);
            const Result f = Scan(image, folder + "/m" + std::to_string(round++), bad, slow, readAhead);
            if (!c.ok || !f.ok) break;
            if (r == 0 || c.seconds < clean.seconds) clean = c;
            if (r == 0 || f.seconds < failing.seconds) failing = f;
        }
        if (!clean.ok || !failing.ok) break;
        Print("clean", clean);
        Print("failing", failing);
        std::printf("  failing/clean: time %.2f, time less the slow area's wait %.2f, drive reads %.2f\n",
                    failing.seconds / clean.seconds,
                    (failing.seconds - failing.stats.waitedMs / 1000.0) / clean.seconds,
                    static_cast<double>(failing.stats.reads) / static_cast<double>(std::max<uint64_t>(clean.stats.reads, 1)));
        double backup = -1, plain = -1;
        for (int r = 0; r < rounds; ++r) {
            const double b = Copy(image, folder + "/m" + std::to_string(round++), readAhead, true);
            const double p = Copy(image, folder + "/m" + std::to_string(round++), readAhead, false);
            if (b < 0 || p < 0) break;
            if (r == 0 || b < backup) backup = b;
            if (r == 0 || p < plain) plain = p;
        }
        if (backup < 0 || plain < 0) break;
        std::printf("  backup %7.2f s, plain copy %7.2f s | against the plain copy: clean scan %.2f, backup %.2f\n",
                    backup, plain, clean.seconds / plain, backup / plain);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
