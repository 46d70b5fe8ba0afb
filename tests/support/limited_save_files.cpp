/*
 * Counts, caps and breaks the file writes that pass through a save-file layer, which is installed
 * in place of the previous layer for the object's lifetime. createFile sets each path's recorded
 * size to zero and maps the handle to its native path. writeFile then charges the bytes it lets
 * through both to that path and to the shared used_ total, and deleteFile gives the path's bytes
 * back. diskFreeSpace derives its answer from capacity_ minus used_, capped by the real folder's
 * answer. One mutex guards all state, and it is released around every call into the base layer.
 */
#include "tests/support/limited_save_files.h"

#include <algorithm>
#include <cerrno>

#include "platform/native_file.h"

// The replaced layer is kept so the destructor can reinstall it, so nested instances restore
// correctly only when destroyed in reverse order of creation.
LimitedSaveFiles::LimitedSaveFiles(uint64_t capacity) : capacity_(capacity), fullError_(ENOSPC) {
    previous_ = SetSaveFileLayer(this);
}

LimitedSaveFiles::~LimitedSaveFiles() {
    SetSaveFileLayer(previous_);
}

// Measures every component between '/' or '\\' separators; the loop runs up to i == path.size() so
// the last component is measured too. Example: limit 3, path "ab/cdef": at i=2 the length is 2 and
// from becomes 3, at i=7 the length is 4 > 3, so true.
bool LimitedSaveFiles::nameTooLong(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nameLimit_ == 0) return false;
    size_t from = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        if (i - from > nameLimit_) return true;
        from = i + 1;
    }
    return false;
}

bool LimitedSaveFiles::forceDirectories(const std::string& path) {
    if (nameTooLong(path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return TSaveFileLayer::forceDirectories(path);
}

THandle LimitedSaveFiles::createFile(const std::string& path) {
    // The native form keys sizes_ and open_, while the name limit and failCreate_ match the path
    // as given.
    std::string native = NativePath(path);
    if (nameTooLong(path)) {
        errno = ENAMETOOLONG;
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty failCreate_ matches nothing; otherwise any path containing it is refused before
        // the base layer is touched, so no file appears.
        if (!failCreate_.empty() && path.find(failCreate_) != std::string::npos) return INVALID_HANDLE_VALUE;
    }
    THandle handle = TSaveFileLayer::createFile(path);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    std::lock_guard<std::mutex> lock(mutex_);
    // Created or truncated: what the file held before is free again.
    used_ -= sizes_[native];
    sizes_[native] = 0;
    open_[handle] = native;
    // For a new path, sizes_[native] was default-inserted as 0 just above, so the subtraction
    // freed nothing; created_ logs reopened paths again.
    created_.push_back(native);
    return handle;
}

int64_t LimitedSaveFiles::writeFile(THandle handle, const void* buffer, int64_t size) {
    int64_t allowed;
    // Why the write is cut short where it is (0: it is not).
    int cutError = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++writes_;
        // left is clamped at 0 so a capacity lowered below used_ cannot wrap. Example: capacity
        // 100, used 90, size 30: left 10, allowed 10, cutError is fullError_.
        uint64_t left = capacity_ > used_ ? capacity_ - used_ : 0;
        allowed = std::min<int64_t>(size, static_cast<int64_t>(std::min<uint64_t>(left, INT64_MAX)));
        if (allowed < size) cutError = fullError_;
        // The counter is consumed on every write; EIO replaces the full error only when halving is
        // what limits the write. Continuing the example: 30/2 = 15 is not below 10, so the error
        // stays fullError_ and allowed stays 10.
        if (cutWrites_ > 0) {
            --cutWrites_;
            if (size / 2 < allowed) cutError = EIO;
            allowed = std::min<int64_t>(allowed, size / 2);
        }
    }
    // With no allowance the base layer is not called, so a full destination writes nothing.
    int64_t written = allowed > 0 ? TSaveFileLayer::writeFile(handle, buffer, allowed) : 0;
    // The real file's own error where it took fewer bytes than it was given.
    const int error = written < allowed ? errno : cutError;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(handle);
        // Bytes are charged to a path only for handles opened through this layer's createFile;
        // used_ counts them either way.
        if (it != open_.end()) sizes_[it->second] += static_cast<uint64_t>(written);
        used_ += static_cast<uint64_t>(written);
    }
    // errno is only touched on a short write.
    if (written < size) errno = error;
    return written;
}

