// What the drive benchmarks share: a folder for the engine's files, a clock in seconds, running a program, and
// finding a device in the machine's drive list.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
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

}  // namespace bench
