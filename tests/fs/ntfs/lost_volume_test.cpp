// The NTFS searches in the engine's scans over disks without a partition table: a volume whose boot sector
// starts a disk block becomes a lost partition named by its label, from its first block to the block behind
// its last sector, clamped to the disk; and a lost-file scan leaves the medium, as the read cache shows it,
// as it was.

#include <gtest/gtest.h>

#include "disk/cached_disk.h"
#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/record_pools.h"
#include "tests/fs/ntfs/lost_test_support.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/manual_dispatcher.h"

namespace {

constexpr const char* kImage = "ntfs-main.img";

struct PartitionRow {
    const char* what;
    uint32_t blockSize;
    size_t volumeOfs;
    size_t imageBytes;  // of the image on the disk (the rest is cut off)
    bool found;
    bool unlabeled = false;  // $Volume's name emptied
};
void PrintTo(const PartitionRow& r, std::ostream* os) {
    *os << r.what;
}

class NtfsLostPartitions : public ::testing::TestWithParam<PartitionRow> {};

}  // namespace

TEST_P(NtfsLostPartitions, FromBootSectors) {
    const PartitionRow& row = GetParam();
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes(kImage);
    std::vector<uint8_t> cut(image.begin(),
                             image.begin() + static_cast<ptrdiff_t>(std::min(row.imageBytes, image.size())));
    if (row.unlabeled) {
        ASSERT_TRUE(PatchRecord(cut, RecordDiskOfs(image, 3), 0x60, 0x10, 0, 4));
    }
    const std::string name =
        row.unlabeled ? "NTFS BS at block " + std::to_string(row.volumeOfs / row.blockSize) : "QVNTFS";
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
    EXPECT_EQ(p->getName(), name);
    EXPECT_TRUE(p->isLostPartition());
    const int64_t first = int64_t(row.volumeOfs / row.blockSize);
    EXPECT_EQ(p->getFirstBlock(), first);
    // Total sectors (131071 of 512 bytes) from the first block: the backup boot sector's block.
    const int64_t last =
        std::min<int64_t>(first + 131071 * 512 / row.blockSize, scan.disk->getBlockCount() - 1);
    EXPECT_EQ(p->getLastBlock(), last);
    ASSERT_TRUE(p->open(false));
    {
        TNTFSVolume volume(p, nullptr);
        EXPECT_TRUE(volume.mount(false));
    }
    p->close();
}

INSTANTIATE_TEST_SUITE_P(
    Disks, NtfsLostPartitions,
    ::testing::Values(PartitionRow{"at block 2048", 512, kMiB, SIZE_MAX, true},
                      PartitionRow{"at 1 MiB of a disk of 4096-byte blocks", 4096, kMiB, SIZE_MAX, true},
                      PartitionRow{"inside a 4096-byte block", 4096, kMiB + 512, SIZE_MAX, false},
                      PartitionRow{"cut short by the disk's end", 512, kMiB, 40 * kMiB, true},
                      PartitionRow{"without a label", 512, kMiB, SIZE_MAX, true, true}),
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
        ASSERT_TRUE(
            scan.rec.disk->read(static_cast<uint32_t>(kMiB), seen.data() + at, static_cast<int64_t>(at)));
    EXPECT_TRUE(seen == bytes);
}

namespace {

// The live files of the manifest (the metadata files, whose names begin with "$", left out).
OracleSet LiveFiles() {
    OracleSet set;
    for (const TManifestEntry& e : NtfsManifest(kImage))
        if (e.path.empty() || e.path[0] != '$') set.insert({e.path, e.size, e.sha256, false});
    return set;
}

// Every file found is a live file of the volume with its bytes, or lies below a folder "MFT n" (a deleted
// file of a folder that was not found); every file of the 300-entry folder is found below prefix.
void ExpectFoundInManifest(const OracleSet& found, const std::string& prefix) {
    std::map<std::string, OracleFile> live;
    for (const OracleFile& f : LiveFiles()) live[f.path] = f;
    int matched = 0;
    for (const OracleFile& f : found) {
        std::string path = f.path;
        if (path.rfind(prefix, 0) == 0) path = "dir300/" + path.substr(prefix.size());
        auto it = live.find(path);
        if (it != live.end()) {
            EXPECT_EQ(f.size, it->second.size) << f.path;
            EXPECT_EQ(f.sha256, it->second.sha256) << f.path;
            ++matched;
        } else {
            EXPECT_EQ(f.path.rfind("MFT ", 0), 0u) << f.path << " is no file of the volume";
        }
    }
    int dir300 = 0;
    for (const auto& [path, f] : live)
        if (path.rfind("dir300/", 0) == 0) {
            ++dir300;
            const std::string want = prefix + path.substr(7);
            EXPECT_TRUE(
                std::any_of(found.begin(), found.end(), [&](const OracleFile& x) { return x.path == want; }))
                << want << " not found";
        }
    EXPECT_EQ(dir300, 300);
    EXPECT_GE(matched, 300);
}

}  // namespace

