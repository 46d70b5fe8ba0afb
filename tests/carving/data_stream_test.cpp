/*
 * Tests the scan's stream stack over an in-memory disk: a memory disk of 512-byte blocks feeds a
 * cache of 1024-byte lines, a disk data stream reads through that cache, and a comfort stream on
 * top adds typed reads, matching, a position stack and pattern search. Each test builds its own
 * Streams from a zero image or from one made by Image, moves with Seek, and checks the returned
 * data, the position afterwards and, under a ScopedTestLogger, the error texts logged. The cases
 * cover refusals at the stream end, bounded reads and searches, and failed device reads surfacing
 * as zeros that the cache marks unreadable.
 */
#include "carving/data_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "carving/disk_data_stream.h"
#include "carving/stream_analyser.h"
#include "disk/cached_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

using namespace std::string_view_literals;

namespace {

// The scan's stream stack over a memory disk of 512-byte blocks, read through a cache of 1024-byte lines so
// that reads cross lines (and findString's 1024-byte pieces do not line up with them).
class Streams {
public:
    // Members are built in declaration order, so disk, cache, diskStream and stream each exist
    // before the next one takes its address; the cache holds 8 * 1024 bytes in lines of 1024. The
    // open result is checked with EXPECT, so a failure is reported without aborting the
    // constructor.
    explicit Streams(std::vector<uint8_t> bytes)
        : disk(std::move(bytes), 512), cache(&disk, 8 * 1024, 1024), diskStream(&cache), stream(&diskStream) {
        EXPECT_TRUE(stream.open(false));
    }
    // Delegates with the bytes of a fresh TMemoryDisk of `blocks` 512-byte blocks, so 4 blocks
    // give a 2048-byte stream.
    explicit Streams(int64_t blocks) : Streams(TMemoryDisk(blocks, 512).bytes()) {}
    // The destructor body runs before any member is destroyed, so the outer stream is closed while
    // the layers beneath it still exist.
    ~Streams() { stream.close(); }

    int64_t pos() { return stream.Position(); }

    // Declaration order matters: each later member is given a pointer to the one before it, so
    // reordering these would hand unbuilt objects to the constructors.
    TMemoryDisk disk;
    TCachedDisk cache;
    TDiskDataStream diskStream;
    TComfortDataStream stream;
};

// A disk of `blocks` zero blocks with the given bytes at the given offsets.
std::vector<uint8_t> Image(int64_t blocks, std::initializer_list<std::pair<int64_t, std::string_view>> pieces) {
    std::vector<uint8_t> b(static_cast<size_t>(blocks * 512), 0);
    // Pieces are copied without bounds checks, so each offset plus its length must stay within
    // blocks * 512 bytes.
    for (auto& [ofs, bytes] : pieces) std::memcpy(b.data() + ofs, bytes.data(), bytes.size());
    return b;
}

TEST(DataStream, GuardedReadLimits) {
    ScopedTestLogger log(LL_ERROR);
    Streams s(400);  // 204800 bytes
    // One byte larger than the largest request, so the refused 100001-byte read below has room in
    // the buffer.
    std::vector<uint8_t> buf(100001);
    EXPECT_EQ(s.stream.Read(buf.data(), 100000), 100000);
    EXPECT_EQ(0, std::memcmp(buf.data(), s.disk.bytes().data(), 100000));
    EXPECT_EQ(s.pos(), 100000);
    EXPECT_TRUE(log.texts().empty());

    // A request of 100001 is refused even though 104800 bytes remain, so the guard limits the
    // request size rather than the bytes left. Zero and negative counts also return 0, the
    // position stays at 100000, and one error line is logged per refusal.
    EXPECT_EQ(s.stream.Read(buf.data(), 100001), 0);
    EXPECT_EQ(s.stream.Read(buf.data(), 0), 0);
    EXPECT_EQ(s.stream.Read(buf.data(), -1), 0);
    EXPECT_EQ(s.pos(), 100000);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "TDataStream.Read error: parameter mismatch (cnt=100001)",
                               "TDataStream.Read error reading: count is negative or zero!",
                               "TDataStream.Read error: parameter mismatch (cnt=-1)",
                           }));
}

