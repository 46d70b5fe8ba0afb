/*
 * Tests of the RAID parameter probe: the static helpers for probe buffer size and entropy jumps,
 * how candidate combinations are generated, ordered and scored, cancelling through the progress
 * callback, refusal of a set with too few members, and that over simulated members the simulator's
 * own layout ranks first. Each test puts members on a TRAIDDisk, calls probeParameters with lists
 * of first sectors and stripe sizes, a rotation bitset and an order flag, then reads
 * getCombinations, getParams and the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "disk/raid_disk.h"
#include "disk/raid_simulator.h"
#include "tests/disk/raid_fixtures.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

// getCombinations is sorted by ascending score (checked below), so sorting the borrowed pointers
// by number restores the order in which probeParameters generated the combinations.
std::vector<const TProbeCombination*> InGenerationOrder(const TRAIDDisk& raid) {
    std::vector<const TProbeCombination*> out;
    for (const auto& c : raid.getCombinations()) out.push_back(c.get());
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->number < b->number; });
    return out;
}

TEST(RAIDProbe, EntropyDeltaAndBufferSizes) {
    EXPECT_EQ(TRAIDDisk::perDiskProbeBlocks(3), 53072);
    EXPECT_EQ(TRAIDDisk::perDiskProbeBlocks(5), 28072);

    std::vector<uint8_t> same(4096, 0x41);
    // A buffer of one repeated byte has the same entropy in every window, so the delta is exactly
    // zero.
    EXPECT_EQ(TRAIDDisk::entropyDelta(same.data(), same.size(), 512, 512), 0.0);
    std::vector<uint8_t> jump(512, 0);
    for (int i = 0; i < 256; ++i) jump[256 + i] = static_cast<uint8_t>(i);
    // The first 256 bytes are all zero and the next 256 hold each byte value once; the test
    // expects 1.0 for this jump.
    EXPECT_NEAR(TRAIDDisk::entropyDelta(jump.data(), jump.size(), 256, 256), 1.0, 1e-6);
    // A zero fourth argument and, on the next line, a zero length both give 0.0 instead of a
    // division by zero.
    EXPECT_EQ(TRAIDDisk::entropyDelta(jump.data(), jump.size(), 256, 0), 0.0);
    EXPECT_EQ(TRAIDDisk::entropyDelta(jump.data(), 0, 256, 256), 0.0);
}

TEST(RAIDProbe, CombinationsInGenerationOrderAndCancel) {
    ScopedTestLogger log(LL_INFO);
    std::vector<std::unique_ptr<TMemoryDisk>> members;
    TRAIDDisk raid("probe");
    for (int i = 0; i < 3; ++i) {
        members.push_back(std::make_unique<TMemoryDisk>(200));
        raid.setMemberDisk(i, members.back().get());
    }
    raid.setRAIDParameters(TRAIDParameters(TRAIDParameters::rtRAID5, 3, 0, 64, TRAIDParameters::prForward));

    // Out-of-range candidates (first sector 4096, stripe 2048) are skipped.
    raid.probeParameters(TRAIDParameters::rtRAID5, "0 63 4096", "64  128 2048", std::bitset<7>("0010010"), false);
    EXPECT_TRUE(log.contains("perDiskProbeBlockCount: 53072"));
    // The bitset reads right to left, so "0010010" sets rotations 1 and 4; two usable first
    // sectors times two stripes times two rotations gives 8.
    EXPECT_TRUE(log.contains("combinations: 8"));
    std::vector<std::tuple<int64_t, int32_t, int32_t>> seen;
    for (auto* c : InGenerationOrder(raid))
        seen.emplace_back(c->params->getFirstSector(0), c->params->stripeSectors, c->params->parityRotation);
    // Generation nests first sector outermost, then stripe size, then rotation innermost.
    const std::vector<std::tuple<int64_t, int32_t, int32_t>> expected = {
        {0, 64, 1}, {0, 64, 4}, {0, 128, 1}, {0, 128, 4}, {63, 64, 1}, {63, 64, 4}, {63, 128, 1}, {63, 128, 4}};
    EXPECT_EQ(seen, expected);
    // Ascending scores put the best combination at the back of the list.
    for (size_t i = 1; i < raid.getCombinations().size(); ++i)
        EXPECT_LE(raid.getCombinations()[i - 1]->score, raid.getCombinations()[i]->score);
    // Combination 7, the last generated, has rotation 4, which the log names backwarddyn.
    EXPECT_TRUE(log.contains("combi   7:order=1-2-3,firstsec=  63,stripesecs= 128,parity=  backwarddyn,"));
    // The disk keeps the last scored parameters; the members were opened and closed again.
    EXPECT_EQ(raid.getParams().getFirstSector(0), 63);
    EXPECT_EQ(raid.getParams().parityRotation, TRAIDParameters::prBackwardDyn);
    for (auto& m : members) EXPECT_EQ(m->getLockCount(), 0u);

    // With orders, every (first sector, stripe, rotation) comes in all six member orders.
    raid.probeParameters(TRAIDParameters::rtRAID5, "0", "64", std::bitset<7>("0010000"), true);
    std::vector<std::string> orders;
    for (auto* c : InGenerationOrder(raid)) orders.push_back(c->params->getDiskOrderText());
    // The same sequence that setDiskOrderNumber gives for numbers 0 to 5.
    EXPECT_EQ(orders, (std::vector<std::string>{"1-2-3", "2-1-3", "3-1-2", "1-3-2", "2-3-1", "3-2-1"}));

    // Cancelling in the progress callback stops the scoring; the combinations stay.
    int calls = 0;
    // A negative progress does not cancel; the first call with progress of zero or more does.
    raid.onProbeProgress = [&](TRAIDDisk&, bool& cancel, double progress) {
        ++calls;
        if (progress >= 0) cancel = true;
    };
    // Rotation 1 only with two first sectors gives two combinations.
    raid.probeParameters(TRAIDParameters::rtRAID5, "0 63", "64", std::bitset<7>("0000010"), false);
    EXPECT_EQ(calls, 3 + 1);
    EXPECT_EQ(raid.getCombinations().size(), 2u);
    EXPECT_EQ(raid.getParams().getFirstSector(0), 0);
    raid.onProbeProgress = nullptr;

    // A token that is no number is a conversion error; nothing is kept.
    EXPECT_THROW(raid.probeParameters(TRAIDParameters::rtRAID5, "0 6x", "64", std::bitset<7>("0000010"), false),
                 EConvertError);
    // The throw leaves no combination from this or the earlier probe.
    EXPECT_TRUE(raid.getCombinations().empty());
}

TEST(RAIDProbe, RefusesFewerThanTwoMembers) {
    ScopedTestLogger log(LL_ERROR);
    TRAIDDisk raid("none");
    // With no member set the probe logs an error and returns without throwing.
    raid.probeParameters(TRAIDParameters::rtRAID5, "0", "64", std::bitset<7>("0000010"), false);
    EXPECT_TRUE(log.contains("TRAIDDisk.probeParameters: invalid disk count (0)!"));
    EXPECT_TRUE(raid.getCombinations().empty());
}

// The simulator's own parameters must come out best, also when the members are handed over out of order.
TEST(RAIDProbe, RanksTheSimulatorsOwnParametersBest) {
    ScopedTestLogger log(LL_ERROR);
    TListDiskManager manager;
    TMemoryDisk source(VariedContent(20000, 3));
    TRAIDSimulator* sim = manager.addSimulator(std::make_unique<TRAIDSimulator>(
        &manager,
        std::make_unique<TRAIDParameters>(TRAIDParameters::rtRAID5, 3, 63, 128, TRAIDParameters::prBackwardDyn),
        &source));
    const auto& simMembers = sim->getMembers();

    // Requires the top score to be strictly above the runner-up, so a tie counts as a failure.
    auto best = [](const TRAIDDisk& raid) {
        const auto& list = raid.getCombinations();
        EXPECT_GE(list.size(), 2u);
        EXPECT_GT(list[list.size() - 1]->score, list[list.size() - 2]->score) << "the best is not unique";
        return list.back().get();
    };

    TRAIDDisk raid("probe");
    for (int i = 0; i < 3; ++i) raid.setMemberDisk(i, simMembers[static_cast<size_t>(i)]);
    raid.setRAIDParameters(sim->getParams());
    // All seven rotations times two first sectors times three stripe sizes gives 42 combinations.
    raid.probeParameters(TRAIDParameters::rtRAID5, "0 63", "64 128 256", std::bitset<7>("1111111"), false);
    ASSERT_EQ(raid.getCombinations().size(), 42u);
    const TProbeCombination* top = best(raid);
    EXPECT_EQ(top->params->getFirstSector(0), 63);
    EXPECT_EQ(top->params->stripeSectors, 128);
    EXPECT_EQ(top->params->parityRotation, TRAIDParameters::prBackwardDyn);
    EXPECT_EQ(top->prate, 1.0L);

    // Members at positions 0, 1, 2 are the simulator's 2, 0, 1: the right order puts member 1 (the
    // simulator's 0) first, then member 2, then member 0.
    TRAIDDisk shuffled("shuffled");
    shuffled.setMemberDisk(0, simMembers[2]);
    shuffled.setMemberDisk(1, simMembers[0]);
    shuffled.setMemberDisk(2, simMembers[1]);
    shuffled.setRAIDParameters(sim->getParams());
    // Rotations 1 to 4 times the six orders of three members gives 24 combinations.
    shuffled.probeParameters(TRAIDParameters::rtRAID5, "63", "128", std::bitset<7>("0011110"), true);
    ASSERT_EQ(shuffled.getCombinations().size(), 24u);
    top = best(shuffled);
    EXPECT_EQ(top->params->getDiskOrderText(), "2-3-1");
    EXPECT_EQ(top->params->parityRotation, TRAIDParameters::prBackwardDyn);
    EXPECT_EQ(top->prate, 1.0L);
    EXPECT_FALSE(log.contains("Error"));
}

}  // namespace
