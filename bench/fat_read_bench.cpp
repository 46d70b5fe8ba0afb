// Reading a large file through the FAT reader against a plain read of the same bytes, measured in one run.
//
// A FAT32 image with one file of 256 MiB (override with the first argument, in MiB) in 4 KiB clusters is
// made with mkfs.fat and mcopy in a temporary folder. In turns, several rounds (the second argument, 3 by
// default), the program reads the file's clusters straight from the image file in 4 MiB pieces, and reads the
// file through the mounted volume's item in 4 MiB pieces, the way a save does (image disk, read cache of the
// engine's size for removable media, TFATVolumeItem::readFileAt). It prints the fastest throughput of each and
// their ratio, and the image's FAT reads per piece. The image stays in the page cache, so the figures compare
// the code's cost with a read that costs little more than the copy.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "bench/item_read.h"
#include "disk/cached_disk.h"
#include "disk/image_disk.h"
#include "engine/params.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"

namespace {

constexpr size_t kPiece = 4 << 20;

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t fileBytes = mib << 20;
    char folderTemplate[] = "/tmp/qv_fat_bench_XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;
    const std::string image = folder + "/fat32.img";
    const std::string source = folder + "/big.bin";
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const bool made = WriteRandomFile(source, fileBytes) &&
                      Run({"mkfs.fat", "-C", "-F", "32", "-s", "8", "--invariant", image,
                           std::to_string((fileBytes >> 10) + 65536)}) &&
                      Run({"mcopy", "-i", image, source, "::/BIG.BIN"});
    std::remove(source.c_str());
    if (!made) {
        std::fprintf(stderr, "could not make the image (mkfs.fat and mcopy needed)\n");
        Run({"rm", "-rf", folder});
        return 1;
    }

    TImageDisk imageDisk(image);
    TCachedDisk disk(&imageDisk, 4194304, 262144);
    disk.open(false);
    TScanParams params(0);
    TFATVolume volume(&disk, &params);
    if (!volume.mount(true) || volume.rootItem == nullptr || !volume.rootItem->addChildren(0) ||
        volume.rootItem->getChildCount(true) != 1) {
        std::fprintf(stderr, "the image did not mount\n");
        return 1;
    }
    TVolumeItem* file = volume.rootItem->getChild(0, true);
    auto* fatFile = dynamic_cast<TFATVolumeItem*>(file);
    const int64_t dataStart = volume.clusterOffset(fatFile->dataCluster);

    ItemReadTimes times;
    if (!TimeItemRead(image, dataStart, file, fileBytes, rounds, times, kPiece)) return 1;
    const double mb = static_cast<double>(fileBytes) / 1048576.0;
    std::printf("file: %lld MiB in %d-byte clusters, pieces of %zu bytes, best of %d rounds\n",
                static_cast<long long>(mib), volume.clusterSize(), kPiece, rounds);
    std::printf("plain read:  %8.1f MiB/s\n", mb / times.plain);
    std::printf("FAT reader:  %8.1f MiB/s\n", mb / times.reader);
    std::printf("ratio (FAT reader / plain read): %.2f\n", times.plain / times.reader);
    disk.close();
    Run({"rm", "-rf", folder});
    return 0;
}
