// Reading an NTFS volume file by file against a plain sequential read of the same image, measured in one run.
//
//     bench_ntfs_read IMAGE [ROUNDS]
//
// IMAGE is an NTFS image (the test fixtures' build/test/fixtures/ntfs/ntfs-main.img serves: 3300 files, small
// and large, compressed, fragmented into extension records). Each round reads the image file from start to
// end in 1 MiB pieces, then mounts it through the engine's read cache (as a scan does) and reads every FILE
// record of the $MFT by number with its whole data, decompressing where needed. It prints the fastest plain
// read, the fastest reader pass, records per second, data bytes per second and their ratio to the plain
// read. The image stays in the page cache, so the figures compare the reader's own cost with a read that
// costs almost nothing but the copy.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk/cached_disk.h"
#include "disk/image_disk.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double PlainRead(const std::string& path, int64_t& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t sum = 0;
    bytes = 0;
    const auto start = Clock::now();
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        sum += buffer[static_cast<size_t>(n) - 1];
        bytes += n;
    }
    const double s = Seconds(start);
    ::close(fd);
    if (sum == 1) std::printf(" ");  // keeps the reads
    return s;
}

struct Pass {
    double seconds = -1;
    int64_t records = 0;
    int64_t files = 0;
    int64_t dataBytes = 0;
};

Pass ReadAll(const std::string& path) {
    Pass pass;
    TImageDisk image(path);
    TCachedDisk cache(&image, 8388608, 524288);
    if (!cache.open(false)) return pass;
    const auto start = Clock::now();
    {
        TNTFSVolume volume(&cache, nullptr);
        if (!volume.mount(false)) {
            cache.close();
            return pass;
        }
        const int64_t count = volume.MFT->dataObj->getDataSize() / volume.ntfsparams->BytesPerFileRecord;
        std::vector<uint8_t> chunk(1 << 20);
        for (int64_t no = 0; no < count; ++no) {
            auto record = TFileRecord::CreateFromMFTNo(&volume, no, 0x0B);
            ++pass.records;
            if (!record->isValid() || record->isDirectory() || record->dataObj == nullptr) continue;
            ++pass.files;
            int64_t offset = 0;
            uint32_t got = 0;
            while (record->ReadData(offset, static_cast<uint32_t>(chunk.size()), true, got,
                                    static_cast<uint32_t>(chunk.size()), chunk.data()) &&
                   got > 0)
                pass.dataBytes += got;
        }
    }
    pass.seconds = Seconds(start);
    cache.close();
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    double bestPlain = 1e9;
    int64_t imageBytes = 0;
    Pass best;
    for (int round = 0; round < rounds; ++round) {
        const double plain = PlainRead(path, imageBytes);
        if (plain < 0) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        bestPlain = std::min(bestPlain, plain);
        const Pass pass = ReadAll(path);
        if (pass.seconds < 0) {
            std::fprintf(stderr, "%s does not mount as NTFS\n", path.c_str());
            return 1;
        }
        if (best.seconds < 0 || pass.seconds < best.seconds) best = pass;
    }
    const double mib = 1024.0 * 1024.0;
    std::printf("plain read:  %.1f MiB in %.3f s = %.0f MiB/s\n", imageBytes / mib, bestPlain,
                imageBytes / mib / bestPlain);
    std::printf("NTFS reader: %lld records (%lld files, %.1f MiB of data) in %.3f s = %.0f records/s, %.0f MiB/s\n",
                static_cast<long long>(best.records), static_cast<long long>(best.files), best.dataBytes / mib,
                best.seconds, best.records / best.seconds, best.dataBytes / mib / best.seconds);
    std::printf("data throughput / plain read: %.2f\n",
                (best.dataBytes / best.seconds) / (imageBytes / bestPlain));
    return 0;
}
