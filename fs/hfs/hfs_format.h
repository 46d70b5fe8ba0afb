#pragma once
// The on-disk structures of HFS and HFS+ as the reader uses them, decoded in one place each: the classic HFS
// master directory block (a plain HFS volume or the wrapper around an embedded HFS+ volume), the HFS+ volume
// header, B-tree node descriptors and header records, and catalog folder and file records. Every decoder
// reads big-endian fields through a bounds-checked view, copies them into a plain struct of host-order values
// and answers false when the bytes are too short; nothing keeps a pointer into the buffer it was given.
//
// Also the small checks the volume and the analyser share: valid B-tree node sizes and allocation block
// sizes, and the conversion of an HFS+ Unicode name (a 16-bit length and UTF-16BE units) to UTF-8.

#include <array>
#include <cstdint>
#include <string>

#include "foundation/byte_view.h"

class TDisk;

namespace hfs {

// Signatures (first 16-bit word of a volume header or master directory block).
inline constexpr uint16_t kHFSSigWord = 0x4244;      // "BD"
inline constexpr uint16_t kHFSPlusSigWord = 0x482B;  // "H+"
inline constexpr uint16_t kHFSXSigWord = 0x4858;     // "HX"

// Where the volume header lies behind the volume's start, and how much of it is read.
inline constexpr int64_t kVolumeHeaderOfs = 1024;
inline constexpr uint32_t kHeaderSize = 512;

// Catalog node ids with a fixed meaning; ids up to kLastReservedCNID are the volume's own (16 is the first
// id of a user's file or folder).
inline constexpr int64_t kRootParentID = 1;
inline constexpr int64_t kRootFolderID = 2;
inline constexpr int64_t kExtentsFileID = 3;
inline constexpr int64_t kCatalogFileID = 4;
inline constexpr int64_t kAllocationFileID = 6;
inline constexpr int64_t kLastReservedCNID = 15;

// Catalog record types (first 16-bit word of a record's data).
inline constexpr uint16_t kFolderRecord = 1;
inline constexpr uint16_t kFileRecord = 2;
inline constexpr uint16_t kFolderThreadRecord = 3;
inline constexpr uint16_t kFileThreadRecord = 4;
// The smallest data of a folder and a file record: shorter ones are not read.
inline constexpr uint32_t kFolderRecordSize = 88;
inline constexpr uint32_t kFileRecordSize = 248;

// Fork types of the extents overflow key.
inline constexpr uint8_t kDataFork = 0x00;
inline constexpr uint8_t kResourceFork = 0xFF;

// B-tree node kinds (the signed byte at offset 8 of a node).
inline constexpr int8_t kLeafNode = -1;
inline constexpr int8_t kIndexNode = 0;
inline constexpr int8_t kHeaderNode = 1;
inline constexpr int8_t kMapNode = 2;
inline constexpr uint32_t kNodeDescriptorSize = 14;
inline constexpr uint32_t kBTreeHeaderRecSize = 106;
// B-tree attribute bit: index nodes hold keys of variable length.
inline constexpr uint32_t kBTVariableIndexKeysMask = 0x4;

// Sizes of the fork record (HFSPlusForkData) and its eight extent descriptors.
inline constexpr uint32_t kForkDataSize = 80;
inline constexpr uint32_t kExtentsInRecord = 8;
inline constexpr uint32_t kExtentRecordSize = 64;
// The extents overflow key including its key length field.
inline constexpr uint32_t kExtentKeySize = 12;

}  // namespace hfs

// True for the node sizes HFS+ allows: 512, 1024, ..., 32768.
bool isValidNodeSize(uint32_t size);
// True when the size is a multiple of the disk's block size and lies within 512..65536.
bool isValidAllocBlockSize(uint32_t size, const TDisk* disk);
// An HFSUniStr255 as UTF-8: the 16-bit length at the view's start, then that many UTF-16BE units, but never
// more than the view holds (the view ends where the key ends) nor more than maxBytes / 2; a unit 0 ends the
// name early.
std::string hfsUniStrToUTF8(TByteView name, int32_t maxBytes);

struct THFSPlusExtentDescriptor {
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
};

// The fields used of the classic HFS master directory block.
struct THFSMasterDirectoryBlock {
    uint16_t drSigWord = 0;
    uint16_t drVBMSt = 0;      // first 512-byte block of the volume bitmap
    uint16_t drNmAlBlks = 0;   // allocation blocks
    uint32_t drAlBlkSiz = 0;   // allocation block size
    uint16_t drAlBlSt = 0;     // first 512-byte block of the allocation-block area
    uint32_t drFilCnt = 0;
    uint32_t drDirCnt = 0;
    uint16_t drEmbedSigWord = 0;
    uint16_t drEmbedStartBlock = 0;
    uint16_t drEmbedBlockCount = 0;
};
bool DecodeMasterDirectoryBlock(TByteView header, THFSMasterDirectoryBlock& mdb);

// The fields used of the HFS+ volume header; the three forks stay as their 80 raw bytes.
struct THFSPlusVolumeHeader {
    uint16_t signature = 0;
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    std::array<uint8_t, hfs::kForkDataSize> allocationFile{};
    std::array<uint8_t, hfs::kForkDataSize> extentsFile{};
    std::array<uint8_t, hfs::kForkDataSize> catalogFile{};
};
bool DecodeVolumeHeader(TByteView header, THFSPlusVolumeHeader& vh);

struct THFSBTNodeDescriptor {
    uint32_t fLink = 0;
    uint32_t bLink = 0;
    int8_t kind = 0;
    uint8_t height = 0;
    uint16_t numRecords = 0;
};
bool DecodeNodeDescriptor(TByteView node, THFSBTNodeDescriptor& descriptor);

struct THFSBTreeHeaderRec {
    uint16_t treeDepth = 0;
    uint32_t rootNode = 0;
    uint32_t leafRecords = 0;
    uint32_t firstLeafNode = 0;
    uint32_t lastLeafNode = 0;
    uint16_t nodeSize = 0;
    uint16_t maxKeyLength = 0;
    uint32_t totalNodes = 0;
    uint32_t freeNodes = 0;
    uint32_t clumpSize = 0;
    uint8_t btreeType = 0;
    uint8_t keyCompareType = 0;
    uint32_t attributes = 0;
};
// The 106 bytes of a header record.
bool DecodeBTreeHeaderRec(TByteView record, THFSBTreeHeaderRec& header);

// A catalog folder or file record's fields (both share the id, flags and dates); files also carry the
// offsets of their two fork records inside the record's data.
struct THFSCatalogEntry {
    uint16_t recordType = 0;
    uint16_t flags = 0;
    uint32_t valence = 0;  // folders only
    uint32_t id = 0;       // folderID or fileID
    uint32_t createDate = 0;
    uint32_t contentModDate = 0;
    uint32_t attributeModDate = 0;
    uint32_t accessDate = 0;
    static constexpr uint32_t kDataForkOfs = 88;
    static constexpr uint32_t kResourceForkOfs = 168;
};
// A folder (type 1) or file (type 2) record; false for other types and for data shorter than such a record.
bool DecodeCatalogEntry(TByteView data, THFSCatalogEntry& entry);
