// Real volumes made by mkntfs and ntfs-3g: the mount's geometry and label against fsstat, the cluster bitmap
// against icat of $Bitmap, every file of the manifest read by MFT number against icat's SHA-256, and the
// mount's refusals.

#include <gtest/gtest.h>

#include <cstring>

#include "fs/ntfs/attribute.h"
#include "fs/ntfs/attribute_list.h"
#include "fs/ntfs/ntfs_params.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/support/sha256.h"
#include "tests/support/test_logger.h"

namespace {

// Each test of this suite runs once for each image listed in the instantiation below, with the
// fixture check in SetUp first.
class NtfsImages : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { QV_REQUIRE_NTFS_FIXTURES(); }
};

INSTANTIATE_TEST_SUITE_P(Ntfs, NtfsImages, testing::Values("ntfs-main.img", "ntfs-64k.img"));

// A missing key gives -1 instead of an exception, so a missing field makes the comparison fail
// rather than throw; std::stoll reads the value's leading number.
int64_t FsstatNumber(const std::map<std::string, std::string>& f, const std::string& key) {
    auto it = f.find(key);
    return it == f.end() ? -1 : std::stoll(it->second);
}

// The last number of a "first - last" range.
int64_t RangeEnd(const std::map<std::string, std::string>& f, const std::string& key) {
    auto it = f.find(key);
    if (it == f.end()) return -1;
    // For "0 - 25599", the text after the last space gives 25599; with no space, rfind's npos + 1
    // wraps to 0 and the whole value is parsed.
    return std::stoll(it->second.substr(it->second.rfind(' ') + 1));
}

TEST_P(NtfsImages, MountsWithTheGeometryOfFsstat) {
    const auto& bytes = NtfsImageBytes(GetParam());
    const auto f = NtfsFsstat(GetParam());
    TNtfsImage image(bytes);
    ASSERT_TRUE(image.mount());
    TNTFSVolume& v = *image.volume;
    const TNTFSParams& p = *v.ntfsparams;
    EXPECT_EQ(p.BytesPerClus, FsstatNumber(f, "Cluster Size"));
    EXPECT_EQ(p.BytesPerSectorBPB, FsstatNumber(f, "Sector Size"));
    EXPECT_EQ(p.BytesPerFileRecord, FsstatNumber(f, "Size of MFT Entries"));
    EXPECT_EQ(p.BytesPerIndexBlock, FsstatNumber(f, "Size of Index Records"));
    EXPECT_EQ(p.MetaMftStartLcn, FsstatNumber(f, "First Cluster of MFT"));
    EXPECT_EQ(p.MetaMftMirrorStartLcn, FsstatNumber(f, "First Cluster of MFT Mirror"));
    // fsstat's ranges are inclusive, so a last cluster of N means N + 1 clusters; the sector range
    // is handled the same way and multiplied by the sector size to give total bytes.
    EXPECT_EQ(p.CountOfClusters, RangeEnd(f, "Total Cluster Range") + 1);
    EXPECT_EQ(p.TotalBytes, (RangeEnd(f, "Total Sector Range") + 1) * p.BytesPerSectorBPB);
    EXPECT_EQ(v.name, f.at("Volume Name"));
    EXPECT_EQ(v.allocBlockSize, static_cast<int32_t>(p.BytesPerClus));
    EXPECT_EQ(v.volumeKind, 7);
    // The test requires the serial number to equal the cluster count.
    EXPECT_EQ(v.getSerialNumber(), static_cast<uint64_t>(p.CountOfClusters));
    EXPECT_TRUE(v.hasFlag(TVolume::flag_mountSuccess));
    EXPECT_TRUE(v.hasFlag(TVolume::flag_bsondisk));
    // The backup boot sector lies just behind the volume's sectors: in the image's last sector.
    EXPECT_EQ(p.BootSectorDiskOfs, 0);
    EXPECT_EQ(p.BackupBootSectorDiskOfs, static_cast<int64_t>(bytes.size()) - 512);
    EXPECT_TRUE(isNTFSBootSector(bytes.data() + p.BackupBootSectorDiskOfs));
}

