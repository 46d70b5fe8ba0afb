// The ext2/3 volume and its items over real images made by mke2fs: trees and file contents equal The Sleuth
// Kit's for every variant, block usage equals debugfs's testb, mounts through a superblock copy, links and
// devices, attributes and saved times, and what the mount refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "disk/partition.h"
#include "engine/recovery_mounter.h"
#include "fs/ext2/ext2_block_group.h"
#include "fs/ext2/ext2_inode.h"
#include "tests/fs/ext2/ext2_test_support.h"
#include "tests/support/byte_writer.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/limited_save_files.h"
#include "tests/support/mount_guard.h"
#include "tests/support/saved_file.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// Disk byte offset of a field of an inode's record.
size_t InodeFieldOffset(TEXT2Volume& volume, uint32_t ino, uint32_t field) {
    TEXT2BlockGroup* group = volume.getBlockGroup((ino - 1) / volume.inodesPerGroup);
    EXPECT_NE(group, nullptr);
    if (group == nullptr) return 0;
    return size_t{group->descriptor.inodeTable} * volume.blockSize() +
           size_t{(ino - 1) % volume.inodesPerGroup} * volume.inodeSize + field;
}

class Ext2Trees : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(Ext2Trees, FilesEqualTheSleuthKit) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, GetParam());
    OracleSet tsk;
    ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "", .deleted = false}));
    ASSERT_GE(tsk.size(), 3u);
    Ext2Image image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    ASSERT_NE(image.root(), nullptr);
    EXPECT_EQ(image.root()->name, "Root");
    EXPECT_EQ(RegularFileSet(image.root()), tsk);
}

INSTANTIATE_TEST_SUITE_P(Variants, Ext2Trees,
                         ::testing::Values("ext2-1k.img", "ext2-4k.img", "ext3-1k.img", "ext3-4k.img", "ext2-rev0.img",
                                           "ext2-nofiletype.img", "ext2-deleted.img", "ext2-small.img", "ext3-small.img",
                                           "ext2-sparse.img"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Without file types in the directory entries the folders are known by their inodes' modes.
TEST(Ext2Volume, FoldersWithoutFileTypesAreFolders) {
    for (const char* name : {"ext2-rev0.img", "ext2-nofiletype.img"}) {
        SCOPED_TRACE(name);
        QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, name);
        Ext2Image image(ReadFileBytes(path));
        ASSERT_TRUE(image.mount());
        EXPECT_FALSE(image.volume->hasFileTypes());
        TVolumeItem* summer = FindItem(image.root(), "docs/notes/2023/summer");
        ASSERT_NE(summer, nullptr);
        EXPECT_TRUE(summer->isContainer());
        EXPECT_EQ(summer->getSize(), 0);
        TVolumeItem* trip = FindItem(image.root(), "docs/notes/2023/summer/trip.txt");
        ASSERT_NE(trip, nullptr);
        EXPECT_FALSE(trip->isContainer());
    }
}

// Every block of the volume as debugfs's testb marks it; the boot block of a 1 KiB-block volume is in use,
// blocks behind the last (which the last group's bitmap marks) are not the volume's.
TEST(Ext2Volume, BlockUsageEqualsTestb) {
    QV_REQUIRE_TOOL("debugfs");
    for (const char* name : {"ext2-1k.img", "ext2-deleted.img", "ext2-4k.img", "ext3-1k.img"}) {
        SCOPED_TRACE(name);
        QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, name);
        Ext2Image image(ReadFileBytes(path));
        ASSERT_TRUE(image.mount());
        TEXT2Volume& v = *image.volume;
        const uint32_t first = 1;  // debugfs takes no block 0
        const std::vector<bool> testb = DebugfsTestb(path, first, v.blockCount - first);
        ASSERT_EQ(testb.size(), v.blockCount - first);
        size_t differing = 0;
        for (uint32_t b = first; b < v.blockCount; ++b)
            if (v.isAllocationBlockUsed(b) != testb[b - first] && ++differing <= 5)
                ADD_FAILURE() << "block " << b << ": testb says " << (testb[b - first] ? "used" : "free");
        EXPECT_EQ(differing, 0u);
        EXPECT_TRUE(std::count(testb.begin(), testb.end(), false) > 0);
        EXPECT_TRUE(v.isAllocationBlockUsed(0)) << "the boot block, or the superblock's block";
        EXPECT_FALSE(v.isAllocationBlockUsed(v.blockCount));
        EXPECT_FALSE(v.isAllocationBlockUsed(int64_t{v.blocksPerGroup} * (v.groupCount + 1)));
        EXPECT_FALSE(v.isAllocationBlockUsed(-1));
    }
}

