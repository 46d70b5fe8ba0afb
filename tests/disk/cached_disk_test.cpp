#include "disk/cached_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/read_cancel.h"
#include "foundation/data_block.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

using Reads = std::vector<TMemoryDisk::DeviceRead>;
using Lines = std::vector<int64_t>;

// A patterned, opened inner disk with a cache of `lines` lines of 8 blocks of 512 bytes in front.
struct Cached {
    explicit Cached(uint32_t lines, int64_t blocks = 64) : inner(blocks), cache(&inner, lines * 4096, 4096) {
        EXPECT_TRUE(cache.open(false));
        inner.resetCounters();
    }
    std::vector<uint8_t> blockBytes(int64_t block) {
        std::vector<uint8_t> buf(512);
        EXPECT_TRUE(cache.readBlocks(1, buf.data(), block));
        return buf;
    }
    TMemoryDisk inner;
    TCachedDisk cache;
};

TEST(CachedDisk, LineGeometryFromTheSizes) {
    ScopedTestLogger log(LL_INFO);
    TMemoryDisk inner(64);
    TCachedDisk cache(&inner, 40960, 4096);
    EXPECT_EQ(cache.getBlocksPerRead(), 8u);
    EXPECT_EQ(cache.getCacheLines(), 10u);
    EXPECT_TRUE(log.contains("TCachedDisk > created - cacheSize=40960, readAheadSize=4096 => cacheLines=10, "
                             "blocksPerRead=8"));
    TCachedDisk small(&inner, 40960, 100);
    EXPECT_EQ(small.getBlocksPerRead(), 1u);
    TCachedDisk tiny(&inner, 100, 4096);  // less than one line still gives one
    EXPECT_EQ(tiny.getCacheLines(), 1u);
    EXPECT_EQ(cache.getBlockCount(), 64);
    EXPECT_EQ(cache.getID(), inner.getID());
}

TEST(CachedDisk, HitsServeFromTheLineAndRefreshItsPlace) {
    Cached c(10);
    EXPECT_EQ(c.blockBytes(7), c.inner.expectedBlock(7));
    EXPECT_EQ(c.blockBytes(8), c.inner.expectedBlock(8));
    EXPECT_EQ(c.inner.readLog(), (Reads{{0, 8, true}, {8, 8, true}}));
    EXPECT_EQ(c.cache.getLruList(), (Lines{0, 1}));
    EXPECT_EQ(c.blockBytes(3), c.inner.expectedBlock(3));
    EXPECT_EQ(c.inner.readLog().size(), 2u);
    EXPECT_EQ(c.cache.getLruList(), (Lines{1, 0}));

    // Requests across lines and byte reads come from the same lines.
    std::vector<uint8_t> buf(10 * 512);
    ASSERT_TRUE(c.cache.readBlocks(10, buf.data(), 6));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + i * 512, buf.begin() + (i + 1) * 512),
                  c.inner.expectedBlock(6 + i));
    std::vector<uint8_t> bytes(1000);
    ASSERT_TRUE(c.cache.read(1000, bytes.data(), 3500));
    EXPECT_EQ(bytes, TMemoryDisk::Pattern(3500, 1000));
    EXPECT_EQ(c.inner.readLog().size(), 2u);
}

TEST(CachedDisk, LeastRecentlyUsedLineIsReplacedUnlessItIsLocked) {
    {
        Cached c(2);
        c.blockBytes(0);
        c.blockBytes(8);
        c.blockBytes(16);
        EXPECT_EQ(c.cache.getLruList(), (Lines{1, 2}));
        c.inner.resetCounters();
        EXPECT_EQ(c.blockBytes(0), c.inner.expectedBlock(0));
        EXPECT_EQ(c.inner.readLog(), (Reads{{0, 8, true}}));
    }
    {
        Cached c(2);
        TDataBlock view;
        ASSERT_TRUE(c.cache.getOfsData(100, view, 100));  // a view into line 0, which is now locked
        c.blockBytes(8);
        c.blockBytes(8);  // line 1 is the most recently used ...
        c.blockBytes(16);  // ... and still replaced: line 0 is locked
        EXPECT_EQ(c.cache.getLruList(), (Lines{0, 2}));
        EXPECT_EQ(c.cache.getLockedLine(), 0);
        EXPECT_FALSE(view.owned());
        EXPECT_EQ(0, std::memcmp(view.memory(), TMemoryDisk::Pattern(100, 100).data(), 100));
    }
}

