// The ISO analyser in the engine's scans over real images: lost volumes of multi-session discs (xorriso and
// genisoimage) and of an image at block 1000 behind another image, each mounted on its partition; and lost
// files: one volume per disc start holding its last session's tree once, with the files of earlier sessions that
// it no longer holds marked deleted, whole folders of many blocks; and both scans of an image inside disks of 512-
// and 4096-byte blocks.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <tuple>

#include "disk/partition.h"
#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/lost_partition.h"
#include "engine/recovery_statistic.h"
#include "foundation/byte_view.h"
#include "fs/iso/iso_analyser.h"
#include "tests/fs/iso/iso_test_support.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/sha256.h"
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

// A lost-file scan of two images: one volume per disc start, mounted at its start for its name. Each volume's root
// holds its image's tree once, with its Rock Ridge names: The Sleuth Kit's view of the image (its Joliet tree,
// whose names are the same here), byte for byte; not the primary tree with its upper-case names beside it, nor any
// "OrphanedFolders". Folders of many blocks are listed whole.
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
        EXPECT_EQ(FindItem(volume->rootItem, "OrphanedFolders"), nullptr);
        OracleSet tsk;
        ASSERT_TRUE(IsoTskFileSet(FsFixturePath("iso", images[v]), tsk));
        EXPECT_EQ(ItemFileSet(volume->rootItem), tsk);
        // The folder of 200 files, whole (13 blocks in the Joliet tree, more than one in the primary one).
        TVolumeItem* big = FindItem(volume->rootItem, "big");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->getChildCount(true), 200);
    }
    EXPECT_EQ(scan.rec.statistic->TotalVolumesFound, 2u);
}

// Discs grown in sessions by xorriso, whose directories all count from block 0: one volume, whose root holds the
// last session's tree with the names that a mount gives (Rock Ridge: names that the Joliet tree cuts short or
// changes), not the primary nor the Joliet tree beside it, and no "OrphanedFolders". Each file of an earlier session
// that the last one no longer holds, removed or replaced (a file in three versions, an empty file, a folder with a
// folder in it), is listed once, marked deleted, where its own session put it; the files that the sessions kept
// are listed once, live. Against the files the script wrote to each session's tree (ms4.iso.written); the disc of
// two sessions (ms-xorriso.iso) held all of the first in the second. A last session written without Rock Ridge
// (ms-norr.iso) is still the last one: its descriptors say so, and its tree is listed with its Joliet names, not the
// earlier session's tree with its Rock Ridge names.
TEST(IsoAnalyser, LostFilesOfADiscGrownInSessionsGiveTheLastTreeAndWhatItNoLongerHolds) {
    const OracleSet d1 = WithPrefix(FolderFileSet(FsFixturePath("iso", "src/d1")), "d1/");
    const OracleSet d2 = WithPrefix(FolderFileSet(FsFixturePath("iso", "src/d2")), "d2/");
    OracleSet both = d1;
    both.insert(d2.begin(), d2.end());
    const struct Row {
        const char* image;
        std::map<int64_t, OracleSet> sessions;
    } rows[] = {
        {"ms4.iso", ReadWrittenFiles(FsFixturePath("iso", "ms4.iso.written"))},
        {"ms-xorriso.iso", {{1, d1}, {2, both}}},
        {"ms-norr.iso", ReadWrittenFiles(FsFixturePath("iso", "ms-norr.iso.written"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        QV_REQUIRE_FS_FIXTURE(path, "iso", row.image);
        ASSERT_GE(row.sessions.size(), 2u);
        const OracleSet& last = row.sessions.rbegin()->second;
        OracleSet expected = last;
        for (const auto& [session, files] : row.sessions)
            for (const OracleFile& f : files) {
                const bool kept = std::any_of(last.begin(), last.end(), [&](const OracleFile& l) {
                    return l.path == f.path && l.sha256 == f.sha256;
                });
                if (!kept) expected.insert({f.path, f.size, f.sha256, true});
            }
        IsoScan scan(ReadFileBytes(path));
        scan.run(scanLostFiles);
        ASSERT_EQ(scan.rec.volumes.count(), 1u);
        TVolume* volume = scan.rec.volumes.get(0);
        EXPECT_EQ(volume->diskOffset, 0);
        EXPECT_EQ(FindItem(volume->rootItem, "OrphanedFolders"), nullptr);
        EXPECT_EQ(ItemFileSet(volume->rootItem), expected);
        // Each once: a set would not tell a file listed twice.
        EXPECT_EQ(FilesByName({volume->rootItem}).size(), expected.size());
        // A name that Linux allows but a saved name may not hold (":" of a mail folder's file) is saved under
        // another, and the save names the file with its own name; a name saved as it is goes unnamed.
        if (std::string(row.image) != "ms4.iso") continue;
        TVolumeItem* inbox = FindItem(volume->rootItem, "inbox:2,S");
        TVolumeItem* notes = FindItem(volume->rootItem, "docs/readme.txt");
        ASSERT_NE(inbox, nullptr);
        ASSERT_NE(notes, nullptr);
        TempDir dest;
        std::vector<uint8_t> buffer(65536);
        TSaveParams params(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
        params.destPath = dest.path() + "/";
        EXPECT_TRUE(saveItem(notes, &params, ""));
        EXPECT_TRUE(saveItem(inbox, &params, ""));
        EXPECT_EQ(params.renamedCount, 1);
        ASSERT_EQ(params.renamedItems.size(), 1u);
        EXPECT_EQ(params.renamedItems[0].savedPath, dest.path() + "/inbox_2,S");
        EXPECT_EQ(params.renamedItems[0].ownName, "inbox:2,S");
        const auto written = std::find_if(last.begin(), last.end(), [](const OracleFile& f) { return f.path == "inbox:2,S"; });
        ASSERT_NE(written, last.end());
        EXPECT_EQ(Sha256Hex(ReadFileBytes(dest.path() + "/inbox_2,S")), written->sha256);
    }
    // The script's disc: a file in three versions, and names that a Joliet tree does not hold whole.
    const std::map<int64_t, OracleSet> ms4 = ReadWrittenFiles(FsFixturePath("iso", "ms4.iso.written"));
    ASSERT_EQ(ms4.size(), 4u);
    std::set<std::string> versions;
    for (const auto& [session, files] : ms4)
        for (const OracleFile& f : files)
            if (f.path == "docs/naïve café/menü 68.txt") versions.insert(f.sha256);
    EXPECT_EQ(versions.size(), 3u);
    for (const std::string name : {"inbox:2,S", "a name of more than sixty-four characters, which a Joliet tree cuts short.txt"})
        EXPECT_TRUE(std::any_of(ms4.at(4).begin(), ms4.at(4).end(), [&](const OracleFile& f) { return f.path == name; })) << name;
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
            // The image's tree once, byte for byte, with the names its mount gives (its Rock Ridge names are
            // those of its Joliet tree).
            EXPECT_EQ(FindItem(volume->rootItem, "OrphanedFolders"), nullptr);
            EXPECT_EQ(ItemFileSet(volume->rootItem), tree);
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
    TISOAnalyser::TFoundDir dir;
    dir.parent = 19;
    dir.items.push_back(std::make_unique<TISOVolumeItem>("A.TXT", false, 10, 30, nullptr));
    analyser.dirs.emplace(20, std::move(dir));
    analyser.mergeItems();
    EXPECT_TRUE(analyser.dirs.empty());
}
