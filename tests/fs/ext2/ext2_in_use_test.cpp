// The ext2/3 reader among the volumes in use of a scan: a volume that is not one of them (an old ext3 a card's
// partition was formatted FAT32 over, a lost partition opened under a partition's volume) reads its files only up
// to the first byte a volume in use uses, and a save names such a file as not saved whole; a partition's ext2
// volume found on a disk scanned whole is in use and lists the live files its partition's own scan lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/lost_partition.h"
#include "engine/present_volumes.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ext2/ext2_inode.h"
#include "tests/fs/ext2/ext2_test_support.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/test_env.h"

namespace {

constexpr const char* kInUseWords = "a volume in use holds the next byte";

std::string FileText(const std::string& path) {
    const std::vector<uint8_t> b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// Every file below root (folders loaded as the tree view loads them).
void CollectFiles(TVolumeItem* folder, std::vector<TVolumeItem*>& out) {
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr) continue;
        if (item->isContainer())
            CollectFiles(item, out);
        else
            out.push_back(item);
    }
}

}  // namespace

// A volume that is not in use reads each run of blocks up to the first byte a volume in use uses: c.bin (300000
// bytes of 1 KiB blocks: 12 direct ones, a single and a double indirect tree) over a volume in use that uses one
// block. A data block cuts the file before it, its first block leaves nothing, a pointer block ends the file where
// the blocks it maps begin; a block of another file cuts nothing. The read says where it ended.
TEST(Ext2NotInUse, AFileReadsUpToTheFirstByteAVolumeInUseUses) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-small.img");
    const uint32_t inode = DebugfsInode(path, "/c.bin");
    ASSERT_NE(inode, 0u);
    const int64_t otherFile = DebugfsBmap(path, DebugfsInode(path, "/dir/sub/b.bin"), 0);
    ASSERT_GT(otherFile, 0);
    Ext2Image image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    const std::unique_ptr<TEXT2Inode> raw = image.volume->getInode(inode);
    ASSERT_TRUE(raw);
    const uint32_t indirect = raw->raw.block[12], doubleIndirect = raw->raw.block[13];
    ASSERT_NE(indirect, 0u);
    ASSERT_NE(doubleIndirect, 0u);
    const std::string whole = ReadItemData(FindItem(image.root(), "c.bin"));
    ASSERT_EQ(whole.size(), 300000u);
    using Shortfall = TVolumeItem::TDataShortfall;
    struct Row {
        const char* what;
        int64_t usedBlock;  // -1: none
        size_t bytes;
        Shortfall shortfall;
    } rows[] = {
        {"nothing of it used", -1, 300000, Shortfall::none},
        {"a block of another file", otherFile, 300000, Shortfall::none},
        {"its first block", DebugfsBmap(path, inode, 0), 0, Shortfall::overwritten},
        {"its sixth block", DebugfsBmap(path, inode, 5), 5 * 1024, Shortfall::endsAtDataInUse},
        {"a block the single indirect tree maps", DebugfsBmap(path, inode, 40), 40 * 1024, Shortfall::endsAtDataInUse},
        {"the single indirect pointer block", indirect, 12 * 1024, Shortfall::endsAtDataInUse},
        {"the double indirect pointer block", doubleIndirect, (12 + 256) * 1024, Shortfall::endsAtDataInUse},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NE(row.usedBlock, 0);
        // A volume in use over the same disk bytes, in blocks of the same size.
        TFakeVolume inUse(image.disk.get(), &image.params);
        inUse.setAllocBlockSize(1024);
        inUse.allocBlockZeroOffset = 0;
        if (row.usedBlock > 0) inUse.usedBlocks = {row.usedBlock};
        auto present = std::make_shared<TPresentVolumes>();
        present->add(&inUse, 0, static_cast<int64_t>(image.disk->bytes().size()));
        image.volume->presentVolumes = present;
        TEXT2VolumeItem file("c.bin", inode, false, image.volume.get());
        const std::string data = ReadItemPrefix(&file);
        EXPECT_EQ(data.size(), row.bytes);
        EXPECT_TRUE(whole.compare(0, data.size(), data) == 0) << "bytes that are not its own";
        EXPECT_EQ(file.getDataShortfall(), row.shortfall);
        image.volume->presentVolumes.reset();
    }
}

// Partitioned cards scanned whole and partition by partition for lost files (the scan that finds ext2/3 volumes by
// their superblocks): an ext2 and a FAT16 partition; a partition that held ext3 and was formatted FAT32 over, whose
// old files are not live files of any volume. Each partition's live files are those written to it, with the same
// bytes, in both scans.
TEST(Ext2WholeCard, AWholeDiskReadsEachPartitionAsItsScan) {
    for (const char* name : {"ext-cards.img", "ext3-refat-mbr.img"}) {
        SCOPED_TRACE(name);
        QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, name);
        WholeDiskCheck check;
        check.types = 1u << fsEXT2 | 1u << fsFAT;
        check.scanType = scanLostFiles;
        if (std::string(name) == "ext-cards.img")
            check.written = ReadWrittenFiles(path + ".written");
        else
            check.written[2048] = ReadWrittenFiles(path + ".files", "fat");
        ASSERT_FALSE(check.written.empty());
        ExpectWholeDiskReadsPartitionsAsTheirScans(ReadFileBytes(path), check);
    }
}

namespace {

// The card whose ext3 partition was formatted FAT32 over: how it is scanned.
enum class CardScan { PartitionLostFiles, PartitionDeletedFiles, WholeLostFiles, WholeDeletedFiles, FoundPartitionDeletedFiles, FoundPartitionLostFiles };

}  // namespace

