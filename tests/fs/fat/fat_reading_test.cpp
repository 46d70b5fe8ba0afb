// Reading FAT files: deleted data around live files, FAT32 entries whose high cluster word was cleared,
// reads in odd pieces, the disk offsets of directory entries, what a read tells about a deleted file's data
// (overwritten from its first byte, or read by a guess that may hold other files' bytes), and sizes that pass a
// file's readable end.

#include <gtest/gtest.h>

#include "engine/item_save.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_table.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/saved_file.h"

namespace {

std::string Source(const std::string& name) {
    const std::vector<uint8_t> b = ReadFileBytes(FsFixturePath("fat", "src/" + name));
    return std::string(b.begin(), b.end());
}

// The item's data read in pieces of the given size.
std::string ReadInPieces(TVolumeItem* item, int32_t piece) {
    std::string data(static_cast<size_t>(item->getItemSize()), '\0');
    for (int64_t at = 0; at < item->getItemSize(); at += piece) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(piece, item->getItemSize() - at));
        if (item->readFileAt(data.data() + at, n, at) != n) return "read failed at " + std::to_string(at);
    }
    return data;
}

}  // namespace

TEST(FatReading, DeletedFileWrittenAroundAnOlderLiveOne) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat16.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    TVolumeItem* a = FindItem(image.root(), "Around/_.BIN");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->isDeleted());
    const std::string expected = Source("around");
    // Whole, and in pieces that start inside clusters and right behind the stepped-over run.
    EXPECT_TRUE(ReadItemData(a) == expected);
    for (int32_t piece : {2048, 777, 4096 * 3, 1})
        EXPECT_TRUE(ReadInPieces(a, piece) == expected) << "pieces of " << piece;
    EXPECT_TRUE(image.volume->reverseLookupTable != nullptr);
}

// A live file's clusters never hold a deleted file's bytes, whenever that file was created: O.BIN made newer than
// A.BIN is stepped over as the older one is.
TEST(FatReading, ClustersOfANewerLiveFileAreSteppedOverToo) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat16.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const int64_t o = FindShortEntry(bytes, "O       BIN");
    ASSERT_GT(o, 0);
    Put16(bytes, static_cast<size_t>(o) + 0x10, static_cast<uint16_t>((45 << 9) | (1 << 5) | 1));  // 2025-01-01
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    TVolumeItem* a = FindItem(image.root(), "Around/_.BIN");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(ReadItemData(a) == Source("around"));
}

// Worn cards whose deleted file lies in runs around what is live: GONE.JPG was written into the holes around
// X2.BIN, X2 deleted, LIVE.JPG written 10 s later into X2's hole, GONE.JPG deleted the next day; BIG.BIN was
// written into the holes around the live folders SUB1 and SUB2 (and behind SUB1/F.BIN) and deleted. The mount and
// the deleted-file scan read the deleted file around every cluster a live file or folder holds, as The Sleuth Kit
// does, and the live file as written.
TEST(FatReading, ADeletedFileReadsAroundTheLiveFilesAndFoldersBetweenItsRuns) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    struct Row {
        const char* image;
        const char* deleted;  // its path, and its source
        const char* deletedSource;
        const char* live;
        const char* liveSource;
    };
    const Row rows[] = {
        {"gone16.img", "DCIM/_ONE.JPG", "gone/gone", "DCIM/LIVE.JPG", "gone/live"},
        {"aroundsub16.img", "DCIM/_IG.BIN", "sub/big", "DCIM/SUB1/F.BIN", "sub/f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, "fat", row.image);
        OracleSet oracle;
        ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat"}));
        const auto pick = [&row](const OracleSet& files) {
            OracleSet out;
            for (const OracleFile& f : files)
                if (f.path == row.deleted || f.path == row.live) out.insert(f);
            return out;
        };
        ASSERT_EQ(pick(oracle).size(), 2u);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        FatImage image(bytes);
        ASSERT_TRUE(image.mount());
        EXPECT_EQ(pick(ItemFileSet(image.root())), pick(oracle));
        TVolumeItem* gone = FindItem(image.root(), row.deleted);
        TVolumeItem* live = FindItem(image.root(), row.live);
        ASSERT_NE(gone, nullptr);
        ASSERT_NE(live, nullptr);
        EXPECT_TRUE(gone->isDeleted());
        EXPECT_TRUE(ReadItemData(gone) == Source(row.deletedSource));
        EXPECT_TRUE(ReadItemData(live) == Source(row.liveSource));

        AnalyserScan scan(bytes, fsFAT);
        scan.run(scanDeletedFiles);
        const std::string name = "Block " + std::to_string(image.volume->VolDataOfs / 512);
        TVolume* volume = scan.volumeNamed(name);
        ASSERT_NE(volume, nullptr);
        TVolumeItem* root = volume->rootItem;
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(pick(ItemFileSet(root)), pick(oracle));

    }
}

