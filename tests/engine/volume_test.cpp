#include "engine/volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/block_usage.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/volume_item.h"
#include "foundation/language.h"
#include "foundation/mem_ini_file.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

// A patterned disk of 8 blocks of 512 bytes (4096 bytes), open for reading.
struct VolumeFixture : ::testing::Test {
    VolumeFixture() { disk.open(false); }
    ~VolumeFixture() override { disk.close(); }
    TMemoryDisk disk{8, 512};
    TScanParams params{0};
    TFakeVolume volume{&disk, &params};
};

TEST_F(VolumeFixture, StartsUnmountedWithTheDisksBlockSize) {
    EXPECT_EQ(volume.name, "Unknown");
    EXPECT_EQ(volume.flags, TVolume::flag_notyetmounted);
    EXPECT_EQ(volume.getAllocBlockSize(), 512);
    EXPECT_EQ(volume.sortBy, 1);
    EXPECT_EQ(volume.sortOrder, 0);
    EXPECT_EQ(volume.diskOffset, 0);
    EXPECT_EQ(volume.rootItem, nullptr);
    EXPECT_EQ(volume.params, &params);
    EXPECT_EQ(volume.getSerialNumber(), 0u);
    EXPECT_FALSE(volume.addMetadataRanges(nullptr));
    volume.setAllocBlockSize(4096);
    EXPECT_EQ(volume.getAllocBlockSize(), 4096);
}

TEST(Volume, CreationAndDestructionAreLogged) {
    ScopedTestLogger t(LL_DEBUG);
    TMemoryDisk disk(8);
    std::string address;
    {
        TFakeVolume volume(&disk, nullptr);
        volume.name = "CARD";
        address = volume.addressText();
    }
    EXPECT_TRUE(t.contains(Format("TFakeVolume > Create %x", {std::stoull(address, nullptr, 16)})));
    EXPECT_TRUE(t.contains("TFakeVolume > Destroy CARD (" + address + ")"));
}

struct ReadCase {
    int64_t diskOffset;
    int64_t offset;
    int32_t size;
    bool ok;
};

class VolumeRead : public VolumeFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(VolumeRead, ReadsOnlyRangesThatLieOnTheDisk) {
    const ReadCase& c = GetParam();
    volume.diskOffset = c.diskOffset;
    disk.resetCounters();
    std::vector<uint8_t> buffer(c.size > 0 ? c.size : 1, 0);
    EXPECT_EQ(volume.read(c.size, buffer.data(), c.offset), c.ok);
    if (c.ok) {
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.size),
                  TMemoryDisk::Pattern(c.diskOffset + c.offset, c.size));
    } else {
        EXPECT_EQ(disk.calls().reads, 0) << "a refused range must not touch the disk";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, VolumeRead,
    ::testing::Values(ReadCase{0, 4095, 1, true},                  // the last byte of the disk
                      ReadCase{0, 4096, 1, false},                 // one byte further
                      ReadCase{0, 4000, 96, true},                 // ends exactly at the end
                      ReadCase{0, 4000, 97, false},                //
                      ReadCase{1024, 0, 16, true},                 // offset 0 is disk byte 1024
                      ReadCase{1024, 3071, 1, true},               //
                      ReadCase{1024, 3072, 1, false},              //
                      ReadCase{1024, -512, 8, true},               // before the volume, still on the disk
                      ReadCase{0, -1, 1, false},                   // before the disk
                      ReadCase{0, 0, -1, false},                   // a negative size
                      ReadCase{0, 0, INT32_MIN, false},            //
                      ReadCase{1, INT64_MAX, 1, false},            // the position sum overflows
                      ReadCase{INT64_MAX - 10, 5, 100, false},     //
                      ReadCase{0, INT64_MIN, 1, false}));

TEST(Volume, ReadWithoutDiskIsLoggedAndRefused) {
    ScopedTestLogger t(LL_ERROR);
    TFakeVolume volume(nullptr, nullptr);
    uint8_t b[4];
    EXPECT_FALSE(volume.read(4, b, 0));
    EXPECT_EQ(t.texts(), std::vector<std::string>{"TFakeVolume > read - error: no disk assigned!"});
}

