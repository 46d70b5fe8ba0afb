/*
 * Checks TBulkStreamAnalyser, which identifies a stream by matching a table of file signatures,
 * each of one part or two, at fixed offsets from the stream's position. The built-in table has 199
 * rows; an external binary file of TFileSignature records can add more, up to the 255 a signature
 * matcher holds. When rows overlap, the lowest-indexed one wins, and a success starts at the
 * position with an open end. The tests cover the table's contents, matching in blocks and real
 * files, matching near the disk's end, registration into a carver's TSigMatcher, and saving,
 * loading and refusing external records.
 */
#include "carving/analysers/bulk_analyser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "carving/sig_matcher.h"
#include "foundation/stream.h"
#include "tests/support/carving_image.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// A block of 1024 filler bytes with pieces at offsets, in an image with room behind it.
std::vector<uint8_t> Block(std::initializer_list<std::pair<size_t, std::string_view>> pieces, uint8_t filler = 0x5A) {
    // A 4096-byte image: pieces go at 512 + ofs, so offsets are relative to the identify position
    // and any part ending within 600 bytes still lies inside.
    TestImage image(4096, filler);
    for (auto& [ofs, bytes] : pieces) image.put(512 + ofs, bytes);
    return image.bytes();
}

// identify at offset 512; the MIME type, or "" when nothing is identified.
std::string IdentifyAt512(TBulkStreamAnalyser& bulk, std::vector<uint8_t> bytes) {
    // identify reads from the stream's current position, so the seek fixes the start the result
    // must report.
    ScanStreams s(std::move(bytes));
    s.stream.Seek(512, soFromBeginning);
    TAnalyseResult r;
    if (!bulk.identify(s.stream, r)) {
        // A failed identify must leave the analyser field unset.
        EXPECT_EQ(r.analyser, nullptr);
        return "";
    }
    EXPECT_EQ(r.start, 512);
    // Success is reported with an open end: stop 0 and stopIsMinimum 1.
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.stopIsMinimum, 1);
    EXPECT_EQ(r.analyser, &bulk);
    return r.mime;
}

