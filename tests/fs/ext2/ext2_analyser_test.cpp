// The ext2/3 analyser in the engine's scans over real images placed in zero-filled disks: one lost partition
// per volume whichever superblock copy is met, computed in bytes on disks of 512- and 4096-byte blocks; a tree
// rebuilt from a backup superblock with an unlinked folder under "OrphanedFolders"; and the deleted inodes of a
// mounted volume, byte for byte, without live ones.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "disk/partition.h"
#include "engine/lost_partition.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "engine/volume_item.h"
#include "fs/ext2/ext2_analyser.h"
#include "tests/fs/ext2/ext2_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

constexpr size_t MiB = 1 << 20;

// The ext2/3 analyser alone in a scan of a memory disk.
struct Scan : AnalyserScan {
    explicit Scan(std::vector<uint8_t> bytes, uint32_t blockSize = 512) : AnalyserScan(std::move(bytes), fsEXT2, blockSize) {}
};

// before bytes of zeros, the image, after bytes of zeros.
std::vector<uint8_t> Placed(const std::vector<uint8_t>& image, size_t before, size_t after) {
    std::vector<uint8_t> disk(before, 0);
    disk.insert(disk.end(), image.begin(), image.end());
    disk.resize(disk.size() + after, 0);
    return disk;
}

void ZeroPrimary(std::vector<uint8_t>& image) { std::fill(image.begin() + 1024, image.begin() + 2048, 0); }

struct LostRow {
    const char* image;
    uint32_t diskBlockSize;
    bool primaryZeroed;
};
void PrintTo(const LostRow& r, std::ostream* os) {
    *os << r.image << " on " << r.diskBlockSize << "-byte blocks" << (r.primaryZeroed ? ", no primary superblock" : "");
}

class Ext2LostVolumes : public ::testing::TestWithParam<LostRow> {};

}  // namespace

// However many superblock copies the scan meets, the disk lists the volume once, from its first to its last
// disk block; the partition mounts from the copy that found it and its tree equals the intact image's.
TEST_P(Ext2LostVolumes, OnePartitionPerVolume) {
    const LostRow& row = GetParam();
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, row.image);
    OracleSet tsk;
    ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "", .deleted = false}));
    std::vector<uint8_t> image = ReadFileBytes(path);
    if (row.primaryZeroed) ZeroPrimary(image);
    const size_t imageBytes = image.size();
    Scan scan(Placed(image, MiB, MiB), row.diskBlockSize);
    scan.run(scanLostVolumes);
    const std::vector<TPartition*> found = scan.partitions();
    ASSERT_EQ(found.size(), 1u);
    TPartition* p = found[0];
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "EXT2");
    EXPECT_TRUE(p->isLostPartition());
    EXPECT_EQ(p->getFirstBlock(), int64_t(MiB / row.diskBlockSize));
    EXPECT_EQ(p->getLastBlock(), int64_t((MiB + imageBytes) / row.diskBlockSize - 1));

    ASSERT_TRUE(p->open(false));
    {
        TScanParams params(0);
        TEXT2Volume volume(p, &params);
        ASSERT_TRUE(volume.mount(true));
        EXPECT_EQ(volume.superblockOfs, p->getSessionOffset() != 0 ? p->getSessionOffset() : 1024);
        if (row.primaryZeroed) {
            EXPECT_GT(volume.descGroup, 0);
        }
        EXPECT_EQ(RegularFileSet(volume.rootItem), tsk);
    }
    p->close();
}

INSTANTIATE_TEST_SUITE_P(Copies, Ext2LostVolumes,
                         ::testing::Values(LostRow{"ext2-1k.img", 512, false}, LostRow{"ext2-1k.img", 512, true},
                                           LostRow{"ext2-4k.img", 512, false}, LostRow{"ext2-4k.img", 512, true},
                                           // The primary superblock lies inside a disk block; group 1's copy starts one.
                                           LostRow{"ext2-4k.img", 4096, false}, LostRow{"ext3-4k.img", 4096, true}));

