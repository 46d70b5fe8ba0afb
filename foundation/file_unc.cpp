/*
 * Provides path text helpers, file and folder operations, directory search, code-page conversion
 * and date and attribute setters over the Native* layer. Most calls that reach the system first
 * pass their path through LongPathName, which prefixes drive-letter paths with "\\?\" and leaves
 * all others unchanged. A directory search keeps its NativeDirSearch in TSearchRecUNC:
 * FindFirstUNC starts it, FindNextUNC advances it, both pass through findMatching, which skips
 * entries carrying excluded attributes and fills Name, Size, Attr and Time from the accepted one,
 * and FindCloseUNC releases it. DeleteDirectoryTreeUNC removes a tree through folder handles
 * opened without following links.
 */
#include "foundation/file_unc.h"

#include <climits>
#include <ctime>

#include "foundation/datetime.h"

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Local time packed into DOS date (high word) and time (low word); false outside 1980..2107.
bool packDosTime(int64_t unixSeconds, uint32_t& packed) {
    // Unix seconds minus the bias give local seconds, which gmtime_r then splits with no further
    // zone shift.
    time_t local = static_cast<time_t>(unixSeconds - int64_t{GetTimeZoneBias()} * 60);
    tm t{};
    if (gmtime_r(&local, &t) == nullptr) return false;
    int year = t.tm_year + 1900;
    // The DOS date has 7 bits for years after 1980, so 1980..2107.
    if (year < 1980 || year > 2107) return false;
    uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    // Seconds are halved: 59 s is stored as 29.
    uint32_t time = static_cast<uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    packed = (date << 16) | time;
    return true;
}

void acceptEntry(TSearchRecUNC& rec) {
    const NativeDirEntry& e = rec.FindData;
    uint32_t packed;
    // Otherwise Time keeps what it held: the default after FindFirstUNC, the previous entry's
    // stamp after FindNextUNC.
    if (packDosTime(e.info.modifiedSec, packed)) rec.Time = packed;
    rec.Size = e.info.size;
    rec.Attr = e.info.attributes;
    rec.Name = e.name;
}

// Steps over entries that carry an excluded attribute; 0 with an accepted entry or the search's error.
uint32_t findMatching(TSearchRecUNC& rec) {
    // The entry just filled by start or next is tested first; one without excluded attributes ends
    // the loop at once.
    while ((rec.FindData.info.attributes & rec.ExcludeAttr) != 0) {
        uint32_t error = 0;
        if (!rec.FindHandle->next(rec.FindData, error)) return error;
    }
    acceptEntry(rec);
    return 0;
}

bool entryExists(std::string_view path) {
    NativeFileInfo info;
    // false is the same argument DeleteDirectoryTreeUNC uses to see a link itself, so a link
    // counts by its own entry.
    return NativeGetInfo(LongPathName(path), info, false);
}

const uint8_t kCP850ToAnsi[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xC1, 0xC2, 0xC0, 0xA9, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA5, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE3, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4,
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x00, 0xCD, 0xCE, 0xCF, 0x00, 0x00, 0x00, 0x00, 0xA6, 0xCC, 0x00,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0xAD, 0xB1, 0x00, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0x00, 0xA0,
};

// Code page 437 0x80..0xFF as Windows-1252 bytes (0 where Windows-1252 lacks the character: the box-drawing,
// block and most Greek and mathematical characters).
const uint8_t kCP437ToAnsi[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x00, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x00, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xDF, 0x00, 0x00, 0x00, 0x00, 0xB5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xB1, 0x00, 0x00, 0x00, 0x00, 0xF7, 0x00, 0xB0, 0xB7, 0xB7, 0x00, 0x00, 0xB2, 0x00, 0xA0,
};

// Windows-1252 0x80..0x9F as Unicode (0 where the code page has no character).
const uint16_t kAnsi80To9F[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,
    0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
    0x0153, 0,      0x017E, 0x0178,
};

// Writes one to three bytes, so cp must be below 0x10000, as every caller's values are: 0xE9 gives
// C3 A9, 0x20AC gives E2 82 AC.
void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// --- Path texts -------------------------------------------------------------------------------------------------

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    // An empty path gets a delimiter too, becoming PathDelim alone.
    if (out.empty() || !IsPathDelimiter(out.back())) {
        // A path written with "/" only (as the system gives them) keeps its style.
        bool slashOnly = out.find('/') != std::string::npos && out.find('\\') == std::string::npos;
        // "/tmp" becomes "/tmp/", while a path with any backslash, or with no delimiter at all,
        // gets PathDelim.
        out.push_back(slashOnly ? '/' : PathDelim);
    }
    return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    if (!out.empty() && IsPathDelimiter(out.back())) out.pop_back();
    return out;
}