// A fast link's data is the target text in its inode, a slow link's its data block (as icat reads it; icat
// reads a fast link as zeros); a device node holds no data.
TEST(Ext2Volume, LinksReadTheirTargetsAndDevicesNothing) {
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    Ext2Image image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    auto* slow = dynamic_cast<TEXT2VolumeItem*>(FindItem(image.root(), "link-long"));
    ASSERT_NE(slow, nullptr);
    std::string target;
    ASSERT_EQ(RunProgram({"icat", path, std::to_string(slow->inodeNo)}, &target, false), 0);
    EXPECT_GT(target.size(), 60u);
    EXPECT_EQ(ReadItemData(slow), target);
    EXPECT_EQ(ReadItemData(FindItem(image.root(), "link-short")), "docs/readme.txt");
    TVolumeItem* device = FindItem(image.root(), "dev-null");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getSize(), 0);
    char byte;
    EXPECT_EQ(device->readFileAt(&byte, 1, 0), 0);

    // A high size word on a fast link does not stretch its text beyond the 60 bytes of i_block.
    const uint32_t ino = static_cast<uint32_t>(FindItem(image.root(), "link-short")->getID());
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    PutLe32(bytes, InodeFieldOffset(*image.volume, ino, 108), 1);
    Ext2Image damaged(bytes);
    ASSERT_TRUE(damaged.mount());
    std::vector<char> text(4096);
    EXPECT_EQ(FindItem(damaged.root(), "link-short")->readFileAt(text.data(), 4096, 0), 15);
    EXPECT_EQ(FindItem(damaged.root(), "link-short")->readFileAt(text.data(), 4096, 15), 0);
}

TEST(Ext2Volume, AttributesTimesAndSaving) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    Ext2Image image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    auto* item = dynamic_cast<TEXT2VolumeItem*>(FindItem(image.root(), "photos/img_0001.jpg"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->mode, 0100644u);
    EXPECT_EQ(item->getModificationTime(), 1600000000u);
    std::string text;
    item->getAttributesText(text);
    EXPECT_EQ(text, "UID=" + std::to_string(item->uid) + " GID=" + std::to_string(item->gid) +
                        ", (ACL=33188), regular file, user may: , read, write, group may: , read, other may: , read");
    item->mode = 047774;
    item->getAttributesText(text);
    EXPECT_NE(text.find(", directory, user id set, group id set, sticky bit set, user may: , read, write, execute, "
                        "group may: , read, write, execute, other may: , read"),
              std::string::npos)
        << text;
    EXPECT_EQ(item->getFirstDataBlock(), DebugfsBmap(path, item->inodeNo, 0));

    TempDir dir;
    const std::string saved = dir.file("img_0001.jpg");
    WriteFileBytes(saved, std::string("x"));
    item->mode = 0100644;
    item->atime = 1500000000;
    item->PostSave(saved);
    struct stat st {};
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(st.st_atime, 1500000000);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    item->mode = 0100444;  // the owner may not write: the saved file is read-only
    item->PostSave(saved);
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
}

// A file of more than 4 GiB: the high word of its size lies in i_dir_acl.
TEST(Ext2Volume, LargeFilesHaveTheirWholeSize) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const uint32_t ino = DebugfsInode(path, "/big.bin");
    {
        Ext2Image image(bytes);
        ASSERT_TRUE(image.mount());
        PutLe32(bytes, InodeFieldOffset(*image.volume, ino, 108), 1);
    }
    Ext2Image image(bytes);
    ASSERT_TRUE(image.mount());
    EXPECT_EQ(FindItem(image.root(), "big.bin")->getSize(), (int64_t{1} << 32) + 5242880);
}

