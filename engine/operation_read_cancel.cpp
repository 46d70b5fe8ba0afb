/*
 * Answers the disk layer's cancel questions and progress reports for one operation by firing the
 * facade's progress event. It fires at most every 250 ms, except right after a failed read, which
 * always asks. It also sets the facade's cancel phase for a scan and its walks. TScanReadCancel
 * marks the whole scan as finishing. A TScanWalkCancel nested in it clears finishing and installs
 * its own check as walkReadCancel until it ends, then restores both.
 */
#include "engine/operation_read_cancel.h"

#include <algorithm>

#include "engine/recovery.h"

bool TOperationReadCancel::readCancelRequested(bool afterFailure, uint64_t done, uint64_t total) {
    if (owner_.stopRequested()) return true;
    if (asked_ && !afterFailure) {
        sinceAsked_.stop();
        // Only a repeat without a failure is held back; a read that has just failed always reaches
        // the listener.
        if (sinceAsked_.getElapsedMicroSeconds() < AskEveryMicroSeconds) return false;
    }
    double percent = owner_.lastProgressPercent();
    if (span_ > 0 && total > 0)
        percent = from_ + span_ * static_cast<double>(done) / static_cast<double>(total);
    const bool goOn = owner_.fireProgressEvent(true, percent);
    asked_ = true;
    sinceAsked_.start();
    // A cancel that stops careful reading alone leaves the progress going on (fireProgressEvent).
    return !goOn || ReadsCancelled();
}

void TOperationReadCancel::readProgress(uint64_t done, uint64_t total) {
    // A span of 0 has nothing new to tell; a request that reads fast tells nothing of its own.
    if (span_ <= 0 || total == 0 || owner_.stopRequested()) return;
    sinceRequest_.stop();
    if (sinceRequest_.getElapsedMicroSeconds() < AskEveryMicroSeconds) return;
    if (asked_) {
        sinceAsked_.stop();
        if (sinceAsked_.getElapsedMicroSeconds() < AskEveryMicroSeconds) return;
    }
    const double share = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
    const bool goOn = owner_.fireProgressEvent(true, from_ + span_ * share);
    asked_ = true;
    sinceAsked_.start();
    if (!goOn) NoteReadCancel();
}

void TOperationReadCancel::readingFailingArea(bool on) { owner_.setPassingUnreadableArea(on); }

bool TOperationReadCancel::carefulReadsOnly() const {
    // Once the facade's stop is requested, the answer is false, so a cancel then stops all reads
    // and not the careful ones alone.
    return owner_.cancelPhase.finishing && !owner_.stopRequested();
}

TScanReadCancel::TScanReadCancel(TRecovery& owner) : owner_(owner), check_(owner), scope_(check_) {
    owner_.cancelPhase = {.scan = true, .finishing = true};
}

TScanReadCancel::~TScanReadCancel() { owner_.cancelPhase = {}; }

TScanWalkCancel::TScanWalkCancel(TRecovery& owner)
    : owner_(owner), check_(owner), scope_(check_), previous_(owner.walkReadCancel) {
    owner_.cancelPhase.finishing = false;
    owner_.walkReadCancel = &check_;
}

TScanWalkCancel::~TScanWalkCancel() {
    // Restoring the check that was there before lets walks nest.
    owner_.walkReadCancel = previous_;
    owner_.cancelPhase.finishing = true;
    // The listener most likely still answers the cancel that ended the walk.
    owner_.cancelPhase.held = owner_.cancelPhase.taken;
}
