#include "disk/partition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "disk/bad_block_man.h"
#include "disk/read_cancel.h"
#include "tests/support/memory_disk.h"

namespace {

// A parent of 8192 blocks with the partition 2048..4095 in its list.
struct Parented {
    Parented() : parent(8192) {
        std::unique_ptr<TDisk> p = std::make_unique<TPartition>("Part00 (FAT)", &parent, 2048, 4095);
        partition = static_cast<TPartition*>(p.get());
        EXPECT_TRUE(parent.addPartition(p));
    }
    TMemoryDisk parent;
    TPartition* partition;
};

TEST(Partition, IsABlockRangeOfItsParent) {
    Parented d;
    TPartition& p = *d.partition;
    EXPECT_EQ(p.getBlockCount(), 2048);
    EXPECT_EQ(p.getBlockSize(), 512);
    EXPECT_EQ(p.ParentBaseBlock, 2048);
    EXPECT_FALSE(p.isPhysical());
    EXPECT_EQ(p.getParentDisk(), &d.parent);
    EXPECT_EQ(p.getID(), d.parent.getID() + "_Partition_Part00 (FAT)_2048_4095_512");
    ASSERT_TRUE(p.open(false));
    EXPECT_EQ(d.parent.getLockCount(), 1u);
    std::vector<uint8_t> buf(2 * 512);
    ASSERT_TRUE(p.readBlocks(2, buf.data(), 0));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), d.parent.expectedBlock(2048));
    ASSERT_TRUE(p.readBlocks(1, buf.data(), 2047));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), d.parent.expectedBlock(4095));
    std::vector<uint8_t> bytes(4);
    ASSERT_TRUE(p.read(4, bytes.data(), 510));
    EXPECT_EQ(bytes, TMemoryDisk::Pattern(2048 * 512 + 510, 4));
    p.close();
    EXPECT_EQ(d.parent.getLockCount(), 0u);
}

TEST(Partition, RequestsOutsideThePartitionAreRefused) {
    Parented d;
    TPartition& p = *d.partition;
    ASSERT_TRUE(p.open(true));
    d.parent.resetCounters();
    const std::vector<uint8_t> before = d.parent.bytes();
    std::vector<uint8_t> buf(2 * 512, 0x77);
    EXPECT_FALSE(p.readBlocks(1, buf.data(), 2048));
    EXPECT_FALSE(p.readBlocks(2, buf.data(), 2047));
    EXPECT_FALSE(p.readBlocks(1, buf.data(), -1));
    EXPECT_FALSE(p.readBlocksImpl(1, buf.data(), 2048));
    EXPECT_FALSE(p.writeBlocks(1, buf.data(), 2048));
    EXPECT_FALSE(p.writeBlocks(2, buf.data(), 2047));
    EXPECT_FALSE(p.writeBlocksImpl(1, buf.data(), 2048));
    EXPECT_FALSE(p.read(4, buf.data(), 2048 * 512 - 2));
    EXPECT_TRUE(d.parent.readLog().empty());
    EXPECT_EQ(d.parent.calls().writes, 0);
    EXPECT_EQ(d.parent.bytes(), before);

    // Inside, the primitives take partition block numbers too.
    ASSERT_TRUE(p.writeBlocks(1, buf.data(), 2047));
    EXPECT_EQ(d.parent.bytes()[4095 * 512], 0x77);
    ASSERT_TRUE(p.readBlocksImpl(1, buf.data(), 1));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), d.parent.expectedBlock(2049));
    p.close();
}

