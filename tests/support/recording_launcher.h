#pragma once
// A process launcher for tests: installed for the lifetime of the object, it records every argument vector,
// the environment assignments given for the child, and whether the caller waits, and answers with a chosen
// exit status (a watched start reports it as ended at once, or, with watchedRunning, when the test ends it
// through endRunning), or refuses to start. Starts that passThrough accepts are really made by the system's launcher
// (a test that wants package programs to run, while the programs it only watches are recorded). A capture is
// recorded the same way (no environment, waits: true) and answered with captured.

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

class RecordingLauncher : public IProcessLauncher {
public:
    RecordingLauncher() { previous_ = SetProcessLauncher(this); }
    ~RecordingLauncher() override { SetProcessLauncher(previous_); }
    RecordingLauncher(const RecordingLauncher&) = delete;
    RecordingLauncher& operator=(const RecordingLauncher&) = delete;

    bool start(const std::vector<std::string>& argv, bool wait, int& exitStatus, std::string& error) override {
        return startWithEnvironment(argv, {}, wait, exitStatus, error);
    }
    bool startWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                              bool wait, int& exitStatus, std::string& error) override {
        calls.push_back(argv);
        environments.push_back(environment);
        waits.push_back(wait);
        if (passThrough && passThrough(argv))
            return SystemProcessLauncher().startWithEnvironment(argv, environment, wait, exitStatus, error);
        exitStatus = status;
        if (!startable) error = "refused";
        return startable;
    }

    bool startWatched(const std::vector<std::string>& argv, std::function<void(int exitStatus)> ended,
                      std::string& error) override {
        calls.push_back(argv);
        environments.emplace_back();
        waits.push_back(false);
        if (passThrough && passThrough(argv))
            return SystemProcessLauncher().startWatched(argv, std::move(ended), error);
        if (!startable) {
            error = "refused";
            return false;
        }
        if (!watchedRunning && ended) ended(status);
        if (watchedRunning && ended) running.push_back(std::move(ended));
        return true;
    }

    bool capture(const std::vector<std::string>& argv, const TCaptureLimits& limits, TCapturedOutput& result,
                 std::string& error) override {
        calls.push_back(argv);
        environments.emplace_back();
        waits.push_back(true);
        if (passThrough && passThrough(argv)) return SystemProcessLauncher().capture(argv, limits, result, error);
        result = captured;
        if (!startable) error = "refused";
        return startable;
    }

    std::vector<std::vector<std::string>> calls;
    std::vector<std::vector<std::string>> environments;
    std::vector<bool> waits;
    int status = 0;
    bool startable = true;
    // A watched start goes on running: its end is reported only when the test calls endRunning.
    bool watchedRunning = false;
    // Reports the end of the watched starts still running, with the exit status, in the calling thread.
    void endRunning(int exitStatus) {
        std::vector<std::function<void(int)>> ending;
        ending.swap(running);
        for (auto& ended : ending) ended(exitStatus);
    }
    std::vector<std::function<void(int)>> running;
    std::function<bool(const std::vector<std::string>& argv)> passThrough;
    TCapturedOutput captured;

private:
    IProcessLauncher* previous_;
};
