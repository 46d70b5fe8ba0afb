// The lost-file search over damaged copies of the fixture volume: the volumes it rebuilds (from the metafile
// run, from boot sectors, from INDX blocks), the found records hung into them with "MFT n" for parents that
// were not found, and the files those give back against The Sleuth Kit's manifest of the intact volume.

#include <gtest/gtest.h>

#include <set>

#include "disk/cached_disk.h"
#include "engine/volume_item.h"
#include "foundation/byte_view.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/record_pools.h"
#include "tests/fs/ntfs/lost_test_support.h"
#include "tests/fs/ntfs/ntfs_image.h"

namespace {

constexpr const char* kImage = "ntfs-main.img";

// Runs the end of the search up to the hand-over, so that the test sees the volumes and the tables.
void ReconstructAndAssign(TNTFSLostSearch& search) {
    search.ReconstructVolumes();
    search.FreeIndexPool();
    search.PrepareVolumes();
    search.AssignItems();
}

std::vector<TNTFSVolume*> VolumesWithItems(TNTFSLostSearch& search) {
    std::vector<TNTFSVolume*> out;
    for (TNTFSVolume* v : *search.reconstructedVolumes)
        if (v != nullptr && v->hasFlag(flag_hasItems) && !v->hasFlag(TVolume::flag_fsoriginal)) out.push_back(v);
    return out;
}

// Every live file found equals a file of the manifest (size and SHA-256); every file of the 300-entry folder
// is found under its path.
void ExpectManifestSubset(const std::map<std::string, TFoundFile>& found, const std::string& dir300Prefix) {
    const std::vector<TManifestEntry> manifest = NtfsManifest(kImage);
    std::set<std::pair<int64_t, std::string>> contents;
    std::map<std::string, TManifestEntry> byPath;
    for (const TManifestEntry& e : manifest) {
        contents.emplace(e.size, e.sha256);
        byPath[e.path] = e;
    }
    int live = 0;
    for (const auto& [path, f] : found) {
        if (!f.inUse) continue;
        ++live;
        EXPECT_TRUE(contents.count({f.size, f.sha256})) << path << " (" << f.size << " bytes) is no file of the volume";
    }
    EXPECT_GT(live, 3000);
    int dir300 = 0;
    for (const TManifestEntry& e : manifest) {
        if (e.path.rfind("dir300/", 0) != 0) continue;
        ++dir300;
        const std::string path = dir300Prefix + e.path.substr(7);
        auto it = found.find(path);
        if (it == found.end()) {
            ADD_FAILURE() << path << " not found";
            continue;
        }
        EXPECT_EQ(it->second.size, e.size) << path;
        EXPECT_EQ(it->second.sha256, e.sha256) << path;
    }
    EXPECT_EQ(dir300, 300);
}

// The MFT number of the folder that holds the file.
int64_t FolderOf(const std::vector<uint8_t>& image, const std::string& file) {
    TNtfsImage copy(image);
    if (!copy.mount()) return -1;
    std::unique_ptr<TFileRecord> r = copy.record(ManifestFile(NtfsManifest(kImage), file).mft);
    return r->getParentMFTNo();
}

}  // namespace

// The volume at the disk's start keeps its boot sectors but has lost $MFT records 0 to 15 and the mirror: no
// volume mounts, the found records are hung into the volume that the boot sector and the INDX blocks describe,
// and the folders' files come back under their folders.
TEST(NtfsLostFiles, AVolumeWithoutItsMftHead) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = PlacedImage(NtfsImageBytes(kImage), 0, kMiB);
    WipeMftHead(bytes, 0, 16);
    TLostWalk w(bytes);
    w.walk();
    EXPECT_GT(w.search->pools->recordPoolPMFTNo.count(), 3000);
    // The reads that numbered the folders kept no INDX bodies.
    EXPECT_FALSE(AnyIndexBodyLoaded(*w.search->pools));
    ReconstructAndAssign(*w.search);
    const std::vector<TNTFSVolume*> volumes = VolumesWithItems(*w.search);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0]->diskOffset, 0);
    EXPECT_TRUE(volumes[0]->hasFlag(flag_usePools));
    ExpectManifestSubset(PoolFiles(volumes[0], bytes), "dir300/");
    EXPECT_FALSE(AnyIndexBodyLoaded(*w.search->pools));
}

