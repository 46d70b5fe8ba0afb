/*
 * Tests the OLE2, ZIP and RTF stream analysers on compound files and ZIP archives built by hand,
 * on real fixture documents, and on plain RTF text. Each input is placed on an analyser test disk
 * and `identify` is called at its offset. The tests then check the kind, the stop (the absolute
 * offset of the last byte), and how far corrupt or hostile input is read. Other tests check the
 * `describe` strings, the heads that the registered signatures match in a `TSigMatcher`, and that
 * the carver's slot table builds each analyser at its id.
 */
#include "carving/analysers/document_analysers.h"

#include <gtest/gtest.h>

#include <functional>

#include "carving/raw_analyser_registry.h"
#include "carving/sig_matcher.h"
#include "tests/carving/analyser_test_disk.h"
#include "tests/support/test_logger.h"

namespace {

using namespace std::string_view_literals;

// ---- Hand-built compound files
// ------------------------------------------------------------------------------

constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;

// A compound file of 512-byte sectors; sector s lies at (s + 1) * 512.
struct CompoundFile {
    // The file starts as the 512-byte header alone; `sector()` grows it as sectors are touched.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);

    CompoundFile() {
        // Header: the eight-byte signature, then a sector shift of 9 at 0x1E (2^9 = 512). The 109
        // DIFAT slots start at 0x4C; 0x4C + 109 * 4 = 512, so they fill the header to its end.
        PutBytes(bytes, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv);
        PutLe16(bytes, 0x1E, 9);  // 512-byte sectors
        for (int i = 0; i < 109; ++i) PutLe32(bytes, 0x4C + 4 * i, kFree);
        // Offset 0x44 names the first DIFAT sector; kEnd here means no DIFAT chain beyond the
        // header's slots.
        PutLe32(bytes, 0x44, kEnd);
    }
    // For example, sector 0 lies at 512 and sector 1 at 1024; the size_t cast keeps the sum from
    // wrapping at s = 0xFFFFFFFF.
    size_t sectorOfs(uint32_t s) const { return (static_cast<size_t>(s) + 1) * 512; }
    void sector(uint32_t s) {
        // Grows with zeros until sector s fits whole; it never shrinks, so sectors may be touched
        // in any order.
        if (bytes.size() < sectorOfs(s) + 512) bytes.resize(sectorOfs(s) + 512, 0);
    }
    void fatEntry(const std::vector<uint32_t>& fatSectors, uint32_t index, uint32_t value) {
        // Each FAT sector holds 128 entries of 4 bytes. For example, index 14085 goes to
        // fatSectors[110], slot 5. The index must satisfy index / 128 < fatSectors.size().
        const uint32_t fs = fatSectors[index / 128];
        sector(fs);
        PutLe32(bytes, sectorOfs(fs) + 4 * (index % 128), value);
    }
    // An empty FAT in the given sectors; their own entries marked as FAT sectors.
    void fat(const std::vector<uint32_t>& fatSectors) {
        // 0x2C holds the number of FAT sectors.
        PutLe32(bytes, 0x2C, static_cast<uint32_t>(fatSectors.size()));
        for (uint32_t s : fatSectors) {
            sector(s);
            for (int j = 0; j < 128; ++j) PutLe32(bytes, sectorOfs(s) + 4 * j, kFree);
        }
        // Only the first 109 FAT sector numbers fit in the header; callers with more write the
        // rest into a DIFAT sector themselves.
        for (size_t i = 0; i < fatSectors.size() && i < 109; ++i) PutLe32(bytes, 0x4C + 4 * i, fatSectors[i]);
        // This runs after every FAT sector has been written as free, so these marks are not
        // overwritten.
        for (uint32_t s : fatSectors) fatEntry(fatSectors, s, kFatSect);
    }
};

// Appends a zero byte to each char, which gives little-endian UTF-16 for ASCII input only.
std::string Utf16(std::string_view s) {
    std::string out;
    for (char c : s) {
        out += c;
        out += '\0';
    }
    return out;
}

// One FAT sector (sector 0) and a directory (sector 1) holding the root entry and one stream name.
std::vector<uint8_t> SmallCompoundFile(std::string_view streamName) {
    CompoundFile f;
    f.fat({0});
    // FAT entry 1 ends the chain at once, so the directory is one sector long.
    f.fatEntry({0}, 1, kEnd);
    f.sector(1);
    PutBytes(f.bytes, f.sectorOfs(1), Utf16("Root Entry"));
    // The second directory entry starts 128 bytes in. The name is copied as given, so cases can
    // pass names that are not UTF-16.
    PutBytes(f.bytes, f.sectorOfs(1) + 128, streamName);
    return f.bytes;
}

// ---- Hand-built ZIP archives (stored entries)
// ---------------------------------------------------------------

std::vector<uint8_t> MakeZip(const std::vector<std::string>& names, bool withCentral,
                             std::string_view comment = {}) {
    // Writes a stored local header for each name, each followed by the data "data of <name>". With
    // withCentral it then writes a central directory and an end record carrying the comment.
    std::vector<uint8_t> z;
    std::vector<uint32_t> offsets;
    auto le16 = [&](uint16_t v) { z.push_back(v & 0xFF), z.push_back(v >> 8); };
    auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
    auto str = [&](std::string_view s) { z.insert(z.end(), s.begin(), s.end()); };
    for (const auto& name : names) {
        // Offsets are relative to the archive's start and go into each central entry.
        offsets.push_back(static_cast<uint32_t>(z.size()));
        const std::string data = "data of " + name;
        // After the signature come version 10, flags, method 0 (stored), time, date and a zero
        // CRC.
        str("PK\x03\x04"sv), le16(10), le16(0), le16(0), le16(0), le16(0), le32(0);
        // The compressed and uncompressed sizes are equal because the data is stored.
        le32(static_cast<uint32_t>(data.size())), le32(static_cast<uint32_t>(data.size()));
        le16(static_cast<uint16_t>(name.size())), le16(0), str(name), str(data);
    }
    if (!withCentral) return z;
    const uint32_t cd = static_cast<uint32_t>(z.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string data = "data of " + names[i];
        // Version made by 20, version needed 10, then flags, method, time, date and CRC, as in the
        // local header.
        str("PK\x01\x02"sv), le16(20), le16(10), le16(0), le16(0), le16(0), le16(0), le32(0);
        le32(static_cast<uint32_t>(data.size())), le32(static_cast<uint32_t>(data.size()));
        // Name, extra and comment lengths, start disk, internal and external attributes, then the
        // local header's offset.
        le16(static_cast<uint16_t>(names[i].size())), le16(0), le16(0), le16(0), le16(0), le32(0),
            le32(offsets[i]);
        str(names[i]);
    }
    const uint32_t cdSize = static_cast<uint32_t>(z.size()) - cd;
    // End record: disk numbers, the entry count twice, the directory's size and offset, and the
    // comment length. The comment is therefore the archive's last bytes.
    str("PK\x05\x06"sv), le16(0), le16(0), le16(static_cast<uint16_t>(names.size()));
    le16(static_cast<uint16_t>(names.size())), le32(cdSize), le32(cd),
        le16(static_cast<uint16_t>(comment.size()));
    str(comment);
    return z;
}

// ---- Real documents
// -----------------------------------------------------------------------------------------

struct RealFile {
    const char* path;
    const char* mime;
};

// Every real document and ZIP placed in one image behind each other: each one is recognised with its kind and
// closed at its exact last byte.
TEST(DocumentAnalysers, RealFilesInAnImage) {
    const RealFile files[] = {
        {"documents/letter.doc", "application/msword"},
        {"documents/costs.xls", "application/msexcel"},
        {"documents/trip.ppt", "application/mspowerpoint"},
        {"documents/letter.docx", "application/zip-msword"},
        {"documents/costs.xlsx", "application/zip-msexcel"},
        {"documents/trip.pptx", "application/zip-mspowerpoint"},
        {"documents/letter.odt", "application/zip-compressed"},
        {"documents/letter.rtf", "document/rtf"},
        {"archives/plain.zip", "application/zip-compressed"},
        {"archives/commented.zip", "application/zip-compressed"},
        {"archives/stored.zip", "application/zip-compressed"},
        {"archives/streamed.zip", "application/zip-compressed"},
    };
    TestImage image(4096, kFiller);
    std::vector<int64_t> offsets;
    std::vector<int64_t> sizes;
    for (const auto& f : files) {
        const auto bytes = ReadCarvingFixture(f.path);
        ASSERT_FALSE(bytes.empty()) << f.path;
        offsets.push_back(Append(image, bytes, 3));
        sizes.push_back(static_cast<int64_t>(bytes.size()));
    }
    // The image grows past the last file, so reading the last file never meets the disk's end.
    image.pad(512, image.size() + 8192);
    AnalyserDisk disk(std::move(image.bytes()));

    TOLE2StreamAnalyser ole2;
    TZipStreamAnalyser zip;
    TRTFStreamAnalyser rtf;
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i].path);
        const std::string_view mime = files[i].mime;
        // Only the binary Office kinds start with "application/ms", so they go to the OLE2
        // analyser. "application/zip-msword" and the others like it go to the ZIP analyser.
        TStreamAnalyser* analyser = mime.starts_with("application/ms") ? static_cast<TStreamAnalyser*>(&ole2)
                                    : mime == "document/rtf"           ? static_cast<TStreamAnalyser*>(&rtf)
                                                                       : static_cast<TStreamAnalyser*>(&zip);
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(*analyser, offsets[i], r));
        EXPECT_EQ(r.mime, mime);
        // stop is the absolute offset of the file's last byte, so offset + size - 1.
        EXPECT_EQ(r.stop, offsets[i] + sizes[i] - 1);
        EXPECT_EQ(r.stopIsMinimum, 0);
        EXPECT_EQ(r.analyser, analyser);
        // The other two analysers do not take the file.
        for (TStreamAnalyser* other :
             {static_cast<TStreamAnalyser*>(&ole2), static_cast<TStreamAnalyser*>(&zip),
              static_cast<TStreamAnalyser*>(&rtf)}) {
            // Each of the other analysers must refuse the same offset.
            if (other == analyser) continue;
            TAnalyseResult none;
            EXPECT_FALSE(disk.identify(*other, offsets[i], none)) << other->className();
        }
    }
}

