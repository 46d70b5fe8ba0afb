/*
 * Builds the entries of an attribute list from its whole body, read at construction through
 * ReadNonResidentBody. Only entries that point to other FILE records are kept. Each
 * TAttributeListEntry takes its type, name, lowest VCN and file reference from a view that starts
 * at the entry. It deletes the record it holds unless that record is marked borrowed.
 */
#include "fs/ntfs/attribute_list.h"

#include <algorithm>

#include "foundation/logger.h"
#include "fs/ntfs/file_record.h"

TAttributeListEntry::TAttributeListEntry(TByteView entry) : TBaseObject("TAttributeListEntry") {
    type = entry.le32(0x00);
    valid = static_cast<int32_t>(type) < static_cast<int32_t>(TAttribute::FirstInvalidType);
    const uint32_t nameUnits = entry.u8(0x06);
    if (nameUnits > 0) {
        // The name ends at the end of the list body (the view), at 256 units (512 bytes) and at a unit 0.
        const uint64_t nameOfs = entry.u8(0x07);
        // A name offset past the end of the view leaves room for no units.
        const uint64_t fit = entry.has(nameOfs, 0) ? (entry.size() - nameOfs) / 2 : 0;
        name = entry.utf16le(nameOfs, std::min<uint64_t>({nameUnits, fit, 256}));
    }
    lowestVCN = static_cast<int64_t>(entry.le64(0x08));
    reference = static_cast<int64_t>(entry.le64(0x10));
}

TAttributeListEntry::~TAttributeListEntry() {
    if (record != nullptr && !record->hasFlag(TFileRecord::rfBorrowed)) delete record;
}

TAttributeList::TAttributeList(TFileRecord* record, int64_t headerOfs, uint32_t options)
    : TAttribute(record, headerOfs, options, "TAttributeList") {
    ReInitAttrListStruc();
}

TAttributeList::~TAttributeList() = default;

void TAttributeList::ReInitAttrListStruc() {
    try {
        log(LL_DEBUG, "ReInitAttrListStruc - entered");
        setValid(true);
        // The data size is cut to its low 32 bits and read as signed; a negative result, or one
        // above MaxListBody, makes the list not valid.
        const int64_t size = static_cast<int32_t>(static_cast<uint32_t>(getDataSize()));
        if (size > MaxListBody || size < 0) {
            setValid(false);
            return;
        }
        std::vector<uint8_t> body(static_cast<size_t>(size));
        const int64_t n = ReadNonResidentBody(body.data(), static_cast<uint32_t>(size), 0,
                                              static_cast<uint32_t>(size), false, false);
        // On a short read the list stays valid, and entries from an earlier call stay, since they
        // are cleared only after a full read.
        if (n != size) {
            logf(LL_ERROR, "ReInitAttrListStruc: could not read attributeList body (MFTNo=%d, MFTOfs=%d)",
                 {fRecord != nullptr ? fRecord->MFTNo : 0, fRecord != nullptr ? fRecord->Ofs : -1});
            return;
        }
        entries.clear();
        const TByteView list(body);
        uint64_t at = 0;
        while (list.has(at, EntryHeaderSize)) {
            const uint32_t entryType = list.le32(at);
            const uint32_t length = list.le16(at + 0x04);
            // A zero length would never move at forward, and type 0xFFFFFFFF ends the list, so
            // both stop the walk.
            if (length == 0 || entryType == 0xFFFFFFFF) break;
            // The low 48 bits of the reference are the record number; entries naming the list's
            // own record are skipped.
            const int64_t mftNo = static_cast<int64_t>(list.le64(at + 0x10) & 0xFFFFFFFFFFFFULL);
            if (fRecord == nullptr || mftNo != fRecord->MFTNo) {
                // The view runs to the end of the body, so the entry's name is bounded by the body
                // and not by the entry's length.
                auto entry = std::make_unique<TAttributeListEntry>(list.sub(at));
                if (entry->valid) {
                    entries.push_back(std::move(entry));
                } else if (wouldLog(LL_DEBUG)) {
                    logf(LL_DEBUG,
                         "ReInitAttrListStruc: invalid Attributelist entry type %d in MFT basefilerecord %d, "
                         "recOfs=%d; entry lowVcn=%d, pointing to MFTNo %d",
                         {entry->type, fRecord != nullptr ? fRecord->MFTNo : 0, fRecord != nullptr ? fRecord->Ofs : -1,
                          entry->lowestVCN, mftNo});
                }
            }
            at += length;
        }
    } catch (Exception& e) {
        raiseException(e);
    }
}
