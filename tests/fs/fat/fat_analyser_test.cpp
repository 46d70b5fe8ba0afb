// The FAT analyser in the engine's scans over real images placed in zero-filled disks: lost volumes from
// their boot sectors, folder trees rebuilt from directories found anywhere (without boot sector, without
// FATs), the files of deleted folders; and the pairing of found folders into volumes, as a table.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "disk/partition.h"
#include "engine/lost_partition.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "fs/fat/fat_analyser.h"
#include "fs/fat/fat_table.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/carving_image.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/sha256.h"

namespace {

constexpr int64_t MiB = 1 << 20;

// The FAT analyser alone in a scan of a memory disk.
struct Scan : AnalyserScan {
    explicit Scan(std::vector<uint8_t> bytes) : AnalyserScan(std::move(bytes), fsFAT) {}
    // The rebuilt volumes' root items, by name.
    std::map<std::string, TVolumeItem*> volumes() {
        std::map<std::string, TVolumeItem*> out;
        for (uint32_t i = 0; i < rec.volumes.count(); ++i) out[rec.volumes.get(i)->name] = rec.volumes.get(i)->rootItem;
        return out;
    }
};

// The FAT analyser alone over a disk, without a scan: a test hands it found folders and FATs, or asks it for a
// volume's FAT. The disk's mounted volume is opened; the items go below a root named as the scan type names it.
struct LoneAnalyser {
    LoneAnalyser(TDisk& disk, TScanType type) {
        rec.setDisk(&disk);
        rec.openDiskAsVolume(false);
        rec.analyseVolume->createRootItem(type == scanDeletedFiles ? "Deleted" : "Lost");
        rec.setRootItem(rec.analyseVolume->rootItem);
        rec.scanType = type;
        analyser.scanBegin();
    }
    ~LoneAnalyser() {
        analyser.dirList.clear();
        rec.setDisk(nullptr);
    }
    ManualDispatcher dispatcher;
    ScopedEngineKinds kinds;
    TRecovery rec;
    TFATAnalyser analyser{&rec};
};

}  // namespace

TEST(FatAnalyser, LostVolumesEndWhereTheirSectorsEnd) {
    struct Placed {
        const char* image;
        int64_t offset;
    };
    const Placed placed[] = {{"fat12.img", 1 * MiB}, {"fat16.img", 8 * MiB}, {"fat32.img", 32 * MiB}, {"big12.img", 80 * MiB}};
    TestImage image;
    std::map<int64_t, int64_t> expected;  // first block -> last block
    for (const Placed& p : placed) {
        QV_REQUIRE_FS_FIXTURE(path, "fat", p.image);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        image.put(static_cast<size_t>(p.offset), bytes);
        expected[p.offset / 512] = (p.offset + static_cast<int64_t>(bytes.size())) / 512 - 1;
    }
    image.pad(512, 100 * MiB);
    Scan scan(image.bytes());
    scan.run(scanLostVolumes);
    std::map<int64_t, int64_t> found;
    for (int32_t i = 0; i < scan.disk->getPartitionCount(); ++i) {
        auto* p = dynamic_cast<TPartition*>(scan.disk->getPartition(i));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->isLostPartition());
        EXPECT_EQ(FoundFileSystemType(p), fsFAT);
        found[p->getFirstBlock()] = p->getLastBlock();
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(scan.rec.statistic->TotalDisksFound, 4u);
}

TEST(FatAnalyser, ALostVolumeNeverEndsBehindTheDisk) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat16.img");
    std::vector<uint8_t> bytes(1 * MiB, 0);
    const std::vector<uint8_t> fat16 = ReadFileBytes(path);
    bytes.insert(bytes.end(), fat16.begin(), fat16.begin() + 4 * MiB);  // the volume's first 4 MiB only
    Scan scan(bytes);
    scan.run(scanLostVolumes);
    ASSERT_EQ(scan.disk->getPartitionCount(), 1);
    auto* p = dynamic_cast<TPartition*>(scan.disk->getPartition(0));
    EXPECT_EQ(p->getFirstBlock(), 2048);
    EXPECT_EQ(p->getLastBlock(), scan.disk->getBlockCount() - 1);
}

TEST(FatAnalyser, LostFilesOfAFat32VolumeWithoutBootSectorOrFats) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat32.img");
    OracleSet oracle;
    ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat"}));
    const std::vector<uint8_t> intact = ReadFileBytes(path);
    FatImage probe(intact);
    ASSERT_TRUE(probe.mount());
    const int64_t fatStart = probe.volume->fat->fatOfs;
    const int64_t dataStart = probe.volume->VolDataOfs;

    for (bool withoutFats : {false, true}) {
        SCOPED_TRACE(withoutFats ? "without boot sector and FATs" : "without boot sector");
        TestImage image;
        std::vector<uint8_t> bytes = intact;
        std::fill(bytes.begin(), bytes.begin() + fatStart, 0);  // the reserved sectors with both boot sectors
        if (withoutFats) std::fill(bytes.begin() + fatStart, bytes.begin() + dataStart, 0);
        image.put(static_cast<size_t>(4 * MiB), bytes);
        image.pad(512, static_cast<size_t>(4 * MiB) + bytes.size() + MiB);
        Scan scan(image.bytes());
        scan.run(scanLostFiles);
        const std::string name = "Block " + std::to_string((4 * MiB + dataStart) / 512);
        const auto volumes = scan.volumes();
        ASSERT_EQ(volumes.count(name), 1u) << volumes.size() << " volumes";
        TVolumeItem* root = volumes.at(name);
        auto* v = dynamic_cast<TFATVolume*>(root->volume);
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->hasFlag(TVolume::flag_fsreconstructed));
        EXPECT_EQ(v->clusterSize(), 512);
        EXPECT_EQ(v->fat != nullptr, !withoutFats);
        // The root directory has no "." entry: its entries hang below the folder made for cluster 0.
        EXPECT_EQ(ItemFileSet(root), WithPrefix(oracle, "OrphanedFolders/Cluster 0/"));
        EXPECT_GT(scan.rec.statistic->TotalFoldersFound, 10u);
    }
}

