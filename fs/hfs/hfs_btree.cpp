/*
 * Reads HFS+ B-trees through a fork. THFSBTree reads the header record that follows node 0's
 * descriptor when it is built. THFSBTreeNode reads one node at a time into its own buffer, decodes
 * the descriptor and splits the node into keyed records. ParseRecords is the bounds-checked
 * splitter, shared with the analyser, which hands it raw chunk bytes. findLeafRecord walks down
 * index nodes and along leaf forward links by rereading the same node object, so its records and
 * buffer always describe the node last read.
 */
#include "fs/hfs/hfs_btree.h"

#include <algorithm>
#include <array>

#include "foundation/logger.h"
#include "fs/hfs/hfs_comparators.h"
#include "fs/hfs/hfs_fork_data.h"
#include "fs/hfs/hfs_volume.h"

// ---- THFSBTree

THFSBTree::THFSBTree(std::unique_ptr<THFSForkData> treeFork, std::string treeName, int64_t treeFileID)
    : TBaseObject("THFSBTree"), fork(std::move(treeFork)), fileID(treeFileID), name(std::move(treeName)) {
    // Without a fork or a volume the header keeps its initial value.
    if (!fork || fork->volume == nullptr) return;
    int64_t volOfs = 0, bytesLeft = 0;
    // The fork offset kNodeDescriptorSize is just past node 0's descriptor. The whole header
    // record must fit in the bytesLeft reported from there.
    if (!fork->getVolumeOfs(volOfs, bytesLeft, hfs::kNodeDescriptorSize) || bytesLeft < hfs::kBTreeHeaderRecSize) {
        log(LL_DEBUG, "Create forkData.getVolumeOfs failed");
        return;
    }
    std::array<uint8_t, hfs::kBTreeHeaderRecSize> bytes{};
    if (!fork->volume->read(hfs::kBTreeHeaderRecSize, bytes.data(), volOfs)) {
        log(LL_DEBUG, "Create header read failed");
        return;
    }
    THFSBTreeHeaderRec decoded;
    // The header is replaced only when decoding succeeds.
    if (DecodeBTreeHeaderRec(TByteView(bytes), decoded)) header = decoded;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "%s: rootNode=%d, nodeSize=%d, maxKeyLength=%d, attributes=%x, totalNodes=%d",
             {name, header.rootNode, header.nodeSize, header.maxKeyLength, header.attributes, header.totalNodes});
}

THFSBTree::~THFSBTree() = default;

// Usability rests on the node size alone, which read checks before every node.
bool THFSBTree::isUsable() const { return isValidNodeSize(header.nodeSize); }

// ---- THFSBTreeNode

THFSBTreeNode::THFSBTreeNode(THFSBTree* nodeTree, int64_t number)
    : TBaseObject("THFSBTreeNode", NoCreationLine{}), tree(nodeTree) {
    records.reserve(16);
    // The node is read at once; on failure hasDescriptor stays false and records stays empty.
    read(number);
}

// The node is reset first, so that after any failure records is empty, hasDescriptor is false and
// nodeNo names the node asked for.
bool THFSBTreeNode::read(int64_t number) {
    records.clear();
    hasDescriptor = false;
    nodeNo = number;
    const uint32_t nodeSize = tree != nullptr ? tree->header.nodeSize : 0;
    if (!isValidNodeSize(nodeSize)) {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "read error: invalid nodeSize (%d)!", {nodeSize});
        return false;
    }
    // The buffer is reallocated only when the node size changes, so repeated reads during a search
    // reuse it.
    if (buffer.size() != nodeSize) buffer.assign(nodeSize, 0);
    THFSForkData* fork = tree->fork.get();
    if (fork == nullptr || fork->volume == nullptr || number < 0) return false;
    if (!fork->volume->readFileAt(hfs::kDataFork, buffer.data(), fork, nodeSize, tree->getNodeOffset(number),
                                  tree->fileID))
        return false;
    // hasDescriptor is set only after the descriptor decodes, and getRecords refuses to run
    // without it.
    if (!DecodeNodeDescriptor(TByteView(buffer), descriptor)) return false;
    hasDescriptor = true;
    getRecords();
    return true;
}

