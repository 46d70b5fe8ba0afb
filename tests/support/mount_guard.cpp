/*
 * Attaches loop devices, mounts file systems and freezes them for tests by running losetup, mount
 * and umount, and each guard undoes its own work when it ends. Before or right after it acts, a
 * guard records what it holds in a fixed table of 32 slots, and it clears the record once it has
 * undone the work. The fatal-signal handlers and the sanitizer's death callback walk that table
 * with plain system calls; they are installed at the first record. ScopedFuseVolume formats an
 * image and builds a ScopedMount on it (for exFAT over a ScopedLoopDevice), so the mount ends
 * before the device.
 */
#include "tests/support/mount_guard.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

// Declared weak, so the address is null when no sanitizer runtime is linked in; it is checked
// before the call in InstallCleanupOnce.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// ---- The last-resort clean-up: what is attached or mounted now, in fixed memory, so that a signal handler
// can undo it with plain system calls.

enum class SlotKind { Free, Mount, Loop, Freeze };
// One thing to undo. Kind Free marks the slot unused, and path is a NUL-terminated copy, so the
// clean-up can read it without allocating.
struct Slot {
    SlotKind kind = SlotKind::Free;
    char path[256] = {};
};
constexpr int kSlots = 32;
// EmergencyCleanup reads this without g_slotsLock, because it may run inside a signal handler that
// interrupted a thread holding the lock.
Slot g_slots[kSlots];
std::mutex g_slotsLock;
// The handler each signal had before InstallCleanupOnce, indexed by signal number; OnFatalSignal
// puts it back.
struct sigaction g_previous[NSIG];

// The order matters: thaw first, then unmount, then detach loop devices, since a device under a
// mounted file system is still in use. Slots are left as they are because the process is on its
// way out.
void EmergencyCleanup() {
    // A frozen file system would hold up its unmount and every process that writes to it.
    for (Slot& s : g_slots)
        if (s.kind == SlotKind::Freeze) {
            const int fd = open(s.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                ioctl(fd, FITHAW, 0);
                close(fd);
            }
        }
    // MNT_DETACH takes the mount out of the tree at once even while it is busy, so the clean-up
    // does not wait on open files.
    for (Slot& s : g_slots)
        if (s.kind == SlotKind::Mount) umount2(s.path, MNT_DETACH);
    for (Slot& s : g_slots)
        if (s.kind == SlotKind::Loop) {
            const int fd = open(s.path, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ioctl(fd, LOOP_CLR_FD, 0);
                close(fd);
            }
        }
}

// For example, on SIGTERM this cleans up, restores the default action and raises SIGTERM again,
// which ends the process. On SIGSEGV it returns, and the faulting instruction runs again under the
// restored handler.
void OnFatalSignal(int sig) {
    EmergencyCleanup();
    sigaction(sig, &g_previous[sig], nullptr);
    // A fault comes back when the instruction runs again, now to the previous handler (a sanitizer's report);
    // the others are raised again.
    if (sig != SIGSEGV && sig != SIGBUS && sig != SIGILL && sig != SIGFPE) raise(sig);
}

// call_once makes concurrent first records install only once. Without it, a second install would
// save OnFatalSignal as its own previous handler, and a fault would then loop through the clean-up
// forever.
void InstallCleanupOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTERM, SIGINT})
            sigaction(sig, &action, &g_previous[sig]);
        // A sanitizer report can end the process without any of these signals; the death callback
        // runs the same clean-up then.
        if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(EmergencyCleanup);
    });
}

// Takes the first free slot and returns its index. Returns -1 when all 32 slots are taken or the
// path needs 256 bytes or more. The handlers are installed before anything is recorded.
int Remember(SlotKind kind, const std::string& path) {
    InstallCleanupOnce();
    std::lock_guard<std::mutex> guard(g_slotsLock);
    for (int i = 0; i < kSlots; ++i)
        if (g_slots[i].kind == SlotKind::Free && path.size() < sizeof g_slots[i].path) {
            // The copy includes the terminating NUL (size() + 1), and the check above has made
            // sure it fits.
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].kind = kind;
            return i;
        }
    return -1;
}

// Frees only the first slot with this kind and path, so two records of one path need two calls. A
// path that was never recorded is ignored.
void Forget(SlotKind kind, const std::string& path) {
    std::lock_guard<std::mutex> guard(g_slotsLock);
    for (Slot& s : g_slots)
        if (s.kind == kind && path == s.path) {
            s.kind = SlotKind::Free;
            return;
        }
}

// Program output such as "/dev/loop3\n" becomes "/dev/loop3".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Lines of /proc/filesystems look like "nodev\ttmpfs". A line matches when it ends with the name
// and the name is either the whole line or follows a tab, so "fs" does not match "nodev\tsysfs".
// An unreadable file gives false.
bool FileSystemKnown(const std::string& name) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line))
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
            (line.size() == name.size() || line[line.size() - name.size() - 1] == '\t'))
            return true;
    return false;
}

}  // namespace