TEST_F(VolumeFixture, ReadMarksTheStartBlockOnlyWhenAskedTo) {
    volume.blockUsage = std::make_unique<TBlockUsageMap>(1);
    uint8_t b[16];
    volume.diskOffset = 512;
    ASSERT_TRUE(volume.read(16, b, 530));  // disk byte 1042: block 2
    EXPECT_EQ(volume.blockUsage->bits[0], 0);
    volume.markReads = true;
    ASSERT_TRUE(volume.read(16, b, 530));
    EXPECT_EQ(volume.blockUsage->bits[0], 0x04);
    EXPECT_FALSE(volume.read(16, b, 4000));  // a refused read marks nothing
    EXPECT_EQ(volume.blockUsage->bits[0], 0x04);
}

TEST_F(VolumeFixture, SetDiskOffsetAcceptsOnlyOffsetsOnTheDisk) {
    ScopedTestLogger t(LL_ERROR);
    volume.setDiskOffset(4095);
    EXPECT_EQ(volume.diskOffset, 4095);
    volume.setDiskOffset(4096);
    volume.setDiskOffset(-1);
    EXPECT_EQ(volume.diskOffset, 4095);
    EXPECT_EQ(t.texts(), (std::vector<std::string>{"TFakeVolume > setDiskOffset - offset out of disk range! (4096)",
                                                   "TFakeVolume > setDiskOffset - offset out of disk range! (-1)"}));
    TFakeVolume loose(nullptr, nullptr);
    loose.setDiskOffset(int64_t(1) << 50);
    EXPECT_EQ(loose.diskOffset, int64_t(1) << 50);
}

TEST_F(VolumeFixture, SetFlagSignExtendsItsMask) {
    volume.setFlag(TVolume::flag_mountSuccess | TVolume::flag_bsondisk, true);
    EXPECT_EQ(volume.flags, 0xEu);
    volume.setFlag(static_cast<int32_t>(0x80000000u), true);
    EXPECT_EQ(volume.flags, 0xFFFFFFFF8000000Eull);
    volume.setFlag(0x40000000, true);
    EXPECT_EQ(volume.flags, 0xFFFFFFFFC000000Eull);
    volume.setFlag(static_cast<int32_t>(0x80000000u), false);
    EXPECT_EQ(volume.flags, 0x4000000Eull);
    volume.setFlag(-1, false);
    EXPECT_EQ(volume.flags, 0u);
    EXPECT_FALSE(volume.hasFlag(TVolume::flag_notyetmounted));
}

TEST_F(VolumeFixture, FlagsTextListsTheSetFlagsInBitOrder) {
    std::string text;
    volume.getFlagsText(text);
    EXPECT_EQ(text, "(8), flag_notyetmounted");
    volume.flags = 0;
    volume.getFlagsText(text);
    EXPECT_EQ(text, "(0)");
    volume.flags = TVolume::flag_bsInvalid | TVolume::flag_mountSuccess | TVolume::flag_bsrebuilt | (1ull << 40);
    volume.getFlagsText(text);
    EXPECT_EQ(text, "(1027), flag_bsrebuilt, flag_mountSuccess, flag_bsInvalid");
}

TEST_F(VolumeFixture, FlagsTextUsesTheTranslationsOfSectionMain) {
    bool started = GetLanguage() == nullptr;
    if (started) StartLanguageModule();
    auto table = std::make_shared<TMemIniFile>();
    table->WriteString("main", "flag_mountSuccess", "mounted");
    table->WriteString("other", "flag_notyetmounted", "not here");
    auto saved = GetLanguage()->current;
    GetLanguage()->current = table;
    volume.flags = TVolume::flag_mountSuccess | TVolume::flag_notyetmounted;
    std::string text;
    volume.getFlagsText(text);
    GetLanguage()->current = saved;
    if (started) StopLanguageModule();
    EXPECT_EQ(text, "(10), mounted, flag_notyetmounted");
}

