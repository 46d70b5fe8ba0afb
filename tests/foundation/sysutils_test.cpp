/*
 * Tests the free helpers of sysutils: byte size and progress text, hex dump layout, text and
 * UTF-16 conversion, buffer and number helpers, page allocation, the message-pump and modifier-key
 * hooks, recursive file listing, loading a file into a stream, and OS facts. Files are made in
 * TempDir folders.
 */
#include "foundation/sysutils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "foundation/file_unc.h"
#include "foundation/stream.h"
#include "platform/page_memory.h"
#include "tests/support/test_env.h"

namespace {

TEST(SysUtils, ByteSizesAndProgress) {
    struct Case {
        uint64_t size;
        const char* text;
    };
    // Sizes are divided by 1024 per unit with two decimals, and T is the largest unit, so
    // UINT64_MAX = 2^64 prints as 2^64/2^40 = 16777216.00T.
    for (Case c : {Case{0, "0.00B"}, Case{1023, "1023.00B"}, Case{1024, "1.00K"}, Case{1536, "1.50K"},
                   Case{1048576, "1.00M"}, Case{uint64_t{3} << 30, "3.00G"}, Case{UINT64_MAX, "16777216.00T"}})
        EXPECT_EQ(FormatByteSize(c.size), c.text) << c.size;
    // A zero total is shown as 1 byte, giving 500 %, and a negative position is shown as 0.
    EXPECT_EQ(FormatProgressXofY(5, 0), "5.00B of 1.00B (500.00 %)");
    EXPECT_EQ(FormatProgressXofY(-3, 2048), "0.00B of 2.00K (0.00 %)");
    // 1.5 GiB of 4 GiB is 37.50 %.
    EXPECT_EQ(FormatProgressXofY(int64_t{3} << 29, int64_t{4} << 30), "1.50G of 4.00G (37.50 %)");
}

TEST(SysUtils, HexDumpLinesUpItsColumns) {
    const uint8_t three[] = {0x41, 0x00, 0x7F};
    // A short line is padded as if the missing 13 bytes were there (3 characters each, plus one
    // for the gap after byte eight). 0x00 shows as '.', while 0x7F appears as is in the text
    // column.
    EXPECT_EQ(HexDump(three, 3), "Len: 3 Bytes\r\n0000 : 41 00 7F " + std::string(13 * 3 + 1, ' ') + ": A.\x7F\r\n");
    EXPECT_EQ(HexDump(three, 0), "");
    uint8_t seventeen[17];
    for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<uint8_t>('a' + i);
    // Sixteen bytes per line with an extra space after the eighth, in both columns; the second
    // line holds only byte 16 at offset 0010.
    EXPECT_EQ(HexDump(seventeen, 17),
              "Len: 17 Bytes\r\n"
              "0000 : 61 62 63 64 65 66 67 68  69 6A 6B 6C 6D 6E 6F 70 : abcdefgh ijklmnop\r\n"
              "0010 : 71 " + std::string(7 * 3 + 1 + 8 * 3, ' ') + ": q\r\n");
}

TEST(SysUtils, TextRoutines) {
    // A tab becomes #9 and byte 0xC3 becomes #195: the decimal code after '#'.
    EXPECT_EQ(EscapeNonPrintable("a\tb\xC3"), "a#9b#195");
    EXPECT_EQ(EscapeNonPrintable(""), "");
    EXPECT_EQ(ReplaceControlChars("a\r\nb", '_'), "a__b");
    // Width counts characters, not bytes: ä is two bytes but one character, so width 4 needs two
    // dots. A longer text is left as is.
    EXPECT_EQ(PadRightUTF8("\xC3\xA4x", 4, '.'), "\xC3\xA4x..");
    EXPECT_EQ(PadRightUTF8("long", 2, '.'), "long");
    std::string text = "a;b";
    // CutToken returns the text before the separator and removes it and the separator from the
    // input; without a separator it takes the whole text.
    EXPECT_EQ(CutToken(text, ';'), "a");
    EXPECT_EQ(text, "b");
    text = "ab";
    EXPECT_EQ(CutToken(text, ';'), "ab");
    EXPECT_EQ(text, "");
    EXPECT_EQ(CutToken(text, ';'), "");

    const uint8_t le[] = {'H', 0, 0xE4, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'x', 0};  // "Hä😀" then a 0 unit
    // The zero unit ends the text, and the surrogate pair is joined into one four-byte character.
    EXPECT_EQ(WideBufferToUTF8(le, 100, 100, false), "H\xC3\xA4\xF0\x9F\x98\x80");
    // The second argument limits units: two units give "Hä".
    EXPECT_EQ(WideBufferToUTF8(le, 2, 100, false), "H\xC3\xA4");
    // The third argument limits bytes: three bytes hold one whole unit, "H".
    EXPECT_EQ(WideBufferToUTF8(le, 100, 3, false), "H");
    const uint8_t be[] = {0, 'O', 0, 'K', 0xD8, 0x3D};  // a lone high surrogate at the end
    // Big-endian input; the unpaired high surrogate becomes U+FFFD, EF BF BD in UTF-8.
    EXPECT_EQ(WideBufferToUTF8(be, 3, 6, true), "OK\xEF\xBF\xBD");
    EXPECT_EQ(WideStringToUTF8(u"\u00DFx", false), "\xC3\x9Fx");
}

TEST(SysUtils, BuffersAndNumbers) {
    uint8_t a[] = {1, 2, 3}, b[] = {1, 0, 7};
    XorBuffer(a, b, 3);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[2], 4);
    const char hay[] = "abcabd";
    EXPECT_EQ(FindMemory(hay, "abd", 6, 3), hay + 3);
    EXPECT_EQ(FindMemory(hay, "abd", 5, 3), nullptr);  // the last start is at length - pattern length
    EXPECT_EQ(FindMemory(hay, "d", 6, 1), hay + 5);
    // An empty pattern finds nothing, and so does a pattern longer than the buffer.
    EXPECT_EQ(FindMemory(hay, "x", 6, 0), nullptr);
    EXPECT_EQ(FindMemory(hay, "abcabdx", 6, 7), nullptr);
    EXPECT_TRUE(IsFilledWith("\0\0", 2, 0));
    EXPECT_FALSE(IsFilledWith("\0\1", 2, 0));
    // A zero-length buffer does not count as filled.
    EXPECT_FALSE(IsFilledWith("", 0, 0));
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_FALSE(IsPowerOfTwo(6));
    EXPECT_TRUE(IsPowerOfTwo(uint64_t{1} << 63));
    EXPECT_EQ(Factorial(0), 1u);
    EXPECT_EQ(Factorial(5), 120u);
    EXPECT_EQ(Factorial(13), 1932053504u);  // 6227020800 mod 2^32
    EXPECT_EQ(Factorial(4000000000u), 0u);  // no recursion that deep
    uint32_t values[] = {2, 0, 3, 1};
    // Swaps the element at the given index with the element holding its value plus one: 2 swaps
    // with the 3 at index 2.
    SwapInNextValue(values, 0);
    EXPECT_EQ(values[0], 3u);
    EXPECT_EQ(values[2], 2u);
    uint32_t missing[] = {0, 5, 6};
    SwapInNextValue(missing, 0);  // 1 is not in the array: nothing changes
    EXPECT_EQ(missing[0], 0u);
}

