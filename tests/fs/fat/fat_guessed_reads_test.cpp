// Reads of FAT files whose chains are missing take no bytes from clusters that files hold: a live file whose
// entry reached the card and whose chain did not is read only up to the first cluster a file holds and named
// cut; a deleted file of an orphaned folder steps over every cluster whose FAT entry is in use, also those of
// a chain that no entry names, and is named as read by a guess.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

// The "key value" lines of a card's facts file.
std::map<std::string, std::string> Facts(const std::string& image) {
    std::map<std::string, std::string> facts;
    std::istringstream lines(ReadFileText(image + ".facts"));
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) facts[line.substr(0, space)] = line.substr(space + 1);
    }
    return facts;
}

// The roads a card's volume is read on: the volume mounted alone, and the volume in use of a deleted-file and
// of a lost-file scan of it. Each hands its roots to check.
template <typename Check>
void OnEveryRoad(const std::vector<uint8_t>& volume, Check check) {
    {
        SCOPED_TRACE("mount");
        FatImage image(volume);
        ASSERT_TRUE(image.mount());
        check(std::vector<TVolumeItem*>{image.root()});
    }
    for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
        SCOPED_TRACE(ScanTypeName(type));
        AnalyserScan scan(volume, fsFAT);
        scan.run(type);
        std::vector<TVolumeItem*> roots{scan.rec.getRootItem()};
        for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i)
            roots.push_back(scan.rec.volumes.get(i)->rootItem);
        check(roots);
    }
}

// The one file of that name below the roots.
TVolumeItem* OnlyFile(const std::multimap<std::string, TVolumeItem*>& files, const std::string& name) {
    const auto [first, end] = files.equal_range(name);
    if (first == end || std::next(first) != end) {
        ADD_FAILURE() << name << " is listed " << files.count(name) << " times";
        return nullptr;
    }
    return first->second;
}

}  // namespace

// Cards pulled before the FAT's write-back: B.BIN, D.BIN written, A.BIN deleted, C.BIN written into A's hole
// and on behind D, then the FATs of before written back, so C's entry names a first cluster whose FAT entry
// is free. FAT16 of 4 KiB clusters, FAT12 of 64 KiB and FAT32 of 512 bytes. On the mount and on both scans, B
// and D are live with their bytes, as The Sleuth Kit reads them; C is live, and its save holds the bytes of
// A's hole alone (C's own: the cluster behind is B's first) and names it cut.
TEST(FatGuessedReads, ALiveFileWithoutItsChainEndsAtTheFirstClusterAFileHolds) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    for (const char* card : {"pulled16", "pulled12", "pulled32"}) {
        SCOPED_TRACE(card);
        QV_REQUIRE_FS_FIXTURE(path, "fat-cards", std::string(card) + ".img");
        const OracleSet written = ReadWrittenFiles(path + ".written")[0];
        ASSERT_EQ(written.size(), 3u);
        const int64_t hole = std::stoll(Facts(path).at("hole"));
        const std::string c = ReadFileText(FsFixturePath("fat-cards", std::string("src/") + card + "/C.BIN"));
        ASSERT_EQ(c.size(), 200000u);
        ASSERT_LT(hole, 200000);
        OracleSet tsk;
        ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "fat", .deleted = false}));
        EXPECT_EQ(Without(tsk, "C.BIN"), Without(written, "C.BIN"));

        OnEveryRoad(ReadFileBytes(path), [&](const std::vector<TVolumeItem*>& roots) {
            const std::multimap<std::string, TVolumeItem*> files = FilesByName(roots);
            for (const OracleFile& f : written) {
                SCOPED_TRACE(f.path);
                TVolumeItem* item = OnlyFile(files, f.path);
                ASSERT_NE(item, nullptr);
                EXPECT_FALSE(item->isDeleted() || item->isLost());
                const SavedItem saved = SaveAlone(item);
                ASSERT_TRUE(saved.saved);
                if (f.path != "C.BIN") {
                    EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256);
                    EXPECT_TRUE(saved.notWhole.empty());
                    continue;
                }
                EXPECT_EQ(saved.bytes.size(), static_cast<size_t>(hole));
                EXPECT_EQ(Sha256Hex(saved.bytes), Sha256Hex(c.substr(0, static_cast<size_t>(hole))));
                EXPECT_EQ(saved.notWhole.size(), 1u);
                if (!saved.notWhole.empty())
                    EXPECT_NE(saved.notWhole[0].find(kEndsAtDataInUse), std::string::npos)
                        << saved.notWhole[0];
            }
        });
    }
}

