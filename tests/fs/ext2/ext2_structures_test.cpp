// The ext2/3 structures: the superblock checks as a table of fields patched into a real superblock, group
// layouts and backup copies against dumpe2fs, block maps against debugfs, the pointer-block cache, and the
// data and directory reads at their edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "fs/ext2/ext2_bitmap.h"
#include "fs/ext2/ext2_block_group.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_volume_item.h"
#include "tests/fs/ext2/ext2_test_support.h"
#include "tests/support/byte_writer.h"

namespace {

std::vector<uint8_t> Superblock(const std::string& image) {
    const std::vector<uint8_t> bytes = ReadFileBytes(image);
    return std::vector<uint8_t>(bytes.begin() + 1024, bytes.begin() + 2048);
}

struct SuperblockRow {
    std::vector<BytePatch> patches;
    bool accepted;
    uint32_t inodeSize = 0;  // when accepted and not 0: the inode size taken
    uint32_t blockSize = 0;  // when accepted and not 0: the block size taken
};

void PrintTo(const SuperblockRow& row, std::ostream* os) {
    for (const BytePatch& p : row.patches) *os << p.what << "; ";
}

}  // namespace

TEST(Ext2Structures, DivRoundUpAndBitmaps) {
    EXPECT_EQ(DivRoundUp(0, 8), 0u);
    EXPECT_EQ(DivRoundUp(1, 8), 1u);
    EXPECT_EQ(DivRoundUp(8192, 8), 1024u);
    EXPECT_EQ(DivRoundUp(UINT64_MAX, 2), UINT64_MAX / 2 + 1);
    TEXT2Bitmap bitmap(2);
    bitmap.buffer = {0x81, 0x02};
    EXPECT_TRUE(bitmap.isBitSet(0));
    EXPECT_FALSE(bitmap.isBitSet(1));
    EXPECT_TRUE(bitmap.isBitSet(7));
    EXPECT_TRUE(bitmap.isBitSet(9));
    EXPECT_FALSE(bitmap.isBitSet(16));
    EXPECT_EQ(TEXT2Bitmap(1 << 20).size(), TEXT2Bitmap::MaxSize);
}

// Offsets of the superblock: 4 blocks count, 12 free blocks, 16 free inodes, 20 first data block, 24 log block
// size, 32 blocks per group, 40 inodes per group, 56 magic, 76 revision, 88 inode size, 96 incompatible and
// 100 read-only compatible features. The base is ext2-1k.img's: 20480 blocks of 1 KiB, 8192 per group.
class Ext2Superblock : public ::testing::TestWithParam<SuperblockRow> {};

