/*
 * Finds a disk's partitions by trying a GUID partition table, then an Apple partition map, then an
 * MBR with its extended boot records, all through one read cache opened for the parse; the first
 * kind recognised ends the search. Each parser decodes raw sectors through TByteView and records
 * the blocks holding table data in ranges. Partitions are created through newPartition, which
 * names them with the running partitionCount and places them on the disk's base disk. Whether a
 * GPT counts depends on what sector 0 holds. An MBR whose entries overlap is accepted only when
 * the installed boot sector probe says sector 0 does not mount; that answer is kept for the rest
 * of the parse. parsePartitionTable resets owner_, visitedRecords_ and sectorZeroMounts_, which
 * hold state for one parse.
 */
#include "disk/partition_table_parser.h"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "disk/cached_disk.h"
#include "foundation/byte_view.h"
#include "foundation/logger.h"

namespace {

// A GUID as stored on disk (first three fields little-endian, the rest in byte order) as upper-case text.
std::string guidText(TByteView g) {
    // Upper-case %X matters: the result is compared as text with the upper-case strings of
    // kGptTypes.
    return Format("%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X",
                  {g.le32(0), g.le16(4), g.le16(6), g.u8(8), g.u8(9), g.u8(10), g.u8(11), g.u8(12), g.u8(13),
                   g.u8(14), g.u8(15)});
}

struct GptType {
    const char* guid;
    int32_t type;
};
// Tested in this order, first match. The basic data type is shared by several systems; it is listed as
// Windows basic data, the name it was defined with.
constexpr GptType kGptTypes[] = {
    {"52414944-0000-11AA-AA11-00306543ECAC", ptApple_RAID},
    {"48465300-0000-11AA-AA11-00306543ECAC", ptApple_HFS},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", ptWin_Basic_Data},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", ptLinux_RAID},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", ptLinux_Swap},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", ptLinux_LVM},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", ptWin_Reserved},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", ptWin_LVM_Meta},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", ptWin_LVM_Data},
    // The Linux file system type, which every Linux partitioner gives a new partition.
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", ptLinux_Data},
};

// Maps an MBR type byte to the program's type code; any byte not listed gives ptUnknown. Extended
// types are taken by isExtended before this is called.
int32_t mbrPartitionType(uint8_t type) {
    switch (type) {
        case 1:
        case 4:
        case 6:
        case 11:
        case 12:
        case 14:
            return ptFAT;
        case 7:
            return ptNTFS;
        case 66:
            return ptWin_LVM_Data;
        case 130:
            return ptLinux_Swap;
        case 131:
            return ptLinux_Data;
        case 175:
            return ptApple_HFS;
        default:
            return ptUnknown;
    }
}

// Extended entries are not partitions: parseMBR follows them to another boot record.
bool isExtended(uint8_t type) { return type == 5 || type == 15 || type == 133; }

// The MBR entry type that stands for a GPT: it marks the disk as the GPT's, and is no partition of its own.
constexpr uint8_t kGptProtectiveType = 0xEE;

// Entry i (0 to 3) of an MBR or extended boot record: 16 bytes from 446 on.
TByteView mbrEntry(TByteView sector, int i) { return sector.sub(446 + 16 * static_cast<uint64_t>(i), 16); }

// kMaxGptEntries caps the header's entry count; kGptEntryRead is both the number of bytes read per
// entry and the smallest entry size accepted.
constexpr uint32_t kMaxGptEntries = 128;
constexpr uint32_t kGptEntryRead = 128;
// Limits the extended-record recursion depth and, in parseMBR, the number of records read: the MBR
// plus this many.
constexpr int32_t kMaxMbrLevel = 10;
// Real maps hold a few dozen entries; the count comes from the disk and could ask for billions of reads and
// partitions.
constexpr uint32_t kMaxAppleMapBlocks = 256;
// The GPT header's own size lies between its 92 defined bytes and one block; this many bytes of block 1 are read.
constexpr uint32_t kGptHeaderMin = 92;
// checksumsHold refuses a header size larger than these bytes.
constexpr uint32_t kGptHeaderRead = 512;
// The largest entry array whose checksum is computed: 128 entries of 128 bytes take 16 KiB.
constexpr uint64_t kMaxGptArrayBytes = 1 << 20;

