// The scan operation of the facade: the preparation (block-offset detection, mounting, the analysers, the
// geometry of the walk), the walk over the disk, and the end (every analyser ended, statistics and the
// result tree to the log); and the quick-scan list.
//
// The walk in scan-engine blocks: block k starts at disk block ScanEngineFirstDiskBlock + k x
// DiskBlocksPerScanEngineBlock. For each block the unfinished analysers are asked, allocation block by
// allocation block, whether they can do without it; only when one cannot (or nothing is skipped at all) is
// the chunk read through the read cache and handed to every unfinished analyser (a chunk that crosses the end of
// a cache line through the join, see fetchChunk) that has not said it would pass it over (quietUntil: an
// analyser that looks at the bytes behind its chunk in the cache line tells the blocks it has nothing to do
// with at once, and a block that no analyser takes is not read at all). The loop allocates and formats nothing
// per block: its state lives in the facade's fields and in the locals of one scan, and the clock is consulted
// only every 4096 bytes (every MiB while no chunk is read).

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "disk/read_cancel.h"
#include "engine/abstract_analyser.h"
#include "engine/factories.h"
#include "engine/log_indent.h"
#include "engine/operation_read_cancel.h"
#include "engine/params.h"
#include "engine/raw_analyser_base.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "engine/scan_range.h"
#include "engine/scan_regions.h"
#include "engine/volume.h"
#include "engine/volume_age.h"
#include "engine/volume_item.h"
#include "engine/volume_tree_model.h"
#include "foundation/byte_order.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"
#include "foundation/stopwatch.h"
#include "foundation/sysutils.h"

namespace {

// The largest chunk the read cache hands out in one view.
constexpr uint32_t MaxChunkSize = TDataBlock::kMaxParam;
// Bytes per 2 MiB: the quick-scan windows and the detection buffer.
constexpr int64_t TwoMiB = 2097152;

// Counts an exception caught inside the scan and logs the line (a format with the given arguments) and the
// exception itself.
void countCaught(TRecovery& recovery, const std::exception_ptr& error, std::string_view fmt,
                 std::initializer_list<FormatArg> args) {
    recovery.incrementFatalErrorCounter();
    recovery.logf(LL_ERROR, fmt, args);
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        recovery.logException(e);
    } catch (const std::exception& e) {
        recovery.logf(LL_ERROR, "%s caught!", {e.what()});
    } catch (...) {
        recovery.log(LL_ERROR, "unknown exception caught!");
    }
}

// The facade as the source of the tree model that the scan dumps at its end.
class FacadeTreeSource : public IVolumeTreeSource {
public:
    explicit FacadeTreeSource(TRecovery& recovery) : recovery_(recovery) {}
    TVolumeItem* getRootItem() override { return recovery_.getRootItem(); }
    void translate(const std::string& key, std::string& result) override { recovery_.translate(key, result); }

private:
    TRecovery& recovery_;
};

// The analysers of one scan, in list order. The carver belongs to the facade; every other analyser is
// freed by the scan's end, or here when the scan is left by an exception.
class ScanAnalysers {
public:
    explicit ScanAnalysers(TAbstractAnalyser* carver) : carver_(carver) {}
    ~ScanAnalysers() {
        for (uint32_t i = 0; i < list.count(); ++i) release(i);
    }
    ScanAnalysers(const ScanAnalysers&) = delete;
    ScanAnalysers& operator=(const ScanAnalysers&) = delete;

    // Frees the analyser at index unless it is the carver, and forgets it.
    void release(uint32_t i) {
        TAbstractAnalyser* a = list.get(i);
        list.set(i, nullptr);
        if (a != carver_) delete a;
    }

    TVector<TAbstractAnalyser*> list{16};

private:
    TAbstractAnalyser* carver_;
};

// The locals of one scan.
struct ScanState {
    explicit ScanState(TAbstractAnalyser* carver) : analysers(carver) {}

    ScanAnalysers analysers;
    // The carver is in the walk: its reads are the raw search's, which pass failing areas (TScopedPassingReads).
    TAbstractAnalyser* carver = nullptr;
    // Bad-block skipping is off: chunks holding unreadable blocks are left out for the analysers.
    bool unreadableLeftOut = false;
    bool skipUsedScanBlocks = false;
    // Bytes handed to the analysers per block.
    uint32_t analyseSize = 0;
    // Allocation blocks asked about per scan-engine block (at least the one that holds its start).
    uint32_t allocBlocksPerScanEngineBlock = 1;
    uint64_t scanEngineStartBlock = 0;
    uint64_t scanEngineEndBlock = 0;
    TRecordVector<TScanRange> ranges;
    uint32_t currentRange = 0;
    bool scanCanTerminate = false;
    // The percentages the walk of [scanEngineStartBlock, scanEngineEndBlock] reports at its start and end.
    double percentFrom = 0;
    double percentTo = 100;
    // The walk was cancelled or asked to stop.
    bool stopped = false;
    TSpeedoMeter speedoMeter;
    int64_t blockSize = 512;
    // Bytes of one line of the read cache, and the disk bytes [lineStart, lineEnd) of the line that held the
    // last chunk's start.
    int64_t lineBytes = 0;
    int64_t lineStart = 0;
    int64_t lineEnd = 0;
    // The bytes around a cache line's end that the chunks crossing it borrow: disk bytes [joinStart, joinEnd)
    // (empty while joinEnd is 0).
    TDataBlock join;
    int64_t joinStart = 0;
    int64_t joinEnd = 0;
};

// A run of scan-engine blocks [startBlock, endBlock] that a region walks, and its share of the percentages.
struct WalkSpan {
    uint64_t startBlock = 0;
    uint64_t endBlock = 0;
    double percentFrom = 0;
    double percentTo = 100;
};

// The scan-engine blocks of the walk's geometry that hold a byte of each of the region's runs.
std::vector<WalkSpan> walkSpansOf(const TRecovery& r, const TScanRegion& region, int64_t blockSize) {
    std::vector<WalkSpan> spans;
    const int64_t engineBytes = int64_t{r.ScanEngineBlockSize};
    const int64_t zero = r.ScanEngineFirstDiskBlock * blockSize;
    for (const TScanSpan& span : region.spans) {
        const int64_t from = std::max(span.from, zero);
        const int64_t to = std::min(span.to, zero + r.ScanEngineBlockCount * engineBytes);
        if (from >= to) continue;
        WalkSpan walk;
        walk.startBlock = static_cast<uint64_t>((from - zero) / engineBytes);
        walk.endBlock = static_cast<uint64_t>((to - zero + engineBytes - 1) / engineBytes - 1);
        walk.percentFrom = span.percentFrom;
        walk.percentTo = span.percentTo;
        spans.push_back(walk);
    }
    return spans;
}

void setPositionFromEngineBlock(TRecovery& r, int64_t blockSize) {
    r.ScanDiskBlock = r.ScanEngineBlock * r.DiskBlocksPerScanEngineBlock + r.ScanEngineFirstDiskBlock;
    r.ScanDiskOfs = r.ScanDiskBlock * blockSize;
}

// The disk offset behind the blocks that the current turn of the loop walks over (the current block, moved by
// a skip of its analysers, and the quiet blocks behind it).
int64_t ofsAfter(const TRecovery& r, int64_t blocks, int64_t stepBytes) { return r.ScanDiskOfs + blocks * stepBytes; }