TEST(FatAnalyser, DeletedFileScanFindsTheFilesOfDeletedFolders) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat12.img");
    Scan scan(ReadFileBytes(path));
    scan.run(scanDeletedFiles, 0);  // the clusters in use are passed over
    ASSERT_EQ(scan.rec.volumes.count(), 1u);
    TVolumeItem* root = scan.rec.volumes.get(0)->rootItem;
    // Trash's own entry lies in the root region, which a scan of the free clusters does not see; the volume of the
    // mounted geometry lists it, and the folders found hang below it.
    TVolumeItem* trash = FindItem(root, "Trash");
    ASSERT_NE(trash, nullptr);
    EXPECT_TRUE(trash->isDeleted());
    EXPECT_EQ(FindItem(root, "OrphanedFolders"), nullptr);
    TVolumeItem* thrown = FindItem(root, "Trash/Inner/thrown away.bin");
    TVolumeItem* t1 = FindItem(root, "Trash/_1.BIN");
    ASSERT_NE(thrown, nullptr);
    ASSERT_NE(t1, nullptr);
    EXPECT_TRUE(thrown->isDeleted());
    const auto source = [](const char* name) {
        const std::vector<uint8_t> b = ReadFileBytes(FsFixturePath("fat", std::string("src/") + name));
        return std::string(b.begin(), b.end());
    };
    EXPECT_TRUE(ReadItemData(thrown) == source("trash2"));
    EXPECT_TRUE(ReadItemData(t1) == source("trash1"));
}

// In a deleted-file scan, a folder that lies where the mounted volume puts its cluster joins the rebuilt volume of
// that geometry, paired or not; a folder one cluster off does not.
TEST(FatAnalyser, AFolderThatFitsTheMountedVolumeJoinsIt) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "fat16.img");
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "one cluster off" : "where the volume puts it");
        TMemoryDisk disk(ReadFileBytes(path), 512);
        LoneAnalyser lone(disk, scanDeletedFiles);
        TRecovery& rec = lone.rec;
        TFATAnalyser& analyser = lone.analyser;
        auto* mounted = dynamic_cast<TFATVolume*>(rec.analyseVolume);
        ASSERT_NE(mounted, nullptr);
        const int64_t start = mounted->VolDataOfs / 512;
        const int64_t k = mounted->clusterSize() / 512;
        auto dir = std::make_unique<TFATDir>(100, 0, start + (off ? 97 : 98) * k);
        dir->items.push_back(std::make_unique<TFATVolumeItem>("F", false, nullptr));
        analyser.dirList.push_back(std::move(dir));
        analyser.buildVolumes();
        // The root directory holds a deleted folder: the volume of the mounted geometry is made in either case.
        ASSERT_EQ(rec.volumes.count(), 1u);
        auto* v = dynamic_cast<TFATVolume*>(rec.volumes.get(0));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->VolDataOfs, mounted->VolDataOfs);
        EXPECT_EQ(v->clusterSize(), mounted->clusterSize());
        const std::vector<TVolumeItem*> items = v->rootItem->getItemList(false, true);
        const bool joined = std::any_of(items.begin(), items.end(), [](TVolumeItem* i) { return i->name == "F"; });
        EXPECT_EQ(joined, !off);
    }
}

// A FAT32 card like a camera's: folders whose first cluster is full (no end mark) lie right before their
// subfolders' first clusters, half of the files are deleted. Its deleted-file scan rebuilds one volume, at the
// card's data start, and every file of it holds the bytes of the file of that name (a deleted one's name begins
// with "_"); every file of the card is among them. The same with the card behind a gap of 1 MiB, where no
// volume is mounted.
TEST(FatAnalyser, ACardRebuildsOneVolumeOfTheFilesBytes) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "card32.img");
    // The files by their names without the first letter, which a deletion takes.
    std::map<std::string, std::string> sources;
    for (const auto& entry : std::filesystem::directory_iterator(FsFixturePath("fat", "src/card"))) {
        const std::vector<uint8_t> b = ReadFileBytes(entry.path().string());
        sources[entry.path().filename().string().substr(1)] = Sha256Hex(b.data(), b.size());
    }
    ASSERT_EQ(sources.size(), 51u);
    const std::vector<uint8_t> card = ReadFileBytes(path);
    FatImage probe(card);
    ASSERT_TRUE(probe.mount());
    for (const int64_t gap : {int64_t{0}, MiB}) {
        SCOPED_TRACE(gap == 0 ? "the card" : "behind a gap");
        TestImage image;
        image.put(static_cast<size_t>(gap), card);
        image.pad(512, static_cast<size_t>(gap) + card.size());
        Scan scan(image.bytes());
        scan.run(scanDeletedFiles);
        const auto volumes = scan.volumes();
        const std::string name = "Block " + std::to_string((gap + probe.volume->VolDataOfs) / 512);
        EXPECT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes.count(name), 1u);
        std::set<std::string> found;
        for (const auto& [volume, root] : volumes) {
            for (const OracleFile& f : ItemFileSet(root)) {
                const std::string key = f.path.substr(f.path.rfind('/') + 1).substr(1);
                ASSERT_EQ(sources.count(key), 1u) << volume << ": " << f.path;
                EXPECT_EQ(f.sha256, sources[key]) << volume << ": " << f.path;
                found.insert(key);
            }
        }
        EXPECT_EQ(found.size(), sources.size());
    }
}

