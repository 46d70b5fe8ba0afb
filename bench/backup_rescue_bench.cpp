// Backup Media of failing cards against GNU ddrescue over the same drives, measured in one run.
//
// The cards are those of the backup table test (tests/engine/image_and_wipe_test.cpp): 32 MiB (65,536 sectors) of a
// pattern without zero bytes, each served by the failing drive's FUSE program (tests/support/faulty_image_fuse.cpp,
// built with the benchmark) with its bad sectors behind a read-only loop device: an area of 9,000 sectors and the last
// sector, an area of 40,000, 200 areas of 8, every other sector of 2,000, one sector in every 64 of the card, 300 times
// bad, bad, good, 50 times 64 bad and 64 good, 20 areas of 500 with good sectors at their offsets 100, 250 and 400,
// the first 2,048 sectors, and an area of 4,000 sectors whose every read waits (the second argument, in ms; 20 by
// default); then three cards that meet other roads: the 20 areas of 500 inside the partition that the card's MBR
// names from sector 2048 on (Backup Media of the partition, ddrescue of the same range), an area of 30,000 sectors
// (30,000 to 59,999) with 40 good ones spread inside on a card whose every read fails 3 s of every 5 s (a contact that
// bounces), and a card whose every read fails for its first 12 s and then answers. Each card is copied, on a drive of
// its own, by Backup Media through the facade (the drive as the machine's drive list presents it) and by ddrescue -d
// -r1 (direct reads of the loop device, its passes: copying, trimming, scraping, one retry), several rounds (the first
// argument, 1 by default; the fastest counts). For each it prints the good sectors each copied (of the card's good
// sectors), the reads the drive failed for each and their ratio (the aim: Backup Media at most 1.5 times ddrescue's),
// and the time of each and its ratio. Needs root, loop devices, FUSE and ddrescue (Debian package gddrescue).

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/drive_bench_support.h"
#include "disk/win_disk_manager.h"
#include "engine/recovery.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::DriveArea;
using bench::Seconds;

constexpr int64_t kSectors = 65536;
constexpr int64_t kBlock = 512;

struct Card {
    const char* what;
    std::vector<DriveArea> bad;
    unsigned waitMs = 0;
    // Copied: the partition from this sector on (0: the whole card).
    int64_t partitionFirst = 0;
    // Every read fails for the first ms of each period ms (period 0: once), from the copy's first read on (0: never).
    int64_t awayMs = 0;
    int64_t awayPeriodMs = 0;
};

struct Copied {
    bool ok = false;
    double seconds = 0;
    uint64_t failed = 0;      // reads the drive failed
    int64_t goodCopied = 0;  // good sectors that hold the card's bytes
};

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The good sectors of the card from sector first on that the copy holds.
int64_t GoodCopied(const std::vector<uint8_t>& card, const std::vector<bool>& bad, const std::string& copyPath,
                   int64_t first) {
    const std::vector<uint8_t> copy = ReadAll(copyPath);
    int64_t good = 0;
    for (int64_t s = first; s < kSectors; ++s) {
        const int64_t at = (s - first) * kBlock;
        if (bad[static_cast<size_t>(s)] || static_cast<int64_t>(copy.size()) < at + kBlock) continue;
        if (std::equal(card.begin() + s * kBlock, card.begin() + (s + 1) * kBlock, copy.begin() + at)) ++good;
    }
    return good;
}

