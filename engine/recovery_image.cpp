// Image creation and disk wiping of the facade, and the status-line callbacks of the parameter objects.
//
// Both disk operations leave their result (Completed, Cancelled or Failed, with a message) in the facade and
// answer true only when they did all of their work. Each checks for a cancel right before every write: once
// the listener or the facade asked to stop, nothing more is written. Image creation refuses a destination that
// would write over the disk it copies (disk/disk_storage.h), and (option CheckImageFreeSpace, on by default) one
// whose volume has no room for the image, counting the file of that name that it would replace; both before the
// file is made, in the user's language.
//
// An image is a copy only where the disk gave its bytes: the blocks that the disk delivered as zeros (unreadable
// now, or lying in an area known as bad, which is not read again) and that went into the file are counted
// (imageZeroBlocks, imageZeroBytes, and where the first of them lies), so that nobody takes such an image for an
// exact copy without a word.
//
// The disk is read as a copy of the whole medium (TScopedCopyReads): no transfer is given up for its unreadable
// blocks; only those that failed, and those left untried inside a solid unreadable area, become zeros (TDisk's
// passes over a failing area, disk/disk.h). Only a failed write, a cancel, a medium that stopped answering
// (TDisk::isMediumGone) or a read the disk refuses ends the image before the medium's end. Whatever ends it keeps what
// was read before: the blocks of the transfer under way before the first one the disk did not deliver
// (TDisk::stoppedAt: on a gone medium the first of the blocks that failed as it went, which are neither copied nor
// counted) go into the file too (made for them where none was yet), and a full destination keeps the blocks it took.
// The end says how many blocks the file holds; a failed write leaves its error's kind and number with the result
// (TOperationResult::writeError), so that the user is told what to do about it (make room, choose another file
// system) in words of the front end's, while the message with the system's words goes to the log.
//
// The file is made (and a file of that name truncated) only once a block of the medium has read, the blocks before
// it written as zeros. Where the first pass read nothing, the medium is looked at once more (TDisk::answersAfterAll, a
// card that answers only seconds after it went in): where it answers, the first pass runs again from block 0, once. A
// medium of which nothing could be read ends as Unreadable, without a file, and a file of that name stays as it was.
//
// Once the first passes reached the medium's end, the later ones read what they left, in a rescue copier's order
// (rescueImageZeros): the untried blocks of every solid area one by one, then once more every block that failed in the
// first passes, then once more the blocks that failed while the medium was away (it answered again; they are untried);
// each block that reads is written at its place in the file. The run's record of the disk (failed and untried blocks)
// gives the zeros the image holds and where the first lies. A cancel or a gone medium during the later passes leaves
// an image of the whole medium with those zeros (imageWholeMedium).

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/disk.h"
#include "disk/disk_storage.h"
#include "disk/read_cancel.h"
#include "engine/log_indent.h"
#include "engine/operation_read_cancel.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/save_files.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"
#include "platform/block_device_io.h"
#include "platform/native_file.h"

namespace {

// The largest transfer of image creation, whatever ScanBurstSize says.
constexpr uint64_t MaxImageBufSize = 67108864;

// The folder whose free space counts for a file.
std::string folderOf(const std::string& fileName) {
    std::string folder = ExtractFilePath(fileName);
    return folder.empty() ? std::string(".") : folder;
}

// The room an image file would find: the free space of its folder's volume, and the bytes of the file of that
// name that creating the image would truncate (a backup made again over the last one).
struct ImageRoom {
    bool known = false;  // the volume tells its size, and the name is no device node
    uint64_t freeBytes = 0;
    uint64_t replacedBytes = 0;
    uint64_t bytes() const { return freeBytes + replacedBytes; }
};

ImageRoom imageRoomAt(TSaveFileLayer& files, const std::string& fileName) {
    ImageRoom room;
    uint64_t totalSpace = 0;
    files.diskFreeSpace(folderOf(fileName), totalSpace, room.freeBytes);
    NativeFileInfo existing;
    const bool exists = NativeGetInfo(fileName, existing);
    // A device node is written in place, whatever its folder holds.
    room.known = totalSpace > 0 && !(exists && existing.isBlockDevice);
    if (exists && !existing.isDirectory)
        room.replacedBytes = static_cast<uint64_t>(std::max<int64_t>(files.fileSize(fileName), 0));
    return room;
}

}  // namespace

