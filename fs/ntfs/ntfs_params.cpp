/*
 * Works out NTFS volume geometry (sector, cluster, FILE record and index block sizes, volume size
 * and $MFT positions) and offers small checks used around it: a boot-sector signature test, a
 * metafile name test and a pointer range test. The constructor sets defaults from the disk alone.
 * CalcParamsFromBootB then overwrites them from the member bootSector, which must already hold the
 * boot sector. PrepareParams sets them from given sizes instead. Each value read is checked, and
 * an implausible one is replaced by a fixed default and counted as a correction.
 */
#include "fs/ntfs/ntfs_params.h"

#include <algorithm>
#include <array>
#include <exception>

#include "disk/disk.h"
#include "foundation/byte_view.h"
#include "foundation/logger.h"

namespace {

// The size a clusters-per-record field encodes: below 128 a count of clusters, otherwise 2^(256 - v) bytes
// (2^(low five bits of 256 - v) when the upper bytes are set; 4096 when the exponent passes the limit).
uint32_t decodeRecordSize(uint32_t v, int64_t limit, uint32_t bytesPerClus) {
    if (v < 128) return v * bytesPerClus;  // v * at most 128 * 65535: fits 32 bits
    int64_t n = 256 - static_cast<int64_t>(v);
    if (n >= 0 && n <= limit) return uint32_t{1} << n;
    // Any v from 128 up to 256 - limit - 1 lands here, e.g. v = 128 gives n = 128.
    if (n > limit) return 4096;
    // Reached when v is above 256, as for a field stored sign-extended: v = 0xFFFFFFF6 gives 256 -
    // v = 266 in 32 bits, 266 & 31 = 10, so 1024 bytes.
    return uint32_t{1} << ((256u - v) & 31u);
}

// The power-of-two sector sizes from 512 to 8192 that the boot-sector test accepts.
bool isSectorSize(uint32_t n) { return n == 512 || n == 1024 || n == 2048 || n == 4096 || n == 8192; }

}  // namespace

// Boot-sector-free defaults: a 512-byte disk block gives 1024-byte records, a larger block gives
// 4096, and clusters are taken as 4096 bytes for CountOfClusters.
TNTFSParams::TNTFSParams(TDisk* disk) : TBaseObject("TNTFSParams"), disk(disk) {
    const int32_t blockSize = disk != nullptr ? disk->getBlockSize() : 512;
    BytesPerSectorBPB = static_cast<uint16_t>(blockSize);
    BytesPerFileRecord = blockSize > 512 ? 4096 : 1024;
    TotalBytes = disk != nullptr ? disk->getSize() : 0;
    CountOfClusters = TotalBytes / 4096;
}