// A card in use (a live movie in four fragments, a deleted report around a live file of its second, a deleted
// file in the root), FAT12 and FAT32, scanned for deleted files with every block read and with the blocks in use
// passed over: the volume rebuilt at the card's geometry reads through the card's FAT and lists its root
// directory, so it holds every file the mount lists, with the mount's bytes, and nothing else; the files hold
// their sources' bytes.
TEST(FatAnalyser, ADeletedFileScanOfACardInUseReadsItsFilesAsTheMountDoes) {
    struct Row {
        const char* image;
        int32_t usedBlockMode;
    };
    for (const Row& row : {Row{"used12.img", 1}, Row{"used12.img", 0}, Row{"used32.img", 1}, Row{"used32.img", 0}}) {
        SCOPED_TRACE(std::string(row.image) + (row.usedBlockMode == 0 ? ", blocks in use passed over" : ""));
        QV_REQUIRE_FS_FIXTURE(path, "fat", row.image);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        FatImage card(bytes);
        ASSERT_TRUE(card.mount());
        const OracleSet mounted = ItemFileSet(card.root());
        Scan scan(bytes);
        scan.run(scanDeletedFiles, row.usedBlockMode);
        const auto volumes = scan.volumes();
        const std::string name = "Block " + std::to_string(card.volume->VolDataOfs / 512);
        ASSERT_EQ(volumes.count(name), 1u) << volumes.size() << " volumes";
        TVolumeItem* root = volumes.at(name);
        auto* v = dynamic_cast<TFATVolume*>(root->volume);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->fat, nullptr);
        EXPECT_EQ(v->fat->fatOfs, card.volume->fat->fatOfs);
        EXPECT_EQ(v->fat->fatType, card.volume->fatType());
        // The root directory (a region before the data area, or a cluster with no "." entry) is listed once, as
        // the volume's root: no orphaned folder holds it again.
        EXPECT_EQ(FindItem(root, "OrphanedFolders"), nullptr);
        EXPECT_EQ(ItemFileSet(root), mounted);
        const auto source = [](const char* file) {
            const std::vector<uint8_t> b = ReadFileBytes(FsFixturePath("fat", std::string("src/used/") + file));
            return std::string(b.begin(), b.end());
        };
        TVolumeItem* movie = FindItem(root, "DCIM/100CAM/MOVIE.MP4");
        TVolumeItem* report = FindItem(root, "DOCS/Quarterly report.doc");
        TVolumeItem* gone = FindItem(root, "Gone from the root.txt");
        ASSERT_NE(movie, nullptr);
        ASSERT_NE(report, nullptr);
        ASSERT_NE(gone, nullptr);
        EXPECT_TRUE(report->isDeleted());
        EXPECT_TRUE(gone->isDeleted());
        EXPECT_TRUE(ReadItemData(movie) == source("movie"));
        EXPECT_TRUE(ReadItemData(report) == source("report"));
        EXPECT_TRUE(ReadItemData(gone) == source("rootgone"));
    }
}

// A lost-file scan of a range that begins behind a volume's FATs (its boot sectors gone): the volume rebuilt from
// its folders reads the blocks before the range for its FAT, and its fragmented movie, lost (no volume in use lists
// it), holds the movie's bytes.
TEST(FatAnalyser, AVolumeWhoseFatLiesBeforeTheScannedRangeFindsItThere) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "used32.img");
    std::vector<uint8_t> card = ReadFileBytes(path);
    FatImage probe(card);
    ASSERT_TRUE(probe.mount());
    const int64_t fatStart = probe.volume->fat->fatOfs;
    const int64_t dataStart = probe.volume->VolDataOfs;
    std::fill(card.begin(), card.begin() + fatStart, 0);  // the reserved sectors with both boot sectors
    // The card behind a gap, in a disk twice as large as the card's data area lies far: a range of 50 to 100 %
    // begins at the data area, behind both FATs.
    const int64_t gap = 40 * MiB;
    TestImage image;
    image.put(static_cast<size_t>(gap), card);
    image.pad(512, static_cast<size_t>(2 * (gap + dataStart)));
    ASSERT_GE(static_cast<int64_t>(image.bytes().size()), gap + static_cast<int64_t>(card.size()));
    Scan scan(image.bytes());
    scan.rec.scanParams->scanRangeStartPercent = 50;
    scan.rec.scanParams->scanRangeEndPercent = 100;
    scan.run(scanLostFiles);
    const auto volumes = scan.volumes();
    const std::string name = "Block " + std::to_string((gap + dataStart) / 512);
    ASSERT_EQ(volumes.count(name), 1u) << volumes.size() << " volumes";
    auto* v = dynamic_cast<TFATVolume*>(volumes.at(name)->volume);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->fat, nullptr);
    // The second FAT's start is the nearest before the data area.
    EXPECT_EQ(v->fat->fatOfs, gap + fatStart + probe.volume->fat->fatSize);
    EXPECT_EQ(v->fat->fatType, FAT32);
    TVolumeItem* movie = nullptr;
    for (TVolumeItem* item : volumes.at(name)->getItemList(false, true))
        if (item->name == "MOVIE.MP4") movie = item;
    ASSERT_NE(movie, nullptr);
    EXPECT_TRUE(movie->isLost());
    const std::vector<uint8_t> expected = ReadFileBytes(FsFixturePath("fat", "src/used/movie"));
    EXPECT_TRUE(ReadItemData(movie) == std::string(expected.begin(), expected.end()));
}