TEST_P(Ext2Superblock, ChecksAsTheTableSays) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    std::vector<uint8_t> sb = Superblock(path);
    for (const BytePatch& p : GetParam().patches) ApplyPatch(sb, p);
    TScanParams params(0);
    TEXT2Volume volume(nullptr, &params);
    EXPECT_EQ(volume.parseSuperblock(sb.data(), static_cast<int32_t>(sb.size())), GetParam().accepted);
    if (GetParam().accepted && GetParam().inodeSize != 0) {
        EXPECT_EQ(volume.inodeSize, GetParam().inodeSize);
    }
    if (GetParam().accepted && GetParam().blockSize != 0) {
        EXPECT_EQ(volume.blockSize(), GetParam().blockSize);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Ext2Superblock,
    ::testing::Values(
        SuperblockRow{{}, true, 256, 1024},
        SuperblockRow{{{"no magic", 56, 2, 0xEF52}}, false},
        SuperblockRow{{{"revision 2", 76, 4, 2}}, false},
        // 4096-byte blocks: the descriptor table still fits a group, now of 8192 blocks of 4 KiB.
        SuperblockRow{{{"log block size 2", 24, 4, 2}, {"first data block 0", 20, 4, 0}}, true, 256, 4096},
        SuperblockRow{{{"log block size 7", 24, 4, 7}}, false},
        SuperblockRow{{{"blocks per group 0", 32, 4, 0}}, false},
        SuperblockRow{{{"blocks per group above 524288", 32, 4, 524289}}, false},
        SuperblockRow{{{"inodes per group 0", 40, 4, 0}}, false},
        SuperblockRow{{{"inodes per group above 524288", 40, 4, 524289}}, false},
        // 20480 blocks in groups of 8 blocks: 2560 descriptors (80 KiB) in a group of 8 KiB.
        SuperblockRow{{{"descriptor table larger than a group", 32, 4, 8}}, false},
        SuperblockRow{{{"first data block behind the last block", 20, 4, 20480}}, false},
        SuperblockRow{{{"compression", 96, 4, 0x2 | 0x1}}, false},
        SuperblockRow{{{"extents (ext4)", 96, 4, 0x2 | 0x40}}, false},
        SuperblockRow{{{"64-bit block numbers", 96, 4, 0x2 | 0x80}}, false},
        SuperblockRow{{{"meta groups", 96, 4, 0x2 | 0x10}}, false},
        SuperblockRow{{{"journal to recover (ext3)", 96, 4, 0x2 | 0x4}}, true},
        SuperblockRow{{{"no file types", 96, 4, 0}}, true},
        SuperblockRow{{{"free blocks above the count", 12, 4, 20481}}, false},
        SuperblockRow{{{"free inodes above the count", 16, 4, 0xFFFFFFFF}}, false},
        SuperblockRow{{{"inode size 0", 88, 2, 0}}, false},
        SuperblockRow{{{"inode size 100", 88, 2, 100}}, false},
        SuperblockRow{{{"inode size 384", 88, 2, 384}}, false},
        SuperblockRow{{{"inode size 128", 88, 2, 128}}, true, 128},
        SuperblockRow{{{"inode size 512", 88, 2, 512}}, true, 512},
        // Revision 0 knows no inode size (0 on old volumes) and no features.
        SuperblockRow{{{"revision 0", 76, 4, 0}, {"inode size 0", 88, 2, 0}}, true, 128},
        SuperblockRow{{{"revision 0", 76, 4, 0}, {"extents", 96, 4, 0x40}}, true, 128}));

TEST(Ext2Structures, GroupsWithSuperblockCopies) {
    TScanParams params(0);
    TEXT2Volume volume(nullptr, &params);
    volume.sparseSuper = true;
    for (uint32_t g : {0u, 1u, 3u, 5u, 7u, 9u, 25u, 27u, 49u, 81u, 125u, 343u}) EXPECT_TRUE(volume.hasSuperblockCopy(g)) << g;
    for (uint32_t g : {2u, 4u, 6u, 8u, 10u, 15u, 21u, 26u, 50u}) EXPECT_FALSE(volume.hasSuperblockCopy(g)) << g;
    volume.sparseSuper = false;
    EXPECT_TRUE(volume.hasSuperblockCopy(2));
}

// Every group's bitmaps and inode table where dumpe2fs puts them (the tables read from group 0 at byte 2048
// with 1 KiB blocks, at 4096 with 4 KiB blocks), and the backup copies where it lists them: groups start one
// block late on volumes with 1 KiB blocks.
TEST(Ext2Structures, GroupLayoutsAndBackupCopiesAsDumpe2fsLists) {
    for (const char* name : {"ext2-1k.img", "ext2-4k.img", "ext3-4k.img"}) {
        SCOPED_TRACE(name);
        QV_REQUIRE_TOOL("dumpe2fs");
        QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, name);
        const std::vector<DumpedGroup> dumped = Dumpe2fsGroups(path);
        Ext2Image image(ReadFileBytes(path));
        ASSERT_TRUE(image.mount());
        ASSERT_EQ(image.volume->groupCount, dumped.size());
        const uint32_t bs = image.volume->blockSize();
        for (uint32_t g = 0; g < dumped.size(); ++g) {
            TEXT2BlockGroup* group = image.volume->getBlockGroup(g);
            ASSERT_NE(group, nullptr) << g;
            EXPECT_EQ(group->descriptor.blockBitmap, dumped[g].blockBitmap) << g;
            EXPECT_EQ(group->descriptor.inodeBitmap, dumped[g].inodeBitmap) << g;
            EXPECT_EQ(group->descriptor.inodeTable, dumped[g].inodeTable) << g;
            EXPECT_EQ(image.volume->hasSuperblockCopy(g), g == 0 || dumped[g].backupSuperblock >= 0) << g;
            if (g > 0 && dumped[g].backupSuperblock >= 0) {
                EXPECT_EQ(image.volume->groupSuperblockOffset(g), uint64_t(dumped[g].backupSuperblock) * bs) << g;
            }
        }
    }
}