bool TNTFSParams::CalcParamsFromBootB() {
    const int64_t diskSize = disk != nullptr ? disk->getSize() : 0;
    const int32_t diskBlockSize = disk != nullptr ? disk->getBlockSize() : 512;
    logf(LL_DEBUG, "CalcParamsFromBootB: entered for NTFS volume %s, TotalBytes=%d --------------",
         {disk != nullptr ? disk->getName() : std::string(), TotalBytes});
    bool corrected = false;
    try {
        const TByteView bs(bootSector, sizeof bootSector);
        BytesPerSectorBPB = bs.le16(0x0B);
        if (BytesPerSectorBPB == 0 || BytesPerSectorBPB % 512 != 0) {
            BytesPerSectorBPB = static_cast<uint16_t>(diskBlockSize);
            corrected = true;
            logf(LL_ERROR, "CalcParamsFromBootB: BytesPerSectorBPB corrected: %d", {BytesPerSectorBPB});
        }
        uint32_t sectorsPerCluster = bs.u8(0x0D);
        // x & (x - 1) is zero only for powers of two: 8 & 7 = 0 passes, while 6 & 5 = 4 falls back
        // to 8 sectors.
        if (sectorsPerCluster == 0 || sectorsPerCluster > 128 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0) {
            sectorsPerCluster = 8;
            corrected = true;
            logf(LL_ERROR, "CalcParamsFromBootB: SectorsPerCluster corrected: %d", {sectorsPerCluster});
        }
        BytesPerClus = BytesPerSectorBPB * sectorsPerCluster;
        // The limits cap the exponent form: a FILE record reaches at most 2^12 = 4096 bytes that
        // way, an index block 2^16.
        BytesPerFileRecord = decodeRecordSize(bs.le32(0x40), 12, BytesPerClus);
        BytesPerIndexBlock = decodeRecordSize(bs.le32(0x44), 16, BytesPerClus);
        logf(LL_DEBUG, "CalcParamsFromBootB: BytesPerFileRecord= %d (typ. 1024)", {BytesPerFileRecord});
        logf(LL_DEBUG, "CalcParamsFromBootB: BytesPerIndexBlock= %d (typ. 4096)", {BytesPerIndexBlock});
        if (BytesPerFileRecord % 512 != 0) {
            BytesPerFileRecord = 4096;
            corrected = true;
            logf(LL_ERROR, "CalcParamsFromBootB: BytesPerFileRecord corrected: %d", {BytesPerFileRecord});
        }
        if (BytesPerIndexBlock % 512 != 0) {
            BytesPerIndexBlock = 4096;
            corrected = true;
            logf(LL_ERROR, "CalcParamsFromBootB: BytesPerIndexBlock corrected: %d", {BytesPerIndexBlock});
        }
        uint64_t totalSectors = bs.le64(0x28);
        uint64_t totalBytes = 0;
        // A count whose bytes do not fit a signed 64-bit size is as unusable as none.
        if (totalSectors != 0 && (!CheckedMul(totalSectors, BytesPerSectorBPB, totalBytes) ||
                                  totalBytes > static_cast<uint64_t>(INT64_MAX)))
            totalSectors = 0;
        // The fallback rounds down to whole sectors: a 1,000,000-byte disk with 512-byte sectors
        // gives 1953 sectors, so 999,936 bytes.
        if (totalSectors == 0) {
            totalSectors = static_cast<uint64_t>(diskSize) / BytesPerSectorBPB;
            totalBytes = totalSectors * BytesPerSectorBPB;
            corrected = true;
            logf(LL_ERROR,
                 "CalcParamsFromBootB: error: lTotalSectors<=0; corrected to disk.size div BytesPerSectorBPB=%d",
                 {totalSectors});
        }
        TotalBytes = static_cast<int64_t>(totalBytes);
        if (TotalBytes != diskSize)
            logf(LL_WARNING, "CalcParamsFromBootB: warning: TotalSectors*BytesPerSector <> volume.disk.size: %d<>%d",
                 {TotalBytes, diskSize});
        // A record smaller than a cluster still counts as one cluster: 1024 / 4096 = 0 becomes 1.
        ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
        CountOfClusters = TotalBytes / BytesPerClus;
        logf(LL_DEBUG,
             "CalcParamsFromBootB: ClusPerFileRecordMinOneClus=%d; totalBytes=%d, totalSectors=%d, countOfClusters=%d",
             {ClusPerFileRecordMinOneClus, TotalBytes, totalSectors, CountOfClusters});
        // Logical cluster numbers of $MFT and $MFTMirr, taken as stored without checks.
        MetaMftStartLcn = static_cast<int64_t>(bs.le64(0x30));
        MetaMftMirrorStartLcn = static_cast<int64_t>(bs.le64(0x38));
        logf(LL_DEBUG, "CalcParamsFromBootB: MetaMftStartLcn=%d; MetaMftMirrorStartLcn=%d",
             {MetaMftStartLcn, MetaMftMirrorStartLcn});
        if (corrected)
            log(LL_ERROR, "CalcParamsFromBootB: boot sector seems to be invalid!");
        else
            OutputValuesToLog();
    } catch (const std::exception& e) {
        logf(LL_ERROR, "CalcParamsFromBootB: BLOCK1-EXCEPTION occured: %s", {e.what()});
        corrected = true;
    }
    log(LL_DEBUG, "CalcParamsFromBootB: done");
    // True only when no field had to be replaced and nothing threw.
    return !corrected;
}

