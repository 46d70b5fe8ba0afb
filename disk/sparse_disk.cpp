/*
 * Presents an image file as a much larger disk. The constructor turns the image's block count into
 * a byte size, grows the disk to cover the space before and behind the image, and places the image
 * at 2 GiB. Reads map into the file, and everything outside it reads as zeros.
 */
#include "disk/sparse_disk.h"

#include <cstring>

TSparseDisk::TSparseDisk(const std::string& fileName) : TImageDisk(fileName, "TSparseDisk") {
    setName("Sparse image (" + fileNamePart() + ")");
    // With 512-byte blocks and a 1000-block image, the disk becomes 4194304 + 1000 + 4194304 =
    // 8389608 blocks.
    imageSize = blockCount * blockSize;
    sparseBlocks = (kImageOffset + imageSize + kSpaceBehindImage) / blockSize;
    // This must come before setImagePosition, whose fit check uses blockCount.
    blockCount = sparseBlocks;
    setImagePosition(kImageOffset / blockSize);
}

std::string TSparseDisk::getID() const { return "SparseDisk_" + fileNamePart(); }

bool TSparseDisk::openImpl(bool forWrite) {
    if (!TImageDisk::openImpl(forWrite)) return false;
    // Opening takes the count from the file again, so the sparse count is put back.
    if (sparseBlocks != 0) blockCount = sparseBlocks;
    return true;
}

void TSparseDisk::setImagePosition(int64_t startBlock) {
    // A start that does not fit keeps the old imageStart, but imageBlocks and imageEnd are
    // recomputed either way.
    if (startBlock >= 0 && startBlock * blockSize + imageSize <= blockCount * blockSize) imageStart = startBlock;
    imageBlocks = imageSize / blockSize;
    imageEnd = imageStart + imageBlocks - 1;
}

bool TSparseDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (startBlock < 0 || static_cast<uint64_t>(startBlock) + count > static_cast<uint64_t>(blockCount)) return false;
    const size_t bytes = static_cast<size_t>(count) * blockSize;
    // Only the first block decides: a read that begins outside the image delivers no image data.
    if (startBlock < imageStart || startBlock > imageEnd) {
        std::memset(buffer, 0, bytes);
        return true;
    }
    const int64_t rel = startBlock - imageStart;
    int64_t n = count;
    // A read running past the image's end is clipped here; the tail is zeroed below.
    if (rel + n > imageBlocks) n = imageBlocks - rel;
    const int64_t imageBytes = n * blockSize;
    if (readAt(buffer, imageBytes, rel * blockSize) != imageBytes) {
        // A short read counts as one error for the whole request.
        addReadErrors(1);
        return false;
    }
    std::memset(static_cast<uint8_t*>(buffer) + imageBytes, 0, bytes - static_cast<size_t>(imageBytes));
    return true;
}

std::optional<int64_t> TSparseDisk::fileOffsetOf(int64_t block) const {
    if (block < imageStart || block > imageEnd) return std::nullopt;
    return (block - imageStart) * blockSize;
}

bool TSparseDisk::writeBlocksImpl(uint32_t, const void*, int64_t) { return false; }
