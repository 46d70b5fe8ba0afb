/*
 * Mounts an HFS or HFS+ volume and reads file bytes through its forks. mount reads the header at
 * volumeHeaderOfs and branches. A classic HFS master directory block either wraps an embedded HFS+
 * volume, whose offset is added to diskOffset before that volume's own header is mounted, or is
 * mounted as plain HFS; an HFS+ or HFSX header is mounted directly. Mounting HFS+ builds the
 * extents overflow and catalog B-trees and loads the allocation bitmap, which
 * isAllocationBlockUsed and holdsInOneLiveFile consult. readFileAt walks a fork's extents and,
 * past them, asks lookUpExtents for the overflow record holding the next block, reusing one node
 * object between lookups.
 */
#include "fs/hfs/hfs_volume.h"

#include <algorithm>
#include <new>

#include "disk/disk.h"
#include "engine/runs_in_order.h"
#include "foundation/logger.h"
#include "fs/hfs/hfs_comparators.h"
#include "fs/hfs/hfs_volume_item.h"

namespace {

// The largest piece read from the disk in one call (the disk's byte reads take at most 8 MiB).
constexpr int64_t kMaxPiece = 4 << 20;

}  // namespace

// allocBlocks starts as the disk's block count; mount replaces it with the volume's count, which
// boundedSize uses to cap fork sizes.
THFSVolume::THFSVolume(TDisk* disk, TGeneralParams* params)
    : TVolume(disk, params, "THFSVolume"), allocBlocks(disk != nullptr ? disk->getBlockCount() : 0) {
    volumeKind = HFSVolumeKind;
}

// The extents root node keeps a raw pointer to the extents tree, so it is released before the
// tree.
THFSVolume::~THFSVolume() {
    allocationBitmap.clear();
    allocationBitmapSize = 0;
    FExtentsFileRootNode.reset();
    allocationFile.reset();
    catalogFile.reset();
    extentsFile.reset();
    // A root item that joined a tree belongs to that tree.
    if (rootItem != nullptr && rootItem->parent == nullptr) delete rootItem;
}

// ---- Mounting

