#include "disk/read_cancel.h"

namespace {

struct ThreadCancel {
    TReadCancelCheck* check = nullptr;
    bool cancelled = false;
    bool bulk = false;
    bool copy = false;
    bool passing = false;
};

thread_local ThreadCancel current;

}  // namespace

TScopedReadCancelCheck::TScopedReadCancelCheck(TReadCancelCheck& check)
    : previousCheck_(current.check), previousCancelled_(current.cancelled) {
    current.check = &check;
    current.cancelled = false;
}

TScopedReadCancelCheck::~TScopedReadCancelCheck() {
    current.check = previousCheck_;
    current.cancelled = previousCancelled_;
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

void NoteFailingArea(bool on) {
    if (current.check != nullptr) current.check->readingFailingArea(on);
}