TEST(DocumentAnalysers, SignaturesAndMimeEntries) {
    TOLE2StreamAnalyser ole2;
    TZipStreamAnalyser zip;
    TRTFStreamAnalyser rtf;
    // `describe` gives the class name followed by its mime entries in brackets.
    EXPECT_EQ(ole2.describe(),
              "TOLE2StreamAnalyser [ application/ole2 application/msword application/msexcel "
              "application/mspowerpoint application/mspublisher application/ichitaro ]");
    EXPECT_EQ(
        zip.describe(),
        "TZipStreamAnalyser [ application/zip-compressed application/zip-msword application/zip-msexcel "
        "application/zip-mspowerpoint image/cdr ]");
    EXPECT_EQ(rtf.describe(), "TRTFStreamAnalyser [ document/rtf ]");
    EXPECT_EQ(zip.maxStreamSize, 16777216);

    TSigMatcher m(600);
    // The id passed here is the analyser id recorded for each signature it registers.
    ole2.registerSignatures(m, 2);
    zip.registerSignatures(m, 5);
    rtf.registerSignatures(m, 24);
    m.build();
    // Each pair is the head of a file and the id that must be the only candidate for it.
    const std::pair<std::string_view, int> heads[] = {
        {"\xD0\xCF\x11\xE0\xA1\xB1"sv, 2}, {"PK\x03\x04\x14\x00"sv, 5}, {"{\\rtf1\\ansi"sv, 24}};
    ExpectOnlyCandidates(m, heads);
}

