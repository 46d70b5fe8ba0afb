// The ext2/3 analyser on disks whose blocks are larger than 1024 bytes, where a volume's primary superblock
// lies inside a disk block: volumes of 1, 2 and 4 KiB blocks at several offsets of memory disks of 2048- and
// 4096-byte blocks are found as the same bytes on a disk of 512-byte blocks find them, and a real loop device
// of 4096-byte sectors with two ext3 volumes gives both.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "disk/partition.h"
#include "disk/win_disk.h"
#include "disk/win_disk_manager.h"
#include "engine/recovery.h"
#include "fs/ext2/ext2_volume.h"
#include "platform/block_devices.h"
#include "tests/fs/ext2/ext2_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/mount_guard.h"
#include "tests/support/test_env.h"

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// A found partition in bytes of the disk: its first byte and its byte count.
struct Extent {
    int64_t first = 0;
    int64_t bytes = 0;
    auto operator<=>(const Extent&) const = default;
    friend void PrintTo(const Extent& e, std::ostream* os) {
        *os << "{" << e.first << ", " << e.bytes << "}";
    }
};

std::vector<Extent> Extents(const std::vector<TPartition*>& partitions, int64_t blockSize) {
    std::vector<Extent> out;
    for (TPartition* p : partitions)
        out.push_back(
            {p->getFirstBlock() * blockSize, (p->getLastBlock() - p->getFirstBlock() + 1) * blockSize});
    std::sort(out.begin(), out.end());
    return out;
}

// The regular files of the volume a found partition holds, mounted from the superblock copy that found it.
OracleSet PartitionFiles(TPartition* p) {
    if (!p->open(false)) return {};
    OracleSet files;
    {
        TScanParams params(0);
        TEXT2Volume volume(p, &params);
        if (volume.mount(true)) files = RegularFileSet(volume.rootItem);
    }
    p->close();
    return files;
}

// The files written into the card's ext2 tree, which the volumes of one group hold.
OracleSet CardTree() {
    const std::string path = FsFixturePath(kExt2Fixtures, "ext-cards.img") + ".written";
    return ReadWrittenFiles(path).at(2048);
}

struct SectorRow {
    const char* image;
    uint32_t diskBlockSize;
    int64_t volumeOffset;
};
void PrintTo(const SectorRow& r, std::ostream* os) {
    *os << r.image << " at " << r.volumeOffset << " on " << r.diskBlockSize << "-byte blocks";
}

class Ext2LargeSectors : public ::testing::TestWithParam<SectorRow> {};

}  // namespace

// A lost-volume scan lists the volume once, from the disk block where it begins to the one where it ends, as
// the scan of the same bytes on 512-byte blocks does, and the partition holds the files written; a lost-file
// scan rebuilds the volume's tree with them.
TEST_P(Ext2LargeSectors, TheVolumeIsFoundAsOnSmallBlocks) {
    const SectorRow& row = GetParam();
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, row.image);
    const std::vector<uint8_t> image = ReadFileBytes(path);
    std::vector<uint8_t> bytes(static_cast<size_t>(row.volumeOffset), 0);
    bytes.insert(bytes.end(), image.begin(), image.end());
    bytes.resize(bytes.size() + MiB, 0);
    const Extent volume{row.volumeOffset, static_cast<int64_t>(image.size())};

    AnalyserScan small(bytes, fsEXT2, 512);
    small.run(scanLostVolumes);
    ASSERT_EQ(Extents(small.partitions(), 512), std::vector<Extent>{volume});

    AnalyserScan large(bytes, fsEXT2, row.diskBlockSize);
    large.run(scanLostVolumes);
    const std::vector<TPartition*> found = large.partitions();
    ASSERT_EQ(Extents(found, row.diskBlockSize), std::vector<Extent>{volume});
    EXPECT_EQ(found[0]->getName(), "EXT2");
    EXPECT_EQ(PartitionFiles(found[0]), CardTree());

    AnalyserScan lostFiles(bytes, fsEXT2, row.diskBlockSize);
    lostFiles.run(scanLostFiles);
    ASSERT_EQ(lostFiles.rec.volumes.count(), 1u);
    TVolume* rebuilt = lostFiles.rec.volumes.get(0);
    EXPECT_EQ(rebuilt->diskOffset, row.volumeOffset);
    EXPECT_EQ(RegularFileSet(rebuilt->rootItem), CardTree());
}