// Block maps as debugfs's bmap gives them: direct blocks, the single indirect tree (i_block[12]), the double one
// (i_block[13]) and the first pointer of its first pointer block.
TEST(Ext2Structures, BlockMapsEqualDebugfs) {
    QV_REQUIRE_TOOL("debugfs");
    for (const char* name : {"ext2-1k.img", "ext2-4k.img"}) {
        SCOPED_TRACE(name);
        QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, name);
        Ext2Image image(ReadFileBytes(path));
        ASSERT_TRUE(image.mount());
        const uint32_t ino = DebugfsInode(path, "/big.bin");
        std::unique_ptr<TEXT2Inode> inode = image.volume->getInode(ino);
        ASSERT_TRUE(inode);
        const uint64_t p = image.volume->blockSize() / 4;
        const uint64_t blocks = inode->dataSize() / image.volume->blockSize();
        for (uint64_t logical : {uint64_t{0}, uint64_t{11}, uint64_t{12}, uint64_t{13}, 12 + p - 1, 12 + p, 12 + p + 1,
                                 12 + 2 * p, blocks - 1}) {
            if (logical >= blocks) continue;
            uint32_t block = 0;
            EXPECT_TRUE(inode->getBlockByOfs(block, static_cast<int64_t>(logical * image.volume->blockSize()))) << logical;
            EXPECT_EQ(int64_t{block}, DebugfsBmap(path, ino, logical)) << logical;
        }
        uint32_t block = 0;
        EXPECT_FALSE(inode->getBlockByOfs(block, static_cast<int64_t>(blocks * image.volume->blockSize()))) << "behind";
    }
}

// A second block of the same pointer block comes from the cached pointers; the next pointer block is read.
TEST(Ext2Structures, PointerBlocksAreReadOncePerRun) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    Ext2Image image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    std::unique_ptr<TEXT2Inode> inode = image.volume->getInode(DebugfsInode(path, "/big.bin"));
    ASSERT_TRUE(inode);
    uint32_t block = 0;
    ASSERT_TRUE(inode->getBlockByOfs(block, 20 * 1024));
    image.disk->resetCounters();
    for (int64_t logical = 21; logical < 268; ++logical) ASSERT_TRUE(inode->getBlockByOfs(block, logical * 1024));
    EXPECT_EQ(image.disk->calls().reads, 0);
    ASSERT_TRUE(inode->getBlockByOfs(block, 268 * 1024));  // the double indirect tree: two pointer blocks
    EXPECT_EQ(image.disk->calls().blocksRead, 2 * 1024 / 512);
}