bool THFSVolume::mount(bool addRootItem) {
    TVolume::mount(addRootItem);
    bool result = false;
    try {
        log(LL_DEBUG, "mount");
        std::vector<uint8_t> header(hfs::kHeaderSize);
        if (read(hfs::kHeaderSize, header.data(), volumeHeaderOfs)) {
            const TByteView view(header);
            const uint16_t signature = view.be16(0);
            if (signature == hfs::kHFSSigWord) {
                THFSMasterDirectoryBlock mdb;
                DecodeMasterDirectoryBlock(view, mdb);
                log(LL_INFO, "================== Mount HFS volume header ====================");
                logf(LL_INFO, "diskOfs:        %d", {diskOffset});
                logf(LL_INFO, "signature:      %x", {signature});
                // The size is set before it is validated, and it is clamped because
                // setAllocBlockSize takes an int32_t.
                setAllocBlockSize(static_cast<int32_t>(std::min<uint32_t>(mdb.drAlBlkSiz, INT32_MAX)));
                logf(LL_INFO, "folderCount:    %d", {mdb.drDirCnt});
                logf(LL_INFO, "fileCount:      %d", {mdb.drFilCnt});
                logf(LL_INFO, "allocBlockSize: %d", {mdb.drAlBlkSiz});
                // For a wrapper this is the HFS wrapper's count; mountHFSPlus then replaces it
                // with the embedded volume's count.
                allocBlocks = mdb.drNmAlBlks;
                logf(LL_INFO, "allocBlocks:    %d", {allocBlocks});
                logf(LL_INFO, "allocationFileFirstBlock: %d", {mdb.drVBMSt});
                if (!isValidAllocBlockSize(mdb.drAlBlkSiz, disk)) {
                    log(LL_ERROR, "invalid allocBlockSize");
                } else if (mdb.drEmbedSigWord == hfs::kHFSPlusSigWord) {
                    logf(LL_INFO, "drAlBlSt:       %d", {mdb.drAlBlSt});
                    logf(LL_INFO, "drEmbedExtend.startBlock: %d", {mdb.drEmbedStartBlock});
                    logf(LL_INFO, "drAlBlkSiz:     %d", {mdb.drAlBlkSiz});
                    // Example: drAlBlSt 16, drEmbedStartBlock 3 and 4096-byte blocks give 16 * 512
                    // + 3 * 4096 = 20480, and the HFS+ header is read at 20480 + 1024.
                    const int64_t embeddedOfs =
                        int64_t{mdb.drAlBlSt} * 512 + int64_t{mdb.drEmbedStartBlock} * int64_t{mdb.drAlBlkSiz};
                    logf(LL_INFO, "embeddded HFS+ volume at offset: %d", {embeddedOfs});
                    if (read(hfs::kHeaderSize, header.data(), embeddedOfs + hfs::kVolumeHeaderOfs)) {
                        // diskOffset moves only after the embedded header was read, so readBytes
                        // and allocBlockZeroOffset then count from the embedded volume's start.
                        diskOffset += embeddedOfs;
                        result = mountHFSPlus(header);
                    }
                } else {
                    log(LL_INFO, "non embedded HFS+");
                    result = mountPlainHFS(mdb);
                }
            } else if (signature == hfs::kHFSPlusSigWord || signature == hfs::kHFSXSigWord) {
                result = mountHFSPlus(header);
            } else {
                logf(LL_ERROR, "not an HFS volume (diskOfs=%d, volumeHeaderOfs=%d, sig=%02x,%02x)!",
                     {diskOffset, volumeHeaderOfs, header[0], header[1]});
            }
            // The name comes from a catalog search, so it is read only after a successful mount.
            if (result) readVolumeName(addRootItem);
        }
    } catch (const Exception& e) {
        logException(e);
        result = false;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "mount: EXCEPTION occured: %s", {e.what()});
        result = false;
    }
    // The normal path and both exception paths reach this line, so the flag is always set.
    setFlag(static_cast<int32_t>(flag_mountSuccess), result);
    return result;
}

bool THFSVolume::mountHFSPlus(const std::vector<uint8_t>& header) {
    THFSPlusVolumeHeader vh;
    if (!DecodeVolumeHeader(TByteView(header), vh)) return false;
    // The embedded path reaches here with a header whose signature has not been checked yet.
    if (vh.signature != hfs::kHFSPlusSigWord && vh.signature != hfs::kHFSXSigWord) {
        logf(LL_ERROR, "not an HFS volume (diskOfs=%d, volumeHeaderOfs=%d, sig=%02x,%02x)!",
             {diskOffset, volumeHeaderOfs, header[0], header[1]});
        return false;
    }
    log(LL_INFO, "================== Mount HFS Plus volume header ====================");
    logf(LL_INFO, "diskOfs:   %d", {diskOffset});
    logf(LL_INFO, "signature:      %x", {vh.signature});
    logf(LL_INFO, "folderCount:    %d", {vh.folderCount});
    logf(LL_INFO, "fileCount:      %d", {vh.fileCount});
    setAllocBlockSize(static_cast<int32_t>(std::min<uint32_t>(vh.blockSize, INT32_MAX)));
    allocBlocks = vh.totalBlocks;
    logf(LL_INFO, "allocBlockSize: %d", {vh.blockSize});
    logf(LL_INFO, "allocBlocks:    %d", {allocBlocks});
    // HFS+ allocation blocks are a power of two (classic HFS allows any multiple of 512).
    if (!isValidAllocBlockSize(vh.blockSize, disk) || (vh.blockSize & (vh.blockSize - 1)) != 0) {
        log(LL_ERROR, "invalid allocBlockSize");
        return false;
    }
    // In HFS+, allocation block 0 starts at the volume's first byte.
    allocBlockZeroOffset = diskOffset;

    auto extentsFork = std::make_unique<THFSForkData>(this, TByteView(vh.extentsFile));
    extentsFork->dump();
    extentsFile = std::make_unique<THFSBTree>(std::move(extentsFork), "ExtentsOverflowFile", hfs::kExtentsFileID);
    // Without a usable extents tree no root node is made, and every read that needs overflow
    // extents then fails in lookUpExtents.
    if (!extentsFile->isUsable())
        log(LL_ERROR, "no extentsOverflowFile found!!!");
    else
        FExtentsFileRootNode = std::make_unique<THFSBTreeNode>(extentsFile.get(), extentsFile->header.rootNode);

    auto catalogFork = std::make_unique<THFSForkData>(this, TByteView(vh.catalogFile));
    catalogFork->dump();
    catalogFile = std::make_unique<THFSBTree>(std::move(catalogFork), "CatalogFile", hfs::kCatalogFileID);

    allocationFile = std::make_unique<THFSForkData>(this, TByteView(vh.allocationFile));
    allocationFile->dump();
    // Read last: the allocation file's own blocks may lie in the overflow file, which readFileAt
    // reaches through the extents tree set up above.
    readAllocationFile();
    // A missing or unreadable bitmap does not fail the mount.
    return true;
}

