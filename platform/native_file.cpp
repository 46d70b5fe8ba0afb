#include "platform/native_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

NativeFile& NativeFile::operator=(NativeFile&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

bool NativeFile::open(const std::string& nativePath, Mode mode) {
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::OpenRead: flags |= O_RDONLY; break;
        case Mode::OpenReadWrite: flags |= O_RDWR; break;
        case Mode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    do {
        fd_ = ::open(nativePath.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    lastError_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

void NativeFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool NativeFile::writeAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::write(fd_, p, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            lastError_ = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

int64_t NativeFile::read(void* data, size_t size) {
    ssize_t r;
    do {
        r = ::read(fd_, data, size);
    } while (r < 0 && errno == EINTR);
    if (r < 0) lastError_ = errno;
    return r;
}

int64_t NativeFile::pread(void* data, size_t size, int64_t offset) {
    ssize_t r;
    do {
        r = ::pread(fd_, data, size, offset);
    } while (r < 0 && errno == EINTR);
    if (r < 0) lastError_ = errno;
    return r;
}

bool NativeFile::pwriteAll(const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::pwrite(fd_, p, size, offset);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            lastError_ = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w;
        offset += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

int64_t NativeFile::seek(int64_t offset, int whence) {
    off_t r = ::lseek(fd_, offset, whence);
    if (r < 0) lastError_ = errno;
    return r;
}

int64_t NativeFile::size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        lastError_ = errno;
        return -1;
    }
    return st.st_size;
}

bool NativeFile::truncate(int64_t size) {
    if (::ftruncate(fd_, size) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool NativeFile::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }
