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
// holds the old folders where the new volume puts them: those read through it. On the card whose SUB was made
// last, the run nearest behind OLD's is OLD2's: the heap that pairing gives would put PIC.BIN's clusters over
// OLD's entries, so SUB's own run places the heap.
TEST(ExFATReformattedCard, OldFilesReadThroughTheirOwnGeometryOrNotAtAll) {
    const struct Row {
        const char* image;
        std::vector<std::string> exact;       // read byte for byte
        std::vector<std::string> unreadable;  // listed, not read
    } rows[] = {
        {"exfat-reformat.img", {"DATA.BIN", "S.BIN", "PIC.BIN"}, {}},
        {"exfat-reformat-nosub.img", {}, {"DATA.BIN", "PIC.BIN"}},
        {"exfat-reformat-same.img", {"DATA.BIN", "S.BIN"}, {}},
        {"exfat-reformat-late.img", {"DATA.BIN", "S.BIN", "PIC.BIN"}, {}},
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
