/*
 * Tests TFileStreamUNC: the exact texts of its open and create errors, and reading, writing,
 * seeking, resizing and refused writes on a real file in a temporary folder.
 */
#include "foundation/file_stream.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

TEST(FileStream, OpenErrorsCarryTheExactTexts) {
    TempDir dir;
    // The missing folder makes every open fail; only mode 0xFF00 is expected to raise the create
    // error, and the others the open error.
    std::string noFolder = dir.path() + "\\missing\\f.bin";
    struct Case {
        uint16_t mode;
        bool create;
    };
    for (Case c : {Case{0xFF00, true}, Case{0x0003, false}, Case{0x0043, false}, Case{0x0000, false},
                   Case{0x0002, false}}) {
        try {
            TFileStreamUNC s(noFolder, c.mode);
            ADD_FAILURE() << "opened with mode " << c.mode;
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(c.create) << c.mode;
            EXPECT_EQ(e.message(), "Unable to create file \"" + noFolder + "\"");
        } catch (const EFOpenError& e) {
            EXPECT_FALSE(c.create) << c.mode;
            EXPECT_EQ(e.message(), "Unable to open file \"" + noFolder + "\"");
        }
    }
}

TEST(FileStream, ReadWriteSeekAndSize) {
    TempDir dir;
    std::string path = dir.file("s.bin");
    {
        TFileStreamUNC s(path, 0xFF00);
        EXPECT_EQ(s.FileName, path);
        s.WriteBuffer("hello world", 11);
        EXPECT_EQ(s.Seek(0, soFromEnd), 11);
        EXPECT_EQ(s.Size(), 11);
        EXPECT_EQ(s.Seek(6, soFromBeginning), 6);
        char buf[8] = {};
        // Read returns how many bytes it got: 5 from offset 6 of 11, then 0 at the end. ReadBuffer
        // throws when it cannot fill the buffer.
        EXPECT_EQ(s.Read(buf, 8), 5);
        EXPECT_EQ(std::string(buf, 5), "world");
        EXPECT_EQ(s.Read(buf, 8), 0);
        EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
        // A negative target is refused with −1.
        EXPECT_EQ(s.Seek(-1, soFromBeginning), -1);
        s.SetSize(5);
        // Shrinking to 5 leaves the position at the new end.
        EXPECT_EQ(s.Position(), 5);
    }
    EXPECT_EQ(ReadFileText(path), "hello");
    {
        TFileStreamUNC s(path, 0x0002);
        s.SetSize32(0);
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(s.Size(), 0);
    }
    EXPECT_EQ(ReadFileText(path), "");
    {
        TFileStreamUNC readOnly(path, 0);
        // Mode 0 opens for reading only.
        EXPECT_EQ(readOnly.Write("x", 1), 0);  // a refused write transfers nothing
        EXPECT_THROW(readOnly.WriteBuffer("x", 1), EWriteError);
    }
}

}  // namespace