// The checks run in order, so the reason names only the first thing missing; an empty reason means
// mounts are available.
bool MountsAvailable(std::string* why) {
    std::string reason;
    if (geteuid() != 0) reason = "not root";
    else if (!ToolAvailable("mount") || !ToolAvailable("umount")) reason = "mount or umount is missing";
    else if (!FileSystemKnown("tmpfs")) reason = "the kernel has no tmpfs";
    if (why != nullptr) *why = reason;
    return reason.empty();
}

bool LoopDevicesAvailable(std::string* why) {
    std::string reason;
    if (geteuid() != 0) reason = "not root";
    else if (!fs::exists("/dev/loop-control")) reason = "no /dev/loop-control";
    else if (!ToolAvailable("losetup")) reason = "losetup is missing";
    else if (!ToolAvailable("mount") || !ToolAvailable("umount")) reason = "mount or umount is missing";
    if (why != nullptr) *why = reason;
    return reason.empty();
}

// Root is not checked here because QV_REQUIRE_FUSE checks loop devices first. Either kernel type
// fuse or fuseblk, and either fusermount3 or fusermount, is enough.
bool FuseAvailable(std::string* why) {
    std::string reason;
    if (!fs::exists("/dev/fuse")) reason = "no /dev/fuse";
    else if (!FileSystemKnown("fuse") && !FileSystemKnown("fuseblk")) reason = "the kernel has no fuse file system";
    else if (!ToolAvailable("fusermount3") && !ToolAvailable("fusermount")) reason = "fusermount is missing";
    if (why != nullptr) *why = reason;
    return reason.empty();
}

// ---- ScopedLoopDevice

