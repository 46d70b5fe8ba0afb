// ISO volumes over real images made by genisoimage and xorriso: the name and the tree (Joliet against The
// Sleuth Kit, primary names against isoinfo), automatic mounting, the descriptor walk over patched copies, the
// metadata ranges, reads, a folder that names an ancestor's extent, and images on disks of 512- and 4096-byte
// blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "disk/image_disk.h"
#include "engine/recovery_mounter.h"
#include "foundation/byte_view.h"
#include "foundation/range_collection.h"
#include "tests/fs/iso/iso_test_support.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/saved_file.h"
#include "tests/support/test_env.h"

namespace {

int64_t Le32At(const std::vector<uint8_t>& b, size_t at) { return TByteView(b).le32(at); }

void CopyBlock(std::vector<uint8_t>& bytes, int64_t from, int64_t to) {
    std::copy_n(bytes.begin() + from * IsoBlock, IsoBlock, std::vector<uint8_t>::iterator(bytes.begin() + to * IsoBlock));
}

// The offset of the directory record whose name bytes are these (not a path table entry, whose name has
// another offset); -1 when there is none.
int64_t FindRecord(const std::vector<uint8_t>& bytes, const std::string& name) {
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), name.begin(), name.end())) != bytes.end(); ++it) {
        const int64_t at = (it - bytes.begin()) - 33;
        if (at >= 0 && bytes[at + 32] == name.size() && bytes[at] >= 33 + name.size()) return at;
    }
    return -1;
}

void PutBoth32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        b[at + 7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

}  // namespace

TEST(IsoVolume, AJolietImageGivesItsNameAndTheTreeOfTheSleuthKit) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, "iso", "joliet.iso");
    OracleSet tsk;
    ASSERT_TRUE(IsoTskFileSet(path, tsk));
    TImageDisk disk(path);
    ASSERT_EQ(disk.getBlockSize(), 2048);
    TScanParams params(0);
    TISOVolume volume(&disk, &params);
    ASSERT_TRUE(volume.mount(true));
    std::unique_ptr<TVolumeItem> root(volume.rootItem);
    EXPECT_EQ(volume.name, "Holiday Photos");
    EXPECT_TRUE(volume.jolietTree);
    EXPECT_EQ(volume.getAllocBlockSize(), 2048);
    EXPECT_TRUE(volume.hasFlag(TVolume::flag_mountSuccess));
    EXPECT_TRUE(root->hasFlag(TVolumeItem::IS_FS_ROOT));
    EXPECT_EQ(root->kind, TISOVolumeItem::kindISO);
    const OracleSet ours = ItemFileSet(root.get());
    EXPECT_EQ(ours, tsk);
    // The folder of 200 files spans 13 blocks of the Joliet tree.
    const std::string big = "big/holiday picture number 200 from the beach.jpg";
    EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [&](const OracleFile& f) { return f.path == big; }));
    EXPECT_EQ(std::count_if(ours.begin(), ours.end(), [](const OracleFile& f) { return f.path.rfind("big/", 0) == 0; }), 200);
    // The source tree is all there, byte for byte (The Sleuth Kit adds the boot catalog).
    OracleSet withoutCatalog = ours;
    std::erase_if(withoutCatalog, [](const OracleFile& f) { return f.path == "boot.catalog"; });
    EXPECT_EQ(withoutCatalog, FolderFileSet(FsFixturePath("iso", "src/tree")));
}

TEST(IsoVolume, WithoutJolietThePrimaryNamesAreIsoinfosWithoutVersion) {
    QV_REQUIRE_TOOL("isoinfo");
    QV_REQUIRE_FS_FIXTURE(path, "iso", "plain.iso");
    const std::set<std::string> isoinfo = IsoinfoPaths(path);
    ASSERT_FALSE(isoinfo.empty());
    IsoImage iso(ReadFileBytes(path));
    ASSERT_TRUE(iso.mount());
    EXPECT_EQ(iso.volume->name, "PLAIN DISC");
    EXPECT_FALSE(iso.volume->jolietTree);
    EXPECT_EQ(ItemPaths(iso.root()), isoinfo);
    // The files read byte for byte: the same sizes and digests as the source's files.
    EXPECT_EQ(Contents(ItemFileSet(iso.root())), Contents(FolderFileSet(FsFixturePath("iso", "src/tree"))));
}