// A line the scan has passed is replaced before the least recently used one, even while a view of it locked it;
// the other lines stay, and a line not held is left alone.
TEST(CachedDisk, APassedLineIsReplacedFirst) {
    Cached c(3);
    c.blockBytes(0);
    c.blockBytes(8);
    TDataBlock view;
    ASSERT_TRUE(c.cache.getOfsData(512, view, 16 * 512));  // line 2, locked by the view
    EXPECT_EQ(c.cache.getLruList(), (Lines{0, 1, 2}));
    c.cache.setPassed(16 * 512 + 100);
    c.cache.setPassed(40 * 512);  // not held
    EXPECT_EQ(c.cache.getLruList(), (Lines{2, 0, 1}));
    EXPECT_EQ(c.cache.getLockedLine(), -1);
    c.blockBytes(24);
    EXPECT_EQ(c.cache.getLruList(), (Lines{0, 1, 3}));
    c.inner.resetCounters();
    EXPECT_EQ(c.blockBytes(0), c.inner.expectedBlock(0));
    EXPECT_EQ(c.blockBytes(8), c.inner.expectedBlock(8));
    EXPECT_EQ(c.blockBytes(24), c.inner.expectedBlock(24));
    EXPECT_TRUE(c.inner.readLog().empty());
}

TEST(CachedDisk, LastLineIsLimitedByTheDiskSize) {
    ScopedTestLogger log(LL_WARNING);
    Cached c(4, 20);
    EXPECT_EQ(c.blockBytes(19), c.inner.expectedBlock(19));
    EXPECT_EQ(c.inner.readLog(), (Reads{{16, 4, true}}));
    EXPECT_TRUE(log.contains("TCachedDisk > limiting cache reading by disk size"));
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(c.cache.readBlocks(1, buf.data(), 20));
    EXPECT_FALSE(c.cache.readBlocks(1, buf.data(), -1));
    EXPECT_EQ(c.cache.dunno2(20), nullptr);
    EXPECT_EQ(c.cache.dunno2(-1), nullptr);
    EXPECT_EQ(c.inner.readLog().size(), 1u);
}

TEST(CachedDisk, GetOfsDataViewsInsideALineAndCopiesAcrossLines) {
    ScopedTestLogger log(LL_ERROR);
    Cached c(4);
    TDataBlock block;
    ASSERT_TRUE(c.cache.getOfsData(100, block, 4000));  // 4000..4099 spans lines 0 and 1
    EXPECT_TRUE(block.owned());
    EXPECT_EQ(block.getSize(), 100);
    EXPECT_EQ(0, std::memcmp(block.memory(), TMemoryDisk::Pattern(4000, 100).data(), 100));
    EXPECT_EQ(c.cache.getLockedLine(), -1);

    ASSERT_TRUE(c.cache.getOfsData(100, block, 100));
    EXPECT_FALSE(block.owned());
    EXPECT_EQ(block.memory(), c.cache.dunno2(0) + 100);
    EXPECT_EQ(0, std::memcmp(block.memory(), TMemoryDisk::Pattern(100, 100).data(), 100));
    EXPECT_EQ(c.cache.getLockedLine(), 0);

    // A request that ends exactly at a line's end is still a view.
    ASSERT_TRUE(c.cache.getOfsData(96, block, 4000));
    EXPECT_FALSE(block.owned());

    EXPECT_FALSE(c.cache.getOfsData(8388609, block, 0));
    EXPECT_FALSE(c.cache.getOfsData(10, block, -5));
    EXPECT_FALSE(c.cache.getOfsData(10, block, 64 * 512 - 9));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "TCachedDisk > getOfsData: incorrect parameters (ofs=0, cnt=8388609)",
                               "TCachedDisk > getOfsData: incorrect parameters (ofs=-5, cnt=10)",
                               "TCachedDisk > getOfsData: incorrect parameters (ofs=32759, cnt=10)",
                           }));
}