// The carver's list builds the document, archive and database analysers at their ids, each with its
// signatures.
TEST(DocumentAnalysers, CarverListBuildsThemAtTheirIds) {
    const std::pair<int, const char*> expected[] = {
        {2, "TOLE2StreamAnalyser"}, {5, "TZipStreamAnalyser"},    {15, "TGZStreamAnalyser"},
        {18, "TARStreamAnalyser"},  {19, "TRARStreamAnalyser"},   {20, "TRPMStreamAnalyser"},
        {24, "TRTFStreamAnalyser"}, {28, "TMySQLStreamAnalyser"}, {29, "TLHAStreamAnalyser"},
        {30, "TDWGStreamAnalyser"}, {31, "TPSTStreamAnalyser"},   {33, "TMDBStreamAnalyser"},
    };
    // Slots are indexed by id, so each slot's own id must equal its index.
    const auto slots = StreamAnalyserSlots();
    for (const auto& [id, className] : expected) {
        SCOPED_TRACE(className);
        ASSERT_LT(static_cast<size_t>(id), slots.size());
        const TStreamAnalyserSlot& slot = slots[static_cast<size_t>(id)];
        EXPECT_EQ(slot.id, id);
        EXPECT_STREQ(slot.className, className);
        EXPECT_FALSE(slot.onlyWithTextAnalyser);
        ASSERT_NE(slot.create, nullptr);
        // `create` returns an owned analyser; here it is built with a default context.
        std::unique_ptr<TStreamAnalyser> analyser(slot.create(TStreamAnalyserContext{}));
        EXPECT_STREQ(analyser->className(), className);
        TSigMatcher m(600);
        analyser->registerSignatures(m, static_cast<uint8_t>(id));
        ASSERT_GE(m.signatureCount(), 1);
        // The first signature the analyser registers must map back to its slot id.
        EXPECT_EQ(m.analyserOf(0), id);
    }
}