// A partition reads through its parent, so the run's record is the parent's: the partition's record answers from it
// over the partition's blocks, in the partition's numbers, and what is marked in it (a scan's reader asking blocks
// again) is marked in the parent's. Reading a block again straight from the device is the parent's read of that block
// (the mark, the medium check); a cancelled read tells how far it got in the partition's numbers.
TEST(Partition, ItsRecordIsItsParentsOverItsBlocks) {
    using Entries = std::vector<TBadBlockEntry>;
    Parented d;
    TPartition& p = *d.partition;
    d.parent.failBlocks(3000, 3009);  // the partition's blocks 952 to 961
    d.parent.failBlocks(5000, 5001);  // behind the partition
    ASSERT_TRUE(p.open(false));
    std::vector<uint8_t> buf(64 * 512);
    ASSERT_TRUE(p.readBlocks(64, buf.data(), 940));
    EXPECT_EQ(p.lastUnreadable(), (std::vector<TBlockSpan>{{952, 961}}));
    ASSERT_TRUE(d.parent.readBlocks(8, buf.data(), 4996));
    EXPECT_EQ(d.parent.badBlockTable().entries(),
              (Entries{{3000, 3009, TBlockState::Failed}, {5000, 5001, TBlockState::Failed}}));
    const TBadBlockMan& record = p.badBlockTable();
    EXPECT_EQ(record.entries(), (Entries{{952, 961, TBlockState::Failed}}));
    EXPECT_EQ(record.Count(), 1);
    EXPECT_FALSE(record.empty());
    EXPECT_EQ(record.badBlocksIn(0, INT64_MAX), 10);
    EXPECT_TRUE(record.touches(961, 2047));
    int64_t first = 900, last = 1000;
    EXPECT_TRUE(record.checkRange(first, last, 1000));
    EXPECT_EQ(last, 951);

    // Marked through the partition, marked in the parent.
    p.badBlockTable().addUntriedRange(2040, 3000);
    EXPECT_EQ(d.parent.badBlockTable().blocksIn(4088, 4200, TBlockState::Untried), 8);
    p.badBlockTable().forgetUntried(0, 2047);
    EXPECT_EQ(d.parent.badBlockTable().blocksIn(0, 8191, TBlockState::Untried), 0);

    // A block read again is the parent's block, read by the parent from its device around its record and its cache.
    d.parent.healBlocks(3005, 3005);
    d.parent.resetCounters();
    EXPECT_EQ(p.readBlockAgain(957, buf.data()), TDisk::BlockAgain::Read);
    EXPECT_EQ(d.parent.readLog(), (std::vector<TMemoryDisk::DeviceRead>{{3005, 1, true}}));
    EXPECT_EQ(d.parent.uncachedLog(), d.parent.readLog());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), d.parent.expectedBlock(3005));
    EXPECT_EQ(record.entries(), (Entries{{952, 956, TBlockState::Failed}, {958, 961, TBlockState::Failed}}));
    EXPECT_EQ(p.readBlockAgain(960, buf.data()), TDisk::BlockAgain::Failed);
    EXPECT_EQ(p.readBlockAgain(2048, buf.data()), TDisk::BlockAgain::Failed);
    EXPECT_EQ(d.parent.readLog().size(), 2u);

    // Opening the partition again while the parent is open goes on with the parent's run.
    ASSERT_TRUE(d.parent.open(false));
    p.close();
    ASSERT_TRUE(p.open(false));
    EXPECT_EQ(record.badBlocksIn(0, 2047), 9);
    p.close();
    d.parent.close();
    // A new run of the parent is a new one of the partition.
    ASSERT_TRUE(p.open(false));
    EXPECT_TRUE(record.empty());

    // A cancel right after the first failing block of a careful read: how far the request got (the block behind the
    // one that failed), in the partition's numbers.
    struct CancelAfterAFailure : TReadCancelCheck {
        bool readCancelRequested(bool afterFailure, uint64_t, uint64_t) override { return afterFailure; }
    } check;
    d.parent.goodReadCredit = 0;
    {
        TScopedReadCancelCheck scope(check);
        EXPECT_FALSE(p.readBlocks(64, buf.data(), 940));
        EXPECT_EQ(p.stoppedAt(), 953);
        EXPECT_EQ(p.lastUnreadable(), (std::vector<TBlockSpan>{{952, 952}}));
    }
    EXPECT_TRUE(p.readBlocks(8, buf.data(), 0));
    EXPECT_EQ(p.stoppedAt(), -1);
    p.close();
}

TEST(Partition, DestroyingAnOpenPartitionGivesBackItsParentOpen) {
    TMemoryDisk parent(64);
    {
        TPartition p("p", &parent, 8, 15);
        ASSERT_TRUE(p.open(false));
        ASSERT_TRUE(p.open(false));
        EXPECT_EQ(parent.getLockCount(), 1u);
    }
    EXPECT_EQ(parent.getLockCount(), 0u);
    EXPECT_FALSE(parent.deviceOpen());

    // A parent destroyed with open partitions does not call back into itself.
    auto owner = std::make_unique<TMemoryDisk>(64);
    std::unique_ptr<TDisk> p = std::make_unique<TPartition>("p", owner.get(), 8, 15);
    TDisk* raw = p.get();
    ASSERT_TRUE(owner->addPartition(p));
    ASSERT_TRUE(raw->open(false));
    owner.reset();
}

TEST(Partition, ListIsSortedByFirstBlock) {
    TMemoryDisk parent(64);
    for (int64_t first : {40, 8, 24}) {
        std::unique_ptr<TDisk> p = std::make_unique<TPartition>("p" + std::to_string(first), &parent, first, first + 7);
        ASSERT_TRUE(parent.addPartition(p));
    }
    parent.sortPartitionList();
    std::vector<int64_t> firsts;
    for (int32_t i = 0; i < parent.getPartitionCount(); ++i)
        firsts.push_back(static_cast<TPartition*>(parent.getPartition(i))->getFirstBlock());
    EXPECT_EQ(firsts, (std::vector<int64_t>{8, 24, 40}));
}

}  // namespace
