// The ISO analyser in the engine's scans over real images: lost volumes of multi-session discs (xorriso and
// genisoimage) and of an image at block 1000 behind another image, each mounted on its partition; and lost
// files: one volume per disc start, folders rebuilt from the directories found, whole folders of many blocks,
// the roots under "OrphanedFolders"; and both scans of an image inside disks of 512- and 4096-byte blocks.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <tuple>

#include "disk/partition.h"
#include "engine/lost_partition.h"
#include "engine/recovery_statistic.h"
#include "foundation/byte_view.h"
#include "fs/iso/iso_analyser.h"
#include "tests/fs/iso/iso_test_support.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/test_env.h"

namespace {

// first block, last block, session offset, as a lost-volume scan leaves them.
using PartitionRow = std::tuple<int64_t, int64_t, int64_t>;

std::vector<PartitionRow> Partitions(TDisk& disk) {
    std::vector<PartitionRow> rows;
    for (int32_t i = 0; i < disk.getPartitionCount(); ++i) {
        auto* p = dynamic_cast<TPartition*>(disk.getPartition(i));
        if (p == nullptr) continue;
        EXPECT_TRUE(p->isLostPartition());
        EXPECT_EQ(FoundFileSystemType(p), fsISO);
        rows.emplace_back(p->getFirstBlock(), p->getLastBlock(), p->getSessionOffset());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TPartition* PartitionAt(TDisk& disk, const PartitionRow& row) {
    for (int32_t i = 0; i < disk.getPartitionCount(); ++i) {
        auto* p = dynamic_cast<TPartition*>(disk.getPartition(i));
        if (p != nullptr && PartitionRow(p->getFirstBlock(), p->getLastBlock(), p->getSessionOffset()) == row) return p;
    }
    return nullptr;
}

// The tree of an ISO volume mounted on the disk.
struct Mounted {
    explicit Mounted(TDisk* disk) : volume(disk, &params) {
        disk->open(false);
        mounted = volume.mount(true);
        root.reset(volume.rootItem);
    }
    ~Mounted() {
        root.reset();
        volume.disk->close();
    }
    TScanParams params{0};
    TISOVolume volume;
    bool mounted = false;
    std::unique_ptr<TVolumeItem> root;
};

// The sessions that xorriso reports: start block and size in blocks.
std::vector<std::pair<int64_t, int64_t>> XorrisoSessions(const std::string& image) {
    std::string output;
    std::vector<std::pair<int64_t, int64_t>> sessions;
    if (RunProgram({"xorriso", "-no_rc", "-indev", image, "-toc"}, &output, true) != 0) return sessions;
    std::istringstream lines(output);
    std::string text;
    while (std::getline(lines, text)) {
        // "ISO session  :   1 ,        32 ,     12345s ,  LABEL"
        const size_t at = text.find("ISO session");
        long long start = 0, size = 0;
        char unit = 0;
        if (at != std::string::npos &&
            std::sscanf(text.c_str() + at, "ISO session : %*d , %lld , %lld%c", &start, &size, &unit) == 3 && unit == 's')
            sessions.emplace_back(start, size);
    }
    return sessions;
}

int64_t IsoinfoVolumeSize(const std::string& image, int64_t sessionBlock) {
    std::string output;
    RunProgram({"isoinfo", "-d", "-i", image, "-T", std::to_string(sessionBlock)}, &output, false);
    const size_t at = output.find("Volume size is: ");
    return at == std::string::npos ? -1 : std::stoll(output.substr(at + 16));
}

std::vector<std::string> ChildNames(TVolumeItem* folder) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) names.push_back(folder->getChild(static_cast<uint32_t>(i), true)->name);
    std::sort(names.begin(), names.end());
    return names;
}

#define QV_REQUIRE_ISO_BYTES(bytes, name)                                  \
    const std::vector<uint8_t> bytes = IsoFixtureBytes(name);             \
    do {                                                                  \
        if (bytes.empty()) {                                              \
            if (RunningUnderCI()) FAIL() << "fixture image missing: " << (name); \
            GTEST_SKIP() << "fixture image not built: " << (name);       \
        }                                                                 \
    } while (0)

}  // namespace

