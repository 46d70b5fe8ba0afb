// A volume found inside a volume in use is that volume's content only where one live file holds its bytes in
// order (TVolume::holdsInOneLiveFile, asked through TPresentVolumes::holdsAsContent): a card holding a FAT12 image in
// one file and one holding it in two pieces around another file; and the question itself, over each reader's files.
// Which blocks a volume's entries give to files and folders (TVolume::entriesGiveAnyOf), over each reader's files and
// structures, and which of its structures still read as its own (TVolume::ownStructures).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/factories.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "fs/exfat/exfat_volume.h"
#include "fs/ext2/ext2_block_group.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_volume.h"
#include "fs/ext2/ext2_volume_item.h"
#include "fs/hfs/hfs_volume_item.h"
#include "fs/ntfs/ntfs_volume.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

// The FAT32 card holding VOL.IMG, a 1 MiB FAT12 image, scanned whole and its partition alone, for deleted and for
// lost files. Written in one piece, the image is the file's content: its PHOTOS are live files with their bytes.
// Written in two pieces around C.BIN, it is not: no volume in use is there, and none of its files is listed as a
// live file (their reads end where the card's volume holds the next byte: at once).
TEST(ImageKeptInAFile, IsTheFilesContentOnlyWhereOneFileHoldsItInOrder) {
    for (const auto& [image, content] : {std::pair{"image-whole.img", true}, std::pair{"image-split.img", false}}) {
        QV_REQUIRE_FS_FIXTURE(path, "cards", image);
        const OracleSet inner = ReadWrittenFiles(path + ".inner")[0];
        ASSERT_EQ(inner.size(), 3u);
        const std::vector<uint8_t> card = ReadFileBytes(path);
        const std::vector<uint8_t> partition(card.begin() + 2048 * 512, card.end());
        for (const bool whole : {true, false}) {
            for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
                SCOPED_TRACE(testing::Message() << image << (whole ? ", whole" : ", the partition alone") << ", "
                                                << ScanTypeName(type));
                AnalyserScan scan(whole ? card : partition, fsFAT);
                scan.types = LostFileScanTypes();
                if (whole) scan.disk->scanPartitionTable();
                scan.run(type);
                std::vector<TVolumeItem*> roots{scan.rec.getRootItem()};
                for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) roots.push_back(scan.rec.volumes.get(i)->rootItem);
                const std::multimap<std::string, TVolumeItem*> files = FilesByName(roots);
                for (const OracleFile& f : inner) {
                    const std::string name = f.path.substr(f.path.rfind('/') + 1);
                    int live = 0;
                    for (auto [it, end] = files.equal_range(name); it != end; ++it) {
                        TVolumeItem* item = it->second;
                        if (item->isLost() || item->isDeleted()) {
                            EXPECT_FALSE(content) << name << " lost or deleted";
                            EXPECT_TRUE(ReadItemPrefix(item).empty()) << name << " read from bytes the card's files hold";
                            continue;
                        }
                        ++live;
                        EXPECT_EQ(Sha256Hex(ReadItemData(item)), f.sha256) << name;
                    }
                    EXPECT_EQ(live, content ? 1 : 0) << name;
                }
            }
        }
    }
}

namespace {

// The bytes the file's allocation blocks take: its data fork's extents (an HFS+ fork may hold more blocks than its
// data fills), else its size in whole blocks.
int64_t AllocatedBytes(TVolumeItem* item, TVolume& volume) {
    const int64_t block = volume.getAllocBlockSize();
    if (auto* hfs = dynamic_cast<THFSVolumeItem*>(item)) {
        int64_t blocks = 0;
        for (const THFSPlusExtentDescriptor& e : hfs->dataFork->extents) blocks += e.blockCount;
        return blocks * block;
    }
    return (item->getItemSize() + block - 1) / block * block;
}

// The first byte of a file's data on the disk (-1: none known).
int64_t FirstDataByte(TVolumeItem* item, TVolume& volume) {
    if (auto* hfs = dynamic_cast<THFSVolumeItem*>(item)) {
        if (!hfs->dataFork || hfs->dataFork->extents.empty()) return -1;
        return volume.allocBlockZeroOffset + int64_t{hfs->dataFork->extents[0].startBlock} * volume.getAllocBlockSize();
    }
    // ext2/3 items name their first block of the volume, the others a disk block.
    if (volume.volumeKind == 8) return volume.diskOffset + item->getFirstDataBlock() * volume.getAllocBlockSize();
    return item->getFirstDataBlock() * volume.disk->getBlockSize();
}

// A volume of a kind mounted from an image's bytes at a disk byte offset; the volume goes before its disk.
struct MountedKind {
    MountedKind(std::vector<uint8_t> bytes, TFileSystemType type, int64_t offset)
        : disk(std::move(bytes), 512), params(0) {
        EXPECT_TRUE(disk.open(false));
        volume = createVolumeInstance(type, &disk, &params);
        if (volume == nullptr) return;
        volume->setDiskOffset(offset);
        mounted = volume->mount(true);
    }
    ~MountedKind() {
        volume.reset();
        disk.close();
    }
    TMemoryDisk disk;
    TScanParams params;
    std::unique_ptr<TVolume> volume;
    bool mounted = false;
};

}  // namespace

