#pragma once
// TPresentVolumes: the one list of a scan's volumes in use, of any kind: the volumes that are read today with their
// own boot sector and whose live files and folders hold their allocation blocks. The engine makes it when a scan
// begins: the volume the scan mounted and, on a disk whose partition table lists partitions, each partition's
// volume that mounts (the kinds tried in the automatic-mounting order, as a scan of that partition mounts it, but
// over the scanned disk at the partition's offset). Every reader adds each volume it finds by a boot sector (or
// superblock) that mounts and is in use by its own rules: its boot sector and extent lie outside every present
// volume, but those another reader found (two overlapping volumes of different kinds that the walk found are both in
// use until the scan's end judges which was written over the other, engine/volume_age.h: the older one leaves the
// list, and where neither is found older a file of one whose blocks the other's entries give to a file is named when
// saved), or one live file of a present volume holds it (an image kept in a file). Every reader asks the list whether
// a disk byte is in use: a file found outside the live tree of every present volume (a lost file, a deleted file, a
// file of a volume that is not present) reads only up to the first byte one of them uses.
//
// A volume uses a byte of its extent when the allocation block that holds it is in use, or when the byte lies
// between the volume's start and its allocation block 0 (its boot sector, tables and root region).
//
// A volume lies on the scanned disk, or (a scan of a lost partition that a table partition's volume overlaps) on
// another disk whose byte 0 lies at a known offset of the scanned disk's. The list owns the partitions' volumes (and
// the found ones a reader hands it, also once they leave the list) and borrows the others: the engine
// frees the tree of found items (a partition's folder of a scan that walked the disk's partitions, and what was
// found there, belong to that partition's volume) and the volumes a scan rebuilt (and with them the items that read
// through this list) before it frees the list, and the list before the volume it mounted and before the disk. Not
// thread-safe: the thread of the engine's operation uses it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/engine_types.h"
#include "engine/volume.h"

class TDisk;
class TVolume;

class TPresentVolumes {
public:
    TPresentVolumes();
    ~TPresentVolumes();
    TPresentVolumes(const TPresentVolumes&) = delete;
    TPresentVolumes& operator=(const TPresentVolumes&) = delete;

    // A volume (borrowed) whose bytes are the disk bytes [start, end); the volume's own disk offsets are the scanned
    // disk's less shift.
    void add(TVolume* volume, int64_t start, int64_t end, int64_t shift = 0);
    // The same for a volume the list owns from now on.
    void adopt(std::unique_ptr<TVolume> volume, int64_t start, int64_t end, int64_t shift = 0);
    // A volume (borrowed, or owned from now on) of the type that a reader found on the scanned disk by its boot sector
    // or superblock and mounted, in use: its bytes are the disk bytes [start, end).
    void addFound(TVolume* volume, TFileSystemType type, int64_t start, int64_t end);
    void adoptFound(std::unique_ptr<TVolume> volume, TFileSystemType type, int64_t start, int64_t end);
    // The volume (of the type) that mounts on a partition of the scanned disk's table, at the partition's bytes
    // [start, end) of the scanned disk; the list owns it from now on.
    void adoptPartition(std::unique_ptr<TVolume> volume, TDisk* partition, TFileSystemType type, int64_t start,
                        int64_t end);
    // Whether a present volume other than except uses any of the disk bytes [diskOfs, diskOfs + bytes). Where except
    // is a found volume, the found volumes of other kinds are left out: both are in use over those bytes, and except's
    // files read as its own.
    bool uses(int64_t diskOfs, int64_t bytes, const TVolume* except = nullptr) const;
    // The same as reader sees it, itself among the volumes asked: where reader is a found volume, the found volumes of
    // other kinds are left out (neither was found older: neither's allocation cuts the other's files).
    bool usesBeside(int64_t diskOfs, int64_t bytes, const TVolume* reader) const;
    // How many of the disk bytes [diskOfs, diskOfs + bytes) lie before the first byte that a present volume other
    // than except uses (bytes when none of them is used). A reader of a volume that is not present reads a file's
    // data run only this far.
    int64_t bytesBeforeUse(int64_t diskOfs, int64_t bytes, const TVolume* except = nullptr) const;
    // The first present volume whose extent holds a byte of [from, to), or null. With a kind, for a volume of that
    // kind found on the walk: the found volumes of other kinds are left out (both are in use).
    TVolume* overlapping(int64_t from, int64_t to, TFileSystemType kind = fsNone) const;
    // The present volumes (their indexes in volumes()) that share a byte of the disk bytes [start, end) with volume,
    // a volume that lies there on the scanned disk, as rivals: neither volume itself nor the one it was rebuilt over
    // (the same allocation blocks), and neither keeping the other in one live file (an image kept in a file). Two
    // volumes are both present where neither was found older than the other: a cluster both give to a file is one
    // file's, which one is not known.
    std::vector<size_t> rivalsOf(TVolume& volume, int64_t start, int64_t end) const;
    // Whether the present volume at index uses any of the disk bytes [diskOfs, diskOfs + bytes).
    bool usesAt(size_t index, int64_t diskOfs, int64_t bytes) const;
    // Whether an entry of the present volume at index, live or deleted, gives any of those bytes to a file (not to a
    // folder: TVolume::entriesGiveToAFile), or they lie among its structures before its allocation block 0.
    bool givesToAFileAt(size_t index, int64_t diskOfs, int64_t bytes) const;
    // Whether one live file of a present volume holds the disk bytes [start, end) as its data, in order
    // (TVolume::holdsInOneLiveFile): a volume that lies there is that file's content, an image kept in a file, not
    // an older volume.
    bool holdsAsContent(int64_t start, int64_t end) const;
    bool empty() const { return current().empty(); }
    // How often volumes joined or left the list.
    uint64_t changes() const {
        current();
        return changes_;
    }
    // Takes the volume out of the volumes in use: it was found older than another (engine/volume_age.h). One the list
    // owns lives on with the list (a volume of the tree may read through it).
    void drop(const TVolume* volume);
    // Owns the volume from now on without holding it in use: one shown newer than a volume that left the volumes in
    // use, whether in use itself or not, which a list of withOlderOnes borrows.
    void keep(std::unique_ptr<TVolume> volume);
    // A volume (borrowed) of the type that a reader found on the walk (by its boot sector or superblock, or rebuilt
    // from what it found) over the disk bytes [start, end), and that is not in use: it lies over a volume in use (a
    // table partition's, the one the scan mounted, one of its own kind found before). It is judged against the
    // volumes of other kinds over its bytes all the same (engine/volume_age.h): it may show one of them older, and
    // one may show it older, whatever walk of a whole disk found either. volume lists its files and reads them through
    // the list its reader gave it; structures are its own structures where volume does not know them itself (a
    // volume rebuilt in the geometry of a boot sector), else TVolume::ownStructures tells them.
    void addUnder(TVolume* volume, TFileSystemType type, int64_t start, int64_t end,
                  std::optional<std::vector<TVolumeStructure>> structures = std::nullopt);