// An entry that a deletion left unmarked in a deleted folder (T1.BIN of the deleted Trash, its first byte given
// back) lies outside the volume's live tree: the folder lists it as lost, and it reads its own bytes; the live
// files stay live.
TEST(FatReading, AnEntryLeftInADeletedFolderIsLost) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const int64_t t1 = FindShortEntry(bytes, "\xE5" "1      BIN");
    ASSERT_GT(t1, 0);
    Put8(bytes, static_cast<size_t>(t1), 'T');
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    TVolumeItem* trash = FindItem(image.root(), "Trash");
    TVolumeItem* left = FindItem(image.root(), "Trash/T1.BIN");
    TVolumeItem* live = FindItem(image.root(), "Docs/Sub/NOTES.TXT");
    ASSERT_NE(trash, nullptr);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(trash->isDeleted());
    EXPECT_TRUE(left->isLost());
    EXPECT_FALSE(left->isDeleted());
    EXPECT_TRUE(ReadItemData(left) == Source("trash1"));
    EXPECT_FALSE(live->isLost());
    EXPECT_TRUE(ReadItemData(live) == Source("notes"));
}

TEST(FatReading, Fat32EntriesWithAClearedHighWord) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat32-high.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    auto* file = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "High/gone file.dat"));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->hasFlag(TVolumeItem::FAT_HIGHCLUSRECONSTRUCTED));
    EXPECT_GT(file->dataCluster, 0xFFFFu);
    EXPECT_TRUE(ReadItemData(file) == Source("highfile"));

    // The folder's high word is found by probing for a folder whose "." entry names the cluster.
    auto* folder = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "High/Gone"));
    ASSERT_NE(folder, nullptr);
    EXPECT_GT(folder->dataCluster, 0xFFFFu);
    uint32_t parent = 0;
    EXPECT_TRUE(image.volume->isDirAtClus(folder->dataCluster, parent));
    TVolumeItem* sub = FindItem(image.root(), "High/Gone/_UB.DAT");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(ReadItemData(sub) == Source("highsub"));
}

TEST(FatReading, ReadingAFileFrontToBackWalksItsChainOnce) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat32.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    TVolumeItem* filler = FindItem(image.root(), "FILLER.BIN");
    ASSERT_NE(filler, nullptr);
    // 32 MiB in 512-byte clusters, read in pieces of 64 KiB: walking from the first cluster for every piece
    // would read the FAT's 512 sectors about 256 times each; one walk reads each a few times (two-block reads,
    // the run count and the walk both pass it).
    std::vector<uint8_t> piece(65536);
    image.disk->resetCounters();
    for (int64_t at = 0; at < filler->getItemSize(); at += static_cast<int64_t>(piece.size()))
        ASSERT_EQ(filler->readFileAt(piece.data(), static_cast<int32_t>(piece.size()), at), 65536);
    const int64_t dataBlocks = filler->getItemSize() / 512;
    const int64_t fatBlocks = 65536 * 4 / 512;
    EXPECT_LE(image.disk->calls().blocksRead, dataBlocks + 8 * fatBlocks);
}

TEST(FatReading, EntriesRememberTheirDiskOffsetInEveryClusterOfTheirFolder) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat16.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    auto* many = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "MANY"));
    ASSERT_NE(many, nullptr);
    many->addChildren(0);
    ASSERT_EQ(many->getChildCount(true), 131);  // 130 files and one deleted
    const int64_t firstCluster = image.volume->clusterOffset(many->dataCluster);
    int laterPieces = 0;
    for (int32_t i = 0; i < many->getChildCount(true); ++i) {
        TVolumeItem* child = many->getChild(static_cast<uint32_t>(i), true);
        const int64_t at = child->getEntryDiskOffset();
        ASSERT_GT(at, 0);
        const TByteView entry(bytes.data() + at, 32);
        if (!child->isDeleted()) {
            EXPECT_EQ(shortNameToText(entry, true), child->name);
        }
        if (at >= firstCluster + image.volume->clusterSize()) ++laterPieces;
    }
    EXPECT_GT(laterPieces, 0);
}