// Without the record of the 300-entry folder its files hang under the placeholder "MFT n" of its number, one
// placeholder for all of them, directly below the root.
TEST(NtfsLostFiles, FilesOfALostFolderHangUnderItsNumber) {
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes(kImage);
    std::vector<uint8_t> bytes = PlacedImage(image, 0, kMiB);
    std::string first;
    for (const TManifestEntry& e : NtfsManifest(kImage))
        if (e.path.rfind("dir300/", 0) == 0) first = e.path;
    const int64_t dir300 = FolderOf(image, first);
    ASSERT_GT(dir300, 16);
    WipeRecord(bytes, RecordDiskOfs(image, dir300));
    WipeMftHead(bytes, 0, 16);
    TLostWalk w(bytes);
    w.walk();
    ReconstructAndAssign(*w.search);
    const std::vector<TNTFSVolume*> volumes = VolumesWithItems(*w.search);
    ASSERT_EQ(volumes.size(), 1u);
    ExpectManifestSubset(PoolFiles(volumes[0], bytes), "MFT " + std::to_string(dir300) + "/");
    int placeholders = 0;
    TRecordPools& pools = *w.search->pools;
    for (TFileRecord* r = pools.recordPoolSMFTNo.findFirst(dir300); r != nullptr; r = pools.recordPoolSMFTNo.findNext(dir300)) {
        EXPECT_TRUE(r->hasFlag(TFileRecord::rfPlaceholder));
        EXPECT_EQ(r->getParentMFTNo(), 5);
        ++placeholders;
    }
    EXPECT_EQ(placeholders, 1);
}

// Both boot sectors gone: the metafile run at the $MFT's head ($MFT, $MFTMirr, ..., ".") gives the volume's
// place (the $MFT record's offset less its first cluster times the root index's cluster size) and the volume
// mounts from its $MFT, named by its label and as large as its cluster bitmap says.
TEST(NtfsLostFiles, AVolumeWithoutBootSectorsIsRebuiltFromItsMetafileRun) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> bytes = PlacedImage(NtfsImageBytes(kImage), kMiB, kMiB);
    WipeBootSectors(bytes, kMiB);
    TLostWalk w(bytes);
    w.walk();
    std::vector<TNTFSVolume*> rebuilt;
    for (TNTFSVolume* v : *w.search->reconstructedVolumes)
        if (v != nullptr && v->diskOffset == int64_t(kMiB)) rebuilt.push_back(v);
    ASSERT_EQ(rebuilt.size(), 1u);
    TNTFSVolume* v = rebuilt[0];
    EXPECT_TRUE(v->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_TRUE(v->hasFlag(TVolume::flag_bsrebuilt));
    EXPECT_EQ(v->name, "QVNTFS");
    EXPECT_EQ(v->ntfsparams->BytesPerClus, 4096u);
    EXPECT_EQ(v->ntfsparams->TotalBytes, int64_t(64 * kMiB));
    // The rebuilt volume keeps no cluster bitmap.
    EXPECT_EQ(v->clusbitmapsize, 0u);
    EXPECT_TRUE(v->clusbitmap.empty());
}

// An intact volume is met by its boot sector and again by its metafile run: it is kept once.
TEST(NtfsLostFiles, AVolumeMetTwiceIsKeptOnce) {
    QV_REQUIRE_NTFS_FIXTURES();
    TLostWalk w(PlacedImage(NtfsImageBytes(kImage), kMiB, kMiB));
    w.walk();
    int atVolume = 0;
    for (TNTFSVolume* v : *w.search->reconstructedVolumes)
        if (v != nullptr && v->diskOffset == int64_t(kMiB)) ++atVolume;
    EXPECT_EQ(atVolume, 1);
}

// The records are examined in a copy: the read cache that lent its lines to the walk still holds the medium
// as it is, sector ends and all.
TEST(NtfsLostFiles, TheReadCacheKeepsTheMediumAsItIs) {
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes(kImage);
    // 1 MiB of the $MFT (records 16 on) and 1 MiB of zeros: the whole disk fits in the cache.
    std::vector<uint8_t> bytes(image.begin() + 16384 + 16 * 1024, image.begin() + 16384 + 16 * 1024 + kMiB);
    bytes.resize(2 * kMiB, 0);
    TLostWalk w(bytes);
    w.walk();
    EXPECT_GT(w.search->pools->recordPoolPMFTNo.count(), 500);
    std::vector<uint8_t> seen(bytes.size());
    ASSERT_TRUE(w.rec.disk->read(static_cast<uint32_t>(seen.size()), seen.data(), 0));
    EXPECT_TRUE(seen == bytes);
}
