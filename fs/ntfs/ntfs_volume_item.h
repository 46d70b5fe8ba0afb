#pragma once
// TNTFSVolumeItem: a file or folder of an NTFS volume in the tree of found items. An item stands on one of
// three sources:
//   - a FILE record (TFileRecord), owned unless the record is rfBorrowed (then the lost-file search's found-record
//     tables own it);
//   - a directory entry of its parent folder's $I30 index: the item keeps a copy of the entry's key (MFT numbers,
//     times, size, flags, name) and loads its FILE record only when something needs more (ensureRecord);
//   - a TVirtualRec for a folder without a record of its own ("NTFS deleted", the roots of rebuilt volumes, the
//     "MFT n" folders of unreadable parents).
// Items answer ids, times, size and attributes from the entry when they have one, else from the record's
// $FILE_NAME; a size is never more than the record's $DATA can hold (its allocation and its runs), so a damaged
// size field neither lists a file larger than its data nor makes a save write zeros behind it. Saving writes an encrypted file's raw EFS stream beside it (PreSave) and imports it afterwards;
// for other files PostSave writes the named $DATA streams as sibling files "name:stream" and restores times and
// attributes. A wipe of a deleted or lost item overwrites its FILE record on the medium, never a record that
// the current $MFT uses or one of the metadata area.
//
// Owned by its parent item; the volume is borrowed. Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/volume_item.h"

class TAttribute;
class TFileRecord;
class TIdxDirEntry;
class TNTFSVolume;

// The source of a folder that has no FILE record: the number it answers as its id and its parent's number.
class TVirtualRec {
public:
    TVirtualRec(int64_t mftNo, int64_t parentMftNo) : MFTNo(mftNo), ParentMFTNo(parentMftNo) {}
    int64_t MFTNo;
    int64_t ParentMFTNo;
};

class TNTFSVolumeItem : public TVolumeItem {
public:
    static constexpr int32_t ItemKindNTFS = 7;
    // Options with which items load their records by number (read the index root and walk its nodes, parse).
    static constexpr uint32_t RecordOptions = 0x0B;
    // Chunk of the stream copy in PostSave.
    static constexpr int32_t StreamCopyChunk = 2048;

    // The key of the directory entry an item was made from.
    struct TEntryKey {
        int64_t MFTNo = 0;
        int64_t ParentMFTNo = 0;
        uint32_t creationTime = 0;
        uint32_t modificationTime = 0;
        uint32_t mftChangeTime = 0;
        uint32_t accessTime = 0;
        int64_t realSize = 0;
        uint32_t fileFlags = 0;
    };

    TNTFSVolumeItem(const std::string& name, bool isContainer, TVolume* volume,
                    const char* className = "TNTFSVolumeItem");
    ~TNTFSVolumeItem() override;

    // A folder (or file) without a record, answering mftNo and parentMftNo.
    static TNTFSVolumeItem* CreateVirtual(TVolume* volume, int64_t mftNo, int64_t parentMftNo, bool isContainer,
                                          const std::string& name);
    // An item on a record: it takes the record over unless the record is rfBorrowed (then the found-record
    // tables keep it). A placeholder record gives a folder "MFT n".
    static TNTFSVolumeItem* CreateFromRecord(TFileRecord* record, TVolume* volume);
    // An item on the record of that number (named by the record when it is valid, else unnamed).
    static TNTFSVolumeItem* CreateFromMFTNo(TNTFSVolume* volume, int64_t mftNo, uint32_t options);
    // An item on a directory entry (copied); the record is loaded on demand.
    static TNTFSVolumeItem* CreateFromDirEntry(const TIdxDirEntry* entry, TVolume* volume);

