#pragma once
// How a save, an image creation or a disk wipe ended, with a message for the user. The operation leaves its
// result in the facade before its end event; the front end reads it there (TRecovery::getOperationResult).

#include <string>

enum class TOperationOutcome {
    // Everything was done: every item saved whole, every block copied or wiped. (Saved files that hold blocks
    // the disk could not read, as zeros, count as saved; the message names them.)
    Completed,
    // The user (or the end of the program) stopped the operation before it was done.
    Cancelled,
    // The operation could not do all of its work: refused, an error ended it, or items were not saved whole.
    Failed,
    // A save stopped because its destination was full and no room was made: the file being written then is cut,
    // the items after it are not saved. Nobody cancelled it.
    DestinationFull,
    // The medium stopped answering (it may have been removed): an image holds what was copied before. Nobody
    // cancelled it.
    MediumGone,
    // No block of the medium could be read, however long it was asked: an image creation made no file (a file of
    // that name stays as it was).
    Unreadable,
};

struct TOperationResult {
    TOperationOutcome outcome = TOperationOutcome::Completed;
    std::string message;
};

// "Completed", "Cancelled", "Failed", "DestinationFull", "MediumGone", "Unreadable".
const char* OperationOutcomeName(TOperationOutcome outcome);
