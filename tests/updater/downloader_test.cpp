// TDownloader against the loopback test server: what a transfer delivers, what it refuses, and cancelling.

#include <gtest/gtest.h>

#include <chrono>

#include "foundation/stream.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "updater/downloader.h"

namespace {

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // body.bin is 50000 bytes and small.txt is 11 bytes, the sizes the log checks expect.
        WriteFileBytes(root_.file("body.bin"), std::string(50000, 'b'));
        WriteFileBytes(root_.file("small.txt"), "small body\n");
    }

    // Runs one transfer into a fresh memory stream, which it leaves in target_.
    bool fetch(const std::string& url, const std::string& user = "", const std::string& password = "",
               TDownloadLimits limits = {}) {
        target_.Clear();
        TDownloader downloader(url, user, password, &target_, limits);
        bool ok = downloader.runAndWait();
        status_ = downloader.httpStatus();
        return ok;
    }

    TempDir root_;
    TMemoryStream target_;
    // Set from httpStatus() after each fetch, so it describes the last transfer only.
    long status_ = 0;
    ScopedTestLogger log_{LL_DEBUG};
};

TEST_F(DownloaderTest, DeliversA2xxBodyWhole) {
    TestHttpServer server(root_.path());
    QV_REQUIRE_SERVER(server);
    ASSERT_TRUE(fetch(server.url("/files/body.bin")));
    EXPECT_EQ(target_.Text(), std::string(50000, 'b'));
    EXPECT_TRUE(log_.contains("download complete. Bytes: 50000"));
    // A delivered body, however short, reaches the log only as its size.
    ASSERT_TRUE(fetch(server.url("/files/small.txt")));
    EXPECT_TRUE(log_.contains("download complete. Bytes: 11"));
    for (const std::string& line : log_.texts())
        EXPECT_EQ(line.find("small body"), std::string::npos) << line;
}

TEST_F(DownloaderTest, OtherStatusesFailAndLeaveTheTargetEmpty) {
    // "/private" paths need user "user" with password "pw"; this loop sends no credentials, so
    // they fail.
    TestHttpServer server(root_.path(), {"user", "pw", false});
    QV_REQUIRE_SERVER(server);
    for (const char* path : {"/status/404", "/status/500", "/private/small.txt", "/redirect/small.txt", "/status/204"}) {
        log_.sink().clear();
        bool ok = fetch(server.url(path));
        if (std::string(path) == "/status/204") {
            // 204 succeeds and leaves an empty target, unlike every other non-2xx path here.
            EXPECT_TRUE(ok) << "a 2xx answer without body delivers an empty body";
            continue;
        }
        EXPECT_FALSE(ok) << path;
        EXPECT_EQ(target_.Size(), 0) << path;
        EXPECT_TRUE(log_.contains("download error: HTTP status")) << path;
    }
    // The short error page still reaches the log.
    fetch(server.url("/status/404"));
    EXPECT_TRUE(log_.contains("status 404 page"));
    // A redirect is not followed: only one request was made for it.
    int redirected = 0;
    for (const std::string& line : server.requests())
        if (line.find("/files/small.txt") != std::string::npos) ++redirected;
    // The redirect target /files/small.txt was never requested.
    EXPECT_EQ(redirected, 0);
}

