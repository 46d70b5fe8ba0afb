#include "engine/item_save.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>

#include "disk/disk.h"
#include "engine/options.h"
#include "engine/params.h"
#include "engine/save_files.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "platform/native_file.h"

namespace {

// Why an item did not land whole (the text behind its path in failedFiles).
constexpr const char* FolderNotCreated = "the folder could not be created";
constexpr const char* FolderTooDeep = "the folder lies too deep; it and its contents were not saved";
constexpr const char* OutsideDestination = "the path would leave the destination folder; not saved";
constexpr const char* FileNotCreated = "the file could not be created";
constexpr const char* NoFreeName = "no free name was found";
constexpr const char* BadSize = "the item reports a negative size; not saved";
constexpr const char* WrittenShort = "written short: the destination refused the rest";
constexpr const char* ReadShort = "written short: the data could not be read whole";
constexpr const char* CancelledShort = "written short: the save was cancelled";
constexpr const char* DestinationFull = "written short: the destination is full; the save stopped here";
constexpr const char* HoleEndNotWritten =
    "written up to its last data: the destination keeps no holes, and the zeros of the rest would not fit its free "
    "space";
constexpr const char* HolesDoNotFit =
    "written up to its first hole: the destination keeps no holes, and the zeros up to its last data would not fit "
    "its free space";
constexpr const char* SizeCut = "its recorded size passes its data; saved up to the data it has";
constexpr const char* EndsAtDataInUse =
    "its data ends where a volume in use holds the next byte: the rest was overwritten; saved up to there";
constexpr const char* Overwritten = "another file holds its first byte now: it was overwritten, nothing of it is left";
constexpr const char* LayoutGuessed =
    "its layout was guessed (its chain is gone): the saved bytes may hold other files' bytes";
constexpr const char* CompressedDataDamaged =
    "parts of its compressed data do not expand to its bytes (their clusters were used again): those parts are not "
    "the file's";
constexpr const char* EndNotSearched =
    "its end lies in the part of the medium the search did not reach: saved up to where the search stopped";
constexpr const char* SharedWithVolumeInUse =
    "another volume in use gives some of its blocks to a file too: the saved bytes may be that file's";
constexpr const char* DamagedEntry =
    "its directory entry is damaged (its checksum fails): its name, size or place may be wrong, and so may the saved "
    "bytes";

// The words for what the item's reader learned about its data; nullptr for none.
const char* ShortfallReason(TVolumeItem::TDataShortfall shortfall) {
    switch (shortfall) {
        case TVolumeItem::TDataShortfall::endsAtDataInUse: return EndsAtDataInUse;
        case TVolumeItem::TDataShortfall::overwritten: return Overwritten;
        case TVolumeItem::TDataShortfall::layoutGuessed: return LayoutGuessed;
        case TVolumeItem::TDataShortfall::compressedDataDamaged: return CompressedDataDamaged;
        case TVolumeItem::TDataShortfall::endNotSearched: return EndNotSearched;
        case TVolumeItem::TDataShortfall::sharedWithVolumeInUse: return SharedWithVolumeInUse;
        case TVolumeItem::TDataShortfall::damagedEntry: return DamagedEntry;
        case TVolumeItem::TDataShortfall::none: break;
    }
    return nullptr;
}
constexpr const char* RaisedException = "the save raised an exception";

// A file saved whole, some of whose bytes could not be read and are zeros.
void recordDamage(TVolumeItem* item, TSaveParams* params, const std::string& path, int64_t unreadable) {
    const std::string native = NativePath(path);
    item->logf(LL_ERROR, "%s holds %d bytes that could not be read; they were saved as zeros", {native, unreadable});
    ++params->damagedCount;
    params->damagedItems.insert(item);
    params->unreadableBytes += unreadable;
    if (params->damagedFiles.size() < TSaveParams::MaxFailedFiles) {
        params->damagedFiles.push_back(Format("%s (%d bytes unreadable)", {native, unreadable}));
        params->damagedPaths.push_back(native);
    }
}

// A file or folder saved under another name than its own (savedName, the last part of path).
void recordRename(TVolumeItem* item, TSaveParams* params, const std::string& path, const std::string& savedName) {
    if (savedName == item->name) return;
    const std::string native = NativePath(path);
    item->logf(LL_WARNING, "%s is saved under another name than its own, \"%s\"", {native, item->name});
    ++params->renamedCount;
    if (params->renamedItems.size() < TSaveParams::MaxFailedFiles) params->renamedItems.push_back({native, item->name});
}

// The disk the item's bytes come from, whose count of bytes handed out as zeros tells what a read could not
// read (nullptr when the item has none).
TDisk* sourceDisk(TVolumeItem* item) {
    return item->volume != nullptr ? item->volume->disk : nullptr;
}

void recordFailure(TSaveParams* params, TVolumeItem* item, const std::string& path, const char* reason,
                   TItemSaveState state) {
    ++params->errorCount;
    if (params->failedFiles.size() < TSaveParams::MaxFailedFiles)
        params->failedFiles.push_back(NativePath(path) + " (" + reason + ")");
    if (item != nullptr) params->itemStates[item] = state;
}

// An item that the save did not reach because it stopped before it (a cancel, a full destination).
void recordNotReached(TSaveParams* params, TVolumeItem* item) {
    if (item != nullptr) params->itemStates.emplace(item, TItemSaveState::notSaved);
}

// The progress step after every chunk and every child: a cancel once set stays set.
void progressStep(TVolumeItem* item, TSaveParams* params) {
    if (params->cancelOperation) return;
    if (params->onCheckCancel && params->onCheckCancel(item, params)) params->cancelOperation = true;
    if (params->onProgress) params->onProgress(item, params);
}

// The delimiter that the destination folder uses.
char delimiterOf(const std::string& folder) {
    return IncludeTrailingPathDelimiter(folder).back();
}

std::string withDelimiter(const std::string& path, char delimiter) {
    if (path.empty() || IsPathDelimiter(path.back())) return path;
    return path + delimiter;
}

// The name with the number n (none where n < 0) before its extension (its last "." on; a name that is nothing but
// an extension has none), the part before the number cut at a character of its UTF-8 so that the whole takes at
// most limit bytes; empty where nothing of that part stays.
std::string NameWithin(const std::string& name, int64_t n, size_t limit) {
    std::string ext = ExtractFileExt(name);
    if (ext.size() == name.size() || ext.size() >= limit / 2) ext.clear();
    const std::string number = n >= 0 ? std::to_string(n) : std::string();
    std::string base = name.substr(0, name.size() - ext.size());
    if (base.size() + number.size() + ext.size() > limit) {
        if (number.size() + ext.size() >= limit) return std::string();
        size_t keep = limit - number.size() - ext.size();
        // Not inside a character: its later bytes are 10xxxxxx.
        while (keep > 0 && (static_cast<uint8_t>(base[keep]) & 0xC0) == 0x80) --keep;
        if (keep == 0) return std::string();
        base.resize(keep);
    }
    return base + number + ext;
}

// Whether anything of that name is in the way at the path: a file, a folder, or a link, also one that leads nowhere.
bool NameTaken(const std::string& path) {
    TSaveFileLayer& files = SaveFileLayer();
    NativeFileInfo info;
    return files.fileExists(path) || files.directoryExists(path) || NativeGetInfo(LongPathName(path), info, false);
}

// The name in the folder (a path that ends with a delimiter) that nothing there takes: name with the first number
// from 0 on (NameWithin), within limit bytes; empty when there is none.
std::string FreeNumberedName(const std::string& folder, const std::string& name, size_t limit) {
    for (int64_t n = 0; n <= INT32_MAX; ++n) {
        const std::string candidate = NameWithin(name, n, limit);
        if (candidate.empty()) break;
        if (!NameTaken(folder + candidate)) return candidate;
    }
    return std::string();
}

// Whether the destination refused the last file or folder made because a name in its path is too long.
bool NameTooLong() {
    return errno == ENAMETOOLONG;
}

// A file handle that is closed on every way out.
class OpenFile {
  public:
    explicit OpenFile(THandle handle) : handle_(handle) {}
    ~OpenFile() { close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    THandle handle() const { return handle_; }
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) SaveFileLayer().closeFile(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

  private:
    THandle handle_;
};

// The free-space check after a write error: 1 there is room for the item (keep what was written), 2 try
// again (the user made room or chose another folder), 0 cancel the save. A destination that reports no size
// (total and free 0, as fusefat does for FAT32) shows no room, so any failed write there asks the disk-full
// question, whatever error its driver gives for a full volume (fusefat gives "not permitted").
int32_t checkDiskFull(TVolumeItem* item, TSaveParams* params) {
    uint64_t total = 0;
    uint64_t free = 0;
    SaveFileLayer().diskFreeSpace(params->destPath, total, free);
    int64_t size = item->getItemSize();
    if (static_cast<int64_t>(free) >= size) return 1;
    item->logf(LL_INFO, "Not enough space: itemSize=%d MB; freeSpace=%d MB; totalSpace=%d MB",
               {size >> 20, free / 1048576, total / 1048576});
    int32_t answer = params->onDiskFull ? params->onDiskFull(item, params) : 1;
    return answer == 0 ? 2 : 0;
}

// What writing one file's data came to.
struct TCopyResult {
    // Bytes of the item passed: written, or passed over as holes.
    int64_t offset = 0;
    // The answer of the last read and of the last write.
    int32_t n = 0;
    int64_t lastWritten = 0;
    // Bytes that the source disk handed out as zeros because it could not read them.
    int64_t unreadable = 0;
    // A write, or a pass over a hole, failed.
    bool writeError = false;
    // The copy stopped at a hole that runs to the end: the destination keeps no holes, and the zeros of the whole
    // rest would not fit its free space, while those up to the last data did.
    bool holeEndDropped = false;
    // The copy stopped at a hole because, written as zeros, the holes up to the last data would not fit the
    // destination's free space.
    bool holesDoNotFit = false;
    // The destination refused the file's length after a hole at its end.
    bool lengthRefused = false;
};

// Where the item's last data ends, from offset on (offset when only holes follow); size when the item cannot
// tell.
int64_t lastDataEnd(TVolumeItem* item, int64_t offset, int64_t size) {
    int64_t end = offset;
    while (offset < size) {
        int64_t length = size - offset;
        const bool hole = item->getHoleAt(offset, size - offset, length);
        if (length <= 0 || length > size - offset) return size;
        offset += length;
        if (!hole) end = offset;
    }
    return end;
}

// Whether the destination folder of the save keeps holes: asked of the file layer once per folder and save.
bool destinationKeepsHoles(TVolumeItem* item, TSaveParams* params) {
    auto found = params->keepsHolesByFolder.find(params->destPath);
    if (found != params->keepsHolesByFolder.end()) return found->second;
    const bool keeps = SaveFileLayer().keepsHoles(params->destPath);
    item->logf(LL_INFO, "the destination %s %s", {NativePath(params->destPath),
                                                   std::string(keeps ? "keeps holes" : "keeps no holes")});
    params->keepsHolesByFolder.emplace(params->destPath, keeps);
    return keeps;
}

// Copies the item's size bytes into the open file in chunks of the parameters' buffer, with the progress step
// after each; every byte a read gives is written, also when the read gives fewer than asked. Holes that the item
// names are passed over where the destination keeps holes (asked at the first one). Where it keeps none they
// are written as zeros, as long as the whole rest of the file fits the destination's free space (asked at the
// first hole), so that the file keeps its size. Where it does not fit, the file ends at its last data when that
// much fits, else at that first hole, rather than fill the destination with zeros. A destination that reports
// no size is written to as one with room: a write that fails there for room goes to the disk-full question.
TCopyResult copyData(TVolumeItem* item, TSaveParams* params, THandle handle, const std::string& fullPath,
                     int64_t size) {
    TSaveFileLayer& files = SaveFileLayer();
    TDisk* source = sourceDisk(item);
    TCopyResult r;
    int keepsHoles = -1;
    bool fitChecked = false;
    bool endsInHole = false;
    // Where the copy ends: size, or the file's last data where the zeros of the rest would not fit.
    int64_t end = size;
    auto write = [&](int64_t n) {
        r.lastWritten = files.writeFile(handle, params->buffer, n);
        r.writeError = r.lastWritten < n;
        return !r.writeError;
    };
    for (;;) {
        const int64_t remaining = size - r.offset;
        int64_t span = remaining;
        bool hole = false;
        if (remaining > 0) {
            int64_t length = remaining;
            hole = item->getHoleAt(r.offset, remaining, length);
            if (length > 0 && length <= remaining)
                span = length;
            else
                hole = false;
        }
        if (hole && keepsHoles < 0) keepsHoles = destinationKeepsHoles(item, params) ? 1 : 0;
        if (hole && keepsHoles == 1) {
            if (!files.skipBytes(handle, span)) {
                r.writeError = true;
                r.lastWritten = 0;
                break;
            }
            endsInHole = true;
            r.offset += span;
            params->TotalBytesProcessed += static_cast<uint64_t>(span);
            progressStep(item, params);
            if (r.offset == size || params->cancelOperation) break;
            continue;
        }
        if (hole && !fitChecked) {
            fitChecked = true;
            uint64_t total = 0;
            uint64_t free = 0;
            files.diskFreeSpace(params->destPath, total, free);
            if (total > 0 && static_cast<uint64_t>(remaining) > free) {
                const int64_t needed = lastDataEnd(item, r.offset, size) - r.offset;
                if (static_cast<uint64_t>(needed) > free) {
                    item->logf(LL_ERROR,
                               "%s: the destination keeps no holes, and the %d bytes up to the file's last data "
                               "do not fit its %d free bytes; the file ends at its first hole, at %d",
                               {NativePath(fullPath), needed, free, r.offset});
                    r.holesDoNotFit = true;
                    break;
                }
                end = r.offset + needed;
            }
        }
        if (hole && r.offset >= end) {
            item->logf(LL_INFO,
                       "%s ends in a hole of %d bytes whose zeros would not fit the destination, which keeps no "
                       "holes; the file ends at %d",
                       {NativePath(fullPath), span, r.offset});
            r.holeEndDropped = true;
            break;
        }
        const int32_t chunk = span < static_cast<int64_t>(params->bufferSize) ? static_cast<int32_t>(span)
                                                                              : static_cast<int32_t>(params->bufferSize);
        if (hole) {
            // A hole the destination cannot keep: its zeros are written, nothing is read.
            std::fill(params->buffer, params->buffer + chunk, uint8_t{0});
            if (!write(chunk)) break;
            endsInHole = false;
            r.offset += chunk;
            params->TotalBytesProcessed += static_cast<uint64_t>(chunk);
            progressStep(item, params);
            if (r.offset == size || params->cancelOperation) break;
            continue;
        }
        const int64_t unreadableBefore = source != nullptr ? source->getUnreadableBytes() : 0;
        r.n = item->readFileAt(params->buffer, chunk, r.offset);
        if (source != nullptr && r.n > 0)
            r.unreadable += std::min<int64_t>(source->getUnreadableBytes() - unreadableBefore, r.n);
        if (r.n > chunk) {
            // More than the buffer holds: none of it can be trusted.
            item->logf(LL_ERROR, "readFileAt answered %d bytes for a request of %d", {r.n, chunk});
            r.n = -1;
        }
        if (r.n > 0) {
            // Fewer bytes than asked are written all the same; the next read starts behind them.
            if (!write(r.n)) break;
            endsInHole = false;
            r.offset += r.n;
            params->TotalBytesProcessed += static_cast<uint64_t>(r.n);
        }
        progressStep(item, params);
        if (r.n <= 0 || r.offset == size || params->cancelOperation) break;
    }
    // A hole passed over at the end gives the file its length.
    if (endsInHole && !r.writeError && !files.endFileHere(handle)) {
        item->logf(LL_ERROR, "%s: the destination refused the length %d", {NativePath(fullPath), r.offset});
        r.lengthRefused = true;
    }
    return r;
}

// Creates the folder when it is missing; false (after an ERROR line) when that fails.
bool ensureFolder(TVolumeItem* item, const std::string& folder) {
    TSaveFileLayer& files = SaveFileLayer();
    if (files.directoryExists(folder)) return true;
    item->logf(LL_INFO, "creating dir: %s", {NativePath(folder)});
    if (files.forceDirectories(folder)) return true;
    item->logf(LL_ERROR, "error creating dir: %s", {NativePath(folder)});
    return false;
}

// Step 4 of saveItem: a file. fullPath and params->text are set; fileName is the name in fullPath.
bool saveFile(TVolumeItem* item, TSaveParams* params, const std::string& subPath, std::string fileName,
              std::string& fullPath) {
    TSaveFileLayer& files = SaveFileLayer();
    // The name cut shorter each time the destination answers that it is too long (at most a saved name's room), and
    // the name that numbers make free names of.
    size_t limit = MaxSaveNameBytes;
    const std::string ownName = fileName;
    auto outside = [&] {
        if (PathLiesBelow(params->destPath, fullPath)) return false;
        item->logf(LL_ERROR, "%s lies outside the destination folder %s; not saved",
                   {NativePath(fullPath), NativePath(params->destPath)});
        recordFailure(params, item, fullPath, OutsideDestination, TItemSaveState::notSaved);
        return true;
    };
    for (;;) {
        if (outside()) return false;
        item->logf(LL_INFO, "file: %s", {NativePath(fullPath)});
        if (params->onStatusLine) params->onStatusLine(item, params);

        // A folder of that name is as much in the way as a file.
        if (files.fileExists(fullPath) || files.directoryExists(fullPath)) {
            bool autoRename = (params->options & AutoRenameFiles) != 0;
            item->logf(LL_DEBUG, "file exists; AutoRenameFiles=%d, AutoOverwriteFiles=%d",
                       {autoRename ? 1 : 0, (params->options & AutoOverwriteFiles) != 0 ? 1 : 0});
            if (autoRename) {
                const std::string folder = fullPath.substr(0, fullPath.size() - fileName.size());
                const std::string free = FreeNumberedName(folder, ownName, limit);
                if (free.empty()) {
                    item->logf(LL_ERROR, "no free name for %s", {NativePath(fullPath)});
                    recordFailure(params, item, fullPath, NoFreeName, TItemSaveState::notSaved);
                    ++params->itemsProcessed;
                    return !params->cancelOperation;
                }
                fileName = free;
                fullPath = folder + fileName;
                params->text = fullPath;
                item->logf(LL_DEBUG, "file auto-renamed to %s", {NativePath(fullPath)});
            } else {
                int32_t answer = params->onQuestion ? params->onQuestion(item, params) : 1;
                if (answer == 3) {
                    item->log(LL_DEBUG, "overwrite- canceled by user");
                    params->cancelOperation = true;
                    recordNotReached(params, item);
                    return false;
                }
                if (answer == 2) {
                    item->log(LL_DEBUG, "file skipped by user");
                    return true;
                }
                item->log(LL_DEBUG, "Overwrite confirmed");
            }
        }
        // The final name, renamed or not.
        if (outside()) return false;

        const int64_t size = item->getItemSize();
        item->logf(LL_DEBUG, "Saving now, file size=%d", {size});
        if (size < 0) {
            item->logf(LL_ERROR, "the item reports the size %d; %s is not saved", {size, NativePath(fullPath)});
            recordFailure(params, item, fullPath, BadSize, TItemSaveState::notSaved);
            ++params->itemsProcessed;
            return !params->cancelOperation;
        }

        bool allowed = item->PreSave(fullPath);
        item->logf(LL_DEBUG, "PreSave result: %d (1=save main data allowed)", {allowed ? 1 : 0});
        bool created = false;
        TCopyResult copy;
        if (allowed) {
            OpenFile file(files.createFile(fullPath));
            if (!file.isOpen() && NameTooLong() && fileName.size() > 1) {
                // Again under a shorter name (made free again where that one is taken).
                limit = std::min(limit, fileName.size() - 1);
                const std::string shorter = NameWithin(ownName, -1, limit);
                if (!shorter.empty()) {
                    item->logf(LL_INFO, "the destination finds the name of %s too long; it is cut to %d bytes",
                               {NativePath(fullPath), static_cast<int64_t>(limit)});
                    fullPath = fullPath.substr(0, fullPath.size() - fileName.size()) + shorter;
                    fileName = shorter;
                    params->text = fullPath;
                    continue;
                }
            }
            if (!file.isOpen()) {
                item->logf(LL_ERROR, "Error creating file %s. Wrong path/filename or diskfull.", {NativePath(fullPath)});
                recordFailure(params, item, fullPath, FileNotCreated, TItemSaveState::notSaved);
            } else {
                created = true;
                item->logf(LL_DEBUG, "TotalBytesProcessed=%d; item size=%d",
                           {params->TotalBytesProcessed, size});
                copy = copyData(item, params, file.handle(), fullPath, size);
                item->log(LL_DEBUG, "Closing file");
                file.close();
            }
        } else {
            copy.offset = size;
            params->TotalBytesProcessed += static_cast<uint64_t>(size);
            progressStep(item, params);
        }
        const int64_t remaining = size - copy.offset;
        const int64_t offset = copy.offset;
        const int64_t unreadable = copy.unreadable;
        const char* shortfall = created || !allowed ? ShortfallReason(item->getDataShortfall()) : nullptr;
        ++params->itemsProcessed;

        if (copy.writeError) {
            int32_t dfRes = checkDiskFull(item, params);
            item->logf(
                LL_ERROR,
                "Write error occured saving file %s. Ofs=%d/%d. bytesRead=%d, byteswritten=%d. DiskFull "
                "checking: dfRes=%d",
                {NativePath(fullPath), offset, size, copy.n, copy.lastWritten, dfRes});
            if (dfRes == 2) {
                // Again under the same name, in the folder the listener left in destPath: the partial file
                // goes first, and so do the counts of this attempt.
                if (!files.deleteFile(fullPath))
                    item->logf(LL_WARNING, "could not delete the partial file %s", {NativePath(fullPath)});
                params->TotalBytesProcessed -= static_cast<uint64_t>(offset);
                --params->itemsProcessed;
                std::string folder = IncludeTrailingPathDelimiter(params->destPath) + subPath;
                if (!ensureFolder(item, folder)) {
                    recordFailure(params, item, folder + fileName, FolderNotCreated, TItemSaveState::notSaved);
                    return false;
                }
                fullPath = folder + fileName;
                params->text = fullPath;
                continue;
            }
            if (dfRes == 1) {
                if (unreadable > 0) recordDamage(item, params, fullPath, unreadable);
                recordFailure(params, item, fullPath, WrittenShort, TItemSaveState::notWhole);
            } else {
                // Nobody cancelled: the destination has no room for the file, and none was made. The save stops
                // with this file cut, for a reason of its own.
                // What the file holds, as the destination tells: a write that failed may have taken some of its
                // bytes all the same.
                int64_t held = files.fileSize(fullPath);
                if (held < 0) held = offset + std::max<int64_t>(copy.lastWritten, 0);
                item->logf(LL_INFO, "DoCheckDiskFull: the destination is full; the save stops at %s (%d of %d bytes)",
                           {NativePath(fullPath), held, size});
                params->destinationFull = true;
                params->cutFile = NativePath(fullPath);
                params->cutBytes = held;
                params->cutSize = size;
                params->cancelOperation = true;
                recordFailure(params, item, fullPath, DestinationFull, TItemSaveState::notWhole);
                return false;
            }
        } else if (copy.lengthRefused) {
            recordFailure(params, item, fullPath, WrittenShort, TItemSaveState::notWhole);
        } else if (created && remaining > 0) {
            if (unreadable > 0) recordDamage(item, params, fullPath, unreadable);
            const char* reason = ReadShort;
            if (params->cancelOperation) {
                reason = CancelledShort;
            } else if (copy.holeEndDropped) {
                reason = HoleEndNotWritten;
            } else if (copy.holesDoNotFit) {
                reason = HolesDoNotFit;
            } else if (shortfall != nullptr) {
                item->logf(LL_WARNING, "%s is not whole: %s; %d of %d bytes were saved",
                           {NativePath(fullPath), std::string(shortfall), offset, size});
                reason = shortfall;
            } else {
                item->logf(LL_ERROR, "Read error saving file %s: %d of %d bytes could be read",
                           {NativePath(fullPath), offset, size});
            }
            recordFailure(params, item, fullPath, reason, TItemSaveState::notWhole);
        } else if (shortfall != nullptr) {
            item->logf(LL_WARNING, "%s is not whole: %s", {NativePath(fullPath), std::string(shortfall)});
            recordFailure(params, item, fullPath, shortfall, TItemSaveState::notWhole);
        } else if ((created || !allowed) && item->isSizeCut()) {
            item->logf(LL_ERROR, "%s: the size its record gives passes its data; %d bytes were saved",
                       {NativePath(fullPath), size});
            recordFailure(params, item, fullPath, SizeCut, TItemSaveState::notWhole);
        }

        if (created && remaining == 0 && unreadable > 0) recordDamage(item, params, fullPath, unreadable);
        if (created || !allowed) recordRename(item, params, fullPath, fileName);
        if (!params->cancelOperation && remaining == 0 && !copy.lengthRefused && (created || !allowed)) {
            item->log(LL_DEBUG, "PostSave");
            item->PostSave(fullPath);
        }
        return !params->cancelOperation;
    }
}

bool saveItemBody(TVolumeItem* item, TSaveParams* params, const std::string& subPathIn, int32_t depth,
                  std::string& fullPath) {
    TSaveFileLayer& files = SaveFileLayer();
    const char delimiter = delimiterOf(params->destPath);
    const std::string ownName = NameWithin(SafeSaveName(item->name), -1, MaxSaveNameBytes);
    std::string safeName = ownName;
    std::string subPath = withDelimiter(subPathIn, delimiter);
    item->logf(LL_INFO, "saveItem: %s", {safeName});
    const std::string folder = IncludeTrailingPathDelimiter(params->destPath) + subPath;
    fullPath = folder + safeName;
    params->currentItem = item;
    params->text = fullPath;

    if (!item->isContainer()) return saveFile(item, params, subPath, safeName, fullPath);

    item->log(LL_DEBUG, "isContainer");
    if (depth >= MaxSaveDepth) {
        item->logf(LL_ERROR, "%s lies %d folders deep; it is not saved", {NativePath(fullPath), depth});
        recordFailure(params, item, fullPath, FolderTooDeep, TItemSaveState::notSaved);
        return false;
    }
    // A folder of its own, never one that another folder of this save took (their names may have become one) nor
    // a file: a free numbered name then, as a file gets. Cut shorter each time the destination answers that the
    // name is too long.
    size_t limit = MaxSaveNameBytes;
    for (;;) {
        if (!PathLiesBelow(params->destPath, fullPath)) {
            item->logf(LL_ERROR, "%s lies outside the destination folder %s; not saved",
                       {NativePath(fullPath), NativePath(params->destPath)});
            recordFailure(params, item, fullPath, OutsideDestination, TItemSaveState::notSaved);
            return false;
        }
        const auto taken = params->savedFolders.find(fullPath);
        if ((taken != params->savedFolders.end() && taken->second != item) || files.fileExists(fullPath)) {
            const std::string free = FreeNumberedName(folder, ownName, limit);
            if (free.empty()) {
                item->logf(LL_ERROR, "no free name for %s", {NativePath(fullPath)});
                recordFailure(params, item, fullPath, NoFreeName, TItemSaveState::notSaved);
                return false;
            }
            safeName = free;
            fullPath = folder + safeName;
            params->text = fullPath;
            continue;
        }
        if (files.directoryExists(fullPath)) break;
        item->logf(LL_INFO, "creating dir: %s", {NativePath(fullPath)});
        if (files.forceDirectories(fullPath)) break;
        if (NameTooLong() && safeName.size() > 1) {
            limit = std::min(limit, safeName.size() - 1);
            const std::string shorter = NameWithin(ownName, -1, limit);
            if (!shorter.empty()) {
                item->logf(LL_INFO, "the destination finds the name of %s too long; it is cut to %d bytes",
                           {NativePath(fullPath), static_cast<int64_t>(limit)});
                safeName = shorter;
                fullPath = folder + safeName;
                params->text = fullPath;
                continue;
            }
        }
        item->logf(LL_ERROR, "error creating dir: %s", {NativePath(fullPath)});
        recordFailure(params, item, fullPath, FolderNotCreated, TItemSaveState::notSaved);
        return false;
    }
    params->savedFolders[fullPath] = item;
    recordRename(item, params, fullPath, safeName);
    if (item->children.count() == 0) item->addChildren(0);
    const std::string childSubPath = subPath + safeName;
    for (uint32_t i = 0; i < item->children.count(); ++i) {
        TVolumeItem* child = item->children.get(i);
        if (child != nullptr) saveItem(child, params, childSubPath, depth + 1);
        progressStep(item, params);
        if (params->cancelOperation) {
            for (uint32_t j = i + 1; j < item->children.count(); ++j) recordNotReached(params, item->children.get(j));
            return false;
        }
    }
    return true;
}

int64_t sizeForSum(TVolumeItem* item) {
    int64_t size = item->getItemSize();
    return size > 0 ? size : 0;
}

}  // namespace

std::string SafeSaveName(const std::string& name) {
    if (name.empty() || name == ".") return "_";
    if (name == "..") return "__";
    return MakeValidFileName(name);
}

bool PathLiesBelow(const std::string& folder, const std::string& path) {
    namespace fs = std::filesystem;
    if (folder.empty()) return false;
    fs::path base = fs::path(NativePath(ExcludeTrailingPathDelimiter(folder))).lexically_normal();
    fs::path full = fs::path(NativePath(path)).lexically_normal();
    fs::path relative = full.lexically_relative(base);
    if (relative.empty() || relative == ".") return false;
    return *relative.begin() != "..";
}

bool saveItem(TVolumeItem* item, TSaveParams* params, const std::string& subPath, int32_t depth) {
    if (item == nullptr || params == nullptr) return false;
    std::string fullPath = item->name;
    try {
        return saveItemBody(item, params, subPath, depth, fullPath);
    } catch (const Exception& e) {
        item->logException(e);
        recordFailure(params, item, fullPath, RaisedException, TItemSaveState::notSaved);
    } catch (const std::exception& e) {
        item->logf(LL_ERROR, "saveItem: EXCEPTION occured: %s", {e.what()});
        recordFailure(params, item, fullPath, RaisedException, TItemSaveState::notSaved);
    }
    return false;
}

void TVolumeItemList::saveAll(const TVector<TVolumeItem*>& items, TSaveParams* params) {
    uint32_t i = 0;
    for (; i < items.count() && !params->cancelOperation; ++i) {
        TVolumeItem* item = items.get(i);
        if (item != nullptr) saveItem(item, params, std::string());
    }
    for (; i < items.count(); ++i) recordNotReached(params, items.get(i));
}

void TVolumeItemList::calcOverAllSize(const TVector<TVolumeItem*>& items, TCalcOverAllSizeParams* params) {
    for (uint32_t i = 0; i < items.count() && !params->cancelOperation; ++i) {
        TVolumeItem* item = items.get(i);
        if (item == nullptr) continue;
        if (params->recursive) {
            // A folder whose loading fails leaves the measurement short, not the save undone: the save
            // meets the same failure and reports it for that item.
            try {
                item->calcOverAllSize(params, 0);
            } catch (const Exception& e) {
                item->logException(e);
                ++params->errorCount;
            } catch (const std::exception& e) {
                item->logf(LL_ERROR, "calcOverAllSize: EXCEPTION occured: %s", {e.what()});
                ++params->errorCount;
            }
        } else {
            params->overAllSize += static_cast<uint64_t>(sizeForSum(item));
            if (item->isContainer())
                ++params->overAllFolderCount;
            else
                ++params->overAllCount;
        }
    }
}

void TVolumeItem::calcOverAllSize(TCalcOverAllSizeParams* params, int32_t depth) {
    params->currentItem = this;
    params->text = name;
    if (!isContainer()) {
        if (params->onStatusLine) params->onStatusLine(this, params);
        ++params->overAllCount;
        params->overAllSize += static_cast<uint64_t>(sizeForSum(this));
        if (params->onProgress) params->onProgress(this, params);
        if (params->onItemDone) params->onItemDone(this, params);
        return;
    }
    if (depth >= MaxSaveDepth) {
        logf(LL_ERROR, "calcOverAllSize: %s lies %d folders deep; it is not measured", {name, depth});
        ++params->errorCount;
        return;
    }
    if (children.count() == 0) addChildren(0);
    for (uint32_t i = 0; i < children.count(); ++i) {
        TVolumeItem* child = children.get(i);
        if (params->onStatusLine) params->onStatusLine(this, params);
        if (child != nullptr) {
            if (params->recursive && child->isContainer()) {
                ++params->overAllFolderCount;
                child->calcOverAllSize(params, depth + 1);
            } else {
                ++params->overAllCount;
                params->overAllSize += static_cast<uint64_t>(sizeForSum(child));
            }
        }
        if (params->onCheckCancel && params->onCheckCancel(this, params)) params->cancelOperation = true;
        if (params->cancelOperation) break;
    }
    if (params->onProgress) params->onProgress(this, params);
    if (params->onItemDone) params->onItemDone(this, params);
}
