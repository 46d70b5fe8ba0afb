/*
 * Tests of the RAID layer in three groups: TRAIDParameters, which maps logical stripes to a row
 * and member column per parity rotation and checks its ranges and member orders; TRAIDSimulator,
 * which splits a source disk into member disks with parity; and TRAIDDisk, which reassembles
 * members into one disk, rebuilds a missing or failing member from parity, concatenates JBOD
 * members and opens its members. SimulatedSet couples the two: the simulator's members feed a
 * TRAIDDisk with the same parameters, and expected bytes come straight from the source disk or
 * from the memory disks' patterns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/raid_disk.h"
#include "disk/raid_parameters.h"
#include "disk/raid_simulator.h"
#include "disk/read_cancel.h"
#include "foundation/sysutils.h"
#include "tests/disk/raid_fixtures.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

// The stripe numbers of the first rows, "P" for parity: {"0 1 P", "3 P 2", ...}.
std::vector<std::string> Layout(uint8_t n, int32_t rotation, int rows) {
    // Only stripe numbers are drawn, so the stripe size and first sector play no part here.
    TRAIDParameters p(TRAIDParameters::rtRAID5, n, 0, 128, rotation);
    // Every cell starts as "P", so the one column no stripe lands on in a parity row keeps it.
    std::vector<std::vector<std::string>> grid(static_cast<size_t>(rows), std::vector<std::string>(n, "P"));
    // Stripes fill rows in order, checked by the next test, so the first stripe mapped past the
    // last row ends the walk.
    for (int64_t s = 0;; ++s) {
        int64_t row = 0;
        uint32_t col = 0, parity = 0;
        p.computeRowCol(s, row, col, parity);
        if (row >= rows) break;
        grid[static_cast<size_t>(row)][col] = std::to_string(s);
    }
    std::vector<std::string> out;
    for (auto& cells : grid) {
        std::string line;
        for (auto& c : cells) line += (line.empty() ? "" : " ") + c;
        out.push_back(line);
    }
    return out;
}

TEST(RAIDParameters, LayoutTables) {
    struct Case {
        uint8_t n;
        int32_t rotation;
        std::vector<std::string> rows;
    };
    // Delayed rotations keep parity on one column for several rows: with three members it stays in
    // column 2 for rows 0 to 2 and moves to column 0 in row 3.
    const Case cases[] = {
        {3, TRAIDParameters::prNone, {"0 1 2", "3 4 5"}},
        {3, TRAIDParameters::prForward, {"P 0 1", "2 P 3", "4 5 P"}},
        {3, TRAIDParameters::prBackward, {"0 1 P", "2 P 3", "P 4 5"}},
        {3, TRAIDParameters::prForwardDyn, {"0 1 P", "P 2 3", "5 P 4"}},
        {3, TRAIDParameters::prBackwardDyn, {"0 1 P", "3 P 2", "P 4 5"}},
        {3, TRAIDParameters::prForwardDelay, {"0 1 P", "2 3 P", "4 5 P", "P 6 7"}},
        {4, TRAIDParameters::prBackwardDelay,
         {"0 1 2 P", "3 4 5 P", "6 7 8 P", "9 10 11 P", "12 13 P 14", "15 16 P 17", "18 19 P 20", "21 22 P 23",
          "24 P 25 26"}},
        {2, TRAIDParameters::prNone, {"0 1", "2 3", "4 5"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Layout(c.n, c.rotation, static_cast<int>(c.rows.size())), c.rows)
            << "n=" << int(c.n) << " rotation=" << c.rotation;

    // Backward delayed parity over four members moves one column left every four rows.
    TRAIDParameters p(TRAIDParameters::rtRAID5, 4, 0, 128, TRAIDParameters::prBackwardDelay);
    // For example row 5 gives 3 - 1 = 2 and row 8 gives 3 - 2 = 1, as in the table above.
    for (uint64_t row = 0; row < 12; ++row) EXPECT_EQ(p.getParityDisk(row), 3 - row / 4) << row;
}

TEST(RAIDParameters, StripeBlockInvertsRowColForEveryCountAndRotation) {
    ScopedTestLogger log(LL_INFO);
    for (uint8_t n = 2; n <= 14; ++n) {
        for (int32_t rotation = 0; rotation <= 6; ++rotation) {
            TRAIDParameters p(TRAIDParameters::rtRAID5, n, 0, 64, rotation);
            // Rotation 0 has no parity column, so every column holds data.
            const uint32_t data = rotation == 0 ? n : n - 1u;
            // Enough rows for the delayed rotations to come round once.
            const int64_t rows = int64_t{n} * n + 2;
            for (int64_t row = 0; row < rows; ++row) {
                std::set<int64_t> stripes;
                int parityColumns = 0;
                for (uint32_t col = 0; col < n; ++col) {
                    int64_t s = -1;
                    // A false result marks the parity column, which must be the one getParityDisk
                    // names for the row.
                    if (!p.computeStripeBlock(col, row, s)) {
                        ++parityColumns;
                        EXPECT_EQ(col, p.getParityDisk(static_cast<uint64_t>(row)));
                        continue;
                    }
                    int64_t backRow = -1;
                    uint32_t backCol = 99, parity = 99;
                    p.computeRowCol(s, backRow, backCol, parity);
                    ASSERT_EQ(backRow, row) << "n=" << int(n) << " r=" << rotation << " s=" << s;
                    ASSERT_EQ(backCol, col) << "n=" << int(n) << " r=" << rotation << " s=" << s;
                    if (rotation != 0) {
                        ASSERT_NE(backCol, parity);
                    }
                    stripes.insert(s);
                }
                EXPECT_EQ(parityColumns, rotation == 0 ? 0 : 1);
                // Each row holds the next run of logical stripes.
                ASSERT_EQ(stripes.size(), data);
                // With three members and parity, data is 2, so row 5 must hold stripes 10 and 11.
                EXPECT_EQ(*stripes.begin(), row * data);
                EXPECT_EQ(*stripes.rbegin(), row * data + data - 1);
            }
            // Dumping each set lets the log checks below see every rotation name and no
            // consistency error.
            p.dump();
        }
    }
    EXPECT_FALSE(log.contains("is broken"));
    EXPECT_TRUE(log.contains("parityRotation:    backwarddelay"));
}

TEST(RAIDParameters, DiskCountAndStripeSizeOutsideTheirRangeAreRefused) {
    ScopedTestLogger log(LL_ERROR);
    TRAIDParameters p(TRAIDParameters::rtRAID5, 3, 63, 128, TRAIDParameters::prBackwardDyn);
    // Counts outside 2 to 14 are refused and leave diskCount as it was.
    EXPECT_FALSE(p.setDiskCount(1));
    EXPECT_FALSE(p.setDiskCount(15));
    EXPECT_EQ(p.diskCount, 3);
    EXPECT_TRUE(log.contains("Error: invalid disk count (1)!"));
    EXPECT_TRUE(log.contains("Error: invalid disk count (15)!"));
    EXPECT_TRUE(p.setDiskCount(2));
    EXPECT_TRUE(p.setDiskCount(14));
    EXPECT_EQ(p.diskCount, 14);

    // A refused count in the constructor leaves diskCount at 0 and the set unusable.
    TRAIDParameters one(TRAIDParameters::rtRAID0, 1, 0, 128, TRAIDParameters::prNone);
    EXPECT_EQ(one.diskCount, 0);
    EXPECT_FALSE(one.isUsable());
    TRAIDParameters noStripe(TRAIDParameters::rtRAID5, 3, 0, 0, TRAIDParameters::prForward);
    EXPECT_TRUE(log.contains("Error: invalid stripe size (0)!"));
    EXPECT_FALSE(noStripe.isUsable());
    // Mapping with an unusable set divides by nothing.
    int64_t row = -1;
    uint32_t col = 9, parity = 9;
    one.computeRowCol(1000, row, col, parity);
    EXPECT_EQ(row, 0);
    int64_t s = 0;
    EXPECT_FALSE(one.computeStripeBlock(0, 0, s));

    // Member indices run from 0 to diskCount - 1, here 0 to 13.
    EXPECT_THROW(p.setFirstSector(14, 1), EBadIndex);
    EXPECT_THROW(p.getFirstSector(-1), EBadIndex);
}

TEST(RAIDParameters, OrderTextAssignAndEveryOrderOnce) {
    TRAIDParameters p(TRAIDParameters::rtRAID5, 3, 0, 128, TRAIDParameters::prForward);
    // diskOrder holds zero-based member indices and the text shows them one-based, so {2, 0, 1}
    // reads "3-1-2".
    p.diskOrder[0] = 2, p.diskOrder[1] = 0, p.diskOrder[2] = 1;
    EXPECT_EQ(p.getDiskOrderText(), "3-1-2");

    TRAIDParameters copy;
    p.setFirstSector(2, 77);
    // assign carries over member order, per-member first sectors, stripe size and rotation.
    copy.assign(p);
    EXPECT_EQ(copy.getDiskOrderText(), "3-1-2");
    EXPECT_EQ(copy.getFirstSector(2), 77);
    EXPECT_EQ(copy.stripeSectors, 128);
    EXPECT_EQ(copy.parityRotation, TRAIDParameters::prForward);

    std::vector<std::string> orders;
    for (uint64_t k = 0; k < 6; ++k) {
        p.setDiskOrderNumber(k);
        orders.push_back(p.getDiskOrderText());
    }
    EXPECT_EQ(orders, (std::vector<std::string>{"1-2-3", "2-1-3", "3-1-2", "1-3-2", "2-3-1", "3-2-1"}));

    // Each order number below diskOrderCount must give a different order.
    for (uint8_t n = 2; n <= 7; ++n) {
        TRAIDParameters q(TRAIDParameters::rtRAID5, n, 0, 128, TRAIDParameters::prForward);
        const uint64_t count = TRAIDParameters::diskOrderCount(n);
        std::set<std::string> seen;
        for (uint64_t k = 0; k < count; ++k) {
            q.setDiskOrderNumber(k);
            seen.insert(q.getDiskOrderText());
        }
        EXPECT_EQ(seen.size(), count) << "n=" << int(n);
    }
}

// ---- Simulator

TEST(RAIDSimulator, MembersHoldDataAndParityThatXorToZero) {
    ScopedTestLogger log(LL_ERROR);
    TListDiskManager manager;
    TMemoryDisk source(VariedContent(10000));
    source.setName("source");
    TRAIDSimulator* sim = manager.addSimulator(std::make_unique<TRAIDSimulator>(
        &manager, std::make_unique<TRAIDParameters>(TRAIDParameters::rtRAID5, 3, 63, 128,
                                                    TRAIDParameters::prBackwardDyn),
        &source));
    EXPECT_EQ(sim->getName(), "RAIDSIM00");
    // 4992 is 39 × 128, the whole 128-block stripes within half of the 10000 source blocks.
    EXPECT_EQ(sim->getMemberBlocks(), 4992);  // 39 stripes
    ASSERT_EQ(manager.getDiskCount(), 3);
    std::vector<std::vector<uint8_t>> members;
    for (int i = 0; i < 3; ++i) {
        TDisk* m = manager.getDisk(i);
        // The %.2d format gives two-digit member numbers such as RAIDSIM00_01.
        EXPECT_EQ(m->getID(), Format("RAIDSIM00_%.2d", {i}));
        EXPECT_EQ(m->getName(), Format("RAIDSIM00_%.2d_source", {i}));
        // Each member also holds the 63 blocks before the first sector.
        EXPECT_EQ(m->getBlockCount(), 4992 + 63);
        // Members refuse to be opened for writing.
        EXPECT_FALSE(m->openImpl(true));
        members.push_back(ReadAll(*m, 0, 4992 + 63));
    }
    // Reading all members must not leave the source open.
    EXPECT_EQ(source.getLockCount(), 0u);
    for (auto& m : members) EXPECT_TRUE(IsFilledWith(m.data(), 63 * 512, 0));
    // With two data columns and one parity column per row, the three bytes at each offset past the
    // first sector XOR to zero.
    for (size_t b = 63 * 512; b < members[0].size(); ++b)
        ASSERT_EQ(members[0][b] ^ members[1][b] ^ members[2][b], 0) << "byte " << b;
    // Row 1 of backward dynamic parity: 3 P 2.
    const auto& src = source.bytes();
    // Row 1 starts at member block 63 + 128 = 191, and a stripe is 128 blocks.
    const size_t row1 = (63 + 128) * 512, stripe = 128 * 512;
    EXPECT_TRUE(std::equal(members[0].begin() + row1, members[0].begin() + row1 + stripe, src.begin() + 3 * stripe));
    EXPECT_TRUE(std::equal(members[2].begin() + row1, members[2].begin() + row1 + stripe, src.begin() + 2 * stripe));
    EXPECT_FALSE(log.contains("Error"));
}

TEST(RAIDSimulator, UnusableParametersGiveNoMembers) {
    ScopedTestLogger log(LL_ERROR);
    TListDiskManager manager;
    TMemoryDisk source(1000);
    TRAIDSimulator sim(&manager,
                       std::make_unique<TRAIDParameters>(TRAIDParameters::rtRAID0, 2, 0, 0, TRAIDParameters::prNone),
                       &source);
    EXPECT_EQ(manager.getDiskCount(), 0);
    EXPECT_TRUE(log.contains("TRAIDSimulator.Create: invalid parameters (disk count 2, stripe size 0)!"));
    uint8_t block[512];
    EXPECT_FALSE(sim.readMemberBlocks(0, 1, block, 0));
}

// ---- RAID disk over simulated members

struct SimulatedSet {
    // Members are destroyed in reverse order, so raid goes before the manager whose simulator
    // members it reads.
    TListDiskManager manager;
    std::unique_ptr<TMemoryDisk> source;
    TRAIDSimulator* sim = nullptr;
    std::unique_ptr<TRAIDDisk> raid;

    SimulatedSet(int64_t blocks, uint8_t n, int64_t first, int32_t stripe, int32_t rotation,
                 int32_t type = TRAIDParameters::rtRAID5) {
        source = std::make_unique<TMemoryDisk>(VariedContent(blocks, 11));
        sim = manager.addSimulator(std::make_unique<TRAIDSimulator>(
            &manager, std::make_unique<TRAIDParameters>(type, n, first, stripe, rotation), source.get()));
        raid = std::make_unique<TRAIDDisk>("test");
        // Members are set in the simulator's own order, so the parameters match without
        // reordering.
        for (int i = 0; i < n; ++i) raid->setMemberDisk(i, sim->getMembers()[static_cast<size_t>(i)]);
        raid->setRAIDParameters(sim->getParams());
    }
    // The source's first count blocks.
    std::vector<uint8_t> expected(int64_t first, int64_t count) const {
        // Returns count source blocks of 512 bytes starting at block first.
        auto b = source->bytes().begin();
        return std::vector<uint8_t>(b + first * 512, b + (first + count) * 512);
    }
};

TEST(RAIDDisk, ReassemblesEverySimulatedLayoutAndRebuildsAMissingMember) {
    ScopedTestLogger log(LL_ERROR);
    for (uint8_t n : {2, 3, 4, 5}) {
        for (int32_t rotation = 0; rotation <= 6; ++rotation) {
            SimulatedSet set(3000, n, 7, 16, rotation);
            const int64_t dataDisks = rotation == 0 ? n : n - 1;
            // For example four members with parity give three data columns, so three times the
            // member blocks.
            ASSERT_EQ(set.raid->getBlockCount(), set.sim->getMemberBlocks() * dataDisks);
            const uint32_t count = static_cast<uint32_t>(set.raid->getBlockCount());
            ASSERT_EQ(ReadAll(*set.raid, 0, count), set.expected(0, count)) << int(n) << "/" << rotation;
            // Without parity a missing member cannot be rebuilt, so only parity layouts are
            // checked that way.
            if (rotation == 0) continue;
            for (int missing = 0; missing < n; ++missing) {
                // A null member is treated as missing and its blocks come from the XOR of the
                // others.
                set.raid->setMemberDisk(missing, nullptr);
                ASSERT_EQ(ReadAll(*set.raid, 0, count), set.expected(0, count))
                    << int(n) << "/" << rotation << " without " << missing;
                set.raid->setMemberDisk(missing, set.sim->getMembers()[static_cast<size_t>(missing)]);
            }
            // Rebuilding a missing member is not counted as a read error.
            EXPECT_EQ(set.raid->getReadErrorCount(), 0);
        }
    }
    EXPECT_FALSE(log.contains("Error"));
}

TEST(RAIDDisk, StripedMappingOfTheExampleSetEndsAtWholeStripes) {
    ScopedTestLogger log(LL_ERROR);
    // Three members of 1000 blocks with distinct content.
    std::vector<std::unique_ptr<TMemoryDisk>> members;
    TRAIDDisk raid("example");
    for (int i = 0; i < 3; ++i) {
        members.push_back(std::make_unique<TMemoryDisk>(TMemoryDisk::Pattern(uint64_t(i) * 10000000, 1000 * 512)));
        raid.setMemberDisk(i, members.back().get());
    }
    raid.setRAIDParameters(TRAIDParameters(TRAIDParameters::rtRAID5, 3, 63, 128, TRAIDParameters::prBackwardDyn));
    // 937 blocks behind the first sector, rounded down to 7 whole stripes.
    EXPECT_EQ(raid.getMemberBlocks(), 896);
    // 896 member blocks times two data columns.
    EXPECT_EQ(raid.getBlockCount(), 1792);
    // Block 130 is offset 2 in stripe 1; row 0 reads "0 1 P", so column 1 at member block 63 + 2.
    EXPECT_EQ(ReadAll(raid, 130, 1), members[1]->expectedBlock(63 + 2));
    // Block 300 is offset 44 in stripe 2; row 1 reads "3 P 2", so column 2 at member block 63 +
    // 128 + 44.
    EXPECT_EQ(ReadAll(raid, 300, 1), members[2]->expectedBlock(128 + 63 + 44));
    EXPECT_EQ(ReadAll(raid, 1791, 1), members[1]->expectedBlock(6 * 128 + 63 + 127));  // row 6: 12 13 P
    std::vector<uint8_t> block(512);
    raid.open(false);
    // Reading at the block count, one past the last block, fails.
    EXPECT_FALSE(raid.readBlocks(1, block.data(), 1792));
    raid.close();

    // Without the member at column 1, block 130 is the XOR of the blocks at member block 65 of columns 0 and 2.
    raid.setMemberDisk(1, nullptr);
    // Member block 65 is row 0, where columns 0 and 2 hold stripe 0 and parity.
    std::vector<uint8_t> x = members[0]->expectedBlock(65);
    auto b2 = members[2]->expectedBlock(65);
    for (size_t i = 0; i < x.size(); ++i) x[i] ^= b2[i];
    EXPECT_EQ(ReadAll(raid, 130, 1), x);

    // Two members without parity: stripe s on column s mod 2, row s div 2.
    TRAIDDisk two("two");
    two.setMemberDisk(0, members[0].get());
    two.setMemberDisk(1, members[1].get());
    two.setRAIDParameters(TRAIDParameters(TRAIDParameters::rtRAID0, 2, 0, 128, TRAIDParameters::prNone));
    EXPECT_EQ(two.getBlockCount(), 2 * 896);
    // Block 643 is offset 3 in stripe 5, which is column 1, row 2, so member block 2 × 128 + 3.
    EXPECT_EQ(ReadAll(two, 5 * 128 + 3, 1), members[1]->expectedBlock(2 * 128 + 3));
    EXPECT_FALSE(log.contains("Error"));
}

TEST(RAIDDisk, FailingMemberReadsAreRebuiltOrZeroedAndCounted) {
    ScopedTestLogger log(LL_ERROR);
    struct Case {
        int32_t rotation;
        bool secondFailure;  // a second member fails in the same rows
    };
    for (const Case c : {Case{TRAIDParameters::prBackwardDyn, false}, Case{TRAIDParameters::prBackwardDyn, true},
                         Case{TRAIDParameters::prNone, false}}) {
        SimulatedSet set(2000, 3, 0, 16, c.rotation);
        std::vector<std::unique_ptr<TMemoryDisk>> copies;
        for (int i = 0; i < 3; ++i) {
            // Copies in memory can be given read faults without touching the simulator's members.
            copies.push_back(CopyToMemory(*set.sim->getMembers()[static_cast<size_t>(i)]));
            set.raid->setMemberDisk(i, copies.back().get());
        }
        const uint32_t count = static_cast<uint32_t>(set.raid->getBlockCount());
        // Rows 2 and 3 (member blocks 32..63) of member 1 fail; failed reads leave 0xEE junk behind.
        copies[1]->failBlocks(40, 41);
        // The second failure hits block 40 only, so member 1's block 41 can still be rebuilt.
        if (c.secondFailure) copies[2]->failBlocks(40, 40);
        for (int pass = 0; pass < 2; ++pass) {  // the second pass meets areas the members know to be bad
            std::vector<uint8_t> got = ReadAll(*set.raid, 0, count);
            std::vector<uint8_t> want = set.expected(0, count);
            // Member 1's block 40 holds data (not parity) in row 2 of both layouts here.
            int64_t lostStripe = -1;
            ASSERT_TRUE(set.raid->getParams().computeStripeBlock(1, 2, lostStripe));
            // Block 40 is offset 8 in row 2; with backward dynamic parity row 2 reads "P 4 5", so
            // the lost source block is 4 × 16 + 8 = 72.
            const size_t lost = static_cast<size_t>(lostStripe * 16 + 8) * 512;
            // Without parity, or with two failures in the row, the block cannot be rebuilt and
            // reads as zeros.
            if (c.rotation == TRAIDParameters::prNone || c.secondFailure) {
                EXPECT_TRUE(IsFilledWith(got.data() + lost, 512, 0)) << "pass " << pass;
                std::fill(want.begin() + lost, want.begin() + lost + 512, 0);
                // Without parity member 1's block 41 is lost too, so 1024 bytes are zero.
                if (c.rotation == TRAIDParameters::prNone) std::fill(want.begin() + lost, want.begin() + lost + 1024, 0);
            }
            if (c.secondFailure) {
                // Rebuilding the other member's failing block needs the failing block of member 1 as well.
                int64_t other = -1;
                ASSERT_TRUE(set.raid->getParams().computeStripeBlock(2, 2, other));
                std::fill(want.begin() + (other * 16 + 8) * 512, want.begin() + (other * 16 + 9) * 512, 0);
            }
            EXPECT_EQ(got, want) << "rotation " << c.rotation << " second " << c.secondFailure << " pass " << pass;
        }
        // Only the single failure with parity is rebuilt in full; every other case counts read
        // errors.
        if (c.rotation == TRAIDParameters::prBackwardDyn && !c.secondFailure)
            EXPECT_EQ(set.raid->getReadErrorCount(), 0) << "rebuilt data is no read error";
        else
            EXPECT_GT(set.raid->getReadErrorCount(), 0);
    }
}

// Member blocks that a passing read (the raw search's) left untried are no known bad area to a careful read or a copy
// of the set: the member reads them, and nothing is zeroed or counted as a read error.
TEST(RAIDDisk, MemberBlocksThatPassingReadsLeftUntriedAreReadCarefully) {
    ScopedTestLogger log(LL_ERROR);
    for (const bool copying : {false, true}) {
        SCOPED_TRACE(copying ? "a copy" : "careful reading");
        SimulatedSet set(2000, 3, 0, 16, TRAIDParameters::prNone);
        std::vector<std::unique_ptr<TMemoryDisk>> copies;
        for (int i = 0; i < 3; ++i) {
            copies.push_back(CopyToMemory(*set.sim->getMembers()[static_cast<size_t>(i)]));
            set.raid->setMemberDisk(i, copies.back().get());
        }
        // Open before, so that the run (and its record) goes on through the set's reads.
        ASSERT_TRUE(copies[1]->open(false));
        // Member blocks 40 and 41 are recorded as a range a passing read left untried.
        copies[1]->badBlockTable().addPassedRange(40, 41);
        std::optional<TScopedCopyReads> copy;
        // The guard exists only in the copy pass and stays alive over the reads below until the
        // iteration ends.
        if (copying) copy.emplace();
        const uint32_t count = static_cast<uint32_t>(set.raid->getBlockCount());
        EXPECT_EQ(ReadAll(*set.raid, 0, count), set.expected(0, count));
        EXPECT_EQ(set.raid->getReadErrorCount(), 0);
        // Reading the blocks removes the untried record for them.
        EXPECT_FALSE(copies[1]->badBlockTable().touches(40, 41));
        // Balances the open above.
        copies[1]->close();
    }
}

TEST(RAIDDisk, ConcatenationEndsAtTheFirstGap) {
    ScopedTestLogger log(LL_ERROR);
    auto first = std::make_unique<TMemoryDisk>(TMemoryDisk::Pattern(0, 100 * 512));
    auto second = std::make_unique<TMemoryDisk>(TMemoryDisk::Pattern(7000000, 200 * 512));
    auto third = std::make_unique<TMemoryDisk>(TMemoryDisk::Pattern(9000000, 50 * 512));
    TRAIDDisk jbod("jbod");
    jbod.setMemberDisk(0, first.get());
    jbod.setMemberDisk(1, second.get());
    TRAIDParameters p(TRAIDParameters::rtJBOD, 2, 0, 0, TRAIDParameters::prNone);
    // Member 1 contributes from its block 10 on.
    p.setFirstSector(1, 10);
    jbod.setRAIDParameters(p);
    // 100 blocks of the first member plus 200 - 10 of the second.
    EXPECT_EQ(jbod.getBlockCount(), 290);
    // Block 100 is the first block after member 0, so block 10 of member 1.
    EXPECT_EQ(ReadAll(jbod, 100, 1), second->expectedBlock(10));
    first->resetCounters();
    second->resetCounters();
    // Blocks 98 to 102 cross the joint: two from the first member, three from the second.
    std::vector<uint8_t> five = ReadAll(jbod, 98, 5);
    EXPECT_EQ(first->readLog(), (std::vector<TMemoryDisk::DeviceRead>{{98, 2, true}}));
    EXPECT_EQ(second->readLog(), (std::vector<TMemoryDisk::DeviceRead>{{10, 3, true}}));
    EXPECT_TRUE(std::equal(five.begin() + 1024, five.end(), second->bytes().begin() + 10 * 512));

    // Three members with the middle one missing: the disk ends behind the first.
    p.setDiskCount(3);
    p.setFirstSector(2, 0);
    jbod.setRAIDParameters(p);
    jbod.setMemberDisk(2, third.get());
    // A third member of 50 blocks appends to the 290.
    EXPECT_EQ(jbod.getBlockCount(), 290 + 50);
    jbod.setMemberDisk(1, nullptr);
    // Concatenation stops at the missing member, so only the first member's 100 blocks remain.
    EXPECT_EQ(jbod.getBlockCount(), 100);
    std::vector<uint8_t> block(512);
    jbod.open(false);
    EXPECT_FALSE(jbod.readBlocks(1, block.data(), 100));
    jbod.close();

    // A failing member read gives zeros and a read error, not the junk the failed read left.
    jbod.setMemberDisk(1, second.get());
    second->failBlocks(20, 20);
    // JBOD block 110 is member 1's block 10 + 10 = 20, the failing one.
    EXPECT_TRUE(IsFilledWith(ReadAll(jbod, 110, 1).data(), 512, 0));
    EXPECT_EQ(jbod.getReadErrorCount(), 1);
    EXPECT_FALSE(log.contains("Error"));
}

TEST(RAIDDisk, UnusableParametersAreRefusedWithAnError) {
    ScopedTestLogger log(LL_ERROR);
    TMemoryDisk a(100), b(100);
    TRAIDDisk raid("bad");
    raid.setMemberDisk(0, &a);
    raid.setMemberDisk(1, &b);
    EXPECT_FALSE(log.contains("Error"));  // nothing configured yet is no error
    TRAIDParameters p(TRAIDParameters::rtRAID0, 2, 0, 16, TRAIDParameters::prNone);
    // Setting the field directly skips setStripeSize's checks, so setRAIDParameters must catch it.
    p.stripeSectors = 0;
    raid.setRAIDParameters(p);
    EXPECT_TRUE(log.contains("TRAIDDisk.validateAndUpdate: invalid parameters (disk count 2, stripe size 0)!"));
    EXPECT_EQ(raid.getBlockCount(), 0);
    p.stripeSectors = 16;
    // Likewise a count of one bypasses setDiskCount's range check.
    p.diskCount = 1;
    raid.setRAIDParameters(p);
    EXPECT_EQ(raid.getBlockCount(), 0);
    uint8_t block[512];
    // Both the read path and the striped read refuse with no usable parameters.
    EXPECT_FALSE(raid.readBlocksImpl(1, block, 0));
    EXPECT_FALSE(raid.readStriped(1, block, false, 0));
}

TEST(RAIDDisk, OpensMembersOnceReadOnlyAndChecksBlockSizes) {
    ScopedTestLogger log(LL_INFO);
    TMemoryDisk a(300), b(300), c(300);
    TMemoryDisk big(std::vector<uint8_t>(300 * 2048, 0x11), 2048);
    b.failOpen(true, false);
    TRAIDDisk raid("open");
    EXPECT_EQ(raid.getID(), raid.getName());
    EXPECT_EQ(raid.getID().rfind("RAID", 0), 0u);
    raid.setMemberDisk(0, &a);
    raid.setMemberDisk(1, &b);
    raid.setRAIDParameters(TRAIDParameters(TRAIDParameters::rtRAID5, 3, 0, 8, TRAIDParameters::prForward));
    // Opening for writing is refused without opening any member for writing.
    EXPECT_FALSE(raid.open(true));
    EXPECT_EQ(a.calls().openImplForWrite, 0);
    // The read-only open succeeds although member b fails to open.
    ASSERT_TRUE(raid.open(false));
    EXPECT_TRUE(log.contains("TRAIDDisk.openImpl"));
    EXPECT_EQ(a.getLockCount(), 1u);
    EXPECT_EQ(b.getLockCount(), 0u);  // its open failed; it will not be closed either
    raid.setMemberDisk(2, &c);        // joins while open
    EXPECT_EQ(c.getLockCount(), 1u);
    raid.setMemberDisk(2, &big);  // another block size: logged, never read into the 512-byte buffer
    // Replacing member 2 closes the member it held.
    EXPECT_EQ(c.getLockCount(), 0u);
    EXPECT_TRUE(log.contains("TRAIDDisk.validateAndUpdate: validation failed!"));
    EXPECT_EQ(raid.getValidationFlags() & TRAIDDisk::vfBlockSizeMismatch, TRAIDDisk::vfBlockSizeMismatch);
    // On a block size mismatch the disk reports the new member's 2048-byte size.
    EXPECT_EQ(raid.getBlockSize(), 2048);
    raid.setMemberDisk(2, &c);
    // Restoring a 512-byte member clears the mismatch flag.
    EXPECT_EQ(raid.getBlockSize(), 512);
    EXPECT_EQ(raid.getValidationFlags(), 0);
    raid.close();
    EXPECT_EQ(a.getLockCount(), 0u);
    EXPECT_EQ(c.getLockCount(), 0u);
    // b failed to open, so it is never closed.
    EXPECT_EQ(b.calls().closeImpl, 0);
    uint8_t block[512];
    // Writes are refused.
    EXPECT_FALSE(raid.writeBlocksImpl(1, block, 0));
    raid.dump();
    EXPECT_TRUE(log.contains("productID: open"));
    // 300 blocks hold 37 whole 8-block stripes, 296 blocks; two data columns give 592, and 592 ×
    // 512 is 303104.
    EXPECT_TRUE(log.contains("blockCount: 592 (303104)"));
}

}  // namespace