// xorriso writes each session with extents counted from the disc's block 0 and keeps a copy of the newest
// session's descriptors at block 16: every session is a lost volume from block 0 to its session's end, its
// descriptors found at its session offset. The copy at block 16 names the same volume as the newest session.
TEST(IsoAnalyser, LostVolumesOfXorrisoSessions) {
    QV_REQUIRE_TOOL("xorriso");
    QV_REQUIRE_FS_FIXTURE(path, "iso", "ms-xorriso.iso");
    const auto sessions = XorrisoSessions(path);
    ASSERT_EQ(sessions.size(), 2u);
    IsoScan scan(ReadFileBytes(path));
    scan.run(scanLostVolumes);
    const auto [s1, size1] = sessions[0];
    const auto [s2, size2] = sessions[1];
    const std::vector<PartitionRow> expected = {{0, s1 + size1 - 1, s1 * IsoBlock}, {0, s2 + size2 - 1, 0}};
    ASSERT_EQ(Partitions(*scan.disk), expected);

    const OracleSet d1 = WithPrefix(FolderFileSet(FsFixturePath("iso", "src/d1")), "d1/");
    const OracleSet d2 = WithPrefix(FolderFileSet(FsFixturePath("iso", "src/d2")), "d2/");
    OracleSet both = d1;
    both.insert(d2.begin(), d2.end());
    Mounted first(PartitionAt(*scan.disk, expected[0]));
    ASSERT_TRUE(first.mounted);
    EXPECT_EQ(ItemFileSet(first.root.get()), d1);
    Mounted newest(PartitionAt(*scan.disk, expected[1]));
    ASSERT_TRUE(newest.mounted);
    EXPECT_EQ(ItemFileSet(newest.root.get()), both);
    EXPECT_EQ(newest.volume.name, "ISOIMAGE");
}

// genisoimage -C 0,NWA -M writes the second session for block NWA with extents counted from block 0 and its
// space counted from NWA; without Joliet the walk ends on the set terminator.
TEST(IsoAnalyser, LostVolumesOfGenisoimageSessions) {
    QV_REQUIRE_TOOL("isoinfo");
    QV_REQUIRE_FS_FIXTURE(path, "iso", "ms-geniso.iso");
    const std::vector<uint8_t> nwaText = ReadFileBytes(FsFixturePath("iso", "ms-geniso.nwa"));
    const int64_t nwa = std::stoll(std::string(nwaText.begin(), nwaText.end()));
    IsoScan scan(ReadFileBytes(path));
    scan.run(scanLostVolumes);
    const std::vector<PartitionRow> expected = {{0, IsoinfoVolumeSize(path, 0) - 1, 0},
                                                {0, nwa + IsoinfoVolumeSize(path, nwa) - 1, nwa * IsoBlock}};
    ASSERT_EQ(Partitions(*scan.disk), expected);
    for (const auto& [row, session] : {std::pair{expected[0], int64_t{0}}, std::pair{expected[1], nwa}}) {
        Mounted m(PartitionAt(*scan.disk, row));
        ASSERT_TRUE(m.mounted);
        EXPECT_EQ(m.volume.name, "SESSIONS");
        EXPECT_EQ(ItemPaths(m.root.get()), IsoinfoPaths(path, {"-T", std::to_string(session)})) << session;
    }
}

// An image at block 1000 behind another image whose folders lie at the same extents: the root directory that
// the descriptor at 1016 names is found at block 1000 + its extent, so the volume starts at block 1000 (the
// other image's root at the extent itself must not draw it to block 0).
TEST(IsoAnalyser, LostVolumeOfAnImageAtBlock1000) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, "iso", "at1000.img");
    const std::string joliet = FsFixturePath("iso", "joliet.iso");
    const std::string twin = FsFixturePath("iso", "twin.iso");
    const std::vector<uint8_t> jolietBytes = ReadFileBytes(joliet);
    const std::vector<uint8_t> twinBytes = ReadFileBytes(twin);
    ASSERT_EQ(TByteView(jolietBytes).le32(18 * IsoBlock + 158), TByteView(twinBytes).le32(18 * IsoBlock + 158));
    const int64_t space = TByteView(jolietBytes).le32(16 * IsoBlock + 80);
    const int64_t twinSpace = TByteView(twinBytes).le32(16 * IsoBlock + 80);
    IsoScan scan(ReadFileBytes(path));
    scan.run(scanLostVolumes);
    const std::vector<PartitionRow> expected = {{0, twinSpace - 1, 0}, {1000, 1000 + space - 1, 0}};
    ASSERT_EQ(Partitions(*scan.disk), expected);
    // Lost partitions go out with the disk list; they are no found items.
    EXPECT_EQ(scan.rec.statistic->TotalDisksFound, 0u);
    for (const auto& [row, image, name] : {std::tuple{expected[0], twin, "Twin Photos"},
                                           std::tuple{expected[1], joliet, "Holiday Photos"}}) {
        OracleSet tsk;
        ASSERT_TRUE(IsoTskFileSet(image, tsk));
        Mounted m(PartitionAt(*scan.disk, row));
        ASSERT_TRUE(m.mounted) << name;
        EXPECT_EQ(m.volume.name, name);
        EXPECT_EQ(ItemFileSet(m.root.get()), tsk) << name;
    }
}