// fixedKeyLength -1 reads each key's length from the 2 bytes at the record's start; otherwise
// every key has that length. The key always begins 2 bytes in. On a bad record it returns false
// but keeps the records before it in out.
bool THFSBTreeNode::ParseRecords(TByteView node, uint32_t numRecords, int32_t fixedKeyLength,
                                 std::vector<TKeyedRecord>& out) {
    out.clear();
    const uint64_t nodeSize = node.size();
    // The offset table (one entry per record) must lie behind the descriptor.
    if (nodeSize < hfs::kNodeDescriptorSize ||
        uint64_t{numRecords} > (nodeSize - hfs::kNodeDescriptorSize) / 2)
        return false;
    // e.g. a 512-byte node with 3 records has its offset table at 506..511, so tableStart is 506.
    const uint64_t tableStart = nodeSize - 2 * uint64_t{numRecords};
    auto offsetOf = [&](uint64_t i) -> uint64_t { return node.be16(nodeSize - 2 * (i + 1)); };
    for (uint32_t i = 0; i < numRecords; ++i) {
        const uint64_t recordOfs = offsetOf(i);
        // A record must start past the descriptor and leave its 2-byte length field before the
        // table.
        if (recordOfs < hfs::kNodeDescriptorSize || recordOfs + 2 > tableStart) return false;
        const uint64_t keyOfs = recordOfs + 2;
        const uint64_t keyLength = fixedKeyLength >= 0 ? static_cast<uint64_t>(fixedKeyLength) : node.be16(recordOfs);
        if (keyOfs + keyLength > tableStart) return false;
        // Data starts at an even offset; e.g. a 7-byte key at 16 puts the data at 24.
        const uint64_t dataOfs = keyOfs + keyLength + (keyLength & 1);
        // The data ends where the next record begins (or, for the last, at the free-space offset), as far as
        // those offsets lie behind this record and before the offset table.
        uint64_t dataEnd = tableStart;
        uint64_t next = 0;
        if (i + 1 < numRecords) next = offsetOf(i + 1);
        else if (nodeSize - 2 * (uint64_t{numRecords} + 1) >= hfs::kNodeDescriptorSize) next = offsetOf(numRecords);
        // e.g. record at 14 and next at 120 with tableStart 506 give dataEnd 120. A next of 0, or
        // one at or before the record, leaves dataEnd at tableStart.
        if (next > recordOfs && next < dataEnd) dataEnd = next;
        // When the end lies before the data start, the data is empty, with dataEnd equal to
        // dataOfs clamped to the table.
        if (dataEnd < dataOfs) dataEnd = std::min(dataOfs, tableStart);
        TKeyedRecord r;
        r.index = static_cast<int32_t>(i);
        r.keyLength = static_cast<int32_t>(keyLength);
        r.recordOfs = static_cast<uint32_t>(recordOfs);
        r.keyOfs = static_cast<uint32_t>(keyOfs);
        r.dataOfs = static_cast<uint32_t>(std::min(dataOfs, tableStart));
        r.dataEnd = static_cast<uint32_t>(dataEnd);
        out.push_back(r);
    }
    return true;
}

void THFSBTreeNode::getRecords() {
    if (!hasDescriptor) {
        log(LL_DEBUG, "getRecords error: descriptor is NULL");
        return;
    }
    records.clear();
    const int8_t kind = descriptor.kind;
    // Header and map nodes hold no keyed records, so records stays empty for them.
    if (kind == hfs::kHeaderNode || kind == hfs::kMapNode) return;
    if (kind != hfs::kLeafNode && kind != hfs::kIndexNode) {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "getRecords warning: unknown kind of node (%d)", {kind});
        return;
    }
    // Leaf keys always vary in length. Index keys vary only when the tree's attributes say so, and
    // otherwise all have maxKeyLength.
    const bool variableKeys =
        kind == hfs::kLeafNode || (tree->header.attributes & hfs::kBTVariableIndexKeysMask) != 0;
    if (!ParseRecords(nodeView(), descriptor.numRecords, variableKeys ? -1 : tree->header.maxKeyLength, records) &&
        wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "*** ERROR: invalid node data (node %d, %d of %d records usable)",
             {nodeNo, static_cast<uint32_t>(records.size()), descriptor.numRecords});
}

