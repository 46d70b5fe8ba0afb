// Partitioned disks as the system's tools leave them (scripts/make-partition-fixtures.sh): GPT cards formatted
// again by a tool that writes only sector 0, a GPT of partitions of types outside the parser's list, and an image
// copied from a drive of 4096-byte sectors. The partition table is the one sfdisk reads, and a whole-disk scan
// reads the volumes of its partitions as each partition's own scan does, with the bytes written.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery_mounter.h"
#include "engine/volume.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/test_env.h"

namespace {

constexpr const char* kFolder = "partitions";

// The path of a fixture image of a table row; empty (a test failure under CI) when the script could not make it
// on this machine (the exFAT card and the 4096-byte drive need root, loop devices and FUSE).
std::string RowImage(const char* name) {
    if (FsFixtureExists(kFolder, name)) return FsFixturePath(kFolder, name);
    if (RunningUnderCI()) ADD_FAILURE() << "fixture image missing: " << FsFixturePath(kFolder, name);
    return {};
}

const char* const kStaleCards[] = {"stale-gpt-fat32-4m.img", "stale-gpt-fat32-1m.img", "stale-gpt-fat16-63.img",
                                   "stale-gpt-exfat-4m.img"};

}  // namespace

// A card whose MBR has no 0xEE entry is the MBR's, whatever the older GPT behind it says; a GPT lists every used
// entry, of a type the parser knows or not.
TEST(PartitionedDisks, ThePartitionsAreThoseSfdiskLists) {
    std::vector<const char*> rows(std::begin(kStaleCards), std::end(kStaleCards));
    rows.push_back("gpt-linux-types.img");
    for (const char* name : rows) {
        SCOPED_TRACE(name);
        const std::string path = RowImage(name);
        if (path.empty()) continue;
        TImageDisk disk(path);
        disk.scanPartitionTable();
        EXPECT_EQ(ParsedPartitions(disk), SfdiskPartitions(path));
    }
    const std::string path = RowImage("gpt-linux-types.img");
    if (path.empty()) return;
    TImageDisk disk(path);
    disk.scanPartitionTable();
    std::vector<std::string> names;
    for (int32_t i = 0; i < disk.getPartitionCount(); ++i) names.push_back(disk.getPartition(i)->getName());
    // EFI System is a type without a name here; the Linux file system type is Linux data.
    EXPECT_EQ(names, (std::vector<std::string>{"Part00", "Part01 (Linux_Data)", "Part02 (Win_Basic_Data)",
                                               "Part03 (Linux_Data)"}));
}

// The whole disk scanned by every reader reads the volume of each partition of its table as that partition's scan
// reads it: the new pictures of a card formatted again live and byte-exact (not lost, not cut by an older volume's
// table), the old volume's files no normal files, for lost and for deleted files; on the GPT of unknown types the
// ext3's files live and whole (a lost-file scan: an ext2/3's deleted-file scan lists its deleted files alone).
TEST(PartitionedDisks, AWholeDiskReadsEachVolumeOfItsTableAsItsPartition) {
    struct Row {
        const char* name;
        std::vector<TScanType> scans;
    };
    std::vector<Row> rows;
    for (const char* card : kStaleCards) rows.push_back({card, {scanLostFiles, scanDeletedFiles}});
    rows.push_back({"gpt-linux-types.img", {scanLostFiles}});
    for (const Row& row : rows) {
        const char* name = row.name;
        const std::string path = RowImage(name);
        if (path.empty()) continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        for (TScanType scanType : row.scans) {
            SCOPED_TRACE(std::string(name) + (scanType == scanLostFiles ? ", lost files" : ", deleted files"));
            WholeDiskCheck check;
            check.types = LostFileScanTypes();
            check.written = ReadWrittenFiles(path + ".written");
            check.scanType = scanType;
            ExpectWholeDiskReadsPartitionsAsTheirScans(bytes, check);
        }
    }
}

// An image copied from a drive of 4096-byte sectors, opened as the user opens an image file, is read with
// 4096-byte blocks: its partitions are those sfdisk lists on the drive, their volumes mount and list the files
// written with their bytes, and a whole-disk scan of a disk of 4096-byte blocks reads them as their partitions'
// scans do.
TEST(PartitionedDisks, AnImageOfADriveOf4096ByteSectorsReadsAsTheDrive) {
    const std::string path = RowImage("gpt4k.img");
    if (path.empty()) GTEST_SKIP() << "gpt4k.img not built on this machine";
    ScopedEngineKinds kinds;
    class Manager : public TDiskManager {
    public:
        void scanForPartitions() override {}
    } manager;
    TDisk* disk = manager.addImageDisk(path, true, true);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->getBlockSize(), 4096);
    EXPECT_EQ(disk->getBlockCount(), 10240);
    ASSERT_EQ(ParsedPartitions(*disk), SfdiskPartitions(path));

    const std::map<int64_t, OracleSet> written = ReadWrittenFiles(path + ".written");
    TScanParams params(0);
    for (int32_t i = 0; i < disk->getPartitionCount(); ++i) {
        auto* partition = dynamic_cast<TPartition*>(disk->getPartition(i));
        SCOPED_TRACE(partition->getName());
        TRecoveryMounter mounter(&params);
        TFileSystemType type = fsNone;
        TVolume* mounted = nullptr;
        ASSERT_TRUE(mounter.automount(partition, true, type, mounted));
        std::unique_ptr<TVolume> volume(mounted);
        EXPECT_EQ(ItemFileSet(volume->rootItem), written.at(partition->getFirstBlock() * 8));
    }

    WholeDiskCheck check;
    check.types = LostFileScanTypes();
    check.written = written;
    check.blockSize = 4096;
    check.scanType = scanLostFiles;
    ExpectWholeDiskReadsPartitionsAsTheirScans(ReadFileBytes(path), check);
}
