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

// What kind of error a failed write into the operation's destination met (an image creation's file): the user is
// told what to do about it, which differs by kind.
enum class TWriteErrorKind {
    // No write failed.
    None,
    // The destination's volume has no room left, or the user's quota there is used up (ENOSPC, EDQUOT): room has to
    // be made there, or another place chosen.
    NoRoom,
    // The file has reached the largest size that the destination's file system (or the process's file-size limit)
    // allows (EFBIG): only another file system takes it.
    FileTooLarge,
    // Any other error of the system's: its own text says what.
    Other,
};

struct TOperationResult {
    TOperationOutcome outcome = TOperationOutcome::Completed;
    // The engine's own words, for the log; the front end words its boxes from the fields below where they say more.
    std::string message;
    // The failed write that ended the operation, with the system's error number (errno; 0 when no write failed).
    TWriteErrorKind writeError = TWriteErrorKind::None;
    int writeErrno = 0;
};

// The kind of a failed write's error number: None for 0, NoRoom for ENOSPC and EDQUOT, FileTooLarge for EFBIG,
// Other for every other number.
TWriteErrorKind WriteErrorKindOf(int errnoValue);

// "Completed", "Cancelled", "Failed", "DestinationFull", "MediumGone", "Unreadable".
const char* OperationOutcomeName(TOperationOutcome outcome);