// The CRC-32 of the GPT header and entry array (the one of zip files and Ethernet).
uint32_t crc32(TByteView bytes) {
    // Built once on first call: entry i is the CRC of byte value i, from eight
    // shift-and-conditional-xor steps with the reflected polynomial.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starts at all ones and inverts at the end, so an empty view gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < bytes.size(); ++i) crc = table[(crc ^ bytes.u8(i)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A function-local static, created on first use and empty until SetBootSectorProbe installs a
// probe; every parser shares it.
TBootSectorProbe& BootSectorProbe() {
    static TBootSectorProbe probe;
    return probe;
}

}  // namespace

// Swapping leaves the old probe in the argument, which is returned so the caller can put it back
// later.
TBootSectorProbe SetBootSectorProbe(TBootSectorProbe probe) {
    std::swap(BootSectorProbe(), probe);
    return probe;
}

TPartitionTableParser::TPartitionTableParser() : TBaseObject("TPartitionTableParser") {}

TPartition* TPartitionTableParser::newPartition(const std::string& name, TDisk& disk, int64_t first, int64_t last,
                                                int32_t type) {
    std::string fullName = name;
    // Example: a known type gives "Part00 (" + its type name + ")", while ptUnknown leaves the
    // name bare.
    if (type != ptUnknown) fullName += std::string(" (") + PartitionTypeName(type) + ")";
    // The partition sits on disk.getBaseDisk(), not on the cache passed in, so it does not depend
    // on the parse's TCachedDisk.
    auto partition = std::make_unique<TPartition>(fullName, disk.getBaseDisk(), first, last);
    partition->partitionType = type;
    Partitions.push_back(std::move(partition));
    // Only created partitions advance the count. If GPT entries 0 and 2 are used and entry 1 is
    // skipped, they become Part00 and Part01.
    ++partitionCount;
    return Partitions.back().get();
}

bool TPartitionTableParser::parsePartitionTable(TDisk* disk) {
    logf(LL_INFO, "parsePartitionTable - %s", {disk->getName()});
    // owner_ is the disk passed in, not the cache: addRange records ranges with it as owner, and
    // the probe is asked about it. The other resets make each parse start without earlier records
    // or probe answers.
    owner_ = disk;
    visitedRecords_.clear();
    sectorZeroMounts_.reset();
    // The cache is opened read-only and closed before returning, so the disk's open count is
    // unchanged afterwards.
    TCachedDisk cache(disk, 40960, 4096);
    if (!cache.open(false)) {
        log(LL_ERROR, "disk open error while reading partition table");
        return false;
    }
    // Numbering restarts at Part00 for each parse.
    partitionCount = 0;
    // The MBR parser runs only when neither other kind was recognised. Its result does not change
    // the return value, which is true once the disk has opened.
    if (!parseGUIDPartitionMap(cache) && !parseApplePartitionMap(cache)) parseMBRPartitionTable(cache, 0, 0, 0);
    log(LL_INFO, "parserPartitionTable - closing disk");
    cache.close();
    log(LL_INFO, "parserPartitionTable - done");
    return true;
}

// ---- GUID partition table

bool TPartitionTableParser::parseGUIDPartitionMap(TDisk& disk) {
    logf(LL_INFO, "parseGUIDPartitionMap on \"%s\"", {disk.getName()});
    const bool result = parseGUID(disk);
    logf(LL_INFO, "parseGUIDPartitionMap on \"%s\" - done. Partitions.count=%d", {disk.getName(), Partitions.size()});
    return result;
}