// A scan asks for a 600-byte view at every block: the line used last serves most of them. Every view holds the
// disk's bytes, is a view inside a line and a copy across lines, and ends inside the disk as it is now.
TEST(CachedDisk, ScanOfViewsAcrossTheDiskAndItsEnd) {
    Cached c(2, 20);  // lines of 8 blocks: 0-7, 8-15 and the short line 16-19
    TDataBlock block;
    for (int64_t ofs = 0; ofs + 600 <= 20 * 512; ofs += 512) {
        ASSERT_TRUE(c.cache.getOfsData(600, block, ofs)) << ofs;
        EXPECT_EQ(0, std::memcmp(block.memory(), TMemoryDisk::Pattern(ofs, 600).data(), 600)) << ofs;
        const bool acrossLines = ofs % 4096 + 600 > 4096;
        EXPECT_EQ(block.owned(), acrossLines) << ofs;
        EXPECT_EQ(c.cache.getLockedLine(), acrossLines ? -1 : ofs / 4096) << ofs;
    }
    EXPECT_EQ(c.inner.readLog(), (Reads{{0, 8, true}, {8, 8, true}, {16, 4, true}}));

    ScopedTestLogger log(LL_ERROR);
    ASSERT_TRUE(c.cache.getOfsData(1, block, 20 * 512 - 1));  // the disk's last byte
    EXPECT_EQ(block.memory(), c.cache.dunno2(19) + 511);
    EXPECT_FALSE(c.cache.getOfsData(2, block, 20 * 512 - 1));
    EXPECT_FALSE(c.cache.getOfsData(0, block, 20 * 512));  // no bytes, but no block there either
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "TCachedDisk > getOfsData: incorrect parameters (ofs=10239, cnt=2)",
                           }));

    // The inner disk shrinks: the line used last still holds blocks 16 to 19, but only block 16 is served.
    c.inner.setBlockCount(17);
    ASSERT_TRUE(c.cache.getOfsData(100, block, 16 * 512));
    EXPECT_EQ(0, std::memcmp(block.memory(), TMemoryDisk::Pattern(16 * 512, 100).data(), 100));
    EXPECT_FALSE(c.cache.getOfsData(100, block, 17 * 512));
    EXPECT_EQ(c.inner.readLog().size(), 3u);
}