TEST(SysUtils, PagesAndDelays) {
    void* block = VirtualAllocBuffer(3 * 4096 + 1);
    ASSERT_NE(block, nullptr);
    // The block starts on a page boundary, and the byte after 3 * 4096 is writable.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % PageSize(), 0u);
    static_cast<uint8_t*>(block)[3 * 4096] = 1;
    EXPECT_TRUE(VirtualFreeBuffer(block));
    // Freeing a block twice, or freeing memory VirtualAllocBuffer did not return, reports false.
    EXPECT_FALSE(VirtualFreeBuffer(block));
    int local = 0;
    EXPECT_FALSE(VirtualFreeBuffer(&local));

    int pumped = 0;
    SetProcessMessagesHandler([&] { ++pumped; });
    // The delay calls the installed handler at least once.
    DelayWithMessages(5);
    EXPECT_GE(pumped, 1);
    SetProcessMessagesHandler(nullptr);
    // With no query installed, no modifier is reported as down.
    EXPECT_FALSE(IsModifierKeyDown(true));
    SetModifierKeyQuery([](TModifierKey key) { return key != TModifierKey::Shift; });
    EXPECT_TRUE(IsModifierKeyDown(true));
    EXPECT_FALSE(IsModifierKeyDown(false));
    EXPECT_TRUE(IsModifierKeyDown(TModifierKey::Alt));
    SetModifierKeyQuery(nullptr);
}

TEST(SysUtils, ListFilesRecursiveNeverFollowsLinks) {
    TempDir outside, dir;
    std::ofstream(outside.file("elsewhere.txt")) << "x";
    std::string a = dir.file("a");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((a + "/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((a + "/.git").c_str(), 0755), 0);
    std::ofstream(a + "/b/c.txt") << "x";
    std::ofstream(a + "/d.txt") << "x";
    std::ofstream(a + "/.git/e.txt") << "x";
    ASSERT_EQ(symlink(outside.path().c_str(), (a + "/b/out").c_str()), 0);

    std::vector<std::string> list;
    // .git is left out, the symlinked folder is not entered, and only matching files are listed.
    ListFilesRecursive(list, a, "*.txt", false, true);
    EXPECT_EQ(list, (std::vector<std::string>{a + "/b/c.txt", a + "/d.txt"}));

    list.clear();
    // A trailing backslash makes the results use backslashes; folders and the link itself appear,
    // but .git and its contents do not.
    ListFilesRecursive(list, a + "\\", "*", true, false);
    std::sort(list.begin(), list.end());
    // The link is listed as an entry of its own; nothing behind it is.
    EXPECT_EQ(list, (std::vector<std::string>{a + "\\b", a + "\\b\\c.txt", a + "\\b\\out", a + "\\d.txt"}));
}

TEST(SysUtils, LoadFileToStreamDropsTheByteOrderMark) {
    TempDir dir;
    // The three bytes are the UTF-8 byte order mark, which LoadFileToStream drops while leaving
    // the position at 0.
    std::ofstream(dir.file("bom.txt"), std::ios::binary) << "\xEF\xBB\xBFhello";
    std::ofstream(dir.file("plain.txt"), std::ios::binary) << "hi";
    TMemoryStream stream;
    LoadFileToStream(dir.file("bom.txt"), stream);
    EXPECT_EQ(stream.Text(), "hello");
    EXPECT_EQ(stream.Position(), 0);
    TMemoryStream plain;
    LoadFileToStream(dir.file("plain.txt"), plain);
    EXPECT_EQ(plain.Text(), "hi");
    // A missing file raises EStreamError.
    EXPECT_THROW(LoadFileToStream(dir.file("missing.txt"), plain), EStreamError);
}

TEST(SysUtils, SystemFacts) {
    // "error" is the text returned when the OS version cannot be read.
    EXPECT_NE(GetOSVersionString(), "error");
    uint64_t total = 0, avail = 0, swapTotal = 0, swapAvail = 0;
    EXPECT_TRUE(GetFreeMemoryInfo(total, avail, swapTotal, swapAvail));
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, total);
}

}  // namespace
