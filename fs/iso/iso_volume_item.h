#pragma once
// TISOVolumeItem: a file or folder of an ISO 9660 volume, made from one directory record. A file is one
// contiguous extent; a folder lists its directory extent (through TISOAnalyser::parseDir) when its children
// are asked for, each time anew. Names of a folder's records are read as its `names` says: UTF-16 in a tree
// reached through a Joliet descriptor, by their first byte below the mount's primary tree, Rock Ridge names where
// there are any in directories the analyser found.
//
// Owned by its parent; the volume is borrowed. extent counts ISO blocks (2048 bytes) from the volume's start.

#include <cstdint>
#include <string>

#include "engine/volume_item.h"
#include "fs/iso/iso_records.h"

class TISOVolumeItem : public TVolumeItem {
public:
    static constexpr int32_t kindISO = 5;

    TISOVolumeItem(const std::string& name, bool isFolder, int64_t size, int64_t extent, TVolume* volume,
                   const char* className = "TISOVolumeItem");
    ~TISOVolumeItem() override;
    // A folder named after the volume, for a directory of size bytes at extent (the caller owns it).
    static TISOVolumeItem* CreateDir(TVolume* volume, int64_t size, int64_t extent);

    int64_t getID() override { return extent; }
    uint32_t getModificationTime() override { return static_cast<uint32_t>(modificationTime); }
    // The data length, cut to the disk's end when the extent passes it (a damaged record).
    int64_t getSize() override;
    bool isSizeCut() override;
    // count bytes at extent x 2048 + offset of the volume (not limited by size); where the range passes the
    // disk's end or a block cannot be read, the bytes before that, 0 when there are none.
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    // Lists the folder's directory extent (size bytes) as children, each with the volume of this item; with
    // depth > 0 their children too. A file lists nothing, nor does a folder of size 0 or one whose extent is
    // an ancestor's (listing it would repeat the tree above it). False when the listing fails.
    bool addChildren(int32_t depth) override;

    int64_t extent;
    int64_t size;
    int32_t modificationTime = 0;
    // How the names of this folder's records are read.
    TISONames names = TISONames::ByFirstByte;

private:
    bool extentOfAncestor() const;
    // getSize, and whether it was cut (logged once).
    int64_t boundedSize(bool& cut);

    bool sizeCutLogged_ = false;
};
