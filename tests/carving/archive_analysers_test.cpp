/*
 * Checks the ar, RPM, LHA, gzip and RAR stream analysers by placing real fixture archives or
 * hand-built byte images on a test disk through Placed and AnalyserDisk, then asking one analyser
 * to identify them. Each case checks the reported MIME type and where the stream ends: closed at
 * an exact last byte, or open when no end can be found. MakeRar and LhaLevel0 build small archives
 * whose header fields are then damaged, to show that a bad block or member ends the walk early,
 * leaves the end open, or is cut off by maxStreamSize. Signature registration is checked against
 * one shared TSigMatcher.
 */
#include "carving/analysers/archive_analysers.h"

#include <gtest/gtest.h>

#include "carving/sig_matcher.h"
#include "tests/carving/analyser_test_disk.h"

namespace {

using namespace std::string_view_literals;

// A closed result has stopIsMinimum 0 and an absolute stop; lastByte counts from the placement
// offset p.at, so a file whose last byte is index n must report p.at + n.
void ExpectClosed(const Placed& p, int64_t lastByte) {
    EXPECT_EQ(p.r.stopIsMinimum, 0);
    EXPECT_EQ(p.r.stop, p.at + lastByte);
}
// An open end is reported as stop 0 with stopIsMinimum 1: the stream is known to start here, but
// not where it stops.
void ExpectOpen(const Placed& p) {
    EXPECT_EQ(p.r.stopIsMinimum, 1);
    EXPECT_EQ(p.r.stop, 0);
}

// ---- Real archives
// ------------------------------------------------------------------------------------------

TEST(ArchiveAnalysers, RealArchivesAndPackages) {
    struct Case {
        const char* path;
        const char* mime;
        // False only for the gzip fixtures, since an identified gzip stream keeps an open end.
        bool closed;
    };
    const Case cases[] = {
        {"archives/plain.ar", "application/x-ar", true},
        {"archives/libtrip.a", "application/x-lib", true},
        {"archives/trip-notes_1.0-1_all.deb", "application/x-deb", true},
        {"archives/trip-notes-1.0-1.noarch.rpm", "application/x-rpm", true},
        {"archives/level0.lzh", "archive/lha", true},
        {"archives/level1.lzh", "archive/lha", true},
        {"archives/level2.lzh", "archive/lha", true},
        {"archives/list.txt.gz", "application/x-gzip", false},
        {"archives/block.gz", "application/x-gzip", false},
    };
    TARStreamAnalyser ar;
    TRPMStreamAnalyser rpm;
    TLHAStreamAnalyser lha;
    TGZStreamAnalyser gz;
    TRARStreamAnalyser rar;
    // The cross-check below runs every analyser, including RAR, which no fixture here matches, so
    // each fixture must be claimed by exactly one analyser.
    TStreamAnalyser* all[] = {&ar, &rpm, &lha, &gz, &rar};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = ReadCarvingFixture(c.path);
        ASSERT_FALSE(file.empty());
        const std::string_view mime = c.mime;
        // The .deb and .a fixtures fall through to the ar analyser, which lists application/x-ar,
        // x-deb and x-lib as its MIME types.
        TStreamAnalyser* analyser = mime == "application/x-rpm"    ? static_cast<TStreamAnalyser*>(&rpm)
                                    : mime == "archive/lha"        ? static_cast<TStreamAnalyser*>(&lha)
                                    : mime == "application/x-gzip" ? static_cast<TStreamAnalyser*>(&gz)
                                                                   : static_cast<TStreamAnalyser*>(&ar);
        Placed p(file);
        ASSERT_TRUE(p.identify(*analyser));
        EXPECT_EQ(p.r.mime, mime);
        EXPECT_EQ(p.r.analyser, analyser);
        if (c.closed)
            ExpectClosed(p, static_cast<int64_t>(file.size()) - 1);
        else
            ExpectOpen(p);
        // Every other analyser must refuse the same offset; each gets a fresh result, so a failed
        // attempt leaves nothing behind for later checks.
        for (TStreamAnalyser* other : all) {
            if (other == analyser) continue;
            TAnalyseResult none;
            EXPECT_FALSE(p.disk->identify(*other, p.at, none)) << other->className();
        }
    }
    // Read after the loop, once the ar analyser has walked the .ar, .a and .deb fixtures in that
    // order.
    EXPECT_EQ(ar.memberCount(), 3);
}

