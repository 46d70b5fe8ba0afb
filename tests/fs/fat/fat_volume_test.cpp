// FAT volumes of real images made by mkfs.fat and mtools, checked against The Sleuth Kit: what is listed and
// read, which clusters are in use, the geometry; and the boot sector values that mounting refuses.

#include <gtest/gtest.h>

#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume_item.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/test_logger.h"

namespace {

class FatImages : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(FatImages, ListsAndReadsWhatTheSleuthKitFinds) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, "fat", GetParam());
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    const OracleSet ours = ItemFileSet(image.root());
    OracleSet oracle;
    ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat"}));
    EXPECT_FALSE(oracle.empty());
    EXPECT_EQ(ours, oracle);
}

TEST_P(FatImages, ClustersInUseAndGeometryAsFsstatReports) {
    QV_REQUIRE_TOOL("fsstat");
    QV_REQUIRE_FS_FIXTURE(path, "fat", GetParam());
    const FsstatReport report = RunFsstat(path);
    ASSERT_TRUE(report.ok);
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    TFATVolume& v = *image.volume;
    EXPECT_EQ(v.clusterSize(), report.clusterSize);
    EXPECT_EQ(int64_t{v.countOfClusters} + 1, report.lastCluster);
    EXPECT_EQ(v.VolDataOfs, report.firstClusterSector * report.sectorSize);
    EXPECT_EQ(v.getSerialNumber(), v.countOfClusters);
    EXPECT_TRUE(v.hasFlag(TVolume::flag_mountSuccess | TVolume::flag_bsondisk));
    EXPECT_EQ(v.allocBlockZeroOffset, v.VolDataOfs - 2 * v.clusterSize());
    int mismatches = 0;
    for (int64_t c = 2; c <= report.lastCluster; ++c) {
        const bool used = v.isAllocationBlockUsed(c);
        if (used != (report.allocatedClusters.count(c) != 0) && ++mismatches <= 5)
            ADD_FAILURE() << "cluster " << c << ": ours " << used;
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, FatImages, ::testing::Values("fat12.img", "fat16.img", "fat32.img"),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

// A card in use, FAT12 and FAT32: the live movie in four fragments reads along its chain, and the deleted report,
// whose hole and tail lie around a live file written in its second, reads around that file, as The Sleuth Kit
// reads it. The two deleted pictures whose clusters the movie took are left out: no reader has their bytes.
TEST(FatVolume, ACardInUseReadsAsTheSleuthKitReadsIt) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    const auto kept = [](const OracleSet& files) { return Without(files, "DCIM/100CAM/_MG_"); };
    for (const char* name : {"used12.img", "used32.img"}) {
        SCOPED_TRACE(name);
        QV_REQUIRE_FS_FIXTURE(path, "fat", name);
        FatImage image(ReadFileBytes(path));
        ASSERT_TRUE(image.mount());
        OracleSet oracle;
        ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat"}));
        EXPECT_EQ(oracle.size() - kept(oracle).size(), 2u);
        EXPECT_EQ(kept(ItemFileSet(image.root())), kept(oracle));
    }
}

TEST(FatVolume, TypeNamesAndLabels) {
    struct Case {
        const char* image;
        TFatType type;
    };
    for (const Case& c : {Case{"fat12.img", FAT12}, Case{"fat16.img", FAT16}, Case{"fat32.img", FAT32}}) {
        QV_REQUIRE_FS_FIXTURE(path, "fat", c.image);
        FatImage image(ReadFileBytes(path));
        ASSERT_TRUE(image.mount()) << c.image;
        EXPECT_EQ(image.volume->fatType(), c.type) << c.image;
        // mkfs.fat --invariant labels the boot sector "NO NAME"; every space is skipped.
        EXPECT_EQ(image.volume->name, "NONAME");
        EXPECT_EQ(image.root()->name, "NONAME");
        EXPECT_TRUE(image.root()->hasFlag(TVolumeItem::IS_FS_ROOT));
        EXPECT_EQ(image.volume->volumeKind, 2);
        EXPECT_EQ(image.root()->kind, 2);
    }
}

// The type follows the count of clusters on both sides of each threshold (the total sectors patched so that
// the data area holds that many clusters), unless the boot sector is a FAT32 one (sectors per FAT in the 32-bit
// field alone): that is FAT32 with few clusters too. fat32.img with its sectors per FAT copied into the 16-bit
// field as well is no FAT32 boot sector, whatever its file-system text says.
TEST(FatVolume, TheTypeFollowsTheClusterCountUnlessTheBootSectorIsAFat32One) {
    struct Row {
        const char* image;
        bool fat16Field;  // sectors per FAT written into the 16-bit field too
        uint32_t clusters;
        TFatType type;
    };
    const Row rows[] = {
        {"fat16.img", false, 4084, FAT12}, {"fat16.img", false, 4085, FAT16}, {"fat32.img", true, 65524, FAT16},
        {"fat32.img", true, 65525, FAT32}, {"fat32.img", false, 65524, FAT32}, {"fat32.img", false, 4084, FAT32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.image) + " with " + std::to_string(row.clusters) + " clusters" +
                     (row.fat16Field ? ", 16-bit sectors per FAT" : ""));
        QV_REQUIRE_FS_FIXTURE(path, "fat", row.image);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        uint32_t dataSectors, perCluster;
        {
            FatImage probe(bytes);
            ASSERT_TRUE(probe.mount());
            dataSectors = static_cast<uint32_t>(probe.volume->VolDataOfs / 512);
            perCluster = static_cast<uint32_t>(probe.volume->clusterSize() / 512);
        }
        // The FAT32 backup boot sector is changed alike: a first boot sector alone whose FAT's size does not fit its
        // count of clusters would be read with the backup.
        for (const size_t boot : {size_t{0}, std::string(row.image) == "fat32.img" ? size_t{6 * 512} : size_t{0}}) {
            if (row.fat16Field) Put16(bytes, boot + 0x16, static_cast<uint16_t>(Get16(bytes, boot + 0x24)));
            Put16(bytes, boot + 0x13, 0);
            Put32(bytes, boot + 0x20, dataSectors + row.clusters * perCluster);
        }
        FatImage image(bytes);
        ASSERT_TRUE(image.mount());
        EXPECT_EQ(image.volume->countOfClusters, row.clusters);
        EXPECT_EQ(image.volume->fatType(), row.type);
    }
}

