#include "engine/recovery_statistic.h"

#include "foundation/logger.h"

void TRecoveryStatistic::clear() {
    TotalFilesFound = 0;
    TotalFoldersFound = 0;
    TotalVolumesFound = 0;
    TotalDisksFound = 0;
    TotalBytesFound = 0;
}

void TRecoveryStatistic::dump() const {
    logf(LL_INFO, "TotalFilesFound=%d", {TotalFilesFound});
    logf(LL_INFO, "TotalFoldersFound=%d", {TotalFoldersFound});
    logf(LL_INFO, "TotalVolumesFound=%d", {TotalVolumesFound});
    logf(LL_INFO, "TotalDisksFound=%d", {TotalDisksFound});
    logf(LL_INFO, "TotalBytesFound=%d", {TotalBytesFound});
}
