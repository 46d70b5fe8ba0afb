// The save operation of the facade, the callbacks through which the parameter objects report, and the
// result that the save, image creation and wipe leave for the front end.

#include <algorithm>
#include <string>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "engine/item_save.h"
#include "engine/log_indent.h"
#include "engine/operation_read_cancel.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/save_files.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"
#include "platform/native_file.h"

namespace {

// The first few entries of the failed-file list for a message.
std::string firstFailures(const std::vector<std::string>& failed, int32_t count) {
    std::string text;
    const size_t shown = std::min<size_t>(failed.size(), 3);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) text += "; ";
        text += failed[i];
    }
    if (static_cast<size_t>(count) > shown) text += "; ...";
    return text;
}

// A save that ends before it writes anything leaves every item of the list unsaved.
void markNoneSaved(const TVector<TVolumeItem*>& list, TSaveParams& params) {
    for (uint32_t i = 0; i < list.count(); ++i)
        if (TVolumeItem* item = list.get(i)) params.itemStates.emplace(item, TItemSaveState::notSaved);
}

// The order in which the save takes the items. On a medium whose reads failed, reading what failed costs the user time
// and the medium wear, and buys at most some blocks of the files that need it: every item whose data the run's record
// holds no block of (its blocks read well, or were not asked for), and every item that cannot tell where its data lie,
// comes first, in the list's order; then the items whose data hold blocks that failed or were left untried, those
// with the fewest blocks careful reads are to try (the blocks a passing read left untried, TBlockState::Passed) first,
// ties in the list's order. The items keep their names (given in the list's order); only the order of their reads
// changes. A save without a record of failing blocks keeps the list's order.
std::vector<TVolumeItem*> SaveOrder(const TVector<TVolumeItem*>& list) {
    std::vector<TVolumeItem*> first;
    struct Later {
        int64_t untried;
        TVolumeItem* item;
    };
    std::vector<Later> later;
    for (uint32_t i = 0; i < list.count(); ++i) {
        TVolumeItem* item = list.get(i);
        int64_t block = 0;
        int64_t blocks = 0;
        TDisk* disk = item != nullptr && item->volume != nullptr ? item->volume->disk : nullptr;
        if (disk == nullptr || !item->getDataBlocks(block, blocks) || blocks <= 0) {
            first.push_back(item);
            continue;
        }
        const TBadBlockMan& record = disk->getBaseDisk()->badBlockTable();
        const int64_t last = block + blocks - 1;
        if (record.empty() || record.badBlocksIn(block, last) == 0) {
            first.push_back(item);
            continue;
        }
        later.push_back({record.blocksIn(block, last, TBlockState::Passed), item});
    }
    std::stable_sort(later.begin(), later.end(), [](const Later& a, const Later& b) { return a.untried < b.untried; });
    for (const Later& l : later) first.push_back(l.item);
    return first;
}

}  // namespace

TOperationResult TRecovery::getOperationResult() const {
    std::lock_guard<std::mutex> lock(operationResultLock);
    return operationResult;
}

void TRecovery::setOperationResult(TOperationOutcome outcome, const std::string& message, int writeErrno) {
    std::lock_guard<std::mutex> lock(operationResultLock);
    operationResult.outcome = outcome;
    operationResult.message = message;
    operationResult.writeError = WriteErrorKindOf(writeErrno);
    operationResult.writeErrno = writeErrno;
}

