/*
 * Keeps the counters of what one scan found. clear resets them, countFoundObject raises one
 * counter per reported object by its runtime class, and dump writes each counter to the log.
 */
#include "engine/recovery_statistic.h"

#include "disk/disk.h"
#include "engine/found_record.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/logger.h"

void TRecoveryStatistic::clear() {
    TotalFilesFound = 0;
    TotalFoldersFound = 0;
    TotalVolumesFound = 0;
    TotalDisksFound = 0;
    TotalBytesFound = 0;
}

bool TRecoveryStatistic::countFoundObject(const TBaseObject* found) {
    if (found == nullptr) return false;
    bool counted = true;
    // The class checks run in this order, so an object that matches several classes counts once,
    // under the first match.
    if (auto* item = dynamic_cast<const TVolumeItem*>(found)) {
        // A container item counts as a folder, and any other item counts as a file.
        if (item->isContainer())
            ++TotalFoldersFound;
        else
            ++TotalFilesFound;
    } else if (dynamic_cast<const TDisk*>(found) != nullptr) {
        ++TotalDisksFound;
    } else if (dynamic_cast<const TVolume*>(found) != nullptr) {
        ++TotalVolumesFound;
    } else if (dynamic_cast<const TFoundFolderRecord*>(found) != nullptr) {
        ++TotalFoldersFound;
    } else if (dynamic_cast<const TFoundFileRecord*>(found) != nullptr) {
        ++TotalFilesFound;
    } else {
        // An object of any other class, like null, leaves every counter unchanged and yields
        // false.
        counted = false;
    }
    return counted;
}

void TRecoveryStatistic::dump() const {
    logf(LL_INFO, "TotalFilesFound=%d", {TotalFilesFound});
    logf(LL_INFO, "TotalFoldersFound=%d", {TotalFoldersFound});
    logf(LL_INFO, "TotalVolumesFound=%d", {TotalVolumesFound});
    logf(LL_INFO, "TotalDisksFound=%d", {TotalDisksFound});
    logf(LL_INFO, "TotalBytesFound=%d", {TotalBytesFound});
}
