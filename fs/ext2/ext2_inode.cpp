#include "fs/ext2/ext2_inode.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/logger.h"
#include "fs/ext2/ext2_volume.h"
#include "fs/ext2/ext2_volume_item.h"

namespace {

// The longest run of contiguous blocks read at once.
constexpr int64_t MaxRunBytes = 1 << 20;

}  // namespace

TEXT2Inode::TEXT2Inode(TEXT2Volume* volume, TByteView record, uint32_t inodeNo)
    : TFoundFolderRecord("TEXT2Inode"),
      volume(volume),
      inodeNo(inodeNo),
      raw(TEXT2RawInode::decode(record)),
      ptrsPerBlock(volume != nullptr ? volume->blockSize() / 4 : 0) {}

TEXT2Inode::~TEXT2Inode() = default;

bool TEXT2Inode::readPointerBlock(uint32_t block, std::vector<uint32_t>& out) {
    const uint32_t bs = volume->blockSize();
    out.resize(ptrsPerBlock);
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    // The block numbers in such a block are another volume's bytes now, or, for a deleted inode, another file's.
    if (volume->heldByPresentVolume(int64_t{block} * bs, bs) || heldSinceDeleted(block)) {
        pointerBlockInUse_ = true;
        return false;
    }
    if (!volume->read(static_cast<int32_t>(bs), bytes, int64_t{block} * bs)) return false;
    for (uint32_t i = 0; i < ptrsPerBlock; ++i) out[i] = Le32(bytes + 4 * uint64_t{i});
    return true;
}

bool TEXT2Inode::loadPointers(uint32_t block) {
    cachedStart = 0;
    return readPointerBlock(block, pointers);
}

TEXT2Inode::Mapping TEXT2Inode::mapBlock(uint64_t index, uint32_t& block, uint64_t* holeBlocks) {
    block = 0;
    const uint32_t bs = volume != nullptr ? volume->blockSize() : 0;
    if (bs < 1024) return Mapping::Unmapped;
    const uint64_t p = ptrsPerBlock;
    uint32_t b;
    // The blocks from index on that the pointer b stands for.
    uint64_t reach = 1;
    if (index < ext2::DirectBlocks) {
        b = raw.block[index];
    } else if (cachedStart != 0 && index >= cachedStart && index < cachedStart + p) {
        b = pointers[index - cachedStart];
    } else {
        // Which indirect tree holds the index, and its position there.
        uint64_t rel = index - ext2::DirectBlocks;
        int depth = 1;
        uint64_t span = p;
        while (rel >= span) {
            rel -= span;
            if (++depth > 3) return Mapping::Unmapped;
            span *= p;
        }
        b = raw.block[ext2::DirectBlocks + depth - 1];
        for (int level = depth; level >= 1; --level) {
            if (b == 0) {
                if (holeBlocks != nullptr) *holeBlocks = span - rel;
                return Mapping::Hole;
            }
            span /= p;  // the blocks one pointer of this level covers
            const uint64_t i = rel / span;
            rel %= span;
            if (level == 1) {
                if (wouldLog(LL_DEBUG2))
                    logf(LL_DEBUG2, "getBlockByOfs: going down: idx=%d, level=%d, block=%d", {index, level, b});
                if (!loadPointers(b)) return Mapping::Unmapped;
                b = pointers[i];
                cachedStart = index - i;
            } else {
                UpperPointers& kept = upper_[level - 2];
                if (kept.block != b) {
                    if (wouldLog(LL_DEBUG2))
                        logf(LL_DEBUG2, "getBlockByOfs: going down: idx=%d, level=%d, block=%d", {index, level, b});
                    kept.block = 0;
                    if (!readPointerBlock(b, kept.entries)) return Mapping::Unmapped;
                    kept.block = b;
                }
                b = kept.entries[i];
            }
        }
    }
    if (b == 0) {
        if (holeBlocks != nullptr) *holeBlocks = reach;
        return Mapping::Hole;
    }
    if (b >= volume->blockCount) return Mapping::Unmapped;
    block = b;
    return Mapping::Block;
}

uint64_t TEXT2Inode::addressableBytes() const {
    const uint64_t bs = volume != nullptr ? volume->blockSize() : 0;
    const uint64_t p = bs / 4;
    return (ext2::DirectBlocks + p + p * p + p * p * p) * bs;
}

