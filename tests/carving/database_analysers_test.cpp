/*
 * Tests four database-style analysers: their describe text and MIME types, the header signatures
 * they register with a TSigMatcher, and, for files built in memory by the helpers here, whether
 * identify accepts them and where it places the end. The builders write only the header fields the
 * analysers read, using PutBytes and the PutLe writers. Placed puts a file on a test disk and runs
 * identify, after which the result's inclusive stop is compared with p.at plus the expected size
 * minus one. stopIsMinimum is 0 for a measured end, and 1 with a stop of 0 for an open one.
 */
#include "carving/analysers/database_analysers.h"

#include <gtest/gtest.h>

#include "carving/sig_matcher.h"
#include "tests/carving/analyser_test_disk.h"

namespace {

using namespace std::string_view_literals;

TEST(DatabaseAnalysers, SignaturesAndMimeEntries) {
    TPSTStreamAnalyser pst;
    TMDBStreamAnalyser mdb;
    TMySQLStreamAnalyser mysql;
    TDWGStreamAnalyser dwg;
    EXPECT_EQ(pst.describe(), "TPSTStreamAnalyser [ application/pst application/ost ]");
    EXPECT_EQ(mdb.describe(), "TMDBStreamAnalyser [ application/mdb application/accdb ]");
    EXPECT_EQ(mysql.describe(), "TMySQLStreamAnalyser [ application/x-mysql-frm application/x-mysql ]");
    EXPECT_EQ(dwg.describe(), "TDWGStreamAnalyser [ application/x-dwg ]");
    TSigMatcher m(600);
    // Each analyser registers its heads under the id given here; both MDB heads, Jet and ACE,
    // share id 33.
    mysql.registerSignatures(m, 28);
    dwg.registerSignatures(m, 30);
    pst.registerSignatures(m, 31);
    mdb.registerSignatures(m, 33);
    m.build();
    const std::pair<std::string_view, int> heads[] = {{"\xFE\x01\x09\x0C"sv, 28},
                                                      {"AC1015"sv, 30},
                                                      {"!BDN\0\0\0\0SM"sv, 31},
                                                      {"\0\x01\0\0Standard Jet DB\0"sv, 33},
                                                      {"\0\x01\0\0Standard ACE DB\0"sv, 33}};
    ExpectOnlyCandidates(m, heads);
}

// ---- PST
// ----------------------------------------------------------------------------------------------------

std::vector<uint8_t> PstHeader(char client, uint8_t version, uint64_t size) {
    // A 512-byte header with the magic and 'S' at 8, the client byte at 9 and the version at 10.
    // Version 23 stores the size as 64 bits at 184; any other version stores it as 32 bits at 168.
    std::vector<uint8_t> b(512, 0);
    PutBytes(b, 0, "!BDN\x12\x34\x56\x78S"sv);
    b[9] = static_cast<uint8_t>(client);
    b[10] = version;
    if (version == 23)
        PutLe64(b, 184, size);
    else
        PutLe32(b, 168, static_cast<uint32_t>(size));
    return b;
}

TEST(PSTAnalyser, SizeFromTheHeader) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* mime;  // null: not identified
        int64_t size;
    };
    auto badS = PstHeader('M', 23, 5000);
    // A copy whose byte 8 reads 'T' instead of 'S', so the case checks that identify tests that
    // byte.
    badS[8] = 'T';
    // Client 'M' maps to application/pst and 'O' to application/ost, while 'X' and version 15 are
    // refused. The size above 4 GiB checks that the 64-bit field at 184 is read in full.
    const Case cases[] = {
        {"Unicode PST", PstHeader('M', 23, 5000), "application/pst", 5000},
        {"ANSI OST", PstHeader('O', 14, 3000), "application/ost", 3000},
        {"Unicode PST beyond 4 GiB", PstHeader('M', 23, 0x140000200ull), "application/pst", 0x140000200ll},
        {"client byte X", PstHeader('X', 23, 5000), nullptr, 0},
        {"version 15", PstHeader('M', 15, 5000), nullptr, 0},
        {"byte 8 not S", badS, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Placed p(c.file);
        TPSTStreamAnalyser pst;
        ASSERT_EQ(p.identify(pst), c.mime != nullptr);
        if (c.mime == nullptr) continue;
        EXPECT_EQ(p.r.mime, c.mime);
        EXPECT_EQ(p.r.stopIsMinimum, 0);
        // The stop is inclusive: a 5000-byte PST at p.at ends at p.at + 4999.
        EXPECT_EQ(p.r.stop, p.at + c.size - 1);
    }
}