// A FAT32 of 4 KiB clusters on 64 MiB (fewer clusters than a FAT16 may have), scanned for deleted files with every
// block read: the volume rebuilt at the card's geometry reads through its FAT as FAT32 and holds the files The
// Sleuth Kit reads when told the type (the two deleted files whose clusters live ones took aside).
TEST(FatAnalyser, ADeletedFileScanOfASmallFat32ReadsItsFilesAsTheSleuthKit) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "small32.img");
    OracleSet oracle;
    ASSERT_TRUE(TskFileSet(path, oracle, {.fsType = "fat32"}));
    const auto kept = [](const OracleSet& files) { return Without(Without(files, "DCIM/_6.BIN"), "DCIM/_8.BIN"); };
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage card(bytes);
    ASSERT_TRUE(card.mount());
    Scan scan(bytes);
    scan.run(scanDeletedFiles);
    const auto volumes = scan.volumes();
    const std::string name = "Block " + std::to_string(card.volume->VolDataOfs / 512);
    ASSERT_EQ(volumes.count(name), 1u) << volumes.size() << " volumes";
    auto* v = dynamic_cast<TFATVolume*>(volumes.at(name)->volume);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fatType(), FAT32);
    EXPECT_EQ(kept(ItemFileSet(volumes.at(name))), kept(oracle));
}

namespace {

// The bytes of a source file of the FAT fixtures (src/<name>).
std::string FatSource(const std::string& name) {
    const std::vector<uint8_t> b = ReadFileBytes(FsFixturePath("fat", "src/" + name));
    return std::string(b.begin(), b.end());
}

// Every live file of every volume the scan found, by name, with its bytes.
std::multimap<std::string, std::string> LiveFiles(Scan& scan) {
    std::multimap<std::string, std::string> files;
    for (const auto& [volume, root] : scan.volumes())
        for (TVolumeItem* item : root->getItemList(false, true))
            if (!item->isContainer() && !item->isDeleted()) files.emplace(item->name, ReadItemData(item));
    return files;
}

}  // namespace

// Every file of that name that the scan listed, in any volume.
std::vector<TVolumeItem*> FilesNamed(Scan& scan, const std::string& name) {
    std::vector<TVolumeItem*> found;
    for (const auto& [volume, root] : scan.volumes())
        for (TVolumeItem* item : root->getItemList(false, true))
            if (!item->isContainer() && item->name == name) found.push_back(item);
    return found;
}

// Cards formatted again over their old files, scanned for deleted files with every block read and with the blocks
// in use passed over: the old volume is rebuilt from its folders, takes none of the new card's FATs (FAT16 to
// FAT32, and FAT32 to FAT32 of another cluster size: the new FAT lies where the old volume's would; one whose
// chains agree with the old volume's folders for more than 256 entries), and its files read as written; a card
// formatted with its own geometry reads its old files through the mounted FAT as before. An old file lies in no
// volume in use (the new card's tree): it is lost, and one of an old volume lies in that volume. DATA.BIN of
// reformdeep.img is listed in OLD's fifth cluster, which has no "." entry: the folders listed beside it name OLD
// as their parent.
TEST(FatAnalyser, AReformattedCardsOldFilesReadAsWritten) {
    struct Row {
        const char* image;
        std::map<std::string, std::string> old;  // name -> source
    };
    const std::string data = "reform/data", s = "reform/s", pic = "reform/pic";
    const Row rows[] = {
        {"reform16.img", {{"DATA.BIN", data}, {"S.BIN", s}, {"PIC.BIN", pic}}},
        {"reform32.img", {{"DATA.BIN", data}, {"S.BIN", s}, {"PIC.BIN", pic}}},
        {"reformsame.img", {{"DATA.BIN", data}, {"S.BIN", s}, {"PIC.BIN", pic}}},
        {"reformmany.img", {{"DATA.BIN", data}, {"PIC.BIN", pic}}},
        {"reformdeep.img", {{"DATA.BIN", data}}},
    };
    for (const Row& row : rows) {
        QV_REQUIRE_FS_FIXTURE(path, "fat", row.image);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        FatImage card(bytes);
        ASSERT_TRUE(card.mount());
        const bool sameGeometry = std::string(row.image) == "reformsame.img";
        for (const int32_t usedBlockMode : {1, 0}) {
            SCOPED_TRACE(std::string(row.image) + (usedBlockMode == 0 ? ", blocks in use passed over" : ", every block read"));
            Scan scan(bytes);
            scan.run(scanDeletedFiles, usedBlockMode);
            for (const auto& [name, source] : row.old) {
                const std::vector<TVolumeItem*> found = FilesNamed(scan, name);
                ASSERT_EQ(found.size(), 1u) << name;
                TVolumeItem* file = found[0];
                EXPECT_TRUE(ReadItemData(file) == FatSource(source)) << name;
                EXPECT_TRUE(file->isLost()) << name;
                EXPECT_FALSE(file->isDeleted()) << name;
                auto* v = dynamic_cast<TFATVolume*>(file->volume);
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(v->VolDataOfs == card.volume->VolDataOfs, sameGeometry) << name << " in " << v->name;
            }
            // Only the volume of the card's own geometry reads through a FAT, the card's; its own files are not lost.
            for (const auto& [volume, root] : scan.volumes()) {
                auto* v = dynamic_cast<TFATVolume*>(root->volume);
                ASSERT_NE(v, nullptr);
                if (v->VolDataOfs != card.volume->VolDataOfs) {
                    EXPECT_EQ(v->fat, nullptr) << volume;
                    continue;
                }
                TVolumeItem* current = FindItem(root, "NEW/N001.TXT");
                ASSERT_NE(current, nullptr);
                EXPECT_FALSE(current->isLost());
                EXPECT_TRUE(ReadItemData(current) == FatSource("reform/small"));
            }
        }
    }
}