// For geometry known without a boot sector. BytesPerFileRecord keeps whatever was set before, from
// the constructor or an earlier boot-sector read. The $MFT positions become 0.
void TNTFSParams::PrepareParams(uint32_t indexBlockSize, uint32_t clusterSize, int64_t totalBytes) {
    if (clusterSize == 0 || clusterSize > 65536) {
        logf(LL_DEBUG, "Prepareparams: aBytesPerClus=%d is wrong. Correcting to 4096.", {clusterSize});
        clusterSize = 4096;
    }
    BytesPerClus = clusterSize;
    BytesPerIndexBlock = indexBlockSize;
    if (BytesPerIndexBlock == 0 || BytesPerIndexBlock % 512 != 0) {
        BytesPerIndexBlock = 4096;
        logf(LL_DEBUG, "PrepareParams: BytesPerIndexBlock=0 corrected to BytesPerIndexBlock=%d", {BytesPerIndexBlock});
    }
    ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
    MetaMftStartLcn = 0;
    MetaMftMirrorStartLcn = 0;
    TotalBytes = totalBytes;
    CountOfClusters = TotalBytes / BytesPerClus;
}

void TNTFSParams::OutputValuesToLog() const {
    if (!wouldLog(LL_DEBUG)) return;
    logf(LL_DEBUG, "OutputValuesToLog: BytesPerSectorBPB=%d, BytesPerClus=%d", {BytesPerSectorBPB, BytesPerClus});
    logf(LL_DEBUG, "OutputValuesToLog: BytesPerIndexBlock=%d, BytesPerFileRecord=%d",
         {BytesPerIndexBlock, BytesPerFileRecord});
    logf(LL_DEBUG, "OutputValuesToLog: ClusPerFileRecordMinOneClus=%d", {ClusPerFileRecordMinOneClus});
    logf(LL_DEBUG, "OutputValuesToLog: MetaMftStartLcn=%d, MetaMftMirrorStartLcn=%d",
         {MetaMftStartLcn, MetaMftMirrorStartLcn});
    logf(LL_DEBUG, "OutputValuesToLog: TotalBytes=%d, CountOfClusters=%d", {TotalBytes, CountOfClusters});
}

// MaxRecordSize caps both sizes, so callers can size record and index buffers from them.
bool TNTFSParams::recordSizesUsable() const {
    return BytesPerFileRecord > 0 && BytesPerFileRecord <= MaxRecordSize && BytesPerIndexBlock > 0 &&
           BytesPerIndexBlock <= MaxRecordSize;
}

bool isNTFSBootSector(const void* buffer) {
    if (buffer == nullptr) return false;
    const TByteView bs(buffer, 512);
    // Reads 512 bytes, so the buffer must hold at least that many. It needs the 0x55 0xAA end
    // marker and a first byte of 0xEB.
    if (bs.u8(510) != 0x55 || bs.u8(511) != 0xAA || bs.u8(0) != 0xEB) return false;
    if (!isSectorSize(bs.le16(0x0B))) return false;
    // The OEM name at offset 3 is "NTFS" padded with four spaces to eight bytes.
    return bs.text(0x03, 8) == "NTFS    ";
}

bool isNTFSMetaFileName(std::string_view name) {
    // Each listed name and the $txf prefix begin with '$' or '.', so any other first character is
    // rejected at once.
    if (name.empty() || (name[0] != '$' && name[0] != '.')) return false;
    static constexpr std::array<std::string_view, 18> names = {
        "$mft",    "$mftmirr", "$logfile", "$volume", "$attrdef", ".",     "$bitmap", "$boot",    "$badclus",
        "$secure", "$upcase",  "$extend",  "$quota",  "$objid",   "$reparse", "$rmmetadata", "$repair", "$tops"};
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Only the first argument is lowered, so the second must already be lower case, as every
    // listed name is.
    auto equalsLower = [&](std::string_view a, std::string_view lowered) {
        if (a.size() != lowered.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (lower(a[i]) != lowered[i]) return false;
        return true;
    };
    if (name.size() >= 4 && equalsLower(name.substr(0, 4), "$txf")) return true;
    for (std::string_view n : names)
        if (equalsLower(name, n)) return true;
    return false;
}

bool isInBuffer(const void* p, const void* buffer, uint64_t length, uint64_t bufferSize) {
    if (p == nullptr || buffer == nullptr) return false;
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(buffer);
    if (at < start) return false;
    uint64_t offset = at - start;
    // Compares length with the room left instead of adding offset and length, which could wrap.
    // The subtraction cannot underflow once offset <= bufferSize holds. With a 100-byte buffer and
    // offset 90, length 10 passes and 11 fails.
    return offset <= bufferSize && length <= bufferSize - offset;
}
