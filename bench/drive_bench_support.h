// What the drive benchmarks share: a folder for the engine's files, a clock in seconds, running a program, finding a
// device in the machine's drive list, and a card with bad and slow sectors behind a loop device.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/win_disk_manager.h"
#include "foundation/os_environment.h"
#include "fs/kinds.h"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// Makes a folder from the mkdtemp template (ending in XXXXXX), points the engine's temporary and save folders into
// it and registers the engine's kinds. The folder, or empty when it could not be made.
inline std::string EngineFolder(std::string folderTemplate) {
    if (::mkdtemp(folderTemplate.data()) == nullptr) return {};
    SetDataWritePathTemplate(dwptTempData, folderTemplate + "/temp/");
    SetDataWritePathTemplate(dwptSave, folderTemplate + "/save/");
    RegisterEngineKinds();
    return folderTemplate;
}

inline double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Runs a program with an argument vector; its standard output when asked. The exit status, -1 when it could
// not run.
inline int Run(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        if (::pipe(pipeFds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipeFds[1]);
        char buffer[256];
        for (ssize_t n; rc == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            output->append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        while (!output->empty() && (output->back() == '\n' || output->back() == ' ')) output->pop_back();
    }
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The drive of the device as the machine's drive list presents it, or null.
inline TDisk* Listed(TWinDiskManager& manager, const std::string& device) {
    manager.scanPartitions = false;
    manager.scanForDisks();
    for (int32_t i = 0; TDisk* d = manager.getDisk(i); ++i)
        if (d->getDevicePath() == device) return d;
    return nullptr;
}

struct DriveArea {
    int64_t first;  // sectors of 512 bytes
    int64_t count;
    unsigned waitMs;  // slow areas: the wait of each read that touches them
};

struct DriveStats {
    uint64_t reads = 0;   // read requests the drive served or failed
    uint64_t failed = 0;  // those that failed
    uint64_t waitedMs = 0;
};

// A card served by the failing drive's FUSE program (tests/support/faulty_image_fuse.cpp, at program) at a folder, and
// a read-only loop device over it with the read-ahead given; both go at the end.
class FaultyDrive {
public:
    // more: further options of the program (a card that is away for a while: "--away", "0:3000:5000"), given
    // before the folder.
    FaultyDrive(const std::string& program, const std::string& image, const std::string& dir,
                const std::vector<DriveArea>& bad, const std::vector<DriveArea>& slow, int64_t readAhead,
                const std::vector<std::string>& more = {})
        : dir_(dir) {
        std::filesystem::create_directories(dir);
        std::vector<std::string> command = {program, "--image", image};
        for (const DriveArea& a : bad) command.insert(command.end(), {"--bad", areaText(a, false)});
        for (const DriveArea& a : slow) command.insert(command.end(), {"--slow", areaText(a, true)});
        command.insert(command.end(), more.begin(), more.end());
        command.push_back(dir);
        mounted_ = Run(command) == 0;
        if (!mounted_) return;
        if (Run({"losetup", "--find", "--show", "--read-only", dir + "/disk.img"}, &device_) != 0) device_.clear();
        if (device_.empty()) return;
        Run({"blockdev", "--setra", std::to_string(readAhead / 512), device_});
    }
    ~FaultyDrive() {
        if (!device_.empty()) Run({"losetup", "-d", device_});
        if (mounted_) Run({"umount", dir_});
    }
    FaultyDrive(const FaultyDrive&) = delete;
    FaultyDrive& operator=(const FaultyDrive&) = delete;

    bool ok() const { return mounted_ && !device_.empty(); }
    const std::string& device() const { return device_; }
    DriveStats stats() const {
        DriveStats s;
        std::ifstream in(dir_ + "/stats");
        std::string key;
        uint64_t value = 0;
        while (in >> key >> value) {
            if (key == "reads") s.reads = value;
            if (key == "failed") s.failed = value;
            if (key == "waited_ms") s.waitedMs = value;
        }
        return s;
    }

private:
    static std::string areaText(const DriveArea& a, bool withWait) {
        std::string text = std::to_string(a.first) + ":" + std::to_string(a.count);
        return withWait ? text + ":" + std::to_string(a.waitMs) : text;
    }
    std::string dir_;
    std::string device_;
    bool mounted_ = false;
};

}  // namespace bench
