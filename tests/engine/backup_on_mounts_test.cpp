// Backup Media on the machine's own stacks of devices and file systems: a btrfs (top level and subvolume), an
// overlay, a file system that a FUSE program mounts straight from an image file, and a loop device over the
// medium's own node, also while another loop device's file lies on a file system that does not answer. Each
// road lists the destinations that would write into what the medium is made of, which are refused before
// anything is written, beside the sound ones, whose backups complete as exact copies. Each backup runs in the
// facade's worker, as the program runs it. Needs root, loop devices, mounts, FUSE, btrfs-progs and fuse2fs:
// skipped elsewhere, failed under CI=true.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk_storage.h"
#include "disk/image_disk.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "foundation/format.h"
#include "tests/support/facade_operation_test.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/mount_guard.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t MiB = 1 << 20;

// A file of the pattern's bytes.
std::vector<uint8_t> writePattern(const std::string& path, size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 512);
    WriteFileBytes(path, bytes);
    return bytes;
}

std::string sha(const std::string& path) { return Sha256Hex(ReadFileBytes(path)); }

// An image file as a medium whose storage is judged by the mount table of a file (empty: the machine's).
class ImageDiskJudgedByTable : public TImageDisk {
public:
    ImageDiskJudgedByTable(const std::string& path, std::string mountInfo)
        : TImageDisk(path), mountInfo_(std::move(mountInfo)) {}
    void getStorage(TDiskStorage& storage) const override {
        TImageDisk::getStorage(storage);
        if (!mountInfo_.empty()) storage.roots.mountInfo = mountInfo_;
    }

private:
    std::string mountInfo_;
};

// The machine's mount table less the mounts that hold the folder, as the table of a changed root below them lists
// only the mounts under that root; the number of lines left.
size_t WriteMountTableWithout(const std::string& folder, const std::string& table) {
    const std::string inside = fs::canonical(folder).string();
    std::istringstream lines(ReadFileText("/proc/self/mountinfo"));
    std::string kept;
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field, mountPoint;
        for (int i = 0; i < 5 && fields >> field; ++i) mountPoint = field;
        if (mountPoint == "/" || inside == mountPoint || inside.starts_with(mountPoint + "/")) continue;
        kept += line + "\n";
        ++count;
    }
    WriteFileBytes(table, kept);
    return count;
}

class BackupOnMountsTest : public FacadeOperationTest {
protected:
    struct Destination {
        std::string path;
        bool refused;
    };

