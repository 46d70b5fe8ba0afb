#pragma once
// A drive with bad and slow sectors for tests: the image is served by the FUSE program faulty_image_fuse
// (tests/support/faulty_image_fuse.cpp), whose reads fail with EIO in the bad sectors and wait in the slow ones,
// and a read-only loop device is attached to the file it serves. The kernel's read-ahead of the loop device is
// set as asked (blockdev --setra), so a test sees what the page cache does around a bad sector. Everything is
// detached and unmounted at the end, also when the test fails (mount_guard.h).
//
//     QV_REQUIRE_FUSE();
//     ScopedFaultyDrive drive(image, dir.file("fuse"), {.bad = {{2048, 64}}, .readAheadBytes = 128 * 1024});
//     ASSERT_TRUE(drive.ok()) << drive.error();
//     ... open drive.device() through the drive list ...
//     drive.stats().reads   // read requests that reached the drive

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/mount_guard.h"

struct FaultyArea {
    int64_t first = 0;  // sectors of 512 bytes
    int64_t count = 0;
    unsigned waitMs = 0;  // slow areas: the wait of each read that touches them (the shortest, with waitToMs)
    unsigned waitToMs = 0;  // slow areas: the longest wait, each read's drawn in between (0: always waitMs)
    unsigned percent = 0;  // flaky areas: the chance that a read that touches them fails
};

// A sector whose reads fail on the asks named (1: the first read that touches it).
struct FailingAsks {
    int64_t sector = 0;
    std::vector<unsigned> asks;
};

class ScopedFaultyDrive {
public:
    struct Options {
        std::vector<FaultyArea> bad{};
        std::vector<FaultyArea> slow{};
        int64_t readAheadBytes = 0;
        // How the loop device reads the served file.
        ScopedLoopDevice::Options::DirectIo loopDirectIo = ScopedLoopDevice::Options::DirectIo::Default;
        // The most the loop device takes in one command, in KiB (its queue's max_sectors_kb, as a card reader's is
        // 120 or 128); 0 leaves it as it is. The device gets its own figure back at the end.
        int64_t commandKiB = 0;
        // Once armed (armGone), the card dies when it is first read at or behind this sector: every read from then
        // on fails at once with goneErrno (faulty_image_fuse --gone-at). -1: never.
        int64_t goneAt = -1;
        int goneErrno = 0;  // 0: EIO
        // A flaky card (faulty_image_fuse --seed, --flaky, --alternate, --fail-asks): failures keyed on (seed,
        // sector, how often the sector was asked), so that a card fails the same reads whatever order they come in.
        uint64_t seed = 1;
        std::vector<FaultyArea> flaky{};      // reads fail with the area's percent
        std::vector<FaultyArea> alternate{};  // reads fail on every other ask, the first included
        std::vector<FailingAsks> failAsks{};
        // Once armed (armAway), every read fails for awayForMs from awayFromMs after the first read, and again every
        // awayPeriodMs (0: once): a contact that bounces (faulty_image_fuse --away). -1: never.
        int64_t awayFromMs = -1;
        int64_t awayForMs = 0;
        int64_t awayPeriodMs = 0;
        // The clock of awayFromMs starts only at the first armed read that reaches this sector or one behind it (-1:
        // at any).
        int64_t awayFromSector = -1;
        // The same counted in reads (faulty_image_fuse --away-reads): once armed (armAway), reads awayFromRead to
        // awayFromRead + awayForReads - 1 fail (the first armed read is read 0), and again every awayPeriodReads (0:
        // once), however long the reads take. -1: not so.
        int64_t awayFromRead = -1;
        int64_t awayForReads = 0;
        int64_t awayPeriodReads = 0;
        // A card that can hang, as one served by a program that stopped answering (faulty_image_fuse
        // --hang-armed-by): from hang() on, every request of the served file waits (a look at its path, the
        // loop device's status, a read) until answerAgain() or the drive's end.
        bool canHang = false;
        // A card that hangs by itself at its first read at or behind this sector (faulty_image_fuse --hang-at; with
        // canHang), until answerAgain() or the drive's end. -1: only hang() makes it hang.
        int64_t hangAt = -1;
        // The served file refuses opens for reads around the page cache (faulty_image_fuse --refuse-direct).
        bool refuseDirect = false;
    };
    struct Stats {
        uint64_t reads = 0;   // read requests of the image
        uint64_t bytes = 0;
        uint64_t failed = 0;  // requests that failed with EIO
        uint64_t waitedMs = 0;  // time spent in slow sectors
        uint64_t held = 0;      // requests waiting now while the card hangs
    };

    // mountDir: an empty folder of the test's own.
    ScopedFaultyDrive(const std::string& image, const std::string& mountDir, const Options& options);
    ~ScopedFaultyDrive();
    ScopedFaultyDrive(const ScopedFaultyDrive&) = delete;
    ScopedFaultyDrive& operator=(const ScopedFaultyDrive&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The file the FUSE program serves (what the loop device reads).
    std::string file() const { return mountDir_ + "/disk.img"; }
    // The loop device, "/dev/loop3", and its kernel name, "loop3".
    std::string device() const;
    std::string name() const;
    // From now on a read at or behind Options::goneAt kills the card.
    void armGone();
    // From the next read on, the clock of Options::awayFromMs runs.
    void armAway();
    // The card hangs (Options::canHang), until it answers again; the drive's end lets it answer first.
    void hang();
    void answerAgain();
    // Sets the kernel's read-ahead of the loop device, and drops what the page cache holds of it.
    bool setReadAhead(int64_t bytes);
    // What the drive served so far.
    Stats stats() const;
    // The reads the drive failed so far, in the order they failed: first sector and sectors.
    std::vector<std::pair<int64_t, int64_t>> failures() const;

private:
    std::string armFile() const;
    std::string awayArmFile() const;
    std::string hangFile() const;

    std::string mountDir_;
    std::unique_ptr<ScopedMount> mount_;
    std::unique_ptr<ScopedLoopDevice> loop_;
    std::string error_;
    std::string commandKiBBefore_;  // the device's own max_sectors_kb, where the drive changed it
};

// A drive's card hangs for the guard's life (Options::canHang), and two looks at it wait from threads of
// their own, as other programs of the machine may: one at the file it serves, one at the status of its loop
// device. When the guard ends the card answers again; then settle runs (whatever else waited on the card ends
// before what it uses goes: a facade's worker and its medium), and the looks end.
class ScopedHungCard {
public:
    ScopedHungCard(ScopedFaultyDrive& drive, std::function<void()> settle);
    ~ScopedHungCard();
    ScopedHungCard(const ScopedHungCard&) = delete;
    ScopedHungCard& operator=(const ScopedHungCard&) = delete;

    // Whether both looks wait on the card (a look that reaches it answers in microseconds otherwise), waiting
    // up to boundMs for them to get there; the bound only keeps a broken test from hanging.
    bool waiting(int64_t boundMs = 20000) const;

private:
    ScopedFaultyDrive& drive_;
    std::function<void()> settle_;
    std::atomic<int> answered_{0};
    std::vector<std::thread> looks_;
};

// The path of the FUSE program (built with the tests).
std::string FaultyImageFuseProgram();