// recordIndex is in and out: a negative value starts at the node's first record, and any other
// resumes just after that record, so repeated calls step through matches.
bool THFSBTreeNode::findLeafRecord(TKeyedRecordComparator& comparator, int32_t& recordIndex) {
    if (!hasDescriptor) {
        log(LL_DEBUG, "findLeafRecord error: descriptor is NULL");
        return false;
    }
    int32_t startRec = recordIndex >= 0 ? recordIndex + 1 : 0;
    const bool debug = wouldLog(LL_DEBUG);
    if (debug) {
        logf(LL_DEBUG, "----------findLeafRecord start at nodeNo=%d, recNo=%d---------", {nodeNo, recordIndex});
        comparator.dump();
        logf(LL_DEBUG, "---------findLeafRecord now starting with recNo=%d (count=%d) ----------",
             {startRec, static_cast<uint32_t>(records.size())});
    }
    int32_t nodeCounter = 0;
    int32_t lastCmp = 0;
    // With returnHighest: the last record a leaf passed before the search followed its forward link. When the
    // next leaf begins with a greater key, that record is the highest one below the search key.
    int64_t highestNode = -1;
    // Both stay -1 until a leaf is left through its forward link after passing at least one
    // record.
    int32_t highestRec = -1;
    for (;;) {
        const int8_t kind = descriptor.kind;
        if (kind != hfs::kLeafNode && kind != hfs::kIndexNode && kind != hfs::kHeaderNode) {
            log(LL_DEBUG, "findLeafRecord - error: not in an index or leaf node!");
            return false;
        }
        int64_t next = 0;
        int32_t j = startRec;
        const int32_t count = static_cast<int32_t>(records.size());
        for (; j < count; ++j) {
            const TKeyedRecord& r = records[static_cast<size_t>(j)];
            if (debug) logf(LL_DEBUG, "findLeafRecord, key %d,  size=%d", {j, r.keyLength});
            lastCmp = comparator.compare(keyOf(r));
            // A positive compare means the search key lies beyond this record. In an index node
            // this record's child becomes the one to descend into.
            if (lastCmp > 0) {
                if (kind == hfs::kIndexNode) next = childOf(r);
                continue;
            }
            if (lastCmp == 0) {
                if (kind == hfs::kLeafNode) {
                    if (debug) logf(LL_DEBUG, "findLeafRecord - !!!rec found at node!!!! %d, rec=%d", {nodeNo, j});
                    recordIndex = j;
                    return true;
                }
                log(LL_DEBUG, "findLeafRecord - in index node (not in leaf node), going down in tree");
                // At an exact index match the matching record's child is used only when no earlier
                // record already chose one.
                if (next == 0) next = childOf(r);
            }
            break;
        }
        // With no child chosen and no key above the search key met, the search moves to the next
        // node on the same level.
        if (next == 0 && lastCmp >= 0 && descriptor.fLink != 0) {
            if (debug) logf(LL_DEBUG, "findLeafRecord - going forward to node %d", {descriptor.fLink});
            next = descriptor.fLink;
            // j > startRec means at least one record of this leaf was passed, and the last of them
            // is remembered.
            if (kind == hfs::kLeafNode && j > startRec) {
                highestNode = nodeNo;
                highestRec = j - 1;
            }
        }
        // MaxSearchNodes bounds the walk, so a forward-link loop on a damaged disk cannot run
        // forever.
        if (++nodeCounter > MaxSearchNodes) {
            log(LL_WARNING, "findLeafRecord - max. nodeCounter reached");
            return false;
        }
        if (next == 0) {
            // returnHighest asks for the last record below the search key: first in the current
            // leaf, then in the remembered earlier leaf.
            if (comparator.returnHighest && kind == hfs::kLeafNode) {
                if (j > startRec) {
                    log(LL_DEBUG, "findLeafRecord - we return highest leaf node found");
                    recordIndex = j - 1;
                    return true;
                }
                // Going back rereads that leaf, and the remembered index is checked against its
                // records.
                if (highestNode >= 0 && read(highestNode) && highestRec < static_cast<int32_t>(records.size())) {
                    log(LL_DEBUG, "findLeafRecord - we return highest leaf node found (previous leaf)");
                    recordIndex = highestRec;
                    return true;
                }
            }
            log(LL_DEBUG, "findLeafRecord - no further node");
            return false;
        }
        if (debug) logf(LL_DEBUG, "findLeafRecord will go into node %d", {next});
        if (!read(next)) return false;
        // A newly read node is searched from its first record.
        startRec = 0;
        if (records.empty()) {
            log(LL_DEBUG, "findLeafRecord - no more records!");
            return false;
        }
    }
}
