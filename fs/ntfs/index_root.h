#pragma once
// TAttributeIndexRoot ($INDEX_ROOT, 0x90) and TAttributeIndexAllocation ($INDEX_ALLOCATION, 0xA0): a folder's
// $I30 index. The root lives in the FILE record and holds the first node; a large index keeps its other nodes
// in INDX blocks of the allocation attribute, whose body is read into memory whole (at most MaxBodySize bytes)
// and fixed up block by block as the walk reaches them.
//
// A folder whose attributes do not fit one FILE record keeps them in extension records named by its attribute
// list: the root may lie in one, the allocation in the base record or in others (one per extent). The root
// looks the allocation up through the folder's own record, never through the record that holds the root.
//
// ReadIndex collects the folder's entries (TDirEntryTable, by MFT number) from the root and, as the options
// ask, from the INDX sub-nodes: all of them, or in sampling mode at most four from INDX blocks so that a
// folder can show a few children at once (a later full walk passes over those four and adds the rest). The walk
// ends by construction: a sub-node deeper than MaxBTreeDepth is refused, and a VCN walked once in a pass adds
// nothing when an entry names it again. Entries whose key or name run past their node are skipped.
//
// Root value: 0x00 indexed type, 0x04 collation rule, 0x08 bytes per index block, 0x0C clusters (or 512-byte
// units when blocks are smaller than clusters) per index block, 0x10 offset of the first entry (from 0x10),
// 0x1C node flags (0x01: large index). INDX block: "INDX", update sequence (0x04, 0x06), 0x10 VCN, 0x18 offset
// of the first entry (from 0x18).

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "fs/ntfs/attribute.h"
#include "fs/ntfs/index_entries.h"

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
    static constexpr uint32_t MaxBTreeDepth = 16;
    // Entries taken from INDX blocks in sampling mode.
    static constexpr uint32_t MaxSampled = 4;

    TAttributeIndexRoot(TFileRecord* record, int64_t headerOfs, uint32_t options);

    // Reads the root's entries and, as the options ask, the INDX sub-nodes (0x01 read, 0x02 walk the
    // sub-nodes, 0x20 sampling mode).
    void ReadIndex(uint32_t options);
    // Walks the INDX block of the VCN and its sub-nodes; true when one of them added an entry.
    bool ReadIndexBlock(uint32_t depth, int64_t vcn);
    // Takes an index entry (the view starts at it) into the folder's entries; false when the entry names
    // another folder than this record.
    bool AddDirEntry(TByteView entry);

    // Forgets what earlier reads collected (the entries, the sub-node VCNs, the sampled count and the read
    // flags), so that the next ReadIndex reads the root and its INDX blocks anew, for instance through another
    // volume's geometry. The allocation's body is not touched.
    void ForgetIndexReads();

    bool isLargeIndex() const { return (nodeFlags & 0x01) != 0; }
    bool isIndexComplete() const;
    bool isIndexUsable() const;

    uint32_t indexOptions = 0;
    uint32_t sampledCount = 0;
    // The folder's entries; made on the first entry.
    std::unique_ptr<TDirEntryTable> dirEntries;
    // The sub-node VCNs the root names, in order.
    std::vector<int64_t> subNodeVCNs;
    TAttributeIndexAllocation* IndexAllocAttr = nullptr;
    uint32_t indexedAttrType = 0;
    uint32_t collationRule = 0;
    uint32_t bytesPerIndexBlock = 0;
    uint32_t clustersPerIndexBlock = 0;
    uint32_t nodeFlags = 0;

private:
    // The folder's own record: the base record when the root lies in an extension record (reached through the
    // extension's holder), else the record that holds the root. The folder's attribute list, and so its
    // $INDEX_ALLOCATION wherever that lies, is reached through it.
    TFileRecord* folderRecord() const;
    // The byte offset of the VCN's block in the allocation body; false when it cannot be computed.
    bool blockOffset(int64_t vcn, uint64_t& offset) const;
    // The VCNs walked in the current ReadIndex pass.
    std::set<int64_t> walked_;
};
