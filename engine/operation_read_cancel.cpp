#include "engine/operation_read_cancel.h"

#include "engine/recovery.h"

bool TOperationReadCancel::readCancelRequested(bool afterFailure, uint64_t done, uint64_t total) {
    if (owner_.stopRequested()) return true;
    if (asked_ && !afterFailure) {
        sinceAsked_.stop();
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

void TOperationReadCancel::readingFailingArea(bool on) { owner_.setPassingUnreadableArea(on); }

bool TOperationReadCancel::carefulReadsOnly() const {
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
    owner_.walkReadCancel = previous_;
    owner_.cancelPhase.finishing = true;
    // The listener most likely still answers the cancel that ended the walk.
    owner_.cancelPhase.held = owner_.cancelPhase.taken;
}
