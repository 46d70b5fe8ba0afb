/*
 * Tests the file-system layer that takes Windows-style paths on a POSIX system: long-path
 * prefixes, decoding of mode words, and path text helpers. It covers existence checks, rename,
 * delete and folder creation, directory searches with attribute masks and DOS timestamps, and tree
 * deletion that must never follow links. It also covers name helpers, code page conversion, and
 * setting dates and permissions. Files are made with std::ofstream and POSIX calls inside TempDir
 * folders and checked both through the layer and through stat.
 */
#include "foundation/file_unc.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/datetime.h"
#include "tests/support/test_env.h"

namespace {

// Creates or truncates a file with the given bytes, for tests that only need it to exist or to
// have a known size.
void touch(const std::string& path, const std::string& content = "x") {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

TEST(LongPathName, PrefixesDriveLetterPathsOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"D:\\a\\b", "\\\\?\\D:\\a\\b"},
        {"d:\\a", "\\\\?\\d:\\a"},
        {"D:data", "\\\\?\\D:data"},  // relative drive path
        {"C:/x/../y", "\\\\?\\C:/x/../y"},  // nothing normalised
        {"\\\\server\\share\\f", "\\\\server\\share\\f"},
        {"rel\\path", "rel\\path"},
        {":x", ":x"},
        {"1:\\x", "1:\\x"},
        {"D", "D"},
        {"", ""},
        {"/home/u/f", "/home/u/f"},
    };
    // Only a letter followed by ':' gets the "\\?\" prefix, whatever follows it; UNC paths,
    // relative paths, a digit before ':' and POSIX paths pass through unchanged.
    for (const Case& c : cases) EXPECT_EQ(LongPathName(c.in), c.out) << c.in;
}

TEST(FileMode, WordsDecodeToAccessSharingAndCreation) {
    struct Case {
        uint16_t mode;
        bool create;
        NativeAccess access;
        TFileSharing sharing;
    };
    const Case cases[] = {
        {0xFF00, true, NativeAccess::ReadWrite, TFileSharing::None},
        {0x0000, false, NativeAccess::Read, TFileSharing::None},
        {0x0001, false, NativeAccess::Write, TFileSharing::None},
        {0x0002, false, NativeAccess::ReadWrite, TFileSharing::None},
        {0x0003, true, NativeAccess::ReadWrite, TFileSharing::None},
        {0x0010, false, NativeAccess::Read, TFileSharing::None},
        {0x0020, false, NativeAccess::Read, TFileSharing::Read},
        {0x0031, false, NativeAccess::Write, TFileSharing::Write},
        {0x0042, false, NativeAccess::ReadWrite, TFileSharing::ReadWrite},
        {0x0043, true, NativeAccess::ReadWrite, TFileSharing::ReadWrite},
        {0x0050, false, NativeAccess::Read, TFileSharing::None},  // beyond 4: no sharing
        {0x00F3, true, NativeAccess::ReadWrite, TFileSharing::None},
    };
    for (const Case& c : cases) {
        // The low four bits pick the access: 0 read, 1 write, 2 read-write, 3 read-write with
        // creation. Bits 4–7 pick the sharing: 2 read, 3 write, 4 both, any other value none.
        // 0xFF00 also creates read-write.
        TFileModeInfo info = DecodeFileMode(c.mode);
        EXPECT_EQ(info.create, c.create) << std::hex << c.mode;
        EXPECT_EQ(info.access, c.access) << std::hex << c.mode;
        EXPECT_EQ(info.sharing, c.sharing) << std::hex << c.mode;
    }
}

