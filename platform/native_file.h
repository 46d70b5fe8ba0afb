#pragma once
// The operating system's files and folders.
//
// Path texts in the system may be written the Windows way ("\\?\" long-path prefix, "\" delimiters); every
// routine here takes such a text and turns it into a native path (NativePath) right before the system call,
// so this is the one place where a path text meets the file system.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The native form of a path text: a leading "\\?\" is dropped and every "\" becomes "/".
std::string NativePath(std::string_view path);

// Windows-style error numbers that the file routines report.
enum : uint32_t {
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNoMoreFiles = 18,
    kErrorWriteFault = 29,
    kErrorSharingViolation = 32,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorDirNotEmpty = 145,
    kErrorFileTooLarge = 223,
    kErrorAlreadyExists = 183,
};
// The Windows-style number for an errno value (unknown values are passed as 10000 + errno).
uint32_t SystemErrorOf(int errnoValue);

// Attribute bits in the Windows layout, as the file routines report them.
enum : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolumeLabel = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrNormal = 0x80,
    kAttrReparsePoint = 0x400,
};

struct NativeFileInfo {
    bool isDirectory = false;
    bool isSymlink = false;   // the entry itself is a symbolic link (only when links are not followed)
    int64_t size = 0;
    int64_t modifiedSec = 0;  // Unix seconds
    int64_t accessedSec = 0;
    int64_t changedSec = 0;
    uint32_t mode = 0;        // st_mode
    bool isBlockDevice = false;
    // The file's identity, the device that holds it and its number there (the same file under any name or
    // link has the same pair), and for a device node the device it stands for.
    uint64_t device = 0;         // st_dev
    uint64_t inode = 0;          // st_ino
    uint64_t specialDevice = 0;  // st_rdev
    // Windows-style attribute bits: folder 0x10, read-only 0x01 (no owner write permission), hidden 0x02 (a name
    // beginning with "." other than "." and ".."), reparse point 0x400 for a symbolic link; 0x80 when none.
    // A symbolic link never carries the folder bit, so code that descends into folders never follows one.
    uint32_t attributes = 0;
};

// Facts about a path; false (with a Windows-style error number) when it cannot be examined.
bool NativeGetInfo(std::string_view path, NativeFileInfo& info, bool followLinks = true, uint32_t* error = nullptr);

// --- Handles ------------------------------------------------------------------------------------------------
using NativeHandle = int;
constexpr NativeHandle kInvalidNativeHandle = -1;

enum class NativeAccess { Read, Write, ReadWrite };
// Opens an existing file, or with create true creates (or truncates) it; kInvalidNativeHandle on failure with
// the Windows-style error number in error. Sharing is not enforced by POSIX systems and is not taken here.
NativeHandle NativeOpenFile(std::string_view path, NativeAccess access, bool create, uint32_t* error = nullptr);
void NativeCloseFile(NativeHandle handle);
// Up to size bytes at the current position; -1 on error.
int64_t NativeReadFile(NativeHandle handle, void* buffer, size_t size);
// Up to size bytes at a byte offset, in one call where the system allows (the current position is left
// alone); fewer only at the file's end; -1 on error.
int64_t NativeReadFileAt(NativeHandle handle, void* buffer, size_t size, int64_t offset);
// Up to size bytes at a byte offset in one system call: fewer at the file's end, or where the file system failed
// behind the bytes it gave (the rest is not asked for again); -1 on error (errno tells).
int64_t NativeReadFileAtOnce(NativeHandle handle, void* buffer, size_t size, int64_t offset);
// Whether the handle's file lies on a file system whose calls may wait for as long as a program or a peer does not
// answer (FUSE, NFS, SMB, 9p, Ceph, AFS, Coda), or on one the system does not tell; false for the file systems of the
// machine's own block devices and its memory.
bool NativeFileSystemMayStopAnswering(NativeHandle handle);
// Writes at the current position until all bytes are written or an error stops it; returns the number written.
int64_t NativeWriteFile(NativeHandle handle, const void* buffer, size_t size);
// Writes size bytes at the file offset, leaving the write position where it was; the bytes written, -1 at once.
int64_t NativeWriteFileAt(NativeHandle handle, const void* buffer, size_t size, int64_t offset);
// whence: 0 start, 1 current, 2 end; the new position or -1.
int64_t NativeSeekFile(NativeHandle handle, int64_t offset, int whence);
// Cuts or extends the file to the current position.
bool NativeSetEndOfFile(NativeHandle handle);
// Asks the system to write the file's buffers to disk.
bool NativeFlushFile(NativeHandle handle);