TEST(FatReading, MetadataOffsetAndFirstBlock) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    FatImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    auto* readme = dynamic_cast<TFATVolumeItem*>(FindItem(image.root(), "README.TXT"));
    ASSERT_NE(readme, nullptr);
    const TFAT& fat = *image.volume->fat;
    EXPECT_EQ(readme->getMetadataDiskOffset(), fat.fatOfs + readme->dataCluster + readme->dataCluster / 2);
    EXPECT_EQ(readme->getFirstDataBlock(), image.volume->clusterOffset(readme->dataCluster) / 512);
    std::string attributes;
    readme->getAttributesText(attributes);
    EXPECT_EQ(attributes, "(32) , Archive");
    readme->attributes = 0x21;
    readme->getAttributesText(attributes);
    EXPECT_EQ(attributes, "(33) , Read only, Archive");
    readme->attributes = 0x0F;
    readme->getAttributesText(attributes);
    EXPECT_EQ(attributes, "(15) , Long filename");
}

// Files whose recorded size passes their readable end. A live movie whose fragmented chain ends long before the
// size its entry was given (0x7FFFFFF0), on FAT12 and FAT32; a deleted file moved to the volume's last 10,242
// clusters (5,243,904 bytes) with a size of 15 MiB, the disk going on behind the volume. A read that reaches the
// readable end gives the bytes before it, and the save writes every byte any read gave, also where that end lies
// inside its chunk of 4 MiB: the chain's bytes (as icat -s reads them, slack included) and the deleted file's bytes
// up to the volume's last cluster; each file is named not saved whole. A folder's read of a piece (the volume's
// readFileAt) still takes it whole or not at all.
TEST(FatReading, ASizePastTheReadableEndSavesEveryByteBeforeIt) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    struct Row {
        const char* image;
        const char* path;  // nullptr: the deleted file of the root, moved to the volume's end
    };
    const Row rows[] = {
        {"used12.img", "DCIM/100CAM/MOVIE.MP4"},
        {"used32.img", "DCIM/100CAM/MOVIE.MP4"},
        {"used32.img", nullptr},
    };
    constexpr uint32_t kPatchedLive = 0x7FFFFFF0;
    constexpr uint32_t kPatchedDeleted = 15u << 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.image) + " " + (row.path != nullptr ? row.path : "deleted at the end"));
        QV_REQUIRE_FS_FIXTURE(path, "fat", row.image);
        // The row's file: by its path, or the one deleted file of the root.
        const auto find = [&row](FatImage& image) -> TVolumeItem* {
            if (row.path != nullptr) return FindItem(image.root(), row.path);
            TVolumeItem* found = nullptr;
            image.root()->addChildren(0);
            for (int32_t i = 0; i < image.root()->getChildCount(true); ++i) {
                TVolumeItem* child = image.root()->getChild(static_cast<uint32_t>(i), true);
                if (child->isDeleted() && !child->isContainer()) found = child;
            }
            return found;
        };
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        std::string expected;
        int64_t entry = 0;
        uint32_t first = 0;
        int64_t cs = 0;
        {
            FatImage probe(bytes);
            ASSERT_TRUE(probe.mount());
            TVolumeItem* item = find(probe);
            ASSERT_NE(item, nullptr);
            entry = item->getEntryDiskOffset();
            ASSERT_GT(entry, 0);
            cs = probe.volume->clusterSize();
            if (row.path != nullptr) {
                ASSERT_TRUE(TskFileBytes(path, row.path, expected, {.fsType = "fat"}, true));
                ASSERT_EQ(expected.size() % static_cast<size_t>(cs), 0u);
                ASSERT_LT(static_cast<int64_t>(expected.size()), item->getSize() + cs);
                first = static_cast<uint32_t>(item->getFirstCluster());
            } else {
                constexpr uint32_t kClusters = 10242;
                first = probe.volume->countOfClusters + 2 - kClusters;
                const std::vector<uint8_t> data = TMemoryDisk::Pattern(7, kClusters * static_cast<size_t>(cs));
                std::copy(data.begin(), data.end(), bytes.begin() + probe.volume->clusterOffset(first));
                expected.assign(data.begin(), data.end());
                Put16(bytes, static_cast<size_t>(entry) + 0x14, static_cast<uint16_t>(first >> 16));
                Put16(bytes, static_cast<size_t>(entry) + 0x1A, static_cast<uint16_t>(first));
                bytes.resize(bytes.size() + (1 << 20), 0xEE);
            }
        }
        Put32(bytes, static_cast<size_t>(entry) + 0x1C, row.path != nullptr ? kPatchedLive : kPatchedDeleted);
        FatImage image(bytes);
        ASSERT_TRUE(image.mount());
        TVolumeItem* item = find(image);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->getFirstCluster(), first);
        ASSERT_EQ(item->getSize(), row.path != nullptr ? kPatchedLive : kPatchedDeleted);

        TempDir dir;
        const SavedFile saved = SaveOneItem(item, dir.path(), 16 << 20);
        EXPECT_TRUE(saved.saved);
        EXPECT_EQ(saved.length, static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(std::string(saved.head.begin(), saved.head.end()) == expected);
        EXPECT_NE(saved.failure.find(SafeSaveName(item->name) + " (written short: the data could not be read whole)"),
                  std::string::npos)
            << saved.failure;

        if (row.path != nullptr) {
            std::vector<uint8_t> piece(expected.size() + cs);
            int64_t got = -1;
            EXPECT_FALSE(image.volume->readFileAt(piece.data(), true, 0, static_cast<int64_t>(piece.size()), 0, first, &got));
            EXPECT_EQ(got, static_cast<int64_t>(expected.size()));
            EXPECT_TRUE(image.volume->readFileAt(piece.data(), true, 0, static_cast<int64_t>(expected.size()), 0, first, &got));
            EXPECT_EQ(got, static_cast<int64_t>(expected.size()));
        }
    }
}

