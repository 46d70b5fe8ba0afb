/*
 * Loads one block group of a volume. The constructor first secures a descriptor table (its own or
 * descGroup's), then decodes this group's descriptor, sizes its inode count and reads both
 * bitmaps. getDescriptor prefers descGroup's table whenever that group's object holds one, so
 * every group decodes from the same copy. getInode turns an inode number into a record index and
 * fetches the record through a 64 KiB window aligned in the inode table, which later calls reuse
 * while their records stay inside it.
 */
#include "fs/ext2/ext2_block_group.h"

#include <algorithm>

#include "disk/disk.h"
#include "foundation/logger.h"
#include "fs/ext2/ext2_bitmap.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_volume.h"

TEXT2BlockGroup::TEXT2BlockGroup(TEXT2Volume* volume, uint32_t groupNo)
    : TBaseObject("TEXT2BlockGroup"), volume(volume), groupNo(groupNo) {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "reading block group %d", {groupNo});
    // Records shorter than the fixed part cannot hold an inode, because getInode cuts exactly that
    // many bytes from each record.
    if (volume->inodeSize < ext2::InodeRecordSize)
        raiseException(EFatalError(Format("invalid inode size %d", {volume->inodeSize})));

    // The table in use is descGroup's; another group reads its own copy only when that group cannot be had.
    const bool isDescGroup = static_cast<int64_t>(groupNo) == volume->descGroup;
    // A group without a superblock copy reads no table and relies on descGroup's; if neither is
    // there, getDescriptor below fails and the constructor raises.
    if ((isDescGroup || volume->descGroup < 0 ||
         volume->getBlockGroup(static_cast<uint32_t>(volume->descGroup)) == nullptr) &&
        volume->hasSuperblockCopy(groupNo))
        readTable();
    if (!getDescriptor(groupNo, descriptor))
        raiseException(EFatalError(Format("cannot get group decriptor for group %d", {groupNo})));

    inodesInGroup = volume->inodesPerGroup;
    if (groupNo + 1 == volume->groupCount) {
        log(LL_DEBUG, "this is the last blockgroup - limiting blocks/inodes");
        // Only a volume with fewer inodes than one group shrinks this: inodesCount 1000 with 2048
        // per group gives 1000.
        if (volume->inodesCount < volume->inodesPerGroup) inodesInGroup = volume->inodesCount % volume->inodesPerGroup;
    }
    // Bitmap bytes round up: 8193 blocks per group need 1025 bytes.
    blockBitmap = std::make_unique<TEXT2Bitmap>(static_cast<uint32_t>(DivRoundUp(volume->blocksPerGroup, 8)));
    readBitmap(*blockBitmap, descriptor.blockBitmap);
    inodeBitmap = std::make_unique<TEXT2Bitmap>(static_cast<uint32_t>(DivRoundUp(volume->inodesPerGroup, 8)));
    readBitmap(*inodeBitmap, descriptor.inodeBitmap);
}

TEXT2BlockGroup::~TEXT2BlockGroup() = default;

void TEXT2BlockGroup::readTable() {
    const uint64_t bs = volume->blockSize();
    // Behind the superblock copy, at the next block boundary: byte 2048 with 1 KiB blocks, the second block
    // with larger ones.
    const uint64_t ofs = DivRoundUp(volume->groupSuperblockOffset(groupNo) + ext2::SuperblockSize, bs) * bs;
    const uint64_t size = uint64_t{volume->groupCount} * ext2::GroupDescriptorSize;
    // A table that cannot lie on the disk is not allocated.
    const TDisk* disk = volume->disk;
    const uint64_t diskBytes =
        disk != nullptr ? static_cast<uint64_t>(std::max<int64_t>(disk->getBlockCount(), 0)) * disk->getBlockSize() : 0;
    const uint64_t start = static_cast<uint64_t>(volume->diskOffset) + ofs;
    // Subtracting only once start <= diskBytes is known keeps the unsigned difference from
    // wrapping; INT32_MAX bounds the size to what read accepts as a length.
    if (size == 0 || size > INT32_MAX || start > diskBytes || size > diskBytes - start)
        raiseException(EFatalError(Format("cannot read block group %d", {groupNo})));
    descriptors.assign(size, 0);
    // A table the disk handed over with unreadable sectors as zeros is not read either: its groups would point at
    // block 0, and the group is tried again on a later request (a card that fails now and then reads it then).
    const int64_t unreadableBefore = disk != nullptr ? disk->getUnreadableBytes() : 0;
    if (!volume->read(static_cast<int32_t>(size), descriptors.data(), static_cast<int64_t>(ofs)) ||
        (disk != nullptr && disk->getUnreadableBytes() != unreadableBefore)) {
        // Clearing the vector keeps hasTable false, so other groups never decode a half-read
        // table.
        descriptors.clear();
        raiseException(EFatalError(Format("cannot read block group %d", {groupNo})));
    }
    dumpDescriptors();
}