// A card in use without its boot sector, behind a gap, scanned for lost files: the volume rebuilt from its folders
// takes its FAT; its files are lost (no volume in use lists them) and read through it, and its deleted report,
// whose hole and tail lie around one of them, reads around it as around any live file of the volume.
TEST(FatAnalyser, ADeletedFileOfALostVolumeReadsAroundItsLostFiles) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "used12.img");
    std::vector<uint8_t> card = ReadFileBytes(path);
    FatImage probe(card);
    ASSERT_TRUE(probe.mount());
    std::fill(card.begin(), card.begin() + probe.volume->fat->fatOfs, 0);
    TestImage image;
    image.put(static_cast<size_t>(MiB), card);
    image.pad(512, static_cast<size_t>(2 * MiB) + card.size());
    Scan scan(image.bytes());
    scan.run(scanLostFiles);
    const std::string name = "Block " + std::to_string((MiB + probe.volume->VolDataOfs) / 512);
    const auto volumes = scan.volumes();
    ASSERT_EQ(volumes.count(name), 1u) << volumes.size() << " volumes";
    auto* v = dynamic_cast<TFATVolume*>(volumes.at(name)->volume);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->fat, nullptr);
    std::map<std::string, TVolumeItem*> files;
    for (TVolumeItem* item : volumes.at(name)->getItemList(false, true)) files[item->name] = item;
    ASSERT_EQ(files.count("Quarterly report.doc"), 1u);
    ASSERT_EQ(files.count("D3.TXT"), 1u);
    ASSERT_EQ(files.count("MOVIE.MP4"), 1u);
    EXPECT_TRUE(files["Quarterly report.doc"]->isDeleted());
    EXPECT_TRUE(files["D3.TXT"]->isLost());
    EXPECT_TRUE(ReadItemData(files["Quarterly report.doc"]) == FatSource("used/report"));
    EXPECT_TRUE(ReadItemData(files["D3.TXT"]) == FatSource("used/d3"));
    EXPECT_TRUE(ReadItemData(files["MOVIE.MP4"]) == FatSource("used/movie"));
}

// A FAT32 whose end marks are 0x0FFFFFF8, its boot sectors gone: many sectors inside its FATs begin with three
// end marks, the first like a table's media descriptor. The volume rebuilt from its folders takes the second FAT's
// first sector, and its files (a fragmented one of 300,000 bytes among them) read as written.
TEST(FatAnalyser, AFat32WhoseEndMarksAre0x0FFFFFF8TakesTheStartOfItsFat) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "eoc32.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage probe(bytes);
    ASSERT_TRUE(probe.mount());
    const int64_t fatStart = probe.volume->fat->fatOfs;
    const int64_t fatSize = probe.volume->fat->fatSize;
    std::fill(bytes.begin(), bytes.begin() + fatStart, 0);  // the reserved sectors with both boot sectors
    Scan scan(bytes);
    scan.run(scanLostFiles);
    const auto volumes = scan.volumes();
    const std::string name = "Block " + std::to_string(probe.volume->VolDataOfs / 512);
    ASSERT_EQ(volumes.count(name), 1u) << volumes.size() << " volumes";
    auto* v = dynamic_cast<TFATVolume*>(volumes.at(name)->volume);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->fat, nullptr);
    EXPECT_EQ(v->fat->fatOfs, fatStart + fatSize);
    EXPECT_EQ(v->fat->fatType, FAT32);
    const std::multimap<std::string, std::string> files = LiveFiles(scan);
    ASSERT_EQ(files.count("BIG.BIN"), 1u);
    EXPECT_TRUE(files.find("BIG.BIN")->second == FatSource("eoc/big"));
    EXPECT_EQ(files.size(), 701u);
    const std::string small = FatSource("eoc/small");
    for (const auto& [file, data] : files)
        if (file != "BIG.BIN") {
            EXPECT_TRUE(data == small) << file;
        }
}

// A disk with two FAT16 partitions whose second lost both FATs: the second volume, rebuilt from its folders, never
// takes the first partition's FAT (it reads contiguously), the first takes its own, and every live file found
// holds the bytes written (FILLER.BIN of the second partition's root region among them: the folders the region
// lists name it as their parent).
TEST(FatAnalyser, TheSecondOfTwoPartitionsNeverTakesTheFirstOnesFat) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "twoparts.img");
    const int64_t second = (2048 + 32768) * int64_t{512};
    Scan scan(ReadFileBytes(path));
    scan.run(scanLostFiles);
    int volumesOfSecond = 0;
    for (const auto& [volume, root] : scan.volumes()) {
        auto* v = dynamic_cast<TFATVolume*>(root->volume);
        ASSERT_NE(v, nullptr);
        if (v->VolDataOfs > second) {
            ++volumesOfSecond;
            EXPECT_EQ(v->fat, nullptr) << volume;
        } else if (v->VolDataOfs > 2048 * 512) {
            ASSERT_NE(v->fat, nullptr) << volume;
            EXPECT_GT(v->fat->fatOfs, 2048 * 512) << volume;
        }
    }
    EXPECT_EQ(volumesOfSecond, 1);
    const std::multimap<std::string, std::string> files = LiveFiles(scan);
    ASSERT_EQ(files.count("LONG.BIN"), 1u);
    for (const auto& [file, data] : files) {
        std::string source = file == "LONG.BIN"     ? "parts/long"
                             : file == "FILLER.BIN" ? "parts/filler"
                             : file.rfind("K", 0) == 0 ? "parts/k"
                                                       : "";
        if (file.rfind("F", 0) == 0 && file.size() == 6) source = "parts/f" + file.substr(1, 1);
        ASSERT_FALSE(source.empty()) << file;
        EXPECT_TRUE(data == FatSource(source)) << file;
    }
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(files.count("F" + std::to_string(n) + ".BIN"), 1u) << n;
}