TEST(DataStream, ReadsAndGetsAtTheDiskEnd) {
    ScopedTestLogger log(LL_ERROR);
    Streams s(4);
    const int64_t size = 2048;
    ASSERT_EQ(s.stream.Size(), size);
    uint8_t buf[10];
    ASSERT_EQ(s.stream.Seek(size - 4, soFromBeginning), size - 4);
    // With only 4 bytes left, getData(10) returns null and does not move. Read, by contrast,
    // delivers the 4 bytes it can and stops at 2048, after which readByte yields 0 without moving.
    EXPECT_EQ(s.stream.getData(10), nullptr);
    EXPECT_EQ(s.pos(), size - 4);
    EXPECT_EQ(s.stream.Read(buf, 10), 4);
    EXPECT_EQ(0, std::memcmp(buf, s.disk.bytes().data() + size - 4, 4));
    EXPECT_EQ(s.pos(), size);
    EXPECT_EQ(s.stream.readByte(), 0);
    EXPECT_EQ(s.pos(), size);
    EXPECT_TRUE(log.contains("TDiskDataStream.getData error: cannot read after file end"));
    EXPECT_TRUE(log.contains("TDataStream.Read error: cannot read after stream end"));
}

TEST(DataStream, GetDataAcrossCacheLines) {
    Streams s(8);
    ASSERT_EQ(s.stream.Seek(1000, soFromBeginning), 1000);
    // 1000 + 600 = 1600 crosses the line boundary at 1024, so getData must return 600 contiguous
    // bytes and advance by the full count.
    const uint8_t* p = s.stream.getData(600);  // spans the lines 0 and 1
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(0, std::memcmp(p, s.disk.bytes().data() + 1000, 600));
    EXPECT_EQ(s.pos(), 1600);
    p = s.stream.getData(100);  // inside line 1
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(0, std::memcmp(p, s.disk.bytes().data() + 1600, 100));
}

// Every case starts from 100. Targets from 0 to the size 2048 inclusive are accepted: 100 + 1948 =
// 2048 passes and 1949 does not. soFromEnd offsets count backwards, so 48 lands at 2000. Origin 7
// is unknown and refused, and INT64_MAX from current or INT64_MIN from end must be refused rather
// than wrap into a valid position.
TEST(DataStream, SeekBounds) {
    Streams s(4);
    struct Case {
        int64_t offset;
        int origin;
        int64_t expected;  // -1: refused, position stays at 100
    } cases[] = {
        {2048, soFromBeginning, 2048}, {2049, soFromBeginning, -1}, {-1, soFromBeginning, -1},
        {0, soFromBeginning, 0},       {50, soFromCurrent, 150},    {-101, soFromCurrent, -1},
        {1948, soFromCurrent, 2048},   {1949, soFromCurrent, -1},   {0, soFromEnd, 2048},
        {48, soFromEnd, 2000},         {2049, soFromEnd, -1},       {-1, soFromEnd, -1},
        {0, 7, -1},                    {INT64_MAX, soFromCurrent, -1}, {INT64_MIN, soFromEnd, -1},
    };
    for (auto& c : cases) {
        ASSERT_EQ(s.stream.Seek(100, soFromBeginning), 100);
        EXPECT_EQ(s.stream.Seek(c.offset, c.origin), c.expected) << c.offset << " / " << c.origin;
        EXPECT_EQ(s.pos(), c.expected == -1 ? 100 : c.expected);
    }
}

