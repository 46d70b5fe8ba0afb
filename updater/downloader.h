#pragma once
// TDownloader: one HTTP or HTTPS GET in a thread of its own, while the GUI thread waits in runAndWait and keeps
// its window alive. Every transfer of the updater goes through it: the update list and the packages.
//
// Only an answer with a 2xx status delivers: any other status (an error page, a redirect, which is never
// followed) fails the transfer, and its first bytes are only logged, as text when they are text. A delivered
// body is never logged, only its size. Certificates of https addresses are checked. A transfer fails when the
// connection cannot be made within kConnectTimeoutSeconds or no byte arrives for kStallTimeoutSeconds, so
// nothing waits for a silent server forever.
//
// The target receives the body as it arrives, from position 0 on; after a transfer that did not deliver
// (failure, cancel, a body over the size cap) the target is empty. The target is borrowed: it must outlive
// the downloader, whose destructor waits for the thread to end.
//
// Threads: construction, runAndWait, cancelAction, getProgress and destruction belong to the GUI thread; the
// transfer runs in the downloader's thread. finished, failed and cancelled are atomics written by one side and
// polled by the other. Credentials are sent (HTTP basic authentication) only when the user name is not empty;
// the password is never logged, and addresses are logged without their user information.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TStream;

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kStallTimeoutSeconds = 30;
// At most this much of an error page reaches the log.
constexpr int64_t kLoggedBodyLimit = 8192;

struct TDownloadLimits {
    long connectTimeoutSeconds = kConnectTimeoutSeconds;
    // No byte for this long fails the transfer.
    long stallTimeoutSeconds = kStallTimeoutSeconds;
    // The whole transfer may take this long; 0: no limit (a package on a slow line may take hours).
    long totalTimeoutSeconds = 0;
    // A body larger than this fails the transfer; 0: no cap.
    int64_t maxBytes = 0;
};

class TDownloader {
public:
    TDownloader(std::string url, std::string user, std::string password, TStream* target,
                TDownloadLimits limits = {});
    // Stops a transfer that still runs and waits for the thread.
    ~TDownloader();
    TDownloader(const TDownloader&) = delete;
    TDownloader& operator=(const TDownloader&) = delete;

    // Runs the transfer and waits for it, processing GUI messages every 100 ms. True when the body was
    // delivered and nobody cancelled.
    bool runAndWait();
    // Stops the transfer; runAndWait returns false at its next check.
    void cancelAction();
    // Received bytes x 100 / announced length; 0 while no positive length is announced.
    double getProgress() const;
    // The status of the last answer; 0 before one arrived.
    long httpStatus() const { return httpStatus_.load(); }

    // Called from the wait loop with the progress; setting the flag cancels.
    std::function<void(TDownloader* sender, bool& cancel, double percent)> OnDownloaderProgressEvent;

    std::atomic<bool> finished{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> cancelled{false};
    const std::string url;

private:
    void Execute();
    bool transfer(std::string& errorText);
    // The client's callbacks, in the transfer thread: false from acceptBody or noteProgress stops the transfer.
    bool acceptBody(const char* data, size_t bytes);
    bool noteProgress(int64_t total, int64_t now);
    friend struct TDownloaderCallbacks;

    const std::string user_;
    const std::string password_;
    TStream* const target_;
    const TDownloadLimits limits_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable ended_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> total_{0};
    std::atomic<int64_t> received_{0};
    std::atomic<long> httpStatus_{0};
    // Written by the transfer thread only.
    void* curl_ = nullptr;
    int64_t delivered_ = 0;
    std::string errorPage_;  // the first kLoggedBodyLimit bytes of a refused answer's body, for the log
    bool refusedStatus_ = false;
    bool tooLarge_ = false;
    bool writeFailed_ = false;
};
