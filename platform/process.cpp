/*
 * Starts child programs with posix_spawnp from an argument vector, with every signal at its
 * default, none blocked, and /dev/null as input. The system launcher either waits and reaps in the
 * calling thread, or hands reaping to a detached thread so no zombie stays behind; startWatched's
 * thread also reports the status. CaptureProcessOutput reads standard output through a pipe under
 * a deadline and a byte cap, then polls for the exit, and on timeout or cap kills the child's own
 * process group before reaping. ProcessLauncher returns an installed launcher, or the static
 * system one, through an atomic pointer.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clock.h"

extern char** environ;

namespace {

// The process's environment with the assignments added; an assignment replaces a variable of its name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& assignments) {
    std::vector<std::string> merged;
    // The null check on environ itself keeps an emptied environment from being dereferenced.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        // The name is everything before the first '='; for "PATH=/bin" it is "PATH", and an entry
        // without '=' is its own name because find returns npos.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& a : assignments)
            if (a.substr(0, a.find('=')) == name) replaced = true;
        if (!replaced) merged.push_back(entry);
    }
    // Assignments follow the kept entries in the caller's order.
    merged.insert(merged.end(), assignments.begin(), assignments.end());
    return merged;
}

// Status of a reaped child as the launchers report it: the exit code, or 128 + the signal number.
int statusCode(int status) {
    // exit(3) gives 3; a child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Waits for the child; false (errorText set) when waiting fails for another reason than a signal.
bool reap(pid_t pid, int& status, std::string* errorText) {
    // EINTR restarts the wait; any other error, such as ECHILD for a child already reaped, ends
    // it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (errorText) *errorText = std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Starts argv with the file actions and the environment (nullptr: the process's own); in a process group of
// its own when asked. Signals start in their default state and unblocked, whatever the caller's thread blocked and
// whatever this process ignores (SIGXFSZ, IgnoreFileSizeLimitSignal).
bool spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions, char* const* envp,
           bool ownGroup, pid_t& pid, std::string& errorText) {
    if (argv.empty() || argv[0].empty()) {
        errorText = "no program given";
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The cast only meets the char* const[] signature; argv owns the strings until posix_spawnp
    // returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose id is its own pid, which is what
        // lets CaptureProcessOutput signal -pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask starts the child with nothing blocked; the full default set resets each signal
    // to its default action, undoing any SIG_IGN inherited across exec.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
    int rc = posix_spawnp(&pid, args[0], actions, &attr, args.data(), envp ? envp : environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errorText = std::strerror(rc);
        return false;
    }
    return true;
}

// Starts argv with /dev/null as its input.
bool spawnWithoutInput(const std::vector<std::string>& argv, char* const* envp, pid_t& pid, std::string& errorText) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const bool started = spawn(argv, &actions, envp, false, pid, errorText);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

class SystemLauncher final : public IProcessLauncher {
public:
    bool start(const std::vector<std::string>& argv, bool wait, int& exitStatus, std::string& errorText) override {
        return startWithEnvironment(argv, {}, wait, exitStatus, errorText);
    }

    bool startWatched(const std::vector<std::string>& argv, std::function<void(int exitStatus)> ended,
                      std::string& errorText) override {
        pid_t pid = 0;
        if (!spawnWithoutInput(argv, nullptr, pid, errorText)) return false;
        // The detached thread blocks in waitpid and calls ended only when reaping succeeded, so a
        // failed wait reports nothing.
        std::thread([pid, ended = std::move(ended)] {
            int status = 0;
            if (reap(pid, status, nullptr) && ended) ended(statusCode(status));
        }).detach();
        return true;
    }

    bool startWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                              bool wait, int& exitStatus, std::string& errorText) override {
        exitStatus = 0;
        std::vector<std::string> childEnvironment;
        std::vector<char*> envp;
        // Without assignments envp stays empty and the child inherits environ unchanged.
        if (!environment.empty()) {
            childEnvironment = mergedEnvironment(environment);
            // envp points into childEnvironment's strings, so both must live until spawning is
            // done; they last to the end of this function.
            for (std::string& e : childEnvironment) envp.push_back(e.data());
            envp.push_back(nullptr);
        }
        pid_t pid = 0;
        if (!spawnWithoutInput(argv, envp.empty() ? nullptr : envp.data(), pid, errorText)) return false;
        if (!wait) {
            // Even without waiting someone must reap, or the ended child would stay a zombie.
            std::thread([pid] {
                int status;
                reap(pid, status, nullptr);
            }).detach();
            return true;
        }
        int status = 0;
        if (!reap(pid, status, &errorText)) return false;
        exitStatus = statusCode(status);
        return true;
    }
};

SystemLauncher systemLauncher;
std::atomic<IProcessLauncher*> installed{nullptr};

}  // namespace

void IgnoreFileSizeLimitSignal() {
    // SIG_IGN survives exec, which is why spawn resets every signal to its default for the
    // children.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

IProcessLauncher& SystemProcessLauncher() { return systemLauncher; }

IProcessLauncher& ProcessLauncher() {
    IProcessLauncher* l = installed.load(std::memory_order_acquire);
    return l ? *l : systemLauncher;
}

IProcessLauncher* SetProcessLauncher(IProcessLauncher* launcher) {
    return installed.exchange(launcher, std::memory_order_acq_rel);
}

bool IProcessLauncher::capture(const std::vector<std::string>& argv, const TCaptureLimits& limits,
                               TCapturedOutput& result, std::string& errorText) {
    return CaptureProcessOutput(argv, limits, result, errorText);
}

bool CaptureProcessOutput(const std::vector<std::string>& argv, const TCaptureLimits& limits,
                          TCapturedOutput& result, std::string& errorText) {
    result = TCapturedOutput();
    int fds[2];
    // Close-on-exec, so that no other program started meanwhile inherits the write end and holds the pipe open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        errorText = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A negative limit counts as zero, so the loop below times out at once.
    const int64_t deadline = MonotonicMillis() + std::max<int64_t>(0, limits.timeLimitMs);
    pid_t pid = 0;
    bool started = spawn(argv, &actions, nullptr, true, pid, errorText);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed right away, so read returns 0 once the child and everything
    // it started have closed theirs.
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return false;
    }

    char buffer[65536];
    for (;;) {
        int64_t left = deadline - MonotonicMillis();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // Each poll waits at most one second so the deadline is rechecked; with 300 ms left it
        // waits 300 ms.
        int rc = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (rc < 0 && errno != EINTR) break;
        // A poll timeout or an interrupted poll goes round again to the deadline check.
        if (rc <= 0) continue;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        // End of file: every writer has closed the pipe.
        if (n == 0) break;
        // room never goes negative: with a cap of 100 and 90 bytes kept, a 30-byte read keeps 10
        // and sets capped.
        size_t room = limits.outputCap - std::min(limits.outputCap, result.output.size());
        result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) {
            result.capped = true;
            break;
        }
    }
    close(fds[0]);

    int status = 0;
    bool reaped = false;
    // After end of file the child may still be running; its exit is polled every 5 ms up to the
    // same deadline. A timed-out or capped capture skips this and goes straight to the kill.
    while (!result.timedOut && !result.capped) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            // With no child left to wait for there is nothing to kill, and status is reset so the
            // exit code reads 0.
            reaped = true;  // nothing left to wait for
            status = 0;
            break;
        }
        if (MonotonicMillis() >= deadline) {
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped) {
        // The negative pid signals the whole group the child leads, reaching what it started; the
        // second call targets the child by its own pid.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends promptly and leaves no zombie.
        reap(pid, status, nullptr);
    }
    // After a kill, status carries SIGKILL and the code becomes 137.
    result.exitStatus = statusCode(status);
    return true;
}
