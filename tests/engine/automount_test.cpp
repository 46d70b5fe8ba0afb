/*
 * Exercises TRecoveryMounter::automount, which opens the given disk once and tries the registered
 * volume kinds in a fixed order: ExFAT, FAT, NTFS, EXT2/3, UDF, ISO, HFS. UDF has no volume class
 * and is skipped. Each kind that fails to mount or throws is destroyed before the next is tried.
 * The first kind that mounts is returned to the caller, keeps the disk open, and releases it when
 * deleted. If no kind mounts, the disk is closed and the outputs are reset. The file also covers
 * lost partitions, which try only the kind they were found as, the whole-disk volume, the disk
 * manager's mount probe and the volume factory.
 */
#include "engine/recovery_mounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "disk/cached_disk.h"
#include "disk/disk_manager.h"
#include "engine/factories.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "engine/volume_item.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// Fake kinds for every type of the automatic-mounting order; the ones listed in mounting mount.
struct AutomountFixture : ::testing::Test {
    // Registers a fake volume kind for each of the six types with a volume class, mounting only
    // those listed, all writing to the shared fakeLog.
    void registerKinds(const std::vector<TFileSystemType>& mounting) {
        for (TFileSystemType type : {fsExFAT, fsFAT, fsNTFS, fsEXT2, fsISO, fsHFS}) {
            bool mounts = std::find(mounting.begin(), mounting.end(), type) != mounting.end();
            kinds.push_back(std::make_unique<ScopedFakeVolumeKind>(type, mounts, fakeLog));
        }
    }

    std::shared_ptr<TFakeLog> fakeLog = std::make_shared<TFakeLog>();
    // Holds the scoped registrations so they last for the whole test.
    std::vector<std::unique_ptr<ScopedFakeVolumeKind>> kinds;
    TMemoryDisk disk{64, 512};
    TScanParams params{0};
    TRecoveryMounter mounter{&params};
    TFileSystemType fsType = fsFAT;
    // Starts as a non-null sentinel so the tests can see automount reset it to nullptr on failure.
    TVolume* volume = reinterpret_cast<TVolume*>(1);
};

TEST_F(AutomountFixture, ABlankDiskTriesEveryKindInOrderAndIsClosedAgain) {
    ScopedTestLogger t(LL_DEBUG);
    disk.setName("card");
    disk.setDevicePath("/dev/sdz");
    disk.ParentBaseBlock = 2048;
    registerKinds({});
    // No kind mounts on a blank disk, so the result is false, fsType is fsNone and volume is
    // nullptr.
    EXPECT_FALSE(mounter.automount(&disk, false, fsType, volume));
    EXPECT_EQ(fsType, fsNone);
    EXPECT_EQ(volume, nullptr);
    // UDF has no volume class and is passed over; each failed kind is destroyed before the next is tried.
    EXPECT_EQ(fakeLog->events,
              (std::vector<std::string>{"mount ExFAT", "destroy ExFAT", "mount FAT", "destroy FAT", "mount NTFS",
                                        "destroy NTFS", "mount EXT2/3", "destroy EXT2/3", "mount ISO", "destroy ISO",
                                        "mount HFS", "destroy HFS"}));
    // All attempts share one open of the disk, and it is closed once after the last kind fails,
    // leaving no lock behind.
    EXPECT_EQ(disk.getLockCount(), 0u);
    EXPECT_EQ(disk.calls().openImpl, 1);
    EXPECT_EQ(disk.calls().closeImpl, 1);
    EXPECT_TRUE(t.contains("TRecoveryMounter > automount: disk.name=card, disk.devicePath=/dev/sdz, disk.ParentBaseBlock=2048"));
    EXPECT_TRUE(t.contains("TRecoveryMounter > trying to mount fs=ExFAT"));
    EXPECT_TRUE(t.contains("createVolumeInstance: WARNING: not activated or not yet supported (UDF)"));
    EXPECT_FALSE(t.contains("trying to mount fs=UDF"));
}

