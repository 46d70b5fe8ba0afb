// The NTFS searches in the engine's scans over disks without a partition table: a volume whose boot sector
// starts a disk block becomes a lost partition named by its label, from its first block to the block behind
// its last sector, clamped to the disk; and a lost-file scan leaves the medium, as the read cache shows it,
// as it was.

#include <gtest/gtest.h>

#include <map>
#include <cstdio>
#include <sstream>

#include "disk/cached_disk.h"
#include "disk/partition.h"
#include "engine/lost_partition.h"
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
    EXPECT_EQ(FoundFileSystemType(p), fsNTFS);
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

// The folders of the intact volume by MFT number, with their paths (fls's "d/d" lines).
std::map<int64_t, std::string> FolderPaths() {
    std::map<int64_t, std::string> folders;
    std::istringstream in(ReadFileText(NtfsFixtureDir() + "/" + kImage + ".fls"));
    for (std::string line; std::getline(in, line);) {
        // "d/d 64-144-1:\tpath"
        long long mft = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "d/d %lld-%*d-%*d:%n", &mft, &consumed) == 1 && consumed > 0 &&
            static_cast<size_t>(consumed) < line.size() && line[consumed] == '\t')
            folders[mft] = line.substr(consumed + 1);
    }
    return folders;
}

// The found files with the path each had in the intact volume: a folder "MFT n" made for a folder that was
// not found stands for that folder's path.
OracleSet AsInTheVolume(const OracleSet& found) {
    const std::map<int64_t, std::string> folders = FolderPaths();
    OracleSet out;
    for (OracleFile f : found) {
        // "MFT 1234/rest"
        const size_t slash = f.path.find('/');
        if (f.path.rfind("MFT ", 0) == 0 && slash != std::string::npos && slash > 4 &&
            f.path.find_first_not_of("0123456789", 4) == slash) {
            auto it = folders.find(std::stoll(f.path.substr(4, slash - 4)));
            if (it != folders.end()) f.path = it->second + "/" + f.path.substr(slash + 1);
        }
        out.insert(f);
    }
    return out;
}

// The manifest's file at the path as a file-set entry.
OracleFile ManifestEntryFile(const std::string& path) {
    const TManifestEntry e = ManifestFile(NtfsManifest(kImage), path);
    return {e.path, e.size, e.sha256, false};
}

// The deleted files as The Sleuth Kit gives them back (IMAGE.deleted).
OracleSet DeletedFiles() {
    OracleSet set;
    std::istringstream in(ReadFileText(NtfsFixtureDir() + "/" + kImage + ".deleted"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string size, sha, path;
        if (std::getline(fields, size, '\t') && std::getline(fields, sha, '\t') && std::getline(fields, path))
            set.insert({path, std::stoll(size), sha, false});
    }
    return set;
}

// Every live file but the one of 41 names (listed under each of them, where the manifest names one).
OracleSet WithoutLinks(const OracleSet& files) {
    OracleSet out;
    for (const OracleFile& f : files)
        if (!f.path.empty() && f.path[0] != '$' && f.path.rfind("links/", 0) != 0) out.insert(f);
    return out;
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
    EXPECT_EQ(WithoutLinks(ItemFileSet(v->rootItem)), WithoutLinks(LiveFiles()));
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
    const OracleSet found = ItemFileSet(v->rootItem);
    // Every file comes back with its bytes, under its own path or under the folder "MFT n" of its lost folder:
    // the live files and the deleted ones whose records lie in a folder that lists its found records. The one
    // file whose data runs lie in extension records is not among them: a found record that is no folder has
    // no number, so its extension records cannot be joined to it.
    OracleSet want = WithoutLinks(LiveFiles());
    ASSERT_EQ(want.erase(ManifestEntryFile("frag.bin")), 1u);
    const OracleSet deleted = DeletedFiles();
    ASSERT_GT(deleted.size(), 2000u);
    want.insert(deleted.begin(), deleted.end());
    const OracleSet got = WithoutLinks(AsInTheVolume(found));
    for (const OracleFile& f : want)
        if (!got.count(f)) ADD_FAILURE() << "missing: " << f.path << " " << f.size;
    for (const OracleFile& f : got)
        if (!want.count(f)) ADD_FAILURE() << "not a file of the volume: " << f.path << " " << f.size;
    EXPECT_EQ(Without(found, prefix).size() + 300, found.size()) << "the 300-entry folder lies below " << prefix;
}

INSTANTIATE_TEST_SUITE_P(Damage, NtfsLostScanDamage,
                         ::testing::Values(DamageRow{"mft head", false, "dir300/"},
                                           DamageRow{"mft head and folder record", true, ""}),
                         [](const auto& info) { return TestName(info.param.what); });