// A lost-file scan of two images: one volume per disc start, mounted at its start for its name. Each tree's
// root directory was named by no record found, so it is "OrphanedFolders/Extent <root>"; every other folder
// is in its parent. The primary and the Joliet tree are both there. Folders of many blocks are listed whole.
TEST(IsoAnalyser, LostFilesGiveOneVolumePerDiscStart) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, "iso", "at1000.img");
    IsoScan scan(ReadFileBytes(path));
    scan.run(scanLostFiles);
    ASSERT_EQ(scan.rec.volumes.count(), 2u);
    const char* images[] = {"twin.iso", "joliet.iso"};
    const char* names[] = {"Twin Photos", "Holiday Photos"};
    for (uint32_t v = 0; v < 2; ++v) {
        TVolume* volume = scan.rec.volumes.get(v);
        SCOPED_TRACE(images[v]);
        EXPECT_EQ(volume->diskOffset, v == 0 ? 0 : 1000 * IsoBlock);
        EXPECT_EQ(volume->name, names[v]);
        EXPECT_EQ(volume->volumeKind, TISOVolume::VolumeKindISO);
        ASSERT_NE(volume->rootItem, nullptr);
        EXPECT_EQ(volume->rootItem->name, "Volume " + std::to_string(v + 1));
        EXPECT_EQ(volume->rootItem->parent, scan.rec.getRootItem());
        ASSERT_EQ(ChildNames(volume->rootItem), std::vector<std::string>{"OrphanedFolders"});

        const std::string image = FsFixturePath("iso", images[v]);
        const std::vector<uint8_t> bytes = ReadFileBytes(image);
        const int64_t primaryRoot = TByteView(bytes).le32(16 * IsoBlock + 158);
        const int64_t jolietRoot = TByteView(bytes).le32(18 * IsoBlock + 158);
        TVolumeItem* orphans = volume->rootItem->getChild(0, true);
        EXPECT_EQ(ChildNames(orphans), (std::vector<std::string>{"Extent " + std::to_string(primaryRoot),
                                                                  "Extent " + std::to_string(jolietRoot)}));
        // The Joliet tree, byte for byte; the analyser reads a found directory's names by their first byte, so a
        // name that begins with a character of U+0100 or above is not compared.
        OracleSet tsk;
        ASSERT_TRUE(IsoTskFileSet(image, tsk));
        TVolumeItem* jolietTree = FindItem(volume->rootItem, "OrphanedFolders/Extent " + std::to_string(jolietRoot));
        ASSERT_NE(jolietTree, nullptr);
        OracleSet ours = ItemFileSet(jolietTree);
        std::erase_if(ours, [](const OracleFile& f) { return f.path[0] == '\x04'; });
        EXPECT_EQ(ours, Without(tsk, "Кириллица/"));
        // The folder of 200 files, whole, in both trees (13 blocks in the Joliet tree).
        TVolumeItem* big = FindItem(jolietTree, "big");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->getChildCount(true), 200);
        TVolumeItem* bigPrimary = FindItem(volume->rootItem, "OrphanedFolders/Extent " + std::to_string(primaryRoot) + "/BIG");
        ASSERT_NE(bigPrimary, nullptr);
        EXPECT_EQ(bigPrimary->getChildCount(true), 200);
    }
    EXPECT_EQ(scan.rec.statistic->TotalVolumesFound, 2u);
}

