#pragma once
// TAttributeList ($ATTRIBUTE_LIST, 0x20) and TAttributeListEntry: the list in a base record of the attributes
// that live in other FILE records (extension records). Each entry names an attribute's type, name and lowest
// VCN and the record that holds it; the record itself is loaded by TFileRecord::FindAttribute on first use and
// then belongs to the entry (unless the lost-file search's tables own it: rfBorrowed).
//
// The list's body is read whole (at most MaxListBody bytes) and walked entry by entry; an entry never reads
// outside the body. Entries that name the base record itself are left out: those attributes are found among
// the base record's own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/byte_view.h"
#include "fs/ntfs/attribute.h"

class TFileRecord;

class TAttributeListEntry : public TBaseObject {
public:
    // The entry at the start of the view (at least the 32 bytes of its fixed part).
    explicit TAttributeListEntry(TByteView entry);
    ~TAttributeListEntry() override;

    int64_t mftNo() const { return reference & 0xFFFFFFFFFFFFLL; }

    // The record that holds the attribute; owned unless it carries rfBorrowed.
    TFileRecord* record = nullptr;
    bool valid = false;
    uint32_t type = 0;
    std::string name;
    int64_t lowestVCN = 0;
    int64_t reference = 0;
    // Set while the record is being loaded, so that reading it never asks for it again.
    bool loading = false;
};

class TAttributeList : public TAttribute {
public:
    // The largest list body that is read.
    static constexpr int64_t MaxListBody = 0x400000;
    // Size of an entry's fixed part.
    static constexpr uint32_t EntryHeaderSize = 32;

    TAttributeList(TFileRecord* record, int64_t headerOfs, uint32_t options);
    ~TAttributeList() override;

    // (Re)builds the entries from the body.
    void ReInitAttrListStruc();

    std::vector<std::unique_ptr<TAttributeListEntry>> entries;
};
