#pragma once
// TRecovery: the engine facade, the one object through which the front end reaches the recovery engine.
//
// It owns the current disk (always wrapped in a read cache), the option set, the parameter objects of the
// operations, the signature carver, the tree of found items with the volumes found during a scan, the
// statistics and the one worker thread that runs an operation. The front end creates a facade, registers
// its listener, sets the disk and a few fields and starts an operation; the operation runs in a worker and
// reports through the listener on the main thread.
//
// Threads: the GUI (main) thread creates and destroys the facade, sets its fields and starts operations; one
// worker at a time runs an operation and reads the same fields without locks, so nothing is changed while a
// worker runs. threadLock guards activeRecoveryThread, rootItemLock the assignment of the root item.
//
// Waiting for a worker pumps the main thread's events. Whatever those events do, the facade stays sound:
// a start during a wait is refused; a wait or start from inside an event of the running worker (which could
// never end, as the worker waits for that event) is refused, except inside its end event, where the
// worker is given up and frees itself; the facade may be destroyed by an event handled during a wait.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_types.h"
#include "engine/found_record.h"
#include "engine/operation_result.h"
#include "engine/options.h"
#include "foundation/base_object.h"
#include "foundation/data_block.h"
#include "foundation/file_unc.h"
#include "foundation/stopwatch.h"
#include "foundation/vector.h"
#include "platform/native_file.h"

class IRecoveryEventListener;
class TCachedDisk;
class TCalcOverAllSizeParams;
class TDisk;
class TGeneralParams;
class TOperationReadCancel;
class TRawAnalyserBase;
class TRecoveryMounter;
class TRecoveryStatistic;
class TRecoveryThread;
class TPresentVolumes;
class TSaveParams;
class TScanParams;
class TVolume;
class TVolumeItem;
class TWipeParams;
struct TBootIdentity;
// Used by the scan operation.
class TAbstractAnalyser;
struct TScanRange;
struct TScanRegion;

class TRecovery : public TBaseObject {
public:
    static constexpr uint32_t WorkingBufSize = 4194304;

    // Cache size and read-ahead size of the read cache, by disk type.
    struct TCacheSizes {
        uint32_t cacheSize;
        uint32_t readAheadSize;
    };

    // Raises EFatalError when the working buffer cannot be allocated.
    TRecovery();
    // Waits for a running worker (asking its operation to stop), then frees everything.
    ~TRecovery() override;

    // ---- Options

    void setOption(bool on, uint64_t mask);
    bool getOption(uint64_t mask) const { return (options & mask) != 0; }

    // ---- Disk, volumes and the tree of found items

    // Makes disk the current disk (wrapped in a new read cache, opened for reading); null releases the
    // current one. False when the wrapper cannot be opened (it stays the current disk all the same).
    bool setDisk(TDisk* newDisk);
    // Closes what the facade holds open on its disk, once an operation on it has ended: the read cache's open
    // (with its cached lines) and the opens of the volumes of the last scan. The disk, the found items and
    // their volumes stay; a later scan or save opens the disk again. A disk that nothing else holds open then
    // holds no handle on the medium.
    void releaseDisk();
    // Mounts the current disk for a scan: analyseVolume becomes the mounted volume, or a whole-disk volume
    // when nothing mounts, and its root item becomes the root item.
    void openDiskAsVolume(bool addRootItem);
    // Makes presentVolumes for a scan of the disk opened: the mounted analyseVolume, and on a disk whose partition
    // table lists partitions each partition's volume that mounts (lost partitions a scan found are none of them).
    void readPresentVolumes();
    // Whether the boot sector or superblock found at disk byte found.at of the scanned disk, which names a volume that
    // would begin at start, is a copy of the volume of a partition of the disk that holds it (of the table, or lost
    // and found before by the scan; engine/volume_age.h: CopiesVolume): that volume's content, no lost partition.
    bool copiesPartitionVolume(const TBootIdentity& found, int64_t start);
    // Registers a volume that an analyser found (or a new one of the type when volume is null) and hangs
    // its root item below the root item. Null when there is no root item.
    TVolume* addVolume(TFileSystemType fsType, TVolume* volume);
    void setRootItem(TVolumeItem* item);
    // Frees the tree of found items and the registered volumes.
    void deleteRootItem();
    TVolumeItem* getRootItem();

