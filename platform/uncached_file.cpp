#include "platform/uncached_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

NativeHandle NativeReopenUncached(NativeHandle handle, int& error) {
    if (handle < 0) {
        error = EBADF;
        return kInvalidNativeHandle;
    }
    // The handle's own entry names its file, also once the path names another one or none.
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    int fd;
    do {
        fd = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd < 0 ? kInvalidNativeHandle : fd;
}

bool NativeDropCachedPages(NativeHandle handle, int64_t offset, int64_t bytes, int& error) {
    error = ::posix_fadvise(handle, static_cast<off_t>(offset), static_cast<off_t>(bytes), POSIX_FADV_DONTNEED);
    return error == 0;
}
