#pragma once
// TExFATVolume: an exFAT file system. It mounts from its boot sector at the volume's disk offset and walks the
// root directory for the allocation bitmap, the up-case table and the label; the loaded bitmap answers which
// clusters are in use. It maps clusters to disk offsets, reads whole clusters and follows FAT chains for the
// directory parser and the items. The exFAT analyser also builds volumes whose boot sector is lost: it sets the
// geometry, the bitmap and up-case fields and the root offset itself, and fills sequences. A rebuilt volume whose
// cluster size and heap could not be established from what was found (geometryKnown false) lists the entry sets
// found and reads no data and no folder through its clusters: such bytes would be another file's.
//
// The allocation-block origin is the cluster heap's start - 2 clusters (not before the volume), so that
// allocation block n of a deleted-file scan is cluster n.
//
// A volume the analyser builds may share the disk with volumes read with their own boot sector (present volumes:
// the scan's mounted volume of any kind, the exFAT volumes found by their boot sectors). A cluster that one of
// them, other than the volume's own, marks in use holds none of the volume's file data: a file read there ends
// before it (it is not whole).
//
// Owns its super block, its bitmap and its entry runs (sequences), and its root item while that hangs in no
// tree (the tree owns it then). Not thread-safe: the thread of the engine's operation uses it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/volume.h"
#include "foundation/block_runs.h"
#include "fs/exfat/exfat_super_block.h"
#include "fs/fat/entry_starts.h"

class TDirEntriesSeq;
class TPresentVolumes;
class TExFATVolume;
class TExFATVolumeItem;

class TExFATVolume : public TVolume {
public:
    TExFATVolume(TDisk* disk, TGeneralParams* params, const char* className = "TExFATVolume");
    ~TExFATVolume() override;

    // Reads and checks the boot sector, walks the root directory, creates the root item "Root" when asked.
    // False (flag_bsInvalid) for a sector that is not exFAT or whose geometry this reader refuses.
    bool mount(bool addRootItem) override;
    // mount with the boot sector read at bootOfs of the disk instead of the volume's start (diskOffset): the
    // copy in the volume's backup boot region.
    bool mountWithBootSectorAt(int64_t bootOfs, bool addRootItem);
    // The bitmap bit of the cluster that holds the allocation block; false without a bitmap and outside the heap.
    bool isAllocationBlockUsed(int64_t blockNo) override;
    // The boot sector's serial number is only logged.
    uint64_t getSerialNumber() override { return 0; }

    // Loads bitmapSize bytes of the bitmap at bitmapClus (at most 256 MiB).
    void readBitmap();
    // One whole cluster into buffer (resized to the cluster size); false for a cluster outside the heap or the
    // disk and for a failed read.
    bool readCluster(std::vector<uint8_t>& buffer, uint32_t cluster);
    // The FAT entry of a cluster; 0 (a free entry) without a FAT, EndOfChain when the entry cannot be read.
    uint32_t getNextFatCluster(uint32_t cluster);
    // The cluster after c in a chain: the FAT's link, c + 1 for a free or bad entry (and on a volume without a
    // FAT, whose chains are walked as if contiguous); 0 where the chain ends (its end mark, a reserved value, a
    // number outside the heap, a FAT that cannot be read). For a deleted file (deleted set), whose chain was
    // cleared with it, a free or bad entry leads past the clusters the bitmap marks in use: the file was written
    // around the files that were there (and one written after it took clusters whose data is gone either way).
    uint32_t nextChainCluster(uint32_t cluster, bool deleted = false);
    // Whether the allocation bitmap marks the cluster in use; false without a bitmap and outside the heap.
    bool isClusterInUse(int64_t cluster) const;
    // For a volume rebuilt by the analyser where mounted, a volume mounted from its boot sector on the same disk,
    // has its cluster heap (with its cluster size): takes mounted's disk offset, geometry, FAT and allocation
    // bitmap. Reads nothing.
    void takeLayoutOf(const TExFATVolume& mounted);

    // Whether one live file holds the clusters of the disk's bytes [from, to) in order: the FAT chains each of them
    // to the next and the bitmap marks them in use, or a live file written without a FAT chain (contiguously) covers
    // them, which the walk of the volume's folders tells.
    bool holdsInOneLiveFile(int64_t from, int64_t to) override;

