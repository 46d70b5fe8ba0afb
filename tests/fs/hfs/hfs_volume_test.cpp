// The HFS+ volume and its items on real images (xorriso's HFS+ volume, hformat's plain HFS) and on volumes
// written by the test builder (fragmented forks, overflow records, resource forks, a wrapper), each compared
// with The Sleuth Kit where it reads the format.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery_mounter.h"
#include "foundation/byte_view.h"
#include "foundation/datetime.h"
#include "foundation/file_unc.h"
#include "fs/hfs/hfs_format.h"
#include "fs/hfs/hfs_volume_item.h"
#include "tests/fs/hfs/hfs_test_support.h"
#include "tests/support/byte_writer.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/limited_save_files.h"
#include "tests/support/saved_file.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

int64_t StartSector() {
    const std::string text = ReadFileText(FsFixturePath("hfs", "hfsplus.iso.start"));
    return text.empty() ? -1 : std::stoll(text);
}

// Files of 42 blocks of 512 bytes in 30 extents (eight in the catalog record, three overflow records), a
// second one like it, a file whose data and resource forks have an overflow record each; a catalog of three
// records per node in three extents, and extents leaves of one record each.
HfsVolumeSpec FragmentedSpec() {
    HfsVolumeSpec s;
    s.name = "FRAGS";
    s.blockSize = 512;
    s.catalogNodeSize = 512;
    s.catalogRecordsPerNode = 3;
    s.catalogFragments = 3;
    s.extentsNodeSize = 512;
    s.extentsRecordsPerNode = 1;
    s.entries = {HfsFile("early.bin", HfsTestBytes(21000, 1), 30),         // CNID 16
                 HfsFile("docs/frag.bin", HfsTestBytes(21000, 2), 30),     // docs 17, frag.bin 18
                 HfsFile("docs/small.txt", HfsTestBytes(6000, 3), 12),     // 19
                 HfsFolder("empty")};
    s.entries[2].resource.bytes = HfsTestBytes(5000, 4);
    s.entries[2].resource.fragments = 10;
    return s;
}

}  // namespace

// ---- Real images