// ---- OLE2
// ---------------------------------------------------------------------------------------------------

TEST(OLE2Analyser, KindFromTheFirstNamedPiece) {
    // Each name goes into the second directory entry. The JSRV name carries a two-byte prefix, and
    // the Publisher name is plain bytes. "Contents" is a name that selects no Office kind, so the
    // result is the generic OLE2 kind.
    const std::pair<std::string, const char*> cases[] = {
        {Utf16("WordDocument"), "application/msword"},
        {Utf16("PowerPoint Document"), "application/mspowerpoint"},
        {Utf16("PP40"), "application/mspowerpoint"},
        {Utf16("Workbook"), "application/msexcel"},
        {Utf16("Book"), "application/msexcel"},
        {std::string("\x04\0"sv) + Utf16("JSRV_SegmentList"), "application/ichitaro"},
        {"Microsoft Publisher 9.0", "application/mspublisher"},
        {Utf16("Contents"), "application/ole2"},
    };
    for (const auto& [name, mime] : cases) {
        SCOPED_TRACE(mime);
        Placed p(SmallCompoundFile(name));
        TOLE2StreamAnalyser ole2;
        ASSERT_TRUE(p.identify(ole2));
        EXPECT_EQ(p.r.mime, mime);
        EXPECT_EQ(p.r.stop, p.at + 3 * 512 - 1);  // header, FAT sector 0, directory sector 1
    }
}

// A FAT of 111 sectors: the numbers of FAT sectors 110 and 111 stand in the DIFAT sector, and the last FAT
// sector holds the highest sector in use.
TEST(OLE2Analyser, FatSectorsBeyondTheHeaderComeFromTheDifatChain) {
    CompoundFile f;
    std::vector<uint32_t> fatSectors;
    // FAT sectors 1 to 111 (111 of them). The header holds the first 109; the DIFAT sector
    // supplies the last two, 110 and 111.
    for (uint32_t s = 1; s <= 111; ++s) fatSectors.push_back(s);
    f.fat(fatSectors);
    // Directory in sector 0, one sector long.
    f.fatEntry(fatSectors, 0, kEnd);  // the directory
    f.sector(0);
    PutBytes(f.bytes, f.sectorOfs(0), Utf16("Root Entry"));
    PutBytes(f.bytes, f.sectorOfs(0) + 128, Utf16("WordDocument"));
    // The DIFAT sector's own FAT entry is marked kDifSect. Its slots 0 and 1 hold FAT sectors 110
    // and 111, and slot 127 (the next-DIFAT pointer) ends the chain.
    const uint32_t difat = 112;
    f.fatEntry(fatSectors, difat, kDifSect);
    f.sector(difat);
    for (int k = 0; k < 127; ++k) PutLe32(f.bytes, f.sectorOfs(difat) + 4 * k, kFree);
    PutLe32(f.bytes, f.sectorOfs(difat) + 0, 110);
    PutLe32(f.bytes, f.sectorOfs(difat) + 4, 111);
    PutLe32(f.bytes, f.sectorOfs(difat) + 4 * 127, kEnd);
    PutLe32(f.bytes, 0x44, difat);
    // Header: the first DIFAT sector, then a count of one DIFAT sector at 0x48.
    PutLe32(f.bytes, 0x48, 1);
    // 14085 = 110 * 128 + 5, so its entry lies in slot 5 of fatSectors[110], which is sector 111.
    // Only a walk through the DIFAT sees it.
    const uint32_t highest = 110 * 128 + 5;
    f.fatEntry(fatSectors, highest, kEnd);
    f.sector(highest);
    // The header plus sectors 0 to 14085 gives (14085 + 2) * 512 bytes.
    ASSERT_EQ(f.bytes.size(), (highest + 2) * 512u);

    Placed placed(f.bytes, 4096);
    const int64_t at = placed.at;
    AnalyserDisk& disk = *placed.disk;
    TOLE2StreamAnalyser ole2;
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(ole2, at, r));
    EXPECT_EQ(r.mime, "application/msword");
    // (highest + 2) * 512 - 1 written as highest * 512 + 1024 - 1.
    EXPECT_EQ(r.stop, at + static_cast<int64_t>(highest) * 512 + 1024 - 1);
}

