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
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/byte_writer.h"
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

namespace {

// The files a fixture script wrote to a card (IMG.written: path, size, SHA-256, 1 for a deleted file), as a
// set.
OracleSet WrittenSet(const std::string& image) {
    OracleSet files;
    std::ifstream in(image + ".written");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        OracleFile f;
        int deleted = 0;
        if (fields >> f.path >> f.size >> f.sha256 >> deleted) {
            f.deleted = deleted != 0;
            files.insert(f);
        }
    }
    return files;
}

// The set's file entry at ofs with one byte of its checksum changed.
void BreakChecksum(std::vector<uint8_t>& bytes, size_t ofs) {
    ASSERT_EQ(bytes[ofs] & 0x7F, 0x05) << "no file entry at " << ofs;
    bytes[ofs + 2] ^= 0x5A;
}

// The folder's length (its stream extension's DataLength and ValidDataLength) set in the image, the set's checksum
// computed again, as a damaged entry that still passes holds it.
void SetFolderLength(std::vector<uint8_t>& bytes, const std::string& folder, uint64_t length) {
    size_t entry = 0;
    {
        ExFATImage image(bytes);
        ASSERT_TRUE(image.mount());
        TVolumeItem* item = FindItem(image.root(), folder);
        ASSERT_NE(item, nullptr) << folder;
        entry = static_cast<size_t>(item->getEntryDiskOffset());
    }
    ASSERT_EQ(bytes[entry], 0x85) << folder;
    ASSERT_EQ(bytes[entry + 32], 0xC0) << folder;
    PutLe64(bytes, entry + 32 + 8, length);
    PutLe64(bytes, entry + 32 + 24, length);
    SumEntrySet(bytes, entry);
}

// The entries of the first cluster of the folder from, up to its end entry, copied behind the end entry of the first
// cluster of the folder into (the entry sets as they are, live ones live), as a driver that moves or compacts a
// folder's sets may leave them.
void CopySetsBehindEnd(std::vector<uint8_t>& bytes, const std::string& into, const std::string& from) {
    const ExFATLayout layout = ReadLayout(bytes);
    auto firstClusterOfs = [&](const std::string& folder) -> size_t {
        ExFATImage image(bytes);
        if (!image.mount()) return 0;
        TVolumeItem* item = FindItem(image.root(), folder);
        return item != nullptr ? layout.clusterOfs(static_cast<uint32_t>(item->getFirstCluster())) : 0;
    };
    const size_t to = firstClusterOfs(into), source = firstClusterOfs(from);
    ASSERT_NE(to, 0u) << into;
    ASSERT_NE(source, 0u) << from;
    auto endEntry = [&](size_t cluster) {
        size_t i = 0;
        while (i < layout.clusterSize && bytes[cluster + i] != 0) i += 32;
        return i;
    };
    const size_t sets = endEntry(source), end = endEntry(to);
    ASSERT_LE(end + 32 + sets, layout.clusterSize) << "the copies do not fit behind " << into << "'s end entry";
    std::vector<uint8_t> copied(bytes.begin() + static_cast<std::ptrdiff_t>(source),
                                bytes.begin() + static_cast<std::ptrdiff_t>(source + sets));
    std::copy(copied.begin(), copied.end(), bytes.begin() + static_cast<std::ptrdiff_t>(to + end + 32));
}

// The image's FAT entries zeroed from cluster 2 on (its media entry and entry 1 stay; the bitmap too).
void ZeroFat(std::vector<uint8_t>& bytes) {
    const ExFATLayout l = ReadLayout(bytes);
    for (uint32_t c = 2; c < l.clusterCount + 2; ++c) PutLe32(bytes, l.fatOfs + 4 * uint64_t{c}, 0);
}

}  // namespace

