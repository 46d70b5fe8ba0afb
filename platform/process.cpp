#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// The process's environment with the assignments added; an assignment replaces a variable of its name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& assignments) {
    std::vector<std::string> merged;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& a : assignments)
            if (a.substr(0, a.find('=')) == name) replaced = true;
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), assignments.begin(), assignments.end());
    return merged;
}

class SystemLauncher final : public IProcessLauncher {
public:
    bool start(const std::vector<std::string>& argv, bool wait, int& exitStatus, std::string& errorText) override {
        return startWithEnvironment(argv, {}, wait, exitStatus, errorText);
    }

    bool startWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                              bool wait, int& exitStatus, std::string& errorText) override {
        exitStatus = 0;
        if (argv.empty() || argv[0].empty()) {
            errorText = "no program given";
            return false;
        }
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        std::vector<std::string> childEnvironment;
        std::vector<char*> envp;
        if (!environment.empty()) {
            childEnvironment = mergedEnvironment(environment);
            for (std::string& e : childEnvironment) envp.push_back(e.data());
            envp.push_back(nullptr);
        }
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environment.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            errorText = std::strerror(rc);
            return false;
        }
        if (!wait) {
            std::thread([pid] {
                int status;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return true;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                errorText = std::strerror(errno);
                return false;
            }
        }
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return true;
    }
};

SystemLauncher systemLauncher;
std::atomic<IProcessLauncher*> installed{nullptr};

}  // namespace

IProcessLauncher& SystemProcessLauncher() { return systemLauncher; }

IProcessLauncher& ProcessLauncher() {
    IProcessLauncher* l = installed.load(std::memory_order_acquire);
    return l ? *l : systemLauncher;
}

IProcessLauncher* SetProcessLauncher(IProcessLauncher* launcher) {
    return installed.exchange(launcher, std::memory_order_acq_rel);
}