    // Backs the medium up into each destination: a refused one is not created or cut (its size stays: an image
    // of a mounted file system changes as that file system writes), and every file in watched keeps its bytes;
    // a sound one completes with the medium's bytes (as its file or node reads them). The kernel file systems
    // mounted at the folders in still lie on the medium: they are held still (frozen) while a sound road reads
    // the medium, copies it and reads it again, so that its bytes are the same before and after the copy.
    // Elsewhere (a FUSE program, which cannot be frozen) a write during the copy leaves them apart where it
    // wrote: there the copy may hold either, everywhere else it holds what both reads found.
    void expectRoads(TDisk& medium, const std::string& mediumPath, const std::vector<Destination>& destinations,
                     const std::vector<std::string>& watched, const std::vector<std::string>& still = {}) {
        for (const Destination& d : destinations) {
            SCOPED_TRACE(d.path);
            std::vector<std::string> before;
            for (const std::string& file : watched) before.push_back(sha(file));
            const bool existed = fs::exists(d.path);
            const uintmax_t sizeBefore = fs::is_regular_file(d.path) ? fs::file_size(d.path) : 0;
            // What the mounted file systems have yet to write goes to their devices now, not during the copy.
            sync();
            // A refused road's file system is not frozen: a program that wrongly went ahead would wait on it.
            std::vector<std::unique_ptr<ScopedFreeze>> frozen;
            if (!d.refused) {
                for (const std::string& mnt : still) {
                    frozen.push_back(std::make_unique<ScopedFreeze>(mnt));
                    ASSERT_TRUE(frozen.back()->ok()) << frozen.back()->error();
                }
            }
            const std::vector<uint8_t> expected = ReadFileBytes(mediumPath);

            TRecoveryThread* worker = facade->startCreateImageFile(&medium, d.path);
            ASSERT_NE(worker, nullptr);
            // The bound only keeps a backup that hangs from hanging the test.
            ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }, 30000))
                << "the backup did not end";

            const TOperationResult result = facade->getOperationResult();
            if (d.refused) {
                EXPECT_EQ(result.outcome, TOperationOutcome::Failed);
                EXPECT_TRUE(logger.contains("doCreateImageFile: " + d.path)) << result.message;
                EXPECT_EQ(fs::exists(d.path), existed);
                if (existed && fs::is_regular_file(d.path)) {
                    EXPECT_EQ(fs::file_size(d.path), sizeBefore);
                }
            } else {
                EXPECT_EQ(result.outcome, TOperationOutcome::Completed) << result.message;
                const std::vector<uint8_t> after = ReadFileBytes(mediumPath);
                if (!still.empty()) {
                    EXPECT_EQ(Sha256Hex(after), Sha256Hex(expected)) << "the frozen medium changed";
                }
                expectCopyOf(ReadFileBytes(d.path), expected, after);
            }
            frozen.clear();
            for (size_t i = 0; i < watched.size(); ++i) EXPECT_EQ(sha(watched[i]), before[i]) << watched[i];
        }
    }

    // The copy has the medium's size and, at every byte, what the medium held before or after the copy.
    static void expectCopyOf(const std::vector<uint8_t>& copy, const std::vector<uint8_t>& before,
                             const std::vector<uint8_t>& after) {
        ASSERT_EQ(copy.size(), before.size());
        ASSERT_EQ(after.size(), before.size());
        size_t moved = 0, wrong = 0, firstWrong = 0;
        for (size_t i = 0; i < copy.size(); ++i) {
            if (before[i] != after[i]) ++moved;
            if (copy[i] != before[i] && copy[i] != after[i] && wrong++ == 0) firstWrong = i;
        }
        EXPECT_EQ(wrong, 0u) << "bytes of the copy that the medium never held, the first at " << firstWrong
                             << " (bytes the medium changed during the copy: " << moved << ")";
    }

    TempDir dir;
};

// A btrfs numbers its files itself (neither its device's number nor, for the top level, the one the mount
// table gives; a subvolume's is in no table). A card image on it, at the top level and in a subvolume, read
// through a loop device: the btrfs's own image file below is the card too, a new file beside the card is
// sound; the card's file opened as an image: the loop device over it is the card. The btrfs's loop device as
// the medium: every place on that btrfs is refused.
TEST_F(BackupOnMountsTest, ABtrfsIsFoundThroughItsMount) {
    QV_REQUIRE_LOOP_DEVICES();
    QV_REQUIRE_TOOL("mkfs.btrfs");
    QV_REQUIRE_TOOL("btrfs");
    const std::string outer = dir.file("outer.img");
    WriteFileBytes(outer, std::string());
    fs::resize_file(outer, 24 * MiB);  // sparse; a btrfs of mixed block groups fits
    ScopedLoopDevice outerLoop(outer);
    ASSERT_TRUE(outerLoop.ok()) << outerLoop.error();
    std::string output;
    ASSERT_EQ(RunProgram({"mkfs.btrfs", "-q", "-f", "--mixed", outerLoop.device()}, &output), 0) << output;
    const std::string mnt = dir.file("mnt");
    ScopedMount mounted(outerLoop.device(), mnt, "btrfs");
    ASSERT_TRUE(mounted.ok()) << mounted.error();
    ASSERT_EQ(RunProgram({"btrfs", "subvolume", "create", mnt + "/sub"}, &output), 0) << output;
    const std::string card = mnt + "/card.img";
    const std::string subCard = mnt + "/sub/card.img";
    writePattern(card, 1 * MiB, 1);
    writePattern(subCard, 1 * MiB, 2);
    ScopedLoopDevice cardLoop(card);
    ScopedLoopDevice subCardLoop(subCard);
    ASSERT_TRUE(cardLoop.ok() && subCardLoop.ok()) << cardLoop.error() << subCardLoop.error();

    TImageDisk top(cardLoop.device());
    expectRoads(top, cardLoop.device(),
                {{outer, true}, {card, true}, {mnt + "/copy.img", false}, {mnt + "/sub/copy.img", false}}, {card});
    TImageDisk inSub(subCardLoop.device());
    expectRoads(inSub, subCardLoop.device(), {{outer, true}, {subCard, true}, {mnt + "/sub/copy2.img", false}},
                {subCard});
    // The card's file opened as an image: the node of the loop device over it is the card too.
    TImageDisk asFile(card);
    expectRoads(asFile, card, {{cardLoop.device(), true}, {mnt + "/copy3.img", false}}, {card});
    TImageDisk btrfs(outerLoop.device());
    expectRoads(btrfs, outerLoop.device(),
                {{mnt + "/whole.img", true}, {mnt + "/sub/whole.img", true}, {dir.file("whole.img"), false}}, {},
                {mnt});
}