// A device that fails every read: no request is given up for its unreadable blocks, so the stream delivers them as
// zeros and moves on, and the cache knows those bytes as unreadable (no reader takes them for the medium's).
TEST(DataStream, FailedDiskReadGivesZerosThatTheCacheKnowsAsUnreadable) {
    ScopedTestLogger log(LL_NONE);
    // Runs once through Read and once through getData, so both paths must treat the failed blocks
    // alike.
    for (int useGet = 0; useGet < 2; ++useGet) {
        Streams s(Image(8, {{1024, "ABCDEFGHIJKLMNOP"sv}}));
        // Every read this test can issue fails. invalidate empties the cache, so the bytes at 1024
        // must come from the failing disk rather than from a line already held.
        s.disk.failNextReads(1000);
        s.cache.invalidate();
        ASSERT_EQ(s.stream.Seek(1024, soFromBeginning), 1024);
        // Prefilled with 0xEE, so zeros in the result can only have been written by the stream.
        std::vector<uint8_t> got(16, 0xEE);
        if (useGet) {
            const auto* p = static_cast<const uint8_t*>(s.stream.getData(16));
            ASSERT_NE(p, nullptr);
            got.assign(p, p + 16);
        } else {
            EXPECT_EQ(s.stream.Read(got.data(), 16), 16);
        }
        EXPECT_EQ(got, std::vector<uint8_t>(16, 0)) << useGet;
        // The position still advances by the 16 requested bytes, to 1040, despite the failure.
        EXPECT_EQ(s.pos(), 1040) << useGet;
        EXPECT_TRUE(s.cache.holdsUnreadable(1024, 16)) << useGet;
        // Offset 0 was not read after the invalidation, so no line covers it and nothing there is
        // reported unreadable.
        EXPECT_FALSE(s.cache.holdsUnreadable(0, 16)) << "a line not held" << useGet;
    }
}

TEST(ComfortDataStream, TypedReadsInBothByteOrders) {
    Streams s(Image(2, {{0, "\x01\x02\x03\x04\x05\x06\x07\x08"sv}, {16, "\x01\x00\x00\x00\x02\x00\x00\x00"sv},
                        {32, "\x7F\x01\x02\x03\xAA\xBB\xCC\xDD"sv}}));
    auto& st = s.stream;
    // readSized assembles 1, 2, 4 or 8 bytes in the chosen order: from 01 02 at offset 0, size 2
    // gives 0x0201 little-endian and 0x0102 big-endian. Size 3 returns 0 and leaves the position
    // where it was.
    struct Case {
        int64_t at;
        bool little;
        int size;  // readSized
        uint64_t expected;
    } cases[] = {
        {0, true, 1, 0x01},
        {0, true, 2, 0x0201},
        {0, false, 2, 0x0102},
        {0, true, 4, 0x04030201},
        {0, false, 4, 0x01020304},
        {0, true, 8, 0x0807060504030201ULL},
        {0, false, 8, 0x0102030405060708ULL},
        {16, true, 8, 0x0000000200000001ULL},
        {0, true, 3, 0},
    };
    for (auto& c : cases) {
        st.Seek(c.at, soFromBeginning);
        st.setLittleEndian(c.little);
        EXPECT_EQ(st.readSized(c.size), c.expected) << c.at << " size " << c.size << " le " << c.little;
        EXPECT_EQ(s.pos(), c.at + (c.size == 3 ? 0 : c.size));
    }
    st.setLittleEndian(true);
    EXPECT_TRUE(st.isLittleEndian());

    // readValueField consumes 4 bytes for sizes 1, 2 and 4 but returns only the first `size` of
    // them, in the set order: from 7F 01 02 03, size 2 gives 0x017F little-endian and 0x7F01
    // big-endian, and size 1 gives 0x7F either way. Size 3 returns 0 without advancing.
    struct FieldCase {
        bool little;
        int size;
        uint32_t expected;
        int64_t advance;
    } fields[] = {
        {true, 1, 0x7F, 4},        {false, 1, 0x7F, 4},       {true, 2, 0x017F, 4}, {false, 2, 0x7F01, 4},
        {true, 4, 0x0302017F, 4},  {false, 4, 0x7F010203, 4}, {true, 3, 0, 0},
    };
    for (auto& f : fields) {
        st.Seek(32, soFromBeginning);
        st.setLittleEndian(f.little);
        EXPECT_EQ(st.readValueField(f.size), f.expected) << f.size << " le " << f.little;
        EXPECT_EQ(s.pos(), 32 + f.advance);
    }
    st.setLittleEndian(true);
}