TEST(OLE2Analyser, CorruptHeadersStayBounded) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        bool closed;
    };
    const Case cases[] = {
        {"more than 256 FAT sectors", [](auto& b) { PutLe32(b, 0x2C, 257); }, false},
        {"FAT count 0xFFFFFFFF", [](auto& b) { PutLe32(b, 0x2C, 0xFFFFFFFF); }, false},
        {"DIFAT chain that points at itself",
         [](auto& b) {
             // 250 FAT sectors and a DIFAT chain starting at sector 1 with a count of 1000. Sector
             // 1 (at 2 * 512) is filled with 1s, so its next pointer, slot 127, names sector 1
             // again.
             PutLe32(b, 0x2C, 250);
             PutLe32(b, 0x44, 1);
             PutLe32(b, 0x48, 1000);
             for (int k = 0; k < 128; ++k) PutLe32(b, 2 * 512 + 4 * k, 1);
         },
         true},
        {"FAT sector numbers far beyond the disk",
         [](auto& b) {
             // Every header slot names a sector far past the disk's end.
             for (int i = 0; i < 109; ++i) PutLe32(b, 0x4C + 4 * i, 0x7FFFFFF0u + i);
             PutLe32(b, 0x2C, 109);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = SmallCompoundFile(Utf16("WordDocument"));
        c.corrupt(file);
        Placed placed(file, 8192);
        const int64_t at = placed.at;
        AnalyserDisk& disk = *placed.disk;
        TOLE2StreamAnalyser ole2;
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(ole2, at, r));
        EXPECT_EQ(r.stopIsMinimum, 0);
        if (c.closed) {
            EXPECT_GT(r.stop, at);
            // 256 FAT sectors of 128 entries cover at most 32768 sectors, plus the header and one
            // sector.
            EXPECT_LE(r.stop, at + 256 * 128 * 512 + 1024);
        } else {
            // With more than 256 FAT sectors claimed, the file is still taken, but with no end
            // (stop 0) and only the generic OLE2 kind.
            EXPECT_EQ(r.stop, 0);
            EXPECT_EQ(r.mime, "application/ole2");
        }
    }
}

// ---- ZIP
// ----------------------------------------------------------------------------------------------------

TEST(ZipAnalyser, LastMatchingEntryDecidesTheKind) {
    const auto file =
        MakeZip({"[Content_Types].xml", "xl/workbook.xml", "Word/Document.XML", "docProps/app.xml"}, true,
                "a comment");
    Placed placed(file, 8192);
    const int64_t at = placed.at;
    AnalyserDisk& disk = *placed.disk;
    TZipStreamAnalyser zip;
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(zip, at, r));
    EXPECT_EQ(r.mime, "application/zip-msword");
    EXPECT_EQ(r.stop, at + static_cast<int64_t>(file.size()) - 1);  // the end record with its comment
    ASSERT_EQ(zip.entries().size(), 4u);
    EXPECT_EQ(zip.entries()[2].name, "Word/Document.XML");
    // The central directory offset is absolute on the disk, so it lies past at.
    EXPECT_GT(zip.centralDirOffset(), at);
}

TEST(ZipAnalyser, WithoutCentralDirectoryTheLocalHeadersGiveTheSize) {
    // The first name alone does not make the kind: with no central directory no entries are kept,
    // and the kind stays plain ZIP.
    const auto file = MakeZip({"content/riffdata.cdr", "b.txt", "c.txt"}, false);
    Placed placed(file, 65536);
    const int64_t at = placed.at;
    AnalyserDisk& disk = *placed.disk;
    TZipStreamAnalyser zip;
    zip.maxStreamSize = 8192;
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(zip, at, r));
    EXPECT_EQ(r.mime, "application/zip-compressed");
    EXPECT_EQ(r.stop, at + static_cast<int64_t>(file.size()) - 1);
    // Zero means no central directory was found.
    EXPECT_EQ(zip.centralDirOffset(), 0);
    EXPECT_TRUE(zip.entries().empty());
}