bool TEXT2Inode::holeAt(int64_t ofs, int64_t count, int64_t& length) {
    length = count;
    const uint32_t bs = volume != nullptr ? volume->blockSize() : 0;
    if (bs < 1024 || ofs < 0 || count <= 0 || raw.isFastSymlink(bs)) return false;
    const uint64_t within = static_cast<uint64_t>(ofs) % bs;
    const uint64_t wanted = (within + static_cast<uint64_t>(count) + bs - 1) / bs;
    const uint64_t mappedLimit = static_cast<uint64_t>(MaxMappedAnswer) / bs;
    uint64_t index = static_cast<uint64_t>(ofs) / bs;
    uint64_t blocks = 0;
    bool hole = false;
    while (blocks < wanted) {
        uint32_t block;
        uint64_t holeBlocks = 1;
        const Mapping mapping = mapBlock(index, block, &holeBlocks);
        if (mapping == Mapping::Unmapped) break;
        const bool isHole = mapping == Mapping::Hole;
        if (blocks == 0)
            hole = isHole;
        else if (isHole != hole)
            break;
        uint64_t step = isHole ? std::max<uint64_t>(holeBlocks, 1) : 1;
        if (!isHole && cachedStart != 0 && index >= cachedStart && index < cachedStart + ptrsPerBlock) {
            // The mapped blocks that follow in the pointer block just read, in one pass over it.
            const uint64_t end = std::min<uint64_t>(cachedStart + ptrsPerBlock, index + (mappedLimit - blocks));
            uint64_t next = index + 1;
            while (next < end && pointers[next - cachedStart] != 0 && pointers[next - cachedStart] < volume->blockCount)
                ++next;
            step = next - index;
        }
        blocks += step;
        index += step;
        if (!hole && blocks >= mappedLimit) break;
    }
    if (blocks == 0) return false;
    blocks = std::min(blocks, wanted);
    length = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(count), blocks * bs - within));
    return hole;
}

bool TEXT2Inode::getBlockByOfs(uint32_t& block, int64_t ofs) {
    block = 0;
    const uint32_t bs = volume != nullptr ? volume->blockSize() : 0;
    if (bs < 1024 || ofs < 0) return false;
    return mapBlock(static_cast<uint64_t>(ofs) / bs, block) == Mapping::Block;
}

int64_t TEXT2Inode::readAt(void* buffer, int64_t count, int64_t ofs) {
    if (buffer == nullptr || count <= 0 || ofs < 0 || volume == nullptr) return 0;
    const uint64_t size = dataSize();
    if (static_cast<uint64_t>(ofs) >= size) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint32_t bs = volume->blockSize();
    if (bs == 0) return 0;
    if (raw.isFastSymlink(bs)) {
        // The target text lies in i_block; its length is i_size (at most 60), whatever the high size word says.
        if (static_cast<uint64_t>(ofs) >= raw.size) return 0;
        const int64_t n = std::min<int64_t>(count, int64_t{raw.size} - ofs);
        std::memcpy(out, raw.blockBytes.data() + ofs, static_cast<size_t>(n));
        return n;
    }
    // Logical blocks that hold data: a zero pointer among them is a hole.
    const uint64_t dataBlocks = DivRoundUp(size, bs);
    int64_t total = 0;
    int64_t within = ofs % bs;
    while (count > 0) {
        const uint64_t index = static_cast<uint64_t>(ofs) / bs;
        uint32_t first;
        pointerBlockInUse_ = false;
        const Mapping mapping = mapBlock(index, first);
        if (mapping == Mapping::Unmapped && pointerBlockInUse_) noteCut(ofs);
        if (mapping == Mapping::Unmapped || (mapping == Mapping::Hole && index >= dataBlocks)) return total;
        if (mapping == Mapping::Hole) {
            const int64_t len = std::min<int64_t>(bs - within, count);
            std::memset(out, 0, static_cast<size_t>(len));
            ofs += len;
            out += len;
            total += len;
            count -= len;
            within = 0;
            continue;
        }
        // Contiguous blocks are read in one piece.
        int64_t run = std::min<int64_t>(bs - within, count);
        for (uint32_t next; run < count && run < MaxRunBytes; run = std::min<int64_t>(run + bs, count)) {
            const uint64_t nextIndex = static_cast<uint64_t>(ofs + run) / bs;
            if (mapBlock(nextIndex, next) != Mapping::Block || uint64_t{next} != uint64_t{first} + (nextIndex - index))
                break;
        }
        const int64_t at = int64_t{first} * bs + within;
        // Up to the first byte a volume in use uses (none on a volume in use), and for a deleted inode up to the
        // first block its own volume's bitmap marks in use.
        int64_t own = volume->bytesBeforePresentUse(at, run);
        for (int64_t b = 0; within + b * bs < own; ++b)
            if (heldSinceDeleted(first + static_cast<uint32_t>(b))) own = std::max<int64_t>(b * bs - within, 0);
        bool cut = own < run;
        if (cut) {
            noteCut(ofs + own);
            run = own;
            if (run == 0) return total;
        }
        if (!sharedWithRival && volume->rivalGivesToAFileAt(at, run)) {
            sharedWithRival = true;
            logf(LL_INFO,
                 "inode %d: its data at offset %d lies where an entry of another volume in use gives a block to a file",
                 {inodeNo, ofs});
        }
        if (!volume->readData(out, run, at)) {
            // Block by block up to the one that cannot be read.
            const int64_t len = std::min<int64_t>({bs - within, count, run});
            if (run == len || !volume->read(static_cast<int32_t>(len), out, at)) return total;
            run = len;
            cut = false;
        }
        ofs += run;
        out += run;
        total += run;
        count -= run;
        within = 0;
        if (cut) return total;
    }
    return total;
}