// Every session's directories count from block 0: one volume holds the roots of all sessions' trees.
TEST(IsoAnalyser, LostFilesOfMultiSessionDiscs) {
    QV_REQUIRE_TOOL("xorriso");
    QV_REQUIRE_FS_FIXTURE(path, "iso", "ms-xorriso.iso");
    IsoScan scan(ReadFileBytes(path));
    scan.run(scanLostFiles);
    ASSERT_EQ(scan.rec.volumes.count(), 1u);
    TVolume* volume = scan.rec.volumes.get(0);
    EXPECT_EQ(volume->diskOffset, 0);
    TVolumeItem* orphans = FindItem(volume->rootItem, "OrphanedFolders");
    ASSERT_NE(orphans, nullptr);
    // Two sessions, a primary and a Joliet tree each.
    ASSERT_EQ(orphans->getChildCount(true), 4);
    const OracleSet d1 = WithPrefix(FolderFileSet(FsFixturePath("iso", "src/d1")), "d1/");
    const OracleSet d2 = WithPrefix(FolderFileSet(FsFixturePath("iso", "src/d2")), "d2/");
    OracleSet both = d1;
    both.insert(d2.begin(), d2.end());
    // Each session's Joliet tree holds the names as they are; its primary tree (upper-case names) the same
    // files.
    std::multiset<OracleSet> trees;
    std::multiset<std::multiset<std::pair<int64_t, std::string>>> contents;
    for (int32_t i = 0; i < 4; ++i) {
        const OracleSet tree = ItemFileSet(orphans->getChild(static_cast<uint32_t>(i), true));
        trees.insert(tree);
        contents.insert(Contents(tree));
    }
    EXPECT_EQ(trees.count(d1), 1u);
    EXPECT_EQ(trees.count(both), 1u);
    EXPECT_EQ(contents.count(Contents(d1)), 2u);
    EXPECT_EQ(contents.count(Contents(both)), 2u);
}

// joliet.iso inside disks of 512- and 4096-byte blocks, scanned with the ISO analyser alone and with every
// analyser (the HFS+ analyser asks for chunks of 32 KiB, so every 512-byte block starts a chunk long enough
// for a descriptor): ISO blocks count 2048 bytes, so the one volume found begins where the image does, its
// folders join their parents, and its files read byte for byte. On 4096-byte blocks the directories that
// begin halfway into a disk block are found too. An image that begins halfway into a 4096-byte block cannot be
// read as a volume of whole disk blocks and is not found at all. The lost partition is announced with the disk
// list, not counted as a found disk.
TEST(IsoAnalyser, AnImageInsideDisksOfOtherBlockSizes) {
    QV_REQUIRE_ISO_BYTES(image, "joliet.iso");
    // The image's tree as the volume reads it on its own disk of 2048-byte blocks: the source tree and the
    // boot catalog (The Sleuth Kit's view, IsoVolume.AJolietImageGivesItsNameAndTheTreeOfTheSleuthKit).
    IsoImage own(image);
    ASSERT_TRUE(own.mount());
    const OracleSet tree = ItemFileSet(own.root());
    ASSERT_EQ(Without(tree, "boot.catalog"), FolderFileSet(FsFixturePath("iso", "src/tree")));
    const int64_t space = TByteView(image).le32(16 * IsoBlock + 80);
    const int64_t primaryRoot = TByteView(image).le32(16 * IsoBlock + 158);
    const int64_t jolietRoot = TByteView(image).le32(18 * IsoBlock + 158);
    ASSERT_EQ(static_cast<int64_t>(image.size()), space * IsoBlock);

    const struct {
        const char* what;
        uint32_t blockSize;
        int64_t at;  // byte offset of the image
        bool found;
    } rows[] = {
        {"512-byte blocks, the image at an odd sector", 512, 2049 * 512, true},
        {"4096-byte blocks", 4096, 257 * 4096, true},
        {"4096-byte blocks, the image halfway into a block", 4096, 257 * 4096 + 2048, false},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> medium(static_cast<size_t>(row.at + space * IsoBlock + 65536), 0);
        std::copy(image.begin(), image.end(), medium.begin() + row.at);
        const int64_t bs = row.blockSize;
        for (const uint32_t analysers : {1u << fsISO, EveryFileSystem}) {
            const bool every = analysers == EveryFileSystem;
            SCOPED_TRACE(std::string(row.what) + (every ? ", every analyser" : ", ISO alone"));

            IsoScan lost(medium, row.blockSize);
            lost.run(scanLostVolumes, analysers);
            const std::vector<PartitionRow> partitions = Partitions(*lost.disk);
            EXPECT_EQ(lost.rec.statistic->TotalDisksFound, 0u);
            if (!row.found) {
                EXPECT_TRUE(partitions.empty());
            } else {
                const PartitionRow expected{row.at / bs, (row.at + space * IsoBlock - 1) / bs, 0};
                ASSERT_EQ(partitions, std::vector<PartitionRow>{expected});
                Mounted m(PartitionAt(*lost.disk, expected));
                ASSERT_TRUE(m.mounted);
                EXPECT_EQ(m.volume.name, "Holiday Photos");
                EXPECT_EQ(ItemFileSet(m.root.get()), tree);
            }

            IsoScan files(medium, row.blockSize);
            files.run(scanLostFiles, analysers);
            std::vector<TVolume*> volumes;
            for (uint32_t v = 0; v < files.rec.volumes.count(); ++v) {
                TVolume* volume = files.rec.volumes.get(v);
                if (volume->volumeKind == TISOVolume::VolumeKindISO) volumes.push_back(volume);
            }
            if (!row.found) {
                EXPECT_TRUE(volumes.empty());
                continue;
            }
            ASSERT_EQ(volumes.size(), 1u);
            TVolume* volume = volumes[0];
            EXPECT_EQ(volume->diskOffset, row.at);
            EXPECT_EQ(volume->name, "Holiday Photos");
            // Only the two roots were named by no record found.
            TVolumeItem* orphans = FindItem(volume->rootItem, "OrphanedFolders");
            ASSERT_NE(orphans, nullptr);
            EXPECT_EQ(ChildNames(orphans), (std::vector<std::string>{"Extent " + std::to_string(primaryRoot),
                                                                      "Extent " + std::to_string(jolietRoot)}));
            // Both trees hold every file byte for byte (names beginning with a character of U+0100 or above are
            // not read as UTF-16 in a found directory, so only the contents are compared).
            for (int64_t root : {primaryRoot, jolietRoot}) {
                TVolumeItem* found = FindItem(orphans, "Extent " + std::to_string(root));
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(Contents(ItemFileSet(found)), Contents(tree)) << root;
            }
        }
    }
}