TEST_F(DownloaderTest, CredentialsOnlyWithAUserName) {
    TestHttpServer server(root_.path(), {"user", "pw", false});
    QV_REQUIRE_SERVER(server);
    // A password without a user name sends no credentials, shown by "-" in the first request
    // record.
    EXPECT_FALSE(fetch(server.url("/private/small.txt"), "", "pw"));
    EXPECT_FALSE(fetch(server.url("/private/small.txt"), "user", "wrong"));
    EXPECT_EQ(status_, 401);
    ASSERT_TRUE(fetch(server.url("/private/small.txt"), "user", "pw"));
    EXPECT_EQ(target_.Text(), "small body\n");
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "GET /private/small.txt -");
    EXPECT_EQ(requests[2], "GET /private/small.txt Basic dXNlcjpwdw==");  // user:pw
    // No log line may contain the password.
    for (const std::string& line : log_.texts()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

TEST_F(DownloaderTest, AddressesAreLoggedWithoutUserInformation) {
    TestHttpServer server(root_.path());
    QV_REQUIRE_SERVER(server);
    std::string url = server.url("/files/small.txt");
    // User information is inserted before the host; the logged address must be the one without it.
    url.insert(url.find("127.0.0.1"), "someone:secret@");
    fetch(url);
    EXPECT_TRUE(log_.contains("download thread started - url=" + server.url("/files/small.txt")));
    for (const std::string& line : log_.texts()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(DownloaderTest, ProgressStaysZeroWithoutALength) {
    TestHttpServer server(root_.path());
    QV_REQUIRE_SERVER(server);
    for (const char* path : {"/nolength/body.bin", "/files/body.bin"}) {
        double highest = 0;
        TDownloader downloader(server.url(path), "", "", &target_);
        // The progress callback records the highest percent reported.
        downloader.OnDownloaderProgressEvent = [&](TDownloader*, bool&, double percent) {
            highest = std::max(highest, percent);
        };
        ASSERT_TRUE(downloader.runAndWait()) << path;
        EXPECT_EQ(target_.Size(), 50000) << path;
        if (std::string(path) == "/nolength/body.bin") {
            // Without a length no percentage can be computed, so it stays 0 throughout; with a
            // length it ends at exactly 100.
            EXPECT_EQ(highest, 0.0);
            EXPECT_EQ(downloader.getProgress(), 0.0);
        } else {
            EXPECT_DOUBLE_EQ(downloader.getProgress(), 100.0);
        }
    }
}

TEST_F(DownloaderTest, CancelInALongBodyReturnsAtOnceWithAnEmptyTarget) {
    TestHttpServer server(root_.path());
    QV_REQUIRE_SERVER(server);
    auto start = std::chrono::steady_clock::now();
    double progressAtCancel = 0;
    {
        TDownloader downloader(server.url("/slow/60"), "", "", &target_);
        int calls = 0;
        downloader.OnDownloaderProgressEvent = [&](TDownloader* sender, bool& cancel, double percent) {
            // Cancel once some of the body has arrived.
            if (++calls >= 5 && percent > 0) {
                progressAtCancel = percent;
                cancel = true;
            }
            (void)sender;
        };
        EXPECT_FALSE(downloader.runAndWait());
        EXPECT_TRUE(downloader.cancelled);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(progressAtCancel, 0.0);
    EXPECT_LT(seconds, 30.0) << "the transfer was not stopped";
    EXPECT_EQ(target_.Size(), 0);
    EXPECT_TRUE(log_.contains("TDownloader.cancelAction: canceling"));
}

TEST_F(DownloaderTest, SelfSignedCertificateIsRefused) {
    TestHttpServer::Options options;
    // A self-signed HTTPS server must be refused with a log line about the certificate, while the
    // same server over plain http still delivers the file.
    options.https = true;
    TestHttpServer server(root_.path(), options);
    QV_REQUIRE_TOOL("openssl");
    QV_REQUIRE_SERVER(server);
    EXPECT_FALSE(fetch(server.httpsUrl("/files/small.txt")));
    EXPECT_EQ(target_.Size(), 0);
    EXPECT_TRUE(log_.contains("certificate"));
    // The same file over plain http arrives.
    EXPECT_TRUE(fetch(server.url("/files/small.txt")));
}

TEST_F(DownloaderTest, LimitsEndTheTransfer) {
    TestHttpServer server(root_.path());
    QV_REQUIRE_SERVER(server);
    TDownloadLimits small;
    // A 1000-byte limit ends both transfers, with and without a length, and leaves the target
    // empty.
    small.maxBytes = 1000;
    EXPECT_FALSE(fetch(server.url("/files/body.bin"), "", "", small));
    EXPECT_FALSE(fetch(server.url("/nolength/body.bin"), "", "", small));
    EXPECT_EQ(target_.Size(), 0);
    TDownloadLimits stall;
    // /silent sends nothing, so a 1-second stall limit must end the transfer well before 60
    // seconds.
    stall.stallTimeoutSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch(server.url("/silent"), "", "", stall));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
}

TEST_F(DownloaderTest, RefusedConnectionsAndOtherSchemesFail) {
    // Nothing listens on port 1; only http and https are spoken.
    EXPECT_FALSE(fetch("http://127.0.0.1:1/files/small.txt"));
    // Schemes other than http and https fail without producing a body.
    EXPECT_FALSE(fetch("ftp://127.0.0.1/files/small.txt"));
    EXPECT_FALSE(fetch("file:///etc/passwd"));
    EXPECT_EQ(target_.Size(), 0);
}

}  // namespace