ScopedLoopDevice::ScopedLoopDevice(const std::string& image, Options options) {
    // With --find --show, losetup picks a free device and prints its path, which becomes device_.
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    if (options.readOnly) argv.push_back("--read-only");
    if (options.partitions) argv.push_back("--partscan");
    // For example, offset 1048576 adds "--offset 1048576".
    if (options.offset != 0) argv.insert(argv.end(), {"--offset", std::to_string(options.offset)});
    if (options.blockSize != 0) argv.insert(argv.end(), {"--sector-size", std::to_string(options.blockSize)});
    if (options.directIo != Options::DirectIo::Default)
        argv.push_back(options.directIo == Options::DirectIo::On ? "--direct-io=on" : "--direct-io=off");
    argv.push_back(image);
    std::string output;
    if (RunProgram(argv, &output) != 0) {
        error_ = "losetup: " + Trimmed(output);
        return;
    }
    device_ = Trimmed(output);
    // A device that cannot be recorded is detached right away, since the clean-up would not know
    // about it; clearing device_ makes ok() false.
    if (Remember(SlotKind::Loop, device_) < 0) {
        error_ = "too many loop devices in one test";
        RunProgram({"losetup", "-d", device_});
        device_.clear();
        return;
    }
    if (!options.partitions) return;
    // The kernel reads the partition table while attaching; its device nodes appear a moment later. A kernel
    // without the partition table readers gets the partitions from partx.
    auto waitForPartition = [&] {
        // Up to 200 polls of 10 ms each, about 2 s, waiting for the node of partition 1.
        for (int i = 0; i < 200 && !fs::exists(partition(1)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    waitForPartition();
    if (!fs::exists(partition(1)) && ToolAvailable("partx")) {
        RunProgram({"partx", "--add", device_});
        waitForPartition();
    }
    // device_ is kept, so ok() stays true and the destructor still detaches the device.
    if (!fs::exists(partition(1))) error_ = "the partitions of " + device_ + " did not appear";
}

ScopedLoopDevice::~ScopedLoopDevice() {
    if (device_.empty()) return;
    std::string output;
    // A device that a closing file system still holds is busy for a moment.
    for (int i = 0; i < 50; ++i) {
        // Up to 50 tries, 100 ms apart, about 5 s in all.
        if (RunProgram({"losetup", "-d", device_}, &output) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Forget(SlotKind::Loop, device_);
}

std::string ScopedLoopDevice::name() const { return fs::path(device_).filename().string(); }

// For example, "/dev/loop3" and 2 give "/dev/loop3p2".
std::string ScopedLoopDevice::partition(int n) const { return device_ + "p" + std::to_string(n); }

// Returns "" on success. Both descriptors are closed before returning, whichever step failed.
std::string ScopedLoopDevice::changeFile(const std::string& image) {
    const int device = ::open(device_.c_str(), O_RDONLY | O_CLOEXEC);
    const int file = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    std::string why;
    if (device < 0 || file < 0)
        why = std::string("open: ") + std::strerror(errno);
    else if (::ioctl(device, LOOP_CHANGE_FD, file) != 0)
        why = std::string("LOOP_CHANGE_FD: ") + std::strerror(errno);
    if (file >= 0) ::close(file);
    if (device >= 0) ::close(device);
    return why;
}

// ---- ScopedMount

ScopedMount::ScopedMount(const std::string& source, const std::string& dir, const std::string& type,
                         const std::string& options)
    : dir_(dir) {
    // For example, ("tmpfs", "/t/m", "tmpfs", "size=1m") runs mount -t tmpfs -o size=1m tmpfs
    // /t/m.
    std::vector<std::string> argv = {"mount"};
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    if (!options.empty()) argv.insert(argv.end(), {"-o", options});
    argv.insert(argv.end(), {source, dir_});
    mountWith(argv);
}

ScopedMount::ScopedMount(const std::vector<std::string>& command, const std::string& dir) : dir_(dir) {
    mountWith(command);
}

void ScopedMount::mountWith(const std::vector<std::string>& argv) {
    std::error_code ec;
    // A failure to create the folder is ignored here; the mount command then reports it.
    fs::create_directories(dir_, ec);
    // Remembered before the mount, so that a crash during it still unmounts.
    if (Remember(SlotKind::Mount, dir_) < 0) {
        error_ = "too many mounts in one test";
        return;
    }
    std::string output;
    if (RunProgram(argv, &output) != 0) {
        error_ = argv[0] + ": " + Trimmed(output);
        // Nothing got mounted, so the record is dropped and ok() stays false.
        Forget(SlotKind::Mount, dir_);
        return;
    }
    mounted_ = true;
}

ScopedMount::~ScopedMount() {
    if (mounted_) unmount();
}

bool ScopedMount::unmount() {
    if (!mounted_) return true;
    // sync writes pending data out before the first try, so a clean unmount leaves the data on the
    // device.
    sync();
    std::string output;
    bool done = false;
    // Up to 50 tries, 100 ms apart; a busy file system usually frees within that time.
    for (int i = 0; i < 50 && !done; ++i) {
        done = RunProgram({"umount", dir_}, &output) == 0;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done) {
        error_ = "umount: " + Trimmed(output) + " (unmounted lazily)";
        // A lazy unmount frees the folder now, and the file system finishes once its last user
        // lets go; unmount() still returns false.
        RunProgram({"umount", "-l", dir_});
    }
    // mounted_ becomes false either way, so the destructor does not try again.
    mounted_ = false;
    Forget(SlotKind::Mount, dir_);
    return done;
}

// ---- ScopedFreeze

ScopedFreeze::ScopedFreeze(const std::string& dir) : dir_(dir) {
    // The directory is opened only to have a descriptor on its file system for FIFREEZE.
    const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error_ = dir_ + ": " + std::strerror(errno);
        return;
    }
    // Remembered before the freeze, so that a crash right after it still thaws.
    if (Remember(SlotKind::Freeze, dir_) < 0) {
        error_ = "too many guards in one test";
    } else if (ioctl(fd, FIFREEZE, 0) != 0) {
        error_ = "freezing " + dir_ + ": " + std::strerror(errno);
        Forget(SlotKind::Freeze, dir_);
    } else {
        frozen_ = true;
    }
    // The freeze belongs to the file system, not to the descriptor, so closing it keeps the file
    // system frozen until the destructor thaws it through a new descriptor.
    close(fd);
}

ScopedFreeze::~ScopedFreeze() {
    if (!frozen_) return;
    const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ioctl(fd, FITHAW, 0);
        close(fd);
    }
    Forget(SlotKind::Freeze, dir_);
}

// Formats first, then mounts. For exFAT the mount goes through a loop device, which is declared
// before mount_ so that it is destroyed after the mount.
ScopedFuseVolume::ScopedFuseVolume(Kind kind, const std::string& image, const std::string& dir,
                                   const std::vector<std::string>& formatOptions) {
    std::vector<std::string> format;
    switch (kind) {
        case Kind::ntfs3g: format = {"mkntfs", "-F", "-Q", "-q"}; break;
        case Kind::fat16: format = {"mkfs.fat", "-F", "16"}; break;
        case Kind::fat32: format = {"mkfs.fat", "-F", "32"}; break;
        case Kind::exfat: format = {"mkfs.exfat"}; break;
    }
    // For example, fat32 with {"-c", "65536"} runs mkfs.fat -F 32 -c 65536 image.
    format.insert(format.end(), formatOptions.begin(), formatOptions.end());
    format.push_back(image);
    std::string output;
    if (RunProgram(format, &output) != 0) {
        error_ = format[0] + ": " + Trimmed(output);
        return;
    }
    switch (kind) {
        case Kind::ntfs3g:
            mount_ = std::make_unique<ScopedMount>(image, dir, "ntfs-3g");
            break;
        case Kind::fat16:
        case Kind::fat32:
            // fusefat is run as the mounting program, with dir passed both as its target and as
            // the guard's folder.
            mount_ = std::make_unique<ScopedMount>(std::vector<std::string>{"fusefat", "-o", "rw+", image, dir}, dir);
            break;
        case Kind::exfat:
            loop_ = std::make_unique<ScopedLoopDevice>(image);
            // When the loop device fails, no mount is made, so ok() is false and error() returns
            // error_.
            if (!loop_->ok()) {
                error_ = loop_->error();
                return;
            }
            mount_ = std::make_unique<ScopedMount>(std::vector<std::string>{"mount.exfat-fuse", loop_->device(), dir}, dir);
            break;
    }
}
