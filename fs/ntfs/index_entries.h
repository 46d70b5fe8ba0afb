#pragma once
// The directory entries of NTFS $I30 indexes: TIdxDirEntry (one entry: the child's MFT number and the copy of
// its $FILE_NAME that the index keeps), TDirEntryTable (the entries of one folder or block by MFT number, owned)
// and TRcvdIndxBlk (an INDX block found loose on a medium by the lost-file search, with up to four entries).
//
// Index entry of an $I30 index (in the root value and in INDX blocks):
//   0x00 8  file reference of the child (low 48 bits: MFT number)   0x08 2 entry length   0x0C 4 flags
//           (0x01 has a sub-node whose VCN is the entry's last 8 bytes, 0x02 last entry of the node)
//   0x10    the key, a $FILE_NAME value: parent reference, four times, sizes (real size at 0x40), file flags
//           (0x48), name length (0x50), namespace (0x51), UTF-16LE name (0x52)
// An entry is read only when its key and name lie inside the view it is handed (keyInside).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/found_record.h"
#include "foundation/base_object.h"
#include "foundation/byte_view.h"
#include "foundation/hash_table64.h"

class TIdxDirEntry : public TBaseObject {
public:
    static constexpr uint32_t HasSubNode = 0x01;
    static constexpr uint32_t LastEntry = 0x02;
    // The fixed part of an entry up to its name.
    static constexpr uint64_t KeyEnd = 0x52;

    // Whether the entry at the start of the view has its key and name inside the view.
    static bool keyInside(TByteView entry);

    // The entry at the start of the view (keyInside).
    explicit TIdxDirEntry(TByteView entry);

    bool isValid = false;  // the name is not empty
    int64_t MFTNo = 0;
    uint32_t entryFlags = 0;
    std::string name;
    int64_t ParentMFTNo = 0;
    uint32_t creationTime = 0;
    uint32_t modificationTime = 0;
    uint32_t mftChangeTime = 0;
    uint32_t accessTime = 0;
    int64_t realSize = 0;
    uint32_t fileFlags = 0;
    uint8_t nameSpace = 0;
};

// Entries by MFT number, owned. A child named twice (a DOS and a Win32 name) keeps its Win32 name.
class TDirEntryTable {
public:
    TDirEntryTable() = default;
    ~TDirEntryTable();
    TDirEntryTable(const TDirEntryTable&) = delete;
    TDirEntryTable& operator=(const TDirEntryTable&) = delete;

    // Stores the entry under its MFT number, unless one is held there already: a held POSIX or DOS name gives
    // way to a Win32 one, anything else keeps the held entry. True when the new entry was stored.
    bool add(std::unique_ptr<TIdxDirEntry> entry);
    TIdxDirEntry* find(int64_t mftNo) { return table_.find(mftNo); }
    int64_t count() const { return table_.count(); }
    // The entries in table order (a snapshot: the table may change while a caller works through it).
    std::vector<TIdxDirEntry*> entries();

private:
    THashTable64<TIdxDirEntry> table_{4};
};

// The scan counts every found INDX block an analyser reports as a found folder (engine/found_record.h).
class TRcvdIndxBlk : public TFoundFolderRecord {
public:
    // Entries taken from one loose block.
    static constexpr int64_t MaxEntries = 4;

    TRcvdIndxBlk();
    // The block as found (the caller checked it; no fix-up is applied here), at a disk offset; blockSize is the
    // part of the view that belongs to the block.
    static std::unique_ptr<TRcvdIndxBlk> CreateFromBuffer(TByteView block, int64_t diskOfs, uint16_t blockSize);

    // Takes the entry at the start of the view: not without a name, not a name beginning with ".".
    bool AddDirEntry(TByteView entry);

    int64_t ParentMFTNo = 0;
    int64_t Ofs = -1;
    int64_t VCN = 0;
    TDirEntryTable dirEntries;
    bool isValid = false;
};
