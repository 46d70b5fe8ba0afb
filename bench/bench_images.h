#pragma once
// What the benchmarks share: the seconds since a point of the steady clock, test images of pseudo-random bytes or zeros written to a file, a timed plain read
// of a file, a tool run with an argument vector, and the process's memory figures from /proc/self/status.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

// A /proc/self/status value in KiB ("VmRSS:", "VmHWM:"); -1 when it is not there.
inline int64_t StatusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

// Seconds since `from` on the steady clock.
inline double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Seconds to read the file from start to end in 1 MiB pieces; -1 when it cannot be opened.
inline double PlainReadSeconds(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        sum += buffer[static_cast<size_t>(n) - 1];
    const double s = Seconds(start);
    ::close(fd);
    if (sum == 1) std::printf(" ");  // the bytes are used
    return s;
}

// Resets the peak resident size to the current one.
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Writes bytes (a multiple of 1 MiB) of pseudo-random bytes (xorshift64*, the same every time) or zeros.
inline bool WriteImage(const std::string& path, int64_t bytes, bool random) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int64_t done = 0; done < bytes; done += 1 << 20) {
        if (random) {
            for (uint64_t& w : chunk) {
                state ^= state >> 12;
                state ^= state << 25;
                state ^= state >> 27;
                w = state * 0x2545F4914F6CDD1Dull;
            }
        }
        if (::write(fd, chunk.data(), 1 << 20) != (1 << 20)) {
            ::close(fd);
            return false;
        }
    }
    // On the disk before any measurement: a write-back of the image must not run during one.
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

// Writes bytes of pseudo-random data (mt19937_64 seeded 42, the same every time) to path, in pieces of 4 MiB.
inline bool WriteRandomFile(const std::string& path, int64_t bytes) {
    constexpr int64_t kChunk = 4 << 20;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(kChunk / 8);
    for (int64_t done = 0; done < bytes; done += kChunk) {
        for (auto& v : block) v = rng();
        const size_t n = static_cast<size_t>(std::min(kChunk, bytes - done));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return false;
        }
    }
    return ::close(fd) == 0;
}

// Runs a tool with an argument vector (no shell); true when it exits with 0.
inline bool Run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
