// Loop devices and mounts for fixtures: written files reach the image, and nothing stays attached or mounted
// after the guards, also when the test process dies.

#include "tests/support/mount_guard.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/fs/file_set.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

bool Mounted(const std::string& dir) {
    std::ifstream in("/proc/mounts");
    std::string source, target;
    while (in >> source >> target) {
        if (target == dir) return true;
        in.ignore(4096, '\n');
    }
    return false;
}

// The loop devices that still have the image attached.
std::string AttachedTo(const std::string& image) {
    std::string output;
    RunProgram({"losetup", "-j", image}, &output);
    return output;
}

// Waits up to five seconds for the condition.
bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::string BlankImage(const TempDir& dir, uintmax_t size) {
    const std::string image = dir.file("disk.img");
    { std::ofstream(image, std::ios::binary); }
    fs::resize_file(image, size);
    return image;
}

TEST(MountGuard, AKernelMountOnALoopDeviceIsUndoneAtTheScopesEnd) {
    QV_REQUIRE_LOOP_DEVICES();
    QV_REQUIRE_TOOL("mke2fs");
    QV_REQUIRE_TOOL("fls");
    TempDir dir;
    const std::string image = BlankImage(dir, 8 << 20);
    const std::string mountDir = dir.file("mnt");
    const std::string text = "kept on the card";
    {
        ScopedLoopDevice loop(image);
        ASSERT_TRUE(loop.ok()) << loop.error();
        std::string output;
        ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", loop.device()}, &output), 0) << output;
        ScopedMount mounted(loop.device(), mountDir, "ext2");
        ASSERT_TRUE(mounted.ok()) << mounted.error();
        EXPECT_TRUE(Mounted(mountDir));
        WriteFileBytes(mountDir + "/kept.txt", text);
        EXPECT_NE(AttachedTo(image), "");
    }
    EXPECT_FALSE(Mounted(mountDir));
    EXPECT_TRUE(Eventually([&] { return AttachedTo(image).empty(); })) << AttachedTo(image);
    OracleSet files;
    ASSERT_TRUE(TskFileSet(image, files, {.fsType = "ext2"}));
    EXPECT_EQ(files, (OracleSet{{"kept.txt", static_cast<int64_t>(text.size()),
                                 Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()), false}}));
}

TEST(MountGuard, AFuseMountIsWrittenBackByItsUnmount) {
    QV_REQUIRE_FUSE();
    QV_REQUIRE_TOOL("mkntfs");
    QV_REQUIRE_TOOL("ntfs-3g");
    QV_REQUIRE_TOOL("fls");
    TempDir dir;
    const std::string image = BlankImage(dir, 16 << 20);
    const std::string mountDir = dir.file("mnt");
    const std::vector<uint8_t> data(70000, 0xA7);
    ScopedLoopDevice loop(image);
    ASSERT_TRUE(loop.ok()) << loop.error();
    std::string output;
    ASSERT_EQ(RunProgram({"mkntfs", "-F", "-Q", "-q", loop.device()}, &output), 0) << output;
    ScopedMount mounted(loop.device(), mountDir, "ntfs-3g");
    ASSERT_TRUE(mounted.ok()) << mounted.error();
    WriteFileBytes(mountDir + "/holiday.jpg", data);
    ASSERT_TRUE(mounted.unmount()) << mounted.error();
    EXPECT_FALSE(Mounted(mountDir));
    OracleSet files;
    ASSERT_TRUE(TskFileSet(loop.device(), files, {.fsType = "ntfs"}));
    EXPECT_TRUE(files.contains({"holiday.jpg", 70000, Sha256Hex(data), false}));
}

TEST(MountGuard, ATestProcessThatDiesStillUnmountsAndDetaches) {
    QV_REQUIRE_LOOP_DEVICES();
    QV_REQUIRE_TOOL("mke2fs");
    TempDir dir;
    const std::string image = BlankImage(dir, 8 << 20);
    const std::string mountDir = dir.file("mnt");
    std::string output;
    ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", image}, &output), 0) << output;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The guards are never destroyed: the process aborts with both in place.
        auto* loop = new ScopedLoopDevice(image);
        auto* mounted = new ScopedMount(loop->device(), mountDir, "ext2");
        if (!loop->ok() || !mounted->ok() || !Mounted(mountDir)) {
            delete mounted;
            delete loop;
            _exit(7);
        }
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the child could not attach and mount";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_FALSE(Mounted(mountDir));
    EXPECT_TRUE(Eventually([&] { return AttachedTo(image).empty(); })) << AttachedTo(image);
}

}  // namespace
