// Cards reformatted and used again, scanned for deleted files with every block read and with the blocks in use
// passed over: the entries of the old volume that the scan finds are read through the geometry they were
// written with, or not at all, never through the new volume's or a guessed one. Every file found is compared
// with the bytes the fixture script wrote (IMAGE.written: path, size and SHA-256 of every file of both volumes).

#include <gtest/gtest.h>

#include <map>

#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/volume_item.h"
#include "fs/exfat/exfat_volume.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

// The card of 32 KiB clusters reformatted with 4 KiB clusters: OLD names SUB, whose entries were found, so the
// old volume is rebuilt with its own cluster size and heap, and the three old files read byte for byte.
// Without SUB (removed before the reformat) nothing anchors the old geometry: the old files are listed with
// their sizes, read nothing, and the save reports them as not read. A card reformatted with its own cluster size
// holds the old folders where the new volume puts them: those read through it; where every block is read, the
// new volume's folders are found, OLD, SUB and OLD2 lie outside them and form the old volume, which the new
// volume's geometry places (SUB fits it), so PIC.BIN reads too. On the card whose SUB was made last, the run
// nearest behind OLD's is OLD2's: the heap that pairing gives would put PIC.BIN's clusters over OLD's entries, so
// SUB's own run places the heap. On the card whose files went into a hole in front of the folders, OLD's, OLD2's
// and SUB's runs lie side by side: SUB paired with OLD2's run gives a heap one cluster before the one SUB's own
// run gives, nothing found tells the two apart, and nothing is read; reformatted with its own cluster size, the
// new volume's geometry is the one of the two that SUB's own run gives, and that confirms it where every block is
// read. On the card whose folders were made before its files, OLD's, SUB's and OLD2's runs lie side by side too,
// but the files lie right behind them: a heap one cluster before the one SUB's own run gives would put DATA.BIN on
// OLD2's run, so the runs were made one behind the other and SUB's is the one nearest behind OLD's.
TEST(ExFATReformattedCard, OldFilesReadThroughTheirOwnGeometryOrNotAtAll) {
    const struct Row {
        const char* image;
        std::vector<std::string> exact;       // read byte for byte
        std::vector<std::string> unreadable;  // listed, not read
        std::vector<std::string> exactWhereEveryBlockIsRead = {};
    } rows[] = {
        {"exfat-reformat.img", {"DATA.BIN", "S.BIN", "PIC.BIN"}, {}},
        {"exfat-reformat-nosub.img", {}, {"DATA.BIN", "PIC.BIN"}},
        {"exfat-reformat-same.img", {"DATA.BIN", "S.BIN"}, {}, {"PIC.BIN"}},
        {"exfat-reformat-late.img", {"DATA.BIN", "S.BIN", "PIC.BIN"}, {}},
        {"exfat-reformat-hole.img", {}, {"DATA.BIN", "S.BIN", "PIC.BIN"}},
        {"exfat-reformat-hole-same.img", {"DATA.BIN", "S.BIN"}, {}, {"PIC.BIN"}},
        {"exfat-reformat-dirs.img", {"DATA.BIN", "S.BIN", "PIC.BIN"}, {}},
    };
    for (const Row& row : rows) {
        QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, row.image);
        const auto written = WrittenFiles(path);
        ASSERT_EQ(written.size(), 115u) << path << ".written";
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        for (int32_t mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << row.image << ", used-block mode " << mode);
            AnalyserScan scan(bytes, fsExFAT);
            scan.run(scanDeletedFiles, mode);
            const FoundOutcome found = ReadFoundFiles(scan, written);
            EXPECT_EQ(found.otherBytes, std::vector<std::string>{}) << "files under their names with other bytes";
            for (const std::string& name : row.exact) EXPECT_EQ(found.exact.count(name), 1u) << name;
            if (mode == 1) {
                for (const std::string& name : row.exactWhereEveryBlockIsRead) EXPECT_EQ(found.exact.count(name), 1u) << name;
            }
            for (const std::string& name : row.unreadable) EXPECT_GE(found.unreadable.count(name), 1u) << name;
        }
    }
}

