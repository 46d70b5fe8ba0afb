/*
 * Tests the text analyser. It checks the per-block classification into a charset and a kind, the
 * mime table, how identify grows a run of blocks of one class and where the run ends, and the
 * option and search-word checks read from the engine. It also checks creation through the carver's
 * slot list. `FakeEngine` gives the analyser its block size, option bits and search words.
 * `AnalyserDisk` runs identify over an in-memory disk that `TextDisk` lays out.
 */
#include "carving/analysers/text_analyser.h"

#include <gtest/gtest.h>

#include "carving/raw_analyser_registry.h"
#include "engine/options.h"
#include "engine/recovery.h"
#include "tests/carving/analyser_test_disk.h"

namespace {

using namespace std::string_view_literals;

// Stands in for the engine facade: the fields and the option query the analyser reads.
struct FakeEngine {
    // The size of the blocks the run is cut into; the disks here are laid out in 512-byte blocks
    // to match.
    uint32_t ScanEngineBlockSize = 512;
    // Only the enable bit is set, so identify works while the keyword filter stays off until a
    // test ORs it in.
    uint64_t options = EnableTextAnalyser;
    // Null means no search words; with the filter on, identify then accepts nothing.
    TVector<std::string>* searchWords = nullptr;
    bool getOption(uint64_t mask) const { return (options & mask) != 0; }
};

struct ClassCase {
    const char* what;
    std::string_view block;
    const char* charset;  // null: not text
    const char* kind;     // null: no kind
};

// The charset table: the first passing test decides, and the kind comes from the character codes it produced.
TEST(TextAnalyser, CharsetTable) {
    // A null charset means `classifyTextBlock` must return false; a null kind means the block is
    // text with no recognised kind.
    const ClassCase cases[] = {
        {"plain ASCII", "hello world, nothing special\n", "us-ascii", nullptr},
        {"ASCII with NEL", "one\x85two", "us-ascii", nullptr},
        {"UTF-8", "caf\xC3\xA9 au lait \xE2\x82\xAC 5", "utf-8", nullptr},
        {"UTF-8 with an invalid byte falls to ISO-8859-1", "caf\xC3\xA9 \xFF x", "iso-8859-1", nullptr},
        {"UTF-8 sequence cut by the block's end", "na\xC3\xAFve caf\xC3", "utf-8", nullptr},
        {"ISO-8859-1", "na\xEFve r\xE9sum\xE9", "iso-8859-1", nullptr},
        {"extended ASCII", "a\x81 b\x9F c", "unknown", nullptr},
        {"UTF-16 little-endian", "\xFF\xFEh\0i\0 \0\x20\x26"sv, "utf-16", nullptr},
        {"UTF-16 big-endian", "\xFE\xFF\0h\0i"sv, "utf-16", nullptr},
        {"UTF-16 with a reversed mark inside", "\xFF\xFEh\0\xFE\xFF"sv, nullptr, nullptr},
        {"EBCDIC", "\xC8\x85\x93\x93\x96\x40\xA6\x96\x99\x93\x84\x15", "ebcdic", nullptr},
        {"EBCDIC keyword", "\xA3\x88\x85\x40\x83\x81\xA3\x15", "ebcdic", "text/plain"},
        {"control byte", "abc\x01 def", nullptr, nullptr},
        {"zero byte inside", "abc\0def"sv, nullptr, nullptr},
        {"trailing zeros are not looked at", "The end\0\0\0\0"sv, "us-ascii", "text/plain"},
        {"troff request", ".TH LS 1\nls \\- list", "us-ascii", "text/troff"},
        {"troff comment", ".  \\\" a comment", "us-ascii", "text/troff"},
        {"Fortran comment line", "C     compute the sum\n", "us-ascii", "text/fortran"},
        {"C", "#include <stdio.h>\nint main(void);", "us-ascii", "text/c"},
        {"C++ word before C word", "int x; // char", "us-ascii", "text/c++"},
        {"Pascal", "program trip (input, output);", "us-ascii", "text/pascal"},
        {"PO", "msgid \"Photos\"\nmsgstr \"Fotos\"", "us-ascii", "text/po"},
        {"mail", "Return-Path: <a@b>\nReceived: from x", "us-ascii", "text/mail"},
        {"news", "Newsgroups: rec.travel", "us-ascii", "text/news"},
        {"HTML", "<html lang=en><body>", "us-ascii", "text/html"},
        {"make", "all: trip\n\tcc -o trip trip.c", "us-ascii", "text/makefile"},
        {"BCPL", "GET \"LIBHDR\"", "us-ascii", nullptr},
        {"BCPL escaped", "GET \\\"libhdr\\\"", "us-ascii", "text/bcpl"},
        {"keyword must be a whole word", "theatre <html>", "us-ascii", nullptr},
        {"vertical tab is no white space", "x\x0Bthe", nullptr, nullptr},
    };
    FakeEngine engine;
    auto text = TTextStreamAnalyser::Create(&engine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTextClass cls;
        const bool isText =
            text->classifyTextBlock(reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size(), cls);
        // The text verdict must match whether a charset is expected; the charset and kind are
        // compared only for text.
        ASSERT_EQ(isText, c.charset != nullptr);
        if (!isText) continue;
        EXPECT_STREQ(cls.charset, c.charset);
        if (c.kind == nullptr)
            EXPECT_EQ(cls.kindMime, nullptr) << cls.kindMime;
        else
            EXPECT_STREQ(cls.kindMime, c.kind);
    }
}

TEST(TextAnalyser, MimeEntriesIncludePascal) {
    FakeEngine engine;
    auto text = TTextStreamAnalyser::Create(&engine);
    const auto& entries = text->mimeEntries();
    // 22 entries: plain us-ascii text first, the makefile kind at 9 with no extension, troff at 20
    // and Pascal last.
    ASSERT_EQ(entries.size(), 22u);
    EXPECT_EQ(entries[0]->Mime, "text/plain; charset=us-ascii");
    EXPECT_EQ(entries[9]->Mime, "text/makefile");
    EXPECT_EQ(entries[9]->Ext, "");
    EXPECT_EQ(entries[20]->Mime, "text/troff");
    EXPECT_EQ(entries[21]->Mime, "text/pascal");
    EXPECT_EQ(entries[21]->Ext, "pas");
}

// ---- identify
// -----------------------------------------------------------------------------------------------

// A disk of binary filler (0x01, not text) with the texts laid at the given block numbers.
std::vector<uint8_t> TextDisk(int blocks, std::initializer_list<std::pair<int, std::string>> texts) {
    // The filler 0x01 is a control byte, and a control byte makes a block not text, so each run
    // ends at the first filler block.
    std::vector<uint8_t> b(static_cast<size_t>(blocks) * 512, 0x01);
    for (const auto& [block, text] : texts) PutBytes(b, static_cast<size_t>(block) * 512, text);
    // Keeps the disk at exactly `blocks * 512` bytes, whatever length the laid texts have.
    b.resize(static_cast<size_t>(blocks) * 512);
    return b;
}

// n bytes of words that match no keyword.
std::string Words(size_t n, std::string_view word = "xyzzy ") {
    // Whole words are appended until n is reached, then the last one is cut: n = 8 gives "xyzzy
    // xy".
    std::string s;
    while (s.size() < n) s += word;
    s.resize(n);
    return s;
}

// One block of C: every block of a run is classified on its own.
std::string CBlock() {
    // 15 bytes of include line plus 497 filler bytes make exactly 512, so every block of a run
    // starts with the C keyword.
    return "#include <a.h>\n" + Words(497);
}

TEST(TextAnalyser, RunEndsBeforeTheBlockThatBreaksIt) {
    FakeEngine engine;
    auto text = TTextStreamAnalyser::Create(&engine);
    struct Case {
        const char* what;
        std::vector<uint8_t> disk;
        const char* mime;
        int blocks;  // length of the file in blocks
    };
    // Each run starts at block 2. Three text blocks end at the filler in block 5. Two C blocks are
    // followed by a block of another kind. "caf\xC3\xA9 " (6 bytes) + 506 makes block 3 UTF-8
    // after a us-ascii block 2. A 6-block disk ends the run after blocks 2 to 5.
    const Case cases[] = {
        {"three text blocks and a binary block", TextDisk(16, {{2, Words(3 * 512)}}),
         "text/plain; charset=us-ascii", 3},
        {"kind changes after two blocks",
         TextDisk(16, {{2, CBlock() + CBlock()}, {4, "the other kind " + Words(497)}}), "text/c", 2},
        {"charset changes after one block", TextDisk(16, {{2, Words(512)}, {3, "caf\xC3\xA9 " + Words(506)}}),
         "text/plain; charset=us-ascii", 1},
        {"text up to the disk's end", TextDisk(6, {{2, Words(4 * 512)}}), "text/plain; charset=us-ascii", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnalyserDisk disk(c.disk);
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(*text, 2 * 512, r));
        EXPECT_EQ(r.mime, c.mime);
        // Stop is inclusive: for 3 blocks, 1024 + 1536 - 1 = 2559.
        EXPECT_EQ(r.stop, 2 * 512 + c.blocks * 512 - 1);
        EXPECT_EQ(r.stopIsMinimum, 0);
        EXPECT_EQ(r.analyser, text.get());
    }
    // A block that is not text is no start.
    AnalyserDisk disk(TextDisk(8, {}));
    TAnalyseResult r;
    // Block 1 is filler, so no run starts there.
    EXPECT_FALSE(disk.identify(*text, 512, r));
}

TEST(TextAnalyser, RunIsBoundedByMaxStreamSize) {
    FakeEngine engine;
    auto text = TTextStreamAnalyser::Create(&engine);
    // 10 * 512 + 100 = 5220 bytes; the run is cut to whole blocks, 10 of them, so stop = 5119.
    text->maxStreamSize = 10 * 512 + 100;
    AnalyserDisk disk(TextDisk(2048, {{0, Words(2048 * 512)}}));
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(*text, 0, r));
    EXPECT_EQ(r.stop, 10 * 512 - 1);
    // Fewer than 100 of 2048 blocks read shows the run stops reading at the limit instead of
    // scanning all the text.
    EXPECT_LT(disk.disk.calls().blocksRead, 100);
}