// The percentage of the scan at a percentage of the walk: the walk's share of the scan's percentages. Kept out of the
// loop's body, which asks it every two seconds only.
[[gnu::noinline]] double scaledPercent(const ScanState& s, double percent) {
    return s.percentFrom + (s.percentTo - s.percentFrom) * percent / 100.0;
}

// Tells the walk's read cancel where the reads of the line that holds disk offset ofs lie in the scan, so that the
// progress moves while they pass a failing area. Once per line.
[[gnu::noinline]] void setLineProgress(TRecovery& r, const ScanState& s, int64_t ofs) {
    if (r.walkReadCancel == nullptr) return;
    const double blocks = static_cast<double>(s.scanEngineEndBlock) - static_cast<double>(s.scanEngineStartBlock);
    const double engineBytes = static_cast<double>(r.DiskBlocksPerScanEngineBlock) * static_cast<double>(s.blockSize);
    if (blocks <= 0 || engineBytes <= 0) return;
    const double zero = static_cast<double>(r.ScanEngineFirstDiskBlock) * static_cast<double>(s.blockSize);
    const auto percentAt = [&](double at) {
        const double block = (at - zero) / engineBytes;
        return scaledPercent(s, std::clamp((block - static_cast<double>(s.scanEngineStartBlock)) / blocks * 100.0, 0.0, 100.0));
    };
    const double from = percentAt(static_cast<double>(ofs));
    r.walkReadCancel->setRequestProgress(from, percentAt(static_cast<double>(ofs + std::max<int64_t>(s.lineBytes, 1))) - from);
}

// Makes the chunk present size bytes at the current position. A chunk inside one line of the read cache borrows
// the line. One that crosses a line's end would be copied by the cache at every block before that end (with 32
// KiB chunks over 512-byte blocks, 63 copies of 32 KiB for each line of 256 KiB: eight times the bytes
// scanned), so the first such chunk copies the bytes from its start to one chunk past the line's end once, into
// the join, and it and every later chunk that lies inside borrow the join. The join's bytes are those of the
// lines: nothing writes to the disk during a scan.
//
// A chunk that borrows the join records how many bytes of the join are readable at its start (dataBlockView);
// for one that borrows a line, the cache tells (see dataBlockReadable).
[[gnu::always_inline]] inline bool fetchChunkBytes(TRecovery& r, ScanState& s, uint32_t size, TDataBlock& chunk) {
    const int64_t ofs = r.ScanDiskOfs;
    const int64_t end = ofs + size;
    // The line's first chunk came through getOfsData, which also checked the disk's size as it is now.
    if (ofs >= s.lineStart && end <= s.lineEnd) return r.disk->getOfsDataInLastLine(size, chunk, ofs);
    if (ofs >= s.joinStart && end <= s.joinEnd) {
        auto* bytes = static_cast<uint8_t*>(s.join.memory()) + (ofs - s.joinStart);
        r.dataBlockView = bytes;
        r.dataBlockViewBytes = s.joinEnd - ofs;
        return chunk.setPtr(bytes, static_cast<int32_t>(size), 1);
    }
    if (ofs < s.lineStart || ofs >= s.lineEnd) {
        // The walk has left the line it was in: the cache replaces that one first.
        if (ofs >= s.lineEnd && s.lineEnd > 0) r.disk->setPassed(s.lineStart);
        s.lineStart = s.lineBytes > 0 ? ofs - ofs % s.lineBytes : 0;
        s.lineEnd = s.lineBytes > 0 ? s.lineStart + s.lineBytes : INT64_MAX;
        setLineProgress(r, s, s.lineStart);
        if (end <= s.lineEnd) return r.disk->getOfsData(size, chunk, ofs);
    }
    const int64_t joinEnd = std::min({s.lineEnd + int64_t{size}, r.scanDiskBytes, ofs + int64_t{MaxChunkSize}});
    s.joinEnd = 0;
    if (joinEnd > end && r.disk->getOfsData(static_cast<uint32_t>(joinEnd - ofs), s.join, ofs) && s.join.owned()) {
        s.joinStart = ofs;
        s.joinEnd = joinEnd;
        r.dataBlockView = s.join.memory();
        r.dataBlockViewBytes = joinEnd - ofs;
        return chunk.setPtr(s.join.memory(), static_cast<int32_t>(size), 1);
    }
    // The chunk alone, as the cache gives it (also when the bytes behind it cannot be read).
    return r.disk->getOfsData(size, chunk, ofs);
}

// fetchChunk, where bad-block skipping is off (the unreadable blocks are then not to come back as zeros): a chunk in
// which the reads left an unreadable block as zeros is not handed to the analysers, as a chunk that could not be
// read. With skipping on (the default) the analysers have the zeros in place of such blocks, and the bytes around.
// Inlined into the block loop, its hot path (fetchReadersChunk's calls are off it).
[[gnu::always_inline]] inline bool fetchChunk(TRecovery& r, ScanState& s, uint32_t size, TDataBlock& chunk) {
    return fetchChunkBytes(r, s, size, chunk) &&
           !(s.unreadableLeftOut && r.disk->holdsUnreadable(r.ScanDiskOfs, size));
}

// Whether the analyser takes the chunk at disk offset ofs: it is unfinished and has not said it would pass it
// over.
inline bool takesChunk(const TAbstractAnalyser* a, int64_t ofs) { return !a->finished && ofs >= a->quietUntil; }

// The chunk of a walk beside the carver that a file-system reader takes: read carefully, so that it holds every
// block that reads. A line of the cache that the carver's passing reads filled with untried blocks as zeros is read
// again, carefully, wherever in the line they lie (a careful read tries the blocks passing reads left untried): the
// readers alone read the whole line carefully, and the bytes their quiet tests look at behind the chunk come from it.
[[gnu::noinline]] bool fetchReadersChunk(TRecovery& r, ScanState& s, uint32_t size, TDataBlock& chunk) {
    const TScopedPassingReads careful(false);
    const int64_t ofs = r.ScanDiskOfs;
    const int64_t blockSize = std::max<int64_t>(s.blockSize, 1);
    const int64_t line = std::max<int64_t>(s.lineBytes, size);
    const int64_t first = (ofs - ofs % line) / blockSize;
    const int64_t last = std::min((ofs + size + line - 1) / line * line, r.scanDiskBytes) / blockSize - 1;
    TBadBlockMan& record = r.disk->getBaseDisk()->badBlockTable();
    // Only blocks passing reads left untried count (the rest of a solid unreadable area that careful reading leaves is
    // untried of the other kind): a careful read leaves none of them, and a view that the line used last served as
    // it was holds them still.
    if (!fetchChunk(r, s, size, chunk)) return false;
    if (record.blocksIn(first, last, TBlockState::Passed) == 0) return true;
    r.disk->invalidate();
    s.lineStart = s.lineEnd = 0;
    s.joinStart = s.joinEnd = 0;
    r.dataBlockView = nullptr;
    return fetchChunk(r, s, size, chunk);
}