std::string ExtractFilePath(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsPathDelimiter(path[i - 1]) || path[i - 1] == ':') return std::string(path.substr(0, i));
    return std::string();
}

std::string ExtractFileName(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsPathDelimiter(path[i - 1]) || path[i - 1] == ':') return std::string(path.substr(i));
    return std::string(path);
}

std::string ExtractFileExt(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        // Only a dot within the last name counts: "a.tar.gz" gives ".gz", "name." gives ".",
        // "dir.d/file" gives "".
        if (c == '.') return std::string(path.substr(i - 1));
        if (IsPathDelimiter(c) || c == ':') break;
    }
    return std::string();
}

std::string ExtractFileDrive(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
    if (path.size() >= 2 && IsPathDelimiter(path[0]) && IsPathDelimiter(path[1])) {
        // \\server\share
        size_t i = 2, parts = 0;
        while (i < path.size()) {
            // Stops at the second delimiter after the leading pair: "\\server\share\dir" gives
            // "\\server\share"; without one the whole path comes back.
            if (IsPathDelimiter(path[i]) && ++parts == 2) break;
            ++i;
        }
        return std::string(path.substr(0, i));
    }
    return std::string();
}

std::string LongPathName(std::string_view path) {
    // Only "X:" paths get the prefix; UNC and relative paths pass unchanged.
    if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return "\\\\?\\" + std::string(path);
    return std::string(path);
}

TFileModeInfo DecodeFileMode(uint16_t mode) {
    TFileModeInfo info;
    // Tested first because its nibbles would otherwise read as sharing None and access Read.
    if (mode == 0xFF00) {
        info.create = true;
        info.access = NativeAccess::ReadWrite;
        return info;
    }
    switch ((mode >> 4) & 0x0F) {
        case 2: info.sharing = TFileSharing::Read; break;
        case 3: info.sharing = TFileSharing::Write; break;
        case 4: info.sharing = TFileSharing::ReadWrite; break;
        default: info.sharing = TFileSharing::None; break;
    }
    // A low nibble of 3 creates read-write, keeping the sharing just decoded.
    if ((mode & 0x0F) == 3) {
        info.create = true;
        info.access = NativeAccess::ReadWrite;
        return info;
    }
    // Only bits 0-1 decide: 0 read, 1 write, 2 read-write, and 3 read-write when other low bits
    // are set, as in 7.
    switch (mode & 3) {
        case 0: info.access = NativeAccess::Read; break;
        case 1: info.access = NativeAccess::Write; break;
        default: info.access = NativeAccess::ReadWrite; break;
    }
    return info;
}

// --- Files and folders ----------------------------------------------------------------------------------------

bool FileExistsUNC(std::string_view path) {
    NativeFileInfo info;
    // A directory answers false.
    return NativeGetInfo(LongPathName(path), info) && !info.isDirectory;
}

bool DirectoryExistsUNC(std::string_view path) {
    NativeFileInfo info;
    // true only when the path names a directory.
    return NativeGetInfo(LongPathName(IncludeTrailingPathDelimiter(path)), info) && info.isDirectory;
}

bool DeleteFileUNC(std::string_view path) { return NativeDeleteFile(LongPathName(path)); }

bool RenameFileUNC(std::string_view oldPath, std::string_view newPath) {
    return NativeRenameFile(LongPathName(oldPath), LongPathName(newPath), false);
}

bool CreateDirUNC(std::string_view path) { return NativeCreateDirectory(LongPathName(path)); }

bool RemoveDirUNC(std::string_view path) { return NativeRemoveDirectory(LongPathName(path)); }

namespace {

bool forceDirs(const std::string& path) {
    std::string dir = ExcludeTrailingPathDelimiter(path);
    // An empty dir ends the walk with success, so a relative "a" reaches here with parent "" and
    // then creates "a".
    if (dir.empty() || DirectoryExistsUNC(dir)) return true;
    std::string parent = ExtractFilePath(dir);
    // A path that cannot be shortened ("C:", a root) and does not exist ends the recursion as
    // failure.
    if (parent == dir) return false;
    // Parents are made first, on the way back out of the recursion, so each folder is created
    // under an existing one.
    if (!forceDirs(parent)) return false;
    // Someone else may have made it in the meantime: that is success too.
    return CreateDirUNC(dir) || DirectoryExistsUNC(dir);
}

}  // namespace

