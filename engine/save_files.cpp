/*
 * Implements the base file layer by passing each operation to the platform's UNC and native file
 * calls, and holds the process-wide choice of layer. SaveFileLayer reads an atomically stored
 * pointer and falls back to a static system instance when none is installed. Writes clear errno
 * first, so that a short write carries an error number.
 */
#include "engine/save_files.h"

#include <atomic>
#include <cerrno>

#include "platform/native_file.h"

namespace {

// Used whenever no layer is installed, so SaveFileLayer never has to return a null layer.
TSaveFileLayer systemLayer;
std::atomic<TSaveFileLayer*> installedLayer{nullptr};

}  // namespace

bool TSaveFileLayer::fileExists(const std::string& path) {
    return FileExistsUNC(path);
}

bool TSaveFileLayer::directoryExists(const std::string& path) {
    return DirectoryExistsUNC(path);
}

bool TSaveFileLayer::forceDirectories(const std::string& path) {
    // An empty path is refused here rather than passed to the system call.
    if (path.empty()) return false;
    return ForceDirectoriesUNC(path);
}

THandle TSaveFileLayer::createFile(const std::string& path) {
    return FileCreateUNC(path);
}

namespace {

// The bytes a write took, with errno set where it took fewer than it was given: a failed write that named no
// error (none does, for a file) counts as an error of the device.
int64_t writeResult(int64_t written, int64_t size) {
    // Example: 4096 bytes given, 1000 taken and errno still 0 gives EIO; a native result of -1 is
    // reported as 0 bytes.
    if (written < size && errno == 0) errno = EIO;
    return written < 0 ? 0 : written;
}

}  // namespace

int64_t TSaveFileLayer::writeFile(THandle handle, const void* buffer, int64_t size) {
    if (size <= 0) return 0;
    // Cleared so that writeResult can tell whether the native call named an error; a size of 0 or
    // less writes nothing and leaves errno alone.
    errno = 0;
    return writeResult(NativeWriteFile(handle, buffer, static_cast<size_t>(size)), size);
}

int64_t TSaveFileLayer::writeFileAt(THandle handle, const void* buffer, int64_t size, int64_t offset) {
    if (size <= 0) return 0;
    errno = 0;
    return writeResult(NativeWriteFileAt(handle, buffer, static_cast<size_t>(size), offset), size);
}

void TSaveFileLayer::closeFile(THandle handle) {
    FileCloseUNC(handle);
}

bool TSaveFileLayer::keepsHoles(const std::string& folder) {
    return NativeKeepsHoles(folder);
}

bool TSaveFileLayer::skipBytes(THandle handle, int64_t bytes) {
    // A negative count is refused, so the write position only moves forward.
    return bytes >= 0 && NativeSeekFile(handle, bytes, 1) >= 0;
}

bool TSaveFileLayer::endFileHere(THandle handle) {
    return NativeSetEndOfFile(handle);
}

bool TSaveFileLayer::deleteFile(const std::string& path) {
    return DeleteFileUNC(path);
}

int64_t TSaveFileLayer::fileSize(const std::string& path) {
    NativeFileInfo info;
    // A directory at the path also gives -1, as a failed lookup does.
    return NativeGetInfo(path, info) && !info.isDirectory ? info.size : -1;
}

void TSaveFileLayer::diskFreeSpace(const std::string& folder, uint64_t& totalBytes, uint64_t& freeBytes) {
    GetDiskFreeSpaceUNC(folder, totalBytes, freeBytes);
}

TSaveFileLayer& SaveFileLayer() {
    TSaveFileLayer* layer = installedLayer.load();
    return layer != nullptr ? *layer : systemLayer;
}

TSaveFileLayer* SetSaveFileLayer(TSaveFileLayer* layer) {
    // The exchange is atomic, so SaveFileLayer sees either the old layer or the new one.
    return installedLayer.exchange(layer);
}
