// A card that stops answering while a photo scan or a backup reads it, in the ways a card goes (see below), served by
// the failing drive (tests/support/faulty_drive.h) behind a read-only loop device, or by its file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "carving/raw_analyser.h"
#include "disk/image_disk.h"
#include "disk/win_disk_manager.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"
#include "tests/support/carving_image.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "tests/support/win_disk_of.h"

namespace {

constexpr int64_t kBlock = 512;

// A card of 16 MiB with two photos near its start that stops answering 8 MiB in, while a photo scan or a backup reads
// it. The ways it goes: the drive list's drive whose every read fails from there on (EIO, as a card that died), a
// node opened as an image file that is removed meanwhile and whose next read fails (a card pulled from its reader),
// the card's file opened as an image file whose reads fail from there on with ENOMEDIUM, or with EIO (the file
// itself, where its file system takes reads around the page cache and where it refuses them), and a copy of the card
// opened as an image file that is cut to its first 8 MiB. Each time the operation ends by itself where the card went
// (the dead card and the failing file once up to 16 sectors that read before fail, and one of them every half second
// for 7 s; the others at once), the scan keeps the photo it had found, the backup keeps the 8 MiB it had copied, and
// both say the medium stopped answering. The operation's own failed reads from the card's going on are at most 34 (the
// read that failed and a read ahead's, its first sector alone with the chunk around it, then 16 that read before and
// at most 14 more): the disk counts every read of the device it made that failed. (The drive counts those of every
// program of the machine: a drive list that looks at every loop device reads the dead card too, and checks it as
// this program does.)
class StoppedCard : public ::testing::Test {
protected:
    static constexpr int64_t kGoneAt = 16384;  // sectors

    // The card of 16 MiB with a photo at sectors 100 and 200 (its bytes in cardBytes), its file's path; the photo
    // search looks for pictures.
    std::string writeCard() {
        TestImage image(0, 0);
        image.put(100 * kBlock, photo).put(200 * kBlock, photo);
        image.pad(kBlock, 16 << 20);
        cardBytes = image.bytes();
        const std::string card = dir.file("card.img");
        WriteFileBytes(card, cardBytes);
        static_cast<TRawAnalyser*>(rec.rawAnalyser.get())->setMimeFilter("image/*");
        return card;
    }

