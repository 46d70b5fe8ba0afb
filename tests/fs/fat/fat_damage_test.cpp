// FAT images with a fault of their own: a full root region, 128 KiB clusters, looping chains, folders that name
// an ancestor's cluster, chains that step outside the volume, files in the last clusters, long names whose
// checksum does not fit. Each listing and read must end and show what the volume really holds.

#include <gtest/gtest.h>

#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_table.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/item_lookup.h"

namespace {

// The names of a folder's children, loaded on demand.
std::vector<std::string> ChildNames(TVolumeItem* folder) {
    // Children are loaded only when none are held yet, so a folder that really is empty calls
    // addChildren again on each call; the names come back in the folder's own order.
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) names.push_back(folder->getChild(i, true)->name);
    return names;
}

// The byte offset of FAT entry c in the first FAT of a mounted image.
size_t FatEntryOffset(FatImage& image, uint32_t c) {
    const TFAT& fat = *image.volume->fat;
    // fatEntryPosition gives entry c's place inside the FAT for its type, and adding fatOfs turns
    // that into an offset the tests pass straight to Put16 and Get16 on the image bytes.
    return static_cast<size_t>(fat.fatOfs + static_cast<int64_t>(fatEntryPosition(fat.fatType, c)));
}

}  // namespace

TEST(FatDamage, AFullRootRegionEndsWhereTheDataAreaBegins) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "rootfull.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    const std::vector<std::string> names = ChildNames(image.root());
    // The full root region holds exactly 16 entries, and the listing stops where the region ends,
    // so INSIDE.TXT, which lies past that end, must not appear.
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "INSIDE.TXT"), 0);
    OracleSet oracle;
    // The fls listing of the same image is the reference for the whole tree, not just the root.
    ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat"}));
    EXPECT_EQ(ItemFileSet(image.root()), oracle);
}

TEST(FatDamage, ClustersOf128KiB) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "big12.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    OracleSet oracle;
    ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat"}));
    EXPECT_EQ(ItemFileSet(image.root()), oracle);
    auto* folder = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "Folder"));
    auto* file = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "Folder/Big file.bin"));
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(file, nullptr);
    // Only the two dot entries are read: one disk block, not a whole 128 KiB cluster.
    image.disk->resetCounters();
    // The value starts at 99 so the check can see that the call wrote 0, the cluster a dot-dot
    // entry gives for a parent that is the root.
    uint32_t parent = 99;
    EXPECT_TRUE(image.volume->isDirAtClus(folder->dataCluster, parent));
    EXPECT_EQ(parent, 0u);
    EXPECT_LE(image.disk->calls().blocksRead, 1);
    // A file's first cluster holds no dot entries, so it is not taken for a folder.
    EXPECT_FALSE(image.volume->isDirAtClus(file->dataCluster, parent));
}

TEST(FatDamage, LoopingDirectoryChainsEnd) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat16.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    uint32_t many, docs;
    std::vector<std::string> expected;
    {
        FatImage image(bytes);
        ASSERT_TRUE(image.mount());
        many = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "MANY"))->dataCluster;
        docs = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "Docs"))->dataCluster;
        expected = ChildNames(FindItem(image.root(), "MANY"));
        ASSERT_EQ(expected.size(), 131u);
    }
    struct Row {
        const char* what;
        bool twoClusterLoop;
    };
    for (const Row& row : {Row{"MANY's second cluster links back to its first", false},
                           Row{"MANY's second cluster links to Docs, which links back to MANY", true}}) {
        std::vector<uint8_t> patched = bytes;
        // The probe mounts the unpatched bytes so the chain can be followed. Entry offsets are the
        // same in the patched copy, so the writes land on the right entries.
        FatImage probe(bytes);
        ASSERT_TRUE(probe.mount());
        // The FAT entry of MANY's first cluster names its second cluster.
        const uint32_t second = static_cast<uint32_t>(probe.volume->fat->getEntry(many));
        if (!row.twoClusterLoop) {
            // FAT16 entries are 16 bits, so one Put16 replaces the whole link.
            Put16(patched, FatEntryOffset(probe, second), static_cast<uint16_t>(many));
        } else {
            Put16(patched, FatEntryOffset(probe, second), static_cast<uint16_t>(docs));
            Put16(patched, FatEntryOffset(probe, docs), static_cast<uint16_t>(many));
        }
        FatImage image(patched);
        ASSERT_TRUE(image.mount());
        const std::vector<std::string> names = ChildNames(FindItem(image.root(), "MANY"));
        // Each cluster of the chain is read once.
        EXPECT_EQ(std::count(names.begin(), names.end(), "F001.TXT"), 1) << row.what;
        EXPECT_EQ(std::count(names.begin(), names.end(), "F064.TXT"), 1) << row.what;
        // The bound leaves room for the names in Docs's cluster, which the two-cluster loop chains
        // into MANY, but not for clusters read again and again.
        EXPECT_LE(names.size(), expected.size() + 64) << row.what;
    }
}