// ---- MDB
// ----------------------------------------------------------------------------------------------------

// A database of `pages` 4096-byte pages: the header page, then pages of types 1 to 8.
std::vector<uint8_t> MakeDatabase(std::string_view kind, int pages) {
    // Filled with 0x42, so page bytes beyond the first two are never zero.
    std::vector<uint8_t> b(static_cast<size_t>(pages) * 4096, 0x42);
    PutBytes(b, 0, "\0\x01\0\0Standard "sv);
    // The kind follows the 13 bytes of "\0\x01\0\0Standard ".
    PutBytes(b, 13, kind);
    // Page i starts with type 1 + i % 8, cycling 2 to 8 and then 1, followed by a second byte that
    // alternates 1 and 0.
    for (int i = 1; i < pages; ++i) {
        b[static_cast<size_t>(i) * 4096] = static_cast<uint8_t>(1 + i % 8);
        b[static_cast<size_t>(i) * 4096 + 1] = static_cast<uint8_t>(i % 2);
    }
    return b;
}

TEST(MDBAnalyser, PagesUpToTheFirstForeignPage) {
    {
        Placed p(MakeDatabase("ACE DB", 250));
        TMDBStreamAnalyser mdb;
        ASSERT_TRUE(p.identify(mdb));
        EXPECT_EQ(p.r.mime, "application/accdb");
        EXPECT_EQ(mdb.pageCount(), 250);
        // 250 * 4096 - 1 = 1023999 bytes past p.at; an ACE header maps to application/accdb.
        EXPECT_EQ(p.r.stop, p.at + 250 * 4096 - 1);
    }
    {
        // A second database right behind the first: the first ends before its header page.
        auto two = MakeDatabase("Jet DB", 5);
        const auto second = MakeDatabase("Jet DB", 3);
        two.insert(two.end(), second.begin(), second.end());
        Placed p(two);
        TMDBStreamAnalyser mdb;
        ASSERT_TRUE(p.identify(mdb));
        EXPECT_EQ(p.r.mime, "application/mdb");
        EXPECT_EQ(p.r.stop, p.at + 5 * 4096 - 1);
    }
    {
        // An unrecognised kind after "Standard " is refused.
        Placed p(MakeDatabase("Jet DX", 5));
        TMDBStreamAnalyser mdb;
        EXPECT_FALSE(p.identify(mdb));
    }
}

// Zero pages pass the page test: the walk over them ends at maxStreamSize bytes, or at the last whole page
// before the disk's end.
TEST(MDBAnalyser, WalkOverZeroPagesIsBounded) {
    std::vector<uint8_t> bytes(2 * 1024 * 1024 + 100, 0);
    const auto header = MakeDatabase("Jet DB", 1);
    std::memcpy(bytes.data(), header.data(), header.size());
    // Rounding up to whole 512-byte blocks leaves the image with 512 whole 4096-byte pages
    // followed by a partial one.
    bytes.resize(bytes.size() / 512 * 512 + 512, 0);  // whole blocks: 100 bytes of a last page remain
    AnalyserDisk disk(bytes);
    TMDBStreamAnalyser mdb;
    // 64 * 4096 = 262144 bytes caps the walk at 64 pages, giving a stop of 262143.
    mdb.maxStreamSize = 64 * 4096;
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(mdb, 0, r));
    EXPECT_EQ(mdb.pageCount(), 64);
    EXPECT_EQ(r.stop, 64 * 4096 - 1);

    // With the cap above the disk size, the disk end becomes the bound: 512 whole pages and a stop
    // of 2097151. The same r is reused, and identify overwrites its stop.
    mdb.maxStreamSize = 2147483647;
    ASSERT_TRUE(disk.identify(mdb, 0, r));
    EXPECT_EQ(mdb.pageCount(), 512);  // the partial page at the end is not counted
    EXPECT_EQ(r.stop, 512 * 4096 - 1);
}

// ---- MySQL
// --------------------------------------------------------------------------------------------------