    ScopedTestLogger log{LL_WARNING};
    ManualDispatcher dispatcher;
    ScopedDataWriteFolders folders;
    ScopedEngineKinds kinds;
    TempDir dir;
    TRecovery rec;
    const std::vector<uint8_t> photo = ReadCarvingFixture("jpeg/jfif.jpg");
    std::vector<uint8_t> cardBytes;
};

TEST_F(StoppedCard, AScanOrBackupEndsByItselfWhereTheMediumStopsAnsweringAndKeepsWhatItHad) {
    QV_REQUIRE_FUSE();
    const std::string card = writeCard();
    enum class Way { DriveDies, NodeRemoved, NoMedium, FileFails, FileFailsAroundNoCache, FileCut };
    struct Case {
        const char* what;
        Way way;
    };
    const Case cases[] = {
        {"the drive list's drive dies", Way::DriveDies},
        {"the node opened is removed", Way::NodeRemoved},
        {"the card's file answers ENOMEDIUM", Way::NoMedium},
        {"the card's file fails every read", Way::FileFails},
        {"the card's file fails every read, on a file system that refuses reads around the page cache",
         Way::FileFailsAroundNoCache},
        {"a copy of the card is cut to 8 MiB", Way::FileCut},
    };
    int run = 0;
    bool notListed = false;
    for (const Case& c : cases) {
        for (const bool backup : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (backup ? ", backup" : ", photo scan"));
            const std::string tag = std::to_string(run++);
            ScopedFaultyDrive::Options options{.bad = {}, .slow = {}};
            if (c.way == Way::NodeRemoved)
                options.bad = {{kGoneAt, 64}};
            else
                options.goneAt = kGoneAt;
            if (c.way == Way::NoMedium) options.goneErrno = ENOMEDIUM;
            options.refuseDirect = c.way == Way::FileFailsAroundNoCache;
            std::unique_ptr<ScopedFaultyDrive> drive;
            if (c.way != Way::FileCut) {
                drive = std::make_unique<ScopedFaultyDrive>(card, dir.file("fuse" + tag), options);
                ASSERT_TRUE(drive->ok()) << drive->error();
            }
            TWinDiskManager manager;
            std::unique_ptr<TDisk> own;
            TDisk* disk = nullptr;
            const std::string node = dir.file("node" + tag);
            const std::string copyOfCard = dir.file("cut" + tag + ".img");
            if (c.way == Way::DriveDies) {
                disk = DriveOf(manager, *drive);
                if (disk == nullptr) {
                    // The other ways are tried all the same.
                    notListed = true;
                    continue;
                }
            } else if (c.way == Way::NodeRemoved) {
                struct stat st {};
                ASSERT_EQ(::stat(drive->device().c_str(), &st), 0);
                ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev), 0) << std::strerror(errno);
                own = std::make_unique<TImageDisk>(node);
                // Read once through the node, then gone from the machine's folders.
                std::vector<uint8_t> first(kBlock);
                ASSERT_TRUE(own->readBlocks(1, first.data(), 0));
                ASSERT_EQ(::unlink(node.c_str()), 0);
                disk = own.get();
            } else if (c.way == Way::FileCut) {
                WriteFileBytes(copyOfCard, cardBytes);
                own = std::make_unique<TImageDisk>(copyOfCard);
                ASSERT_EQ(::truncate(copyOfCard.c_str(), kGoneAt * kBlock), 0) << std::strerror(errno);
                disk = own.get();
            } else {
                own = std::make_unique<TImageDisk>(drive->file());
                disk = own.get();
            }
            ASSERT_NE(disk, nullptr);
            struct Detach {
                TRecovery& rec;
                ~Detach() { rec.setDisk(nullptr); }  // before the drive list frees the disk
            } detach{rec};
            if (drive) drive->armGone();
            const int64_t countedBefore = disk->getReadErrorCount();
            RecordingListener listener;
            rec.listener = &listener;
            const std::string copy = dir.file("backup" + tag + ".img");
            TRecoveryThread* worker = nullptr;
            if (backup) {
                worker = rec.startCreateImageFile(disk, copy);
            } else {
                ASSERT_TRUE(rec.setDisk(disk));
                rec.scanType = scanDeletedFiles;
                rec.enabledFileSystems = 1u << fsRaw;
                rec.scanParams->usedBlockMode = 1;
                worker = rec.startScan();
            }
            ASSERT_NE(worker, nullptr);
            EXPECT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }, 120000));
            rec.listener = nullptr;

            const int64_t failed = disk->getReadErrorCount() - countedBefore;
            EXPECT_LE(failed, 34);
            RecordProperty("failed_after_" + tag, static_cast<int>(failed));
            EXPECT_TRUE(disk->isMediumGone());
            if (backup) {
                EXPECT_EQ(rec.getOperationResult().outcome, TOperationOutcome::MediumGone) << rec.getOperationResult().message;
                const std::vector<uint8_t> copied = ReadFileBytes(copy);
                ASSERT_EQ(copied.size(), static_cast<size_t>(kGoneAt * kBlock));
                EXPECT_TRUE(std::equal(copied.begin(), copied.end(), cardBytes.begin()));
                EXPECT_EQ(rec.operationBytesDone, kGoneAt * kBlock);
            } else {
                EXPECT_TRUE(rec.scanMediumGone);
                EXPECT_GE(rec.scanStoppedAtOfs, kGoneAt * kBlock - 1024 * kBlock);
                EXPECT_LE(rec.scanStoppedAtOfs, kGoneAt * kBlock + 1024 * kBlock);
                TVolumeItem* root = rec.getRootItem();
                ASSERT_NE(root, nullptr);
                std::map<int64_t, int64_t> found;
                for (TVolumeItem* item : root->getItemList(false, true)) found[item->getFirstDataBlock()] = item->getSize();
                ASSERT_EQ(found.size(), 2u);
                EXPECT_EQ(found[100], static_cast<int64_t>(photo.size()));
                EXPECT_TRUE(found.contains(200));
                rec.setDisk(nullptr);
            }
        }
    }
    EXPECT_FALSE(notListed) << "the drive's loop device is not among the drives of this machine";
}