TEST(ComfortDataStream, StringsAndMatching) {
    ScopedTestLogger log(LL_ERROR);
    Streams s(Image(2, {{0, "RIFF\x10\x00\x00\x00WAVE"sv}, {1020, "tail"sv}}));
    auto& st = s.stream;
    // An empty string matches without reading, so the position stays at 0.
    EXPECT_TRUE(st.matchString(""));
    EXPECT_EQ(s.pos(), 0);
    EXPECT_TRUE(st.matchString("RIFF"));
    EXPECT_EQ(s.pos(), 4);
    st.Seek(8, soFromBeginning);
    // 'WAXE' first differs from 'WAVE' at its third byte, offset 10, so the failed match still
    // consumes offsets 8 to 10.
    EXPECT_FALSE(st.matchString("WAXE"));
    EXPECT_EQ(s.pos(), 11);  // up to and including the differing byte
    st.Seek(4, soFromBeginning);
    const uint8_t size[] = {0x10, 0x00, 0x00, 0x00};
    // The four bytes after RIFF compared as raw bytes; an empty span matches, just as an empty
    // string does.
    EXPECT_TRUE(st.matchBytes(size));
    EXPECT_TRUE(st.matchBytes({}));

    st.Seek(8, soFromBeginning);
    EXPECT_EQ(st.readString(4), "WAVE");
    st.Seek(1020, soFromBeginning);
    EXPECT_EQ(st.readString(4), "tail");
    st.Seek(1020, soFromBeginning);
    EXPECT_EQ(st.readString(8), "");  // only 4 bytes remain
    st.Seek(0, soFromBeginning);
    EXPECT_EQ(st.readString(0x7FFFFFFF), "");  // refused before anything is allocated
    EXPECT_EQ(s.pos(), 0);
    // The refusal is logged by the Read count guard, with the requested length as cnt.
    EXPECT_TRUE(log.contains("TDataStream.Read error: parameter mismatch (cnt=2147483647)"));
}

TEST(ComfortDataStream, PositionStackRestoresInReverseOrder) {
    ScopedTestLogger log(LL_DEBUG);
    Streams s(4);
    auto& st = s.stream;
    st.Seek(10, soFromBeginning);
    // push returns the index of the slot it fills, 0 and then 1, and each pop returns to the most
    // recently saved position.
    EXPECT_EQ(st.push(), 0);
    st.Seek(500, soFromBeginning);
    EXPECT_EQ(st.push(), 1);
    st.Seek(1500, soFromBeginning);
    st.pop();
    EXPECT_EQ(s.pos(), 500);
    st.pop();
    EXPECT_EQ(s.pos(), 10);
    EXPECT_EQ(st.stackDepth(), 0u);
    // Cleared so that only the messages of the steps below are compared.
    log.sink().clear();
    st.Seek(77, soFromBeginning);
    // Popping an empty stack logs an error and leaves the position at 77.
    st.pop();
    EXPECT_EQ(s.pos(), 77);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{">>>>> ERROR: stack is empty!\\n"}));
    log.sink().clear();
    // At LL_DEBUG, a push and its pop log the saved position, then the restored top, then the pop
    // itself.
    st.push();
    st.pop();
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"push: 77\\n", "top: 77", "pop"}));
}

