// Reading a large file through the ext2/3 reader against a plain read of the same bytes, measured in one run.
//
// Two ext2 images, with 4 KiB and with 1 KiB blocks (where a large file maps through double indirect blocks),
// each with one file of 256 MiB (override with the first argument, in MiB), are made with mke2fs -d in a
// temporary folder. In turns, several rounds (the second argument, 3 by default), the program reads the file's
// bytes straight from the image file from its first block on in 4 MiB pieces (a fresh volume lays the file
// out nearly contiguously, its pointer blocks between its data), and reads the file through the mounted
// volume's item in 4 MiB pieces, the way a save does (image disk, read cache of the engine's size for
// removable media, TEXT2VolumeItem::readFileAt). It prints the fastest throughput of each and their ratio. The
// image stays in the page cache, so the figures compare the code's cost with a read that costs little more
// than the copy.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "bench/item_read.h"
#include "disk/cached_disk.h"
#include "disk/image_disk.h"
#include "engine/params.h"
#include "fs/ext2/ext2_volume.h"
#include "fs/ext2/ext2_volume_item.h"

namespace {

constexpr size_t kPiece = 4 << 20;

// Reads the file of the image both ways; false when the image cannot be read.
bool Measure(const std::string& image, int64_t fileBytes, int rounds) {
    TImageDisk imageDisk(image);
    TCachedDisk disk(&imageDisk, 4194304, 262144);
    disk.open(false);
    TScanParams params(0);
    TEXT2Volume volume(&disk, &params);
    TVolumeItem* file = nullptr;
    if (volume.mount(true) && volume.rootItem != nullptr && volume.rootItem->addChildren(0))
        for (int32_t i = 0; i < volume.rootItem->getChildCount(true); ++i)
            if (volume.rootItem->getChild(static_cast<uint32_t>(i), true)->name == "big.bin")
                file = volume.rootItem->getChild(static_cast<uint32_t>(i), true);
    if (file == nullptr) {
        std::fprintf(stderr, "%s did not mount\n", image.c_str());
        disk.close();
        return false;
    }
    const int64_t dataStart = file->getFirstDataBlock() * volume.blockSize();
    ItemReadTimes times;
    const bool ok = TimeItemRead(image, dataStart, file, fileBytes, rounds, times, kPiece);
    disk.close();
    if (!ok) return false;
    const double mb = static_cast<double>(fileBytes) / 1048576.0;
    std::printf("%u-byte blocks: plain read %8.1f MiB/s | ext2 reader %8.1f MiB/s | ratio (reader / plain) %.2f\n",
                volume.blockSize(), mb / times.plain, mb / times.reader, times.plain / times.reader);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t fileBytes = mib << 20;
    char folderTemplate[] = "/tmp/qv_ext2_bench_XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;
    const std::string tree = folder + "/tree";
    ::mkdir(tree.c_str(), 0700);
    bool ok = WriteRandomFile(tree + "/big.bin", fileBytes);
    std::printf("file: %lld MiB, pieces of %zu bytes, best of %d rounds\n", static_cast<long long>(mib), kPiece, rounds);
    for (const char* blockSize : {"4096", "1024"}) {
        if (!ok) break;
        const std::string image = folder + "/ext2-" + blockSize + ".img";
        const std::string size = std::to_string(mib + mib / 8 + 16) + "M";
        ok = Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", blockSize, "-d", tree, image, size}) &&
             Measure(image, fileBytes, rounds);
        std::remove(image.c_str());
    }
    if (!ok) std::fprintf(stderr, "could not make or read the images (mke2fs needed)\n");
    Run({"rm", "-rf", folder});
    return ok ? 0 : 1;
}
