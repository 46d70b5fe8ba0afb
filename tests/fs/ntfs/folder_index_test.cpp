// Directory indexes: the entries of real folders against fls (a folder of 300 entries with 4 KiB clusters, one of
// 400 with INDX blocks of 4 KiB in 64 KiB clusters), read in one pass and sampled first; and hand-built indexes
// whose sub-nodes nest too deep or name themselves.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include "engine/recovery_statistic.h"
#include "fs/ntfs/index_root.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/fs/ntfs/ntfs_test_volume.h"
#include "tests/support/test_logger.h"

namespace {

using Entries = std::set<std::pair<int64_t, std::string>>;

// The children of a folder as fls lists them: (MFT number, name).
Entries FlsChildren(const std::string& image, const std::string& folder) {
    Entries children;
    std::istringstream in(ReadFileText(NtfsFixtureDir() + "/" + image + ".fls"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        if (path.rfind(folder + "/", 0) != 0 || path.find('/', folder.size() + 1) != std::string::npos) continue;
        children.emplace(std::stoll(line.substr(4)), path.substr(folder.size() + 1));
    }
    return children;
}

Entries Children(TAttributeIndexRoot& root) {
    Entries children;
    if (root.dirEntries)
        for (TIdxDirEntry* e : root.dirEntries->entries()) children.emplace(e->MFTNo, e->name);
    return children;
}

struct FolderCase {
    const char* image;
    const char* folder;
};

class NtfsFolders : public testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override { QV_REQUIRE_NTFS_FIXTURES(); }
};

INSTANTIATE_TEST_SUITE_P(Ntfs, NtfsFolders,
                         testing::Values(FolderCase{"ntfs-main.img", "dir300"}, FolderCase{"ntfs-64k.img", "dir400"}),
                         [](const auto& info) { return TestName(info.param.folder); });

int64_t FolderMft(const std::string& image, const std::string& folder) {
    std::istringstream in(ReadFileText(NtfsFixtureDir() + "/" + image + ".fls"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("d/d ", 0) == 0 && line.substr(line.find('\t') + 1) == folder) return std::stoll(line.substr(4));
    return -1;
}

TEST_P(NtfsFolders, EntriesEqualFlsInOnePass) {
    const Entries expected = FlsChildren(GetParam().image, GetParam().folder);
    ASSERT_GE(expected.size(), 300u);
    TNtfsImage image(NtfsImageBytes(GetParam().image));
    ASSERT_TRUE(image.mount());
    auto folder = image.record(FolderMft(GetParam().image, GetParam().folder), 0x0B);
    ASSERT_TRUE(folder->isDirectory());
    ASSERT_NE(folder->fIndexRoot, nullptr);
    EXPECT_TRUE(folder->fIndexRoot->isLargeIndex());
    EXPECT_EQ(Children(*folder->fIndexRoot), expected);
    EXPECT_TRUE(folder->fIndexRoot->isIndexComplete());
    EXPECT_TRUE(folder->fIndexRoot->isIndexUsable());
}

TEST_P(NtfsFolders, SampledThenReadInFull) {
    const Entries expected = FlsChildren(GetParam().image, GetParam().folder);
    TNtfsImage image(NtfsImageBytes(GetParam().image));
    ASSERT_TRUE(image.mount());
    // The root's own entries only.
    auto folder = image.record(FolderMft(GetParam().image, GetParam().folder), 0x09);
    TAttributeIndexRoot& root = *folder->fIndexRoot;
    const size_t rootOnly = Children(root).size();
    EXPECT_LT(rootOnly, expected.size());
    EXPECT_FALSE(root.isIndexComplete());

    folder->ReInitAllNonResidentAttr(false);
    const Entries sampled = Children(root);
    EXPECT_GT(sampled.size(), rootOnly);
    EXPECT_LE(sampled.size(), rootOnly + TAttributeIndexRoot::MaxSampled);
    EXPECT_FALSE(root.isIndexComplete());

    folder->ReInitAllNonResidentAttr(true);
    EXPECT_EQ(Children(root), expected);
    EXPECT_TRUE(root.isIndexComplete());
    EXPECT_EQ(root.dirEntries->count(), static_cast<int64_t>(expected.size()));
}

// ---------------------------------------------------------------------------------------------------------
// Hand-built indexes on a memory volume: INDX blocks of 4096 bytes, one a cluster, from cluster 100 on.

constexpr int64_t kFolder = 40;
constexpr int64_t kFirstBlockLcn = 100;

// An index entry for a file, with a sub-node VCN when sub >= 0.
std::vector<uint8_t> FileEntry(int64_t child, const std::u16string& name, uint8_t nameSpace, int64_t sub = -1,
                               int64_t parent = kFolder) {
    std::vector<uint8_t> key = FileNameValue(parent, name, nameSpace);
    const size_t length = ((0x10 + key.size() + 7) & ~size_t{7}) + (sub >= 0 ? 8 : 0);
    std::vector<uint8_t> e(length, 0);
    PutLe(e, 0x00, static_cast<uint64_t>(child), 8);
    PutLe(e, 0x08, length, 2);
    PutLe(e, 0x0A, key.size(), 2);
    PutLe(e, 0x0C, sub >= 0 ? 1 : 0, 4);
    std::copy(key.begin(), key.end(), e.begin() + 0x10);
    if (sub >= 0) PutLe(e, length - 8, static_cast<uint64_t>(sub), 8);
    return e;
}

// The last entry of a node, with a sub-node when sub >= 0.
std::vector<uint8_t> LastEntry(int64_t sub = -1) {
    std::vector<uint8_t> e(sub >= 0 ? 24 : 16, 0);
    PutLe(e, 0x08, e.size(), 2);
    PutLe(e, 0x0C, 2 | (sub >= 0 ? 1 : 0), 4);
    if (sub >= 0) PutLe(e, 16, static_cast<uint64_t>(sub), 8);
    return e;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An INDX block of VCN vcn holding the entries, protected as on disk unless asked not to.
std::vector<uint8_t> IndxBlock(int64_t vcn, const std::vector<uint8_t>& entries, bool protect = true) {
    std::vector<uint8_t> b(4096, 0);
    std::memcpy(b.data(), "INDX", 4);
    PutLe(b, 0x04, 0x28, 2);
    PutLe(b, 0x06, 9, 2);
    PutLe(b, 0x10, static_cast<uint64_t>(vcn), 8);
    PutLe(b, 0x18, 0x40 - 0x18, 4);  // first entry at 0x40
    PutLe(b, 0x1C, 0x40 - 0x18 + entries.size(), 4);
    PutLe(b, 0x20, 4096 - 0x18, 4);
    std::copy(entries.begin(), entries.end(), b.begin() + 0x40);
    if (protect) ProtectRecord(b, 0x0303);
    return b;
}

// A folder record whose root holds the entries and whose allocation covers blocks clusters at cluster 100.
std::unique_ptr<TFileRecord> Folder(TTestVolume& v, const std::vector<uint8_t>& rootEntries, int64_t blocks,
                                    uint32_t options = 0x0B) {
    std::vector<uint8_t> root(0x20, 0);
    PutLe(root, 0x00, 0x30, 4);
    PutLe(root, 0x04, 1, 4);
    PutLe(root, 0x08, 4096, 4);
    PutLe(root, 0x0C, 1, 4);
    PutLe(root, 0x10, 0x10, 4);
    PutLe(root, 0x14, 0x10 + rootEntries.size(), 4);
    PutLe(root, 0x18, 0x10 + rootEntries.size(), 4);
    PutLe(root, 0x1C, 1, 4);  // large index
    root.insert(root.end(), rootEntries.begin(), rootEntries.end());
    TRecordBuilder b(4096);
    b.resident(0x30, FileNameValue(5, u"folder", 1, 0x10000000));
    b.resident(0x90, root, u"$I30");
    b.nonResident(0xA0, {0x21, static_cast<uint8_t>(blocks), static_cast<uint8_t>(kFirstBlockLcn), 0}, 0,
                  blocks - 1, blocks * 4096, blocks * 4096, u"$I30");
    // A record parsed from a buffer has no MFT number: the root's first entry gives it its parent's.
    const std::vector<uint8_t> record = b.finish();
    return TFileRecord::CreateFromBuffer(TByteView(record), &v.volume, -1, options);
}

void WriteBlock(TTestVolume& v, int64_t vcn, const std::vector<uint8_t>& block) {
    std::copy(block.begin(), block.end(), v.disk.bytes().begin() + (kFirstBlockLcn + vcn) * 4096);
}


TEST(NtfsIndex, ANestedChainStopsBelowSixteenLevels) {
    ScopedTestLogger logger(LL_ERROR);
    TTestVolume v;
    // Block k holds file 100 + k and names block k + 1 as its sub-node: 20 levels below the root.
    const int blocks = 20;
    for (int k = 0; k < blocks; ++k) {
        const std::vector<uint8_t> entries =
            k + 1 < blocks ? Join({FileEntry(100 + k, u"f" + std::u16string(1, u'a' + k), 1), LastEntry(k + 1)})
                           : Join({FileEntry(100 + k, u"last", 1), LastEntry()});
        WriteBlock(v, k, IndxBlock(k, entries));
    }
    auto folder = Folder(v, LastEntry(0), blocks);
    TAttributeIndexRoot& root = *folder->fIndexRoot;
    // Levels 0 to 16 are read; the block at depth 17 is refused.
    EXPECT_EQ(root.dirEntries->count(), 17);
    EXPECT_EQ(logger.count("reclevel > MaxBTreeDepth (17>16)"), 1);
}

TEST(NtfsIndex, ABlockThatNamesItselfIsWalkedOnce) {
    TTestVolume v;
    // Twelve entries that each name the block itself as their sub-node: walked naively, 12^16 calls.
    std::vector<uint8_t> entries;
    for (int i = 0; i < 12; ++i) {
        auto e = FileEntry(200 + i, u"self" + std::u16string(1, u'a' + i), 1, 0);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    auto last = LastEntry(0);
    entries.insert(entries.end(), last.begin(), last.end());
    WriteBlock(v, 0, IndxBlock(0, entries));
    auto folder = Folder(v, LastEntry(0), 1);
    EXPECT_EQ(folder->fIndexRoot->dirEntries->count(), 12);
}

TEST(NtfsIndex, EntriesTheFolderCannotHold) {
    TTestVolume v;
    const std::vector<uint8_t> entries = Join({
        FileEntry(300, u"LONGNA~1", 2),        // DOS name first ...
        FileEntry(300, u"long name", 1),       // ... gives way to the Win32 one
        FileEntry(301, u"win32 first", 1),
        FileEntry(301, u"WIN32F~1", 2),        // kept out
        FileEntry(7, u"$Boot", 3),             // metadata files never show
        FileEntry(kFolder, u"itself", 1),      // nor the folder itself
        FileEntry(302, u"elsewhere", 1, -1, 77),  // names another folder: the walk of this block stops
        FileEntry(303, u"after", 1),
    });
    WriteBlock(v, 0, IndxBlock(0, Join({entries, LastEntry()})));
    auto folder = Folder(v, LastEntry(0), 1);
    const Entries children = Children(*folder->fIndexRoot);
    EXPECT_EQ(children, (Entries{{300, "long name"}, {301, "win32 first"}}));
}

TEST(NtfsIndex, AKeyRunningPastTheBlockIsSkipped) {
    TTestVolume v;
    // A kept entry whose length reaches to 96 bytes before the block's end, where an entry begins whose name
    // of 255 units runs past the end.
    std::vector<uint8_t> kept = FileEntry(300, u"kept", 1);
    const size_t tailAt = 4096 - 0x60;
    PutLe(kept, 0x08, tailAt - 0x40, 2);
    std::vector<uint8_t> block = IndxBlock(0, kept, false);
    std::vector<uint8_t> tail = FileEntry(301, u"tail", 1);
    PutLe(tail, 0x10 + 0x40, 255, 1);
    PutLe(tail, 0x08, 0x60, 2);
    std::copy(tail.begin(), tail.begin() + 0x60, block.begin() + tailAt);
    ProtectRecord(block, 0x0303);
    WriteBlock(v, 0, block);
    auto folder = Folder(v, LastEntry(0), 1);
    EXPECT_EQ(Children(*folder->fIndexRoot), (Entries{{300, "kept"}}));
}

TEST(NtfsIndex, LooseBlocks) {
    const std::vector<uint8_t> ten = [] {
        std::vector<uint8_t> e;
        for (int i = 0; i < 10; ++i) {
            auto f = FileEntry(500 + i, (i == 1 ? u".hidden" : u"loose") + std::u16string(1, u'a' + i), 1, -1,
                               i < 2 ? 0 : 0x2A);
            e.insert(e.end(), f.begin(), f.end());
        }
        return e;
    }();
    const std::vector<uint8_t> block = IndxBlock(7, Join({ten, LastEntry()}), false);
    auto found = TRcvdIndxBlk::CreateFromBuffer(TByteView(block), 123456, 4096);
    EXPECT_TRUE(found->isValid);
    EXPECT_EQ(found->ParentMFTNo, 0x2A);
    EXPECT_EQ(found->VCN, 7);
    EXPECT_EQ(found->Ofs, 123456);
    EXPECT_EQ(found->dirEntries.count(), 4);  // four taken, the "." name not among them
    EXPECT_EQ(found->dirEntries.find(501), nullptr);
    EXPECT_STREQ(found->className(), "TRcvdIndxBlk");
    // The scan's counter takes a loose INDX block as a found folder by its class.
    TRecoveryStatistic counter;
    EXPECT_TRUE(counter.countFoundObject(found.get()));
    EXPECT_EQ(counter.TotalFoldersFound, 1u);
    EXPECT_EQ(counter.TotalFilesFound, 0u);

    const std::vector<uint8_t> two = IndxBlock(
        0, Join({FileEntry(600, u"a", 1, -1, 0x2A), FileEntry(601, u"b", 1, -1, 0x2B), LastEntry()}), false);
    EXPECT_FALSE(TRcvdIndxBlk::CreateFromBuffer(TByteView(two), 0, 4096)->isValid);
}

}  // namespace
