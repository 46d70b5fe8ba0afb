#pragma once
// TFATVolume: a FAT12, FAT16 or FAT32 file system. It mounts from its boot sector, or takes the geometry
// that the FAT analyser worked out for a volume whose boot sector is lost (mount with reconstructed set:
// the data area's offset and the cluster size are given, the boot sector is not read). It answers which
// clusters are in use from its FAT and reads file data by clusters: live files along their FAT chains (where a
// chain is missing, on from its last cluster through clusters that nothing holds, up to the first held one), deleted
// files contiguously from their first cluster, around the runs of every live file and folder and every cluster
// whose FAT entry is in use. A lost file (an entry not marked deleted that lies outside the live tree of every volume
// in use) reads as a live one, but only up to the first cluster that a volume in use holds (presentVolumes): its bytes
// never include what lies there now; the deleted files of a volume that is not in use as well. A file of the volume
// (live, lost or deleted) some of whose clusters an entry of another volume in use over the same bytes gives to a
// file, live or deleted (neither was found older), is named when saved (dataShortfall); the allocation of such a
// volume of another kind found beside it cuts none of its reads. A FAT32 boot sector makes a FAT32 volume whatever
// its count of clusters; otherwise the count decides the FAT type.
//
// Geometry, all byte offsets from the volume's start: the FATs at fatOfs, the FAT12/16 root directory
// region at rootDirOfs (rootDirSize bytes), cluster 2 at VolDataOfs; valid clusters are 2 ..
// countOfClusters + 1. The allocation-block origin is VolDataOfs - 2 x cluster size, so that allocation
// block n of a deleted-file scan is cluster n.
//
// Owns its FAT, its cluster-owner table and its root item while the root item is not in a tree (the tree
// frees the root items that hang in it, and a destroyed root item clears the volume's reference). Not
// thread-safe: the thread of the engine's operation uses it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/volume.h"
#include "engine/volume_item.h"
#include "fs/fat/cluster_owners.h"
#include "fs/fat/entry_starts.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_entries.h"

class TClusterOwners;
class TFAT;
class TFATDirParser;
class TPresentVolumes;

// What one reading of a FAT volume (with one boot sector: its first, or a FAT32's backup) shows of its own layout. A
// format writes its FATs and root directory where its boot sector says, so a boot sector whose layout is the volume's
// passes them all (but the root's listing, on a fresh volume); a damaged field, or an older format's boot sector over
// a fresh volume, moves what it points at.
struct TFatLayoutChecks {
    bool mounts = false;
    // Its first FAT begins as a table (the media entry, then an end mark); its second, where it has two, begins so at
    // the reserved sectors plus one FAT's size and holds what the first holds; its FAT holds an entry for each cluster
    // its geometry gives, and not many more than a format's rounding adds.
    bool fatBegins = false;
    bool secondFatAgrees = false;
    bool fatSizeFits = false;
    // Its root directory's first piece lists an entry (live or deleted) or a label, and is a root (no "." entry).
    bool rootLists = false;
    bool rootIsRoot = false;
    // The first cluster of each live entry of that piece is one its FAT gives: a folder's begins with a "." entry that
    // names it, a file's chain holds as many clusters as its size needs (a fresh FAT gives none of a stale root's).
    bool rootEntriesHeld = false;

    // The checks that a reading the first boot sector gives must pass to be read without a look at the backup (the
    // second FAT is not read for it).
    bool sound() const { return mounts && fatBegins && fatSizeFits && rootLists && rootIsRoot && rootEntriesHeld; }
    // Whether this reading (the backup's) stands in for first: it passes every check of its FATs and of its root's
    // entries (an empty root aside), and one that first fails.
    bool standsInFor(const TFatLayoutChecks& first) const;
};

class TFATVolume : public TVolume {
public:
    static constexpr int32_t VolumeKindFAT = 2;
    // The sector where a FAT32 keeps its backup boot sector.
    static constexpr int64_t kBackupBootSector = 6;

    TFATVolume(TDisk* disk, TGeneralParams* params, const char* className = "TFATVolume");
    ~TFATVolume() override;