// Hands the chunk at disk offset ofs to every analyser of [first, last) that takes it; an exception of one
// analyser is counted and the next one goes on. While the walk passes failing areas for the carver, the reads of
// the others stay careful (and so did the read of a chunk one of them takes, fetchReadersChunk).
void scanChunk(TRecovery& r, const ScanState& s, TAbstractAnalyser* const* first, TAbstractAnalyser* const* last,
               int64_t ofs) {
    for (; first != last; ++first) {
        TAbstractAnalyser* a = *first;
        if (!takesChunk(a, ofs)) continue;
        try {
            if (s.carver != nullptr && a != s.carver) {
                const TScopedPassingReads careful(false);
                a->scan();
            } else {
                a->scan();
            }
        } catch (...) {
            countCaught(r, std::current_exception(), "Scan Exception in analyser: %s", {a->className()});
        }
    }
}

// After the advance: keeps the position inside the quick-scan list. The walk leaves a range only forward,
// so the next range that has not been passed yet becomes current.
void followQuickScanList(TRecovery& r, ScanState& s) {
    const int64_t perEngineBlock = r.DiskBlocksPerScanEngineBlock;
    TScanRange range;
    s.ranges.get(s.currentRange, range);
    int64_t rs = range.first / perEngineBlock;
    int64_t re = range.last / perEngineBlock;
    if (r.ScanEngineBlock >= rs && r.ScanEngineBlock <= re) return;
    while (r.ScanEngineBlock > re) {
        if (s.currentRange + 1 >= s.ranges.count()) {
            // Behind the last range: the walk ends before the current block.
            s.scanCanTerminate = true;
            r.scanStoppedAtOfs = std::min(r.ScanDiskOfs, r.scanDiskBytes);
            return;
        }
        ++s.currentRange;
        s.ranges.get(s.currentRange, range);
        rs = range.first / perEngineBlock;
        re = range.last / perEngineBlock;
    }
    if (r.ScanEngineBlock < rs) r.skipScanToOfs(range.first * s.blockSize);
}

// The block loop. Exceptions of one step are counted and the loop goes on; only the advance and the
// quick-scan step let an exception out. What stays the same during the walk (the geometry, the analyser list,
// the disk's size) is taken once; the position is read back from the facade at every block, as an analyser
// may move it (skipScanToOfs).
void runBlockLoop(TRecovery& r, ScanState& s) {
    TVolume* const volume = r.analyseVolume;
    TDataBlock& chunk = *r.dataBlock;
    TAbstractAnalyser* const* const analysers = s.analysers.list.begin();
    TAbstractAnalyser* const* const analysersEnd = analysers + s.analysers.list.count();
    const bool haveRanges = !s.ranges.isEmpty();
    const bool skipUsed = s.skipUsedScanBlocks;
    const uint32_t allocBlocks = s.allocBlocksPerScanEngineBlock;
    const int64_t blockCount = r.ScanEngineBlockCount;
    const uint64_t endBlock = s.scanEngineEndBlock;
    const uint32_t engineBlockSize = r.ScanEngineBlockSize;
    const uint32_t analyseSize = s.analyseSize;
    const int64_t diskSize = r.scanDiskBytes;
    const int64_t blockSize = s.blockSize;
    // File-system readers walk beside the carver: the chunks they take are read carefully (fetchReadersChunk).
    const bool readersBesideCarver = s.carver != nullptr && analysersEnd - analysers > 1;

    s.scanCanTerminate = false;
    // The raw search passes failing areas in growing steps (disk/disk.h).
    const TScopedPassingReads passing(s.carver != nullptr);
    for (TAbstractAnalyser* const* p = analysers; p != analysersEnd; ++p) (*p)->quietUntil = 0;
    r.skipToBlock = 0;
    int64_t quietAll = 0;
    // A chunk was read since the clock was last consulted.
    bool readSinceClock = false;
    setPositionFromEngineBlock(r, blockSize);
    const int64_t stepBytes = int64_t{r.DiskBlocksPerScanEngineBlock} * blockSize;
    while (r.ScanEngineBlock < blockCount && !s.scanCanTerminate) {
        // The blocks this turn of the loop walks over: the current one, and the quiet ones behind it.
        int64_t blocks = 1;
        try {
            if (static_cast<uint64_t>(r.ScanEngineBlock) > endBlock) {
                r.logf(LL_REPORT, "end reason: FScanEngineBlock > ScanEngineEndBlock (%d > %d).",
                       {r.ScanEngineBlock, endBlock});
                // The range ends here: the current block was not scanned.
                r.scanStoppedAtOfs = std::min(r.ScanDiskOfs, diskSize);
                break;
            }
            // Most blocks of a lost-file scan are ones that every analyser has said, from the bytes behind an
            // earlier chunk, it would pass over: those are neither read nor handed over, and nothing about them
            // is asked (quietAll: no analyser takes a chunk before it; only a chunk handed over changes that).
            const int64_t ofs = r.ScanDiskOfs;
            if (ofs >= quietAll) {
                // The first unfinished analyser: none left ends the walk. The analysers before it are finished
                // and are not asked again for this block.
                TAbstractAnalyser* const* firstOpen = analysers;
                while (firstOpen != analysersEnd && (*firstOpen)->finished) ++firstOpen;
                s.scanCanTerminate = firstOpen == analysersEnd;
                bool needsRead = !skipUsed;
                if (skipUsed && !s.scanCanTerminate) {
                    // The allocation block is asked for only when blocks may be skipped (it has no other effect).
                    const int64_t firstAlloc = r.scanBlockToAllocBlock(volume, r.ScanEngineBlock);
                    for (TAbstractAnalyser* const* p = firstOpen; p != analysersEnd && !needsRead; ++p) {
                        TAbstractAnalyser* a = *p;
                        if (a->finished) continue;
                        for (uint32_t j = 0; j < allocBlocks; ++j) {
                            const int64_t alloc = firstAlloc + j;
                            const bool used = volume != nullptr && volume->isAllocationBlockUsed(alloc);
                            if (!a->canSkipAllocationBlock(used, alloc)) {
                                needsRead = true;
                                break;
                            }
                        }
                    }
                }

                // The chunk is read only for an analyser that takes it.
                TAbstractAnalyser* const* firstTaker = firstOpen;
                while (firstTaker != analysersEnd && !takesChunk(*firstTaker, ofs)) ++firstTaker;
                if (needsRead && firstTaker != analysersEnd) {
                    uint32_t size = analyseSize;
                    const int64_t left = diskSize - ofs;
                    if (left < static_cast<int64_t>(size)) size = left > 0 ? static_cast<uint32_t>(left) : 0;
                    r.dataBlockView = nullptr;
                    readSinceClock = true;
                    bool readerTakes = false;
                    if (readersBesideCarver) [[unlikely]]
                        for (TAbstractAnalyser* const* p = firstTaker; p != analysersEnd && !readerTakes; ++p)
                            readerTakes = *p != s.carver && takesChunk(*p, ofs);
                    if (readerTakes ? fetchReadersChunk(r, s, size, chunk) : fetchChunk(r, s, size, chunk)) {
                        r.dataBlockOfs = ofs;
                        scanChunk(r, s, firstTaker, analysersEnd, ofs);
                        r.dataBlockOfs = -1;
                        // A skip asked for during the hand-over moves the walk now that every analyser has had
                        // the chunk at its own position.
                        if (r.skipToBlock != 0) [[unlikely]] {
                            r.ScanEngineBlock = std::max(r.ScanEngineBlock, r.skipToBlock);
                            r.skipToBlock = 0;
                            setPositionFromEngineBlock(r, blockSize);
                        }
                    } else if (ReadsCancelled()) {
                        // The user cancelled while the chunk was read around unreadable blocks: no read error.
                        r.log(LL_INFO, "fireProgressEvent: cancel");
                        r.scanStoppedAtOfs = std::min(ofs, diskSize);
                        s.stopped = true;
                        break;
                    } else if (r.disk->isMediumGone()) {
                        // Nothing more can be read: the walk ends here, what was found stays.
                        r.logf(LL_ERROR, "the medium stopped answering at scanDiskOfs=%d; the walk ends", {ofs});
                        r.scanStoppedAtOfs = std::min(ofs, diskSize);
                        s.stopped = true;
                        break;
                    } else {
                        // The analysers never see bytes that were not read: the block is left out for them.
                        ++r.scanReadErrorCount;
                        if (TBaseObject::wouldLog(LL_DEBUG))
                            r.logf(LL_DEBUG, "chunk not readable at scanDiskOfs=%d (%d bytes); block skipped",
                                   {r.ScanDiskOfs, size});
                    }
                }
                // With no analyser left unfinished, the next block ends the walk.
                bool open = false;
                quietAll = INT64_MAX;
                for (TAbstractAnalyser* const* p = firstOpen; p != analysersEnd; ++p) {
                    if ((*p)->finished) continue;
                    open = true;
                    quietAll = std::min(quietAll, (*p)->quietUntil);
                }
                if (!open) quietAll = 0;
            } else if (!haveRanges && stepBytes > 0) {
                // The quiet blocks behind this one are walked over with it, up to the next MiB of the walk (where
                // the clock is consulted), the end block and the disk's last block.
                const int64_t ahead = quietAll - ofs;
                const int64_t quiet = ahead / stepBytes + (ahead % stepBytes != 0 ? 1 : 0);
                const auto beforeMiB = static_cast<int64_t>((0x100000 - (r.bytesScanned & 0xFFFFF)) / engineBlockSize);
                const uint64_t endLeft = endBlock - static_cast<uint64_t>(r.ScanEngineBlock);
                const int64_t beforeEnd = endLeft >= INT64_MAX ? INT64_MAX : static_cast<int64_t>(endLeft) + 1;
                blocks = std::max<int64_t>(1, std::min({quiet, beforeMiB, beforeEnd, blockCount - r.ScanEngineBlock}));
            }

            s.speedoMeter.addBytes(engineBlockSize * blocks);
            // Blocks passed over take no reading and little time: over those the clock is consulted every MiB.
            if ((r.bytesScanned & 4095) == 0 && (readSinceClock || (r.bytesScanned & 0xFFFFF) == 0)) {
                readSinceClock = false;
                // A new operation or the facade's end waits for this one: no need to wait for the clock.
                if (r.stopRequested()) {
                    r.log(LL_INFO, "stop requested");
                    r.scanStoppedAtOfs = std::min(ofsAfter(r, blocks, stepBytes), diskSize);
                    s.stopped = true;
                    break;
                }
                r.scanStopWatch.stop();
                if (r.scanStopWatch.getElapsedSeconds() >= 2) {
                    r.fireScanPrepared(r.statistic.get());
                    s.speedoMeter.update();
                    double percent = 0;
                    if (s.scanEngineEndBlock > s.scanEngineStartBlock)
                        percent = (static_cast<double>(r.ScanEngineBlock) - static_cast<double>(s.scanEngineStartBlock)) /
                                  (static_cast<double>(s.scanEngineEndBlock) - static_cast<double>(s.scanEngineStartBlock)) *
                                  100.0;
                    percent = std::clamp(percent, 0.0, 100.0);
                    if (!r.fireProgressEvent(true, scaledPercent(s, percent))) {
                        r.log(LL_INFO, "fireProgressEvent: cancel");
                        r.scanStoppedAtOfs = std::min(ofsAfter(r, blocks, stepBytes), diskSize);
                        s.stopped = true;
                        break;
                    }
                    r.scanStopWatch.start();
                    s.speedoMeter.start();
                }
            }
        } catch (...) {
            countCaught(r, std::current_exception(), "Exception in recovery loop at ScanDiskBlock=%d, ScanDiskOfs=%d",
                        {r.ScanDiskBlock, r.ScanDiskOfs});
        }

        r.ScanEngineBlock += blocks;
        r.bytesScanned += engineBlockSize * static_cast<uint64_t>(blocks);
        setPositionFromEngineBlock(r, blockSize);
        if (haveRanges) followQuickScanList(r, s);
    }
}

