#pragma once
// A plain operating-system file handle with whole writes and positioned reads and writes.

#include <cstdint>
#include <string>
#include <string_view>

class NativeFile {
public:
    enum class Mode {
        OpenRead,          // existing file, read only
        OpenReadWrite,     // existing file, read and write
        CreateReadWrite,   // create or truncate, read and write
    };

    NativeFile() = default;
    ~NativeFile() { close(); }
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;
    NativeFile(NativeFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    NativeFile& operator=(NativeFile&& o) noexcept;

    // Opens the file at a native path; errno-style error code in lastError() on failure.
    bool open(const std::string& nativePath, Mode mode);
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int lastError() const { return lastError_; }
    void close();

    // Writes all bytes at the current position; false when not all could be written.
    bool writeAll(const void* data, size_t size);
    bool writeAll(std::string_view text) { return writeAll(text.data(), text.size()); }
    // Reads up to size bytes at the current position; -1 on error.
    int64_t read(void* data, size_t size);
    int64_t pread(void* data, size_t size, int64_t offset);
    bool pwriteAll(const void* data, size_t size, int64_t offset);
    // Moves the position; returns the new position or -1.
    int64_t seek(int64_t offset, int whence);
    int64_t size();
    bool truncate(int64_t size);
    // Asks the system to write the file's buffers to disk.
    bool sync();

private:
    int fd_ = -1;
    int lastError_ = 0;
};
