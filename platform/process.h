#pragma once
// Starting other programs: always with an argument vector and never through a shell, so that a path with
// blanks, quotes or shell characters arrives as one argument and cannot run anything else.

#include <string>
#include <vector>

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
};

// The launcher in use: the system's, unless one was installed (tests record the argument vectors).
IProcessLauncher& ProcessLauncher();
// The system's launcher, whatever is installed.
IProcessLauncher& SystemProcessLauncher();
// Installs a launcher (nullptr restores the system's); returns the previous one (nullptr for the system's).
IProcessLauncher* SetProcessLauncher(IProcessLauncher* launcher);