// Cards whose folders' runs start inside the folders' clusters (scripts/make-exfat-fixtures.sh): 102VIDEO
// behind the clip, whose first set (the deleted MVI_0000.MP4) has a broken checksum, so that the run found
// starts at the second set; DCIM/BIG of 500 files grown between 500 files of the root directory, whose later
// clusters' runs (and the root directory's) start behind the tail of a set begun in the cluster before; and a
// live folder in a deleted folder's cluster that holds that folder's old sets behind its end entry. Each file
// is listed once, where it belongs: a folder lists the runs in its clusters up to its end entry, the runs
// behind it stay lost, a deleted folder lists nothing of a cluster a live folder took, and a set whose
// checksum fails keeps its in-use bit and is named when saved. With the card's boot regions and (but the clip
// card) without them, the volume rebuilt from what the scan found; for deleted-file and lost-file scans; and in
// the card's own tree, as mounted.
// Two cards whose folders end before the cluster behind them: the card whose FAT is zeroed from cluster 2 (its
// bitmap intact), whose root directory of 8 clusters lies chained between its files, its first cluster right in
// front of DCIM's, and whose DCIM/FULL, two clusters chained apart, has its full first cluster right in front of
// DCIM/NEXT's: a live folder's walk ends where its FAT entry is free, so the root directory lists its first
// cluster (as The Sleuth Kit reads the card), DCIM/100CAM once, in DCIM, FULL its first cluster, NEXT's files in
// NEXT only, and the sets of the later clusters, which a scan finds, once each (lost); and the card whose folders A and C, each one cluster without a FAT chain,
// filled exactly, lie in front of live B's cluster and deleted OLD's: each lists the cluster its length takes, so
// each file is listed once, in its own folder.
// Folders without a chain whose length is damaged (the set's checksum sound): the card whose D holds 128 sets in four
// clusters filled exactly (32 of 512 bytes on its twin), E's cluster right behind them, its length cut to 8,192, 5,000
// or 0 bytes, is listed as its length says, mounted as The Sleuth Kit lists it, and the sets behind the length, which
// the scans find, once each, lost; where the length reaches on into the live folder behind it (D into E, NOCHAIN's A
// into B), the mounted listing reads on into it as the tool does, and a scan's walk of the folder ends at the other
// folder's first cluster, so that each file is listed once, in its own folder.
// A folder with a FAT chain whose length is cut (DCIM/FULL to 4,096 bytes over its chain of two clusters) is listed
// along its chain, its 9th file once, in it (The Sleuth Kit lists it by its length, without the 9th). Entry sets
// copied behind a folder's end entry (DCIM/NEXT's behind its own, and behind DCIM/100CAM's) are no files of it, and
// not listed again either: each is the same set as one a folder lists. The card of 300 folders in the root, whose
// root directory's sets run over the ends of its clusters in front of the folders made then, lists each file once,
// in its folder.
TEST(ExFATClipCard, RunsThatStartInsideAFoldersClustersAreItsEntries) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(brokenPath, kExFATFixtures, "exfat-clip-broken.img");
    QV_REQUIRE_FS_FIXTURE(bigPath, kExFATFixtures, "exfat-big.img");
    QV_REQUIRE_FS_FIXTURE(overPath, kExFATFixtures, "exfat-over.img");
    QV_REQUIRE_FS_FIXTURE(rootChainPath, kExFATFixtures, "exfat-rootchain.img");
    QV_REQUIRE_FS_FIXTURE(noChainPath, kExFATFixtures, "exfat-nochain.img");
    QV_REQUIRE_FS_FIXTURE(longPath, kExFATFixtures, "exfat-longdir.img");
    QV_REQUIRE_FS_FIXTURE(long512Path, kExFATFixtures, "exfat-longdir-512.img");
    QV_REQUIRE_FS_FIXTURE(seedsPath, kExFATFixtures, "exfat-clip.seeds");
    QV_REQUIRE_FS_FIXTURE(foldersPath, kExFATFixtures, "exfat-folders.img");
    const std::vector<uint8_t> seeds = ReadFileBytes(seedsPath);
    ASSERT_GE(seeds.size(), kClipBytes);
    OracleSet broken = WrittenSet(brokenPath);
    ASSERT_EQ(broken.size(), 5u);
    broken.insert(
        {"DCIM/CLIP.MP4", static_cast<int64_t>(kClipBytes), Sha256Hex(seeds.data(), kClipBytes), false});
    const OracleSet big = WrittenSet(bigPath);
    ASSERT_EQ(big.size(), 1000u);
    // The Sleuth Kit reads the clip card as written (the other cards' files are checked against the bytes
    // written alone: icat would read the 1,000 files one process each, and it reads on behind the new
    // folder's end entry).
    OracleSet tsk;
    ASSERT_TRUE(TskExFATFiles(brokenPath, tsk));
    EXPECT_EQ(tsk, broken);
    // The old sets behind the new folder's end entry are no files of it: the new folder's and KEEP.TXT are
    // the card's, the old ones (deleted with their folder) are lost.
    OracleSet over;
    std::set<std::string> lost;
    for (const OracleFile& f : WrittenSet(overPath)) {
        if (f.path.rfind("DCIM/OLD/", 0) == 0)
            lost.insert("OrphanedFolders/" + f.path.substr(9));
        else
            over.insert(f);
    }
    ASSERT_EQ(over.size(), 3u);
    ASSERT_EQ(lost.size(), 4u);
    // The folders without a chain as The Sleuth Kit reads them: each file in its own folder, OLD's deleted.
    const OracleSet noChain = WrittenSet(noChainPath);
    ASSERT_EQ(noChain.size(), 27u);
    OracleSet noChainTsk;
    ASSERT_TRUE(TskExFATFiles(noChainPath, noChainTsk));
    EXPECT_EQ(noChainTsk, noChain);
    // The card with its FAT zeroed as The Sleuth Kit reads it: the root directory's first cluster, DCIM/100CAM and
    // DCIM/NEXT; and the 8 files of DCIM/FULL's first cluster, which the tool does not list (it reads no cluster of
    // a folder whose chain is gone but the root directory's). The other files, those of the root directory's and
    // FULL's later clusters, are listed once each elsewhere (lost).
    const OracleSet rootChain = WrittenSet(rootChainPath);
    ASSERT_EQ(rootChain.size(), 86u);
    TempDir dir;
    {
        std::vector<uint8_t> zeroed = ReadFileBytes(rootChainPath);
        ZeroFat(zeroed);
        WriteFileBytes(dir.file("zeroed.img"), zeroed);
    }
    OracleSet rootFirst;
    ASSERT_TRUE(TskExFATFiles(dir.file("zeroed.img"), rootFirst));
    ASSERT_EQ(rootFirst.size(), 25u);
    for (const OracleFile& f : rootChain)
        if (f.path.rfind("DCIM/FULL/", 0) == 0 && f.path.rfind("DCIM/FULL/8-", 0) != 0) rootFirst.insert(f);
    ASSERT_EQ(rootFirst.size(), 33u);
    std::vector<std::string> rootLater;
    for (const OracleFile& f : rootChain) {
        if (rootFirst.count(f) == 1) continue;
        const std::string folder = f.path.substr(0, f.path.rfind('/') + 1);
        ASSERT_TRUE(folder.empty() || folder == "DCIM/FULL/") << f.path;
        rootLater.push_back(f.path.substr(folder.size()));
    }
    std::sort(rootLater.begin(), rootLater.end());
    ASSERT_EQ(rootLater.size(), 53u);
    // The card with FULL's length cut to its first cluster as The Sleuth Kit lists it: without the 9th file, which
    // lies in FULL's second cluster.
    OracleSet fullByLength;
    for (const OracleFile& f : rootChain)
        if (f.path.rfind("DCIM/FULL/8-", 0) != 0) fullByLength.insert(f);
    ASSERT_EQ(fullByLength.size(), 85u);
    const OracleSet folders = WrittenSet(foldersPath);
    ASSERT_EQ(folders.size(), 600u);

    // The cards with D's length cut: D lists the sets that lie wholly within its length (four entries each, in the
    // order written), the others are lost; with the length reaching into E, D lists E's files too when mounted.
    struct Cut {
        OracleSet kept;
        std::set<std::string> lost;
    };
    const auto cutAt = [](const OracleSet& written, uint64_t length) {
        Cut cut;
        int n = 0;
        for (const OracleFile& f : written) {
            if (f.path.rfind("D/", 0) != 0 || uint64_t{128} * ++n <= length)
                cut.kept.insert(f);
            else
                cut.lost.insert("OrphanedFolders/" + f.path.substr(2));
        }
        return cut;
    };
    const OracleSet longWritten = WrittenSet(longPath);
    const OracleSet long512Written = WrittenSet(long512Path);
    ASSERT_EQ(longWritten.size(), 131u);
    ASSERT_EQ(long512Written.size(), 131u);
    const Cut long8192 = cutAt(longWritten, 8192), long5000 = cutAt(longWritten, 5000), long0 = cutAt(longWritten, 0);
    const Cut long512At8192 = cutAt(long512Written, 8192);
    ASSERT_EQ(long8192.lost.size(), 64u);
    ASSERT_EQ(long5000.lost.size(), 89u);
    ASSERT_EQ(long0.lost.size(), 128u);
    const auto readingOn = [](const OracleSet& written, const std::string& into, const std::string& from) {
        OracleSet mounted = written;
        for (const OracleFile& f : written)
            if (f.path.rfind(from + "/", 0) == 0)
                mounted.insert({into + f.path.substr(from.size()), f.size, f.sha256, f.deleted});
        return mounted;
    };
    const OracleSet longIntoE = readingOn(longWritten, "D", "E");
    const OracleSet long512IntoE = readingOn(long512Written, "D", "E");
    const OracleSet noChainIntoB = readingOn(noChain, "A", "B");
    ASSERT_EQ(noChainIntoB.size(), 32u);

    const std::vector<uint8_t> brokenBytes = ReadFileBytes(brokenPath);
    ExFATImage image(brokenBytes);
    ASSERT_TRUE(image.mount());
    TVolumeItem* folder = FindItem(image.root(), "DCIM/102VIDEO");
    ASSERT_NE(folder, nullptr);
    const size_t folderOfs =
        ReadLayout(brokenBytes).clusterOfs(static_cast<uint32_t>(folder->getFirstCluster()));

    struct Row {
        std::string what;
        std::string path;
        std::string label;
        const OracleSet* expected;
        // The files a save names as damaged entries.
        std::set<std::string> damaged;
        // A live set whose checksum the test breaks too (its file entry's offset in the image), else 0.
        size_t breakAt = 0;
        // Whether the card is scanned without its boot regions too. Not the clip card: a volume rebuilt
        // without a boot sector sizes its clusters by the folders whose runs start at their clusters' start,
        // and 102VIDEO's run starts behind its damaged first set. Nor the card whose FAT is zeroed: without its
        // boot regions no FAT is found, and a volume without one lists the entries behind a folder's cluster.
        bool bootless = true;
        // Whether the card's FAT is zeroed from cluster 2 on.
        bool zeroFat = false;
        // The files a scan lists in the card's "OrphanedFolders", and the names it lists in other volumes (once
        // each: sorted), where what they read is nothing or the bytes written (written).
        const std::set<std::string>* orphans = nullptr;
        const std::vector<std::string>* elsewhere = nullptr;
        const OracleSet* written = nullptr;
        // The folder whose length the test sets (its set's checksum sound), and the length.
        std::string cutFolder = {};
        uint64_t cutLength = 0;
        // What the card's own tree lists, as The Sleuth Kit does (null: the expected set).
        const OracleSet* mountedExpected = nullptr;
        // What The Sleuth Kit lists of the live files of a card whose folder's length the test sets, where that
        // differs from the card's own tree (null: the same).
        const OracleSet* tskExpected = nullptr;
        // The folder behind whose end entry the test copies the entry sets of a folder (the same, or another).
        std::string copyInto = {};
        std::string copyFrom = {};
    };
    const std::set<std::string> none;
    const std::vector<std::string> nowhere;
    const std::vector<Row> cards = {
        {"the folder whose first set is damaged",
         brokenPath,
         "CLIPS",
         &broken,
         {"DCIM/102VIDEO/MVI_0000.MP4"},
         0,
         false},
        {"the folder whose first live set is damaged too",
         brokenPath,
         "CLIPS",
         &broken,
         {"DCIM/102VIDEO/MVI_0000.MP4", "DCIM/102VIDEO/MVI_0001.MP4"},
         folderOfs + 96,
         false},
        {"the fragmented folder of 500 files", bigPath, "BIG", &big, {}},
        {"the live folder over a deleted folder's sets", overPath, "OVER", &over, {}, 0, true, false, &lost},
        {"the root directory of 8 clusters whose FAT is zeroed", rootChainPath, "ROOTCHAIN", &rootFirst, {}, 0,
         false, true, &none, &rootLater, &rootChain},
        {"the full folders without a chain in front of a live and a deleted folder", noChainPath, "NOCHAIN",
         &noChain, {}},
        {"D's length cut to 8192", longPath, "LONGDIR", &long8192.kept, {}, 0, true, false, &long8192.lost, nullptr,
         nullptr, "D", 8192},
        {"D's length cut to 5000", longPath, "LONGDIR", &long5000.kept, {}, 0, true, false, &long5000.lost, nullptr,
         nullptr, "D", 5000},
        {"D's length 0", longPath, "LONGDIR", &long0.kept, {}, 0, true, false, &long0.lost, nullptr, nullptr, "D", 0},
        {"D's length reaching into E", longPath, "LONGDIR", &longWritten, {}, 0, true, false, nullptr, nullptr, nullptr,
         "D", 20480, &longIntoE},
        {"D of 512-byte clusters, its length cut to 8192", long512Path, "LONGDIR", &long512At8192.kept, {}, 0, true,
         false, &long512At8192.lost, nullptr, nullptr, "D", 8192},
        {"D of 512-byte clusters, its length reaching into E", long512Path, "LONGDIR", &long512Written, {}, 0, true,
         false, nullptr, nullptr, nullptr, "D", 33 * 512, &long512IntoE},
        {"A's length reaching into live B", noChainPath, "NOCHAIN", &noChain, {}, 0, true, false, nullptr, nullptr,
         nullptr, "A", 8192, &noChainIntoB},
        // Not without its boot regions: the FAT found is not taken where FULL's chain does not hold FULL's length,
        // and the root directory's later clusters are not read along their chain.
        {"FULL's length cut to 4096 over its chain of two clusters", rootChainPath, "ROOTCHAIN", &rootChain, {}, 0,
         false, false, nullptr, nullptr, nullptr, "DCIM/FULL", 4096, nullptr, &fullByLength},
        {"NEXT's sets copied behind its end entry", rootChainPath, "ROOTCHAIN", &rootChain, {}, 0, true, false,
         nullptr, nullptr, nullptr, {}, 0, nullptr, nullptr, "DCIM/NEXT", "DCIM/NEXT"},
        {"NEXT's sets copied behind 100CAM's end entry", rootChainPath, "ROOTCHAIN", &rootChain, {}, 0, true, false,
         nullptr, nullptr, nullptr, {}, 0, nullptr, nullptr, "DCIM/100CAM", "DCIM/NEXT"},
        // Not without its boot regions: no chain of a file or folder tells that the FAT found is the card's (each
        // lies in clusters that follow each other), and the root directory's later clusters are not read along
        // their chain.
        {"300 folders in the root, two files each", foldersPath, "FOLDERS", &folders, {}, 0, false},
    };
    for (const Row& row : cards) {
        std::vector<uint8_t> bytes = ReadFileBytes(row.path);
        if (row.breakAt != 0) BreakChecksum(bytes, row.breakAt);
        if (row.zeroFat) ZeroFat(bytes);
        if (!row.copyInto.empty()) CopySetsBehindEnd(bytes, row.copyInto, row.copyFrom);
        if (!row.cutFolder.empty()) {
            SetFolderLength(bytes, row.cutFolder, row.cutLength);
            // The Sleuth Kit lists the damaged card's live files so.
            QV_REQUIRE_TOOL("tsk_recover");
            TempDir cutDir;
            WriteFileBytes(cutDir.file("cut.img"), bytes);
            OracleSet tskCut;
            ASSERT_TRUE(TskAllocatedFileSet(cutDir.file("cut.img"), tskCut, {.fsType = "exfat"}));
            OracleSet live = row.tskExpected != nullptr    ? *row.tskExpected
                             : row.mountedExpected != nullptr ? *row.mountedExpected
                                                              : *row.expected;
            std::erase_if(live, [](const OracleFile& f) { return f.deleted; });
            EXPECT_EQ(Without(tskCut, "$"), live) << row.what;
        }
        {
            // The card's own tree, the volume mounted from its boot sector, lists the same (or, where a folder's
            // length reaches into another folder, what that length takes).
            SCOPED_TRACE(row.what + ", mounted");
            ExFATImage mounted(bytes);
            ASSERT_TRUE(mounted.mount());
            EXPECT_EQ(ItemFileSet(mounted.root()),
                      row.mountedExpected != nullptr ? *row.mountedExpected : *row.expected);
        }
        for (const bool bootRegions : {true, false}) {
            if (!bootRegions && !row.bootless) continue;
            std::vector<uint8_t> scanned = bytes;
            if (!bootRegions) std::fill_n(scanned.begin(), 24 * 512, 0);
            for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
                SCOPED_TRACE(row.what + (bootRegions ? "" : ", without its boot regions") +
                             (type == scanDeletedFiles ? ", deleted-file scan" : ", lost-file scan"));
                AnalyserScan scan(scanned, fsExFAT);
                scan.run(type);
                TVolume* card = scan.volumeNamed(row.label);
                ASSERT_NE(card, nullptr);
                ASSERT_NE(card->rootItem, nullptr);
                const OracleSet found = ItemFileSet(card->rootItem);
                EXPECT_EQ(Without(found, "OrphanedFolders/"), *row.expected);
                std::set<std::string> orphaned;
                for (const OracleFile& f : found)
                    if (f.path.rfind("OrphanedFolders/", 0) == 0) orphaned.insert(f.path);
                EXPECT_EQ(orphaned, row.orphans != nullptr ? *row.orphans : none);
                // Nothing else of the card is listed in another volume.
                std::vector<std::string> elsewhere;
                for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
                    TVolume* v = scan.rec.volumes.get(i);
                    if (v == card || v->rootItem == nullptr) continue;
                    for (OracleFile f : ItemFileSet(v->rootItem)) {
                        f.path = f.path.substr(f.path.rfind('/') + 1);
                        elsewhere.push_back(f.path);
                        if (f.size > 0) EXPECT_TRUE(row.written != nullptr && row.written->count(f) == 1) << f.path;
                    }
                }
                std::sort(elsewhere.begin(), elsewhere.end());
                EXPECT_EQ(elsewhere, row.elsewhere != nullptr ? *row.elsewhere : nowhere);
                // The damaged sets are named when saved, the others are not.
                if (row.label != "CLIPS") continue;
                for (const OracleFile& f : *row.expected) {
                    if (f.path == "DCIM/CLIP.MP4") continue;
                    TVolumeItem* item = FindItem(card->rootItem, f.path);
                    if (item == nullptr) {
                        ADD_FAILURE() << f.path << " is not listed";
                        continue;
                    }
                    const SavedItem saved = SaveAlone(item);
                    EXPECT_TRUE(saved.saved) << f.path;
                    const bool named = std::any_of(
                        saved.notWhole.begin(), saved.notWhole.end(),
                        [](const std::string& s) { return s.find(kDamagedEntry) != std::string::npos; });
                    EXPECT_EQ(named, row.damaged.count(f.path) == 1) << f.path;
                    EXPECT_EQ(saved.notWhole.size(), named ? 1u : 0u) << f.path;
                }
            }
        }
    }
}