// The walk over the descriptor set of joliet.iso (primary at 16, boot record at 17, Joliet at 18, terminator
// at 19) and of patched copies.
TEST(IsoVolume, DescriptorWalk) {
    const std::vector<uint8_t> joliet = IsoFixtureBytes("joliet.iso");
    const std::vector<uint8_t> plain = IsoFixtureBytes("plain.iso");
    if (joliet.empty() || plain.empty()) {
        if (RunningUnderCI()) FAIL() << "fixture images missing";
        GTEST_SKIP() << "fixture images not built";
    }
    ASSERT_EQ(joliet[17 * IsoBlock], 0) << "a boot record at block 17";
    const int64_t primaryRoot = Le32At(joliet, 16 * IsoBlock + 158);
    const int64_t jolietRoot = Le32At(joliet, 18 * IsoBlock + 158);
    ASSERT_NE(primaryRoot, jolietRoot);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool mounts;
        std::string volumeName;
        int64_t rootExtent;
        bool jolietTree;
    };
    std::vector<Case> cases;
    cases.push_back({"primary, boot record, Joliet", joliet, true, "Holiday Photos", jolietRoot, true});
    cases.push_back({"primary, terminator", plain, true, "PLAIN DISC", Le32At(plain, 16 * IsoBlock + 158), false});
    {
        std::vector<uint8_t> b = joliet;  // a supplementary descriptor without a Joliet escape sequence
        std::fill_n(b.begin() + 18 * IsoBlock + 88, 32, 0);
        cases.push_back({"supplementary without Joliet", b, true, "Holiday Photos", jolietRoot, false});
    }
    {
        std::vector<uint8_t> b = joliet;  // the supplementary descriptor first
        std::vector<uint8_t> primary(b.begin() + 16 * IsoBlock, b.begin() + 17 * IsoBlock);
        CopyBlock(b, 18, 16);
        std::copy(primary.begin(), primary.end(), b.begin() + 18 * IsoBlock);
        cases.push_back({"supplementary before primary", b, false, "", 0, false});
    }
    {
        std::vector<uint8_t> b = joliet;
        b[16 * IsoBlock + 1] = 'X';
        cases.push_back({"no CD001 at block 16", b, false, "", 0, false});
    }
    {
        std::vector<uint8_t> b = joliet;  // "CD001" missing on a block after the primary descriptor
        b[17 * IsoBlock + 3] = 'X';
        cases.push_back({"no CD001 after the primary", b, false, "", 0, false});
    }
    {
        std::vector<uint8_t> b = plain;  // the terminator becomes a descriptor of an unknown type
        b[17 * IsoBlock] = 3;
        b.resize(18 * IsoBlock);  // and the next block is not on the disk
        cases.push_back({"descriptor block beyond the disk", b, false, "", 0, false});
    }
    for (Case& c : cases) {
        IsoImage iso(c.bytes);
        EXPECT_EQ(iso.mount(), c.mounts) << c.name;
        EXPECT_EQ(iso.volume->hasFlag(TVolume::flag_mountSuccess), c.mounts) << c.name;
        if (!c.mounts) {
            EXPECT_EQ(iso.volume->rootItem, nullptr) << c.name;
            EXPECT_EQ(iso.volume->getAllocBlockSize(), 2048) << c.name << ": the disk's block size";
            continue;
        }
        EXPECT_EQ(iso.volume->name, c.volumeName) << c.name;
        EXPECT_EQ(iso.root()->extent, c.rootExtent) << c.name;
        EXPECT_EQ(iso.volume->jolietTree, c.jolietTree) << c.name;
        EXPECT_EQ(iso.volume->primaryOfs, 16 * IsoBlock) << c.name;
    }
}

