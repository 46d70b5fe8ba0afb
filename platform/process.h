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
};

// The launcher in use: the system's, unless one was installed (tests record the argument vectors).
IProcessLauncher& ProcessLauncher();
// Installs a launcher (nullptr restores the system's); returns the previous one (nullptr for the system's).
IProcessLauncher* SetProcessLauncher(IProcessLauncher* launcher);