namespace {

// The ext3 card formatted FAT32 over the same blocks, 1 MiB into a disk, scanned for lost volumes by the
// ext2/3 and the FAT analysers.
struct ReformattedCard {
    explicit ReformattedCard(const std::string& path, const char* fatLabel = nullptr)
        : scan(Bytes(path, fatLabel), fsEXT2) {
        scan.types = 1u << fsEXT2 | 1u << fsFAT;
        scan.run(scanLostVolumes);
    }
    static std::vector<uint8_t> Bytes(const std::string& path, const char* fatLabel) {
        std::vector<uint8_t> image = ReadFileBytes(path);
        // The FAT32 boot sector's label, and its backup's six sectors on.
        if (fatLabel != nullptr)
            for (size_t sector : {0, 6}) {
                const std::string label = (std::string(fatLabel) + std::string(11, ' ')).substr(0, 11);
                std::copy(label.begin(), label.end(), image.begin() + sector * 512 + 0x47);
            }
        return Placed(image, MiB, 0);
    }
    // The partition the ext2/3 analyser found; the others go to rest.
    TLostPartition* ext2(std::vector<TPartition*>& rest) {
        TLostPartition* found = nullptr;
        for (TPartition* p : scan.partitions()) {
            auto* lost = dynamic_cast<TLostPartition*>(p);
            if (lost != nullptr && lost->foundAs() == fsEXT2 && found == nullptr)
                found = lost;
            else
                rest.push_back(p);
        }
        return found;
    }
    AnalyserScan scan;
};

// A partition opened as the engine opens a disk for a scan.
struct Opened {
    explicit Opened(TDisk* partition) {
        rec.setDisk(partition);
        rec.openDiskAsVolume(true);
    }
    ~Opened() { rec.setDisk(nullptr); }
    TRecovery rec;
};

struct CardRow {
    const char* what;
    const char* fatLabel;
};
void PrintTo(const CardRow& r, std::ostream* os) { *os << r.what; }

class Ext3UnderFat32 : public ::testing::TestWithParam<CardRow> {};

// The items right below root, by name ("inode <n>" for a deleted-file scan's).
std::map<std::string, TVolumeItem*> ChildrenByName(TVolumeItem* root) {
    std::map<std::string, TVolumeItem*> listed;
    for (int32_t i = 0; i < root->getChildCount(true); ++i) {
        TVolumeItem* child = root->getChild(static_cast<uint32_t>(i), true);
        listed[child->name] = child;
    }
    return listed;
}

}  // namespace

// The scan finds the old ext3 volume and the FAT32 formatted over it from the same block, each a lost
// partition of the same range, also when both carry the same name; the ext3 partition opens as ext3 with the
// bytes written before the format, the other as the FAT32 with the bytes written after it.
TEST_P(Ext3UnderFat32, EachLostPartitionOpensAsTheKindItWasFoundAs) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext3-refat.img");
    const OracleSet oldFiles = ReadWrittenFiles(path + ".files", "ext3");
    const OracleSet newFiles = ReadWrittenFiles(path + ".files", "fat");
    ASSERT_EQ(oldFiles.size(), 10u);
    ASSERT_EQ(newFiles.size(), 2u);
    ReformattedCard card(path, GetParam().fatLabel);
    std::vector<TPartition*> others;
    TLostPartition* ext2 = card.ext2(others);
    ASSERT_NE(ext2, nullptr);
    ASSERT_EQ(others.size(), 1u);
    TPartition* fat = others[0];
    const int64_t first = MiB / 512, last = first + (40 * MiB) / 512 - 1;
    for (TPartition* p : {static_cast<TPartition*>(ext2), fat}) {
        EXPECT_TRUE(p->isLostPartition());
        EXPECT_EQ(p->getFirstBlock(), first);
        EXPECT_EQ(p->getLastBlock(), last);
    }
    EXPECT_EQ(ext2->getName(), "EXT2");
    if (GetParam().fatLabel != nullptr) {
        EXPECT_EQ(fat->getName(), GetParam().fatLabel);
    }
    {
        Opened opened(ext2);
        ASSERT_EQ(opened.rec.analyseVolumeType, fsEXT2);
        EXPECT_EQ(RegularFileSet(opened.rec.analyseVolume->rootItem), oldFiles);
    }
    Opened opened(fat);
    ASSERT_EQ(opened.rec.analyseVolumeType, fsFAT);
    EXPECT_EQ(ItemFileSet(opened.rec.analyseVolume->rootItem), newFiles);
}

