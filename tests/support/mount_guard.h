#pragma once
// Loop devices and mounts for tests that need a real block device or a file system mounted by the kernel or by
// FUSE (ntfs-3g, exfat-fuse): whatever a guard attached or mounted is unmounted and detached again when the
// guard ends, also when the test fails, and also when the test process dies of a signal or a sanitizer report
// (a last-resort clean-up detaches lazily with plain system calls). Loop devices are shared by everyone on the
// machine: never leave one behind.
//
//     QV_REQUIRE_LOOP_DEVICES();                    // under CI=true a failure, elsewhere a skip
//     ScopedLoopDevice loop(image, {.partitions = true});
//     ASSERT_TRUE(loop.ok()) << loop.error();
//     ScopedMount mnt(loop.partition(1), dir.file("mnt"), "ntfs-3g");
//     ASSERT_TRUE(mnt.ok()) << mnt.error();
//     ... write files ...
//     ASSERT_TRUE(mnt.unmount());                   // flushed: the image holds them now
//
// Guards are destroyed in the reverse order of their creation, so a mount made on a loop device ends first.
//
// A mounted file system may write to its device at any moment (its superblock, times of its inodes, a commit on
// a timer); a test that compares a copy of that device with the device's bytes holds it still meanwhile:
//
//     ScopedFreeze still(mnt.dir());               // flushed, and writes nothing until the guard ends
//     ASSERT_TRUE(still.ok()) << still.error();

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

// Whether this machine lets a test mount a kernel file system that needs no device, such as a small tmpfs
// (root, mount and umount); the reason when not.
bool MountsAvailable(std::string* why = nullptr);

#define QV_REQUIRE_MOUNTS()                                                              \
    do {                                                                                 \
        std::string qvWhy;                                                               \
        if (!MountsAvailable(&qvWhy)) {                                                  \
            if (RunningUnderCI()) FAIL() << "mounts needed: " << qvWhy;                 \
            GTEST_SKIP() << "no mounts on this machine: " << qvWhy;                     \
        }                                                                                \
    } while (0)

// Whether this machine lets a test attach loop devices (root, /dev/loop-control, losetup), and mount FUSE file
// systems (also /dev/fuse and the kernel's fuse file system); the reason when not.
bool LoopDevicesAvailable(std::string* why = nullptr);
bool FuseAvailable(std::string* why = nullptr);

#define QV_REQUIRE_LOOP_DEVICES()                                                        \
    do {                                                                                 \
        std::string qvWhy;                                                               \
        if (!LoopDevicesAvailable(&qvWhy)) {                                             \
            if (RunningUnderCI()) FAIL() << "loop devices needed: " << qvWhy;           \
            GTEST_SKIP() << "no loop devices on this machine: " << qvWhy;               \
        }                                                                                \
    } while (0)

#define QV_REQUIRE_FUSE()                                                                \
    do {                                                                                 \
        QV_REQUIRE_LOOP_DEVICES();                                                       \
        std::string qvWhy;                                                               \
        if (!FuseAvailable(&qvWhy)) {                                                    \
            if (RunningUnderCI()) FAIL() << "FUSE needed: " << qvWhy;                   \
            GTEST_SKIP() << "no FUSE on this machine: " << qvWhy;                       \
        }                                                                                \
    } while (0)

class ScopedLoopDevice {
public:
    struct Options {
        bool readOnly = false;
        bool partitions = false;  // the kernel lists the image's partitions as /dev/loopNpM
        int64_t offset = 0;       // the device presents the image's bytes from here on (losetup --offset)
        uint32_t blockSize = 0;   // the device's sectors (losetup --sector-size); 0: the system's 512
        // Whether the device reads its file with direct I/O (losetup --direct-io).
        enum class DirectIo { Default, Off, On } directIo = DirectIo::Default;
    };

    // Attaches the image to a free loop device; ok() tells whether it worked.
    explicit ScopedLoopDevice(const std::string& image) : ScopedLoopDevice(image, Options{}) {}
    ScopedLoopDevice(const std::string& image, Options options);
    // Detaches the device.
    ~ScopedLoopDevice();
    ScopedLoopDevice(const ScopedLoopDevice&) = delete;
    ScopedLoopDevice& operator=(const ScopedLoopDevice&) = delete;

    bool ok() const { return !device_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& device() const { return device_; }  // "/dev/loop3"
    std::string name() const;                              // "loop3"
    // The device node of partition n (from 1), "/dev/loop3p1"; with partitions set, the constructor waited
    // for the first partition's node to appear.
    std::string partition(int n) const;
    // Another medium in the same device: a read-only device presents another file of the same size from now on
    // (LOOP_CHANGE_FD; the kernel counts it as a media change). An empty text when it did, else why not.
    std::string changeFile(const std::string& image);

private:
    std::string device_;
    std::string error_;
};

class ScopedMount {
public:
    // mount [-t type] [-o options] source dir; the folder is created when missing. A FUSE type ("ntfs-3g",
    // "exfat") goes through its mount helper like any other.
    ScopedMount(const std::string& source, const std::string& dir, const std::string& type = "",
                const std::string& options = "");
    // Mounts at dir by running a program that mounts there and returns (a FUSE program that goes into the
    // background once it is mounted); unmounted as any other mount.
    ScopedMount(const std::vector<std::string>& command, const std::string& dir);
    // Unmounts when still mounted.
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }
    // Flushes and unmounts, retrying for a few seconds while the file system is busy; a lazy unmount when it
    // stays busy (that one reports false). True when the file system was unmounted and written back.
    bool unmount();

private:
    void mountWith(const std::vector<std::string>& argv);

    std::string dir_;
    std::string error_;
    bool mounted_ = false;
};

// Holds a mounted kernel file system still (FIFREEZE): what it has yet to write goes to its device, and until the
// guard ends it writes nothing more (a process that writes to it waits; times of reads are not recorded). Thawed
// when the guard ends, also by the last-resort clean-up. FUSE file systems cannot be frozen.
class ScopedFreeze {
public:
    explicit ScopedFreeze(const std::string& dir);
    ~ScopedFreeze();
    ScopedFreeze(const ScopedFreeze&) = delete;
    ScopedFreeze& operator=(const ScopedFreeze&) = delete;

    bool ok() const { return frozen_; }
    const std::string& error() const { return error_; }

private:
    std::string dir_;
    std::string error_;
    bool frozen_ = false;
};

// A destination file system made on an image file by the system's tools and mounted through its FUSE program:
// ntfs-3g over mkntfs, fusefat over mkfs.fat (FAT16 or FAT32), exfat-fuse over mkfs.exfat on a loop device.
class ScopedFuseVolume {
public:
    enum class Kind { ntfs3g, fat16, fat32, exfat };
    // Formats the image (which exists, at its size) with the formatter's extra options before the image's name
    // ("-c", "65536"), and mounts it at dir; ok() tells whether both worked.
    ScopedFuseVolume(Kind kind, const std::string& image, const std::string& dir,
                     const std::vector<std::string>& formatOptions = {});
    ScopedFuseVolume(const ScopedFuseVolume&) = delete;
    ScopedFuseVolume& operator=(const ScopedFuseVolume&) = delete;

    bool ok() const { return mount_ != nullptr && mount_->ok(); }
    const std::string& error() const { return mount_ != nullptr && !mount_->error().empty() ? mount_->error() : error_; }
    bool unmount() { return mount_ == nullptr || mount_->unmount(); }

private:
    std::string error_;
    std::unique_ptr<ScopedLoopDevice> loop_;
    std::unique_ptr<ScopedMount> mount_;  // unmounted before the loop device goes
};