TEST(ArchiveAnalysers, SignaturesAndMimeEntries) {
    TRARStreamAnalyser rar;
    TGZStreamAnalyser gz;
    TLHAStreamAnalyser lha;
    TARStreamAnalyser ar;
    TRPMStreamAnalyser rpm;
    EXPECT_EQ(ar.describe(), "TARStreamAnalyser [ application/x-ar application/x-deb application/x-lib ]");
    EXPECT_EQ(rar.mimeEntries()[0]->Mime, "archive/rar");
    EXPECT_EQ(lha.mimeEntries()[0]->Ext, "lha");
    // Each analyser registers its leading-byte signatures under the index passed to it; heads
    // pairs a sample head with the index expected for it.
    TSigMatcher m(600);
    rar.registerSignatures(m, 19);
    gz.registerSignatures(m, 15);
    lha.registerSignatures(m, 29);
    ar.registerSignatures(m, 18);
    rpm.registerSignatures(m, 20);
    m.build();
    const std::pair<std::string_view, int> heads[] = {{"Rar!\x1A\x07\x00\x01"sv, 19},
                                                      {"\x1F\x8B\x08\x00"sv, 15},
                                                      {"\x1E\x28-lh5-"sv, 29},
                                                      {"!<arch>\ndebian"sv, 18},
                                                      {"\xED\xAB\xEE\xDB\x03\x00"sv, 20}};
    ExpectOnlyCandidates(m, heads);
}

// ---- RAR
// ----------------------------------------------------------------------------------------------------

struct RarBlock {
    // Written at offset 2 of the block header.
    uint8_t type;
    // Written at offset 5 as given, even below 7, while the bytes laid down never shrink below the
    // fixed fields.
    uint16_t headerSize;
    // When nonzero, flag 0x8000 goes to offset 3, the size to offset 7, and that many data bytes
    // follow the header.
    uint32_t addedSize;  // 0: no added-size field
};

// Lays out the 7-byte marker, a main header of mainSize bytes with type 0x73 at offset 2 and its
// size at offset 5, then each block as 0x11-filled header bytes followed by its added data. A
// block takes max(headerSize, 7 or 11) + addedSize bytes, so {0x74, 40, 1000} takes 1040 bytes and
// {0x74, 3, 0} takes 7 while claiming 3.
std::vector<uint8_t> MakeRar(const std::vector<RarBlock>& blocks, uint16_t mainSize = 13) {
    std::vector<uint8_t> b = Bytes("Rar!\x1A\x07\x00"sv);
    const size_t main = b.size();
    // At least 7 bytes are laid down so the type and size fields fit even when mainSize is 0.
    b.resize(main + std::max<uint16_t>(mainSize, 7), 0);
    b[main + 2] = 0x73;
    PutLe16(b, main + 5, mainSize);
    for (const auto& blk : blocks) {
        // A header that claims fewer bytes than its fields still has them.
        const size_t at = b.size();
        // Eleven when the 4-byte added-size field follows the 7 fixed bytes.
        const size_t fields = blk.addedSize != 0 ? 11 : 7;
        b.resize(at + std::max<size_t>(blk.headerSize, fields) + blk.addedSize, 0x11);
        b[at + 2] = blk.type;
        PutLe16(b, at + 3, blk.addedSize != 0 ? 0x8000 : 0);
        PutLe16(b, at + 5, blk.headerSize);
        if (blk.addedSize != 0) PutLe32(b, at + 7, blk.addedSize);
    }
    return b;
}

TEST(RARAnalyser, WalksBlocksToTheEndOfArchive) {
    // The blocks run up to a 0x7B block, which the cases below call the end block; the walk must
    // step over every header and its added data to close exactly on the file's last byte.
    const auto file =
        MakeRar({{0x74, 40, 1000}, {0x74, 45, 3}, {0x7A, 30, 20}, {0x74, 33, 77}, {0x7B, 7, 0}});
    Placed p(file);
    TRARStreamAnalyser rar;
    ASSERT_TRUE(p.identify(rar));
    EXPECT_EQ(p.r.mime, "archive/rar");
    ExpectClosed(p, static_cast<int64_t>(file.size()) - 1);
}

TEST(RARAnalyser, WalksThatCannotCloseLeaveTheEndOpen) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int64_t maxStreamSize;
    };
    // The 400 blocks of 20 header bytes span 8000 bytes, beyond the 4096-byte maxStreamSize of the
    // last case, so the 0x7B block behind them is out of the walk's reach.
    std::vector<RarBlock> many;
    for (int i = 0; i < 400; ++i) many.push_back({0x74, 20, 0});
    many.push_back({0x7B, 7, 0});
    // Every case is still identified from its head, but the walk never reaches a closing block, so
    // the end stays open.
    const Case cases[] = {
        {"cut before the end block", MakeRar({{0x74, 40, 1000}, {0x74, 40, 10}}), 2147483647},
        {"block of header and added size 0", MakeRar({{0x74, 40, 100}, {0x74, 0, 0}, {0x7B, 7, 0}}),
         2147483647},
        {"block of header size below 7", MakeRar({{0x74, 3, 0}, {0x7B, 7, 0}}), 2147483647},
        {"main header of size 0", MakeRar({{0x7B, 7, 0}}, 0), 2147483647},
        {"more blocks than maxStreamSize bytes", MakeRar(many), 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Placed p(c.file);
        TRARStreamAnalyser rar;
        // Set before identify so the limit governs this walk.
        rar.maxStreamSize = c.maxStreamSize;
        ASSERT_TRUE(p.identify(rar));
        ExpectOpen(p);
    }
}