// A card whose freed clusters were written again (reuse16.img): deleted files whose first cluster a live file holds
// now were overwritten from their first byte. DCIM's X.BIN, whose first cluster TMP/Q1.BIN took (and TMP/Q2.BIN the
// next 48), and then, once Q1 was deleted, R...; Q1 itself; the entry that moving DOCS/MOVE.TXT left behind. Each is
// listed with its size, reads nothing, and is saved empty and named among the files not saved whole as overwritten,
// on the mounted card and in the volume a deleted-file scan rebuilds where it lies; the file that holds its first
// cluster reads as written.
TEST(FatReading, ADeletedFileWhoseFirstClusterALiveFileHoldsWasOverwritten) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "reuse16.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    AnalyserScan scan(bytes, fsFAT);
    scan.run(scanDeletedFiles);
    TVolume* volume = scan.volumeNamed("Block " + std::to_string(image.volume->VolDataOfs / 512));
    ASSERT_NE(volume, nullptr);
    TVolumeItem* rebuilt = volume->rootItem;
    ASSERT_NE(rebuilt, nullptr);
    const struct Row {
        const char* deleted;
        int64_t size;
        const char* holder;
        const char* holderSource;
    } rows[] = {
        {"DCIM/_.BIN", 100000, "DCIM/R picture of a long name.BIN", "reuse/r"},
        {"TMP/_1.BIN", 1500, "DCIM/R picture of a long name.BIN", "reuse/r"},
        {"DOCS/_OVE.TXT", 5000, "MOVED/MOVE.TXT", "reuse/move"},
    };
    for (TVolumeItem* root : {static_cast<TVolumeItem*>(image.root()), rebuilt}) {
        SCOPED_TRACE(root == rebuilt ? "the volume a deleted-file scan rebuilds" : "the mounted card");
        for (const Row& row : rows) {
            SCOPED_TRACE(row.deleted);
            TVolumeItem* gone = FindItem(root, row.deleted);
            TVolumeItem* holder = FindItem(root, row.holder);
            ASSERT_NE(gone, nullptr);
            ASSERT_NE(holder, nullptr);
            EXPECT_TRUE(gone->isDeleted());
            EXPECT_EQ(gone->getItemSize(), row.size);
            ASSERT_EQ(gone->getFirstCluster(), holder->getFirstCluster()) << "the script's card";
            uint8_t buffer[4096];
            EXPECT_EQ(gone->readFileAt(buffer, sizeof buffer, 0), 0);
            EXPECT_EQ(gone->getDataShortfall(), TVolumeItem::TDataShortfall::overwritten);
            const SavedItem saved = SaveAlone(gone);
            EXPECT_TRUE(saved.saved);
            EXPECT_TRUE(saved.bytes.empty());
            ASSERT_EQ(saved.notWhole.size(), 1u);
            EXPECT_NE(saved.notWhole[0].find(kOverwritten), std::string::npos) << saved.notWhole[0];
            EXPECT_TRUE(ReadItemData(holder) == Source(row.holderSource));
        }
    }
}

