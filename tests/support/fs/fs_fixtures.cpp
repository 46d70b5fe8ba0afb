/*
 * Builds fixture paths under the build tree, with "." when QV_BINARY_DIR is unset. It checks that
 * a path is a regular file, makes an image by running a tool on a zero-filled file, and loads an
 * image into a memory disk. MadeImage returns an empty string when the tool exits non-zero.
 */
#include "tests/support/fs/fs_fixtures.h"

#include <cstdlib>
#include <sys/stat.h>

std::string FsFixturePath(const std::string& folder, const std::string& name) {
    const char* binary = std::getenv("QV_BINARY_DIR");
    return std::string(binary != nullptr ? binary : ".") + "/fixtures/" + folder + "/" + name;
}

bool FsFileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FsFixtureExists(const std::string& folder, const std::string& name) {
    return FsFileExists(FsFixturePath(folder, name));
}

std::string MadeImage(const TempDir& dir, const std::string& file, int64_t size,
                      std::vector<std::string> command) {
    const std::string path = dir.file(file);
    WriteFileBytes(path, std::vector<uint8_t>(static_cast<size_t>(size), 0));
    command.push_back(path);
    return RunProgram(command) == 0 ? path : std::string();
}

std::unique_ptr<TMemoryDisk> ImageMemoryDisk(const std::string& path, uint32_t blockSize) {
    auto disk = std::make_unique<TMemoryDisk>(ReadFileBytes(path), blockSize);
    // The disk's name is the part after the last '/'. With no slash, find_last_of gives npos and
    // npos + 1 wraps to 0, so the whole path is kept.
    disk->setName(path.substr(path.find_last_of('/') + 1));
    return disk;
}