TEST_F(AutomountFixture, TheFirstKindThatMountsWinsAndHoldsTheDiskOpen) {
    ScopedTestLogger t(LL_INFO);
    registerKinds({fsFAT, fsNTFS});
    ASSERT_TRUE(mounter.automount(&disk, false, fsType, volume));
    // The caller owns the returned volume.
    std::unique_ptr<TVolume> owned(volume);
    EXPECT_EQ(fsType, fsFAT);
    EXPECT_TRUE(volume->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_EQ(volume->rootItem, nullptr);
    EXPECT_EQ(volume->params, &params);
    EXPECT_EQ(fakeLog->events, (std::vector<std::string>{"mount ExFAT", "destroy ExFAT", "mount FAT"}));
    EXPECT_TRUE(t.contains("TRecoveryMounter > mount succeeded with fs=FAT"));
    // The winning volume keeps one lock on the disk; deleting it drops the count to zero and
    // balances the open and close calls.
    EXPECT_EQ(disk.getLockCount(), 1u);
    owned.reset();
    EXPECT_EQ(disk.getLockCount(), 0u);
    EXPECT_EQ(disk.calls().openImpl, disk.calls().closeImpl);
}

TEST_F(AutomountFixture, ExFATIsTriedBeforeFAT) {
    registerKinds({fsFAT, fsExFAT});
    // Passing true asks for a root item, which the mounter creates with the IS_FS_ROOT flag.
    ASSERT_TRUE(mounter.automount(&disk, true, fsType, volume));
    std::unique_ptr<TVolume> owned(volume);
    EXPECT_EQ(fsType, fsExFAT);
    ASSERT_NE(volume->rootItem, nullptr);  // asked for with addRootItem
    // The root item is owned separately from the volume and freed by the test.
    std::unique_ptr<TVolumeItem> root(volume->rootItem);
    EXPECT_TRUE(root->hasFlag(TVolumeItem::IS_FS_ROOT));
    // ExFAT mounts first, so FAT is never tried.
    EXPECT_EQ(fakeLog->count("mount FAT"), 0);
}

TEST_F(AutomountFixture, AKindThatRaisesCountsAsNotMounted) {
    ScopedTestLogger t(LL_ERROR);
    // A kind that throws is logged as an exception, destroyed, and passed over in favour of the
    // next kind.
    kinds.push_back(std::make_unique<ScopedFakeVolumeKind>(fsExFAT, true, fakeLog,
                                                           [](TFakeVolume& v) { v.throwOnMount = true; }));
    kinds.push_back(std::make_unique<ScopedFakeVolumeKind>(fsFAT, true, fakeLog));
    ASSERT_TRUE(mounter.automount(&disk, false, fsType, volume));
    std::unique_ptr<TVolume> owned(volume);
    EXPECT_EQ(fsType, fsFAT);
    EXPECT_EQ(fakeLog->events, (std::vector<std::string>{"mount ExFAT", "destroy ExFAT", "mount FAT"}));
    EXPECT_TRUE(t.contains("automount: EXCEPTION occured: fake mount failure (fs=ExFAT)"));
    EXPECT_EQ(disk.getLockCount(), 1u);
}

TEST_F(AutomountFixture, WithoutDiskNothingIsTried) {
    ScopedTestLogger t(LL_ERROR);
    registerKinds({fsFAT});
    // Without a disk nothing is tried; the outputs are still reset and one LL_ERROR line is
    // logged.
    EXPECT_FALSE(mounter.automount(nullptr, false, fsType, volume));
    EXPECT_EQ(fsType, fsNone);
    EXPECT_EQ(volume, nullptr);
    EXPECT_TRUE(fakeLog->events.empty());
    EXPECT_EQ(t.texts(), std::vector<std::string>{"TRecoveryMounter > disk=nil"});
}

TEST_F(AutomountFixture, ADiskThatCannotBeOpenedIsNeverClosedByTheMounter) {
    // With the disk made to fail opening, a kind can still mount, but the volume holds no open, so
    // the mounter never calls closeImpl.
    disk.failOpen(true, true);
    registerKinds({fsNTFS});
    ASSERT_TRUE(mounter.automount(&disk, false, fsType, volume));
    EXPECT_FALSE(volume->holdsDiskOpen());
    delete volume;
    EXPECT_EQ(disk.calls().closeImpl, 0);
    EXPECT_EQ(disk.getLockCount(), 0u);
}

TEST_F(AutomountFixture, AReadCacheIsEmptiedFirst) {
    TCachedDisk cache(&disk, 4096, 1024);
    ASSERT_TRUE(cache.open(false));
    uint8_t b[16];
    // The read fills the cache's LRU list, and automount must empty it before trying any kind.
    ASSERT_TRUE(cache.read(16, b, 0));
    ASSERT_FALSE(cache.getLruList().empty());
    registerKinds({});
    EXPECT_FALSE(mounter.automount(&cache, false, fsType, volume));
    EXPECT_TRUE(cache.getLruList().empty());
    EXPECT_EQ(disk.getLockCount(), 1u);  // the caller's own open stays
    cache.close();
}

// A lost partition mounts as the kind the scan found it as, though a kind tried before it mounts there too
// (the volume formatted over it), and as nothing else when its own kind does not mount; the same holds
// through the engine's read cache over it.
struct LostRow {
    // Names the row in the test output and the instantiated test name.
    const char* what;
    // The kinds that mount in this row.
    std::vector<TFileSystemType> mounting;
    // Whether automount is given the read cache wrapped around the partition instead of the
    // partition itself.
    bool behindCache;
    bool mounts;
    // The fake-log events expected, in order.
    std::vector<std::string> events;
};
void PrintTo(const LostRow& row, std::ostream* os) { *os << row.what; }

class AutomountLostPartition : public AutomountFixture, public ::testing::WithParamInterface<LostRow> {};

TEST_P(AutomountLostPartition, TriesTheKindItWasFoundAsAlone) {
    const LostRow& row = GetParam();
    ScopedTestLogger t(LL_INFO);
    registerKinds(row.mounting);
    // The partition records fsEXT2 as the kind the scan found it as.
    TLostPartition partition("EXT2", &disk, 8, 63, fsEXT2);
    TCachedDisk cache(&partition, 4096, 1024);
    TDisk* opened = row.behindCache ? static_cast<TDisk*>(&cache) : &partition;
    EXPECT_EQ(mounter.automount(opened, false, fsType, volume), row.mounts);
    std::unique_ptr<TVolume> owned(volume);
    EXPECT_EQ(fakeLog->events, row.events);
    EXPECT_EQ(fsType, row.mounts ? fsEXT2 : fsNone);
    // The "does not mount" line is logged exactly when the row expects no volume.
    EXPECT_EQ(t.contains("automount: the lost partition found as EXT2/3 does not mount; no other kind is "
                         "tried"),
              !row.mounts);
    owned.reset();
    // Once the volume is freed, the underlying memory disk holds no lock, whether or not the cache
    // was in front.
    EXPECT_EQ(disk.getLockCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AutomountLostPartition,
    ::testing::Values(LostRow{"under_a_newer_fat", {fsFAT, fsEXT2}, false, true, {"mount EXT2/3"}},
                      LostRow{"behind_the_read_cache", {fsExFAT, fsEXT2}, true, true, {"mount EXT2/3"}},
                      LostRow{"its_own_kind_fails", {fsFAT, fsNTFS}, false, false,
                              {"mount EXT2/3", "destroy EXT2/3"}}),
    [](const ::testing::TestParamInfo<LostRow>& info) { return std::string(info.param.what); });

// The same range and name found by two kinds are two partitions of the disk; found twice by one kind, one.
TEST(LostPartition, TheKindItWasFoundAsIsPartOfItsId) {
    TMemoryDisk disk(64, 512);
    // Builds lost partitions with the same name and range that differ only in the kind they were
    // found as.
    auto lost = [&](TFileSystemType kind) -> std::unique_ptr<TDisk> {
        return std::make_unique<TLostPartition>("EXT2", &disk, 0, 63, kind);
    };
    std::unique_ptr<TDisk> asExt2 = lost(fsEXT2), asFat = lost(fsFAT), again = lost(fsEXT2);
    EXPECT_TRUE(asExt2->isLostPartition());
    // The ID ends with the found kind's display name, so the same range found as FAT gets a
    // different ID.
    EXPECT_EQ(asExt2->getID(), disk.getID() + "_Partition_EXT2_0_63_512_EXT2/3");
    ASSERT_TRUE(disk.addPartition(asExt2));
    EXPECT_TRUE(disk.addPartition(asFat));
    // A second partition with an ID already present is refused, so the disk ends up with two
    // partitions.
    EXPECT_FALSE(disk.addPartition(again));
    ASSERT_EQ(disk.getPartitionCount(), 2);
    EXPECT_EQ(FoundFileSystemType(disk.getPartition(1)), fsFAT);
    // A plain disk carries no found kind, so the result is fsNone.
    EXPECT_EQ(FoundFileSystemType(&disk), fsNone);
}

TEST_F(AutomountFixture, TheWholeDiskVolumeUsesNoBlock) {
    // The whole-disk volume is created not yet mounted, with no root item. It reports no
    // allocation block used even at 2^40 and holds no open on the disk.
    std::unique_ptr<TVolume> whole(mounter.createWholeDiskVolume(&disk));
    EXPECT_STREQ(whole->className(), "TWholeDiskVolume");
    EXPECT_EQ(whole->flags, TVolume::flag_notyetmounted);
    EXPECT_EQ(whole->rootItem, nullptr);
    // The block size matches the 512 passed as the memory disk's second argument.
    EXPECT_EQ(whole->getAllocBlockSize(), 512);
    EXPECT_EQ(whole->disk, &disk);
    EXPECT_EQ(whole->params, &params);
    for (int64_t block : {int64_t(0), int64_t(63), int64_t(1) << 40}) EXPECT_FALSE(whole->isAllocationBlockUsed(block));
    EXPECT_FALSE(whole->holdsDiskOpen());
}

// An image without a partition table that holds a file system is no physical disk.
class TProbeDiskManager : public TDiskManager {
public:
    // Overridden as a no-op so adding an image runs no partition scan of its own.
    void scanForPartitions() override {}
};

TEST(AutomountProbe, TellsTheDiskManagerWhichImagesHoldAFileSystem) {
    TempDir dir;
    // The blank image is all zero bytes and the other all 0x01 bytes; the fake FAT kind mounts
    // only when the first byte read is 1.
    std::ofstream(dir.file("blank.img"), std::ios::binary) << std::string(64 * 512, '\0');
    std::ofstream(dir.file("fat.img"), std::ios::binary) << std::string(64 * 512, '\1');
    auto fakeLog = std::make_shared<TFakeLog>();
    ScopedFakeVolumeKind fat(fsFAT, false, fakeLog, [](TFakeVolume& v) {
        uint8_t first = 0;
        v.mounts = v.read(1, &first, 0) && first == 1;
    });
    uint32_t listedLocks = 0;
    {
        TProbeDiskManager withoutProbe;
        listedLocks = withoutProbe.addImageDisk(dir.file("blank.img"), true, false)->getLockCount();
    }
    TProbeDiskManager manager;
    // With the probe set, an image whose content mounts as some kind is reported as not physical.
    manager.mountProbe = AutomountProbe;
    TDisk* blank = manager.addImageDisk(dir.file("blank.img"), true, false);
    TDisk* fatImage = manager.addImageDisk(dir.file("fat.img"), true, false);
    ASSERT_NE(blank, nullptr);
    ASSERT_NE(fatImage, nullptr);
    EXPECT_TRUE(blank->isPhysical());
    EXPECT_FALSE(fatImage->isPhysical());
    // The probe's volume is gone again and the images are open as often as without the probe.
    EXPECT_EQ(fakeLog->count("destroy FAT"), 2);
    EXPECT_EQ(blank->getLockCount(), listedLocks);
    EXPECT_EQ(fatImage->getLockCount(), listedLocks);
}

TEST(VolumeFactory, BuildsRegisteredKindsAndRefusesTheOthers) {
    ScopedTestLogger t(LL_DEBUG);
    TMemoryDisk disk(8);
    TScanParams params(0);
    for (TFileSystemType type : {fsUDF, fsRaw, fsFoo, fsXFS, fsReiser, fsNone}) {
        EXPECT_EQ(createVolumeInstance(type, &disk, &params), nullptr);
        EXPECT_TRUE(t.contains(std::string("createVolumeInstance: WARNING: not activated or not yet supported (") +
                               FileSystemTypeName(type) + ")"));
    }
    {
        // fsOS takes a volume class even though it takes no analyser class.
        ScopedFakeVolumeKind os(fsOS, false);
        std::unique_ptr<TVolume> v(createVolumeInstance(fsOS, &disk, &params));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->disk, &disk);
        EXPECT_EQ(v->params, &params);
        EXPECT_EQ(os.created(), 1);
        // Registering a volume for the carver type has no effect, so creation still returns null.
        ScopedFakeVolumeKind raw(fsRaw, true);  // the carver is the engine's: no volume class
        EXPECT_EQ(createVolumeInstance(fsRaw, &disk, &params), nullptr);
    }
    EXPECT_EQ(createVolumeInstance(fsOS, &disk, &params), nullptr);  // the registration ended with its scope
}

}  // namespace
