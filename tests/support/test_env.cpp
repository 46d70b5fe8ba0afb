/*
 * Implements the test helpers on POSIX and Linux calls. Temporary folders come from mkdtemp, whole
 * files are read and written through streams, and descriptors are counted from /proc/self/fd.
 * Child programs are started with posix_spawnp, and their output is gathered through a pipe. The
 * scoped classes change process-wide state (a file's mode, the effective user, an environment
 * variable) in their constructors and undo it in their destructors.
 */
#include "tests/support/test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/qvtest-XXXXXX";
    // mkdtemp replaces the XXXXXX suffix in place, which is why base must be a writable string.
    if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = base;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors go into ec so that the destructor never throws.
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    // Read in large blocks straight into the vector, sized by the file where it tells its size (one read then):
    // read byte by byte, an image of some tens of MiB takes seconds under the sanitizers.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (!in) return bytes;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // One byte beyond the size lets the first read reach end of file: a 10-byte file gets an
    // 11-byte buffer, reads 10, the stream fails and the loop stops. Without a known size, the
    // buffer starts at 1 MiB.
    bytes.resize(ec ? size_t{1} << 20 : static_cast<size_t>(size) + 1);
    size_t got = 0;
    for (;;) {
        in.read(reinterpret_cast<char*>(bytes.data() + got), static_cast<std::streamsize>(bytes.size() - got));
        got += static_cast<size_t>(in.gcount());
        if (!in) break;
        // The buffer is doubled only when a read filled it completely, so a file that grew, or
        // whose size was unknown, still gets read whole.
        bytes.resize(bytes.size() * 2);
    }
    bytes.resize(got);
    return bytes;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // An unopened stream supplies no characters, so the result is empty.
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const std::string& path, const void* data, size_t size) {
    // The temporary ofstream truncates any existing file; a failed open or write is not reported.
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
    WriteFileBytes(path, bytes.data(), bytes.size());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(path, bytes.data(), bytes.size());
}

int OpenDescriptorCount() {
    int n = 0;
    // The iterator's own open directory is listed too, so compare counts taken the same way rather
    // than absolute numbers.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

int DescriptorsOpenOn(const std::string& path) {
    std::error_code error;
    // Resolving symlinks lets the path compare equal to the resolved targets that the fd links
    // name.
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // read_symlink clears error on success, so a descriptor that vanishes between listing and
        // reading just goes uncounted.
        const std::filesystem::path open = std::filesystem::read_symlink(entry.path(), error);
        if (!error && open == target) ++n;
    }
    return n;
}

std::string SourceDir() {
    const char* dir = std::getenv("QV_SOURCE_DIR");
    return dir ? dir : ".";
}

bool RunningUnderCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool ToolAvailable(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The sbin folders are searched as well, matching the PATH that RunProgram gives its children.
    dirs += ":/usr/sbin:/sbin";
    size_t start = 0;
    // The loop tries each colon-separated element; an empty element, as in "::", is tried as
    // "/program".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, bool withStderr) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With withStderr both output streams go to the pipe's write end; the child also closes its
    // copy of the read end.
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    if (withStderr) posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    // Tools find /usr/sbin programs too.
    std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") +
                       ":/usr/sbin:/sbin";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0) env.push_back(*e);
    env.push_back(path.data());
    env.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or the read end would never report end of file after
    // the child exits.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }
    // Read until the program has ended, not until the pipe closes: a program may leave a daemon behind that
    // holds the pipe (a FUSE file system's mount helper does).
    std::string out;
    char buf[4096];
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd readable = {pipefd[0], POLLIN, 0};
        // While the program runs, poll waits at most 50 ms so that waitpid is checked regularly.
        // After it ends, poll does not wait, and the loop only drains what is left.
        const int ready = poll(&readable, 1, ended ? 0 : 50);
        if (ready > 0) {
            const ssize_t n = read(pipefd[0], buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) break;  // every writer closed it
        }
        if (ended) break;  // drained what the program wrote
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    // Reached when the pipe closed before waitpid saw the end; this blocks until the child is
    // reaped.
    if (!ended) waitpid(pid, &status, 0);
    close(pipefd[0]);
    if (output) *output = out;
    // A program ended by a signal also reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScopedUnreadableFile::ScopedUnreadableFile(const std::string& path) : path_(path) {
    // If chmod fails, nothing has changed and active stays false.
    if (::chmod(path.c_str(), 0) != 0) return;
    if (::geteuid() == 0) {
        if (::seteuid(65534) != 0) return;
        droppedRoot_ = true;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    // The open attempt is the proof: active is set only when this process really is refused.
    active_ = fd < 0;
}

ScopedUnreadableFile::~ScopedUnreadableFile() {
    // The user is restored before chmod, since as that user the mode of a file it does not own
    // could not be changed back.
    if (droppedRoot_ && ::seteuid(0) != 0) std::abort();  // the rest of the run needs its own user back
    ::chmod(path_.c_str(), 0644);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied because the setenv below may invalidate getenv's pointer.
    if (const char* old = std::getenv(name)) {
        hadValue_ = true;
        previous_ = old;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (hadValue_) setenv(name_.c_str(), previous_.c_str(), 1);
    else unsetenv(name_.c_str());
}
