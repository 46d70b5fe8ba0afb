#pragma once
// TFATVolumeItem: a file or folder of a FAT volume, made from one short directory entry (with its long
// name). A folder loads its children on demand through the directory parser (an entry not marked deleted in a
// deleted or lost folder is lost: it lies outside the volume's live tree); data is read through the volume
// (along the FAT for live and lost items, contiguously around older live files and folders for deleted ones; a
// lost item only up to the first cluster a volume in use holds); a saved file gets the entry's dates and
// attributes back. A deleted or lost item can be wiped by zeroing its
// directory entries on disk; a live item is wiped through the operating system.
//
// Every item remembers the disk offset of its short entry, where it was read (any piece of its folder).
// Owned by its parent (or by a parser record until a caller takes it); the volume is borrowed.

#include <cstdint>
#include <string>

#include "engine/volume_item.h"

class TFATVolume;
class TWipeParams;

class TFATVolumeItem : public TVolumeItem {
public:
    static constexpr int32_t kindFAT = 2;

    TFATVolumeItem(const std::string& name, bool isFolder, TVolume* volume, const char* className = "TFATVolumeItem");
    ~TFATVolumeItem() override;

    int64_t getID() override { return dataCluster; }
    int64_t getParentID() override { return parentCluster; }
    // The disk offset of the item's short entry; 0 when it is not known (a root folder).
    int64_t getEntryDiskOffset() override;
    // The disk offset of the FAT entry of its first cluster; 0 without a FAT or first cluster.
    int64_t getMetadataDiskOffset() override;
    int64_t getFirstDataBlock() override;
    int64_t getFirstCluster() override { return dataCluster; }
    uint32_t getModificationTime() override { return static_cast<uint32_t>(modificationTime); }
    uint32_t getCreationTime() override { return static_cast<uint32_t>(creationTime); }
    uint32_t getAccessTime() override { return static_cast<uint32_t>(accessTime); }
    // "(33) , Read only, Archive": the attribute byte and the names of its bits.
    void getAttributesText(std::string& text) override;
    int64_t getSize() override { return size; }
    // count bytes at offset; where the file's readable end lies inside the range (its chain ends, its data
    // reaches the volume's last cluster or the disk's end, a read fails), the bytes before it, 0 when there are
    // none. For a lost item the readable end is also the first cluster a volume in use holds; nothing of a deleted
    // file whose first cluster a file or folder holds now (TFATVolume::firstClusterTaken): it was overwritten from
    // its first byte.
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    // Overwritten (a deleted file whose first cluster is held now, or a volume in use holds the first cluster of a
    // read cut where a volume in use holds the next byte: lost files, the deleted files of a volume not in use), or
    // layoutGuessed (a read around clusters in use or into another entry's first cluster, its chain gone:
    // TFATVolume::dataShortfall), else endsAtDataInUse for such a cut read (once a read worked the cut out), else
    // layoutGuessed for an entry whose data lie where a guess puts them (FAT_LAYOUTGUESSED). A live file whose chain
    // is missing: endsAtDataInUse where its read ended at a cluster held now, else layoutGuessed.
    TDataShortfall getDataShortfall() override;
    // Lists the folder's entries as children (depth > 0: their children too). A folder that names its own
    // cluster, an ancestor's, or no cluster at all (other than a volume's root) lists nothing.
    bool addChildren(int32_t depth) override;
    // Restores the entry's dates and attributes on the saved file.
    void PostSave(const std::string& fileName) override;
    // A live item: the wipe through the operating system (the base). A deleted or lost one: its directory
    // entries on disk (the short entry and its long-name entries) are zeroed but for their first bytes, a
    // folder's after its children's; the data clusters stay. Status 0 wiped, 3 the entries could not be
    // written, 20 not wiped (also when the blocks could not be read: then nothing is written), 21 the wipe was
    // stopped before it began.
    int32_t wipe(TWipeParams* params) override;
    // Zeroes the item's entries in a buffer of disk blocks: the deleted short entry at ofs, when its name is
    // the item's, and the deleted long-name entries right before it. The number of entries zeroed (0 when the
    // entry there is not the item's).
    int32_t wipeDirEntries(uint8_t* buffer, uint32_t size, uint32_t ofs);

    // The volume when it is a FAT volume, else null.
    TFATVolume* fatVolume() const;

    uint32_t dataCluster = 0;
    int64_t dataOfs = 0;
    uint32_t dirCluster = 0;
    int32_t modificationTime = 0;
    int32_t creationTime = 0;
    int32_t accessTime = 0;
    int64_t size = 0;
    uint32_t parentCluster = 0;
    uint8_t attributes = 0;
    uint32_t entryOfs = 0;
    // Disk byte offset of the short entry, -1 when unknown.
    int64_t entryDiskOfs = -1;

private:
    // The bytes of a lost item that can be read (lostReadableBytes of its volume), -1 until asked once.
    int64_t lostReadable_ = -1;
    // Whether the item's reads end where a volume in use holds a cluster of it.
    bool endsAtVolumesInUse();
    // Whether the folder's cluster is its own ancestor's (or none at all), so that listing it would repeat
    // the tree above it.
    bool namesAncestorCluster() const;
};

// Rebuilds the first cluster of a deleted FAT32 entry whose high word was cleared: a folder's by probing the
// high words for a folder whose "." entry names the cluster, a file's from the high word of the folder the
// entry lies in. Once per item (FAT_HIGHCLUSRECONSTRUCTED).
void reconstructHighCluster(TFATVolumeItem* item);