    // The item's FILE record, or null (also for a virtual folder and before ensureRecord).
    TFileRecord* getRecord() const { return record_; }
    // Loads the record when the item has none (by number, or on a volume with flag_usePools from its tables).
    void ensureRecord();
    // The entry's file attributes, else the record's $FILE_NAME flags, else 0.
    uint32_t getFileAttributes();
    bool hasDirEntry() const { return hasEntry_; }
    bool isVirtual() const { return virtualRec_ != nullptr; }
    // The volume when it is an NTFS volume, else null.
    TNTFSVolume* ntfsVolume() const;

    int64_t getID() override;
    int64_t getParentID() override;
    int64_t getEntryDiskOffset() override;
    int64_t getMetadataDiskOffset() override;
    int64_t getFirstDataBlock() override;
    uint32_t getModificationTime() override;
    uint32_t getCreationTime() override;
    uint32_t getChangeTime() override;
    uint32_t getAccessTime() override;
    void getStreamsText(std::string& text) override;
    void getAttributesText(std::string& text) override;
    // The unnamed data's size as far as its runs hold it (a damaged data size is cut); for an item from a
    // folder entry the entry's size, checked against the record's data (so it loads the record): an entry size
    // past what the data can hold gives way to the record's.
    int64_t getSize() override;
    bool isSizeCut() override;
    // The selected data stream's bytes at offset; on a volume not in use (TNTFSVolume::presentVolumes) only those
    // before the first byte that a volume in use holds (readableEnd).
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    // compressedDataDamaged when a read of the unnamed data met a damaged compression unit. Otherwise, on a volume
    // not in use: overwritten when a volume in use holds the first byte of the unnamed data's runs,
    // endsAtDataInUse when it holds a later one. Otherwise sharedWithVolumeInUse where an entry of another volume in
    // use gives a cluster of those runs to a file (readsRivalsFile); none otherwise (resident data and sparse runs are
    // no disk bytes).
    TDataShortfall getDataShortfall() override;
    // The sparse runs of the unnamed data are its holes (not those of a compressed attribute).
    bool getHoleAt(int64_t offset, int64_t count, int64_t& length) override;
    bool addChildren(int32_t depth) override;
    bool PreSave(const std::string& fileName) override;
    void PostSave(const std::string& fileName) override;
    int32_t wipe(TWipeParams* params) override;

private:
    void setRecord(TFileRecord* record, bool owned);
    // getSize, and whether it was cut.
    int64_t boundedSize(bool& cut);
    // The record from the found-record tables of a volume with flag_usePools, or null.
    TFileRecord* recordFromPools(TNTFSVolume& volume);
    // Lists the entries of the folder's complete index as children; false when the index gave none.
    bool addChildrenFromIndex(int32_t depth, bool pools);
    void addChildrenFromPools(int32_t depth);
    // Writes the named $DATA streams beside fileName.
    void saveStreams(const std::string& fileName);
    // Wipes this item's FILE record (step 5 and 6 of a wipe); leaves the status in params.
    void wipeRecord(TWipeParams* params);
    bool isEncrypted();
    // How far the data attribute reads on a volume not in use: the offset of the first of its bytes that a volume
    // in use holds (of compressed data, the start of the compression unit that holds it, as a unit is expanded
    // whole or not at all), else its bounded size; the bounded size on a volume in use. A deleted file's reads end
    // too at the first of its clusters that its own volume's bitmap marks in use. Kept for the attribute last asked.
    int64_t readableEnd(TAttribute* data);
    // Whether an entry of another volume in use over the volume's bytes gives a cluster of the data's runs to a file
    // (TNTFSVolume::rivalGivesToAFileAt): the bytes there may be that file's.
    bool readsRivalsFile(TAttribute* data);

    TFileRecord* record_ = nullptr;
    std::unique_ptr<TFileRecord> ownedRecord_;
    std::unique_ptr<TVirtualRec> virtualRec_;
    bool hasEntry_ = false;
    TEntryKey entry_;
    bool entrySizeCutLogged_ = false;
    TAttribute* readableData_ = nullptr;
    int64_t readableEnd_ = 0;
};
