/*
 * Builds partitioned disk images for tests. Each Make*Image function gives a file name, a size and
 * a partitioning tool's command, and Make creates the zero-filled file of that size, puts its path
 * in place of the kImage placeholder, and runs the tool. Make returns the path, or "" after
 * recording a test failure when the tool exits non-zero.
 */
#include "tests/support/partition_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/test_env.h"

namespace {

// Only an argument equal to this whole string is replaced; a longer argument that merely contains
// it is left alone.
constexpr const char* kImage = "<image>";

// An empty image of the size, then the tool's command with the image's path in place of kImage.
std::string Make(const std::string& folder, const std::string& name, uintmax_t size, std::vector<std::string> argv) {
    const std::string path = folder + "/" + name;
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    // Extends the empty file with zero bytes up to the size.
    std::filesystem::resize_file(path, size);
    for (std::string& arg : argv)
        if (arg == kImage) arg = path;
    std::string output;
    if (RunProgram(argv, &output) != 0) {
        ADD_FAILURE() << argv.front() << " failed: " << output;
        return "";
    }
    return path;
}

}  // namespace

std::string MakeGptImage(const std::string& folder) {
    // 8 << 20 is 8 MiB, or 16384 sectors of 512 bytes. sgdisk's start:end are sectors, so
    // 2048-4095 is 1 MiB starting at 1 MiB.
    return Make(folder, "gpt.img", 8 << 20,
                {"sgdisk", "-n", "1:2048:4095", "-t", "1:8200", "-n", "2:4096:8191", "-t", "2:0700", "-n",
                 "3:8192:10239", "-t", "3:8300", "-n", "4:10240:12287", "-t", "4:af00", kImage});
}

std::string MakeMbrImage(const std::string& folder) {
    // 12 << 20 is 12 MiB, room for the extended partition ending at 11 MiB.
    return Make(folder, "msdos.img", 12 << 20,
                {"parted", "-s", kImage, "mklabel", "msdos", "mkpart", "primary", "fat32", "1MiB", "3MiB", "mkpart",
                 "extended", "3MiB", "11MiB", "mkpart", "logical", "ntfs", "4MiB", "6MiB", "mkpart", "logical",
                 "ext2", "7MiB", "8MiB", "mkpart", "logical", "linux-swap", "9MiB", "10MiB"});
}

std::string MakeAppleMapImage(const std::string& folder) {
    return Make(folder, "mac.img", 12 << 20,
                {"parted", "-s", kImage, "mklabel", "mac", "mkpart", "primary", "hfs+", "1MiB", "5MiB", "name", "2", "myvol",
                 "mkpart", "primary", "hfs", "5MiB", "8MiB"});
}