// Over the live files of a volume of each kind, mounted from its image at its partition's offset: the bytes a file
// covers from its first byte on hold its data exactly where it lies in one run, and the question answers yes there
// (also for the blocks inside it) and no for a fragmented file's; and no for bytes that go on one block behind the
// blocks the file takes. FAT and exFAT cards in use hold a movie in four fragments; exFAT's pictures are written
// without a chain.
TEST(HoldsInOneLiveFile, AnswersByTheFilesLayout) {
    const struct Row {
        const char* folder;
        const char* image;
        TFileSystemType type;
        int64_t offset;
        int minContiguous;
        int minFragmented;
    } rows[] = {
        {"fat", "used12.img", fsFAT, 0, 3, 1},
        {"exfat", "exfat-used.img", fsExFAT, 0, 2, 1},
        {"ntfs-card", "ntfs-card-parts.img", fsNTFS, 2048 * 512, 3, 0},
        {"ext2", "ext-cards.img", fsEXT2, 2048 * 512, 1, 0},
        {"hfs", "hfsplus.img", fsHFS, 0, 3, 0},
    };
    ScopedEngineKinds kinds;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, row.folder, row.image);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        MountedKind mounted(bytes, row.type, row.offset);
        ASSERT_NE(mounted.volume, nullptr);
        ASSERT_TRUE(mounted.mounted);
        TVolume* volume = mounted.volume.get();
        const int64_t block = volume->getAllocBlockSize();
        std::vector<std::pair<int64_t, int64_t>> runs;  // the contiguous files' disk bytes
        int contiguous = 0, fragmented = 0;
        for (const auto& [name, item] : FilesByName({volume->rootItem})) {
            if (item->isDeleted() || item->isLost() || item->getItemSize() < 2 * block) continue;
            const int64_t start = FirstDataByte(item, *volume);
            const int64_t end = start + item->getItemSize();
            if (start <= 0 || end > static_cast<int64_t>(bytes.size())) continue;
            const std::string data = ReadItemData(item);
            const bool inOneRun = !data.empty() && std::memcmp(data.data(), bytes.data() + start, data.size()) == 0;
            EXPECT_EQ(volume->holdsInOneLiveFile(start, end), inOneRun) << name;
            if (!inOneRun) {
                ++fragmented;
                continue;
            }
            ++contiguous;
            if (end - start > 2 * block) EXPECT_TRUE(volume->holdsInOneLiveFile(start + block, end - block)) << name;
            EXPECT_FALSE(volume->holdsInOneLiveFile(start, start + AllocatedBytes(item, *volume) + 1)) << name;
        }
        EXPECT_GE(contiguous, row.minContiguous);
        EXPECT_GE(fragmented, row.minFragmented);
    }
}

