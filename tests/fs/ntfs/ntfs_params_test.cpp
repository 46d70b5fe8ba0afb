// The boot sector's geometry (CalcParamsFromBootB, PrepareParams) and the shared tests isNTFSBootSector,
// isNTFSMetaFileName and isInBuffer.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "fs/ntfs/ntfs_params.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/support/memory_disk.h"

namespace {

// A boot sector as mkntfs writes it for a 64 MiB volume of 4 KiB clusters.
std::vector<uint8_t> BootSector() {
    // Jump bytes, the NTFS signature, 512 bytes per sector at 0x0B, 8 sectors per cluster at 0x0D,
    // 131071 total sectors at 0x28, the record and index-block size fields at 0x40 and 0x44, and
    // the 0x55 0xAA end marker; every other byte stays zero.
    std::vector<uint8_t> bs(512, 0);
    bs[0] = 0xEB;
    bs[1] = 0x52;
    bs[2] = 0x90;
    std::memcpy(&bs[3], "NTFS    ", 8);
    PutLe(bs, 0x0B, 512, 2);
    bs[0x0D] = 8;
    PutLe(bs, 0x28, 131071, 8);
    PutLe(bs, 0x30, 4, 8);
    PutLe(bs, 0x38, 8191, 8);
    PutLe(bs, 0x40, 0xF6, 4);
    PutLe(bs, 0x44, 0x01, 4);
    bs[510] = 0x55;
    bs[511] = 0xAA;
    return bs;
}

// One boot-sector edit and the geometry it must give: width 0 leaves the sector as written, valid
// is what CalcParamsFromBootB returns, and the sizes are checked even when it fails, since it then
// falls back as each row's name says.
struct BootCase {
    const char* what;
    size_t field;
    uint64_t value;
    int width;
    bool valid;
    uint32_t bytesPerClus, bytesPerRecord, bytesPerIndexBlock;
    int64_t totalBytes;
};

class BootSectorTable : public testing::TestWithParam<BootCase> {};

TEST_P(BootSectorTable, Geometry) {
    const BootCase& c = GetParam();
    // 8192 blocks of 512 bytes are fewer than the 131071 sectors described, so rows whose total
    // size is refused expect the disk's 4 MiB (kDisk).
    TMemoryDisk disk(8192, 512);
    TNTFSParams params(&disk);
    std::vector<uint8_t> bs = BootSector();
    if (c.width > 0) PutLe(bs, c.field, c.value, c.width);
    std::memcpy(params.bootSector, bs.data(), 512);
    EXPECT_EQ(params.CalcParamsFromBootB(), c.valid) << c.what;
    EXPECT_EQ(params.BytesPerClus, c.bytesPerClus) << c.what;
    EXPECT_EQ(params.BytesPerFileRecord, c.bytesPerRecord) << c.what;
    EXPECT_EQ(params.BytesPerIndexBlock, c.bytesPerIndexBlock) << c.what;
    EXPECT_EQ(params.TotalBytes, c.totalBytes) << c.what;
    // In every row the cluster count is the total bytes over the cluster size, rounded down:
    // 131071 * 512 / 4096 = 16383 for the sector as written.
    EXPECT_EQ(params.CountOfClusters, c.totalBytes / c.bytesPerClus) << c.what;
}

// 131071 sectors of 512 bytes, 67108352 bytes.
const int64_t kVolume = 131071 * 512;
// The disk is smaller than the volume the boot sector describes: that only logs a warning.
const int64_t kDisk = 8192 * 512;

// In the 4096-byte-sector row the 8 sectors per cluster give 32768-byte clusters and 131071 * 4096
// total bytes; the index block follows the cluster to 32768 while the record stays 1024 bytes.
INSTANTIATE_TEST_SUITE_P(
    Ntfs, BootSectorTable,
    testing::Values(
        BootCase{"as mkntfs writes it", 0, 0, 0, true, 4096, 1024, 4096, kVolume},
        BootCase{"3 sectors per cluster: 8 instead", 0x0D, 3, 1, false, 4096, 1024, 4096, kVolume},
        BootCase{"bytes per sector 520: the disk's", 0x0B, 520, 2, false, 4096, 1024, 4096, kVolume},
        BootCase{"bytes per sector 4096", 0x0B, 4096, 2, true, 32768, 1024, 32768, 131071 * 4096LL},
        BootCase{"clusters of one sector: INDX of one cluster", 0x0D, 1, 1, true, 512, 1024, 512, kVolume},
        BootCase{"record field 0 gives 0, uncorrected", 0x40, 0, 4, true, 4096, 0, 4096, kVolume},
        BootCase{"0xEC in the INDX field: 4096", 0x44, 0xEC, 4, true, 4096, 1024, 4096, kVolume},
        BootCase{"0xEC in the record field: 4096", 0x40, 0xEC, 4, true, 4096, 4096, 4096, kVolume},
        BootCase{"upper bytes set: 2^31, left to the mount", 0x40, 0x1E1, 4, true, 4096, 0x80000000u, 4096,
                 kVolume},
        BootCase{"total sectors 0: the disk's", 0x28, 0, 8, false, 4096, 1024, 4096, kDisk},
        BootCase{"total sectors beyond 64 bits of bytes: the disk's", 0x28, 0x0080000000000000ULL, 8, false,
                 4096, 1024, 4096, kDisk}),
    [](const testing::TestParamInfo<BootCase>& info) { return TestName(info.param.what); });

// One-sector clusters with 2 in the record field: two 512-byte clusters make a 1024-byte record.
TEST(NtfsParams, TwoClustersPerRecordOfHalfKilobyteClusters) {
    TMemoryDisk disk(8192, 512);
    TNTFSParams params(&disk);
    std::vector<uint8_t> bs = BootSector();
    bs[0x0D] = 1;
    PutLe(bs, 0x40, 2, 4);
    std::memcpy(params.bootSector, bs.data(), 512);
    EXPECT_TRUE(params.CalcParamsFromBootB());
    EXPECT_EQ(params.BytesPerFileRecord, 1024u);
}

// Before any boot sector is read: 4096-byte clusters, 1024-byte records, the disk's whole size,
// and -1 for the boot sector's offset.
TEST(NtfsParams, DefaultsAndPreparedGeometry) {
    TMemoryDisk disk(8192, 512);
    TNTFSParams params(&disk);
    EXPECT_EQ(params.BytesPerClus, 4096u);
    EXPECT_EQ(params.BytesPerFileRecord, 1024u);
    EXPECT_EQ(params.TotalBytes, 8192 * 512);
    EXPECT_EQ(params.BootSectorDiskOfs, -1);

    // As the expectations read, the arguments are index-block size, cluster size and total bytes:
    // 1000 and 131072 are not taken, so both sizes become 4096, and 1 MiB / 4096 gives 256
    // clusters.
    params.PrepareParams(1000, 131072, 1 << 20);
    EXPECT_EQ(params.BytesPerClus, 4096u);
    EXPECT_EQ(params.BytesPerIndexBlock, 4096u);
    EXPECT_EQ(params.CountOfClusters, 256);
    params.PrepareParams(8192, 1536, 3 << 20);  // any size up to 64 KiB is taken as it is
    EXPECT_EQ(params.BytesPerClus, 1536u);
    EXPECT_EQ(params.BytesPerIndexBlock, 8192u);
    // 3 MiB / 1536 bytes = 2048 clusters.
    EXPECT_EQ(params.CountOfClusters, 2048);

    // On a disk of 4096-byte blocks the default record is one block long.
    TMemoryDisk bigBlocks(1024, 4096);
    EXPECT_EQ(TNTFSParams(&bigBlocks).BytesPerFileRecord, 4096u);
}

// Zero is refused and so is any record or index block above 64 KiB; 65536 itself passes.
TEST(NtfsParams, RecordSizesUsableOnlyUpTo64KiB) {
    TMemoryDisk disk(8192, 512);
    TNTFSParams params(&disk);
    EXPECT_TRUE(params.recordSizesUsable());
    params.BytesPerFileRecord = 0;
    EXPECT_FALSE(params.recordSizesUsable());
    params.BytesPerFileRecord = 65536;
    EXPECT_TRUE(params.recordSizesUsable());
    params.BytesPerIndexBlock = 131072;
    EXPECT_FALSE(params.recordSizesUsable());
}

// Each copy breaks one check: the signature, a 256-byte sector, a jump other than the written
// 0xEB, the end marker; a null pointer is refused too.
TEST(NtfsBootSector, Recognised) {
    std::vector<uint8_t> bs = BootSector();
    EXPECT_TRUE(isNTFSBootSector(bs.data()));
    std::vector<uint8_t> exfat = bs;
    std::memcpy(&exfat[3], "EXFAT   ", 8);
    EXPECT_FALSE(isNTFSBootSector(exfat.data()));
    std::vector<uint8_t> small = bs;
    PutLe(small, 0x0B, 256, 2);
    EXPECT_FALSE(isNTFSBootSector(small.data()));
    std::vector<uint8_t> noJump = bs;
    noJump[0] = 0xE9;
    EXPECT_FALSE(isNTFSBootSector(noJump.data()));
    std::vector<uint8_t> noSignature = bs;
    noSignature[511] = 0;
    EXPECT_FALSE(isNTFSBootSector(noSignature.data()));
    EXPECT_FALSE(isNTFSBootSector(nullptr));
}

// Case is ignored ($mftmirr, $MFTMIRR) and "." counts, while $tx, $Recycle.Bin, ".." and x$MFT do
// not.
TEST(NtfsMetaFileName, Names) {
    for (const char* name : {"$MFT", "$mftmirr", "$MFTMIRR", "$TxfLog", "$txf", "$Bitmap", ".", "$Extend", "$Tops"})
        EXPECT_TRUE(isNTFSMetaFileName(name)) << name;
    for (const char* name : {"", "$Recycle.Bin", "..", "MFT", "$tx", "x$MFT"})
        EXPECT_FALSE(isNTFSMetaFileName(name)) << name;
}

// As the expectations read, isInBuffer(pointer, start, length, size) holds when length bytes from
// pointer end inside the buffer: 8 bytes at offset 8 of 16 fit, 9 do not; a pointer before the
// start, a null pointer and a length of UINT64_MAX are refused.
TEST(NtfsInBuffer, Ends) {
    std::array<uint8_t, 16> buffer{};
    EXPECT_TRUE(isInBuffer(buffer.data() + 8, buffer.data(), 8, buffer.size()));
    EXPECT_FALSE(isInBuffer(buffer.data() + 8, buffer.data(), 9, buffer.size()));
    EXPECT_FALSE(isInBuffer(buffer.data(), buffer.data() + 1, 1, buffer.size()));
    EXPECT_FALSE(isInBuffer(nullptr, buffer.data(), 0, buffer.size()));
    EXPECT_FALSE(isInBuffer(buffer.data() + 1, buffer.data(), UINT64_MAX, buffer.size()));
}

}  // namespace
