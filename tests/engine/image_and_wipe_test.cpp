// Image creation and the disk wipe: the image equals its disk, unreadable blocks either become zeros or end
// the image, a full destination, a destination on the disk itself and the other failures are reported; the
// wipe overwrites every block in chunks of its buffer and writes nothing more once cancelled. Both leave
// Completed, Cancelled or Failed with a message.

#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "disk/bad_block_man.h"
#include "disk/image_disk.h"
#include "disk/win_disk.h"
#include "disk/win_disk_manager.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "foundation/format.h"
#include "platform/block_device_io.h"
#include "platform/native_file.h"
#include "tests/support/facade_operation_test.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_raw_analyser.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/limited_save_files.h"
#include "tests/support/memory_disk.h"
#include "tests/support/mount_guard.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_env.h"
#include "tests/support/win_disk_of.h"

namespace {

namespace fs = std::filesystem;

// A memory disk that records its device writes.
class RecordingDisk : public TMemoryDisk {
  public:
    using TMemoryDisk::TMemoryDisk;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override {
        writes.emplace_back(startBlock, count);
        return TMemoryDisk::writeBlocksImpl(count, buffer, startBlock);
    }
    std::vector<std::pair<int64_t, uint32_t>> writes;
};

class ImageAndWipeTest : public FacadeOperationTest {
  protected:
    void SetUp() override {
        FacadeOperationTest::SetUp();
        image = folders.dir().path() + "/disk.img";
    }
    // Answers the progress events in order; true once the list is used up.
    void answerProgress(std::vector<bool> answers) {
        listener.hook = [this, answers](const RecordingListener::Call& call) {
            if (call.event != "onProgress") return;
            size_t n = listener.count("onProgress");
            listener.progressAnswer = n > answers.size() || answers[n - 1];
        };
    }
    TOperationResult result() const { return facade->getOperationResult(); }

