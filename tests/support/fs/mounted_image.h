#pragma once
// MountedImage<TKind>: a reader's volume over a memory disk holding an image's bytes (a fixture, or a copy patched
// by the test); the disk is open for the volume's life. Each reader's suite names its form:
//
//     using ExFATImage = MountedImage<TExFATVolume>;
//     ExFATImage image(ReadFileBytes(path));
//     ASSERT_TRUE(image.mount());          // mount(true): with the root item
//     FindItem(image.root(), "Docs/a.txt");

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/params.h"
#include "engine/volume.h"
#include "tests/support/memory_disk.h"

template <class TKind>
struct MountedImage {
    explicit MountedImage(std::vector<uint8_t> bytes, uint32_t blockSize = 512)
        : disk(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)) {
        disk->open(false);
        volume = std::make_unique<TKind>(disk.get(), &params);
    }
    ~MountedImage() {
        volume.reset();
        disk->close();
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    bool mount() { return volume->mount(true); }
    TVolumeItem* root() { return volume->rootItem; }

    TScanParams params{0};
    std::unique_ptr<TMemoryDisk> disk;
    std::unique_ptr<TKind> volume;
};