    // ---- Services for the front end and the analysers

    // The listener's text for the key, in the calling thread; the key itself without a listener.
    void translate(const std::string& key, std::string& result);
    std::string translate(const std::string& key);
    // The listener's text for the key with "{0}", "{1}", ... filled from the arguments.
    std::string translatef(const std::string& key, std::initializer_list<FormatArg> args);
    void resetFatalErrorCounter();
    void incrementFatalErrorCounter() { fatalErrorCounter.fetch_add(1); }
    // Deletes the temporary data folder that the facade made, with everything in it; anything put in its place
    // stays.
    void DeleteTempPathFiles();

    // ---- Workers

    TRecoveryThread* getActiveRecoveryThread();
    // Asks the worker to stop, lets a paused one go on, pumps events until it has finished and frees it.
    void waitForActiveRecoveryThread();
    TRecoveryThread* startScan();
    // The item list must stay alive until the operation ends.
    TRecoveryThread* startSave(TVector<TVolumeItem*>* items);
    TRecoveryThread* startWipeDisk(TDisk* wipeDisk);
    TRecoveryThread* startCreateImageFile(TDisk* imageDisk, const std::string& fileName);
    // The common body of the start operations: waits for the previous worker, builds the new one with
    // create and starts it. Null when the start is refused (see the class comment) or no thread could be
    // created.
    TRecoveryThread* startRecoveryThread(const std::function<std::unique_ptr<TRecoveryThread>()>& create);

    // ---- Events (the hand-over rule: through the active worker's synchronised calls when there is one,
    // else directly; nothing without a listener)

    // Throttled to one delivered event every 2 seconds unless forced. False asks the operation to stop; it
    // is also the answer in a worker whose stop has been requested, and in a scan once its phase was cancelled
    // (see cancelPhase).
    bool fireProgressEvent(bool force, double percent);
    // How the listener's cancel acts on a scan (scan: while one runs; TScanReadCancel,
    // engine/operation_read_cancel.h). In the walk a cancel stops it and is noted for its reads (NoteReadCancel).
    // While a scan mounts its volumes or ends (finishing), the first cancel is taken (the walk does not start, or
    // has stopped) and held: the phase goes on, and the listener's cancel counts as "go on" until it answers "go
    // on" once; a cancel after that stops the phase's careful reading (its reads go on in bulk, ReadsGoOnInBulk).
    struct TCancelPhase {
        bool scan = false;
        bool finishing = false;
        bool taken = false;
        bool held = false;
    };
    TCancelPhase cancelPhase;
    // True in this facade's worker once its stop has been requested (a new start or the destruction waits
    // for it): a cheap check for loops between their progress events.
    bool stopRequested() const;
    bool fireProgress(double percent) { return fireProgressEvent(false, percent); }
    // The percent of the last progress event handed to the listener (-1 before the first).
    // The operation's latest progress, handed over to the listener or held back by the throttle.
    double lastProgressPercent() const { return lastProgressPercent_; }
    // True while the operation's reads pass an area of the medium that fails: from the first read that fails until
    // reads succeed again (a request read with no failing read, or about 3 s of reads with none failing; between the
    // failing requests of one area it stays true), or until the reads are over (disk/read_cancel.h). The listener may
    // say so beside the progress of its events meanwhile. Set by the worker's reads (TOperationReadCancel), read by
    // the listener in its events.
    bool passingUnreadableArea() const { return passingUnreadable_.load(); }
    void setPassingUnreadableArea(bool on) { passingUnreadable_ = on; }
    // The read cancel of the scan's walk while one runs (TScanWalkCancel): the walk tells it where in the scan its
    // reads of a cache line lie, so that the progress moves while they pass a failing area.
    TOperationReadCancel* walkReadCancel = nullptr;
    void fireRecoveryItemFound(TVolumeItem* item);
    // 1 overwrite, 2 skip, 3 cancel; answers 4 and 5 are remembered for the rest of the save.
    int32_t fireRecoveryQuestion(const std::string& text);
    // wait false: a worker hands the line over without waiting for the listener, and at most every few
    // milliseconds (the save's line per file; TRecoveryThread::postStatusLine).
    void fireRecoveryStatusLine(const std::string& text, bool wait = true);
    // Hands over a line that fireRecoveryStatusLine (wait false) kept back, once it is due (force: now).
    void flushStatusLine(bool force);
    void fireDiskListChanged();
    // The worker's end event: withdraws its keep-awake request and tells the listener.
    void fireRecoveryThreadFinishedEvent(TRecoveryThread* thread);
    void fireRecoveryInfoMsg(const std::string& text, int32_t kind);
    // 0 try again, anything else cancels the save (also without a listener).
    int32_t fireRecoveryDiskFull(const std::string& text, int64_t size);
    void fireScanPrepared(TRecoveryStatistic* scanStatistic);

