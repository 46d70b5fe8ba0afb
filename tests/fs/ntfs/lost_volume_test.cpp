// The NTFS searches in the engine's scans over disks without a partition table: a volume whose boot sector
// starts a disk block becomes a lost partition named by its label, from its first block to the block behind
// its last sector, clamped to the disk; and a lost-file scan leaves the medium, as the read cache shows it,
// as it was.

#include <gtest/gtest.h>

#include "disk/cached_disk.h"
#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "fs/ntfs/ntfs_volume.h"
#include "tests/fs/ntfs/lost_test_support.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/manual_dispatcher.h"

namespace {

constexpr const char* kImage = "ntfs-main.img";

// A facade over a memory disk whose NTFS analyser is the lost searches alone, scanning on the test's thread.
struct TLostScan {
    TLostScan(std::vector<uint8_t> bytes, uint32_t blockSize)
        : kinds({{fsNTFS, [](TDisk* d, TGeneralParams* p) { return std::make_unique<TNTFSVolume>(d, p); },
                  [](TRecovery* r) { return std::make_unique<TLostSearchAnalyser>(r); }}}),
          disk(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)) {
        rec.setDisk(disk.get());
    }
    ~TLostScan() { rec.setDisk(nullptr); }
    void run(TScanType type) {
        rec.scanType = type;
        rec.enabledFileSystems = 1u << fsNTFS;
        rec.scanParams->usedBlockMode = 1;
        rec.doScan();
    }
    std::vector<TPartition*> partitions() {
        std::vector<TPartition*> out;
        for (int32_t i = 0; i < disk->getPartitionCount(); ++i)
            out.push_back(dynamic_cast<TPartition*>(disk->getPartition(i)));
        return out;
    }

    ManualDispatcher dispatcher;
    ScopedEngineKinds kinds;
    std::unique_ptr<TMemoryDisk> disk;
    TRecovery rec;
};

struct PartitionRow {
    const char* what;
    uint32_t blockSize;
    size_t volumeOfs;
    size_t imageBytes;  // of the image on the disk (the rest is cut off)
    bool found;
};
void PrintTo(const PartitionRow& r, std::ostream* os) { *os << r.what; }

class NtfsLostPartitions : public ::testing::TestWithParam<PartitionRow> {};

}  // namespace

TEST_P(NtfsLostPartitions, FromBootSectors) {
    const PartitionRow& row = GetParam();
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes(kImage);
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<ptrdiff_t>(std::min(row.imageBytes, image.size())));
    const size_t after = row.imageBytes >= image.size() ? kMiB : 0;
    TLostScan scan(PlacedImage(cut, row.volumeOfs, after), row.blockSize);
    scan.run(scanLostVolumes);
    const std::vector<TPartition*> found = scan.partitions();
    if (!row.found) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    TPartition* p = found[0];
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "QVNTFS");
    EXPECT_TRUE(p->isLostPartition());
    const int64_t first = int64_t(row.volumeOfs / row.blockSize);
    EXPECT_EQ(p->getFirstBlock(), first);
    // Total sectors (131071 of 512 bytes) from the first block: the backup boot sector's block.
    const int64_t last = std::min<int64_t>(first + 131071 * 512 / row.blockSize, scan.disk->getBlockCount() - 1);
    EXPECT_EQ(p->getLastBlock(), last);
    ASSERT_TRUE(p->open(false));
    {
        TNTFSVolume volume(p, nullptr);
        EXPECT_TRUE(volume.mount(false));
        EXPECT_EQ(volume.name, "QVNTFS");
    }
    p->close();
}

INSTANTIATE_TEST_SUITE_P(
    Disks, NtfsLostPartitions,
    ::testing::Values(PartitionRow{"at block 2048", 512, kMiB, SIZE_MAX, true},
                      PartitionRow{"at 1 MiB of a disk of 4096-byte blocks", 4096, kMiB, SIZE_MAX, true},
                      PartitionRow{"inside a 4096-byte block", 4096, kMiB + 512, SIZE_MAX, false},
                      PartitionRow{"cut short by the disk's end", 512, kMiB, 40 * kMiB, true}),
    [](const auto& info) { return TestName(info.param.what); });

// The lost-file search reads every record in a copy: after the scan the disk reads through the engine's cache
// exactly as the image holds it.
TEST(NtfsLostScan, TheMediumReadsAsItIsAfterALostFileScan) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = PlacedImage(NtfsImageBytes(kImage), 0, kMiB);
    WipeMftHead(bytes, 0, 16);
    TLostScan scan(bytes, 512);
    scan.run(scanLostFiles);
    std::vector<uint8_t> seen(bytes.size());
    for (size_t at = 0; at < bytes.size(); at += kMiB)
        ASSERT_TRUE(scan.rec.disk->read(static_cast<uint32_t>(kMiB), seen.data() + at, static_cast<int64_t>(at)));
    EXPECT_TRUE(seen == bytes);
}