    struct Present {
        TVolume* volume;
        int64_t start;
        int64_t end;
        int64_t shift;
        // The table partition whose volume it is, and the volume's type; null for any other volume.
        TDisk* partition = nullptr;
        TFileSystemType type = fsNone;
        // Found by a reader on the walk (addFound), of the type above.
        bool found = false;
    };
    const std::vector<Present>& volumes() const { return current(); }
    // The volumes of addUnder, in the order added (not those of the list a list of withOlderOnes follows).
    struct Under {
        Present present;
        std::optional<std::vector<TVolumeStructure>> structures;
    };
    const std::vector<Under>& under() const { return under_; }
    // For a list of withOlderOnes: the volumes it holds beside those of the list it follows; else none.
    const std::vector<Present>& olderOnes() const { return older_; }
    // For a volume found older than others: a list of inUse's volumes and, beside them, those of older (volumes shown
    // newer than that volume that are not in inUse or may leave it: they wrote over it too), all borrowed. It follows
    // inUse as volumes join or leave it, and keeps inUse (and with it the volumes inUse owns) alive.
    static std::shared_ptr<TPresentVolumes> withOlderOnes(const std::shared_ptr<const TPresentVolumes>& inUse,
                                                         const std::vector<Present>& older);

private:
    // The volumes; for a list of withOlderOnes a copy of borrowedFrom_'s and then older_, made again (current) when
    // borrowedFrom_ changed since copiedAt_.
    mutable std::vector<Present> volumes_;
    std::shared_ptr<const TPresentVolumes> borrowedFrom_;
    std::vector<Present> older_;
    std::vector<Under> under_;
    mutable uint64_t copiedAt_ = 0;
    mutable uint64_t changes_ = 0;
    const std::vector<Present>& current() const;
    // usesAt, or givesToAFileAt where toAFile is set.
    bool at(size_t index, int64_t diskOfs, int64_t bytes, bool toAFile) const;
    // uses and usesBeside: the volumes but except, those of other kinds than the found volume reader's left out.
    bool usedBy(int64_t diskOfs, int64_t bytes, const TVolume* except, const TVolume* reader) const;
    // Whether the entry is a found volume of another kind than kind (fsNone: none is).
    static bool foundOfOtherKind(const Present& p, TFileSystemType kind) {
        return kind != fsNone && p.found && p.type != kind;
    }
    std::vector<std::unique_ptr<TVolume>> owned_;
};