    std::string image;
};

TEST_F(ImageAndWipeTest, TheImageOfADiskEqualsTheDiskReadInTransfersOfTheBurstSize) {
    using Read = TMemoryDisk::DeviceRead;
    struct Case {
        int64_t blocks;
        uint32_t blockSize;
        uint32_t burst;
        std::vector<Read> reads;
    };
    std::vector<Read> oneBlockEach;
    for (int64_t b = 0; b < 10; ++b) oneBlockEach.push_back({b, 1, true});
    const Case cases[] = {
        {1000, 512, 8388608, {{0, 1000, true}}},
        // A burst smaller than a block moves one block at a time.
        {10, 2048, 100, oneBlockEach},
        {3000, 512, 524288, {{0, 1024, true}, {1024, 1024, true}, {2048, 952, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        TMemoryDisk disk(c.blocks, c.blockSize);
        disk.setName("memory");
        facade->scanParams->ScanBurstSize = c.burst;

        EXPECT_TRUE(facade->doCreateImageFile(&disk, image));

        EXPECT_EQ(disk.readLog(), c.reads);
        EXPECT_TRUE(ReadFileBytes(image) == disk.bytes());
        EXPECT_FALSE(disk.deviceOpen());
        EXPECT_EQ(result().outcome, TOperationOutcome::Completed);
        EXPECT_EQ(result().message, "The image of memory was written to " + image + ".");
    }
}

// Unreadable blocks become zeros and the image keeps the disk's size: a few bad blocks in a transfer, and a
// transfer of which no block can be read, which the image passes with zeros to go on to the medium's end.
TEST_F(ImageAndWipeTest, UnreadableBlocksBecomeZerosAndTheImageGoesOnToTheMediumsEnd) {
    struct Case {
        const char* what;
        int64_t first, last;
        const char* said;
    };
    const Case cases[] = {
        {"three bad blocks", 10, 12, "Blocks written as zeros in place of unreadable ones: 3 (1536 bytes), the "
                                     "first at block 10"},
        {"a transfer of which no block reads", 512, 767, "Blocks written as zeros in place of unreadable ones: 256 "
                                                          "(131072 bytes), the first at block 512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryDisk disk(1000, 512);
        disk.failBlocks(c.first, c.last);
        facade->scanParams->ScanBurstSize = 256 * 512;
        EXPECT_TRUE(facade->doCreateImageFile(&disk, image));
        std::vector<uint8_t> expected = disk.bytes();
        std::fill(expected.begin() + c.first * 512, expected.begin() + (c.last + 1) * 512, 0);
        EXPECT_TRUE(ReadFileBytes(image) == expected);
        EXPECT_EQ(result().outcome, TOperationOutcome::Completed);
        EXPECT_NE(result().message.find(c.said), std::string::npos) << result().message;
        EXPECT_EQ(facade->imageFirstZeroBlock, c.first);
        EXPECT_FALSE(logger.contains("Disk read error at"));
        EXPECT_FALSE(disk.deviceOpen());
    }
}

// A medium without a zero byte, so that every zero of a copy stands for a byte the copy lacks.
std::vector<uint8_t> BytesWithoutZeros(int64_t blocks) {
    std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + (i * 7 + i / 512) % 255);
    return bytes;
}

// The bytes of the copy that are zeros where the medium holds other bytes; every other byte of the copy is the
// medium's own (a failure otherwise).
int64_t ZerosInPlaceOfTheMediumsBytes(const std::vector<uint8_t>& copy, const std::vector<uint8_t>& medium) {
    EXPECT_EQ(copy.size(), medium.size());
    int64_t zeros = 0;
    int64_t foreign = 0;
    for (size_t i = 0; i < std::min(copy.size(), medium.size()); ++i) {
        if (copy[i] == medium[i]) continue;
        if (copy[i] == 0)
            ++zeros;
        else
            ++foreign;
    }
    EXPECT_EQ(foreign, 0);
    return zeros;
}

// What the medium could not give goes into the image as zeros: blocks unreadable now. An area that an earlier scan
// of the same medium found bad belongs to that run: the backup is a run of its own, reads the area again (it reads
// here) and copies it. The facade reports, in bytes and in blocks, exactly the zeros the image holds in place of the
// medium's bytes, for the front end's warning; the end message says it too.
TEST_F(ImageAndWipeTest, TheZerosAnImageHoldsInPlaceOfTheMediumsBytesAreCounted) {
    struct Case {
        const char* what;
        std::vector<TBlockSpan> bad;
        bool scannedBefore;
    };
    const Case cases[] = {
        {"unreadable now, in two transfers", {{10, 12}, {600, 612}}, false},
        {"remembered as bad by a scan", {{300, 303}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryDisk medium(BytesWithoutZeros(1000), 512);
        medium.setName("card");
        int64_t badBlocks = 0;
        for (const TBlockSpan& span : c.bad) {
            medium.failBlocks(span.first, span.last);
            badBlocks += span.last - span.first + 1;
        }
        if (c.scannedBefore) {
            // The results window's engine scans the medium first; the start screen's own facade backs it up.
            TRecovery results;
            results.rawAnalyser = std::make_unique<FakeRawAnalyser>(&results);
            ASSERT_TRUE(results.setDisk(&medium));
            results.enabledFileSystems = 1u << fsRaw;
            results.doScan();
            results.setDisk(nullptr);
            ASSERT_EQ(medium.badBlockTable().entries(), (std::vector<TBadBlockEntry>{{300, 303}}));
            for (const TBlockSpan& span : c.bad) medium.healBlocks(span.first, span.last);
            medium.resetCounters();
            badBlocks = 0;
        }
        facade->scanParams->ScanBurstSize = 256 * 512;

        EXPECT_TRUE(facade->doCreateImageFile(&medium, image));

        const int64_t zeros = ZerosInPlaceOfTheMediumsBytes(ReadFileBytes(image), medium.bytes());
        EXPECT_EQ(zeros, badBlocks * 512);
        EXPECT_EQ(facade->imageZeroBytes, zeros);
        EXPECT_EQ(facade->imageZeroBlocks, badBlocks);
        EXPECT_EQ(result().outcome, TOperationOutcome::Completed);
        if (badBlocks > 0) {
            EXPECT_NE(result().message.find(Format("Blocks written as zeros in place of unreadable ones: %d (%d bytes)", {badBlocks, zeros})),
                      std::string::npos)
                << result().message;
        }
        if (c.scannedBefore) {
            EXPECT_EQ(medium.readLog(), (std::vector<TMemoryDisk::DeviceRead>{{0, 256, true}, {256, 256, true},
                                                                              {512, 256, true}, {768, 232, true}}));
        }
    }
    // A copy of a sound medium holds none.
    TMemoryDisk sound(BytesWithoutZeros(100), 512);
    EXPECT_TRUE(facade->doCreateImageFile(&sound, image));
    EXPECT_EQ(facade->imageZeroBytes, 0);
    EXPECT_EQ(facade->imageZeroBlocks, 0);
}

// A destination that fills up while the image is written (its volume tells no size, so its room is not known
// before): the file keeps the whole blocks it took and the end says how many, with the zeros among them. It fills up
// in the second transfer (72 of its blocks went in, an unreadable one among them, none of a later one), or while the
// zeros that stand for an unreadable first transfer are written when the first block has read.
TEST_F(ImageAndWipeTest, AFullDestinationEndsTheImageWithAnErrorAndKeepsThePartialFile) {
    struct Case {
        const char* what;
        std::vector<TBlockSpan> bad;
        int64_t held;  // blocks
        TBlockSpan zeros;
        const char* said;
    };
    const Case cases[] = {
        {"in the second transfer", {{150, 150}, {250, 250}}, 200, {150, 150},
         "Error writing 65536 bytes to image file at position 65536. Disk full or FAT32 partition 2GB file limit?"},
        {"in the zeros of an unreadable first transfer", {{0, 127}}, 100, {0, 99},
         "Error writing 65536 bytes to image file at position 0."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = folders.dir().path() + "/full" + std::to_string(n++) + ".img";
        TMemoryDisk disk(1000, 512);
        for (const TBlockSpan& span : c.bad) disk.failBlocks(span.first, span.last);
        facade->scanParams->ScanBurstSize = 128 * 512;
        files.setCapacity(files.used() + c.held * 512);
        files.setReportsNoSize(true);

        EXPECT_FALSE(facade->doCreateImageFile(&disk, image));

        EXPECT_EQ(result().outcome, TOperationOutcome::Failed);
        EXPECT_NE(result().message.find(c.said), std::string::npos) << result().message;
        std::vector<uint8_t> expected(disk.bytes().begin(), disk.bytes().begin() + c.held * 512);
        std::fill(expected.begin() + c.zeros.first * 512, expected.begin() + (c.zeros.last + 1) * 512, 0);
        EXPECT_TRUE(ReadFileBytes(image) == expected);
        EXPECT_EQ(facade->operationBytesDone, c.held * 512);
        EXPECT_EQ(facade->imageZeroBlocks, c.zeros.last - c.zeros.first + 1);
        EXPECT_EQ(facade->imageFirstZeroBlock, c.zeros.first);
        EXPECT_NE(result().message.find(Format("%s holds the first %d of 1000 blocks.", {image, c.held})),
                  std::string::npos)
            << result().message;
        EXPECT_TRUE(logger.contains("the free space at " + image + " is not known; the image is not checked"));
    }
}

// A write of the image that fails leaves its error's kind and number with the failed outcome, whatever the destination
// said: a volume that filled up (a tmpfs of 1 MiB, its room not checked before), a quota used up, also while the zeros
// that stand for an unreadable first transfer are written, a file at the largest size allowed (the process's file-size
// limit), and another error of the system's, also while the unreadable area is read again (the image holds the whole
// medium then). The message, for the log, gives the system's words. An image that fails otherwise (its file cannot be
// made) or that is made whole carries no write error.
TEST_F(ImageAndWipeTest, AFailedWriteOfTheImageCarriesItsErrorsKind) {
    EXPECT_EQ(WriteErrorKindOf(0), TWriteErrorKind::None);
    EXPECT_EQ(WriteErrorKindOf(ENOSPC), TWriteErrorKind::NoRoom);
    EXPECT_EQ(WriteErrorKindOf(EDQUOT), TWriteErrorKind::NoRoom);
    EXPECT_EQ(WriteErrorKindOf(EFBIG), TWriteErrorKind::FileTooLarge);
    EXPECT_EQ(WriteErrorKindOf(EIO), TWriteErrorKind::Other);
    EXPECT_EQ(WriteErrorKindOf(EROFS), TWriteErrorKind::Other);

    QV_REQUIRE_MOUNTS();
    const std::string small = folders.dir().path() + "/small";
    ScopedMount tmpfs("tmpfs", small, "tmpfs", "size=1m");
    ASSERT_TRUE(tmpfs.ok()) << tmpfs.error();
    enum class Fault { None, FullVolume, QuotaUsedUp, FileSizeLimit, CutWrite, CutLaterWrite, NotCreated };
    // A card whose unreadable area reads once the later passes begin, which then sets the fault of the case.
    struct LaterPassDisk : TMemoryDisk {
        LaterPassDisk(TRecovery& facade, std::vector<uint8_t> bytes) : TMemoryDisk(std::move(bytes), 512), facade(facade) {}
        bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
            atLaterPass();
            return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
        }
        std::optional<bool> readAgain(int64_t block) override {
            atLaterPass();
            return TMemoryDisk::readAgain(block);
        }
        void atLaterPass() {
            if (facade.imagePass.load() == 0 || !later) return;
            healBlocks(1000, 1099);
            std::exchange(later, nullptr)();
        }
        TRecovery& facade;
        std::function<void()> later;
    };
    struct Case {
        const char* what;
        Fault fault;
        bool unreadableStart;  // the first transfer cannot be read: zeros stand for it in the file
        TOperationOutcome outcome;
        int error;  // errno of the failed write; 0: none
    };
    const Case cases[] = {
        {"a volume that fills up", Fault::FullVolume, false, TOperationOutcome::Failed, ENOSPC},
        {"a quota used up", Fault::QuotaUsedUp, false, TOperationOutcome::Failed, EDQUOT},
        {"a quota used up by the zeros of an unreadable start", Fault::QuotaUsedUp, true, TOperationOutcome::Failed,
         EDQUOT},
        {"the largest file allowed", Fault::FileSizeLimit, false, TOperationOutcome::Failed, EFBIG},
        {"another error of the system's", Fault::CutWrite, false, TOperationOutcome::Failed, EIO},
        {"another error while the unreadable area is read again", Fault::CutLaterWrite, false,
         TOperationOutcome::Failed, EIO},
        {"a file that cannot be made", Fault::NotCreated, false, TOperationOutcome::Failed, 0},
        {"made whole", Fault::None, false, TOperationOutcome::Completed, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "/image" + std::to_string(n++) + ".img";
        const std::string image = (c.fault == Fault::FullVolume ? small : folders.dir().path()) + name;
        LaterPassDisk disk(*facade, BytesWithoutZeros(4096));  // 2 MiB
        if (c.unreadableStart) disk.failBlocks(0, 127);
        facade->scanParams->ScanBurstSize = 128 * 512;
        facade->setOption(false, CheckImageFreeSpace);
        LimitedSaveFiles caseFiles;
        if (c.fault == Fault::QuotaUsedUp) {
            caseFiles.setCapacity(100 * 512);
            caseFiles.setFullError(EDQUOT);
        }
        if (c.fault == Fault::CutWrite) caseFiles.cutNextWrites(2);
        if (c.fault == Fault::CutLaterWrite) {
            disk.failBlocks(1000, 1099);
            disk.later = [&caseFiles] { caseFiles.cutNextWrites(1); };
        }
        if (c.fault == Fault::NotCreated) caseFiles.failCreate(name);
        std::optional<ScopedFileSizeLimit> limit;
        if (c.fault == Fault::FileSizeLimit) {
            limit.emplace(300 * 512);
            ASSERT_TRUE(limit->ok());
        }

        EXPECT_EQ(facade->doCreateImageFile(&disk, image), c.outcome == TOperationOutcome::Completed);

        limit.reset();
        EXPECT_EQ(result().outcome, c.outcome);
        EXPECT_EQ(result().writeErrno, c.error);
        EXPECT_EQ(result().writeError, WriteErrorKindOf(c.error));
        if (c.error == 0) continue;
        EXPECT_NE(result().message.find("The system says: " + SystemErrorText(c.error) + "."), std::string::npos)
            << result().message;
        // The file holds what the end says it holds: less than the medium, or the whole of it, with zeros, when the
        // first passes reached its end.
        EXPECT_EQ(facade->imageWholeMedium, c.fault == Fault::CutLaterWrite);
        EXPECT_EQ(facade->operationBytesDone < 4096 * 512, !facade->imageWholeMedium);
        EXPECT_GE(static_cast<int64_t>(fs::file_size(image)), facade->operationBytesDone);
        if (c.fault == Fault::FileSizeLimit) EXPECT_EQ(facade->operationBytesDone, 300 * 512);
    }
}

// Before the image file is made, an image that cannot fit is refused, naming both sizes: the volume's free space
// counts, with the file of that name that the image would replace (a backup made again). A volume that tells no
// size is written to, and so is any with the check switched off.
TEST_F(ImageAndWipeTest, AnImageThatCannotFitIsRefusedBeforeItsFileIsMade) {
    listener.translations = {{"backup_nospace", "{0} needs {1} ({2}), {3} ({4}) free"},
                             {"backup_nospacereplacing", "{0} needs {1} ({2}), {3} ({4}) free with {5} of it"}};
    constexpr int64_t kBlocks = 1000;
    const std::string needs = "500.00K (512000)";
    struct Case {
        const char* name;
        int64_t existingBlocks;  // blocks of an earlier image at the name; -1: no file there
        uint64_t freeBytes;
        bool reportsNoSize;
        bool checked;
        const char* message;  // the refusal; empty: the image is written whole
    };
    const Case cases[] = {
        {"no room", -1, 4096, false, true, "needs 500.00K (512000), 4.00K (4096) free"},
        {"room less one byte", -1, kBlocks * 512 - 1, false, true, "needs 500.00K (512000), 500.00K (511999) free"},
        {"room to the byte", -1, kBlocks * 512, false, true, ""},
        {"room with the file it replaces", kBlocks, 4096, false, true, ""},
        {"no room even with the file it replaces", 100, 4096, false, true,
         "needs 500.00K (512000), 54.00K (55296) free with 50.00K of it"},
        {"a volume that tells no size", -1, 4096, true, true, ""},
        {"the check switched off", -1, 4096, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(image);
        LimitedSaveFiles caseFiles;
        std::vector<uint8_t> earlier;
        if (c.existingBlocks >= 0) {
            TMemoryDisk old(BytesWithoutZeros(c.existingBlocks), 512);
            ASSERT_TRUE(facade->doCreateImageFile(&old, image));
            earlier = ReadFileBytes(image);
        }
        caseFiles.setCapacity(caseFiles.used() + c.freeBytes);
        caseFiles.setReportsNoSize(c.reportsNoSize);
        const int writesBefore = caseFiles.writes();
        const size_t createdBefore = caseFiles.created().size();
        facade->setOption(c.checked, CheckImageFreeSpace);
        TMemoryDisk disk(BytesWithoutZeros(kBlocks), 512);

        const bool written = facade->doCreateImageFile(&disk, image);

        if (std::string(c.message).empty()) {
            // Written whole where it fits; where its room was not known before, until the destination filled up.
            const bool fits = c.freeBytes + std::max<int64_t>(c.existingBlocks, 0) * 512 >= kBlocks * 512;
            EXPECT_EQ(written, fits);
            EXPECT_EQ(result().outcome, fits ? TOperationOutcome::Completed : TOperationOutcome::Failed);
            if (fits) {
                EXPECT_TRUE(ReadFileBytes(image) == disk.bytes());
            }
            continue;
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(result().outcome, TOperationOutcome::Failed);
        EXPECT_EQ(result().message, image + " " + c.message);
        // Nothing was made, opened or written; an earlier image stays as it was.
        EXPECT_EQ(fs::exists(image), c.existingBlocks >= 0);
        if (c.existingBlocks >= 0) {
            EXPECT_TRUE(ReadFileBytes(image) == earlier);
        }
        EXPECT_EQ(caseFiles.writes(), writesBefore);
        EXPECT_EQ(caseFiles.created().size(), createdBefore);
        EXPECT_EQ(disk.calls().openImpl, 0);
        EXPECT_EQ(facade->fatalErrorCounter.load(), 0u);
    }
    // The facade checks unless told not to.
    EXPECT_TRUE(TRecovery().getOption(CheckImageFreeSpace));
}

TEST_F(ImageAndWipeTest, AnImageThatCannotStartIsAFatalError) {
    struct Case {
        const char* name;
        std::function<void(TMemoryDisk& disk, LimitedSaveFiles& files, TRecovery& facade)> setup;
        const char* message;
        bool fileCreated;
    };
    const Case cases[] = {
        {"disk cannot be opened",
         [](TMemoryDisk& d, LimitedSaveFiles&, TRecovery&) { d.failOpen(true, true); }, "Error opening disk!",
         false},
        {"file cannot be created",
         [](TMemoryDisk&, LimitedSaveFiles& f, TRecovery&) { f.failCreate("disk.img"); },
         "error creating image file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(image);
        facade->resetFatalErrorCounter();
        TMemoryDisk disk(1000, 512);
        LimitedSaveFiles caseFiles;
        c.setup(disk, caseFiles, *facade);

        EXPECT_FALSE(facade->doCreateImageFile(&disk, image));

        EXPECT_EQ(result().outcome, TOperationOutcome::Failed);
        EXPECT_NE(result().message.find(c.message), std::string::npos) << result().message;
        EXPECT_EQ(facade->fatalErrorCounter.load(), 1u);
        EXPECT_EQ(fs::exists(image), c.fileCreated);
        if (c.fileCreated) {
            EXPECT_EQ(fs::file_size(image), 0u);
        }
        EXPECT_FALSE(disk.deviceOpen());
        EXPECT_EQ(caseFiles.writes(), 0);
    }
    EXPECT_TRUE(logger.contains("EFatalError("));
}

TEST_F(ImageAndWipeTest, ACancelledImageIsReportedAsCancelled) {
    TickingClock clock;
    TMemoryDisk disk(1000, 512);
    facade->scanParams->ScanBurstSize = 100 * 512;
    answerProgress({false});

    EXPECT_FALSE(facade->doCreateImageFile(&disk, image));

    EXPECT_EQ(result().outcome, TOperationOutcome::Cancelled);
    EXPECT_EQ(result().message,
              "The image creation was cancelled after 100 of 1000 blocks; " + image + " is incomplete.");
    EXPECT_EQ(fs::file_size(image), 100u * 512);
    EXPECT_EQ(listener.count("onProgress"), 1u);
    EXPECT_DOUBLE_EQ(listener.callsOf("onProgress")[0].percent, 10.0);
}

// A cancel while the disk reads a failing transfer block by block (each failed read of a real card takes
// seconds): the disk asks after every failed read, so the cancel acts before the next one. The image keeps every block
// the transfer read before it: the cancel came while the skipped runs of the area were read back from behind (after
// the far end 1005 of the run 1004 to 1005 failed), so the fast pass had read the whole transfer: 0 to 999 and 1070 to
// 2047 as the medium holds them, the 9 blocks that failed and the 61 of the skipped runs that were never tried (1064 to
// 1069 good among them) as zeros, counted apart. Meanwhile the bar moves within the transfer.
TEST_F(ImageAndWipeTest, ACancelAmongUnreadableBlocksActsBeforeTheNextFailedRead) {
    FakeWallClock clock;  // time stands still: only failed reads make the disk ask
    TMemoryDisk disk(4096, 512);
    disk.failBlocks(1000, 1063);
    facade->scanParams->ScanBurstSize = 2048 * 512;
    int failedAtCancel = -1;
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event != "onProgress" || disk.calls().failedReads < 10) return;
        if (failedAtCancel < 0) failedAtCancel = disk.calls().failedReads;
        listener.progressAnswer = false;
    };

    EXPECT_FALSE(facade->doCreateImageFile(&disk, image));

    EXPECT_EQ(failedAtCancel, 10);
    EXPECT_EQ(disk.calls().failedReads, failedAtCancel);
    EXPECT_EQ(result().outcome, TOperationOutcome::Cancelled);
    EXPECT_TRUE(facade->imageFileMade);
    const std::vector<uint8_t> copy = ReadFileBytes(image);
    ASSERT_EQ(copy.size(), size_t{2048 * 512});
    std::vector<uint8_t> expected(disk.bytes().begin(), disk.bytes().begin() + 2048 * 512);
    std::fill(expected.begin() + 1000 * 512, expected.begin() + 1070 * 512, 0);
    EXPECT_TRUE(copy == expected);
    EXPECT_EQ(facade->imageZeroBlocks, 70);
    EXPECT_EQ(facade->imageUntriedBlocks, 61);
    EXPECT_EQ(facade->imageFirstZeroBlock, 1000);
    EXPECT_EQ(facade->operationBytesDone, 2048 * 512);
    EXPECT_NE(result().message.find("cancelled after 2048 of 4096 blocks"), std::string::npos) << result().message;
    // The bulk read failed, then the blocks one by one: in the area, in growing steps and back from behind it. The
    // blocks that failed are marked failed, those skipped untried, and nothing behind the transfer is marked.
    int marked = 0;
    for (const TMemoryDisk::DeviceRead& read : disk.readLog()) {
        if (read.count != 1) continue;
        EXPECT_EQ(disk.badBlockTable().blocksIn(read.startBlock, read.startBlock, TBlockState::Failed), read.ok ? 0 : 1)
            << read.startBlock;
        marked += read.ok ? 0 : 1;
    }
    EXPECT_EQ(disk.badBlockTable().blocksIn(0, 4095, TBlockState::Failed), marked);
    EXPECT_EQ(disk.badBlockTable().blocksIn(0, 4095, TBlockState::Untried), 61);
    EXPECT_FALSE(disk.badBlockTable().touches(1070, 4095));
    EXPECT_EQ(marked, 9);
    const std::vector<RecordingListener::Call> progress = listener.callsOf("onProgress");
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.back().percent, 1000.0 / 4096 * 100);
    EXPECT_LT(progress.back().percent, 1064.0 / 4096 * 100);
    EXPECT_FALSE(logger.contains("Disk read error at"));
}

// The image file is made once a block of the medium has read, the blocks before it written as zeros. A card that
// fails its first reads (its contact bounces as it goes in) is waited for, and copied whole once it answers; a card
// whose first half is unreadable is copied with zeros there; a card of which nothing reads is no image at all: its
// own outcome, no file made, and a file of that name stays as it was.
TEST_F(ImageAndWipeTest, TheImageFileIsMadeOnceABlockHasReadAndNoneForAMediumOfWhichNothingReads) {
    // Each look at the clock is a quarter second later: the medium check's waits pass at once.
    TickingClock clock(250);
    // A memory disk whose first asks (device reads and reads straight from the device) all fail.
    class LateDisk : public TMemoryDisk {
      public:
        LateDisk(int64_t blocks, int failingAsks) : TMemoryDisk(blocks), failingAsks_(failingAsks) {}
        bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
            if (asks_++ < failingAsks_) failNextReads(1);
            return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
        }
        std::optional<bool> readAgain(int64_t block) override {
            const bool fails = asks_++ < failingAsks_;
            const std::optional<bool> again = TMemoryDisk::readAgain(block);
            return fails ? std::optional<bool>(false) : again;
        }

      private:
        int failingAsks_;
        int asks_ = 0;
    };
    struct Case {
        const char* what;
        int failingAsks;
        TBlockSpan bad;  // first > last: none
        TOperationOutcome outcome;
    };
    const Case cases[] = {
        {"its first 20 reads fail", 20, {1, 0}, TOperationOutcome::Completed},
        {"its first half is unreadable", 0, {0, 2047}, TOperationOutcome::Completed},
        {"nothing reads", 0, {0, 4095}, TOperationOutcome::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LateDisk disk(4096, c.failingAsks);
        disk.setName("card");
        if (c.bad.first <= c.bad.last) disk.failBlocks(c.bad.first, c.bad.last);
        const std::vector<uint8_t> earlier(1000, 0x42);
        WriteFileBytes(image, earlier);
        facade->scanParams->ScanBurstSize = 2048 * 512;

        EXPECT_EQ(facade->doCreateImageFile(&disk, image), c.outcome == TOperationOutcome::Completed);

        EXPECT_EQ(result().outcome, c.outcome) << result().message;
        EXPECT_FALSE(disk.isMediumGone());
        if (c.outcome == TOperationOutcome::Unreadable) {
            EXPECT_FALSE(facade->imageFileMade);
            EXPECT_TRUE(ReadFileBytes(image) == earlier);
            EXPECT_EQ(facade->imageZeroBlocks, 0);
            continue;
        }
        EXPECT_TRUE(facade->imageFileMade);
        std::vector<uint8_t> expected = disk.bytes();
        if (c.bad.first <= c.bad.last)
            std::fill(expected.begin() + c.bad.first * 512, expected.begin() + (c.bad.last + 1) * 512, 0);
        EXPECT_TRUE(ReadFileBytes(image) == expected);
        const int64_t bad = c.bad.last - c.bad.first + 1;
        EXPECT_EQ(facade->imageZeroBlocks, bad);
        EXPECT_EQ(facade->imageFirstZeroBlock, bad > 0 ? c.bad.first : -1);
    }
}

// After the first passes the image holds the whole medium: a Cancel while the untried sectors of an unreadable area are
// read one by one keeps it so (every sector read by then at its place), and the end says that it is of the whole
// medium with so many zeros, counted from the run's record.
TEST_F(ImageAndWipeTest, ACancelWhileTheUnreadableAreasAreReadAgainKeepsAnImageOfTheWholeMedium) {
    // A card whose bad area reads again from its block 1500 on once the first passes are over; the first read of
    // the later passes waits long enough for the next one to ask the listener.
    struct LaterDisk : TMemoryDisk {
        LaterDisk(TRecovery& facade) : TMemoryDisk(4096), facade(facade) {}
        bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
            if (facade.imagePass.load() > 0 && !waited) {
                healBlocks(1500, 2999);
                waited = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
        }
        TRecovery& facade;
        bool waited = false;
    } card(*facade);
    card.failBlocks(1000, 2999);
    facade->scanParams->ScanBurstSize = 2048 * 512;
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event == "onProgress" && facade->imagePass.load() == 1) listener.progressAnswer = false;
    };

    EXPECT_FALSE(facade->doCreateImageFile(&card, image));

    EXPECT_EQ(result().outcome, TOperationOutcome::Cancelled);
    EXPECT_TRUE(facade->imageWholeMedium);
    const std::vector<uint8_t> copy = ReadFileBytes(image);
    ASSERT_EQ(copy.size(), card.bytes().size());
    int64_t zeros = 0;
    for (int64_t b = 0; b < 4096; ++b) {
        const bool same = std::equal(copy.begin() + b * 512, copy.begin() + (b + 1) * 512, card.bytes().begin() + b * 512);
        if (same) continue;
        ++zeros;
        EXPECT_TRUE(b >= 1000 && b <= 2999) << b;
        EXPECT_TRUE(std::all_of(copy.begin() + b * 512, copy.begin() + (b + 1) * 512, [](uint8_t x) { return x == 0; }));
    }
    EXPECT_EQ(facade->imageZeroBlocks, zeros);
    EXPECT_GT(facade->imageUntriedBlocks, 0);
    EXPECT_NE(result().message.find("holds the whole medium"), std::string::npos) << result().message;
}

// A medium kept in an image file, with a pattern of bytes.
std::vector<uint8_t> WriteMediumFile(const std::string& path, int64_t blocks) {
    std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
    WriteFileBytes(path, bytes);
    return bytes;
}

// The image runs in its worker, as the start screen starts it; true when it ended.
bool RunImage(TRecovery& facade, ManualDispatcher& dispatcher, TDisk* disk, const std::string& fileName) {
    TRecoveryThread* worker = facade.startCreateImageFile(disk, fileName);
    return worker != nullptr && dispatcher.pumpUntil([&] { return worker->finished(); });
}

// The same on a drive whose 64 bad sectors each answer only after a wait, read through its node as the program
// reads a card chosen as an image file: after the cancel at most one more failing read reaches the drive (a
// chunk's retry of its first sector), however many bad sectors are left. The area lies 4,096 sectors into the
// transfer: the image keeps every sector read before the cancel, those before the area byte for byte, and the end
// counts the zeros it holds and says how much of the card it holds.
TEST_F(ImageAndWipeTest, ACancelOnASlowFailingDriveActsBeforeItsNextBadSector) {
    QV_REQUIRE_FUSE();
    const std::string source = folders.dir().path() + "/card.img";
    const std::vector<uint8_t> bytes = WriteMediumFile(source, 8192);
    const FaultyArea bad{.first = 4096, .count = 64, .waitMs = 20};
    ScopedFaultyDrive drive(source, folders.dir().path() + "/fuse", {.bad = {bad}, .slow = {bad}});
    ASSERT_TRUE(drive.ok()) << drive.error();
    TImageDisk card(drive.device());
    // The backup's own reads that failed: the disk counts each read of the device it made that failed (the drive
    // counts those of every program of the machine).
    int64_t failedAtCancel = -1;
    listener.hook = [&](const RecordingListener::Call& call) {
        const int64_t failed = card.getReadErrorCount();
        if (call.event != "onProgress" || failed < 6) return;
        if (failedAtCancel < 0) failedAtCancel = failed;
        listener.progressAnswer = false;
    };

    EXPECT_FALSE(facade->doCreateImageFile(&card, image));

    EXPECT_EQ(result().outcome, TOperationOutcome::Cancelled);
    ASSERT_GE(failedAtCancel, 6);
    EXPECT_LE(card.getReadErrorCount(), failedAtCancel + 1);
    EXPECT_TRUE(facade->imageFileMade);
    const std::vector<uint8_t> copy = ReadFileBytes(image);
    ASSERT_GT(copy.size(), size_t{4096 * 512});
    ASSERT_LT(copy.size(), size_t{4160 * 512});
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 4096 * 512, bytes.begin()));
    int64_t zeros = 0;
    for (size_t b = 0; b < copy.size(); b += 512) zeros += std::equal(copy.begin() + b, copy.begin() + b + 512, bytes.begin() + b) ? 0 : 1;
    EXPECT_GT(zeros, 0);
    EXPECT_EQ(facade->imageZeroBlocks, zeros);
    EXPECT_EQ(facade->imageFirstZeroBlock, 4096);
    EXPECT_EQ(facade->operationBytesDone, static_cast<int64_t>(copy.size()));
    EXPECT_NE(result().message.find(Format("cancelled after %d of 8192 blocks", {static_cast<int64_t>(copy.size() / 512)})), std::string::npos)
        << result().message;
}

// Backup Media of a card of 32 MiB (65,536 sectors) with unreadable areas, read through its device node as the program
// reads a card chosen as an image file. Whatever the areas, the backup goes on to the card's end and the image is the
// card byte for byte outside them and zeros in them: every sector that reads is copied, also good ones between bad
// ones, and good ones deep inside an area; the end tells how many zeros and where the first area begins, from the
// run's record. The first passes copy the card in order: inside an area the reads skip ahead in growing steps, come
// back for the skipped sectors from both ends, and try the rest one by one until 64 fail in a row. Then the untried
// sectors of each solid area are read one by one (each written at its place in the image), then every sector that
// failed in the first passes once more: the drive fails about a solid area's sectors and each other bad sector twice.
// (The slow area waits 2 ms a read here, seconds on a dying card; the card with one bad sector in every 64, each of
// whose sectors is read alone, is one of 4 MiB.)
// A partition of such a card (its MBR names one from sector 2048 on), chosen on the drive or in the card opened as an
// image file, is backed up the same way: its later passes read what its first ones left, and the end counts the zeros
// and names the first in the partition's numbers. None of them is taken for gone: the card as a file is asked again
// around the page cache after its failures, or, where its file system refuses that, through it with its pages dropped.
TEST_F(ImageAndWipeTest, ABackupOfAFailingCardCopiesEverySectorThatReadsUpToItsEnd) {
    QV_REQUIRE_FUSE();
    constexpr int64_t kSectors = 65536;
    constexpr int64_t kSmallSectors = 8192;
    constexpr int64_t kPartitionFirst = 2048;
    const std::string source = folders.dir().path() + "/card.img";
    const std::string smallSource = folders.dir().path() + "/small-card.img";
    const std::string partitionedSource = folders.dir().path() + "/partitioned-card.img";
    const std::vector<uint8_t> card = WriteMediumFile(source, kSectors);
    const std::vector<uint8_t> smallCard = WriteMediumFile(smallSource, kSmallSectors);
    std::vector<uint8_t> partitionedCard = card;
    {
        // One FAT32 entry, from sector 2048 to the card's end.
        uint8_t* mbr = partitionedCard.data();
        std::fill(mbr + 440, mbr + 510, uint8_t{0});
        mbr[446 + 4] = 0x0C;
        for (int i = 0; i < 4; ++i) {
            mbr[446 + 8 + i] = static_cast<uint8_t>(kPartitionFirst >> (8 * i));
            mbr[446 + 12 + i] = static_cast<uint8_t>((kSectors - kPartitionFirst) >> (8 * i));
        }
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        WriteFileBytes(partitionedSource, partitionedCard);
    }
    std::vector<FaultyArea> eightSectors, everyOther, oneIn64, badBadGood, solidAndGood;
    for (int64_t i = 0; i < 200; ++i) eightSectors.push_back({8000 + i * 256, 8});
    for (int64_t i = 0; i < 1000; ++i) everyOther.push_back({30000 + 2 * i, 1});
    for (int64_t i = 0; i < kSmallSectors / 64; ++i) oneIn64.push_back({i * 64 + 17, 1});
    for (int64_t i = 0; i < 300; ++i) badBadGood.push_back({60000 + 3 * i, 2});
    for (int64_t i = 0; i < 50; ++i) solidAndGood.push_back({30000 + 128 * i, 64});
    // 20 areas of 500 sectors, each with good sectors at its offsets 100, 250 and 400.
    std::vector<FaultyArea> goodInside;
    for (int64_t i = 0; i < 20; ++i)
        for (const auto& [from, to] : {std::pair{0, 99}, {101, 249}, {251, 399}, {401, 499}})
            goodInside.push_back({10000 + 1000 * i + from, to - from + 1});
    // How the card is read: its device node opened as an image file, or its partition, in the card opened as an image
    // file or on the drive as the machine's drive list presents it.
    enum class Road { Node, PartitionOfTheFile, PartitionOfTheDrive };
    struct Case {
        const char* what;
        std::vector<FaultyArea> bad;
        unsigned waitMs;
        int64_t maxFailed;  // reads of the drive that failed
        bool small = false;
        Road road = Road::Node;
        bool refuseDirect = false;  // the card's file lies on a file system that refuses reads around the page cache
    };
    const Case cases[] = {
        {"an area of 9,000 sectors and the last sector", {{20000, 9000}, {kSectors - 1, 1}}, 0, 9700},
        {"an area of 40,000 sectors", {{12000, 40000}}, 0, 40900},
        {"200 areas of 8 sectors", eightSectors, 0, 200 * 19},
        {"an area of 4,000 slow sectors", {{20000, 4000}}, 2, 4530},
        {"every other sector of 2,000", everyOther, 0, 2100},
        {"one sector in every 64 of the card", oneIn64, 0, 3 * kSmallSectors / 64 + 10, true},
        {"300 times bad, bad, good", badBadGood, 0, 1550},
        {"50 times 64 bad, then 64 good", solidAndGood, 0, 50 * 140},
        {"20 areas of 500 with 3 good sectors inside", goodInside, 0, 16000},
        {"20 areas of 500 with 3 good sectors inside, in a partition of the card as a file", goodInside, 0, 16000, false,
         Road::PartitionOfTheFile},
        {"20 areas of 500 with 3 good sectors inside, in a partition of the drive", goodInside, 0, 16000, false,
         Road::PartitionOfTheDrive},
        {"20 areas of 500 with 3 good sectors inside, in a partition of the card as a file on a file system that "
         "refuses reads around the page cache",
         goodInside, 0, 16000, false, Road::PartitionOfTheFile, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FaultyArea> slow;
        if (c.waitMs > 0)
            for (FaultyArea a : c.bad) slow.push_back({a.first, a.count, c.waitMs});
        const bool partition = c.road != Road::Node;
        ScopedFaultyDrive drive(c.small ? smallSource : partition ? partitionedSource : source,
                                folders.dir().path() + "/fuse" + std::to_string(n++),
                                {.bad = c.bad, .slow = slow, .refuseDirect = c.refuseDirect});
        ASSERT_TRUE(drive.ok()) << drive.error();
        TImageDisk node(c.road == Road::PartitionOfTheFile ? drive.file() : drive.device());
        TWinDiskManager manager;
        TDisk* disk = c.road == Road::PartitionOfTheDrive ? DriveOf(manager, drive) : &node;
        ASSERT_NE(disk, nullptr);
        if (partition) {
            disk->scanPartitionTable();
            ASSERT_EQ(disk->getPartitionCount(), 1);
            disk = disk->getPartition(0);
            ASSERT_EQ(disk->getBlockCount(), kSectors - kPartitionFirst);
        }
        const int64_t countedBefore = disk->getReadErrorCount();

        EXPECT_TRUE(facade->doCreateImageFile(disk, image));

        EXPECT_EQ(result().outcome, TOperationOutcome::Completed) << result().message;
        const std::vector<uint8_t>& medium = c.small ? smallCard : partition ? partitionedCard : card;
        const int64_t shift = partition ? kPartitionFirst : 0;
        std::vector<uint8_t> expected(medium.begin() + shift * 512, medium.end());
        int64_t zeros = 0;
        for (const FaultyArea& a : c.bad) {
            std::fill_n(expected.begin() + (a.first - shift) * 512, a.count * 512, uint8_t{0});
            zeros += a.count;
        }
        const std::vector<uint8_t> copy = ReadFileBytes(image);
        ASSERT_EQ(copy.size(), expected.size());
        size_t differ = 0;
        while (differ < copy.size() && copy[differ] == expected[differ]) ++differ;
        EXPECT_EQ(differ, copy.size()) << "first difference at sector " << differ / 512;
        // The zeros are the sectors where the image is not the medium's.
        int64_t differing = 0;
        for (size_t b = 0; b + 512 <= copy.size(); b += 512)
            differing += std::equal(copy.begin() + b, copy.begin() + b + 512, medium.begin() + shift * 512 + b) ? 0 : 1;
        EXPECT_EQ(differing, zeros);
        EXPECT_EQ(facade->imageZeroBlocks, zeros);
        EXPECT_EQ(facade->imageFirstZeroBlock, c.bad.front().first - shift);
        // The backup's own reads that failed (the disk counts each read of the device it made that failed); the
        // drive counts those of every program of the machine.
        const int64_t failed = disk->getReadErrorCount() - countedBefore;
        EXPECT_LE(failed, c.maxFailed);
        EXPECT_FALSE(disk->isMediumGone()) << disk->mediumGoneReason();
        RecordProperty("failed_reads_" + std::to_string(n), std::to_string(failed));
    }
}

// Backup Media of a card whose every read fails for a while, read through its device node: one whose contact bounces
// for its first 3 s as it goes in is waited for and copied whole; one that fails 8 reads of every 20 (counted in reads,
// so that the backup meets the failures again and again however fast the machine lets it read) is never taken for
// gone, and the image is the card wherever it holds no zeros, the zeros named at the end. One that answers only after 12 s, when the first pass has
// passed all of it, is looked at once more and copied whole. One that never answers is neither gone nor "Completed":
// the backup ends within a minute as unreadable, makes no file, and a file of that name stays as it was.
// A card that is away for 3 s while the backup passes a bad area: in the first pass, where the failing stretch began
// in the transfer before (transfers of 2 MiB here), and in the retry of the blocks that failed: what failed while it
// was away is read again, and the end counts exactly the zeros the image holds (the bad sectors, every other one
// copied), the first of them named.
TEST_F(ImageAndWipeTest, ABackupOfACardWhoseContactBouncesIsTheCardWhereverItAnswered) {
    QV_REQUIRE_FUSE();
    constexpr int64_t kSectors = 16384;
    const std::string source = folders.dir().path() + "/bouncing.img";
    const std::vector<uint8_t> card = WriteMediumFile(source, kSectors);
    std::vector<FaultyArea> eightSectors;
    for (int64_t i = 0; i < 50; ++i) eightSectors.push_back({2000 + i * 128, 8});
    enum class Bounce { AtFirstRead, InTheFirstPass, InTheRetry };
    struct Case {
        const char* what;
        int64_t fromMs, forMs, periodMs;
        unsigned slowMs;
        bool exact;
        TOperationOutcome outcome = TOperationOutcome::Completed;
        std::vector<FaultyArea> bad = {};
        Bounce bounce = Bounce::AtFirstRead;
        bool inReads = false;  // from, for and period count the card's reads, not milliseconds
    };
    const Case cases[] = {
        {"it fails its first 3 s", 0, 3000, 0, 0, true},
        {"it fails 8 reads of every 20", 4, 8, 20, 0, false, TOperationOutcome::Completed, {}, Bounce::AtFirstRead, true},
        {"it answers only after 12 s", 0, 12000, 0, 0, true},
        {"it never answers", 0, 24 * 3600 * 1000, 0, 0, false, TOperationOutcome::Unreadable},
        {"it is away for 3 s in a bad area, in the first pass", 0, 3000, 0, 0, true, TOperationOutcome::Completed,
         {{3000, 4000}}, Bounce::InTheFirstPass},
        {"it is away for 3 s in the retry of 50 areas of 8 sectors", 0, 3000, 0, 0, true, TOperationOutcome::Completed,
         eightSectors, Bounce::InTheRetry},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logger.sink().clear();
        ScopedFaultyDrive::Options options{.bad = c.bad, .slow = {}};
        if (c.slowMs > 0) options.slow = {{0, kSectors, c.slowMs}};
        if (c.inReads) {
            options.awayFromRead = c.fromMs;
            options.awayForReads = c.forMs;
            options.awayPeriodReads = c.periodMs;
        } else {
            options.awayFromMs = c.fromMs;
            options.awayForMs = c.forMs;
            options.awayPeriodMs = c.periodMs;
        }
        // In the first pass: from the first read behind the second transfer's start, inside the bad area.
        if (c.bounce == Bounce::InTheFirstPass) options.awayFromSector = 4500;
        ScopedFaultyDrive drive(source, folders.dir().path() + "/bouncing" + std::to_string(n++), options);
        ASSERT_TRUE(drive.ok()) << drive.error();
        TImageDisk node(drive.device());
        const std::vector<uint8_t> earlier(1000, 0x42);
        WriteFileBytes(image, earlier);
        facade->scanParams->ScanBurstSize = c.bounce == Bounce::InTheFirstPass ? 4096 * 512 : 8388608;
        if (c.bounce != Bounce::InTheRetry) drive.armAway();
        // The retry: armed once the backup has read 50 of the 400 blocks that failed once more.
        std::atomic<bool> done{false};
        std::thread arming([&] {
            while (c.bounce == Bounce::InTheRetry && !done) {
                if (facade->imagePass.load() == 2 && facade->imageBlocksLeft.load() <= 350) {
                    drive.armAway();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(facade->doCreateImageFile(&node, image), c.outcome == TOperationOutcome::Completed);
        const auto took = std::chrono::steady_clock::now() - start;
        done = true;
        arming.join();

        EXPECT_EQ(result().outcome, c.outcome) << result().message;
        EXPECT_FALSE(node.isMediumGone()) << node.mediumGoneReason();
        EXPECT_GT(node.getReadErrorCount(), 0);
        RecordProperty(std::string("failed_reads_") + std::to_string(n), std::to_string(node.getReadErrorCount()));
        if (c.outcome == TOperationOutcome::Unreadable) {
            EXPECT_LT(took, std::chrono::seconds(60));
            RecordProperty("unreadable_after_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
            EXPECT_FALSE(facade->imageFileMade);
            EXPECT_TRUE(ReadFileBytes(image) == earlier);
            continue;
        }
        const std::vector<uint8_t> copy = ReadFileBytes(image);
        ASSERT_EQ(copy.size(), card.size());
        int64_t zeros = 0;
        int64_t firstZero = -1;
        for (int64_t b = 0; b < kSectors; ++b) {
            if (std::equal(copy.begin() + b * 512, copy.begin() + (b + 1) * 512, card.begin() + b * 512)) continue;
            ++zeros;
            if (firstZero < 0) firstZero = b;
            EXPECT_TRUE(std::all_of(copy.begin() + b * 512, copy.begin() + (b + 1) * 512, [](uint8_t x) { return x == 0; }))
                << b;
        }
        EXPECT_EQ(facade->imageZeroBlocks, zeros);
        EXPECT_EQ(facade->imageFirstZeroBlock, firstZero);
        if (c.exact) {
            int64_t bad = 0;
            for (const FaultyArea& a : c.bad) bad += a.count;
            EXPECT_EQ(zeros, bad);
            if (!c.bad.empty()) {
                EXPECT_EQ(firstZero, c.bad.front().first);
            }
        }
        RecordProperty(std::string("zeros_") + std::to_string(n), std::to_string(zeros));
        // Where the card was away in a bad area, the check saw it answer again: in the first pass after a stretch that
        // began in the transfer before, in the retry after the later passes began.
        const std::vector<std::string> lines = logger.texts();
        const auto lineWith = [&](const std::string& text) {
            return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        const auto answered = lineWith("answers again after failing blocks ");
        if (c.bounce == Bounce::InTheFirstPass) {
            ASSERT_NE(answered, lines.end());
            const int64_t from = std::stoll(answered->substr(answered->find("failing blocks ") + 15));
            EXPECT_GE(from, 3000);
            EXPECT_LT(from, 4096) << *answered;
        } else if (c.bounce == Bounce::InTheRetry) {
            ASSERT_NE(answered, lines.end());
            EXPECT_GT(answered - lines.begin(), lineWith("untried and failed blocks again") - lines.begin()) << *answered;
            EXPECT_NE(lineWith("that failed while the medium was away"), lines.end());
        }
        if (c.forMs == 12000) {
            EXPECT_NE(lineWith("answers after all"), lines.end());
        }
    }
}

// Creating the image file truncates it: a destination that is the medium itself (its file under any name, its
// device node) or that lies on a file system kept on the medium is refused before anything is opened, with the
// reason; the medium stays byte for byte.
TEST_F(ImageAndWipeTest, AnImageOntoItsOwnMediumIsRefusedAndTheMediumStaysAsItWas) {
    const std::string dir = folders.dir().path();
    const std::string source = dir + "/card.img";
    const std::vector<uint8_t> bytes = WriteMediumFile(source, 256);
    fs::create_directory(dir + "/sub");
    fs::create_symlink(source, dir + "/link.img");
    fs::create_hard_link(source, dir + "/hard.img");
    fs::create_directory_symlink(dir, dir + "/sub/up");
    listener.translations = {{"backup_destismedium", "{0} is {1}"}, {"backup_destonmedium", "{0} lies on {1}"}};
    TImageDisk card(source);

    // A drive whose file system holds the folder of the test (a stand-in device with that folder's device
    // number), and the node of that drive.
    NativeFileInfo folderInfo;
    ASSERT_TRUE(NativeGetInfo(dir, folderInfo));
    FakeBlockDeviceTree tree;
    tree.addDevice(FakeBlockDeviceTree::Device("sdz", 64 << 20, std::to_string(major(folderInfo.device)) + ":" +
                                                                    std::to_string(minor(folderInfo.device))));
    std::unique_ptr<TWinDisk> drive = WinDiskOf(tree, "sdz");
    ASSERT_NE(drive, nullptr);
    const std::vector<uint8_t> driveBytes = tree.nodeBytes("sdz", 0, 4096);

    struct Case {
        const char* what;
        TDisk* medium;
        std::string fileName;
        const char* says;
    };
    const Case cases[] = {
        {"the same path", &card, source, " is "},
        {"a link to the file", &card, dir + "/link.img", " is "},
        {"a hard link to the file", &card, dir + "/hard.img", " is "},
        {"another spelling", &card, dir + "/sub/..//./card.img", " is "},
        {"the engine's spelling", &card, dir + "\\sub\\..\\card.img", " is "},
        {"through a link to the folder", &card, dir + "/sub/up/card.img", " is "},
        {"the drive's node", drive.get(), tree.nodePath("sdz"), " is "},
        {"a file on the drive's file system", drive.get(), dir + "/backup.img", " lies on "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener.clear();
        ASSERT_TRUE(RunImage(*facade, dispatcher, c.medium, c.fileName));
        EXPECT_EQ(result().outcome, TOperationOutcome::Failed);
        EXPECT_EQ(result().message, NativePath(c.fileName) + c.says + c.medium->getName());
        EXPECT_EQ(listener.count("onRecoveryThreadFinished"), 1u);
        // Nothing was copied: a check that waits on the machine past 1.5 s asks the cancel through a progress of
        // 0 %, whether it does depends on the machine's load.
        for (const RecordingListener::Call& call : listener.callsOf("onProgress")) EXPECT_EQ(call.percent, 0.0);
        EXPECT_TRUE(ReadFileBytes(source) == bytes);
        EXPECT_TRUE(tree.nodeBytes("sdz", 0, 4096) == driveBytes);
        EXPECT_TRUE(fs::is_symlink(dir + "/link.img"));
        EXPECT_FALSE(fs::exists(dir + "/backup.img"));
        EXPECT_EQ(files.writes(), 0);
    }
    EXPECT_TRUE(logger.contains("doCreateImageFile: " + source + " is the disk itself; refused"));
    EXPECT_EQ(facade->fatalErrorCounter.load(), 0u);
}

TEST_F(ImageAndWipeTest, AnImageOfAnImageFileBesideItIsACopyOfIt) {
    const std::string dir = folders.dir().path();
    const std::string source = dir + "/card.img";
    const std::vector<uint8_t> bytes = WriteMediumFile(source, 256);
    TImageDisk card(source);

    ASSERT_TRUE(RunImage(*facade, dispatcher, &card, dir + "/copy.img"));

    EXPECT_EQ(result().outcome, TOperationOutcome::Completed) << result().message;
    EXPECT_TRUE(ReadFileBytes(dir + "/copy.img") == bytes);
    EXPECT_TRUE(ReadFileBytes(source) == bytes);
}

// A loop device keeps its bytes in the file it is attached to: its backup into that file (by its path or through
// a link) would truncate the file before reading it, and is refused; into a file beside it the backup is a copy
// of the device.
TEST_F(ImageAndWipeTest, ABackupOfALoopDeviceIntoTheFileBehindItIsRefused) {
    const std::string dir = folders.dir().path();
    const std::string source = dir + "/card.img";
    const std::vector<uint8_t> bytes = WriteMediumFile(source, 256);
    fs::create_symlink(source, dir + "/link.img");
    listener.translations = {{"backup_destismedium", "{0} is {1}"}, {"backup_destonmedium", "{0} lies on {1}"}};
    // loop7 over card.img; its node holds what the device reads.
    FakeBlockDeviceTree tree;
    tree.addDevice(FakeBlockDeviceTree::Device("loop7", 256 * 512, "7:7").loop(source));
    tree.writeNode("loop7", 0, bytes);
    std::unique_ptr<TWinDisk> loop = WinDiskOf(tree, "loop7");
    ASSERT_NE(loop, nullptr);

    for (const std::string& fileName : {source, dir + "/link.img"}) {
        SCOPED_TRACE(fileName);
        listener.clear();
        ASSERT_TRUE(RunImage(*facade, dispatcher, loop.get(), fileName));
        EXPECT_EQ(result().outcome, TOperationOutcome::Failed);
        EXPECT_EQ(result().message, fileName + " is " + loop->getName());
        EXPECT_EQ(listener.count("onProgress"), 0u);
        EXPECT_TRUE(ReadFileBytes(source) == bytes);
        EXPECT_TRUE(fs::is_symlink(dir + "/link.img"));
        EXPECT_EQ(files.writes(), 0);
    }

    ASSERT_TRUE(RunImage(*facade, dispatcher, loop.get(), dir + "/other.img"));
    EXPECT_EQ(result().outcome, TOperationOutcome::Completed) << result().message;
    EXPECT_TRUE(ReadFileBytes(dir + "/other.img") == bytes);
    EXPECT_TRUE(ReadFileBytes(source) == bytes);
}

// A loop device whose file has no name left (and whose status cannot be read, as with a faked node): any file
// of the file system that held it may be that file, so every destination there is refused with that reason,
// before anything is opened.
TEST_F(ImageAndWipeTest, ABackupOntoTheFileSystemOfALoopDevicesNamelessFileIsRefused) {
    const std::string dir = folders.dir().path();
    const std::string source = dir + "/card.img";
    const std::vector<uint8_t> bytes = WriteMediumFile(source, 256);
    fs::create_hard_link(source, dir + "/kept.img");
    fs::remove(source);
    listener.translations = {{"backup_destmaybemedium", "{0} may be {1}"}};
    FakeBlockDeviceTree tree;
    tree.addDevice(FakeBlockDeviceTree::Device("loop7", 256 * 512, "7:7").loop(source + " (deleted)"));
    tree.writeNode("loop7", 0, bytes);
    std::unique_ptr<TWinDisk> loop = WinDiskOf(tree, "loop7");
    ASSERT_NE(loop, nullptr);

    for (const std::string& fileName : {dir + "/kept.img", dir + "/new.img"}) {
        SCOPED_TRACE(fileName);
        listener.clear();
        ASSERT_TRUE(RunImage(*facade, dispatcher, loop.get(), fileName));
        EXPECT_EQ(result().outcome, TOperationOutcome::Failed);
        EXPECT_EQ(result().message, fileName + " may be " + loop->getName());
        EXPECT_EQ(listener.count("onProgress"), 0u);
        EXPECT_TRUE(ReadFileBytes(dir + "/kept.img") == bytes);
        EXPECT_FALSE(fs::exists(dir + "/new.img"));
        EXPECT_EQ(files.writes(), 0);
    }
    EXPECT_TRUE(
        logger.contains("doCreateImageFile: " + dir +
                        "/kept.img lies beside a file the disk is read from that has no name left; refused"));
}

// The check of the destination may wait on a file system of the machine that does not answer (a card served
// by a program that hangs): where the destination lies on it, and where a loop device's file lies there whose
// mount the check cannot tell (the mount table here names none), so that the loop device is asked as any
// other. Meanwhile the check asks for a cancel, and a Cancel ends the backup before anything is made, while
// the check still waits.
TEST_F(ImageAndWipeTest, ACancelIsAnsweredWhileTheDestinationsCheckWaitsOnAFileSystemThatDoesNotAnswer) {
    QV_REQUIRE_FUSE();
    const std::string dir = folders.dir().path();
    const std::string source = dir + "/card.img";
    WriteMediumFile(source, 256);
    const std::string hungSource = dir + "/hung.img";
    WriteMediumFile(hungSource, 256);
    ScopedFaultyDrive hungCard(hungSource, dir + "/fuse", {.canHang = true});
    ASSERT_TRUE(hungCard.ok()) << hungCard.error();
    TImageDisk card(source);
    FakeBlockDeviceTree tree;
    tree.addDevice(FakeBlockDeviceTree::Device("sdz", 1 << 20, "8:240"));
    tree.addDevice(FakeBlockDeviceTree::Device("loop9", 256 * 512, "7:9").loop(hungCard.file()));
    std::unique_ptr<TWinDisk> drive = WinDiskOf(tree, "sdz");
    ASSERT_NE(drive, nullptr);
    // The requests that wait on the card when the check asks for a cancel.
    std::atomic<uint64_t> heldAtCancel{0};
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event == "onProgress" && heldAtCancel == 0) heldAtCancel = hungCard.stats().held;
    };
    // A backup that waits on the card ends before its medium goes.
    ScopedHungCard hung(hungCard, [this] { facade->waitForActiveRecoveryThread(); });
    ASSERT_TRUE(hung.waiting()) << "the card does not hang";

    struct Case {
        const char* what;
        TDisk* medium;
        std::string fileName;
    };
    const Case cases[] = {
        {"a destination where the card hangs", &card, dir + "/fuse/copy.img"},
        {"a loop device over the card's file, whose mount is not told", drive.get(), dir + "/copy.img"},
    };
    listener.progressAnswer = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener.clear();
        // The requests that wait on the card now: the looks, and that of a check cancelled before, which
        // waits on.
        const uint64_t heldBefore = hungCard.stats().held;
        heldAtCancel = 0;

        ASSERT_TRUE(RunImage(*facade, dispatcher, c.medium, c.fileName)) << "the Cancel was not answered";

        EXPECT_EQ(result().outcome, TOperationOutcome::Cancelled);
        EXPECT_EQ(result().message, "The image creation was cancelled before any block was copied; " +
                                        c.fileName + " was not made.");
        EXPECT_EQ(listener.count("onProgress"), 1u);
        EXPECT_GT(heldAtCancel, heldBefore) << "the check did not wait on the card";
        EXPECT_FALSE(facade->imageFileMade);
        EXPECT_EQ(facade->operationBytesDone, 0);
        EXPECT_EQ(facade->operationDiskBytes, c.medium->getSize());
        EXPECT_EQ(files.writes(), 0);
    }
    EXPECT_FALSE(fs::exists(dir + "/copy.img"));
}

TEST_F(ImageAndWipeTest, TheWipeOverwritesEveryBlockWithZerosInChunksOfItsBuffer) {
    RecordingDisk disk(5000, 512);
    disk.setName("stick");

    TRecoveryThread* worker = facade->startWipeDisk(&disk);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return worker->finished(); }));

    EXPECT_EQ(disk.writes, (std::vector<std::pair<int64_t, uint32_t>>{{0, 2048}, {2048, 2048}, {4096, 904}}));
    EXPECT_TRUE(disk.bytes() == std::vector<uint8_t>(5000 * 512, 0));
    EXPECT_FALSE(disk.deviceOpen());
    EXPECT_EQ(result().outcome, TOperationOutcome::Completed);
    EXPECT_EQ(result().message, "stick was wiped: every block overwritten with zeros (blocks: 5000).");
}

TEST_F(ImageAndWipeTest, ACancelledWipeWritesNothingMore) {
    TickingClock clock;
    RecordingDisk disk(5000, 512);
    std::vector<uint8_t> before = disk.bytes();
    answerProgress({true, false});

    EXPECT_FALSE(facade->wipedisk(&disk));

    // The first event came before the first write, the second (stop) before the second write.
    EXPECT_EQ(listener.count("onProgress"), 2u);
    EXPECT_EQ(disk.writes, (std::vector<std::pair<int64_t, uint32_t>>{{0, 2048}}));
    EXPECT_TRUE(
        std::equal(disk.bytes().begin() + 2048 * 512, disk.bytes().end(), before.begin() + 2048 * 512));
    EXPECT_EQ(result().outcome, TOperationOutcome::Cancelled);
    EXPECT_FALSE(disk.deviceOpen());
}

TEST_F(ImageAndWipeTest, AWipeThatCannotWriteFails) {
    struct Case {
        const char* name;
        std::function<void(RecordingDisk& disk, TRecovery& facade)> setup;
        const char* message;
        size_t writes;
    };
    const Case cases[] = {
        {"write fails", [](RecordingDisk& d, TRecovery&) { d.failWriteBlocks(3000, 3000); },
         "wipedisk: error while wiping disk. blocks: 2048..4095", 2},
        {"cannot open for writing", [](RecordingDisk& d, TRecovery&) { d.failOpen(false, true); },
         "unable to open disk stuck for writing", 0},
        // The user hears why, when the disk can tell (the message of a drive that is mounted).
        {"mounted",
         [](RecordingDisk& d, TRecovery&) {
             d.failOpen(false, true, "stuck or one of its partitions is mounted (/dev/sdz1 at /media/x); unmount it first");
         },
         "unable to open disk stuck for writing: stuck or one of its partitions is mounted (/dev/sdz1 at "
         "/media/x); unmount it first",
         0},
        {"buffer below one block", [](RecordingDisk&, TRecovery& r) { r.wipeParams->wipeBufferSize = 256; },
         "the wipe buffer of 256 bytes is smaller than one block of 512 bytes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisk disk(5000, 512);
        disk.setName("stuck");
        c.setup(disk, *facade);

        EXPECT_FALSE(facade->wipedisk(&disk));

        EXPECT_EQ(result().outcome, TOperationOutcome::Failed);
        EXPECT_NE(result().message.find(c.message), std::string::npos) << result().message;
        if (c.writes == 0) {
            EXPECT_NE(result().message.find("Nothing was wiped."), std::string::npos);
        }
        EXPECT_TRUE(logger.contains(c.message));
        EXPECT_EQ(disk.writes.size(), c.writes);
        EXPECT_FALSE(disk.deviceOpen());
    }
}

}  // namespace
