#pragma once
// A small writer of HFS+ volumes and B-tree nodes, for what no Debian tool writes: fragmented forks whose
// extents continue in the extents overflow file, resource forks, catalogs of several levels with small
// leaves, and HFS wrappers around an HFS+ volume. What it writes is read back by The Sleuth Kit in the tests
// (fls/icat/blkls), so the oracle checks the writer as much as the reader.
//
//     HfsVolumeSpec spec;
//     spec.blockSize = 512;
//     spec.entries = {HfsFile("docs/frag.bin", bytes, 30), HfsFolder("empty")};
//     HfsBuiltVolume v = BuildHfsPlusVolume(spec);       // v.bytes is the volume, v.cnid["docs/frag.bin"] its id
//
// The lower layer writes single keys, records and nodes (HfsCatalogKey, HfsBTreeNode, ...) for tests that put
// hand-made nodes into a tree. Names are ASCII (the writer orders catalog keys by case-folded bytes, as the
// volume does for ASCII); everything is big-endian; CNIDs are given from 16 on in the order of the entries.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fs/mutation_sweep.h"

// ---- Keys, records and nodes

// A catalog key with its key length field: parent id and name (UTF-16BE).
std::vector<uint8_t> HfsCatalogKey(uint32_t parentID, const std::u16string& name);
std::vector<uint8_t> HfsCatalogKey(uint32_t parentID, const std::string& asciiName);
// An extents overflow key with its key length field (10).
std::vector<uint8_t> HfsExtentKey(uint8_t forkType, uint32_t fileID, uint32_t startBlock);
// A record: the key (with its length field), a pad byte when the key length is odd, the data.
std::vector<uint8_t> HfsRecord(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data);
// An index record: the key and the child node number.
std::vector<uint8_t> HfsIndexRecord(const std::vector<uint8_t>& key, uint32_t child);
// A node of nodeSize bytes: descriptor, the records packed from offset 14, the offset table with the free
// space offset. The records must fit.
std::vector<uint8_t> HfsBTreeNode(uint32_t nodeSize, int8_t kind, uint8_t height, uint32_t fLink, uint32_t bLink,
                                  const std::vector<std::vector<uint8_t>>& records);

struct HfsTreeHeader {
    uint16_t depth = 0;
    uint32_t rootNode = 0;
    uint32_t leafRecords = 0;
    uint32_t firstLeaf = 0;
    uint32_t lastLeaf = 0;
    uint16_t nodeSize = 4096;
    uint16_t maxKeyLength = 516;
    uint32_t totalNodes = 1;
    uint32_t freeNodes = 0;
    uint32_t attributes = 6;  // big keys, variable index keys (the catalog); the extents tree has 2
};
// The header node: header record, user data record and the node map (every node in use).
std::vector<uint8_t> HfsHeaderNode(const HfsTreeHeader& header);

// A catalog folder record's data (88 bytes) and a file record's data (248 bytes) with its forks' bytes.
std::vector<uint8_t> HfsFolderRecordData(uint32_t folderID, uint32_t valence);
std::vector<uint8_t> HfsFileRecordData(uint32_t fileID, const std::vector<uint8_t>& dataFork80,
                                       const std::vector<uint8_t>& resourceFork80);
// An 80-byte fork record; extents as (startBlock, blockCount), at most eight; totalBlocks 0 stands for the
// blocks of these extents (a fork with overflow records counts those too).
std::vector<uint8_t> HfsForkRecord(uint64_t logicalSize, const std::vector<std::pair<uint32_t, uint32_t>>& extents,
                                   uint32_t totalBlocks = 0);

// ---- Volumes

struct HfsFork {
    std::vector<uint8_t> bytes;
    // The extents the fork is split into (each at least one block, with a free block behind each); the
    // extents behind the eighth go into overflow records of eight.
    uint32_t fragments = 1;
    // Overflow records (by their index among the fork's records) left out of the extents file.
    std::vector<int> omitOverflowRecords;
};

struct HfsEntry {
    std::string path;  // "docs/deep/x.txt"; the folders above it are made as needed
    bool folder = false;
    HfsFork data;
    HfsFork resource;
};
HfsEntry HfsFolder(const std::string& path);
HfsEntry HfsFile(const std::string& path, std::vector<uint8_t> data, uint32_t fragments = 1);

struct HfsVolumeSpec {
    std::string name = "BUILT";
    uint16_t signature = 0x482B;  // "H+"; 0x4858 "HX"
    uint32_t blockSize = 4096;
    uint32_t catalogNodeSize = 4096;
    uint32_t extentsNodeSize = 4096;
    // Records per node at most (0: as many as fit); small values make trees of several levels.
    uint32_t catalogRecordsPerNode = 0;
    uint32_t extentsRecordsPerNode = 0;
    // The catalog file's own extents (at most eight).
    uint32_t catalogFragments = 1;
    // Free blocks behind the content.
    uint32_t spareBlocks = 16;
    std::vector<HfsEntry> entries;
    // Catalog records added as they are (key with its length field, data), for records no entry makes.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> extraCatalogRecords;
};

struct HfsBuiltVolume {
    std::vector<uint8_t> bytes;  // totalBlocks x blockSize
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    std::map<std::string, uint32_t> cnid;  // path -> CNID
    // Byte offsets in the volume of the nodes of each tree, by node number.
    std::vector<uint64_t> catalogNodeOffsets;
    std::vector<uint64_t> extentsNodeOffsets;
    // Catalog leaf node numbers in forward-link order.
    std::vector<uint32_t> catalogLeaves;
    std::vector<uint32_t> extentsLeaves;
    // The volume header, allocation, extents and catalog files (for damage).
    std::vector<ByteArea> metadata;
    // Whether each allocation block is in use (the allocation file's bits).
    std::vector<bool> used;
};

HfsBuiltVolume BuildHfsPlusVolume(const HfsVolumeSpec& spec);

// An HFS wrapper (a classic HFS master directory block at 1024 and its volume bitmap) with the HFS+ volume
// embedded at wrapper allocation block 1; embeddedOffset tells where it begins.
std::vector<uint8_t> WrapInHfsWrapper(const std::vector<uint8_t>& hfsPlusVolume, uint32_t wrapperBlockSize,
                                      uint64_t* embeddedOffset = nullptr);
