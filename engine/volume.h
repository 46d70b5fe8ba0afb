#pragma once
// TVolume: base of every file system the engine knows: a file system mounted from a disk, a volume rebuilt
// from structures found anywhere on a disk, the volume of a drive the operating system mounted, and the
// whole-disk volume a scan consults when nothing mounts. It knows its disk and its byte offset there, its
// allocation block size, a display name, condition flags and the root item of its tree (not owned: the item
// tree owns it; the volume and its root item refer to each other, and whichever goes first clears the
// other's reference). The base never mounts anything; it offers bounded reads relative to the volume's start
// and the bookkeeping all kinds share.
//
// A volume that automatic mounting hands out holds one open of its disk, which it gives back (one close)
// when it is destroyed; the disk must therefore outlive the volume.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base_object.h"

class TBlockUsageMap;
class TDisk;
class TGeneralParams;
class TPresentVolumes;
class TRangeCollection;
class TVolumeItem;

// A structure of a volume (its boot sector, a table, its root folder): the disk byte at which it begins, and what it
// is, for the log.
struct TVolumeStructure {
    int64_t at;
    std::string what;
};

// What names a volume in the boot sector (or superblock) it was read with: its kind, its serial number or UUID and its
// geometry as that sector gives them, in one text that a copy of the sector shares (empty: not known); and the disk
// byte at which that sector lies (-1: not known). engine/volume_age.h tells a copy from a volume by it.
struct TBootIdentity {
    std::string names;
    int64_t at = -1;
};

class TVolume : public TBaseObject {
public:
    // Condition flags.
    static constexpr uint64_t flag_bsrebuilt = 0x1;
    static constexpr uint64_t flag_mountSuccess = 0x2;
    static constexpr uint64_t flag_bsondisk = 0x4;
    static constexpr uint64_t flag_notyetmounted = 0x8;
    static constexpr uint64_t flag_rootEmpty = 0x10;
    static constexpr uint64_t flag_fsoriginal = 0x20;
    static constexpr uint64_t flag_addToGUI = 0x40;
    static constexpr uint64_t flag_addedToGUI = 0x80;
    static constexpr uint64_t flag_fsreconstructed = 0x100;
    static constexpr uint64_t flag_bsvalid = 0x200;
    static constexpr uint64_t flag_bsInvalid = 0x400;

    // The flag names in ascending bit order (bit n has the name at index n); they are also the keys
    // under which getFlagsText looks their translations up.
    static constexpr const char* FlagNames[] = {
        "flag_bsrebuilt",   "flag_mountSuccess", "flag_bsondisk",        "flag_notyetmounted",
        "flag_rootEmpty",   "flag_fsoriginal",   "flag_addToGUI",        "flag_addedToGUI",
        "flag_fsreconstructed", "flag_bsvalid",  "flag_bsInvalid"};

    // Sort keys (sortBy) and directions (sortOrder) of the volume's items.
    static constexpr int32_t sortByName = 1;
    static constexpr int32_t sortBySize = 2;
    static constexpr int32_t sortByModificationTime = 3;
    static constexpr int32_t sortById = 4;
    static constexpr int32_t sortAscending = 0;
    static constexpr int32_t sortDescending = 1;

    TVolume(TDisk* disk, TGeneralParams* params, const char* className = "TVolume");
    ~TVolume() override;