bool TPartitionTableParser::parseGUID(TDisk& disk) {
    const int64_t blockSize = disk.getBlockSize();
    const int64_t diskBlocks = disk.getBlockCount();
    std::array<uint8_t, kGptHeaderRead> headerBytes{};
    // Offset blockSize is the start of block 1; only the first 512 bytes are read, even on larger
    // blocks.
    if (!disk.read(kGptHeaderRead, headerBytes.data(), blockSize)) {
        log(LL_ERROR, "parseGUIDPartitionTable - error reading block 1");
        return false;
    }
    const TByteView header(headerBytes);
    // Without this signature the disk has no GPT, and the Apple map is tried next.
    if (!header.matches(0, "EFI PART")) {
        log(LL_INFO, "parseGUIDPartitionMap - no header");
        return false;
    }
    // A tool that writes only sector 0 leaves an older GPT behind its new MBR: the GPT is the disk's table where
    // the MBR stands for it (an 0xEE entry, alone or beside others), or where sector 0 holds no MBR at all and
    // the GPT's checksums hold.
    switch (sectorZero(disk)) {
        case SectorZero::mbr:
            log(LL_WARNING, "parseGUIDPartitionMap - the MBR in sector 0 has no GPT entry (0xEE): its table is the "
                            "disk's, the GPT an older one's");
            return false;
        case SectorZero::noMbr:
            // Without an MBR, the GPT counts only when both its header and entry checksums hold.
            if (!checksumsHold(disk, header)) return false;
            log(LL_INFO, "parseGUIDPartitionMap - no MBR in sector 0; the GPT's checksums hold");
            break;
        case SectorZero::protectiveMbr:
            break;
    }
    // Block 0 is recorded as table data only once the GPT is accepted.
    addRange(0, 0);
    // The entry count is at header offset 80; larger counts are cut to 128, not refused.
    uint32_t count = header.le32(80);
    logf(LL_INFO, "parseGUIDPartitionMap - entryCount=%d", {count});
    if (count > kMaxGptEntries) {
        log(LL_ERROR, "parseGUIDPartitionMap - entryCount > 128. Corrected to 128.");
        count = kMaxGptEntries;
    }
    // The entry array's first block is at offset 72 and the entry size at offset 84.
    const uint64_t entryBlock = header.le64(72);
    const uint32_t entrySize = header.le32(84);
    // Entries are at least 128 bytes; a smaller size would read the same bytes again and again.
    if (count > 0 && entrySize < kGptEntryRead) {
        logf(LL_ERROR, "parseGUIDPartitionMap - invalid entry size %d", {entrySize});
        return false;
    }
    // An array starting past the disk's end is refused before any entry is read.
    if (entryBlock >= static_cast<uint64_t>(diskBlocks)) {
        logf(LL_ERROR, "parseGUIDPartitionTable - error reading at ofs %d", {entryBlock * blockSize});
        return false;
    }
    int64_t ofs = static_cast<int64_t>(entryBlock) * blockSize;
    logf(LL_INFO, "parseGUIDPartitionMap - entries ofs=%d (lba=%d, hdr_entsz=%d)", {ofs, entryBlock, entrySize});
    std::array<uint8_t, kGptEntryRead> entryBytes{};
    const TByteView entry(entryBytes);
    // Only the first 128 bytes of each entry are read, and ofs advances by entrySize. With
    // entrySize 256, entryBlock 2 and 512-byte blocks, entries lie at bytes 1024, 1280, 1536, and
    // so on.
    for (uint32_t i = 0; i < count; ++i) {
        if (!disk.read(kGptEntryRead, entryBytes.data(), ofs)) {
            logf(LL_ERROR, "parseGUIDPartitionTable - error reading at ofs %d", {ofs});
            return false;
        }
        // Each block holding an entry is recorded as table data, whether the entry is used or not.
        addRange(ofs / blockSize, ofs / blockSize);
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "parseGUIDPartitionTable - entry at lba=%d", {ofs / blockSize});
        // An all-zero type GUID marks an unused entry.
        if (!entry.isZero(0, 16)) {
            const uint64_t first = entry.le64(32);
            const uint64_t last = entry.le64(40);
            const std::string guid = guidText(entry.sub(0, 16));
            logf(LL_INFO, "first LBA: %d - {%s}", {first, guid});
            // Every used entry is a partition, numbered like the others; a type outside the table is "Unknown",
            // as in an MBR.
            int32_t type = ptUnknown;
            for (const GptType& t : kGptTypes)
                if (guid == t.guid) {
                    type = t.type;
                    break;
                }
            // On a 1000-block disk, last block 999 is accepted and 1000 is skipped; a skipped
            // entry takes no partition number.
            if (first > last || last >= static_cast<uint64_t>(diskBlocks)) {
                logf(LL_WARNING, "parseGUIDPartitionMap - entry %d skipped: blocks %u..%u do not fit the disk",
                     {i, first, last});
            } else {
                TPartition* p = newPartition(Format("Part%.2d", {partitionCount}), disk, static_cast<int64_t>(first),
                                             static_cast<int64_t>(last), type);
                // tableEntryBlock is the block holding the entry; tableEntryOffset is its byte
                // offset, which need not be block-aligned.
                p->tableEntryBlock = ofs / blockSize;
                p->tableEntryOffset = ofs;
                logf(LL_DEBUG, "parseGUIDPartitionMap: adding \"%s\" at ofs=%d", {p->getName(), ofs});
            }
        }
        ofs += entrySize;
    }
    // True even with no used entries: a recognised GPT stops the Apple and MBR parsers.
    return true;
}