// Files of the card whose freed clusters were written again, mounted and, with its boot sector gone, in the volume
// a deleted-file scan rebuilds from its folders, whose entries not marked deleted are lost and read along the FAT
// found before its data area. A deleted file's chain is gone: read from its first cluster on around the clusters of
// the live files, its bytes are a guess. Where that read steps over a live file (AR/Around..., around L.BIN: its
// bytes are right, but nothing tells) or meets a cluster that another entry names as its first (PD/D..., written
// into P1's hole and behind P3, runs into P2's first cluster; P1, whose one cluster D's entry names too), the file is
// named among the files not saved whole with that reason. A file read through its own chain (KF/Fragmented...,
// around K2.BIN, live on the card and lost in the rebuilt volume) or as one run of free clusters that no other entry
// names (P2, FREE.BIN) is saved with the bytes written and named nowhere.
TEST(FatReading, AFileReadByAGuessThatMayHoldOtherFilesBytesIsNamed) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "reuse16.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage image(bytes);
    ASSERT_TRUE(image.mount());
    std::fill_n(bytes.begin(), 512, 0);
    AnalyserScan scan(bytes, fsFAT);
    scan.run(scanDeletedFiles);
    ASSERT_EQ(scan.rec.volumes.count(), 1u);
    TVolumeItem* rebuilt = scan.rec.volumes.get(0)->rootItem;
    ASSERT_NE(rebuilt, nullptr);
    // The rebuilt volume's file of that name (its folders lie below "OrphanedFolders").
    const auto inRebuilt = [&](const std::string& name) -> TVolumeItem* {
        for (TVolumeItem* item : rebuilt->getItemList(false, true))
            if (item->name == name) return item;
        return nullptr;
    };
    const struct Row {
        bool mounted;
        const char* path;
        bool named;
        const char* source;  // the bytes it must hold, when they are known to be its own
    } rows[] = {
        {true, "AR/Around the live one.BIN", true, "reuse/around"},
        {true, "PD/D file of a long name.BIN", true, nullptr},
        {true, "PD/_1.BIN", true, nullptr},
        {true, "PD/_2.BIN", false, "reuse/p2"},
        {true, "_REE.BIN", false, "reuse/free"},
        {true, "KF/Fragmented around K2.BIN", false, "reuse/frag"},
        {false, "Fragmented around K2.BIN", false, "reuse/frag"},
        {false, "_2.BIN", false, "reuse/p2"},
        {false, "Around the live one.BIN", true, "reuse/around"},
        {false, "D file of a long name.BIN", true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.path << (row.mounted ? " on the mounted card" : " in the rebuilt volume"));
        TVolumeItem* item = row.mounted ? FindItem(image.root(), row.path) : inRebuilt(row.path);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getDataShortfall(),
                  row.named ? TVolumeItem::TDataShortfall::layoutGuessed : TVolumeItem::TDataShortfall::none);
        const SavedItem saved = SaveAlone(item);
        EXPECT_TRUE(saved.saved);
        EXPECT_EQ(saved.bytes.size(), static_cast<size_t>(item->getItemSize()));
        if (row.source != nullptr) {
            EXPECT_TRUE(saved.bytes == Source(row.source)) << "bytes that are not the file's";
        }
        if (row.named) {
            ASSERT_EQ(saved.notWhole.size(), 1u);
            EXPECT_NE(saved.notWhole[0].find(kLayoutGuessed), std::string::npos) << saved.notWhole[0];
        } else {
            EXPECT_EQ(saved.notWhole, std::vector<std::string>{});
        }
    }
}
