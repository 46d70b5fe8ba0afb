#include "platform/native_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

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
