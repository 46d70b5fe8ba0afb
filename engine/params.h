#pragma once
// Operation parameters: every engine operation gets one. A parameter object carries the facade's option set,
// the operation's settings, the running state of one pass (cancel flag, current item, counters, a text for
// status lines and questions) and the callbacks through which the operation reports progress, asks whether
// to cancel, sends status lines and announces finished items.
//
// Rule for callers: call a callback only when it is set; after every progress call look at cancelOperation
// and stop when it is set.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/base_object.h"

class TVolumeItem;
class TGeneralParams;

// The sender is the object on whose behalf the operation works (the item being saved, for example).
using TParamsEvent = std::function<void(TBaseObject* sender, TGeneralParams* params)>;
using TParamsQuery = std::function<bool(TBaseObject* sender, TGeneralParams* params)>;
using TParamsAnswer = std::function<int32_t(TBaseObject* sender, TGeneralParams* params)>;

class TGeneralParams : public TBaseObject {
public:
    explicit TGeneralParams(uint64_t options, const char* className = "TGeneralParams");

    // Clears the state of one pass; the callbacks, the options and the kind's settings stay.
    virtual void reset();

    // The operation is to stop (set by the cancel callback, by the progress callback or by the operation).
    std::atomic<bool> cancelOperation{false};
    TParamsEvent onProgress;
    TParamsQuery onCheckCancel;
    TParamsEvent onStatusLine;
    TParamsEvent onItemDone;
    // Copy of the facade's option set.
    uint64_t options = 0;
    // The item being processed (borrowed), or null.
    TVolumeItem* currentItem = nullptr;
    // Text of the current step: the status line, the question, the path of the item being wiped.
    std::string text;
    uint64_t TotalBytesProcessed = 0;
    uint64_t itemsProcessed = 0;
};

class TScanParams : public TGeneralParams {
public:
    explicit TScanParams(uint64_t options);

    // 0: skip blocks that the mounted volume uses unless an analyser asks for them; 1: read every block;
    // 2: skip only in deleted-file scans.
    int32_t usedBlockMode = 1;
    int64_t MaxLostFileSize = 2147483647;
    int64_t MinLostFileSize = 0;
    // When the start is below the end, the scan covers only that part of the disk, in percent.
    uint8_t scanRangeStartPercent = 0;
    uint8_t scanRangeEndPercent = 0;
    // Bytes per transfer of image creation.
    uint32_t ScanBurstSize = 8388608;
};

class TCalcOverAllSizeParams : public TGeneralParams {
public:
    explicit TCalcOverAllSizeParams(uint64_t options);
    void reset() override;

    bool recursive = true;
    uint64_t overAllSize = 0;
    uint64_t overAllCount = 0;
    uint64_t overAllFolderCount = 0;
    // Folders that were not measured (too deep, or their items raised an exception).
    int32_t errorCount = 0;
};

// How an item of a save that did not land whole ended.
enum class TItemSaveState : uint8_t {
    // Its file holds only part of it: written short, read short, cut, or doubted by its reader.
    notWhole,
    // No file holds it: not created, refused, or not reached because the save stopped before it.
    notSaved,
};

class TSaveParams : public TGeneralParams {
public:
    // The buffer is lent, not owned.
    TSaveParams(uint8_t* buffer, uint32_t bufferSize, uint64_t options);
    void reset() override;

    std::string destPath;
    uint8_t* buffer;
    uint32_t bufferSize;
    // At most this many paths are kept in failedFiles (errorCount goes on counting).
    static constexpr size_t MaxFailedFiles = 1000;

    // Items that were not saved whole: not created, written short, read short, cut off, or their save
    // raised an exception.
    int32_t errorCount = 0;
    // "<path> (<reason>)" of the first of them, the path native.
    std::vector<std::string> failedFiles;
    // Files saved whole whose bytes include blocks that could not be read and were saved as zeros.
    int32_t damagedCount = 0;
    // "<path> (<n> bytes unreadable)" of the first of them, the path native (as the log and the windows show
    // paths).
    std::vector<std::string> damagedFiles;
    // The native paths of the same files, for a window that names them in its own words.
    std::vector<std::string> damagedPaths;
    // The items of all of them, for a window that marks them.
    std::unordered_set<const TVolumeItem*> damagedItems;
    // Files and folders saved under another name than their own: their names held characters that the names
    // saved may not hold (SafeSaveName), or a file of that name was there and AutoRenameFiles took a free one.
    struct TRenamed {
        std::string savedPath;  // native
        std::string ownName;
    };
    // Their count, and the first of them (at most MaxFailedFiles).
    int32_t renamedCount = 0;
    std::vector<TRenamed> renamedItems;
    // Bytes saved as zeros in place of unreadable blocks, over all files.
    int64_t unreadableBytes = 0;
    // The folders this save made or saved into (their paths as built), each with the item saved there: another
    // folder whose saved name is the same takes a free numbered name instead.
    std::map<std::string, const TVolumeItem*> savedFolders;
    // Whether each destination folder of this save keeps holes, as the file layer found out once for it.
    std::map<std::string, bool> keepsHolesByFolder;
    // Every item of the save that did not land whole, and how (for a window that marks them; the items of a
    // folder that was not reached are not listed one by one). Items saved whole, and files the user chose to
    // skip, are not listed.
    std::unordered_map<const TVolumeItem*, TItemSaveState> itemStates;
    // The destination filled up and the save stopped there, by a reason of its own (not a cancel; the loops stop
    // on cancelOperation, which is set too). The file being written then: its native path, the bytes it holds
    // and its size.
    bool destinationFull = false;
    std::string cutFile;
    int64_t cutBytes = 0;
    int64_t cutSize = 0;
    TParamsAnswer onDiskFull;
    TParamsAnswer onQuestion;
};

class TWipeParams : public TGeneralParams {
public:
    static constexpr uint32_t DefaultWipeBufSize = 262140;

    // The buffer is lent, not owned; the wipe buffer is allocated here and owned.
    TWipeParams(uint8_t* buffer, uint32_t bufferSize, uint64_t options);
    void reset() override;

    bool wipeFlag = false;
    int32_t wipeValue = 0;
    std::string wipeText;
    int32_t wipeMode = 2;
    uint8_t* buffer;
    uint32_t bufferSize;
    // Result of the last item wipe; 0 means wiped.
    int32_t wipeError = 0;
    std::unique_ptr<uint8_t[]> wipeBuf;
    uint32_t wipeBufSize = DefaultWipeBufSize;
    // Bytes per write of the disk wipe.
    uint32_t wipeBufferSize = 1048576;
};