TEST_F(VolumeFixture, BaseMountNeverSucceeds) {
    ScopedTestLogger t(LL_INFO);
    volume.flags |= TVolume::flag_mountSuccess;
    EXPECT_FALSE(volume.TVolume::mount(true));
    EXPECT_FALSE(volume.hasFlag(TVolume::flag_mountSuccess));
    EXPECT_TRUE(volume.hasFlag(TVolume::flag_notyetmounted));
    EXPECT_EQ(volume.rootItem, nullptr);
    EXPECT_EQ(t.texts(), std::vector<std::string>{"TFakeVolume > TVolume::mount: addRootItem=1"});
}

TEST_F(VolumeFixture, SetRootItemTwiceKeepsTheFirst) {
    ScopedTestLogger t(LL_ERROR);
    volume.name = "CARD";
    std::unique_ptr<TVolumeItem> first(new TFakeVolumeItem("first", true, &volume));
    std::unique_ptr<TVolumeItem> second(new TFakeVolumeItem("second", true, &volume));
    volume.setRootItem(first.get());
    volume.setRootItem(second.get());
    EXPECT_EQ(volume.rootItem, first.get());
    EXPECT_TRUE(first->hasFlag(TVolumeItem::IS_FS_ROOT));
    EXPECT_FALSE(second->hasFlag(TVolumeItem::IS_FS_ROOT));
    EXPECT_EQ(t.texts(), std::vector<std::string>{"TFakeVolume > rootitem is already assigned! (volume name: CARD)"});
}

TEST_F(VolumeFixture, CreateRootItemReplacesTheRootWithoutFreeingIt) {
    ScopedTestLogger t(LL_INFO);
    volume.createRootItem("Deleted");
    std::unique_ptr<TVolumeItem> old(volume.rootItem);
    EXPECT_STREQ(old->className(), "TDummyVolumeItem");
    EXPECT_TRUE(old->isContainer());
    EXPECT_TRUE(old->hasFlag(TVolumeItem::IS_FS_ROOT));
    EXPECT_EQ(old->volume, &volume);
    EXPECT_TRUE(t.contains("TFakeVolume > createRootItem: Deleted (TDummyVolumeItem, " + old->addressText() + ")"));

    volume.createRootItem("Lost");
    std::unique_ptr<TVolumeItem> now(volume.rootItem);
    EXPECT_EQ(now->name, "Lost");
    EXPECT_EQ(old->volume, nullptr);
    EXPECT_EQ(now->volume, &volume);
}

TEST(Volume, AVolumeGivesBackTheDiskOpenItHolds) {
    TMemoryDisk disk(8);
    ASSERT_TRUE(disk.open(false));
    {
        TFakeVolume volume(&disk, nullptr);
        volume.takeOverDiskOpen();
        EXPECT_TRUE(volume.holdsDiskOpen());
    }
    EXPECT_EQ(disk.getLockCount(), 0u);
    EXPECT_EQ(disk.calls().closeImpl, 1);
    { TFakeVolume other(&disk, nullptr); }  // holds nothing, gives back nothing
    EXPECT_EQ(disk.calls().closeImpl, 1);
}

}  // namespace