TPartitionTableParser::SectorZero TPartitionTableParser::sectorZero(TDisk& disk) {
    std::array<uint8_t, 512> sectorBytes{};
    const TByteView sector(sectorBytes);
    // Without 55 AA, or when mbrFault refuses the entries as block 0, there is no MBR. The overlap
    // test there may ask the boot sector probe.
    if (!disk.read(512, sectorBytes.data(), 0) || !sector.matches(510, "\x55\xAA") || !mbrFault(disk, sector, 0).empty())
        return SectorZero::noMbr;
    bool used = false;
    for (int i = 0; i < 4; ++i) {
        const TByteView e = mbrEntry(sector, i);
        // Entries with type 0 or zero length are unused.
        if (e.u8(4) == 0 || e.le32(12) == 0) continue;
        // The first used 0xEE entry decides, even where other used entries come before it, as in a
        // hybrid MBR.
        if (e.u8(4) == kGptProtectiveType) return SectorZero::protectiveMbr;
        used = true;
    }
    return used ? SectorZero::mbr : SectorZero::noMbr;
}

bool TPartitionTableParser::checksumsHold(TDisk& disk, TByteView header) {
    const uint32_t headerSize = header.le32(12);
    // The size must cover the 92 defined bytes, fit in the bytes read and fit in one block. With
    // 512-byte blocks, 92 is accepted and 600 is refused.
    if (headerSize < kGptHeaderMin || headerSize > header.size() ||
        headerSize > static_cast<uint32_t>(disk.getBlockSize())) {
        logf(LL_WARNING, "parseGUIDPartitionMap - no MBR in sector 0 and a GPT header size of %d: not read",
             {headerSize});
        return false;
    }
    std::vector<uint8_t> own(header.data(), header.data() + headerSize);
    std::fill_n(own.begin() + 16, 4, uint8_t{0});  // the checksum's own field counts as zeros
    if (crc32(TByteView(own)) != header.le32(16)) {
        log(LL_WARNING,
            "parseGUIDPartitionMap - no MBR in sector 0 and the GPT header's checksum does not hold: not read");
        return false;
    }
    // The array size is the count times the entry size, without parseGUID's cap. For example, 128
    // entries of 128 bytes give 16384 bytes, read at entryBlock * blockSize.
    const uint64_t arrayBytes = uint64_t{header.le32(80)} * header.le32(84);
    const uint64_t entryBlock = header.le64(72);
    // A size over the limit makes an empty vector, so nothing large is allocated before the
    // refusal.
    std::vector<uint8_t> array(arrayBytes <= kMaxGptArrayBytes ? arrayBytes : 0);
    // The tests run in order and stop at the first failure: size, entry block inside the disk,
    // read, then the array checksum against header offset 88.
    if (arrayBytes > kMaxGptArrayBytes || entryBlock >= static_cast<uint64_t>(disk.getBlockCount()) ||
        !disk.read(static_cast<uint32_t>(array.size()), array.data(),
                   static_cast<int64_t>(entryBlock) * disk.getBlockSize()) ||
        crc32(TByteView(array)) != header.le32(88)) {
        log(LL_WARNING,
            "parseGUIDPartitionMap - no MBR in sector 0 and the checksum of the GPT's entries does not hold: not read");
        return false;
    }
    return true;
}