void THFSVolume::readAllocationFile() {
    const int64_t logicalSize = allocationFile->logicalSize;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "allocationFile logicalSize=%d", {logicalSize});
    const int64_t diskBlocks = disk != nullptr ? disk->getBlockCount() : 0;
    int64_t bits = 0;
    // One bitmap byte covers 8 blocks, so a 1 MiB file describes 8388608 blocks. A count above
    // both the floor and the disk's blocks, or one whose product overflows, is rejected before
    // anything is allocated.
    if (__builtin_mul_overflow(logicalSize, int64_t{8}, &bits) || (bits > MaxBitmapBlocksFloor && bits > diskBlocks)) {
        logf(LL_ERROR, "mount error: allocation file blocks (%d) > total disk blocks (%d)", {bits, diskBlocks});
        return;
    }
    if (logicalSize == 0) {
        log(LL_ERROR, "error allocation file size is zero");
        return;
    }
    try {
        // A size too large for memory ends here with an empty bitmap.
        allocationBitmap.assign(static_cast<size_t>(logicalSize), 0);
    } catch (const std::bad_alloc&) {
        log(LL_ERROR, "error allocating memory for allocation file!");
        return;
    }
    allocationBitmapSize = logicalSize;
    if (!readFileAt(hfs::kDataFork, allocationBitmap.data(), allocationFile.get(), logicalSize, 0,
                    hfs::kAllocationFileID)) {
        log(LL_ERROR, "error reading allocation file!");
        // A failed read leaves every block free, so holdsInOneLiveFile answers false for every
        // range.
        std::fill(allocationBitmap.begin(), allocationBitmap.end(), 0);
    }
}

bool THFSVolume::mountPlainHFS(const THFSMasterDirectoryBlock& mdb) {
    // Allocation block 0 begins at the allocation-block area; the volume bitmap has one bit per block, the
    // most significant bit of its first byte for block 0.
    allocBlockZeroOffset = diskOffset + int64_t{mdb.drAlBlSt} * 512;
    const int64_t diskBlocks = disk != nullptr ? disk->getBlockCount() : 0;
    if (allocBlocks > MaxBitmapBlocksFloor && allocBlocks > diskBlocks) {
        logf(LL_ERROR, "mount error: allocation file blocks (%d) > total disk blocks (%d)", {allocBlocks, diskBlocks});
    } else if (allocBlocks == 0) {
        log(LL_ERROR, "error allocation file size is zero");
    } else {
        // One bit per block, rounded up: 1000 blocks need 125 bytes and 1001 blocks need 126.
        const int64_t size = (allocBlocks + 7) / 8;
        allocationBitmap.assign(static_cast<size_t>(size), 0);
        allocationBitmapSize = size;
        // The bitmap lies contiguously at drVBMSt 512-byte blocks from the volume's start, so it
        // is read directly and not through a fork.
        if (!readBytes(allocationBitmap.data(), size, int64_t{mdb.drVBMSt} * 512)) {
            log(LL_ERROR, "error reading allocation file!");
            std::fill(allocationBitmap.begin(), allocationBitmap.end(), 0);
        }
    }
    // Always true, and no B-tree is built on this path.
    return true;
}

