#pragma once
// TFATAnalyser: the FAT analyser of a scan. While the engine walks the disk it looks at each scan step for FAT
// boot sectors (a lost-volume scan: each one that mounts becomes a lost partition of the disk; other scans note
// where they lie), for the starts of FATs, and for blocks that hold directory entries (parsed with the directory
// parser and kept as TFATDir); it keeps which steps it looked at (TFatScanTrace). At the end of a deleted-file or
// lost-file scan, pairs of found folders (their "." clusters and disk blocks) give the data areas and cluster sizes
// of FAT volumes: each becomes a rebuilt volume of the engine, and its folders' items are linked into a tree
// (items whose folder was not found go to "OrphanedFolders/Cluster <n>").
//
// A volume is present when it is read with its own boot sector's layout: the volume rebuilt where the analysed FAT
// volume in use (the one mounted on the disk, or on the partition whose bytes the scan walks: engine/scan_regions.h)
// has its data area, with its cluster size, reads through that volume's FAT and lists its root directory, which a
// scan of the data area does not see; one whose data area and cluster size a FAT boot sector the scan passed over
// names (or its FAT32 backup) does the same with that boot sector's layout, when its FAT agrees with its root directory
// and most of the found folders that root reaches (TFatTableCheck; folders it does not reach tell nothing against it)
// and the boot sector and the volume it names lie outside every volume in use (the engine's list; one inside is an
// older volume's, unless one live file of the volume in use holds it, in order: a card image kept in a file; a volume
// of another kind that a reader found on the walk is in use beside it until the scan's end finds one of them older,
// engine/volume_age.h, and where neither is, a file whose clusters that volume's entries give to a file is named when
// saved); of two
// such volumes that overlap, one is older only where its FAT gives a file a cluster that holds a structure of the other
// (newerVolumes), never by their order on the disk nor by the order they are judged in, a volume older than a third
// (or than a volume in use) counting against the volumes under it all the same; else both are read, and a file whose
// clusters an entry of the other gives to a file, live or deleted, is named when saved. The walks of a whole disk's
// regions (a partition's, the bytes outside them) judge alike: each judges the volumes of the boot sectors the walks
// before it noted beside its own (TFATOlderVolumeNote), and the volume rebuilt in the geometry of one that a later walk
// shows older reads up to the clusters of the volumes shown newer than it from then on. The volume of an older volume's
// boot sector is judged against the volumes of other kinds over its bytes at the scan's end too
// (TPresentVolumes::addUnder). An older volume's boot sector places the folders found in its geometry all the same.
// Any other volume takes a FAT found before its data area (by the scan, or by reading the blocks before the scanned
// range at the end) only when it is the volume's own (isOwnFat); none is, and its items read contiguously, a guess that
// a save names.
//
// Directories without a "." entry (a root directory, a folder's later clusters) join, after the tables are
// chosen: the present volume whose root directory they are; the volume rebuilt in the geometry of an older volume's
// boot sector whose FAT12/16 root region they lie in; the volume whose cluster 2 they lie in; the folder
// whose chain in a volume's table reaches them; the volume and folder that the folders they list name as their
// parent, of the volumes where they lie; else, a guess that a save names, the volume where they lie whose data area
// begins nearest before them. A partition's walk of a whole disk places by a guess nothing that the walk of the bytes
// outside the partitions may place by a boot sector there: the folders of a volume that no boot sector seen here
// names, and the directories placed by a guess alone, go on to that walk (TRecovery::leftOverFolders).
//
// Entries not marked deleted that lie outside the live tree of every present volume (every entry of a volume that
// is not present, entries below "OrphanedFolders" or in a deleted folder of a present one) are lost: they read as
// live ones, but only up to the first cluster a volume in use holds (the engine's TPresentVolumes) or, for the volume
// of an older volume's boot sector, one that a volume shown newer than that one uses, whether it is in use or not
// (TPresentVolumes::withOlderOnes); the deleted entries of a volume that is not present too.
//
// Ownership: the analyser owns its TFATDir list; a TFATDir owns its items until they are linked into a tree
// (the tree owns them from then on); the items of directories no volume takes are freed with them. Rebuilt
// volumes belong to the engine's volume list, lost partitions to the disk. One scan, the engine's worker
// thread. The per-block work (scan) allocates nothing unless the block starts a FAT, holds a directory or a boot
// sector, or the steps looked at begin a new range (a block the scan skipped lies before it).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/abstract_analyser.h"
#include "engine/found_record.h"
#include "fs/fat/fat_entries.h"
#include "fs/fat/fat_table_check.h"
#include "foundation/base_object.h"

