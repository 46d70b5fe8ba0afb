/*
 * Serves a folder of the running system's file system, the disk's mount point, as a volume whose
 * items are real files and folders listed and read through the platform's file calls. Mounting
 * sets a root item on the mount point and succeeds when that folder exists. A folder item lists
 * its entries as children, down to a given depth. A wipe overwrites a file with the caller's
 * buffer, flushes, truncates, renames it to a random short name and removes it; a folder is wiped
 * child by child and removed only when no child is left, and every item reports its status through
 * the params' callbacks.
 */
#include "fs/os/os_volume.h"

#include <algorithm>
#include <exception>
#include <random>

#include "disk/disk.h"
#include "engine/params.h"
#include "foundation/logger.h"
#include "platform/native_file.h"

namespace {

// The engine's own Exception answers its message(); any other exception answers what().
std::string exceptionText(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->message();
    return e.what();
}

// The item-start, continue-query (its answer sets the stop flag), progress and item-done calls of a wipe.
void itemStarted(TVolumeItem* item, TWipeParams* params) {
    if (params->onStatusLine) params->onStatusLine(item, params);
}
void askToGoOn(TVolumeItem* item, TWipeParams* params) {
    // Only sets the stop flag, never clears it, so once a callback asks to stop every later check
    // sees it.
    if (params->onCheckCancel && params->onCheckCancel(item, params)) params->cancelOperation = true;
}

// Whether the entry at path is a symbolic link (the link itself, not what it names).
bool isSymbolicLink(const std::string& path) {
    NativeFileInfo info;
    // A path whose information cannot be read counts as no link.
    return NativeGetInfo(LongPathName(path), info, false) && info.isSymlink;
}

// Tries an empty-folder removal first and falls back to removing the whole tree.
bool removeFolder(std::string_view path) { return RemoveDirUNC(path) || DeleteDirectoryTreeUNC(path); }
bool removeFile(std::string_view path) { return DeleteFileUNC(path); }

}  // namespace

// ---- TOSVolume

TOSVolume::TOSVolume(TDisk* disk, TGeneralParams* params, const char* className) : TVolume(disk, params, className) {
    volumeKind = VolumeKindOS;
    try {
        if (disk != nullptr) {
            name = disk->getName();
            // Without a disk name the volume is named by its mount point, without the trailing
            // delimiter.
            if (name.empty()) name = ExcludeTrailingPathDelimiter(disk->getMountPoint());
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "TOSVolume.Create: EXCEPTION occured: %s at address: %p", {exceptionText(e), this});
    }
}

TOSVolume::~TOSVolume() {
    // A root item that hangs in no tree is the volume's.
    if (rootItem != nullptr && rootItem->parent == nullptr) delete rootItem;
}

bool TOSVolume::mount(bool addRootItem) {
    // The base mount's result stands only when there is no mount point; otherwise the result is
    // whether that folder exists.
    bool result = TVolume::mount(addRootItem);
    log(LL_INFO, "TOSVolume::mount entered");
    try {
        std::string path = disk != nullptr ? disk->getMountPoint() : std::string();
        if (!path.empty()) path = IncludeTrailingPathDelimiter(path);
        logf(LL_INFO, "diskPath=%s", {path});
        if (!path.empty()) {
            // A root item is made only when asked for and none exists yet; its folderPath is the
            // mount point.
            if (addRootItem && rootItem == nullptr) setRootItem(new TOSVolumeItem(name, 0, true, this, path));
            result = DirectoryExistsUNC(path);
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "TOSVolume.mount: EXCEPTION occured: %s at address: %p", {exceptionText(e), this});
    }
    // The flag follows the final result, also after an exception, which leaves the result as it
    // was before the throw.
    setFlag(static_cast<int32_t>(flag_mountSuccess), result);
    logf(LL_DEBUG, "TOSVolume::mount done, result=%d (1=success)", {result ? 1 : 0});
    return result;
}

// ---- TOSVolumeItem

TOSVolumeItem::TOSVolumeItem(const std::string& name, int64_t size, bool isFolder, TVolume* volume,
                             const std::string& folderPath, const char* className)
    : TVolumeItem(name, isFolder, volume, className), size(size), folderPath(IncludeTrailingPathDelimiter(folderPath)) {
    kind = kindOS;
}

TOSVolumeItem::~TOSVolumeItem() { closeHandle(); }

