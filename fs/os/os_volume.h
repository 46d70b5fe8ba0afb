#pragma once
// TOSVolume and TOSVolumeItem: files and folders reached through the operating system's file interface instead
// of a file system's structures. The volume lists the folder at its disk's mount point; an item is a file or
// folder addressed by its path (folderPath + name): it lists a folder's entries, reads a file through a handle
// and wipes itself by overwriting, flushing, truncating, renaming and deleting.
//
// The item is also the tool of the engine's wipe of live items (TVolumeItem::wipe): for a live item of any
// volume the engine makes a temporary TOSVolumeItem for the item's path (RegisterOSVolumeItemClass).
//
// A symbolic link is never followed by a wipe: it is removed as a link, and what it points to keeps its bytes.
// An item owns its handle; not thread-safe (the engine's operation thread uses it).

#include <cstdint>
#include <string>

#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/file_unc.h"

class TWipeParams;

class TOSVolume : public TVolume {
public:
    static constexpr int32_t VolumeKindOS = 10;

    TOSVolume(TDisk* disk, TGeneralParams* params, const char* className = "TOSVolume");
    ~TOSVolume() override;

    // Whether the disk's mount point is a folder; the root item (addRootItem) lists it.
    bool mount(bool addRootItem) override;
    // Nothing is known about blocks: every block is scanned.
    bool isAllocationBlockUsed(int64_t) override { return false; }
};

class TOSVolumeItem : public TVolumeItem {
public:
    static constexpr int32_t kindOS = 10;

    // Wipe results (also left in the parameters' wipeError).
    static constexpr int32_t WipeDone = 0;
    static constexpr int32_t WipeShort = 3;         // the overwrite (or its flush) stopped before the file's end
    static constexpr int32_t WipeNotDeleted = 5;    // overwritten, but deleting it failed
    static constexpr int32_t WipeFolderKept = 7;    // removing the folder failed
    static constexpr int32_t WipeStopped = 21;      // the stop flag was set on entry
    static constexpr int32_t WipeVolumeRoot = 22;   // the volume's root item is never wiped
    static constexpr int32_t WipeNoHandle = 23;     // the file could not be opened for writing
    static constexpr int32_t WipeChildrenLeft = 24; // the folder still has children after wiping them

    // folderPath gets a trailing delimiter when it has none.
    TOSVolumeItem(const std::string& name, int64_t size, bool isFolder, TVolume* volume, const std::string& folderPath,
                  const char* className = "TOSVolumeItem");
    ~TOSVolumeItem() override;

    int64_t getID() override { return 0; }
    uint32_t getModificationTime() override { return static_cast<uint32_t>(modificationTime); }
    int64_t getSize() override { return size; }
    // Up to count bytes at offset; 0 for a folder, a file that cannot be opened and a failed read.
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    // Lists the folder's entries (the volume's root: its own folderPath).
    bool addChildren(int32_t depth) override;
    // Status 20 (nothing touched) without a wipe buffer or with one of 0 bytes.
    int32_t wipe(TWipeParams* params) override;

    // Opens the handle in mode 0 (read) or 1 (write) unless it is open so already.
    void AutoOpenHandle(int32_t mode);
    void closeHandle();
    std::string getFullPath() const { return folderPath + name; }
    // Eight random capital letters, a dot and three more ("QWERTYUI.OPA").
    static std::string makeRandomShortName();

    int32_t modificationTime = 0;
    int64_t size = 0;
    std::string folderPath;
    THandle handle = INVALID_HANDLE_VALUE;
    int32_t handleMode = 0;

private:
    bool isVolumeRoot() const { return volume != nullptr && volume->rootItem == this; }
    // The folder that addChildren lists, with a trailing delimiter.
    std::string listedFolder() const;
    int32_t wipeFolder(TWipeParams* params);
    int32_t wipeFile(TWipeParams* params);
    // Renames the entry to a random name in its folder and removes it there (or under its own name when the
    // rename fails) with remove.
    bool renameAndRemove(bool (*remove)(std::string_view path));
};