    // Whether the FAT entry of cluster blockNo is a link or an end of chain; false without a FAT, for a
    // negative number and for an entry outside the FAT (nothing is read then).
    bool isAllocationBlockUsed(int64_t blockNo) override;
    // The base mount, then mount(addRootItem, false, false) with the boot sector at bootSectorOfs (0, the first one).
    // A volume whose first boot sector does not mount (and is no other kind's), or whose reading fails a check of
    // TFatLayoutChecks::sound (whatever FAT type its fields give: a damaged FAT size may give a FAT16's count of
    // clusters), is read with a FAT32 backup boot sector where that reading stands in for the first one's
    // (TFatLayoutChecks::standsInFor); bootSectorOfs is then the backup's offset. The backup is the FAT32 boot sector
    // that names its own place as the backup's: at backupHint where that is set, else where the first one's field
    // says, else at sector 6. A caller that sets bootSectorOfs before mounting reads that sector alone.
    bool mount(bool addRootItem) override;
    // The full mount (see the source for the order of checks). force replaces refused values by defaults;
    // reconstructed takes the geometry set by the analyser instead of reading the boot sector.
    bool mount(bool addRootItem, bool force, bool reconstructed);
    // The count of clusters (the boot sector's serial number is not read).
    uint64_t getSerialNumber() override;
    // The boot sector, its FAT32 backup and the space of two FATs, as disk block ranges; always false.
    bool addMetadataRanges(TRangeCollection* ranges) override;

