// TUnZipper: archives made by the zip tool unpack as unzip unpacks them; crafted archives fail where they must.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "foundation/exceptions.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"
#include "updater/unzipper.h"

namespace fs = std::filesystem;

namespace {

// What a tree holds: per relative path its kind, size, SHA-256 and permission bits.
struct Item {
    // Distinguishes folders from files, since folders keep size 0 and an empty hash.
    bool folder = false;
    uint64_t size = 0;
    std::string sha256;
    // Only the permission, set-id and sticky bits (mask 07777) are kept, not the file type bits.
    unsigned mode = 0;
    bool operator==(const Item&) const = default;
};
using Tree = std::map<std::string, Item>;

// Maps every path below root, relative to root, to its Item. Files are read in full to hash them,
// and lstat reports a link as itself rather than following it.
Tree describe(const std::string& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        Item item;
        item.folder = S_ISDIR(st.st_mode);
        item.mode = st.st_mode & 07777;
        if (!item.folder) {
            std::vector<uint8_t> bytes = ReadFileBytes(entry.path());
            item.size = bytes.size();
            item.sha256 = Sha256Hex(bytes);
        }
        tree[fs::relative(entry.path(), root).string()] = item;
    }
    return tree;
}

class UnzipperTest : public ::testing::Test {
protected:
    // Unpacks the archive into a fresh folder "out" of the work folder; returns that folder.
    std::string unzip(const std::string& archive, bool* raised = nullptr) {
        // The folder is emptied and recreated on each call, so repeated calls in one test never
        // see earlier output.
        const std::string out = work_.file("out");
        fs::remove_all(out);
        fs::create_directories(out);
        TUnZipper unzipper;
        unzipper.setArchiveName(archive);
        unzipper.setOutputFolder(out);
        try {
            unzipper.UnZipAll();
            if (raised) *raised = false;
        } catch (const EZipError& e) {
            if (raised) *raised = true;
            message_ = e.message();
        }
        // errorOccurred and the entry count are copied even after an exception, so cases can check
        // a per-entry failure and a refused archive separately.
        errorOccurred_ = unzipper.errorOccurred;
        entries_ = unzipper.zipEntries.size();
        return out;
    }

    // The crafted archives of tests/updater/make_zip_fixtures.py, made once per test.
    std::string crafted(const std::string& name) {
        const std::string folder = work_.file("crafted");
        if (!fs::exists(folder)) {
            // The fixture script runs only when the folder is missing, so later calls in the same
            // test reuse the archives it wrote.
            int rc = RunProgram({"python3", SourceDir() + "/tests/updater/make_zip_fixtures.py", folder});
            EXPECT_EQ(rc, 0);
        }
        return folder + "/" + name;
    }

    TempDir work_;
    ScopedTestLogger log_{LL_DEBUG};
    bool errorOccurred_ = false;
    size_t entries_ = 0;
    std::string message_;
};

TEST_F(UnzipperTest, ZipToolArchivesUnpackAsUnzipUnpacksThem) {
    QV_REQUIRE_TOOL("zip");
    QV_REQUIRE_TOOL("unzip");
    const std::string src = work_.file("src");
    fs::create_directories(src + "/bin");
    fs::create_directories(src + "/docs/deep/er");
    fs::create_directories(src + "/empty");
    WriteFileBytes(src + "/bin/run.sh", "#!/bin/sh\necho hello\n");
    chmod((src + "/bin/run.sh").c_str(), 0755);
    std::string big;
    // Produces 200000 numbers with a newline after each one whose index is a multiple of 13. For
    // example, i=0 gives "0\n" and i=1 gives "919 ".
    for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 1000) + (i % 13 ? " " : "\n");
    WriteFileBytes(src + "/docs/big.txt", big);
    WriteFileBytes(src + "/docs/deep/er/note.txt", "deep note\n");
    WriteFileBytes(src + "/empty.dat", "");
    WriteFileBytes(src + "/readonly.txt", "read only\n");
    chmod((src + "/readonly.txt").c_str(), 0444);
    std::vector<uint8_t> random(70000);
    // Fills the bytes from a fixed formula, so each run packs identical content.
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    WriteFileBytes(src + "/docs/random.bin", random);

    // Level -0 stores entries uncompressed, while -6 and -9 deflate them, so both supported
    // methods are compared against unzip.
    for (const char* level : {"-0", "-6", "-9"}) {
        const std::string archive = work_.file(std::string("tool") + level + ".zip");
        // Zipping from inside src with "." keeps the entry names relative, such as "bin/run.sh".
        ASSERT_EQ(RunProgram({"sh", "-c", "cd '" + src + "' && zip -q -r " + level + " '" + archive + "' ."}), 0);
        const std::string expected = work_.file(std::string("unzip") + level);
        ASSERT_EQ(RunProgram({"unzip", "-q", archive, "-d", expected}), 0);
        const std::string out = unzip(archive);
        EXPECT_FALSE(errorOccurred_) << level;
        // Both trees are described the same way, so the comparison is by relative path, kind, size
        // and hash.
        Tree ours = describe(out), theirs = describe(expected);
        EXPECT_EQ(ours.size(), theirs.size()) << level;
        for (const auto& [path, item] : theirs) {
            ASSERT_TRUE(ours.count(path)) << level << " " << path;
            const Item& mine = ours[path];
            EXPECT_EQ(mine.folder, item.folder) << path;
            EXPECT_EQ(mine.size, item.size) << path;
            EXPECT_EQ(mine.sha256, item.sha256) << path;
            if (!item.folder) {
                // Modes are compared for files only; folder modes are not checked against unzip.
                EXPECT_EQ(mine.mode, item.mode) << level << " " << path;
            }
        }
        EXPECT_EQ(ours["bin/run.sh"].mode, 0755u);
        // Any write bit left by the 0444 chmod would show here.
        EXPECT_EQ(ours["readonly.txt"].mode & 0222, 0u);
        EXPECT_TRUE(ours["empty"].folder);
        // The modification time is the archive's local DOS time, in two-second steps (unzip takes the exact
        // time from an extra field).
        struct stat a {}, b {};
        stat((out + "/docs/deep/er/note.txt").c_str(), &a);
        stat((expected + "/docs/deep/er/note.txt").c_str(), &b);
        // The tolerance of 2 seconds covers the two-second steps of the DOS time.
        EXPECT_LE(std::abs(a.st_mtime - b.st_mtime), 2) << level;
    }
}