bool TEXT2BlockGroup::getDescriptor(uint32_t n, TEXT2GroupDescriptor& out) {
    const std::vector<uint8_t>* table = &descriptors;
    // descGroup's table is used when its object exists and holds one; otherwise this group's own
    // table is used, which may be empty.
    if (static_cast<int64_t>(groupNo) != volume->descGroup && volume->descGroup >= 0) {
        TEXT2BlockGroup* desc = volume->getBlockGroup(static_cast<uint32_t>(volume->descGroup));
        if (desc != nullptr && desc->hasTable()) table = &desc->descriptors;
    }
    // n is bounded by groupCount and the table is groupCount descriptors long, so the decode stays
    // inside it.
    if (table->empty() || n >= volume->groupCount) return false;
    out = TEXT2GroupDescriptor::decode(TByteView(*table), uint64_t{n} * ext2::GroupDescriptorSize);
    return true;
}

void TEXT2BlockGroup::dumpDescriptors() {
    if (!wouldLog(LL_DEBUG) || descriptors.empty()) return;
    logf(LL_DEBUG, "--------- group descriptors of group %d ----------", {groupNo});
    log(LL_DEBUG, "group  block_bitmap  inode_bitmap  inode_table  free_blocks  free_inodes  used_dirs");
    const uint32_t shown = std::min<uint32_t>(volume->groupCount, 10);
    logf(LL_DEBUG, "limiting to %d", {shown});
    const TByteView table(descriptors);
    for (uint32_t g = 0; g < shown; ++g) {
        const TEXT2GroupDescriptor d = TEXT2GroupDescriptor::decode(table, uint64_t{g} * ext2::GroupDescriptorSize);
        logf(LL_DEBUG, "%6d  %10d  %10d  %10d  %10d  %10d  %10d",
             {g, d.blockBitmap, d.inodeBitmap, d.inodeTable, d.freeBlocksCount, d.freeInodesCount, d.usedDirsCount});
    }
}

void TEXT2BlockGroup::readBitmap(TEXT2Bitmap& bitmap, uint32_t block) {
    // Bitmap offsets are volume blocks. A failed read leaves every bit clear rather than stale
    // bytes, so each block and inode reads as free.
    if (!volume->read(bitmap.size(), bitmap.data(), int64_t{block} * volume->blockSize()))
        std::fill(bitmap.buffer.begin(), bitmap.buffer.end(), 0);
}

bool TEXT2BlockGroup::inodeRecord(uint32_t idx, TByteView& out) {
    const uint64_t size = volume->inodeSize;
    const uint64_t tableOfs = uint64_t{descriptor.inodeTable} * volume->blockSize();
    const uint64_t at = uint64_t{idx} * size;
    // The window is reused only when the whole record lies inside it; it is marked invalid before
    // a reload so that a failed read leaves nothing stale.
    if (!windowValid_ || at < windowStart_ || at + size > windowStart_ + window_.size()) {
        windowValid_ = false;
        const uint64_t tableBytes = uint64_t{inodesInGroup} * size;
        // Windows start at multiples of 64 KiB: with 128-byte inodes, index 600 (byte 76800) loads
        // bytes 65536 to 131071, cut at the table's end.
        const uint64_t start = at / InodeWindowBytes * InodeWindowBytes;
        const uint64_t length = std::min<uint64_t>(InodeWindowBytes, tableBytes - start);
        window_.resize(length);
        // A record size that does not divide 64 KiB can straddle the window's end; such a record
        // skips the window and is read alone below.
        if (at + size <= start + length &&
            volume->read(static_cast<int32_t>(length), window_.data(), static_cast<int64_t>(tableOfs + start))) {
            windowStart_ = start;
            windowValid_ = true;
        }
    }
    if (windowValid_) {
        out = TByteView(window_).sub(at - windowStart_, size);
        return true;
    }
    // The window lies partly outside the disk: the record alone.
    single_.resize(size);
    if (!volume->read(static_cast<int32_t>(size), single_.data(), static_cast<int64_t>(tableOfs + at))) return false;
    out = TByteView(single_);
    return true;
}

std::unique_ptr<TEXT2Inode> TEXT2BlockGroup::getInode(uint32_t inodeNo) {
    if (inodeNo == 0) return nullptr;
    // Inode numbers start at 1, so with 2048 per group inode 2049 is index 0. The caller picks the
    // group; it is not checked here.
    const uint32_t idx = (inodeNo - 1) % volume->inodesPerGroup;
    if (idx >= inodesInGroup) return nullptr;
    TByteView record;
    if (!inodeRecord(idx, record)) return nullptr;
    // Only the fixed 128-byte part is decoded; bytes beyond it in larger records are dropped.
    return std::make_unique<TEXT2Inode>(volume, record.sub(0, ext2::InodeRecordSize), inodeNo);
}