void THFSVolume::readVolumeName(bool addRootItem) {
    // The catalog's only record below the root's parent is the root folder, named after the volume.
    THFSVolumeItem probe("", hfs::kRootParentID, true, this);
    probe.addChildren(0);
    if (probe.getChildCount(true) > 0) {
        name = probe.getChild(0, true)->name;
        volumeNameFound = true;
        logf(LL_INFO, "volume name: %s", {name});
    }
    // An existing root item is kept.
    if (addRootItem && rootItem == nullptr) setRootItem(new THFSVolumeItem(name, hfs::kRootFolderID, true, this));
    log(LL_DEBUG, "testing");
}

// ---- Allocation

bool THFSVolume::holdsInOneLiveFile(int64_t from, int64_t to) {
    const int64_t bs = getAllocBlockSize();
    if (!catalogFile || !catalogFile->isUsable() || bs <= 0 || from < allocBlockZeroOffset || to <= from) return false;
    // from and to count like allocBlockZeroOffset, with to exclusive. With allocBlockZeroOffset 0
    // and 4096-byte blocks, 8192..16384 covers blocks 2 and 3.
    const int64_t first = (from - allocBlockZeroOffset) / bs;
    const int64_t last = (to - 1 - allocBlockZeroOffset) / bs;
    // The bitmap check runs first, so a range with a free block skips the catalog walk.
    for (int64_t b = first; b <= last; ++b)
        if (!isAllocationBlockUsed(b)) return false;
    // The leaf nodes one after the other, each once: the walk ends after as many nodes as the tree has.
    THFSBTreeNode node(catalogFile.get(), catalogFile->header.firstLeafNode);
    for (int64_t n = catalogFile->header.firstLeafNode, steps = 0; n != 0 && steps < int64_t{catalogFile->header.totalNodes};
         ++steps) {
        // The constructor already read the first leaf.
        if (steps > 0 && !node.read(n)) break;
        if (!node.hasNode() || node.descriptor.kind != hfs::kLeafNode) break;
        for (const TKeyedRecord& r : node.records) {
            const TByteView data = node.dataOf(r);
            THFSCatalogEntry entry;
            if (!DecodeCatalogEntry(data, entry) || entry.recordType != hfs::kFileRecord) continue;
            // Only the inline extents of each file's data fork are compared; overflow extents and
            // resource forks are not.
            const THFSForkData fork(this, data.sub(THFSCatalogEntry::kDataForkOfs, hfs::kForkDataSize));
            TRunsInOrder runs(first, last);
            for (const THFSPlusExtentDescriptor& e : fork.extents)
                if (!runs.add(e.startBlock, e.blockCount)) break;
            if (runs.holds()) return true;
        }
        // A forward link of 0 ends the walk.
        n = node.descriptor.fLink;
    }
    return false;
}

bool THFSVolume::isAllocationBlockUsed(int64_t blockNo) {
    if (allocationBitmap.empty() || blockNo < 0) return false;
    const int64_t byte = blockNo / 8;
    if (byte >= allocationBitmapSize) {
        if (wouldLog(LL_DEBUG)) log(LL_DEBUG, "isAllocationBlockUsed error: index out of range!");
        return false;
    }
    // The most significant bit comes first: block 10 is byte 1, bit 7 - 2 = 5, mask 0x20.
    return (allocationBitmap[static_cast<size_t>(byte)] >> (7 - blockNo % 8) & 1) != 0;
}

// ---- Reading

