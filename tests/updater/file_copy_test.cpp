// CopyFileUNC, CopyFolderUNC, FirstExistingFile and SetFileDateUNC.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/exceptions.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "updater/file_copy.h"

namespace fs = std::filesystem;

namespace {

// Keeps permission bits plus setuid, setgid and sticky, dropping the file-type bits; lstat looks
// at a link itself, and a failed lstat leaves st zeroed, giving 0.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Each test starts from one source tree: a program with mode 06777, a top-level dot file and dot
// folder, and files one and two folders deep under sub; dst_ is not created here.
class FileCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        src_ = dir_.file("src");
        dst_ = dir_.file("dst");
        fs::create_directories(src_ + "/sub/deeper");
        WriteFileBytes(src_ + "/tolvik", "program");
        chmod((src_ + "/tolvik").c_str(), 06777);
        WriteFileBytes(src_ + "/.hidden", "dot file");
        fs::create_directories(src_ + "/.git");
        WriteFileBytes(src_ + "/.git/config", "x");
        WriteFileBytes(src_ + "/sub/a.txt", "a");
        WriteFileBytes(src_ + "/sub/deeper/b.txt", "b");
    }
    TempDir dir_;
    std::string src_, dst_;
    ScopedTestLogger log_{LL_DEBUG};
};

TEST_F(FileCopyTest, CopiesTheTreeWithoutDotFilesAndKeepsProgramsRunnable) {
    EXPECT_TRUE(CopyFolderUNC(src_ + "/*", dst_, true, kCopyOverwrite));
    EXPECT_EQ(ReadFileText(dst_ + "/tolvik"), "program");
    EXPECT_EQ(ReadFileText(dst_ + "/sub/deeper/b.txt"), "b");
    EXPECT_FALSE(fs::exists(dst_ + "/.hidden"));
    EXPECT_FALSE(fs::exists(dst_ + "/.git"));
    // 06777 without setuid and setgid (06000) and without world write (0002) leaves 0775.
    EXPECT_EQ(modeOf(dst_ + "/tolvik"), 0775u) << "execute bits kept; setuid, setgid and world write dropped";
    // Without recursion only the files of the top folder.
    EXPECT_TRUE(CopyFolderUNC(src_ + "/*", dir_.file("flat"), false, kCopyOverwrite));
    EXPECT_TRUE(fs::exists(dir_.file("flat/tolvik")));
    EXPECT_FALSE(fs::exists(dir_.file("flat/sub")));
}

TEST_F(FileCopyTest, ALinkLoopEnds) {
    // The folder link points back at src_, so following it would never end; it must be skipped and
    // logged, while the file link becomes a regular copy of its target.
    fs::create_directory_symlink(src_, src_ + "/sub/loop");
    fs::create_symlink(src_ + "/sub/a.txt", src_ + "/filelink");
    EXPECT_TRUE(CopyFolderUNC(src_ + "/*", dst_, true, kCopyOverwrite));
    EXPECT_FALSE(fs::exists(dst_ + "/sub/loop"));
    EXPECT_TRUE(log_.contains("is a link to a folder"));
    // A link to a file is copied as the file.
    EXPECT_FALSE(fs::is_symlink(dst_ + "/filelink"));
    EXPECT_EQ(ReadFileText(dst_ + "/filelink"), "a");
}

TEST_F(FileCopyTest, OverwriteSwitchAndReadOnlyDestination) {
    fs::create_directories(dst_);
    WriteFileBytes(dst_ + "/keep.txt", "old");
    WriteFileBytes(src_ + "/keep.txt", "new");
    // Flags 0 leave out kCopyOverwrite, so the existing target stays as it was and the call
    // returns false.
    EXPECT_FALSE(CopyFileUNC(src_ + "/keep.txt", dst_ + "/keep.txt", 0));
    EXPECT_EQ(ReadFileText(dst_ + "/keep.txt"), "old");
    EXPECT_TRUE(CopyFileUNC(src_ + "/keep.txt", dst_ + "/keep.txt", kCopyOverwrite));
    EXPECT_EQ(ReadFileText(dst_ + "/keep.txt"), "new");

    fs::create_directories(dst_ + "/sub");
    WriteFileBytes(dst_ + "/sub/a.txt", "locked");
    // The 0444 target cannot be written: the folder copy returns false yet still copies the rest,
    // and leaves no ".tolvik-copy" file beside the locked one.
    chmod((dst_ + "/sub/a.txt").c_str(), 0444);
    EXPECT_FALSE(CopyFolderUNC(src_ + "/*", dst_, true, kCopyOverwrite)) << "the read-only file fails";
    EXPECT_EQ(ReadFileText(dst_ + "/sub/a.txt"), "locked");
    EXPECT_EQ(ReadFileText(dst_ + "/sub/deeper/b.txt"), "b") << "the others are still copied";
    EXPECT_FALSE(fs::exists(dst_ + "/sub/a.txt.tolvik-copy"));
}