class TFATVolume;
class TFATVolumeItem;

// One directory found by the scan; the scan's found-object counter counts it as a folder.
class TFATDir : public TFoundFolderRecord {
public:
    TFATDir(uint32_t currentDirCluster, uint32_t parentDirCluster, int64_t diskBlock);
    ~TFATDir() override;

    // The cluster its "." entry names (0 without one: a root directory), and its ".." entry's.
    uint32_t currentDirCluster;
    uint32_t parentDirCluster;
    // The disk block at which it was found.
    int64_t diskBlock;
    // Its entries as items, owned until linked into a tree.
    std::vector<std::unique_ptr<TFATVolumeItem>> items;
};

// What a FAT analyser of one region's walk of a whole disk notes for the analysers of the later walks
// (TRecovery::olderVolumeNotes): the volumes of the boot sectors it passed over that are not in use there, each with
// the volume rebuilt in its geometry that lists its files (null where none was), and the folders it found with a "."
// entry, by the cluster that entry names and the disk block where each lies. The list of volumes in use keeps the
// volumes; the rebuilt ones are the scan's.
class TFATOlderVolumeNote : public TBaseObject {
public:
    TFATOlderVolumeNote() : TBaseObject("TFATOlderVolumeNote") {}
    struct Volume {
        TFATVolume* volume;
        TFATVolume* rebuilt;
    };
    std::vector<Volume> volumes;
    std::vector<std::pair<uint32_t, int64_t>> folders;
};

class TFATAnalyser : public TAbstractAnalyser {
public:
    explicit TFATAnalyser(TRecovery* recovery, const char* className = "TFATAnalyser");
    ~TFATAnalyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    // The analysed volume's allocation block size.
    int32_t getPreferredAnalyseSize() override;
    // Every block the analysed volume uses is skipped.
    bool canSkipAllocationBlock(bool isUsed, int64_t /*block*/) override { return isUsed; }

    // A boot sector that passes the quick checks and mounts as a FAT volume at diskOfs of the engine's disk.
    bool isFatBootSector(const uint8_t* buffer, int32_t size, int64_t diskOfs);
    // Pairs the found folders into rebuilt volumes and links their items (see the source).
    void buildVolumes();
    // Hangs each item (with the "." cluster of its folder as its id) below the folder of folderMap that names
    // that cluster, or below "OrphanedFolders/Cluster <n>" of the volume's root.
    void linkItems(TFATVolume* volume, std::vector<std::pair<TFATVolumeItem*, uint32_t>>& items,
                   std::map<uint32_t, TFATVolumeItem*>& folderMap);
    void dumpFolderMap(const std::vector<std::pair<TFATVolumeItem*, uint32_t>>& items,
                       const std::map<uint32_t, TFATVolumeItem*>& folderMap);
    // The FAT starts in the blocks before the data area of a rebuilt volume, read now (the scan may not have seen
    // them: a deleted-file scan begins at the mounted volume's data area, a scan of a range further on), in disk
    // order; at most the room of two FATs of the volume's clusters and a root region is read. The test is the
    // scan's, over the 64 KiB behind each block start. A piece that cannot be read is read block by block: only
    // the blocks that fail are left out. False when there is none.
    bool findFatsBefore(const TFATVolume& volume, std::vector<std::pair<TFatType, int64_t>>& found);
    // Whether the table of the type at disk byte offset fatOfs is the rebuilt volume's own FAT: it begins like a
    // table (entry 0 the media descriptor with the other bits set, entry 1 an end mark), not like a sector inside
    // one; the type can name the clusters of the volume's items; it lies where the volume's layout puts one of
    // one or two FATs (and, below 32 bits, a root region) before the data area, of a size that holds the entries
    // of the items' clusters and not more than the entries of the volume's clusters; and its chains agree with the
    // volume's found folders (those with a "." entry) and their files (TFatTableCheck).
    bool isOwnFat(TFATVolume& volume, TFatType type, int64_t fatOfs, const std::vector<const TFATDir*>& folders);

    // Of FAT volumes mounted from boot sectors the scan passed over, in any order, for each those shown newer than it:
    // every pair whose extents overlap is judged on its two volumes alone (olderOfTwo; the first and the backup boot
    // sector of one volume, and a volume that one live file of the other holds in order, a card image kept in a file,
    // make no pair), a volume shown older by a third among them, so that the verdicts do not depend on the order; each
    // verdict is logged.
    std::vector<std::vector<size_t>> newerVolumes(const std::vector<TFATVolume*>& volumes);