// A file of a volume whose geometry is not known is saved as not read: the save's report says so, and the file
// written holds none of the bytes that a guessed geometry would give.
TEST(ExFATReformattedCard, AFileOfAnUnplacedVolumeIsSavedAsNotRead) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-reformat-nosub.img");
    AnalyserScan scan(ReadFileBytes(path), fsExFAT);
    scan.run(scanDeletedFiles, 0);
    TVolumeItem* data = nullptr;
    for (TVolumeItem* item : FoundFiles(scan))
        if (item->name == "DATA.BIN") data = item;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getItemSize(), 100000);
    EXPECT_NE(data->getModificationTime(), 0u);
    TempDir dest;
    std::vector<uint8_t> buffer(65536);
    TSaveParams params(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
    params.destPath = dest.path();
    EXPECT_TRUE(saveItem(data, &params, ""));
    EXPECT_EQ(params.errorCount, 1);
    ASSERT_EQ(params.failedFiles.size(), 1u);
    EXPECT_NE(params.failedFiles[0].find("DATA.BIN ("), std::string::npos) << params.failedFiles[0];
    EXPECT_NE(params.failedFiles[0].find("could not be read"), std::string::npos) << params.failedFiles[0];
    EXPECT_TRUE(ReadFileBytes(dest.file("DATA.BIN")).empty());
}

// The old card's folder SUB and file DATA.BIN on a volume with the old card's geometry: they list and read while
// the geometry counts as known; once it does not, the folder lists nothing from its clusters, the file reads
// nothing and names no data block, whatever the volume's fields say.
TEST(ExFATReformattedCard, AVolumeOfUnknownGeometryReadsNothingThroughItsClusters) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-reformat.img");
    const auto written = WrittenFiles(path);
    for (bool known : {true, false}) {
        SCOPED_TRACE(known ? "geometry known" : "geometry not known");
        ExFATImage card(ReadFileBytes(path));
        TExFATSuperBlock& sb = *card.volume->superBlock;
        ASSERT_TRUE(sb.setClusterSize(32768));
        sb.clusterBlockStart = (2 << 20) / 512;
        sb.clusterCount = (64 << 20) / 32768;
        sb.fatCount = 0;
        card.volume->geometryKnown = known;
        TExFATVolumeItem sub("SUB", true, 32768, 40, card.volume.get());
        TExFATVolumeItem data("DATA.BIN", false, 100000, 41, card.volume.get());
        sub.flags |= TVolumeItem::EXFAT_CONTIGUOUS;
        data.flags |= TVolumeItem::EXFAT_CONTIGUOUS;
        sub.addChildren(0);
        const std::string bytes = ReadItemData(&data);
        if (known) {
            ASSERT_EQ(sub.getChildCount(true), 1);
            EXPECT_EQ(sub.getChild(0, true)->name, "S.BIN");
            EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), written.at("DATA.BIN").sha256);
            EXPECT_GT(data.getFirstDataBlock(), 0);
        } else {
            EXPECT_EQ(sub.getChildCount(true), 0);
            EXPECT_TRUE(bytes.empty());
            uint8_t buffer[512];
            EXPECT_EQ(data.readFileAt(buffer, sizeof buffer, 0), 0);
            EXPECT_EQ(data.getFirstDataBlock(), 0);
        }
    }
}