TEST(IsoVolume, MetadataRangesOfBothDescriptors) {
    const std::vector<uint8_t> joliet = IsoFixtureBytes("joliet.iso");
    const std::vector<uint8_t> plain = IsoFixtureBytes("plain.iso");
    if (joliet.empty() || plain.empty()) {
        if (RunningUnderCI()) FAIL() << "fixture images missing";
        GTEST_SKIP() << "fixture images not built";
    }
    // The blocks every range of a descriptor covers: itself, its path tables and its root directory.
    auto expectedBlocks = [](const std::vector<uint8_t>& b, int64_t descriptorBlock, std::set<int64_t>& blocks) {
        const TByteView d = TByteView(b).sub(descriptorBlock * IsoBlock, IsoBlock);
        blocks.insert(descriptorBlock);
        auto add = [&](int64_t first, int64_t bytes) {
            for (int64_t k = 0; k < std::max<int64_t>(1, (bytes + IsoBlock - 1) / IsoBlock); ++k) blocks.insert(first + k);
        };
        for (uint32_t t : {d.le32(140), d.le32(144)})
            if (t > 0) add(t, d.le32(132));
        for (uint32_t t : {d.be32(148), d.be32(152)})
            if (t > 0) add(t, d.be32(136));
        add(d.le32(158), d.le32(166));
    };
    // On a disk of other blocks (the image padded to whole blocks).
    auto rangeBlocks = [](std::vector<uint8_t> bytes, uint32_t blockSize = IsoBlock) {
        bytes.resize((bytes.size() + blockSize - 1) / blockSize * blockSize, 0);
        IsoImage iso(std::move(bytes), blockSize);
        EXPECT_TRUE(iso.volume->mount(false));
        TRangeCollection ranges;
        EXPECT_FALSE(iso.volume->addMetadataRanges(&ranges));
        std::set<int64_t> blocks;
        for (int32_t i = 0; i < ranges.count(); ++i) {
            EXPECT_EQ(ranges.items(i)->owner, iso.volume.get());
            for (int64_t k = ranges.items(i)->first; k <= ranges.items(i)->last; ++k) blocks.insert(k);
        }
        return blocks;
    };
    std::set<int64_t> expected;
    expectedBlocks(joliet, 16, expected);
    expectedBlocks(joliet, 18, expected);
    EXPECT_EQ(rangeBlocks(joliet), expected);
    EXPECT_EQ(expected.count(17), 0u) << "the boot record is no part of it";
    // Disks of other block sizes: the disk blocks that hold those ISO blocks.
    for (const uint32_t blockSize : {512u, 4096u}) {
        std::set<int64_t> diskBlocks;
        for (const int64_t k : expected)
            for (int64_t b = k * IsoBlock / blockSize; b <= ((k + 1) * IsoBlock - 1) / blockSize; ++b)
                diskBlocks.insert(b);
        EXPECT_EQ(rangeBlocks(joliet, blockSize), diskBlocks) << blockSize;
    }
    std::set<int64_t> expectedPlain;
    expectedBlocks(plain, 16, expectedPlain);
    EXPECT_EQ(rangeBlocks(plain), expectedPlain) << "the primary's tables and root with a terminator after it";
    IsoImage unmounted(plain);
    TRangeCollection none;
    EXPECT_FALSE(unmounted.volume->addMetadataRanges(&none));
    EXPECT_EQ(none.count(), 0);
}

TEST(IsoVolume, FileReadsAreNotLimitedBySizeButByTheDisk) {
    std::vector<uint8_t> bytes = IsoFixtureBytes("plain.iso");
    if (bytes.empty()) {
        if (RunningUnderCI()) FAIL() << "fixture image missing";
        GTEST_SKIP() << "fixture image not built";
    }
    IsoImage iso(bytes);
    ASSERT_TRUE(iso.mount());
    iso.root()->addChildren(0);
    TVolumeItem* docs = nullptr;
    for (int32_t i = 0; i < iso.root()->getChildCount(true); ++i)
        if (iso.root()->getChild(static_cast<uint32_t>(i), true)->name == "DOCS") docs = iso.root()->getChild(static_cast<uint32_t>(i), true);
    ASSERT_NE(docs, nullptr);
    docs->addChildren(0);
    auto* readme = dynamic_cast<TISOVolumeItem*>(docs->getChild(0, true));
    ASSERT_NE(readme, nullptr);
    ASSERT_EQ(readme->name, "EMPTY.TXT") << "the children in directory order";
    readme = dynamic_cast<TISOVolumeItem*>(docs->getChild(2, true));
    ASSERT_EQ(readme->name, "README.");
    ASSERT_EQ(readme->getSize(), 700);
    // Pieces that start and end inside blocks, across whole blocks.
    auto* photo = dynamic_cast<TISOVolumeItem*>(docs->getChild(1, true));
    ASSERT_EQ(photo->getSize(), 300000);
    std::vector<uint8_t> piece(10000);
    for (int64_t at : {int64_t{0}, int64_t{100}, int64_t{2047}, int64_t{290000}}) {
        ASSERT_EQ(photo->readFileAt(piece.data(), 10000, at), 10000) << at;
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes.begin() + photo->extent * IsoBlock + at)) << at;
    }
    std::vector<uint8_t> buffer(IsoBlock);
    // Past its size the read goes on into the disk's next bytes.
    ASSERT_EQ(readme->readFileAt(buffer.data(), 100, 1000), 100);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, bytes.begin() + readme->extent * IsoBlock + 1000));
    // Past the disk's end nothing is read: a read across it gives the bytes before it.
    const int64_t beyond = static_cast<int64_t>(bytes.size()) - readme->extent * IsoBlock;
    EXPECT_EQ(readme->readFileAt(buffer.data(), 100, beyond - 50), 50);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 50, bytes.end() - 50));
    EXPECT_EQ(readme->readFileAt(buffer.data(), 50, beyond - 50), 50);
    EXPECT_EQ(readme->readFileAt(buffer.data(), 50, beyond), 0);
}

