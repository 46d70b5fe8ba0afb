/*
 * Tests TCryptedFileStream, which adds 22 to each byte and XORs it with a key on write, and undoes
 * both on read. Also tests TEncryptedIniFile, which keeps INI lines in memory, writes them plain
 * or scrambled through UpdateFile or on destruction, and looks names up without regard to case.
 * The tests check exact file bytes, number parsing, the cases where nothing may be written, and
 * that a failed write keeps the old file.
 */
#include "foundation/encrypted_ini_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "tests/support/test_env.h"

namespace {

// Mirrors the stream's transform, (byte + 22) mod 256 then XOR key, so expected file contents can
// be built from plain text.
std::string scramble(const std::string& plain, uint8_t key = 0xB5) {
    std::string out = plain;
    for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(c) + 22) ^ key);
    return out;
}

TEST(CryptedFileStream, TransformsEachByteAndLeavesTheCallersBuffer) {
    TempDir dir;
    std::string path = dir.file("c.bin");
    const uint8_t plain[] = {0x00, 0xEA, 0x41, 0xFF};
    {
        TCryptedFileStream s(path, 0xFF00);
        s.WriteBuffer(plain, 4);
        // Checked after WriteBuffer: the stream scrambles a copy, so the caller's buffer stays as
        // it was.
        EXPECT_EQ(plain[0], 0x00);  // the caller's bytes are not scrambled in place
    }
    std::string stored = ReadFileText(path);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(stored[0]), 0xB5 ^ 22);
    EXPECT_EQ(static_cast<uint8_t>(stored[1]), 0xB5);  // 234 + 22 wraps to 0
    EXPECT_EQ(stored, scramble(std::string(reinterpret_cast<const char*>(plain), 4)));
    TCryptedFileStream s(path, 0x11, 0);
    s.Seek(2, soFromBeginning);
    uint8_t back[2];
    s.ReadBuffer(back, 2);
    // With 0x11 as the extra argument, the read undoes XOR 0x11 and then subtracts 22. Seeking to
    // 2 first shows that each byte is transformed alone, whatever its position.
    EXPECT_EQ(back[0], static_cast<uint8_t>((static_cast<uint8_t>(stored[2]) ^ 0x11) - 22));
    TCryptedFileStream d(path, 0);
    uint8_t all[4];
    d.ReadBuffer(all, 4);
    EXPECT_EQ(std::memcmp(all, plain, 4), 0);
}

// Expected file text: CRLF line ends, and a blank line before every section after the first.
const char kLayout[] =
    "[main]\r\n"
    "dwptSave_Win=%homedir%\\\r\n"
    "count=12\r\n"
    "\r\n"
    "[window]\r\n"
    "left=-5\r\n"
    "big=-1\r\n";

TEST(EncryptedIniFile, WritesTheExactLayoutPlainAndScrambled) {
    TempDir dir;
    for (bool scrambled : {false, true}) {
        std::string path = dir.file(scrambled ? "user.ini" : "setup.ini");
        {
            TEncryptedIniFile ini(path, 3, 0, scrambled);
            // The file does not exist yet, but the name is kept so that UpdateFile can create the
            // file.
            EXPECT_EQ(ini.fileName, path);  // nothing to read yet, but the name stays
            ini.WriteString("main", "dwptSave_Win", "%homedir%\\");
            ini.WriteInteger("main", "count", 12);
            ini.WriteInteger("window", "left", -5);
            ini.writeInt64("window", "big", -1);
            ini.UpdateFile();
        }
        std::string bytes = ReadFileText(path);
        EXPECT_EQ(bytes, scrambled ? scramble(kLayout) : std::string(kLayout));
        // A successful UpdateFile leaves no ".tmp" file beside the target.
        EXPECT_FALSE(FileExistsUNC(path + ".tmp"));

        TEncryptedIniFile back(path, 2, 0, scrambled);
        EXPECT_EQ(back.GetStrings(), (std::vector<std::string>{"[main]", "dwptSave_Win=%homedir%\\", "count=12",
                                                                "", "[window]", "left=-5", "big=-1"}));
        EXPECT_EQ(back.ReadInteger("WINDOW", "Left", 0), -5);  // names without regard to case

        // Read with the opposite scrambling flag, the lines no longer hold a recognisable section
        // header.
        TEncryptedIniFile wrongWay(path, 2, 0, !scrambled);
        EXPECT_EQ(wrongWay.SectionExists("main"), false);
    }
}

