#pragma once
// TUpdater: the updater's data, the update check and the applying of an update. It holds the installed
// product's identity (from the update settings and the command line), reads the update list into entries,
// offers the running transfer's progress and cancellation to the window, applies the selected entry and
// starts the product again.
//
// Applying downloads the package into a download folder below the user's own temporary folder
// (GetUserTempDir) and then runs it, unpacks and installs it, or opens a web page. The package's file name and
// the entry's UpdateID come from the network: a name that could leave the download folder ends apply with
// kApplyUnexpected before anything is written. A package whose entry names a SHA-256 runs or unpacks only when
// it matches (otherwise apply ends with kApplyDigestMismatch). Package programs learn of the update through the
// hand-over file "updatecom.txt", whose path they find in the variable "tolvik_update_com" of their own
// environment, and answer through the same file.
//
// Threads: every operation runs on the GUI thread; a transfer's own thread is the downloader's. The update
// check runs once per run. While a transfer runs the window's events are processed, so Cancel or a close
// may cancel it from inside check or apply; its thread still writes into the target until it notices, which
// is why the downloader is always released before its target stream or file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "updater/downloader.h"
#include "updater/product_version.h"
#include "updater/update_entry.h"

// The update list is read into memory; a longer answer is refused.
constexpr int64_t kMaxUpdateListBytes = 1 << 20;
// The whole list must arrive within this time.
constexpr long kUpdateListTimeoutSeconds = 120;

// Results of TUpdater::apply.
enum : int {
    kApplyCopied = 0,              // the zip was unpacked and copied over the product; no package program
    kApplyDownloadFailed = 1,      // the download failed or was cancelled
    kApplyUnzipFailed = 2,
    kApplyUnexpected = 3,          // nothing to do, or an error
    kApplyStartFailed = 4,         // a downloaded program did not start
    kApplyPreinstallFailed = 5,
    kApplyInstallFailed = 6,
    kApplyPostinstallFailed = 7,
    kApplyDigestMismatch = 8,      // the package arrived but is not the one the list names (SHA-256)
    kApplyHandedOver = 10,         // a package program ran or a web page was opened
};
constexpr const char* kHandOverVariable = "tolvik_update_com";
constexpr const char* kRelocationFolderName = "tolviktemp";
constexpr const char* kHandOverFileName = "updatecom.txt";

class TUpdater {
public:
    TUpdater() = default;
    ~TUpdater();
    TUpdater(const TUpdater&) = delete;
    TUpdater& operator=(const TUpdater&) = delete;

    // Fetches and reads the update list; false when it could not be fetched or lacks a column.
    bool check();
    bool hasApplicableUpdates() const;
    // The running transfer's progress in percent; 0 without one.
    double getProgress() const;
    void cancelDownload();
    // Downloads and applies selectedEntry; one of the kApply results.
    int apply();
    // The hand-over file in the relocation folder: with del an existing one is deleted first; with write it is
    // created (every key) or re-opened, and its "package_exec" set to packageExec. Sets comFile, empty when
    // there is no file.
    void WriteUpdateComFile(const std::string& packageExec, bool write, bool del);
    // Starts the product's start file without arguments and without waiting; raises EOSError when it cannot.
    void restartProduct();
    // The hand-over file's path; empty without a private temporary folder.
    static std::string HandOverFilePath();

    std::unique_ptr<TDownloader> downloader;
    std::string comFile;
    int32_t state = 0;  // 0 idle, 1 downloading, 2 unpacking
    std::string downloadPath;
    std::string updateID;
    std::string listURL;
    std::string authUser;
    std::string authPassword;
    TProductVersion productVer;
    // False when the stored installed version could not be read: then no update is offered.
    bool productVerValid = true;
    std::string productStartFile;
    std::string productInstallPath;
    TUpdateEntry* selectedEntry = nullptr;
    std::vector<std::unique_ptr<TUpdateEntry>> entries;
    TUpdateEntry* newReleaseEntry = nullptr;

private:
    // One transfer of url into target through downloader (state 1 while it runs). The downloader is released,
    // its thread joined, before this returns on every path, so the caller's target may go right after.
    bool download(const std::string& url, TStream& target, const TDownloadLimits& limits);
    void readList(TStream& list, bool& succeeded);
    int applyPackage(const TUpdateEntry& entry);
    int applyZip(const std::string& packageFile);
    // Runs the first of name.exe and name.bat in the folder; kApplyHandedOver when it started, failedResult
    // when it did not, notFound when neither exists.
    int runPackageProgram(const std::string& folder, const std::string& name, const char* what, int failedResult,
                          int notFound);
};