// Where the mount table lists no mount of a btrfs subvolume (as in a changed root below it), the number its files
// carry cannot be compared with the numbers of the table, which lists the btrfs elsewhere with its own: a card image
// in the subvolume, opened as an image, is still found under the loop device over it that was made through another
// mount of the subvolume, whose node is refused; a new file beside the card is sound.
TEST_F(BackupOnMountsTest, ABtrfsSubvolumeThatTheMountTableDoesNotListHidesNoLoopDevice) {
    QV_REQUIRE_LOOP_DEVICES();
    QV_REQUIRE_TOOL("mkfs.btrfs");
    QV_REQUIRE_TOOL("btrfs");
    const std::string outer = dir.file("outer.img");
    WriteFileBytes(outer, std::string());
    fs::resize_file(outer, 24 * MiB);  // sparse; a btrfs of mixed block groups fits
    ScopedLoopDevice outerLoop(outer);
    ASSERT_TRUE(outerLoop.ok()) << outerLoop.error();
    std::string output;
    ASSERT_EQ(RunProgram({"mkfs.btrfs", "-q", "-f", "--mixed", outerLoop.device()}, &output), 0) << output;
    const std::string mnt = dir.file("mnt");
    ScopedMount mounted(outerLoop.device(), mnt, "btrfs");
    ASSERT_TRUE(mounted.ok()) << mounted.error();
    ASSERT_EQ(RunProgram({"btrfs", "subvolume", "create", mnt + "/sub"}, &output), 0) << output;
    const std::string other = dir.file("other");
    ScopedMount subMounted(outerLoop.device(), other, "btrfs", "subvol=sub");
    ASSERT_TRUE(subMounted.ok()) << subMounted.error();
    const std::string card = mnt + "/sub/card.img";
    writePattern(card, 1 * MiB, 3);
    ScopedLoopDevice cardLoop(other + "/card.img");
    ASSERT_TRUE(cardLoop.ok()) << cardLoop.error();
    const std::string table = dir.file("mountinfo");
    ASSERT_GT(WriteMountTableWithout(mnt + "/sub", table), 0u);
    ASSERT_NE(ReadFileText(table).find(" " + fs::canonical(other).string() + " "), std::string::npos);

    ImageDiskJudgedByTable asFile(card, table);
    expectRoads(asFile, card, {{cardLoop.device(), true}, {mnt + "/sub/copy.img", false}}, {card});
}

