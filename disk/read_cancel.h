#pragma once
// The cancel of the operation that reads a disk, as the disk layer sees it. A failing medium answers a failed
// read only after a long wait (a card takes seconds for each), and the careful pass over a failing request reads
// it again block by block: without a word from the operation, a cancel would wait for all of them. So the
// operation (a backup, a scan, a save) hands its worker thread a check while it runs (TScopedReadCancelCheck),
// and the reads of that thread ask it between the reads of a failing request and of careful reading; a healthy
// disk read in bulk never asks.
//
// Once the check answers "cancel", every read of that thread stops before the device is asked again and reports
// failure, and ReadsCancelled tells the callers that the failure was the cancel: the blocks it left untried are
// neither marked bad nor delivered as zeros (TDisk::stoppedAt tells where they begin; what the request read before
// them is in the caller's buffer), but for a copy of a whole medium, which delivers every block it read before the
// cancel, and the runs skipped among them as zeros recorded as untried. The answer holds until the scope ends. A
// check may let a cancel stop careful reading alone (carefulReadsOnly): the reads then go on in bulk, each request
// asked of the device once, and a request that fails fails at once, as a cancelled one does.
//
// Two more words an operation may give the reads of its thread, for a scope:
// - bulk reads (TScopedBulkReads): the reads go on in bulk as after such a cancel, whatever the check says; for a
//   reader that must not wait on a failing area and stops at the first block it cannot have (the carver's look
//   for the end of its file behind where a cancelled walk stopped);
// - copy reads (TScopedCopyReads): a copy of the whole medium (a backup) reads every block it can: only the blocks
//   that fail become zeros, and those left untried inside a solid bad area (TDisk::readBlocks);
// - passing reads (TScopedPassingReads): a search that looks at every block once (the raw search) passes a failing
//   area in the growing steps of the first pass alone and comes back for the blocks skipped from their far end (and
//   from their near end where the far end read): the rest of what it skipped is delivered as zeros and recorded as
//   passed, which no passing read asks for again (careful reading and a copy try it).
//
// A request that the device reads in several pieces (commands of a size the device takes, windows of a stream read
// ahead) tells the check how far it has come after each piece (readProgress), so that an operation's progress moves
// within a long transfer of a slow medium. Only the request of the thread's outermost disk counts: a request read
// inside it (a filter's inner disk) counts for it. Nothing is asked: the request reads as it would.
//
// The disk tells the check when the thread's reads begin failing and when they succeed again (readingFailingArea), so
// that an operation can say while an unreadable area is being passed: on at the first read that fails; off once a
// request reads with no failing read (a request whose every block the record holds reads nothing and tells nothing),
// or once reads have gone on for about 3 s (the operation's wall clock) with none failing. Between the failing
// requests of one area it stays on. The thread's state outlives a check installed inside another (the new check hears
// that it is on, and the one before it hears how it stands at the end); when the outermost check's scope ends, its
// reads are over: it hears off.

#include <cstdint>

class TReadCancelCheck {
public:
    virtual ~TReadCancelCheck() = default;
    // Asked before a read of a failing request or of careful reading. afterFailure: the read before it failed;
    // done of total: the blocks of the disk's current request behind it (progress within the request). True:
    // the operation is cancelled, nothing more is to be read.
    virtual bool readCancelRequested(bool afterFailure, uint64_t done, uint64_t total) = 0;
    // Whether a cancel stops careful reading alone (see the top).
    virtual bool carefulReadsOnly() const { return false; }
    // The thread's reads began failing (on), or succeed again or are over (off); see the top.
    virtual void readingFailingArea(bool) {}
    // The disk's current request has read done of its total blocks (see the top).
    virtual void readProgress(uint64_t /*done*/, uint64_t /*total*/) {}
};

