#pragma once
// TOperationReadCancel: what an operation of the facade (a backup, a scan, a save) answers when the disk layer
// asks, between the reads of a failing request, whether it was cancelled (disk/read_cancel.h). The operation
// creates one and installs it for its thread (TScopedReadCancelCheck) for as long as it reads.
//
// The answer is the facade's stop request, or the listener's: the progress event is handed to the listener after
// every failed read (each of which may have taken seconds) and otherwise at most every 250 ms, so that a cancel
// acts before the next failing read, and the progress moves while a request is read block by block. Once the
// answer was "cancel" the facade's progress events answer it too (TRecovery::fireProgressEvent). From the first read
// that fails until reads succeed again, the facade says so (TRecovery::passingUnreadableArea). A request that reads
// well but slowly (its pieces come seconds apart) hands the listener its progress too, once it has read for 250 ms and
// then at most every 250 ms, without asking its reads to stop; a cancel answered then is noted for the thread's reads
// (NoteReadCancel), and the operation stops at its next check.

#include <cstdint>

#include "disk/read_cancel.h"
#include "foundation/stopwatch.h"

class TRecovery;

class TOperationReadCancel : public TReadCancelCheck {
public:
    explicit TOperationReadCancel(TRecovery& owner) : owner_(owner) {}

    // The operation's progress while the disk reads its current request: from percent when the request begins,
    // up to from + span when it ends. A span of 0 (a scan, a save) repeats the last progress reported.
    void setRequestProgress(double from, double span) {
        from_ = from;
        span_ = span;
        sinceRequest_.start();
    }
    bool readCancelRequested(bool afterFailure, uint64_t done, uint64_t total) override;
    void readProgress(uint64_t done, uint64_t total) override;
    void readingFailingArea(bool on) override;
    // While a scan finishes (TScanReadCancel), a cancel stops careful reading alone; the stop request stops it all.
    bool carefulReadsOnly() const override;

private:
    static constexpr int64_t AskEveryMicroSeconds = 250000;

    TRecovery& owner_;
    double from_ = -1;
    double span_ = 0;
    TStopWatch sinceAsked_;
    TStopWatch sinceRequest_;
    bool asked_ = false;
};

// A scan's cancel (TRecovery::cancelPhase), for the scan's life: its check is installed for the thread, and the scan
// is finishing except in its walks. The preparation (the volumes in use mounted) and the end steps (every analyser's
// end, the dumps) read what lists the volumes' files: a first cancel refuses none of their reads, however far the walk
// got. It keeps the walk from starting, or ends it, and is held while the listener keeps answering it. A cancel given
// after the listener let go of it (a second Cancel) stops their careful reading: each request is asked of the device
// once, in bulk, and one that fails fails at once; the analysers go on. The facade's stop request stops their reads.
// Blocks known to be bad are never asked for again either way.
class TScanReadCancel {
public:
    explicit TScanReadCancel(TRecovery& owner);
    ~TScanReadCancel();
    TScanReadCancel(const TScanReadCancel&) = delete;
    TScanReadCancel& operator=(const TScanReadCancel&) = delete;

private:
    TRecovery& owner_;
    TOperationReadCancel check_;
    TScopedReadCancelCheck scope_;
};

// A walk of a scan (the block-offset detection, the walk over the blocks), for the scope's life: the first cancel
// stops it, and its reads of a failing area stop before the device is asked again. Its reads are cancelled under a
// state of their own, which ends with it; a cancel given in it is held once it ends. Its check is the facade's
// walkReadCancel meanwhile.
class TScanWalkCancel {
public:
    explicit TScanWalkCancel(TRecovery& owner);
    ~TScanWalkCancel();
    TScanWalkCancel(const TScanWalkCancel&) = delete;
    TScanWalkCancel& operator=(const TScanWalkCancel&) = delete;

private:
    TRecovery& owner_;
    TOperationReadCancel check_;
    TScopedReadCancelCheck scope_;
    TOperationReadCancel* previous_;
};
