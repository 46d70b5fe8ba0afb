#pragma once
// THFSVolume: the HFS+ kind of the engine's volume (also HFSX, and an HFS+ volume embedded in a classic HFS
// wrapper). A mounted volume holds its catalog and extents overflow B-trees, the allocation file's fork and
// its content (the allocation bitmap), and a node object through which readFileAt searches the extents
// overflow file for the blocks of a fork behind its eight inline extents. A plain HFS volume mounts too, as
// "Unknown" with an empty root: only its volume bitmap is read, so that a scan passes over its used blocks.
//
// Offsets: diskOffset is the HFS+ volume's start (for a wrapper, the embedded volume's), where allocation
// block 0 begins (allocBlockZeroOffset; for plain HFS the allocation-block area behind the bitmap); the
// volume header lies volumeHeaderOfs bytes behind it (1024, or where an alternate header was found).
//
// A volume that a lost-file scan found and that is not one of the scan's volumes in use (an older volume that a
// volume in use was formatted over) reads its files' forks only up to the first byte one of those uses
// (presentVolumes): the bytes behind it are another volume's now. A volume in use (ownPresent: its entry in the
// list) reads them as they are.
//
// Ownership: the volume owns its trees, forks, bitmap and lookup node, and its root item until the item joins
// a tree; it shares the list of volumes in use with the scan. One reader at a time (the lookup node and the
// nesting counter are shared by all reads); no locks.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/present_volumes.h"
#include "engine/volume.h"
#include "fs/hfs/hfs_btree.h"
#include "fs/hfs/hfs_fork_data.h"

class THFSVolume : public TVolume {
public:
    static constexpr int32_t HFSVolumeKind = 4;
    // The bitmap is kept only when its blocks do not exceed this many or the disk's block count.
    static constexpr int64_t MaxBitmapBlocksFloor = 327680;
    // A cap on nested extents-overflow lookups. A lookup reads nodes of the extents overflow file, whose own
    // blocks are never looked up (they all lie in the header's extents), so lookups do not nest in practice.
    static constexpr int32_t MaxRFARecursion = 20;

    THFSVolume(TDisk* disk, TGeneralParams* params);
    ~THFSVolume() override;

    bool mount(bool addRootItem) override;
    // blockNo counts allocation blocks from allocBlockZeroOffset; false whenever the bitmap cannot answer.
    bool isAllocationBlockUsed(int64_t blockNo) override;
    // Whether the extents of one file's data fork (its eight in the catalog record) hold the allocation blocks of
    // the disk's bytes [from, to) in order; the bitmap marks them in use first. The catalog's leaf nodes are walked.
    bool holdsInOneLiveFile(int64_t from, int64_t to) override;

    // Reads count bytes of the fork from byte offset on into the buffer, looking blocks behind the fork's
    // extents up in the extents overflow file under (fileID, forkType); false when any byte cannot be read.
    // bytesRead, when given, receives the bytes read before the first that could not be (a block no extent
    // holds, the disk's end, a failed read): all count after true. With cutAtUse given, a file's fork: the read
    // also ends before the first byte a volume in use other than ownPresent uses, and cutAtUse tells whether it
    // did (false is returned then too).
    bool readFileAt(uint8_t forkType, void* buffer, const THFSForkData* fork, int64_t count, int64_t offset,
                    int64_t fileID, int64_t* bytesRead = nullptr, bool* cutAtUse = nullptr);
    // Reads count bytes at a byte offset of the volume (behind diskOffset), whole disk blocks straight from
    // the disk where they line up.
    bool readBytes(void* buffer, int64_t count, int64_t offset);

    bool volumeNameFound = false;
    int64_t allocBlocks;
    int32_t RFARecursiveCounter = 0;
    std::unique_ptr<THFSBTree> catalogFile;
    std::unique_ptr<THFSBTree> extentsFile;
    std::unique_ptr<THFSForkData> allocationFile;
    std::vector<uint8_t> allocationBitmap;
    int64_t allocationBitmapSize = 0;
    int64_t volumeHeaderOfs = 1024;
    std::unique_ptr<THFSBTreeNode> FExtentsFileRootNode;
    // The scan's volumes in use, for a volume a lost-file scan found (null: its files read whole), and this
    // volume's own entry among them (null: it is not in use).
    std::shared_ptr<const TPresentVolumes> presentVolumes;
    const TVolume* ownPresent = nullptr;

private:
    bool mountHFSPlus(const std::vector<uint8_t>& header);
    bool mountPlainHFS(const THFSMasterDirectoryBlock& mdb);
    void readAllocationFile();
    void readVolumeName(bool addRootItem);
    // Finds the overflow record that holds logicalBlock of the fork (fileID, forkType) into scratch.
    bool lookUpExtents(uint8_t forkType, int64_t fileID, int64_t logicalBlock, bool firstLookup,
                       int32_t& recordIndex, THFSForkData& scratch, int64_t& forkStartBlock);
};