INSTANTIATE_TEST_SUITE_P(Labels, Ext3UnderFat32,
                         ::testing::Values(CardRow{"as_formatted", nullptr},
                                           // The FAT32 named as the ext2/3 analyser names its partitions.
                                           CardRow{"both_named_EXT2", "EXT2"}),
                         [](const ::testing::TestParamInfo<CardRow>& info) {
                             return std::string(info.param.what);
                         });

// When the ext3 volume no longer mounts (the superblock copy that found it is gone too), opening its
// partition says so and opens no volume of another kind: the FAT32 that mounts on the same range stays out.
TEST(Ext3UnderFat32Card, AFoundVolumeThatNoLongerMountsOpensAsNoOtherKind) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext3-refat.img");
    ReformattedCard card(path);
    std::vector<TPartition*> others;
    TLostPartition* ext2 = card.ext2(others);
    ASSERT_NE(ext2, nullptr);
    std::vector<uint8_t>& bytes = card.scan.disk->bytes();
    const int64_t copy = ext2->getFirstBlock() * 512 + ext2->getSessionOffset();
    ASSERT_EQ(ext2->getSessionOffset(), int64_t(16 * MiB)) << "group 1's copy";
    std::fill(bytes.begin() + copy, bytes.begin() + copy + 1024, 0);
    ScopedTestLogger log(LL_INFO);
    Opened opened(ext2);
    EXPECT_EQ(opened.rec.analyseVolumeType, fsNone);
    ASSERT_NE(opened.rec.analyseVolume, nullptr);
    EXPECT_STREQ(opened.rec.analyseVolume->className(), "TWholeDiskVolume");
    EXPECT_TRUE(
        log.contains("automount: the lost partition found as EXT2/3 does not mount; no other kind is tried"));
    EXPECT_FALSE(log.contains("mount succeeded"));
}

// A volume whose blocks would reach past the disk's end is neither a lost partition nor a rebuilt volume.
TEST(Ext2Analyser, AVolumeThatEndsPastTheDiskIsNotAdded) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-4k.img");
    std::vector<uint8_t> image = ReadFileBytes(path);
    image.resize(image.size() - 8192);
    {
        Scan scan(Placed(image, MiB, 0));
        scan.run(scanLostVolumes);
        EXPECT_EQ(scan.disk->getPartitionCount(), 0);
    }
    Scan scan(Placed(image, MiB, 0));
    scan.run(scanLostFiles);
    EXPECT_EQ(scan.rec.volumes.count(), 0u);
}