// The end steps that run however the loop was left: the end lines, the speedometer, and scanEnd of every
// analyser.
void endAnalysers(TRecovery& r, ScanState& s) {
    if (r.ScanEngineBlock >= r.ScanEngineBlockCount)
        r.logf(LL_REPORT, "end reason: FScanEngineBlock >= FScanEngineBlockCount (%d >= %d)",
               {r.ScanEngineBlock, r.ScanEngineBlockCount});
    r.logf(LL_REPORT, "end of scan; ScanCanTerminate=%d, ScanEngineBlock=%d, scanDiskBlock=%d, scanDiskOfs=%d",
           {s.scanCanTerminate ? 1 : 0, r.ScanEngineBlock, r.ScanDiskBlock, r.ScanDiskOfs});
    r.logf(LL_REPORT, "DiskErrorCounter: %d", {r.disk->getReadErrorCount()});
    r.logf(LL_REPORT, "ScanReadErrorCounter: %d", {r.scanReadErrorCount});

    s.speedoMeter.update();
    s.speedoMeter.dumpResults();
    r.fireScanPrepared(r.statistic.get());
    s.ranges.clear();

    TVector<TAbstractAnalyser*>& list = s.analysers.list;
    r.logf(LL_INFO, "stopping %d analysers", {list.count()});
    if (list.isEmpty()) return;
    r.fireRecoveryInfoMsg(r.translate("analyserScanEnd"), 1);
    for (uint32_t i = 0; i < list.count(); ++i) {
        TAbstractAnalyser* a = list.get(i);
        try {
            // The carver's end (its last file's end) is the raw search's too.
            const TScopedPassingReads passing(a == s.carver);
            a->scanEnd();
        } catch (...) {
            countCaught(r, std::current_exception(), "Exception in scanEnd (%s)", {a->className()});
        }
        s.analysers.release(i);
    }
    r.fireRecoveryInfoMsg(r.translate("done"), 1);
    r.log(LL_INFO, "all analysers stopped");
}

