#pragma once
// TEXT2VolumeItem: a file or folder of an ext2/3 volume, known by its inode number. It takes the inode's
// owner, mode, size and times when it is made; its data and its children are read from the disk each time
// they are asked for (a folder lists its directory entries on demand). Without the directory file-type
// feature (revision 0, or made without it) the folder flag comes from the inode's mode. A saved file gets its
// times and its owner's write permission back.
//
// Owned by its parent (or by the list that a directory listing fills, until an item takes it); the volume is
// borrowed. Items whose inode cannot be read keep zero values, list no children and read nothing. A size past
// what the inode's block map can address (a damaged inode) is cut to that reach; within it, a size behind the
// last mapped block is a sparse file's, whose unmapped blocks a save passes over as holes.
//
// The data of an item of a volume that is not in use (TEXT2Volume::presentVolumes) ends where a volume in use
// holds the next byte: a save names it among the files not saved whole (getDataShortfall).

#include <cstdint>
#include <string>

#include "engine/volume_item.h"

class TEXT2Volume;

class TEXT2VolumeItem : public TVolumeItem {
public:
    static constexpr int32_t ItemKindEXT2 = 8;

    TEXT2VolumeItem(const std::string& name, uint32_t inodeNo, bool isDir, TVolume* volume,
                    const char* className = "TEXT2VolumeItem");
    ~TEXT2VolumeItem() override;

    int64_t getID() override { return inodeNo; }
    // The file-system block (from the volume's start) of the data's first byte; 0 for folders and when it
    // cannot be found.
    int64_t getFirstDataBlock() override;
    uint32_t getModificationTime() override { return mtime; }
    uint32_t getCreationTime() override { return ctime; }
    uint32_t getAccessTime() override { return atime; }
    // "UID=0 GID=0, (ACL=33188), regular file, user may: , read, write, group may: , read, other may: , read"
    void getAttributesText(std::string& text) override;
    int64_t getSize() override { return size; }
    // Whether the inode's size passed what its block map can address (and size was cut to that).
    bool isSizeCut() override { return sizeCut; }
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    // The zero block pointers within the data are its holes.
    bool getHoleAt(int64_t offset, int64_t count, int64_t& length) override;
    // endsAtDataInUse once a read ended where a volume in use holds the next byte (overwritten when that was the
    // first byte); else sharedWithVolumeInUse once a read took bytes that an entry of another volume in use gives to a
    // file; none otherwise.
    TDataShortfall getDataShortfall() override {
        if (shortfall_ == TDataShortfall::none && sharedWithRival_) return TDataShortfall::sharedWithVolumeInUse;
        return shortfall_;
    }
    // Lists the folder's directory entries as children (depth > 0: their children too). A folder whose inode
    // is its own ancestor's lists nothing.
    bool addChildren(int32_t depth) override;
    // The saved file's write, creation and access times := mtime, ctime, atime; read-only when the owner may
    // not write.
    void PostSave(const std::string& fileName) override;

    // The volume when it is an ext2/3 volume, else null.
    TEXT2Volume* ext2Volume() const;

    uint32_t inodeNo = 0;
    uint32_t mode = 0;
    uint16_t uid = 0;
    uint16_t gid = 0;
    int64_t size = 0;
    uint32_t mtime = 0;
    uint32_t atime = 0;
    uint32_t ctime = 0;
    bool sizeCut = false;

private:
    // Whether an ancestor on the same volume has the same inode, so that listing it would repeat the tree.
    bool repeatsAncestor() const;

    TDataShortfall shortfall_ = TDataShortfall::none;
    bool sharedWithRival_ = false;
};