int64_t LimitedSaveFiles::writeFileAt(THandle handle, const void* buffer, int64_t size, int64_t offset) {
    int64_t allowed = size;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++writes_;
        if (cutWrites_ > 0) {
            --cutWrites_;
            allowed = size / 2;
        }
    }
    const int64_t written = allowed > 0 ? TSaveFileLayer::writeFileAt(handle, buffer, allowed, offset) : 0;
    // EIO is set only when the base took the whole halved amount; if the base itself fell short,
    // its errno stands. Example: size 9 with a cut: allowed 4, written 4 < 9, so errno is EIO.
    if (written == allowed && written < size) errno = EIO;
    return written;
}

void LimitedSaveFiles::closeFile(THandle handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After this, writes on the handle no longer reach sizes_, but the path's bytes stay
        // counted in used_ until deleteFile.
        open_.erase(handle);
    }
    TSaveFileLayer::closeFile(handle);
}

bool LimitedSaveFiles::deleteFile(const std::string& path) {
    // Bytes are released only if the base delete succeeded, while deleted_ records every attempt,
    // failed ones included.
    bool ok = TSaveFileLayer::deleteFile(path);
    std::lock_guard<std::mutex> lock(mutex_);
    std::string native = NativePath(path);
    if (ok) {
        used_ -= sizes_[native];
        sizes_.erase(native);
    }
    deleted_.push_back(native);
    return ok;
}

void LimitedSaveFiles::diskFreeSpace(const std::string& folder, uint64_t& totalBytes, uint64_t& freeBytes) {
    // The real destination's own answer where its folder is there to ask: one smaller than the capacity, or one
    // that reports no size, says so through the layer.
    uint64_t realTotal = 0;
    uint64_t realFree = 0;
    const bool asked = TSaveFileLayer::directoryExists(folder);
    if (asked) TSaveFileLayer::diskFreeSpace(folder, realTotal, realFree);
    std::lock_guard<std::mutex> lock(mutex_);
    if (reportsNoSize_ || (asked && realTotal == 0)) {
        totalBytes = 0;
        freeBytes = 0;
        return;
    }
    totalBytes = capacity_;
    // Example: capacity 1000, used 400, real free 300: freeBytes is 300 and totalBytes is the
    // smaller of 1000 and the real total.
    freeBytes = capacity_ > used_ ? capacity_ - used_ : 0;
    if (asked) {
        totalBytes = std::min(totalBytes, realTotal);
        freeBytes = std::min(freeBytes, realFree);
    }
}

bool LimitedSaveFiles::keepsHoles(const std::string& folder) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++keepsHolesAsked_;
        // -1 means never set and defers to the base probe; 0 or 1 is the forced answer.
        if (keepsHoles_ >= 0) return keepsHoles_ == 1;
    }
    return TSaveFileLayer::keepsHoles(folder);
}

void LimitedSaveFiles::setKeepsHoles(bool keeps) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepsHoles_ = keeps ? 1 : 0;
}

void LimitedSaveFiles::setFullError(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fullError_ = error;
}

void LimitedSaveFiles::setReportsNoSize(bool noSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    reportsNoSize_ = noSize;
}

int LimitedSaveFiles::keepsHolesAsked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keepsHolesAsked_;
}

// A capacity below used_ is allowed; writeFile and diskFreeSpace then see no free space.
void LimitedSaveFiles::setCapacity(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = bytes;
}

// Replaces any remaining count rather than adding to it; writeFile and writeFileAt each consume
// one.
void LimitedSaveFiles::cutNextWrites(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutWrites_ = n;
}

void LimitedSaveFiles::setNameLimit(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    nameLimit_ = bytes;
}

void LimitedSaveFiles::failCreate(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    failCreate_ = part;
}

uint64_t LimitedSaveFiles::used() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

// Returned by value, so the caller gets a snapshot while other threads keep writing through the
// layer.
std::vector<std::string> LimitedSaveFiles::created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
}

std::vector<std::string> LimitedSaveFiles::deleted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}

int LimitedSaveFiles::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}