bool TEXT2Inode::heldSinceDeleted(uint32_t block) {
    // A deleted inode's blocks went back to the volume: one its block bitmap marks in use holds a file written since.
    return (raw.dtime != 0 || raw.linksCount == 0) && volume->isAllocationBlockUsed(block);
}

void TEXT2Inode::noteCut(int64_t ofs) {
    if (cutAt >= 0) return;
    cutAt = ofs;
    logf(LL_INFO, "inode %d: its data ends at offset %d, where a volume in use holds the next byte", {inodeNo, ofs});
}

void TEXT2Inode::readDir(std::vector<std::unique_ptr<TEXT2VolumeItem>>& list) {
    if (volume == nullptr || volume->blockSize() == 0) return;
    const uint32_t bs = volume->blockSize();
    std::vector<uint8_t> block(bs);
    int64_t blockStart = -1;
    int64_t blockLength = 0;
    // n bytes at pos, from the directory block that holds them (read once per block).
    auto fetch = [&](int64_t pos, uint32_t n, uint8_t* out) {
        if (blockStart < 0 || pos < blockStart || pos + n > blockStart + blockLength) {
            const int64_t start = pos / bs * bs;
            blockLength = readAt(block.data(), bs, start);
            blockStart = blockLength > 0 ? start : -1;
            if (blockStart < 0 || pos + n > blockStart + blockLength) return readAt(out, n, pos) == n;
        }
        std::memcpy(out, block.data() + (pos - blockStart), n);
        return true;
    };
    const int64_t size = raw.size;
    int64_t pos = 0;
    std::string name;
    for (uint32_t i = 0; pos < size; ++i) {
        uint8_t header[ext2::DirEntryHeaderSize];
        if (!fetch(pos, sizeof header, header)) break;
        const TEXT2DirEntryHeader e = TEXT2DirEntryHeader::decode(TByteView(header, sizeof header));
        // A length that does not even cover its header ends the listing (0 included).
        if (e.recLen < ext2::DirEntryHeaderSize) break;
        // A block that does not start with "." and ".." holds no directory.
        if ((i == 0 && e.nameLen != 1) || (i == 1 && e.nameLen != 2)) break;
        if (e.nameLen > 0) {
            name.resize(e.nameLen);
            if (!fetch(pos + ext2::DirEntryHeaderSize, e.nameLen, reinterpret_cast<uint8_t*>(name.data()))) break;
            if (e.inode != 0 && name != "." && name != "..")
                list.push_back(std::make_unique<TEXT2VolumeItem>(name, e.inode,
                                                                 e.fileType == ext2::DirEntryTypeDirectory, volume));
        }
        pos += e.recLen;
    }
}