// A FAT32 volume of 4 KiB clusters on 64 MiB has about 16,000 clusters, fewer than a FAT16 may have: its boot
// sector makes it FAT32 all the same (32-bit entries, a root cluster). Its files, two of them in fragments around
// each other, read as The Sleuth Kit reads them when told the type; the deleted files whose clusters the live
// ones took are left out (no reader has their bytes).
TEST(FatVolume, ASmallFat32ReadsAsTheSleuthKitReadsIt) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "small32.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    EXPECT_EQ(image.volume->fatType(), FAT32);
    EXPECT_LT(image.volume->countOfClusters, 65525u);
    EXPECT_EQ(image.volume->clusterSize(), 4096);
    OracleSet oracle;
    ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat32"}));
    const auto kept = [](const OracleSet& files) { return Without(Without(files, "DCIM/_6.BIN"), "DCIM/_8.BIN"); };
    EXPECT_EQ(oracle.size() - kept(oracle).size(), 2u);
    EXPECT_EQ(kept(oracle).size(), 6u);
    EXPECT_EQ(kept(ItemFileSet(image.root())), kept(oracle));
}

TEST(FatVolume, MountRefusesImpossibleBootSectors) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    const std::vector<uint8_t> original = ReadFileBytes(path);
    struct Row {
        const char* what;
        size_t offset;
        int width;
        uint32_t value;
        const char* line;  // the ERROR or DEBUG line that names the refusal
    };
    const Row rows[] = {
        {"bytes per sector not a multiple of 512", 0x0B, 2, 1000, "bootb blockSize=1000 => exiting"},
        {"bytes per sector 0", 0x0B, 2, 0, "bootb blockSize=0 => exiting"},
        {"sectors per cluster 3", 0x0D, 1, 3, "secPerClus=3 => exiting"},
        {"sectors per cluster 0", 0x0D, 1, 0, "secPerClus=0 => exiting"},
        {"no total sectors", 0x13, 2, 0, "fBlockCount=0 => exiting"},
        {"root region as large as the volume", 0x11, 2, 0xFFFF, "fRootDirSize=2097152 => exiting"},
        {"FAT larger than the volume", 0x16, 2, 0xFFFF, "fatSize=33553920 => exiting"},
        {"three FATs", 0x10, 1, 3, "fatCount=3 => exiting"},
        {"no FAT", 0x10, 1, 0, "fatCount=0 => exiting"},
        {"data area behind the volume's end", 0x0E, 2, 4090, "not a FAT volume"},
        {"media descriptor 0", 0x15, 1, 0, "$55AA bootblock signature is missing"},
        {"signature missing", 0x1FE, 2, 0, "$55AA bootblock signature is missing"},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = original;
        if (row.width == 1) Put8(bytes, row.offset, static_cast<uint8_t>(row.value));
        else Put16(bytes, row.offset, static_cast<uint16_t>(row.value));
        ScopedTestLogger log;
        FatImage image(bytes);
        EXPECT_FALSE(image.mount()) << row.what;
        EXPECT_FALSE(image.volume->hasFlag(TVolume::flag_mountSuccess)) << row.what;
        EXPECT_TRUE(log.contains(row.line)) << row.what;
        EXPECT_EQ(image.volume->rootItem, nullptr) << row.what;
    }
}