// Predicts a match: each byte of part must equal the block byte at base + ofs, compared as
// unsigned so bytes above 0x7F agree.
bool Holds(const std::vector<uint8_t>& block, size_t base, const std::string& part, uint16_t ofs) {
    return std::equal(part.begin(), part.end(), block.begin() + base + ofs,
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

TEST(BulkStreamAnalyser, BuiltInTable) {
    ScopedTestLogger log(LL_INFO);
    TBulkStreamAnalyser bulk("");
    const auto& sigs = bulk.signatures();
    // 199 built-in rows, with one MIME entry per row in the same order.
    ASSERT_EQ(sigs.size(), 199u);
    ASSERT_EQ(bulk.mimeEntries().size(), 199u);
    for (size_t i = 0; i < sigs.size(); ++i) {
        // Rows 0 to 180 are single-part and rows 181 to 198 two-part, and every part ends within
        // the first 600 bytes.
        EXPECT_EQ(sigs[i]->isTwoPart(), i >= 181) << i;
        EXPECT_EQ(sigs[i]->flags, 0) << i;
        EXPECT_LE(sigs[i]->off1 + sigs[i]->sig1.size(), 600u) << i;
        if (sigs[i]->isTwoPart()) {
            EXPECT_LE(sigs[i]->off2 + sigs[i]->sig2.size(), 600u) << i;
        }
        EXPECT_EQ(bulk.mimeEntries()[i]->Mime, sigs[i]->mime);
        EXPECT_EQ(bulk.mimeEntries()[i]->Descr, "Bulk format: " + sigs[i]->ext);
        EXPECT_EQ(bulk.mimeEntries()[i]->Icon, "ico_photoicon");
    }
    // With an empty path no external file is read; the load is still logged as started and done,
    // with a note between.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "TBulkStreamAnalyser > TBulkStreamAnalyser.LoadExtFileSignatures: ",
                               "TBulkStreamAnalyser > No external signature filename defined.",
                               "TBulkStreamAnalyser > TBulkStreamAnalyser.LoadExtFileSignatures: done"}));

    // Rows whose bytes are easy to get wrong when written by hand.
    struct Row {
        size_t index;
        const char* mime;
        const char* ext;
        uint16_t off1;
        std::string_view sig1;
        // off2 0xFFFF with an empty sig2 marks a single-part row.
        uint16_t off2;
        std::string_view sig2;
    } rows[] = {
        {0, "image/eps", "eps", 0, "%!PS-Adobe-3.0 EPSF"sv, 0xFFFF, ""sv},
        {14, "text/html", "htm", 0, "<!DOCTYPE "sv, 0xFFFF, ""sv},  // the trailing blank belongs to it
        {53, "application/x-cnt", "cnt", 0, ":Base "sv, 0xFFFF, ""sv},
        {83, "application/x-pwd", "pwd", 0, "{\\pwd"sv, 0xFFFF, ""sv},  // a literal backslash
        {87, "application/msentourage", "", 0, "\0\0\0\3\0\0\0\1\0\0\0\0\0\0\0\0"sv, 0xFFFF, ""sv},
        {129, "application/x-mbx", "mbx", 0, "From ???@???"sv, 0xFFFF, ""sv},  // literal question marks
        {143, "application/x-pic", "pic", 524, "\x02\xFF\x0C\x00"sv, 0xFFFF, ""sv},
        {153, "application/x-ppd", "ppd", 0, "*% Adobe PostScript(R) Printer Description File"sv, 0xFFFF, ""sv},
        {180, "application/x-prc", "prc", 60, "sprf"sv, 0xFFFF, ""sv},
        {181, "application/x-pqa", "pqa", 60, "pqa"sv, 64, "clpr"sv},
        {183, "application/x-frt", "frt", 4, "\0\0\0\x21"sv, 528, "\0\0\0\1"sv},
        {195, "application/x-exe", "exe", 0, "MZ"sv, 24, "\x40\0\0\0"sv},
        {198, "application/x-wpg", "wpg", 0, "\xFFWPC"sv, 8, "\x01\x16\x02\x00"sv},
    };
    // Each listed row must agree in MIME type, extension, both offsets and both parts byte for
    // byte, so embedded zero bytes count.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const TFileSignature& s = *sigs[r.index];
        EXPECT_EQ(s.mime, r.mime);
        EXPECT_EQ(s.ext, r.ext);
        EXPECT_EQ(s.off1, r.off1);
        EXPECT_EQ(s.sig1, r.sig1);
        EXPECT_EQ(s.off2, r.off2);
        EXPECT_EQ(s.sig2, r.sig2);
    }
}

// Every signature written into an otherwise neutral block is identified, as the lowest-indexed signature
// that the block then holds (several rows share leading bytes).
TEST(BulkStreamAnalyser, EverySignatureIsIdentifiedLowestIndexFirst) {
    TBulkStreamAnalyser bulk("");
    const auto& sigs = bulk.signatures();
    // Two fillers, because a zero filler can supply bytes of rows made of zeros, such as row 87,
    // and so change which row comes first.
    for (uint8_t filler : {0x5A, 0x00}) {
        for (size_t i = 0; i < sigs.size(); ++i) {
            const TFileSignature& s = *sigs[i];
            std::vector<uint8_t> bytes =
                s.isTwoPart() ? Block({{s.off1, s.sig1}, {s.off2, s.sig2}}, filler) : Block({{s.off1, s.sig1}}, filler);
            // Starts at i, whose parts were just written and so always hold; any lower row the
            // block also holds, for instance one that is a prefix of row i, takes its place.
            size_t expected = i;
            for (size_t k = 0; k < i; ++k) {
                const TFileSignature& o = *sigs[k];
                if (Holds(bytes, 512, o.sig1, o.off1) && (!o.isTwoPart() || Holds(bytes, 512, o.sig2, o.off2))) {
                    expected = k;
                    break;
                }
            }
            EXPECT_EQ(IdentifyAt512(bulk, bytes), sigs[expected]->mime) << "row " << i << " filler " << int(filler);
        }
    }
}

