#pragma once
// TSparseDisk: a real image file placed inside a much larger, otherwise empty virtual disk, so that scans over
// large, mostly empty disks can be exercised. The image starts at byte 2 GiB; the disk reaches 2 GiB past the
// image's end. Blocks outside the image read as zeros; writes fail. Only among the test disks.

#include <cstdint>
#include <optional>
#include <string>

#include "disk/image_disk.h"

class TSparseDisk : public TImageDisk {
public:
    static constexpr int64_t kImageOffset = 2147483648;
    static constexpr int64_t kSpaceBehindImage = 2147483648;

    explicit TSparseDisk(const std::string& fileName);

    // "SparseDisk_" + the file-name part of the path.
    std::string getID() const override;
    // Opens the image like an image disk and keeps the sparse disk's own block count.
    bool openImpl(bool forWrite) override;
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;

    // Places the image at startBlock when it fits the disk there; else the image keeps its place.
    void setImagePosition(int64_t startBlock);

    int64_t getImageStart() const { return imageStart; }
    int64_t getImageEnd() const { return imageEnd; }
    int64_t getImageSize() const { return imageSize; }
    int64_t getImageBlocks() const { return imageBlocks; }

protected:
    // Blocks outside the image lie in no file.
    std::optional<int64_t> fileOffsetOf(int64_t block) const override;

private:
    int64_t imageStart = 0;
    int64_t imageEnd = -1;
    int64_t imageSize = 0;
    int64_t imageBlocks = 0;
    int64_t sparseBlocks = 0;
};