// Holes (zero pointers inside the data: mke2fs -d leaves every all-zero block out) read as zeros wherever they
// lie: among the direct blocks, in the single indirect range, as a whole pointer block's range of the double
// indirect tree, and past the data that a file's size still covers. A front-to-back read in pieces reads each
// pointer block once; a read that starts inside a hole or ends in one returns the bytes asked for.
TEST(Ext2Structures, HolesReadAsZerosAndPointerBlocksOnce) {
    QV_REQUIRE_TOOL("debugfs");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-sparse.img");
    Ext2Image image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    const uint32_t ino = DebugfsInode(path, "/holes.bin");
    std::unique_ptr<TEXT2Inode> inode = image.volume->getInode(ino);
    ASSERT_TRUE(inode);
    const uint64_t size = inode->dataSize();
    ASSERT_EQ(size, 901u * 1024 + 500);
    std::string icat;
    ASSERT_EQ(RunProgram({"icat", path, std::to_string(ino)}, &icat, false), 0);
    const std::vector<uint8_t> expected(icat.begin(), icat.end());
    ASSERT_EQ(expected.size(), size);
    for (uint64_t hole : {5u, 20u, 524u, 779u, 800u}) {
        EXPECT_EQ(DebugfsBmap(path, ino, hole), 0) << "the fixture's hole " << hole;
        uint32_t block = 1;
        EXPECT_EQ(inode->mapBlock(hole, block), TEXT2Inode::Mapping::Hole) << hole;
    }

    // Front to back in pieces of whole blocks: no device block is read twice.
    image.disk->resetCounters();
    std::vector<uint8_t> data(size);
    for (uint64_t at = 0; at < size; at += 8192) {
        const uint64_t n = std::min<uint64_t>(8192, size - at);
        ASSERT_EQ(inode->readAt(data.data() + at, int64_t(n), int64_t(at)), int64_t(n)) << at;
    }
    EXPECT_EQ(data, expected);
    std::map<int64_t, int> reads;
    for (const TMemoryDisk::DeviceRead& r : image.disk->readLog())
        for (uint32_t b = 0; b < r.count; ++b) reads[r.startBlock + b] += 1;
    for (const auto& [block, n] : reads) EXPECT_EQ(n, 1) << "device block " << block;

    // Reads that start inside a hole or end in one.
    std::vector<uint8_t> piece(3000);
    EXPECT_EQ(inode->readAt(piece.data(), 3000, 600 * 1024 + 7), 3000);
    EXPECT_EQ(piece, std::vector<uint8_t>(3000, 0));
    EXPECT_EQ(inode->readAt(piece.data(), 3000, 4 * 1024 + 100), 3000);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin() + 4 * 1024 + 100));

    // The tail: three blocks of data, then zeros up to the size, with no pointer block at all.
    std::unique_ptr<TEXT2Inode> tail = image.volume->getInode(DebugfsInode(path, "/tail-hole.bin"));
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->raw.block[12], 0u);
    std::vector<uint8_t> rest(400 * 1024, 0xAB);
    EXPECT_EQ(tail->readAt(rest.data(), int64_t(rest.size()), 2 * 1024), 298 * 1024) << "to the size's last block";
    EXPECT_TRUE(std::all_of(rest.begin() + 1024, rest.begin() + 298 * 1024, [](uint8_t b) { return b == 0; }));
}