TEST_F(FileCopyTest, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
    fs::create_directories(dst_);
    WriteFileBytes(dir_.file("victim"), "victim");
    // The target name is a link to a file outside dst_; a regular file must take the link's place,
    // leaving the linked file unchanged.
    fs::create_symlink(dir_.file("victim"), dst_ + "/tolvik");
    EXPECT_TRUE(CopyFileUNC(src_ + "/tolvik", dst_ + "/tolvik", kCopyOverwrite));
    EXPECT_EQ(ReadFileText(dir_.file("victim")), "victim");
    EXPECT_FALSE(fs::is_symlink(dst_ + "/tolvik"));
    EXPECT_EQ(ReadFileText(dst_ + "/tolvik"), "program");
}

TEST_F(FileCopyTest, FolderCreationAndFileTime) {
    const std::string source = src_ + "/sub/a.txt";
    // UTIME_OMIT leaves the access time alone; the modification time becomes 1500000000, which
    // kCopyKeepFileTime must carry over to the copy.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    utimensat(AT_FDCWD, source.c_str(), times, 0);
    // new/folder does not exist yet, so only kCopyCreateFolder lets the copy succeed; a missing
    // source throws rather than returning false.
    EXPECT_FALSE(CopyFileUNC(source, dir_.file("new/folder/a.txt"), kCopyOverwrite));
    EXPECT_TRUE(CopyFileUNC(source, dir_.file("new/folder/a.txt"), kCopyOverwrite | kCopyCreateFolder | kCopyKeepFileTime));
    struct stat st {};
    stat(dir_.file("new/folder/a.txt").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1500000000);
    EXPECT_THROW(CopyFileUNC(src_ + "/missing", dst_ + "/missing", kCopyOverwrite), Exception);
}

TEST_F(FileCopyTest, FirstExistingFileAndFileDate) {
    // none.exe is missing and sub is a folder, so a.txt is the first hit and tolvik is never
    // reached.
    EXPECT_EQ(FirstExistingFile({src_ + "/sub/none.exe", src_ + "/sub", src_ + "/sub/a.txt", src_ + "/tolvik"}),
              src_ + "/sub/a.txt");
    EXPECT_EQ(FirstExistingFile({src_ + "/none"}), "");
    // 2020-02-29 23:59:58 local time.
    const int32_t dos = static_cast<int32_t>(((40u << 9 | 2u << 5 | 29u) << 16) | (23u << 11 | 59u << 5 | 29u));
    // DOS format: the high half packs year minus 1980 (40), month (2) and day (29), the low half
    // hour, minute and seconds over two (29, so 58); tm_year counts from 1900 (120) and tm_mon
    // from zero (1).
    EXPECT_EQ(SetFileDateUNC(src_ + "/sub/a.txt", dos), 0);
    struct stat st {};
    stat((src_ + "/sub/a.txt").c_str(), &st);
    struct tm local {};
    localtime_r(&st.st_mtime, &local);
    EXPECT_EQ(local.tm_year, 120);
    EXPECT_EQ(local.tm_mon, 1);
    EXPECT_EQ(local.tm_mday, 29);
    EXPECT_EQ(local.tm_hour, 23);
    EXPECT_EQ(local.tm_min, 59);
    EXPECT_EQ(local.tm_sec, 58);
    EXPECT_EQ(SetFileDateUNC(src_ + "/none", dos), -1);
}

}  // namespace
