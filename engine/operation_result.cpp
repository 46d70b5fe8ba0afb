#include "engine/operation_result.h"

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
    return "Failed";
}