    // The room of a FAT12/16 root region (65535 entries).
    static constexpr int64_t kRootRegionRoom = 65536 * 32;

    bool DefaultParseDeleted = false;
    uint32_t MaxClusterCount = 0;
    int64_t scanSkipOfs = 0;
    std::vector<std::unique_ptr<TFATDir>> dirList;
    // Each FAT start found: its type and disk byte offset.
    std::vector<std::pair<TFatType, int64_t>> fatList;
    // The scan steps looked at.
    TFatScanTrace scanTrace;
    // The disk byte offsets of the FAT boot sectors the scan passed over (not in a lost-volume scan), at most
    // kMaxBootSectors.
    std::vector<int64_t> bootSectors;
    // A disk holds a few volumes; one full of boot sectors (copies of images) is not looked at for more.
    static constexpr size_t kMaxBootSectors = 1024;

private:
    // The disk byte ranges of the later clusters of folders of volumes in use that a directory parse reached by its
    // folder's chain (start -> end): the scan passes over them when it gets there.
    std::map<int64_t, int64_t> chainedDirs_;
    // The FAT volume on the scanned disk whose data area holds the disk byte and whose FAT gives its folders'
    // chains while the disk is scanned: one in use (the engine's list), else one that a boot sector noted so far
    // names (chainVolumes_); or null.
    TFATVolume* chainVolumeAt(int64_t diskOfs) const;
    // The volumes that the boot sectors noted so far name, mounted with their FATs, that may be in use: the boot
    // sector and the volume lie outside every volume in use (outsideVolumesInUse) and the boot sector outside the
    // volume of one noted before it (an older volume's, whose FAT is not the one its folders' chains follow).
    std::vector<std::unique_ptr<TFATVolume>> chainVolumes_;
    // Adds the volume of the boot sector at disk byte offset at to chainVolumes_ where it is one.
    void noteChainVolume(int64_t at);
    // Disk blocks of the FAT32 backup boot sectors of the lost volumes found: each names its own volume again.
    std::vector<int64_t> backupBootBlocks_;
    // The directories that a partition's walk of a whole disk leaves to the walk of the bytes outside the partitions
    // (scanEnd; see buildVolumes).
    std::set<const TFATDir*> handOver_;
    // The notes of the walks before this one of a whole disk (TFATOlderVolumeNote): their volumes are judged beside
    // those of the boot sectors this walk passed over (bootSectorVolumes), and their folders count as found for that
    // (structureInFileOf).
    std::vector<TFATOlderVolumeNote::Volume> noted_;
    std::vector<std::pair<uint32_t, int64_t>> notedFolders_;