    // Reads count bytes at offset of the file whose first cluster is firstCluster: along the FAT chain for
    // a live item, contiguously for a deleted or lost one (itemFlags), or contiguously from the data area
    // when useFat is false or there is no FAT. True when all count bytes were read; false for a first cluster
    // outside the volume, and where the file's readable end lies inside the range: its chain ends or leaves the
    // volume's clusters, its contiguous data reaches the volume's last cluster or the disk's end, or a read
    // fails. bytesRead, when given, receives the bytes read before that end (all of them after true), so that a
    // file's reader hands out what lies before it; a folder's reader takes a piece whole or not at all.
    bool readFileAt(void* buffer, bool useFat, uint64_t itemFlags, int64_t count, int64_t offset,
                    int64_t firstCluster, int64_t* bytesRead = nullptr);
    // The bytes of a lost file (size bytes from firstCluster, its clusters walked as readFileAt walks them) that lie
    // before the first cluster a volume in use holds (usedByPresentVolume), or before its chain ends.
    int64_t lostReadableBytes(uint64_t itemFlags, int64_t firstCluster, int64_t size);
    // Whether a volume in use holds the cluster: one of presentVolumes (but a volume of another kind found beside this
    // one, TPresentVolumes::usesBeside); without them, this volume's own FAT when it was mounted from its boot sector
    // (a rebuilt volume without them knows none).
    bool usedByPresentVolume(int64_t cluster);
    // Whether a live (or lost) entry of the volume's tree names the cluster as its first.
    bool namedFirstByLiveEntry(int64_t cluster);
    // Whether a volume in use uses the cluster (presentVolumes, as usedByPresentVolume asks; false without them).
    bool heldByVolumeInUse(int64_t cluster);
    // Whether a file or folder holds the cluster now: a live (or lost) one of this volume's tree, by the cluster-owner
    // table and the FAT, or a volume in use (presentVolumes).
    bool clusterHeldNow(int64_t cluster);
    // Whether a deleted file whose first cluster and entry these are was overwritten from its first byte: a file or
    // folder holds the cluster now (clusterHeldNow), or a live entry names it as its first.
    bool firstClusterTaken(int64_t cluster, int64_t entryOfs);
    // What a read of the file tells about its data (TVolumeItem::getDataShortfall) for the item's flags, first
    // cluster, size and entry offset. A live file of a volume mounted from its boot sector: endsAtDataInUse where
    // its chain is missing (a free entry) and its read ended at a held cluster before its size, layoutGuessed where
    // such a read went on to its size, none along its own chain (also one that ends early). Otherwise:
    // endsAtDataInUse for a live or lost file whose read left its chain and ended at a held cluster, overwritten
    // for a deleted file whose first cluster is taken
    // (firstClusterTaken); layoutGuessed for a deleted or lost file, or one of a rebuilt volume, whose read leaves
    // its chain (a deleted file's is gone, a lost one's may run into free entries, a volume without a FAT has
    // none) and then steps over clusters a live file or folder holds or meets a cluster that another entry of the
    // volume names as its first (a deleted file's first cluster among them): the bytes there may be another
    // file's. None otherwise: read through its own chain, or as one run of free clusters that no other entry names.
    // A file (live, lost or deleted) that is none of these: sharedWithVolumeInUse where an entry of another volume in
    // use, one that shares its disk bytes as a rival (TPresentVolumes::rivalsOf), gives a cluster its read takes to
    // a file (entriesGiveToAFile; a folder's cluster does not count).
    TVolumeItem::TDataShortfall dataShortfall(uint64_t itemFlags, int64_t firstCluster, int64_t size, int64_t entryOfs);
    // The entries of the volume's tree (deleted ones too) other than the one at entryOfs that name the cluster as their
    // first. The tree is walked once, folders loaded as needed.
    TEntryStarts::TOthers otherEntriesStartingAt(int64_t cluster, int64_t entryOfs);
    // Whether the FAT chains each cluster that holds a byte of the disk's bytes [from, to) to the cluster behind
    // it, the last one included in a chain: one file's data holds them in order (a folder's cannot hold a volume).
    bool holdsInOneLiveFile(int64_t from, int64_t to) override;
    // The clusters of the entries of its tree: a live entry's chain, a deleted entry's first cluster and, where its
    // chain is gone, the clusters its size covers from there (a folder's first cluster alone).
    bool entriesGiveAnyOf(int64_t from, int64_t to) override;
    // The same for the clusters of the entries of files alone.
    bool entriesGiveToAFile(int64_t from, int64_t to) override;
    // presentVolumes, where it is set.
    std::shared_ptr<const TPresentVolumes> volumesInUse() override;
    // Its boot sector, the first sector of each FAT that begins as a table, its root directory where its first piece
    // lists entries or a label (tableStructures), and the first cluster of each live folder of its tree that its FAT
    // gives it and whose "." entry still names it (fat_volume_age.cpp).
    std::vector<TVolumeStructure> ownStructures() override;
    // Of a volume mounted from a boot sector: that sector's identity (TFatBootSector::identity) and where it lies.
    TBootIdentity bootIdentity() override;
    // The structures before its folders: boot sector, FATs and root directory, as ownStructures finds them.
    std::vector<TVolumeStructure> tableStructures();
    // Not in use from now on (inUse false): its entries are lost, and its files and deleted files read up to a
    // cluster a volume in use holds.
    void demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) override;
    // The disk byte offset of the boot sector the volume was read with: its own, or for a rebuilt volume the one of
    // the volume whose layout it took (takeLayoutOf); -1 when none is known.
    int64_t bootSectorDiskOffset() const;
    // Whether the cluster starts a folder: its "." entry names the cluster itself. parentCluster is what its
    // ".." entry names. Reads the two dot entries only.
    bool isDirAtClus(uint32_t cluster, uint32_t& parentCluster);
    // For a rebuilt volume whose data area and cluster size are those of mounted, a volume mounted from its boot
    // sector on the same disk: takes mounted's FAT (the same table at the same disk offset), its count of
    // clusters, its root directory (the FAT12/16 root region or the FAT32 root cluster) and where its boot sector
    // lies. Reads nothing.
    void takeLayoutOf(const TFATVolume& mounted);
    // Builds the cluster-owner table from the live and lost files and folders of the volume's tree (and its FAT32
    // root directory), once, while a deleted item is read (useReverseLookup) and the volume has a FAT and a root
    // item.
    void CreateReverseLookupTable();
    void dump();

    int32_t clusterSize() { return getAllocBlockSize(); }
    // The FAT type of the volume's FAT, FATnone without one.
    TFatType fatType() const;
    // Whether the volume has a FAT whose entry 0 holds the media descriptor (its high four bits set): a FAT of the
    // volume's own begins so, a sector elsewhere seldom does.
    bool fatBeginsWithMediaEntry();
    // Whether cluster is one of the volume's clusters (2 .. countOfClusters + 1).
    bool isValidCluster(int64_t cluster) const { return cluster >= 2 && cluster <= int64_t{countOfClusters} + 1; }
    // Byte offset of a cluster from the volume's start.
    int64_t clusterOffset(int64_t cluster) { return VolDataOfs + (cluster - 2) * int64_t{clusterSize()}; }

    uint32_t rootDirCluster = 0;
    int32_t rootDirSize = 0;
    int64_t rootDirOfs = 0;
    int64_t VolDataOfs = 0;
    std::unique_ptr<TFAT> fat;
    // Total sectors, and their size.
    uint32_t blockCount = 0;
    int64_t bytesPerSector = 0;
    uint32_t countOfClusters = 0;
    bool parseDeleted = true;
    std::unique_ptr<TClusterOwners> reverseLookupTable;
    bool useReverseLookup = false;
    int64_t firstBlock = -1;
    int64_t bootBCopyLoc = -1;
    // The volume offset of the boot sector that mount reads: 0, or that of a FAT32 backup boot sector (sector 6)
    // for a volume whose first sector is lost.
    int64_t bootSectorOfs = 0;
    // The volume offset of a sector found where the volume's backup boot sector lies (by a scan that met it): mount
    // looks there first for the backup. 0: none.
    int64_t backupHint = 0;
    // The volumes in use on the volume's disk (shared by the volumes of one scan); null for a volume mounted alone.
    std::shared_ptr<const TPresentVolumes> presentVolumes;
    // Whether the volume is one of the volumes in use (read with its own boot sector's layout); a volume that is not
    // reads its deleted files, like its lost ones, only up to the first cluster a volume in use holds.
    bool inUse = false;

