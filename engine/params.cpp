/*
 * The constructors pass each kind's class name to the base object and hand the lent buffers
 * through. Reset works in layers: each kind first calls the general reset, then clears its own
 * counters and lists.
 */
#include "engine/params.h"

// The parameter objects do not log their creation.
TGeneralParams::TGeneralParams(uint64_t options, const char* className)
    : TBaseObject(className, NoCreationLine{}), options(options) {}

void TGeneralParams::reset() {
    // Clearing the cancel flag lets the same object run another pass after a cancel.
    cancelOperation = false;
    currentItem = nullptr;
    text.clear();
    TotalBytesProcessed = 0;
    itemsProcessed = 0;
}

TScanParams::TScanParams(uint64_t options) : TGeneralParams(options, "TScanParams") {}

TCalcOverAllSizeParams::TCalcOverAllSizeParams(uint64_t options)
    : TGeneralParams(options, "TCalcOverAllSizeParams") {}

void TCalcOverAllSizeParams::reset() {
    TGeneralParams::reset();
    overAllSize = 0;
    overAllCount = 0;
    overAllFolderCount = 0;
    errorCount = 0;
}

TSaveParams::TSaveParams(uint8_t* buffer, uint32_t bufferSize, uint64_t options)
    : TGeneralParams(options, "TSaveParams"), buffer(buffer), bufferSize(bufferSize) {}

void TSaveParams::reset() {
    TGeneralParams::reset();
    errorCount = 0;
    failedFiles.clear();
    damagedCount = 0;
    damagedFiles.clear();
    damagedPaths.clear();
    damagedItems.clear();
    renamedCount = 0;
    renamedItems.clear();
    unreadableBytes = 0;
    keepsHolesByFolder.clear();
    savedFolders.clear();
    itemStates.clear();
    // The full-destination state and the cut file are cleared too, so a new pass does not report
    // the last one's cut.
    destinationFull = false;
    cutFile.clear();
    cutBytes = 0;
    cutSize = 0;
}

TWipeParams::TWipeParams(uint8_t* buffer, uint32_t bufferSize, uint64_t options)
    : TGeneralParams(options, "TWipeParams"),
      buffer(buffer),
      bufferSize(bufferSize),
      wipeBuf(new uint8_t[DefaultWipeBufSize]()) {}

void TWipeParams::reset() {
    TGeneralParams::reset();
    wipeText.clear();
}