// The view for a walk inside the line used last answers every range as getOfsData does (result, memory,
// ownership, locked line), on two caches that see the same drawn requests: inside the line, across lines, at
// and past the disk's end, after a view of another line. Only a shrink of the inner disk tells them apart: the
// walk's view still serves the held line, up to the line's end as the cache knew it.
TEST(CachedDisk, LastLineViewAnswersAsTheGeneralView) {
    Cached full(2, 20);  // lines 0-7, 8-15 and the short line 16-19
    Cached walk(2, 20);
    uint32_t seed = 12345;
    auto draw = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    ScopedTestLogger log(LL_ERROR);  // the refused ranges log their error
    TDataBlock a;
    TDataBlock b;
    for (int i = 0; i < 3000; ++i) {
        const int64_t ofs = draw(20 * 512 + 200);
        const uint32_t size = draw(5) == 0 ? draw(9000) : draw(700);
        const bool ra = full.cache.getOfsData(size, a, ofs);
        const bool rb = walk.cache.getOfsDataInLastLine(size, b, ofs);
        ASSERT_EQ(ra, rb) << ofs << " " << size;
        if (!ra) continue;
        ASSERT_EQ(a.getSize(), b.getSize()) << ofs;
        ASSERT_EQ(a.owned(), b.owned()) << ofs;
        ASSERT_EQ(full.cache.getLockedLine(), walk.cache.getLockedLine()) << ofs;
        ASSERT_EQ(0, std::memcmp(b.memory(), TMemoryDisk::Pattern(ofs, size).data(), size)) << ofs;
        if (!a.owned()) {  // both views lie in the line that holds the range's start
            ASSERT_EQ(a.memory(), full.cache.dunno2(ofs / 512) + ofs % 512) << ofs;
            ASSERT_EQ(b.memory(), walk.cache.dunno2(ofs / 512) + ofs % 512) << ofs;
        }
    }

    ASSERT_TRUE(walk.cache.getOfsData(100, b, 16 * 512));  // the short line is the one used last
    walk.inner.setBlockCount(17);
    ASSERT_TRUE(walk.cache.getOfsData(100, b, 16 * 512));
    EXPECT_FALSE(walk.cache.getOfsData(100, b, 17 * 512));
    ASSERT_TRUE(walk.cache.getOfsDataInLastLine(100, b, 17 * 512));
    EXPECT_EQ(0, std::memcmp(b.memory(), TMemoryDisk::Pattern(17 * 512, 100).data(), 100));
    EXPECT_FALSE(walk.cache.getOfsDataInLastLine(100, b, 20 * 512 - 50));  // past the line's end
}

TEST(CachedDisk, WriteDropsTheCacheSoTheNextReadSeesTheNewData) {
    Cached c(4);
    c.blockBytes(2);
    std::vector<uint8_t> data(512, 0x3C);
    ASSERT_TRUE(c.cache.writeBlocks(1, data.data(), 2));
    c.inner.resetCounters();
    EXPECT_EQ(c.blockBytes(2), data);
    EXPECT_EQ(c.inner.readLog(), (Reads{{0, 8, true}}));
}

TEST(CachedDisk, FailedFillNeverServesAnotherLinesBytes) {
    // A check that cancels the reads at the first failed one.
    struct CancelAtFailure : TReadCancelCheck {
        bool readCancelRequested(bool afterFailure, uint64_t, uint64_t) override { return afterFailure; }
    };
    for (uint32_t lines : {2u, 1u}) {
        Cached c(lines);
        c.blockBytes(0);
        if (lines == 2) c.blockBytes(8);
        // Line 2 cannot be read: a cancel ends the inner disk's request at its first failure. The line that was to be
        // reused for it (line 0) must not be served as line 2.
        c.inner.failBlocks(16, 23);
        std::vector<uint8_t> buf(8 * 512);
        {
            CancelAtFailure check;
            TScopedReadCancelCheck scope(check);
            EXPECT_FALSE(c.cache.readBlocks(8, buf.data(), 16)) << lines;
        }

        // The line that was not replaced still serves; the replaced one is read again.
        c.inner.resetCounters();
        if (lines == 2) {
            EXPECT_EQ(c.blockBytes(8), c.inner.expectedBlock(8));
            EXPECT_EQ(c.inner.readLog(), Reads{});
        }
        EXPECT_EQ(c.blockBytes(0), c.inner.expectedBlock(0));
        EXPECT_EQ(c.inner.calls().blocksRead, 8);  // block by block: the inner disk reads carefully now

        // Asked again, the inner disk reads the line block by block and zero-fills the blocks that fail.
        ASSERT_TRUE(c.cache.readBlocks(8, buf.data(), 16));
        EXPECT_EQ(buf, std::vector<uint8_t>(8 * 512, 0));
        EXPECT_EQ(c.inner.badBlockTable().entries(), (std::vector<TBadBlockEntry>{{16, 23}}));
    }
}