bool ForceDirectoriesUNC(std::string_view path) {
    std::string drive = ExtractFileDrive(path);
    // A "\\server\share" drive need not be listable as a folder; a drive letter must exist.
    bool uncDrive = drive.size() > 2 && IsPathDelimiter(drive[0]) && IsPathDelimiter(drive[1]);
    if (!drive.empty() && !DirectoryExistsUNC(drive) && !uncDrive) return false;
    // An empty path passes the drive test, having no drive, and is refused here.
    if (path.empty()) throw EInOutError("Cannot create empty directory", kErrorPathNotFound);
    std::string normalised(path);
    for (char& c : normalised)
        if (c == '/') c = '\\';
    return forceDirs(normalised);
}

namespace {

// How deep a tree's deletion goes: each level holds one folder handle open while the levels below it are
// deleted. No folder that the programs make nears it; a tree deeper than this keeps what lies below, and its
// deletion reports failure, rather than the process running out of handles.
constexpr int kMaxTreeDepth = 128;

// Deletes everything below the open folder, through its handle: files and links are deleted (a link itself,
// never what it names), sub-folders are opened through it without following a link, emptied and removed. A
// failure is remembered and the walk goes on; false when anything stayed.
bool deleteFolderContents(const NativeFolder& folder, int depth) {
    std::vector<NativeDirEntry> entries;
    // A folder that cannot be listed counts as failure, with nothing deleted.
    if (!folder.list(entries)) return false;
    bool ok = true;
    for (const NativeDirEntry& entry : entries) {
        if (!entry.info.isDirectory) {
            if (!folder.deleteFile(entry.name)) ok = false;
            continue;
        }
        // A link put in the folder's place since the listing is refused here, not followed.
        NativeFolder sub;
        // The depth is checked before opening, so no handle is opened past kMaxTreeDepth.
        if (depth >= kMaxTreeDepth || !sub.openIn(folder, entry.name) || !deleteFolderContents(sub, depth + 1)) {
            ok = false;
            continue;
        }
        // The level's handle is released before the folder itself is removed.
        sub.close();
        if (!folder.removeFolder(entry.name)) ok = false;
    }
    return ok;
}

}  // namespace

bool DeleteDirectoryTreeUNC(std::string_view path, const NativeFileInfo* madeFolder) {
    try {
        const std::string target = LongPathName(ExcludeTrailingPathDelimiter(path));
        NativeFileInfo self;
        // With madeFolder given, the link shortcut is not taken; the inode comparison below
        // decides instead.
        if (madeFolder == nullptr && NativeGetInfo(target, self, false) && self.isSymlink) {
            // A link to a folder: the link goes, what it points at stays.
            return DeleteFileUNC(target);
        }
        // The folder is opened once, without following a link; everything below it goes through that handle.
        NativeFolder folder;
        if (!folder.open(target)) return false;
        if (madeFolder != nullptr) {
            NativeFileInfo now;
            // The opened folder must be the very one the caller made, by device and inode, or
            // nothing is deleted.
            if (!folder.info(now) || now.device != madeFolder->device || now.inode != madeFolder->inode) return false;
        }
        if (!deleteFolderContents(folder, 1)) return false;
        folder.close();
        // Removed by path once its handle is closed.
        return RemoveDirUNC(path);
    } catch (...) {
        // Any exception answers false.
        return false;
    }
}

uint32_t FileSetAttrUNC(std::string_view path, uint32_t attributes) {
    uint32_t error = 0;
    // Only the read-only bit reaches the system; the answer is the native error code, or 0.
    if (!NativeSetReadOnly(LongPathName(path), (attributes & kAttrReadOnly) != 0, &error)) return error;
    return 0;
}

THandle FileOpenUNC(std::string_view path, uint16_t mode, uint32_t* error) {
    TFileModeInfo info = DecodeFileMode(mode);
    // Only the access is used; the create flag and sharing decoded from mode are not passed on.
    return NativeOpenFile(LongPathName(path), info.access, false, error);
}

THandle FileCreateUNC(std::string_view path) {
    return NativeOpenFile(LongPathName(path), NativeAccess::ReadWrite, true);
}