// A table definition of the older layout: io_size 4096, key length 200, record length 100, the engine name
// at 4096 + 200 + 100 + 4, the form information at 2 * 4096 + 256 and three field names from 2 * 4096 + 338.
std::vector<uint8_t> MakeFrm(std::string_view engine) {
    std::vector<uint8_t> b(9000, 0);
    // Fixed header bytes; byte 33 is among those identify checks, since setting it to 6 makes
    // identification fail.
    b[0] = 0xFE, b[1] = 0x01, b[2] = 9, b[3] = 12, b[4] = 3, b[5] = 0;
    PutLe16(b, 6, 4096);
    PutLe16(b, 14, 300);
    PutLe16(b, 16, 100);
    b[26] = 0, b[27] = 2, b[32] = 0, b[33] = 5, b[39] = 0;
    PutLe32(b, 47, 200);
    PutLe32(b, 55, 0);
    PutBytes(b, 4096 + 200 + 100 + 4, engine);
    PutLe16(b, 2 * 4096 + 256, 1);
    PutLe16(b, 2 * 4096 + 256 + 2, 3);
    // The 10 written here reappears as the final + 10 in the expected size below.
    PutLe16(b, 2 * 4096 + 256 + 18, 10);
    size_t f = 2 * 4096 + 338;
    // Each name is stored as a length byte, the name and two more bytes, hence 1 + size + 2 per
    // field.
    for (std::string_view name : {"name"sv, "place"sv, "taken"sv}) {
        b[f] = static_cast<uint8_t>(name.size());
        PutBytes(b, f + 1, name);
        f += 1 + name.size() + 2;
    }
    return b;
}

TEST(MySQLAnalyser, OlderLayoutIsMeasured) {
    // 8192 + 338 + 7 + 8 + 8 = 8553, the offset just past the third name.
    const int64_t fieldsEnd = 2 * 4096 + 338 + (1 + 4 + 2) + (1 + 5 + 2) + (1 + 5 + 2);
    for (std::string_view engine : {"MyISAM"sv, "InnoDB"sv}) {
        Placed p(MakeFrm(engine));
        TMySQLStreamAnalyser mysql;
        ASSERT_TRUE(p.identify(mysql));
        EXPECT_EQ(p.r.mime, "application/x-mysql-frm");
        EXPECT_EQ(p.r.stopIsMinimum, 0);
        // The expected end adds 17 bytes per field, the name lengths 4 + 5 + 5 again and the 10
        // from the form information, minus one for the inclusive stop: 8553 + 51 + 14 + 10 - 1 =
        // 8627.
        EXPECT_EQ(p.r.stop, p.at + fieldsEnd + 17 * 3 + (4 + 5 + 5) + 10 - 1);
    }
    Placed memory(MakeFrm("MEMORY"));
    TMySQLStreamAnalyser mysql;
    // The MEMORY engine is refused, while MyISAM and InnoDB are measured.
    EXPECT_FALSE(memory.identify(mysql));
    auto badLayout = MakeFrm("MyISAM");
    badLayout[33] = 6;
    Placed bad(badLayout);
    EXPECT_FALSE(bad.identify(mysql));
}

// Files of the current layout, as today's servers write them, fail the header test.
TEST(MySQLAnalyser, CurrentLayoutFilesAreNotIdentified) {
    for (const char* path : {"databases/photos.frm", "databases/places.frm"}) {
        SCOPED_TRACE(path);
        const auto file = ReadCarvingFixture(path);
        // Asserted non-empty, so a missing fixture fails the case instead of passing through a
        // refused empty input.
        ASSERT_FALSE(file.empty());
        Placed p(file);
        TMySQLStreamAnalyser mysql;
        EXPECT_FALSE(p.identify(mysql));
    }
}

// ---- DWG
// ----------------------------------------------------------------------------------------------------

std::vector<uint8_t> MakeDwgWithLocators(std::string_view version,
                                         const std::vector<std::pair<uint32_t, uint32_t>>& records,
                                         uint32_t claimedCount) {
    // Bytes 0 to 24 start as spaces; the version and the locator count at 21 overwrite parts of
    // them.
    std::vector<uint8_t> b(25, 0x20);
    PutBytes(b, 0, version);
    PutLe32(b, 21, claimedCount);
    // One 9-byte record per locator: its index, then the two 32-bit values.
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<uint8_t> r(9, 0);
        r[0] = static_cast<uint8_t>(i);
        PutLe32(r, 1, records[i].first);
        PutLe32(r, 5, records[i].second);
        b.insert(b.end(), r.begin(), r.end());
    }
    b.push_back(0x12), b.push_back(0x34);  // CRC
    const uint8_t sentinel[16] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                  0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};
    b.insert(b.end(), sentinel, sentinel + 16);
    return b;
}

