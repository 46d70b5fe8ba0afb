#pragma once
// The on-disk structures of ext2 and ext3 as the reader uses them, each decoded in one place into a plain
// struct of native values: the superblock, the 32-byte block group descriptor, the first 128 bytes of an inode
// and the header of a directory entry. All integers are little-endian. The journal of ext3 is never read: an
// ext3 volume reads as ext2.
//
// Block numbers count file-system blocks from the volume's start. Block group g covers the blocks from
// firstDataBlock + g x blocksPerGroup on (firstDataBlock is 1 with 1 KiB blocks, where block 0 holds the boot
// block and the superblock lies in block 1, and 0 otherwise).

#include <array>
#include <cstdint>

#include "foundation/byte_view.h"

// (x + y - 1) div y; y must not be 0.
uint64_t DivRoundUp(uint64_t x, uint64_t y);

namespace ext2 {

constexpr uint32_t SuperblockSize = 1024;
constexpr uint16_t SuperMagic = 0xEF53;
// Bytes of a superblock that hold every field the reader takes.
constexpr uint32_t SuperblockFieldsSize = 236;
constexpr uint32_t MagicOffset = 56;
constexpr uint32_t RevLevelOffset = 76;
constexpr uint32_t GroupDescriptorSize = 32;
constexpr uint32_t InodeRecordSize = 128;
constexpr uint32_t DirEntryHeaderSize = 8;
constexpr uint32_t RootInode = 2;
constexpr uint32_t DirectBlocks = 12;

// s_feature_incompat bits.
constexpr uint32_t IncompatCompression = 0x1;
constexpr uint32_t IncompatFiletype = 0x2;
constexpr uint32_t IncompatRecover = 0x4;  // an ext3 journal still to be replayed
// s_feature_ro_compat bits.
constexpr uint32_t RoCompatSparseSuper = 0x1;
constexpr uint32_t RoCompatLargeFile = 0x2;
constexpr uint32_t RoCompatBtreeDir = 0x4;

// i_mode: the file type in the top four bits, then the set-id bits and the permissions.
constexpr uint32_t ModeTypeMask = 0xF000;
constexpr uint32_t ModeFifo = 0x1000;
constexpr uint32_t ModeCharDevice = 0x2000;
constexpr uint32_t ModeDirectory = 0x4000;
constexpr uint32_t ModeBlockDevice = 0x6000;
constexpr uint32_t ModeRegular = 0x8000;
constexpr uint32_t ModeSymlink = 0xA000;
constexpr uint32_t ModeSocket = 0xC000;

// i_flags bit of a hashed-index directory; its i_dir_acl is not a size word.
constexpr uint32_t InodeFlagIndex = 0x1000;
// The bytes of i_block: a fast symbolic link keeps its target text there.
constexpr uint32_t InodeBlockBytes = 60;

// Directory entry file_type of a folder (with the filetype feature).
constexpr uint8_t DirEntryTypeDirectory = 2;

}  // namespace ext2

// The superblock fields the reader takes (offsets in the comments).
struct TEXT2SuperblockFields {
    uint32_t inodesCount = 0;       // 0
    uint32_t blocksCount = 0;       // 4
    uint32_t freeBlocksCount = 0;   // 12
    uint32_t freeInodesCount = 0;   // 16
    uint32_t firstDataBlock = 0;    // 20
    uint32_t logBlockSize = 0;      // 24
    uint32_t blocksPerGroup = 0;    // 32
    uint32_t inodesPerGroup = 0;    // 40
    uint16_t magic = 0;             // 56
    uint16_t minorRevLevel = 0;     // 62
    uint32_t revLevel = 0;          // 76
    uint32_t firstIno = 0;          // 84
    uint16_t inodeSize = 0;         // 88
    uint16_t blockGroupNr = 0;      // 90
    uint32_t featureIncompat = 0;   // 96
    uint32_t featureRoCompat = 0;   // 100
    uint32_t journalInum = 0;       // 224
    uint32_t journalDev = 0;        // 228
    uint32_t lastOrphan = 0;        // 232

    // False when the view does not hold the fields.
    static bool decode(TByteView sb, TEXT2SuperblockFields& out);
};

struct TEXT2GroupDescriptor {
    uint32_t blockBitmap = 0;
    uint32_t inodeBitmap = 0;
    uint32_t inodeTable = 0;
    uint16_t freeBlocksCount = 0;
    uint16_t freeInodesCount = 0;
    uint16_t usedDirsCount = 0;

    // The descriptor at offset of the view (zero fields when it does not lie inside).
    static TEXT2GroupDescriptor decode(TByteView table, uint64_t offset);
};

// The first 128 bytes of an inode.
struct TEXT2RawInode {
    uint16_t mode = 0;
    uint16_t uid = 0;
    uint32_t size = 0;
    uint32_t atime = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t dtime = 0;
    uint16_t gid = 0;
    uint16_t linksCount = 0;
    uint32_t blocks = 0;  // 512-byte sectors held, the extended-attribute block included
    uint32_t flags = 0;
    std::array<uint32_t, 15> block{};  // 12 direct, then the single, double and triple indirect block
    std::array<uint8_t, ext2::InodeBlockBytes> blockBytes{};  // the same bytes as stored (a fast link's text)
    uint32_t fileAcl = 0;
    uint32_t dirAcl = 0;  // for regular files the high 32 bits of the size

    static TEXT2RawInode decode(TByteView raw);

    uint32_t fileType() const { return mode & ext2::ModeTypeMask; }
    bool isDirectory() const { return fileType() == ext2::ModeDirectory; }
    // The data size: i_size alone for a hashed-index directory, else i_dir_acl x 2^32 + i_size.
    uint64_t dataSize() const;
    // A symbolic link whose target text lies in i_block (it holds no data block of its own).
    bool isFastSymlink(uint32_t blockSize) const;
    // Inodes whose i_block holds no block numbers: fast symbolic links, devices, fifos and sockets.
    bool holdsNoBlockNumbers(uint32_t blockSize) const;
};

struct TEXT2DirEntryHeader {
    uint32_t inode = 0;
    uint16_t recLen = 0;
    uint8_t nameLen = 0;
    uint8_t fileType = 0;

    static TEXT2DirEntryHeader decode(TByteView entry);
};