Copied Copy(const std::string& image, const std::string& dir, const Card& c, const std::vector<uint8_t>& card,
            const std::vector<bool>& bad, bool ddrescue) {
    Copied r;
    std::vector<DriveArea> slow;
    if (c.waitMs > 0)
        for (DriveArea a : c.bad) slow.push_back({a.first, a.count, c.waitMs});
    const std::string armed = dir + ".away-armed";
    std::vector<std::string> more;
    if (c.awayMs > 0)
        more = {"--away", "0:" + std::to_string(c.awayMs) + ":" + std::to_string(c.awayPeriodMs), "--away-armed-by", armed};
    bench::FaultyDrive drive(QV_FAULTY_IMAGE_FUSE, image, dir, c.bad, slow, 128 * 1024, more);
    if (!drive.ok()) {
        std::printf("cannot set up the drive at %s (root, loop devices and FUSE are needed)\n", dir.c_str());
        return r;
    }
    const std::string target = dir + ".img";
    std::error_code ec;
    fs::remove(target, ec);
    fs::remove(target + ".map", ec);
    TWinDiskManager manager;
    TDisk* disk = ddrescue ? nullptr : bench::Listed(manager, drive.device());
    if (disk != nullptr && c.partitionFirst > 0) {
        disk->scanPartitionTable();
        disk = disk->getPartitionCount() == 1 ? disk->getPartition(0) : nullptr;
    }
    const bench::DriveStats before = drive.stats();
    // The card's clock of failing reads starts at the copy's first read.
    if (c.awayMs > 0) std::ofstream(armed) << "armed\n";
    const auto start = Clock::now();
    if (ddrescue) {
        std::vector<std::string> command = {"ddrescue", "-d", "-r1", "-q"};
        if (c.partitionFirst > 0)
            command.insert(command.end(), {"-i", std::to_string(c.partitionFirst * kBlock), "-o", "0", "-s",
                                           std::to_string((kSectors - c.partitionFirst) * kBlock)});
        command.insert(command.end(), {drive.device(), target, target + ".map"});
        r.ok = bench::Run(command) == 0;
    } else {
        TRecovery rec;
        r.ok = disk != nullptr && rec.doCreateImageFile(disk, target);
    }
    r.seconds = Seconds(start);
    r.failed = drive.stats().failed - before.failed;
    if (r.ok) r.goodCopied = GoodCopied(card, bad, target, c.partitionFirst);
    fs::remove(target, ec);
    fs::remove(target + ".map", ec);
    fs::remove(armed, ec);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const unsigned waitMs = argc > 2 ? static_cast<unsigned>(std::max(0, std::atoi(argv[2]))) : 20;
    if (::geteuid() != 0) {
        std::printf("the failing drive needs root (loop devices and FUSE)\n");
        return 1;
    }
    if (bench::Run({"ddrescue", "--version"}, nullptr) != 0) {
        std::printf("ddrescue is not installed (Debian package gddrescue)\n");
        return 1;
    }
    const std::string folder = bench::EngineFolder("/tmp/qvrescuebench-XXXXXX");
    if (folder.empty()) return 1;

    // The card of the backup table test: a pattern without zero bytes.
    std::vector<uint8_t> card(static_cast<size_t>(kSectors * kBlock));
    for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<uint8_t>(1 + (i * 7 + i / 512) % 255);
    const std::string image = folder + "/card.img";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
    // The same card with an MBR that names one FAT32 partition from sector 2048 to its end.
    constexpr int64_t kPartitionFirst = 2048;
    std::vector<uint8_t> partitioned = card;
    std::fill(partitioned.begin() + 440, partitioned.begin() + 510, uint8_t{0});
    partitioned[446 + 4] = 0x0C;
    for (int i = 0; i < 4; ++i) {
        partitioned[446 + 8 + i] = static_cast<uint8_t>(kPartitionFirst >> (8 * i));
        partitioned[446 + 12 + i] = static_cast<uint8_t>((kSectors - kPartitionFirst) >> (8 * i));
    }
    partitioned[510] = 0x55;
    partitioned[511] = 0xAA;
    const std::string partitionedImage = folder + "/partitioned.img";
    std::ofstream(partitionedImage, std::ios::binary)
        .write(reinterpret_cast<const char*>(partitioned.data()), static_cast<std::streamsize>(partitioned.size()));

    std::vector<DriveArea> eight, everyOther, oneIn64, badBadGood, solidAndGood;
    for (int64_t i = 0; i < 200; ++i) eight.push_back({8000 + i * 256, 8, 0});
    for (int64_t i = 0; i < 1000; ++i) everyOther.push_back({30000 + 2 * i, 1, 0});
    for (int64_t i = 0; i < kSectors / 64; ++i) oneIn64.push_back({i * 64 + 17, 1, 0});
    for (int64_t i = 0; i < 300; ++i) badBadGood.push_back({60000 + 3 * i, 2, 0});
    for (int64_t i = 0; i < 50; ++i) solidAndGood.push_back({30000 + 128 * i, 64, 0});
    std::vector<DriveArea> goodInside;
    for (int64_t i = 0; i < 20; ++i)
        for (const auto& [from, to] : {std::pair<int64_t, int64_t>{0, 99}, {101, 249}, {251, 399}, {401, 499}})
            goodInside.push_back({10000 + 1000 * i + from, to - from + 1, 0});
    // 30,000 sectors with 40 good ones spread inside.
    std::vector<DriveArea> wideWithGood;
    for (int64_t i = 0; i < 40; ++i) {
        wideWithGood.push_back({30000 + i * 750, 374, 0});
        wideWithGood.push_back({30000 + i * 750 + 375, 375, 0});
    }
    const Card cards[] = {
        {"an area of 9,000 sectors and the last sector", {{20000, 9000, 0}, {kSectors - 1, 1, 0}}},
        {"an area of 40,000 sectors", {{12000, 40000, 0}}},
        {"200 areas of 8 sectors", eight},
        {"every other sector of 2,000", everyOther},
        {"one sector in every 64 of the card", oneIn64},
        {"300 times bad, bad, good", badBadGood},
        {"50 times 64 bad, then 64 good", solidAndGood},
        {"20 areas of 500 with 3 good sectors inside", goodInside},
        {"the first 2,048 sectors", {{0, 2048, 0}}},
        {"an area of 4,000 slow sectors", {{20000, 4000, 0}}, waitMs},
        {"20 areas of 500 with 3 good sectors inside, in a partition from sector 2048", goodInside, 0, kPartitionFirst},
        {"30,000 sectors with 40 good ones inside, every read failing 3 s of every 5 s", wideWithGood, 0, 0, 3000, 5000},
        {"every read failing for the first 12 s", {}, 0, 0, 12000, 0},
    };
    std::printf("Backup Media against ddrescue -d -r1: cards of %lld sectors, best of %d\n", static_cast<long long>(kSectors),
                rounds);
    int round = 0;
    for (const Card& c : cards) {
        std::vector<bool> bad(static_cast<size_t>(kSectors), false);
        int64_t badCount = 0;
        for (const DriveArea& a : c.bad)
            for (int64_t s = a.first; s < a.first + a.count; ++s) bad[static_cast<size_t>(s)] = true;
        for (const bool b : bad) badCount += b ? 1 : 0;
        Copied ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            const std::string& served = c.partitionFirst > 0 ? partitionedImage : image;
            const std::vector<uint8_t>& medium = c.partitionFirst > 0 ? partitioned : card;
            const Copied o = Copy(served, folder + "/d" + std::to_string(round++), c, medium, bad, false);
            const Copied t = Copy(served, folder + "/d" + std::to_string(round++), c, medium, bad, true);
            if (!o.ok || !t.ok) break;
            if (r == 0 || o.seconds < ours.seconds) ours = o;
            if (r == 0 || t.seconds < theirs.seconds) theirs = t;
        }
        if (!ours.ok || !theirs.ok) {
            std::printf("%s: a copy failed\n", c.what);
            continue;
        }
        std::printf("%s (%lld bad sectors%s)\n", c.what, static_cast<long long>(badCount),
                    c.waitMs > 0 ? ", slow" : "");
        std::printf("  good sectors copied: Backup Media %lld, ddrescue %lld, of %lld\n",
                    static_cast<long long>(ours.goodCopied), static_cast<long long>(theirs.goodCopied),
                    static_cast<long long>(kSectors - c.partitionFirst - badCount));
        std::printf("  failing reads: Backup Media %llu, ddrescue %llu, ratio %.2f\n",
                    static_cast<unsigned long long>(ours.failed), static_cast<unsigned long long>(theirs.failed),
                    static_cast<double>(ours.failed) / static_cast<double>(std::max<uint64_t>(theirs.failed, 1)));
        std::printf("  time: Backup Media %.2f s, ddrescue %.2f s, ratio %.2f\n", ours.seconds, theirs.seconds,
                    ours.seconds / std::max(theirs.seconds, 1e-6));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
