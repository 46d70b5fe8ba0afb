/*
 * Carries out the selected update entry, from download to hand-over. apply dispatches on the
 * entry's Type. applyPackage checks the names that become paths, downloads into a fresh
 * per-version folder and checks the digest, then runs, unpacks or opens a page depending on the
 * extension. applyZip unpacks into "extracted" and runs preinstall, then install or a plain copy,
 * then postinstall. Each program started is first named in the hand-over file through
 * WriteUpdateComFile, whose path it receives in kHandOverVariable. apply releases the downloader
 * and returns state to idle on every path.
 */
#include "updater/updater.h"

#include "foundation/exceptions.h"
#include "foundation/file_stream.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/os_environment.h"
#include "platform/native_file.h"
#include "updater/address_text.h"
#include "updater/file_copy.h"
#include "updater/ini_text.h"
#include "updater/log_text.h"
#include "updater/package_digest.h"
#include "updater/package_run.h"
#include "updater/unzipper.h"
#include "updater/user_temp.h"

namespace {

constexpr const char* kSection = "main";
constexpr uint32_t kHandOverFileMode = 0600;

// Joins folder and name with exactly one delimiter.
std::string in(const std::string& folder, const std::string& name) { return IncludeTrailingPathDelimiter(folder) + name; }

}  // namespace

std::string TUpdater::HandOverFilePath() {
    const std::string temp = GetUserTempDir();
    // Empty when there is no user temporary folder, which callers treat as "no hand-over file".
    return temp.empty() ? std::string() : in(temp + kRelocationFolderName, kHandOverFileName);
}

int TUpdater::apply() {
    // No selection returns at once, before any file is touched.
    if (selectedEntry == nullptr) return kApplyUnexpected;
    int result = kApplyUnexpected;
    try {
        const TUpdateEntry& entry = *selectedEntry;
        GlobalLog(LL_INFO, "TUpdater.apply: applying update: " + entry.asString());
        // Deletes a hand-over file left by an earlier run; with write false it only logs the keys
        // and leaves comFile empty.
        WriteUpdateComFile("", false, true);
        // Type 1 is a package and Type 2 a web page; any other Type leaves result at
        // kApplyUnexpected.
        if (entry.Type == 1) {
            result = applyPackage(entry);
        } else if (entry.Type == 2) {
            WriteUpdateComFile(entry.URL, true, false);
            GlobalLogf(LL_INFO, "TUpdater.apply: launching webbrowser for URL update (entry 2): %s", {AddressForLog(entry.URL)});
            if (IsWebAddress(entry.URL)) {
                Launchwebbrowser(entry.URL, false);
                GlobalLog(LL_INFO, "TUpdater.apply: webbrowser execution done");
                result = kApplyHandedOver;
            } else {
                GlobalLog(LL_ERROR, "TUpdater.apply: the entry's address is no web address");
            }
        }
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TUpdater.apply: exception: " + e.message());
        result = kApplyUnexpected;
    }
    // Released here as well, so no transfer or thread outlives apply, whatever path, exception
    // included, led here.
    downloader.reset();
    GlobalLogf(LL_INFO, "TUpdater.apply: result=%d", {result});
    state = 0;
    return result;
}