// A card's volume rebuilt behind a gap (its boot sectors gone) looks for its FAT in the blocks before its data area,
// where the 256 KiB behind the 256 KiB that hold the second FAT's start cannot be read: a read of the piece around
// them fails, those blocks alone are left out, and the second FAT's start is found.
TEST(FatAnalyser, UnreadableBlocksBeforeADataAreaAreLeftOutAlone) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "used32.img");
    std::vector<uint8_t> card = ReadFileBytes(path);
    FatImage probe(card);
    ASSERT_TRUE(probe.mount());
    const int64_t fatStart = probe.volume->fat->fatOfs;
    const int64_t dataStart = probe.volume->VolDataOfs;
    std::fill(card.begin(), card.begin() + fatStart, 0);
    const int64_t gap = 4 * MiB;
    const int64_t secondFat = gap + fatStart + probe.volume->fat->fatSize;
    TestImage image;
    image.put(static_cast<size_t>(gap), card);
    image.pad(512, static_cast<size_t>(gap) + card.size());
    TMemoryDisk disk(image.bytes(), 512);
    const int64_t line = 256 * 1024;
    disk.failBlocks((secondFat / line + 1) * line / 512, (secondFat / line + 2) * line / 512 - 1);
    LoneAnalyser lone(disk, scanLostFiles);
    auto* v = dynamic_cast<TFATVolume*>(lone.rec.addVolume(fsFAT, nullptr));
    ASSERT_NE(v, nullptr);
    v->setFlag(static_cast<int32_t>(TVolume::flag_fsreconstructed), true);
    v->VolDataOfs = gap + dataStart;
    v->setAllocBlockSize(512);
    ASSERT_TRUE(v->mount(false, true, true));
    std::vector<std::pair<TFatType, int64_t>> found;
    ASSERT_TRUE(lone.analyser.findFatsBefore(*v, found));
    EXPECT_NE(std::find(found.begin(), found.end(), std::make_pair(FAT32, secondFat)), found.end());
}

// Folders found at disk blocks, with the clusters their "." entries name: which volumes they imply.
TEST(FatAnalyser, PairingFoundFolders) {
    struct Found {
        int64_t block;
        uint32_t cluster;
    };
    struct Row {
        const char* what;
        std::vector<Found> dirs;
        std::vector<int64_t> fats;  // FAT starts, disk byte offsets: a FAT16's first bytes are written there
        int64_t volumeStart;        // the data area's block, -1: no volume
        int32_t blocksPerCluster;
        int64_t fatOffset;          // the FAT chosen, -1: none
        size_t placedDirs;
        // FAT starts found where a sector inside a FAT lies: an end mark (F8 FF) where a table's entry 1 has
        // all bits set.
        std::vector<int64_t> insideFats = {};
    };
    const Row rows[] = {
        {"8 blocks per cluster", {{10000, 100}, {10064, 108}}, {}, 9216, 8, -1, 2},
        {"k rounded toward zero", {{1000, 10}, {1009, 12}}, {}, 968, 4, -1, 2},
        {"3 blocks per cluster is no cluster size", {{1000, 10}, {1009, 13}}, {}, -1, 0, -1, 0},
        {"a data area before the disk", {{500, 200}, {508, 201}}, {}, -1, 0, -1, 0},
        {"the nearer FAT before the data area",
         {{10000, 100}, {10064, 108}},
         {9216 * 512 - 10 * MiB, 9216 * 512 - MiB, 9216 * 512 + 512},
         9216, 8, 9216 * 512 - MiB, 2},
        {"a sector inside a FAT is no FAT start",
         {{10000, 100}, {10064, 108}},
         {9216 * 512 - 10 * MiB},
         9216, 8, -1, 2,
         {9216 * 512 - MiB}},
        {"a root 512 bytes before the data area", {{10000, 100}, {10064, 108}, {9215, 0}}, {}, 9216, 8, -1, 3},
        {"a root 2048 bytes before the data area", {{10000, 100}, {10064, 108}, {9212, 0}}, {}, 9216, 8, -1, 2},
        // The first folder names cluster 140 but lies where cluster 139 does: with the folder of cluster 160 it
        // would imply k = 168 / 20 = 8 and a data area one cluster early. Pairs of whole multiples come first,
        // and a folder that fits the volume they made joins it.
        {"a folder one cluster off makes no second volume",
         {{10312, 140}, {10000, 100}, {10064, 108}, {10480, 160}}, {}, 9216, 8, -1, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes(20000 * 512, 0);
        const auto put = [&bytes](int64_t at, uint8_t entryOneLow) {
            if (at < 0 || at + 4 > static_cast<int64_t>(bytes.size())) return;
            const uint8_t start[4] = {0xF8, 0xFF, entryOneLow, 0xFF};
            std::copy(start, start + 4, bytes.begin() + at);
        };
        for (int64_t ofs : row.fats) put(ofs, 0xFF);
        for (int64_t ofs : row.insideFats) put(ofs, 0xF8);
        TMemoryDisk disk(bytes, 512);
        LoneAnalyser lone(disk, scanLostFiles);
        TRecovery& rec = lone.rec;
        TFATAnalyser& analyser = lone.analyser;
        for (const Found& f : row.dirs) {
            auto dir = std::make_unique<TFATDir>(f.cluster, 0, f.block);
            dir->items.push_back(std::make_unique<TFATVolumeItem>("F" + std::to_string(f.block), false, nullptr));
            analyser.dirList.push_back(std::move(dir));
        }
        for (int64_t ofs : row.fats) analyser.fatList.emplace_back(FAT16, ofs);
        for (int64_t ofs : row.insideFats) analyser.fatList.emplace_back(FAT16, ofs);
        analyser.buildVolumes();
        if (row.volumeStart < 0) {
            EXPECT_EQ(rec.volumes.count(), 0u);
        } else {
            ASSERT_EQ(rec.volumes.count(), 1u);
            auto* v = dynamic_cast<TFATVolume*>(rec.volumes.get(0));
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->VolDataOfs, row.volumeStart * 512);
            EXPECT_EQ(v->clusterSize(), row.blocksPerCluster * 512);
            EXPECT_EQ(v->name, "Block " + std::to_string(row.volumeStart));
            EXPECT_EQ(v->fat ? v->fat->fatOfs : -1, row.fatOffset);
            EXPECT_EQ(v->rootItem->getItemList(false, true).size(), row.placedDirs);
        }
    }
}