// Reads at the data's edges, and a zero pointer put into a block map: a hole inside the data.
TEST(Ext2Structures, ReadsAtTheEdges) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const uint32_t ino = DebugfsInode(path, "/photos/img_0001.jpg");  // 40000 bytes: 40 blocks
    const std::vector<uint8_t> source = [&] {
        Ext2Image image(bytes);
        EXPECT_TRUE(image.mount());
        std::vector<uint8_t> data(40960);
        std::unique_ptr<TEXT2Inode> inode = image.volume->getInode(ino);
        EXPECT_EQ(inode->readAt(data.data(), 40000, 0), 40000);
        EXPECT_EQ(inode->readAt(data.data(), 100, 40000), 0) << "at the size";
        // Started inside the data, the read goes on to the last block's end (1 byte of data, 960 of slack).
        EXPECT_EQ(inode->readAt(data.data(), 2000, 39999), 961);
        EXPECT_EQ(inode->readAt(data.data(), 2048, 39936), 1024) << "one block: the next is not mapped";
        EXPECT_EQ(inode->readAt(data.data(), 40000, 0), 40000);
        data.resize(40000);
        uint32_t indirect = inode->raw.block[12];
        EXPECT_NE(indirect, 0u);
        // Zero the pointer of logical block 20 (the ninth of the single indirect block).
        PutLe32(bytes, size_t{indirect} * 1024 + 8 * 4, 0);
        return data;
    }();
    Ext2Image damaged(bytes);
    ASSERT_TRUE(damaged.mount());
    std::unique_ptr<TEXT2Inode> inode = damaged.volume->getInode(ino);
    std::vector<uint8_t> data(40000);
    EXPECT_EQ(inode->readAt(data.data(), 40000, 0), 40000);
    std::vector<uint8_t> expected = source;
    std::fill(expected.begin() + 20 * 1024, expected.begin() + 21 * 1024, 0);
    EXPECT_EQ(data, expected);
    uint32_t hole = 1;
    EXPECT_FALSE(inode->getBlockByOfs(hole, 20 * 1024));
    EXPECT_EQ(hole, 0u);
    // A block number at or behind the block count is not mapped either.
    inode->raw.block[0] = damaged.volume->blockCount;
    uint32_t block = 0;
    EXPECT_FALSE(inode->getBlockByOfs(block, 0));
}

// A directory whose first entry is not "." lists nothing; "." and ".." never become items; unused entries
// (inode 0) are left out.
TEST(Ext2Structures, DirectoryListingsEndAtAnythingButADirectory) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    uint32_t rootBlock = 0;
    {
        Ext2Image image(bytes);
        ASSERT_TRUE(image.mount());
        std::unique_ptr<TEXT2Inode> root = image.volume->getInode(2);
        std::vector<std::unique_ptr<TEXT2VolumeItem>> list;
        root->readDir(list);
        std::set<std::string> names;
        for (auto& item : list) names.insert(item->name);
        EXPECT_EQ(names, (std::set<std::string>{"lost+found", "big.bin", "docs", "empty.txt", "link-long", "link-short",
                                                "many", "name with spaces & ünïcode.txt", "photos", "dev-null"}));
        EXPECT_EQ(list.size(), names.size());
        rootBlock = root->raw.block[0];
    }
    const size_t at = size_t{rootBlock} * 1024;
    // The third entry ("lost+found") loses its inode number: an unused slot.
    const size_t third = at + 12 + 12;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(&bytes[third + 8]), 10), "lost+found");
    {
        std::vector<uint8_t> b = bytes;
        PutLe32(b, third, 0);
        Ext2Image image(b);
        ASSERT_TRUE(image.mount());
        std::vector<std::unique_ptr<TEXT2VolumeItem>> list;
        image.volume->getInode(2)->readDir(list);
        EXPECT_EQ(list.size(), 9u);
        for (auto& item : list) EXPECT_NE(item->name, "lost+found");
    }
    {
        std::vector<uint8_t> b = bytes;
        b[at + 6] = 3;  // name_len of "."
        Ext2Image image(b);
        ASSERT_TRUE(image.mount());
        std::vector<std::unique_ptr<TEXT2VolumeItem>> list;
        image.volume->getInode(2)->readDir(list);
        EXPECT_TRUE(list.empty());
    }
}

// The last group's inode count: with 100 inodes in groups of 128 (one group), inode 101 is not read.
TEST(Ext2Structures, TheLastGroupHoldsTheInodesLeft) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-small.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    PutLe32(bytes, 1024 + 0, 100);   // s_inodes_count
    PutLe32(bytes, 1024 + 16, 50);   // s_free_inodes_count
    PutLe32(bytes, 1024 + 40, 128);  // s_inodes_per_group
    Ext2Image image(bytes);
    ASSERT_TRUE(image.mount());
    ASSERT_EQ(image.volume->groupCount, 1u);
    TEXT2BlockGroup* group = image.volume->getBlockGroup(0);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->inodesInGroup, 100u);
    EXPECT_TRUE(group->getInode(100));
    EXPECT_FALSE(group->getInode(101));
}
