#pragma once
// TVolumeItem: one file or folder found on a volume, a node of the tree of found items. Every item belongs
// to a volume (not owned), has a name, item flags and an owned list of children: destroying an item destroys
// its whole subtree. The kinds (the file-system readers, the carved files) supply the file system's view:
// size, dates, data, children loaded on demand. The base holds what all kinds share: the tree operations,
// the order of items, walks over the tree, unique child names, removal of empty folders, the item's path in
// the operating system and the wipe of an item through operating-system calls.
//
// TDummyVolumeItem is a plain folder without data: the scan roots, the volumes' root folders and the
// category folders of carved files.
//
// No locks: the worker thread builds and changes the tree during an operation; the GUI thread reads it inside
// synchronised events and between operations.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/managed_vector.h"

class TCalcOverAllSizeParams;
class TVolume;
class TWipeParams;

class TVolumeItem : public TBaseObject {
public:
    // Item flags.
    static constexpr uint64_t DELETED = 0x1;
    static constexpr uint64_t LOST = 0x2;
    static constexpr uint64_t CONTAINER = 0x10;
    static constexpr uint64_t ADDEDTOGUI = 0x20;
    static constexpr uint64_t PROCESSED = 0x40;
    static constexpr uint64_t NOADDCHILDREN = 0x80;
    static constexpr uint64_t SKIPFOREACH = 0x100;
    static constexpr uint64_t WIPED = 0x200;
    static constexpr uint64_t IS_FS_ROOT = 0x400;
    static constexpr uint64_t CHECKED = 0x800;
    static constexpr uint64_t CHECKEDMIXED = 0x1000;
    static constexpr uint64_t FAT_HIGHCLUSRECONSTRUCTED = 0x2000;
    static constexpr uint64_t EXFAT_CONTIGUOUS = 0x4000;
    // A FAT entry whose data lie where a guess puts them: its folder placed in its volume by where it lies alone, or
    // its volume rebuilt from found folders without a FAT. Its folder's entries read later inherit it.
    static constexpr uint64_t FAT_LAYOUTGUESSED = 0x8000;

    // Item kinds (kind).
    static constexpr int32_t kindBase = 0;
    static constexpr int32_t kindDummy = 1;

    // forEachChild's callback: set stop to end the walk, hit to keep a child that the walk loaded.
    using TForEachChildCallback = std::function<void(TVolumeItem* child, bool& stop, bool& hit)>;

    // Deepest level that forEachChild walks and removeEmptyFolders descends to.
    static constexpr int32_t MaxForEachDepth = 32;
    static constexpr int32_t MaxRemoveEmptyFoldersDepth = 50;
    // The result of a wipe that did not happen.
    static constexpr int32_t WipeNotDone = 20;

    TVolumeItem(const std::string& name, bool isContainer, TVolume* volume, const char* className = "TVolumeItem");
    // Destroys the subtree (without deep recursion, however deep the tree is).
    ~TVolumeItem() override;

    // ---- Virtual operations (the kinds override them)
    virtual void setParent(TVolumeItem* newParent);
    virtual int64_t getID();
    virtual int64_t getParentID();
    // Disk byte offset of the item's directory entry or record.
    virtual int64_t getEntryDiskOffset();
    // Disk byte offset of its allocation metadata.
    virtual int64_t getMetadataDiskOffset();
    // Disk block of its first data byte.
    virtual int64_t getFirstDataBlock();
    virtual int64_t getFirstCluster();
    // Unix times; 0 means no time.
    virtual uint32_t getModificationTime();
    virtual uint32_t getCreationTime();
    virtual uint32_t getChangeTime();
    virtual uint32_t getAccessTime();
    // The names of the set flags in ascending bit order, separated by ", ".
    virtual void flagsToText(std::string& text);
    virtual void getStreamsText(std::string& text);
    virtual void getAttributesText(std::string& text);
    // sizeOverride when it is 0 or more, else getSize. Saving, size sums and sorting by size use it.
    virtual int64_t getItemSize();
    virtual int64_t getSize() = 0;
    // Copies up to count bytes of the item's data from offset on; the number copied, 0 or less for none.
    virtual int32_t readFileAt(void* buffer, int32_t count, int64_t offset) = 0;
    // Loads the children of a folder from the file system.
    virtual bool addChildren(int32_t depth) = 0;
    // Where the data around offset lies, for a save that passes over holes: true when the bytes from offset on
    // are a hole (no block of the medium holds them: they read as zeros), false when they are mapped or the
    // kind cannot tell. length becomes the number of bytes from offset on, 1 to count, that are alike.
    virtual bool getHoleAt(int64_t offset, int64_t count, int64_t& length);
    // The blocks of its volume's disk that its data lie in, where they lie there in one run: the first and how many.
    // False where the kind cannot tell (data in pieces, or none on the disk). A save asks, so that what reads well is
    // saved before what needs reads of an area that failed (engine/recovery_save.cpp).
    virtual bool getDataBlocks(int64_t& first, int64_t& count);
    // True when the size the item answers was cut to what its file system's own structures hold, because the
    // size its record gives passes them (a damaged record): a save names such a file among those not saved
    // whole.
    virtual bool isSizeCut();
    // What the item's reader learned about its data besides a cut size and failed reads. A save asks once it
    // has copied the data: a file with any answer but none is named among the files not saved whole, with the
    // answer's own words (engine/item_save.cpp), also where its data ran out before its size.
    enum class TDataShortfall : int32_t {
        none = 0,
        // The data ends where a volume in use holds the next byte: the rest of the file was overwritten.
        endsAtDataInUse,
        // Another file holds the file's first byte now: nothing of it is left.
        overwritten,
        // Its layout is a guess (its chain is gone, and the read stepped over or into space that other files
        // hold): the saved bytes may be other files' bytes.
        layoutGuessed,
        // Parts of its compressed data do not expand to the file's bytes (their clusters were used again): the
        // saved bytes of those parts are not the file's.
        compressedDataDamaged,
        // A carved file whose end lies in the part of the medium the search did not reach (it was cancelled, or
        // its range ended): it ends where the search stopped.
        endNotSearched,
        // A file of a volume in use some of whose blocks another volume in use gives to a file too (two volumes read
        // as each lays itself out, where neither was found written over the other): the saved bytes may be that
        // file's.
        sharedWithVolumeInUse,
        // The file's directory entry is damaged (its checksum fails): its name, size or place may be wrong, and so
        // may the saved bytes.
        damagedEntry,
    };
    virtual TDataShortfall getDataShortfall();
    // Whether the main data is to be written.
    virtual bool PreSave(const std::string& fileName);
    virtual void PostSave(const std::string& fileName);
    // Wipes the file that the operating system shows at the item's path; the result code (0 wiped) is also
    // left in the parameters' wipeError.
    virtual int32_t wipe(TWipeParams* params);