// A lost-file scan finds the volume by its backup superblock (the primary is gone) and rebuilds its tree from
// the directory inodes: what the live tree holds, and the unlinked folder's files below
// "OrphanedFolders/inode <n>".
TEST(Ext2Analyser, LostFilesRebuildTheTreeFromABackupSuperblock) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-deleted.img");
    std::ifstream unlinked(path + ".unlinked");
    uint32_t notesInode = 0;
    ASSERT_TRUE(unlinked >> notesInode);
    OracleSet tsk;
    ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "", .deleted = false}));
    std::vector<uint8_t> image = ReadFileBytes(path);
    const std::vector<uint8_t> intact = image;
    ZeroPrimary(image);
    Scan scan(Placed(image, MiB, MiB));
    scan.run(scanLostFiles);
    ASSERT_EQ(scan.rec.volumes.count(), 1u);
    TVolume* volume = scan.rec.volumes.get(0);
    ASSERT_NE(volume->rootItem, nullptr);
    EXPECT_EQ(volume->rootItem->name, "Volume 1");
    EXPECT_EQ(volume->diskOffset, int64_t(MiB));
    EXPECT_GT(scan.rec.statistic->TotalFoldersFound, 0u);

    const OracleSet ours = RegularFileSet(volume->rootItem);
    EXPECT_EQ(Without(ours, "OrphanedFolders/"), tsk);
    TVolumeItem* orphans = FindItem(volume->rootItem, "OrphanedFolders");
    ASSERT_NE(orphans, nullptr);
    ASSERT_EQ(orphans->getChildCount(true), 1);
    const std::string folder = "OrphanedFolders/inode " + std::to_string(notesInode);
    EXPECT_EQ(orphans->getChild(0, true)->name, "inode " + std::to_string(notesInode));
    TVolumeItem* list = FindItem(volume->rootItem, folder + "/list.txt");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isLost());
    EXPECT_EQ(ReadItemData(list), "Shopping: bread, milk.\n");
    TVolumeItem* year = FindItem(volume->rootItem, folder + "/2023");
    ASSERT_NE(year, nullptr);
    EXPECT_TRUE(year->isContainer());
    EXPECT_NE(FindItem(volume->rootItem, "many/f0100.txt"), nullptr);
}

// Each volume is rebuilt once, however many superblock copies the scan meets (here three).
TEST(Ext2Analyser, LostFilesAddEachVolumeOnce) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-4k.img");
    Scan scan(Placed(ReadFileBytes(path), MiB, MiB));
    scan.run(scanLostFiles);
    ASSERT_EQ(scan.rec.volumes.count(), 1u);
    EXPECT_NE(FindItem(scan.rec.volumes.get(0)->rootItem, "photos/raw/img_0004.cr2"), nullptr);
}

// The deleted-file scan of the mounted volume: every removed inode whose block pointers stayed is listed with
// the data icat reads (its holes as zeros), a removed folder too; the one whose first pointer was cleared is
// not, nor is any live inode (fast links and devices included, whose pointers hold no block numbers).
TEST(Ext2Analyser, DeletedFilesAreTheRemovedInodes) {
    QV_REQUIRE_TOOL("icat");
    const std::pair<const char*, size_t> images[] = {{"ext2-deleted.img", 7}, {"ext2-sparse.img", 1}};
    for (const auto& [name, removedCount] : images) {
        SCOPED_TRACE(name);
        QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, name);
        const std::vector<RemovedInode> removed = ReadRemoved(path + ".removed");
        ASSERT_EQ(removed.size(), removedCount);
        Scan scan(ReadFileBytes(path));
        scan.run(scanDeletedFiles);
        TVolumeItem* root = scan.rec.getRootItem();
        ASSERT_NE(root, nullptr);
        std::map<std::string, TVolumeItem*> listed = ChildrenByName(root);
        size_t expected = 0;
        for (const RemovedInode& r : removed) {
            SCOPED_TRACE(r.path);
            const std::string item = "inode " + std::to_string(r.inode);
            if (r.how == "cleared") {
                EXPECT_EQ(listed.count(item), 0u);
                continue;
            }
            ++expected;
            ASSERT_EQ(listed.count(item), 1u);
            TVolumeItem* found = listed[item];
            EXPECT_TRUE(found->isDeleted());
            EXPECT_EQ(found->isContainer(), r.how == "dir");
            if (r.how == "dir") continue;
            std::string data;
            ASSERT_EQ(RunProgram({"icat", path, std::to_string(r.inode)}, &data, false), 0);
            EXPECT_EQ(found->getSize(), int64_t(data.size()));
            const std::string ours = ReadItemData(found);
            EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(ours.data()), ours.size()),
                      Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        }
        EXPECT_EQ(listed.size(), expected);
    }
}

