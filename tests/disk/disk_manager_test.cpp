/*
 * Tests how TDiskManager builds its disk list. It scans the folder named by GVTESTROOT for images,
 * adds single image files and reports why one is refused, lists a file only once, holds no file
 * handle on a listed image, asks mountProbe whether an unpartitioned image is a file system, and
 * assembles RAID sets from images and simulated members. A small subclass exposes the listed IDs
 * in order. ScopedTestRoot sets the environment for one test, and writeBytes creates zero-filled
 * images, optionally with a one-entry MBR. Each test checks the ID list, log lines and open
 * descriptor counts.
 */
#include "disk/disk_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/image_disk.h"
#include "disk/raid_disk.h"
#include "disk/raid_simulator.h"
#include "tests/disk/raid_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// Overrides scanForPartitions with an empty body, so the list holds only what scanForDisks and
// addImageDisk add.
class TTestDiskManager : public TDiskManager {
public:
    TTestDiskManager() : TDiskManager("TTestDiskManager") {}
    void scanForPartitions() override {}

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        // Walks indexes until getDisk returns null, which it does for any index past the end, so
        // the IDs come back in list order.
        for (int32_t i = 0; TDisk* d = getDisk(i); ++i) out.push_back(d->getID());
        return out;
    }
};

// Sets GVTESTROOT for one test and restores it afterwards.
class ScopedTestRoot {
public:
    explicit ScopedTestRoot(const char* value) {
        // The comma expression saves the old value and records that one existed, so the destructor
        // can tell an unset variable from an empty one.
        if (const char* old = std::getenv("GVTESTROOT")) old_ = old, hadOld_ = true;
        // A null value removes the variable, which gives a scan with no test root at all.
        if (value)
            setenv("GVTESTROOT", value, 1);
        else
            unsetenv("GVTESTROOT");
    }
    ~ScopedTestRoot() {
        if (hadOld_)
            setenv("GVTESTROOT", old_.c_str(), 1);
        else
            unsetenv("GVTESTROOT");
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

// Writes size zero bytes to path. With withMbr it fills the first MBR entry at offset 446: the
// type byte at +4, the first LBA at +8 and the sector count at +12, then the 0x55 0xAA signature.
// For 64 KiB that is 128 sectors, so count = 128 - 64 = 64.
void writeBytes(const std::string& path, size_t size, bool withMbr = false) {
    std::vector<uint8_t> bytes(size, 0);
    if (withMbr) {
        // One FAT32 partition from sector 64 to the end.
        uint8_t* e = bytes.data() + 446;
        e[4] = 12;
        // Callers that ask for an MBR pass at least 64 sectors, so the subtraction stays positive.
        const uint32_t first = 64, count = static_cast<uint32_t>(size / 512 - 64);
        std::memcpy(e + 8, &first, 4);
        std::memcpy(e + 12, &count, 4);
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the test uses it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(size));
}

// Of the six files, only .img and .dmg names are taken, in any letter case; notes.txt and x.mg are
// skipped, which the log reports as 4 images.
TEST(DiskManager, TestRootListsImagesSparseDisksAndTheSimulatedDisk) {
    ScopedTestLogger log(LL_INFO);
    TempDir root;
    std::filesystem::create_directory(root.file("images"));
    writeBytes(root.file("images/b_mbr.IMG"), 64 * 1024, true);
    writeBytes(root.file("images/a.img"), 8192);
    writeBytes(root.file("images/c.dmg"), 4096);
    writeBytes(root.file("images/fat_ok.img"), 16384);
    writeBytes(root.file("images/notes.txt"), 100);
    writeBytes(root.file("images/x.mg"), 100);
    ScopedTestRoot env(root.path().c_str());

    TTestDiskManager manager;
    manager.scanForDisks();
    const auto image = [&](const char* name) { return ImageDiskID(root.file("images/") + name); };
    // Images come sorted by file name, then the sparse disk made from fat_ok.img, then the
    // simulated disk FSSIM last.
    const std::vector<std::string> expected = {image("a.img"),      image("b_mbr.IMG"),      image("c.dmg"),
                                               image("fat_ok.img"), "SparseDisk_fat_ok.img", "FSSIM"};
    EXPECT_EQ(manager.ids(), expected);
    EXPECT_TRUE(log.contains("imagesPath exists. Adding 4 test images and internal simDisks."));
    EXPECT_TRUE(log.contains("Adding sparse disk \"Sparse image (fat_ok.img)\", path=" + root.path() +
                             "/images/fat_ok.img"));
    TDisk* withMbr = manager.findDiskByID(image("b_mbr.IMG"));
    ASSERT_EQ(withMbr->getPartitionCount(), 1);
    EXPECT_EQ(withMbr->getPartition(0)->getName(), "Part00 (FAT)");
    // The image counts as physical because its MBR yields a partition.
    EXPECT_TRUE(withMbr->isPhysical());

    // A refresh lists the same media and keeps no file of the old list open.
    const int descriptors = OpenDescriptorCount();
    // A second scan rebuilds the same list, and the descriptor count shows that the old entries'
    // files were closed.
    manager.scanForDisks();
    EXPECT_EQ(manager.ids(), expected);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(DiskManager, WithoutTestRootTheListIsOnlyCleared) {
    ScopedTestLogger log(LL_INFO);
    TTestDiskManager manager;
    {
        TempDir root;
        writeBytes(root.file("x.img"), 4096);
        // The TempDir goes away at the end of this block, but the manager still lists the image
        // until the next scan.
        ASSERT_NE(manager.addImageDisk(root.file("x.img"), true, true), nullptr);
    }
    ScopedTestRoot env(nullptr);
    // With GVTESTROOT unset, a scan only empties the list.
    manager.scanForDisks();
    EXPECT_EQ(manager.getDiskCount(), 0);

    TempDir root;
    ScopedTestRoot missing(root.path().c_str());
    // A test root with no images folder also leaves the list empty and logs the missing path.
    manager.scanForDisks();
    EXPECT_EQ(manager.getDiskCount(), 0);
    EXPECT_TRUE(log.contains("imagesPath=" + root.path() + "/images does not exist"));
}

TEST(DiskManager, AnImageThatCannotBeOpenedIsNotListedAndTheReasonIsGiven) {
    TempDir dir;
    writeBytes(dir.file("private.img"), 4096);
    TTestDiskManager manager;
    std::string failure;
    // When the call fails, the reason is written through the last argument and nothing is added.
    EXPECT_EQ(manager.addImageDisk(dir.file("missing.img"), true, true, &failure), nullptr);
    EXPECT_EQ(failure, "not found");
    EXPECT_EQ(manager.getDiskCount(), 0);
    {
        ScopedUnreadableFile unreadable(dir.file("private.img"));
        // Stops the test if the file could not be made unreadable, because the next check would
        // mean nothing.
        ASSERT_TRUE(unreadable.active());
        EXPECT_EQ(manager.addImageDisk(dir.file("private.img"), true, true, &failure), nullptr);
    }
    EXPECT_EQ(failure, "permission denied");
    EXPECT_EQ(manager.getDiskCount(), 0);
    // An empty file, and one shorter than a block, open but hold nothing to list.
    writeBytes(dir.file("empty.img"), 0);
    EXPECT_EQ(manager.addImageDisk(dir.file("empty.img"), true, true, &failure), nullptr);
    EXPECT_EQ(failure, "it is empty (0 bytes)");
    writeBytes(dir.file("short.img"), 100);
    EXPECT_EQ(manager.addImageDisk(dir.file("short.img"), true, true, &failure), nullptr);
    // 100 bytes is less than one 512-byte block, so the file opens but is refused, and the reason
    // gives its size.
    EXPECT_EQ(failure, "it is shorter than one block of 512 bytes (100 bytes)");
    EXPECT_EQ(manager.getDiskCount(), 0);
    // Readable, the same file is listed.
    EXPECT_NE(manager.addImageDisk(dir.file("private.img"), true, true, &failure), nullptr);
    EXPECT_EQ(manager.getDiskCount(), 1);
}

// The same file twice is one medium; a file of the same name in another folder is another.
TEST(DiskManager, SameImageTwiceIsListedOnce) {
    ScopedTestLogger log(LL_WARNING);
    TempDir dir;
    writeBytes(dir.file("disk.img"), 4096);
    std::filesystem::create_directory(dir.file("other"));
    writeBytes(dir.file("other/disk.img"), 8192);
    TTestDiskManager manager;
    TDisk* first = manager.addImageDisk(dir.file("disk.img"), true, true);
    const int descriptors = OpenDescriptorCount();
    // The same path gives the same ID, so the existing disk is returned, a warning is logged and
    // no new descriptor is opened.
    TDisk* second = manager.addImageDisk(dir.file("disk.img"), true, true);
    EXPECT_EQ(second, first);
    EXPECT_EQ(manager.getDiskCount(), 1);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_TRUE(log.contains("addDisk - ID=ImageDisk_" + dir.file("disk.img") +
                             " already exists with name Image file (disk.img)"));
    // Only index 0 exists; indexes past the end and negative indexes both give null.
    EXPECT_EQ(manager.getDisk(1), nullptr);
    EXPECT_EQ(manager.getDisk(-1), nullptr);

    TDisk* other = manager.addImageDisk(dir.file("other/disk.img"), true, true);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(manager.getDiskCount(), 2);
    // The same file name in another folder is a separate disk: 8192 / 512 = 16 blocks.
    EXPECT_EQ(other->getBlockCount(), 16);
}

// A listed image, with partitions or without, holds no handle on its file until a reader opens it, and none
// again once the reader has closed it.
TEST(DiskManager, AListedImageHoldsNoHandleOnItsFile) {
    TempDir dir;
    writeBytes(dir.file("plain.img"), 64 * 1024);
    writeBytes(dir.file("mbr.img"), 64 * 1024, true);
    TTestDiskManager manager;
    // The probe always says no, so the file system check has no effect on the descriptor counts.
    manager.mountProbe = [](TDisk&) { return false; };
    for (const char* name : {"plain.img", "mbr.img"}) {
        SCOPED_TRACE(name);
        TDisk* image = manager.addImageDisk(dir.file(name), true, false);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(DescriptorsOpenOn(dir.file(name)), 0);
        // Only opening the disk takes a descriptor; closing it releases that descriptor again.
        ASSERT_TRUE(image->open(false));
        EXPECT_EQ(DescriptorsOpenOn(dir.file(name)), 1);
        std::vector<uint8_t> block(512);
        EXPECT_TRUE(image->readBlocks(1, block.data(), 0));
        image->close();
        EXPECT_EQ(DescriptorsOpenOn(dir.file(name)), 0);
    }
}

TEST(DiskManager, ImageWithoutPartitionsThatMountsIsAFileSystem) {
    TempDir dir;
    writeBytes(dir.file("fs.img"), 64 * 1024);
    writeBytes(dir.file("mbr.img"), 64 * 1024, true);
    writeBytes(dir.file("junk.img"), 64 * 1024);
    TTestDiskManager manager;
    std::vector<std::string> probed;
    // Records each disk it is asked about. It throws for junk.img and accepts only fs.img.
    manager.mountProbe = [&](TDisk& disk) {
        probed.push_back(disk.getID());
        if (disk.getID() == ImageDiskID(dir.file("junk.img"))) throw EReadError("unreadable");
        return disk.getID() == ImageDiskID(dir.file("fs.img"));
    };
    EXPECT_FALSE(manager.addImageDisk(dir.file("fs.img"), true, false)->isPhysical());
    EXPECT_TRUE(manager.addImageDisk(dir.file("mbr.img"), true, false)->isPhysical());
    EXPECT_TRUE(manager.addImageDisk(dir.file("junk.img"), true, false)->isPhysical());
    // mbr.img is never probed because a partition was found. junk.img's read error is absorbed,
    // and the image stays listed as physical.
    EXPECT_EQ(probed, (std::vector<std::string>{ImageDiskID(dir.file("fs.img")), ImageDiskID(dir.file("junk.img"))}));
}

// The listed RAID disks by product id.
std::vector<TRAIDDisk*> raidDisks(const TDiskManager& manager) {
    // Keeps list order, so the index into the result follows the scan order.
    std::vector<TRAIDDisk*> out;
    for (int32_t i = 0; TDisk* d = manager.getDisk(i); ++i)
        if (auto* raid = dynamic_cast<TRAIDDisk*>(d)) out.push_back(raid);
    return out;
}

TEST(DiskManager, TestRootAssemblesSimulatedAndImageRAIDSetsOnEveryScan) {
    ScopedTestLogger log(LL_INFO);
    TempDir root;
    std::filesystem::create_directory(root.file("images"));
    std::vector<uint8_t> hfs = VariedContent(2000, 21);
    // With no boot signature, the image is not read as partitioned.
    hfs[510] = hfs[511] = 0;  // no partition table
    WriteFileBytes(root.file("images/hfs_2partitions.dmg"), hfs);
    // A RAID5 set kept as three member images and an image of the whole array.
    TListDiskManager maker;
    TMemoryDisk array(3000);  // patterned: no stripe of it is empty
    // Clearing the signature keeps the whole-array image from showing partitions, so the assembled
    // set is not physical.
    array.bytes()[510] = array.bytes()[511] = 0;
    TRAIDSimulator sim(&maker,
                       std::make_unique<TRAIDParameters>(TRAIDParameters::rtRAID5, 3, 63, 128,
                                                         TRAIDParameters::prBackwardDyn),
                       &array);
    for (int i = 0; i < 3; ++i)
        WriteFileBytes(root.file(Format("images/win_raid5_%d.img", {i + 1})),
                       ReadAll(*sim.getMembers()[static_cast<size_t>(i)], 0, 1408 + 63));
    WriteFileBytes(root.file("images/win_raid5_disk.img"), array.bytes());
    ScopedTestRoot env(root.path().c_str());

    TTestDiskManager manager;
    // Two scans check that a rescan assembles the same sets again, not just the first time.
    for (int scan = 0; scan < 2; ++scan) {
        log.sink().clear();
        manager.scanForDisks();
        std::vector<std::string> ids = manager.ids();
        for (std::string& id : ids)
            if (id.rfind("RAID", 0) == 0 && id.rfind("RAIDSIM", 0) != 0) id = "RAID";
        const auto image = [&](const char* name) { return ImageDiskID(root.file("images/") + name); };
        const std::vector<std::string> expected = {
            image("hfs_2partitions.dmg"), image("win_raid5_1.img"), image("win_raid5_2.img"),
            image("win_raid5_3.img"),     image("win_raid5_disk.img"), "RAIDSIM00_00",
            "RAIDSIM00_01",               "RAID",                      "RAIDSIM01_00",
            "RAIDSIM01_01",               "RAIDSIM01_02",              "RAID",
            "FSSIM",                      "RAID"};
        ASSERT_EQ(ids, expected) << "scan " << scan;

        const std::vector<TRAIDDisk*> raids = raidDisks(manager);
        ASSERT_EQ(raids.size(), 3u);
        struct Want {
            const char* productID;
            int members;
            int64_t blocks;
            const std::vector<uint8_t>* content;
        };
        // In list order: a two-member RAID0 and a three-member RAID5 whose data equals hfs, then
        // the set built from the win_raid5 images, whose data equals the array image.
        const Want wants[] = {{"winraid0", 2, 1792, &hfs}, {"winraid5", 3, 1792, &hfs}, {"winraid5", 3, 2816, &array.bytes()}};
        for (size_t k = 0; k < 3; ++k) {
            TRAIDDisk& raid = *raids[k];
            EXPECT_EQ(raid.getProductID(), wants[k].productID);
            for (int i = 0; i < wants[k].members; ++i) EXPECT_NE(raid.getMemberDisk(i, true), nullptr) << k << "/" << i;
            ASSERT_EQ(raid.getBlockCount(), wants[k].blocks) << "scan " << scan << " set " << k;
            const std::vector<uint8_t> got = ReadAll(raid, 0, static_cast<uint32_t>(wants[k].blocks));
            // Compares the assembled data from block 0 with the expected bytes, over the length
            // that was read.
            EXPECT_TRUE(std::equal(got.begin(), got.end(), wants[k].content->begin())) << "scan " << scan << " set " << k;
            EXPECT_FALSE(raid.isPhysical());  // no partitions on them
        }
        EXPECT_TRUE(log.contains("ImageDisk_win_raid5_1.img - winraid5 image found"));
        EXPECT_TRUE(log.contains("TRAIDDisk.determineRefDiskLayout - stripeSectors=128, cols=3"));
        // Each row spans two data columns of 128 sectors, which is 256 sectors. The * marks the
        // parity column, which moves one column left on each row: column 2, then 1, then 0.
        EXPECT_TRUE(log.contains("row    0 (   0):  0     1     *     "));
        EXPECT_TRUE(log.contains("row    1 ( 256):  3     *     2     "));
        EXPECT_TRUE(log.contains("row    2 ( 512):  *     4     5     "));
        // Row 20 starts at 20 × 256 = 5120 sectors, past the 3000-block reference image, and is
        // logged as empty.
        EXPECT_TRUE(log.contains("row   20 (5120):  --ref empty--"));
        EXPECT_FALSE(log.contains("ERROR"));
    }
}

}  // namespace
