#pragma once
// Fixture images that a script builds at test time into the build tree (scripts/make-<kind>-fixtures.sh, run by
// CTest as a fixture: qv_add_fixture_script in cmake/QvHelpers.cmake), and disks over them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"

// <build tree>/fixtures/<folder>/<name> (from the QV_BINARY_DIR environment variable that CTest sets).
std::string FsFixturePath(const std::string& folder, const std::string& name);
// Whether the script left its images there (it leaves none, and a note MISSING, when a tool is missing).
bool FsFixtureExists(const std::string& folder, const std::string& name);

// Sets path to the fixture image, or skips the test (fails it under CI) when it was not built.
#define QV_REQUIRE_FS_FIXTURE(path, folder, name)                                                   \
    std::string path = FsFixturePath(folder, name);                                                 \
    do {                                                                                           \
        if (!FsFixtureExists(folder, name)) {                                                       \
            if (RunningUnderCI()) FAIL() << "fixture image missing: " << path;                    \
            GTEST_SKIP() << "fixture image not built (tool missing?): " << path;                   \
        }                                                                                          \
    } while (0)

// An image that a test makes with a tool: an empty file of size bytes in the folder, then the command with
// the file's path appended. The path, or "" when the command fails.
std::string MadeImage(const TempDir& dir, const std::string& file, int64_t size,
                      std::vector<std::string> command);

// Sets path to the image of a table row: made in dir by make (a function of the folder) once the row's tool
// is there (QV_REQUIRE_TOOL), or, for a row without a tool, a fixture image that must have been built (the
// test skips, or fails under CI, when it was not).
#define QV_REQUIRE_ROW_IMAGE(path, dir, make, tool)                            \
    if ((tool) != nullptr) QV_REQUIRE_TOOL(tool);                              \
    const std::string path = (make)(dir);                                      \
    do {                                                                       \
        if ((tool) == nullptr && !FsFileExists(path)) {                        \
            if (RunningUnderCI()) FAIL() << "fixture image missing: " << path; \
            GTEST_SKIP() << "fixture image not built: " << path;               \
        }                                                                      \
        ASSERT_FALSE(path.empty()) << "the image could not be made";           \
    } while (0)

// A memory disk over the bytes of an image file (blocks of blockSize bytes).
std::unique_ptr<TMemoryDisk> ImageMemoryDisk(const std::string& path, uint32_t blockSize = 512);

// Whether a regular file exists at the path.
bool FsFileExists(const std::string& path);
