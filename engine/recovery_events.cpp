// The facade's event routines: how operations and analysers reach the listener.
//
// Hand-over rule: when the facade has a worker, a call goes through the worker's synchronised call of the
// same event (run on the main thread, the worker waiting); otherwise the listener is called in the calling
// thread. Without a listener every event is dropped and the defaults apply. Listener exceptions are not
// caught here: they reach the operation like its own.

#include <mutex>

#include "disk/read_cancel.h"
#include "engine/recovery.h"
#include "engine/recovery_events.h"
#include "engine/recovery_thread.h"
#include "foundation/logger.h"

bool TRecovery::stopRequested() const {
    TRecoveryThread* self = TRecoveryThread::current();
    return self && self->owner() == this && self->terminated();
}

bool TRecovery::fireProgressEvent(bool force, double percent) {
    // The stop request of this facade's worker, or a cancel that a read of this thread was told (or that a scan
    // noted for its reads, unless they go on in bulk): the operation stops at this progress check, whatever the
    // throttle says.
    if (stopRequested() || (ReadsCancelled() && !ReadsGoOnInBulk())) return false;

    progressStopWatch.stop();
    if (!force && progressStopWatch.getElapsedSeconds() < 2) {
        // Not handed over, but the latest: what a forced event that repeats the progress (the reads of a failing
        // area, TOperationReadCancel) shows.
        lastProgressPercent_ = percent;
        return true;
    }
    IRecoveryEventListener* l = listener.load();
    if (!l) return true;

    bool result;
    if (TRecoveryThread* worker = getActiveRecoveryThread())
        result = worker->syncProgress(percent);
    else
        result = l->onProgress(percent);
    lastProgressPercent_ = percent;
    progressStopWatch.start();
    if (result) {
        cancelPhase.held = false;
        return true;
    }
    if (!cancelPhase.scan) return false;
    // The cancel taken already, still pressed.
    if (cancelPhase.held) return true;
    if (cancelPhase.finishing && !cancelPhase.taken) {
        cancelPhase.taken = cancelPhase.held = true;
        return true;
    }
    cancelPhase.taken = true;
    // The listener need say it only once: the phase's reads and later progress events keep it. While a scan
    // finishes, such a cancel stops its careful reading alone, and the end goes on.
    NoteReadCancel();
    return cancelPhase.finishing;
}

void TRecovery::fireRecoveryItemFound(TVolumeItem* item) {
    IRecoveryEventListener* l = listener.load();
    if (!l) return;
    if (TRecoveryThread* worker = getActiveRecoveryThread())
        worker->syncItemFound(item);
    else
        l->onItemFound(item);
}

int32_t TRecovery::fireRecoveryQuestion(const std::string& text) {
    if (getOption(AutoOverwriteFiles)) return 1;
    int32_t remembered = lastAnswer.load();
    if (remembered == 4) return 1;
    if (remembered == 5) return 2;

    int32_t answer = 1;
    if (IRecoveryEventListener* l = listener.load()) {
        if (TRecoveryThread* worker = getActiveRecoveryThread())
            answer = worker->syncQuestion(text);
        else
            answer = l->onQuestion(text);
    }
    lastAnswer.store(answer);
    if (answer == 4) return 1;
    if (answer == 5) return 2;
    return answer;
}

void TRecovery::fireRecoveryStatusLine(const std::string& text, bool wait) {
    IRecoveryEventListener* l = listener.load();
    if (!l) return;
    if (TRecoveryThread* worker = getActiveRecoveryThread()) {
        if (wait)
            worker->syncStatusLine(text);
        else
            worker->postStatusLine(text);
    } else {
        l->onStatusLine(text);
    }
}

void TRecovery::flushStatusLine(bool force) {
    TRecoveryThread* worker = getActiveRecoveryThread();
    if (worker != nullptr && TRecoveryThread::current() == worker) worker->flushStatusLine(force);
}

void TRecovery::fireDiskListChanged() {
    IRecoveryEventListener* l = listener.load();
    if (!l) return;
    if (TRecoveryThread* worker = getActiveRecoveryThread())
        worker->syncDiskListChanged();
    else
        l->diskListChanged();
}

void TRecovery::fireRecoveryThreadFinishedEvent(TRecoveryThread*) {
    log(LL_INFO, "fireRecoveryThreadFinishedEvent");
    // The worker withdraws its keep-awake request even without a listener; there is no direct call. The
    // facade may be gone when this returns (its destructor may run inside the end event): nothing of it is
    // touched afterwards.
    if (TRecoveryThread* worker = getActiveRecoveryThread()) worker->RecoveryThreadFinished();
}

void TRecovery::fireRecoveryInfoMsg(const std::string& text, int32_t kind) {
    log(LL_INFO, "fireRecoveryInfoMsg");
    IRecoveryEventListener* l = listener.load();
    if (!l) return;
    if (TRecoveryThread* worker = getActiveRecoveryThread())
        worker->syncInfoMsg(text, kind);
    else
        l->onRecoveryInfoMsg(text, kind);
}

int32_t TRecovery::fireRecoveryDiskFull(const std::string& text, int64_t size) {
    log(LL_INFO, "fireRecoveryDiskFull");
    IRecoveryEventListener* l = listener.load();
    if (!l) return 1;
    if (TRecoveryThread* worker = getActiveRecoveryThread()) return worker->syncDiskFull(text, size);
    return l->onRecoveryDiskFull(text, size);
}

void TRecovery::fireScanPrepared(TRecoveryStatistic* scanStatistic) {
    IRecoveryEventListener* l = listener.load();
    if (!l) return;
    if (TRecoveryThread* worker = getActiveRecoveryThread())
        worker->syncScanPrepared(scanStatistic);
    else
        l->onScanPrepared(scanStatistic);
}