// ---- gzip
// ---------------------------------------------------------------------------------------------------

TEST(GZAnalyser, HeaderChecks) {
    // One byte of a real gzip file is overwritten per case: offset 3 holds the flags and offset 9
    // the operating system; 11 and 255 are accepted, while 17 and a flag of 0x20 are refused.
    const auto real = ReadCarvingFixture("archives/list.txt.gz");
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        bool identified;
    };
    const Case cases[] = {
        {"flags 0x20", 3, 0x20, false},
        {"operating system 11", 9, 11, true},
        {"operating system 17", 9, 17, false},
        {"operating system 255", 9, 255, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = real;
        file[c.at] = c.value;
        Placed p(file);
        TGZStreamAnalyser gz;
        EXPECT_EQ(p.identify(gz), c.identified);
        // An identified gzip stream always reports an open end, whatever the changed byte was.
        if (c.identified) ExpectOpen(p);
    }
}

// A name field that never ends is passed over at most maxStreamSize bytes.
TEST(GZAnalyser, EndlessNameIsSkippedBoundedly) {
    // 4 MiB of 'n' behind a 10-byte header whose flag byte 0x08 announces a name, so the name has
    // no terminating zero anywhere in the image.
    std::vector<uint8_t> bytes(4 * 1024 * 1024, 'n');
    PutBytes(bytes, 0, "\x1F\x8B\x08\x08\0\0\0\0\x02\x03"sv);
    AnalyserDisk disk(bytes);
    TGZStreamAnalyser gz;
    gz.maxStreamSize = 16384;
    TAnalyseResult r;
    ASSERT_TRUE(disk.identify(gz, 0, r));
    EXPECT_EQ(r.stopIsMinimum, 1);
    // Fewer than 200 block reads shows the search for the name's end stops near maxStreamSize
    // instead of reading the whole image.
    EXPECT_LT(disk.disk.calls().blocksRead, 200);
}

// ---- LHA
// ----------------------------------------------------------------------------------------------------

// A level-0 member: header size byte, checksum, method, sizes, time, attribute, level 0, name, CRC.
std::vector<uint8_t> LhaLevel0(std::string_view name, uint32_t dataSize) {
    // A member takes 2 + header size + dataSize bytes, where the header-size byte counts 20 fixed
    // bytes plus the name and its 2-byte CRC; the checksum at byte 1 and the CRC stay 0x33 filler.
    // Example: name "a.txt" with 10 data bytes gives header size 27 and a 39-byte member.
    std::vector<uint8_t> b(22 + name.size() + 2 + dataSize, 0x33);
    b[0] = static_cast<uint8_t>(20 + name.size() + 2);
    PutBytes(b, 2, "-lh0-"sv);
    // Packed and original size are both dataSize, at offsets 7 and 11.
    PutLe32(b, 7, dataSize);
    PutLe32(b, 11, dataSize);
    b[19] = 0x20;
    b[20] = 0;
    b[21] = static_cast<uint8_t>(name.size());
    PutBytes(b, 22, name);
    return b;
}

TEST(LHAAnalyser, FollowsTheHeaderLevel) {
    // Header size 22 in the first byte and a checksum of 0x5A in the second: a level-0 member of 2 + 22 +
    // 1000 bytes, then the end mark.
    auto file = LhaLevel0("", 1000);
    ASSERT_EQ(file[0], 22);
    file[1] = 0x5A;
    // A single zero byte behind the member serves as the end mark.
    file.push_back(0);
    Placed p(file);
    TLHAStreamAnalyser lha;
    ASSERT_TRUE(p.identify(lha));
    ExpectClosed(p, 2 + 22 + 1000);  // the end mark is the last byte

    // The real level-2 archive cut just before its third member: the walk stops behind the second.
    const auto level2 = ReadCarvingFixture("archives/level2.lzh");
    // Keeps bytes 0 through 298 of the fixture.
    Placed cut(std::vector<uint8_t>(level2.begin(), level2.begin() + 299));
    ASSERT_TRUE(cut.identify(lha));
    ExpectClosed(cut, 298);
}