    void scanLostVolume(const uint8_t* buffer, int32_t size);
    // Where the chunk at the scan position begins with a FAT32 boot sector that names its own place as a backup's (its
    // backup field), and the volume that begins that far in front of it is read with it (its first boot sector does
    // not mount, or fails a check of its layout the backup passes: TFATVolume::mount), adds that volume's lost
    // partition and answers true.
    bool addVolumeOfBackup(const uint8_t* buffer, int32_t size);
    void scanBlock(const uint8_t* buffer, int32_t size);
    // scanBlock would pass the chunk of size bytes at buffer, at disk offset ofs, over: it starts neither a FAT
    // nor directory entries (or lies inside the directory found last). Reads the chunk's first entry, no more.
    bool passesOver(const uint8_t* buffer, int32_t size, int64_t ofs) const;
    // scanBlock's work for a chunk that passed the first tests (kept apart so that the many chunks refused at
    // once pay for nothing more).
    void scanFatStart(const uint8_t* buffer, int32_t size);
    // Notes a chunk that begins like a FAT boot sector (its signature and the fields of a plausible layout).
    void noteBootSector(const uint8_t* buffer, int32_t size);
    void scanDirChunk(const uint8_t* buffer, int32_t size);
    // Adds the lost partition of a mounted volume at its disk offset.
    void addLostPartition(TFATVolume& volume);
    // Lists the root directory of a volume that took a mounted volume's layout below its root item; its
    // folders go into folderMap.
    void listRootDirectory(TFATVolume* volume, std::map<uint32_t, TFATVolumeItem*>& folderMap);
    // The volumes that the noted boot sectors name (one at each, and for a FAT32 backup boot sector one that begins
    // where the backup says; a FAT32 backup of a volume whose first boot sector was noted names that volume alone,
    // read with each of the two where they differ, the reading whose FAT begins with the media entry kept), mounted,
    // that may be in use: outside every volume in use (outsideVolumesInUse), and of those whose extents overlap,
    // those not shown older than another (newerVolumes, the volumes that overlap a volume in use among the others).
    // The others, but the volumes in use themselves, go to older: older volumes' boot sectors; newer receives, for each
    // of them shown older than another, those shown newer than it, directly or through others (ShownNewer).
    std::vector<std::unique_ptr<TFATVolume>> bootSectorVolumes(
        std::vector<std::unique_ptr<TFATVolume>>& older, std::map<const TFATVolume*, std::vector<TFATVolume*>>& newer);
    // The volumes (of those in order that are not present yet) whose data area and cluster size a volume of named
    // has and whose FAT agrees with its root directory and with most of the found folders its root reaches
    // (reachedFolders, TFatTableVerdict::agreesWithMost): each takes that layout and joins present, with its disk bytes
    // (from its first sector to behind its last) in extents.
    void takeBootSectorLayouts(const std::vector<TFATVolume*>& order,
                               const std::vector<std::unique_ptr<TFATVolume>>& named,
                               std::map<TFATVolume*, std::vector<TFATDir*>>& volumeDirs, std::set<TFATVolume*>& present,
                               std::map<TFATVolume*, std::pair<int64_t, int64_t>>& extents);
    // Of two volumes that noted boot sectors name and whose extents overlap, which is older (written before the other):
    // -1 a, 1 b, 0 neither is shown older. a is older where one of b's structures lies in a cluster that a's FAT gives
    // to a file or folder (formatting writes them over what lies there) and none of a's in one of b's
    // (structureInFileOf), and b alike; nothing else decides, not the times of their entries nor where they lie. why
    // receives the reason for the log.
    int olderOfTwo(TFATVolume& a, TFATVolume& b, std::string& why);
    // Whether one of owner's structures still reads as owner's inside a cluster that other's FAT gives to a file or
    // folder: its boot sector, the first sector of a FAT of it that begins as a table, its root directory where it
    // lists entries, a folder found where its layout puts the cluster its "." entry names and its FAT gives. what
    // receives which.
    bool structureInFileOf(TFATVolume& owner, TFATVolume& other, std::string& what);
    // The found folders (by the cluster their "." entry names) that root's entries not marked deleted name, and theirs
    // on down.
    static std::vector<const TFATDir*> reachedFolders(const TFATDir& root,
                                                      const std::multimap<uint32_t, const TFATDir*>& dotted);
    // Whether the volume a noted boot sector (at disk byte offset bootAt) names may be in use: neither the boot
    // sector nor the volume's extent overlaps a volume in use (but one of another kind found on the walk), or one live
    // file of a volume in use holds it, in order (a card image kept in a file). A volume in use that begins where it
    // begins is that volume again (itself, when given, is then set).
    bool outsideVolumesInUse(TFATVolume& named, int64_t bootAt, bool* itself = nullptr);
    // The FAT of a volume that is not present: the nearest the scan saw before its data area that is its own, else
    // the nearest own one that reading the blocks before the data area finds.
    void chooseTable(TFATVolume& volume, const std::vector<const TFATDir*>& folders);
    // Places the directories without a "." entry (see buildVolumes): each joins a volume's directories, its items
    // linking to the cluster in linkCluster, those placed by a guess alone in guessed; the ones nothing places join
    // none (in a partition's walk of a whole disk, they and those a guess alone would place go to handOver_).
    // olderLayouts: the volumes (not present) rebuilt in the geometry of an older volume's boot sector, with that
    // volume.
    void placeOrphans(const std::vector<TFATVolume*>& order, const std::vector<TFATDir*>& orphans,
                      std::map<TFATVolume*, std::vector<TFATDir*>>& volumeDirs, const std::set<TFATVolume*>& present,
                      const std::vector<std::pair<TFATVolume*, TFATVolume*>>& olderLayouts,
                      std::map<const TFATDir*, uint32_t>& linkCluster, std::set<const TFATDir*>& guessed);
    // Marks the entries of the volume's tree that are not deleted and lie outside its live tree (all of them when
    // it is not present) as lost; the loaded items only.
    void markLost(TFATVolume& volume, bool present);
};
