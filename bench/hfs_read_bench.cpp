// Reading a large file through the HFS+ reader against a plain read of the same number of bytes, measured in
// one run.
//
// Two HFS+ volumes of 4096-byte allocation blocks, each with one file of 256 MiB (override with the first
// argument, in MiB), are written by the test support's volume writer into a temporary folder: in the first the
// file is one extent; in the second it is split into 4096 extents (eight in its catalog record, the rest in
// 511 records of the extents overflow file, whose tree has an index level). In turns, several rounds (the
// second argument, 3 by default), the program reads as many bytes straight from the image file from the
// file's first block on in 4 MiB pieces, and reads the file through the mounted volume's item in 4 MiB pieces,
// the way a save does (image disk, read cache of the engine's size for removable media,
// THFSVolumeItem::readFileAt, which looks up the overflow records of each piece). It prints the fastest
// throughput of each and their ratio. The image stays in the page cache, so the figures compare the code's cost
// with a read that costs little more than the copy.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/item_read.h"
#include "disk/cached_disk.h"
#include "disk/image_disk.h"
#include "engine/params.h"
#include "fs/hfs/hfs_volume.h"
#include "fs/hfs/hfs_volume_item.h"
#include "tests/support/fs/hfs_builder.h"

namespace {

constexpr size_t kPiece = 4 << 20;

std::vector<uint8_t> RandomBytes(int64_t bytes) {
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= out.size(); i += 8) {
        const uint64_t v = rng();
        for (int k = 0; k < 8; ++k) out[i + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
    }
    return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Reads the file of the image both ways; false when the image cannot be read.
bool Measure(const std::string& image, const char* what, int64_t fileBytes, int rounds) {
    TImageDisk imageDisk(image);
    TCachedDisk disk(&imageDisk, 4194304, 262144);
    disk.open(false);
    TScanParams params(0);
    THFSVolume volume(&disk, &params);
    THFSVolumeItem* file = nullptr;
    if (volume.mount(true) && volume.rootItem != nullptr && volume.rootItem->addChildren(0))
        for (int32_t i = 0; i < volume.rootItem->getChildCount(true); ++i)
            if (volume.rootItem->getChild(static_cast<uint32_t>(i), true)->name == "big.bin")
                file = dynamic_cast<THFSVolumeItem*>(volume.rootItem->getChild(static_cast<uint32_t>(i), true));
    if (file == nullptr || !file->dataFork || file->dataFork->extents.empty()) {
        std::fprintf(stderr, "%s did not mount\n", image.c_str());
        disk.close();
        return false;
    }
    const int64_t dataStart = int64_t{file->dataFork->extents[0].startBlock} * volume.getAllocBlockSize();
    ItemReadTimes times;
    const bool ok = TimeItemRead(image, dataStart, file, fileBytes, rounds, times, kPiece);
    disk.close();
    if (!ok) return false;
    const double mb = static_cast<double>(fileBytes) / 1048576.0;
    std::printf("%-24s plain read %8.1f MiB/s | HFS+ reader %8.1f MiB/s | ratio (reader / plain) %.2f\n", what,
                mb / times.plain, mb / times.reader, times.plain / times.reader);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::max<int64_t>(1, std::atoll(argv[1])) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t fileBytes = mib << 20;
    char folderTemplate[] = "/tmp/qv_hfs_bench_XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;
    const std::vector<uint8_t> data = RandomBytes(fileBytes);
    std::printf("file: %lld MiB, pieces of %zu bytes, best of %d rounds\n", static_cast<long long>(mib), kPiece, rounds);
    bool ok = true;
    for (const uint32_t fragments : {1u, 4096u}) {
        HfsVolumeSpec spec;
        spec.name = "BENCH";
        spec.blockSize = 4096;
        spec.entries = {HfsFile("big.bin", data, fragments)};
        const std::string image = folder + "/hfs-" + std::to_string(fragments) + ".img";
        const std::string what = fragments == 1 ? "one extent:" : std::to_string(fragments) + " extents:";
        ok = WriteFile(image, BuildHfsPlusVolume(spec).bytes) && Measure(image, what.c_str(), fileBytes, rounds);
        std::remove(image.c_str());
        if (!ok) break;
    }
    if (!ok) std::fprintf(stderr, "could not write or read the images\n");
    ::rmdir(folder.c_str());
    return ok ? 0 : 1;
}