// A hostile central directory: entries without end, each claiming the longest name. The directory read
// stops at maxStreamSize bytes and keeps only the head of each name.
TEST(ZipAnalyser, HostileCentralDirectoryIsBounded) {
    std::vector<uint8_t> file = MakeZip({"a"}, false);
    const size_t cd = file.size();
    for (int i = 0; i < 40; ++i) {
        // Each entry is a 46-byte fixed part plus a 65535-byte name, 65581 bytes in all, so a
        // maxStreamSize of 10 * 65581 admits ten entries. No end record follows.
        std::vector<uint8_t> e(46 + 65535, 'n');
        PutBytes(e, 0, "PK\x01\x02"sv);
        // Offset 28 holds the name length; 30 and 32 hold the extra and comment lengths.
        PutLe16(e, 28, 65535);
        PutLe16(e, 30, 0);
        PutLe16(e, 32, 0);
        file.insert(file.end(), e.begin(), e.end());
    }
    Placed placed(file, 4096);
    const int64_t at = placed.at;
    AnalyserDisk& disk = *placed.disk;
    TZipStreamAnalyser zip;
    zip.maxStreamSize = 10 * 65581;
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(zip, at, r));
    EXPECT_EQ(zip.centralDirOffset(), at + static_cast<int64_t>(cd));
    EXPECT_EQ(zip.entries().size(), 10u);
    EXPECT_EQ(zip.entries()[0].name.size(), TZipStreamAnalyser::kMaxKeptName);
    // The size walk passes maxStreamSize bytes at most before it looks for the end record.
    EXPECT_LE(r.stop - at, zip.maxStreamSize + 65581);
}

// ---- RTF
// ----------------------------------------------------------------------------------------------------

TEST(RTFAnalyser, BraceCountSkipsEscapedBytes) {
    struct Case {
        std::string_view text;
        int64_t end;  // offset of the last byte, -1: not identified
    };
    // Traced: in "{\\rtf1 {a} {b}} trailing {" the outer group closes at index 14, and the later
    // "{" is not read. "\\}" and "\\{" are not counted, while "\\\\" escapes only the backslash,
    // so the "}" after it closes a group. A non-ASCII byte or a NUL rejects the text, and a
    // version digit other than 1 is accepted.
    const Case cases[] = {
        {"{\\rtf1 {a} {b}} trailing {", 14},
        {"{\\rtf1 \\} \\{ {\\\\}}", 17},
        {"{\\rtf1 \\\\}", 9},
        {"{\\rtf1 \xE9 }", -1},
        {"{\\rtf1 {a}\0}"sv, -1},
        {"{\\rtf2}", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        Placed placed(Bytes(c.text), 4096);
        const int64_t at = placed.at;
        AnalyserDisk& disk = *placed.disk;
        TRTFStreamAnalyser rtf;
        TAnalyseResult r;
        const bool found = disk.identify(rtf, at, r);
        EXPECT_EQ(found, c.end >= 0);
        if (found) {
            EXPECT_EQ(r.mime, "document/rtf");
            EXPECT_EQ(r.stop, at + c.end);
        }
    }
}

// An RTF that never closes is read no further than maxStreamSize bytes, and one cut by the disk's end is no
// RTF.
TEST(RTFAnalyser, UnclosedTextIsReadBoundedly) {
    // 4 MiB of 'a' after three groups that never close.
    std::vector<uint8_t> bytes(4 * 1024 * 1024, 'a');
    PutBytes(bytes, 0, "{\\rtf1 {{{"sv);
    AnalyserDisk disk(bytes);
    TRTFStreamAnalyser rtf;
    rtf.maxStreamSize = 16384;
    TAnalyseResult r;
    EXPECT_FALSE(disk.identify(rtf, 0, r));
    // 4 MiB / 512 = 8192 blocks; a limit of 16384 bytes must keep the reads far below that.
    EXPECT_LT(disk.disk.calls().blocksRead, 200);  // far below the 8192 blocks of the disk

    // With no practical limit, the walk reaches the disk's end, and text cut off there is refused.
    rtf.maxStreamSize = 2147483647;
    EXPECT_FALSE(disk.identify(rtf, 0, r));  // runs into the disk's end
}

}  // namespace
