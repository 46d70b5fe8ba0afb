#include "disk/partition.h"

#include <gtest/gtest.h>

#include <vector>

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