TEST(HfsImages, TheCutOutVolumeEqualsTheSleuthKit) {
    QV_REQUIRE_FS_FIXTURE(path, "hfs", "hfsplus.img");
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    OpenedDisk disk(ReadFileBytes(path));
    auto volume = MountHfs(disk.get());
    ASSERT_TRUE(volume->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_EQ(volume->name, "HFSTEST");
    EXPECT_TRUE(volume->volumeNameFound);
    EXPECT_EQ(volume->volumeKind, 4);
    EXPECT_EQ(volume->getAllocBlockSize(), 2048);
    EXPECT_EQ(volume->allocBlockZeroOffset, 0);
    ASSERT_NE(volume->rootItem, nullptr);
    EXPECT_EQ(volume->rootItem->getID(), 2);
    OracleSet tsk;
    ASSERT_TRUE(HfsTskFileSet(path, tsk));
    EXPECT_EQ(tsk.size(), 307u);
    EXPECT_EQ(ItemFileSet(volume->rootItem), tsk);
}

TEST(HfsImages, TheVolumeInsideItsApplePartitionMap) {
    QV_REQUIRE_FS_FIXTURE(path, "hfs", "hfsplus.iso");
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    const int64_t start = StartSector();
    ASSERT_GT(start, 0);
    OracleSet tsk;
    ASSERT_TRUE(HfsTskFileSet(path, tsk, start));

    OpenedDisk disk(ReadFileBytes(path));
    // At its byte offset in the whole image.
    auto atOffset = MountHfs(disk.get(), start * 512);
    ASSERT_TRUE(atOffset->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_EQ(atOffset->allocBlockZeroOffset, start * 512);
    EXPECT_EQ(ItemFileSet(atOffset->rootItem), tsk);

    // As the partition that the partition table gives.
    disk->scanPartitionTable();
    TDisk* partition = nullptr;
    for (int32_t i = 0; i < disk->getPartitionCount(); ++i) {
        auto* p = dynamic_cast<TPartition*>(disk->getPartition(i));
        if (p != nullptr && p->getFirstBlock() == start) partition = p;
    }
    ASSERT_NE(partition, nullptr);
    ASSERT_TRUE(partition->open(false));
    {
        auto inPartition = MountHfs(partition);
        ASSERT_TRUE(inPartition->hasFlag(TVolume::flag_mountSuccess));
        EXPECT_EQ(ItemFileSet(inPartition->rootItem), tsk);
    }
    partition->close();
}

TEST(HfsImages, FoldersLargeAndEmpty) {
    QV_REQUIRE_FS_FIXTURE(path, "hfs", "hfsplus.img");
    OpenedDisk disk(ReadFileBytes(path));
    auto volume = MountHfs(disk.get());
    TVolumeItem* many = FindItem(volume->rootItem, "many");
    ASSERT_NE(many, nullptr);
    EXPECT_TRUE(many->addChildren(0));
    EXPECT_EQ(many->getChildCount(true), 300);
    TVolumeItem* empty = FindItem(volume->rootItem, "emptydir");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->addChildren(0));
    EXPECT_EQ(empty->getChildCount(true), 0);
    TVolumeItem* file = FindItem(volume->rootItem, "docs/deep/deeper/big.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->addChildren(0));
    EXPECT_EQ(Text(ReadFileBytes(FsFixturePath("hfs", "src/docs/deep/deeper/big.bin"))), ReadItemData(file, 7001));
}

TEST(HfsImages, AllocationEqualsBlkls) {
    QV_REQUIRE_TOOL("blkls");
    TempDir dir;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
    const std::string cut = FsFixturePath("hfs", "hfsplus.img");
    if (FsFileExists(cut)) images.push_back({"xorriso", ReadFileBytes(cut)});
    else if (RunningUnderCI()) FAIL() << "fixture image missing: " << cut;
    const HfsBuiltVolume built = BuildHfsPlusVolume(FragmentedSpec());
    images.push_back({"built", built.bytes});
    for (const auto& [name, bytes] : images) {
        WriteFileBytes(dir.file(name), bytes);
        const std::vector<bool> expected = BlklsAllocation(dir.file(name));
        OpenedDisk disk(bytes);
        auto volume = MountHfs(disk.get());
        ASSERT_FALSE(expected.empty()) << name;
        ASSERT_EQ(static_cast<int64_t>(expected.size()), volume->allocBlocks) << name;
        size_t used = 0;
        for (size_t b = 0; b < expected.size(); ++b) {
            EXPECT_EQ(volume->isAllocationBlockUsed(static_cast<int64_t>(b)), expected[b]) << name << " block " << b;
            used += expected[b] ? 1 : 0;
        }
        if (name == "built") {
            EXPECT_LT(used, expected.size());
            EXPECT_EQ(std::vector<bool>(built.used.begin(), built.used.end()), expected);
        }
    }
}

TEST(HfsImages, APlainHfsVolumeMountsAsUnknownWithItsBitmap) {
    QV_REQUIRE_FS_FIXTURE(path, "hfs", "plain.hfs");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const int64_t freeBytes = std::stoll(ReadFileText(path + ".free"));
    THFSMasterDirectoryBlock mdb;
    ASSERT_TRUE(DecodeMasterDirectoryBlock(TByteView(bytes).sub(1024, 512), mdb));
    ASSERT_EQ(mdb.drSigWord, hfs::kHFSSigWord);
    OpenedDisk disk(bytes);
    auto volume = MountHfs(disk.get());
    ASSERT_TRUE(volume->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_EQ(volume->name, "Unknown");
    EXPECT_FALSE(volume->volumeNameFound);
    ASSERT_NE(volume->rootItem, nullptr);
    EXPECT_FALSE(volume->rootItem->addChildren(0));
    EXPECT_EQ(volume->rootItem->getChildCount(true), 0);
    EXPECT_EQ(volume->allocBlocks, mdb.drNmAlBlks);
    EXPECT_EQ(volume->getAllocBlockSize(), static_cast<int32_t>(mdb.drAlBlkSiz));
    EXPECT_EQ(volume->allocBlockZeroOffset, int64_t{mdb.drAlBlSt} * 512);
    int64_t used = 0;
    for (int64_t b = 0; b < volume->allocBlocks; ++b) used += volume->isAllocationBlockUsed(b) ? 1 : 0;
    EXPECT_EQ(used, mdb.drNmAlBlks - freeBytes / mdb.drAlBlkSiz);
    EXPECT_GT(used, 0);
}

TEST(HfsImages, AWrapperMountsItsEmbeddedVolume) {
    QV_REQUIRE_FS_FIXTURE(path, "hfs", "hfsplus.img");
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    uint64_t embedded = 0;
    const std::vector<uint8_t> wrapper = WrapInHfsWrapper(ReadFileBytes(path), 4096, &embedded);
    OracleSet tsk, wrapped;
    ASSERT_TRUE(HfsTskFileSet(path, tsk));
    ASSERT_TRUE(HfsTskFileSet(wrapper, wrapped));
    EXPECT_EQ(wrapped, tsk);

    OpenedDisk disk(wrapper);
    auto volume = MountHfs(disk.get());
    ASSERT_TRUE(volume->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_EQ(volume->diskOffset, static_cast<int64_t>(embedded));
    EXPECT_EQ(volume->allocBlockZeroOffset, static_cast<int64_t>(embedded));
    EXPECT_EQ(volume->volumeHeaderOfs, 1024);
    EXPECT_EQ(volume->getAllocBlockSize(), 2048);
    EXPECT_EQ(volume->name, "HFSTEST");
    EXPECT_EQ(ItemFileSet(volume->rootItem), tsk);
    // Allocation blocks count from the embedded volume's start.
    OpenedDisk plain(ReadFileBytes(path));
    auto direct = MountHfs(plain.get());
    for (int64_t b = 0; b < direct->allocBlocks; ++b)
        ASSERT_EQ(volume->isAllocationBlockUsed(b), direct->isAllocationBlockUsed(b)) << b;
}

// ---- Fragmented forks

TEST(HfsFragments, ForksReadWholeAcrossTheirOverflowRecords) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    const HfsVolumeSpec spec = FragmentedSpec();
    const HfsBuiltVolume built = BuildHfsPlusVolume(spec);
    OracleSet tsk;
    ASSERT_TRUE(HfsTskFileSet(built.bytes, tsk));
    ASSERT_EQ(tsk.size(), 3u);

    OpenedDisk disk(built.bytes);
    auto volume = MountHfs(disk.get());
    ASSERT_TRUE(volume->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_EQ(volume->name, "FRAGS");
    EXPECT_EQ(ItemFileSet(volume->rootItem), tsk);

    TVolumeItem* early = FindItem(volume->rootItem, "early.bin");
    TVolumeItem* frag = FindItem(volume->rootItem, "docs/frag.bin");
    ASSERT_NE(early, nullptr);
    ASSERT_NE(frag, nullptr);
    // Each in one call, again after the other file's read, and the later file before the earlier one.
    EXPECT_EQ(ReadItemData(frag), Text(spec.entries[1].data.bytes));
    EXPECT_EQ(ReadItemData(early), Text(spec.entries[0].data.bytes));
    EXPECT_EQ(ReadItemData(frag), Text(spec.entries[1].data.bytes));
    // In pieces that end inside blocks and extents.
    EXPECT_EQ(ReadItemData(frag, 333), Text(spec.entries[1].data.bytes));

    auto* small = dynamic_cast<THFSVolumeItem*>(FindItem(volume->rootItem, "docs/small.txt"));
    ASSERT_NE(small, nullptr);
    std::vector<uint8_t> resource(5000);
    EXPECT_EQ(small->readResourceFork(resource.data(), 5000, 0), 5000);
    EXPECT_EQ(resource, spec.entries[2].resource.bytes);
    EXPECT_EQ(small->getResourceForkSize(), 5000);
}

TEST(HfsFragments, AMissingOverflowRecordFailsTheRead) {
    // The files' 42 blocks: 16 in the catalog record, then records for blocks 16-27, 28-35 and 36-41.
    struct Case {
        const char* what;
        size_t entry;  // whose data fork records are left out
        std::vector<int> omit;
        const char* item;
        int64_t block;  // read at
        const char* line;
        int64_t readable;  // blocks before the first that no record holds
    };
    const Case cases[] = {
        // Nothing below the key at all.
        {"the first record of the first file", 0, {0}, "early.bin", 16,
         "readFileAt - error finding startBlock in Extents Overflow File=16", 16},
        // The record below belongs to the file but ends before the block.
        {"a middle record", 1, {1}, "docs/frag.bin", 30, "error - wrong key has been given in findLeafRecord!", 28},
        // The highest key below is the other file's record for the same logical blocks: its extents would
        // have been read as this file's bytes.
        {"every record of a file", 1, {0, 1, 2}, "docs/frag.bin", 38, "no extents record of fileID=12, forkType=0",
         16},
    };
    for (const Case& c : cases) {
        HfsVolumeSpec spec = FragmentedSpec();
        spec.entries[c.entry].data.omitOverflowRecords = c.omit;
        const HfsBuiltVolume built = BuildHfsPlusVolume(spec);
        OpenedDisk disk(built.bytes);
        auto volume = MountHfs(disk.get());
        TVolumeItem* item = FindItem(volume->rootItem, c.item);
        ASSERT_NE(item, nullptr) << c.what;
        ScopedTestLogger logger(LL_DEBUG);
        std::vector<uint8_t> block(512);
        EXPECT_EQ(item->readFileAt(block.data(), 512, c.block * 512), 0) << c.what;
        EXPECT_TRUE(logger.contains(c.line)) << c.what;
        EXPECT_EQ(ReadItemData(item), "") << c.what;
        // The bytes in the catalog record's extents still read.
        EXPECT_EQ(item->readFileAt(block.data(), 512, 0), 512) << c.what;
        EXPECT_TRUE(std::equal(block.begin(), block.end(), spec.entries[c.entry].data.bytes.begin())) << c.what;
        // A read across the first block that no record holds gives the bytes before it.
        std::vector<uint8_t> all(spec.entries[c.entry].data.bytes.size());
        EXPECT_EQ(item->readFileAt(all.data(), static_cast<int32_t>(all.size()), 0), c.readable * 512) << c.what;
        EXPECT_TRUE(std::equal(all.begin(), all.begin() + c.readable * 512, spec.entries[c.entry].data.bytes.begin()))
            << c.what;
    }
    // A resource fork whose record is missing finds the data fork's record below it.
    HfsVolumeSpec spec = FragmentedSpec();
    spec.entries[2].resource.omitOverflowRecords = {0};
    const HfsBuiltVolume built = BuildHfsPlusVolume(spec);
    OpenedDisk disk(built.bytes);
    auto volume = MountHfs(disk.get());
    ScopedTestLogger logger(LL_ERROR);
    auto* small = dynamic_cast<THFSVolumeItem*>(FindItem(volume->rootItem, "docs/small.txt"));
    ASSERT_NE(small, nullptr);
    std::vector<uint8_t> resource(5000);
    // The blocks of its eight extents in the catalog record read; the ninth, whose record is missing, ends it.
    EXPECT_EQ(small->readResourceFork(resource.data(), 5000, 0), 8 * 512);
    EXPECT_TRUE(std::equal(resource.begin(), resource.begin() + 8 * 512, spec.entries[2].resource.bytes.begin()));
    EXPECT_TRUE(logger.contains("no extents record of fileID=13, forkType=255"));
    EXPECT_EQ(ReadItemData(small), Text(spec.entries[2].data.bytes));
}

// The extents overflow file keeps all its blocks in the eight extents of the volume header: a node of it behind
// them is not looked up in the extents overflow file itself. Such a lookup would read nodes into the very
// node object that the search for the file's own extents is walking (and each of its node reads would need
// the same lookup again); the read fails at once instead, with its line, and no lookup nests.
TEST(HfsFragments, TheExtentsFileHasNoOverflowRecordsOfItsOwn) {
    const HfsVolumeSpec spec = FragmentedSpec();
    HfsBuiltVolume built = BuildHfsPlusVolume(spec);
    ASSERT_GT(built.extentsNodeOffsets.size(), 2u);
    // The header's record of the extents file covers only its header node (one 512-byte block).
    constexpr size_t extentsFork = 1024 + 192;
    PutBe64(built.bytes, extentsFork, 512);
    PutBe32(built.bytes, extentsFork + 12, 1);
    PutBe32(built.bytes, extentsFork + 16 + 4, 1);
    OpenedDisk disk(built.bytes);
    auto volume = MountHfs(disk.get());
    ASSERT_TRUE(volume->hasFlag(TVolume::flag_mountSuccess));
    TVolumeItem* early = FindItem(volume->rootItem, "early.bin");
    ASSERT_NE(early, nullptr);

    ScopedTestLogger logger(LL_DEBUG);
    std::vector<uint8_t> block(512);
    // Block 16 lies in the first overflow record.
    EXPECT_EQ(early->readFileAt(block.data(), 512, 16 * 512), 0);
    EXPECT_EQ(logger.count("the extents overflow file cannot have overflow extents of its own"), 1);
    EXPECT_EQ(logger.count("findLeafRecord, fileID=3,"), 0);
    EXPECT_FALSE(logger.contains("maximum recursion"));
    EXPECT_EQ(volume->RFARecursiveCounter, 0);
    // The blocks in the catalog record's extents still read.
    EXPECT_EQ(early->readFileAt(block.data(), 512, 0), 512);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), spec.entries[0].data.bytes.begin()));
}

// ---- Items

TEST(HfsItems, TheResourceForkFollowsASave) {
    const HfsVolumeSpec spec = FragmentedSpec();
    OpenedDisk disk(BuildHfsPlusVolume(spec).bytes);
    auto volume = MountHfs(disk.get());
    TVolumeItem* small = FindItem(volume->rootItem, "docs/small.txt");
    ASSERT_NE(small, nullptr);
    TempDir dir;
    {
        // A destination that offers a "/rsrc" path below the saved file (here: a folder of that name).
        LimitedSaveFiles files;
        ASSERT_TRUE(CreateDirUNC(dir.file("small.txt")));
        small->PostSave(dir.file("small.txt"));
        EXPECT_EQ(files.created(), std::vector<std::string>{dir.file("small.txt") + "/rsrc"});
        EXPECT_EQ(files.writes(), 3);  // 2048, 2048 and 904 bytes
        EXPECT_EQ(ReadFileBytes(dir.file("small.txt") + "/rsrc"), spec.entries[2].resource.bytes);
        // A file without a resource fork writes nothing.
        FindItem(volume->rootItem, "early.bin")->PostSave(dir.file("early.bin"));
        EXPECT_EQ(files.created().size(), 1u);
    }
    // On this system's files a regular file has no "/rsrc" below it: a log line, nothing written.
    WriteFileBytes(dir.file("plain.txt"), std::string("data"));
    ScopedTestLogger logger(LL_ERROR);
    small->PostSave(dir.file("plain.txt"));
    EXPECT_TRUE(logger.contains("error writing resource file " + dir.file("plain.txt")));
    EXPECT_EQ(ReadFileText(dir.file("plain.txt")), "data");
}

// A catalog record whose data fork claims 2^47 bytes in 12 blocks of 512: HFS+ keeps no sparse files, so the
// file is its 12 blocks, and a save writes them (the 6000 bytes of the file first) and names the file as not
// saved whole. The sound record saves its 6000 bytes.
TEST(HfsItems, ALogicalSizePastTheForksBlocksSavesTheBlocks) {
    HfsVolumeSpec spec;
    spec.blockSize = 512;
    spec.entries = {HfsFile("a.bin", HfsTestBytes(6000, 5))};
    const HfsBuiltVolume built = BuildHfsPlusVolume(spec);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        std::vector<uint8_t> bytes = built.bytes;
        if (damaged) {
            // The fork record: logical size 6000, clump size, 12 total blocks.
            int forks = 0;
            for (size_t at = 0; at + 16 <= bytes.size(); ++at)
                if (TByteView(bytes).be64(at) == 6000 && TByteView(bytes).be32(at + 12) == 12) {
                    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>((uint64_t{1} << 47) >> (56 - 8 * i));
                    ++forks;
                }
            ASSERT_EQ(forks, 1);
        }
        OpenedDisk disk(bytes);
        auto volume = MountHfs(disk.get());
        TVolumeItem* file = FindItem(volume->rootItem, "a.bin");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->getSize(), damaged ? 12 * 512 : 6000);
        EXPECT_EQ(file->isSizeCut(), damaged);
        TempDir dir;
        const SavedFile saved = SaveOneItem(file, dir.path());
        EXPECT_EQ(saved.length, damaged ? 12 * 512 : 6000);
        ASSERT_GE(saved.head.size(), 6000u);
        EXPECT_TRUE(std::equal(spec.entries[0].data.bytes.begin(), spec.entries[0].data.bytes.end(), saved.head.begin()));
        EXPECT_EQ(saved.failure.empty(), !damaged) << saved.failure;
        if (damaged) {
            EXPECT_NE(saved.failure.find("a.bin (its recorded size passes its data; saved up to the data it has)"),
                      std::string::npos)
                << saved.failure;
        }
    }
}