void TRecovery::doSave(TVector<TVolumeItem*>* items) {
    TLogIndent indent;
    // Reads around bad sectors ask for a cancel between their reads.
    TOperationReadCancel readCancel(*this);
    TScopedReadCancelCheck readCancelScope(readCancel);
    static const TVector<TVolumeItem*> noItems(1);
    const TVector<TVolumeItem*>& list = items != nullptr ? *items : noItems;
    logf(LL_INFO, "doSave %d selected item(s) to %s", {list.count(), NativePath(savePath)});
    // What an exception that leaves the save (the worker catches it) leaves behind.
    setOperationResult(TOperationOutcome::Failed, "The save ended with an error; see the log.");
    // A save that ends early leaves no totals of the former save behind.
    saveParams->reset();
    lastAnswer = 0;
    fireProgressEvent(false, -1);

    if (savePath.empty()) {
        log(LL_ERROR, "doSave: no destination folder; nothing is saved");
        markNoneSaved(list, *saveParams);
        setOperationResult(TOperationOutcome::Failed, "No destination folder was chosen. Nothing was saved.");
        return;
    }

    if (getOption(CalcOverAllSizeOnSave)) {
        cancelled = false;
        calcParams->reset();
        TVolumeItemList::calcOverAllSize(list, calcParams.get());
        if (calcParams->errorCount > 0)
            logf(LL_ERROR, "doSave: %d folder(s) of the selection could not be measured",
                 {calcParams->errorCount});
        if (calcParams->cancelOperation) {
            saveParams->cancelOperation = true;
            log(LL_INFO, "doSave: cancelled while the selection was measured; nothing is saved");
            markNoneSaved(list, *saveParams);
            setOperationResult(TOperationOutcome::Cancelled,
                               "The save was cancelled before any file was written.");
            return;
        }
        TSaveFileLayer& files = SaveFileLayer();
        uint64_t totalSpace = 0;
        uint64_t freeSpace = 0;
        files.diskFreeSpace(savePath, totalSpace, freeSpace);
        logf(LL_INFO,
             "overallSize = %d MB; overAllCount=%d files; freeSpace=%d MB; totalSpace=%d MB; "
             "CheckDiskFullOnSave=%d",
             {calcParams->overAllSize >> 20, calcParams->overAllCount, freeSpace / 1048576,
              totalSpace / 1048576, getOption(CheckDiskFullOnSave) ? 1 : 0});
        if (getOption(CheckDiskFullOnSave)) {
            files.diskFreeSpace(savePath, totalSpace, freeSpace);
            if (totalSpace == 0) {
                // Nothing could be learnt about the destination: the writes will tell.
                logf(LL_WARNING, "doSave: the free space of %s is not known; the save is not checked",
                     {NativePath(savePath)});
            } else if (static_cast<int64_t>(calcParams->overAllSize) > static_cast<int64_t>(freeSpace)) {
                logf(LL_ERROR, "no enough disk space for saving files (freespace=%d, overAllSize=%d)!",
                     {freeSpace, calcParams->overAllSize});
                markNoneSaved(list, *saveParams);
                setOperationResult(
                    TOperationOutcome::Failed,
                    Format("Not enough free space in %s: %s are needed, %s are free. Nothing was saved.",
                           {NativePath(savePath), FormatByteSize(calcParams->overAllSize), FormatByteSize(freeSpace)}));
                return;
            }
        }
    }

    saveParams->reset();
    saveParams->destPath = savePath;
    saveParams->options = options;
    saveParams->onProgress = [this](TBaseObject* sender, TGeneralParams* params) {
        onParamsProgress(sender, params);
    };
    saveParams->onCheckCancel = [this](TBaseObject* sender, TGeneralParams* params) {
        return onParamsCheckCancel(sender, params);
    };
    saveParams->onStatusLine = [this](TBaseObject* sender, TGeneralParams* params) {
        onParamsStatusLine(sender, params);
    };
    saveParams->onItemDone = [this](TBaseObject* sender, TGeneralParams* params) {
        onParamsItemDone(sender, params);
    };
    saveParams->onQuestion = [this](TBaseObject* sender, TGeneralParams* params) {
        return onParamsQuestion(sender, params);
    };
    saveParams->onDiskFull = [this](TBaseObject* sender, TGeneralParams* params) {
        return onParamsDiskFull(sender, params);
    };

    cancelled = false;
    scanStopWatch.start();
    const int64_t badBlocksBefore = knownBadBlocks();
    {
        // Each file is read once: straight from the disk, without filling the cache's lines.
        struct Streaming {
            TCachedDisk* disk;
            explicit Streaming(TCachedDisk* d) : disk(d) {
                if (disk) disk->setStreaming(true);
            }
            ~Streaming() {
                if (disk) disk->setStreaming(false);
            }
        } streaming(disk);
        const std::vector<TVolumeItem*> order = SaveOrder(list);
        TVector<TVolumeItem*> ordered(static_cast<uint32_t>(std::max<size_t>(order.size(), 1)));
        for (TVolumeItem* item : order) ordered.push(item);
        TVolumeItemList::saveAll(ordered, saveParams.get());
    }
    flushStatusLine(true);

    // A full destination stops the save by a reason of its own: nobody cancelled it.
    const bool destinationFull = saveParams->destinationFull;
    const bool wasCancelled = saveParams->cancelOperation && !destinationFull;
    const int32_t failed = saveParams->errorCount;
    logf(LL_INFO, "saving done: cancelOperation=%d", {wasCancelled ? 1 : 0});
    if (failed > 0) {
        logf(LL_ERROR, "%d item(s) were not saved whole:", {failed});
        for (const std::string& entry : saveParams->failedFiles) logf(LL_ERROR, "  %s", {entry});
        if (static_cast<size_t>(failed) > saveParams->failedFiles.size())
            logf(LL_ERROR, "  ... and %d more",
                 {static_cast<size_t>(failed) - saveParams->failedFiles.size()});
    }
    std::string details = failed > 0 ? Format(" Items not saved whole (%d): %s",
                                               {failed, firstFailures(saveParams->failedFiles, failed)})
                                      : std::string();
    const int32_t damaged = saveParams->damagedCount;
    if (damaged > 0) {
        logf(LL_ERROR, "%d file(s) hold %d bytes that could not be read, saved as zeros:",
             {damaged, saveParams->unreadableBytes});
        for (const std::string& entry : saveParams->damagedFiles) logf(LL_ERROR, "  %s", {entry});
        details += Format(" Files holding areas that could not be read, saved as zeros (%d): %s",
                           {damaged, firstFailures(saveParams->damagedFiles, damaged)});
    }
    const int32_t renamed = saveParams->renamedCount;
    if (renamed > 0) {
        std::vector<std::string> entries;
        for (const TSaveParams::TRenamed& r : saveParams->renamedItems)
            entries.push_back(Format("%s (its own name: \"%s\")", {r.savedPath, r.ownName}));
        logf(LL_WARNING, "%d item(s) were saved under another name than their own:", {renamed});
        for (const std::string& entry : entries) logf(LL_WARNING, "  %s", {entry});
        if (static_cast<size_t>(renamed) > entries.size())
            logf(LL_WARNING, "  ... and %d more", {static_cast<size_t>(renamed) - entries.size()});
        details += Format(" Items saved under another name than their own (%d): %s",
                          {renamed, firstFailures(entries, renamed)});
    }
    logBadBlocksMetDuringSave(badBlocksBefore);
    if (destinationFull) {
        setOperationResult(TOperationOutcome::DestinationFull,
                           Format("The destination %s is full: the save stopped at %s (bytes written: %d of %d). "
                                  "Files processed before it: %u.%s",
                                  {NativePath(savePath), saveParams->cutFile, saveParams->cutBytes,
                                   saveParams->cutSize, saveParams->itemsProcessed, details}));
    } else if (wasCancelled) {
        setOperationResult(TOperationOutcome::Cancelled, Format("The save was cancelled. Files processed: %u.%s",
                                                                {saveParams->itemsProcessed, details}));
    } else if (failed > 0) {
        setOperationResult(
            TOperationOutcome::Failed,
            Format("Files processed in %s: %u.%s", {NativePath(savePath), saveParams->itemsProcessed, details}));
    } else {
        setOperationResult(TOperationOutcome::Completed,
                           Format("Files saved to %s: %u.%s", {NativePath(savePath), saveParams->itemsProcessed, details}));
    }
    logf(LL_INFO, "doSave: %s", {OperationOutcomeName(getOperationResult().outcome)});
}