// A volume whose freed blocks and inodes debugfs wrote again (ext2-refilled.img), scanned for deleted files: each
// removed file listed saves the bytes written to it and is named nowhere, or saves its own first bytes, up to the
// first block (of data or of its block map) that the volume's bitmap marks in use, and is named among the files not
// saved whole: never another file's bytes. The volume holds a whole one (n07), one cut at a data block taken since
// (n03, after 20 KiB) and one at its pointer block (n05, after its 12 direct blocks).
TEST(Ext2Analyser, ADeletedFileSavesItsOwnBytesUpToAFileWrittenSince) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-refilled.img");
    // An inode removed twice (debugfs gave it to a new file) is the later file's.
    std::map<uint32_t, RemovedInode> last;
    for (const RemovedInode& r : ReadRemoved(path + ".removed")) last[r.inode] = r;
    std::vector<RemovedInode> removed;
    for (const auto& [inode, r] : last) removed.push_back(r);
    Scan scan(ReadFileBytes(path));
    scan.run(scanDeletedFiles);
    TVolumeItem* root = scan.rec.getRootItem();
    ASSERT_NE(root, nullptr);
    const std::map<std::string, TVolumeItem*> listed = ChildrenByName(root);
    int whole = 0, cut = 0;
    for (const RemovedInode& r : removed) {
        SCOPED_TRACE(r.path);
        const auto found = listed.find("inode " + std::to_string(r.inode));
        if (found == listed.end()) continue;  // its first block, or its inode, taken since
        const std::string own = ReadFileText(path + ".src/" + r.path.substr(r.path.rfind('/') + 1));
        const SavedItem saved = SaveAlone(found->second);
        if (saved.notWhole.empty()) {
            EXPECT_TRUE(saved.bytes == own) << "saved whole with other bytes: " << saved.bytes.size() << " of " << own.size();
            ++whole;
            continue;
        }
        ASSERT_EQ(saved.notWhole.size(), 1u);
        EXPECT_NE(saved.notWhole[0].find("a volume in use holds the next byte"), std::string::npos) << saved.notWhole[0];
        EXPECT_TRUE(saved.bytes == own.substr(0, saved.bytes.size())) << "not its own first bytes";
        const size_t expected = r.path == "/B/n03" ? 20 * 1024 : r.path == "/B/n05" ? 12 * 1024 : 0;
        EXPECT_EQ(saved.bytes.size(), expected);
        ++cut;
    }
    EXPECT_GT(whole, 0);
    EXPECT_EQ(cut, 2);
}

TEST(Ext2Analyser, AVolumeWithoutDeletionsListsNoDeletedInode) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    Scan scan(ReadFileBytes(path));
    scan.run(scanDeletedFiles);
    ASSERT_NE(scan.rec.getRootItem(), nullptr);
    EXPECT_EQ(scan.rec.getRootItem()->getChildCount(true), 0);
}

// The ext2 analyser of a facade over the image placed 1 MiB into a disk, and what its superblock test gives.
struct SuperblockProbe {
    explicit SuperblockProbe(const std::string& path) : image(ReadFileBytes(path)), disk(Placed(image, MiB, 0)) {
        rec.setDisk(&disk);
    }
    ~SuperblockProbe() { rec.setDisk(nullptr); }
    bool isSuperblock(const uint8_t* data, int32_t size, int64_t ofs) {
        return analyser.isSuperblock(data, size, ofs, blockCount, group, blockSize, perGroup, volOfs);
    }

    const std::vector<uint8_t> image;
    ManualDispatcher dispatcher;
    TMemoryDisk disk;
    TRecovery rec;
    TEXT2Analyser analyser{&rec};
    uint32_t blockCount = 0, blockSize = 0, perGroup = 0;
    uint16_t group = 0;
    int64_t volOfs = 0;
};