TEST(FatDamage, AFolderNamingAnAncestorsClusterListsNothing) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    uint32_t docs;
    OracleSet before;
    {
        FatImage image(bytes);
        ASSERT_TRUE(image.mount());
        docs = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "Docs"))->dataCluster;
        // This is the clean file set; after the patch it must match except for the three entries
        // changed below.
        before = ItemFileSet(image.root());
    }
    // Docs/Sub/NOTES.TXT becomes a folder that names Docs's cluster, Docs/EMPTY.TXT one that names its own
    // folder's cluster, README.TXT one without any cluster.
    const int64_t notes = FindShortEntry(bytes, "NOTES   TXT");
    const int64_t empty = FindShortEntry(bytes, "EMPTY   TXT");
    const int64_t readme = FindShortEntry(bytes, "README  TXT");
    ASSERT_GT(notes, 0);
    ASSERT_GT(empty, 0);
    ASSERT_GT(readme, 0);
    for (int64_t at : {notes, empty, readme}) {
        // Offset 0x0B is the attribute byte, and 0x10 marks a folder. The size at 0x1C is zeroed
        // so the entry is not turned away for having a size, as the last test shows happens.
        Put8(bytes, static_cast<size_t>(at) + 0x0B, 0x10);
        Put32(bytes, static_cast<size_t>(at) + 0x1C, 0);
    }
    // Offset 0x1A holds the first cluster. On FAT12 the low 16 bits are the whole cluster number.
    Put16(bytes, static_cast<size_t>(notes) + 0x1A, static_cast<uint16_t>(docs));
    Put16(bytes, static_cast<size_t>(empty) + 0x1A, static_cast<uint16_t>(docs));
    Put16(bytes, static_cast<size_t>(readme) + 0x1A, 0);
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    for (const char* folder : {"Docs/Sub/NOTES.TXT", "Docs/EMPTY.TXT", "README.TXT"}) {
        TVolumeItem* item = FindItem(image.root(), folder);
        ASSERT_NE(item, nullptr) << folder;
        ASSERT_TRUE(item->isContainer()) << folder;
        // None of the three may list children: NOTES.TXT and EMPTY.TXT name Docs's cluster, an
        // ancestor's, and README.TXT names cluster 0.
        EXPECT_TRUE(ChildNames(item).empty()) << folder;
    }
    OracleSet after = ItemFileSet(image.root());
    for (const char* gone : {"Docs/Sub/NOTES.TXT", "Docs/EMPTY.TXT", "README.TXT"})
        std::erase_if(before, [&](const OracleFile& r) { return r.path == gone; });
    EXPECT_EQ(after, before);
}

TEST(FatDamage, ChainStepsOutsideTheVolumeEndTheChain) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage probe(bytes);
    ASSERT_TRUE(probe.mount());
    auto* letter = dynamic_cast<TFATVolumeItem*>(FindItem(probe.root(), "Docs/A letter to the bank.txt"));
    ASSERT_NE(letter, nullptr);
    const uint32_t first = letter->dataCluster;
    // Clusters are numbered from 2, so countOfClusters + 1 is the last one and this value is the
    // first past the volume.
    const uint32_t beyond = probe.volume->countOfClusters + 2;
    for (uint32_t link : {1u, beyond, 0xFF0u}) {
        std::vector<uint8_t> patched = bytes;
        // FAT12: patch the 12 bits of entry first.
        const size_t at = FatEntryOffset(probe, first);
        uint16_t word = Get16(patched, at);
        // FAT12 packs two 12-bit entries into three bytes. An odd entry fills the top 12 bits of
        // its 16-bit word and an even one the low 12, and the other entry's 4 bits are kept. For
        // example, with first = 5 the low nibble stays and link << 4 fills the rest.
        word = (first & 1) ? static_cast<uint16_t>((word & 0x000F) | link << 4) : static_cast<uint16_t>((word & 0xF000) | link);
        Put16(patched, at, word);
        FatImage image(patched);
        ASSERT_TRUE(image.mount());
        TVolumeItem* item = FindItem(image.root(), "Docs/A letter to the bank.txt");
        ASSERT_NE(item, nullptr);
        std::vector<uint8_t> buf(4096);
        // The first cluster still reads, but a read at 4096 gets nothing: the bad link ends the
        // chain after that cluster.
        EXPECT_EQ(item->readFileAt(buf.data(), 100, 0), 100) << link;
        EXPECT_EQ(item->readFileAt(buf.data(), 100, 4096), 0) << link;
    }
    // A first cluster of 0 or 1 reads nothing (not the FATs or the root region).
    for (uint32_t c : {0u, 1u}) {
        // The probe's own item is changed in place and read without mounting again.
        letter->dataCluster = c;
        std::vector<uint8_t> buf(100);
        EXPECT_EQ(letter->readFileAt(buf.data(), 100, 0), 0) << c;
    }
}