// Both boot sectors gone: the metafile run at the $MFT's head ($MFT, $MFTMirr, ..., ".") gives the volume's
// place (the $MFT record's offset less its first cluster times the root index's cluster size); the volume
// mounts with its own $MFT and goes to the engine during the walk, named by its label, as large as its
// cluster bitmap says (which it does not keep), with every live file.
TEST(NtfsLostScan, AVolumeWithoutBootSectorsComesBackWhole) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = PlacedImage(NtfsImageBytes(kImage), kMiB, kMiB);
    WipeBootSectors(bytes, kMiB);
    TLostScan scan(bytes, 512);
    scan.run(scanLostFiles);
    const auto volumes = scan.volumes();
    ASSERT_EQ(volumes.size(), 1u);
    TNTFSVolume* v = volumes.begin()->second;
    EXPECT_EQ(v->name, "QVNTFS");
    EXPECT_EQ(v->diskOffset, int64_t(kMiB));
    EXPECT_TRUE(v->hasFlag(TVolume::flag_bsrebuilt));
    EXPECT_EQ(v->ntfsparams->BytesPerClus, 4096u);
    EXPECT_EQ(v->ntfsparams->TotalBytes, int64_t(64 * kMiB));
    EXPECT_EQ(v->clusbitmapsize, 0u);
    EXPECT_TRUE(v->clusbitmap.empty());
    ASSERT_NE(v->rootItem, nullptr);
    EXPECT_TRUE(v->rootItem->hasFlag(TVolumeItem::LOST));
    // The file of 41 names is listed under each of them, the manifest names one: the folder is left out.
    const auto listed = [](const OracleSet& files) {
        OracleSet out;
        for (const OracleFile& f : files)
            if (!f.path.empty() && f.path[0] != '$' && f.path.rfind("links/", 0) != 0) out.insert(f);
        return out;
    };
    EXPECT_EQ(listed(ItemFileSet(v->rootItem)), listed(LiveFiles()));
}

namespace {

struct DamageRow {
    const char* what;
    bool wipeDir300;  // the 300-entry folder's own record too
    const char* dir300Prefix;
};
void PrintTo(const DamageRow& r, std::ostream* os) {
    *os << r.what;
}

class NtfsLostScanDamage : public ::testing::TestWithParam<DamageRow> {};

// The MFT number of the folder that holds the file.
int64_t FolderOf(const std::vector<uint8_t>& image, const std::string& file) {
    TNtfsImage copy(image);
    if (!copy.mount()) return -1;
    return copy.record(ManifestFile(NtfsManifest(kImage), file).mft)->getParentMFTNo();
}

}  // namespace

// The volume at the disk's start has lost the head of its $MFT and its mirror: the found records come back in
// one volume at the boot sector's place, under their folders, and under "MFT n" where the folder was lost.
TEST_P(NtfsLostScanDamage, FilesFromFoundRecords) {
    const DamageRow& row = GetParam();
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes(kImage);
    std::vector<uint8_t> bytes = PlacedImage(image, 0, kMiB);
    std::string prefix = row.dir300Prefix;
    if (row.wipeDir300) {
        std::string first;
        for (const TManifestEntry& e : NtfsManifest(kImage))
            if (e.path.rfind("dir300/", 0) == 0) first = e.path;
        const int64_t dir300 = FolderOf(image, first);
        ASSERT_GT(dir300, 16);
        WipeRecord(bytes, RecordDiskOfs(image, dir300));
        prefix = "MFT " + std::to_string(dir300) + "/";
    }
    WipeMftHead(bytes, 0, 16);
    TLostScan scan(bytes, 512);
    scan.run(scanLostFiles);
    const auto volumes = scan.volumes();
    ASSERT_EQ(volumes.size(), 1u);
    TNTFSVolume* v = volumes.begin()->second;
    EXPECT_EQ(v->diskOffset, 0);
    EXPECT_TRUE(v->hasFlag(TNTFSVolume::flag_usePools));
    EXPECT_TRUE(v->ownsRecordPools);
    // No record keeps an index body from the search's reads.
    EXPECT_FALSE(AnyIndexBodyLoaded(*v->pools));
    if (row.wipeDir300) {
        // One placeholder for the lost folder, below the root.
        const int64_t dir300 = std::stoll(prefix.substr(4));
        int placeholders = 0;
        auto& table = v->pools->recordPoolSMFTNo;
        for (TFileRecord* r = table.findFirst(dir300); r != nullptr; r = table.findNext(dir300)) {
            EXPECT_TRUE(r->hasFlag(TFileRecord::rfPlaceholder));
            EXPECT_EQ(r->getParentMFTNo(), 5);
            ++placeholders;
        }
        EXPECT_EQ(placeholders, 1);
    }
    ASSERT_NE(v->rootItem, nullptr);
    ExpectFoundInManifest(ItemFileSet(v->rootItem), prefix);
}

INSTANTIATE_TEST_SUITE_P(Damage, NtfsLostScanDamage,
                         ::testing::Values(DamageRow{"mft head", false, "dir300/"},
                                           DamageRow{"mft head and folder record", true, ""}),
                         [](const auto& info) { return TestName(info.param.what); });