// The card's file opened as an image file stops answering 8 MiB in, as a file served by a program that hangs does: the
// read there waits. Cancel is pressed while it waits (once the card holds a request), and the photo scan or the backup
// ends while the card still hangs: the scan keeps the photos it had found, the backup the 8 MiB it had copied.
TEST_F(StoppedCard, ACancelEndsAScanOrBackupWhoseImageFileStopsAnsweringAndKeepsWhatItHad) {
    QV_REQUIRE_FUSE();
    const std::string card = writeCard();
    int run = 0;
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "backup" : "photo scan");
        const std::string tag = std::to_string(run++);
        ScopedFaultyDrive drive(card, dir.file("fuse" + tag), {.canHang = true, .hangAt = kGoneAt});
        ASSERT_TRUE(drive.ok()) << drive.error();
        TImageDisk disk(drive.file());
        struct Detach {
            TRecovery& rec;
            ~Detach() { rec.setDisk(nullptr); }  // before the disk goes
        } detach{rec};
        RecordingListener listener;
        // Cancel once the card holds a request (the progress goes on meanwhile).
        uint64_t heldAtCancel = 0;
        listener.hook = [&](const RecordingListener::Call& call) {
            if (call.event != "onProgress" || heldAtCancel > 0) return;
            heldAtCancel = drive.stats().held;
            if (heldAtCancel > 0) listener.progressAnswer = false;
        };
        rec.listener = &listener;
        const std::string copy = dir.file("backup" + tag + ".img");
        TRecoveryThread* worker = nullptr;
        if (backup) {
            worker = rec.startCreateImageFile(&disk, copy);
        } else {
            ASSERT_TRUE(rec.setDisk(&disk));
            rec.scanType = scanDeletedFiles;
            rec.enabledFileSystems = 1u << fsRaw;
            rec.scanParams->usedBlockMode = 1;
            worker = rec.startScan();
        }
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }, 120000)) << "the Cancel was not answered";
        rec.listener = nullptr;

        EXPECT_GT(heldAtCancel, 0u) << "the card did not hang";
        EXPECT_GT(drive.stats().held, 0u) << "the card answered before the operation ended";
        EXPECT_FALSE(disk.isMediumGone()) << disk.mediumGoneReason();
        if (backup) {
            EXPECT_EQ(rec.getOperationResult().outcome, TOperationOutcome::Cancelled) << rec.getOperationResult().message;
            const std::vector<uint8_t> copied = ReadFileBytes(copy);
            ASSERT_EQ(copied.size(), static_cast<size_t>(kGoneAt * kBlock));
            EXPECT_TRUE(std::equal(copied.begin(), copied.end(), cardBytes.begin()));
            EXPECT_EQ(rec.operationBytesDone, kGoneAt * kBlock);
        } else {
            EXPECT_GE(rec.scanStoppedAtOfs, 0) << "the walk was not cut short";
            TVolumeItem* root = rec.getRootItem();
            ASSERT_NE(root, nullptr);
            std::map<int64_t, int64_t> found;
            for (TVolumeItem* item : root->getItemList(false, true)) found[item->getFirstDataBlock()] = item->getSize();
            EXPECT_EQ(found[100], static_cast<int64_t>(photo.size()));
            EXPECT_EQ(found[200], static_cast<int64_t>(photo.size()));
            rec.setDisk(nullptr);
        }
    }
}
}  // namespace
