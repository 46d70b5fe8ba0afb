#pragma once
// Points the data folders that an engine facade creates and deletes (temporary data, save destination)
// into a fresh temporary folder for the lifetime of the object.

#include <string>

#include "foundation/os_environment.h"
#include "tests/support/test_env.h"

class ScopedDataWriteFolders {
public:
    ScopedDataWriteFolders()
        : previousTemp_(GetDataWritePathTemplate(dwptTempData)), previousSave_(GetDataWritePathTemplate(dwptSave)) {
        SetDataWritePathTemplate(dwptTempData, tempPath());
        SetDataWritePathTemplate(dwptSave, savePath());
    }
    ~ScopedDataWriteFolders() {
        SetDataWritePathTemplate(dwptTempData, previousTemp_);
        SetDataWritePathTemplate(dwptSave, previousSave_);
    }
    ScopedDataWriteFolders(const ScopedDataWriteFolders&) = delete;
    ScopedDataWriteFolders& operator=(const ScopedDataWriteFolders&) = delete;

    std::string tempPath() const { return dir_.path() + "/temp/"; }
    std::string savePath() const { return dir_.path() + "/save/"; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string previousTemp_;
    std::string previousSave_;
};