// ---- Apple partition map

bool TPartitionTableParser::parseApplePartitionMap(TDisk& disk) {
    logf(LL_INFO, "parseApplePartitionMap on \"%s\"", {disk.getName()});
    return parseApple(disk);
}

bool TPartitionTableParser::parseApple(TDisk& disk) {
    const int64_t blockSize = disk.getBlockSize();
    uint32_t mapBlocks = 0;
    // Logs the summary on every return path and passes the result through.
    auto done = [&](bool result) {
        logf(LL_INFO, "parseApplePartitionMap on \"%s\" - done. mapblocks=%d. Partitions.count=%d",
             {disk.getName(), mapBlocks, Partitions.size()});
        return result;
    };
    std::array<uint8_t, 512> sectorBytes{};
    const TByteView sector(sectorBytes);
    if (!disk.read(512, sectorBytes.data(), 0)) {
        log(LL_ERROR, "parseApplePartitionMap - error reading block 0");
        return done(false);
    }
    // A big-endian signature at block 0; any other value means no Apple map, and the MBR is tried
    // next.
    const uint16_t signature = sector.be16(0);
    if (signature != 0x4552) {
        logf(LL_DEBUG, "parseApplePartitionMap - no partition map (%.4X)", {signature});
        return done(false);
    }
    addRange(0, 0);
    log(LL_DEBUG, "-----------Scanning Apple Partition Map------------");
    // The spacing of map entries in bytes, from offset 2; entry j is read at byte j *
    // mapBlockSize.
    const int64_t mapBlockSize = sector.be16(2);
    uint32_t invalid = 0;
    for (int64_t j = 1;; ++j) {
        if (!disk.read(512, sectorBytes.data(), j * mapBlockSize)) {
            logf(LL_ERROR, "parseApplePartitionMap - error reading block %d\\n", {j});
            return done(false);
        }
        if (sector.be16(0) == 0x504D) {
            addRange(j, j);
            // Only the first valid entry sets the map length, from its offset 4; later entries'
            // counts are ignored.
            if (mapBlocks == 0) {
                mapBlocks = sector.be32(4);
                if (mapBlocks > kMaxAppleMapBlocks) {
                    logf(LL_ERROR, "parseApplePartitionMap - mapBlocks > %d. Corrected to %d.",
                         {kMaxAppleMapBlocks, kMaxAppleMapBlocks});
                    mapBlocks = kMaxAppleMapBlocks;
                }
            }
            const std::string type = sector.text(48, 32);
            // Only these two types become partitions; other entries are still recorded as table
            // blocks.
            if (type == "Apple_HFS" || type == "Apple_RAID") {
                // For example, first block 64 with 100 blocks gives 64..163. A count of 0 gives a
                // last block below the first, which TPartition reports as zero blocks.
                const int64_t first = sector.be32(8);
                const int64_t blocks = sector.be32(12);
                TPartition* p = newPartition(sector.text(16, 32), disk, first, first + blocks - 1,
                                             type == "Apple_HFS" ? ptApple_HFS : ptApple_RAID);
                // The entry's position converted from bytes to the disk's block units.
                p->tableEntryBlock = j * mapBlockSize / blockSize;
                p->tableEntryOffset = j * mapBlockSize;
            }
            invalid = 0;
        } else {
            logf(LL_ERROR, "invalid map entry signature (%.4X)", {sector.be16(0)});
            ++invalid;
        }
        // Stops after entry mapBlocks, or after more than 10 invalid entries in a row. If entry 1
        // is invalid, mapBlocks is still 0 and the loop stops at once. With mapBlocks 3, entries 1
        // to 3 are read.
        if (j + 1 > static_cast<int64_t>(mapBlocks) || invalid > 10) break;
    }
    // The map counts as recognised only when a valid entry set its length.
    return done(mapBlocks != 0);
}

