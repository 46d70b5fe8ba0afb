/*
 * Provides a disk with no backing storage. The constructor calls openImpl itself, so block size
 * and count exist before any open. Reads only check the range and zero the caller's buffer, and
 * writes fail.
 */
#include "disk/file_system_sim_disk.h"

#include <cstring>

TFileSystemSimDisk::TFileSystemSimDisk() : TDisk("TFileSystemSimDisk") {
    setDiskType(dtUnknown);
    setPhysical(false);
    openImpl(false);
    setName("FSSIM");
}

std::string TFileSystemSimDisk::getID() const { return "FSSIM"; }

bool TFileSystemSimDisk::openImpl(bool forWrite) {
    setPhysicalBlockSize(512);
    // Relies on setPhysicalBlockSize having just set blockSize: 68719476736 / 512 gives 134217728
    // blocks.
    blockCount = kSimDiskSize / blockSize;
    openedForWrite = forWrite;
    return true;
}

void TFileSystemSimDisk::closeImpl() {}

bool TFileSystemSimDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    // Start block 134217727 with count 2 ends at 134217729 × 512 bytes, past the size, so the read
    // fails.
    if (startBlock < 0 || (startBlock + static_cast<int64_t>(count)) * physicalBlockSize > kSimDiskSize) return false;
    // The disk is empty: its blocks read as zeros (never as whatever the caller's buffer held before).
    std::memset(buffer, 0, static_cast<size_t>(count) * physicalBlockSize);
    return true;
}

bool TFileSystemSimDisk::writeBlocksImpl(uint32_t, const void*, int64_t) { return false; }