// A card image read through an overlay of its folder (the overlay's path opened as an image, or a loop device
// over it): the file in the lower layer is the card; a new file beside it, and one on the overlay (written to
// the upper layer), are sound.
TEST_F(BackupOnMountsTest, AFileSeenThroughAnOverlayIsTheFileOfItsLayer) {
    QV_REQUIRE_LOOP_DEVICES();
    QV_REQUIRE_MOUNTS();
    for (const char* folder : {"lower", "upper", "work"}) fs::create_directories(dir.file(folder));
    const std::string card = dir.file("lower/card.img");
    writePattern(card, 1 * MiB, 3);
    const std::string ov = dir.file("ov");
    ScopedMount overlay("overlay", ov, "overlay",
                        "lowerdir=" + dir.file("lower") + ",upperdir=" + dir.file("upper") +
                            ",workdir=" + dir.file("work"));
    ASSERT_TRUE(overlay.ok()) << overlay.error();
    ScopedLoopDevice loop(ov + "/card.img", {.readOnly = true});
    ASSERT_TRUE(loop.ok()) << loop.error();

    TImageDisk throughOverlay(ov + "/card.img");
    expectRoads(throughOverlay, card,
                {{card, true}, {dir.file("lower/copy.img"), false}, {ov + "/copy.img", false}}, {card});
    TImageDisk loopNode(loop.device());
    expectRoads(loopNode, card, {{card, true}, {dir.file("lower/copy2.img"), false}}, {card});
}

// A FUSE program that mounts an ext2 straight from its image file, with no loop device in between: a place on
// that mount is on the image, a new file beside the image is sound.
TEST_F(BackupOnMountsTest, AFuseFileSystemMountedFromAnImageFileIsKeptInIt) {
    QV_REQUIRE_FUSE();
    QV_REQUIRE_TOOL("mke2fs");
    QV_REQUIRE_TOOL("fuse2fs");
    const std::string image = dir.file("card.img");
    WriteFileBytes(image, std::string());
    fs::resize_file(image, 8 * MiB);
    std::string output;
    ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", image}, &output), 0) << output;
    const std::string mnt = dir.file("mnt");
    ScopedMount mounted(std::vector<std::string>{"fuse2fs", image, mnt}, mnt);
    ASSERT_TRUE(mounted.ok()) << mounted.error();
    // The program records its mount in the image when it answers its first request: let that happen before the
    // image's bytes are taken.
    ASSERT_TRUE(fs::exists(mnt + "/lost+found"));

    TImageDisk medium(image);
    expectRoads(medium, image, {{mnt + "/copy.img", true}, {dir.file("copy.img"), false}}, {image});
    EXPECT_FALSE(fs::exists(mnt + "/copy.img"));
}

// A loop device over the medium's node, 1 MiB into it, holding a mounted file system, and one over the node of
// the medium's partition: a place on that file system and the other loop device's node are on the medium.
TEST_F(BackupOnMountsTest, ALoopDeviceOverTheMediumsNodeIsPartOfTheMedium) {
    QV_REQUIRE_LOOP_DEVICES();
    QV_REQUIRE_TOOL("mke2fs");
    // An MBR with one Linux partition from 2 MiB to the end.
    const std::string image = dir.file("card.img");
    std::vector<uint8_t> bytes(8 * MiB, 0);
    const uint8_t entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x10, 0, 0, 0x00, 0x30, 0, 0};
    std::copy(std::begin(entry), std::end(entry), bytes.begin() + 446);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    WriteFileBytes(image, bytes);
    std::string output;
    ScopedLoopDevice card(image, {.partitions = true});
    ASSERT_TRUE(card.ok()) << card.error();
    ScopedLoopDevice shifted(card.device(), {.offset = 1 * MiB});
    ScopedLoopDevice overPartition(card.partition(1));
    ASSERT_TRUE(shifted.ok() && overPartition.ok()) << shifted.error() << overPartition.error();
    ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", shifted.device()}, &output), 0) << output;
    const std::string mnt = dir.file("mnt");
    ScopedMount mounted(shifted.device(), mnt, "ext2");
    ASSERT_TRUE(mounted.ok()) << mounted.error();

    TImageDisk medium(card.device());
    expectRoads(medium, card.device(),
                {{mnt + "/copy.img", true}, {overPartition.device(), true}, {dir.file("copy.img"), false}}, {},
                {mnt});
    EXPECT_FALSE(fs::exists(mnt + "/copy.img"));
}