// ---- MBR and extended boot records

bool TPartitionTableParser::parseMBRPartitionTable(TDisk& disk, int32_t level, int64_t block, int64_t firstExtended) {
    logf(LL_INFO, "parseMBRPartitionTable on \"%s\" (block=%d, firstEbrBlock=%d, reclevel=%d)",
         {disk.getName(), block, firstExtended, level});
    const bool result = parseMBR(disk, level, block, firstExtended);
    logf(LL_INFO, "parseMBRPartitionTable on \"%s\" - done. Partitions.count=%d", {disk.getName(), Partitions.size()});
    return result;
}

bool TPartitionTableParser::parseMBR(TDisk& disk, int32_t level, int64_t block, int64_t firstExtended) {
    if (level > kMaxMbrLevel) {
        log(LL_ERROR, "error: max. recursion level reached while parsing MBR partition table");
        return false;
    }
    // A chain that links back to a record already read would list its partitions again.
    if (!visitedRecords_.insert(block).second) {
        logf(LL_WARNING, "extended partition chain links back to block %d", {block});
        return false;
    }
    // Records with several links make a tree that the level limit alone would let grow to a million records:
    // the MBR and ten extended boot records are read at most, as many as one chain can have.
    if (visitedRecords_.size() > static_cast<size_t>(kMaxMbrLevel) + 1) {
        logf(LL_ERROR, "error: more than %d extended boot records while parsing MBR partition table; block %d not read",
             {kMaxMbrLevel, block});
        return false;
    }
    const int64_t blockSize = disk.getBlockSize();
    std::array<uint8_t, 512> sectorBytes{};
    const TByteView sector(sectorBytes);
    // block is a block number; the read takes a byte offset.
    if (!disk.read(512, sectorBytes.data(), block * blockSize)) {
        log(LL_ERROR, "disk read error while parsing MBR partition table");
        return false;
    }
    if (!sector.matches(510, "\x55\xAA")) {
        logf(LL_WARNING, "invalid MBR partition table signature: %.2X,%.2X", {sector.u8(510), sector.u8(511)});
        return false;
    }
    // The two bytes before the entry table are normally zero; a nonzero value only warns.
    if (sector.le16(444) != 0) logf(LL_WARNING, "invalid MBR partition table - nulls: %.4X", {sector.le16(444)});
    // Checked before addRange, so a refused record is not recorded as table data.
    if (!checkMBR(disk, sector, block)) return false;
    addRange(block, block);
    log(LL_DEBUG, "parsing entries...");
    for (int i = 0; i < 4; ++i) {
        const TByteView e = mbrEntry(sector, i);
        const uint8_t type = e.u8(4);
        const int64_t relative = e.le32(8);
        const int64_t sectors = e.le32(12);
        if (sectors == 0 || type == 0) continue;
        if (type == kGptProtectiveType) {
            logf(LL_INFO, "parseMBRPartitionTable - entry %d stands for a GPT (0xEE): not a partition", {i});
            continue;
        }
        if (isExtended(type)) {
            // Extended links are relative to the first extended record, data entries to their own
            // record. Suppose the MBR's extended entry has relative 2048: the EBR is at 2048 and
            // the base is 2048. An EBR data entry with relative 63 starts at 2111, and its link
            // with relative 10000 leads to the EBR at 12048, with the base still 2048.
            const int64_t base = firstExtended != 0 ? firstExtended : relative;
            parseMBRPartitionTable(disk, level + 1, relative + firstExtended, base);
        } else {
            // Data entries are relative to the record that holds them.
            const int64_t first = relative + block;
            TPartition* p = newPartition(Format("Part%.2d", {partitionCount}), disk, first, first + sectors - 1,
                                         mbrPartitionType(type));
            // Points at the record holding the entry, not at the entry within it.
            p->tableEntryBlock = block;
            p->tableEntryOffset = block * blockSize;
            logf(LL_DEBUG, "parseMBRPartitionTable: adding \"%s\" at ofs=%d", {p->getName(), block * blockSize});
        }
    }
    return true;
}

