#include "frontend/session_folders.h"

#include <sys/stat.h>

#include <vector>

#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "platform/native_file.h"

namespace {

// The mark's text: a line that names the folder, and a word for a person who opens it.
std::string markText(const std::string& folderName) {
    return "Quillavet session " + folderName +
           "\nThe numbered files in this folder were recovered by Quillavet. Before a later recovery it offers to "
           "delete them; your own files here are kept.\n";
}
// The mark is read only as far as its first line can reach.
constexpr size_t kMarkReadBytes = 64;

bool allDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A folder name that a run gives its session folder: the run's number in decimal.
bool isRunNumberName(const std::string& name) { return name.size() <= 10 && allDigits(name, 0, name.size()); }

// Whether the open folder is the session folder of that name: it holds a mark (a regular file) whose first
// line names it.
bool isMarkedSessionFolder(const NativeFolder& folder, const std::string& name) {
    std::string mark;
    if (!folder.readFile(kSessionMark, kMarkReadBytes, mark)) return false;
    const std::string firstLine = "Quillavet session " + name;
    return mark.size() > firstLine.size() && mark.compare(0, firstLine.size(), firstLine) == 0 &&
           mark[firstLine.size()] == '\n';
}

// A file of a session folder that a run saved: a regular file (never a link or a folder, whatever its name)
// with a numbered name.
bool isProgramsFile(const NativeDirEntry& entry) {
    return S_ISREG(entry.info.mode) && IsSessionFileName(entry.name);
}

// Removes the open session folder (of that name in the open results folder) when its mark is all it holds.
bool removeIfOnlyMarked(const NativeFolder& results, NativeFolder& session, const std::string& name) {
    std::vector<NativeDirEntry> rest;
    if (!session.list(rest) || rest.size() != 1 || rest[0].name != kSessionMark || !session.deleteFile(kSessionMark))
        return false;
    session.close();
    return results.removeFolder(name);
}

// Visits the session folders below the results folder. Without remove it counts their program's files and the
// folders that hold any; with remove it deletes those files, counts them and those that stayed, and removes
// (and counts) each folder that keeps nothing but its mark.
TSessionLeftovers visitSessionFolders(const std::string& resultsFolder, bool remove) {
    TSessionLeftovers result;
    // The results folder is the user's choice: a link there is followed. Nothing below it is.
    NativeFolder results;
    std::vector<NativeDirEntry> entries;
    if (!results.open(LongPathName(resultsFolder), true) || !results.list(entries)) return result;
    for (const NativeDirEntry& entry : entries) {
        if (!entry.info.isDirectory || !isRunNumberName(entry.name)) continue;
        NativeFolder session;
        std::vector<NativeDirEntry> files;
        if (!session.openIn(results, entry.name) || !isMarkedSessionFolder(session, entry.name) || !session.list(files))
            continue;
        int64_t programs = 0;
        bool othersStay = false;
        for (const NativeDirEntry& file : files) {
            if (file.name == kSessionMark) continue;
            if (!isProgramsFile(file)) {
                othersStay = true;
            } else if (!remove) {
                ++programs;
            } else if (session.deleteFile(file.name)) {
                ++programs;
            } else {
                ++result.kept;
                othersStay = true;
            }
        }
        result.files += programs;
        if (!remove) {
            if (programs > 0) ++result.folders;
            continue;
        }
        // A folder that held the program's files and is left with nothing but its mark goes (unless something
        // came in meanwhile, which keeps it). One that held none of them is not asked about, and stays.
        if (programs > 0 && !othersStay && removeIfOnlyMarked(results, session, entry.name)) ++result.folders;
    }
    return result;
}

}  // namespace

bool IsSessionFileName(const std::string& name) {
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits < 5) return false;
    if (digits == name.size()) return true;
    // The extension: a dot, and no further dot after it.
    return name[digits] == '.' && name.find('.', digits + 1) == std::string::npos;
}

bool CreateSessionFolder(const std::string& resultsFolder, int32_t run) {
    const std::string name = std::to_string(run);
    const std::string path = IncludeTrailingPathDelimiter(resultsFolder) + name;
    // The results folder may be a new choice that does not exist yet.
    if (!DirectoryExistsUNC(resultsFolder)) ForceDirectoriesUNC(resultsFolder);
    if (!CreateDirUNC(path)) {
        GlobalLogf(LL_ERROR, "CreateSessionFolder: %s could not be made", {NativePath(path)});
        return false;
    }
    // Marked only when this call made it: a folder that was there before stays the user's.
    NativeFolder folder;
    uint32_t error = 0;
    if (!folder.open(LongPathName(path), false, &error) || !folder.createFile(kSessionMark, markText(name), &error))
        GlobalLogf(LL_WARNING, "CreateSessionFolder: %s could not be marked (error %d); its files will not be offered "
                               "for deletion later",
                   {NativePath(path), error});
    return true;
}

TSessionLeftovers FindSessionLeftovers(const std::string& resultsFolder) {
    return visitSessionFolders(resultsFolder, false);
}

TSessionLeftovers DeleteSessionLeftovers(const std::string& resultsFolder) {
    return visitSessionFolders(resultsFolder, true);
}

bool RemoveEmptySessionFolder(const std::string& resultsFolder, int32_t run) {
    const std::string name = std::to_string(run);
    NativeFolder results;
    NativeFolder session;
    if (!results.open(LongPathName(resultsFolder), true) || !session.openIn(results, name) ||
        !isMarkedSessionFolder(session, name) || !removeIfOnlyMarked(results, session, name))
        return false;
    GlobalLogf(LL_INFO, "RemoveEmptySessionFolder: %s held no recovered file and was removed",
               {NativePath(IncludeTrailingPathDelimiter(resultsFolder) + name)});
    return true;
}