TEST(BulkStreamAnalyser, ChoosesByLeadingBytes) {
    TBulkStreamAnalyser bulk("");
    // MZ alone fails because the exe row 195 is two-part and also needs 0x40 at offset 24; adding
    // the stub text yields x-dll, so a row needing that text is found ahead of row 195, while the
    // GNU tar magic at 257 matches no row.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* mime;
    } cases[] = {
        {"pdf", Block({{0, "%PDF-1.4\n"}}), "document/pdf"},
        {"program", Block({{0, "MZ"}, {24, "\x40\0\0\0"sv}}), "application/x-exe"},
        {"MZ alone", Block({{0, "MZ"}}), ""},
        {"program with the usual stub",
         Block({{0, "MZ"}, {24, "\x40\0\0\0"sv}, {78, "This program cannot be run in DOS mode"}}), "application/x-dll"},
        {"GNU tar header", Block({{257, "ustar  \0"sv}}), ""},
        {"two-part, second part missing", Block({{0, "\xFFWPC"sv}}), ""},
        {"nothing", Block({}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IdentifyAt512(bulk, c.bytes), c.mime);
    }
}

// Real files of bulk kinds, placed in an image: the type comes from their first bytes.
TEST(BulkStreamAnalyser, IdentifiesRealFiles) {
    TBulkStreamAnalyser bulk("");
    struct Case {
        const char* path;
        const char* mime;
    } cases[] = {
        {"documents/letter.pdf", "document/pdf"}, {"documents/packing.pdf", "document/pdf"},
        {"bulk/map.eps", "image/eps"},            {"bulk/picture.pcx", "image/x-pcx"},
        {"bulk/exif.xml", "document/xml"},        {"bulk/dump.html", "text/html"},
        {"bulk/notes.tar", "application/x-tar"},  {"bulk/notes_gnu.tar", ""},
        {"bulk/notes.tar.Z", "application/x-tar.z"}, {"bulk/trip.cab", "application/x-cabinet"},
        {"media/tone.au", "audio/x-au"},          {"media/tone.voc", "audio/x-voc"},
        {"media/tone.amr", "audio/x-amr"},        {"media/tune.mid", "audio/mid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<uint8_t> file = ReadCarvingFixture(c.path);
        ASSERT_FALSE(file.empty());
        // The file goes at offset 512 of an image filled with 0x5A, padded up to 1024 bytes past
        // the file's end.
        TestImage image(0, 0x5A);
        image.put(512, file).pad(512, 512 + file.size() + 1024);
        EXPECT_EQ(IdentifyAt512(bulk, image.bytes()), c.mime);
    }
}

// Near the disk's end the signatures are matched in the bytes there are: one that lies inside them is found,
// one that would reach beyond the disk is not.
TEST(BulkStreamAnalyser, MatchesTheBytesThereAreAtTheDisksEnd) {
    ScopedTestLogger log(LL_NONE);
    TBulkStreamAnalyser bulk("");
    // A 2048-byte image with "%PDF" at 1025, 1023 bytes before the end, and "%PD" in the last
    // three bytes from 2045.
    std::vector<uint8_t> bytes = TestImage(2048, 0x5A).put(1025, "%PDF"sv).put(2045, "%PD"sv).bytes();
    ScanStreams s(bytes);
    TAnalyseResult r;
    s.stream.Seek(1025, soFromBeginning);  // 1023 bytes left
    // Fewer than 600 bytes remain, yet a signature lying inside them is still found.
    EXPECT_TRUE(bulk.identify(s.stream, r));
    EXPECT_EQ(r.mime, "document/pdf");
    EXPECT_EQ(r.start, 1025);
    TAnalyseResult none;
    s.stream.Seek(1024, soFromBeginning);
    EXPECT_FALSE(bulk.identify(s.stream, none));  // a full kilobyte, but no signature at its start
    s.stream.Seek(2045, soFromBeginning);
    // The pdf row needs four bytes but only three remain.
    EXPECT_FALSE(bulk.identify(s.stream, none));  // "%PD" and the disk's end
    s.stream.Seek(2048, soFromBeginning);
    // At the end itself there are no bytes, so nothing matches.
    EXPECT_FALSE(bulk.identify(s.stream, none));
}

TEST(BulkStreamAnalyser, RegistersInTheCarversMatcherAsFarAsThereIsRoom) {
    TBulkStreamAnalyser bulk("");
    ScopedTestLogger log(LL_WARNING);
    TSigMatcher carver(600);
    // 53 existing signatures spread over analyser ids 0 to 35.
    for (int i = 0; i < 53; ++i) carver.addSignature(static_cast<uint8_t>(i % 36), "\x01\x02\x03"sv, i);
    bulk.registerSignatures(carver, 36);
    // 53 + 199 = 252 fit under the matcher's 255, each bulk signature tagged with analyser 36, and
    // nothing is logged at warning level.
    EXPECT_EQ(carver.signatureCount(), 252);
    EXPECT_EQ(carver.analyserOf(251), 36);
    EXPECT_TRUE(log.texts().empty());
    carver.build();
    std::vector<uint8_t> block(600, 0x5A);
    std::copy_n("%PDF", 4, block.begin());
    TByteSet set;
    // A block opening with "%PDF" reports analyser 36 among its candidates.
    carver.match(block.data(), set);
    EXPECT_TRUE(set.contains(36));

    TSigMatcher small(600);
    // With 100 signatures present only 155 more fit: 100 + 155 = 255, and the other 199 - 155 = 44
    // are dropped with a single warning.
    for (int i = 0; i < 100; ++i) small.addSignature(1, "\x01\x02"sv, i);
    bulk.registerSignatures(small, 36);
    EXPECT_EQ(small.signatureCount(), 255);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "TBulkStreamAnalyser > registerSignatures: 44 signatures do not fit the signature "
                               "matcher and are left out"}));
}