THandle FileCreateSharedUNC(std::string_view path, uint16_t mode) {
    (void)mode;  // sharing is advisory only on this system
    return NativeOpenFile(LongPathName(path), NativeAccess::ReadWrite, true);
}

void FileCloseUNC(THandle handle) { NativeCloseFile(handle); }

// --- Directory search -------------------------------------------------------------------------------------------

uint32_t FindFirstUNC(std::string_view pathPattern, uint32_t attributes, TSearchRecUNC& rec) {
    // A reused record first drops any handle it still holds.
    FindCloseUNC(rec);
    rec = TSearchRecUNC();
    // Name holds the pattern until an entry is accepted.
    rec.Name = std::string(pathPattern);
    rec.Attr = attributes;
    // Bits of 0x1E the caller did not ask for are excluded; bit 0 and bits above 4 are never
    // excluded.
    rec.ExcludeAttr = ~attributes & 0x1E;
    auto search = std::make_unique<NativeDirSearch>();
    uint32_t error = 0;
    if (!search->start(LongPathName(pathPattern), rec.FindData, error)) return error;
    // Stored only on success, so FindNextUNC after a failed start answers kErrorInvalidHandle.
    rec.FindHandle = std::move(search);
    return findMatching(rec);
}

uint32_t FindNextUNC(TSearchRecUNC& rec) {
    if (!rec.FindHandle) return kErrorInvalidHandle;
    uint32_t error = 0;
    if (!rec.FindHandle->next(rec.FindData, error)) return error;
    return findMatching(rec);
}

void FindCloseUNC(TSearchRecUNC& rec) { rec.FindHandle.reset(); }

int64_t GetFileSizeUNC(std::string_view path) {
    TSearchRecUNC rec;
    // With 0x7F no bit of 0x1E is excluded, so the first entry is taken; 0 when the search fails.
    int64_t size = FindFirstUNC(path, 0x7F, rec) == 0 ? rec.Size : 0;
    FindCloseUNC(rec);
    return size;
}

uint32_t GetFileDateUnixUNC(std::string_view path) {
    NativeDirSearch search;
    NativeDirEntry entry;
    uint32_t error = 0;
    // A search of its own, without DOS packing: raw seconds, 0 when the path is not found.
    if (!search.start(LongPathName(path), entry, error)) return 0;
    search.close();
    int64_t t = entry.info.modifiedSec;
    if (t <= 0) return 0;
    // Seconds at or below 0 give 0; beyond the 32-bit range they stay at UINT32_MAX.
    return t > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(t);
}

bool HasFileDateUNC(std::string_view path) { return GetFileDateUnixUNC(path) != 0; }

void GetDiskFreeSpaceUNC(std::string_view path, uint64_t& totalBytes, uint64_t& freeBytes) {
    // Both zeroed first, so a failure answers 0 and 0.
    totalBytes = 0;
    freeBytes = 0;
    uint64_t total = 0, available = 0;
    if (NativeDiskSpace(LongPathName(IncludeTrailingPathDelimiter(path)), total, available)) {
        totalBytes = total;
        freeBytes = available;
    }
}

std::string GetWindowsDirUNC() { return std::string(); }

std::vector<std::string> GetLogicalDrivesList() { return {"/"}; }

// --- Names ----------------------------------------------------------------------------------------------------

std::string MakeValidFileName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        switch (c) {
            case '/': case ':': case '?': case '\\': case '*': case '<': case '>': case '|': case '"': case '\0':
                // Replaced in place, so the name keeps its length.
                c = '_';
                break;
            default: break;
        }
    }
    return out;
}

