#pragma once
// The updater tests' web server: tests/support/http_test_server.py run by python3 on 127.0.0.1 (ports chosen by
// the system), serving the files of a folder and the special paths that script describes: basic
// authentication, chosen statuses, bodies without a length, slow bodies, a silent server, and a second port
// with a self-signed certificate. The server ends with the object.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_env.h"

class TestHttpServer {
public:
    struct Options {
        // Credentials that /private/ paths require; no user: every /private/ request gets 401.
        std::string user;
        std::string password;
        // Also listen for https with a self-signed certificate made by openssl.
        bool https = false;
    };

    // Serves the files of root. started() tells whether the server runs (python3 or openssl may be missing).
    explicit TestHttpServer(const std::string& root, const Options& options);
    explicit TestHttpServer(const std::string& root) : TestHttpServer(root, Options()) {}
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool started() const { return httpPort_ != 0; }
    // "http://127.0.0.1:<port>" followed by the path ("/files/list.csv").
    std::string url(const std::string& path) const;
    std::string httpsUrl(const std::string& path) const;
    // The requests so far, one line each: "GET /files/x Basic dXNlcjpwdw==" ("-" without credentials).
    std::vector<std::string> requests() const;

private:
    TempDir work_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int httpPort_ = 0;
    int httpsPort_ = 0;
};

// Fails the test under CI, skips it elsewhere, when the server cannot run.
#define QV_REQUIRE_SERVER(server)                                                              \
    do {                                                                                       \
        QV_REQUIRE_TOOL("python3");                                                            \
        if (!(server).started()) FAIL() << "the test web server did not start";                \
    } while (0)