TEST(LHAAnalyser, CorruptMembersEndTheWalk) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int64_t lastByte;  // -1: open end
        int64_t maxStreamSize = 2147483647;
    };
    // Level byte 7 at offset 20 is no known level, so the first member is refused and the end
    // stays open.
    auto unknownLevel = LhaLevel0("a.txt", 10);
    unknownLevel[20] = 7;
    auto tinyHeader = LhaLevel0("a.txt", 10);
    // A header size of 5 is below the 20 fixed bytes.
    tinyHeader[0] = 5;
    auto secondBad = LhaLevel0("a.txt", 10);
    auto bad = LhaLevel0("b.txt", 10);
    // The second member claims level 2 with a 16-bit header size of 5 in its first two bytes; the
    // walk closes behind the 39-byte first member, so the last byte is 38.
    bad[20] = 2;
    PutLe16(bad, 0, 5);  // level 2 with a header size of 5
    secondBad.insert(secondBad.end(), bad.begin(), bad.end());
    std::vector<uint8_t> many;
    // Each "x" member is 2 + 23 + 0 = 25 bytes, so 40 members end exactly at 1000 bytes; the
    // expected last byte 25 * 41 - 1 = 1024 shows the walk closes at the first member boundary
    // past the 1000-byte maxStreamSize, far before the end mark behind all 300.
    for (int i = 0; i < 300; ++i) {
        const auto m = LhaLevel0("x", 0);
        many.insert(many.end(), m.begin(), m.end());
    }
    many.push_back(0);
    const Case cases[] = {
        {"unknown header level", unknownLevel, -1},
        {"header size below the fixed part", tinyHeader, -1},
        {"second member of header size 5", secondBad, 22 + 5 + 2 + 10 - 1},
        {"more members than maxStreamSize bytes", many, 25 * 41 - 1, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Placed p(c.file);
        TLHAStreamAnalyser lha;
        lha.maxStreamSize = c.maxStreamSize;
        ASSERT_TRUE(p.identify(lha));
        if (c.lastByte < 0)
            ExpectOpen(p);
        else
            ExpectClosed(p, c.lastByte);
    }
}

// ---- ar
// -----------------------------------------------------------------------------------------------------

// The second member's size field of plain.ar (header at 72) replaced: the walk ends before that member,
// closed behind the first one (3 bytes of data padded to 4: last byte 71).
TEST(ARAnalyser, BadMemberSizesEndTheWalkAtThePreviousMember) {
    const auto real = ReadCarvingFixture("archives/plain.ar");
    for (std::string_view size : {"12x       "sv, "-72       "sv, "-1        "sv, "          "sv,
                                  "99999999999999999999"sv.substr(0, 10)}) {
        SCOPED_TRACE(std::string(size));
        auto file = real;
        // Offset 48 of an ar member header holds its 10-byte decimal size; each value here is
        // non-numeric, negative, blank or too large.
        PutBytes(file, 72 + 48, size);
        Placed p(file);
        TARStreamAnalyser ar;
        ASSERT_TRUE(p.identify(ar));
        EXPECT_EQ(p.r.mime, "application/x-ar");
        ExpectClosed(p, 71);
        // Only the first member is counted.
        EXPECT_EQ(ar.memberCount(), 1);
    }
    // No member at all: open end.
    Placed empty(Bytes("!<arch>\n"sv));
    TARStreamAnalyser ar;
    ASSERT_TRUE(empty.identify(ar));
    ExpectOpen(empty);
}

// ---- RPM
// ----------------------------------------------------------------------------------------------------

TEST(RPMAnalyser, LeadAndSignatureChecks) {
    const auto real = ReadCarvingFixture("archives/trip-notes-1.0-1.noarch.rpm");
    {
        auto file = real;
        // Byte 4 of the lead holds the major version; 11 is refused outright.
        file[4] = 11;  // major version
        Placed p(file);
        TRPMStreamAnalyser rpm;
        EXPECT_FALSE(p.identify(rpm));
    }
    {
        auto file = real;
        // The signature header follows the 96-byte lead; its big-endian entry count at bytes 8 to
        // 11 becomes 100001, after which the package is still identified but its end is left open.
        file[96 + 8] = 0x00, file[96 + 9] = 0x01, file[96 + 10] = 0x86,
                  file[96 + 11] = 0xA1;  // 100001 entries
        Placed p(file);
        TRPMStreamAnalyser rpm;
        ASSERT_TRUE(p.identify(rpm));
        ExpectOpen(p);
    }
}

}  // namespace