// The statistics, the bad-block list and the tree of found items to the log.
void dumpResults(TRecovery& r) {
    r.statistic->dump();
    if (r.disk != nullptr && TBaseObject::wouldLog(LL_DEBUG)) {
        std::string text;
        r.disk->getBaseDisk()->badBlockTable().getListText(text);
        if (!text.empty()) r.logf(LL_DEBUG, "%s", {text});
    }
    FacadeTreeSource source(r);
    TVolumeTreeModel model(&source);
    model.dump(2, LL_REPORT);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The scan

void TRecovery::doScan() {
    logf(LL_REPORT, "-------------- doScan: scanType=%s ----------------", {ScanTypeName(scanType)});
    if (disk == nullptr) {
        log(LL_ERROR, "error: no disk selected");
        return;
    }
    TLogIndent indent;
    resetFatalErrorCounter();
    cancelled = false;
    // Reads around bad sectors ask for a cancel between their reads; a first cancel ends the walk alone.
    TScanReadCancel readCancel(*this);
    scanReadErrorCount = 0;
    scanStoppedAtOfs = -1;
    scanRangeEndOfs = -1;
    scanMediumUnreadable = false;
    scanMediumGone = false;
    disk->invalidate();
    // What the cache reads from here on (detection, mounting, the walk) tells whether the medium reads at all.
    const int64_t fillBlocksBefore = disk->getFillBlocks();
    const int64_t unreadableBefore = disk->getUnreadableFillBlocks();
    struct MediumCheck {
        TRecovery& r;
        int64_t fillBefore, unreadableBefore;
        ~MediumCheck() {
            const int64_t asked = r.disk->getFillBlocks() - fillBefore;
            const int64_t unreadable = r.disk->getUnreadableFillBlocks() - unreadableBefore;
            r.scanMediumUnreadable = asked > 0 && unreadable >= asked;
            if (r.scanMediumUnreadable)
                r.logf(LL_ERROR, "nothing of the medium could be read: %d of %d blocks unreadable", {unreadable, asked});
        }
    } mediumCheck{*this, fillBlocksBefore, unreadableBefore};

    // The offset is found before anything is mounted or read for the scan, and the cache filled during the
    // detection (read at offset 0) is dropped again.
    if (getOption(BlockOffsetDetection)) {
        fireRecoveryInfoMsg(translate("blockOffsetDetection"), 1);
        {
            const TScanWalkCancel walk(*this);
            blockOffsetDetection(disk);
        }
        disk->invalidate();
        if (cancelled) {
            log(LL_INFO, "doScan: cancelled during block offset detection");
            deleteRootItem();
            return;
        }
    }

    openDiskAsVolume(false);
    readPresentVolumes();
    scanParams->options = options;
    scanParams->reset();

    // The root folder of what the scan finds.
    if (analyseVolume != nullptr) {
        const bool deleted = scanType == scanDeletedFiles;
        TVolumeItem* previous = getRootItem();
        analyseVolume->createRootItem(translate(deleted ? "Deleted" : "Lost"));
        setRootItem(analyseVolume->rootItem);
        analyseVolume->rootItem->flags |= deleted ? TVolumeItem::DELETED : TVolumeItem::LOST;
        if (previous != nullptr && previous != analyseVolume->rootItem) delete previous;
    }
    scanDiskBytes = std::max(disk->getBlockSize(), 1) * std::max<int64_t>(disk->getBlockCount(), 0);

    WalkScanRegions(*this, ScanRegions(*this));
    // Every reader's scanEnd has run: of two volumes of different kinds that readers found over the same bytes, the
    // older one leaves the volumes in use.
    if (scanType == scanDeletedFiles || scanType == scanLostFiles) DemoteOlderFoundVolumes(presentVolumes);
    dumpResults(*this);
    scanMediumGone = disk->isMediumGone();
}

bool TRecovery::scanRegion(const TScanRegion& region, bool first) {
    TDisk* baseDisk = disk->getBaseDisk();
    ScanState s(rawAnalyser.get());
    s.unreadableLeftOut = !getOption(AutoSkipBadBlocks);
    s.skipUsedScanBlocks = scanParams->usedBlockMode == 0;
    if (scanParams->usedBlockMode == 2) s.skipUsedScanBlocks = analyseVolume != nullptr && scanType == scanDeletedFiles;
    const bool useRaw = (enabledFileSystems & (1u << fsRaw)) != 0 && rawAnalyser != nullptr;

    const int64_t blockSize = std::max(disk->getBlockSize(), 1);
    const int64_t blockCount = std::max<int64_t>(disk->getBlockCount(), 0);
    // The disk blocks the region's geometry counts in.
    const int64_t regionFirst = std::clamp<int64_t>(region.first / blockSize, 0, blockCount);
    const int64_t regionEnd = std::clamp<int64_t>(region.end / blockSize, regionFirst, blockCount);
    s.blockSize = blockSize;
    const int32_t allocBlockSize = analyseVolume != nullptr ? analyseVolume->getAllocBlockSize() : 0;

    ScanEngineBlockSize = static_cast<uint32_t>(blockSize);
    if (scanType == scanDeletedFiles && !useRaw && analyseVolume != nullptr &&
        analyseVolume->hasFlag(TVolume::flag_mountSuccess) && allocBlockSize > blockSize)
        // Whole disk blocks only, whatever the volume claims.
        ScanEngineBlockSize = static_cast<uint32_t>(allocBlockSize / blockSize * blockSize);

    if (analyseVolume != nullptr) {
        TVolume* v = analyseVolume;
        TDisk* vd = v->disk;
        logf(LL_REPORT, "analysevolume: name=%s, class=%s, diskOffset=%d", {v->name, v->className(), v->diskOffset});
        logf(LL_REPORT, "allocBlocksize=%d, mskipUsedScanBlocks=%d", {allocBlockSize, s.skipUsedScanBlocks ? 1 : 0});
        if (vd != nullptr) {
            logf(LL_REPORT, "analyservolume.disk: name=%s, mountPoint=%s, devicePath=%s",
                 {vd->getName(), vd->getMountPoint(), vd->getDevicePath()});
            const int64_t size = vd->getSize();
            logf(LL_REPORT, "analyservolume.disk: size=%d bytes / %s ",
                 {size, FormatByteSize(static_cast<uint64_t>(std::max<int64_t>(size, 0)))});
            logf(LL_REPORT, "analyservolume.disk: physicalBlockOfs=%d, blockSize=%d",
                 {vd->getPhysicalBlockOfs(), vd->getBlockSize()});
            logf(LL_REPORT, "analyservolume.disk: autoAddBadBlocks=%d, autoSkipBadBlocks=%d, badBlockTable.Count=%d",
                 {vd->autoAddBadBlocks ? 1 : 0, vd->autoSkipBadBlocks ? 1 : 0, vd->badBlockTable().Count()});
        }
    }

    // The geometry of the walk. A volume's zero offset outside the region counts as the region's edge.
    ScanEngineFirstDiskBlock = regionFirst;
    if (scanType == scanDeletedFiles && analyseVolume != nullptr)
        ScanEngineFirstDiskBlock = std::clamp<int64_t>(analyseVolume->allocBlockZeroOffset / blockSize, regionFirst, regionEnd);
    DiskBlocksPerScanEngineBlock = static_cast<uint32_t>(ScanEngineBlockSize / blockSize);
    ScanEngineBlockCount = (regionEnd - ScanEngineFirstDiskBlock) / DiskBlocksPerScanEngineBlock;
    // A scan-engine block smaller than an allocation block asks about the allocation block that holds it.
    s.allocBlocksPerScanEngineBlock = 1;
    if (allocBlockSize > 0 && ScanEngineBlockSize / static_cast<uint32_t>(allocBlockSize) > 1)
        s.allocBlocksPerScanEngineBlock = ScanEngineBlockSize / static_cast<uint32_t>(allocBlockSize);

    // Chunks end where the region's geometry ends.
    scanDiskBytes = blockSize * regionEnd;
    s.lineBytes = int64_t{disk->getBlocksPerRead()} * blockSize;

    // The analysers: the carver first, then the file-system analysers of the scan type.
    TVector<TAbstractAnalyser*>& list = s.analysers.list;
    if (useRaw) {
        list.push(rawAnalyser.get());
        s.carver = rawAnalyser.get();
        if (!mimeFilter.empty()) rawAnalyser->setMimeFilter(mimeFilter);
        rawAnalyser->sigPreselection = getOption(SignaturePreselection) ? 1 : 0;
    }
    auto addAnalysers = [&](const auto& types) {
        for (TFileSystemType type : types) {
            if ((enabledFileSystems & (1u << type)) == 0) continue;
            std::unique_ptr<TAbstractAnalyser> a = createAnalyserInstance(type, this);
            if (!a) continue;
            list.push(a.get());  // the list frees its analysers (the carver aside) at the scan's end
            a.release();
        }
    };
    if (scanType == scanDeletedFiles)
        addAnalysers(DeletedFilesScanAnalysers);
    else
        addAnalysers(OtherScanAnalysers);

    // The range of scan-engine blocks: the whole disk's by the scan's percent range (and quick-scan list), or the
    // runs of the region.
    const uint64_t engineBlockCount = static_cast<uint64_t>(ScanEngineBlockCount);
    const uint8_t startPercent = scanParams->scanRangeStartPercent;
    const uint8_t endPercent = scanParams->scanRangeEndPercent;
    std::vector<WalkSpan> spans;
    if (region.wholeDisk) {
        WalkSpan whole;
        whole.startBlock = 0;
        whole.endBlock = engineBlockCount - 1;
        if (whole.startBlock > whole.endBlock) whole.startBlock = whole.endBlock;
        if (startPercent < endPercent) {
            whole.startBlock = engineBlockCount * startPercent / 100;
            // A range narrower than one block still covers the block it starts in.
            const uint64_t endCount = engineBlockCount * endPercent / 100;
            whole.endBlock = std::max(endCount > 0 ? endCount - 1 : 0, whole.startBlock);
        }
        logf(LL_INFO, "scanDisk.PartitionList.Size = %d", {baseDisk->getPartitionCount()});
        if (getOption(QuickLostVolumeScan) && scanType == scanLostVolumes && baseDisk->getPartitionCount() > 0) {
            createQuickScanList(baseDisk, s.ranges);
            if (!s.ranges.isEmpty()) {
                TScanRange firstRange;
                s.ranges.get(0, firstRange);
                whole.startBlock = static_cast<uint64_t>(firstRange.first / DiskBlocksPerScanEngineBlock);
                whole.endBlock = engineBlockCount - 1;
                s.currentRange = 0;
            }
        }
        spans.push_back(whole);
    } else {
        spans = walkSpansOf(*this, region, blockSize);
    }
    s.scanEngineStartBlock = spans.empty() ? 0 : spans.front().startBlock;
    s.scanEngineEndBlock = spans.empty() ? 0 : spans.back().endBlock;

    if (!spans.empty() && spans.back().endBlock + 1 < engineBlockCount) {
        const auto behind = static_cast<int64_t>(spans.back().endBlock + 1);
        scanRangeEndOfs = std::min((behind * DiskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock) * blockSize,
                                   scanDiskBytes);
    } else if (regionEnd < blockCount) {
        // The walk ends with the region, before the disk's end.
        scanRangeEndOfs = scanDiskBytes;
    } else {
        scanRangeEndOfs = -1;
    }
    // Behind a cancelled region the place where the scan's walk stopped stays.
    if (!cancelPhase.taken) scanStoppedAtOfs = -1;

    bytesScanned = 0;
    ScanEngineBlock = static_cast<int64_t>(s.scanEngineStartBlock);
    setPositionFromEngineBlock(*this, blockSize);

    logf(LL_REPORT, "skipUsedScanBlocks: %d", {s.skipUsedScanBlocks ? 1 : 0});
    logf(LL_REPORT, "disk.BlockSize (bytes): %d", {blockSize});
    logf(LL_REPORT, "diskBlocksPerScanEngineBlock (blocks): %d", {DiskBlocksPerScanEngineBlock});
    logf(LL_REPORT, "scanEngineBlockSize (bytes): %d", {ScanEngineBlockSize});
    logf(LL_REPORT, "scanEngineBlockCount (allocblocks): %d", {ScanEngineBlockCount});
    logf(LL_REPORT, "scanEngineBlock (allocblocks): %d", {ScanEngineBlock});
    logf(LL_REPORT, "scanDiskOfs (bytes): %d", {ScanDiskOfs});
    logf(LL_REPORT, "scanDiskBlock (blocks): %d", {ScanDiskBlock});
    logf(LL_REPORT, "ScanEngineFirstDiskBlock (blocks): %d", {ScanEngineFirstDiskBlock});
    logf(LL_REPORT, "scanEngineStartBlock (allocblocks): %d", {s.scanEngineStartBlock});
    logf(LL_REPORT, "scanEngineEndBlock (allocblocks): %d", {s.scanEngineEndBlock});
    logf(LL_REPORT, "scanRange in %%: %d-%d", {startPercent, endPercent});
    logf(LL_REPORT, "AllocBlocksPerScanEngineBlock: %d", {s.allocBlocksPerScanEngineBlock});
    logf(LL_REPORT, "ScanEngineBlocksPerAllocBlock: %d",
         {allocBlockSize > 0 ? static_cast<uint32_t>(allocBlockSize) / ScanEngineBlockSize : 0u});

    // The chunk size, and the found-object counter of every analyser.
    s.analyseSize = ScanEngineBlockSize;
    for (uint32_t i = 0; i < list.count(); ++i) {
        TAbstractAnalyser* a = list.get(i);
        const int32_t preferred = a->getPreferredAnalyseSize();
        logf(LL_REPORT, "Analyser %s: preferred analyse size: %d", {a->className(), preferred});
        if (preferred > 0) s.analyseSize = std::max(s.analyseSize, static_cast<uint32_t>(preferred));
        a->itemFound = [this](TAbstractAnalyser* sender, TBaseObject* found) { onObjectFound(sender, found); };
    }
    if (s.analyseSize > MaxChunkSize) {
        logf(LL_WARNING, "analyseSize %d is more than the cache hands out at once; limited to %d",
             {s.analyseSize, MaxChunkSize});
        s.analyseSize = MaxChunkSize;
    }
    logf(LL_REPORT, "analyseSize: %d", {s.analyseSize});

    if (first) fireProgressEvent(true, -1);

    scanStopWatch.start();
    if (first) statistic->clear();
    fireScanPrepared(statistic.get());
    s.speedoMeter.start();

    if (list.isEmpty()) return false;
    log(LL_INFO, "start scan: calling analysers.scanbegin");
    fireRecoveryInfoMsg(translate("analyserScanBegin"), 1);
    for (uint32_t i = 0; i < list.count(); ++i) list.get(i)->scanBegin();
    fireRecoveryInfoMsg(translate("scanning"), 1);
    log(LL_REPORT, "------------ scan started ------------");

    std::exception_ptr loopError;
    try {
        const TScanWalkCancel walk(*this);
        if (cancelPhase.taken) {
            // Cancelled before this walk began (while the volumes were mounted, or in an earlier region's walk):
            // nothing of it is walked, and its end steps list what its volume holds.
            log(LL_INFO, "fireProgressEvent: cancel");
            if (scanStoppedAtOfs < 0) scanStoppedAtOfs = std::min(ScanDiskOfs, scanDiskBytes);
            s.stopped = true;
        } else {
            for (size_t i = 0; i < spans.size() && !s.stopped; ++i) {
                const WalkSpan& span = spans[i];
                s.scanEngineStartBlock = span.startBlock;
                s.scanEngineEndBlock = span.endBlock;
                s.percentFrom = span.percentFrom;
                s.percentTo = span.percentTo;
                if (i > 0) {
                    ScanEngineBlock = static_cast<int64_t>(span.startBlock);
                    setPositionFromEngineBlock(*this, blockSize);
                    // Behind the last run only is the region's walk stopped before its end.
                    if (scanStoppedAtOfs >= 0) scanStoppedAtOfs = -1;
                }
                runBlockLoop(*this, s);
            }
            // A region that ends before the disk's end was walked only so far.
            if (!s.stopped && scanStoppedAtOfs < 0 && scanDiskBytes < blockSize * blockCount)
                scanStoppedAtOfs = scanDiskBytes;
        }
    } catch (...) {
        loopError = std::current_exception();
    }
    dataBlockView = nullptr;
    endAnalysers(*this, s);
    // The chunk may borrow the join, which ends with the scan.
    if (dataBlock && !dataBlock->owned() && s.joinEnd > 0) {
        const auto* p = static_cast<const uint8_t*>(dataBlock->memory());
        const auto* join = static_cast<const uint8_t*>(s.join.memory());
        if (p >= join && p < join + (s.joinEnd - s.joinStart)) dataBlock->free();
    }
    if (loopError) std::rethrow_exception(loopError);
    log(LL_REPORT, "--------------- scan finished -----------------");
    return s.stopped;
}

void TRecovery::skipScanToOfs(int64_t ofs) {
    TLogIndent indent;
    if (disk == nullptr || DiskBlocksPerScanEngineBlock == 0) return;
    const int64_t old = ScanDiskOfs;
    if (ofs < old) {
        logf(LL_WARNING, "skipScanToOfs: offset %d lies before the current position %d; not skipped", {ofs, old});
        return;
    }
    const int64_t blockSize = std::max(disk->getBlockSize(), 1);
    // Behind the disk's end the scan has nothing left; the position stops there, far from any overflow.
    const int64_t diskBytes = blockSize * std::max<int64_t>(disk->getBlockCount(), 0);
    if (ofs > diskBytes) ofs = std::max(diskBytes, old);
    const int64_t target = ScanEngineBlock + (ofs - old) / (blockSize * DiskBlocksPerScanEngineBlock);
    if (dataBlockOfs >= 0) {
        // While a chunk is handed out, the analysers after this one still get it at its own position (they
        // record offsets from it): the walk moves once every analyser has had it, to the furthest block asked for.
        skipToBlock = std::max(skipToBlock, target);
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "skipScanToOfs from=%d to=%d",
                 {old, (target * DiskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock) * blockSize});
        return;
    }
    ScanEngineBlock = target;
    setPositionFromEngineBlock(*this, blockSize);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "skipScanToOfs from=%d to=%d", {old, ScanDiskOfs});
}

