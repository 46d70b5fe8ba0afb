#pragma once
// TNTFSParams: the geometry of one NTFS volume (sector, cluster, FILE record and INDX block sizes, the volume's
// size and cluster count, the first clusters of $MFT and $MFTMirr, where its boot sectors lie), and the small
// tests every NTFS reader shares: whether a sector is an NTFS boot sector, whether a name is one of the
// metadata files' names, whether a range lies in a buffer.
//
// The geometry comes from a copy of the boot sector (CalcParamsFromBootB, which replaces implausible values and
// then answers false) or from guessed values when a lost volume is rebuilt (PrepareParams). The FILE record and
// INDX block sizes are decoded from 32-bit fields and may come out anywhere up to 2^31: whoever allocates from
// them bounds them first (MaxRecordSize). Each TNTFSVolume owns one; nothing here reads the disk.

#include <cstdint>
#include <string_view>

#include "foundation/base_object.h"

class TDisk;

// The suffix of the file beside a saved encrypted file that holds its raw EFS backup stream.
inline constexpr const char* EFSFileSuffix = ".$efs";

class TNTFSParams : public TBaseObject {
public:
    // The largest FILE record or INDX block a volume may declare: NTFS writes 1 KiB or 4 KiB records and
    // 4 KiB blocks; 64 KiB leaves room for every cluster size while keeping one record's buffer small.
    static constexpr uint32_t MaxRecordSize = 65536;

    // Defaults for the disk: 4 KiB clusters, 1 KiB records (4 KiB on disks with larger blocks), 4 KiB INDX
    // blocks, the whole disk as the volume.
    explicit TNTFSParams(TDisk* disk);

    // Computes every field from the boot-sector copy; false when a value had to be corrected.
    bool CalcParamsFromBootB();
    // Sets the geometry of a volume rebuilt without a usable boot sector.
    void PrepareParams(uint32_t indexBlockSize, uint32_t clusterSize, int64_t totalBytes);
    void OutputValuesToLog() const;
    // Whether the FILE record and INDX block sizes can be read at all: above 0 and at most MaxRecordSize.
    bool recordSizesUsable() const;

    uint8_t bootSector[512] = {};
    TDisk* disk;
    uint32_t BytesPerFileRecord;
    uint32_t ClusPerFileRecordMinOneClus = 1;
    uint32_t BytesPerIndexBlock = 4096;
    uint32_t BytesPerClus = 4096;
    uint16_t BytesPerSectorBPB;
    int64_t TotalBytes;
    int64_t CountOfClusters;
    int64_t MetaMftStartLcn = 0;
    int64_t MetaMftMirrorStartLcn = 0;
    int64_t BootSectorDiskOfs = -1;
    int64_t BackupBootSectorDiskOfs = -1;
};

// An NTFS boot sector: the 0x55 0xAA signature, a jump (0xEB), a sector size of 512 to 8192 bytes and the OEM
// name "NTFS    ". The buffer holds at least 512 bytes; null gives false.
bool isNTFSBootSector(const void* buffer);
// One of the names of NTFS's own files ("$MFT", "$Bitmap", ".", "$TxfLog", ...), in any ASCII case.
bool isNTFSMetaFileName(std::string_view name);
// Whether the length bytes at p lie inside the bufferSize bytes at buffer (both pointers set).
bool isInBuffer(const void* p, const void* buffer, uint64_t length, uint64_t bufferSize);
