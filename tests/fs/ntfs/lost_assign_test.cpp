// The end of the lost-file search: volumes rebuilt from INDX blocks and the folders' own FILE records when
// neither boot sector nor the head of the $MFT is left, on disks whose block differs from the volume's record
// size (every file they give back compared with The Sleuth Kit's manifest by content); the copy "NTFS lost at
// block n" of a volume that mounted with its own $MFT; and a volume rebuilt from the metafile run that meets
// one the list holds already.

#include <gtest/gtest.h>

#include "engine/params.h"
#include "engine/volume_item.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/index_root.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/record_pools.h"
#include "tests/fs/ntfs/lost_test_support.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/support/fs/file_set.h"

namespace {

// The live files of a manifest (the metadata files, whose names begin with "$", left out).
OracleSet LiveFiles(const std::string& image) {
    OracleSet set;
    for (const TManifestEntry& e : NtfsManifest(image))
        if (e.path.empty() || e.path[0] != '$') set.insert({e.path, e.size, e.sha256, false});
    return set;
}

struct RebuildRow {
    const char* what;
    const char* image;
    uint32_t blockSize;
};
void PrintTo(const RebuildRow& r, std::ostream* os) { *os << r.what; }

class NtfsLostRebuild : public ::testing::TestWithParam<RebuildRow> {};

}  // namespace

// Both boot sectors and the head of the $MFT with its mirror are gone: the volume comes back from the first
// INDX block of a folder and the folder's own record, at the volume's place and with its cluster size, and
// every found folder reads its own index through it whatever the size of its records, so that each file
// lies under its folders.
TEST_P(NtfsLostRebuild, FromIndexBlocksAlone) {
    const RebuildRow& row = GetParam();
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = PlacedImage(NtfsImageBytes(row.image), 0, kMiB);
    WipeMftHead(bytes, 0, 16);
    WipeBootSectors(bytes, 0);
    TLostScan scan(bytes, row.blockSize);
    scan.run(scanLostFiles);
    const auto volumes = scan.volumes();
    ASSERT_EQ(volumes.size(), 1u);
    TNTFSVolume* v = volumes.begin()->second;
    EXPECT_EQ(v->name, "NTFS FS rebuilt at block 0");
    EXPECT_EQ(v->diskOffset, 0);
    EXPECT_TRUE(v->hasFlag(TVolume::flag_fsreconstructed));
    EXPECT_TRUE(v->hasFlag(TVolume::flag_bsvalid));
    EXPECT_EQ(v->ntfsparams->BytesPerClus, 4096u);
    ASSERT_NE(v->rootItem, nullptr);
    EXPECT_EQ(ItemFileSet(v->rootItem), LiveFiles(row.image));
}

INSTANTIATE_TEST_SUITE_P(Disks, NtfsLostRebuild,
                         ::testing::Values(RebuildRow{"1 KiB records on 512-byte blocks", "ntfs-1k.img", 512},
                                           RebuildRow{"1 KiB records on 4096-byte blocks", "ntfs-1k.img", 4096},
                                           RebuildRow{"4 KiB records on 512-byte blocks", "ntfs-4k.img", 512},
                                           RebuildRow{"4 KiB records on 4096-byte blocks", "ntfs-4k.img", 4096}),
                         [](const auto& info) { return TestName(info.param.what); });

// A volume rebuilt with the disk's default FILE record size (1 KiB on 512-byte blocks) still takes the
// folders of 4 KiB records: each folder's own record reads its index again through the volume, so no folder
// is replaced by a placeholder "MFT n".
TEST(NtfsLostAssign, AFolderReadsItsOwnIndexWhateverTheVolumesRecordSize) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = PlacedImage(NtfsImageBytes("ntfs-4k.img"), 0, kMiB);
    WipeMftHead(bytes, 0, 16);
    WipeBootSectors(bytes, 0);
    TLostWalk w(bytes);
    w.walk();
    TNTFSLostSearch& s = *w.search;
    s.ReconstructVolumes();
    ASSERT_EQ(s.reconstructedVolumes->size(), 1u);
    TNTFSVolume* v = s.reconstructedVolumes->front();
    ASSERT_EQ(v->ntfsparams->BytesPerFileRecord, 4096u);
    v->ntfsparams->BytesPerFileRecord = 1024;
    s.FreeIndexPool();
    s.PrepareVolumes();
    s.AssignItems();
    EXPECT_TRUE(v->hasFlag(TVolume::flag_bsvalid));
    int folders = 0;
    auto& table = s.pools->recordPoolSMFTNo;
    for (TFileRecord* r = table.first(); r != nullptr; r = table.next()) {
        // The root's own record is gone: its placeholder is the only one.
        EXPECT_EQ(r->hasFlag(TFileRecord::rfPlaceholder), r->MFTNo == 5) << "MFT " << r->MFTNo;
        if (r->fIndexRoot != nullptr && r->fIndexRoot->isLargeIndex()) {
            ++folders;
            EXPECT_TRUE(r->hasFlag(TFileRecord::rfAssigned)) << r->getFileName();
            EXPECT_EQ(r->fVolume, v) << r->getFileName();
        }
    }
    EXPECT_EQ(folders, 2);  // docs and many
}