private:
    bool mountSteps(bool addRootItem, bool force, bool reconstructed);
    // The root's checks of TFatLayoutChecks on the first piece of the root directory that the mount parsed.
    void checkRoot(const TFATDirParser& parser);
    // Whether the live entry's first cluster is one the FAT gives it (see TFatLayoutChecks::rootEntriesHeld); steps
    // counts the FAT entries read, and the walk of a file's chain stops when it reaches kMaxRootCheckSteps.
    bool entryHeld(uint32_t cluster, bool folder, int64_t size, int64_t& steps);
    // Every check of TFatLayoutChecks for the volume as mounted (its second FAT read).
    TFatLayoutChecks layoutChecks();
    // The offset of the volume's backup boot sector (see mount), or -1.
    int64_t backupBootSectorOfs();
    // One walk over the volume's tree (folders loaded as needed) for what is still missing: the cluster-owner table
    // (with a FAT) and entryStarts_.
    void indexTree();
    // Whether an entry of another volume in use over the volume's data area gives the cluster (at fileOfs of the file
    // read, for the log) to a file (TVolume::rivalGivesToAFile).
    bool clusterGivenByRival(int64_t cluster, int64_t fileOfs);
    // Builds given_ and givenToFiles_ from the entries of the tree, deleted ones too (folders loaded as needed).
    void indexGiven();
    // entriesGiveAnyOf, or entriesGiveToAFile where toFiles is set.
    bool given(int64_t from, int64_t to, bool toFiles);

    // The volume offset of the FAT32 backup boot sector that the boot sector read names (0: none).
    int64_t backupBootOfs_ = 0;
    // The fields of the boot sector the last mount from the disk read.
    TFatBootSector bootSector_;
    // What the last mount from a boot sector showed of its layout (the root's checks are made by the mount; the FATs'
    // by layoutChecks).
    TFatLayoutChecks checks_;
    // The disk byte offset of the boot sector of the volume whose layout a rebuilt volume took (-1: none).
    int64_t layoutBootAt_ = -1;
    // The first clusters the entries of the tree name; built once.
    TEntryStarts entryStarts_;
    bool entryStartsBuilt_ = false;
    // The clusters that the entries of the tree give to a file or folder (entriesGiveAnyOf), and to a file
    // (entriesGiveToAFile); built once.
    TClusterOwners given_;
    TClusterOwners givenToFiles_;
    bool givenBuilt_ = false;
};