    // ---- Scan operation (recovery_scan.cpp)

    // Mounts the disk, builds the analysers of the scan type and walks the disk block by block (see the
    // source); ends every analyser whatever happens in the loop.
    void doScan();
    // Walks one region of the scan (engine/scan_regions.h) with analysers of its own: the walk's geometry in the
    // region, the analysers of the scan type, their scanBegin, the block loop over the region's runs, and the end
    // steps (every analyser's scanEnd) however the loop is left. first: the scan's first region (the progress event
    // that starts the scan, the statistics cleared). True when the walk was cancelled or asked to stop.
    bool scanRegion(const TScanRegion& region, bool first);
    // Called by an analyser during its scan: the position moves to the scan-engine block that holds the
    // byte offset ofs, so that the scan goes on with the block after it. An offset before the current
    // position moves nothing (a WARNING line). Called while a chunk is handed out, it moves the walk, not the
    // chunk: the position stays the chunk's until every analyser has had it (those after the caller in the list
    // record offsets from it), then the walk goes on from the furthest block asked for (skipToBlock).
    void skipScanToOfs(int64_t ofs);
    // The allocation block of the volume that holds the start of the scan-engine block.
    int64_t scanBlockToAllocBlock(TVolume* volume, int64_t scanBlock);
    // The found-object counter: counts what an analyser reports in the statistics.
    void onObjectFound(TAbstractAnalyser* sender, TBaseObject* found);
    // The ranges outside every partition of the disk that a quick lost-volume scan visits: both ends
    // (2 MiB each) of every gap, or the whole gap when it is small.
    void createQuickScanList(TDisk* scanDisk, TRecordVector<TScanRange>& ranges);
    // Finds the byte offset inside a disk block at which the file-system structures of the disk begin and
    // makes it the physicalBlockOfs of the disk and of the disk it filters. Sets cancelled when the
    // listener cancels.
    void blockOffsetDetection(TDisk* scanDisk);

