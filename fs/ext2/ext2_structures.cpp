/*
 * Decodes the little-endian ext2/3 superblock, 32-byte group descriptors, the first 128 bytes of
 * inodes and directory entry headers into the plain structs of the header, each from fixed byte
 * offsets, and answers three questions about a decoded inode: its data size, whether it is a fast
 * symbolic link, and whether its i_block holds block numbers. The decoders differ on short input:
 * the superblock one returns false, the descriptor one returns zero fields, and the inode one
 * returns an all-default inode.
 */
#include "fs/ext2/ext2_structures.h"

// Adds one when a remainder is left instead of computing (x + y - 1) / y, so it cannot overflow
// near UINT64_MAX: x = 10, y = 4 gives 2 + 1 = 3.
uint64_t DivRoundUp(uint64_t x, uint64_t y) { return x / y + (x % y != 0 ? 1 : 0); }

bool TEXT2SuperblockFields::decode(TByteView sb, TEXT2SuperblockFields& out) {
    // 236 bytes reach the end of lastOrphan, the last field taken (offset 232, four bytes).
    if (!sb.has(0, ext2::SuperblockFieldsSize)) return false;
    out.inodesCount = sb.le32(0);
    out.blocksCount = sb.le32(4);
    out.freeBlocksCount = sb.le32(12);
    out.freeInodesCount = sb.le32(16);
    out.firstDataBlock = sb.le32(20);
    out.logBlockSize = sb.le32(24);
    out.blocksPerGroup = sb.le32(32);
    out.inodesPerGroup = sb.le32(40);
    out.magic = sb.le16(56);
    out.minorRevLevel = sb.le16(62);
    out.revLevel = sb.le32(76);
    out.firstIno = sb.le32(84);
    out.inodeSize = sb.le16(88);
    out.blockGroupNr = sb.le16(90);
    out.featureIncompat = sb.le32(96);
    out.featureRoCompat = sb.le32(100);
    out.journalInum = sb.le32(224);
    out.journalDev = sb.le32(228);
    out.lastOrphan = sb.le32(232);
    return true;
}

TEXT2GroupDescriptor TEXT2GroupDescriptor::decode(TByteView table, uint64_t offset) {
    TEXT2GroupDescriptor d;
    const TByteView v = table.sub(offset, ext2::GroupDescriptorSize);
    // A descriptor that does not fit wholly inside the table comes back with all fields 0.
    if (v.size() < ext2::GroupDescriptorSize) return d;
    d.blockBitmap = v.le32(0);
    d.inodeBitmap = v.le32(4);
    d.inodeTable = v.le32(8);
    d.freeBlocksCount = v.le16(12);
    d.freeInodesCount = v.le16(14);
    d.usedDirsCount = v.le16(16);
    return d;
}

TEXT2RawInode TEXT2RawInode::decode(TByteView raw) {
    TEXT2RawInode i;
    TByteCursor c(raw, 0);
    i.mode = c.le16();
    i.uid = c.le16();
    i.size = c.le32();
    i.atime = c.le32();
    i.ctime = c.le32();
    i.mtime = c.le32();
    i.dtime = c.le32();
    i.gid = c.le16();
    i.linksCount = c.le16();
    i.blocks = c.le32();
    i.flags = c.le32();
    c.skip(4);  // osd1
    // The 60 raw bytes are kept as stored for a fast link's text, and the loop below decodes the
    // same bytes as fifteen little-endian block numbers.
    c.copy(i.blockBytes.data(), i.blockBytes.size());
    for (size_t k = 0; k < i.block.size(); ++k) i.block[k] = Le32(i.blockBytes.data() + 4 * k);
    c.skip(4);  // i_generation
    i.fileAcl = c.le32();
    i.dirAcl = c.le32();
    // When the cursor reports failure, the partly filled inode is dropped and a default one
    // returned.
    if (!c.ok()) return TEXT2RawInode{};
    return i;
}

uint64_t TEXT2RawInode::dataSize() const {
    // A hashed-index directory reuses i_dir_acl, so only i_size counts; otherwise dirAcl = 1 and
    // size = 0x10 give 0x100000010 bytes.
    if ((flags & ext2::InodeFlagIndex) != 0) return size;
    return (uint64_t{dirAcl} << 32) | size;
}

bool TEXT2RawInode::isFastSymlink(uint32_t blockSize) const {
    if (fileType() != ext2::ModeSymlink || size > ext2::InodeBlockBytes) return false;
    // The sectors of an extended-attribute block do not count as data.
    const uint64_t eaSectors = fileAcl != 0 ? blockSize / 512 : 0;
    // With 4 KiB blocks and an extended-attribute block, eaSectors = 8: blocks = 8 is a fast link,
    // blocks = 16 means it also holds a data block.
    return blocks <= eaSectors;
}

bool TEXT2RawInode::holdsNoBlockNumbers(uint32_t blockSize) const {
    switch (fileType()) {
        case ext2::ModeCharDevice:
        case ext2::ModeBlockDevice:
        case ext2::ModeFifo:
        case ext2::ModeSocket:
            return true;
        default:
            return isFastSymlink(blockSize);
    }
}

TEXT2DirEntryHeader TEXT2DirEntryHeader::decode(TByteView entry) {
    TEXT2DirEntryHeader h;
    h.inode = entry.le32(0);
    h.recLen = entry.le16(4);
    h.nameLen = entry.u8(6);
    h.fileType = entry.u8(7);
    return h;
}
