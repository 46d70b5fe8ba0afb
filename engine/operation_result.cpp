/*
 * Gives each outcome a fixed name for the log and sorts a failed write's errno into the kinds the
 * user is told about.
 */
#include "engine/operation_result.h"

#include <cerrno>

const char* OperationOutcomeName(TOperationOutcome outcome) {
    switch (outcome) {
        case TOperationOutcome::Completed:
            return "Completed";
        case TOperationOutcome::Cancelled:
            return "Cancelled";
        case TOperationOutcome::Failed:
            return "Failed";
        case TOperationOutcome::DestinationFull:
            return "DestinationFull";
        case TOperationOutcome::MediumGone:
            return "MediumGone";
        case TOperationOutcome::Unreadable:
            return "Unreadable";
    }
    // A value outside the enumerators, as a cast could make, is named Failed.
    return "Failed";
}

TWriteErrorKind WriteErrorKindOf(int errnoValue) {
    switch (errnoValue) {
        case 0:
            return TWriteErrorKind::None;
        case ENOSPC:
        case EDQUOT:
            // A full volume and a used-up quota both ask for room to be made, so they share a
            // kind.
            return TWriteErrorKind::NoRoom;
        case EFBIG:
            return TWriteErrorKind::FileTooLarge;
        default:
            return TWriteErrorKind::Other;
    }
}