int64_t TRecovery::dataBlockReadable() const {
    if (!dataBlock || dataBlock->memory() == nullptr) return 0;
    const int64_t own = dataBlock->getSize();
    if (dataBlockView != nullptr && dataBlock->memory() == dataBlockView) return std::max(own, dataBlockViewBytes);
    // A view of a line of the read cache (an owned chunk is no line's).
    if (disk != nullptr && !dataBlock->owned()) return std::max(own, disk->viewBytesAt(dataBlock->memory(), ScanDiskOfs));
    return own;
}

int64_t TRecovery::scanBlockToAllocBlock(TVolume* volume, int64_t scanBlock) {
    if (volume == nullptr) return scanBlock;
    const int32_t allocBlockSize = volume->getAllocBlockSize();
    if (allocBlockSize <= 0) return scanBlock;
    return scanBlock * static_cast<int64_t>(ScanEngineBlockSize) / allocBlockSize;
}

void TRecovery::onObjectFound(TAbstractAnalyser*, TBaseObject* found) {
    if (statistic) statistic->countFoundObject(found);
}

// ---------------------------------------------------------------------------------------------------------
// The quick-scan list

void TRecovery::createQuickScanList(TDisk* scanDisk, TRecordVector<TScanRange>& ranges) {
    log(LL_INFO, "creating quickscan list");
    ranges.clear();
    if (scanDisk == nullptr) return;
    scanDisk->sortPartitionList();
    const int32_t entries = scanDisk->getPartitionCount();
    for (int32_t i = 0; i < entries; ++i) {
        if (auto* p = dynamic_cast<TPartition*>(scanDisk->getPartition(i)))
            logf(LL_INFO, "partition no %2d- block %12d to %12d", {i, p->getFirstBlock(), p->getLastBlock()});
        else
            logf(LL_INFO, "partition no %2d- is not of TPartition type!", {i});
    }

    const int64_t blockSize = scanDisk->getBlockSize();
    const int64_t blockCount = scanDisk->getBlockCount();
    // Without partitions there are no gaps between them: the list stays empty and a scan covers the disk.
    if (entries == 0 || blockSize <= 0 || blockCount < 0) {
        log(LL_INFO, "creating quickscan list- done");
        return;
    }
    const int64_t window = TwoMiB / blockSize;
    auto addRange = [&](int64_t first, int64_t last) {
        ranges.push(TScanRange{first, last});
        logf(LL_INFO, "=> scanning block %d to %d", {first, last});
    };

    int64_t prevLast = -1;
    for (int32_t i = 0; i <= entries; ++i) {
        const int64_t prevEnd = prevLast;
        int64_t first;
        int64_t last;
        if (i < entries) {
            auto* p = dynamic_cast<TPartition*>(scanDisk->getPartition(i));
            if (p == nullptr) continue;
            first = p->getFirstBlock();
            last = p->getLastBlock();
        } else {
            // The end of the disk closes the last gap.
            first = blockCount;
            last = blockCount > INT64_MAX - 50 ? INT64_MAX : blockCount + 50;
        }
        prevLast = last;
        if (first >= last || first <= prevEnd) continue;
        const int64_t gap = first - prevEnd - 1;
        if (gap <= 0) continue;
        if (gap <= 2 * window) {
            logf(LL_INFO, "Small empty area exists from block %d to %d", {prevEnd + 1, first - 1});
            addRange(prevEnd + 1, prevEnd + gap);
        } else {
            logf(LL_INFO, "Wide empty area exists from block %d to %d", {prevEnd + 1, first - 1});
            addRange(prevEnd + 1, prevEnd + window);
            addRange(first - window, first - 1);
        }
    }
    log(LL_INFO, "creating quickscan list- done");
}

