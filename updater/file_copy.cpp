/*
 * Copies single files by writing a temporary file beside the destination and renaming it into
 * place, and copies folder trees by walking a search pattern and copying each entry it finds.
 * copyFolder calls itself for sub-folders with a depth count, and CopyFolderUNC starts it at depth
 * 0. A failing entry is logged and makes the result false, but the walk goes on. The other helpers
 * pick the first existing file from a list and set a file's modification time from a DOS date and
 * time.
 */
#include "updater/file_copy.h"

#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_stream.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "platform/native_file.h"

namespace {

// Folder trees deeper than this are not copied further: the copy ends however the tree is built.
constexpr int kMaxCopyDepth = 64;
// Mask for the permission bits that are kept: a source mode of 04777 becomes 0775, dropping setuid
// and world write.
constexpr uint32_t kKeptPermissions = 0775;
constexpr uint16_t kOpenReadDenyWrite = 0x20;
constexpr uint32_t kAnyAttribute = 0xFF;

bool copyFolder(const std::string& sourcePattern, const std::string& destinationFolder, bool recursive,
                uint32_t switches, int depth) {
    // depth counts folder levels below the first call; past kMaxCopyDepth the branch fails without
    // copying anything.
    if (depth > kMaxCopyDepth) {
        GlobalLogf(LL_ERROR, "CopyFolderUNC: %s lies too deep; not copied", {sourcePattern});
        return false;
    }
    bool result = true;
    try {
        const std::string pattern = ExcludeTrailingPathDelimiter(sourcePattern);
        const size_t star = pattern.find('*');
        // The folder part of the pattern, with its trailing delimiter, that found names are
        // appended to: "C:\app\*" gives "C:\app\". A pattern without a star falls back to its file
        // path.
        const std::string sourceFolder = star != std::string::npos ? pattern.substr(0, star) : ExtractFilePath(pattern);
        const std::string destination = IncludeTrailingPathDelimiter(destinationFolder);
        // Created before the search, so the destination folder exists even when the pattern finds
        // nothing.
        ForceDirectoriesUNC(ExcludeTrailingPathDelimiter(destinationFolder));
        TSearchRecUNC rec;
        for (uint32_t rc = FindFirstUNC(pattern, kAnyAttribute, rec); rc == 0; rc = FindNextUNC(rec)) {
            const std::string name = rec.Name;
            // This also skips "." and "..", which would otherwise make the walk revisit the folder
            // and its parent.
            if (name.empty() || name[0] == '.') continue;
            const std::string source = sourceFolder + name;
            try {
                // A link whose target is a folder is skipped, so link loops cannot recurse. A link
                // to a file falls through and is copied as a file.
                if ((rec.Attr & kAttrReparsePoint) != 0) {
                    NativeFileInfo target;
                    if (NativeGetInfo(LongPathName(source), target, true) && target.isDirectory) {
                        GlobalLogf(LL_WARNING, "CopyFolderUNC: %s is a link to a folder; not descended into", {source});
                        continue;
                    }
                }
                if ((rec.Attr & kAttrDirectory) != 0) {
                    if (recursive &&
                        !copyFolder(source + PathDelim + "*", destination + name, recursive, switches, depth + 1))
                        result = false;
                } else if (!CopyFileUNC(source, destination + name, switches)) {
                    result = false;
                }
            } catch (const Exception& e) {
                GlobalLogf(LL_ERROR, "CopyFolderUNC: %s not copied: %s", {source, e.message()});
                result = false;
            }
        }
        FindCloseUNC(rec);
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, "CopyFolderUNC: %s", {e.message()});
        result = false;
    }
    return result;
}

}  // namespace

bool CopyFileUNC(const std::string& source, const std::string& destination, uint32_t switches) {
    TFileStreamUNC input(source, kOpenReadDenyWrite);
    if ((switches & kCopyOverwrite) == 0 && FileExistsUNC(destination)) return false;
    if ((switches & kCopyCreateFolder) != 0) {
        try {
            ForceDirectoriesUNC(ExtractFilePath(destination));
        } catch (const Exception&) {
            return false;
        }
        if (!DirectoryExistsUNC(ExtractFilePath(destination))) return false;
    }
    NativeFileInfo existing;
    // The destination is checked for isSymlink first, so a link is replaced by the rename below. A
    // real folder or a read-only file stops the copy.
    if (NativeGetInfo(LongPathName(destination), existing, false) && !existing.isSymlink &&
        (existing.isDirectory || (existing.attributes & kAttrReadOnly) != 0)) {
        GlobalLogf(LL_ERROR, "CopyFileUNC: %s is read-only or a folder; not replaced", {destination});
        return false;
    }
    const std::string temp = destination + ".tolvik-copy";
    bool copied = false;
    try {
        // Removes a temporary file that an earlier copy may have left before a new one is written.
        DeleteFileUNC(temp);
        {
            // The stream lives in its own block, so the file is closed before permissions, times
            // and the rename are applied.
            TFileStreamUNC output(temp, 0xFF00);
            std::vector<uint8_t> buffer(1 << 16);
            for (;;) {
                const int64_t n = input.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
                if (n <= 0) break;
                output.WriteBuffer(buffer.data(), n);
            }
            if (!NativeFlushFile(output.Handle)) throw EWriteError("Stream write error");
        }
        NativeFileInfo info;
        const bool haveInfo = NativeGetInfo(LongPathName(source), info, true);
        if (haveInfo) NativeSetPermissions(LongPathName(temp), info.mode & kKeptPermissions);
        if (haveInfo && (switches & kCopyKeepFileTime) != 0) {
            // The source's modification time in whole seconds, scaled to nanoseconds; only the
            // modification time is passed on.
            const int64_t modified = info.modifiedSec * 1000000000LL;
            NativeSetFileTimes(LongPathName(temp), nullptr, &modified);
        }
        copied = NativeRenameFile(LongPathName(temp), LongPathName(destination), true);
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, "CopyFileUNC: %s to %s: %s", {source, destination, e.message()});
        copied = false;
    }
    // Any path that did not end in a successful rename, including a thrown error or a failed
    // flush, removes the temporary file.
    if (!copied) DeleteFileUNC(temp);
    return copied;
}

bool CopyFolderUNC(const std::string& sourcePattern, const std::string& destinationFolder, bool recursive,
                   uint32_t switches) {
    return copyFolder(sourcePattern, destinationFolder, recursive, switches, 0);
}

std::string FirstExistingFile(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        if (FileExistsUNC(path)) return path;
    return std::string();
}

int SetFileDateUNC(const std::string& path, int32_t dosDateTime) {
    // This only tests that the file opens; the handle is closed at once and the time is then set
    // by path.
    THandle handle = FileOpenUNC(path, 1);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    FileCloseUNC(handle);
    // The high word holds the date and the low word the time: 0x12345678 gives date 0x1234 and
    // time 0x5678.
    const auto date = static_cast<uint16_t>(static_cast<uint32_t>(dosDateTime) >> 16);
    const auto time = static_cast<uint16_t>(static_cast<uint32_t>(dosDateTime) & 0xFFFF);
    const int64_t modified = int64_t{DosLocalTimeToUnixTime(date, time)} * 1000000000LL;
    return NativeSetFileTimes(LongPathName(path), nullptr, &modified) ? 0 : static_cast<int>(kErrorWriteFault);
}