TEST(ComfortDataStream, FindString) {
    // Pieces of 1024 bytes start at the search start; the cache lines are 1024 bytes as well but the
    // searches below start off the line boundaries.
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, std::string_view>> pieces;
        int64_t from;
        std::string_view pattern;
        int64_t maxDistance;
        int64_t found;  // -1: not found
    } cases[] = {
        {"end marker after a repeated first byte", {{100, "\xFF\xFF\xD9"sv}}, 0, "\xFF\xD9"sv, 4096, 101},
        {"central directory after a P", {{200, "PPK\x01\x02"sv}}, 0, "PK\x01\x02"sv, 4096, 201},
        {"partial match that restarts inside itself", {{300, "ABABABAC"sv}}, 0, "ABABAC", 4096, 302},
        {"pattern at the start position", {{10, "OggS"sv}}, 10, "OggS", 4096, 10},
        {"across a piece boundary", {{5 + 1023, "\xFF\xD9"sv}}, 5, "\xFF\xD9"sv, 4096, 1028},
        {"long pattern across a piece boundary", {{7 + 1000, std::string_view("0123456789abcdefghijklmnopqrstuvwxyz")}},
         7, "0123456789abcdefghijklmnopqrstuvwxyz", 4096, 1007},
        {"restart across a piece boundary", {{3 + 1022, "\xFF\xFF\xD9"sv}}, 3, "\xFF\xD9"sv, 4096, 1026},
        {"occurrence ending at the limit", {{0 + 98, "XY"sv}}, 0, "XY", 100, 98},
        {"occurrence crossing the limit", {{0 + 99, "XY"sv}}, 0, "XY", 100, -1},
        {"limit of zero", {{0, "XY"sv}}, 0, "XY", 0, -1},
        {"no occurrence before the disk end", {}, 0, "XY", 1 << 20, -1},
        {"empty pattern", {{0, "XY"sv}}, 0, "", 4096, -1},
    };
    // Each case uses a fresh 8-block image of 4096 bytes. The boundary cases place the pattern's
    // first byte at from + 1023, the last byte of the first piece, so a partial match must carry
    // into the next piece: 5 + 1023 gives 1028.
    for (auto& c : cases) {
        std::vector<uint8_t> image(8 * 512, 0);
        for (auto& [ofs, bytes] : c.pieces) std::memcpy(image.data() + ofs, bytes.data(), bytes.size());
        ScopedTestLogger log(LL_ERROR);
        Streams s(image);
        s.stream.Seek(c.from, soFromBeginning);
        // A match counts only if all its bytes lie within maxDistance bytes of the start: XY at 98
        // ends at byte 99 and is found with limit 100, while XY at 99 reaches byte 100 and is not
        // found. An empty pattern finds nothing.
        EXPECT_EQ(s.stream.findString(c.pattern, c.maxDistance), c.found >= 0) << c.what;
        if (c.found >= 0) {
            // On success the stream stands at the occurrence's first byte, for example 101 for FF
            // D9 inside FF FF D9 at 100, so a failed partial match on the first FF must not skip
            // the second.
            EXPECT_EQ(s.pos(), c.found) << c.what;
        }
    }
}

TEST(ComfortDataStream, FindStringRefusesLongPatternsAndStopsAtItsLimit) {
    Streams s(16);
    std::string big(1025, 'x');
    // A 1025-byte pattern, one byte longer than a piece, is refused before any read, so the
    // position stays at 0.
    EXPECT_FALSE(s.stream.findString(big, 1 << 20));
    EXPECT_EQ(s.pos(), 0);
    // A failed search ends where its last read ended: at most maxDistance bytes from the start.
    std::vector<uint8_t> zeros(16 * 512, 0);
    Streams z(zeros);
    z.stream.Seek(100, soFromBeginning);
    EXPECT_FALSE(z.stream.findString("\x01", 3000));
    // 100 + 3000 = 3100: the failed search stops exactly at its limit.
    EXPECT_EQ(z.pos(), 3100);
    z.disk.resetCounters();
    ScopedTestLogger log(LL_ERROR);
    // With no practical limit, the search runs to the disk end at 16 * 512 = 8192 and logs the
    // attempt to read past it.
    EXPECT_FALSE(z.stream.findString("\x01", INT64_MAX));
    EXPECT_EQ(z.pos(), 16 * 512);
    EXPECT_TRUE(log.contains("TDataStream.Read error: cannot read after stream end"));
}

// A minimal analyser that identifies nothing and overrides nothing else, so findEnd below is the
// base class's.
class TBare : public TStreamAnalyser {
public:
    TBare() : TStreamAnalyser("TBare") {}
    bool identify(TComfortDataStream&, TAnalyseResult&) override { return false; }
};

TEST(StreamAnalyser, BaseFindEndChangesNothing) {
    Streams s(2);
    TBare bare;
    TAnalyseResult r;
    r.mime = "x/y";
    r.start = 10;
    r.stop = 20;
    r.stopIsMinimum = 1;
    // The base findEnd returns true and leaves every field of the result as it was set.
    EXPECT_TRUE(bare.findEnd(s.stream, r));
    EXPECT_EQ(r.mime, "x/y");
    EXPECT_EQ(r.start, 10);
    EXPECT_EQ(r.stop, 20);
    EXPECT_EQ(r.stopIsMinimum, 1);
}

}  // namespace