// ---- External signature file

std::string Record(const std::string& ext, const std::string& mime, const std::string& sig1,
                   const std::string& sig2, uint16_t off1, uint16_t off2, uint16_t flags = 1) {
    // Serialises through SaveToStream, so the bytes are the real record format.
    TMemoryStream m;
    TFileSignature s(mime, ext, sig1, off1, sig2, off2);
    s.flags = flags | TFileSignature::kFlagSave;
    s.SaveToStream(&m);
    // Flags are the last two bytes, low byte first, so t[size - 2] is the low byte; overwriting it
    // stores flags with bit 0 clear, which SaveToStream would not write itself.
    if ((flags & 1) == 0) {  // written with bit 0, then stored as asked
        std::string t = m.Text();
        t[t.size() - 2] = static_cast<char>(flags & 0xFF);
        return t;
    }
    return m.Text();
}

std::string LengthPrefixed(int32_t length, const std::string& bytes) {
    // Four little-endian length bytes, independent of bytes, so a record can claim a length it
    // does not carry, as the hostile cases do.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(length) >> (8 * i));
    return s + bytes;
}

std::string WriteFile(const TempDir& dir, const std::string& content) {
    // Every call writes the same signatures.bin in dir, replacing what an earlier call wrote.
    const std::string path = dir.file("signatures.bin");
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(FileSignature, SavesAndLoadsARecord) {
    const std::string rec = Record("abc", "application/x-abc", "AB\0C"s, "\xFF\x01"s, 7, 300, 0x8001);
    // 23 fixed bytes (sync byte, four 4-byte length prefixes, two 16-bit offsets and 16-bit flags)
    // plus 3 + 17 + 4 + 2 bytes of extension, MIME type and the two parts.
    EXPECT_EQ(rec.size(), 23u + 3 + 17 + 4 + 2);
    EXPECT_EQ(static_cast<uint8_t>(rec[0]), 0xCC);
    // The extension comes first, length-prefixed, right behind the 0xCC sync byte.
    EXPECT_EQ(rec.substr(1, 7), LengthPrefixed(3, "abc"));

    TMemoryStream m;
    m.WriteText(rec);
    m.SetPosition(0);
    TFileSignature s;
    ASSERT_TRUE(s.LoadFromStream(&m));
    EXPECT_EQ(s.ext, "abc");
    EXPECT_EQ(s.mime, "application/x-abc");
    EXPECT_EQ(s.sig1, "AB\0C"s);
    EXPECT_EQ(s.sig2, "\xFF\x01"s);
    EXPECT_EQ(s.off1, 7);
    EXPECT_EQ(s.off2, 300);
    EXPECT_EQ(s.flags, 0x8001);
    // Loading consumes exactly one record, so a following record would be read next.
    EXPECT_EQ(m.Position(), static_cast<int64_t>(rec.size()));

    // Without bit 0 of the flags, or without a stream, nothing is written.
    TFileSignature quiet("a/b", "b", "x", 0, "", 0xFFFF);
    TMemoryStream out;
    quiet.SaveToStream(&out);
    quiet.SaveToStream(nullptr);
    EXPECT_EQ(out.Size(), 0);
    EXPECT_FALSE(quiet.LoadFromStream(nullptr));
}

TEST(FileSignature, RefusesHostileLengths) {
    ScopedTestLogger log(LL_ERROR);
    // The first three cases throw EReadError: a length beyond the stream, data shorter than its
    // length, and a record ending before its offsets. In the last, the stream ends up at its end
    // and sig1 stays empty, so a reader can move on to whatever follows.
    struct Case {
        const char* what;
        std::string bytes;
        bool raises;
    } cases[] = {
        // A length far beyond the file: refused before anything is allocated.
        {"huge length", "\xCC"s + LengthPrefixed(0x7FFFFFF0, "abc"), true},
        {"cut short", "\xCC"s + LengthPrefixed(3, "ab"), true},
        {"no offsets", "\xCC"s + LengthPrefixed(0, "") + LengthPrefixed(0, "") + LengthPrefixed(0, "") +
                           LengthPrefixed(0, "") + "\x01\x00"s,
         true},
        // A part longer than a signature part can be: consumed, not accepted.
        {"part too long", "\xCC"s + LengthPrefixed(1, "x") + LengthPrefixed(3, "a/b") +
                              LengthPrefixed(300, std::string(300, 'P')) + LengthPrefixed(-5, "") + "\0\0\xFF\xFF\1\0"s,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream m;
        m.WriteText(c.bytes);
        m.SetPosition(0);
        TFileSignature s;
        if (c.raises) {
            EXPECT_THROW(s.LoadFromStream(&m), EReadError);
        } else {
            EXPECT_FALSE(s.LoadFromStream(&m));
            EXPECT_EQ(m.Position(), m.Size());
            EXPECT_TRUE(s.sig1.empty());
        }
    }
}

TEST(BulkStreamAnalyser, LoadsExternalSignatures) {
    ScopedTestLogger log(LL_INFO);
    TempDir dir;
    // The leading 0x17 is not the 0xCC sync byte, so the entry at position 0 is logged invalid and
    // reading resumes at 1; the xyz record takes 23 + 3 + 17 + 4 = 47 bytes, so the next entry
    // starts at 48.
    const std::string path = WriteFile(
        dir, "\x17"s + Record("xyz", "application/x-xyz", "XYZ!", "", 2, 0xFFFF) +
                 Record("two", "application/x-two", "T\0"s, "\x01\x02"s, 0, 598) +
                 Record("far", "application/x-far", "FAR", "", 598, 0xFFFF) +         // beyond 600 bytes
                 Record("../x", "application/x-bad", "BAD", "", 0, 0xFFFF) +          // a path in the extension
                 Record("one", "application/x-one", "", "", 0, 0xFFFF) +              // no first part
                 Record("pdf", "document/pdf", "%PDF", "", 0, 0xFFFF));               // a copy of row 5
    TBulkStreamAnalyser bulk(path);
    const auto& sigs = bulk.signatures();
    // 199 built-in rows plus xyz, two and the pdf copy; far (598 + 3 > 600), ../x and the empty
    // first part are refused.
    ASSERT_EQ(sigs.size(), 202u);
    EXPECT_EQ(sigs[199]->mime, "application/x-xyz");
    // 598 + 2 = 600, still inside the matched bytes.
    EXPECT_EQ(sigs[200]->off2, 598);
    // A copy of a built-in row is kept, appended behind the built-in table.
    EXPECT_EQ(sigs[201]->mime, "document/pdf");
    EXPECT_EQ(bulk.mimeEntries().size(), 202u);
    EXPECT_EQ(bulk.mimeEntries()[199]->Descr, "Bulk format: xyz");

    EXPECT_EQ(IdentifyAt512(bulk, Block({{2, "XYZ!"}})), "application/x-xyz");
    EXPECT_EQ(IdentifyAt512(bulk, Block({{0, "T\0"sv}, {598, "\x01\x02"sv}})), "application/x-two");
    // The first part alone does not identify a two-part row.
    EXPECT_EQ(IdentifyAt512(bulk, Block({{0, "T\0"sv}})), "");

    const std::vector<std::string> texts = log.texts();
    const std::vector<std::string> expectedStart = {
        "TBulkStreamAnalyser > TBulkStreamAnalyser.LoadExtFileSignatures: " + path,
        "TBulkStreamAnalyser > Processing entry at pos=0 ",
        "TFileSignature.LoadFromStream: Sync byte $CC at stream pos 1 not found.",
        "TBulkStreamAnalyser > External signature invalid: , , 0, sig1:        ofs 0:  @ofs=0, sig2:        ofs 0:  "
        "@ofs=65535",
        "TBulkStreamAnalyser > Processing entry at pos=1 ",
        "TBulkStreamAnalyser > Adding external signature: xyz, application/x-xyz, 1, sig1:        ofs 0: XYZ! @ofs=2, "
        "sig2:        ofs 0:  @ofs=65535",
        "TBulkStreamAnalyser > Processing entry at pos=48 ",
        "TBulkStreamAnalyser > Adding external signature: two, application/x-two, 1, sig1:        ofs 0: T#x00 "
        "@ofs=0, sig2:        ofs 0: #x01#x02 @ofs=598",
    };
    ASSERT_GE(texts.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + expectedStart.size()), expectedStart);
    EXPECT_TRUE(log.contains("External signature refused: first part empty or beyond the matched bytes"));
    EXPECT_TRUE(log.contains("External signature refused: MIME type or extension not usable"));
    EXPECT_TRUE(log.contains("External signature invalid: ../x, application/x-bad, 1"));
    EXPECT_TRUE(log.contains("TBulkStreamAnalyser > TBulkStreamAnalyser.LoadExtFileSignatures: done"));
}

TEST(BulkStreamAnalyser, ExternalFileFaults) {
    ScopedTestLogger log(LL_ERROR);
    TempDir dir;
    {
        // A record cut short: the ones before it stay, the error is logged.
        const std::string good = Record("aaa", "application/x-aaa", "AAA", "", 0, 0xFFFF);
        // One whole record and the first 10 bytes of a second.
        const std::string path = WriteFile(dir, good + good.substr(0, 10));
        TBulkStreamAnalyser bulk(path);
        // 199 + 1: the record before the cut is kept although reading ended in an exception.
        EXPECT_EQ(bulk.signatures().size(), 200u);
        EXPECT_TRUE(log.contains("TBulkStreamAnalyser.LoadExtFileSignatures: Exception Stream read error occured "
                                 "loading " + path));
    }
    {
        // A missing file.
        log.sink().clear();
        TBulkStreamAnalyser bulk(dir.file("missing.bin"));
        // A missing file only logs the exception; the built-in table stays intact.
        EXPECT_EQ(bulk.signatures().size(), 199u);
        EXPECT_TRUE(log.contains("TBulkStreamAnalyser.LoadExtFileSignatures: Exception"));
    }
    {
        // More records than the matcher can hold: 56 are taken, reading stops at the 57th.
        log.sink().clear();
        std::string content;
        for (int i = 0; i < 60; ++i)
            content += Record("e" + std::to_string(i), "application/x-e", "E" + std::to_string(i) + "#", "", 0, 0xFFFF);
        TBulkStreamAnalyser bulk(WriteFile(dir, content));
        // 199 + 56 = 255: records e0 to e55 are taken, and e55 then matches like any built-in row.
        EXPECT_EQ(bulk.signatures().size(), 255u);
        EXPECT_EQ(bulk.signatures().back()->ext, "e55");
        EXPECT_EQ(IdentifyAt512(bulk, Block({{0, "E55#"}})), "application/x-e");
        TSigMatcher carver(600);
        bulk.registerSignatures(carver, 36);
        // All 255 fit an empty carver exactly, so none is left out.
        EXPECT_EQ(carver.signatureCount(), 255);
    }
}

}  // namespace
