#pragma once
// Test environment helpers: temporary folders, reading and writing whole files, open descriptors, the source
// tree, and tools that a test needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

// A fresh temporary folder, removed with everything in it at the end of the object's life.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for the lifetime of the object (unset with value nullptr) and restores what was
// there before.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const char* value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadValue_ = false;
};

// Makes a file one that the process may not read, for the lifetime of the object: its permissions become 0,
// and when the process runs as root (whom permissions do not stop) its effective user becomes "nobody"
// (65534) until the object ends. Keep the scope to the one call that should meet the refusal. active() is
// false when that could not be arranged.
class ScopedUnreadableFile {
public:
    explicit ScopedUnreadableFile(const std::string& path);
    ~ScopedUnreadableFile();
    ScopedUnreadableFile(const ScopedUnreadableFile&) = delete;
    ScopedUnreadableFile& operator=(const ScopedUnreadableFile&) = delete;
    bool active() const { return active_; }

private:
    std::string path_;
    bool droppedRoot_ = false;
    bool active_ = false;
};

// The bytes of a file, as bytes or as text (empty when it cannot be read).
std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
// Writes a file with exactly these bytes, replacing one that exists.
void WriteFileBytes(const std::string& path, const void* data, size_t size);
void WriteFileBytes(const std::string& path, std::string_view bytes);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// How many file descriptors the process has open.
int OpenDescriptorCount();
// How many of them are open on the file or device node at path (as /proc/self/fd names their targets).
int DescriptorsOpenOn(const std::string& path);

// The repository's root folder (from the QV_SOURCE_DIR environment variable that CTest sets).
std::string SourceDir();
// Whether we run under CI (CI=true): there a missing tool is a failure, never a skip.
bool RunningUnderCI();
// True when the program is on PATH.
bool ToolAvailable(const std::string& program);
// Runs a command with an argument vector (no shell); returns its exit status, -1 when it could not start. The
// output holds what it wrote to stdout and, with withStderr, to stderr (else stderr goes to the test's own).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr, bool withStderr = true);

// Skips the test when the tool is missing, or fails it under CI.
#define QV_REQUIRE_TOOL(program)                                                          \
    do {                                                                                  \
        if (!ToolAvailable(program)) {                                                    \
            if (RunningUnderCI()) FAIL() << "required tool missing: " << (program);      \
            GTEST_SKIP() << "tool not installed: " << (program);                         \
        }                                                                                 \
    } while (0)