TEST(TextAnalyser, OptionsAndKeywordFilter) {
    // "holiday" straddles the line between the filter's first two 2048-byte pieces.
    std::string body = Words(6 * 512);
    // "holiday" takes bytes 2045..2051, across the 2048-byte boundary.
    body.replace(2045, 7, "holiday");
    AnalyserDisk disk(TextDisk(16, {{0, body}}));
    TVector<std::string> words;
    words.push("sunset");
    FakeEngine engine;
    engine.searchWords = &words;
    auto text = TTextStreamAnalyser::Create(&engine);
    TAnalyseResult r;

    // With the filter off, the search words are not consulted.
    ASSERT_TRUE(disk.identify(*text, 0, r));
    EXPECT_EQ(r.stop, 6 * 512 - 1);

    engine.options |= TextKeywordFilter;
    TAnalyseResult none;
    EXPECT_FALSE(disk.identify(*text, 0, none));  // no search word in the file
    // Found although the word crosses the piece boundary, so the run is accepted with the same
    // stop.
    words.push("holiday");
    ASSERT_TRUE(disk.identify(*text, 0, r));
    EXPECT_EQ(r.stop, 6 * 512 - 1);
    engine.searchWords = nullptr;
    EXPECT_FALSE(disk.identify(*text, 0, none));  // the filter without words accepts nothing

    engine.options = 0;
    // Clearing all options also clears the enable bit, so identify refuses.
    EXPECT_FALSE(disk.identify(*text, 0, none));
}