bool TRecovery::doCreateImageFile(TDisk* imageDisk, const std::string& fileName) {
    logf(LL_INFO, "doCreateImageFile file=%s, disk=%s",
         {fileName, imageDisk ? imageDisk->getName() : std::string()});
    TLogIndent indent;
    setOperationResult(TOperationOutcome::Failed, "The image creation ended with an error; see the log.");
    imageZeroBlocks = 0;
    imageZeroBytes = 0;
    imageUntriedBlocks = 0;
    imageFileMade = false;
    imageWholeMedium = false;
    imagePass = 0;
    imageBlocksLeft = 0;
    imageFirstPassRound = 0;
    imageFirstZeroBlock = -1;
    operationBytesDone = 0;
    operationDiskBytes = 0;
    if (imageDisk == nullptr) {
        log(LL_ERROR, "doCreateImageFile: no disk");
        setOperationResult(TOperationOutcome::Failed, "No disk was given. No image was created.");
        return false;
    }
    // Creating the file truncates it: an image written onto the disk it copies (its own file or device, one
    // it is read through, or a file on one of its volumes) would destroy the disk before it is read. Refused
    // before anything opens. The check may wait on a file system of the machine that does not answer: a
    // cancel is answered meanwhile.
    const std::optional<TStorageClash> checked = FindStorageClash(
        *imageDisk, fileName, [this] { return stopRequested() || !fireProgressEvent(true, 0.0); });
    if (!checked) {
        logf(LL_INFO, "doCreateImageFile: cancelled while %s was checked", {NativePath(fileName)});
        operationDiskBytes = std::max<int64_t>(imageDisk->getSize(), 0);
        setOperationResult(
            TOperationOutcome::Cancelled,
            Format("The image creation was cancelled before any block was copied; %s was not made.",
                   {fileName}));
        return false;
    }
    if (const TStorageClash clash = *checked; clash != TStorageClash::None) {
        const char* logged = "lies on the disk";
        const char* key = "backup_destonmedium";
        if (clash == TStorageClash::IsTheDisk) {
            logged = "is the disk itself";
            key = "backup_destismedium";
        } else if (clash == TStorageClash::MayBeTheDisk) {
            logged = "lies beside a file the disk is read from that has no name left";
            key = "backup_destmaybemedium";
        }
        logf(LL_ERROR, "doCreateImageFile: %s %s; refused", {NativePath(fileName), logged});
        setOperationResult(TOperationOutcome::Failed,
                           translatef(key, {NativePath(fileName), imageDisk->getName()}));
        return false;
    }

    TSaveFileLayer& files = SaveFileLayer();
    // An image that cannot fit is refused before the file is made (which would truncate one already there):
    // it would end with a full destination after long reading. A volume that tells no size is written to.
    const uint64_t imageBytes = static_cast<uint64_t>(std::max<int64_t>(imageDisk->getSize(), 0));
    if (getOption(CheckImageFreeSpace)) {
        const ImageRoom room = imageRoomAt(files, fileName);
        if (!room.known) {
            logf(LL_WARNING, "doCreateImageFile: the free space at %s is not known; the image is not checked",
                 {NativePath(fileName)});
        } else if (imageBytes > room.bytes()) {
            logf(LL_ERROR, "doCreateImageFile: %d bytes free at %s (%d of them held by the file it replaces), the image "
                           "of %s needs %d; refused",
                 {room.bytes(), NativePath(fileName), room.replacedBytes, imageDisk->getName(), imageBytes});
            const std::string needs = FormatByteSize(imageBytes), has = FormatByteSize(room.bytes());
            setOperationResult(
                TOperationOutcome::Failed,
                room.replacedBytes > 0
                    ? translatef("backup_nospacereplacing", {NativePath(fileName), needs, std::to_string(imageBytes), has,
                                                             std::to_string(room.bytes()),
                                                             FormatByteSize(room.replacedBytes)})
                    : translatef("backup_nospace", {NativePath(fileName), needs, std::to_string(imageBytes), has,
                                                    std::to_string(room.bytes())}));
            return false;
        }
    }
    TOperationOutcome outcome = TOperationOutcome::Completed;
    std::string message;
    bool diskOpened = false;
    THandle file = INVALID_HANDLE_VALUE;
    void* buffer = nullptr;
    const int64_t readErrorsBefore = imageDisk->getReadErrorCount();
    int64_t zeroBlocks = 0;
    int64_t untriedBlocks = 0;
    // The blocks read so far that could not be read at all: they go into the file as zeros once it is made.
    int64_t zerosBeforeFile = 0;
    int64_t blk = 0;
    const int64_t blkCount = imageDisk->getBlockCount();
    // Reads around bad sectors ask for a cancel between their reads, and move the bar while they go; they give
    // nothing up.
    TOperationReadCancel readCancel(*this);
    TScopedReadCancelCheck readCancelScope(readCancel);
    const TScopedCopyReads copyReads;
    int64_t firstZeroBlock = -1;
    // The system's error number of the write that failed (0: none did): its kind goes with the outcome, so that the
    // front end tells the user what to do about it.
    int writeErrno = 0;
    try {
        if (!imageDisk->open(false)) {
            message = "Error opening disk!";
            log(LL_ERROR, message);
            raiseException(EFatalError(message));
        }
        diskOpened = true;

        const int32_t blockSize = imageDisk->getBlockSize();
        if (blockSize <= 0 || static_cast<uint64_t>(blockSize) > MaxImageBufSize) {
            message = Format("The disk reports the block size %d. No image was created.", {blockSize});
            logf(LL_ERROR, "%s", {message});
            raiseException(EFatalError(message));
        }
        uint64_t bufSize = std::min<uint64_t>(scanParams->ScanBurstSize, MaxImageBufSize);
        bufSize = std::max<uint64_t>(bufSize, static_cast<uint64_t>(blockSize));
        bufSize -= bufSize % static_cast<uint64_t>(blockSize);
        const uint32_t bufBlkCount = static_cast<uint32_t>(bufSize / static_cast<uint64_t>(blockSize));
        buffer = allocMem(static_cast<int32_t>(bufSize));

        logf(LL_DEBUG,
             "disk.BlockCount=%d; disk.BlockSize=%d; bufSize=%d; bufBlkCount=%d; scanParams.ScanBurstSize=%d",
             {blkCount, blockSize, bufSize, bufBlkCount, scanParams->ScanBurstSize});
        TStopWatch watch;
        watch.start();
        for (bool lookedAgain = false;;) {
            while (blk < blkCount) {
                if (stopRequested()) {
                    outcome = TOperationOutcome::Cancelled;
                    break;
                }
                const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(bufBlkCount, blkCount - blk));
                readCancel.setRequestProgress(static_cast<double>(blk) / static_cast<double>(blkCount) * 100.0,
                                              static_cast<double>(n) / static_cast<double>(blkCount) * 100.0);
                // The blocks of the transfer that go into the file: all of them, or, where the transfer ended early (a
                // cancel, a medium gone, a read the disk refused), those before the first one the disk did not
                // deliver (TDisk::stoppedAt); the image ends behind them.
                int64_t kept = n;
                bool endsHere = false;
                if (!imageDisk->readBlocks(n, buffer, blk)) {
                    endsHere = true;
                    kept = std::clamp<int64_t>(imageDisk->stoppedAt() - blk, 0, n);
                    const int64_t at = blk + kept;
                    if (ReadsCancelled()) {
                        logf(LL_INFO, "doCreateImageFile: cancelled while reading around unreadable blocks; the blocks before %d were read", {at});
                        outcome = TOperationOutcome::Cancelled;
                    } else if (imageDisk->isMediumGone()) {
                        message = Format("The medium %s stopped answering at block %d (%s).",
                                         {imageDisk->getName(), at, imageDisk->mediumGoneReason()});
                        logf(LL_ERROR, "%s", {message});
                        outcome = TOperationOutcome::MediumGone;
                    } else {
                        message = Format("Disk read error at block=%d, count=%d: the disk refused the transfer. Exiting.",
                                         {at, blk + n - at});
                        logf(LL_ERROR, "%s", {message});
                        outcome = TOperationOutcome::Failed;
                    }
                }
                // The zeros that stand in the file for blocks the disk could not give, of the transfer's first
                // blocks.
                const auto countZeros = [&](int64_t blocks) {
                    for (const TBlockSpan& span : imageDisk->lastUnreadable()) {
                        const int64_t from = std::max(span.first, blk);
                        const int64_t to = std::min(span.last, blk + blocks - 1);
                        if (from > to) continue;
                        if (firstZeroBlock < 0) firstZeroBlock = from;
                        zeroBlocks += to - from + 1;
                        untriedBlocks += imageDisk->badBlockTable().blocksIn(from, to, TBlockState::Untried);
                    }
                };
                int64_t unreadable = 0;
                for (const TBlockSpan& span : imageDisk->lastUnreadable())
                    unreadable += std::max<int64_t>(std::min(span.last, blk + kept - 1) - std::max(span.first, blk) + 1, 0);
                if (file == INVALID_HANDLE_VALUE && unreadable >= kept) {
                    // Nothing of the medium has read yet: no file yet.
                    zerosBeforeFile += kept;
                    countZeros(kept);
                    blk += kept;
                    if (endsHere) break;
                    continue;
                }
                if (file == INVALID_HANDLE_VALUE) {
                    file = files.createFile(fileName);
                    if (file == INVALID_HANDLE_VALUE) {
                        message = Format("error creating image file \"%s\"!", {fileName});
                        logf(LL_ERROR, "%s", {message});
                        raiseException(EFatalError(message));
                    }
                    if (zerosBeforeFile > 0) {
                        std::vector<uint8_t> zeroChunk(static_cast<size_t>(bufSize), 0);
                        for (int64_t left = zerosBeforeFile * blockSize; left > 0;) {
                            const int64_t chunk = std::min<int64_t>(left, static_cast<int64_t>(bufSize));
                            const int64_t wrote = files.writeFile(file, zeroChunk.data(), chunk);
                            if (wrote < chunk) {
                                writeErrno = errno;
                                message = Format(
                                    "Error writing %d bytes to image file at position %d. The system says: %s.",
                                    {chunk, zerosBeforeFile * blockSize - left, SystemErrorText(writeErrno)});
                                logf(LL_ERROR, "%s", {message});
                                // The file holds the whole blocks written before.
                                blk = (zerosBeforeFile * blockSize - left + std::max<int64_t>(wrote, 0)) / blockSize;
                                raiseException(EFatalError(message));
                            }
                            left -= chunk;
                        }
                    }
                }
                const int64_t bytes = kept * blockSize;
                if (const int64_t wrote = files.writeFile(file, buffer, bytes); wrote < bytes) {
                    writeErrno = errno;
                    message = Format(
                        "Error writing %d bytes to image file at position %d. Disk full or FAT32 partition "
                        "2GB file limit? The system says: %s.",
                        {bytes, blk * blockSize, SystemErrorText(writeErrno)});
                    logf(LL_ERROR, "%s", {message});
                    outcome = TOperationOutcome::Failed;
                    // A full destination keeps what was written: the file holds the whole blocks of it.
                    const int64_t whole = std::max<int64_t>(wrote, 0) / blockSize;
                    countZeros(whole);
                    blk += whole;
                    break;
                }
                countZeros(kept);
                blk += kept;
                if (endsHere) break;
                // A cancel answered to the progress within the transfer (TOperationReadCancel::readProgress) ends the
                // copy behind the blocks it read.
                if (stopRequested() || ReadsCancelled()) {
                    outcome = TOperationOutcome::Cancelled;
                    break;
                }
                watch.stop();
                if (watch.getElapsedSeconds() >= 2) {
                    if (!fireProgressEvent(true,
                                           static_cast<double>(blk) / static_cast<double>(blkCount) * 100.0)) {
                        outcome = TOperationOutcome::Cancelled;
                        break;
                    }
                    watch.start();
                }
            }
            // A first pass that read nothing (a card that answers only seconds after it went in): the medium is looked
            // at once more, and where it answers now the first pass runs again from its first block, once.
            if (outcome != TOperationOutcome::Completed || file != INVALID_HANDLE_VALUE || lookedAgain || blkCount == 0)
                break;
            lookedAgain = true;
            logf(LL_INFO, "doCreateImageFile: nothing of %s has read; it is looked at once more", {imageDisk->getName()});
            if (!imageDisk->answersAfterAll(0, blkCount - 1)) {
                if (ReadsCancelled() || stopRequested()) outcome = TOperationOutcome::Cancelled;
                break;
            }
            blk = 0;
            zeroBlocks = 0;
            untriedBlocks = 0;
            zerosBeforeFile = 0;
            firstZeroBlock = -1;
            ++imageFirstPassRound;
        }
    } catch (const Exception& e) {
        incrementFatalErrorCounter();
        logException(e);
        outcome = TOperationOutcome::Failed;
        if (message.empty()) message = e.message();
    } catch (const std::exception& e) {
        incrementFatalErrorCounter();
        logf(LL_ERROR, "doCreateImageFile: EXCEPTION occured: %s", {e.what()});
        outcome = TOperationOutcome::Failed;
        if (message.empty()) message = e.what();
    }

    const bool fileMade = file != INVALID_HANDLE_VALUE;
    // The first passes reached the medium's end: the later ones read what they left.
    const bool recorded = imageDisk->autoAddBadBlocks && imageDisk->autoSkipBadBlocks;
    if (outcome == TOperationOutcome::Completed && fileMade) {
        imageWholeMedium = true;
        if (recorded && !imageDisk->badBlockTable().empty()) {
            try {
                outcome = rescueImageZeros(imageDisk, file, message, writeErrno);
            } catch (const std::exception& e) {
                incrementFatalErrorCounter();
                logf(LL_ERROR, "doCreateImageFile: EXCEPTION occured: %s", {e.what()});
                outcome = TOperationOutcome::Failed;
                if (message.empty()) message = e.what();
            }
        }
        imagePass = 0;
        imageBlocksLeft = 0;
    }
    // The record of the run says what stays zeros of what the file holds (a medium that was away made blocks of
    // earlier transfers untried after they were counted).
    if (recorded && fileMade && blk > 0) {
        const TBadBlockMan& record = imageDisk->badBlockTable();
        zeroBlocks = record.badBlocksIn(0, blk - 1);
        untriedBlocks = record.blocksIn(0, blk - 1, TBlockState::Untried);
        int64_t first = 0;
        int64_t last = blk - 1;
        firstZeroBlock = zeroBlocks == 0 ? -1 : record.checkRange(first, last, blk - 1) ? last + 1 : 0;
    }
    const int64_t readErrors = imageDisk->getReadErrorCount();
    logf(LL_INFO, "Disk read errors: %d", {readErrors});
    if (!fileMade) {
        // Nothing went into a file: no zeros stand in one.
        if (outcome == TOperationOutcome::Completed) outcome = TOperationOutcome::Unreadable;
        zeroBlocks = 0;
        untriedBlocks = 0;
        firstZeroBlock = -1;
    }
    const int64_t zeroBytes = zeroBlocks * std::max(imageDisk->getBlockSize(), 0);
    imageZeroBlocks = zeroBlocks;
    imageZeroBytes = zeroBytes;
    imageUntriedBlocks = untriedBlocks;
    imageFileMade = fileMade;
    imageFirstZeroBlock = firstZeroBlock;
    operationBytesDone = blk * std::max(imageDisk->getBlockSize(), 0);
    operationDiskBytes = std::max<int64_t>(imageDisk->getSize(), 0);
    std::string zeros;
    if (zeroBlocks > 0) {
        zeros = Format("Blocks written as zeros in place of unreadable ones: %d (%d bytes), the first at block %d; "
                       "%d of them failed, %d were left untried inside unreadable areas",
                       {zeroBlocks, zeroBytes, firstZeroBlock, zeroBlocks - untriedBlocks, untriedBlocks});
        logf(LL_WARNING, "doCreateImageFile: %s of %s", {zeros, fileName});
    }
    if (file != INVALID_HANDLE_VALUE) files.closeFile(file);
    std::free(buffer);
    if (diskOpened) imageDisk->close();

    switch (outcome) {
        case TOperationOutcome::Completed:
            message = Format("The image of %s was written to %s.", {imageDisk->getName(), fileName});
            if (zeroBlocks > 0)
                message += Format(" %s (failed reads: %d).", {zeros, readErrors - readErrorsBefore});
            break;
        case TOperationOutcome::Cancelled:
            if (imageWholeMedium) {
                message = Format("The image creation was cancelled while it read the unreadable areas again; %s holds "
                                 "the whole medium.",
                                 {fileName});
                if (zeroBlocks > 0) message += " " + zeros + ".";
                break;
            }
            message = fileMade ? Format("The image creation was cancelled after %d of %d blocks; %s is incomplete.",
                                        {blk, blkCount, fileName})
                               : Format("The image creation was cancelled after %d of %d blocks, before any block was "
                                        "copied; %s was not made.",
                                        {blk, blkCount, fileName});
            if (zeroBlocks > 0) message += " " + zeros + ".";
            break;
        case TOperationOutcome::MediumGone:
            if (imageWholeMedium) {
                // The later passes' own message says so.
            } else if (fileMade) {
                message += Format(" %s holds the first %d of %d blocks.", {fileName, blk, blkCount});
            } else {
                message += Format(" No block was copied before; %s was not made.", {fileName});
            }
            if (zeroBlocks > 0) message += " " + zeros + ".";
            break;
        case TOperationOutcome::Unreadable:
            message = translatef("backup_unreadable", {NativePath(fileName), imageDisk->getName(),
                                                       std::to_string(blkCount), std::to_string(readErrors - readErrorsBefore)});
            break;
        case TOperationOutcome::Failed:
        case TOperationOutcome::DestinationFull:  // not an outcome of image creation
            if (imageWholeMedium)
                message += Format(" %s is incomplete.", {fileName});
            else if (fileMade)
                message += Format(" %s holds the first %d of %d blocks.", {fileName, blk, blkCount});
            if (zeroBlocks > 0) message += " " + zeros + ".";
            break;
    }
    setOperationResult(outcome, message, outcome == TOperationOutcome::Failed ? writeErrno : 0);
    logf(LL_INFO, "doCreateImageFile: %s", {OperationOutcomeName(outcome)});
    return outcome == TOperationOutcome::Completed;
}