    virtual void setAllocBlockSize(int32_t bytes);
    virtual int32_t getAllocBlockSize();
    // Reads size bytes that lie offset bytes behind the volume's start. A range that does not lie wholly on
    // the disk (a negative size, a position before the disk, an end behind it or beyond 64 bits) is refused
    // with false without touching the disk.
    virtual bool read(int32_t size, void* buffer, int64_t offset);
    // Reads count bytes (any number) offset bytes behind the volume's start: whole disk blocks straight from the
    // disk when the range lies on block boundaries, otherwise in pieces through read. False, as read, for a
    // range that does not lie wholly on the disk.
    bool readRange(void* buffer, int64_t count, int64_t offset);
    // Reads as readRange does, but where the range passes the disk's end or a read fails, the bytes before that
    // point: the number of bytes read from offset on (count when all were read, 0 when none).
    int64_t readPrefix(void* buffer, int64_t count, int64_t offset);
    // Whether the volume's allocation block number block is in use.
    virtual bool isAllocationBlockUsed(int64_t block) = 0;
    // Whether an allocation block in use holds a byte of the disk's bytes [from, to) (disk byte offsets, counted
    // from allocBlockZeroOffset); bytes before allocation block 0 count as none.
    bool usesAllocationBlocksOf(int64_t from, int64_t to);
    // Whether one live file of the volume holds the disk's bytes [from, to) (disk byte offsets) as its data, one
    // after the other in the file as on the disk: a volume that lies there is that file's content (an image kept
    // in a file), not an older volume. The kinds that can tell answer it from their files' layout; the base
    // cannot, and answers false.
    virtual bool holdsInOneLiveFile(int64_t from, int64_t to);
    // Whether an entry of the volume, live or deleted, gives a byte of the disk's bytes [from, to) (disk byte offsets)
    // to a file or folder. The kinds that know their entries' blocks answer from them (a deleted entry's first block,
    // and where its chain is gone the blocks its size covers from there); the base answers from the allocation blocks
    // in use (usesAllocationBlocksOf).
    virtual bool entriesGiveAnyOf(int64_t from, int64_t to);
    // The same for the entries of files alone (not of folders). The base answers as entriesGiveAnyOf.
    virtual bool entriesGiveToAFile(int64_t from, int64_t to);
    // The volume's own structures that still read as its own (its boot sector, its tables' first sectors, its root
    // folder ...), by the disk byte where each begins. Formatting writes them over what lay there: one that lies in a
    // block another volume's entries give to a file or folder was written after that file (engine/volume_age.h). The
    // base knows none.
    virtual std::vector<TVolumeStructure> ownStructures();
    // The identity that the boot sector (superblock) the volume was read with gives it; the base knows none.
    virtual TBootIdentity bootIdentity();
    // The volume was found older than a volume over its bytes, and left the scan's volumes in use: its entries are
    // lost, and its files read only up to the first byte a volume of present uses (the volumes in use, and those
    // shown newer than it that left the list too). The base marks the loaded entries lost (markEntriesLost); the
    // kinds also read through present from now on.
    virtual void demoteUnder(const std::shared_ptr<const TPresentVolumes>& present);
    // The scan's volumes in use that the volume's files are read beside: those it was found among on the walk
    // (noteFoundAmong), for the kinds that keep no list of their own; null for a volume read alone.
    virtual std::shared_ptr<const TPresentVolumes> volumesInUse();
    // The list of volumes in use the volume joined as a volume found on the walk; not owned (a volume the list owns
    // must not keep it alive).
    void noteFoundAmong(const std::shared_ptr<const TPresentVolumes>& present) { foundAmong_ = present; }
    // Whether an entry of another volume in use over the volume's disk bytes [start, end) (a rival,
    // TPresentVolumes::rivalsOf: neither was found older than the other, or it is newer than this one) gives a byte of
    // the disk bytes [from, to) to a file: a file of this volume whose data lies there may hold that file's bytes, and
    // a save names it (TVolumeItem::TDataShortfall::sharedWithVolumeInUse), whatever the kinds. The rivals are worked
    // out once, and again when the list changed.
    bool rivalGivesToAFile(int64_t start, int64_t end, int64_t from, int64_t to);
    // Marks the root item and the loaded entries below it that are not deleted lost (the folders an analyser made up
    // for what it could not place, TDummyVolumeItem, keep their flags); entries loaded later take the mark from their
    // folders.
    void markEntriesLost();
    // Calls visit for each loaded item below the root item that is neither deleted nor lost (the volume's live
    // tree as loaded), folders before their children, until visit answers false.
    void forEachLiveEntry(const std::function<bool(TVolumeItem*)>& visit);
    // The base logs, clears flag_mountSuccess and returns false. Every kind calls it first, then reads its
    // structures, creates or sets its root item when addRootItem is set and sets flag_mountSuccess when it
    // succeeds; it catches its own exceptions and then answers false.
    virtual bool mount(bool addRootItem);
    // "(<low 32 bits of flags>), " followed by the translated names of the set flags, separated by ", ".
    virtual void getFlagsText(std::string& text);
    virtual uint64_t getSerialNumber();
    // Adds the byte ranges of the file system's own structures; the base adds nothing and answers false.
    virtual bool addMetadataRanges(TRangeCollection* ranges);

    // Sets (on) or clears the bits of mask; a mask with its top bit set also sets or clears the upper 32
    // bits (the mask is sign-extended).
    void setFlag(int32_t mask, bool on);
    bool hasFlag(uint64_t mask) const { return (flags & mask) != 0; }
    // Takes the item as root item (flagging it IS_FS_ROOT) unless one is set already, which is logged.
    void setRootItem(TVolumeItem* item);
    // Makes a new folder item the root item; a previous root item only loses its volume reference.
    void createRootItem(const std::string& name);
    // Refuses (with a log line) a negative offset or one at or behind the disk's end.
    void setDiskOffset(int64_t offset);

    // Frees the root item unless it hangs in a tree (the tree owns it then); kinds call it from their destructor.
    void freeRootItemOutsideTree();

    // Records that the volume holds one open of its disk; the destructor closes it once.
    void takeOverDiskOpen() { holdsDiskOpen_ = true; }
    bool holdsDiskOpen() const { return holdsDiskOpen_; }
    // Gives the open that the volume holds back now (one close), instead of at its destruction; the volume then
    // reads only while someone else holds its disk open.
    void releaseDiskOpen();

    TVolumeItem* rootItem = nullptr;
    int32_t sortBy = sortByName;
    int32_t sortOrder = sortAscending;
    int64_t diskOffset = 0;
    TDisk* disk;
    std::string name = "Unknown";
    bool markReads = false;
    // Owned; when set and markReads is on, read marks the disk block at which each successful read starts.
    std::unique_ptr<TBlockUsageMap> blockUsage;
    // Byte offset on the disk at which allocation block 0 would begin.
    int64_t allocBlockZeroOffset = 0;
    int32_t allocBlockSize;
    uint64_t flags = flag_notyetmounted;
    // The kind's code, set by each kind's constructor: 2 FAT, 4 HFS+, 5 ISO 9660, 7 NTFS, 8 ext2/3, 10 a drive
    // the operating system mounted; 0 for the others.
    int32_t volumeKind = 0;
    // The parameters the volume was created with; not owned.
    TGeneralParams* params;

private:
    bool holdsDiskOpen_ = false;
    std::weak_ptr<const TPresentVolumes> foundAmong_;
    // The rivals of rivalGivesToAFile: indexes into the list's volumes, for that list as it was after changes_ changes.
    const TPresentVolumes* rivalsIn_ = nullptr;
    uint64_t rivalsAfter_ = 0;
    std::vector<size_t> rivals_;
};
