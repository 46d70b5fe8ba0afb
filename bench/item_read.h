#pragma once
// What the readers' read benchmarks share: a file of a mounted volume read through its item (the way a save
// reads it) against a plain read of as many bytes straight from the image file, in turns, several rounds.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/volume_item.h"

struct ItemReadTimes {
    double plain = 1e9;   // the fastest plain read, seconds
    double reader = 1e9;  // the fastest read through the item, seconds
};

// Reads fileBytes of the image from byte dataStart on with pread, then the same count through
// file->readFileAt from offset 0, both in pieces of `piece` bytes (the last one shorter when the piece does not
// divide fileBytes); rounds times in turns, keeping the fastest of each. False (with a line on stderr) when the
// image cannot be opened or a piece is not read whole through the item.
inline bool TimeItemRead(const std::string& image, int64_t dataStart, TVolumeItem* file, int64_t fileBytes,
                         int rounds, ItemReadTimes& times, size_t piece = 4 << 20) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    const int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return false;
    }
    std::vector<uint8_t> buffer(piece);
    const int64_t step = static_cast<int64_t>(piece);
    bool ok = true;
    for (int round = 0; ok && round < rounds; ++round) {
        auto start = Clock::now();
        for (int64_t at = 0; at < fileBytes; at += step)
            if (::pread(fd, buffer.data(), static_cast<size_t>(std::min(step, fileBytes - at)), dataStart + at) <= 0)
                break;
        times.plain = std::min(times.plain, seconds(start));

        start = Clock::now();
        for (int64_t at = 0; ok && at < fileBytes; at += step) {
            const auto n = static_cast<int32_t>(std::min(step, fileBytes - at));
            if (file->readFileAt(buffer.data(), n, at) != n) {
                std::fprintf(stderr, "read failed at %lld\n", static_cast<long long>(at));
                ok = false;
            }
        }
        times.reader = std::min(times.reader, seconds(start));
    }
    ::close(fd);
    return ok;
}