TEST(PathTexts, FolderNameAndExtension) {
    EXPECT_EQ(ExtractFilePath("D:\\out\\a.jpg"), "D:\\out\\");
    EXPECT_EQ(ExtractFileName("D:\\out\\a.jpg"), "a.jpg");
    // The dot in the folder name is not taken as an extension, and only the last dot of the name
    // counts, so "a.tar.gz" gives ".gz".
    EXPECT_EQ(ExtractFileExt("D:\\out.d\\a"), "");
    EXPECT_EQ(ExtractFileExt("/x/a.tar.gz"), ".gz");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\x"), "C:\\x\\");
    // A path with '/' gets '/', one with '\' gets '\', and an empty path gets '\'.
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "\\");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
    // A UNC path's drive is \\server\share; a POSIX path has none.
    EXPECT_EQ(ExtractFileDrive("\\\\srv\\share\\dir\\f"), "\\\\srv\\share");
    EXPECT_EQ(ExtractFileDrive("C:\\x"), "C:");
    EXPECT_EQ(ExtractFileDrive("/x"), "");
}

TEST(Files, ExistenceRenameDeleteAndFolders) {
    TempDir dir;
    std::string file = dir.path() + "\\f.txt";  // backslash paths reach the file system as folders
    touch(dir.file("f.txt"));
    EXPECT_TRUE(FileExistsUNC(file));
    // FileExistsUNC is false for folders and DirectoryExistsUNC is false for files, while
    // HasFileDateUNC accepts a folder.
    EXPECT_FALSE(FileExistsUNC(dir.path()));  // a folder is no file
    EXPECT_TRUE(DirectoryExistsUNC(dir.path()));
    EXPECT_FALSE(DirectoryExistsUNC(file));
    EXPECT_TRUE(HasFileDateUNC(dir.path()));

    touch(dir.file("g.txt"));
    // Rename refuses to replace an existing target.
    EXPECT_FALSE(RenameFileUNC(file, dir.file("g.txt")));  // the target exists
    EXPECT_TRUE(RenameFileUNC(file, dir.file("h.txt")));
    EXPECT_FALSE(FileExistsUNC(file));
    EXPECT_TRUE(DeleteFileUNC(dir.file("h.txt")));
    EXPECT_FALSE(DeleteFileUNC(dir.file("h.txt")));

    // Mixed separators and a trailing separator are accepted, and a second call on the existing
    // tree still succeeds.
    std::string deep = dir.path() + "\\a\\b/c\\";
    EXPECT_TRUE(ForceDirectoriesUNC(deep));
    EXPECT_TRUE(DirectoryExistsUNC(dir.file("a/b/c")));
    EXPECT_TRUE(ForceDirectoriesUNC(deep));  // exists already
    EXPECT_FALSE(RemoveDirUNC(dir.file("a")));  // not empty
    try {
        ForceDirectoriesUNC("");
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.message(), "Cannot create empty directory");
        // The exception for an empty path carries error code 3.
        EXPECT_EQ(e.errorCode, 3u);
    }
}

