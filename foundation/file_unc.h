#pragma once
// Files and folders by UTF-8 name: existence tests, deletion, renaming, folders, directory search, free space,
// file handles and the restoring of a saved file's dates and attributes. Every name goes through LongPathName
// and reaches the operating system through platform/native_file.h. The routines hold no state.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exceptions.h"
#include "platform/native_file.h"

// An input-output failure with the system's error number (ForceDirectoriesUNC of an empty path: code 3).
class EInOutError : public Exception {
public:
    EInOutError(std::string message, uint32_t errorCode) : Exception(std::move(message)), errorCode(errorCode) {}
    const char* className() const override { return "EInOutError"; }
    [[noreturn]] void throwSelf() const override { throw *this; }
    uint32_t errorCode;
};

constexpr char PathDelim = '\\';
bool IsPathDelimiter(char c);  // "\" or "/"
// Appends a delimiter when the path does not end in one: "/" for a path that uses "/" only, else "\".
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// The folder part with its trailing delimiter ("" when there is none); a drive "C:" counts as a folder part.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
// The extension with its dot, from the last "." after the last delimiter; "" when none.
std::string ExtractFileExt(std::string_view path);
// "C:" of a drive path, "\\server\share" of a UNC path, else "".
std::string ExtractFileDrive(std::string_view path);

// "\\?\" in front of a path whose second character is ":" and whose first is an ASCII letter.
std::string LongPathName(std::string_view path);

// File mode word of the file streams.
enum class TFileSharing { None, Read, Write, ReadWrite };
struct TFileModeInfo {
    bool create = false;  // create or truncate (0xFF00, or a low nibble of 3)
    NativeAccess access = NativeAccess::Read;
    TFileSharing sharing = TFileSharing::None;
};
TFileModeInfo DecodeFileMode(uint16_t mode);

bool FileExistsUNC(std::string_view path);
bool DirectoryExistsUNC(std::string_view path);
bool DeleteFileUNC(std::string_view path);
// Refuses when the new name exists already.
bool RenameFileUNC(std::string_view oldPath, std::string_view newPath);
bool CreateDirUNC(std::string_view path);
bool RemoveDirUNC(std::string_view path);
// Creates a folder with its missing parents; raises EInOutError for an empty path.
bool ForceDirectoriesUNC(std::string_view path);
// Deletes a folder with everything below it. The folder is opened once, without following a link, and every
// entry below it is deleted through the handle of its own folder: no link is followed at any level (a link is
// deleted as a link), and a folder swapped for a link during the walk is never entered. A path that is a link
// itself deletes the link. With madeFolder (facts about a folder the caller made) only that very folder is
// deleted: when another folder or a link stands at the path now, nothing is. True when the folder is gone.
bool DeleteDirectoryTreeUNC(std::string_view path, const NativeFileInfo* madeFolder = nullptr);
// 0 on success, else the system's error number.
uint32_t FileSetAttrUNC(std::string_view path, uint32_t attributes);

using THandle = NativeHandle;
constexpr THandle INVALID_HANDLE_VALUE = kInvalidNativeHandle;
// error: where given, the Windows-style error number of a failed open (0 on success).
THandle FileOpenUNC(std::string_view path, uint16_t mode, uint32_t* error = nullptr);
THandle FileCreateUNC(std::string_view path);
THandle FileCreateSharedUNC(std::string_view path, uint16_t mode);
void FileCloseUNC(THandle handle);

// A directory search record, filled by FindFirstUNC and FindNextUNC.
struct TSearchRecUNC {
    uint32_t Time = 0;  // last-write time, local, packed DOS date (high word) and time (low word)
    int64_t Size = 0;
    uint32_t Attr = 0;
    std::string Name;
    uint32_t ExcludeAttr = 0;
    std::unique_ptr<NativeDirSearch> FindHandle;  // none when no search is open
    NativeDirEntry FindData;                      // the current entry
};

// 0 when an entry was found, else the system's error number; call FindCloseUNC afterwards in every case.
uint32_t FindFirstUNC(std::string_view pathPattern, uint32_t attributes, TSearchRecUNC& rec);
// 0, or the system's error number (18 at the end).
uint32_t FindNextUNC(TSearchRecUNC& rec);
void FindCloseUNC(TSearchRecUNC& rec);

int64_t GetFileSizeUNC(std::string_view path);
uint32_t GetFileDateUnixUNC(std::string_view path);
bool HasFileDateUNC(std::string_view path);
void GetDiskFreeSpaceUNC(std::string_view path, uint64_t& totalBytes, uint64_t& freeBytes);
// The system's own folder; this system has none (empty).
std::string GetWindowsDirUNC();
// The roots of the machine's file trees: "/" here.
std::vector<std::string> GetLogicalDrivesList();

// Replaces "/", ":", "?", "\", "*", "<", ">", "|", double quote and NUL by "_".
std::string MakeValidFileName(std::string_view name);
// The first free name base + n + extension (n = 0, 1, ...); true when one was found and stored in path.
bool MakeUniqueFileName(std::string& path);
// Code page 850 bytes to Windows-1252 bytes; characters that Windows-1252 lacks become 0.
std::string CP850ToAnsi(std::string_view text);
// Code page 437 bytes (the original PC code page, in which FAT short names are read) to Windows-1252 bytes;
// characters that Windows-1252 lacks become 0.
std::string CP437ToAnsi(std::string_view text);
// Windows-1252 bytes to UTF-8.
std::string AnsiToUTF8(std::string_view text);
std::string AddQuotes(std::string_view text);

// Restoring a saved file's dates and attributes. The path is passed without the long-path prefix.
// Times are FILETIME values (100 ns since 1601-01-01 UTC); 0 leaves that time. The file system here keeps no
// settable creation time, so the creation time is not stored.
bool SetFileDateWIN(std::string_view path, uint64_t creationTime, uint64_t accessTime, uint64_t writeTime);
bool SetFileDateUnix(std::string_view path, uint32_t modificationTime, uint32_t creationTime, uint32_t accessTime);
// Keeps the bits of mask 0x31A7; of these the file system here stores read-only (0x01).
bool SetFileAttrWIN(std::string_view path, uint32_t attributes);
// Read-only when the owner-write bit (octal 200) of the Unix permissions is clear.
bool SetFileACLUnix(std::string_view path, uint32_t permissions);