// Saves of sizes past the block map's reach and of files with holes, into a tmpfs of 8 MiB (which keeps holes)
// and into a destination of the same room that keeps none. ext3-bigsize.img's c.bin (300000 bytes) claims 1 TiB,
// which a map of 1 KiB blocks cannot address: its size becomes the map's reach, the save passes over the unmapped
// blocks and names the file as not saved whole; without holes the zeros of that reach do not fit, and it ends
// behind the last mapped block. The sparse files and the undamaged c.bin save as The Sleuth Kit reads them, their
// holes taking no room where they can stay holes and written as zeros where they cannot.
TEST(Ext2Save, SizesPastTheMapAndHolesSaveTheDataWithoutZerosBehindIt) {
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_MOUNTS();
    QV_REQUIRE_FS_FIXTURE(small, kExt2Fixtures, "ext3-small.img");
    QV_REQUIRE_FS_FIXTURE(bigsize, kExt2Fixtures, "ext3-bigsize.img");
    QV_REQUIRE_FS_FIXTURE(sparse, kExt2Fixtures, "ext2-sparse.img");
    constexpr int64_t kReach = (12 + 256 + 65536 + 16777216) * int64_t{1024};
    const char* cut = "its recorded size passes its data; saved up to the data it has";
    const char* holeEnd =
        "written up to its last data: the destination keeps no holes, and the zeros of the rest would not fit its free "
        "space";
    struct Row {
        const std::string& image;
        const char* file;
        // The image The Sleuth Kit reads the file's bytes from.
        const std::string& oracle;
        bool keepsHoles;
        int64_t length;   // of the saved file; -1: that of the bytes The Sleuth Kit reads
        int64_t maxUsed;  // the bytes its blocks may take on the destination
        const char* failure;
    };
    const Row rows[] = {
        {small, "c.bin", small, true, -1, 74 * 4096, nullptr},
        {bigsize, "c.bin", small, true, kReach, 1 << 20, cut},
        {bigsize, "c.bin", small, false, 293 * 1024, 1 << 20, holeEnd},
        {sparse, "tail-hole.bin", sparse, true, -1, 4096, nullptr},
        {sparse, "tail-hole.bin", sparse, false, -1, 1 << 20, nullptr},
        {sparse, "holes.bin", sparse, true, -1, 901 * 1024 + 500 - 200 * 1024, nullptr},
        {sparse, "holes.bin", sparse, false, -1, 1 << 20, nullptr},
    };
    TempDir dir;
    ScopedMount tmpfs("tmpfs", dir.file("dest"), "tmpfs", "size=8m");
    ASSERT_TRUE(tmpfs.ok()) << tmpfs.error();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.image.substr(row.image.rfind('/') + 1)) + " " + row.file +
                     (row.keepsHoles ? " tmpfs" : " no holes"));
        std::string expected;
        ASSERT_EQ(RunProgram({"icat", row.oracle, std::to_string(DebugfsInode(row.oracle, std::string("/") + row.file))},
                             &expected, false),
                  0);
        const int64_t length = row.length >= 0 ? row.length : static_cast<int64_t>(expected.size());
        Ext2Image image(ReadFileBytes(row.image));
        ASSERT_TRUE(image.mount());
        TVolumeItem* item = FindItem(image.root(), row.file);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isSizeCut(), row.image == bigsize);
        LimitedSaveFiles files;
        if (!row.keepsHoles) {
            files.setKeepsHoles(false);
            files.setCapacity(8 << 20);
        }
        const SavedFile saved = SaveOneItem(item, tmpfs.dir(), static_cast<int64_t>(expected.size()));
        std::remove(saved.path.c_str());
        EXPECT_TRUE(saved.saved);
        EXPECT_EQ(saved.length, length);
        EXPECT_LE(saved.usedBytes, row.maxUsed);
        const size_t compared = std::min(expected.size(), static_cast<size_t>(length));
        ASSERT_GE(saved.head.size(), compared);
        EXPECT_TRUE(std::string(saved.head.begin(), saved.head.begin() + static_cast<std::ptrdiff_t>(compared)) ==
                    expected.substr(0, compared));
        if (row.failure == nullptr)
            EXPECT_EQ(saved.failure, "");
        else
            EXPECT_NE(saved.failure.find(std::string(row.file) + " (" + row.failure + ")"), std::string::npos)
                << saved.failure;
    }
    EXPECT_TRUE(tmpfs.unmount());
}