TEST(HfsItems, DatesFlagsAndStreams) {
    OpenedDisk disk(BuildHfsPlusVolume(FragmentedSpec()).bytes);
    auto volume = MountHfs(disk.get());
    auto* small = dynamic_cast<THFSVolumeItem*>(FindItem(volume->rootItem, "docs/small.txt"));
    ASSERT_NE(small, nullptr);
    // The builder's dates: created at 2024-01-01, contents a minute later, the record two minutes later,
    // read three minutes later.
    const uint32_t created = 1704067200;
    EXPECT_EQ(small->getCreationTime(), created);
    EXPECT_EQ(small->getModificationTime(), created + 60);
    EXPECT_EQ(small->getChangeTime(), created + 120);
    EXPECT_EQ(small->getAccessTime(), created + 180);
    EXPECT_EQ(small->getID(), 19);
    EXPECT_EQ(small->getSize(), 6000);
    std::string text;
    small->getStreamsText(text);
    EXPECT_EQ(text, "Data fork (6000 bytes), Resource fork (5000 bytes)");
    small->getAttributesText(text);
    EXPECT_EQ(text, "a file thread record exists");
    small->catalogFlags = 0xF;
    small->getAttributesText(text);
    EXPECT_EQ(text, "file is locked and cannot be written to, a file thread record exists, object has extended "
                    "attributes, object has security data (ACLs)");
    TVolumeItem* docs = FindItem(volume->rootItem, "docs");
    EXPECT_EQ(docs->getSize(), 0);
    docs->getStreamsText(text);
    EXPECT_EQ(text, "");
    // Reads stop at the fork's end.
    std::vector<uint8_t> tail(100);
    EXPECT_EQ(small->readFileAt(tail.data(), 100, 5950), 50);
    EXPECT_EQ(small->readFileAt(tail.data(), 100, 6000), 0);
}