bool THFSVolume::readBytes(void* buffer, int64_t count, int64_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t bs = disk != nullptr ? disk->getBlockSize() : 0;
    while (count > 0) {
        int64_t position;
        if (__builtin_add_overflow(diskOffset, offset, &position) || position < 0) return false;
        int64_t n;
        // Aligned whole blocks go straight to the disk, up to kMaxPiece at a time; anything else
        // is read up to the next block boundary. Example with 512-byte blocks, position 1000 and
        // count 2000: 24 bytes, then 3 whole blocks (1536 bytes), then the last 440.
        if (bs > 0 && !markReads && position % bs == 0 && count >= bs) {
            const int64_t blocks = std::min(count, kMaxPiece) / bs;
            // Written as a subtraction so that position / bs + blocks cannot overflow; the read
            // must end within the disk.
            if (position / bs > disk->getBlockCount() - blocks) return false;
            if (!disk->readBlocks(static_cast<uint32_t>(blocks), out, position / bs)) return false;
            n = blocks * bs;
        } else {
            n = bs > 0 ? std::min(count, bs - position % bs) : std::min(count, kMaxPiece);
            if (!read(static_cast<int32_t>(n), out, offset)) return false;
        }
        out += n;
        offset += n;
        count -= n;
    }
    return true;
}

bool THFSVolume::lookUpExtents(uint8_t forkType, int64_t fileID, int64_t logicalBlock, bool firstLookup,
                               int32_t& recordIndex, THFSForkData& scratch, int64_t& forkStartBlock) {
    if (fileID == hfs::kExtentsFileID) {
        // Its own extents are all in the volume header: a lookup would read nodes into the node it searches.
        log(LL_ERROR, "readFileAt - the extents overflow file cannot have overflow extents of its own");
        return false;
    }
    if (!FExtentsFileRootNode) {
        log(LL_ERROR, "need to use Extents Overflow File, but FExtentsFileRootNode=nil for volume!");
        return false;
    }
    // The counter is raised only around the search, so a lookUpExtents reached from inside it is
    // refused once the count passes MaxRFARecursion.
    if (RFARecursiveCounter > MaxRFARecursion) {
        log(LL_ERROR, "readFileAt - error! RFARecursiveCounter has maximum recursion reached! exiting");
        return false;
    }
    TExtentsFileComparator comparator;
    comparator.setKey(forkType, logicalBlock, fileID);
    // A block usually lies inside a record that starts earlier, so the search may answer with the
    // highest key below the search key. Block 80, with no record of its own, is found in the
    // record starting at 64.
    comparator.returnHighest = 1;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "---- findLeafRecord, fileID=%x, forkType=%d, logicalBlock=%d ---------",
             {fileID, forkType, logicalBlock});
    THFSBTreeNode& node = *FExtentsFileRootNode;
    ++RFARecursiveCounter;
    bool found = true;
    // The first lookup starts at the root; later ones continue after the record found before,
    // which works because readFileAt's offsets only rise within one call.
    if (firstLookup) {
        recordIndex = -1;
        found = node.read(extentsFile->header.rootNode);
    }
    found = found && node.findLeafRecord(comparator, recordIndex);
    --RFARecursiveCounter;
    if (!found) {
        if (wouldLog(LL_DEBUG)) {
            logf(LL_DEBUG, "readFileAt - error finding startBlock in Extents Overflow File=%d", {logicalBlock});
            log(LL_DEBUG, "---- search failed ---------");
        }
        return false;
    }
    log(LL_DEBUG, "---- end search ---------");
    const TKeyedRecord& record = node.records[static_cast<size_t>(recordIndex)];
    const TByteView key = node.keyOf(record);
    const int32_t keyForkType = key.u8(0);
    const int64_t keyFileID = key.be32(2);
    // The highest key below the search key may belong to another file or fork: its extents are not ours.
    if (keyFileID != fileID || keyForkType != forkType) {
        logf(LL_ERROR, "readFileAt - no extents record of fileID=%x, forkType=%d holds block %d (found fileID=%x, forkType=%d)",
             {fileID, forkType, logicalBlock, keyFileID, keyForkType});
        return false;
    }
    // parseExtentRecord stops at the end of the record's bounded data, so a short record yields
    // fewer descriptors.
    scratch.parseExtentRecord(this, node.dataOf(record), hfs::kExtentsInRecord);
    scratch.dump();
    forkStartBlock = key.be32(6);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "forkFileStartBlock = %d", {forkStartBlock});
    // A record starting at 64 with 32 blocks covers 64..95; block 96 falls outside it and fails.
    if (logicalBlock < forkStartBlock || logicalBlock >= forkStartBlock + scratch.totalBlocks) {
        log(LL_ERROR, "error - wrong key has been given in findLeafRecord!");
        return false;
    }
    log(LL_DEBUG, "---- continueing -------");
    return true;
}