bool MakeUniqueFileName(std::string& path) {
    std::string base;
    size_t last = std::string::npos;
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (c == '.' || c == ':' || IsPathDelimiter(c)) {
            last = i - 1;
            break;
        }
    }
    if (last != std::string::npos) {
        // "dir/report.txt" gives base "dir/report", "dir/report" gives the whole path; with ":"
        // last, a trailing delimiter or none of the three, base stays empty and candidates are
        // bare numbers.
        if (path[last] == '.') base = path.substr(0, last);
        else if (IsPathDelimiter(path[last]) && last + 1 < path.size()) base = path;
    }
    std::string ext = ExtractFileExt(path);
    // The path itself is never tried; numbering starts at 0 ("dir/report0.txt"), and false comes
    // only when every number up to INT32_MAX is taken.
    for (int64_t n = 0; n <= INT32_MAX; ++n) {
        std::string candidate = base + std::to_string(n) + ext;
        // Free means free: a folder or a dangling link of that name takes it as well.
        if (!entryExists(candidate)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

namespace {

// The text with each byte of 0x80 and above replaced through a code page's table.
std::string mapHighBytes(std::string_view text, const uint8_t (&table)[128]) {
    std::string out(text);
    for (char& c : out) {
        auto b = static_cast<uint8_t>(c);
        // Bytes below 0x80 stay; a high byte becomes its table entry as it stands, 0 included.
        if (b >= 0x80) c = static_cast<char>(table[b - 0x80]);
    }
    return out;
}

}  // namespace

std::string CP850ToAnsi(std::string_view text) { return mapHighBytes(text, kCP850ToAnsi); }

std::string CP437ToAnsi(std::string_view text) { return mapHighBytes(text, kCP437ToAnsi); }

std::string AnsiToUTF8(std::string_view text) {
    std::string out;
    // Two bytes per input byte cover 0xA0..0xFF; the three-byte forms from 0x80..0x9F may grow the
    // string further.
    out.reserve(text.size() * 2);
    for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x80) out.push_back(c);
        else if (b < 0xA0) {
            // Bytes without a character (entry 0) are dropped; 0xA0..0xFF equal their code point,
            // so 0xE9 gives C3 A9.
            if (kAnsi80To9F[b - 0x80] != 0) appendUTF8(out, kAnsi80To9F[b - 0x80]);
        } else appendUTF8(out, b);
    }
    return out;
}

std::string AddQuotes(std::string_view text) {
    // Empty text stays empty rather than becoming a pair of quotes.
    if (text.empty()) return std::string();
    return "\"" + std::string(text) + "\"";
}

// --- Dates and attributes ---------------------------------------------------------------------------------------

bool SetFileDateWIN(std::string_view path, uint64_t creationTime, uint64_t accessTime, uint64_t writeTime) {
    (void)creationTime;
    try {
        // File time (100 ns since 1601) to nanoseconds since 1970: at or before 1970 gives 0, and
        // values too large for int64 nanoseconds stay at the largest multiple of 100.
        auto toUnixNs = [](uint64_t ft) -> int64_t {
            const uint64_t epoch = static_cast<uint64_t>(kFileTimeEpochDistance) * 10000000;
            if (ft <= epoch) return 0;
            uint64_t units = ft - epoch;  // 100 ns since 1970
            if (units > static_cast<uint64_t>(INT64_MAX / 100)) return INT64_MAX / 100 * 100;
            return static_cast<int64_t>(units) * 100;
        };
        int64_t a = toUnixNs(accessTime), w = toUnixNs(writeTime);
        // A file time of 0 passes null, leaving that time as it is; the creation time is never
        // set.
        return NativeSetFileTimes(path, accessTime != 0 ? &a : nullptr, writeTime != 0 ? &w : nullptr);
    } catch (...) {
        // Any failure surfaces as a plain Exception with this fixed text.
        throw Exception("SetFileDateWIN - Exception");
    }
}

bool SetFileDateUnix(std::string_view path, uint32_t modificationTime, uint32_t creationTime, uint32_t accessTime) {
    try {
        // Each Unix stamp goes through UnixTimeToFileTime, the form SetFileDateWIN takes.
        return SetFileDateWIN(path, UnixTimeToFileTime(creationTime), UnixTimeToFileTime(accessTime),
                              UnixTimeToFileTime(modificationTime));
    } catch (...) {
        throw Exception("SetFileDateUnix - Exception");
    }
}

bool SetFileAttrWIN(std::string_view path, uint32_t attributes) {
    try {
        attributes &= 0x31A7;
        // Only the read-only bit is passed to the system.
        return NativeSetReadOnly(path, (attributes & kAttrReadOnly) != 0);
    } catch (...) {
        throw Exception("SetFileAttrWIN - Exception");
    }
}

bool SetFileACLUnix(std::string_view path, uint32_t permissions) {
    try {
        // Bit 0x80 clear makes the file read-only; set, it clears read-only.
        return SetFileAttrWIN(path, (permissions & 0x80) == 0 ? uint32_t{kAttrReadOnly} : uint32_t{0});
    } catch (...) {
        throw Exception("SetFileACLUnix - Exception");
    }
}