int64_t TRecovery::knownBadBlocks() const {
    if (disk == nullptr) return 0;
    const TBadBlockMan& record = disk->getBaseDisk()->badBlockTable();
    return record.blocksIn(0, INT64_MAX, TBlockState::Failed) + record.blocksIn(0, INT64_MAX, TBlockState::Untried);
}

void TRecovery::logBadBlocksMetDuringSave(int64_t before) {
    const int64_t now = knownBadBlocks();
    if (now <= before) return;
    logf(LL_WARNING, "the save met %d more unreadable block(s); the bad-block list holds %d now",
         {now - before, now});
    if (wouldLog(LL_DEBUG)) {
        std::string text;
        disk->getBaseDisk()->badBlockTable().getListText(text);
        logf(LL_DEBUG, "%s", {text});
    }
}

// A cancel stays: no later answer of the listener takes it back within the operation.
bool TRecovery::onParamsCheckCancel(TBaseObject*, TGeneralParams* params) {
    bool answer;
    if (params->onProgress) {
        answer = params->cancelOperation.load();
    } else {
        answer = !fireProgressEvent(true, -1) || params->cancelOperation.load();
        if (answer) {
            cancelled = true;
            params->cancelOperation = true;
        }
    }
    if (answer) log(LL_INFO, "----!!!! User canceled operation !!!!!----");
    return answer;
}

void TRecovery::onParamsProgress(TBaseObject*, TGeneralParams* params) {
    double percent = -1;
    if (dynamic_cast<TSaveParams*>(params) || dynamic_cast<TWipeParams*>(params)) {
        if (calcParams->overAllSize > 0)
            percent = static_cast<double>(params->TotalBytesProcessed) * 100.0 /
                      static_cast<double>(calcParams->overAllSize);
        else if (calcParams->overAllCount > 0)
            percent = static_cast<double>(params->itemsProcessed) * 100.0 /
                      static_cast<double>(calcParams->overAllCount);
    }
    // A save's line per file may wait for its turn (fireRecoveryStatusLine): this is its turn during a file.
    if (dynamic_cast<TSaveParams*>(params)) flushStatusLine(false);
    bool answer = fireProgress(percent);
    if (!answer) {
        cancelled = true;
        params->cancelOperation = true;
    }
}

int32_t TRecovery::onParamsQuestion(TBaseObject*, TGeneralParams* params) {
    if (!dynamic_cast<TSaveParams*>(params)) return 1;
    return fireRecoveryQuestion(params->text);
}

int32_t TRecovery::onParamsDiskFull(TBaseObject*, TGeneralParams* params) {
    auto* save = dynamic_cast<TSaveParams*>(params);
    if (!save) return 1;
    int32_t answer =
        fireRecoveryDiskFull(save->text, save->currentItem ? save->currentItem->getItemSize() : 0);
    // A listener that chose another destination has written it into savePath.
    save->destPath = savePath;
    return answer;
}
