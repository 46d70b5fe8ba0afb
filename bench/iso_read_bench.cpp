// Reading a large file through the ISO 9660 reader against a plain read of the same bytes, measured in one run.
//
// An ISO image with one file of 256 MiB (override with the first argument, in MiB) is made with genisoimage in
// a temporary folder. In turns, several rounds (the second argument, 3 by default), the program reads the
// file's extent straight from the image file in pieces, and reads the file through the mounted volume's item
// in the same pieces, the way a save does (image disk, read cache of the engine's size for removable media,
// TISOVolumeItem::readFileAt). Pieces of 4 MiB, and of 4 MiB + 1000 bytes (pieces that begin and end inside
// blocks). It prints the fastest throughput of each and their ratio. The image stays in the page cache, so the
// figures compare the code's cost with a read that costs little more than the copy.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_images.h"
#include "bench/item_read.h"
#include "disk/cached_disk.h"
#include "disk/image_disk.h"
#include "engine/params.h"
#include "fs/iso/iso_volume.h"
#include "fs/iso/iso_volume_item.h"

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t fileBytes = mib << 20;
    char folderTemplate[] = "/tmp/qv_iso_bench_XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;
    const std::string image = folder + "/big.iso";
    const std::string source = folder + "/src";
    const bool made = Run({"mkdir", source}) && WriteRandomFile(source + "/big.bin", fileBytes) &&
                      Run({"genisoimage", "-quiet", "-o", image, source});
    Run({"rm", "-rf", source});
    if (!made) {
        std::fprintf(stderr, "could not make the image (genisoimage needed)\n");
        Run({"rm", "-rf", folder});
        return 1;
    }

    TImageDisk imageDisk(image);
    TCachedDisk disk(&imageDisk, 4194304, 262144);
    disk.open(false);
    TScanParams params(0);
    TISOVolume volume(&disk, &params);
    if (!volume.mount(true) || volume.rootItem == nullptr || !volume.rootItem->addChildren(0) ||
        volume.rootItem->getChildCount(true) != 1) {
        std::fprintf(stderr, "the image did not mount\n");
        return 1;
    }
    auto* file = dynamic_cast<TISOVolumeItem*>(volume.rootItem->getChild(0, true));
    const int64_t dataStart = file->extent * ISOBlockSize;

    std::printf("file: %lld MiB, best of %d rounds\n", static_cast<long long>(mib), rounds);
    for (const size_t piece : {size_t{4} << 20, (size_t{4} << 20) + 1000}) {
        ItemReadTimes times;
        if (!TimeItemRead(image, dataStart, file, fileBytes, rounds, times, piece)) return 1;
        const double mb = static_cast<double>(fileBytes) / 1048576.0;
        std::printf("pieces of %lld bytes: plain read %8.1f MiB/s | ISO reader %8.1f MiB/s | ISO/plain %.2f\n",
                    static_cast<long long>(piece), mb / times.plain, mb / times.reader, times.plain / times.reader);
    }
    delete volume.rootItem;
    disk.close();
    Run({"rm", "-rf", folder});
    return 0;
}