    // Scan-engine blocks whose chunk could not be read in the last scan (the analysers did not see them).
    uint64_t scanReadErrorCount = 0;
    // Where the last scan's walk stopped before the disk's end (a cancel, a stop request, the end of the
    // percent range or of the quick-scan list): the disk offset of the first byte it did not walk over (the
    // analysers' scanEnd reads it; bytes behind it were never scanned). -1 when the walk was not stopped so.
    int64_t scanStoppedAtOfs = -1;
    // Where the running scan's walk is to end when its percent range ends before the disk's end: the disk offset
    // of the first byte behind the range, which the walk will not look at (an analyser may need to know it
    // before the walk gets there). -1 when the walk is to reach the disk's end.
    int64_t scanRangeEndOfs = -1;
    // Between the regions of a scan of a whole disk (engine/scan_regions.h): the folders that a partition's walk found
    // and no volume there took, or only a volume that nothing there names or only where they lie would take (an older
    // volume's, whose boot sector lies in front of the partition), handed on to the walk of the bytes outside the
    // partitions, where the older volumes whose boot sectors lie there are found. While
    // give is set, the readers' analysers put such folders here at their end; otherwise they take what is here. The
    // region walk clears it.
    struct TLeftOverFolders {
        bool give = false;
        std::vector<std::unique_ptr<TFoundFolderRecord>> folders;
    };
    TLeftOverFolders leftOverFolders;
    // Between the regions of a scan of a whole disk: what the readers' analysers of each region's walk noted of the
    // volumes whose boot sectors that walk passed over and that are not in use there (they lie over a volume in use),
    // for the analysers of the later walks, which judge them beside their own. A volume may lie over the bytes of two
    // regions (its boot sector in front of a partition, over the files of an older volume whose boot sector lies in
    // it), and which of two volumes was written over the other does not depend on the walk that found either. Each
    // reader keeps records of its own class. While keep is set, the analysers add theirs at their end and read those
    // of the walks before; the region walk clears them.
    struct TOlderVolumeNotes {
        bool keep = false;
        std::vector<std::unique_ptr<TBaseObject>> records;
    };
    TOlderVolumeNotes olderVolumeNotes;
    // The last scan read the medium and nothing of it could be read: every block it asked the disk for
    // failed or came back as zeros in place of unreadable blocks (a medium removed after it was listed, or
    // dead). A scan that read nothing at all (an empty disk, a cancel before the first read) leaves it false.
    bool scanMediumUnreadable = false;
    // The medium stopped answering during the last scan (TDisk::isMediumGone): the walk ended where it went, and
    // what the scan found up to then stays.
    bool scanMediumGone = false;

    // ---- Save operation (recovery_save.cpp)

    void doSave(TVector<TVolumeItem*>* items);
    bool onParamsCheckCancel(TBaseObject* sender, TGeneralParams* params);
    void onParamsProgress(TBaseObject* sender, TGeneralParams* params);
    int32_t onParamsQuestion(TBaseObject* sender, TGeneralParams* params);
    int32_t onParamsDiskFull(TBaseObject* sender, TGeneralParams* params);

    // ---- Image creation and wiping (recovery_image.cpp)

    bool doCreateImageFile(TDisk* imageDisk, const std::string& fileName);
    // The later passes of an image creation over what its first passes left as zeros (recovery_image.cpp): the
    // untried blocks of the unreadable areas one by one, then once more every block that failed in the first
    // passes, then once more those that the medium, away for a while, left untried meanwhile; each block that reads
    // is written at its place in the file. Completed, Cancelled, MediumGone, or Failed (a write failed; message says
    // so, and writeErrno holds the system's error number of it).
    TOperationOutcome rescueImageZeros(TDisk* imageDisk, THandle file, std::string& message, int& writeErrno);
    bool wipedisk(TDisk* wipeDisk);
    // What the last image creation wrote into its file as zeros in place of the disk's bytes: the blocks the disk
    // could not read, in the disk's blocks and in bytes, and of those the blocks that were left untried inside
    // unreadable areas (the rest failed). Set before the end event; 0 when every block in the file came from the disk.
    int64_t imageZeroBlocks = 0;
    int64_t imageZeroBytes = 0;
    int64_t imageUntriedBlocks = 0;
    // Whether the last image creation made its file (it is made once a block of the disk has read).
    bool imageFileMade = false;
    // The first of those blocks; -1 when there are none.
    int64_t imageFirstZeroBlock = -1;
    // How far the last image creation or wipe got, in bytes of the disk (copied into the file, or overwritten),
    // and the disk's size: a cancelled or failed one tells the user how much of the medium it covered. Set
    // before the end event.
    int64_t operationBytesDone = 0;
    int64_t operationDiskBytes = 0;
    // Where the last image creation is: 0 while its first passes copy the medium in order, 1 while it reads the
    // untried blocks of the unreadable areas one by one (also those a medium that was away left untried, at the
    // end), 2 while it reads the blocks that failed once more; and how
    // many blocks those later passes have left. Read by the front end while it runs.
    std::atomic<int> imagePass{0};
    std::atomic<int64_t> imageBlocksLeft{0};
    // How often the last image creation's first pass started over from block 0 (a medium that read nothing, then
    // answered): its progress begins again from 0.
    std::atomic<int> imageFirstPassRound{0};
    // Whether the last image creation's first passes reached the medium's end: its file is of the whole medium,
    // though a cancel or a gone medium ended the later passes.
    bool imageWholeMedium = false;
    void onParamsStatusLine(TBaseObject* sender, TGeneralParams* params);
    void onParamsItemDone(TBaseObject* sender, TGeneralParams* params);

