/*
 * Builds HFS+ volume images in memory: sorted catalog and extents-overflow records are packed into
 * fixed-size B-tree nodes, forks are laid out in allocation blocks, and the bitmap, volume headers
 * and metadata ranges are written around them. BuildHfsPlusVolume first builds both trees with
 * placeholder fork records only to learn their node counts. It sizes the volume from those counts,
 * places every fork with an Allocator, and then rebuilds the trees with the real extents, which
 * must give the same node counts. WrapInHfsWrapper embeds a finished volume inside an outer
 * wrapper volume.
 */
#include "tests/support/fs/hfs_builder.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <tuple>

#include "tests/support/byte_writer.h"

namespace {

// 2024-01-01 00:00:00 UTC in seconds since 1904.
constexpr uint32_t kDate = 3786912000u;
// Files and folders from the spec get ids counting up from kFirstUserID; top-level entries use
// kRootFolderID as their parent id.
constexpr uint32_t kRootFolderID = 2;
constexpr uint32_t kFirstUserID = 16;

using Extents = std::vector<std::pair<uint32_t, uint32_t>>;

// Widens each char to one UTF-16 code unit without decoding, so names are expected to be ASCII.
std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Every multi-byte field this builder writes is big-endian, so each writer starts from this
// helper.
ByteWriter Be() {
    ByteWriter w;
    w.bigEndian = true;
    return w;
}

// Thread record data is the type, a zero 16-bit field, the parent id, and then the name as a
// length-prefixed run of UTF-16 units. The volume builder passes 3 for folders and 4 for files.
std::vector<uint8_t> ThreadRecordData(uint16_t type, uint32_t parentID, const std::u16string& name) {
    ByteWriter w = Be();
    w.u16(type).u16(0).u32(parentID).u16(static_cast<uint16_t>(name.size()));
    for (char16_t c : name) w.u16(static_cast<uint16_t>(c));
    return w.b;
}

// The permissions, user and Finder information and text encoding that follow the dates of a record.
void RecordTail(ByteWriter& w, uint16_t mode) {
    w.u32(0).u32(0).u8(0).u8(0).u16(mode).u32(0);  // owner, group, admin and owner flags, mode, special
    w.fill(16, 0).fill(16, 0);                     // user and Finder information
    w.u32(0).u32(0);                               // text encoding, reserved
}

// ---- Keys in the catalog's order

struct CatalogRecord {
    // parentID and name are kept beside the encoded key only so that CatalogLess can order
    // records; key and data go into the tree unchanged.
    uint32_t parentID = 0;
    std::u16string name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
};

// Only ASCII A-Z are folded, so catalog order is case-insensitive only for ASCII names.
std::u16string FoldCase(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// Orders by parent id, then by folded name, then by the raw name. "B" sorts after "a" because it
// folds to "b". "A" and "a" fold equal, so the raw comparison puts "A" first.
bool CatalogLess(const CatalogRecord& a, const CatalogRecord& b) {
    if (a.parentID != b.parentID) return a.parentID < b.parentID;
    const std::u16string fa = FoldCase(a.name), fb = FoldCase(b.name);
    if (fa != fb) return fa < fb;
    return a.name < b.name;
}

// ---- Trees

struct TreeRecord {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
};

// leaves holds the node numbers of the leaf level in key order. header is filled by BuildTree and
// then encoded into nodes[0].
struct BuiltTree {
    std::vector<std::vector<uint8_t>> nodes;  // node 0 is the header node
    std::vector<uint32_t> leaves;
    HfsTreeHeader header;
};

// Packs records into nodes of one level; returns the groups of record bytes.
std::vector<std::vector<std::vector<uint8_t>>> Pack(const std::vector<std::vector<uint8_t>>& records, uint32_t nodeSize,
                                                    uint32_t maxPerNode) {
    std::vector<std::vector<std::vector<uint8_t>>> groups;
    std::vector<std::vector<uint8_t>> current;
    // 14 is the node descriptor that HfsBTreeNode writes before the first record.
    uint32_t used = 14;
    for (const auto& r : records) {
        // Odd record sizes are rounded up, because HfsBTreeNode starts each record at an even
        // offset.
        const uint32_t size = static_cast<uint32_t>(r.size() + (r.size() & 1));
        const bool full = maxPerNode != 0 && current.size() >= maxPerNode;
        // The offset table needs one 2-byte entry per record plus one for free space, which is
        // current.size()+2 entries once the new record is counted. With nodeSize 512 and 100-byte
        // records, the fifth record would need 414+100+12 = 526 bytes, so it starts a new group. A
        // maxPerNode of 0 sets no count limit.
        if (!current.empty() && (full || used + size + 2 * (current.size() + 2) > nodeSize)) {
            groups.push_back(std::move(current));
            current.clear();
            used = 14;
        }
        // A lone record needs the descriptor, its bytes, and two offsets (4 bytes); a larger
        // record throws.
        if (14 + size + 4 > nodeSize) throw std::runtime_error("hfs builder: a record does not fit a node");
        current.push_back(r);
        used += size;
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

// Builds a tree from records already in key order. Leaves come first (kind -1, height 1). Each
// index level above holds the first key and node number of every node below it, until a single
// node is left, and that node is the root. Nodes are numbered in emission order after header node
// 0, so leaves get the lowest numbers and the root the highest.
BuiltTree BuildTree(const std::vector<TreeRecord>& sorted, uint32_t nodeSize, uint32_t maxPerNode, uint16_t maxKeyLength,
                    uint32_t attributes, uint32_t blockSize) {
    BuiltTree t;
    t.nodes.emplace_back();  // the header node, written last
    struct Level {
        uint32_t node;
        std::vector<uint8_t> firstKey;
    };
    std::vector<Level> level;
    std::vector<std::vector<uint8_t>> leafRecords;
    for (const TreeRecord& r : sorted) leafRecords.push_back(HfsRecord(r.key, r.data));
    auto emitLevel = [&](const std::vector<std::vector<std::vector<uint8_t>>>& groups, int8_t kind, uint8_t height,
                         const std::vector<std::vector<uint8_t>>& firstKeys) {
        // The nodes of one level get consecutive numbers and are linked to their neighbours; the
        // first node's bLink and the last node's fLink are 0.
        const uint32_t first = static_cast<uint32_t>(t.nodes.size());
        std::vector<Level> made;
        for (size_t i = 0; i < groups.size(); ++i) {
            const uint32_t number = first + static_cast<uint32_t>(i);
            const uint32_t fLink = i + 1 < groups.size() ? number + 1 : 0;
            const uint32_t bLink = i > 0 ? number - 1 : 0;
            t.nodes.push_back(HfsBTreeNode(nodeSize, kind, height, fLink, bLink, groups[i]));
            made.push_back({number, firstKeys[i]});
        }
        return made;
    };
    // With no records only the header node is made, and the depth, root and leaf fields keep
    // HfsTreeHeader's defaults.
    if (!leafRecords.empty()) {
        const auto groups = Pack(leafRecords, nodeSize, maxPerNode);
        std::vector<std::vector<uint8_t>> firstKeys;
        size_t at = 0;
        for (const auto& g : groups) {
            // at counts the records already taken, so groups of sizes 3 and 2 get the keys of
            // sorted records 0 and 3.
            firstKeys.push_back(sorted[at].key);
            at += g.size();
        }
        level = emitLevel(groups, -1, 1, firstKeys);
        for (const Level& l : level) t.leaves.push_back(l.node);
        uint8_t height = 1;
        while (level.size() > 1) {
            ++height;
            std::vector<std::vector<uint8_t>> indexRecords, keys;
            for (const Level& l : level) {
                std::vector<uint8_t> key = l.firstKey;
                // When attribute bit 4 is clear, index keys are padded to maxKeyLength and their
                // length field is rewritten. The catalog is built with 6, so it keeps
                // variable-length keys; the extents tree is built with 2, so its keys are padded.
                if ((attributes & 4) == 0) {
                    // Fixed index keys: every key takes maxKeyLength bytes.
                    key.resize(2 + maxKeyLength, 0);
                    PutBe16(key, 0, maxKeyLength);
                }
                indexRecords.push_back(HfsIndexRecord(key, l.node));
                // keys keeps the unpadded first key, so the level above copies the original key
                // and not a padded one.
                keys.push_back(l.firstKey);
            }
            // Two records per index node at least, so that every level is smaller than the one below.
            const auto groups2 = Pack(indexRecords, nodeSize, maxPerNode == 0 ? 0 : std::max<uint32_t>(maxPerNode, 2));
            std::vector<std::vector<uint8_t>> firstKeys2;
            size_t at2 = 0;
            for (const auto& g : groups2) {
                firstKeys2.push_back(keys[at2]);
                at2 += g.size();
            }
            level = emitLevel(groups2, 0, height, firstKeys2);
        }
        t.header.depth = height;
        // After the loop one node is left at the top level. With a single leaf, that leaf is the
        // root and depth stays 1.
        t.header.rootNode = level.front().node;
        t.header.firstLeaf = t.leaves.front();
        t.header.lastLeaf = t.leaves.back();
        t.header.leafRecords = static_cast<uint32_t>(sorted.size());
    }
    // At least one free node, and whole allocation blocks.
    uint32_t total = static_cast<uint32_t>(t.nodes.size()) + 1;
    while ((uint64_t{total} * nodeSize) % blockSize != 0) ++total;
    t.header.nodeSize = static_cast<uint16_t>(nodeSize);
    t.header.maxKeyLength = maxKeyLength;
    t.header.totalNodes = total;
    t.header.freeNodes = total - static_cast<uint32_t>(t.nodes.size());
    t.header.attributes = attributes;
    // The header node replaces the placeholder only after totals and free counts are known.
    t.nodes[0] = HfsHeaderNode(t.header);
    return t;
}

// ---- Allocation

struct ForkLayout {
    Extents extents;
    uint64_t logicalSize = 0;
    uint32_t blocks = 0;
};

class Allocator {
public:
    // Blocks are handed out in rising order from start, and none is ever handed back.
    Allocator(uint32_t blockSize, uint32_t start) : bs_(blockSize), next_(start) {}
    // Blocks for bytes in fragments extents, a free block behind each when there are several.
    ForkLayout place(uint64_t bytes, uint32_t fragments, uint32_t minBlocks = 0) {
        ForkLayout f;
        f.logicalSize = bytes;
        uint32_t blocks = static_cast<uint32_t>((bytes + bs_ - 1) / bs_);
        blocks = std::max(blocks, minBlocks);
        f.blocks = blocks;
        // With zero bytes and no minBlocks, the fork gets no extents and uses no blocks.
        if (blocks == 0) return f;
        // Blocks are spread evenly over the pieces, with the earlier pieces taking the remainder.
        // For example, 10 blocks in 3 fragments give extents of 4, 3 and 3, each followed by a
        // skipped block, so next_ moves 13 blocks on.
        const uint32_t pieces = std::clamp<uint32_t>(fragments, 1, blocks);
        for (uint32_t i = 0; i < pieces; ++i) {
            const uint32_t n = blocks / pieces + (i < blocks % pieces ? 1 : 0);
            f.extents.emplace_back(next_, n);
            next_ += n;
            if (pieces > 1) ++next_;
        }
        return f;
    }
    uint32_t next() const { return next_; }

private:
    uint32_t bs_;
    uint32_t next_;
};

uint32_t Blocks(uint64_t bytes, uint32_t bs) { return static_cast<uint32_t>((bytes + bs - 1) / bs); }

// Byte offset in the volume of a fork's byte offset.
uint64_t MapFork(const ForkLayout& f, uint64_t ofs, uint32_t bs) {
    // Subtracts each extent's count until the block falls inside one. Block 5 with extents (100,4)
    // and (200,3) lands on volume block 201.
    uint64_t block = ofs / bs;
    for (const auto& [start, count] : f.extents) {
        if (block < count) return (uint64_t{start} + block) * bs + ofs % bs;
        block -= count;
    }
    throw std::runtime_error("hfs builder: offset behind the fork");
}

// Copies the bytes extent by extent and stops once all are placed. The rest of the last extent
// keeps the zeros the image already holds.
void WriteFork(std::vector<uint8_t>& image, const ForkLayout& f, const std::vector<uint8_t>& bytes, uint32_t bs) {
    uint64_t done = 0;
    for (const auto& [start, count] : f.extents) {
        const uint64_t n = std::min<uint64_t>(uint64_t{count} * bs, bytes.size() - done);
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(done), n, image.begin() + static_cast<ptrdiff_t>(uint64_t{start} * bs));
        done += n;
        if (done == bytes.size()) break;
    }
}

// Only the first eight extents go into the fork record, but the block count covers the whole fork.
std::vector<uint8_t> ForkRecordOf(const ForkLayout& f) {
    Extents inline8(f.extents.begin(), f.extents.begin() + std::min<size_t>(8, f.extents.size()));
    return HfsForkRecord(f.logicalSize, inline8, f.blocks);
}

// The overflow records of a fork: (startBlock, up to eight extents) behind its first eight extents.
std::vector<std::pair<uint32_t, Extents>> OverflowRecords(const ForkLayout& f) {
    std::vector<std::pair<uint32_t, Extents>> out;
    uint32_t logical = 0;
    for (size_t i = 0; i < f.extents.size(); ++i) {
        // A new overflow record starts at extents 8, 16, 24 and so on. Its start block is the
        // fork-relative block count before it, so eight extents of 2 blocks each put the first
        // overflow record at block 16.
        if (i >= 8 && (i - 8) % 8 == 0) out.push_back({logical, {}});
        if (i >= 8) out.back().second.push_back(f.extents[i]);
        logical += f.extents[i].second;
    }
    return out;
}

// The data is always 64 bytes: eight (start, count) slots, with unused slots left zero.
std::vector<uint8_t> ExtentRecordData(const Extents& extents) {
    std::vector<uint8_t> d(64, 0);
    for (size_t i = 0; i < extents.size() && i < 8; ++i) {
        PutBe32(d, 8 * i, extents[i].first);
        PutBe32(d, 8 * i + 4, extents[i].second);
    }
    return d;
}

}  // namespace

// ---- Keys, records and nodes

std::vector<uint8_t> HfsCatalogKey(uint32_t parentID, const std::u16string& name) {
    // The key length counts the bytes after the length field: 4 for the parent id, 2 for the name
    // length, and 2 per code unit. The name "abc" gives 12.
    ByteWriter w = Be();
    w.u16(static_cast<uint16_t>(6 + 2 * name.size())).u32(parentID).u16(static_cast<uint16_t>(name.size()));
    for (char16_t c : name) w.u16(static_cast<uint16_t>(c));
    return w.b;
}

std::vector<uint8_t> HfsCatalogKey(uint32_t parentID, const std::string& asciiName) {
    return HfsCatalogKey(parentID, Ascii16(asciiName));
}

std::vector<uint8_t> HfsExtentKey(uint8_t forkType, uint32_t fileID, uint32_t startBlock) {
    ByteWriter w = Be();
    // The length of 10 covers the fork type, a zero pad byte, the file id and the start block.
    w.u16(10).u8(forkType).u8(0).u32(fileID).u32(startBlock);
    return w.b;
}

std::vector<uint8_t> HfsRecord(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> r = key;
    // One zero byte is added when the key is odd-sized, so the data starts at an even offset.
    if (key.size() >= 2 && ((key.size() - 2) & 1) != 0) r.push_back(0);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// An index record is the key followed by the child node number.
std::vector<uint8_t> HfsIndexRecord(const std::vector<uint8_t>& key, uint32_t child) {
    std::vector<uint8_t> d;
    PutBe32(d, 0, child);
    return HfsRecord(key, d);
}

// Writes the 14-byte descriptor: fLink, bLink, kind, height, record count, and two zero bytes.
// Records follow from offset 14, each at an even offset. Their offsets are written as 16-bit
// values backward from the node's end, plus one last offset marking where free space begins.
std::vector<uint8_t> HfsBTreeNode(uint32_t nodeSize, int8_t kind, uint8_t height, uint32_t fLink, uint32_t bLink,
                                  const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> n(nodeSize, 0);
    PutBe32(n, 0, fLink);
    PutBe32(n, 4, bLink);
    n[8] = static_cast<uint8_t>(kind);
    n[9] = height;
    PutBe16(n, 10, static_cast<uint16_t>(records.size()));
    uint32_t ofs = 14;
    for (size_t i = 0; i < records.size(); ++i) {
        PutBe16(n, nodeSize - 2 * (i + 1), static_cast<uint16_t>(ofs));
        PutBytes(n, ofs, std::span<const uint8_t>(records[i]));
        ofs += static_cast<uint32_t>(records[i].size());
        ofs += ofs & 1;
    }
    // Throws when the records run into the offset table, which holds records.size()+1 entries.
    if (ofs > nodeSize - 2 * (records.size() + 1)) throw std::runtime_error("hfs builder: records do not fit the node");
    PutBe16(n, nodeSize - 2 * (records.size() + 1), static_cast<uint16_t>(ofs));
    n.resize(nodeSize);
    return n;
}

// The three records fill the node exactly: a 14-byte descriptor, a 106-byte header record, 128
// user bytes, nodeSize−256 map bytes, and 8 bytes for four offsets.
std::vector<uint8_t> HfsHeaderNode(const HfsTreeHeader& h) {
    ByteWriter rec = Be();
    rec.u16(h.depth).u32(h.rootNode).u32(h.leafRecords).u32(h.firstLeaf).u32(h.lastLeaf);
    rec.u16(h.nodeSize).u16(h.maxKeyLength).u32(h.totalNodes).u32(h.freeNodes).u16(0);
    rec.u32(h.nodeSize).u8(0).u8(0xCF).u32(h.attributes).fill(64, 0);
    std::vector<uint8_t> user(128, 0);
    std::vector<uint8_t> map(h.nodeSize - 256u, 0);
    const uint32_t inUse = h.totalNodes - h.freeNodes;
    // Marks the first totalNodes−freeNodes nodes as in use, highest bit first; node 9 sets 0x40 in
    // byte 1.
    for (uint32_t i = 0; i < inUse && i / 8 < map.size(); ++i) map[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return HfsBTreeNode(h.nodeSize, 1, 0, 0, 0, {rec.b, user, map});
}

// The folder record is type 1 with the valence, the folder id, and five equal dates. Its mode is
// 040755, a directory with rwxr-xr-x.
std::vector<uint8_t> HfsFolderRecordData(uint32_t folderID, uint32_t valence) {
    ByteWriter w = Be();
    w.u16(1).u16(0).u32(valence).u32(folderID);
    for (int i = 0; i < 5; ++i) w.u32(kDate);
    RecordTail(w, 040755);
    return w.b;
}

// The four dates differ by 60 seconds each, so every date field holds a distinct value. The two
// 80-byte fork records follow, data fork first, then resource fork.
std::vector<uint8_t> HfsFileRecordData(uint32_t fileID, const std::vector<uint8_t>& dataFork80,
                                       const std::vector<uint8_t>& resourceFork80) {
    ByteWriter w = Be();
    w.u16(2).u16(0x2).u32(0).u32(fileID);
    w.u32(kDate).u32(kDate + 60).u32(kDate + 120).u32(kDate + 180).u32(0);  // create, content, attributes, access, backup
    RecordTail(w, 0100644);
    w.b.insert(w.b.end(), dataFork80.begin(), dataFork80.end());
    w.b.insert(w.b.end(), resourceFork80.begin(), resourceFork80.end());
    return w.b;
}

std::vector<uint8_t> HfsForkRecord(uint64_t logicalSize, const Extents& extents, uint32_t totalBlocks) {
    ByteWriter w = Be();
    uint32_t sum = 0;
    for (const auto& e : extents) sum += e.second;
    // When totalBlocks is 0 the sum of the given counts is written instead. Only eight extents are
    // written, so a fork with more extents needs its full total passed in.
    w.u64(logicalSize).u32(0).u32(totalBlocks != 0 ? totalBlocks : sum);
    for (size_t i = 0; i < 8; ++i) {
        if (i < extents.size()) w.u32(extents[i].first).u32(extents[i].second);
        else w.u32(0).u32(0);
    }
    return w.b;
}

// ---- Volumes

HfsEntry HfsFolder(const std::string& path) {
    HfsEntry e;
    e.path = path;
    e.folder = true;
    return e;
}

HfsEntry HfsFile(const std::string& path, std::vector<uint8_t> data, uint32_t fragments) {
    HfsEntry e;
    e.path = path;
    e.data.bytes = std::move(data);
    e.data.fragments = fragments;
    return e;
}

HfsBuiltVolume BuildHfsPlusVolume(const HfsVolumeSpec& spec) {
    const uint32_t bs = spec.blockSize;
    HfsBuiltVolume out;
    out.blockSize = bs;

    // ---- Names and ids
    struct Node {
        std::string path;
        uint32_t id;
        uint32_t parent;
        std::u16string name;
        const HfsEntry* entry;  // null for folders made for a path
        uint32_t valence = 0;
    };
    std::vector<Node> nodes;
    std::map<std::string, size_t> byPath;
    uint32_t nextID = kFirstUserID;
    // Returns the id of the folder at path, making it and any missing ancestors first; "" is the
    // root. With nothing made yet, "a/b" gives "a" id 16 and "a/b" id 17.
    auto folderOf = [&](const std::string& path, auto& self) -> uint32_t {
        if (path.empty()) return kRootFolderID;
        if (auto it = byPath.find(path); it != byPath.end()) return nodes[it->second].id;
        const size_t slash = path.rfind('/');
        const uint32_t parent = self(slash == std::string::npos ? std::string() : path.substr(0, slash), self);
        nodes.push_back({path, nextID++, parent, Ascii16(path.substr(slash == std::string::npos ? 0 : slash + 1)), nullptr});
        byPath[path] = nodes.size() - 1;
        return nodes.back().id;
    };
    // Folder entries only make sure their path exists. A file gets its id after any missing parent
    // folders are made.
    for (const HfsEntry& e : spec.entries) {
        if (e.folder) {
            folderOf(e.path, folderOf);
            continue;
        }
        const size_t slash = e.path.rfind('/');
        const uint32_t parent = folderOf(slash == std::string::npos ? std::string() : e.path.substr(0, slash), folderOf);
        nodes.push_back({e.path, nextID++, parent, Ascii16(e.path.substr(slash == std::string::npos ? 0 : slash + 1)), &e});
        byPath[e.path] = nodes.size() - 1;
    }
    uint32_t rootValence = 0;
    // Each node adds one to its parent's valence, and top-level nodes add one to rootValence. The
    // path-to-id map is also filled here.
    for (Node& n : nodes) {
        out.cnid[n.path] = n.id;
        if (n.parent == kRootFolderID) ++rootValence;
        for (Node& p : nodes)
            if (p.id == n.parent) ++p.valence;
    }

    // ---- Sizes of the special files (record sizes do not depend on where the forks lie)
    const std::vector<uint8_t> emptyFork(80, 0);
    // Builds the root folder record (under parent 1, named after the volume), the root's thread, a
    // record and a thread for every node, and the extra records, then sorts them all. A file
    // missing from forks gets two empty 80-byte fork records.
    auto catalogRecords = [&](const std::map<uint32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& forks) {
        std::vector<CatalogRecord> recs;
        const std::u16string volName = Ascii16(spec.name);
        recs.push_back({1, volName, HfsCatalogKey(1, volName), HfsFolderRecordData(kRootFolderID, rootValence)});
        recs.push_back({kRootFolderID, u"", HfsCatalogKey(kRootFolderID, std::u16string()),
                        ThreadRecordData(3, 1, volName)});
        for (const Node& n : nodes) {
            const bool folder = n.entry == nullptr || n.entry->folder;
            std::vector<uint8_t> data;
            if (folder) {
                data = HfsFolderRecordData(n.id, n.valence);
            } else {
                auto it = forks.find(n.id);
                data = HfsFileRecordData(n.id, it != forks.end() ? it->second.first : emptyFork,
                                         it != forks.end() ? it->second.second : emptyFork);
            }
            recs.push_back({n.parent, n.name, HfsCatalogKey(n.parent, n.name), data});
            recs.push_back({n.id, u"", HfsCatalogKey(n.id, std::u16string()),
                            ThreadRecordData(folder ? 3 : 4, n.parent, n.name)});
        }
        for (const auto& [key, data] : spec.extraCatalogRecords) {
            CatalogRecord r;
            r.key = key;
            r.data = data;
            // The parent id is read from key bytes 2 to 5 and the name from byte 8 onward, so
            // extra records sort among the built ones. The key must be at least six bytes long.
            r.parentID = static_cast<uint32_t>(key[2]) << 24 | key[3] << 16 | key[4] << 8 | key[5];
            for (size_t i = 8; i + 1 < key.size(); i += 2) r.name.push_back(static_cast<char16_t>(key[i] << 8 | key[i + 1]));
            recs.push_back(r);
        }
        // stable_sort keeps the order of insertion for records with equal keys.
        std::stable_sort(recs.begin(), recs.end(), CatalogLess);
        std::vector<TreeRecord> tree;
        for (auto& r : recs) tree.push_back({r.key, r.data});
        return tree;
    };
    // Each file gets two plans, the data fork (type 0x00) and the resource fork (0xFF). layout
    // stays empty until the allocator places the fork.
    struct ForkPlan {
        uint32_t fileID;
        uint8_t type;
        const HfsFork* fork;
        ForkLayout layout;
    };
    std::vector<ForkPlan> plans;
    for (const Node& n : nodes) {
        if (n.entry == nullptr || n.entry->folder) continue;
        plans.push_back({n.id, 0x00, &n.entry->data, {}});
        plans.push_back({n.id, 0xFF, &n.entry->resource, {}});
    }
    // When placeholder is true, each fork gets dummy extents, as many as place will give it. The
    // overflow records, and so the extents tree's size, then match the real layout before any
    // block is placed. omitOverflowRecords lists indexes of a fork's overflow records to leave
    // out. Records sort by file id, then fork type, then start block.
    auto extentRecords = [&](bool placeholder) {
        std::vector<std::tuple<uint8_t, uint32_t, uint32_t, Extents>> recs;  // forkType, fileID, start, extents
        for (const ForkPlan& p : plans) {
            ForkLayout layout = p.layout;
            if (placeholder) {
                // As many extents as the fork will get.
                const uint32_t blocks = Blocks(p.fork->bytes.size(), bs);
                const uint32_t pieces = blocks == 0 ? 0 : std::clamp<uint32_t>(p.fork->fragments, 1, blocks);
                layout.extents.assign(pieces, {1, 1});
            }
            const auto over = OverflowRecords(layout);
            for (size_t i = 0; i < over.size(); ++i) {
                if (std::find(p.fork->omitOverflowRecords.begin(), p.fork->omitOverflowRecords.end(), static_cast<int>(i)) !=
                    p.fork->omitOverflowRecords.end())
                    continue;
                recs.emplace_back(p.type, p.fileID, over[i].first, over[i].second);
            }
        }
        std::sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) {
            if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
            if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
            return std::get<2>(a) < std::get<2>(b);
        });
        std::vector<TreeRecord> tree;
        for (const auto& [type, id, start, ext] : recs) tree.push_back({HfsExtentKey(type, id, start), ExtentRecordData(ext)});
        return tree;
    };
    // catalogRecords({}) fills every file with empty fork records, which are the same size as the
    // real ones.
    const BuiltTree sizingCatalog =
        BuildTree(catalogRecords({}), spec.catalogNodeSize, spec.catalogRecordsPerNode, 516, 6, bs);
    const BuiltTree sizingExtents =
        BuildTree(extentRecords(true), spec.extentsNodeSize, spec.extentsRecordsPerNode, 10, 2, bs);
    const uint64_t catalogBytes = uint64_t{sizingCatalog.header.totalNodes} * spec.catalogNodeSize;
    const uint64_t extentsBytes = uint64_t{sizingExtents.header.totalNodes} * spec.extentsNodeSize;

    // ---- Blocks
    const uint32_t head = Blocks(1536, bs);
    const uint32_t tail = Blocks(1024, bs);
    // Every fragment counts one extra block for the gap that place may leave behind it.
    uint64_t content = Blocks(extentsBytes, bs) + Blocks(catalogBytes, bs) + spec.catalogFragments;
    for (const ForkPlan& p : plans) content += Blocks(p.fork->bytes.size(), bs) + p.fork->fragments;
    uint32_t allocBlocks = 1, total = 0;
    // The bitmap needs one bit per block, including its own blocks, so its size and the total are
    // recomputed in turn. With 4096-byte blocks, 100000 blocks need 12500 bytes, which is 4
    // blocks.
    for (int round = 0; round < 4; ++round) {
        total = static_cast<uint32_t>(head + allocBlocks + content + spec.spareBlocks + tail);
        allocBlocks = Blocks(Blocks(total, 8), bs);
    }
    total = static_cast<uint32_t>(head + allocBlocks + content + spec.spareBlocks + tail);
    out.totalBlocks = total;

    // Allocation order is the bitmap right after the head, then the extents file, then the
    // catalog, then each fork in plan order.
    Allocator alloc(bs, head);
    const ForkLayout allocationFork = alloc.place(uint64_t{allocBlocks} * bs, 1);
    const ForkLayout extentsFork = alloc.place(extentsBytes, 1);
    const ForkLayout catalogFork = alloc.place(catalogBytes, spec.catalogFragments);
    // The catalog's extents must all fit its fork record in the volume header; no overflow records
    // are made for it.
    if (catalogFork.extents.size() > 8) throw std::runtime_error("hfs builder: at most eight catalog extents");
    for (ForkPlan& p : plans) p.layout = alloc.place(p.fork->bytes.size(), p.fork->fragments);
    if (alloc.next() > total - tail) throw std::runtime_error("hfs builder: content does not fit");

    // ---- Trees with the forks' real places
    std::map<uint32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> forkRecords;
    for (const ForkPlan& p : plans) {
        // The first slot holds the data fork record and the second the resource fork record.
        auto& slot = forkRecords[p.fileID];
        (p.type == 0 ? slot.first : slot.second) = ForkRecordOf(p.layout);
    }
    const BuiltTree catalog =
        BuildTree(catalogRecords(forkRecords), spec.catalogNodeSize, spec.catalogRecordsPerNode, 516, 6, bs);
    const BuiltTree extents = BuildTree(extentRecords(false), spec.extentsNodeSize, spec.extentsRecordsPerNode, 10, 2, bs);
    // The rebuilt trees must keep the node counts that the blocks were allocated for.
    if (catalog.header.totalNodes != sizingCatalog.header.totalNodes ||
        extents.header.totalNodes != sizingExtents.header.totalNodes)
        throw std::runtime_error("hfs builder: the trees changed size");

    // ---- The image
    std::vector<uint8_t>& img = out.bytes;
    img.assign(uint64_t{total} * bs, 0);
    out.used.assign(total, false);
    auto markUsed = [&](uint32_t start, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) out.used[start + i] = true;
    };
    markUsed(0, head);
    markUsed(total - tail, tail);
    for (const ForkLayout* f : {&allocationFork, &extentsFork, &catalogFork})
        for (const auto& [s, c] : f->extents) markUsed(s, c);
    for (const ForkPlan& p : plans)
        for (const auto& [s, c] : p.layout.extents) markUsed(s, c);
    uint32_t freeBlocks = 0;
    // The bitmap sets bit i for each used block, highest bit first. Skipped gaps and spare blocks
    // count as free.
    std::vector<uint8_t> bitmap(uint64_t{allocBlocks} * bs, 0);
    for (uint32_t i = 0; i < total; ++i) {
        if (out.used[i]) bitmap[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        else ++freeBlocks;
    }
    WriteFork(img, allocationFork, bitmap, bs);
    // Writes all totalNodes nodes, with free nodes left zero, through the fork's extents. Entry i
    // of offsets is the volume offset of node i, even across fragments.
    auto writeTree = [&](const BuiltTree& t, const ForkLayout& f, uint32_t nodeSize, std::vector<uint64_t>& offsets) {
        std::vector<uint8_t> bytes(uint64_t{t.header.totalNodes} * nodeSize, 0);
        for (size_t i = 0; i < t.nodes.size(); ++i) std::copy(t.nodes[i].begin(), t.nodes[i].end(), bytes.begin() + static_cast<ptrdiff_t>(i * nodeSize));
        WriteFork(img, f, bytes, bs);
        for (size_t i = 0; i < t.header.totalNodes; ++i) offsets.push_back(MapFork(f, i * nodeSize, bs));
    };
    writeTree(catalog, catalogFork, spec.catalogNodeSize, out.catalogNodeOffsets);
    writeTree(extents, extentsFork, spec.extentsNodeSize, out.extentsNodeOffsets);
    out.catalogLeaves = catalog.leaves;
    out.extentsLeaves = extents.leaves;
    for (const ForkPlan& p : plans) WriteFork(img, p.layout, p.fork->bytes, bs);

    uint32_t files = 0, folders = 0;
    // Nodes without an entry, the folders made for a path, count as folders.
    for (const Node& n : nodes) (n.entry == nullptr || n.entry->folder ? folders : files)++;
    std::vector<uint8_t> header;
    {
        ByteWriter w = Be();
        // The header holds the version (5 for signature 0x4858, 4 otherwise), the dates, file and
        // folder counts, block counts, clump sizes of four blocks, and nextCatalogID. It then
        // holds the records of the three special forks and is padded to 512 bytes.
        w.u16(spec.signature).u16(spec.signature == 0x4858 ? 5 : 4).u32(0x100).str("10.0").u32(0);
        w.u32(kDate).u32(kDate).u32(0).u32(kDate);
        w.u32(files).u32(folders).u32(bs).u32(total).u32(freeBlocks).u32(0);
        w.u32(bs * 4).u32(bs * 4).u32(nextID).u32(1).u64(1).fill(32, 0);
        auto fork = [&](const ForkLayout& f) {
            // HfsForkRecord writes only the first eight extents of each special fork.
            const auto r = HfsForkRecord(f.logicalSize, Extents(f.extents.begin(), f.extents.end()), f.blocks);
            w.b.insert(w.b.end(), r.begin(), r.end());
        };
        fork(allocationFork);
        fork(extentsFork);
        fork(catalogFork);
        w.fill(160, 0).padTo(512);
        header = w.b;
    }
    PutBytes(img, 1024, std::span<const uint8_t>(header));
    PutBytes(img, img.size() - 1024, std::span<const uint8_t>(header));

    // metadata lists volume byte ranges for the head, each special fork's extents, and the tail;
    // file forks are not included.
    out.metadata.push_back({0, uint64_t{head} * bs});
    for (const ForkLayout* f : {&allocationFork, &extentsFork, &catalogFork})
        for (const auto& [s, c] : f->extents) out.metadata.push_back({uint64_t{s} * bs, uint64_t{c} * bs});
    out.metadata.push_back({img.size() - uint64_t{tail} * bs, uint64_t{tail} * bs});
    return out;
}

std::vector<uint8_t> WrapInHfsWrapper(const std::vector<uint8_t>& hfsPlus, uint32_t wbs, uint64_t* embeddedOffset) {
    // Boot blocks 0-1, the master directory block in block 2, the volume bitmap in block 3, the allocation
    // blocks from block 4; wrapper block 0 stays empty, the HFS+ volume fills the blocks from 1.
    const uint32_t embeddedBlocks = Blocks(hfsPlus.size(), wbs);
    const uint32_t allocStart = 4;
    const uint32_t count = 1 + embeddedBlocks + 1;
    // The volume starts at wrapper allocation block 1, so with wbs 4096 it starts at offset
    // 2048+4096 = 6144.
    const uint64_t embedded = uint64_t{allocStart} * 512 + wbs;
    // The image is the allocation start, count blocks, and 1024 trailing bytes that hold the
    // alternate block at size−1024.
    std::vector<uint8_t> img(uint64_t{allocStart} * 512 + uint64_t{count} * wbs + 1024, 0);
    std::copy(hfsPlus.begin(), hfsPlus.end(), img.begin() + static_cast<ptrdiff_t>(embedded));
    ByteWriter w = Be();
    w.u16(0x4244).u32(kDate).u32(kDate).u16(0x100).u16(0).u16(3).u16(0).u16(static_cast<uint16_t>(count));
    // The free count written here is count−embeddedBlocks, which is 2: wrapper block 0 and the
    // last block.
    w.u32(wbs).u32(wbs).u16(allocStart).u32(kFirstUserID).u16(static_cast<uint16_t>(count - embeddedBlocks));
    w.u8(7).str("Wrapper").padTo(64).u32(0).u16(0).u32(0).u32(0).u16(0);  // name, backup date, seq, writes, clump, dirs
    w.u32(0).u32(0).fill(32, 0);                                          // files, folders, Finder information
    // The embedded-volume fields at offset 124 hold a signature, start block 1, and the block
    // count written as 16 bits.
    w.padTo(124).u16(0x482B).u16(1).u16(static_cast<uint16_t>(embeddedBlocks)).padTo(512);
    PutBytes(img, 1024, std::span<const uint8_t>(w.b));
    PutBytes(img, img.size() - 1024, std::span<const uint8_t>(w.b));
    // Marks wrapper blocks 1 to embeddedBlocks in the bitmap at sector 3, leaving the first and
    // last blocks free; block 9 sets 0x40 in byte 1.
    for (uint32_t i = 1; i <= embeddedBlocks; ++i) img[3 * 512 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    if (embeddedOffset != nullptr) *embeddedOffset = embedded;
    return img;
}