TEST(EncryptedIniFile, CommentsValuesAndNumbers) {
    TempDir dir;
    std::string path = dir.file("plain.ini");
    // A UTF-8 byte order mark and ';' comment lines are skipped, spaces around the key and the '='
    // are trimmed, and a ';' ends the value.
    WriteFileBytes(path,
                   "\xEF\xBB\xBF; leading comment\n[main]\n dwptSave_Win = %homedir%\\a;b\n"
                   "hex=0x1F\nHEX2=0X1f\ndec=31\nbare=0x\nneg=-12\nempty=\nbad=12a\n"
                   "huge=$FFFFFFFFFFFFFFFF\n[main]\nlater=1\n");
    TEncryptedIniFile ini(path, 0, 0, false);
    EXPECT_EQ(ini.ReadString("main", "dwptSave_Win", "?"), "%homedir%\\a");
    struct Case {
        const char* key;
        int64_t value;
    };
    // 0x, 0X and $ prefixes read as hex, while "0x" alone, an empty value and "12a" give the
    // default. $FFFFFFFFFFFFFFFF wraps to −1 in int64, and a key under a repeated [main] header is
    // still found.
    for (Case c : {Case{"hex", 31}, Case{"hex2", 31}, Case{"dec", 31}, Case{"bare", 777}, Case{"neg", -12},
                   Case{"empty", 777}, Case{"bad", 777}, Case{"missing", 777}, Case{"huge", -1}, Case{"later", 1}})
        EXPECT_EQ(ini.readInt64("main", c.key, 777), c.value) << c.key;
    // ReadString returns an empty value as "", whereas readInt64 returns the default for it.
    EXPECT_EQ(ini.ReadString("main", "empty", "def"), "");
}

TEST(EncryptedIniFile, WithoutAFileNothingIsWritten) {
    TempDir dir;
    auto empty = TEncryptedIniFile::CreateEmpty();
    EXPECT_TRUE(empty->encrypted);
    EXPECT_EQ(empty->fileMode, 2);
    empty->WriteString("a", "b", "c");
    empty->UpdateFile();

    // A file that cannot be read: no name, so nothing is ever written, not even on destruction.
    std::string missing = dir.file("missing.ini");
    {
        // Opening a missing file this way clears fileName, and then neither the write nor the
        // destructor creates the file.
        TEncryptedIniFile ini(missing, 0, 0, false);
        EXPECT_EQ(ini.fileName, "");
        ini.WriteString("a", "b", "c");
    }
    EXPECT_FALSE(FileExistsUNC(missing));

    std::string path = dir.file("ro.ini");
    WriteFileBytes(path, "[a]\r\nb=1\r\n");
    TEncryptedIniFile ro(path, 2, 0, false);
    // readOnly stops UpdateFile from touching the file, although the value changed in memory.
    ro.readOnly = true;
    ro.WriteString("a", "b", "2");
    ro.UpdateFile();
    EXPECT_EQ(ReadFileText(path), "[a]\r\nb=1\r\n");
}

TEST(EncryptedIniFile, UnsavedChangesAreWrittenOnDestruction) {
    TempDir dir;
    std::string path = dir.file("auto.ini");
    {
        TEncryptedIniFile ini(path, 3, 0, true);
        // UpdateFile is not called, so the destructor has to write the change.
        ini.WriteBool("main", "flag", true);
    }
    TEncryptedIniFile back(path, 2, 0, true);
    EXPECT_TRUE(back.ReadBool("main", "flag", false));
}

// Lets the process write at most `bytes` bytes into any file for the lifetime of the object.
class FileSizeLimit {
public:
    // getrlimit runs first, so only the soft limit changes and the destructor restores the saved
    // limits. SIGXFSZ is ignored so that a write past the limit fails with an error instead of
    // ending the process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int);
};

TEST(EncryptedIniFile, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    std::string path = dir.file("user.ini");
    {
        TEncryptedIniFile ini(path, 3, 0, true);
        ini.WriteString("main", "locale", "de");
        ini.UpdateFile();
    }
    const std::string before = ReadFileText(path);
    ASSERT_FALSE(before.empty());

    TEncryptedIniFile ini(path, 2, 0, true);
    // 4000 bytes exceed the 1024-byte limit set below, so the new file cannot be written whole.
    ini.WriteString("main", "history", std::string(4000, 'x'));
    {
        FileSizeLimit limit(1024);  // the disk fills up part-way through the new file
        EXPECT_THROW(ini.UpdateFile(), EStreamError);
    }
    // The old file must remain byte for byte, and the partial ".tmp" must be gone.
    EXPECT_EQ(ReadFileText(path), before);
    EXPECT_FALSE(FileExistsUNC(path + ".tmp"));
    TEncryptedIniFile reread(path, 2, 0, true);
    EXPECT_EQ(reread.ReadString("main", "locale", ""), "de");
    ini.readOnly = true;  // the object's destruction must not try again
}

}  // namespace