TEST_P(NtfsImages, AllocationBlocksFollowTheBitmap) {
    TNtfsImage image(NtfsImageBytes(GetParam()));
    ASSERT_TRUE(image.mount());
    const std::vector<uint8_t> bitmap = NtfsBitmap(GetParam());
    ASSERT_EQ(image.volume->clusbitmapsize, bitmap.size());
    const int64_t clusters = image.volume->ntfsparams->CountOfClusters;
    int64_t used = 0;
    // The loop runs 16 clusters past the bitmap's last bit, where every cluster must read as
    // unused. Cluster c is bit c % 8 of byte c / 8, so cluster 10 is bit 2 of byte 1.
    for (int64_t c = 0; c < static_cast<int64_t>(bitmap.size()) * 8 + 16; ++c) {
        const bool expected = c < static_cast<int64_t>(bitmap.size()) * 8 && (bitmap[c / 8] >> (c % 8) & 1) != 0;
        ASSERT_EQ(image.volume->isAllocationBlockUsed(c), expected) << c;
        // Only set bits below the cluster count are counted; a nonzero total keeps the loop from
        // passing on an all-clear bitmap.
        used += expected && c < clusters;
    }
    EXPECT_GT(used, 0);
    EXPECT_FALSE(image.volume->isAllocationBlockUsed(-1));
}

TEST_P(NtfsImages, EveryFileOfTheManifestReadsByMftNumber) {
    const auto manifest = NtfsManifest(GetParam());
    // Requiring more than ten entries keeps an empty or cut-short manifest from passing the loop
    // below unchecked.
    ASSERT_GT(manifest.size(), 10u);
    TNtfsImage image(NtfsImageBytes(GetParam()));
    ASSERT_TRUE(image.mount());
    std::vector<uint8_t> data;
    for (const TManifestEntry& e : manifest) {
        auto record = image.record(e.mft);
        ASSERT_TRUE(record->isValid()) << e.path;
        ASSERT_TRUE(ReadAllData(*record, data)) << e.path;
        EXPECT_EQ(static_cast<int64_t>(data.size()), e.size) << e.path;
        EXPECT_EQ(Sha256Hex(data), e.sha256) << e.path;
    }
}

TEST(NtfsVolume, NamesOfFilesAndTheirFolders) {
    QV_REQUIRE_NTFS_FIXTURES();
    const auto manifest = NtfsManifest("ntfs-main.img");
    TNtfsImage image(NtfsImageBytes("ntfs-main.img"));
    ASSERT_TRUE(image.mount());
    for (const char* path : {"small.txt", "frag.bin", "dir300/entry_123.txt"}) {
        auto record = image.record(ManifestFile(manifest, path).mft);
        const std::string name = path;
        // The expected name is the text after the last '/'; with no '/', rfind gives npos, npos +
        // 1 is 0, and the whole path is kept.
        EXPECT_EQ(record->getFileName(), name.substr(name.rfind('/') + 1));
    }
    auto entry = image.record(ManifestFile(manifest, "dir300/entry_123.txt").mft);
    auto folder = image.record(entry->getParentMFTNo());
    EXPECT_EQ(folder->getFileName(), "dir300");
    EXPECT_TRUE(folder->isDirectory());
    // Record 5 is NTFS's root directory, so this is the folder's parent.
    EXPECT_EQ(folder->getParentMFTNo(), 5);
}