// A lost partition whose session offset names a backup copy mounts from that copy and takes that group's
// descriptor table, also when the primary superblock is gone.
TEST(Ext2Volume, MountsFromTheSuperblockCopyTheSessionOffsetNames) {
    QV_REQUIRE_TOOL("fls");
    for (const char* name : {"ext2-1k.img", "ext2-4k.img"}) {
        SCOPED_TRACE(name);
        QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, name);
        OracleSet tsk;
        ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "", .deleted = false}));
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        uint64_t copy;
        {
            Ext2Image image(bytes);
            ASSERT_TRUE(image.mount());
            copy = image.volume->groupSuperblockOffset(1);
        }
        std::fill(bytes.begin() + 1024, bytes.begin() + 2048, 0);
        const int64_t volumeBlocks = static_cast<int64_t>(bytes.size() / 512);
        bytes.resize(bytes.size() + (1 << 20) + 4096, 0);
        std::rotate(bytes.rbegin(), bytes.rbegin() + (1 << 20), bytes.rend());  // 1 MiB of zeros in front
        TMemoryDisk disk(std::move(bytes));
        ASSERT_TRUE(disk.open(false));
        TPartition partition("EXT2", &disk, 2048, 2048 + volumeBlocks - 1);
        partition.setSessionOffset(static_cast<int64_t>(copy));
        {
            TScanParams params(0);
            TEXT2Volume volume(&partition, &params);
            ASSERT_TRUE(volume.mount(true));
            EXPECT_EQ(volume.superblockOfs, static_cast<int64_t>(copy));
            EXPECT_EQ(volume.descGroup, 1);
            EXPECT_EQ(RegularFileSet(volume.rootItem), tsk);
        }
        disk.close();
    }
}

TEST(Ext2Volume, RefusesWhatItCannotRead) {
    QV_REQUIRE_FS_FIXTURE(ext4, kExt2Fixtures, "ext4.img");
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    {
        Ext2Image image(ReadFileBytes(ext4));
        EXPECT_FALSE(image.mount()) << "ext4's extents are no ext2 block maps";
        EXPECT_FALSE(image.volume->hasFlag(TVolume::flag_mountSuccess));
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    for (const BytePatch& p : {BytePatch{"blocks per group 0", 1024 + 32, 4, 0}, BytePatch{"inodes per group 0", 1024 + 40, 4, 0},
                               BytePatch{"inode size 0", 1024 + 88, 2, 0}}) {
        Ext2Image image(Patched(bytes, p));
        EXPECT_FALSE(image.mount()) << p.what;
        EXPECT_FALSE(image.volume->isAllocationBlockUsed(100)) << p.what;
        EXPECT_FALSE(image.volume->getInode(12)) << p.what;
    }
    // Revision 0 without an inode size (as old volumes have it) mounts with 128-byte inodes.
    QV_REQUIRE_FS_FIXTURE(rev0, kExt2Fixtures, "ext2-rev0.img");
    Ext2Image old(Patched(ReadFileBytes(rev0), {"no inode size", 1024 + 88, 2, 0}));
    ASSERT_TRUE(old.mount());
    EXPECT_EQ(old.volume->inodeSize, 128u);
    EXPECT_NE(FindItem(old.root(), "docs/readme.txt"), nullptr);
    // An exception of the disk under the superblock ends as a failed mount.
    Ext2Image throwing(bytes);
    throwing.disk->throwOnBlock(2);
    EXPECT_FALSE(throwing.mount());
}

// A block group whose descriptor table could not be read (here group 0's, at byte 2048 of a 1 KiB-block volume:
// disk blocks 4 and 5) is tried again on a later request: once the error is gone the group loads and the root
// lists. A group that stays unreadable (its table lies behind the end of a disk cut short) is tried a few times
// in all, not at each of a scan's questions about its blocks.
TEST(Ext2Volume, AGroupWhoseReadFailedIsTriedAgainLater) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    auto askAboutEveryBlockOfGroup0 = [](TEXT2Volume& volume) {
        for (int64_t b = 1; b <= 8192; ++b)
            for (int i = 0; i < 12; ++i) volume.isAllocationBlockUsed(b);
    };
    {
        Ext2Image image(bytes);
        image.disk->failBlocks(4, 5);
        // No bad-block list to serve zeros in place of the blocks. A disk without a read error so far serves its
        // first unreadable block as zeros; from then on a read of it fails.
        image.disk->autoAddBadBlocks = false;
        image.disk->autoSkipBadBlocks = false;
        std::vector<uint8_t> sector(512);
        image.disk->read(512, sector.data(), 4 * 512);
        ASSERT_TRUE(image.mount());
        EXPECT_EQ(image.volume->getBlockGroup(0), nullptr);
        EXPECT_EQ(FindItem(image.root(), "docs/readme.txt"), nullptr);
        image.disk->healBlocks(4, 5);
        askAboutEveryBlockOfGroup0(*image.volume);
        EXPECT_NE(image.volume->getBlockGroup(0), nullptr);
        EXPECT_TRUE(image.volume->isAllocationBlockUsed(1)) << "the superblock's block";
        EXPECT_NE(FindItem(image.root(), "docs/readme.txt"), nullptr);
    }
    {
        ScopedTestLogger logger(LL_ERROR);
        Ext2Image image(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2048));
        ASSERT_TRUE(image.mount());
        askAboutEveryBlockOfGroup0(*image.volume);
        EXPECT_EQ(image.volume->getBlockGroup(0), nullptr);
        EXPECT_EQ(logger.count("cannot read block group 0"), int(TEXT2Volume::GroupTries));
    }
}

