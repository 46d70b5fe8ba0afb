/*
 * Carries out the program's file operations on Linux with the path forms, attributes and error
 * codes the rest of the program expects. Each path first goes through NativePath, each failure's
 * errno through SystemErrorOf, and each stat result through fillInfo, which derives size, times
 * and attribute bits. Free functions work on one path or handle per call. NativeDirSearch keeps a
 * DIR and a DOS-style pattern from start through the following next calls, NativeFolder resolves
 * single entry names against a folder descriptor it holds, and NativeFile keeps a descriptor with
 * the errno of its last failure. Most reads, writes and opens repeat a call that a signal
 * interrupted (EINTR).
 */
#include "platform/native_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/block_devices.h"

namespace {

// The block the hole probe writes, and the largest unit of allocation its hole is measured in.
constexpr size_t kHoleProbeBlock = 4096;
// Caps the unit at 1 MiB, so with the clamp in NativeKeepsHoles the hole spans between 64 KiB (16
// × 4096) and 16 MiB (16 × 1 MiB).
constexpr uint64_t kHoleProbeMaxUnit = 1 << 20;

// Returns the descriptor, or -1 with errno from the last attempt; an open cut short by a signal is
// tried again, and mode only counts when flags create the file.
int retryOpen(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The error out-parameter is optional throughout this file: a null pointer means the caller wants
// no code.
void setError(uint32_t* error, int errnoValue) {
    if (error) *error = SystemErrorOf(errnoValue);
}

// Size is reported only for regular files (a folder or device gives 0), and times only in whole
// seconds. A folder, a link (as reparse point), a clear owner write bit (not judged for a link)
// and a name starting with a dot other than "." and ".." each add an attribute; with none it is
// kAttrNormal. Example: ".profile" with mode 0444 gives read-only plus hidden.
void fillInfo(const struct stat& st, std::string_view name, NativeFileInfo& info) {
    info.isSymlink = S_ISLNK(st.st_mode);
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    info.modifiedSec = st.st_mtim.tv_sec;
    info.accessedSec = st.st_atim.tv_sec;
    info.changedSec = st.st_ctim.tv_sec;
    info.mode = st.st_mode;
    info.isBlockDevice = S_ISBLK(st.st_mode);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.specialDevice = static_cast<uint64_t>(st.st_rdev);
    uint32_t a = 0;
    if (info.isDirectory) a |= kAttrDirectory;
    if (info.isSymlink) a |= kAttrReparsePoint;
    if (!info.isSymlink && (st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
    info.attributes = a == 0 ? kAttrNormal : a;
}

// Trailing slashes are dropped before the split, except a lone "/": "/a/b//" gives "b", "name"
// gives "name", and "/" gives an empty name.
std::string_view lastComponent(std::string_view nativePath) {
    while (nativePath.size() > 1 && nativePath.back() == '/') nativePath.remove_suffix(1);
    size_t slash = nativePath.rfind('/');
    return slash == std::string_view::npos ? nativePath : nativePath.substr(slash + 1);
}

// Folds only A to Z, so wildcard matching ignores case for ASCII letters alone and leaves other
// bytes as they are.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string NativePath(std::string_view path) {
    if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Several errno values share one code (EACCES, EPERM, EROFS and EISDIR all mean access denied); an
// errno not listed comes back as 10000 plus its value.
uint32_t SystemErrorOf(int e) {
    switch (e) {
        case 0: return 0;
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case EEXIST: return kErrorAlreadyExists;
        case ENOTEMPTY: return kErrorDirNotEmpty;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        // The file reached the largest size allowed: the volume may have room to spare.
        case EFBIG: return kErrorFileTooLarge;
        case EINVAL:
        case ENAMETOOLONG: return kErrorInvalidParameter;
        case ETXTBSY:
        case EBUSY: return kErrorSharingViolation;
        case EIO: return kErrorWriteFault;
        default: return 10000u + static_cast<uint32_t>(e);
    }
}

// followLinks picks stat or lstat: with lstat a link describes itself (isSymlink, reparse-point
// attribute). The hidden attribute is judged on the path's last component, and on failure info is
// left untouched.
bool NativeGetInfo(std::string_view path, NativeFileInfo& info, bool followLinks, uint32_t* error) {
    std::string native = NativePath(path);
    struct stat st {};
    int rc = followLinks ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
    if (rc != 0) {
        setError(error, errno);
        return false;
    }
    fillInfo(st, lastComponent(native), info);
    return true;
}

// --- Handles ------------------------------------------------------------------------------------------------

NativeHandle NativeOpenFile(std::string_view path, NativeAccess access, bool create, uint32_t* error) {
    std::string native = NativePath(path);
    int flags = O_CLOEXEC;
    switch (access) {
        case NativeAccess::Read: flags |= O_RDONLY; break;
        case NativeAccess::Write: flags |= O_WRONLY; break;
        case NativeAccess::ReadWrite: flags |= O_RDWR; break;
    }
    // An existing file is emptied rather than refused; a new one gets 0666 less the umask.
    if (create) flags |= O_CREAT | O_TRUNC;
    int fd = retryOpen(native.c_str(), flags, 0666);
    if (fd >= 0) {
        struct stat st {};
        // Linux lets a folder be opened read-only, so without this check a folder would come back
        // as a handle; with write access the open itself already fails with EISDIR.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // a folder is no file
            ::close(fd);
            setError(error, EISDIR);
            return kInvalidNativeHandle;
        }
        if (error) *error = 0;
        return fd;
    }
    // When creating, ENOENT means a folder on the way is missing, so it is reported as path not
    // found (through ENOTDIR); a plain open keeps file not found.
    setError(error, errno == ENOENT && create ? ENOTDIR : errno);
    return kInvalidNativeHandle;
}

void NativeCloseFile(NativeHandle handle) {
    if (handle >= 0) ::close(handle);
}

// Loops until size bytes are read or the file ends, so a short count means end of file and 0 means
// already at the end. An error after some bytes returns the count so far; -1 only when nothing was
// read.
int64_t NativeReadFile(NativeHandle handle, void* buffer, size_t size) {
    if (handle < 0) return -1;
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t r = ::read(handle, p + done, size - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

// The same loop with pread at offset plus the bytes done, so the handle's file position is left
// where it was; a negative offset is refused.
int64_t NativeReadFileAt(NativeHandle handle, void* buffer, size_t size, int64_t offset) {
    if (handle < 0 || offset < 0) return -1;
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t r = ::pread(handle, p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

// One pread only, which may return fewer bytes than asked. It sets errno itself for a bad handle
// (EBADF) or offset (EINVAL), so a caller can read errno after every -1.
int64_t NativeReadFileAtOnce(NativeHandle handle, void* buffer, size_t size, int64_t offset) {
    if (handle < 0 || offset < 0) {
        errno = handle < 0 ? EBADF : EINVAL;
        return -1;
    }
    ssize_t r;
    do {
        r = ::pread(handle, buffer, size, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r;
}

// Stops at an error or a write of 0 bytes and returns what was written, so a short count, not -1,
// signals the failure; only an invalid handle gives -1.
int64_t NativeWriteFile(NativeHandle handle, const void* buffer, size_t size) {
    if (handle < 0) return -1;
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(handle, p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return static_cast<int64_t>(done);
}

// Positioned writes at offset plus the bytes done; a failure after some bytes returns the count so
// far, with none written it returns -1.
int64_t NativeWriteFileAt(NativeHandle handle, const void* buffer, size_t size, int64_t offset) {
    if (handle < 0 || offset < 0) return -1;
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::pwrite(handle, p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        done += static_cast<size_t>(w);
    }
    return static_cast<int64_t>(done);
}

// whence is an index, 0 to 2, into set, current and end rather than a SEEK_ constant itself;
// anything else gives -1.
int64_t NativeSeekFile(NativeHandle handle, int64_t offset, int whence) {
    if (handle < 0 || whence < 0 || whence > 2) return -1;
    static const int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t r = ::lseek(handle, static_cast<off_t>(offset), whences[whence]);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

// Cuts or extends the file to the current position: at position 10 of a 100-byte file it becomes
// 10 bytes, at position 200 it grows to 200 with zeros. A bad handle fails in lseek.
bool NativeSetEndOfFile(NativeHandle handle) {
    off_t pos = ::lseek(handle, 0, SEEK_CUR);
    return pos >= 0 && ::ftruncate(handle, pos) == 0;
}

bool NativeFlushFile(NativeHandle handle) {
    if (handle < 0) return false;
    // A file whose file system has nothing to flush (EINVAL, EROFS) is as flushed as it gets.
    return ::fsync(handle) == 0 || errno == EINVAL || errno == EROFS;
}

// --- Files and folders ----------------------------------------------------------------------------------------

bool NativeDeleteFile(std::string_view path, uint32_t* error) {
    // lstat first so a folder is refused as EISDIR, which maps to access denied; a link to a
    // folder is no folder to lstat, and unlink removes the link itself.
    std::string native = NativePath(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        setError(error, EISDIR);
        return false;
    }
    if (::unlink(native.c_str()) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

bool NativeRenameFile(std::string_view from, std::string_view to, bool replace, uint32_t* error) {
    std::string a = NativePath(from), b = NativePath(to);
    int rc;
    if (replace) {
        rc = ::rename(a.c_str(), b.c_str());
    } else {
        // RENAME_NOREPLACE makes the existence check and the rename one step: an existing target
        // fails with EEXIST.
        rc = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse by itself: look first.
            struct stat st {};
            if (::lstat(b.c_str(), &st) == 0) {
                // rc is still nonzero from renameat2, so an existing target is reported as already
                // exists.
                errno = EEXIST;
            } else {
                rc = ::rename(a.c_str(), b.c_str());
            }
        }
    }
    if (rc != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

bool NativeCreateDirectory(std::string_view path, uint32_t* error) {
    std::string native = NativePath(path);
    // The new folder gets 0777 less the umask.
    if (::mkdir(native.c_str(), 0777) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

bool NativeRemoveDirectory(std::string_view path, uint32_t* error) {
    std::string native = NativePath(path);
    if (::rmdir(native.c_str()) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

// Times are nanoseconds since the epoch; a null pointer leaves that time as it is (UTIME_OMIT).
// The file is opened for reading and writing, so it needs write access and a folder fails.
bool NativeSetFileTimes(std::string_view path, const int64_t* accessNs, const int64_t* modifiedNs) {
    std::string native = NativePath(path);
    int fd = retryOpen(native.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    timespec times[2];
    auto set = [](timespec& t, const int64_t* ns) {
        if (ns == nullptr) {
            t.tv_sec = 0;
            t.tv_nsec = UTIME_OMIT;
            return;
        }
        // C++ division truncates toward zero, so a negative remainder is moved into the seconds:
        // -1 ns gives -1 s plus 999999999 ns.
        int64_t s = *ns / 1000000000, r = *ns % 1000000000;
        if (r < 0) {
            r += 1000000000;
            --s;
        }
        t.tv_sec = static_cast<time_t>(s);
        t.tv_nsec = static_cast<long>(r);
    };
    set(times[0], accessNs);
    set(times[1], modifiedNs);
    bool ok = ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

// Follows links. readOnly clears every write bit; clearing it sets only the owner's: 0664 becomes
// 0444, and 0444 becomes 0644. The setuid, setgid and sticky bits are kept.
bool NativeSetReadOnly(std::string_view path, bool readOnly, uint32_t* error) {
    std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        setError(error, errno);
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (::chmod(native.c_str(), mode) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

// Only the low 12 bits of mode are passed (permissions plus setuid, setgid and sticky); higher
// bits are ignored.
bool NativeSetPermissions(std::string_view path, uint32_t mode, uint32_t* error) {
    std::string native = NativePath(path);
    if (::chmod(native.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

// Makes the folder with mode 0700 or accepts one that exists, then requires that the path itself
// is a folder, not a link, owned by the effective user, and forces its mode to 0700. reason gets
// the system's text or a fixed one.
bool NativeEnsurePrivateFolder(std::string_view path, std::string& reason) {
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // An existing entry of any kind passes here; the checks below decide whether it will do.
    if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = "it is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "it is no folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        reason = "it belongs to another user";
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.c_str(), 0700) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

// Copies the 0777 bits only, leaving setuid, setgid and sticky out; both paths follow links.
bool NativeCopyPermissions(std::string_view from, std::string_view to) {
    std::string a = NativePath(from), b = NativePath(to);
    struct stat st {};
    return ::stat(a.c_str(), &st) == 0 && ::chmod(b.c_str(), st.st_mode & 0777) == 0;
}

// f_bavail counts blocks open to unprivileged users, so available can be less than the free space;
// both counts are in f_frsize units.
bool NativeDiskSpace(std::string_view path, uint64_t& total, uint64_t& available) {
    std::string native = NativePath(path);
    struct statvfs vfs {};
    if (::statvfs(native.c_str(), &vfs) != 0) return false;
    total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

// Makes a nameless probe file in the folder, writes one block after a hole and asks both SEEK_HOLE
// and the allocated block count whether the hole stayed unallocated. Each failure along the way
// answers false.
bool NativeKeepsHoles(std::string_view folder) {
    std::string dir = NativePath(folder);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // An empty path means the current folder.
    if (dir.empty()) dir = ".";
    // A kind that fills every hole with zeros is not asked: the probe's hole would be zeros in its free space.
    const std::vector<MountEntry> mounts = ReadMountInfo("/proc/self/mountinfo");
    if (const MountEntry* mount = MountOfPath(mounts, dir); mount != nullptr && MountNeverKeepsHoles(*mount))
        return false;
    const int dirFd = retryOpen(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd < 0) return false;
    // The hole spans 16 of the file system's units of allocation (NTFS keeps holes in units of 16 clusters), so
    // a file system that keeps holes keeps this one, and its one written block counts less than the hole.
    struct statvfs vfs {};
    // When fstatvfs fails the unit is 0 and the clamp raises it to 4096, making the hole 65536
    // bytes.
    uint64_t unit = ::fstatvfs(dirFd, &vfs) == 0 ? std::max<uint64_t>(vfs.f_bsize, vfs.f_frsize) : 0;
    unit = std::clamp<uint64_t>(unit, kHoleProbeBlock, kHoleProbeMaxUnit);
    const auto hole = static_cast<off_t>(16 * unit);
    // One name in the folder: a probe that a killed run left is removed here (a link by that name is removed,
    // never followed). The file loses its name as soon as it is made, so nothing of it outlives the probe.
    ::unlinkat(dirFd, kHoleProbeName, 0);
    // O_EXCL with O_NOFOLLOW: if an entry still has the name after the removal above, creation
    // fails instead of using it.
    const int fd = ::openat(dirFd, kHoleProbeName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::close(dirFd);
        return false;
    }
    ::unlinkat(dirFd, kHoleProbeName, 0);
    ::close(dirFd);
    bool keeps = false;
    static const char block[kHoleProbeBlock] = {1};
    // fsync before measuring so the written block is allocated and counted; counted below rejects
    // a count of 0.
    if (::pwrite(fd, block, kHoleProbeBlock, hole) == static_cast<ssize_t>(kHoleProbeBlock) && ::fsync(fd) == 0) {
        const off_t found = ::lseek(fd, 0, SEEK_HOLE);
        struct stat st {};
        const bool counted = ::fstat(fd, &st) == 0 && st.st_blocks > 0;
        // A file system without holes reports the first hole at the end of the file. Example: unit
        // 4096, hole 65536, file 69632 bytes. Keeping holes, SEEK_HOLE gives 0 and the allocation
        // stays near 4096 bytes, below 65536; filled with zeros, SEEK_HOLE gives 69632 and the
        // blocks cover at least 69632 bytes, so both tests fail.
        keeps = (found >= 0 && found < hole) || (counted && static_cast<int64_t>(st.st_blocks) * 512 < hole);
    }
    ::close(fd);
    return keeps;
}

// fsync on the folder makes entries just created, renamed or removed in it last through a crash;
// an empty path means the current folder.
bool NativeFlushDirectory(std::string_view path) {
    std::string native = NativePath(path);
    if (native.empty()) native = ".";
    int fd = retryOpen(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Empty on failure, which includes a path longer than PATH_MAX; the buffer is then cut to the
// path's length.
std::string NativeCurrentDirectory() {
    std::string buf(PATH_MAX, '\0');
    if (::getcwd(buf.data(), buf.size()) == nullptr) return std::string();
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// --- Wildcards ----------------------------------------------------------------------------------------------

namespace {

// The char of a token is compared only for kLiteral, where tokenize has already lower-cased it.
enum Token : int { kLiteral, kStar, kQuestion, kDosStar, kDosQuestion, kDosDot };

struct PatternToken {
    Token kind;
    char c;
};

// Examples: "*.txt" gives DosStar, then '.', 't', 'x', 't' as literals; "*." gives DosStar then
// DosDot; "a.?" gives 'a', DosDot, DosQuestion.
std::vector<PatternToken> tokenize(std::string_view pattern) {
    // The conversion the Windows directory search applies before it matches: "?" matches like DOS, a "*"
    // before "." stops at the name's last dot, a "." before "?", "*" or the end may match the name's end.
    std::vector<PatternToken> out;
    out.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '?') {
            out.push_back({kDosQuestion, c});
        } else if (c == '*') {
            out.push_back({next == '.' ? kDosStar : kStar, c});
        } else if (c == '.' && (next == '?' || next == '*' || next == '\0')) {
            out.push_back({kDosDot, c});
        } else {
            out.push_back({kLiteral, lowerAscii(c)});
        }
    }
    return out;
}

}  // namespace

bool HasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// Keeps the set of name positions each prefix of tokens can reach and matches when the whole
// pattern can end at the name's end; an empty pattern matches only an empty name. Example "*.txt"
// against "a.b.txt": DosStar reaches 0 to 3 (the last dot), '.' leads from 1 and 3 to 2 and 4, and
// "txt" continues only from 4, ending at 7, the name's length.
bool MatchesWildcard(std::string_view name, std::string_view pattern) {
    std::vector<PatternToken> tokens = tokenize(pattern);
    const size_t n = name.size(), p = tokens.size();
    const size_t lastDot = name.rfind('.');
    // reach[j]: the pattern prefix matched so far can end at name position j.
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    for (size_t t = 0; t < p; ++t) {
        std::fill(next.begin(), next.end(), 0);
        const PatternToken& tok = tokens[t];
        bool any = false;
        for (size_t j = 0; j <= n; ++j) {
            if (!reach[j]) continue;
            switch (tok.kind) {
                case kLiteral:
                    if (j < n && lowerAscii(name[j]) == tok.c) next[j + 1] = 1;
                    break;
                case kStar:
                    for (size_t k = j; k <= n; ++k) next[k] = 1;
                    break;
                case kQuestion:
                    if (j < n) next[j + 1] = 1;
                    break;
                case kDosStar: {
                    // Any run of characters that does not pass the name's last dot.
                    size_t limit = (lastDot != std::string_view::npos && lastDot >= j) ? lastDot : n;
                    for (size_t k = j; k <= limit; ++k) next[k] = 1;
                    break;
                }
                case kDosQuestion:
                    if (j < n && name[j] != '.') next[j + 1] = 1;
                    else next[j] = 1;  // at a dot or the end it matches nothing
                    break;
                case kDosDot:
                    if (j < n && name[j] == '.') next[j + 1] = 1;
                    if (j == n) next[j] = 1;
                    break;
            }
        }
        reach.swap(next);
        for (char r : reach) any = any || r;
        // With no position reachable no later token can bring one back, so the match stops early.
        if (!any) return false;
    }
    return reach[n] != 0;
}

// --- Directory search ---------------------------------------------------------------------------------------

struct NativeDirSearch::State {
    // Null for a search by exact name, so next reports no more files at once.
    DIR* dir = nullptr;
    std::string folder;   // native, never empty
    std::string pattern;
};

NativeDirSearch::NativeDirSearch() = default;
NativeDirSearch::~NativeDirSearch() { close(); }

// closedir also closes the DIR's descriptor; start calls this first, so a search can be restarted.
void NativeDirSearch::close() {
    if (state_ && state_->dir) closedir(state_->dir);
    state_.reset();
}

bool NativeDirSearch::start(std::string_view pathPattern, NativeDirEntry& first, uint32_t& error) {
    close();
    std::string native = NativePath(pathPattern);
    size_t slash = native.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    if (pattern.empty()) {
        error = kErrorFileNotFound;
        return false;
    }
    if (!HasWildcard(pattern)) {
        // One entry, named exactly.
        struct stat st {};
        // Without a slash the name is looked up as given, relative to the current folder;
        // first.name is the pattern as typed.
        std::string full = folder == "." && slash == std::string::npos ? pattern : folder + pattern;
        if (::lstat(full.c_str(), &st) != 0) {
            error = SystemErrorOf(errno);
            return false;
        }
        first.name = pattern;
        fillInfo(st, first.name, first.info);
        state_ = std::make_unique<State>();  // an open search without further entries
        state_->folder = folder;
        error = 0;
        return true;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        // A missing folder means a missing path, reported as path not found.
        error = SystemErrorOf(errno == ENOENT ? ENOTDIR : errno);
        return false;
    }
    state_ = std::make_unique<State>();
    state_->dir = dir;
    state_->folder = folder;
    state_->pattern = pattern;
    if (next(first, error)) return true;
    // A search that finds no entry at all reports file not found, not the end of a search.
    if (error == kErrorNoMoreFiles) error = kErrorFileNotFound;
    return false;
}

// Reads entries until one matches the pattern; "." and ".." are returned when they match, as with
// "*". errno is cleared first because readdir returns null both at the end and on error.
bool NativeDirSearch::next(NativeDirEntry& entry, uint32_t& error) {
    if (!state_ || !state_->dir) {
        error = kErrorNoMoreFiles;
        return false;
    }
    for (;;) {
        errno = 0;
        dirent* d = readdir(state_->dir);
        if (d == nullptr) {
            error = errno != 0 ? SystemErrorOf(errno) : kErrorNoMoreFiles;
            return false;
        }
        std::string_view name(d->d_name);
        if (!MatchesWildcard(name, state_->pattern)) continue;
        struct stat st {};
        if (::fstatat(dirfd(state_->dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        entry.name.assign(name);
        fillInfo(st, name, entry.info);
        error = 0;
        return true;
    }
}

// --- NativeFolder -----------------------------------------------------------------------------------------------

namespace {

// A name of one entry of a folder: not empty, no "/", not "." or "..".
bool singleName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

// Trailing slashes are dropped so O_NOFOLLOW applies to the last component, which a trailing slash
// would resolve; an empty path opens the current folder.
bool NativeFolder::open(std::string_view path, bool followLink, uint32_t* error) {
    close();
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native.empty()) native = ".";
    fd_ = retryOpen(native.c_str(), kFolderOpenFlags | (followLink ? 0 : O_NOFOLLOW), 0);
    if (fd_ < 0) {
        // A link in the last place answers ELOOP (or ENOTDIR beside O_DIRECTORY): no folder to open.
        setError(error, errno == ELOOP ? ENOTDIR : errno);
        return false;
    }
    if (error) *error = 0;
    return true;
}

// The name must be a single entry and is opened against the parent's descriptor, never following a
// link; a closed parent or a bad name gives invalid parameter.
bool NativeFolder::openIn(const NativeFolder& parent, std::string_view name, uint32_t* error) {
    close();
    if (!parent.isOpen() || !singleName(name)) {
        setError(error, EINVAL);
        return false;
    }
    const std::string entry(name);
    do {
        fd_ = ::openat(parent.fd_, entry.c_str(), kFolderOpenFlags | O_NOFOLLOW);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        setError(error, errno == ELOOP ? ENOTDIR : errno);
        return false;
    }
    if (error) *error = 0;
    return true;
}

void NativeFolder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// No name is given, so the hidden attribute is never set here.
bool NativeFolder::info(NativeFileInfo& info) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    fillInfo(st, std::string_view(), info);
    return true;
}

// entries is cleared first; on a read error the entries gathered so far stay, but false is
// returned.
bool NativeFolder::list(std::vector<NativeDirEntry>& entries, uint32_t* error) const {
    entries.clear();
    if (fd_ < 0) {
        setError(error, EBADF);
        return false;
    }
    // A listing of its own: a second handle on the same folder, so the listing starts at the first entry
    // whatever listed it before.
    int listFd;
    do {
        listFd = ::openat(fd_, ".", kFolderOpenFlags);
    } while (listFd < 0 && errno == EINTR);
    // fdopendir takes over listFd, so closedir below closes it; when fdopendir fails it is still
    // closed by hand.
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        setError(error, errno);
        // setError reads errno before close can change it.
        if (listFd >= 0) ::close(listFd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        dirent* d = ::readdir(dir);
        if (d == nullptr) {
            if (errno != 0) {
                setError(error, errno);
                ok = false;
            }
            break;
        }
        std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        NativeDirEntry& entry = entries.emplace_back();
        entry.name.assign(name);
        fillInfo(st, name, entry.info);
    }
    ::closedir(dir);
    if (ok && error) *error = 0;
    return ok;
}

// Reads at most maxBytes of a regular file named directly in the folder; a longer file is cut at
// maxBytes and still succeeds, and on failure content is empty. O_NONBLOCK keeps the open of a
// FIFO from waiting for a writer; the fstat check then refuses anything but a regular file, and
// O_NOFOLLOW refuses a link.
bool NativeFolder::readFile(std::string_view name, size_t maxBytes, std::string& content) const {
    content.clear();
    if (fd_ < 0 || !singleName(name)) return false;
    const std::string entry(name);
    int fd;
    do {
        fd = ::openat(fd_, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    content.resize(maxBytes);
    size_t got = 0;
    while (ok && got < maxBytes) {
        const ssize_t n = ::read(fd, content.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    content.resize(ok ? got : 0);
    return ok;
}

// O_EXCL: an existing entry, a link included, is never replaced. If writing or closing fails, the
// half-made file is removed again.
bool NativeFolder::createFile(std::string_view name, std::string_view content, uint32_t* error) const {
    if (fd_ < 0 || !singleName(name)) {
        setError(error, EINVAL);
        return false;
    }
    const std::string entry(name);
    int fd;
    do {
        fd = ::openat(fd_, entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setError(error, errno);
        return false;
    }
    const bool written = NativeWriteFile(fd, content.data(), content.size()) == static_cast<int64_t>(content.size());
    // Saved before close, which may overwrite errno.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        setError(error, !written ? writeErrno : errno);
        ::unlinkat(fd_, entry.c_str(), 0);
        return false;
    }
    if (error) *error = 0;
    return true;
}

bool NativeFolder::deleteFile(std::string_view name, uint32_t* error) const {
    if (fd_ < 0 || !singleName(name)) {
        setError(error, EINVAL);
        return false;
    }
    // unlinkat without AT_REMOVEDIR refuses a folder (EISDIR) and takes a link itself.
    if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) {
        setError(error, errno);
        return false;
    }
    if (error) *error = 0;
    return true;
}

bool NativeFolder::removeFolder(std::string_view name, uint32_t* error) const {
    if (fd_ < 0 || !singleName(name)) {
        setError(error, EINVAL);
        return false;
    }
    // With AT_REMOVEDIR a link is refused (ENOTDIR), and a folder only goes when it is empty.
    if (::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) != 0) {
        setError(error, errno);
        return false;
    }
    if (error) *error = 0;
    return true;
}

// Appends six X to the converted prefix for mkdtemp to replace, so "/tmp/job-" yields "/tmp/job-"
// plus six characters. path is cleared first and set only on success.
bool NativeCreateUniqueFolder(std::string_view prefix, std::string& path, NativeFileInfo& made, std::string& reason) {
    path.clear();
    std::string name = NativePath(prefix) + "XXXXXX";
    // mkdtemp makes the folder itself (mode 0700), so a name that exists in any form is passed over.
    if (::mkdtemp(name.data()) == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    // Opens the new folder without following a link so its mode can be read and fixed through the
    // descriptor; on failure the folder is removed again.
    const int fd = retryOpen(name.c_str(), kFolderOpenFlags | O_NOFOLLOW, 0);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::rmdir(name.c_str());
        return false;
    }
    // The umask may have taken bits away; nothing else may have any.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) == 0) ::fstat(fd, &st);
    ::close(fd);
    // made describes the folder after any mode fix; its hidden attribute comes from the last
    // component.
    fillInfo(st, lastComponent(name), made);
    path = name;
    return true;
}

// --- NativeFile -------------------------------------------------------------------------------------------------

NativeFile& NativeFile::operator=(NativeFile&& o) noexcept {
    // Closes its own descriptor before taking the other's and leaves the source at -1, so its
    // close does nothing; moving into itself changes nothing.
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

// CreateReadWrite empties an existing file. lastError_ is set on every open, to 0 on success.
bool NativeFile::open(const std::string& path, Mode mode) {
    close();
    std::string native = NativePath(path);
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::OpenRead: flags |= O_RDONLY; break;
        case Mode::OpenReadWrite: flags |= O_RDWR; break;
        case Mode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    fd_ = retryOpen(native.c_str(), flags, 0666);
    lastError_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

void NativeFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// errno is cleared so that a short write that left no errno, a write of 0 bytes, is reported as
// ENOSPC.
bool NativeFile::writeAll(const void* data, size_t size) {
    errno = 0;
    int64_t w = NativeWriteFile(fd_, data, size);
    if (w != static_cast<int64_t>(size)) {
        lastError_ = errno != 0 ? errno : ENOSPC;
        return false;
    }
    return true;
}

// One read, which may return fewer bytes; lastError_ changes only on failure.
int64_t NativeFile::read(void* data, size_t size) {
    ssize_t r;
    do {
        r = ::read(fd_, data, size);
    } while (r < 0 && errno == EINTR);
    if (r < 0) lastError_ = errno;
    return r;
}

// Reads at offset without moving the file position.
int64_t NativeFile::pread(void* data, size_t size, int64_t offset) {
    ssize_t r;
    do {
        r = ::pread(fd_, data, size, offset);
    } while (r < 0 && errno == EINTR);
    if (r < 0) lastError_ = errno;
    return r;
}

// whence goes straight to lseek as a SEEK_ constant, unlike the index that NativeSeekFile takes.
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

// Leaves lastError_ as it was on failure.
bool NativeFile::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

// True for a handle on a file system in the table below, and also when fstatfs fails, so an
// unknown file system counts as one that may stop answering.
bool NativeFileSystemMayStopAnswering(NativeHandle handle) {
    struct statfs fs {};
    int result;
    do {
        result = ::fstatfs(handle, &fs);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return true;
    // The magic numbers of linux/magic.h and of the network file systems' own headers.
    constexpr unsigned long kServed[] = {
        0x65735546UL,  // FUSE
        0x6969UL,      // NFS
        0x517BUL,      // SMB
        0xFF534D42UL,  // CIFS
        0xFE534D42UL,  // SMB2
        0x01021997UL,  // 9p
        0x00C36400UL,  // Ceph
        0x5346414FUL,  // AFS
        0x6B414653UL,  // kAFS
        0x73757245UL,  // Coda
    };
    // f_type may be a signed type: a value with the top bit set would widen with extra high bits,
    // so only the low 32 bits are compared.
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    return std::find(std::begin(kServed), std::end(kServed), type) != std::end(kServed);
}