// ---------------------------------------------------------------------------------------------------------
// Block-offset detection

namespace {

bool bytesAre(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }

}  // namespace

void TRecovery::blockOffsetDetection(TDisk* scanDisk) {
    if (scanDisk == nullptr) return;
    logf(LL_INFO, "aDisk.physicalBlockOfs=%d", {scanDisk->getPhysicalBlockOfs()});
    TLogIndent indent;
    const uint32_t oldOfs = scanDisk->getPhysicalBlockOfs();
    TDisk* const inner = scanDisk->getFilteredDisk();
    auto setOfs = [&](uint32_t ofs) {
        scanDisk->setPhysicalBlockOfs(ofs);
        if (inner != nullptr) inner->setPhysicalBlockOfs(ofs);
    };
    setOfs(0);

    const int32_t signedBlkSize = scanDisk->getBlockSize();
    const int64_t blockCount = std::max<int64_t>(scanDisk->getBlockCount(), 0);
    const uint32_t blkSize = signedBlkSize > 0 ? static_cast<uint32_t>(signedBlkSize) : 0;
    const int64_t detectBlkCnt = std::min(std::max(blockCount / 1000, int64_t{100000}), blockCount);
    const uint32_t blocksPerBuf = blkSize > 0 ? static_cast<uint32_t>(TwoMiB / blkSize) : 0;
    const size_t bufSize = size_t{blocksPerBuf} * blkSize;
    logf(LL_INFO, "ofs detection: detectBlkCnt=%d.", {detectBlkCnt});
    logf(LL_INFO, "ofs detection: blkSize=%d, BufSize=%d", {blkSize, bufSize});

    const bool ntfs = (enabledFileSystems & (1u << fsNTFS)) != 0;
    const bool fat = (enabledFileSystems & (1u << fsFAT)) != 0;
    const bool hfs = (enabledFileSystems & (1u << fsHFS)) != 0;
    const bool ext2 = (enabledFileSystems & (1u << fsEXT2)) != 0;

    int64_t curBlock = 0;
    int32_t bestOfs = -1;
    std::vector<uint32_t> hits(blkSize, 0);
    // Each refill steps one block back; with fewer than three blocks per buffer it would never get ahead.
    if (blocksPerBuf < 3) {
        logf(LL_WARNING, "ofs detection: blocks of %d bytes are too large to examine", {blkSize});
    } else {
        std::vector<uint8_t> buffer(bufSize, 0);
        uint64_t hitSum = 0;
        uint32_t offsetsWithHits = 0;
        int64_t blocksLeft = 0;
        uint32_t blkIndex = 0;
        size_t valid = 0;
        while (curBlock < detectBlkCnt - 1 && bestOfs == -1) {
            if (blocksLeft <= 1) {
                if (curBlock > 0) curBlock -= 1;
                const int64_t n = std::min<int64_t>(blocksPerBuf, detectBlkCnt - curBlock);
                if (n <= 0) break;
                // What a failed read leaves in the buffer is examined all the same.
                scanDisk->readBlocks(static_cast<uint32_t>(n), buffer.data(), curBlock);
                blocksLeft = n;
                blkIndex = 0;
                valid = static_cast<size_t>(n) * blkSize;
            }
            const size_t blockStart = size_t{blkIndex} * blkSize;
            for (uint32_t ofs = 0; ofs < blkSize && bestOfs == -1; ++ofs) {
                const size_t pos = blockStart + ofs;
                const size_t avail = valid - pos;
                const uint8_t* p = buffer.data() + pos;
                bool isItem = false;
                if (ntfs && avail >= 4) {
                    if (bytesAre(p, "INDX", 4) || bytesAre(p, "FILE", 4)) {
                        isItem = true;
                    } else if (avail >= 512 && p[0] == 0xEB && p[1] == 0x52 && bytesAre(p + 3, "NTFS", 4) &&
                               p[510] == 0x55 && p[511] == 0xAA) {
                        logf(LL_INFO, "NTFS bootsector at scanBlk=%d, ofs=%d found. Stopping detection.", {curBlock, ofs});
                        bestOfs = static_cast<int32_t>(ofs);
                    }
                }
                if (fat && avail >= 512 && p[0] == 0xEB && p[1] == 0x58 &&
                    (bytesAre(p + 3, "MSDOS", 5) || bytesAre(p + 3, "MSWIN", 5)) && p[510] == 0x55 && p[511] == 0xAA) {
                    logf(LL_INFO, "FAT bootsector at scanBlk=%d, ofs=%d found. Stopping detection.", {curBlock, ofs});
                    bestOfs = static_cast<int32_t>(ofs);
                }
                if (hfs && avail >= 44) {
                    const uint16_t signature = Be16(p);
                    if ((signature == 0x482B || signature == 0x4858) && Be32(p + 40) % 512 == 0) {
                        logf(LL_INFO, "HFS Volume header at scanBlk=%d, ofs=%d found. Stopping detection.", {curBlock, ofs});
                        bestOfs = static_cast<int32_t>(ofs);
                    }
                }
                if (ext2 && avail >= 80 && Le16(p + 56) == 0xEF53 && Le32(p + 76) == 1) {
                    logf(LL_INFO, "EXT2/3 superblock found at scanBlk=%d, ofs=%d found. Stopping detection.", {curBlock, ofs});
                    bestOfs = static_cast<int32_t>(ofs);
                }
                if (!isItem && bestOfs == -1 && avail >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) isItem = true;
                if (!isItem) continue;

                logf(LL_INFO, "item found at scanBlk=%d. ofs=%d", {curBlock, ofs});
                if (hits[ofs] == 0) ++offsetsWithHits;
                ++hits[ofs];
                ++hitSum;
                if (curBlock > detectBlkCnt / 3) {
                    // The average of the other offsets that have hits, or 1 when none has.
                    const uint32_t others = offsetsWithHits - 1;
                    const uint64_t average = others > 0 ? (hitSum - hits[ofs]) / others : 1;
                    if (average > 0 && hits[ofs] >= 2 * average) {
                        bestOfs = static_cast<int32_t>(ofs);
                        logf(LL_INFO, "Bestofs=%d. HitsAtBlockOfs[Bestofs]=%d, AverageHits=%d. Breaking.",
                             {bestOfs, hits[ofs], average});
                    }
                }
            }
            // The detection stops at the block where the offset was chosen.
            if (bestOfs != -1) break;
            cancelled = !fireProgressEvent(false, -1);
            if (cancelled) break;
            curBlock += 1;
            blkIndex += 1;
            blocksLeft = std::max<int64_t>(blocksLeft - 1, 0);
        }
    }

    logf(LL_REPORT, "Block offset detection result: stopped at scanBlk=%d. Bestofs=%d will be used for the main scan.",
         {curBlock, bestOfs});
    if (bestOfs >= 0) {
        setOfs(static_cast<uint32_t>(bestOfs));
    } else {
        logf(LL_INFO, "using old physicalofs=%d for the main scan.", {oldOfs});
        setOfs(oldOfs);
    }
    log(LL_INFO, "ofs hits statistics:");
    for (uint32_t o = 0; o < blkSize; ++o)
        if (hits[o] > 0) logf(LL_INFO, "Offset=%d, hits=%d", {o, hits[o]});
}