// ---- Mounting damaged volumes

TEST(HfsMount, HeadersThatDoNotMountOrMountWithLess) {
    const HfsBuiltVolume built = BuildHfsPlusVolume(FragmentedSpec());
    struct Case {
        const char* what;
        std::vector<BytePatch> patches;
        bool mounts;
        bool bitmap;
        const char* line;
    };
    const size_t vh = 1024;
    const Case cases[] = {
        {"block size 1536", {{"", vh + 40, 4, 1536, true}}, false, false, "invalid allocBlockSize"},
        {"block size 131072", {{"", vh + 40, 4, 131072, true}}, false, false, "invalid allocBlockSize"},
        {"block size 0", {{"", vh + 40, 4, 0, true}}, false, false, "invalid allocBlockSize"},
        {"signature", {{"", vh, 2, 0x5858, true}}, false, false,
         "not an HFS volume (diskOfs=0, volumeHeaderOfs=1024, sig=58,58)!"},
        {"allocation file size 0", {{"", vh + 112, 8, 0, true}}, true, false, "error allocation file size is zero"},
        {"allocation file of 2^40 bytes", {{"", vh + 112, 8, uint64_t{1} << 40, true}}, true, false,
         "mount error: allocation file blocks"},
        {"catalog without extents",
         {{"", vh + 272 + 16, 8, 0, true}, {"", vh + 272 + 24, 8, 0, true}, {"", vh + 272 + 32, 8, 0, true}},
         true, true, "Create forkData.getVolumeOfs failed"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = built.bytes;
        for (const BytePatch& p : c.patches) ApplyPatch(bytes, p);
        OpenedDisk disk(bytes);
        ScopedTestLogger logger(LL_DEBUG);
        auto volume = MountHfs(disk.get());
        EXPECT_EQ(volume->hasFlag(TVolume::flag_mountSuccess), c.mounts) << c.what;
        EXPECT_TRUE(logger.contains(c.line)) << c.what;
        if (!c.mounts) continue;
        EXPECT_EQ(volume->isAllocationBlockUsed(0), c.bitmap) << c.what;
        ASSERT_NE(volume->rootItem, nullptr) << c.what;
        if (c.bitmap) {
            EXPECT_EQ(volume->name, "Unknown") << c.what;
        }
    }
    // A block whose bit lies just behind the bitmap.
    OpenedDisk disk(built.bytes);
    auto volume = MountHfs(disk.get());
    ScopedTestLogger logger(LL_DEBUG);
    EXPECT_TRUE(volume->isAllocationBlockUsed(0));
    EXPECT_FALSE(volume->isAllocationBlockUsed(volume->allocationBitmapSize * 8));
    EXPECT_TRUE(logger.contains("isAllocationBlockUsed error: index out of range!"));
    EXPECT_FALSE(volume->isAllocationBlockUsed(-1));
}

// ---- Automatic mounting

// Automatic mounting with the real kinds: xorriso's volume, the same inside a wrapper and hformat's plain HFS
// volume mount as "HFS" (the plain one as "Unknown" with an empty root); an ext2 volume stays ext2's, and a
// blank disk mounts as nothing. Either way the disk is closed once the volume is gone.
TEST(HfsMount, AutomountTakesHfsPlusWrappedAndPlainHfs) {
    QV_REQUIRE_FS_FIXTURE(xorriso, "hfs", "hfsplus.img");
    QV_REQUIRE_FS_FIXTURE(plain, "hfs", "plain.hfs");
    QV_REQUIRE_TOOL("mke2fs");
    TempDir dir;
    WriteFileBytes(dir.file("ext2.img"), std::vector<uint8_t>(4 << 20, 0));
    ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", dir.file("ext2.img")}), 0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        TFileSystemType type;
        const char* name;
        const char* file;  // an item below the root, or null for an empty root
    } rows[] = {
        {"xorriso's HFS+ volume", ReadFileBytes(xorriso), fsHFS, "HFSTEST", "docs/letter to the bank.txt"},
        {"inside a wrapper", WrapInHfsWrapper(ReadFileBytes(xorriso), 4096), fsHFS, "HFSTEST", "readme.txt"},
        {"plain HFS", ReadFileBytes(plain), fsHFS, "Unknown", nullptr},
        {"ext2", ReadFileBytes(dir.file("ext2.img")), fsEXT2, nullptr, nullptr},
        {"blank", std::vector<uint8_t>(1 << 20, 0), fsNone, nullptr, nullptr},
    };
    ScopedEngineKinds kinds;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TMemoryDisk disk(row.bytes);
        TScanParams params(0);
        TRecoveryMounter mounter(&params);
        TFileSystemType type = fsFAT;
        TVolume* volume = nullptr;
        EXPECT_EQ(mounter.automount(&disk, true, type, volume), row.type != fsNone);
        EXPECT_EQ(type, row.type);
        if (row.type == fsHFS) {
            ASSERT_NE(dynamic_cast<THFSVolume*>(volume), nullptr);
            EXPECT_EQ(volume->name, row.name);
            if (row.file != nullptr) {
                EXPECT_NE(FindItem(volume->rootItem, row.file), nullptr);
            } else {
                ASSERT_NE(volume->rootItem, nullptr);
                volume->rootItem->addChildren(0);
                EXPECT_EQ(volume->rootItem->getChildCount(true), 0);
            }
        }
        delete volume;
        EXPECT_EQ(disk.getLockCount(), 0u);
    }
}