TEST_F(UnzipperTest, NamesThatLeaveTheOutputFolderFailAlone) {
    QV_REQUIRE_TOOL("python3");
    // traversal.zip must produce one error per unsafe entry while its safe entry good.txt is still
    // written.
    const std::string out = unzip(crafted("traversal.zip"));
    EXPECT_TRUE(errorOccurred_);
    Tree tree = describe(work_.path());
    EXPECT_TRUE(tree.count("out/good.txt"));
    for (const auto& [path, item] : tree) {
        // rfind(prefix, 0) == 0 is a prefix test. Anything written to the work folder outside
        // "out" and "crafted" fails here.
        EXPECT_TRUE(path.rfind("out", 0) == 0 || path.rfind("crafted", 0) == 0) << "written outside: " << path;
        EXPECT_EQ(path.find("evil"), std::string::npos) << path;
    }
    // good.txt is the only item in the output folder.
    EXPECT_EQ(describe(out).size(), 1u);
    for (const char* reason : {"\"..\" segment", "begins with a separator", "drive letter", "control character"})
        EXPECT_TRUE(log_.contains(reason)) << reason;
    // An entry named with a leading separator must not have been written at the file system root.
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST_F(UnzipperTest, CraftedArchivesFailWhereTheyMust) {
    QV_REQUIRE_TOOL("python3");
    struct Case {
        const char* archive;
        bool raises;                        // the whole archive is refused
        bool entryError;                    // some entry failed
        std::map<std::string, std::string> files;  // what must be unpacked, with its content ("*": any)
        const char* logged;
    } cases[] = {
        {"bomb.zip", false, true, {{"small.txt", "small\n"}}, "larger than its declared size"},
        {"huge.zip", true, true, {}, "Not enough free space"},
        {"badcrc.zip", false, true, {{"plain.txt", "plain\n"}, {"wrong.txt", "*"}}, "Invalid CRC checksum while unzipping wrong.txt"},
        {"badcrc-stored.zip", false, true, {{"plain.txt", "plain\n"}, {"wrong.txt", "*"}}, "Invalid CRC checksum"},
        {"month0.zip", false, true, {{"dated.txt", "dated\n"}}, "Invalid date"},
        {"streamed.zip", false, false, {{"s.txt", "stored through a pipe\n"}}, nullptr},
        {"zip64.zip", false, true, {{"next.txt", "next\n"}}, "64-bit archive entries are not supported"},
        {"folderlink.zip", false, false, {{"link", "/etc"}, {"dir/inner.txt", "inner\n"}}, nullptr},
    };
    for (const Case& c : cases) {
        log_.sink().clear();
        message_.clear();
        bool raised = false;
        const std::string out = unzip(crafted(c.archive), &raised);
        EXPECT_EQ(raised, c.raises) << c.archive << ": " << message_;
        EXPECT_EQ(errorOccurred_, c.entryError) << c.archive;
        Tree tree = describe(out);
        size_t files = 0;
        for (const auto& [path, item] : tree) files += item.folder ? 0 : 1;
        // bomb.zip also leaves big.bin, truncated at its declared size, so one more file than
        // listed is counted for it.
        EXPECT_EQ(files, c.files.size() + (std::string(c.archive) == "bomb.zip" ? 1 : 0)) << c.archive;
        for (const auto& [name, content] : c.files) {
            ASSERT_TRUE(tree.count(name)) << c.archive << " " << name;
            if (content != "*") {
                EXPECT_EQ(ReadFileText(out + "/" + name), content) << c.archive << " " << name;
            }
        }
        if (c.logged) {
            // Refused archives report through the exception message, and entry failures through
            // the log, so either place satisfies the check.
            EXPECT_TRUE(log_.contains(c.logged) || message_.find(c.logged) != std::string::npos) << c.archive;
        }
    }
}

TEST_F(UnzipperTest, BombStopsAtTheDeclaredSize) {
    QV_REQUIRE_TOOL("python3");
    const std::string out = unzip(crafted("bomb.zip"));
    EXPECT_LE(fs::file_size(out + "/big.bin"), 1000u);
}

TEST_F(UnzipperTest, UnixModesLoseSetuidAndWorldWrite) {
    QV_REQUIRE_TOOL("python3");
    const std::string out = unzip(crafted("folderlink.zip"));
    struct stat st {};
    ASSERT_EQ(lstat((out + "/dir/inner.txt").c_str(), &st), 0);
    // 0775 means no set-id bits and no world-write bit remain.
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    ASSERT_EQ(lstat((out + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a link entry is written as an ordinary file";
}

TEST_F(UnzipperTest, BrokenArchivesRaise) {
    QV_REQUIRE_TOOL("zip");
    const std::string src = work_.file("a.txt");
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    WriteFileBytes(src, text);  // large enough that the zip tool keeps bzip2 for it
    const std::string commented = work_.file("commented.zip");
    ASSERT_EQ(RunProgram({"sh", "-c", "cd '" + work_.path() + "' && echo 'a comment' | zip -q -z commented.zip a.txt"}), 0);
    const std::string bzip = work_.file("bzip.zip");
    // The second zip call adds commented.zip stored with -0 to the bzip2 archive. That entry must
    // still unpack when a.txt fails.
    ASSERT_EQ(RunProgram({"sh", "-c", "cd '" + work_.path() + "' && zip -q -Z bzip2 bzip.zip a.txt && zip -q -0 bzip.zip commented.zip"}), 0);
    WriteFileBytes(work_.file("short.zip"), "PK\x05\x06");
    std::string noEnd = ReadFileText(bzip);
    // Cutting the last 4 bytes leaves the archive without its complete end record.
    noEnd.resize(noEnd.size() - 4);
    WriteFileBytes(work_.file("cut.zip"), noEnd);

    bool raised = false;
    for (const char* name : {"commented.zip", "short.zip", "cut.zip"}) {
        unzip(work_.file(name), &raised);
        EXPECT_TRUE(raised) << name;
        EXPECT_TRUE(errorOccurred_) << name;
        EXPECT_NE(message_.find("Corrupt ZIP file"), std::string::npos) << name << ": " << message_;
    }
    // An entry in a method other than stored and deflate fails alone.
    const std::string out = unzip(bzip, &raised);
    EXPECT_FALSE(raised);
    EXPECT_TRUE(errorOccurred_);
    // 12 is the method number named in the log line for the bzip2 entry.
    EXPECT_TRUE(log_.contains("Unsupported compression format 12"));
    EXPECT_TRUE(fs::exists(out + "/commented.zip"));
    // A missing archive is an error of the archive, not an exception.
    unzip(work_.file("missing.zip"), &raised);
    EXPECT_FALSE(raised);
    EXPECT_TRUE(errorOccurred_);
}

TEST(UnzipperNames, DosDatesAndUnsafeNames) {
    // Clearing the four bits at position 5 zeroes the month field of the DOS date.
    EXPECT_THROW(DosDateTimeToDateTime(0x5221 & ~(0x0F << 5), 0), EConvertError);  // month 0
    EXPECT_THROW(DosDateTimeToDateTime(0x5220, 0), EConvertError);                 // day 0
    // Hour 24 in bits 11 to 15 of the time is out of range.
    EXPECT_THROW(DosDateTimeToDateTime(0x5221, 24 << 11), EConvertError);
    // Minute 60 in bits 5 to 10 is out of range.
    EXPECT_THROW(DosDateTimeToDateTime(0x5221, 60 << 5), EConvertError);
    EXPECT_THROW(DosDateTimeToDateTime((41 << 9) | (2 << 5) | 29, 0), EConvertError);  // 2021-02-29
    // 2020 (year field 40) is a leap year, so February 29 is valid. 23:59 with seconds field 29
    // (58 seconds, in two-second steps) is the latest accepted time.
    EXPECT_NO_THROW(DosDateTimeToDateTime((40 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29));
    // Backslashes count as separators, but "..b", "..." and "." are not ".." segments, so these
    // names pass.
    for (const char* name : {"a\\b.txt", "a\\..b\\c", "...", "a\\.\\b"}) EXPECT_EQ(UnsafeEntryNameReason(name), "") << name;
    // An empty name, a leading separator of either kind, a drive letter, a ".." segment and a
    // control character are each refused.
    for (const char* name : {"", "\\x", "/x", "c:x", "a\\..\\b", "..", "a\\..", "a\tb"})
        EXPECT_NE(UnsafeEntryNameReason(name), "") << name;
}

TEST(UnzipperNames, SettingsAreFixedWhileUnzipping) {
    TUnZipper unzipper;
    // Setting the flag directly stands for an unzip in progress, without needing an archive.
    unzipper.unzipping = true;
    EXPECT_THROW(unzipper.setArchiveName("x"), EZipError);
    EXPECT_THROW(unzipper.setOutputFolder("x"), EZipError);
}

}  // namespace
