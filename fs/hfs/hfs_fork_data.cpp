/*
 * Builds a fork's extent list from an 80-byte fork record or an extents overflow record, and maps
 * fork byte offsets to volume byte offsets with the volume's allocation block size. Both parsers
 * clear the extents and sizes first, so one object can be refilled, as readFileAt does with its
 * scratch fork for each overflow record. totalBlocks tells how far the extents reach, and
 * recordedBlocks keeps the record's own total for boundedSize.
 */
#include "fs/hfs/hfs_fork_data.h"

#include <algorithm>

#include "foundation/logger.h"
#include "fs/hfs/hfs_volume.h"

THFSForkData::THFSForkData() : TBaseObject("THFSForkData", NoCreationLine{}) { extents.reserve(16); }

THFSForkData::THFSForkData(THFSVolume* volume, TByteView forkRecord) : THFSForkData() { parse(volume, forkRecord); }

void THFSForkData::parse(THFSVolume* forkVolume, TByteView record) {
    volume = forkVolume;
    // The top bit is masked so the size stays non-negative as int64_t: 0x8000000000000010 becomes
    // 16.
    logicalSize = static_cast<int64_t>(record.be64(0) & 0x7FFFFFFFFFFFFFFFull);
    clumpSize = record.be32(8);
    totalBlocks = record.be32(12);
    recordedBlocks = totalBlocks;
    extents.clear();
    int64_t sum = 0;
    for (uint32_t i = 0; i < hfs::kExtentsInRecord; ++i) {
        THFSPlusExtentDescriptor e{record.be32(16 + 8 * i), record.be32(20 + 8 * i)};
        // Empty descriptors are skipped, not taken as the end. With counts 10 and 5 and a recorded
        // total of 40, totalBlocks becomes 15 while recordedBlocks stays 40, so readFileAt seeks
        // blocks 15 and up in the overflow file.
        if (e.blockCount == 0) continue;
        sum += e.blockCount;
        extents.push_back(e);
    }
    if (totalBlocks > sum) {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "parse correcting totalBlocks (%d instead %d)", {sum, totalBlocks});
        totalBlocks = sum;
    }
}

void THFSForkData::parseExtentRecord(THFSVolume* forkVolume, TByteView record, uint32_t count) {
    volume = forkVolume;
    logicalSize = 0;
    totalBlocks = 0;
    clumpSize = 0;
    extents.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (!record.has(8 * uint64_t{i}, 8)) break;
        THFSPlusExtentDescriptor e{record.be32(8 * i), record.be32(8 * i + 4)};
        if (e.startBlock == 0 || e.blockCount == 0) continue;
        totalBlocks += e.blockCount;
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "startBlock=%d, blockCount=%d", {e.startBlock, e.blockCount});
        extents.push_back(e);
    }
    recordedBlocks = totalBlocks;
}

void THFSForkData::dump() const {
    if (!wouldLog(LL_DEBUG)) return;
    logf(LL_DEBUG, "logicalSize=%d, totalBlocks=%d, clumpSize=%d, extents=%d",
         {logicalSize, totalBlocks, clumpSize, static_cast<uint32_t>(extents.size())});
    for (const THFSPlusExtentDescriptor& e : extents)
        logf(LL_DEBUG, "  startBlock=%d, blockCount=%d", {e.startBlock, e.blockCount});
}

bool THFSForkData::getVolumeOfs(int64_t& volOfs, int64_t& bytesLeft, int64_t fileOfs) const {
    const int64_t allocBlockSize = volume != nullptr ? volume->getAllocBlockSize() : 0;
    if (allocBlockSize <= 0) {
        logf(LL_ERROR, "getVolumeOfs error - incorrect vol.allocBlockSize (%d)", {allocBlockSize});
        return false;
    }
    if (fileOfs < 0) return false;
    // Example with 4096-byte blocks and extents (100, 2) and (500, 3): fileOfs 10000 is block 2
    // plus 1808 bytes. The second extent's running sum 5 passes 2 and blocksToEnd is 3, so volOfs
    // is 500 * 4096 + 1808 = 2049808 and bytesLeft is 3 * 4096 - 1808 = 10480.
    const int64_t blockNo = fileOfs / allocBlockSize;
    const int64_t within = fileOfs % allocBlockSize;
    int64_t sum = 0;
    for (const THFSPlusExtentDescriptor& e : extents) {
        if (e.blockCount == 0) {
            log(LL_DEBUG, "getVolumeOfs error - tried to map past physical end of file blockCount=0");
            return false;
        }
        sum += e.blockCount;
        if (blockNo < sum) {
            const int64_t blocksToEnd = sum - blockNo;
            volOfs = (int64_t{e.startBlock} + e.blockCount - blocksToEnd) * allocBlockSize + within;
            bytesLeft = blocksToEnd * allocBlockSize - within;
            return true;
        }
    }
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "getVolumeOfs error - tried to map behind physical end of file (extentOfs=%d)", {within});
    return false;
}

int64_t THFSForkData::boundedSize(bool* cut) const {
    if (cut != nullptr) *cut = false;
    const int64_t blockSize = volume != nullptr ? volume->getAllocBlockSize() : 0;
    if (blockSize <= 0) return logicalSize;
    int64_t blocks = recordedBlocks;
    if (volume->allocBlocks > 0) blocks = std::min(blocks, volume->allocBlocks);
    int64_t bound;
    // On a negative count or an overflowing product the logical size comes back uncut. With
    // 4096-byte blocks, 3 recorded blocks and a logical size of 20000, the bound 12288 is returned
    // and cut is set.
    if (blocks < 0 || __builtin_mul_overflow(blocks, blockSize, &bound)) return logicalSize;
    if (logicalSize <= bound) return logicalSize;
    if (cut != nullptr) *cut = true;
    return bound;
}
