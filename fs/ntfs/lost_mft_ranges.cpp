/*
 * Adds the disk blocks covered by a mounted volume's $MFT data to a range collection, one range
 * per run, with each range tagged with the volume. It walks the runs of the $MFT data attribute
 * and turns each run's cluster address into a disk-block range. It logs and returns early when the
 * $MFT, the collection or the data attribute is missing, when the record count is zero, or when
 * the disk block size is not positive.
 */
#include "fs/ntfs/lost_mft_ranges.h"

#include "disk/disk.h"
#include "foundation/logger.h"
#include "foundation/range_collection.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/run_list.h"

void MapMFTToCollection(TNTFSVolume& volume, TRangeCollection* blocks) {
    volume.log(LL_INFO, "MapMFTToCollection: mapping $MFT to TRangeCollection...");
    int64_t added = 0;
    try {
        if (!volume.MFT) {
            volume.logf(LL_ERROR, "MapMFTToCollection: $MFT for volume \"%s\" not assigned.", {volume.name});
            return;
        }
        if (blocks == nullptr) {
            volume.log(LL_ERROR, "MapMFTToCollection: blocks param=nil");
            return;
        }
        TAttribute* data = volume.MFT->dataObj;
        if (data == nullptr) {
            volume.log(LL_ERROR, "MapMFTToCollection: MFT.dataObj=nil");
            return;
        }
        const TNTFSParams& p = *volume.ntfsparams;
        // When BytesPerFileRecord is zero, records becomes 0, and the check below turns that into
        // an early return.
        const int64_t records = p.BytesPerFileRecord > 0 ? data->getDataSize() / p.BytesPerFileRecord : 0;
        volume.logf(LL_INFO, "MapMFTToCollection: MFT of volume \"%s\", diskOffset=%d has %d records",
                    {volume.name, volume.diskOffset, records});
        const int64_t blockSize = volume.disk != nullptr ? volume.disk->getBlockSize() : 0;
        if (records == 0 || blockSize <= 0) return;
        const int64_t clus = p.BytesPerClus;
        TRunCursor cursor;
        int64_t lcn = 0;
        uint32_t length = 0;
        for (bool more = data->FirstRun(cursor, lcn, length); more; more = data->NextRun(cursor, lcn, length)) {
            // Runs with a non-positive LCN or a zero length are passed over, so they add no range.
            if (lcn <= 0 || length == 0) continue;
            int64_t start, bytes;
            // The byte start is lcn*clus plus the volume's disk offset, and the byte length is
            // length*clus; if any of these overflows, the run is dropped rather than mapped to a
            // wrong range.
            if (__builtin_mul_overflow(lcn, clus, &start) || __builtin_add_overflow(start, volume.diskOffset, &start) ||
                __builtin_mul_overflow(int64_t{length}, clus, &bytes))
                continue;
            // The end block is inclusive. For example, lcn 4, clus 4096, diskOffset 1048576 and
            // blockSize 512 give start 1064960 and first block 2080; length 8 gives 32768 bytes,
            // or 64 blocks, so the range is 2080..2143.
            const int64_t first = start / blockSize;
            blocks->addRange(&volume, first, first + bytes / blockSize - 1);
            ++added;
        }
    } catch (const std::exception& e) {
        volume.logf(LL_ERROR, "MapMFTToCollection: EXCEPTION occured: %s at address: %p", {e.what(), nullptr});
    }
    // This summary runs even after an exception: added counts only this call's runs, while count()
    // covers every range in the collection.
    volume.logf(LL_INFO,
                "MapMFTToCollection: mapping $MFT to blocks - done: %d ranges/MFT runs added. Total number of range "
                "entries: %d",
                {added, blocks != nullptr ? blocks->count() : 0});
}
