#pragma once
// What the scan benchmarks share: test images of pseudo-random bytes or zeros written to a file, and the
// process's memory figures from /proc/self/status.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// A /proc/self/status value in KiB ("VmRSS:", "VmHWM:"); -1 when it is not there.
inline int64_t StatusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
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
    ::close(fd);
    return true;
}
