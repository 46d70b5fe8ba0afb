#include "platform/native_file.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/mount_guard.h"
#include "tests/support/test_env.h"

namespace {

TEST(Wildcard, MatchesLikeTheWindowsDirectorySearch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "anything.at.all", true},
        {"*.*", "README", true},  // a name without a dot
        {"*.*", "a.b.c", true},
        {"*.*", ".profile", true},
        {"*.?mg", "disk.img", true},
        {"*.?mg", "DISK.IMG", true},  // letter case does not count
        {"*.?mg", "x.dmg", true},
        {"*.?mg", "x.mg", false},
        {"*.?mg", "x.png", false},
        {"*.?mg", "x.img.bak", false},
        {"*.lif", "zh_cn.lif", true},
        {"*.lif", "de.lif.old", false},
        {"*.lif", "delif", false},
        {"*.txt", "a.b.txt", true},
        {"*.b", "a.b.txt", false},
        {"*.", "README", true},  // names without an extension
        {"*.", "a.txt", false},
        {"a.*", "a", true},
        {"a.*", "a.jpg", true},
        {"a.*", "ab", false},
        {"file?.txt", "file1.txt", true},
        {"file?.txt", "file.txt", true},  // "?" before a dot may match nothing
        {"file?.txt", "file12.txt", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "a.c", false},
        {"ab?", "ab", true},  // ... and at the end of the name
        {"*a*b", "xxaYYb", true},
        {"*a*b", "xxaYYbc", false},
        {"name.txt", "NAME.TXT", true},
        {"name.txt", "name.txtx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.pattern << " vs " << c.name;
}

TEST(NativePath, DropsTheLongPathPrefixAndTurnsBackslashes) {
    EXPECT_EQ(NativePath("\\\\?\\D:\\a\\b"), "D:/a/b");
    EXPECT_EQ(NativePath("/tmp\\quvex\\x.txt"), "/tmp/quvex/x.txt");
    EXPECT_EQ(NativePath("rel/a"), "rel/a");
    EXPECT_EQ(NativePath(""), "");
}

TEST(NativeDirSearch, ListsMatchesAndReportsTheEnd) {
    TempDir dir;
    for (const char* name : {"a.jpg", "B.JPG", "c.png", ".hidden.jpg"}) std::ofstream(dir.file(name)) << "x";
    NativeDirSearch search;
    NativeDirEntry entry;
    uint32_t error = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(search.start(dir.path() + "\\*.jpg", entry, error));
    do {
        names.push_back(entry.name);
        if (entry.name == ".hidden.jpg") {
            EXPECT_NE(entry.info.attributes & kAttrHidden, 0u);
        }
    } while (search.next(entry, error));
    EXPECT_EQ(error, kErrorNoMoreFiles);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.jpg", "B.JPG", "a.jpg"}));

    NativeDirSearch none;
    EXPECT_FALSE(none.start(dir.path() + "/*.gif", entry, error));
    EXPECT_EQ(error, kErrorFileNotFound);
    EXPECT_FALSE(none.start(dir.path() + "/missing/*", entry, error));
    EXPECT_EQ(error, kErrorPathNotFound);
}

// A full volume and a file at the largest size allowed are two errors: the second leaves room on the volume.
TEST(SystemErrorOf, TellsAFullVolumeFromAFileAtItsLargestSize) {
    const std::pair<int, uint32_t> cases[] = {
        {0, 0}, {ENOSPC, kErrorDiskFull}, {EDQUOT, kErrorDiskFull}, {EFBIG, kErrorFileTooLarge},
        {EACCES, kErrorAccessDenied}, {EIO, kErrorWriteFault}, {ENOSYS, 10000u + ENOSYS},
    };
    for (const auto& [errnoValue, expected] : cases) EXPECT_EQ(SystemErrorOf(errnoValue), expected) << errnoValue;
}

TEST(NativeReadFileAt, ReadsAtTheOffsetAndLeavesThePositionAlone) {
    TempDir dir;
    std::ofstream(dir.file("data.bin"), std::ios::binary) << "0123456789";
    const NativeHandle h = NativeOpenFile(dir.file("data.bin"), NativeAccess::Read, false);
    ASSERT_NE(h, kInvalidNativeHandle);
    ASSERT_EQ(NativeSeekFile(h, 2, 0), 2);
    char buf[16] = {};
    EXPECT_EQ(NativeReadFileAt(h, buf, 4, 5), 4);
    EXPECT_EQ(std::string(buf, 4), "5678");
    EXPECT_EQ(NativeReadFileAt(h, buf, 8, 7), 3);  // short at the file's end
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(NativeReadFileAt(h, buf, 4, 10), 0);
    EXPECT_EQ(NativeReadFileAt(h, buf, 4, -1), -1);
    EXPECT_EQ(NativeSeekFile(h, 0, 1), 2);
    EXPECT_EQ(NativeReadFile(h, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "23");
    NativeCloseFile(h);
    EXPECT_EQ(NativeReadFileAt(kInvalidNativeHandle, buf, 4, 0), -1);
}

}  // namespace

namespace {

// The names of the entries created in a folder while a watch on it runs.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::vector<std::string> created() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_ = -1;
};

std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Whether a destination keeps holes, asked of real file systems made here: tmpfs and ntfs-3g (4 KiB and 64 KiB
// clusters) keep them and are asked with a probe file, whose hole spans 16 clusters (with 64 KiB clusters a hole of
// 64 KiB would be one cluster, counted like the written one); the probe is made in the session folder asked about
// and goes at once, and one that a killed run left there goes with it. FAT16 (fusefat) and exFAT (exfat-fuse) never
// keep holes: nothing is made there at all, not even for a moment.
TEST(NativeKeepsHoles, OnlyKindsThatMayKeepHolesAreAskedAndTheProbeLeavesNothing) {
    QV_REQUIRE_FUSE();
    for (const char* tool : {"mkntfs", "ntfs-3g", "mkfs.fat", "fusefat", "mkfs.exfat", "mount.exfat-fuse"})
        QV_REQUIRE_TOOL(tool);
    using Kind = ScopedFuseVolume::Kind;
    const struct Row {
        const char* name;
        std::optional<Kind> kind;  // none: tmpfs
        std::vector<std::string> format;
        bool keeps;
    } rows[] = {
        {"tmpfs", std::nullopt, {}, true},
        {"ntfs-3g, 4 KiB clusters", Kind::ntfs3g, {"-c", "4096"}, true},
        {"ntfs-3g, 64 KiB clusters", Kind::ntfs3g, {"-c", "65536"}, true},
        {"fusefat FAT16", Kind::fat16, {}, false},
        {"exfat-fuse", Kind::exfat, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string image = dir.file("dest.img");
        const std::string mnt = dir.file("mnt");
        std::unique_ptr<ScopedMount> tmpfs;
        std::unique_ptr<ScopedFuseVolume> volume;
        if (!row.kind) {
            tmpfs = std::make_unique<ScopedMount>("tmpfs", mnt, "tmpfs", "size=8m");
            ASSERT_TRUE(tmpfs->ok()) << tmpfs->error();
        } else {
            WriteFileBytes(image, std::string());
            std::filesystem::resize_file(image, 64 << 20);
            volume = std::make_unique<ScopedFuseVolume>(*row.kind, image, mnt, row.format);
            ASSERT_TRUE(volume->ok()) << volume->error();
        }
        // The session folder of a run, with what a run killed while it probed left there.
        const std::string session = mnt + "/Recovered/0";
        std::filesystem::create_directories(session);
        if (row.keeps) WriteFileBytes(session + "/" + kHoleProbeName, std::string(4096, 'x'));
        FolderWatch watch(session);
        ASSERT_TRUE(watch.ok());

        EXPECT_EQ(NativeKeepsHoles(session + "/"), row.keeps);

        const std::vector<std::string> created = watch.created();
        if (row.keeps) {
            EXPECT_NE(std::find(created.begin(), created.end(), kHoleProbeName), created.end());
        } else {
            EXPECT_TRUE(created.empty()) << ::testing::PrintToString(created);
        }
        EXPECT_TRUE(EntriesOf(session).empty()) << ::testing::PrintToString(EntriesOf(session));
        EXPECT_TRUE(tmpfs ? tmpfs->unmount() : volume->unmount()) << (tmpfs ? tmpfs->error() : volume->error());
    }
}