// Cards of document work: DOCS/OLD/contract 104 copy.csv written into a hole and on behind the file behind
// it, that file deleted and its first clusters taken by DOCS/Q.BIN, whose entry never reached DOCS (its chain
// is in the FAT, no entry names it), then DOCS/OLD deleted and its entry taken, so OLD is an orphaned folder.
// FAT32 of 512-byte clusters at 1 MiB and FAT16 of 2 KiB clusters at sector 63. A deleted-file and a
// lost-file scan of the partition list the copy in an orphaned folder, deleted, and a scan of the whole card
// lists what they list; its save holds its first run exact, none of Q's clusters, and names it as read by a
// guess. The live files keep their bytes.
TEST(FatGuessedReads, ADeletedFileOfAnOrphanedFolderStepsOverEveryClusterTheFatHolds) {
    const struct Row {
        const char* card;
        int64_t sector;
    } rows[] = {{"orphan32", 2048}, {"orphan16", 63}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.card);
        QV_REQUIRE_FS_FIXTURE(path, "fat-cards", std::string(row.card) + ".img");
        const std::string src = FsFixturePath("fat-cards", std::string("src/") + row.card);
        const std::map<std::string, std::string> facts = Facts(path);
        const int64_t firstRun = std::stoll(facts.at("first-run"));
        const std::string copy = ReadFileText(src + "/DOCS/OLD/contract 104 copy.csv");
        const std::string q = ReadFileText(src + "/DOCS/Q.BIN");
        ASSERT_EQ(copy.size(), 415827u);
        std::istringstream chain(facts.at("unnamed-chain"));
        int64_t clusters = 0;
        for (int64_t c; chain >> c;) ++clusters;
        ASSERT_GT(clusters, 0);
        const size_t cs = q.size() / static_cast<size_t>(clusters);
        std::set<std::string> qClusters;
        for (size_t at = 0; at < q.size(); at += cs) qClusters.insert(q.substr(at, cs));
        const OracleSet written = ReadWrittenFiles(path + ".written")[row.sector];

        const std::vector<uint8_t> card = ReadFileBytes(path);
        const std::vector<uint8_t> volume(card.begin() + row.sector * 512, card.end());
        for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
            SCOPED_TRACE(ScanTypeName(type));
            WholeDiskCheck whole;
            whole.types = 1u << fsFAT;
            whole.written = ReadWrittenFiles(path + ".written");
            whole.scanType = type;
            ExpectWholeDiskReadsPartitionsAsTheirScans(card, whole);
            AnalyserScan scan(volume, fsFAT);
            scan.run(type);
            EXPECT_EQ(LiveFilesByVolume(scan), std::vector<OracleSet>{written});
            std::vector<TVolumeItem*> roots{scan.rec.getRootItem()};
            for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i)
                roots.push_back(scan.rec.volumes.get(i)->rootItem);
            TVolumeItem* item = OnlyFile(FilesByName(roots), "contract 104 copy.csv");
            ASSERT_NE(item, nullptr);
            ASSERT_NE(item->parent, nullptr);
            ASSERT_NE(item->parent->parent, nullptr);
            EXPECT_EQ(item->parent->parent->name, "OrphanedFolders");
            EXPECT_TRUE(item->isDeleted());
            const SavedItem saved = SaveAlone(item);
            ASSERT_TRUE(saved.saved);
            ASSERT_GE(saved.bytes.size(), static_cast<size_t>(firstRun));
            EXPECT_EQ(Sha256Hex(saved.bytes.substr(0, static_cast<size_t>(firstRun))),
                      Sha256Hex(copy.substr(0, static_cast<size_t>(firstRun))));
            int64_t taken = 0;
            for (size_t at = 0; at + cs <= saved.bytes.size(); at += cs)
                taken += qClusters.count(saved.bytes.substr(at, cs));
            EXPECT_EQ(taken, 0) << "clusters of the chain no entry names read as the file's";
            EXPECT_EQ(saved.notWhole.size(), 1u);
            if (!saved.notWhole.empty())
                EXPECT_NE(saved.notWhole[0].find(kLayoutGuessed), std::string::npos) << saved.notWhole[0];
        }
    }
}
