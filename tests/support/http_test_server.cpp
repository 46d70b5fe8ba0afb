/*
 * Runs the Python test server script as a child process for the lifetime of the object. The
 * constructor passes it a root folder, a request log and optional credentials or a freshly made
 * certificate. It then reads the ports from the server's "READY" line. The ports are set only when
 * that line parses, and every earlier failure returns without a server. The destructor closes the
 * server's standard input, terminates it and reaps it, and requests() reads the log lines the
 * script wrote.
 */
#include "tests/support/http_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace {

// Reads the server's first line ("READY <http> <https>") within a few seconds.
std::string readFirstLine(int fd) {
    std::string line;
    // Only poll timeouts are counted, so up to 200 × 100 ms, about 20 s, of silence is allowed.
    // End of file, a read error or the timeout all give an empty string, and a partial line is
    // dropped.
    for (int waited = 0; waited < 200;) {
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, 100);
        if (rc == 0) {
            ++waited;
            continue;
        }
        char c;
        if (rc < 0 || read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return std::string();
}

}  // namespace

TestHttpServer::TestHttpServer(const std::string& root, const Options& options) {
    // Requests to the loopback server never go through a proxy the environment may name.
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    if (!ToolAvailable("python3")) return;
    std::vector<std::string> argv = {"python3", SourceDir() + "/tests/support/http_test_server.py", "--root", root,
                                     "--log", work_.file("requests.log")};
    if (!options.user.empty()) {
        argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    }
    if (options.https) {
        if (!ToolAvailable("openssl")) return;
        const std::string cert = work_.file("cert.pem"), key = work_.file("key.pem");
        int rc = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                             "-addext", "subjectAltName=IP:127.0.0.1"});
        if (rc != 0) return;
        argv.insert(argv.end(), {"--cert", cert, "--key", key});
    }
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child, and adddup2 gives the child fresh
    // copies as standard input and output.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends at once, so a reader of out[0] sees end of file when the
    // server exits.
    close(in[0]);
    close(out[1]);
    // The write end is kept, even when spawning fails, so the destructor can close it.
    stdinFd_ = in[1];
    if (rc != 0) {
        close(out[0]);
        return;
    }
    pid_ = pid;
    std::istringstream ready(readFirstLine(out[0]));
    close(out[0]);
    std::string word;
    int http = 0, https = 0;
    // Any other first line, including the empty one after a failure or timeout, leaves both ports
    // untouched.
    if (ready >> word >> http >> https && word == "READY") {
        httpPort_ = http;
        httpsPort_ = https;
    }
}

TestHttpServer::~TestHttpServer() {
    if (stdinFd_ >= 0) close(stdinFd_);
    if (pid_ > 0) {
        // Closing its input ends the server; a request still being served (a slow body) is ended with it.
        kill(pid_, SIGTERM);
        int status;
        // Waiting again after EINTR makes sure the child is reaped before the object is gone.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

std::string TestHttpServer::httpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
}

std::vector<std::string> TestHttpServer::requests() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadFileText(work_.file("requests.log")));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}