// A file record whose data length a damaged byte sets to almost 4 GiB, past the disk's end: the file's size is
// what lies between its extent and the disk's end, and a save writes those bytes (the 300000 of the file
// first) and names the file as not saved whole. The sound record saves its 300000 bytes.
TEST(IsoVolume, ADataLengthPastTheDiskSavesTheBytesUpToTheDisksEnd) {
    const std::vector<uint8_t> original = IsoFixtureBytes("plain.iso");
    if (original.empty()) {
        if (RunningUnderCI()) FAIL() << "fixture image missing";
        GTEST_SKIP() << "fixture image not built";
    }
    // The photo of DOCS, the one file of 300000 bytes there.
    std::string path;
    int64_t extent = -1;
    {
        IsoImage probe(original);
        ASSERT_TRUE(probe.mount());
        TVolumeItem* docs = FindItem(probe.root(), "DOCS");
        ASSERT_NE(docs, nullptr);
        docs->addChildren(0);
        for (int32_t i = 0; i < docs->getChildCount(true); ++i)
            if (auto* f = dynamic_cast<TISOVolumeItem*>(docs->getChild(static_cast<uint32_t>(i), true)); f->size == 300000) {
                path = "DOCS/" + f->name;
                extent = f->extent;
            }
        ASSERT_GT(extent, 0);
    }
    const auto be32 = [](const std::vector<uint8_t>& b, size_t at) { return TByteView(b).be32(at); };
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        std::vector<uint8_t> bytes = original;
        if (damaged) {
            int records = 0;
            for (size_t at = 0; at + 18 <= bytes.size(); ++at)
                if (Le32At(bytes, at + 2) == extent && be32(bytes, at + 6) == extent && Le32At(bytes, at + 10) == 300000) {
                    PutBoth32(bytes, at + 10, 0xFFFFF000u);
                    ++records;
                }
            ASSERT_EQ(records, 1);
        }
        IsoImage iso(bytes);
        ASSERT_TRUE(iso.mount());
        auto* photo = dynamic_cast<TISOVolumeItem*>(FindItem(iso.root(), path));
        ASSERT_NE(photo, nullptr);
        const int64_t toDiskEnd = static_cast<int64_t>(bytes.size()) - extent * IsoBlock;
        EXPECT_EQ(photo->getSize(), damaged ? toDiskEnd : 300000);
        EXPECT_EQ(photo->isSizeCut(), damaged);
        TempDir dir;
        const SavedFile saved = SaveOneItem(photo, dir.path(), 300000);
        EXPECT_EQ(saved.length, damaged ? toDiskEnd : 300000);
        ASSERT_EQ(saved.head.size(), 300000u);
        EXPECT_TRUE(std::equal(saved.head.begin(), saved.head.end(), original.begin() + extent * IsoBlock));
        if (damaged)
            EXPECT_NE(saved.failure.find(" (its recorded size passes its data; saved up to the data it has)"),
                      std::string::npos)
                << saved.failure;
        else
            EXPECT_EQ(saved.errorCount, 0) << saved.failure;
    }
}

// A folder whose record names the extent of its own parent, or of the root, repeats the tree above it at every
// level; it lists nothing.
TEST(IsoVolume, AFolderNamingAnAncestorsExtentListsNothing) {
    std::vector<uint8_t> bytes = IsoFixtureBytes("joliet.iso");
    if (bytes.empty()) {
        if (RunningUnderCI()) FAIL() << "fixture image missing";
        GTEST_SKIP() << "fixture image not built";
    }
    const int64_t jolietRoot = Le32At(bytes, 18 * IsoBlock + 158);
    const int64_t inner = FindRecord(bytes, Utf16Be(u"Вложенная"));
    const int64_t outer = FindRecord(bytes, Utf16Be(u"Кириллица"));
    ASSERT_GT(inner, 0);
    ASSERT_GT(outer, 0);
    const uint32_t outerExtent = static_cast<uint32_t>(Le32At(bytes, static_cast<size_t>(outer) + 2));
    for (uint32_t target : {outerExtent, static_cast<uint32_t>(jolietRoot)}) {
        std::vector<uint8_t> b = bytes;
        PutBoth32(b, static_cast<size_t>(inner) + 2, target);
        IsoImage iso(b);
        ASSERT_TRUE(iso.mount());
        TVolumeItem* folder = iso.root();
        for (const char* name : {"Кириллица", "Вложенная"}) {
            ASSERT_TRUE(folder->addChildren(0));
            TVolumeItem* next = nullptr;
            for (int32_t i = 0; i < folder->getChildCount(true); ++i)
                if (folder->getChild(static_cast<uint32_t>(i), true)->name == name) next = folder->getChild(static_cast<uint32_t>(i), true);
            ASSERT_NE(next, nullptr) << name;
            folder = next;
        }
        EXPECT_TRUE(folder->addChildren(3));
        EXPECT_EQ(folder->getChildCount(true), 0);
    }
}