// Over a volume of each kind, mounted from its image at its partition's offset: the first block of each live file is
// one its entries give to a file; a block that its allocation bitmap marks in use for its own structures (exFAT's
// allocation bitmap, NTFS's $MFT, the ext2 inode table of group 0) is not: the entries tell, not the bitmap.
TEST(EntriesGiveAnyOf, AnswersByTheEntriesNotTheAllocationBitmap) {
    const struct Row {
        const char* folder;
        const char* image;
        TFileSystemType type;
        int64_t offset;
        // The disk byte of a structure that the volume's allocation bitmap marks in use.
        std::function<int64_t(TVolume&)> structure;
    } rows[] = {
        {"exfat", "exfat-used.img", fsExFAT, 0,
         [](TVolume& v) {
             auto& e = dynamic_cast<TExFATVolume&>(v);
             return e.clusterDiskOffset(e.bitmapClus);
         }},
        {"ntfs-card", "ntfs-card-parts.img", fsNTFS, 2048 * 512,
         [](TVolume& v) {
             auto& n = dynamic_cast<TNTFSVolume&>(v);
             return n.diskOffset + n.ntfsparams->MetaMftStartLcn * n.bytesPerClus();
         }},
        {"ext2", "ext-cards.img", fsEXT2, 2048 * 512,
         [](TVolume& v) {
             auto& e = dynamic_cast<TEXT2Volume&>(v);
             TEXT2BlockGroup* group = e.getBlockGroup(0);
             return group != nullptr ? e.diskOffset + int64_t{group->descriptor.inodeTable} * e.blockSize() : -1;
         }},
    };
    ScopedEngineKinds kinds;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, row.folder, row.image);
        MountedKind mounted(ReadFileBytes(path), row.type, row.offset);
        ASSERT_NE(mounted.volume, nullptr);
        ASSERT_TRUE(mounted.mounted);
        TVolume* volume = mounted.volume.get();
        int files = 0;
        for (const auto& [name, item] : FilesByName({volume->rootItem})) {
            if (item->isDeleted() || item->isLost() || item->getItemSize() < volume->getAllocBlockSize()) continue;
            const int64_t start = FirstDataByte(item, *volume);
            if (start <= 0) continue;
            ++files;
            EXPECT_TRUE(volume->entriesGiveAnyOf(start, start + 1)) << name;
        }
        EXPECT_GT(files, 0);
        const int64_t at = row.structure(*volume);
        ASSERT_GT(at, 0);
        EXPECT_TRUE(volume->usesAllocationBlocksOf(at, at + 1));
        EXPECT_FALSE(volume->entriesGiveAnyOf(at, at + 1));
    }
}

// The live folders below the item (not deleted, not lost), folders loaded as the tree view loads them.
void LiveFolders(TVolumeItem* folder, std::vector<TVolumeItem*>& out) {
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr || item->isDeleted() || item->isLost() || !item->isContainer()) continue;
        out.push_back(item);
        LiveFolders(item, out);
    }
}

// Over a volume of each kind, mounted from its image: the first block of each live file is one its entries give to a
// file, the first block of each folder with blocks of its own one they give to a folder, not to a file; the volume's
// own files (exFAT's allocation bitmap, NTFS's $MFT) count as files, which no entry of its tree names; the ext2
// inode table of group 0 is neither.
TEST(EntriesGiveToAFile, AreTheFilesBlocksNotTheFolders) {
    const struct Row {
        const char* folder;
        const char* image;
        TFileSystemType type;
        int64_t offset;
        // The disk byte of a structure of the volume, and whether it is a file of the volume's own.
        std::function<int64_t(TVolume&)> structure;
        bool structureIsAFile;
    } rows[] = {
        {"fat", "fat16.img", fsFAT, 0, nullptr, false},
        {"exfat", "exfat-used.img", fsExFAT, 0,
         [](TVolume& v) {
             auto& e = dynamic_cast<TExFATVolume&>(v);
             return e.clusterDiskOffset(e.bitmapClus);
         },
         true},
        {"ntfs-card", "ntfs-card-parts.img", fsNTFS, 2048 * 512,
         [](TVolume& v) {
             auto& n = dynamic_cast<TNTFSVolume&>(v);
             return n.diskOffset + n.ntfsparams->MetaMftStartLcn * n.bytesPerClus();
         },
         true},
        {"ext2", "ext-cards.img", fsEXT2, 2048 * 512,
         [](TVolume& v) {
             auto& e = dynamic_cast<TEXT2Volume&>(v);
             TEXT2BlockGroup* group = e.getBlockGroup(0);
             return group != nullptr ? e.diskOffset + int64_t{group->descriptor.inodeTable} * e.blockSize() : -1;
         },
         false},
    };
    ScopedEngineKinds kinds;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, row.folder, row.image);
        MountedKind mounted(ReadFileBytes(path), row.type, row.offset);
        ASSERT_NE(mounted.volume, nullptr);
        ASSERT_TRUE(mounted.mounted);
        TVolume* volume = mounted.volume.get();
        int files = 0, folders = 0;
        for (const auto& [name, item] : FilesByName({volume->rootItem})) {
            if (item->isDeleted() || item->isLost() || item->getItemSize() < volume->getAllocBlockSize()) continue;
            const int64_t start = FirstDataByte(item, *volume);
            if (start <= 0) continue;
            ++files;
            EXPECT_TRUE(volume->entriesGiveToAFile(start, start + 1)) << name;
        }
        std::vector<TVolumeItem*> live;
        LiveFolders(volume->rootItem, live);
        for (TVolumeItem* folder : live) {
            // (An ext2/3 folder names no first block as an item does: its inode does.)
            int64_t start = FirstDataByte(folder, *volume);
            if (auto* e = dynamic_cast<TEXT2VolumeItem*>(folder)) {
                auto& ext2 = dynamic_cast<TEXT2Volume&>(*volume);
                const std::unique_ptr<TEXT2Inode> inode = ext2.getInode(e->inodeNo);
                uint32_t block = 0;
                start = -1;
                if (inode && inode->getBlockByOfs(block, 0)) start = ext2.diskOffset + int64_t{block} * ext2.blockSize();
            }
            if (start <= 0 || !volume->entriesGiveAnyOf(start, start + 1)) continue;
            ++folders;
            EXPECT_FALSE(volume->entriesGiveToAFile(start, start + 1)) << folder->name;
        }
        EXPECT_GT(files, 0);
        if (row.type != fsNTFS) EXPECT_GT(folders, 0);  // (the card's folders keep their index in their records)
        if (!row.structure) continue;
        const int64_t at = row.structure(*volume);
        ASSERT_GT(at, 0);
        EXPECT_FALSE(volume->entriesGiveAnyOf(at, at + 1));
        EXPECT_EQ(volume->entriesGiveToAFile(at, at + 1), row.structureIsAFile);
    }
}