int TUpdater::applyPackage(const TUpdateEntry& entry) {
    const std::string fileName = PackageFileName(entry.URL);
    // The package name and the UpdateID both become parts of paths below, so each is checked
    // before anything is created, and the first refusal ends apply.
    for (const auto& [what, name] : {std::pair<const char*, const std::string&>{"package name", fileName},
                                     std::pair<const char*, const std::string&>{"UpdateID", entry.UpdateID}}) {
        const std::string reason = UnsafeFileNameReason(name);
        if (!reason.empty()) {
            GlobalLogf(LL_ERROR, "TUpdater.apply: refused %s \"%s\": %s", {what, name, reason});
            return kApplyUnexpected;
        }
    }
    const std::string temp = GetUserTempDir();
    if (temp.empty()) return kApplyUnexpected;
    downloadPath = temp + entry.UpdateID + "_" + entry.Version.asString();
    GlobalLog(LL_INFO, "TUpdater.apply: re-creating path: " + downloadPath);
    DeleteDirectoryTreeUNC(downloadPath);
    ForceDirectoriesUNC(downloadPath);
    const std::string packageFile = in(downloadPath, fileName);
    // The extension keeps its dot and is lower-cased, so "Setup.EXE" gives ".exe" for the
    // comparisons below.
    const std::string kind = LowerCaseAscii(ExtractFileExt(fileName));
    GlobalLog(LL_INFO, "TUpdater.apply: download file ext: " + kind);
    GlobalLog(LL_INFO, "TUpdater.apply: download update file dest: " + packageFile);
    bool downloaded = false;
    {
        TFileStreamUNC file(packageFile, 0xFF00);
        downloaded = download(entry.URL, file, TDownloadLimits());
        GlobalLogf(LL_INFO, "TUpdater.apply: download done; 0=failure, result=%d", {downloaded ? 1 : 0});
    }
    if (!downloaded) return kApplyDownloadFailed;
    // The package as a person can check it: never its bytes.
    const std::string actual = FileSha256Hex(packageFile);
    GlobalLogf(LL_INFO, "TUpdater.apply: package %s, %d bytes, SHA-256 %s",
               {ReadableForLog(fileName, 256), GetFileSizeUNC(packageFile),
                actual.empty() ? std::string("unknown") : actual});
    // A warning only: a plain-http package is still used.
    if (LowerCaseAscii(entry.URL.substr(0, 8)) != "https://")
        GlobalLog(LL_WARNING, "TUpdater.apply: the package came over plain http: its transport is unauthenticated");
    // A list without a digest for this row skips the check entirely.
    if (!entry.SHA256.empty()) {
        if (actual != entry.SHA256) {
            GlobalLogf(LL_ERROR, "TUpdater.apply: the package's SHA-256 %s differs from the list's %s; it is not used",
                       {actual, entry.SHA256});
            return kApplyDigestMismatch;
        }
        GlobalLog(LL_INFO, "TUpdater.apply: the package matches the list's SHA-256");
    }
    if (kind == ".exe" || kind == ".bat") {
        WriteUpdateComFile(packageFile, true, false);
        GlobalLog(LL_INFO, "TUpdater.apply: direct download execution of: " + packageFile);
        // The started program finds the hand-over file through this variable, set to comFile as
        // just written.
        if (RunElevatedWithEnvVar(packageFile, std::string(kHandOverVariable) + "=" + comFile, false)) {
            GlobalLog(LL_INFO, "TUpdater.apply: execution command successful");
            return kApplyHandedOver;
        }
        GlobalLog(LL_ERROR, "TUpdater.apply: execution command failed");
        return kApplyStartFailed;
    }
    if (kind == ".zip") return applyZip(packageFile);
    // A page package opens the entry's URL, not the downloaded file. Any other extension ends with
    // kApplyUnexpected even though the package was downloaded.
    if (kind == ".htm" || kind == ".html") {
        WriteUpdateComFile(entry.URL, true, false);
        GlobalLogf(LL_INFO, "TUpdater.apply: launching webbrowser for URL update (entry 1): %s", {AddressForLog(entry.URL)});
        Launchwebbrowser(entry.URL, false);
        GlobalLog(LL_INFO, "TUpdater.apply: webbrowser execution done");
        return kApplyHandedOver;
    }
    return kApplyUnexpected;
}

int TUpdater::runPackageProgram(const std::string& folder, const std::string& name, const char* what,
                                int failedResult, int notFound) {
    // ".exe" is preferred over ".bat". When neither exists, notFound is returned without touching
    // the hand-over file.
    const std::string program = FirstExistingFile({in(folder, name + ".exe"), in(folder, name + ".bat")});
    if (program.empty()) return notFound;
    // package_exec is set to this program before it runs. The file is re-opened if present, so
    // earlier keys and any answers written back are kept.
    WriteUpdateComFile(program, true, false);
    GlobalLogf(LL_INFO, "TUpdater.apply: %s found. Executing %s...", {program, what});
    if (RunElevatedWithEnvVar(program, std::string(kHandOverVariable) + "=" + comFile, false)) {
        GlobalLog(LL_INFO, "TUpdater.apply: exec successful");
        return kApplyHandedOver;
    }
    GlobalLog(LL_ERROR, "TUpdater.apply: exec failed");
    return failedResult;
}

