#include "updater/downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "foundation/exceptions.h"
#include "foundation/logger.h"
#include "foundation/stream.h"
#include "foundation/sysutils.h"
#include "updater/address_text.h"
#include "updater/log_text.h"

namespace {

// The library's global state is set up once, before the first transfer, on the GUI thread.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

}  // namespace

TDownloader::TDownloader(std::string url, std::string user, std::string password, TStream* target,
                         TDownloadLimits limits)
    : url(std::move(url)), user_(std::move(user)), password_(std::move(password)), target_(target), limits_(limits) {
    initCurlOnce();
}

TDownloader::~TDownloader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool TDownloader::runAndWait() {
    finished = false;
    failed = false;
    cancelled = false;
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (const std::system_error&) {
        GlobalLog(LL_ERROR, "download error: the download thread cannot start");
        failed = true;
        return false;
    }
    while (!finished && !cancelled) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            ended_.wait_for(lock, std::chrono::milliseconds(100), [this] { return finished.load(); });
        }
        ProcessMessages();
        if (OnDownloaderProgressEvent && !finished && !cancelled) {
            bool cancel = false;
            OnDownloaderProgressEvent(this, cancel, getProgress());
            if (cancel) cancelAction();
        }
    }
    if (finished && thread_.joinable()) thread_.join();
    return !failed && !cancelled;
}

void TDownloader::cancelAction() {
    GlobalLog(LL_INFO, "TDownloader.cancelAction: canceling");
    stop_ = true;
    cancelled = true;
}

double TDownloader::getProgress() const {
    const int64_t total = total_.load();
    if (total <= 0) return 0.0;
    return static_cast<double>(received_.load()) * 100.0 / static_cast<double>(total);
}

void TDownloader::Execute() {
    GlobalLog(LL_INFO, "download thread started - url=" + AddressForLog(url));
    bool delivered = false;
    std::string errorText;
    try {
        delivered = transfer(errorText);
    } catch (const Exception& e) {
        errorText = e.message();
    } catch (const std::exception& e) {
        errorText = e.what();
    }
    if (delivered) {
        // Only the size: the body is the caller's to describe (the list's rows, a package's name and digest).
        GlobalLog(LL_INFO, "download complete. Bytes: " + std::to_string(delivered_));
        failed = false;
    } else {
        GlobalLog(LL_ERROR, "download error: " + errorText);
        if (refusedStatus_ && !errorPage_.empty())
            GlobalLog(LL_INFO, ReadableForLog(errorPage_, kLoggedBodyLimit));
        // Nothing of a transfer that did not deliver stays in the target.
        try {
            target_->SetSize(0);
            target_->SetPosition(0);
        } catch (const Exception&) {
        }
        failed = true;
    }
    GlobalLog(LL_INFO, "download thread end");
    {
        std::lock_guard<std::mutex> lock(lock_);
        finished = true;
    }
    ended_.notify_all();
}

// The client calls plain functions; these hand the calls to the downloader.
struct TDownloaderCallbacks {
    static size_t body(char* data, size_t size, size_t count, void* self) {
        const size_t bytes = size * count;
        return static_cast<TDownloader*>(self)->acceptBody(data, bytes) ? bytes : 0;
    }
    static int progress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        return static_cast<TDownloader*>(self)->noteProgress(total, now) ? 0 : 1;
    }
};

bool TDownloader::transfer(std::string& errorText) {
    target_->SetSize(0);
    target_->SetPosition(0);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        errorText = "the HTTP client cannot be created";
        return false;
    }
    curl_ = curl.get();
    char curlError[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.stallTimeoutSeconds);
    if (limits_.totalTimeoutSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, limits_.totalTimeoutSeconds);
    if (limits_.maxBytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tolvik");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TDownloaderCallbacks::body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TDownloaderCallbacks::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (!user_.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
    }
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    httpStatus_ = status;
    curl_ = nullptr;
    if (stop_) {
        errorText = "cancelled";
        return false;
    }
    if (refusedStatus_ || (status != 0 && !isSuccessStatus(status))) {
        refusedStatus_ = true;
        errorText = "HTTP status " + std::to_string(status);
        return false;
    }
    if (tooLarge_ || rc == CURLE_FILESIZE_EXCEEDED) {
        errorText = "the answer is larger than " + std::to_string(limits_.maxBytes) + " bytes";
        return false;
    }
    if (writeFailed_) {
        errorText = "the data cannot be stored";
        return false;
    }
    if (rc != CURLE_OK) {
        errorText = curlError[0] != 0 ? std::string(curlError) : std::string(curl_easy_strerror(rc));
        return false;
    }
    return true;
}

bool TDownloader::acceptBody(const char* data, size_t bytes) {
    if (stop_) return false;
    if (httpStatus_ == 0) {
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_RESPONSE_CODE, &status);
        httpStatus_ = status;
        refusedStatus_ = !isSuccessStatus(status);
    }
    // An error page is kept for the log only, and only its first bytes.
    if (refusedStatus_) {
        const size_t room = static_cast<size_t>(kLoggedBodyLimit) -
                            std::min(errorPage_.size(), static_cast<size_t>(kLoggedBodyLimit));
        errorPage_.append(data, std::min(bytes, room));
        return bytes <= room;
    }
    if (limits_.maxBytes > 0 && delivered_ + static_cast<int64_t>(bytes) > limits_.maxBytes) {
        tooLarge_ = true;
        return false;
    }
    try {
        target_->WriteBuffer(data, static_cast<int64_t>(bytes));
    } catch (const Exception&) {
        writeFailed_ = true;
        return false;
    }
    delivered_ += static_cast<int64_t>(bytes);
    return true;
}

bool TDownloader::noteProgress(int64_t total, int64_t now) {
    total_ = total;
    received_ = now;
    return !stop_;
}