std::string TOSVolumeItem::makeRandomShortName() {
    // Seeded once per thread, so threads do not share generator state.
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> letter(0, 25);
    std::string text(12, 'A');
    for (char& c : text) c = static_cast<char>('A' + letter(random));
    // Twelve random capitals with a dot at index 8 give an 8.3 name such as ABCDEFGH.XYZ.
    text[8] = '.';
    text.resize(12);
    return text;
}

void TOSVolumeItem::AutoOpenHandle(int32_t mode) {
    // A handle is reused only in the same mode; a switch from reading to writing closes and
    // reopens it.
    if (handle != INVALID_HANDLE_VALUE && handleMode == mode) return;
    closeHandle();
    try {
        // 0 read only; 1 write only (fmOpenWrite)
        handle = FileOpenUNC(getFullPath(), mode == 1 ? 1 : 0);
        handleMode = mode;
    } catch (...) {
        handle = INVALID_HANDLE_VALUE;
    }
    if (handle == INVALID_HANDLE_VALUE) logf(LL_ERROR, "TOSVolumeItem.AutoOpenHandle: error creating handle for %s", {getFullPath()});
}

void TOSVolumeItem::closeHandle() {
    if (handle != INVALID_HANDLE_VALUE) FileCloseUNC(handle);
    handle = INVALID_HANDLE_VALUE;
    handleMode = 0;
}

int32_t TOSVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    // Folders, bad arguments, a failed open and any exception all read 0 bytes, so 0 does not tell
    // the end of the file from an error.
    if (isContainer() || buffer == nullptr || count <= 0 || offset < 0) return 0;
    try {
        AutoOpenHandle(0);
        if (handle == INVALID_HANDLE_VALUE) return 0;
        const int64_t n = NativeReadFileAt(handle, buffer, static_cast<size_t>(count), offset);
        return n > 0 ? static_cast<int32_t>(n) : 0;
    } catch (...) {
        return 0;
    }
}

std::string TOSVolumeItem::listedFolder() const {
    // The root lists its folderPath; any other folder lists its own full path.
    return isVolumeRoot() ? folderPath : IncludeTrailingPathDelimiter(getFullPath());
}

bool TOSVolumeItem::addChildren(int32_t depth) {
    if (!isContainer()) return false;
    logf(LL_DEBUG, "====== TOSVolumeItem.addChildren called for: %s ", {name});
    const std::string folder = listedFolder();
    TSearchRecUNC rec;
    try {
        // Loops while the find calls answer 0, each found entry filling rec.
        for (uint32_t found = FindFirstUNC(folder + "*", 0x77, rec); found == 0; found = FindNextUNC(rec)) {
            if (rec.Name == "." || rec.Name == "..") continue;
            // The directory attribute bit decides whether the child is a folder; its size is the
            // one the listing reports.
            auto* child = new TOSVolumeItem(rec.Name, rec.Size, (rec.Attr & 0x10) != 0, volume, folder);
            child->modificationTime = static_cast<int32_t>(GetFileDateUnixUNC(folder + rec.Name));
            // A child that addChild refuses is deleted and not listed further.
            if (!addChild(child)) {
                delete child;
                continue;
            }
            logf(LL_DEBUG, "TOSVolumeItem.addChildren: item %s added", {rec.Name});
            // Depth counts down: 0 lists this folder only, 1 also each child folder, and so on.
            if (depth > 0) child->addChildren(depth - 1);
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "TOSVolumeItem.addChildren: EXCEPTION occured: %s at address: %p", {exceptionText(e), this});
    }
    // Closes the search even when the loop ended by an exception.
    FindCloseUNC(rec);
    log(LL_DEBUG, "====== TOSVolumeItem.addChildren done");
    // A container answers true even when its listing failed or was empty.
    return true;
}

int32_t TOSVolumeItem::wipe(TWipeParams* params) {
    // Without a working buffer of at least one byte the overwrite could never get past the file's first byte.
    if (params == nullptr || params->buffer == nullptr || params->bufferSize == 0) {
        log(LL_ERROR, "TOSVolumeItem.wipe: no wipe buffer");
        return WipeNotDone;
    }
    int32_t status = WipeNotDone;
    // A stop asked for before this item deletes nothing.
    if (params->cancelOperation) {
        status = WipeStopped;
    } else if (isVolumeRoot()) {
        // The volume's root is never wiped.
        status = WipeVolumeRoot;
    } else {
        logf(LL_INFO, "TOSVolumeItem.wipe: wiping %s", {name});
        params->currentItem = this;
        params->text = getFullPath();
        itemStarted(this, params);
        // A symbolic link is removed as a link: neither its target nor a folder it names is touched.
        if (isSymbolicLink(getFullPath())) {
            status = renameAndRemove(removeFile) ? WipeDone : WipeNotDone;
            if (status == WipeDone) flags |= WIPED;
        } else {
            status = isContainer() ? wipeFolder(params) : wipeFile(params);
        }
    }
    // Every call past the buffer check reports its status, including a stop or a refused root.
    params->wipeError = status;
    params->currentItem = this;
    if (params->onItemDone) params->onItemDone(this, params);
    return status;
}