TEST(CachedDisk, ZeroFilledBadBlocksOfTheInnerDiskAreServedAsZeros) {
    Cached c(2);
    c.blockBytes(0);
    c.blockBytes(8);
    c.inner.failBlocks(18, 18);
    std::vector<uint8_t> buf(8 * 512);
    ASSERT_TRUE(c.cache.readBlocks(8, buf.data(), 16));
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> got(buf.begin() + i * 512, buf.begin() + (i + 1) * 512);
        EXPECT_EQ(got, i == 2 ? std::vector<uint8_t>(512, 0) : c.inner.expectedBlock(16 + i)) << i;
    }
}

TEST(CachedDisk, ByteReadsAcrossLinesCopyEachLinesPartAtOnce) {
    Cached c(4);
    // 3 bytes before the end of block 6 to 5 bytes into block 17: three lines.
    const int64_t offset = 7 * 512 - 3;
    std::vector<uint8_t> buf(11 * 512 + 8);
    ASSERT_TRUE(c.cache.read(static_cast<uint32_t>(buf.size()), buf.data(), offset));
    EXPECT_EQ(buf, TMemoryDisk::Pattern(offset, buf.size()));
    EXPECT_EQ(c.inner.readLog(), (Reads{{0, 8, true}, {8, 8, true}, {16, 8, true}}));
}

// A save reads each file once: while streaming, what the cache does not hold comes straight from the inner
// disk, exactly the blocks asked for, and the lines stay as they were.
TEST(CachedDisk, StreamingReadsWhatTheCacheLacksStraightFromTheInnerDisk) {
    struct Case {
        const char* name;
        int64_t offset;
        uint32_t size;
        Reads reads;  // after line 0 (blocks 0..7) was filled
    };
    const Case cases[] = {
        {"whole blocks", 9 * 512, 3 * 512, {{9, 3, true}}},
        {"a partial last block", 9 * 512, 3 * 512 + 100, {{9, 3, true}, {12, 1, true}}},
        {"partial first and last blocks", 9 * 512 + 7, 3 * 512, {{9, 1, true}, {10, 2, true}, {12, 1, true}}},
        {"less than a block", 20 * 512 + 5, 10, {{20, 1, true}}},
        {"the first block from its line", 7 * 512 + 500, 2 * 512, {{8, 1, true}, {9, 1, true}}},
        {"held by the cache", 2 * 512 + 1, 3 * 512, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Cached c(4);
        c.blockBytes(0);
        c.inner.resetCounters();
        c.cache.setStreaming(true);
        std::vector<uint8_t> buf(tc.size);
        ASSERT_TRUE(c.cache.read(tc.size, buf.data(), tc.offset));
        EXPECT_EQ(buf, TMemoryDisk::Pattern(static_cast<uint64_t>(tc.offset), tc.size));
        EXPECT_EQ(c.inner.readLog(), tc.reads);
        EXPECT_EQ(c.cache.getLruList(), (Lines{0}));
    }

    // Unreadable blocks come back as zeros and are recorded, as through the lines; switched off, the lines
    // serve again.
    Cached c(4);
    c.cache.setStreaming(true);
    c.inner.failBlocks(33, 33);
    std::vector<uint8_t> buf(8 * 512);
    ASSERT_TRUE(c.cache.read(8 * 512, buf.data(), 32 * 512));
    std::vector<uint8_t> expected = TMemoryDisk::Pattern(32 * 512, 8 * 512);
    std::fill(expected.begin() + 512, expected.begin() + 1024, 0);
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(c.inner.badBlockTable().Count(), 1);
    c.cache.setStreaming(false);
    ASSERT_TRUE(c.cache.read(512, buf.data(), 40 * 512));
    EXPECT_EQ(c.cache.getLruList(), (Lines{5}));
}

// A line remembers the blocks the inner disk gave as zeros; whoever gets bytes of them, now or later, from
// the line or straight from the inner disk, is told how many.
TEST(CachedDisk, UnreadableBytesAreCountedWhereverTheyAreHandedOut) {
    using Spans = std::vector<TBlockSpan>;
    Cached c(4);
    c.inner.failBlocks(10, 10);
    std::vector<uint8_t> buf(8 * 512);
    ASSERT_TRUE(c.cache.read(3 * 512, buf.data(), 9 * 512 + 100));  // fills line 1 (blocks 8..15)
    EXPECT_EQ(c.cache.getUnreadableBytes(), 512);
    EXPECT_EQ(c.cache.lastUnreadable(), (Spans{{10, 10}}));
    ASSERT_TRUE(c.cache.read(100, buf.data(), 10 * 512 + 450));  // from the line: 62 bytes of block 10
    EXPECT_EQ(c.cache.getUnreadableBytes(), 512 + 62);
    ASSERT_TRUE(c.cache.readBlocks(2, buf.data(), 11));
    EXPECT_TRUE(c.cache.lastUnreadable().empty());
    ASSERT_TRUE(c.cache.readBlocks(2, buf.data(), 9));
    EXPECT_EQ(c.cache.getUnreadableBytes(), 512 + 62 + 512);

    // Straight from the inner disk while streaming: whole blocks, and the part of a block.
    c.cache.setStreaming(true);
    c.inner.failBlocks(40, 40);
    ASSERT_TRUE(c.cache.read(8 * 512, buf.data(), 36 * 512));
    EXPECT_EQ(c.cache.lastUnreadable(), (Spans{{40, 40}}));
    EXPECT_EQ(c.cache.getUnreadableBytes(), 512 + 62 + 512 + 512);
    ASSERT_TRUE(c.cache.read(30, buf.data(), 40 * 512 + 10));
    EXPECT_EQ(c.cache.getUnreadableBytes(), 512 + 62 + 512 + 512 + 30);
    c.cache.setStreaming(false);

    // A line read again after the cache dropped it knows its zeros again (the area is known bad now).
    c.cache.invalidate();
    ASSERT_TRUE(c.cache.readBlocks(1, buf.data(), 10));
    EXPECT_EQ(c.cache.lastUnreadable(), (Spans{{10, 10}}));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 512, [](uint8_t b) { return b == 0; }));
}