TEST(FindFirst, SkipsExcludedAttributesAndFillsTheRecord) {
    TempDir dir;
    // The bias shifts the DOS time written into the search record, while GetFileDateUnixUNC below
    // stays in UTC.
    SetTimeZoneBias(-60);  // local = UTC + 1 h
    touch(dir.file("a.dat"), "12345");
    // A name starting with '.' counts as hidden.
    touch(dir.file(".secret.dat"));
    ASSERT_EQ(mkdir(dir.file("sub.dat").c_str(), 0755), 0);
    // 2021-03-04 05:06:08 UTC = 06:06:08 local
    struct timespec times[2] = {{1614834368, 0}, {1614834368, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("a.dat").c_str(), times, 0), 0);

    auto names = [&](uint32_t mask) {
        std::vector<std::string> out;
        TSearchRecUNC rec;
        for (uint32_t rc = FindFirstUNC(dir.path() + "\\*.dat", mask, rec); rc == 0; rc = FindNextUNC(rec))
            out.push_back(rec.Name);
        FindCloseUNC(rec);
        std::sort(out.begin(), out.end());
        return out;
    };
    // Mask 0 returns plain files only, kAttrDirectory adds folders, and 0x3F adds hidden entries
    // as well.
    EXPECT_EQ(names(0), std::vector<std::string>{"a.dat"});
    EXPECT_EQ(names(kAttrDirectory), (std::vector<std::string>{"a.dat", "sub.dat"}));
    EXPECT_EQ(names(0x3F), (std::vector<std::string>{".secret.dat", "a.dat", "sub.dat"}));

    TSearchRecUNC rec;
    ASSERT_EQ(FindFirstUNC(dir.file("a.dat"), 0, rec), 0u);
    EXPECT_EQ(rec.Name, "a.dat");
    EXPECT_EQ(rec.Size, 5);
    // The year is 2021 − 1980 = 41, on March 4; the time is 06:06 local with 8 s stored halved as
    // 4; the date goes in the upper 16 bits.
    uint32_t date = (41u << 9) | (3u << 5) | 4u, time = (6u << 11) | (6u << 5) | 4u;
    EXPECT_EQ(rec.Time, (date << 16) | time);
    // A search for one exact name ends with 18 on the next call, and a pattern with no match
    // returns 2 at once.
    EXPECT_EQ(FindNextUNC(rec), 18u);
    FindCloseUNC(rec);
    EXPECT_EQ(FindFirstUNC(dir.file("*.none"), 0, rec), 2u);
    FindCloseUNC(rec);
    EXPECT_EQ(GetFileSizeUNC(dir.file("a.dat")), 5);
    // A missing file reports size 0 rather than an error.
    EXPECT_EQ(GetFileSizeUNC(dir.file("missing")), 0);
    EXPECT_EQ(GetFileDateUnixUNC(dir.file("a.dat")), 1614834368u);
    SetTimeZoneBias(0);
}