// The list of volumes in use tells a reader of another volume how far a run of disk bytes reads before a byte one
// of them uses: its structures before allocation block 0, or a block in use; a volume's own entry is left out, and
// a volume that lies elsewhere on the disk (shift) is asked in its own offsets.
TEST(PresentVolumesList, ARunReadsUpToTheFirstByteAVolumeInUseUses) {
    TMemoryDisk disk{64, 512};
    TScanParams params{0};
    // Disk bytes 8192..16384: structures up to 9216, then blocks of 1024 bytes; blocks 3 and 5 in use.
    TFakeVolume a{&disk, &params};
    a.setAllocBlockSize(1024);
    a.allocBlockZeroOffset = 9216;
    a.usedBlocks = {3, 5};
    // Disk bytes 20480..24576 of a volume whose byte 0 lies at disk byte 16384; block 6 (disk 22528) in use.
    TFakeVolume b{&disk, &params};
    b.setAllocBlockSize(1024);
    b.allocBlockZeroOffset = 0;
    b.usedBlocks = {6};
    TPresentVolumes present;
    present.add(&a, 8192, 16384);
    present.add(&b, 20480, 24576, 16384);
    struct Row {
        int64_t ofs, bytes;
        const TVolume* except;
        int64_t free;
    } rows[] = {
        {0, 8192, nullptr, 8192},       // before every volume
        {4096, 8192, nullptr, 4096},    // meets a's structures
        {10240, 4096, nullptr, 2048},   // a's block 1 and 2 are free, block 3 (12288) is not
        {12500, 100, nullptr, 0},       // inside a used block
        {13312, 1024, nullptr, 1024},   // block 4 free
        {13312, 4096, nullptr, 1024},   // up to block 5
        {10240, 4096, &a, 4096},        // a's own reader
        {16384, 8192, nullptr, 6144},   // b's block 6 lies at disk byte 22528
        {16384, 8192, &b, 8192},
        {23552, 100, nullptr, 100},     // past b's used block
        {0, 0, nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.ofs) + "+" + std::to_string(r.bytes));
        EXPECT_EQ(present.bytesBeforeUse(r.ofs, r.bytes, r.except), r.free);
        EXPECT_EQ(present.uses(r.ofs, r.bytes, r.except), r.free < r.bytes);
    }
}

// The list an older volume reads through (withOlderOnes) holds the volumes shown newer than it beside the volumes in
// use, and follows the list in use as volumes join it (a reader that ends after the older volume was judged) or leave
// it (a volume found older itself); a volume shown newer stays. The list in use keeps the volumes it is handed to own
// without holding them in use, as long as a list made from it lives.
TEST(PresentVolumesList, AnOlderVolumesListFollowsTheVolumesInUseAndKeepsTheNewerOnes) {
    TMemoryDisk disk{64, 512};
    TScanParams params{0};
    // Three volumes of blocks of 1024 bytes from disk byte 0, block 2 of each (disk bytes 2048..3072) aside: a in use
    // from the start (block 4), newer (block 6, not in use), and c (block 8), found after the list was made.
    const auto make = [&](int64_t used) {
        auto v = std::make_unique<TFakeVolume>(&disk, &params);
        v->setAllocBlockSize(1024);
        v->allocBlockZeroOffset = 0;
        v->usedBlocks = {used};
        return v;
    };
    std::unique_ptr<TFakeVolume> a = make(4), c = make(8);
    auto newer = make(6);
    const auto log = std::make_shared<TFakeLog>();
    newer->fakeLog = log;
    TFakeVolume* newerVolume = newer.get();
    auto inUse = std::make_shared<TPresentVolumes>();
    inUse->add(a.get(), 0, 32768);
    inUse->keep(std::move(newer));
    std::shared_ptr<const TPresentVolumes> older =
        TPresentVolumes::withOlderOnes(inUse, {TPresentVolumes::Present{newerVolume, 0, 32768, 0}});
    const auto used = [&](int64_t block) { return older->uses(block * 1024, 1024); };
    EXPECT_TRUE(used(4));
    EXPECT_TRUE(used(6));
    EXPECT_FALSE(used(8));
    EXPECT_FALSE(used(2));
    const uint64_t before = older->changes();
    inUse->addFound(c.get(), fsExFAT, 0, 32768);
    EXPECT_TRUE(used(8));
    EXPECT_NE(older->changes(), before);
    EXPECT_EQ(older->bytesBeforeUse(7 * 1024, 4096), 1024);
    inUse->drop(a.get());
    EXPECT_FALSE(used(4));
    EXPECT_TRUE(used(6));
    EXPECT_EQ(older->volumes().size(), 2u);
    // The volume kept lives as long as a list made from the list in use does.
    inUse.reset();
    EXPECT_TRUE(used(6));
    EXPECT_EQ(log->count("destroy volume"), 0);
    older.reset();
    EXPECT_EQ(log->count("destroy volume"), 1);
}
