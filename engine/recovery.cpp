/*
 * Builds and tears down the engine facade and runs its one worker at a time. The constructor sets
 * the default options and cache sizes, the carver, the working buffer, the private temp folder and
 * the four parameter objects, each wired back to the facade's onParams handlers. Every start goes
 * through startRecoveryThread: it checks mayStart, waits out the previous worker while pumping
 * main-thread events, then builds and starts the new one under threadLock. The destructor waits
 * before it frees anything, and alive_ lets a pumping wait notice that an event destroyed the
 * facade.
 */
#include "engine/recovery.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "disk/cached_disk.h"
#include "engine/log_indent.h"
#include "engine/params.h"
#include "engine/raw_analyser_base.h"
#include "engine/recovery_events.h"
#include "engine/recovery_mounter.h"
#include "engine/recovery_statistic.h"
#include "engine/recovery_thread.h"
#include "foundation/data_block.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "platform/main_thread_dispatcher.h"
#include "platform/native_file.h"

namespace {

// Indexed by disk type in the order the comments name; the constructor copies them into
// cacheSizes. Fixed disks get twice the cache and read-ahead size of the others.
constexpr TRecovery::TCacheSizes DefaultCacheSizes[4] = {
    {4194304, 262144},  // Unknown
    {4194304, 262144},  // Removable
    {4194304, 262144},  // CD_DVD
    {8388608, 524288},  // Fixed
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Creation and destruction

TRecovery::TRecovery() : TBaseObject("TRecovery") {
    // Cleared first so that every bit starts from a known state; setOption only sets or clears the
    // mask it is given.
    options = 0;
    setOption(false, CheckDiskFullOnSave);
    setOption(true, AutoAddBadBlocks);
    setOption(true, AutoSkipBadBlocks);
    setOption(false, GrowSkipOnErrors);
    setOption(true, AutoRenameFiles);
    lastAnswer = 0;
    setOption(true, 0x2);

    dataBlock = std::make_unique<TDataBlock>();

    setOption(false, EnableTextAnalyser);
    setOption(false, TextKeywordFilter);
    setOption(true, LimitMaxLostFileSize);
    setOption(true, LimitMinLostFileSize);
    setOption(false, MpegResync);
    setOption(false, 0x100000);
    setOption(true, CalcOverAllSizeOnSave);
    setOption(false, AutoOverwriteFiles);
    // A backup that cannot fit is refused before it starts, not after filling the destination.
    setOption(true, CheckImageFreeSpace);

    for (int i = 0; i < 4; ++i) cacheSizes[i] = DefaultCacheSizes[i];

    // The carver is built with this facade as its recovery; it is null when no creator is
    // registered, which the next statement allows for.
    rawAnalyser = createRawAnalyserInstance(this);
    // Without a carver the bit keeps the carver's default (on).
    setOption(rawAnalyser ? rawAnalyser->sigPreselection != 0 : true, SignaturePreselection);

    scanStopWatch.start();

    workingBufSize = WorkingBufSize;
    // With nothrow, a failed allocation yields null here and is raised as EFatalError rather than
    // std::bad_alloc.
    workingBuf.reset(new (std::nothrow) uint8_t[WorkingBufSize]);
    if (!workingBuf) raiseException(EFatalError(Format("Error allocating %d bytes for workingBuf", {WorkingBufSize})));

    // A folder of this facade's own, made new: never one that someone else made at a known name.
    tempDataPath = CreatePrivateDataWritePath(dwptTempData, tempDataFolder_);
    savePath = GetAllowedDataWritePath(dwptSave);
    setOption(false, BlockOffsetDetection);

    // One progress handler and one cancel handler serve all four parameter objects. The lambdas
    // capture this, and the destructor frees the parameter objects before the facade's memory
    // goes.
    auto progress = [this](TBaseObject* sender, TGeneralParams* params) { onParamsProgress(sender, params); };
    auto checkCancel = [this](TBaseObject* sender, TGeneralParams* params) { return onParamsCheckCancel(sender, params); };

    // The wipe and save parameters borrow workingBuf, so they must not outlive it; the destructor
    // resets both before it frees the buffer.
    wipeParams = std::make_unique<TWipeParams>(workingBuf.get(), workingBufSize, options);
    wipeParams->reset();
    wipeParams->onProgress = progress;
    wipeParams->onCheckCancel = checkCancel;
    wipeParams->onStatusLine = [this](TBaseObject* sender, TGeneralParams* params) { onParamsStatusLine(sender, params); };

    calcParams = std::make_unique<TCalcOverAllSizeParams>(options);
    calcParams->reset();
    calcParams->onProgress = progress;
    calcParams->onCheckCancel = checkCancel;

    saveParams = std::make_unique<TSaveParams>(workingBuf.get(), workingBufSize, options);
    saveParams->reset();
    saveParams->onProgress = progress;
    saveParams->onCheckCancel = checkCancel;
    saveParams->onDiskFull = [this](TBaseObject* sender, TGeneralParams* params) { return onParamsDiskFull(sender, params); };
    saveParams->onQuestion = [this](TBaseObject* sender, TGeneralParams* params) { return onParamsQuestion(sender, params); };

    scanParams = std::make_unique<TScanParams>(options);
    scanParams->reset();
    scanParams->onProgress = progress;
    scanParams->onCheckCancel = checkCancel;
    scanParams->onItemDone = [this](TBaseObject* sender, TGeneralParams* params) { onParamsItemDone(sender, params); };

    statistic = std::make_unique<TRecoveryStatistic>();
    // The mounter is handed the scan parameters, so scanParams must exist before it.
    mounter = std::make_unique<TRecoveryMounter>(scanParams.get());
}

TRecovery::~TRecovery() {
    log(LL_INFO, "destroy");
    {
        TLogIndent indent;
        // While destroying_ is set, mayStart refuses new starts, and a wait nested in an outer one
        // goes on. A wait from a running worker's event also aborts the process instead of
        // returning.
        destroying_ = true;
        // Nothing below is freed while a worker may still use it; the wait asks the operation to stop.
        waitForActiveRecoveryThread();
        // Only after the wait, so that no worker still reads through the read cache being
        // released.
        setDisk(nullptr);
        rawAnalyser.reset();
        dataBlock.reset();
        DeleteTempPathFiles();
        statistic.reset();
        mounter.reset();
        wipeParams.reset();
        calcParams.reset();
        saveParams.reset();
        scanParams.reset();
        // Last, after the wipe and save parameters that borrow it.
        workingBuf.reset();
    }
    // A wait that pumped the events which destroyed the facade must not go on.
    *alive_ = false;
}

// ---------------------------------------------------------------------------------------------------------
// Options and services

void TRecovery::setOption(bool on, uint64_t mask) {
    if (on)
        options |= mask;
    else
        options &= ~mask;
}

void TRecovery::translate(const std::string& key, std::string& result) {
    // The atomic listener is loaded once, so the pointer that is called is the same one that was
    // tested.
    if (IRecoveryEventListener* l = listener.load())
        l->onTranslate(key, result);
    else
        result = key;
}

std::string TRecovery::translate(const std::string& key) {
    std::string result;
    translate(key, result);
    return result;
}

std::string TRecovery::translatef(const std::string& key, std::initializer_list<FormatArg> args) {
    return FillTranslation(translate(key), key, FormatArgs(args.begin(), args.size()));
}

void TRecovery::resetFatalErrorCounter() {
    log(LL_INFO, "resetFatalErrorCounter");
    fatalErrorCounter.store(0);
}

void TRecovery::DeleteTempPathFiles() {
    // The folder's text is built with the engine's delimiters; the log names it as the system does.
    logf(LL_INFO, "DeleteTempPathFiles: %s", {NativePath(tempDataPath)});
    // Nothing to delete when no folder could be made or it no longer exists.
    if (tempDataPath.empty() || !DirectoryExistsUNC(tempDataPath)) return;
    TLogIndent indent;
    // Only the very folder that the facade made goes: a folder or link put in its place is left alone.
    if (!DeleteDirectoryTreeUNC(tempDataPath, &tempDataFolder_))
        logf(LL_WARNING, "DeleteTempPathFiles: %s was not deleted, or not all of it", {NativePath(tempDataPath)});
}

// ---------------------------------------------------------------------------------------------------------
// Workers

TRecoveryThread* TRecovery::getActiveRecoveryThread() {
    // Only the read is locked; the returned pointer stays valid until a wait moves the worker out
    // and frees it.
    std::lock_guard<std::mutex> lock(threadLock);
    return activeRecoveryThread.get();
}

void TRecovery::waitForActiveRecoveryThread() {
    log(LL_INFO, "waitForActiveRecoveryThread");
    TLogIndent indent;
    TRecoveryThread* worker = getActiveRecoveryThread();
    if (!worker) return;

    // A wait started from an event that an outer wait pumped is refused. Only the destructor's
    // wait may nest, since it must not return before the worker ends.
    if (waitDepth_ > 0 && !destroying_) {
        log(LL_ERROR, "waitForActiveRecoveryThread: a wait is in progress already");
        return;
    }
    if (worker->callerBlocksWorker()) {
        // Called from a handler of one of the worker's events: the worker waits for this very handler.
        if (worker->inEndHandOver()) {
            // All that is left of the worker is to return from this event; it touches nothing of the facade
            // afterwards, so it is given up and frees itself.
            log(LL_INFO, "waitForActiveRecoveryThread: called from the end event; the worker frees itself");
            std::lock_guard<std::mutex> lock(threadLock);
            // release gives up ownership without deleting, so activeRecoveryThread is null
            // afterwards and the worker frees itself.
            activeRecoveryThread.release()->orphan();
            return;
        }
        if (destroying_) {
            log(LL_REPORT, "destroy: called from an event of the running operation, which cannot end before the "
                           "event returns");
            // The destructor cannot go on until the worker ends, and the worker cannot end until
            // this handler returns, so the process stops.
            std::abort();
        }
        log(LL_ERROR, "waitForActiveRecoveryThread: called from an event of the running operation; not waiting");
        return;
    }

    log(LL_INFO, "Waiting for active recovery thread to finish");
    // terminate asks the operation to stop; resume lets a paused worker run on to where it sees
    // that request.
    worker->terminate();
    worker->resume();
    // This copy of the flag survives the facade, so the loop can still read it after a pumped
    // event destroyed this object.
    std::shared_ptr<bool> alive = alive_;
    ++waitDepth_;
    // Events are pumped so that the worker's synchronised calls to the main thread can complete.
    // The second finished check avoids a needless 10 ms sleep.
    while (!worker->finished()) {
        MainThreadDispatcher().processPendingEvents();
        // An event destroyed the facade (its destructor waited for the worker and freed it).
        if (!*alive) return;
        if (worker->finished()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    --waitDepth_;
    log(LL_INFO, "active recovery thread finished");
    // The worker is moved out under the lock and freed when done leaves scope, after the lock has
    // been released.
    std::unique_ptr<TRecoveryThread> done;
    {
        std::lock_guard<std::mutex> lock(threadLock);
        done = std::move(activeRecoveryThread);
    }
}

bool TRecovery::mayStart(const char* caller) {
    if (destroying_) {
        logf(LL_ERROR, "%s: refused, the engine is being destroyed", {caller});
        return false;
    }
    if (waitDepth_ > 0) {
        logf(LL_ERROR, "%s: refused while waiting for the active recovery thread", {caller});
        return false;
    }
    TRecoveryThread* worker = getActiveRecoveryThread();
    // Inside the end event a start is let through, because the wait that follows gives the worker
    // up.
    if (worker && worker->callerBlocksWorker() && !worker->inEndHandOver()) {
        logf(LL_ERROR, "%s: refused inside an event of the running operation", {caller});
        return false;
    }
    return true;
}

TRecoveryThread* TRecovery::startRecoveryThread(const std::function<std::unique_ptr<TRecoveryThread>()>& create) {
    if (!mayStart("startRecoveryThread")) return nullptr;
    // Taken before the wait because an event pumped there may destroy the facade; after that
    // nothing of this object may be touched.
    std::shared_ptr<bool> alive = alive_;
    waitForActiveRecoveryThread();
    if (!*alive) return nullptr;
    try {
        std::lock_guard<std::mutex> lock(threadLock);
        // Still set when the wait returned without freeing the worker.
        if (activeRecoveryThread) {
            log(LL_ERROR, "startRecoveryThread: the previous worker has not ended");
            return nullptr;
        }
        activeRecoveryThread = create();
        // A worker whose thread fails to start is freed at once, and the start returns null.
        if (activeRecoveryThread && !activeRecoveryThread->start()) activeRecoveryThread.reset();
        return activeRecoveryThread.get();
    } catch (const Exception& e) {
        logf(LL_ERROR, "startRecoveryThread: EXCEPTION occured: %s", {e.message()});
        return nullptr;
    }
}

TRecoveryThread* TRecovery::startScan() {
    return startRecoveryThread([this] {
        // The disk that releaseDisk closed is opened again before the scan's worker is built.
        reopenDisk();
        return std::make_unique<TScanRecoveryThread>(this);
    });
}

TRecoveryThread* TRecovery::startSave(TVector<TVolumeItem*>* items) {
    return startRecoveryThread([this, items] {
        reopenDisk();
        return std::make_unique<TSaveRecoveryThread>(this, items);
    });
}

TRecoveryThread* TRecovery::startWipeDisk(TDisk* wipeDisk) {
    // Wiping and image creation work on the disk they are given, so the current disk is not
    // reopened.
    return startRecoveryThread([this, wipeDisk] { return std::make_unique<TWipeDiskRecoveryThread>(this, wipeDisk); });
}

TRecoveryThread* TRecovery::startCreateImageFile(TDisk* imageDisk, const std::string& fileName) {
    return startRecoveryThread(
        [this, imageDisk, fileName] { return std::make_unique<TCreateImageRecoveryThread>(this, imageDisk, fileName); });
}