namespace {

// The disk offset of the first cluster at or after from that the volume's cluster bitmap marks free.
int64_t FreeClusterOfs(const std::string& image, int64_t from, uint32_t clusterSize) {
    const std::vector<uint8_t> bitmap = NtfsBitmap(image);
    for (int64_t c = from; c / 8 < int64_t(bitmap.size()); ++c)
        if ((bitmap[size_t(c / 8)] & (1u << (c % 8))) == 0) return c * clusterSize;
    return -1;
}

// The MFT number of the folder that holds the record, in a mounted copy of the image.
int64_t ParentOf(const std::vector<uint8_t>& image, int64_t mft) {
    TNtfsImage copy(image);
    if (!copy.mount()) return -1;
    return copy.record(mft)->getParentMFTNo();
}

}  // namespace

// A volume that mounts with its own $MFT takes no found record; a copy of a file's record in its free space
// goes to the copy "NTFS lost at block 0" made at the same place, under "MFT n" for its folder, and reads as
// the file did.
TEST(NtfsLostAssign, ARecordOutsideTheMftOfAMountedVolumeGoesToItsLostCopy) {
    QV_REQUIRE_NTFS_FIXTURES();
    const char* kSmall = "ntfs-1k.img";
    const std::vector<uint8_t>& image = NtfsImageBytes(kSmall);
    const TManifestEntry data = ManifestFile(NtfsManifest(kSmall), "docs/data.bin");
    ASSERT_GT(data.mft, 16);
    const int64_t from = RecordDiskOfs(image, data.mft);
    const int64_t to = FreeClusterOfs(kSmall, 1024, 4096);
    ASSERT_GT(to, 0);
    std::vector<uint8_t> bytes = PlacedImage(image, 0, kMiB);
    std::copy_n(image.begin() + from, 1024, bytes.begin() + to);
    TLostScan scan(bytes, 512);
    scan.run(scanLostFiles);
    const auto volumes = scan.volumes();
    ASSERT_EQ(volumes.size(), 2u);
    ASSERT_EQ(volumes.count("QVSMALL"), 1u);
    ASSERT_EQ(volumes.count("NTFS lost at block 0"), 1u);
    TNTFSVolume* live = volumes.at("QVSMALL");
    EXPECT_TRUE(live->hasFlag(TVolume::flag_fsoriginal));
    EXPECT_FALSE(live->hasFlag(TNTFSVolume::flag_usePools));
    OracleSet liveFiles;
    for (const OracleFile& f : ItemFileSet(live->rootItem))
        if (f.path[0] != '$') liveFiles.insert(f);
    EXPECT_EQ(liveFiles, LiveFiles(kSmall));
    TNTFSVolume* copy = volumes.at("NTFS lost at block 0");
    EXPECT_EQ(copy->diskOffset, 0);
    EXPECT_FALSE(copy->hasFlag(TVolume::flag_fsoriginal));
    EXPECT_TRUE(copy->hasFlag(TNTFSVolume::flag_usePools));
    EXPECT_EQ(copy->ntfsparams->BytesPerClus, 4096u);
    const std::string folder = "MFT " + std::to_string(ParentOf(image, data.mft)) + "/";
    EXPECT_EQ(ItemFileSet(copy->rootItem), (OracleSet{{folder + "data.bin", data.size, data.sha256, false}}));
}

namespace {

struct SameVolumeRow {
    const char* what;
    bool knownRootEmpty;  // the volume met first at the same place mounted with an empty root
    bool replaced;
};
void PrintTo(const SameVolumeRow& r, std::ostream* os) { *os << r.what; }

class NtfsLostSameVolume : public ::testing::TestWithParam<SameVolumeRow> {};

}  // namespace

// The metafile run rebuilds a volume that the list holds already (same place, same geometry): a volume there
// whose root was empty gives way to the one with content, which goes to the engine; one with content stays and
// the rebuilt one is dropped.
TEST_P(NtfsLostSameVolume, ARebuiltVolumeReplacesOnlyAnEmptyRoot) {
    const SameVolumeRow& row = GetParam();
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = PlacedImage(NtfsImageBytes("ntfs-1k.img"), 0, kMiB);
    WipeBootSectors(bytes, 0);
    TLostWalk w(bytes);
    TNTFSLostSearch& s = *w.search;
    auto known = std::make_unique<TNTFSVolume>(w.disk.get(), w.rec.scanParams.get());
    known->ntfsparams->PrepareParams(4096, 4096, w.disk->getSize());
    known->name = "NTFS BS at block 0";
    if (row.knownRootEmpty) known->flags |= TVolume::flag_rootEmpty;
    const TNTFSVolume* first = known.get();
    s.reconstructedVolumes->push_back(known.release());
    w.walk();
    ASSERT_EQ(s.reconstructedVolumes->size(), 1u);
    const TNTFSVolume* kept = s.reconstructedVolumes->front();
    EXPECT_EQ(kept == first, !row.replaced);
    EXPECT_EQ(s.handedOver(kept), row.replaced);
    if (row.replaced) {
        EXPECT_EQ(kept->name, "QVSMALL");
        EXPECT_FALSE(kept->hasFlag(TVolume::flag_rootEmpty));
        EXPECT_EQ(w.rec.volumes.count(), 1u);
    } else {
        EXPECT_EQ(w.rec.volumes.count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Known, NtfsLostSameVolume,
                         ::testing::Values(SameVolumeRow{"with an empty root", true, true},
                                           SameVolumeRow{"with content", false, false}),
                         [](const auto& info) { return TestName(info.param.what); });