// An MBR card of 4 KiB clusters whose partition was reformatted with 32 KiB clusters and given notes, two of them
// deleted again: the old files lie in clusters of the new volume. Scanned by partition (the new volume mounted)
// with every block read and with the blocks in use passed over, and as a whole disk (the new volume found by its
// boot sector, or by the copy in its backup boot region once the boot sector is gone), each old file found is
// saved as the bytes written to it up to the first cluster that the new volume marks in use, and named as not
// saved whole in words that say so (one whose first cluster the new volume holds as overwritten). DATA.BIN and S.BIN begin in clusters of the deleted notes, PIC.BIN in one of a live note.
TEST(ExFATReformattedCard, AnOldFileEndsAtTheFirstClusterTheNewVolumeHolds) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-card-reformat.img");
    constexpr int64_t kPartition = 1 << 20;  // where the script puts the card's partition
    const std::vector<uint8_t> card = ReadFileBytes(path);
    ASSERT_GT(card.size(), static_cast<size_t>(kPartition));
    const std::vector<uint8_t> partition(card.begin() + kPartition, card.end());
    std::vector<uint8_t> withoutBootSector = card;
    std::fill_n(withoutBootSector.begin() + kPartition, 512, 0);
    // The old files' bytes, in the order written (IMAGE.old holds them one after the other).
    const auto written = WrittenFiles(path);
    const std::vector<uint8_t> oldBytes = ReadFileBytes(path + ".old");
    std::map<std::string, std::string> old;
    size_t at = 0;
    for (const char* name : {"DATA.BIN", "S.BIN", "PIC.BIN"}) {
        const auto size = static_cast<size_t>(written.at(name).size);
        ASSERT_LE(at + size, oldBytes.size());
        old[name].assign(oldBytes.begin() + static_cast<std::ptrdiff_t>(at), oldBytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    // The new volume as mounted: the clusters it marks in use.
    ExFATImage fresh(partition);
    ASSERT_TRUE(fresh.mount());
    TExFATVolume& now = *fresh.volume;
    const int64_t cs = now.clusterSize(), heap = now.clusterDiskOffset(2);

    const struct Row {
        const char* what;
        const std::vector<uint8_t>& bytes;
        int64_t partitionOfs;
        int32_t mode;
        std::vector<std::string> found;  // the old files the scan must find
    } rows[] = {
        {"by partition, every block read", partition, 0, 1, {"DATA.BIN", "S.BIN", "PIC.BIN"}},
        // PIC.BIN's entries lie in a cluster in use: passed over.
        {"by partition, the blocks in use passed over", partition, 0, 0, {"DATA.BIN", "S.BIN"}},
        {"the whole card", card, kPartition, 1, {"DATA.BIN", "S.BIN", "PIC.BIN"}},
        {"the whole card without the partition's boot sector", withoutBootSector, kPartition, 1, {"DATA.BIN", "S.BIN", "PIC.BIN"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AnalyserScan scan(row.bytes, fsExFAT);
        scan.run(scanDeletedFiles, row.mode);
        for (const std::string& name : row.found) {
            SCOPED_TRACE(name);
            TVolumeItem* item = FoundFile(scan, name);
            ASSERT_NE(item, nullptr);
            // Its bytes up to the first cluster of the new volume in use (the old files' clusters follow each
            // other).
            const int64_t start = item->getFirstDataBlock() * 512 - row.partitionOfs;
            ASSERT_GE(start, heap);
            const int64_t size = written.at(name).size;
            int64_t end = start;
            while (end < start + size && !now.isClusterInUse((end - heap) / cs + 2)) end = heap + ((end - heap) / cs + 1) * cs;
            const int64_t readable = std::min(end, start + size) - start;
            ASSERT_LT(readable, size) << "the old file lies wholly in free clusters of the new volume";
            if (name != "PIC.BIN") {
                EXPECT_GT(readable, 0) << "the old file begins in a free cluster of the new volume";
            }
            const SavedItem saved = SaveAlone(item);
            EXPECT_TRUE(saved.saved);
            EXPECT_EQ(saved.bytes.size(), static_cast<size_t>(readable));
            EXPECT_TRUE(saved.bytes == old[name].substr(0, static_cast<size_t>(readable))) << "bytes that are not the file's";
            // Nothing failed to read: the save says where the data ends.
            ASSERT_EQ(saved.notWhole.size(), 1u);
            EXPECT_NE(saved.notWhole[0].find(readable > 0 ? "a volume in use holds the next byte" : "another file holds its first byte"),
                      std::string::npos)
                << saved.notWhole[0];
        }
    }
}
