#pragma once
// TAttributeIndexRoot ($INDEX_ROOT, 0x90) and TAttributeIndexAllocation ($INDEX_ALLOCATION, 0xA0): a folder's
// $I30 index. The root lives in the FILE record; a large index keeps its nodes in INDX blocks of the allocation
// attribute, whose body is read into memory whole (at most MaxBodySize bytes) when the index is walked.
//
// The walk over the index and the table of directory entries are not read yet: a record keeps its index
// attributes, their sizes and their state bits.

#include <cstdint>
#include <vector>

#include "fs/ntfs/attribute.h"

class TAttributeIndexAllocation : public TAttribute {
public:
    // An allocation body above this is not loaded (64 MiB: 16384 INDX blocks of 4 KiB).
    static constexpr int64_t MaxBodySize = 0x4000000;

    TAttributeIndexAllocation(TFileRecord* record, int64_t headerOfs, uint32_t options);

    // Reads the whole allocation into memory; true when it begins with an INDX block.
    bool LoadBody();
    void FreeBody();
    bool bodyLoaded() const { return !body.empty(); }

    std::vector<uint8_t> body;
    int64_t firstLCN = -1;
};

class TAttributeIndexRoot : public TAttribute {
public:
    TAttributeIndexRoot(TFileRecord* record, int64_t headerOfs, uint32_t options);

    // Reads the index as the options ask (not yet: the options are kept).
    void ReadIndex(uint32_t options);
    bool isLargeIndex() const { return (nodeFlags & 0x01) != 0; }

    uint32_t indexOptions = 0;
    uint32_t sampledCount = 0;
    TAttributeIndexAllocation* IndexAllocAttr = nullptr;
    uint32_t indexedAttrType = 0;
    uint32_t collationRule = 0;
    uint32_t bytesPerIndexBlock = 0;
    uint32_t clustersPerIndexBlock = 0;
    uint32_t nodeFlags = 0;
};