INSTANTIATE_TEST_SUITE_P(Blocks, Ext2LargeSectors,
                         ::testing::Values(SectorRow{"ext3-1k-one.img", 4096, MiB},
                                           SectorRow{"ext3-1k-one.img", 4096, 4 * KiB},
                                           SectorRow{"ext3-1k-one.img", 2048, 6 * KiB},
                                           SectorRow{"ext3-2k-one.img", 4096, MiB + 12 * KiB},
                                           SectorRow{"ext3-2k-one.img", 2048, 2 * KiB},
                                           SectorRow{"ext3-4k-one.img", 4096, 4 * KiB},
                                           SectorRow{"ext3-4k-one.img", 4096, 5 * MiB},
                                           SectorRow{"ext3-4k-one.img", 2048, 3 * MiB + 2 * KiB}),
                         [](const auto& info) {
                             const SectorRow& r = info.param;
                             return std::string(r.image).substr(5, 2) + "_" +
                                    std::to_string(r.diskBlockSize) + "_at_" + std::to_string(r.volumeOffset);
                         });

namespace {

// The drive the drive list makes of the loop device.
std::unique_ptr<TWinDisk> DriveOf(const ScopedLoopDevice& loop) {
    const BlockDeviceRoots roots;
    const std::vector<BlockDeviceInfo> devices = ListBlockDevices(roots);
    const BlockDeviceInfo* info = FindBlockDevice(devices, loop.name());
    if (info == nullptr) return nullptr;
    for (const TWinDiskDevice& d : ListWinDrives({*info}, ReadMountInfo(roots.mountInfo), roots).drives)
        if (d.info.name == loop.name()) return std::make_unique<TWinDisk>(d);
    return nullptr;
}

// A lost-volume scan of a disk by the ext2/3 analyser alone.
std::vector<TPartition*> LostPartitions(TDisk* disk) {
    ManualDispatcher dispatcher;
    ScopedEngineKinds kinds;
    std::vector<TPartition*> out;
    {
        TRecovery rec;
        rec.setDisk(disk);
        rec.scanType = scanLostVolumes;
        rec.enabledFileSystems = 1u << fsEXT2;
        rec.scanParams->usedBlockMode = 1;
        rec.doScan();
        rec.setDisk(nullptr);
    }
    for (int32_t i = 0; i < disk->getPartitionCount(); ++i)
        out.push_back(dynamic_cast<TPartition*>(disk->getPartition(i)));
    return out;
}

}  // namespace

// A disk of 4096-byte sectors (a loop device) with two ext3 volumes of 4 KiB blocks and no partition table:
// the scan lists both, at the bytes the same image gives on 512-byte blocks, each with the files written.
TEST(Ext2LargeSectorDrive, BothVolumesOfALoopDeviceOf4096ByteSectors) {
    QV_REQUIRE_FS_FIXTURE(path, kExt2Fixtures, "ext3-sectors4k.img");
    QV_REQUIRE_LOOP_DEVICES();
    const std::map<int64_t, OracleSet> written = ReadWrittenFiles(path + ".written");
    ASSERT_EQ(written.size(), 2u);
    const std::vector<Extent> volumes{{MiB, 12 * MiB}, {16 * MiB, 15 * MiB}};

    TMemoryDisk image(ReadFileBytes(path), 512);
    EXPECT_EQ(Extents(LostPartitions(&image), 512), volumes);

    ScopedLoopDevice loop(path, {.readOnly = true, .blockSize = 4096});
    ASSERT_TRUE(loop.ok()) << loop.error();
    std::unique_ptr<TWinDisk> drive = DriveOf(loop);
    ASSERT_NE(drive, nullptr) << loop.device() << " is not listed as a drive";
    ASSERT_EQ(drive->getBlockSize(), 4096);
    const std::vector<TPartition*> found = LostPartitions(drive.get());
    ASSERT_EQ(Extents(found, 4096), volumes);
    for (TPartition* p : found) {
        SCOPED_TRACE(p->getFirstBlock());
        EXPECT_EQ(PartitionFiles(p), written.at(p->getFirstBlock() * 4096 / 512));
    }
}