// Installs the check for the calling thread for the scope's life (the one before it comes back afterwards).
class TScopedReadCancelCheck {
public:
    explicit TScopedReadCancelCheck(TReadCancelCheck& check);
    ~TScopedReadCancelCheck();
    TScopedReadCancelCheck(const TScopedReadCancelCheck&) = delete;
    TScopedReadCancelCheck& operator=(const TScopedReadCancelCheck&) = delete;

private:
    TReadCancelCheck* previousCheck_;
    bool previousCancelled_;
    bool failingAtStart_;
};

// Asks the calling thread's check (false without one); true from the first "cancel" on.
bool AskReadCancel(bool afterFailure, uint64_t done, uint64_t total);
// A cancel the operation learned otherwise (the listener's answer to a progress event): from now on the reads of
// the calling thread stop as if its check had answered "cancel". Nothing happens without a check.
void NoteReadCancel();
// Whether the calling thread's reads were cancelled.
bool ReadsCancelled();
// Whether the calling thread has a check to ask (an operation reads), so that a cancel can end its reads.
bool ReadsCanBeCancelled();
// Whether the calling thread's reads go on in bulk: cancelled, and going on all the same, or in a scope of bulk
// reads (see the top).
bool ReadsGoOnInBulk();

// The calling thread's reads go on in bulk for the scope's life (the state before comes back afterwards).
class TScopedBulkReads {
public:
    TScopedBulkReads();
    ~TScopedBulkReads();
    TScopedBulkReads(const TScopedBulkReads&) = delete;
    TScopedBulkReads& operator=(const TScopedBulkReads&) = delete;

private:
    bool previous_;
};

// The calling thread's reads copy a whole medium for the scope's life (see the top).
class TScopedCopyReads {
public:
    TScopedCopyReads();
    ~TScopedCopyReads();
    TScopedCopyReads(const TScopedCopyReads&) = delete;
    TScopedCopyReads& operator=(const TScopedCopyReads&) = delete;

private:
    bool previous_;
};

// Whether the calling thread's reads copy a whole medium.
bool ReadsCopyAMedium();

// The calling thread's reads pass failing areas (on) or read them carefully (off) for the scope's life (see the top;
// the state before comes back afterwards).
class TScopedPassingReads {
public:
    explicit TScopedPassingReads(bool on = true);
    ~TScopedPassingReads();
    TScopedPassingReads(const TScopedPassingReads&) = delete;
    TScopedPassingReads& operator=(const TScopedPassingReads&) = delete;

private:
    bool previous_;
};

// Whether the calling thread's reads pass failing areas.
bool ReadsPassFailingAreas();
// Whether they only pass them: passing reads that copy no medium. The blocks passing reads left untried are known
// to these reads alone; careful reading and a copy try them (disk/disk.h).
bool ReadsOnlyPass();

// A read of the calling thread's disks failed, or read (see the top): the thread's check hears when its reads begin
// failing and when they succeed again.
void NoteFailingRead();
void NoteGoodRead();

// The request of the calling thread's outermost disk, for the scope's life (TDisk::readBlocks; one inside it counts for
// it): the pieces its device reads deliver (NoteBytesRead) tell the check how far it has come.
class TRequestProgress {
public:
    TRequestProgress(uint64_t blocks, uint64_t blockSize);
    ~TRequestProgress();
    TRequestProgress(const TRequestProgress&) = delete;
    TRequestProgress& operator=(const TRequestProgress&) = delete;

    // The request reads its blocks [done, done + blocks) in one read now.
    void reading(uint64_t done, uint64_t blocks);

private:
    bool outermost_;
};

// A device read of the calling thread delivered bytes more of the read under way (TRequestProgress::reading).
void NoteBytesRead(uint64_t bytes);

// One request of the calling thread's reads, for the scope's life: at its end, a request that read and had no failing
// read tells the check that reads succeed again. Requests within it (a filter's inner disk) count for it.
class TReadRequestWatch {
public:
    TReadRequestWatch();
    ~TReadRequestWatch();
    TReadRequestWatch(const TReadRequestWatch&) = delete;
    TReadRequestWatch& operator=(const TReadRequestWatch&) = delete;

private:
    uint64_t failingBefore_;
    uint64_t goodBefore_;
};