    // ---- Result of the last save, image creation or wipe (recovery_save.cpp, recovery_image.cpp)

    // Each of the three operations sets it before its end event; the front end reads it in that event or
    // afterwards. A save's details (failed files) stay in saveParams.
    TOperationResult getOperationResult() const;
    // writeErrno: the system's error number of the failed write that ended the operation (0: none); its kind goes
    // with it (WriteErrorKindOf).
    void setOperationResult(TOperationOutcome outcome, const std::string& message, int writeErrno = 0);
    mutable std::mutex operationResultLock;
    TOperationResult operationResult;

    // ---- Fields

    std::mutex rootItemLock;
    // Exceptions caught inside operations since the last reset.
    std::atomic<uint64_t> fatalErrorCounter{0};
    std::mutex threadLock;
    std::unique_ptr<TRecoveryStatistic> statistic;
    std::unique_ptr<TRecoveryMounter> mounter;
    // Started at creation and when a scan or a save starts; paces the scan and wipe loops.
    TStopWatch scanStopWatch;
    // The throttle of progress events; not started before the first event, which therefore always goes out.
    TStopWatch progressStopWatch;
    TScanType scanType = scanDeletedFiles;
    // Not owned.
    std::atomic<IRecoveryEventListener*> listener{nullptr};
    // The current disk: a read cache around the disk given to setDisk (the wrapped disk is not owned).
    TCachedDisk* disk = nullptr;
    // The facade holds an open of disk (made by setDisk or reopenDisk, given back by releaseDisk).
    bool diskOpen = false;
    // Volumes registered by analysers (freed by deleteRootItem; their root items belong to the tree).
    TVector<TVolume*> volumes{16};
    // When not empty, the scan hands it to the carver's setMimeFilter.
    std::string mimeFilter;
    // Keywords of the text analyser's filter; not owned, null unless somebody sets it.
    TVector<std::string>* searchWords = nullptr;
    std::unique_ptr<TDataBlock> dataBlock;
    // During a scan's step, when the chunk borrows the scan's join of two cache lines: the join's bytes
    // readable at the chunk's start (dataBlockViewBytes, from dataBlockView). See dataBlockReadable.
    const void* dataBlockView = nullptr;
    int64_t dataBlockViewBytes = 0;
    // The bytes readable at dataBlock's memory from its start: its own, and those that follow them on the disk
    // in the same memory (the rest of the join or of the cache line the chunk borrows), for analysers that read
    // on behind the chunk.
    int64_t dataBlockReadable() const;
    // The disk offset of dataBlock's first byte while the scan hands it out (-1 outside a scan's step).
    int64_t dataBlockOfs = -1;
    // The scan-engine block that skipScanToOfs asked for while the current chunk is handed out (0: none).
    int64_t skipToBlock = 0;
    // An analyser's scan asks, for the current chunk and the scan-engine blocks behind it, whether it would pass
    // each over without a trace: quiet(bytes, readable, offset) for the block at disk offset offset, with its
    // bytes in memory and the number readable there, reading no more than reach of them. The blocks asked are
    // those whose reach lies in the bytes readable at the chunk (dataBlockReadable) and whose chunk would have
    // the current chunk's size (it ends inside the disk). When the current chunk is passed over, quietUntil (the
    // analyser's) is set to the offset of the first block that is not, the scan hands the analyser no chunk
    // before that, and the answer is true.
    template <class Quiet>
    bool passOverQuietBlocks(int64_t& quietUntil, int64_t reach, Quiet&& quiet) const {
        const int64_t ofs = ScanDiskOfs;
        if (!passQuietChunks || ofs != dataBlockOfs || !dataBlock || ScanEngineBlockSize == 0) return false;
        const auto* data = static_cast<const uint8_t*>(dataBlock->memory());
        const int64_t readable = dataBlockReadable();
        const int64_t last = std::min(readable - reach, scanDiskBytes - ofs - dataBlock->getSize());
        const int64_t step = ScanEngineBlockSize;
        int64_t at = 0;
        while (at <= last && quiet(data + at, readable - at, ofs + at)) at += step;
        if (at == 0) return false;
        quietUntil = ofs + at;
        return true;
    }
    // The disk's size in bytes as the scan takes it when it begins (chunks end there); while the scan walks a region
    // of the disk (engine/scan_regions.h), the end of that region's bytes.
    int64_t scanDiskBytes = 0;
    // Off, every chunk goes to every analyser, as if none could tell it would pass a chunk over (the results are
    // the same; a check of the analysers' quiet tests).
    bool passQuietChunks = true;
    // The volume over the whole disk that the scan consults for block usage; owned.
    TVolume* analyseVolume = nullptr;
    TFileSystemType analyseVolumeType = fsNone;
    // The volumes in use of the current scan (engine/present_volumes.h), shared with the volumes the scan builds;
    // made by readPresentVolumes, dropped with the found items.
    std::shared_ptr<TPresentVolumes> presentVolumes;
    // Scan position (written by the scan, read by the analysers).
    int64_t ScanDiskOfs = 0;
    uint64_t bytesScanned = 0;
    int64_t ScanDiskBlock = 0;
    uint32_t DiskBlocksPerScanEngineBlock = 0;
    uint32_t ScanEngineBlockSize = 0;
    int64_t ScanEngineBlockCount = 0;
    int64_t ScanEngineBlock = 0;
    int64_t ScanEngineFirstDiskBlock = 0;
    // Bit n: file-system type n takes part in scans.
    uint32_t enabledFileSystems = 0;
    TCacheSizes cacheSizes[4];
    uint64_t options = 0;
    // The user cancelled the current save or block-offset detection.
    std::atomic<bool> cancelled{false};
    // The signature carver, or null when the program registered none.
    std::unique_ptr<TRawAnalyserBase> rawAnalyser;
    // The last answer of the question event; 0 at creation and at the start of every save.
    std::atomic<int32_t> lastAnswer{0};
    // Destination folder of saves.
    std::string savePath;
    // The temporary data folder: made new for this facade (unique name, mode 0700, the calling user's) beside
    // the folder that the template of dwptTempData names; empty when none could be made.
    std::string tempDataPath;
    // Lent to the save and wipe parameters.
    std::unique_ptr<uint8_t[]> workingBuf;
    uint32_t workingBufSize = WorkingBufSize;
    std::unique_ptr<TWipeParams> wipeParams;
    std::unique_ptr<TCalcOverAllSizeParams> calcParams;
    std::unique_ptr<TSaveParams> saveParams;
    std::unique_ptr<TScanParams> scanParams;

private:
    // Whether a start may proceed now; logs why not.
    bool mayStart(const char* caller);
    // Opens the current disk again after releaseDisk; true when it is open (or there is none).
    bool reopenDisk();
    // The blocks the bad-block list of the disk's innermost disk holds as unreadable (failed, or given up inside a
    // solid area; not those passing reads left, which the save tries); a save logs the list again when it met
    // unreadable blocks that were not in it.
    int64_t knownBadBlocks() const;
    void logBadBlocksMetDuringSave(int64_t before);

    // The worker of the current or last operation; owned.
    std::unique_ptr<TRecoveryThread> activeRecoveryThread;
    // The root of the tree of found items; owned.
    TVolumeItem* FRootItem = nullptr;
    // Facts about the temporary data folder as the facade made it, which tell it from anything put in its place.
    NativeFileInfo tempDataFolder_;
    // Main thread only: waits in progress, and whether the destructor runs.
    int32_t waitDepth_ = 0;
    bool destroying_ = false;
    double lastProgressPercent_ = -1;
    std::atomic<bool> passingUnreadable_{false};
    // False once the facade is destroyed; a wait that pumped events checks it before it goes on.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
