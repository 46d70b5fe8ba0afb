/*
 * Runs the program named by QV_FAULTY_IMAGE_FUSE to serve an image at a mount folder with chosen
 * bad, slow, flaky, alternating or vanishing sectors. It then attaches a read-only loop device to
 * the served disk.img and tunes that device's read-ahead and request size. Setup stops at the
 * first failure of the mount or the loop device and leaves the reason in error_. Tests steer the
 * running program through marker files beside the mount folder (gone, away, hang) and read its
 * stats and failures files inside it. ScopedHungCard hangs the drive, parks two threads on it and
 * releases them when it ends.
 */
#include "tests/support/faulty_drive.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/block_device_io.h"
#include "tests/support/test_env.h"

std::string FaultyImageFuseProgram() {
    return QV_FAULTY_IMAGE_FUSE;
}

namespace {

// Example: first 100, count 8, waitMs 50 and waitToMs 200 give "100:8" without wait and
// "100:8:50-200" with it. The range part appears only when waitToMs is above waitMs.
std::string areaText(const FaultyArea& a, bool withWait) {
    std::string text = std::to_string(a.first) + ":" + std::to_string(a.count);
    if (withWait) text += ":" + std::to_string(a.waitMs);
    if (withWait && a.waitToMs > a.waitMs) text += "-" + std::to_string(a.waitToMs);
    return text;
}

}  // namespace