// The carver's list builds the text analyser over the engine facade, which it reads at each identification.
TEST(TextAnalyser, CarverListBuildsItOverTheEngine) {
    // Slot 37 builds the text analyser and is marked to be built only when the text analyser is
    // enabled.
    const TStreamAnalyserSlot& slot = StreamAnalyserSlots()[37];
    EXPECT_EQ(slot.id, 37);
    EXPECT_STREQ(slot.className, "TTextStreamAnalyser");
    EXPECT_TRUE(slot.onlyWithTextAnalyser);
    ASSERT_NE(slot.create, nullptr);

    // A real engine replaces `FakeEngine`; the analyser reads its fields at each identify, so
    // changes made below take effect without building it again.
    TRecovery engine;
    TStreamAnalyserContext context;
    context.recovery = &engine;
    std::unique_ptr<TStreamAnalyser> text(slot.create(context));
    EXPECT_STREQ(text->className(), "TTextStreamAnalyser");

    AnalyserDisk disk(TextDisk(16, {{2, Words(3 * 512)}}));
    TAnalyseResult r;
    EXPECT_FALSE(disk.identify(*text, 2 * 512, r));  // no scan-engine block size yet
    engine.ScanEngineBlockSize = 512;
    EXPECT_FALSE(disk.identify(*text, 2 * 512, r));  // option off
    engine.setOption(true, EnableTextAnalyser);
    ASSERT_TRUE(disk.identify(*text, 2 * 512, r));
    EXPECT_EQ(r.stop, 5 * 512 - 1);
    // With 1024-byte blocks from 1024: 1024..2047 is all text, 2048..3071 holds text only up to
    // 2559 and then filler, so the run is one block and stop = 2047.
    engine.ScanEngineBlockSize = 1024;  // blocks of 1024 bytes: the third one is half binary
    ASSERT_TRUE(disk.identify(*text, 2 * 512, r));
    EXPECT_EQ(r.stop, 4 * 512 - 1);
}

}  // namespace