// A directory at disk block 2 whose self record names extent 10 would belong to a volume that begins before the
// disk: none of its items can be read from this disk, so no volume is made for it (a volume at the disk's
// start would read its files from the wrong place).
TEST(IsoAnalyser, ADirectoryWhoseVolumeWouldBeginBeforeTheDiskIsPassedOver) {
    std::vector<uint8_t> bytes(40 * IsoBlock, 0);
    std::vector<uint8_t> dir;
    for (const auto& r : {DirRecord(10, IsoBlock, true, std::string(1, '\0')), DirRecord(9, IsoBlock, true, "\1"),
                          DirRecord(11, 5, false, "A.TXT;1")})
        dir.insert(dir.end(), r.begin(), r.end());
    std::copy(dir.begin(), dir.end(), bytes.begin() + 2 * IsoBlock);
    IsoScan scan(std::move(bytes));
    scan.run(scanLostFiles);
    EXPECT_EQ(scan.rec.volumes.count(), 0u);
}

TEST(IsoAnalyser, OtherScansAndChunksFindNothing) {
    QV_REQUIRE_FS_FIXTURE(path, "iso", "joliet.iso");
    IsoScan scan(ReadFileBytes(path));
    scan.run(scanDeletedFiles);
    EXPECT_EQ(scan.rec.volumes.count(), 0u);
    EXPECT_EQ(scan.disk->getPartitionCount(), 0);
}

// Items collected while no volume took their disc start (the engine refused one) are dropped at the merge, so
// that the next disc's volume does not receive them.
TEST(IsoAnalyser, ItemsWithoutAVolumeAreNotHandedToTheNext) {
    IsoScan scan(std::vector<uint8_t>(40 * IsoBlock, 0));
    TISOAnalyser analyser(&scan.rec);
    analyser.scanBegin();
    analyser.itemList.emplace_back(std::make_unique<TISOVolumeItem>("A.TXT", false, 10, 30, nullptr), 20);
    analyser.folderMap[31] = analyser.itemList.back().first.get();
    analyser.mergeItems();
    EXPECT_TRUE(analyser.itemList.empty());
    EXPECT_TRUE(analyser.folderMap.empty());
}