// A line that passing reads (the raw search's) filled with blocks they left untried: block 12 of line 1 (8..15), good
// between bad ones. Careful reading, however it asks for the block (from the line, or beside a line not held while
// streaming), gets it as the inner disk reads it carefully: the line is filled again in place, the block leaves the
// record. Passing reads keep taking the line as it is.
TEST(CachedDisk, ALinePassingReadsLeftBlocksUntriedInIsFilledAgainForCarefulReads) {
    ScopedTestLogger log(LL_ERROR);
    struct Case {
        const char* what;
        int64_t offset;
        uint32_t size;
        bool streaming;
        bool view;  // getOfsData, after a view of another line
    };
    const Case cases[] = {
        {"a block read", 12 * 512, 512, false, false},
        {"a byte read of the line while streaming", 12 * 512 + 7, 300, true, false},
        {"part of the block beside a line not held, while streaming", 12 * 512 + 100, 4 * 512, true, false},
        {"a view", 12 * 512, 512, false, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        Cached c(4);
        c.inner.failBlocks(8, 11);
        c.inner.failBlocks(13, 15);
        {
            const TScopedPassingReads passing;
            c.blockBytes(8);
            ASSERT_EQ(c.inner.badBlockTable().blocksIn(12, 12, TBlockState::Passed), 1);
            c.inner.resetCounters();
            EXPECT_EQ(c.blockBytes(12), std::vector<uint8_t>(512, 0));
            EXPECT_TRUE(c.inner.readLog().empty());
        }
        if (tc.view) c.blockBytes(24);
        c.cache.setStreaming(tc.streaming);
        std::vector<uint8_t> buf(tc.size);
        if (tc.view) {
            TDataBlock view;
            ASSERT_TRUE(c.cache.getOfsData(tc.size, view, tc.offset));
            const auto* memory = static_cast<const uint8_t*>(view.memory());
            buf.assign(memory, memory + tc.size);
        } else {
            ASSERT_TRUE(c.cache.read(tc.size, buf.data(), tc.offset));
        }
        const std::vector<uint8_t> disk = TMemoryDisk::Pattern(static_cast<uint64_t>(tc.offset), tc.size);
        const size_t inBlock = static_cast<size_t>(std::min<int64_t>(13 * 512 - tc.offset, tc.size));
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(inBlock), disk.begin()));
        EXPECT_EQ(c.inner.badBlockTable().blocksIn(12, 12, TBlockState::Passed), 0);
        EXPECT_FALSE(c.inner.badBlockTable().touches(12, 12));
    }
}