TEST(DeleteDirectoryTree, RemovesLinksWithoutFollowingThem) {
    TempDir outside, tree;
    touch(outside.file("precious.jpg"), "holiday");
    ASSERT_EQ(mkdir(tree.file("t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.file("t/sub").c_str(), 0755), 0);
    touch(tree.file("t/sub/a.txt"));
    // A folder link inside the tree and a file link at its top, both pointing outside the tree.
    ASSERT_EQ(symlink(outside.path().c_str(), tree.file("t/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("precious.jpg").c_str(), tree.file("t/filelink").c_str()), 0);

    // Both links are removed as links; the folder and the file they point at survive.
    EXPECT_TRUE(DeleteDirectoryTreeUNC(tree.file("t")));
    EXPECT_FALSE(DirectoryExistsUNC(tree.file("t")));
    EXPECT_TRUE(FileExistsUNC(outside.file("precious.jpg")));

    // A tree given as a link: the link goes, the folder it points at stays whole.
    ASSERT_EQ(symlink(outside.path().c_str(), tree.file("alias").c_str()), 0);
    EXPECT_TRUE(DeleteDirectoryTreeUNC(tree.file("alias")));
    EXPECT_TRUE(FileExistsUNC(outside.file("precious.jpg")));

}

TEST(DeleteDirectoryTree, RemovesHiddenFilesAndFoldersWithTheRest) {
    TempDir tree;
    ASSERT_EQ(mkdir(tree.file("h").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.file("h/.git").c_str(), 0755), 0);
    // Dot-named folders and files, even nested ones, are deleted like the others, and the parent
    // TempDir stays.
    ASSERT_EQ(mkdir(tree.file("h/.git/.deeper").c_str(), 0755), 0);
    touch(tree.file("h/.hidden"));
    touch(tree.file("h/plain"));
    touch(tree.file("h/.git/.deeper/.x"));
    touch(tree.file("h/.git/config"));
    EXPECT_TRUE(DeleteDirectoryTreeUNC(tree.file("h")));
    EXPECT_FALSE(DirectoryExistsUNC(tree.file("h")));
    EXPECT_TRUE(DirectoryExistsUNC(tree.path()));
}

// With the facts of the folder the caller made, the deletion takes that very folder only: another folder or a
// link standing at its path now (the made one having been moved away) is left whole.
TEST(DeleteDirectoryTree, WithTheMadeFoldersFactsLeavesWhatWasPutInItsPlace) {
    TempDir outside, tree;
    touch(outside.file("precious.jpg"), "holiday");
    const std::string path = tree.file("made");
    const std::string moved = tree.file("moved");
    struct Case {
        const char* name;
        bool link;  // else another folder, holding a file
    };
    const Case cases[] = {{"another folder", false}, {"a link to another folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        touch(path + "/scratch");
        NativeFileInfo made;
        // The facts are read without following links, as the isSymlink check below shows.
        ASSERT_TRUE(NativeGetInfo(path, made, false));
        ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
        if (c.link) {
            ASSERT_EQ(symlink(outside.path().c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            touch(path + "/theirs.jpg");
        }

        // The folder now at the path is not the recorded one, so the call refuses and returns
        // false.
        EXPECT_FALSE(DeleteDirectoryTreeUNC(path, &made));
        NativeFileInfo now;
        EXPECT_TRUE(NativeGetInfo(path, now, false));
        EXPECT_EQ(now.isSymlink, c.link);
        if (!c.link) EXPECT_TRUE(FileExistsUNC(path + "/theirs.jpg"));
        EXPECT_TRUE(FileExistsUNC(outside.file("precious.jpg")));
        // The made folder goes wherever it is now.
        EXPECT_TRUE(DeleteDirectoryTreeUNC(moved, &made));
        EXPECT_FALSE(NativeGetInfo(moved, now, false));
        // Without facts, the replacement at the path goes too, so the next case can create the
        // folder again.
        EXPECT_TRUE(DeleteDirectoryTreeUNC(path));
    }
}

// A folder of the tree is swapped for a link to another folder and back, over and over, while trees are
// deleted: the deletion never enters the link, so nothing of the other folder goes. The swapped folder is the
// tree's own (opened by its path) or one below it (opened through its parent's handle).
TEST(DeleteDirectoryTree, NeverFollowsALinkSwappedInForTheFolderDuringTheWalk) {
    TempDir outside, tree;
    const std::vector<std::string> precious = {"a.jpg", "b.jpg", "deeper/c.jpg"};
    ASSERT_EQ(mkdir(outside.file("deeper").c_str(), 0700), 0);
    for (const std::string& name : precious) touch(outside.file(name), "holiday");
    const std::string top = tree.file("t");
    const std::string staged = tree.file("staged");
    const struct {
        const char* name;
        std::string swapped;  // the folder that the link takes the place of
    } cases[] = {{"the tree's folder", top}, {"a sub-folder", top + "/sub"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string aside = c.swapped + ".aside";
        std::atomic<bool> stop{false};
        // Each turn moves the folder aside, puts a link to the outside folder in its place,
        // removes the link, and moves the folder back. A rename that fails because the folder is
        // absent just starts the next turn.
        std::thread swapper([&] {
            while (!stop.load()) {
                if (rename(c.swapped.c_str(), aside.c_str()) != 0) continue;
                if (symlink(outside.path().c_str(), c.swapped.c_str()) == 0) unlink(c.swapped.c_str());
                rename(aside.c_str(), c.swapped.c_str());
            }
        });
        // A walk that looks the folder's path up again meets the link once in a few dozen trees here; this many
        // make that all but certain. Each tree is made aside and moved into place whole.
        constexpr int kTrees = 400;
        for (int round = 0; round < kTrees; ++round) {
            mkdir(staged.c_str(), 0700);
            touch(staged + "/x.jpg");
            mkdir((staged + "/sub").c_str(), 0700);
            touch(staged + "/sub/y.jpg");
            // The tree is deleted only when the move into place succeeded. The result is not
            // checked, because a swap may leave a link or a moved-aside folder, which the cleanup
            // below removes.
            if (rename(staged.c_str(), top.c_str()) == 0) DeleteDirectoryTreeUNC(top);
            bool whole = true;
            for (const std::string& name : precious) whole = whole && FileExistsUNC(outside.file(name));
            EXPECT_TRUE(whole) << "a file of the other folder was deleted through the link, tree " << round;
            // Stopping at the first loss keeps the report to one tree.
            if (!whole) break;
            // What a swap left in place (the link, or the folder moved aside) goes before the next tree comes.
            for (const std::string& left : {top, top + ".aside", staged}) DeleteDirectoryTreeUNC(left);
        }
        // The swapper is stopped and joined before the next case reuses the paths, and the last
        // deletion removes whatever a final swap left.
        stop = true;
        swapper.join();
        DeleteDirectoryTreeUNC(top);
    }
}

TEST(Names, ValidUniqueAndCodePage) {
    EXPECT_EQ(MakeValidFileName("a:b?c"), "a_b_c");
    // The 12-character input holds an embedded NUL, which is replaced like the other reserved
    // characters.
    EXPECT_EQ(MakeValidFileName(std::string("x/y\\z*<>|\"\0e", 12)), "x_y_z______e");
    // An empty text stays empty instead of becoming a pair of quotes.
    EXPECT_EQ(AddQuotes(""), "");
    EXPECT_EQ(AddQuotes("a b"), "\"a b\"");

    TempDir dir;
    std::string path = dir.path() + "\\x.jpg";
    // A counter starting at 0 goes before the extension, skipping names already taken by files or
    // folders; a name without an extension gets the counter at its end.
    ASSERT_TRUE(MakeUniqueFileName(path));
    EXPECT_EQ(path, dir.path() + "\\x0.jpg");
    touch(dir.file("x0.jpg"));
    path = dir.path() + "\\x.jpg";
    ASSERT_TRUE(MakeUniqueFileName(path));
    EXPECT_EQ(path, dir.path() + "\\x1.jpg");
    ASSERT_EQ(mkdir(dir.file("x1.jpg").c_str(), 0755), 0);  // a folder takes the name as well
    path = dir.path() + "\\x.jpg";
    ASSERT_TRUE(MakeUniqueFileName(path));
    EXPECT_EQ(path, dir.path() + "\\x2.jpg");
    path = dir.path() + "/noext";
    ASSERT_TRUE(MakeUniqueFileName(path));
    EXPECT_EQ(path, dir.path() + "/noext0");

    EXPECT_EQ(CP850ToAnsi("\x81\x9B\xE1\xFF\xC4 a"), std::string("\xFC\xF8\xDF\xA0\x00 a", 7));
    // Code page 437 differs in 0x9B (cent sign, where 850 has o with stroke) and 0x9D (yen sign).
    EXPECT_EQ(CP437ToAnsi("\x81\x9B\x9D\xE1\xFF\xC4 a"), std::string("\xFC\xA2\xA5\xDF\xA0\x00 a", 8));
    EXPECT_EQ(AnsiToUTF8("\xFC\x80"), "\xC3\xBC\xE2\x82\xAC");
}

TEST(Metadata, DatesAndReadOnlyAreRestored) {
    TempDir dir;
    std::string file = dir.file("r.bin");
    touch(file);
    // The first value sets the modification time and the last sets the access time; the middle one
    // is not checked here.
    ASSERT_TRUE(SetFileDateUnix(file, 1600000000u, 1500000000u, 1400000000u));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1400000000);

    // 0444 clears every write bit, and 0644 gives the owner write access back.
    ASSERT_TRUE(SetFileACLUnix(file, 0444));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_TRUE(SetFileACLUnix(file, 0644));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
    // For a missing file, FileSetAttrUNC returns 2 and SetFileDateUnix returns false.
    EXPECT_EQ(FileSetAttrUNC(dir.file("missing"), 1), 2u);
    EXPECT_FALSE(SetFileDateUnix(dir.file("missing"), 1, 1, 1));

    // Both outputs start at 1, so a failing query is seen setting them to 0.
    uint64_t total = 1, free = 1;
    GetDiskFreeSpaceUNC(dir.path(), total, free);
    EXPECT_GT(total, 0u);
    GetDiskFreeSpaceUNC("/no/such/volume", total, free);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(free, 0u);
}

}  // namespace