// A sound volume of each kind, mounted from its image, names each of its structures at a byte of the image, as its own;
// with the first bytes of one of them (a FAT's second table, the up-case table, the first record of the MFT's mirror,
// the superblock copy of ext2 group 1) zeroed in the image, that one alone no longer reads as its own.
TEST(OwnStructures, AreThoseThatStillReadAsTheVolumesOwn) {
    const struct Row {
        const char* folder;
        const char* image;
        TFileSystemType type;
        int64_t offset;
        std::set<std::string> named;
        std::string damaged;
    } rows[] = {
        {"fat", "used12.img", fsFAT, 0, {"boot sector", "FAT 1", "FAT 2", "root directory"}, "FAT 2"},
        {"exfat", "exfat-used.img", fsExFAT, 0, {"boot sector", "FAT", "up-case table", "root directory"}, "up-case table"},
        {"ntfs-card", "ntfs-card-parts.img", fsNTFS, 2048 * 512,
         {"boot sector", "MFT record 0", "MFT record 3", "MFT mirror record 0", "MFT mirror record 3"},
         "MFT mirror record 0"},
        {"ext2", "ext-cards.img", fsEXT2, 2048 * 512,
         {"superblock of group 0", "descriptor table of group 0", "superblock of group 1", "descriptor table of group 1",
          "root folder"},
         "superblock of group 1"},
    };
    ScopedEngineKinds kinds;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, row.folder, row.image);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        // The structures of the volume mounted from bytes, by name.
        const auto structures = [&](const std::vector<uint8_t>& image) {
            MountedKind mounted(image, row.type, row.offset);
            std::map<std::string, int64_t> out;
            EXPECT_TRUE(mounted.mounted);
            if (mounted.volume != nullptr)
                for (const TVolumeStructure& s : mounted.volume->ownStructures()) out.emplace(s.what, s.at);
            return out;
        };
        const std::map<std::string, int64_t> sound = structures(bytes);
        for (const std::string& name : row.named) EXPECT_EQ(sound.count(name), 1u) << name;
        for (const auto& [name, at] : sound) EXPECT_TRUE(at >= row.offset && at < static_cast<int64_t>(bytes.size())) << name;
        ASSERT_EQ(sound.count(row.damaged), 1u);
        std::fill_n(bytes.begin() + sound.at(row.damaged), 64, 0);
        std::map<std::string, int64_t> damaged = structures(bytes);
        EXPECT_EQ(damaged.count(row.damaged), 0u);
        damaged.emplace(row.damaged, sound.at(row.damaged));
        EXPECT_EQ(damaged, sound);
    }
}