bool TPartitionTableParser::checkMBR(TDisk& disk, TByteView sector, int64_t block) {
    bool overlapTaken = false;
    const std::string fault = mbrFault(disk, sector, block, &overlapTaken);
    if (!fault.empty()) log(LL_WARNING, fault);
    // Reported apart from the fault, because an accepted overlap returns an empty fault.
    if (overlapTaken)
        log(LL_WARNING, "MBR partition entries overlap; taken as they are: each lies inside the disk, and sector 0 is no "
                        "boot sector that mounts");
    return fault.empty();
}

std::string TPartitionTableParser::mbrFault(TDisk& disk, TByteView sector, int64_t block, bool* overlapTaken) {
    // Cleared first so a refusal never leaves an earlier true behind.
    if (overlapTaken != nullptr) *overlapTaken = false;
    bool bootFlagSeen = false;
    std::string overlap;
    bool outside = false;
    for (int i = 0; i < 4; ++i) {
        const TByteView e = mbrEntry(sector, i);
        if (e.u8(4) == 0) continue;
        // Bit 0x80 is the boot flag, allowed in one entry only; any other bit set, as in 0x81,
        // refuses the record.
        if (e.u8(0) & 0x80) {
            if (bootFlagSeen) return Format("invalid MBR partition table - second boot flag in entry: %d", {i});
            bootFlagSeen = true;
        }
        if (e.u8(0) & 0x7F) return Format("invalid MBR partition table - invalid boot flag entry: %d", {i});
        // Absolute start and end blocks. A zero length puts the end before the start, so no other
        // entry's start can fall inside it.
        const int64_t start = e.le32(8) + block;
        const int64_t end = start + e.le32(12) - 1;
        outside = outside || end >= disk.getBlockCount();
        // Only the first overlap is kept. Each pair is tested both ways: entries 2048..4095 and
        // one starting at 4095 give "0, 1".
        for (int j = 0; j < 4 && overlap.empty(); ++j) {
            const TByteView other = mbrEntry(sector, j);
            if (j == i || other.u8(4) == 0) continue;
            const int64_t otherStart = other.le32(8) + block;
            if (otherStart >= start && otherStart <= end)
                overlap = Format("invalid MBR partition table - partition entries overlap: %d, %d", {i, j});
        }
    }
    if (overlap.empty()) return {};
    // The MBR of a disk whose entries overlap, each inside the disk, is the disk's table unless the volume of a boot
    // sector in sector 0 fills the disk: then the "entries" are its boot code.
    if (block != 0 || outside || sectorZeroMounts().value_or(true)) return overlap;
    if (overlapTaken != nullptr) *overlapTaken = true;
    return {};
}

std::optional<bool> TPartitionTableParser::sectorZeroMounts() {
    // The probe is asked only while there is no answer yet. A probe that throws leaves the answer
    // empty, so a later call asks again.
    if (!sectorZeroMounts_ && owner_ != nullptr && BootSectorProbe()) {
        try {
            sectorZeroMounts_ = BootSectorProbe()(*owner_);
        } catch (const std::exception& e) {
            logf(LL_ERROR, "the boot sector probe of sector 0: EXCEPTION occured: %s", {e.what()});
        }
    }
    return sectorZeroMounts_;
}