TEST(FatVolume, ForcedMountReplacesRefusedValues) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    Put8(bytes, 0x0D, 3);
    Put8(bytes, 0x10, 5);
    FatImage image(bytes);
    ASSERT_TRUE(image.volume->mount(false, true, false));
    EXPECT_EQ(image.volume->clusterSize(), 8 * 512);
    EXPECT_EQ(image.volume->fat->fatCount, 2);
}

TEST(FatVolume, FourKilobyteSectors) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "big12.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    {
        FatImage image(bytes);
        ASSERT_TRUE(image.mount());
        EXPECT_EQ(image.volume->clusterSize(), 131072);
    }
    Put8(bytes, 0x0D, 1);  // one 4096-byte sector per cluster
    FatImage image(bytes, 4096);
    ASSERT_TRUE(image.mount());
    EXPECT_EQ(image.volume->clusterSize(), 4096);
}

TEST(FatVolume, BlocksPastTheFatAreFreeWithoutAnyRead) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat16.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    const int64_t fatEntries = image.volume->fat->fatSize / 2;
    image.disk->resetCounters();
    EXPECT_FALSE(image.volume->isAllocationBlockUsed(fatEntries));
    EXPECT_FALSE(image.volume->isAllocationBlockUsed(INT64_C(1) << 40));
    EXPECT_FALSE(image.volume->isAllocationBlockUsed(-1));
    EXPECT_EQ(image.disk->calls().reads, 0);
    // The reserved entries 0 and 1 hold end-of-chain values.
    EXPECT_TRUE(image.volume->isAllocationBlockUsed(0));
    EXPECT_TRUE(image.volume->isAllocationBlockUsed(1));
}

TEST(FatVolume, MetadataRangesCoverBootSectorsAndFats) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat32.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    TRangeCollection ranges;
    EXPECT_FALSE(image.volume->addMetadataRanges(&ranges));
    ASSERT_EQ(ranges.count(), 3);
    EXPECT_EQ(ranges.items(0)->first, 0);
    EXPECT_EQ(ranges.items(1)->first, 6);  // the backup boot sector
    EXPECT_EQ(ranges.items(2)->first, 32);
    EXPECT_EQ(ranges.items(2)->last, 32 + 2 * 630);
}

// 8.3 names without long names show the lower-case flags of byte 0x0C (0x08 the base name, 0x10 the extension),
// for live and deleted entries, as The Sleuth Kit shows them; the stored bytes stay as they are, so the wipe of
// the deleted entry still finds it by the name shown.
TEST(FatVolume, ShortNamesShowTheirLowerCaseFlags) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "case.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    OracleSet oracle;
    ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat"}));
    EXPECT_EQ(ItemFileSet(image.root()), oracle);
    for (const char* shown : {"lo-msft.xls", "readme.TXT", "NOTES.txt", "UPPER.TXT", "docs/inner.bin"})
        EXPECT_NE(FindItem(image.root(), shown), nullptr) << shown;
    auto* gone = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "docs/_one.txt"));
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->isDeleted());
    const int64_t at = FindShortEntry(bytes, "\xE5ONE    TXT");
    ASSERT_GT(at, 0);
    ASSERT_EQ(bytes[at + 0x0C], 0x18) << "the fixture's flags";
    std::vector<uint8_t> entry(bytes.begin() + at, bytes.begin() + at + 32);
    EXPECT_EQ(gone->wipeDirEntries(entry.data(), 32, 0), 1);
}
