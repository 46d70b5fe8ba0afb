#pragma once
// TRawAnalyser: the signature carver. It takes part in a scan like a file-system analyser, but looks at the
// first bytes of every block the scan visits for the header of a file of one of the formats its stream
// analysers know. A detected file stays pending until the next accepted detection or the end of the scan;
// then its end is settled (the analyser's findEnd) and it becomes a carved item (TRawVolumeItem) under
// folders named after its MIME type.
//
// It owns the stream analysers (registered in the order of the carver's list, raw_analyser_registry.h; the
// index of an analyser is its id), the MIME table, the user's choice of MIME types and the signature matcher
// that proposes candidate analysers from the first 600 bytes of a block (from the bytes there are, at the
// disk's end). One carver belongs to each engine facade and lives as long as it; the front end sets its
// filter between scans, and scanBegin, scan and scanEnd run in the scan's worker thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carving/byte_set.h"
#include "carving/mime_types.h"
#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"
#include "engine/raw_analyser_base.h"
#include "foundation/stopwatch.h"

class TComfortDataStream;
class TDataBlock;
class TDiskDataStream;

class TRawAnalyser : public TRawAnalyserBase {
public:
    // The bytes at a block's start that the signature matcher sees.
    static constexpr int32_t kMatchSize = 600;

    // Registers the stream analysers of the carver's list (the text analyser only under the engine option
    // EnableTextAnalyser), builds the matcher and makes every MIME type active.
    explicit TRawAnalyser(TRecovery* recovery);
    ~TRawAnalyser() override;

    // Registers the analyser under the id (its index; the ids of a carver ascend): its signatures go into the
    // matcher, its MIME entries into the MIME table.
    void addStreamAnalyser(uint8_t id, std::unique_ptr<TStreamAnalyser> analyser);
    // Logs every analyser's description.
    void dumpStreamAnalysers();

    // The active MIME types := those whose name the wildcard expression matches. A malformed expression
    // raises WildcardException and changes nothing.
    void setMimeFilter(const std::string& filter) override;
    // add: appends every matching type's id (also when present); otherwise removes one occurrence of each.
    void addRemoveMimesMask(const std::string& filter, bool add);
    // Every registered type active, every analyser active.
    void resetMimeFilter();
    // activeAnalysers := the analysers that produce at least one active MIME type.
    void buildActiveAnalyserSet();

    void scanBegin() override;
    // One scan-engine block at the engine's ScanDiskOfs.
    void scan() override;
    void scanEnd() override;
    // The analysed volume's allocation block size, at least the 600 bytes the matcher looks at: the scan
    // reads that much at every block, and the carver matches on the scan's chunk without a read of its own.
    int32_t getPreferredAnalyseSize() override;
    // Used blocks are of no interest to the carver.
    bool canSkipAllocationBlock(bool isUsed, int64_t allocBlockNo) override { (void)allocBlockNo; return isUsed; }

    // ---- Inspection

    TStreamAnalyser* analyser(uint8_t id) const { return id < analysers_.size() ? analysers_[id].get() : nullptr; }
    size_t analyserSlots() const { return analysers_.size(); }
    TMimeTypes& mimeTypes() { return mimeTypes_; }
    const std::vector<uint16_t>& activeMimeIds() const { return activeMimeIds_; }
    const TByteSet& activeAnalysers() const { return activeAnalysers_; }
    const TSigMatcher& sigMatcher() const { return sigMatcher_; }
    TStreamAnalyser* mpegAnalyser() const { return mpegAnalyser_; }
    // The pending file of the running scan, or null.
    const TAnalyseResult* lastResult() const { return lastResult_.get(); }

    // Blocks of the last scan without and with a candidate.
    int64_t noSigMatchCount = 0;
    int64_t SigMatchCount = 0;
    // The bulk analyser's external signature file; nothing in the system sets one.
    std::string extSignatureFile;

private:
    // Tries one candidate at the block; true when it made the block's detection.
    bool tryStreamAnalyser(TStreamAnalyser* analyser, size_t slot);
    // The candidates of a block at ofs with fewer than kMatchSize bytes left on the disk: the signatures that
    // lie inside the bytes there are.
    void matchAtDiskEnd(int64_t ofs, TByteSet& candidates);
    // Settles the end of the pending file (stopBlock: the block before which it ends when its end is open)
    // and turns it into a carved item. nextHeader: the disk offset of the file header at which the scan
    // completes the file (-1 at the scan's end); unscannedFrom: the first byte of the disk that the scan does
    // not walk over, because its range or a cancel ends it there (-1 when it reaches the disk's end). The
    // analyser's end search may cross neither that header nor, past the last byte scanned, a disk block at
    // which a file header the carver knows begins, except inside the bytes that its walk over the file's own
    // structure stepped over (an embedded thumbnail): an end behind such a header is undone, and the file ends
    // where it was preset. A file completed where the scan stopped before the disk's end whose end was preset
    // there and not found elsewhere is marked as ending where the search stopped (endNotSearched).
    void completeLastResult(int64_t blockSize, int64_t stopBlock, int64_t nextHeader, int64_t unscannedFrom);
    // The disk offset of the first disk block from first to last (offsets), outside the spans the file's walk
    // stepped over, at which a registered analyser identifies a file header; -1 when none does.
    int64_t firstHeaderBlock(int64_t first, int64_t last, int64_t blockSize, const TAnalyseResult& file);
    // Makes the carved item of a completed result and files it below the scan's root; endNotSearched: the file
    // ends where the search stopped, its own end lying behind.
    void createItem(const TAnalyseResult& result, bool endNotSearched = false);
    bool isMimeActive(const std::string& mime) const;
    // The number of active analysers with an id below the given one (the candidate's slot in the call
    // statistics).
    size_t activeSlotOf(uint8_t id) const;

    TStopWatch stopwatch_;
    std::unique_ptr<TDiskDataStream> diskStream_;
    std::unique_ptr<TComfortDataStream> stream_;
    // The view of the block's first bytes that the matcher reads.
    std::unique_ptr<TDataBlock> matchData_;
    std::unique_ptr<TAnalyseResult> curResult_;
    std::unique_ptr<TAnalyseResult> lastResult_;
    // Accumulated identify time (microseconds) and calls, one entry per active analyser in id order.
    std::vector<int64_t> callTimes_;
    std::vector<int64_t> callCounts_;
    std::vector<std::unique_ptr<TStreamAnalyser>> analysers_;
    TMimeTypes mimeTypes_;
    std::vector<uint16_t> activeMimeIds_;
    TByteSet activeAnalysers_;
    TStreamAnalyser* mpegAnalyser_ = nullptr;
    TSigMatcher sigMatcher_{kMatchSize};
    // The scan's disk size in bytes and the largest carved size (for the bound of a skip).
    int64_t diskSize_ = 0;
};

// Makes TRawAnalyser the carver that every engine facade created from now on builds; returns the creator it
// replaced. RegisterEngineKinds (fs/kinds.h) calls it.
TRawAnalyserCreator RegisterRawAnalyser();
