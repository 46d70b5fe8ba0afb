/*
 * Decodes the HFS and HFS+ on-disk structures into host-order structs and holds the size checks
 * and name conversion that the volume code shares. The two volume header decoders check all 512
 * bytes before reading fields at fixed offsets. The node descriptor and B-tree header decoders
 * read fields in on-disk order through a cursor and answer what the cursor reports at the end.
 */
#include "fs/hfs/hfs_format.h"

#include <algorithm>

#include "disk/disk.h"

bool isValidNodeSize(uint32_t size) {
    switch (size) {
    case 512:
    case 1024:
    case 2048:
    case 4096:
    case 8192:
    case 16384:
    case 32768:
        return true;
    default:
        return false;
    }
}

bool isValidAllocBlockSize(uint32_t size, const TDisk* disk) {
    if (size < 512 || size > 65536) return false;
    // Without a disk, 512-byte blocks are assumed. Any multiple passes here, for example 1536 on a
    // 512-byte disk; the HFS+ mount adds a power-of-two check.
    const int32_t diskBlock = disk != nullptr ? disk->getBlockSize() : 512;
    return diskBlock > 0 && size % static_cast<uint32_t>(diskBlock) == 0;
}

std::string hfsUniStrToUTF8(TByteView name, int32_t maxBytes) {
    if (!name.has(0, 2) || maxBytes <= 0) return std::string();
    uint64_t units = name.be16(0);
    // A length field of 300 in a 40-byte view gives min(300, 19) = 19 units, and maxBytes 30
    // lowers that to 15.
    units = std::min<uint64_t>(units, (name.size() - 2) / 2);
    units = std::min<uint64_t>(units, static_cast<uint64_t>(maxBytes) / 2);
    return name.utf16be(2, units);
}

bool DecodeMasterDirectoryBlock(TByteView header, THFSMasterDirectoryBlock& mdb) {
    if (!header.has(0, hfs::kHeaderSize)) return false;
    mdb.drSigWord = header.be16(0);
    mdb.drVBMSt = header.be16(14);
    mdb.drNmAlBlks = header.be16(18);
    mdb.drAlBlkSiz = header.be32(20);
    mdb.drAlBlSt = header.be16(28);
    mdb.drFilCnt = header.be32(84);
    mdb.drDirCnt = header.be32(88);
    mdb.drEmbedSigWord = header.be16(124);
    mdb.drEmbedStartBlock = header.be16(126);
    mdb.drEmbedBlockCount = header.be16(128);
    return true;
}

bool DecodeVolumeHeader(TByteView header, THFSPlusVolumeHeader& vh) {
    if (!header.has(0, hfs::kHeaderSize)) return false;
    vh.signature = header.be16(0);
    vh.fileCount = header.be32(32);
    vh.folderCount = header.be32(36);
    vh.blockSize = header.be32(40);
    vh.totalBlocks = header.be32(44);
    header.copy(112, vh.allocationFile.data(), hfs::kForkDataSize);
    header.copy(192, vh.extentsFile.data(), hfs::kForkDataSize);
    header.copy(272, vh.catalogFile.data(), hfs::kForkDataSize);
    return true;
}

bool DecodeNodeDescriptor(TByteView node, THFSBTNodeDescriptor& d) {
    TByteCursor c(node);
    d.fLink = c.be32();
    d.bLink = c.be32();
    d.kind = static_cast<int8_t>(c.u8());
    d.height = c.u8();
    d.numRecords = c.be16();
    // The fields and the skipped reserved word add up to the full 14-byte descriptor.
    c.skip(2);
    return c.ok();
}

bool DecodeBTreeHeaderRec(TByteView record, THFSBTreeHeaderRec& h) {
    TByteCursor c(record);
    h.treeDepth = c.be16();
    h.rootNode = c.be32();
    h.leafRecords = c.be32();
    h.firstLeafNode = c.be32();
    h.lastLeafNode = c.be32();
    h.nodeSize = c.be16();
    h.maxKeyLength = c.be16();
    h.totalNodes = c.be32();
    h.freeNodes = c.be32();
    c.skip(2);
    h.clumpSize = c.be32();
    h.btreeType = c.u8();
    h.keyCompareType = c.u8();
    h.attributes = c.be32();
    // The skips of the reserved word and of the 64 trailing bytes make the cursor cover all 106
    // bytes of the record.
    c.skip(64);
    return c.ok();
}

bool DecodeCatalogEntry(TByteView data, THFSCatalogEntry& e) {
    const uint16_t type = data.be16(0);
    // The size needed depends on the type: a file record must reach 248 bytes, the resource fork
    // record at 168 plus its 80 bytes.
    if (type == hfs::kFolderRecord) {
        if (!data.has(0, hfs::kFolderRecordSize)) return false;
    } else if (type == hfs::kFileRecord) {
        if (!data.has(0, hfs::kFileRecordSize)) return false;
    } else {
        return false;
    }
    e.recordType = type;
    e.flags = data.be16(2);
    e.valence = type == hfs::kFolderRecord ? data.be32(4) : 0;
    e.id = data.be32(8);
    e.createDate = data.be32(12);
    e.contentModDate = data.be32(16);
    e.attributeModDate = data.be32(20);
    e.accessDate = data.be32(24);
    return true;
}