bool TOSVolumeItem::renameAndRemove(bool (*remove)(std::string_view path)) {
    const std::string newName = folderPath + makeRandomShortName();
    // Renaming first leaves the random name on the entry that is removed; when the rename fails
    // the item is removed under its own path.
    if (RenameFileUNC(ExcludeTrailingPathDelimiter(getFullPath()), newName)) return remove(newName);
    return remove(ExcludeTrailingPathDelimiter(getFullPath()));
}

int32_t TOSVolumeItem::wipeFolder(TWipeParams* params) {
    try {
        // A folder with no listed children is listed one level first, so its entries can be wiped.
        if (children.count() == 0) addChildren(0);
        for (uint32_t i = 0; i < children.count();) {
            TVolumeItem* child = children.get(i);
            // A wiped child is freed and the rest shift down, so the same index then holds the
            // next child; a kept child moves the index on.
            if (child != nullptr && child->wipe(params) == WipeDone)
                children.freeandshift(i);
            else
                ++i;
            askToGoOn(this, params);
            if (params->cancelOperation) return WipeNotDone;
        }
        // Any kept child keeps the folder, which is then not removed.
        if (children.count() > 0) return WipeChildrenLeft;
        if (!renameAndRemove(removeFolder)) return WipeFolderKept;
        flags |= WIPED;
        return WipeDone;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "TOSVolumeItem.wipe: folder wipe EXCEPTION occured: %s at address: %p", {exceptionText(e), this});
        return WipeNotDone;
    }
}

// Overwrites the file with the wipe pattern, writes it to the medium (flush) and only then truncates it:
// truncating dirty pages drops them, and the old bytes would stay on the medium. A failed write or flush
// leaves the file as it is (status 3).
int32_t TOSVolumeItem::wipeFile(TWipeParams* params) {
    int32_t status = WipeNotDone;
    try {
        // Clears the file's attributes before opening it for writing.
        FileSetAttrUNC(getFullPath(), 0);
        AutoOpenHandle(1);
        if (handle == INVALID_HANDLE_VALUE) return WipeNoHandle;
        // Writes the size known when the item was listed: 5000 bytes with a 2048-byte buffer go as
        // 2048, 2048 and 904.
        int64_t remaining = size;
        bool written = NativeSeekFile(handle, 0, 0) == 0;
        while (written && remaining > 0) {
            const int64_t n = std::min<int64_t>(params->bufferSize, remaining);
            const int64_t done = NativeWriteFile(handle, params->buffer, static_cast<size_t>(n));
            // A short write ends the loop and leaves the file in place, not removed.
            if (done != n) {
                written = false;
                break;
            }
            remaining -= done;
            params->TotalBytesProcessed += static_cast<uint64_t>(done);
            askToGoOn(this, params);
            // A stop closes the handle and keeps the partly overwritten file; it is not counted in
            // itemsProcessed.
            if (params->cancelOperation) {
                closeHandle();
                return WipeNotDone;
            }
            if (params->onProgress) params->onProgress(this, params);
        }
        if (written && remaining == 0) written = NativeFlushFile(handle);
        // Seeking to 0 before setting the end truncates the file to zero bytes.
        if (written && remaining == 0) written = NativeSeekFile(handle, 0, 0) == 0 && NativeSetEndOfFile(handle);
        closeHandle();
        if (!written || remaining != 0) {
            status = WipeShort;
        } else {
            status = renameAndRemove(removeFile) ? WipeDone : WipeNotDeleted;
            if (status == WipeDone) flags |= WIPED;
        }
        // Counts each file whose handle opened and whose overwrite was not stopped, whether or not
        // it was then removed.
        params->itemsProcessed += 1;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "TOSVolumeItem.wipe: file wipe EXCEPTION occured: %s at address: %p", {exceptionText(e), this});
        closeHandle();
        status = WipeNotDone;
    }
    return status;
}