// Whether a rebuilt volume takes a FAT: its chains against the volume's found folders and their files, as a table
// of cases over a FAT16 written at 64 KiB before a data area of 512-byte clusters at 1 MiB. A folder lies at
// cluster 10; the scan looked at every block where a row says so, and found entries where it says so.
TEST(FatAnalyser, TheTableAgreesWithTheFoldersFound) {
    constexpr int64_t kFat = 64 * 1024;
    constexpr int64_t kData = MiB;
    const auto at = [](int64_t cluster) { return kData + (cluster - 2) * 512; };
    struct Card {
        std::map<int64_t, uint16_t> entries;
        std::vector<std::unique_ptr<TFATDir>> folders;
        bool lookedAtAll = false;
        std::vector<std::pair<int64_t, bool>> entriesAt;  // disk offset, whether they open a folder
        int64_t failingBlock = -1;

        // A chain of n clusters from first (bad: it ends in a bad-cluster mark instead of an end mark).
        void chain(int64_t first, int64_t n, bool bad = false) {
            for (int64_t i = 0; i + 1 < n; ++i) entries[first + i] = static_cast<uint16_t>(first + i + 1);
            entries[first + n - 1] = bad ? 0xFFF7 : 0xFFFF;
        }
        TFATDir& folder(uint32_t cluster) {
            folders.push_back(std::make_unique<TFATDir>(cluster, 0, (kData + (cluster - 2) * 512) / 512));
            return *folders.back();
        }
        // A live file (or folder) entry of size bytes at first.
        static void add(TFATDir& dir, const std::string& name, int64_t size, uint32_t first, bool isFolder = false) {
            auto item = std::make_unique<TFATVolumeItem>(name, isFolder, nullptr);
            item->size = size;
            item->dataCluster = first;
            dir.items.push_back(std::move(item));
        }
        // Twenty files of two clusters from cluster 100 on, in the folder at cluster 10; short of them have a chain
        // of one cluster, the next long ones a chain of three.
        void twentyFiles(int short_, int long_ = 0) {
            chain(10, 1);
            TFATDir& dir = folder(10);
            for (int i = 0; i < 20; ++i) {
                chain(100 + 3 * i, i < short_ ? 1 : i < short_ + long_ ? 3 : 2);
                add(dir, "F" + std::to_string(i), 1000, static_cast<uint32_t>(100 + 3 * i));
            }
        }
        // The folder at cluster 10 whose chain goes on to cluster 11.
        void folderOfTwoClusters() {
            chain(10, 2);
            add(folder(10), "F", 300, 200);
            chain(200, 1);
        }
    };
    struct Row {
        const char* what;
        std::function<void(Card&)> build;
        bool taken;
    };
    const Row rows[] = {
        {"files whose chains fit their sizes", [](Card& c) { c.twentyFiles(0); }, true},
        {"one file in twenty whose chain is short (a worn card)", [](Card& c) { c.twentyFiles(1); }, true},
        {"two files in twenty whose chains are short", [](Card& c) { c.twentyFiles(2); }, false},
        {"one file in twenty whose chain runs on past its size", [](Card& c) { c.twentyFiles(0, 1); }, true},
        {"two files in twenty whose chains run on past their sizes (another volume's table)",
         [](Card& c) { c.twentyFiles(0, 2); },
         false},
        {"a chain that ends in a bad-cluster mark",
         [](Card& c) {
             c.chain(10, 1);
             c.chain(100, 3, true);
             Card::add(c.folder(10), "F", 1500, 100);
         },
         false},
        {"files of size 0 or first cluster 0 count neither way",
         [](Card& c) {
             c.chain(10, 1);
             TFATDir& dir = c.folder(10);
             Card::add(dir, "EMPTY", 0, 300);
             Card::add(dir, "NOWHERE", 5000, 0);
         },
         true},
        {"a file behind 300 folder entries whose chain is short",
         [](Card& c) {
             c.chain(10, 1);
             TFATDir& dir = c.folder(10);
             for (int i = 0; i < 300; ++i) {
                 c.chain(1000 + i, 1);
                 Card::add(dir, "D" + std::to_string(i), 0, static_cast<uint32_t>(1000 + i), true);
             }
             c.chain(2000, 1);
             Card::add(dir, "DATA.BIN", 13 * 512, 2000);
         },
         false},
        {"a live folder entry whose first cluster is free",
         [](Card& c) {
             c.chain(10, 1);
             Card::add(c.folder(10), "SUB", 0, 50, true);
         },
         false},
        {"a folder's chain into a cluster looked at that holds no entries",
         [](Card& c) {
             c.folderOfTwoClusters();
             c.lookedAtAll = true;
         },
         false},
        {"a folder's chain into a cluster the scan did not look at", [](Card& c) { c.folderOfTwoClusters(); }, true},
        {"a folder's chain into another folder's first entries",
         [&at](Card& c) {
             c.folderOfTwoClusters();
             c.lookedAtAll = true;
             c.entriesAt.emplace_back(at(11), true);
         },
         false},
        {"a folder's chain into entries without a \".\" entry",
         [&at](Card& c) {
             c.folderOfTwoClusters();
             c.lookedAtAll = true;
             c.entriesAt.emplace_back(at(11), false);
         },
         true},
        // Its entry reads as free, which no folder disagrees with: the check is not finished.
        {"a FAT sector that cannot be read",
         [](Card& c) {
             c.chain(1000, 1);
             Card::add(c.folder(1000), "EMPTY", 0, 0);
             c.failingBlock = (kFat + 2 * 1000) / 512;
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Card card;
        row.build(card);
        std::vector<uint8_t> bytes(4 * MiB, 0);
        Put16(bytes, kFat, 0xFFF8);
        Put16(bytes, kFat + 2, 0xFFFF);
        for (const auto& [cluster, entry] : card.entries) Put16(bytes, static_cast<size_t>(kFat + 2 * cluster), entry);
        TMemoryDisk disk(bytes, 512);
        if (card.failingBlock >= 0) disk.failBlocks(card.failingBlock, card.failingBlock);
        LoneAnalyser lone(disk, scanLostFiles);
        TFATAnalyser& analyser = lone.analyser;
        analyser.scanTrace.begin(0, 512);
        if (card.lookedAtAll) analyser.scanTrace.lookedAt(0, 4 * MiB);
        for (const auto& [ofs, opensFolder] : card.entriesAt) analyser.scanTrace.foundEntries(ofs, ofs + 512, opensFolder);
        auto* v = dynamic_cast<TFATVolume*>(lone.rec.addVolume(fsFAT, nullptr));
        ASSERT_NE(v, nullptr);
        v->setFlag(static_cast<int32_t>(TVolume::flag_fsreconstructed), true);
        v->VolDataOfs = kData;
        v->setAllocBlockSize(512);
        ASSERT_TRUE(v->mount(false, true, true));
        std::vector<const TFATDir*> folders;
        for (const auto& f : card.folders) folders.push_back(f.get());
        EXPECT_EQ(analyser.isOwnFat(*v, FAT16, kFat, folders), row.taken);
    }
}

// The blocks the analyser says, from the bytes in memory, it would pass over are ones it passes over: a scan that
// neither reads nor hands them over finds what the scan of every chunk finds, on a card with deleted files and
// folders as it is and moved behind foreign blocks; in lost-file scans, in deleted-file scans of the mounted
// volume (steps of a cluster), with the carver ahead, and on a disk of 4096-byte blocks.
TEST(FatAnalyser, BlocksPassedOverUnreadChangeNothing) {
    QV_REQUIRE_FS_FIXTURE(card, "fat", "card32.img");
    const std::vector<uint8_t> card32 = ReadFileBytes(card);
    ExpectBlocksPassedOverChangeNothing(card32, fsFAT, {0, 37});
    ExpectBlocksPassedOverChangeNothing(card32, fsFAT, {0}, {.scanType = scanDeletedFiles});
    ExpectBlocksPassedOverChangeNothing(card32, fsFAT, {37}, {.carver = true});
    QV_REQUIRE_FS_FIXTURE(fat16, "fat", "fat16.img");
    ExpectBlocksPassedOverChangeNothing(ReadFileBytes(fat16), fsFAT, {0});
    ExpectBlocksPassedOverChangeNothing(ReadFileBytes(fat16), fsFAT, {0}, {.scanType = scanDeletedFiles});
    QV_REQUIRE_FS_FIXTURE(big12, "fat", "big12.img");
    ExpectBlocksPassedOverChangeNothing(ReadFileBytes(big12), fsFAT, {0}, {.blockSize = 4096});
}

// A card in use whose folders' clusters lie A1 B1 A2 .. B2 .., scanned for deleted files: a folder's entries go
// on past a cluster's end only where its chain goes on, so B's listing stops at B1's end and A's entries in A2 stay
// A's, and a long name whose entries run from A1 into A2 (and from B1 into B2) keeps its name. Every live file is
// listed where it lies, with its long name and its bytes.
TEST(FatAnalyser, AFoldersEntriesGoOnWhereItsChainGoesOn) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "chained12.img");
    const OracleSet written = ReadWrittenFiles(path + ".written")[0];
    ASSERT_EQ(written.size(), 37u);
    Scan scan(ReadFileBytes(path));
    scan.run(scanDeletedFiles);
    OracleSet live;
    for (const OracleSet& files : LiveFilesByVolume(scan)) live.insert(files.begin(), files.end());
    EXPECT_EQ(live, written);
}