bool TRecovery::wipedisk(TDisk* wipeDisk) {
    setOperationResult(TOperationOutcome::Failed, "The wipe ended with an error; see the log.");
    operationBytesDone = 0;
    operationDiskBytes = 0;
    if (wipeDisk == nullptr) {
        log(LL_ERROR, "wipedisk: no disk");
        setOperationResult(TOperationOutcome::Failed, "No disk was given. Nothing was wiped.");
        return false;
    }
    if (!wipeDisk->open(true)) {
        std::string message = Format("unable to open disk %s for writing", {wipeDisk->getName()});
        // The disk knows why (mounted, in use): that is what the user needs to hear.
        const std::string why = wipeDisk->getWriteRefusal();
        if (!why.empty()) message += ": " + why;
        logf(LL_ERROR, "%s", {message});
        setOperationResult(TOperationOutcome::Failed, message + ". Nothing was wiped.");
        return false;
    }
    const int32_t blockSize = wipeDisk->getBlockSize();
    const uint32_t bufBlocks =
        blockSize > 0 ? wipeParams->wipeBufferSize / static_cast<uint32_t>(blockSize) : 0;
    if (bufBlocks == 0) {
        std::string message =
            Format("wipedisk: the wipe buffer of %d bytes is smaller than one block of %d bytes",
                   {wipeParams->wipeBufferSize, blockSize});
        logf(LL_ERROR, "%s", {message});
        wipeDisk->close();
        setOperationResult(TOperationOutcome::Failed, message + ". Nothing was wiped.");
        return false;
    }

    TOperationOutcome outcome = TOperationOutcome::Completed;
    std::string message;
    const uint32_t bufSize = bufBlocks * static_cast<uint32_t>(blockSize);
    const int64_t blockCount = wipeDisk->getBlockCount();
    int64_t blk = 0;
    logf(LL_INFO, "scanParams.ScanBurstSize=%d; disk.Blocksize=%d; bufSize=%d; disk.BlockCount=%d",
         {scanParams->ScanBurstSize, blockSize, bufSize, blockCount});
    try {
        std::vector<uint8_t> zeros(bufSize, 0);
        scanStopWatch.start();
        while (blk < blockCount) {
            scanStopWatch.stop();
            if (scanStopWatch.getElapsedSeconds() >= 2) {
                bool goOn = fireProgressEvent(
                    true, static_cast<double>(blk) * 100.0 / static_cast<double>(blockCount));
                scanStopWatch.start();
                if (!goOn) {
                    outcome = TOperationOutcome::Cancelled;
                    break;
                }
            }
            if (stopRequested()) {
                outcome = TOperationOutcome::Cancelled;
                break;
            }
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(bufBlocks, blockCount - blk));
            if (!wipeDisk->writeBlocks(n, zeros.data(), blk)) {
                message = Format("wipedisk: error while wiping disk. blocks: %d..%d", {blk, blk + n - 1});
                logf(LL_ERROR, "%s", {message});
                outcome = TOperationOutcome::Failed;
                break;
            }
            blk += n;
        }
    } catch (const Exception& e) {
        incrementFatalErrorCounter();
        logException(e);
        outcome = TOperationOutcome::Failed;
        message = e.message();
    } catch (const std::exception& e) {
        incrementFatalErrorCounter();
        logf(LL_ERROR, "wipedisk: EXCEPTION occured: %s", {e.what()});
        outcome = TOperationOutcome::Failed;
        message = e.what();
    }
    scanStopWatch.stop();
    wipeDisk->close();
    operationBytesDone = blk * blockSize;
    operationDiskBytes = blockCount * blockSize;

    switch (outcome) {
        case TOperationOutcome::Completed:
            message =
                Format("%s was wiped: every block overwritten with zeros (blocks: %d).", {wipeDisk->getName(), blockCount});
            break;
        case TOperationOutcome::Cancelled:
            message = Format("The wipe of %s was cancelled after %d of %d blocks.",
                             {wipeDisk->getName(), blk, blockCount});
            break;
        case TOperationOutcome::Failed:
        case TOperationOutcome::DestinationFull:  // not outcomes of a wipe
        case TOperationOutcome::MediumGone:
        case TOperationOutcome::Unreadable:
            message += Format(". %d of %d blocks were overwritten.", {blk, blockCount});
            break;
    }
    setOperationResult(outcome, message);
    logf(LL_INFO, "wipedisk: %s", {OperationOutcomeName(outcome)});
    return outcome == TOperationOutcome::Completed;
}