    // ---- Tree
    void setVolume(TVolume* newVolume) { volume = newVolume; }
    bool isContainer() const { return (flags & CONTAINER) != 0; }
    void setContainer(bool on);
    bool isDeleted() const { return (flags & DELETED) != 0; }
    bool isLost() const { return (flags & LOST) != 0; }
    bool hasFlag(uint64_t mask) const { return (flags & mask) != 0; }

    // allChildren: the number of children; otherwise the number of folder children.
    int32_t getChildCount(bool allChildren);
    // allChildren: the child at index; otherwise the index-th folder child. Null when there is none.
    TVolumeItem* getChild(uint32_t index, bool allChildren);
    // Appends child (the list owns it from now on). Null and a child that would close a cycle (this item or
    // one of its ancestors) are refused with an ERROR line. A child that is still in another item's list is
    // taken out of that list first, so that no two lists own it.
    bool addChild(TVolumeItem* child);
    // The first loaded child of exactly this name (byte for byte), or a new folder of that name.
    TVolumeItem* findOrAddFolder(const std::string& folderName);
    // True when other is this item or one of its ancestors.
    bool isInParentChain(const TVolumeItem* other) const;

    // The order of two items: -1, 0 or +1. Folders come first, then the primary key of a's volume (name,
    // size, modification time or id), then the name without regard to ASCII case. 0 when b is null.
    static int32_t compare(TVolumeItem* a, TVolumeItem* b);
    // Orders the children by the volume's sort settings (a stable sort: items that compare equal keep their
    // order); nothing happens without a volume or when they are sorted by these settings already.
    void sortChildren();
    // Visits the children with the callback (see the comment in the source). False when the walk was
    // stopped or went too deep.
    bool forEachChild(const TForEachChildCallback& callback, bool skipMarked, bool& hit, int32_t depth,
                      bool recursive);
    // The loaded children in order; a folder is followed by its own list when recursive is set; folders are
    // left out unless includeFolders is set.
    std::vector<TVolumeItem*> getItemList(bool includeFolders, bool recursive);
    // Drops folders without children (when the option RemoveEmptyFolders is on).
    void removeEmptyFolders(bool recursive, int32_t depth, bool loadChildren);
    // Renames children whose names are equal without regard to ASCII case ("a.jpg" -> "a_0001.jpg").
    void makeChildNamesUnique(bool recursive, bool loadChildren);
    // The item's path in the operating system: the mount point of the volume's disk for the volume's root
    // item, preceded by the parent's path for every item below it.
    void getOSPath(std::string& path);
    std::string getOSPath() {
        std::string path;
        getOSPath(path);
        return path;
    }

    // ---- Measuring before a save (item_save.cpp)
    // Adds the item's subtree to the counters of params; depth counts the folders above it. Folders
    // MaxSaveDepth deep are not walked and count in params.errorCount.
    void calcOverAllSize(TCalcOverAllSizeParams* params, int32_t depth = 0);

    int32_t kind = kindBase;
    TVolume* volume;
    std::string name;
    int64_t sizeOverride = -1;
    int32_t folderCountCache = -1;
    int32_t sortedBy = 0;
    int32_t sortedOrder = 0;
    uint64_t flags = 0;
    TManagedVector<TVolumeItem> children{8};
    TVolumeItem* parent = nullptr;
    std::string mime;
    int32_t indexInParent = -1;

private:
    bool removeEmptyFoldersBelow(bool recursive, int32_t depth, bool loadChildren);
    bool cancelRequested();
    // Renames the equal neighbours among the children; false when the cancel query answered true.
    bool makeNamesUniqueHere(bool loadChildren);
    // Whether the operating-system path starts at the mount point of the volume's disk and every name
    // below it is one plain entry.
    bool osPathIsSafe();
    // Takes the child out of the children list without destroying it; false when it is not there.
    bool detachChild(TVolumeItem* child);
};

// Items destroyed since the program started (only written to a log line).
extern std::atomic<uint64_t> volumeItemFrees;

class TDummyVolumeItem : public TVolumeItem {
public:
    TDummyVolumeItem(const std::string& name, bool isContainer, TVolume* volume,
                     const char* className = "TDummyVolumeItem");

    int64_t getID() override { return 0; }
    uint32_t getModificationTime() override { return 0; }
    int64_t getSize() override { return 0; }
    int32_t readFileAt(void*, int32_t, int64_t) override { return 0; }
    // Its children are only those added to it.
    bool addChildren(int32_t) override { return false; }
};
