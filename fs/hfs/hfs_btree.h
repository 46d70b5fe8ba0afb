#pragma once
// The HFS+ B-trees: THFSBTree is one tree file (the catalog or the extents overflow file) with its header
// record; THFSBTreeNode is a node object that reads one node after another of its tree into one buffer and
// lists the node's records; TKeyedRecord locates one record inside the node's buffer by offsets.
//
// A node object is reused: findLeafRecord reads the nodes it visits into the same object, so afterwards the
// object holds the node where the search ended and the record index it answers refers to that node. Records
// (and views of their keys and data) are valid until the object reads another node.
//
// Every record lies wholly inside its node: its offset lies behind the node descriptor and before the
// offset table, its key ends before the offset table, and its data ends at the next record, the free-space
// offset or the offset table, whichever the offsets allow. A record count whose offset table would reach
// into the descriptor makes the node invalid. A search visits at most MaxSearchNodes nodes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/byte_view.h"
#include "fs/hfs/hfs_format.h"

class THFSForkData;
class TKeyedRecordComparator;

// One record of a node, as offsets into the node's buffer.
struct TKeyedRecord {
    int32_t index = 0;       // position in the node
    int32_t keyLength = 0;
    uint32_t recordOfs = 0;  // the key length field
    uint32_t keyOfs = 0;     // behind the key length field
    uint32_t dataOfs = 0;    // behind the key (and its pad byte)
    uint32_t dataEnd = 0;    // where the record's data ends
};

class THFSBTree : public TBaseObject {
public:
    // Reads the header record at fork offset 14; a tree whose header cannot be read keeps a zero header
    // (node size 0), so every node read of it fails.
    THFSBTree(std::unique_ptr<THFSForkData> fork, std::string name, int64_t fileID);
    ~THFSBTree() override;

    int64_t getNodeOffset(int64_t nodeNo) const { return nodeNo * header.nodeSize; }
    // The header was read and names a valid node size.
    bool isUsable() const;

    std::unique_ptr<THFSForkData> fork;
    int64_t fileID;
    std::string name;
    THFSBTreeHeaderRec header;
};

class THFSBTreeNode : public TBaseObject {
public:
    // A search never visits more nodes than this.
    static constexpr int32_t MaxSearchNodes = 100;

    // Reads node nodeNo of the tree (see read; a failure leaves the object without a node).
    THFSBTreeNode(THFSBTree* tree, int64_t nodeNo);

    // Reads node nodeNo into the buffer and lists its records; false (and no node) when the tree's node size
    // is invalid or the node cannot be read.
    bool read(int64_t nodeNo);
    // Lists the records of the node read last (none for header, map and unknown nodes).
    void getRecords();
    // Searches the leaf record that the comparator names, from the root side of the tree or, with
    // recordIndex >= 0, from the record after that one in this node. On success recordIndex is the answer's
    // index in the node the object then holds.
    bool findLeafRecord(TKeyedRecordComparator& comparator, int32_t& recordIndex);

    // The records of a node in the buffer: their key lengths from the records themselves, or fixedKeyLength
    // when it is 0 or more. Stops at the first record that does not lie inside the node and answers false
    // then (the records before it stay); false without records when the count cannot fit the node.
    static bool ParseRecords(TByteView node, uint32_t numRecords, int32_t fixedKeyLength,
                             std::vector<TKeyedRecord>& out);

    bool hasNode() const { return hasDescriptor; }
    TByteView nodeView() const { return hasDescriptor ? TByteView(buffer) : TByteView(); }
    TByteView keyOf(const TKeyedRecord& r) const { return nodeView().sub(r.keyOfs, r.keyLength); }
    TByteView dataOf(const TKeyedRecord& r) const { return nodeView().sub(r.dataOfs, r.dataEnd - r.dataOfs); }
    // The child node an index record points to; 0 when its data is too short.
    uint32_t childOf(const TKeyedRecord& r) const { return dataOf(r).be32(0); }

    std::vector<uint8_t> buffer;
    bool hasDescriptor = false;
    THFSBTNodeDescriptor descriptor;
    int64_t nodeNo = 0;
    THFSBTree* tree;
    std::vector<TKeyedRecord> records;
};