void TRecovery::onParamsStatusLine(TBaseObject*, TGeneralParams* params) {
    // The save names every file it writes: waiting for the main thread each time would cost a small file
    // more than its copy, so its lines go without waiting.
    if (params) fireRecoveryStatusLine(params->text, dynamic_cast<TSaveParams*>(params) == nullptr);
}

void TRecovery::onParamsItemDone(TBaseObject*, TGeneralParams* params) {
    if (params) fireRecoveryStatusLine(params->text);
}

TOperationOutcome TRecovery::rescueImageZeros(TDisk* imageDisk, THandle file, std::string& message, int& writeErrno) {
    TSaveFileLayer& files = SaveFileLayer();
    const int64_t blockSize = imageDisk->getBlockSize();
    const TBadBlockMan& record = imageDisk->badBlockTable();
    // What the first passes left: the untried blocks of the unreadable areas, and the blocks that failed (those
    // that fail while the untried ones are read are not read again).
    std::vector<TBadBlockEntry> untried;
    std::vector<TBadBlockEntry> failed;
    int64_t left = 0;
    for (const TBadBlockEntry& e : record.entries()) {
        (e.state == TBlockState::Untried ? untried : failed).push_back(e);
        left += e.toBlock - e.fromBlock + 1;
    }
    int64_t total = left;
    logf(LL_INFO, "doCreateImageFile: reading %d untried and failed blocks again", {total});
    std::vector<uint8_t> block(static_cast<size_t>(blockSize));
    TStopWatch watch;
    watch.start();
    int64_t readNow = 0;
    // Reads every block of the areas once, writing those that read at their place in the file.
    const auto readOver = [&](const std::vector<TBadBlockEntry>& areas, int pass) {
        imagePass = pass;
        for (const TBadBlockEntry& e : areas) {
            for (int64_t b = e.fromBlock; b <= e.toBlock; ++b) {
                imageBlocksLeft = left;
                if (stopRequested()) return TOperationOutcome::Cancelled;
                const TDisk::BlockAgain read = imageDisk->readBlockAgain(b, block.data());
                if (read == TDisk::BlockAgain::Stop) {
                    if (!imageDisk->isMediumGone()) return TOperationOutcome::Cancelled;
                    message = Format("The medium %s stopped answering at block %d (%s), while the unreadable areas "
                                     "were read again. The image holds the whole medium.",
                                     {imageDisk->getName(), b, imageDisk->mediumGoneReason()});
                    logf(LL_ERROR, "%s", {message});
                    return TOperationOutcome::MediumGone;
                }
                --left;
                if (read == TDisk::BlockAgain::Read) {
                    ++readNow;
                    if (files.writeFileAt(file, block.data(), blockSize, b * blockSize) < blockSize) {
                        writeErrno = errno;
                        message = Format("Error writing %d bytes to image file at position %d. The system says: %s.",
                                         {blockSize, b * blockSize, SystemErrorText(writeErrno)});
                        logf(LL_ERROR, "%s", {message});
                        return TOperationOutcome::Failed;
                    }
                }
                watch.stop();
                if (watch.getElapsedSeconds() >= 2) {
                    if (!fireProgressEvent(true, static_cast<double>(total - left) / static_cast<double>(total) * 100.0))
                        return TOperationOutcome::Cancelled;
                    watch.start();
                }
            }
        }
        return TOperationOutcome::Completed;
    };
    for (const auto* pass : {&untried, &failed})
        if (const TOperationOutcome outcome = readOver(*pass, pass == &untried ? 1 : 2);
            outcome != TOperationOutcome::Completed)
            return outcome;
    // A medium that was away while these passes read (it answered again) left the blocks that failed meanwhile
    // untried: they are read once more, once.
    std::vector<TBadBlockEntry> again;
    for (const TBadBlockEntry& e : record.entries()) {
        if (e.state != TBlockState::Untried) continue;
        again.push_back(e);
        left += e.toBlock - e.fromBlock + 1;
    }
    if (!again.empty()) {
        total += left;
        logf(LL_INFO, "doCreateImageFile: reading %d blocks again that failed while the medium was away", {left});
        if (const TOperationOutcome outcome = readOver(again, 1); outcome != TOperationOutcome::Completed)
            return outcome;
    }
    imageBlocksLeft = 0;
    logf(LL_INFO, "doCreateImageFile: %d of %d blocks read again", {readNow, total});
    return TOperationOutcome::Completed;
}