// Another loop device of the machine whose file lies on a file system that does not answer (a card served by
// a program that hangs: a look at the file and the loop device's status both wait for ever): the backups of a
// card complete all the same, as its file, through its loop device and as a partition of it, while the hung
// card stays hung all through. The destinations on the card are still refused: the file it is read through,
// the node of a loop device over the node of its partition, and a file system on a loop device over its node,
// 1 MiB into it. So with the machine's mount table, and with one that lists no mount of the sound destinations
// (as in a changed root, whose table lists only the mounts under it): their file system is told by the number
// their folder carries.
TEST_F(BackupOnMountsTest, AnotherLoopDeviceWhoseFileDoesNotAnswerHoldsNoBackupUp) {
    QV_REQUIRE_FUSE();
    QV_REQUIRE_TOOL("mke2fs");
    const std::string hungImage = dir.file("hung.img");
    writePattern(hungImage, 1 * MiB, 4);
    ScopedFaultyDrive hungCard(hungImage, dir.file("fuse"), {.canHang = true});
    ASSERT_TRUE(hungCard.ok()) << hungCard.error();
    // An MBR with one Linux partition from 2 MiB to the end.
    const std::string image = dir.file("card.img");
    std::vector<uint8_t> bytes = writePattern(image, 8 * MiB, 5);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    const uint8_t entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x10, 0, 0, 0x00, 0x30, 0, 0};
    std::copy(std::begin(entry), std::end(entry), bytes.begin() + 446);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    WriteFileBytes(image, bytes);
    ScopedLoopDevice card(image, {.partitions = true});
    ASSERT_TRUE(card.ok()) << card.error();
    ScopedLoopDevice shifted(card.device(), {.offset = 1 * MiB});
    ScopedLoopDevice overPartition(card.partition(1));
    ASSERT_TRUE(shifted.ok() && overPartition.ok()) << shifted.error() << overPartition.error();
    std::string output;
    ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", shifted.device()}, &output), 0) << output;
    const std::string mnt = dir.file("mnt");
    ScopedMount mounted(shifted.device(), mnt, "ext2");
    ASSERT_TRUE(mounted.ok()) << mounted.error();
    const std::string rootTable = dir.file("mountinfo");
    ASSERT_GT(WriteMountTableWithout(dir.path(), rootTable), 0u);
    ASSERT_NE(ReadFileText(rootTable).find(" " + fs::canonical(dir.file("fuse")).string() + " "), std::string::npos)
        << "the hung card's mount is not listed";
    // For each table: the card as its file, through its loop device and as its partition.
    const std::string tables[] = {std::string(), rootTable};
    std::vector<std::unique_ptr<ImageDiskJudgedByTable>> media;
    for (const std::string& table : tables)
        for (const std::string& path : {image, card.device(), card.partition(1)})
            media.push_back(std::make_unique<ImageDiskJudgedByTable>(path, table));
    // A backup that waits on the card ends before its medium goes.
    ScopedHungCard hung(hungCard, [this] { facade->waitForActiveRecoveryThread(); });
    ASSERT_TRUE(hung.waiting()) << "the card does not hang";

    for (size_t i = 0; i < std::size(tables); ++i) {
        SCOPED_TRACE(tables[i].empty() ? "the machine's mount table"
                                       : "a mount table that lists no mount of the destination");
        TImageDisk& asFile = *media[3 * i];
        TImageDisk& throughLoop = *media[3 * i + 1];
        TImageDisk& partition = *media[3 * i + 2];
        expectRoads(asFile, image, {{image, true}, {mnt + "/copy.img", true}, {dir.file("file-copy.img"), false}},
                    {}, {mnt});
        ASSERT_FALSE(HasFatalFailure());
        expectRoads(throughLoop, card.device(),
                    {{image, true},
                     {overPartition.device(), true},
                     {mnt + "/copy.img", true},
                     {dir.file("loop-copy.img"), false}},
                    {}, {mnt});
        ASSERT_FALSE(HasFatalFailure());
        expectRoads(partition, card.partition(1),
                    {{image, true},
                     {overPartition.device(), true},
                     {mnt + "/copy.img", true},
                     {dir.file("partition-copy.img"), false}},
                    {}, {mnt});
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_TRUE(hung.waiting(0)) << "the card answered during the backups";
    EXPECT_FALSE(fs::exists(mnt + "/copy.img"));
}

}  // namespace