    // What the volume tells when it is judged against a volume of another kind over its bytes (engine/volume_age.h;
    // exfat_volume_age.cpp). A volume read from its boot sector lists no entries itself: the rebuilt volumes that
    // took its layout (takePresentLayout) list them, and it answers for their entries, their times and their
    // demotion.
    // The clusters its entries give to a file or folder, live or deleted: a chain where the FAT holds one, else the
    // run its size covers from its first cluster (the root directory's chain too); a volume read without a tree and
    // without listers answers by its bitmap.
    bool entriesGiveAnyOf(int64_t from, int64_t to) override;
    // The same for the entries of files alone, and for its allocation bitmap and up-case table (the clusters of its
    // root directory and folders do not count).
    bool entriesGiveToAFile(int64_t from, int64_t to) override;
    // presentVolumes, where it is set.
    std::shared_ptr<const TPresentVolumes> volumesInUse() override;
    // Of a volume read from its boot sector: that boot sector, the first sector of its FAT where it begins with the
    // media entry (F8 FF FF FF), its up-case table where the checksum its root directory's entry gives holds, and its
    // root directory's first cluster where it holds the bitmap and up-case entries.
    std::vector<TVolumeStructure> ownStructures() override;
    // Of a volume read from its boot sector: "exfat", then the volume's length, the FAT's and the heap's places and
    // sizes, the root cluster, the serial number, the shifts and the FAT count of that boot sector, and where it lies.
    TBootIdentity bootIdentity() override;
    // The same text of a boot sector's 512 bytes.
    static std::string identityOf(const uint8_t* bootSector);
    void demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) override;
    // For a rebuilt volume that lies where present, a volume in use read from its boot sector, does: takes its layout
    // (takeLayoutOf) and lists entries of it (ownPresent).
    void takePresentLayout(TExFATVolume& present);
    // Whether a present volume other than ownPresent marks a byte of cluster c in use; false without present
    // volumes.
    bool clusterHeldElsewhere(int64_t cluster);
    // Whether a deleted file whose first cluster and entry these are was overwritten from its first byte: a file or
    // folder holds the cluster now (the volume's bitmap marks it in use, or a present volume other than its own
    // does: clusterHeldElsewhere), or, without a bitmap, a live entry names it as its first.
    bool firstClusterTaken(int64_t cluster, int64_t entryOfs);
    // The entries of the volume's tree (deleted ones too) other than the one at entryOfs that name the cluster as
    // their first. The tree is walked once, folders loaded as needed.
    TEntryStarts::TOthers otherEntriesStartingAt(int64_t cluster, int64_t entryOfs);

    // Whether a live folder of the volume (its root directory among them) holds the cluster: as the analyser found
    // the volume's folders (setLiveFolderClusters), else as a walk of the live tree from the root directory finds
    // them (once, when first asked). A deleted folder lists no entries from such a cluster: they are the live
    // folder's.
    bool heldByLiveFolder(uint32_t cluster) {
        if (!liveFoldersKnown_) findLiveFolderClusters();
        return std::binary_search(liveFolderClusters_.begin(), liveFolderClusters_.end(), cluster);
    }
    void setLiveFolderClusters(std::vector<uint32_t> clusters);
    // Whether the cluster is the first of a live folder (the root directory's among them) of a volume the analyser
    // built (setLiveFolderStarts): another live folder's walk ends before it, whatever its length or chain says, for
    // the entries there are that folder's. False for a volume mounted from its boot sector, whose listing follows
    // its folders' lengths and chains as they are.
    bool startsLiveFolder(uint32_t cluster) const {
        return std::binary_search(liveFolderStarts_.begin(), liveFolderStarts_.end(), cluster);
    }
    void setLiveFolderStarts(std::vector<uint32_t> clusters);

    // Disk byte offset of cluster c.
    int64_t clusterDiskOffset(int64_t cluster) const { return diskOffset + superBlock->clusterOffset(cluster); }
    int32_t clusterSize() const { return static_cast<int32_t>(superBlock->clusterSize); }
    // Sets the allocation-block origin from the heap's position.
    void setAllocOrigin();

    std::unique_ptr<TExFATSuperBlock> superBlock;
    uint32_t upcaseClus = 0;
    int64_t upcaseSize = 0;
    int64_t upcaseOfs = 0;
    uint32_t bitmapClus = 0;
    int64_t bitmapSize = 0;
    int64_t bitmapOfs = 0;
    std::vector<uint8_t> bitmap;
    bool bitmapLoaded = false;
    // Entry runs the analyser found, sorted by their start offset as it adds them.
    std::vector<std::unique_ptr<TDirEntriesSeq>> sequences;
    TExFATVolumeItem* orphanedFolder = nullptr;
    int64_t endOfs = 0;
    int64_t labelOfs = 0;
    int64_t rootOfs = -1;
    // Whether the cluster size and the heap's place are known: from the boot sector, or established by the analyser
    // from what it found. False: its items read nothing.
    bool geometryKnown = true;
    // The volumes in use of the scan that built the volume (the engine's list; none for a mounted one), and the one among them
    // whose layout it took (its own; null when it took none), which outlives it (the list owns it, or the engine).
    std::shared_ptr<const TPresentVolumes> presentVolumes;
    TExFATVolume* ownPresent = nullptr;
    // The checksum of the up-case table that the root directory's entry gives (0 before a mount finds one).
    uint32_t upcaseChecksum = 0;

private:
    bool mountSteps(int64_t bootOfs, bool addRootItem);

    // Walks the live folders from the root directory down (each once, at most kMaxLiveFolders) for the clusters
    // they hold.
    void findLiveFolderClusters();
    // The clusters the volume's live folders hold, sorted, once known.
    std::vector<uint32_t> liveFolderClusters_;
    // The first clusters of the live folders of a volume the analyser built, sorted.
    std::vector<uint32_t> liveFolderStarts_;
    bool liveFoldersKnown_ = false;
    // The first clusters the entries of the tree name; built once.
    TEntryStarts entryStarts_;
    bool entryStartsBuilt_ = false;
    // The clusters the entries of the tree give to a file or folder (entriesGiveAnyOf), and to a file
    // (entriesGiveToAFile); built once.
    void indexGiven();
    // entriesGiveAnyOf, or entriesGiveToAFile where toFiles is set.
    bool given(int64_t from, int64_t to, bool toFiles);
    TBlockRuns given_;
    TBlockRuns givenToFiles_;
    bool givenBuilt_ = false;
    // The disk byte offset of the boot sector a mount read (-1: none).
    int64_t bootSectorAt_ = -1;
    // The rebuilt volumes that took this volume's layout (their ownPresent); each takes itself out when it goes.
    std::vector<TExFATVolume*> listers_;
};