// Where a superblock copy puts its volume: 1024 bytes before a primary, its group's first block before a
// backup (one block behind g x blocksPerGroup with 1 KiB blocks); not before the disk; revision 0 is not looked
// for.
TEST(Ext2Analyser, SuperblocksNameTheirVolumesStart) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    SuperblockProbe probe(path);
    const std::vector<uint8_t>& image = probe.image;
    const size_t backup = (1 + 8192) * 1024;
    EXPECT_TRUE(probe.isSuperblock(&image[1024], 1024, MiB + 1024));
    EXPECT_EQ(probe.volOfs, int64_t(MiB));
    EXPECT_EQ(probe.group, 0);
    EXPECT_TRUE(probe.isSuperblock(&image[backup], 512, MiB + backup));
    EXPECT_EQ(probe.group, 1);
    EXPECT_EQ(probe.volOfs, int64_t(MiB));
    EXPECT_EQ(probe.blockCount, 20480u);
    EXPECT_EQ(probe.blockSize, 1024u);
    EXPECT_EQ(probe.perGroup, 8192u);
    EXPECT_FALSE(probe.isSuperblock(&image[backup], 1024, backup - 2048))
        << "a volume before the disk";
    std::vector<uint8_t> rev0(image.begin() + 1024, image.begin() + 2048);
    rev0[76] = 0;
    EXPECT_FALSE(probe.isSuperblock(rev0.data(), 1024, MiB + 1024));
}

// The quick test ahead of isSuperblock reads the magic and the revision: at every 1 KiB of a real image a chunk
// it refuses is one isSuperblock refuses too, and every superblock copy passes it; damaged copies fail both.
TEST(Ext2Analyser, TheQuickTestRefusesOnlyWhatIsNoSuperblock) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    SuperblockProbe probe(path);
    const std::vector<uint8_t>& image = probe.image;
    int superblocks = 0;
    for (size_t at = 0; at + 1024 <= image.size(); at += 1024) {
        const bool quick = TEXT2Analyser::mayBeSuperblock(&image[at], 1024);
        const bool full = probe.isSuperblock(&image[at], 1024, MiB + at);
        if (!quick) {
            EXPECT_FALSE(full) << "at " << at;
        }
        superblocks += full ? 1 : 0;
    }
    EXPECT_GE(superblocks, 2) << "the primary and a backup";

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case damaged[] = {
        {"magic", 56, 0x52}, {"magic's high byte", 57, 0xEE}, {"revision 0", 76, 0}, {"revision 2", 76, 2},
        {"revision 257", 77, 1}, {"revision 2^24 + 1", 79, 1},
    };
    for (const Case& c : damaged) {
        std::vector<uint8_t> copy(image.begin() + 1024, image.begin() + 2048);
        copy[c.offset] = c.value;
        EXPECT_FALSE(TEXT2Analyser::mayBeSuperblock(copy.data(), 1024)) << c.what;
        EXPECT_FALSE(probe.isSuperblock(copy.data(), 1024, MiB + 1024))
            << c.what;
    }
    EXPECT_TRUE(TEXT2Analyser::mayBeSuperblock(&image[1024], 1024));
    EXPECT_FALSE(TEXT2Analyser::mayBeSuperblock(&image[1024], 79)) << "too short for the revision";
    EXPECT_FALSE(TEXT2Analyser::mayBeSuperblock(nullptr, 1024));
}

// The blocks the analyser says, from the bytes in memory, it would pass over are ones it passes over:
// lost-volume and lost-file scans that neither read nor hand them over find what the scans of every chunk
// find, on a volume as it is and moved behind foreign blocks, also with the carver ahead, and on disks of
// 4096-byte blocks.
TEST(Ext2Analyser, BlocksPassedOverUnreadChangeNothing) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-deleted.img");
    const std::vector<uint8_t> image = ReadFileBytes(path);
    ExpectBlocksPassedOverChangeNothing(image, fsEXT2, {0, 37});
    ExpectBlocksPassedOverChangeNothing(image, fsEXT2, {37}, {.scanType = scanLostVolumes});
    // Blocks of 4096 bytes, superblocks inside them too (the prefix keeps the volume on a block).
    ExpectBlocksPassedOverChangeNothing(image, fsEXT2, {0, 40},
                                        {.scanType = scanLostVolumes, .blockSize = 4096});
    ExpectBlocksPassedOverChangeNothing(image, fsEXT2, {37}, {.carver = true});
}
