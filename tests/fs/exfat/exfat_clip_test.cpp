// A card whose clip fills the cluster right in front of a folder's (scripts/make-exfat-fixtures.sh: exfat-clip.img,
// 128 KiB clusters): a walk of a lost-file or deleted-file scan that starts at a slot among the clip's last bytes
// that happens to begin like an entry runs on into the folder's entries. The folder's three files (the first
// deleted) are listed once, in their folder of the card's volume, with the bytes The Sleuth Kit reads: for 20 seeds
// of the clip's bytes, on the card whose folder was deleted whole, and where the clip ends in zeros. Where the clip's
// last slots hold a sound entry set, the entries in the folder's cluster are still the folder's alone. Where the
// card's boot regions are gone, the volume rebuilt from what was found places 102VIDEO's run below its folder (the run
// starts at the folder's first entry set, not in the clip) and reads every file byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

constexpr size_t kClipBytes = 131072;
constexpr int kSeeds = 20;

// Where a card's clip and its folder lie.
struct ClipCard {
    std::vector<uint8_t> bytes;
    OracleSet tsk;
    size_t clipOfs = 0;
    size_t folderOfs = 0;
};

ClipCard ReadClipCard(const std::string& path) {
    ClipCard card;
    card.bytes = ReadFileBytes(path);
    EXPECT_TRUE(TskExFATFiles(path, card.tsk)) << path;
    ExFATImage image(card.bytes);
    EXPECT_TRUE(image.mount()) << path;
    const ExFATLayout layout = ReadLayout(card.bytes);
    TVolumeItem* clip = FindItem(image.root(), "DCIM/CLIP.MP4");
    TVolumeItem* folder = FindItem(image.root(), "DCIM/102VIDEO");
    if (clip == nullptr || folder == nullptr) {
        ADD_FAILURE() << path << ": no clip or no folder";
        return card;
    }
    card.clipOfs = layout.clusterOfs(static_cast<uint32_t>(clip->getFirstCluster()));
    card.folderOfs = layout.clusterOfs(static_cast<uint32_t>(folder->getFirstCluster()));
    EXPECT_EQ(layout.clusterSize, kClipBytes) << path;
    EXPECT_EQ(card.folderOfs, card.clipOfs + kClipBytes) << path << ": the folder's cluster lies right behind the clip's";
    return card;
}

// The slots (32 bytes) of the clip's end from which a walk may start and reach the folder's entries before eight
// slots in a row fail: one of its last seven begins like an entry.
bool RunsIntoTheFolder(const uint8_t* clip) {
    for (size_t slot = kClipBytes / 32 - 7; slot < kClipBytes / 32; ++slot)
        switch (clip[32 * slot]) {
            case 0x05: case 0x40: case 0x41: case 0x81: case 0x82: case 0x83: case 0x85: case 0xC0: return true;
            default: break;
        }
    return false;
}

}  // namespace

TEST(ExFATClipCard, AFolderBehindAClipIsListedOnceInItsVolume) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(livePath, kExFATFixtures, "exfat-clip.img");
    QV_REQUIRE_FS_FIXTURE(gonePath, kExFATFixtures, "exfat-clip-gone.img");
    QV_REQUIRE_FS_FIXTURE(seedsPath, kExFATFixtures, "exfat-clip.seeds");
    const ClipCard live = ReadClipCard(livePath);
    const ClipCard gone = ReadClipCard(gonePath);
    const std::vector<uint8_t> seeds = ReadFileBytes(seedsPath);
    ASSERT_EQ(seeds.size(), kSeeds * kClipBytes);
    ASSERT_EQ(live.tsk.size(), 4u) << "CLIP.MP4 and the three files of 102VIDEO";
    ASSERT_EQ(gone.clipOfs, live.clipOfs);
    int bridging = 0;
    for (int seed = 1; seed <= kSeeds && bridging == 0; ++seed)
        if (RunsIntoTheFolder(seeds.data() + (seed - 1) * kClipBytes)) bridging = seed;
    ASSERT_NE(bridging, 0) << "no seed's clip begins a walk among its last slots";

    enum class Tail { asWritten, zeros, entrySet };
    struct Row {
        std::string what;
        const ClipCard* card;
        int seed;
        Tail tail;
        bool bootRegions = true;
    };
    std::vector<Row> rows;
    for (int seed = 1; seed <= kSeeds; ++seed) rows.push_back({"seed " + std::to_string(seed), &live, seed, Tail::asWritten});
    rows.push_back({"the folder deleted whole", &gone, bridging, Tail::asWritten});
    rows.push_back({"the clip's last bytes zeros", &live, bridging, Tail::zeros});
    rows.push_back({"the clip's last slots hold an entry set", &live, bridging, Tail::entrySet});
    rows.push_back({"the card without its boot regions", &live, bridging, Tail::asWritten, false});
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = row.card->bytes;
        uint8_t* clip = bytes.data() + row.card->clipOfs;
        std::copy_n(seeds.begin() + static_cast<std::ptrdiff_t>((row.seed - 1) * kClipBytes), kClipBytes, clip);
        std::string stale;
        if (!row.bootRegions) std::fill_n(bytes.begin(), 24 * 512, 0);
        if (row.tail == Tail::zeros) std::fill_n(clip + kClipBytes - 1024, 1024, 0);
        if (row.tail == Tail::entrySet) {
            // The folder's first set (the deleted MVI_0001.MP4: a file entry, its stream extension and a name
            // entry, its checksum sound) in the clip's last three slots.
            const uint8_t* first = bytes.data() + row.card->folderOfs;
            ASSERT_EQ(first[0], 0x05);
            ASSERT_EQ(first[1], 2);
            std::copy_n(first, 96, clip + kClipBytes - 96);
            stale = "MVI_0001.MP4";
        }
        // The card's files as The Sleuth Kit reads them, the clip's bytes as this row's.
        OracleSet expected;
        for (OracleFile f : row.card->tsk) {
            if (f.path == "DCIM/CLIP.MP4") f.sha256 = Sha256Hex(clip, kClipBytes);
            expected.insert(f);
        }
        // The lost-file scan for the clips that run on into the folder and the cards of their own (the others'
        // walks end in the clip: the deleted-file scan shows that).
        const bool plainSeed = row.card == &live && row.tail == Tail::asWritten && row.bootRegions;
        for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
            if (type == scanLostFiles && plainSeed && !RunsIntoTheFolder(clip)) continue;
            SCOPED_TRACE(row.what + (type == scanDeletedFiles ? ", deleted-file scan" : ", lost-file scan"));
            AnalyserScan scan(bytes, fsExFAT);
            scan.run(type);
            TVolume* card = scan.volumeNamed("CLIPS");
            ASSERT_NE(card, nullptr);
            ASSERT_NE(card->rootItem, nullptr);
            EXPECT_EQ(ItemFileSet(card->rootItem), expected);
            // Nothing of the card is listed anywhere else (the set of the last row aside, in foreign bytes).
            std::vector<std::string> elsewhere;
            for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
                TVolume* v = scan.rec.volumes.get(i);
                if (v == card || v->rootItem == nullptr) continue;
                for (const OracleFile& f : ItemFileSet(v->rootItem)) elsewhere.push_back(f.path.substr(f.path.rfind('/') + 1));
            }
            EXPECT_EQ(elsewhere, stale.empty() ? std::vector<std::string>{} : std::vector<std::string>{stale});
        }
    }
}