int TUpdater::applyZip(const std::string& packageFile) {
    // Stays kApplyUnzipFailed when any entry failed or UnZipAll raised.
    int result = kApplyUnzipFailed;
    state = 2;
    const std::string extracted = in(downloadPath, "extracted");
    GlobalLog(LL_INFO, "TUpdater.apply: creating path: " + extracted);
    DeleteDirectoryTreeUNC(extracted);
    ForceDirectoriesUNC(extracted);
    GlobalLog(LL_INFO, "TUpdater.apply: unzip start");
    try {
        // Scoped in the try, so the archive is closed before the result is returned.
        TUnZipper unzipper;
        unzipper.setArchiveName(packageFile);
        unzipper.setOutputFolder(extracted);
        unzipper.UnZipAll();
        if (unzipper.errorOccurred) {
            GlobalLog(LL_ERROR, "TUpdater.apply: Error occured during unzipping files.");
        } else {
            GlobalLog(LL_INFO, "TUpdater.apply: Unzip process successfull.");
            // Without a preinstall program the baseline is kApplyCopied.
            result = runPackageProgram(extracted, "preinstall", "preinstall", kApplyPreinstallFailed, kApplyCopied);
            // -1 marks "no installer", since no kApply result is negative. A started installer's
            // result replaces whatever preinstall gave.
            const int install = runPackageProgram(extracted, "install", "installer", kApplyInstallFailed, -1);
            if (install >= 0) {
                result = install;
            } else {
                // "*" names the whole content of the extracted folder as the source of the copy.
                const std::string source = in(extracted, "*");
                GlobalLogf(LL_INFO, "TUpdater.apply: no install in zip-file found. Copying all extracted files from %s to %s.",
                           {source, productInstallPath});
                if (CopyFolderUNC(source, productInstallPath, true, kCopyOverwrite))
                    GlobalLog(LL_INFO, "TUpdater.apply: copy operation was successful");
                else
                    GlobalLog(LL_ERROR, "TUpdater.apply: error occured during copy operation");
            }
            // Passing result as notFound keeps the outcome so far when there is no postinstall.
            // With no programs at all the result is kApplyCopied (0). With only install.exe
            // started it is kApplyHandedOver (10).
            result = runPackageProgram(extracted, "postinstall", "postinstall", kApplyPostinstallFailed, result);
        }
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TUpdater.apply: exception during unzip: " + e.message());
        result = kApplyUnzipFailed;
    }
    GlobalLog(LL_INFO, "TUpdater.apply: freeing unzipper");
    return result;
}

void TUpdater::WriteUpdateComFile(const std::string& packageExec, bool write, bool del) {
    // Recomputed on every call, so comFile is empty whenever there is no user temporary folder.
    comFile = HandOverFilePath();
    if (del && !comFile.empty()) DeleteFileUNC(comFile);
    const TUpdateEntry* entry = selectedEntry;
    // These keys are written only when a new file is created. updateURL goes through
    // AddressForLog, as in log lines. The signalback_ keys start at "0" for the package program to
    // answer in.
    const std::pair<const char*, std::string> keys[] = {
        {"tolvik_exec", GetExecutableDir()},
        {"productInstallPath", productInstallPath},
        {"productStartFile", productStartFile},
        {"productVersionAfterUpdate", entry ? entry->Version.asString() : std::string()},
        {"updateID", entry ? entry->UpdateID : std::string()},
        {"updateEntryType", entry ? std::to_string(entry->Type) : std::string("0")},
        {"updateURL", entry ? AddressForLog(entry->URL) : std::string()},
        {"updateDownloadPath", downloadPath},
        {"signalback_packageUpdateSuccess", "0"},
        {"signalback_restartProductStartFile", "0"},
    };
    // Nothing goes to disk; the keys are logged instead, except the signalback_ answers, and
    // comFile is left empty.
    if (!write) {
        comFile.clear();
        GlobalLog(LL_INFO, "TUpdater.WriteUpdateComFile: package_exec=" + packageExec);
        for (const auto& [key, value] : keys)
            if (std::string(key).rfind("signalback_", 0) != 0)
                GlobalLog(LL_INFO, std::string("TUpdater.WriteUpdateComFile: ") + key + "=" + value);
        return;
    }
    try {
        // Thrown so that a missing path shares the failure handling in the catch below.
        if (comFile.empty()) throw EFCreateError("no private temporary folder");
        TMemIniFile ini;
        // A re-opened file keeps its keys as first written, including what a program wrote back;
        // only package_exec is refreshed.
        if (FileExistsUNC(comFile)) {
            GlobalLogf(LL_INFO, "TUpdater.WriteUpdateComFile: re-opening file=%s", {comFile});
            LoadIniFile(comFile, ini);
        } else {
            GlobalLogf(LL_INFO, "TUpdater.WriteUpdateComFile: creating file=%s", {comFile});
            for (const auto& [key, value] : keys) ini.WriteString(kSection, key, value);
        }
        ini.WriteString(kSection, "package_exec", packageExec);
        // The relocation folder may not exist yet, so it is created before saving.
        ForceDirectoriesUNC(ExtractFilePath(comFile));
        uint32_t error = 0;
        // 0600 lets only the owner read or write the file.
        if (!SaveIniFile(comFile, ini, kHandOverFileMode, error)) comFile.clear();
    } catch (const Exception&) {
        comFile.clear();
    }
    // A save reported as successful but with no file on disk still counts as failure; an empty
    // comFile tells callers there is no file.
    if (comFile.empty() || !FileExistsUNC(comFile)) {
        GlobalLog(LL_ERROR, "TUpdater.WriteUpdateComFile: file creation error");
        comFile.clear();
    }
}

void TUpdater::restartProduct() {
    GlobalLog(LL_INFO, "TUpdater.restartProduct: restarting: " + AddQuotes(productStartFile));
    // The start file's long path name is converted to the native form before it is run.
    ExecuteCommandLine({NativePath(LongPathName(productStartFile))}, true);
}