// --- Files and folders ----------------------------------------------------------------------------------------
bool NativeDeleteFile(std::string_view path, uint32_t* error = nullptr);
// Renames; with replace false an existing target makes it fail (as a move does on Windows).
bool NativeRenameFile(std::string_view from, std::string_view to, bool replace, uint32_t* error = nullptr);
bool NativeCreateDirectory(std::string_view path, uint32_t* error = nullptr);
bool NativeRemoveDirectory(std::string_view path, uint32_t* error = nullptr);
// Sets last-access and last-write times (Unix seconds and nanoseconds); a null pointer leaves that time.
// The file is opened for reading and writing first, so a file that cannot be opened so is refused.
bool NativeSetFileTimes(std::string_view path, const int64_t* accessNs, const int64_t* modifiedNs);
// Read-only: takes away every write permission; otherwise gives the owner write permission back.
bool NativeSetReadOnly(std::string_view path, bool readOnly, uint32_t* error = nullptr);
// Sets the permission bits (the 07777 part of mode) of the file or folder at path.
bool NativeSetPermissions(std::string_view path, uint32_t mode, uint32_t* error = nullptr);
// Makes sure that a folder at path exists for the calling user alone: creates it with mode 0700 when it is
// missing, and accepts an existing one only when it is a real folder (not a symbolic link) owned by the
// calling user, whose permissions it then narrows to 0700. False, with the reason, for anything else.
bool NativeEnsurePrivateFolder(std::string_view path, std::string& reason);
// Gives the file at path the permission bits of another file (0777 part only).
bool NativeCopyPermissions(std::string_view from, std::string_view to);
// Bytes of the volume holding the path, and those available to the caller.
bool NativeDiskSpace(std::string_view path, uint64_t& total, uint64_t& available);
// Whether the file system that holds the folder keeps holes: a range of a file that was passed over (by a seek
// before a write, or by extending its length) takes no space and reads as zeros. A kind that never keeps them
// (FAT, exFAT: MountNeverKeepsHoles) is not asked. Any other is asked itself, whatever its kind (a FUSE mount such
// as ntfs-3g included): a probe file made in the folder (kHoleProbeName, whose name goes as soon as it is made,
// and which removes one that a killed run left) gets one block written 16 of the file system's units of
// allocation past its start; the file system keeps holes when it names the range before the block a hole
// (SEEK_HOLE), or when the file's allocation counts its written block but not the range. False where it fills
// the range with zeros (HFS+), and where no probe can be made there or its answer is unclear (a file system that
// counts no allocation at all).
inline constexpr const char* kHoleProbeName = ".holes-probe";
bool NativeKeepsHoles(std::string_view folder);
// Writes a folder's entry list to disk (after a rename into it).
bool NativeFlushDirectory(std::string_view path);
std::string NativeCurrentDirectory();

// --- Directory search ---------------------------------------------------------------------------------------
struct NativeDirEntry {
    std::string name;
    NativeFileInfo info;  // of the entry itself: symbolic links are not followed
};

// The entries of one folder whose names match a Windows-style wildcard pattern (MatchesWildcard); "." and ".."
// come too when the pattern matches them. A pattern without wildcard characters names one entry exactly.
class NativeDirSearch {
public:
    NativeDirSearch();
    ~NativeDirSearch();
    NativeDirSearch(const NativeDirSearch&) = delete;
    NativeDirSearch& operator=(const NativeDirSearch&) = delete;

    // Starts on a path pattern such as "dir\*.jpg"; false with kErrorFileNotFound when nothing matches, or
    // another error number when the folder cannot be read.
    bool start(std::string_view pathPattern, NativeDirEntry& first, uint32_t& error);
    // The next matching entry; false with kErrorNoMoreFiles at the end.
    bool next(NativeDirEntry& entry, uint32_t& error);
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// --- A folder held by a handle --------------------------------------------------------------------------------
// A folder opened once and then used through its handle: its entries are listed, opened, read, created and
// deleted relative to it, never through a path looked up again, so a folder renamed, or a link put in the
// place of an entry, after the open changes nothing. A sub-folder is opened without following a link: a link
// where a folder was is refused, never entered. Entry names are single names (one with "/" is refused).
// One thread at a time.
class NativeFolder {
public:
    NativeFolder() = default;
    ~NativeFolder() { close(); }
    NativeFolder(const NativeFolder&) = delete;
    NativeFolder& operator=(const NativeFolder&) = delete;

    // Opens the folder at path. With followLink false a link as the path's last part is refused (the parts
    // before it are looked up as usual); with true a link to a folder is entered (for a folder a person chose).
    bool open(std::string_view path, bool followLink = false, uint32_t* error = nullptr);
    // Opens the sub-folder name of parent; a link there is refused.
    bool openIn(const NativeFolder& parent, std::string_view name, uint32_t* error = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Facts about the folder itself (device and inode tell it from any other).
    bool info(NativeFileInfo& info) const;
    // Every entry but "." and "..", each with facts about the entry itself (a link is not followed), in the
    // system's order.
    bool list(std::vector<NativeDirEntry>& entries, uint32_t* error = nullptr) const;
    // Up to maxBytes of the regular file name; a link, or anything but a regular file, is refused.
    bool readFile(std::string_view name, size_t maxBytes, std::string& content) const;
    // Creates the file name (mode 0666 less the umask) holding content; refused when an entry of that name
    // exists already.
    bool createFile(std::string_view name, std::string_view content, uint32_t* error = nullptr) const;
    // Deletes a file or a link (the link itself); a folder is refused.
    bool deleteFile(std::string_view name, uint32_t* error = nullptr) const;
    // Removes an empty sub-folder; a link is refused.
    bool removeFolder(std::string_view name, uint32_t* error = nullptr) const;

private:
    int fd_ = -1;
};

// Makes a new folder whose name is prefix followed by six random characters (the prefix as a path: folder
// and start of the name), mode 0700, owned by the calling user. It never takes a folder or link that exists
// already. path: the new folder's native path; made: facts about it. False (with the reason) when none could
// be made.
bool NativeCreateUniqueFolder(std::string_view prefix, std::string& path, NativeFileInfo& made, std::string& reason);

// Windows-style wildcard matching of a file name, without regard to ASCII letter case: "*" any run of
// characters, "?" one character (or none at the end of the name or before a "."), "*.*" also names without a
// dot, a pattern ending in "." names without an extension, "x.*" also the name "x".
bool MatchesWildcard(std::string_view name, std::string_view pattern);
bool HasWildcard(std::string_view pattern);

// --- A file handle with whole reads and writes -----------------------------------------------------------------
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

    // Opens the file at a path; errno-style error code in lastError() on failure.
    bool open(const std::string& path, Mode mode);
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