ScopedFaultyDrive::ScopedFaultyDrive(const std::string& image, const std::string& mountDir,
                                     const Options& options)
    : mountDir_(mountDir) {
    std::vector<std::string> command = {FaultyImageFuseProgram(), "--image", image};
    for (const FaultyArea& a : options.bad) command.insert(command.end(), {"--bad", areaText(a, false)});
    for (const FaultyArea& a : options.slow) command.insert(command.end(), {"--slow", areaText(a, true)});
    command.insert(command.end(), {"--seed", std::to_string(options.seed)});
    // A flaky area adds its percent, for example "100:8:30".
    for (const FaultyArea& a : options.flaky)
        command.insert(command.end(), {"--flaky", areaText(a, false) + ":" + std::to_string(a.percent)});
    for (const FaultyArea& a : options.alternate) command.insert(command.end(), {"--alternate", areaText(a, false)});
    for (const FailingAsks& f : options.failAsks) {
        // Example: sector 64 with asks {1, 3} gives "64:1,3".
        std::string text = std::to_string(f.sector) + ":";
        for (size_t i = 0; i < f.asks.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(f.asks[i]);
        command.insert(command.end(), {"--fail-asks", text});
    }
    if (options.goneAt >= 0) {
        std::string gone = std::to_string(options.goneAt);
        // goneErrno is appended only when it is nonzero. The arm file passed alongside is the one
        // armGone writes.
        if (options.goneErrno != 0) gone += ":" + std::to_string(options.goneErrno);
        command.insert(command.end(), {"--gone-at", gone, "--gone-armed-by", armFile()});
    }
    if (options.awayFromMs >= 0)
        command.insert(command.end(), {"--away",
                                       std::to_string(options.awayFromMs) + ":" + std::to_string(options.awayForMs) + ":" +
                                           std::to_string(options.awayPeriodMs),
                                       "--away-armed-by", awayArmFile()});
    // Both away variants name the same arm file, so armAway serves either one.
    if (options.awayFromRead >= 0)
        command.insert(command.end(), {"--away-reads",
                                       std::to_string(options.awayFromRead) + ":" + std::to_string(options.awayForReads) +
                                           ":" + std::to_string(options.awayPeriodReads),
                                       "--away-armed-by", awayArmFile()});
    // The start sector is passed only together with the time-based away option.
    if (options.awayFromMs >= 0 && options.awayFromSector >= 0)
        command.insert(command.end(), {"--away-from-sector", std::to_string(options.awayFromSector)});
    if (options.canHang) command.insert(command.end(), {"--hang-armed-by", hangFile()});
    if (options.canHang && options.hangAt >= 0) command.insert(command.end(), {"--hang-at", std::to_string(options.hangAt)});
    if (options.refuseDirect) command.push_back("--refuse-direct");
    // The mount folder comes after the program's own options; the -o option follows it.
    command.push_back(mountDir);
    // Requests that wait on a hung card each hold a thread of the program: enough are left for the others.
    if (options.canHang) command.insert(command.end(), {"-o", "max_threads=64"});
    mount_ = std::make_unique<ScopedMount>(command, mountDir);
    if (!mount_->ok()) {
        error_ = mount_->error();
        return;
    }
    // Reached only once the mount succeeded, since the loop device needs the served disk.img.
    loop_ = std::make_unique<ScopedLoopDevice>(
        mountDir + "/disk.img", ScopedLoopDevice::Options{.readOnly = true, .directIo = options.loopDirectIo});
    if (!loop_->ok()) {
        error_ = loop_->error();
        return;
    }
    // A failed read-ahead is recorded, but the request-size step below still runs.
    if (!setReadAhead(options.readAheadBytes)) error_ = "blockdev --setra failed on " + loop_->device();
    if (options.commandKiB > 0) {
        const std::string limit = "/sys/block/" + loop_->name() + "/queue/max_sectors_kb";
        std::ifstream before(limit);
        // The old limit is saved for the destructor. An empty read or a failed write sets error_.
        std::getline(before, commandKiBBefore_);
        std::ofstream after(limit);
        after << options.commandKiB << "\n";
        after.close();
        if (commandKiBBefore_.empty() || !after) error_ = "cannot set " + limit;
    }
}

ScopedFaultyDrive::~ScopedFaultyDrive() {
    // The hang is released first, so requests still waiting on the drive return before the loop
    // device and mount go away.
    answerAgain();
    std::remove(armFile().c_str());
    std::remove(awayArmFile().c_str());
    // Restored only when a previous value was saved, that is, when commandKiB was set and the file
    // could be read.
    if (loop_ && !commandKiBBefore_.empty()) std::ofstream("/sys/block/" + loop_->name() + "/queue/max_sectors_kb") << commandKiBBefore_ << "\n";
    loop_.reset();   // the loop device lets go of the file first
    mount_.reset();
}

std::string ScopedFaultyDrive::armFile() const { return mountDir_ + ".gone-armed"; }

void ScopedFaultyDrive::armGone() { std::ofstream(armFile()) << "armed\n"; }

std::string ScopedFaultyDrive::awayArmFile() const { return mountDir_ + ".away-armed"; }

void ScopedFaultyDrive::armAway() { std::ofstream(awayArmFile()) << "armed\n"; }

std::string ScopedFaultyDrive::hangFile() const { return mountDir_ + ".hang"; }

void ScopedFaultyDrive::hang() { std::ofstream(hangFile()) << "hung\n"; }

// Removing a hang file that is absent just fails, so this has no effect when nothing hangs.
void ScopedFaultyDrive::answerAgain() { std::remove(hangFile().c_str()); }

// Empty when setup failed before a loop device was made.
std::string ScopedFaultyDrive::device() const { return loop_ ? loop_->device() : std::string(); }

std::string ScopedFaultyDrive::name() const { return loop_ ? loop_->name() : std::string(); }

bool ScopedFaultyDrive::setReadAhead(int64_t bytes) {
    if (!loop_ || !loop_->ok()) return false;
    std::string output;
    // blockdev takes read-ahead in 512-byte sectors, so 131072 bytes become 256.
    if (RunProgram({"blockdev", "--setra", std::to_string(bytes / 512), loop_->device()}, &output) != 0)
        return false;
    // What an earlier read left in the page cache would answer the next one.
    return RunProgram({"blockdev", "--flushbufs", loop_->device()}, &output) == 0;
}

ScopedFaultyDrive::Stats ScopedFaultyDrive::stats() const {
    Stats s;
    std::ifstream in(mountDir_ + "/stats");
    std::string key;
    uint64_t value = 0;
    // Reads whitespace-separated key and number pairs and skips unknown keys. A missing file
    // leaves every field at 0.
    while (in >> key >> value) {
        if (key == "reads") s.reads = value;
        if (key == "bytes") s.bytes = value;
        if (key == "failed") s.failed = value;
        if (key == "waited_ms") s.waitedMs = value;
        if (key == "held") s.held = value;
    }
    return s;
}

std::vector<std::pair<int64_t, int64_t>> ScopedFaultyDrive::failures() const {
    std::vector<std::pair<int64_t, int64_t>> list;
    std::ifstream in(mountDir_ + "/failures");
    int64_t first = 0, count = 0;
    while (in >> first >> count) list.emplace_back(first, count);
    return list;
}

ScopedHungCard::ScopedHungCard(ScopedFaultyDrive& drive, std::function<void()> settle)
    : drive_(drive), settle_(std::move(settle)) {
    // Hung first, so both threads below block in the drive instead of being answered.
    drive_.hang();
    // One thread stats the served file; the other opens the loop device for queries and asks for
    // its loop status. Each bumps answered_ only once its request returns.
    looks_.emplace_back([this] {
        struct stat info {};
        ::stat(drive_.file().c_str(), &info);
        ++answered_;
    });
    looks_.emplace_back([this] {
        int error = 0;
        const NativeHandle handle = BlockDeviceOpen(drive_.device(), BlockDeviceAccess::Query, false, error);
        if (handle != kInvalidNativeHandle) {
            LoopDeviceStatus status;
            LoopDeviceGetStatus(handle, status, error);
            BlockDeviceClose(handle);
        }
        ++answered_;
    });
}

ScopedHungCard::~ScopedHungCard() {
    // Releasing the hang before the joins lets the blocked threads finish; settle runs in between.
    drive_.answerAgain();
    if (settle_) settle_();
    for (std::thread& look : looks_) look.join();
}

bool ScopedHungCard::waiting(int64_t boundMs) const {
    // Polls every 10 ms, up to boundMs, until the program reports at least two held requests. It
    // returns true only if at least two are held and neither thread has been answered. Example: a
    // boundMs of 1000 allows at most 100 polls.
    for (int64_t waited = 0; waited < boundMs && drive_.stats().held < 2; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return drive_.stats().held >= 2 && answered_ == 0;
}
