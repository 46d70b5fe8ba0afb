#pragma once
// TUpdater: the updater's data and the update check. It holds the installed product's identity (from the
// update settings and the command line), reads the update list into entries, and offers the running
// transfer's progress and cancellation to the window.
//
// Threads: every operation runs on the GUI thread; a transfer's own thread is the downloader's. The update
// check runs once per run.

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
    void readList(TStream& list, bool& succeeded);
};
