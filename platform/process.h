#pragma once
// Starting other programs: always with an argument vector and never through a shell, so that a path with
// blanks, quotes or shell characters arrives as one argument and cannot run anything else.
//
// capture runs a program for its standard output: its input is /dev/null, its error output is discarded (so
// a program that writes much of it can never block on a full pipe), and its output is read through a pipe
// while it runs. A program that runs past the time limit, or writes more than the output cap, is killed
// together with everything it started (it runs in a process group of its own) and reaped; the caller never
// waits longer than the time limit and leaves no zombie behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TCaptureLimits {
    int64_t timeLimitMs;  // from the start to the end of the process, output read or not
    size_t outputCap;     // bytes of output kept; one more ends the process
};

struct TCapturedOutput {
    std::string output;     // what the program wrote to its standard output, at most outputCap bytes
    bool timedOut = false;  // killed at the time limit
    bool capped = false;    // killed because it wrote more than the cap
    int exitStatus = 0;     // as for start (128 + signal number after a signal, SIGKILL included)
};

class IProcessLauncher {
public:
    virtual ~IProcessLauncher() = default;
    // Starts argv[0] (searched on PATH when it has no "/") with the arguments. With wait true it waits for the
    // end and stores the exit status (128 + signal number after a signal); without, exitStatus is 0 and the
    // child is reaped in the background. False when it could not be started; errorText then says why.
    virtual bool start(const std::vector<std::string>& argv, bool wait, int& exitStatus,
                       std::string& errorText) = 0;
    // The same, with "NAME=VALUE" assignments added to (or replacing in) the child's environment only; the
    // caller's own environment stays as it is. A launcher that cannot pass them refuses such a start.
    virtual bool startWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                      bool wait, int& exitStatus, std::string& errorText) {
        if (!environment.empty()) {
            errorText = "this launcher passes no environment";
            return false;
        }
        return start(argv, wait, exitStatus, errorText);
    }
    // Starts argv as start does without waiting, and calls ended with its exit status once it has ended: in a
    // thread of the launcher's, or before returning (a launcher that starts no process). False (errorText set,
    // ended never called) when it could not be started.
    virtual bool startWatched(const std::vector<std::string>& argv, std::function<void(int exitStatus)> ended,
                              std::string& errorText) = 0;
    // Runs argv (searched on PATH when argv[0] has no "/") and collects its standard output within the
    // limits. False when it could not be started (errorText says why); true otherwise, also when it was
    // killed. The default runs the system's program; a recording launcher may answer instead.
    virtual bool capture(const std::vector<std::string>& argv, const TCaptureLimits& limits,
                         TCapturedOutput& result, std::string& errorText);
};

// The system's way of capture, whatever launcher is installed.
bool CaptureProcessOutput(const std::vector<std::string>& argv, const TCaptureLimits& limits,
                          TCapturedOutput& result, std::string& errorText);

// A write that would carry a file past the process's file-size limit (RLIMIT_FSIZE, as `ulimit -f` or
// `prlimit --fsize` set it) fails with EFBIG from now on, as a write past the largest file a file system takes does,
// instead of ending the process with SIGXFSZ: the signal is ignored. The programs call it first thing at start-up.
// Every program started here begins with every signal at its default again (SIGXFSZ included), before it runs.
void IgnoreFileSizeLimitSignal();

// The launcher in use: the system's, unless one was installed (tests record the argument vectors).
IProcessLauncher& ProcessLauncher();
// The system's launcher, whatever is installed.
IProcessLauncher& SystemProcessLauncher();
// Installs a launcher (nullptr restores the system's); returns the previous one (nullptr for the system's).
IProcessLauncher* SetProcessLauncher(IProcessLauncher* launcher);