TEST(NtfsVolume, AFragmentedFileReadsBeyondItsBaseExtent) {
    QV_REQUIRE_NTFS_FIXTURES();
    const auto manifest = NtfsManifest("ntfs-main.img");
    TNtfsImage image(NtfsImageBytes("ntfs-main.img"));
    ASSERT_TRUE(image.mount());
    auto frag = image.record(ManifestFile(manifest, "frag.bin").mft);
    ASSERT_NE(frag->fAttrList, nullptr);
    int dataExtents = 0;
    // Entries of type 0x80 are the $DATA extents the list points at.
    for (const auto& e : frag->fAttrList->entries) dataExtents += e->type == 0x80;
    EXPECT_GE(dataExtents, 7);
    // The base record's $DATA ends long before the file: its last 4 KiB lie in the last extension record.
    ASSERT_NE(frag->dataObj, nullptr);
    // 8388608 bytes are 2048 clusters of 4096 bytes, VCN 0 to 2047.
    EXPECT_LT(frag->dataObj->getHighVCN(), 2047);
    std::vector<uint8_t> tail(4096);
    // Reads from byte 8388608 - 4096, the file's last cluster; nonzero bytes show the read reached
    // data beyond the base record's runs.
    ASSERT_EQ(frag->dataObj->ReadNonResidentBody(tail.data(), 4096, 8388608 - 4096, 4096, false, false), 4096);
    EXPECT_FALSE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; }));
    frag->CheckDataClustersFree();
    EXPECT_TRUE(frag->hasFlag(TFileRecord::rfDataInUse));
}

TEST(NtfsVolume, ClustersAreReadWithOneBlockReadWhereAligned) {
    TMemoryDisk disk(4096, 512);
    disk.open(false);
    TNTFSVolume volume(&disk, nullptr);
    volume.setDiskOffset(1048576);
    std::vector<uint8_t> cluster(4096);
    disk.resetCounters();
    ASSERT_TRUE(volume.readVolumeClusters(10, 1, cluster.data(), 4096));
    // 1048576 bytes are 2048 sectors, and cluster 10 starts 80 sectors further on, so a single
    // read of 8 sectors at 2128 is expected. The data is compared against the disk's pattern at
    // the same byte offset.
    EXPECT_EQ(disk.readLog(), (std::vector<TMemoryDisk::DeviceRead>{{2128, 8, true}}));
    EXPECT_EQ(cluster, TMemoryDisk::Pattern(1048576 + 10 * 4096, 4096));
    EXPECT_FALSE(volume.readVolumeClusters(10, 2, cluster.data(), 4096));  // buffer too small
    disk.close();
}

TEST(NtfsVolume, ASecondMountReadsNothing) {
    QV_REQUIRE_NTFS_FIXTURES();
    TNtfsImage image(NtfsImageBytes("ntfs-main.img"));
    ASSERT_TRUE(image.mount());
    image.disk->resetCounters();
    // Mounting an already mounted volume has to succeed without a single device read.
    EXPECT_TRUE(image.mount());
    EXPECT_EQ(image.disk->calls().reads, 0);
    image.volume->unmount();
    // After unmount, the cluster bitmap answers false for cluster 0, and a new mount loads it
    // again.
    EXPECT_FALSE(image.volume->isAllocationBlockUsed(0));
    EXPECT_TRUE(image.mount());
    EXPECT_TRUE(image.volume->isAllocationBlockUsed(0));
}

TEST(NtfsVolume, AVolumeInsideADiskReadsItsFiles) {
    QV_REQUIRE_NTFS_FIXTURES();
    const auto manifest = NtfsManifest("ntfs-64k.img");
    TNtfsImage image(NtfsImageBytes("ntfs-64k.img"), 1048576);
    ASSERT_TRUE(image.mount());
    EXPECT_EQ(image.volume->allocBlockZeroOffset, 1048576);
    const TManifestEntry file = ManifestFile(manifest, "r300k.bin");
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadAllData(*image.record(file.mft), data));
    EXPECT_EQ(Sha256Hex(data), file.sha256);
}

// ---------------------------------------------------------------------------------------------------------
// Refusals