// The card whose ext3 partition was formatted FAT32 over and given new pictures that overwrite old files in part,
// scanned by partition and whole, for lost and for deleted files, and through the old volume's lost partition
// opened (a partition's volume in use lies over it). No old file is a normal file; each one found reads its own
// bytes, whole, or up to the first byte the FAT32 volume uses, and then a save names it as not saved whole.
TEST(Ext3UnderFat32Card, OldFilesReadOnlyUpToTheBytesOfTheVolumeInUse) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext3-refat-mbr.img");
    const OracleSet oldFiles = ReadWrittenFiles(path + ".files", "ext3");
    ASSERT_EQ(oldFiles.size(), 10u);
    const std::vector<uint8_t> card = ReadFileBytes(path);
    const int64_t partitionBlock = 2048;
    const std::vector<uint8_t> partition(card.begin() + partitionBlock * 512, card.end());
    // The old files a scan finds: a lost-file scan rebuilds the old volume's tree (every file but the deleted one,
    // its bytes intact or cut after a part of them); a deleted-file scan of the card reads the FAT32 volume alone,
    // one of the old volume's lost partition lists that volume's deleted file.
    struct Row {
        const char* what;
        CardScan scan;
        int found;
    } rows[] = {
        {"partition, lost files", CardScan::PartitionLostFiles, 8},
        {"partition, deleted files", CardScan::PartitionDeletedFiles, 0},
        {"whole card, lost files", CardScan::WholeLostFiles, 8},
        {"whole card, deleted files", CardScan::WholeDeletedFiles, 0},
        {"old volume's lost partition, deleted files", CardScan::FoundPartitionDeletedFiles, 1},
        {"old volume's lost partition, lost files", CardScan::FoundPartitionLostFiles, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool whole = row.scan != CardScan::PartitionLostFiles && row.scan != CardScan::PartitionDeletedFiles;
        AnalyserScan scan(whole ? card : partition, fsEXT2);
        scan.types = 1u << fsEXT2 | 1u << fsFAT;
        if (whole) scan.disk->scanPartitionTable();
        // The items of the scan that looked, and the facade they hang in.
        TRecovery* rec = &scan.rec;
        TRecovery opened;
        switch (row.scan) {
            case CardScan::PartitionLostFiles:
            case CardScan::WholeLostFiles: scan.run(scanLostFiles); break;
            case CardScan::PartitionDeletedFiles:
            case CardScan::WholeDeletedFiles: scan.run(scanDeletedFiles); break;
            case CardScan::FoundPartitionDeletedFiles:
            case CardScan::FoundPartitionLostFiles: {
                scan.run(scanLostVolumes);
                TPartition* old = nullptr;
                for (TPartition* p : scan.partitions()) {
                    auto* lost = dynamic_cast<TLostPartition*>(p);
                    if (lost != nullptr && lost->foundAs() == fsEXT2) old = p;
                }
                ASSERT_NE(old, nullptr) << "the old volume is not found";
                ASSERT_TRUE(opened.setDisk(old));
                opened.scanType = row.scan == CardScan::FoundPartitionDeletedFiles ? scanDeletedFiles : scanLostFiles;
                opened.enabledFileSystems = 1u << fsEXT2;
                opened.scanParams->usedBlockMode = 1;
                opened.doScan();
                ASSERT_EQ(opened.analyseVolumeType, fsEXT2);
                rec = &opened;
                break;
            }
        }
        // Everything below the scan's root: the volumes it built, and the items of the volume it mounted.
        std::vector<TVolumeItem*> files;
        ASSERT_NE(rec->getRootItem(), nullptr);
        CollectFiles(rec->getRootItem(), files);
        int found = 0, whole_ = 0, cut = 0, cutWithBytes = 0;
        for (const OracleFile& f : oldFiles) {
            if (f.size == 0) continue;
            const std::string own = FileText(path + ".old/" + f.path);
            const std::string name = f.path.substr(f.path.rfind('/') + 1);
            // By its name and size (a deleted inode is listed by its number).
            for (TVolumeItem* item : files) {
                if (item->getItemSize() != f.size || (item->name != name && item->name.rfind("inode ", 0) != 0)) continue;
                SCOPED_TRACE(f.path);
                ++found;
                EXPECT_TRUE(item->isLost() || item->isDeleted()) << "an old file listed as a normal file";
                const SavedItem saved = SaveAlone(item);
                EXPECT_TRUE(own.compare(0, saved.bytes.size(), saved.bytes) == 0) << "bytes that are not its own";
                if (saved.bytes == own) {
                    ++whole_;
                    EXPECT_TRUE(saved.notWhole.empty());
                    continue;
                }
                ++cut;
                if (!saved.bytes.empty()) ++cutWithBytes;
                EXPECT_EQ(saved.notWhole.size(), 1u);
                if (saved.notWhole.size() != 1) continue;
                const std::string& words = saved.notWhole[0];
                EXPECT_TRUE(words.find(saved.bytes.empty() ? kOverwritten : kInUseWords) != std::string::npos) << words;
            }
        }
        EXPECT_EQ(found, row.found);
        if (row.found > 1) {
            EXPECT_GT(whole_, 0);
            EXPECT_GT(cutWithBytes, 0);
        }
        if (rec == &opened) opened.setDisk(nullptr);
    }
}

// An ext2/3 volume found where no volume in use lies is one itself, and one kept as a file on a FAT card is that
// file's content, not an older volume: either way its files read as the image's own scan reads them.
TEST(Ext2WholeCard, AVolumeFoundOutsideTheVolumesInUseOrInOnesFileReadsAsItself) {
    QV_REQUIRE_TOOL("mkfs.fat");
    QV_REQUIRE_TOOL("mcopy");
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-small.img");
    ExpectAnImageFoundElsewhereReadsAsItself(path, 1u << fsEXT2 | 1u << fsFAT);
}
