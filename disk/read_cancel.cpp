#include "disk/read_cancel.h"

#include <algorithm>

#include "platform/clock.h"

namespace {

// Reads that go on this long with none failing end the failing area, within a request that is still reading.
constexpr int64_t kGoodAgainAfterMs = 3000;

struct ThreadCancel {
    TReadCancelCheck* check = nullptr;
    bool cancelled = false;
    bool bulk = false;
    bool copy = false;
    bool passing = false;
    // The check heard that the reads are failing, and has not heard since that they succeed again.
    bool failing = false;
    // The reads of the thread that failed and that read, so far.
    uint64_t failingReads = 0;
    uint64_t goodReads = 0;
    // When the first read since the last failing one read (-1: none yet).
    int64_t goodSinceMs = -1;
    // The request of the outermost disk (TRequestProgress): requests open, its blocks and block size, and the read
    // under way in it: the blocks before it, its blocks, and the bytes its pieces delivered so far.
    struct Request {
        int depth = 0;
        uint64_t total = 0;
        uint64_t blockSize = 0;
        uint64_t done = 0;
        uint64_t blocks = 0;
        uint64_t bytes = 0;
    } request;
};

thread_local ThreadCancel current;

void TellFailing(bool on) {
    current.failing = on;
    if (current.check != nullptr) current.check->readingFailingArea(on);
}

}  // namespace

TScopedReadCancelCheck::TScopedReadCancelCheck(TReadCancelCheck& check)
    : previousCheck_(current.check), previousCancelled_(current.cancelled), failingAtStart_(current.failing) {
    current.check = &check;
    current.cancelled = false;
    if (current.failing) check.readingFailingArea(true);
}

TScopedReadCancelCheck::~TScopedReadCancelCheck() {
    TReadCancelCheck* const ending = current.check;
    current.check = previousCheck_;
    current.cancelled = previousCancelled_;
    if (previousCheck_ == nullptr) {
        // The operation's reads are over.
        if (current.failing) ending->readingFailingArea(false);
        current.failing = false;
        current.goodSinceMs = -1;
    } else if (current.failing != failingAtStart_) {
        previousCheck_->readingFailingArea(current.failing);
    }
}

bool AskReadCancel(bool afterFailure, uint64_t done, uint64_t total) {
    if (current.cancelled) return true;
    if (current.check == nullptr) return false;
    current.cancelled = current.check->readCancelRequested(afterFailure, done, total);
    return current.cancelled;
}

void NoteReadCancel() {
    if (current.check != nullptr) current.cancelled = true;
}

bool ReadsCancelled() { return current.cancelled; }

bool ReadsCanBeCancelled() { return current.check != nullptr; }

bool ReadsGoOnInBulk() {
    return current.bulk || (current.cancelled && current.check != nullptr && current.check->carefulReadsOnly());
}

TScopedBulkReads::TScopedBulkReads() : previous_(current.bulk) { current.bulk = true; }

TScopedBulkReads::~TScopedBulkReads() { current.bulk = previous_; }

TScopedCopyReads::TScopedCopyReads() : previous_(current.copy) { current.copy = true; }

TScopedCopyReads::~TScopedCopyReads() { current.copy = previous_; }

bool ReadsCopyAMedium() { return current.copy; }

TScopedPassingReads::TScopedPassingReads(bool on) : previous_(current.passing) { current.passing = on; }

TScopedPassingReads::~TScopedPassingReads() { current.passing = previous_; }

bool ReadsPassFailingAreas() { return current.passing; }

bool ReadsOnlyPass() { return current.passing && !current.copy; }

void NoteFailingRead() {
    ++current.failingReads;
    current.goodSinceMs = -1;
    // Reads without a check (no operation) tell nobody, and leave nothing for a check installed later.
    if (!current.failing && current.check != nullptr) TellFailing(true);
}

void NoteGoodRead() {
    ++current.goodReads;
    if (!current.failing) return;
    const int64_t now = WallClock().utcMillis();
    // A clock set back starts the span again.
    if (current.goodSinceMs < 0 || now < current.goodSinceMs)
        current.goodSinceMs = now;
    else if (now - current.goodSinceMs >= kGoodAgainAfterMs)
        TellFailing(false);
}

TReadRequestWatch::TReadRequestWatch() : failingBefore_(current.failingReads), goodBefore_(current.goodReads) {}

TReadRequestWatch::~TReadRequestWatch() {
    if (current.failing && current.failingReads == failingBefore_ && current.goodReads != goodBefore_)
        TellFailing(false);
}

TRequestProgress::TRequestProgress(uint64_t blocks, uint64_t blockSize) : outermost_(current.request.depth == 0) {
    ++current.request.depth;
    if (!outermost_) return;
    current.request.total = blocks;
    current.request.blockSize = blockSize;
    reading(0, 0);
}

TRequestProgress::~TRequestProgress() { --current.request.depth; }

void TRequestProgress::reading(uint64_t done, uint64_t blocks) {
    if (!outermost_) return;
    current.request.done = done;
    current.request.blocks = blocks;
    current.request.bytes = 0;
}

void NoteBytesRead(uint64_t bytes) {
    ThreadCancel::Request& r = current.request;
    if (r.depth == 0 || r.blockSize == 0 || current.check == nullptr || current.cancelled) return;
    r.bytes += bytes;
    current.check->readProgress(r.done + std::min(r.bytes / r.blockSize, r.blocks), r.total);
}
