// exFAT cards with a partition table, scanned for deleted files as a whole disk (the card, not its partition: the
// common choice) and by partition: every file listed as a normal file holds the bytes written to it, compared with
// what the fixture script wrote (IMAGE.written); a file whose data runs into clusters that another volume read with
// its own boot sector holds is saved as far as it can be read and named as not saved whole.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/volume_item.h"
#include "fs/exfat/exfat_volume.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/test_env.h"

namespace {

// Where the fixture script puts the cards' partition.
constexpr int64_t kPartition = 1 << 20;

std::vector<uint8_t> PartitionBytes(const std::vector<uint8_t>& card) {
    return card.size() > static_cast<size_t>(kPartition) ? std::vector<uint8_t>(card.begin() + kPartition, card.end())
                                                         : std::vector<uint8_t>();
}

}  // namespace

// The card's own live exFAT partition scanned whole, on disks of 512- and 4096-byte blocks: the volume found
// where the boot sector that the scan passed over puts it takes that sector's geometry and FAT. A.BIN and B.BIN,
// whose clusters interleave, read along their chains, WHOLE.BIN and FAR.BIN from their first cluster, byte for
// byte, with 4 KiB clusters (whose up-case table takes two clusters) and with 32 KiB clusters. With both boot
// regions gone, the volume takes its cluster size from the folders found where it puts them (DCIM's run, not the
// root directory's run that names DCIM, which a cluster size of half the real one would put there) and its FAT
// from the table found before the heap.
TEST(ExFATWholeCard, FilesReadThroughTheirVolumesBootSector) {
    const struct Row {
        const char* image;
        uint32_t blockSize;
        bool bootRegions;
    } rows[] = {
        {"exfat-card-4k.img", 512, true},
        {"exfat-card-32k.img", 512, true},
        {"exfat-card-4k.img", 4096, true},
        {"exfat-card-32k.img", 512, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.image << ", blocks of " << row.blockSize << " bytes"
                                        << (row.bootRegions ? "" : ", without its boot regions"));
        QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, row.image);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        ASSERT_GT(bytes.size(), static_cast<size_t>(kPartition));
        if (!row.bootRegions) std::fill_n(bytes.begin() + kPartition, 24 * 512, 0);
        AnalyserScan scan(bytes, fsExFAT, row.blockSize);
        scan.run(scanDeletedFiles);
        const FoundOutcome found = ReadFoundFiles(scan, WrittenFiles(path));
        EXPECT_EQ(found.otherBytes, std::vector<std::string>{}) << "files under their names with other bytes";
        for (const char* name : {"A.BIN", "B.BIN", "WHOLE.BIN", "FAR.BIN"}) EXPECT_EQ(found.exact.count(name), 1u) << name;
    }
}

// The card whose partition was quick-formatted as NTFS, scanned by partition: the NTFS volume is mounted; the
// old exFAT volume, whose boot regions are gone, takes its cluster size and heap from what was found and the FAT
// found before its heap, whose chains agree with its files. A.BIN and B.BIN read along their chains, WHOLE.BIN
// from its first cluster. FAR.BIN runs into the NTFS volume's MFT: it is saved up to the first cluster that the
// NTFS volume marks in use ($Bitmap as The Sleuth Kit reads it) and named as not saved whole, in words that say
// where its data ends.
TEST(ExFATWholeCard, TheOldVolumeOfAPartitionFormattedAsNtfs) {
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-card-ntfs.img");
    QV_REQUIRE_FS_FIXTURE(before, kExFATFixtures, "exfat-card-4k.img");
    const std::vector<uint8_t> partition = PartitionBytes(ReadFileBytes(path));
    ASSERT_FALSE(partition.empty());
    // The NTFS volume's clusters (4 KiB) in use.
    TempDir dir;
    const std::string ntfs = dir.file("ntfs.img");
    WriteFileBytes(ntfs, partition);
    std::string bitmap;
    ASSERT_EQ(RunProgram({"icat", "-f", "ntfs", ntfs, "6"}, &bitmap, false), 0);
    auto ntfsUses = [&](int64_t ofs) {
        const int64_t cluster = ofs / 4096;
        return static_cast<size_t>(cluster / 8) < bitmap.size() && (bitmap[static_cast<size_t>(cluster / 8)] >> (cluster % 8) & 1) != 0;
    };
    // FAR.BIN as the card held it before the NTFS format.
    ExFATImage card(PartitionBytes(ReadFileBytes(before)));
    ASSERT_TRUE(card.mount());
    const std::string far = ReadItemData(FindItem(card.root(), "DCIM/FAR.BIN"));
    ASSERT_EQ(far.size(), 1600000u);

    AnalyserScan scan(partition, fsExFAT);
    scan.run(scanDeletedFiles);
    const FoundOutcome found = ReadFoundFiles(scan, WrittenFiles(path));
    EXPECT_EQ(found.otherBytes, std::vector<std::string>{}) << "files under their names with other bytes";
    for (const char* name : {"A.BIN", "B.BIN", "WHOLE.BIN"}) EXPECT_EQ(found.exact.count(name), 1u) << name;

    TVolumeItem* item = FoundFile(scan, "FAR.BIN");
    ASSERT_NE(item, nullptr);
    const int64_t start = item->getFirstDataBlock() * 512;
    int64_t end = start;
    while (end < start + 1600000 && !ntfsUses(end)) end = (end / 4096 + 1) * 4096;
    const int64_t readable = std::min<int64_t>(end, start + 1600000) - start;
    ASSERT_GT(readable, 0);
    ASSERT_LT(readable, 1600000) << "FAR.BIN lies wholly in clusters the NTFS volume leaves free";
    const SavedItem saved = SaveAlone(item);
    EXPECT_EQ(saved.bytes.size(), static_cast<size_t>(readable));
    EXPECT_TRUE(saved.bytes == far.substr(0, static_cast<size_t>(readable))) << "bytes that are not FAR.BIN's";
    ASSERT_EQ(saved.notWhole.size(), 1u);
    EXPECT_NE(saved.notWhole[0].find("a volume in use holds the next byte"), std::string::npos) << saved.notWhole[0];
}

// The exFAT cards with a partition table scanned whole for deleted files and by partition: each partition that
// mounts (exFAT, or the NTFS formatted over one) is read by the whole-disk scan as its own scan reads it, the same
// live files by volume with the same bytes, and those are bytes the fixture script wrote (on a card formatted again
// also the old card's files; FAR.BIN of the card formatted as NTFS runs into its MFT and is cut alike in both).
TEST(ExFATWholeCard, AWholeDiskReadsEachPartitionAsItsScan) {
    const struct Row {
        const char* image;
        bool writtenAreLive;
        std::set<std::string> cut;
    } rows[] = {
        {"exfat-card-4k.img", true, {}},
        {"exfat-card-32k.img", true, {}},
        {"exfat-card-reformat.img", false, {}},
        {"exfat-card-ntfs.img", false, {"DCIM/FAR.BIN"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, row.image);
        WholeDiskCheck check;
        check.types = 1u << fsExFAT;
        check.written = ReadWrittenFiles(path + ".written", kPartition / 512);
        check.writtenAreLive = row.writtenAreLive;
        check.cut = row.cut;
        ExpectWholeDiskReadsPartitionsAsTheirScans(ReadFileBytes(path), check);
    }
}