std::vector<uint8_t> MakeDwg2004(std::string_view version, uint64_t closingHeader, bool goodMagic = true) {
    // Writes 128 at offset 40 and, at 128, a 108-byte header XORed with the analyser's own mask,
    // so identify must unmask it to see the magic and the 64-bit value at 52.
    std::vector<uint8_t> b(256, 0);
    PutBytes(b, 0, version);
    PutLe32(b, 40, 128);
    std::vector<uint8_t> h(108, 0);
    PutBytes(h, 0, goodMagic ? "AcFssFcAJMB\0"sv : "AcFssFcAJMX\0"sv);
    PutLe32(h, 12, 0);
    PutLe32(h, 16, 108);
    PutLe32(h, 20, 4);
    PutLe64(h, 52, closingHeader);
    PutLe32(h, 68, 32);
    PutLe32(h, 72, 128);
    PutLe32(h, 76, 64);
    const uint8_t* mask = TDWGStreamAnalyser::headerMask();
    for (int i = 0; i < 108; ++i) b[128 + i] = h[i] ^ mask[i];
    return b;
}

TEST(DWGAnalyser, VersionsAndSizes) {
    const uint8_t* mask = TDWGStreamAnalyser::headerMask();
    // The mask is compared with fixed bytes, because MakeDwg2004 masks with the same table and
    // would otherwise agree with any value.
    EXPECT_EQ(std::vector<uint8_t>(mask, mask + 8),
              (std::vector<uint8_t>{0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C, 0xD6, 0xAE}));

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int identified;  // 0: no, 1: closed, 2: open
        int64_t size;
    };
    // Locator files end at the largest offset plus size among the records: 0x1000 + 0x80 = 0x1080
    // beats 0x100 + 0x200 and 0x400 + 0x10.
    const std::vector<std::pair<uint32_t, uint32_t>> records = {
        {0x100, 0x200}, {0x1000, 0x80}, {0x400, 0x10}};
    auto badSentinel = MakeDwgWithLocators("AC1015", records, 3);
    badSentinel.back() = 0x01;
    auto bad128 = MakeDwg2004("AC1018", 0x5000);
    PutLe32(bad128, 40, 127);
    // Header-layout files end at the unmasked value at 52 plus 108. AC1021, AC1006 and AC1009 are
    // identified but left open, AC1099 is refused, and so are a claimed count of 100001 and a
    // broken sentinel, magic or 128.
    const Case cases[] = {
        {"AC1015 with locators", MakeDwgWithLocators("AC1015", records, 3), 1, 0x1080},
        {"AC1012 with locators", MakeDwgWithLocators("AC1012", records, 3), 1, 0x1080},
        {"AC1014 with a wrong sentinel", badSentinel, 0, 0},
        {"AC1015 claiming 100001 locators", MakeDwgWithLocators("AC1015", records, 100001), 0, 0},
        {"AC1018 header", MakeDwg2004("AC1018", 0x5000), 1, 0x5000 + 108},
        {"AC1024 header", MakeDwg2004("AC1024", 0x7F00), 1, 0x7F00 + 108},
        {"AC1018 with a wrong magic", MakeDwg2004("AC1018", 0x5000, false), 0, 0},
        {"AC1018 without the 128 at 40", bad128, 0, 0},
        {"AC1021", MakeDwg2004("AC1021", 0x5000), 2, 0},
        {"AC1006", Bytes("AC1006 and more"sv), 2, 0},
        {"AC1009", Bytes("AC1009 and more"sv), 2, 0},
        {"AC1099", Bytes("AC1099 and more"sv), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Placed p(c.file);
        TDWGStreamAnalyser dwg;
        // Asserted, so a wrong identification stops the case before its result fields are read.
        ASSERT_EQ(p.identify(dwg), c.identified != 0);
        if (c.identified == 0) continue;
        EXPECT_EQ(p.r.mime, "application/x-dwg");
        if (c.identified == 1) {
            EXPECT_EQ(p.r.stopIsMinimum, 0);
            EXPECT_EQ(p.r.stop, p.at + c.size - 1);
        } else {
            EXPECT_EQ(p.r.stopIsMinimum, 1);
            EXPECT_EQ(p.r.stop, 0);
        }
    }
}

}  // namespace
