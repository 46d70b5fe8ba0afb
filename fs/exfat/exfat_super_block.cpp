/*
 * Reads the fields of an exFAT boot sector into TExFATSuperBlock from a 512-byte window of a disk
 * or a buffer, checks them, and derives sizes and byte offsets from them. readFromDisk and
 * readFromBuffer both go through parse, which pulls each field from its fixed offset with
 * readValueAt. readFromDisk calls setDisk first, so the disk's block size and block count stay in
 * place when the read fails. The setters keep blockBits and blocksPerClusterBits in step with the
 * two sizes, while parse takes the shifts as stored and derives the sizes from them.
 */
#include "fs/exfat/exfat_super_block.h"

#include <array>
#include <bit>

#include "disk/disk.h"
#include "disk/disk_stream.h"
#include "foundation/buf_memory_stream.h"
#include "foundation/logger.h"
#include "fs/fat/cluster_sizes.h"

namespace {

constexpr int kSectorSize = 512;

}  // namespace

uint64_t readValue(TBufMemoryStream& stream, int width) {
    if (width != 1 && width != 2 && width != 4 && width != 8) return 0;
    std::array<uint8_t, 8> bytes{};
    // A negative position, or a value that would run past the stream's end, gives 0 without
    // reading, so the stream stays where it was.
    if (stream.position() < 0 || stream.position() + width > stream.size()) return 0;
    stream.read(bytes.data(), width);
    uint64_t value = 0;
    // Little-endian: the last byte goes in first and is shifted up by the ones after it, so bytes
    // 34 12 with width 2 give 0x12, then 0x1234.
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[static_cast<size_t>(i)];
    return value;
}

uint64_t readValueAt(TBufMemoryStream& stream, int width, int64_t offset) {
    stream.setPosition(offset);
    return readValue(stream, width);
}

TExFATSuperBlock::TExFATSuperBlock() : TBaseObject("TExFATSuperBlock") {}

void TExFATSuperBlock::setDisk(TDisk* d) {
    disk = d;
    if (d == nullptr) return;
    // A disk block size that fails setBlockSizeLogical's checks leaves the block size as it was,
    // while clusterCount is taken from the block count in any case.
    setBlockSizeLogical(static_cast<uint32_t>(d->getBlockSize()));
    clusterCount = d->getBlockCount();
}

bool TExFATSuperBlock::setBlockSizeLogical(uint32_t size) {
    // has_single_bit lets only powers of two through: 4096 passes and 3072 fails.
    if (size < 512 || size > 8192 || !std::has_single_bit(size)) {
        GlobalLogf(LL_ERROR, "TExFATSuperBlock.setBlockSizeLogical: invalid exFAT blockSize=%d", {size});
        return false;
    }
    blockSizeLogical = size;
    blockBits = static_cast<uint8_t>(std::countr_zero(size));
    // The cluster size is raised to the block size first, so the shift difference below cannot go
    // negative; with 4096 and a clusterSize of 32768, blockBits is 12 and blocksPerClusterBits is
    // 15 - 12 = 3.
    if (clusterSize < size) clusterSize = size;
    blocksPerClusterBits = static_cast<uint8_t>(std::countr_zero(clusterSize) - blockBits);
    return true;
}

bool TExFATSuperBlock::setClusterSize(uint32_t size) {
    // The INT32_MAX test comes first, so the cast to int32_t for isValidClusterSize cannot wrap.
    if (size > INT32_MAX || !isValidClusterSize(static_cast<int32_t>(size)) || size < blockSizeLogical) {
        GlobalLogf(LL_ERROR, "TExFATSuperBlock.setClusterSize: invalid exFAT clusterSize=%d", {size});
        return false;
    }
    clusterSize = size;
    blocksPerClusterBits = static_cast<uint8_t>(std::countr_zero(size) - blockBits);
    return true;
}

void TExFATSuperBlock::readFromDisk(TDisk* d, int64_t offset) {
    setDisk(d);
    // baseOffset is set even when the read below fails, and by then setDisk has already replaced
    // the block size and the cluster count.
    baseOffset = offset;
    if (d == nullptr) return;
    TDiskStream stream(d);
    std::array<uint8_t, kSectorSize> sector{};
    // The whole sector must lie on the disk, so an offset within 511 bytes of the end returns
    // here.
    if (offset < 0 || offset > stream.Size() - kSectorSize) return;
    if (stream.Seek(offset, 0) != offset || stream.Read(sector.data(), kSectorSize) != kSectorSize) return;
    TBufMemoryStream memory(sector.data(), kSectorSize);
    parse(memory);
}

void TExFATSuperBlock::readFromBuffer(const void* buffer, int32_t size) {
    baseOffset = 0;
    if (buffer == nullptr || size < kSectorSize) return;
    // Only the first 512 bytes are parsed, however large the buffer is.
    TBufMemoryStream memory(buffer, kSectorSize);
    parse(memory);
}

