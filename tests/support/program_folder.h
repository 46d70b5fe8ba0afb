#pragma once
// A program folder for one test: a fresh temporary folder that the foundation takes as the running program's
// folder (resources, language files, default settings are looked for there), restored when the object ends.

#include <string>

#include "foundation/os_environment.h"
#include "tests/support/test_env.h"

class ScopedProgramFolder {
public:
    explicit ScopedProgramFolder(const std::string& programName = "quvex") {
        OverrideExecutableFileName(dir_.file(programName));
    }
    ~ScopedProgramFolder() { OverrideExecutableFileName(""); }
    ScopedProgramFolder(const ScopedProgramFolder&) = delete;
    ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
};