// The same card on a disk without a partition table, past its first byte: the volume is known only by the boot
// sector the scan passes over, and its FAT, which lies before its data area, gives the folders' chains while the
// disk is scanned. Every live file is listed under its own folder with its long name and its bytes, as the
// fixture script wrote them and as fls lists the card.
TEST(FatAnalyser, AFolderOfAVolumeKnownByItsBootSectorGoesOnByItsChain) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "chained12.img");
    const OracleSet written = ReadWrittenFiles(path + ".written")[0];
    OracleSet tsk;
    ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "fat"}));
    EXPECT_EQ(tsk, written);
    const std::vector<uint8_t> card = ReadFileBytes(path);
    struct Row {
        int64_t offset;
        TScanType scanType;
    };
    for (const Row& row : {Row{1 * MiB, scanDeletedFiles}, Row{1 * MiB, scanLostFiles}, Row{63 * 512, scanDeletedFiles}}) {
        SCOPED_TRACE("volume at " + std::to_string(row.offset) + ", scan type " + std::to_string(row.scanType));
        TestImage image;
        image.put(static_cast<size_t>(row.offset), card);
        image.pad(512, static_cast<size_t>(row.offset) + card.size() + 1 * MiB);
        Scan scan(image.bytes());
        scan.run(row.scanType);
        const std::vector<OracleSet> live = LiveFilesByVolume(scan);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0], written);
    }
}
