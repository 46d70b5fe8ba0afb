#pragma once
// THFSForkData: one fork of an HFS+ file (its data or resource fork, or a special file such as the catalog)
// as a list of extents in allocation blocks, with its logical size. It maps a byte offset of the fork to a
// byte offset of the volume (getVolumeOfs) as far as its extents reach; blocks behind them are found in the
// extents overflow file by THFSVolume::readFileAt, which builds a fork of one overflow record for each.
//
// A fork only refers to its volume (for the allocation block size); it owns nothing else. Parsing never reads
// outside the 80-byte fork record or 64-byte extent record it is given.

#include <cstdint>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/byte_view.h"
#include "fs/hfs/hfs_format.h"

class THFSVolume;

class THFSForkData : public TBaseObject {
public:
    // An empty fork (no volume, no extents).
    THFSForkData();
    // A fork parsed from an 80-byte HFSPlusForkData.
    THFSForkData(THFSVolume* volume, TByteView forkRecord);

    // Takes the logical size, clump size, total blocks and the extents with a block count of a fork record;
    // totalBlocks is lowered to the blocks the extents cover when it claims more.
    void parse(THFSVolume* volume, TByteView forkRecord);
    // Takes the extents of an extents-overflow record (count descriptors); sizes become 0 and totalBlocks the
    // blocks of the extents taken.
    void parseExtentRecord(THFSVolume* volume, TByteView extents, uint32_t count);
    // The extents to the log (DEBUG).
    void dump() const;
    // Maps fileOfs to a volume offset and the bytes from there to the end of its extent; false when fileOfs
    // lies behind the extents or the volume has no allocation block size.
    bool getVolumeOfs(int64_t& volOfs, int64_t& bytesLeft, int64_t fileOfs) const;
    // The logical size as far as the fork's blocks hold it. HFS+ keeps no sparse files: a logical size past the
    // blocks its fork record counts (at most the volume's blocks) comes from a damaged record and is cut to
    // them; cut tells whether it was. Without a volume the logical size as it is.
    int64_t boundedSize(bool* cut = nullptr) const;

    THFSVolume* volume = nullptr;
    std::vector<THFSPlusExtentDescriptor> extents;
    int64_t logicalSize = 0;
    int64_t clumpSize = 0;
    // Allocation blocks the extents cover.
    int64_t totalBlocks = 0;
    // The total blocks the fork record gives (its inline extents and those in the extents overflow file).
    int64_t recordedBlocks = 0;
};