// A folder entry that names the inode of a folder above it (here the root's) lists nothing, so that walking the
// tree ends.
TEST(Ext2Volume, AFolderWithTheInodeOfAnAncestorListsNothing) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext2-1k.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    uint32_t rootBlock;
    {
        Ext2Image image(bytes);
        ASSERT_TRUE(image.mount());
        rootBlock = image.volume->getInode(2)->raw.block[0];
    }
    const size_t third = size_t{rootBlock} * 1024 + 24;  // "lost+found", behind "." and ".."
    ASSERT_EQ(std::string(reinterpret_cast<char*>(&bytes[third + 8]), 10), "lost+found");
    PutLe32(bytes, third, 2);
    Ext2Image image(bytes);
    ASSERT_TRUE(image.mount());
    TVolumeItem* loop = FindItem(image.root(), "lost+found");
    ASSERT_NE(loop, nullptr);
    ASSERT_TRUE(loop->isContainer());
    EXPECT_TRUE(loop->addChildren(2));
    EXPECT_EQ(loop->getChildCount(true), 0);
    EXPECT_NE(FindItem(image.root(), "docs/readme.txt"), nullptr);
}

// Automatic mounting with the real kinds: every ext2 and ext3 variant mounts as "EXT2/3" with its root listed;
// an ext4 volume mounts as nothing. Either way the disk is closed once the volume is gone.
TEST(Ext2Volume, AutomountTakesExt2AndExt3ButNotExt4) {
    const struct {
        const char* image;
        TFileSystemType type;
    } rows[] = {{"ext2-1k.img", fsEXT2},       {"ext2-4k.img", fsEXT2},         {"ext3-1k.img", fsEXT2},
                {"ext3-4k.img", fsEXT2},       {"ext2-rev0.img", fsEXT2},       {"ext2-nofiletype.img", fsEXT2},
                {"ext4.img", fsNone}};
    ScopedEngineKinds kinds;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, row.image);
        TMemoryDisk disk(ReadFileBytes(path));
        TScanParams params(0);
        TRecoveryMounter mounter(&params);
        TFileSystemType type = fsFAT;
        TVolume* volume = nullptr;
        EXPECT_EQ(mounter.automount(&disk, true, type, volume), row.type != fsNone);
        EXPECT_EQ(type, row.type);
        if (row.type == fsNone) {
            EXPECT_EQ(volume, nullptr);
        } else {
            ASSERT_NE(volume, nullptr);
            EXPECT_NE(dynamic_cast<TEXT2Volume*>(volume), nullptr);
            EXPECT_NE(FindItem(volume->rootItem, "docs/readme.txt"), nullptr);
        }
        delete volume;
        EXPECT_EQ(disk.getLockCount(), 0u);
    }
}
