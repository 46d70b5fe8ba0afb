#pragma once
// TFAT: one file allocation table of a FAT volume. It reads entries through a cache of two disk blocks (so
// that a FAT12 entry straddling a block boundary is whole) and walks cluster chains for the volume's reads.
//
// Chains are walked in one of two modes. Live items, and lost ones (found outside the live tree of every volume
// in use; the table they follow is their own volume's), follow the FAT; where their chain is missing (the entry of
// their first cluster, or of a later one, is free) the walk goes on contiguously through clusters that nothing
// holds and ends at the first held one: its FAT entry is not free, a live entry names it as its first cluster, or
// a volume in use uses it. Deleted items, whose chains are gone, are taken as contiguous from their first cluster;
// with a cluster-owner table set (lookupTable) the walk steps over the runs of every live file and folder,
// whenever it was created, and over every cluster whose FAT entry is not free or that a live entry names as its
// first. A walk stops at a step outside the volume's clusters (2 .. countOfClusters + 1) and counts its steps, so
// a looping chain ends.
//
// The table keeps where the last walk ended (start cluster, mode, offset, cluster), so that reading a file
// front to back walks its chain once instead of once per piece.
//
// Borrowed: the volume (which owns the table) and lookupTable. Not thread-safe: the thread of the engine's
// operation uses it.

#include <cstdint>
#include <memory>

#include "fs/fat/fat_entries.h"
#include "foundation/base_object.h"

class TClusterOwners;
class TFATVolume;

class TFAT : public TBaseObject {
public:
    TFAT(TFATVolume* volume, int32_t fatCount, int64_t fatSize, int64_t fatOfs, TFatType fatType);
    ~TFAT() override;

    // The entry of a cluster in copy useFat; cluster + 1 when useFat is 0 (every chain contiguous); 0 when
    // the FAT cannot be read (logged) or the entry lies outside the FAT.
    int64_t getEntry(int64_t cluster);
    // Whether the entry of cluster lies inside one FAT of fatSize bytes (always true while fatSize is 0, the
    // size of a FAT found by the analyser, which is not known).
    bool holdsEntry(int64_t cluster) const;
    // The cluster that holds byte offset of a file starting at startCluster; false when the chain ends before
    // it or steps outside the volume.
    bool getClusterForOffset(int64_t& cluster, uint64_t itemFlags, int64_t offset, int64_t startCluster);
    // Whether the last walk of getClusterForOffset ended on the FAT chain: false once the walk left it (a free
    // entry, the rest taken as contiguous) or never followed it (a deleted item's).
    bool lastWalkFollowedChain() const { return lastWalk_.valid && lastWalk_.follow; }
    // Whether the last walk of getClusterForOffset was a live or lost item's that left its chain (or never had one)
    // before the cluster where it ended, reached or not.
    bool lastWalkLeftChain() const { return lastWalk_.valid && lastWalk_.followAllowed && !lastWalk_.follow; }
    // Counts the clusters that follow cluster on disk in the item's chain (runLength >= 1, at most
    // maxClusters when that is above 1) and returns where the chain goes on: the FAT entry of the last
    // cluster counted (a free one where a broken chain's read ends), or, for a deleted file, the cluster behind the
    // held clusters its run steps over.
    int64_t getRun(int64_t& runLength, uint64_t itemFlags, int64_t maxClusters, int64_t cluster);
    // Whether copy useFat begins as a table begins (entry 0 the media descriptor with the other bits set, entry 1 an
    // end mark), not as a sector inside one or something else.
    bool beginsLikeTable();
    // The geometry and the first 20 entries to the log.
    void dump();

    // 1-based copy that is read; 0: none (contiguous chains).
    int32_t useFat = 1;
    TFATVolume* volume;
    TFatType fatType;
    int64_t fatOfs;
    int64_t fatSize;
    int32_t fatCount;
    // Set by the volume for the read of a deleted item; borrowed.
    const TClusterOwners* lookupTable = nullptr;
    // Reads of the table that failed (getEntry answered 0 for them), so that a check over many entries can tell
    // a table it could not read from one whose entries are free.
    int64_t readErrors = 0;

private:
    // Whether the cluster's FAT entry is not free (never with useFat 0).
    bool heldByTable(int64_t cluster);
    // Whether a deleted item's read steps over cluster (with lookupTable set): a run of a live file or folder holds it
    // (its last cluster in last), its FAT entry is not free, or a live entry names it as its first (last: cluster).
    bool steppedOver(int64_t cluster, int64_t& last);
    // Whether a live or lost item's read that left its chain ends at cluster: its FAT entry is not free, a live entry
    // names it as its first, or a volume in use uses it.
    bool endsGuessedRead(int64_t cluster);
    // The cluster behind cluster for contiguous data, past the clusters steppedOver.
    int64_t nextContiguous(int64_t cluster);
    // Whether cluster is one of the volume's clusters.
    bool inVolume(int64_t cluster) const;

    int64_t cachedSector = -1;
    uint32_t blockSize;
    std::unique_ptr<uint8_t[]> sectorBuf;

    // Where the last walk of getClusterForOffset ended.
    struct Walk {
        bool valid = false;
        int64_t startCluster = 0;
        bool followAllowed = false;
        const TClusterOwners* lookupTable = nullptr;
        int32_t useFat = 0;
        int64_t pos = 0;
        int64_t cluster = 0;
        bool follow = false;
    } lastWalk_;
};