TEST(NtfsMount, RefusesWhatItCannotRead) {
    QV_REQUIRE_NTFS_FIXTURES();
    struct Case {
        const char* what;
        size_t field;
        uint64_t value;
        int width;
    };
    // Each case overwrites one boot-sector field of a fresh copy with width bytes, little-endian;
    // the last case moves the $MFT's first cluster to 9000.
    const Case cases[] = {
        {"3 sectors per cluster", 0x0D, 3, 1},
        {"records of 0 bytes", 0x40, 0, 4},
        {"records of 2^31 bytes", 0x40, 0x1E1, 4},
        {"INDX blocks of 0 bytes", 0x44, 0, 4},
        {"INDX blocks of 128 KiB", 0x44, 32, 4},
        {"no $MFT where the boot sector says", 0x30, 9000, 8},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = NtfsImageBytes("ntfs-main.img");
        PutLe(bytes, c.field, c.value, c.width);
        TNtfsImage image(bytes);
        EXPECT_FALSE(image.mount()) << c.what;
        // A refused mount must leave no state behind: no success flag, no cluster bitmap answers
        // and no MFT.
        EXPECT_FALSE(image.volume->hasFlag(TVolume::flag_mountSuccess)) << c.what;
        EXPECT_FALSE(image.volume->isAllocationBlockUsed(0)) << c.what;
        EXPECT_FALSE(image.volume->MFT) << c.what;
    }
}

TEST(NtfsMount, RebuiltParametersAreCheckedToo) {
    QV_REQUIRE_NTFS_FIXTURES();
    const auto& bytes = NtfsImageBytes("ntfs-main.img");
    for (uint32_t recordSize : {0u, 1u << 31, 1024u}) {
        TNtfsImage image(bytes);
        TNTFSParams& p = *image.volume->ntfsparams;
        // The parameters are set by hand and flag_bsrebuilt is raised, so the mount relies on
        // them; of the record sizes 0, 2^31 and 1024, only 1024 mounts.
        p.PrepareParams(4096, 4096, static_cast<int64_t>(bytes.size()) - 512);
        p.MetaMftStartLcn = 4;
        p.BytesPerFileRecord = recordSize;
        image.volume->setFlag(TVolume::flag_bsrebuilt, true);
        EXPECT_EQ(image.mount(), recordSize == 1024) << recordSize;
    }
}

TEST(NtfsMount, AnEmptyMftDataFailsEveryMount) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = NtfsImageBytes("ntfs-main.img");
    // Record 0 lies at the $MFT's first cluster; its $DATA's data size becomes 0.
    ASSERT_TRUE(PatchRecord(bytes, 4 * 4096, 0x80, 0x30, 0, 8));
    TNtfsImage image(bytes);
    EXPECT_FALSE(image.mount());
    EXPECT_FALSE(image.volume->MFT);
    // A second attempt on the same image fails in the same way as the first.
    EXPECT_FALSE(image.mount());
}

TEST(NtfsMount, ADamagedVolumeRecordLeavesTheNameUnknown) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = NtfsImageBytes("ntfs-main.img");
    // $Volume's bytes allocated are no longer the record size.
    ASSERT_TRUE(PatchRecord(bytes, RecordDiskOfs(bytes, 3), 0, 0x1C, 4096, 4));
    TNtfsImage image(bytes);
    // Record 3 is $Volume, and the mount still succeeds despite the damaged field.
    EXPECT_TRUE(image.mount());
    EXPECT_EQ(image.volume->name, "Unknown");
}

TEST(NtfsMount, AClusterBitmapOverTheCapIsNotLoaded) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = NtfsImageBytes("ntfs-main.img");
    // Record 6 is $Bitmap; its $DATA data size becomes 268435457, one byte more than 256 MiB, and
    // the mount goes on without the bitmap, so cluster 0 reads as unused.
    ASSERT_TRUE(PatchRecord(bytes, RecordDiskOfs(bytes, 6), 0x80, 0x30, 268435457, 8));
    TNtfsImage image(bytes);
    EXPECT_TRUE(image.mount());
    EXPECT_TRUE(image.volume->clusbitmap.empty());
    EXPECT_FALSE(image.volume->isAllocationBlockUsed(0));
}

}  // namespace