bool THFSVolume::readFileAt(uint8_t forkType, void* buffer, const THFSForkData* fork, int64_t count, int64_t offset,
                            int64_t fileID, int64_t* bytesRead, bool* cutAtUse) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (cutAtUse != nullptr) *cutAtUse = false;
    const int64_t blockSize = getAllocBlockSize();
    if (fork == nullptr || buffer == nullptr || count < 0 || offset < 0 || blockSize <= 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    // Every exit reports the bytes copied so far.
    auto finish = [&](bool whole) {
        if (bytesRead != nullptr) *bytesRead = done;
        return whole;
    };
    // scratch holds the current overflow record, and forkStartBlock is its first fork block, 0
    // while the fork's own extents are in use.
    THFSForkData scratch;
    const THFSForkData* current = fork;
    int64_t forkStartBlock = 0;
    int32_t recordIndex = -1;
    bool firstLookup = true;
    while (count > 0) {
        const int64_t logicalBlock = offset / blockSize;
        // Example: inline extents covering 40 blocks serve blocks 0..39, and block 40 triggers a
        // lookup.
        if (logicalBlock < forkStartBlock || logicalBlock - forkStartBlock >= current->totalBlocks) {
            if (!lookUpExtents(forkType, fileID, logicalBlock, firstLookup, recordIndex, scratch, forkStartBlock))
                return finish(false);
            firstLookup = false;
            current = &scratch;
        }
        int64_t volOfs = 0, bytesLeft = 0;
        // The offset is taken relative to the current record: forkStartBlock 40, 4096-byte blocks
        // and offset 172032 give 8192 bytes into it.
        if (!current->getVolumeOfs(volOfs, bytesLeft, offset - forkStartBlock * blockSize)) {
            log(LL_ERROR, "getVolumeOfs result=false. Breaking.");
            return finish(false);
        }
        if (bytesLeft <= 0) {
            logf(LL_ERROR,
                 "getVolumeOfs physLength=0 => exit(false)! FileID=%x, physOffset=%d, offset=%d, forkFileStartBlock=%d",
                 {fileID, volOfs, offset, forkStartBlock});
            return finish(false);
        }
        int64_t len = std::min(bytesLeft, count);
        // The extent's bytes before the first one a volume in use holds now: the rest is that volume's.
        bool cut = false;
        if (cutAtUse != nullptr && presentVolumes) {
            const int64_t free = presentVolumes->bytesBeforeUse(diskOffset + volOfs, len, ownPresent);
            if (free < len) {
                cut = true;
                len = std::max<int64_t>(free, 0);
            }
        }
        if (len > 0 && !readBytes(out, len, volOfs)) {
            // The bytes before the disk block that cannot be read.
            const int64_t bs = disk != nullptr && disk->getBlockSize() > 0 ? disk->getBlockSize() : 512;
            for (int64_t got = 0; got < len;) {
                // Pieces end at disk block boundaries counted from the disk's start: with 512-byte
                // blocks and diskOffset + volOfs at 1000, the first piece is 24 bytes.
                const int64_t n = std::min(len - got, bs - (diskOffset + volOfs + got) % bs);
                if (!readBytes(out + got, n, volOfs + got)) break;
                got += n;
                done += n;
            }
            // Even when some bytes were counted, the call fails.
            return finish(false);
        }
        if (cut) {
            *cutAtUse = true;
            // The bytes before the cut count as read, but the call still answers false.
            done += len;
            return finish(false);
        }
        count -= len;
        offset += len;
        out += len;
        done += len;
    }
    // A count of 0 succeeds at once with nothing read.
    return finish(true);
}
