#pragma once
// A process launcher for tests: installed for the lifetime of the object, it records every argument vector
// (and whether the caller waits) instead of starting anything, and answers with a chosen exit status, or
// refuses to start.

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
        calls.push_back(argv);
        waits.push_back(wait);
        exitStatus = status;
        if (!startable) error = "refused";
        return startable;
    }

    std::vector<std::vector<std::string>> calls;
    std::vector<bool> waits;
    int status = 0;
    bool startable = true;

private:
    IProcessLauncher* previous_;
};