void TExFATSuperBlock::parse(TBufMemoryStream& s) {
    const auto* bytes = static_cast<const uint8_t*>(s.memory());
    // The name is the 8 bytes that follow the first 3, padding spaces included, which is the form
    // isValid compares with.
    oemName.assign(reinterpret_cast<const char*>(bytes) + 3, 8);
    blockStart = static_cast<int64_t>(readValueAt(s, 8, 0x40));
    blockCount = static_cast<int64_t>(readValueAt(s, 8, 0x48));
    fatBlockStart = static_cast<int64_t>(readValueAt(s, 4, 0x50));
    fatBlockCount = static_cast<int64_t>(readValueAt(s, 4, 0x54));
    clusterBlockStart = static_cast<int64_t>(readValueAt(s, 4, 0x58));
    clusterCount = static_cast<int64_t>(readValueAt(s, 4, 0x5C));
    rootDirCluster = static_cast<int64_t>(readValueAt(s, 4, 0x60));
    volumeSerial = static_cast<uint32_t>(readValueAt(s, 4, 0x64));
    versionMinor = static_cast<uint8_t>(readValueAt(s, 1, 0x68));
    versionMajor = static_cast<uint8_t>(readValueAt(s, 1, 0x69));
    volumeState = static_cast<uint16_t>(readValueAt(s, 2, 0x6A));
    blockBits = static_cast<uint8_t>(readValueAt(s, 1, 0x6C));
    blocksPerClusterBits = static_cast<uint8_t>(readValueAt(s, 1, 0x6D));
    fatCount = static_cast<uint8_t>(readValueAt(s, 1, 0x6E));
    const auto word = static_cast<uint16_t>(readValueAt(s, 2, 0x1FE));
    // Swapping the bytes turns the little-endian word of bytes 55 AA into 0x55AA, the form isValid
    // compares with.
    signature = static_cast<uint16_t>(word << 8 | word >> 8);
    // Sizes only from shifts that fit; hasUsableGeometry refuses the others before anything is read with them.
    const unsigned total = unsigned{blockBits} + blocksPerClusterBits;
    // With blockBits 9 and blocksPerClusterBits 6, this gives a blockSizeLogical of 512 and a
    // clusterSize of 1 << 15 = 32768.
    blockSizeLogical = blockBits < 31 ? 1u << blockBits : 0;
    clusterSize = total < 31 ? 1u << total : 0;
}

bool TExFATSuperBlock::isValid() const {
    // Three trailing spaces pad the name to its eight bytes.
    if (oemName != "EXFAT   ") return false;
    if (fatCount != 1 && fatCount != 2) return false;
    if (versionMajor != 1) {
        GlobalLogf(LL_DEBUG, "unsupported version major %d", {versionMajor});
        return false;
    }
    if (versionMinor != 0) {
        GlobalLogf(LL_DEBUG, "unsupported version minor %d", {versionMinor});
        return false;
    }
    if (signature != 0x55AA) {
        GlobalLogf(LL_DEBUG, "wrong signature (<>0x55AA): 0x%x", {signature});
        return false;
    }
    return true;
}

bool TExFATSuperBlock::hasUsableGeometry() const {
    // Shifts of 9 to 13 give blocks of 512 to 8192 bytes, and a summed shift of at most 25 keeps a
    // cluster within 32 MiB.
    return blockBits >= 9 && blockBits <= 13 && blockBits + blocksPerClusterBits <= 25;
}

int64_t TExFATSuperBlock::activeFatOffset() const {
    const int64_t first = fatBlockStart << blockBits;
    if ((volumeState & volumeStateFlag_ScndFATactive) == 0) return first;
    // The second FAT starts at the first block boundary after the first FAT's 4-byte entries.
    // Example: fatBlockStart 128, blockBits 9 and clusterCount 1000 give first = 65536 and end =
    // 69540, which rounds up to 69632.
    const int64_t end = first + 4 * (clusterCount + 1);
    // A block size of 0, left by unusable shifts, falls back to 512 so that the rounding never
    // divides by zero.
    const int64_t bs = blockSizeLogical > 0 ? blockSizeLogical : 512;
    return (end + bs - 1) / bs * bs;
}

void TExFATSuperBlock::dump() const {
    // Nothing is formatted unless debug logging is on.
    if (!wouldLog(LL_DEBUG)) return;
    GlobalLogf(LL_DEBUG, "oemname=%s", {oemName});
    GlobalLogf(LL_DEBUG, "fatcount=%d", {fatCount});
    GlobalLogf(LL_DEBUG, "blockstart=%d (%.2f GB)", {blockStart, static_cast<double>(blockStart) / 2 / 1024 / 1024});
    GlobalLogf(LL_DEBUG, "blockcount=%d (%.2f GB)", {blockCount, static_cast<double>(blockCount) / 2 / 1024 / 1024});
    GlobalLogf(LL_DEBUG, "fatblockstart=%d", {fatBlockStart});
    GlobalLogf(LL_DEBUG, "fatblockcount=%d", {fatBlockCount});
    GlobalLogf(LL_DEBUG, "clusterblockstart=%d", {clusterBlockStart});
    GlobalLogf(LL_DEBUG, "clustercount=%d", {clusterCount});
    GlobalLogf(LL_DEBUG, "rootdircluster=%d", {rootDirCluster});
    GlobalLogf(LL_DEBUG, "volumeserial=%x", {volumeSerial});
    GlobalLogf(LL_DEBUG, "versionmajor=%d", {versionMajor});
    GlobalLogf(LL_DEBUG, "versionminor=%d", {versionMinor});
    GlobalLogf(LL_DEBUG, "volumestate=%d", {volumeState});
    GlobalLogf(LL_DEBUG, "blockbits=%d", {blockBits});
    GlobalLogf(LL_DEBUG, "blocksperclusterbits=%d", {blocksPerClusterBits});
    GlobalLogf(LL_DEBUG, "clustersize=%d", {clusterSize});
    GlobalLogf(LL_DEBUG, "blocksizeLogical=%d", {blockSizeLogical});
}

bool isExFATBootSector(const void* buffer, int32_t size) {
    // Only isValid's checks are made; hasUsableGeometry is not asked, so a sector that passes here
    // may still be refused at mount.
    if (buffer == nullptr || size < kSectorSize) return false;
    TExFATSuperBlock sb;
    sb.readFromBuffer(buffer, size);
    return sb.isValid();
}
