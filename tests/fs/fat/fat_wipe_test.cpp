// Wiping deleted FAT items: their directory entries are zeroed on the medium but for their first bytes, and
// nothing else of the image changes; a failed read writes nothing.

#include <gtest/gtest.h>

#include "engine/params.h"
#include "fs/fat/fat_dir_entry.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/item_lookup.h"

namespace {

// The pattern is declared before params so that it is built first and params can take a pointer to
// its 4096 bytes of 0xA5.
struct WipeParams {
    std::vector<uint8_t> pattern = std::vector<uint8_t>(4096, 0xA5);
    TWipeParams params{pattern.data(), static_cast<uint32_t>(pattern.size()), 0};
};

// The offsets at which two images differ.
std::vector<size_t> Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Only the shared length is compared, so bytes past the end of the shorter image are never
    // reported; the wiped images here keep the original size.
    std::vector<size_t> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

}  // namespace

TEST(FatWipe, DeletedFileEntriesInAFoldersThirdCluster) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat16.img");
    const std::vector<uint8_t> original = ReadFileBytes(path);
    FatImage image(original);
    ASSERT_TRUE(image.mount());
    auto* item = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "MANY/wiped later file.txt"));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isDeleted());
    auto* many = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "MANY"));
    const int64_t entry = item->getEntryDiskOffset();
    // This is the offset two clusters past the start of MANY's first cluster. An entry at or
    // beyond it shows the wipe reaching a folder's later clusters.
    const int64_t third = image.volume->clusterOffset(many->dataCluster) + 2 * image.volume->clusterSize();
    ASSERT_GE(entry, third) << "the entry is to lie in MANY's third cluster";

    WipeParams wipe;
    int itemsDone = 0;
    // The callback counts each finished item. For one deleted file it is expected to run once,
    // matching itemsProcessed.
    wipe.params.onItemDone = [&](TBaseObject*, TGeneralParams*) { ++itemsDone; };
    EXPECT_EQ(item->wipe(&wipe.params), 0);
    EXPECT_EQ(wipe.params.wipeError, 0);
    EXPECT_TRUE(item->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(wipe.params.itemsProcessed, 1u);
    EXPECT_EQ(itemsDone, 1);

    // The short entry and its two long-name entries, 31 bytes each behind the deleted mark.
    const std::vector<uint8_t>& wiped = image.disk->bytes();
    std::vector<size_t> expected;
    // The loop visits the two long-name entries 64 and 32 bytes ahead and then the short entry.
    // Only originally non-zero bytes 1 to 31 are expected to differ, since the wipe zeroes them
    // and a zero byte stays unchanged.
    for (int64_t e = entry - 64; e <= entry; e += 32) {
        EXPECT_EQ(wiped[static_cast<size_t>(e)], 0xE5);
        for (int64_t i = 1; i < 32; ++i)
            if (original[static_cast<size_t>(e + i)] != 0) expected.push_back(static_cast<size_t>(e + i));
    }
    // Exact equality, in ascending offset order, also proves that no byte outside these three
    // entries was written.
    EXPECT_EQ(Differences(original, wiped), expected);

    TempDir dir;
    // The wiped bytes are written to a file so that The Sleuth Kit can list the image again.
    WriteFileBytes(dir.file("wiped.img"), wiped);
    OracleSet oracle;
    ASSERT_TRUE(TskFileSet(dir.file("wiped.img"), oracle, {.fsType = "fat"}));
    for (const OracleFile& f : oracle) EXPECT_EQ(f.path.find("wiped later"), std::string::npos) << f.path;
    EXPECT_FALSE(oracle.empty());
}

TEST(FatWipe, DeletedFolderWithItsChildren) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    const std::vector<uint8_t> original = ReadFileBytes(path);
    FatImage image(original);
    ASSERT_TRUE(image.mount());
    TVolumeItem* trash = FindItem(image.root(), "Trash");
    ASSERT_NE(trash, nullptr);
    WipeParams wipe;
    EXPECT_EQ(trash->wipe(&wipe.params), 0);
    // Wiping the folder leaves it with no children in the tree.
    EXPECT_EQ(trash->getChildCount(true), 0);
    // Trash, T1.BIN, Inner and "thrown away.bin": every changed byte lies in one of their entries.
    FatImage after(image.disk->bytes());
    ASSERT_TRUE(after.mount());
    EXPECT_EQ(FindItem(after.root(), "Trash"), nullptr);
    // The four items are the folder, its subfolder and their two files.
    EXPECT_EQ(wipe.params.itemsProcessed, 4u);
    // Entries are 32 bytes long and aligned, so an offset that is a multiple of 32 is an entry's
    // first byte. That byte keeps its deleted mark, so no such offset may differ.
    for (size_t at : Differences(original, image.disk->bytes())) EXPECT_NE(at % 32, 0u) << at;
}

TEST(FatWipe, NothingIsWrittenWhenTheEntriesCannotBeRead) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    TVolumeItem* gone = FindItem(image.root(), "Docs/_ONE.TXT");
    ASSERT_NE(gone, nullptr);
    const int64_t block = gone->getEntryDiskOffset() / 512;
    // The entry's own block and one block on each side fail to read.
    image.disk->failBlocks(block - 1, block + 1);
    // Counters are reset after mount so that only writes made by the wipe are counted.
    image.disk->resetCounters();
    WipeParams wipe;
    EXPECT_EQ(gone->wipe(&wipe.params), TVolumeItem::WipeNotDone);
    EXPECT_EQ(image.disk->calls().writes, 0);
    EXPECT_FALSE(gone->hasFlag(TVolumeItem::WIPED));
}

TEST(FatWipe, AStoppedWipeDoesNothing) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    TVolumeItem* gone = FindItem(image.root(), "Docs/_ONE.TXT");
    ASSERT_NE(gone, nullptr);
    image.disk->resetCounters();
    WipeParams wipe;
    wipe.params.cancelOperation = true;
    // A cancelled wipe returns 21, not 0, and writes nothing.
    EXPECT_EQ(gone->wipe(&wipe.params), 21);
    EXPECT_EQ(image.disk->calls().writes, 0);
}
