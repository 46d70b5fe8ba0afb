/*
 * Parses $I30 index entries into TIdxDirEntry objects and files them by MFT number in
 * TDirEntryTable, which owns and deletes them. TRcvdIndxBlk::CreateFromBuffer walks a loose INDX
 * block's entry chain from its header. It hands each entry to AddDirEntry, which checks that the
 * key and name fit before building a TIdxDirEntry and storing it. A block counts only when all its
 * entries name one parent folder and at least one entry was taken.
 */
#include "fs/ntfs/index_entries.h"

#include "foundation/datetime.h"
#include "foundation/logger.h"

namespace {

// File references carry the MFT number in their low 48 bits; the upper 16 bits are masked off.
constexpr int64_t MftNoMask = 0xFFFFFFFFFFFFLL;

bool isShortName(uint8_t ns) { return ns == 0 || ns == 2; }  // POSIX, DOS
bool isLongName(uint8_t ns) { return ns == 1 || ns == 3; }   // Win32, Win32 and DOS

}  // namespace

bool TIdxDirEntry::keyInside(TByteView entry) {
    // The name length at 0x50 counts UTF-16 units. A length of 8 needs 16 bytes after 0x52, so the
    // view must hold 0x62 bytes.
    return entry.has(0, KeyEnd) && entry.has(KeyEnd, uint64_t{entry.u8(0x50)} * 2);
}

TIdxDirEntry::TIdxDirEntry(TByteView entry) : TBaseObject("TIdxDirEntry", NoCreationLine{}) {
    MFTNo = static_cast<int64_t>(entry.le64(0x00)) & MftNoMask;
    entryFlags = entry.le32(0x0C);
    ParentMFTNo = static_cast<int64_t>(entry.le64(0x10)) & MftNoMask;
    creationTime = FileTimeToLocalUnixTime(entry.le64(0x18));
    modificationTime = FileTimeToLocalUnixTime(entry.le64(0x20));
    mftChangeTime = FileTimeToLocalUnixTime(entry.le64(0x28));
    accessTime = FileTimeToLocalUnixTime(entry.le64(0x30));
    realSize = static_cast<int64_t>(entry.le64(0x40));
    fileFlags = entry.le32(0x48);
    nameSpace = entry.u8(0x51);
    // Every namespace holds UTF-16 (a POSIX or DOS name too); other values are no namespace at all.
    if (nameSpace <= 3) name = entry.utf16le(KeyEnd, entry.u8(0x50));
    // A name length of 0, or a namespace above 3, leaves name empty and the entry invalid.
    isValid = !name.empty();
}

TDirEntryTable::~TDirEntryTable() {
    for (TIdxDirEntry* e = table_.first(); e != nullptr; e = table_.next()) delete e;
}

bool TDirEntryTable::add(std::unique_ptr<TIdxDirEntry> entry) {
    TIdxDirEntry* held = table_.find(entry->MFTNo);
    if (held != nullptr) {
        if (!isShortName(held->nameSpace) || !isLongName(entry->nameSpace)) return false;
        delete table_.remove(entry->MFTNo);
    }
    // The key is taken before release because entry is empty once released, and the order in which
    // put's arguments are evaluated is not fixed.
    const int64_t key = entry->MFTNo;
    table_.put(entry.release(), key);
    return true;
}

std::vector<TIdxDirEntry*> TDirEntryTable::entries() {
    std::vector<TIdxDirEntry*> all;
    all.reserve(static_cast<size_t>(table_.count()));
    for (TIdxDirEntry* e = table_.first(); e != nullptr; e = table_.next()) all.push_back(e);
    return all;
}

TRcvdIndxBlk::TRcvdIndxBlk() : TFoundFolderRecord("TRcvdIndxBlk", NoCreationLine{}) {}

std::unique_ptr<TRcvdIndxBlk> TRcvdIndxBlk::CreateFromBuffer(TByteView block, int64_t diskOfs, uint16_t blockSize) {
    auto result = std::make_unique<TRcvdIndxBlk>();
    try {
        const TByteView b = block.sub(0, std::min<uint64_t>(blockSize, block.size()));
        if (b.empty()) return result;
        result->VCN = static_cast<int64_t>(b.le64(0x10));
        result->Ofs = diskOfs;
        // The first entry's offset is stored at 0x18 and counts from there.
        uint64_t at = 0x18 + uint64_t{b.le32(0x18)};
        // 0x54 covers the fixed part up to 0x52 plus one name character.
        while (b.has(at, 0x54)) {
            const uint32_t length = b.le16(at + 0x08);
            // A length of 0 would never advance the walk, and the last entry holds no key.
            if (length == 0 || (b.le32(at + 0x0C) & TIdxDirEntry::LastEntry) != 0) break;
            const int64_t parent = static_cast<int64_t>(b.le64(at + 0x10)) & MftNoMask;
            // Entries with parent 0 are passed over until a nonzero parent fixes the block's
            // folder. Every later entry must name that same folder.
            if (result->ParentMFTNo == 0) {
                if (parent > 0) result->ParentMFTNo = parent;
            } else if (parent != result->ParentMFTNo) {
                // Entries of two folders in one block: not a block of one folder.
                result->isValid = false;
                return result;
            }
            result->AddDirEntry(b.sub(at));
            if (result->dirEntries.count() >= MaxEntries) break;
            at += length;
        }
        result->isValid = result->dirEntries.count() > 0 && result->ParentMFTNo > 0;
    } catch (const std::exception& e) {
        GlobalLogf(LL_ERROR, "TRcvdIndxBlk.Create: EXCEPTION occured: %s", {e.what()});
    }
    return result;
}

bool TRcvdIndxBlk::AddDirEntry(TByteView entry) {
    try {
        if (entry.u8(0x50) == 0 || !TIdxDirEntry::keyInside(entry)) return false;
        auto e = std::make_unique<TIdxDirEntry>(entry);
        // isValid guarantees that name is not empty, so name[0] exists.
        if (!e->isValid || e->name[0] == '.') return false;
        return dirEntries.add(std::move(e));
    } catch (const std::exception& e) {
        GlobalLogf(LL_ERROR, "TRcvdIndxBlk.AddDirEntry: EXCEPTION occured: %s", {e.what()});
        return false;
    }
}