// An image on a hard disk of 512-byte blocks or on a disk of 4096-byte blocks: ISO blocks stay 2048 bytes, so
// automatic mounting finds the descriptors 32 KiB in and the Joliet tree reads byte for byte as on a disk of
// 2048-byte blocks (where it is The Sleuth Kit's tree, see above).
TEST(IsoVolume, DisksOfOtherBlockSizesHoldTheSameTree) {
    QV_REQUIRE_FS_FIXTURE(path, "iso", "joliet.iso");
    IsoImage own(ReadFileBytes(path));
    ASSERT_TRUE(own.mount());
    const OracleSet tree = ItemFileSet(own.root());
    ASSERT_EQ(Without(tree, "boot.catalog"), FolderFileSet(FsFixturePath("iso", "src/tree")));
    ScopedEngineKinds kinds;
    for (const uint32_t blockSize : {512u, 4096u}) {
        SCOPED_TRACE(blockSize);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        bytes.resize((bytes.size() + blockSize - 1) / blockSize * blockSize, 0);
        TMemoryDisk disk(std::move(bytes), blockSize);
        TScanParams params(0);
        TRecoveryMounter mounter(&params);
        TFileSystemType type = fsNone;
        TVolume* mounted = nullptr;
        ASSERT_TRUE(mounter.automount(&disk, true, type, mounted));
        std::unique_ptr<TVolume> volume(mounted);
        std::unique_ptr<TVolumeItem> root(volume->rootItem);
        EXPECT_EQ(type, fsISO);
        EXPECT_EQ(volume->name, "Holiday Photos");
        EXPECT_EQ(volume->getAllocBlockSize(), 2048);
        EXPECT_EQ(ItemFileSet(root.get()), tree);
    }
}

// Automatic mounting with the real kinds over the image files as the program opens them (2048-byte blocks for
// a file holding "CD001"): every image mounts as "ISO" from the descriptors at its block 16, with the tree
// isoinfo lists from there, or The Sleuth Kit where there is a Joliet tree. That is the newest session of xorriso's disc
// (it copies its descriptors to block 16), the first of the disc that genisoimage continued, the image at the
// disk's start of at1000.img, and the ISO side of the hybrid with HFS+.
TEST(IsoVolume, AutomountTakesEveryImageAsISO) {
    QV_REQUIRE_TOOL("isoinfo");
    QV_REQUIRE_TOOL("fls");
    const struct {
        const char* image;
        const char* name;
        bool joliet;
    } rows[] = {{"joliet.iso", "Holiday Photos", true}, {"plain.iso", "PLAIN DISC", false},
                {"ms-xorriso.iso", "ISOIMAGE", true},   {"ms-geniso.iso", "SESSIONS", false},
                {"at1000.img", "Twin Photos", true},    {"hybrid.iso", "HYBRID", false}};
    ScopedEngineKinds kinds;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, "iso", row.image);
        TImageDisk disk(path);
        EXPECT_EQ(disk.getBlockSize(), 2048);
        TScanParams params(0);
        TRecoveryMounter mounter(&params);
        TFileSystemType type = fsNone;
        TVolume* volume = nullptr;
        ASSERT_TRUE(mounter.automount(&disk, true, type, volume));
        EXPECT_EQ(type, fsISO);
        ASSERT_NE(dynamic_cast<TISOVolume*>(volume), nullptr);
        EXPECT_EQ(volume->name, row.name);
        const std::set<std::string> expected = row.joliet ? FlsPaths(path) : IsoinfoPaths(path);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(ItemPaths(volume->rootItem), expected);
        delete volume->rootItem;
        delete volume;
    }
}
