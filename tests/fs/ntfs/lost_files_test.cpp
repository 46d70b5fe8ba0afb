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
#include "tests/support/fs/analyser_scan.h"

namespace {

constexpr const char* kImage = "ntfs-main.img";

// The MFT number of the folder that holds the file.
int64_t FolderOf(const std::vector<uint8_t>& image, const std::string& file) {
    TNtfsImage copy(image);
    if (!copy.mount()) return -1;
    std::unique_ptr<TFileRecord> r = copy.record(ManifestFile(NtfsManifest(kImage), file).mft);
    return r->getParentMFTNo();
}

}  // namespace

// A found folder whose index root names no entry learns its number from a sampled read of its INDX blocks
// (4 KiB clusters from the disk's start); the body that read loaded is not kept.
TEST(NtfsLostFiles, AFolderLearnsItsNumberAndKeepsNoIndexBody) {
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes(kImage);
    std::string first;
    for (const TManifestEntry& e : NtfsManifest(kImage))
        if (e.path.rfind("dir300/", 0) == 0) first = e.path;
    const int64_t dir300 = FolderOf(image, first);
    ASSERT_GT(dir300, 16);
    std::vector<uint8_t> bytes = PlacedImage(image, 0, kMiB);
    WipeMftHead(bytes, 0, 16);
    TLostWalk w(bytes);
    w.walk();
    EXPECT_GT(w.search->pools->recordPoolPMFTNo.count(), 3000);
    TFileRecord* folder = w.search->pools->recordPoolSMFTNo.find(dir300);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->getFileName(), "dir300");
    EXPECT_EQ(folder->Ofs, RecordDiskOfs(image, dir300));
    EXPECT_FALSE(AnyIndexBodyLoaded(*w.search->pools));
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

// The blocks the analyser says, from the bytes in memory, it would pass over are ones it passes over: a scan that
// neither reads nor hands them over finds what the scan of every chunk finds, on a volume with deleted files as
// it is and moved behind foreign blocks; also on a disk of 4096-byte blocks (records looked for at every 512
// bytes of a block) and with the carver ahead.
TEST(NtfsLostFiles, BlocksPassedOverUnreadChangeNothing) {
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes("ntfs-del.img");
    ExpectBlocksPassedOverChangeNothing(image, fsNTFS, {0, 37});
    ExpectBlocksPassedOverChangeNothing(image, fsNTFS, {0, 37}, {.blockSize = 4096});
    ExpectBlocksPassedOverChangeNothing(image, fsNTFS, {37}, {.carver = true});
}