// A streaming read (a save) whose blocks passing reads left untried in part reads them carefully in pieces that end
// where the cache's lines end, as the lines' fills would: careful reading passes the rest of a solid bad area in steps
// and comes back for what they skipped at the end of each request, so the blocks it tries (those between failing runs
// among them) are those it tries whether the cache still holds the lines or not. Lines of 32 blocks; failing runs in
// line 1 (32..63) and from line 2 (64..95) on, with blocks the passing reads left untried, and good blocks across the
// lines' edge. The read takes blocks 46..80.
TEST(CachedDisk, AStreamingReadOverBlocksPassingReadsLeftUntriedIsReadLineByLine) {
    ScopedTestLogger log(LL_ERROR);
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the lines held" : "the lines not held");
        TMemoryDisk inner(128);
        TCachedDisk cache(&inner, 4 * 16384, 16384);
        ASSERT_TRUE(cache.open(false));
        inner.failBlocks(40, 45);
        inner.failBlocks(70, 100);
        std::vector<uint8_t> buf(96 * 512);
        {
            const TScopedPassingReads passing;
            ASSERT_TRUE(cache.readBlocks(96, buf.data(), 0));
        }
        ASSERT_GT(inner.badBlockTable().blocksIn(64, 95, TBlockState::Passed), 0);
        if (!held) cache.invalidate();
        // As after good reads elsewhere: a clear stretch is asked for in one piece.
        inner.goodReadCredit = 100;
        inner.resetCounters();
        cache.setStreaming(true);
        ASSERT_TRUE(cache.readBlocks(35, buf.data(), 46));
        ASSERT_FALSE(inner.readLog().empty());
        for (const TMemoryDisk::DeviceRead& r : inner.readLog()) {
            EXPECT_EQ(r.startBlock / 32, (r.startBlock + r.count - 1) / 32)
                << "blocks " << r.startBlock << "+" << r.count << " read across a line's end";
            EXPECT_TRUE(r.startBlock >= 46 && r.startBlock + r.count - 1 <= 80)
                << "blocks " << r.startBlock << "+" << r.count << " read beside blocks 46..80";
        }
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 24 * 512), TMemoryDisk::Pattern(46 * 512, 24 * 512));
    }
}

TEST(CachedDisk, ByteReadChecks) {
    ScopedTestLogger log(LL_ERROR);
    Cached c(2);
    std::vector<uint8_t> buf(16);
    EXPECT_FALSE(c.cache.read(10, nullptr, 0));
    EXPECT_FALSE(c.cache.read(10, buf.data(), -1));
    EXPECT_FALSE(c.cache.read(10, buf.data(), 64 * 512 - 9));
    ASSERT_TRUE(c.cache.read(9, buf.data(), 64 * 512 - 9));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 9), TMemoryDisk::Pattern(64 * 512 - 9, 9));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"TCachedDisk > CachedDisk::read parameter mismatch"}));
}

}  // namespace
