#pragma once
// TExFATSuperBlock: the fields of an exFAT boot sector that the reader uses, read from a disk or from a memory
// buffer, its validity checks and the cluster addressing derived from it.
//
// A "block" is a logical sector of blockSizeLogical bytes. Cluster c (c >= 2) starts at volume block
// ((c - 2) << blocksPerClusterBits) + clusterBlockStart; the first FAT at block fatBlockStart, the second (used
// when bit 0 of volumeState is set) at the first block boundary after the first FAT's 4 x (clusterCount + 1)
// bytes. The two sizes follow from the shift bytes when a sector is read; hasUsableGeometry tells whether the
// shifts give sizes this reader accepts (a block of 512 to 8192 bytes, a cluster of 512 bytes to 32 MiB).

#include <cstdint>
#include <string>

#include "foundation/base_object.h"

class TBufMemoryStream;
class TDisk;

// An unsigned little-endian value of 1, 2, 4 or 8 bytes at the stream's position (any other width, or bytes
// missing: 0, and the stream stays where it was for missing bytes).
uint64_t readValue(TBufMemoryStream& stream, int width);
uint64_t readValueAt(TBufMemoryStream& stream, int width, int64_t offset);

class TExFATSuperBlock : public TBaseObject {
public:
    static constexpr uint16_t volumeStateFlag_ScndFATactive = 0x1;
    static constexpr uint32_t EndOfChain = 0xFFFFFFFF;
    static constexpr uint32_t BadCluster = 0xFFFFFFF7;

    TExFATSuperBlock();

    // Takes the disk's block size and its block count as a provisional cluster bound.
    void setDisk(TDisk* disk);
    // A power of two from 512 to 8192; anything else is logged and changes nothing.
    bool setBlockSizeLogical(uint32_t size);
    // A valid cluster size (512 bytes to 32 MiB) not below the block size; anything else is logged and changes
    // nothing.
    bool setClusterSize(uint32_t size);
    // Reads the 512 bytes at offset of the disk (setDisk first) or of the buffer; fields stay as they were
    // when the source is shorter than offset + 512 bytes.
    void readFromDisk(TDisk* disk, int64_t offset);
    void readFromBuffer(const void* buffer, int32_t size);
    // Name, FAT count, revision 1.0 and signature.
    bool isValid() const;
    // Whether the shift bytes give a block size of 512 to 8192 bytes and a valid cluster size.
    bool hasUsableGeometry() const;
    void dump() const;

    // Volume-relative byte offset of cluster c (c >= 2).
    int64_t clusterOffset(int64_t cluster) const {
        return (((cluster - 2) << blocksPerClusterBits) + clusterBlockStart) << blockBits;
    }
    // Volume-relative byte offset of the FAT in use (the second one when volumeState says so).
    int64_t activeFatOffset() const;
    bool isValidCluster(int64_t cluster) const { return cluster >= 2 && cluster <= clusterCount + 1; }

    TDisk* disk = nullptr;
    std::string oemName;
    uint8_t fatCount = 0;
    int64_t blockStart = 0;
    int64_t blockCount = 0;
    int64_t fatBlockStart = 0;
    int64_t fatBlockCount = 0;
    int64_t clusterBlockStart = 0;
    int64_t clusterCount = 0;
    int64_t rootDirCluster = 4;
    uint32_t volumeSerial = 0;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint16_t volumeState = 0;
    uint8_t blockBits = 9;
    uint8_t blocksPerClusterBits = 6;
    uint16_t signature = 0;
    uint32_t clusterSize = 32768;
    uint32_t blockSizeLogical = 512;
    int64_t baseOffset = 0;

private:
    void parse(TBufMemoryStream& stream);
};

// Whether the buffer (at least 512 bytes) starts with a valid exFAT boot sector.
bool isExFATBootSector(const void* buffer, int32_t size);
