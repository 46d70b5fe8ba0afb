// The end of the lost-file search on whole scans: volumes rebuilt from INDX blocks and the folders' own FILE
// records when neither boot sector nor the head of the $MFT is left, on disks whose block differs from the
// volume's record size; every file they give back is compared with The Sleuth Kit's manifest by content.

#include <gtest/gtest.h>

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