TEST(FatDamage, FilesInTheLastTwoClustersAreListed) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage probe(bytes);
    ASSERT_TRUE(probe.mount());
    auto* readme = dynamic_cast<TFATVolumeItem*>(FindItem(probe.root(), "README.TXT"));
    ASSERT_NE(readme, nullptr);
    const std::string data = ReadItemData(readme);
    // This is the highest cluster number the volume has.
    const uint32_t last = probe.volume->countOfClusters + 1;
    for (uint32_t c : {last - 1, last}) {
        // Move README.TXT's one cluster to c.
        std::vector<uint8_t> patched = bytes;
        const int64_t entry = FindShortEntry(patched, "README  TXT");
        Put16(patched, static_cast<size_t>(entry) + 0x1A, static_cast<uint16_t>(c));
        const size_t at = FatEntryOffset(probe, c);
        uint16_t word = Get16(patched, at);
        // Every bit of c's 12-bit entry is set, marking the end of a chain, while the neighbouring
        // entry's 4 bits are kept, as in the packing above.
        word = (c & 1) ? static_cast<uint16_t>((word & 0x000F) | 0xFFF0) : static_cast<uint16_t>(word | 0x0FFF);
        Put16(patched, at, word);
        // README.TXT's bytes are copied to c's place in the data area, so this relies on its data
        // fitting in one cluster.
        std::copy(data.begin(), data.end(), patched.begin() + probe.volume->clusterOffset(c));
        FatImage image(patched);
        ASSERT_TRUE(image.mount());
        TVolumeItem* moved = FindItem(image.root(), "README.TXT");
        ASSERT_NE(moved, nullptr) << c;
        EXPECT_TRUE(ReadItemData(moved) == data) << c;
        // The last clusters must count as in use for the allocation check too, not only for the
        // listing.
        EXPECT_TRUE(image.volume->isAllocationBlockUsed(c));
    }
}

TEST(FatDamage, LongNamesWhoseChecksumDoesNotFit) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // The long-name entries stand right before their short entry; each repeats the checksum.
    const int64_t letter = FindShortEntry(bytes, "ALETTE~1TXT");
    const int64_t holiday = FindShortEntry(bytes, "\xE5" "ELETE~1JPG");
    ASSERT_GT(letter, 0);
    ASSERT_GT(holiday, 0);
    // A leading 0xE5 byte marks a deleted short entry. The loop walks back over each entry whose
    // attribute's low nibble is 0x0F, the long-name entries, and flips the checksum byte at 0x0D
    // in every one.
    for (int64_t shortEntry : {letter, holiday})
        for (size_t at = static_cast<size_t>(shortEntry) - 32; (bytes[at + 0x0B] & 0x0F) == 0x0F; at -= 32)
            bytes[at + 0x0D] ^= 0x55;
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    // A live entry falls back on its short name; a deleted one keeps its long name.
    EXPECT_NE(FindItem(image.root(), "Docs/ALETTE~1.TXT"), nullptr);
    EXPECT_EQ(FindItem(image.root(), "Docs/A letter to the bank.txt"), nullptr);
    EXPECT_NE(FindItem(image.root(), "Photos/deleted holiday picture.jpg"), nullptr);
}

TEST(FatDamage, AFolderEntryWithASizeIsNotListed) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const int64_t photos = FindShortEntry(bytes, "PHOTOS     ");
    ASSERT_GT(photos, 0);
    // The Photos folder entry is given a nonzero size, so it is no longer listed. Docs still being
    // found shows that the rest of the root is read.
    Put32(bytes, static_cast<size_t>(photos) + 0x1C, 4096);
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    EXPECT_EQ(FindItem(image.root(), "Photos"), nullptr);
    EXPECT_NE(FindItem(image.root(), "Docs"), nullptr);
}
