// The exFAT analyser: its chunk detectors as tables, lost volumes from boot sectors placed in a zero-filled
// disk, and volumes rebuilt by a lost-file scan from images whose boot regions (and FAT) are gone.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>

#include "disk/partition.h"
#include "engine/lost_partition.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "engine/volume_item.h"
#include "fs/exfat/exfat_analyser.h"
#include "fs/exfat/exfat_dir_parser.h"
#include "fs/exfat/exfat_entries_seq.h"
#include "fs/exfat/exfat_volume.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/carving_image.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"

namespace {

constexpr int64_t MiB = 1 << 20;

std::vector<uint8_t> Words32(std::initializer_list<uint32_t> head, size_t bytes, uint32_t fill = 0) {
    std::vector<uint8_t> out(bytes, 0);
    size_t i = 0;
    for (uint32_t w : head) std::memcpy(out.data() + 4 * i++, &w, 4);
    for (; 4 * i + 4 <= bytes; ++i) std::memcpy(out.data() + 4 * i, &fill, 4);
    return out;
}

std::vector<uint8_t> Upcase(size_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    for (uint16_t i = 0; i < 0x80 && 2u * i + 2 <= bytes; ++i) {
        const uint16_t u = i >= 0x61 && i <= 0x7A ? static_cast<uint16_t>(i - 0x20) : i;
        std::memcpy(out.data() + 2 * i, &u, 2);
    }
    return out;
}

}  // namespace

TEST(ExFATAnalyser, DetectorsOfChunks) {
    const uint32_t F = 0xFFFFFFFF;
    std::vector<uint8_t> upcaseBad = Upcase(4096);
    upcaseBad[2 * 0x62] = 'b';  // 'b' maps to itself
    std::vector<uint8_t> links = Words32({0xFFFFFFF8, F, F, F, F}, 4096);
    for (uint32_t i = 5; i < 1024; ++i) {
        const uint32_t v = i < 300 ? i + 1 : 0;  // a chain, then free entries
        std::memcpy(links.data() + 4 * i, &v, 4);
    }
    const struct Row {
        const char* what;
        std::vector<uint8_t> chunk;
        bool fat;
        bool upcase;
        uint32_t leadingFF;
    } rows[] = {
        {"a FAT start followed by free entries", Words32({0xFFFFFFF8, F, F, F, F}, 4096), true, false, 0},
        {"a FAT start whose cluster 4 leads elsewhere", Words32({0xFFFFFFF8, F, F, F, 6}, 4096), false, false, 0},
        {"a FAT start whose up-case table takes two clusters", Words32({0xFFFFFFF8, F, F, 4, F}, 4096), true, false, 0},
        {"a FAT start whose bitmap takes three clusters", Words32({0xFFFFFFF8, F, 3, 4, F}, 4096), true, false, 0},
        {"a FAT start whose cluster 3 leads elsewhere", Words32({0xFFFFFFF8, F, F, 7, F}, 4096), false, false, 0},
        {"a FAT start with chains and free entries", links, true, false, 0},
        {"only three end marks", Words32({0xFFFFFFF8, F, F, F, 0}, 4096), false, false, 0},
        {"a FAT32 media entry", Words32({0x0FFFFFF8, F, F, F, F}, 4096), false, false, 0},
        {"bytes of 0xFF", Words32({}, 4096, F), false, false, 4096},
        {"511 bytes of 0xFF", [] { std::vector<uint8_t> c(4096, 0); std::fill(c.begin(), c.begin() + 511, 0xFF); return c; }(),
         false, false, 508},
        {"an up-case table", Upcase(4096), false, true, 0},
        {"an up-case table that keeps 'b'", upcaseBad, false, false, 0},
        {"zeros", std::vector<uint8_t>(4096, 0), false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto size = static_cast<int32_t>(row.chunk.size());
        EXPECT_EQ(TexFATAnalyser::detectFAT(row.chunk.data(), size, 512), row.fat);
        EXPECT_EQ(TexFATAnalyser::isUpcaseTable(row.chunk.data(), size, 512), row.upcase);
        EXPECT_EQ(TexFATAnalyser::leadingFFBytes(row.chunk.data(), size, 512), row.leadingFF);
        // A disk block larger than the chunk: no detector looks at it.
        EXPECT_FALSE(TexFATAnalyser::detectFAT(row.chunk.data(), size, 8192));
        EXPECT_FALSE(TexFATAnalyser::isUpcaseTable(row.chunk.data(), size, 8192));
    }
}

// Runs of set bitmap bytes over consecutive chunks: the first chunk of a run of at least 1024 bytes is the
// bitmap; a chunk with fewer than 512 leading 0xFF bytes ends the run.
TEST(ExFATAnalyser, BitmapRunsOverChunks) {
    TMemoryDisk disk(std::vector<uint8_t>(MiB, 0));
    TRecovery rec;
    rec.setDisk(&disk);
    TexFATAnalyser analyser(&rec);
    const std::vector<uint8_t> full(4096, 0xFF);
    std::vector<uint8_t> short511(4096, 0);
    std::fill(short511.begin(), short511.begin() + 511, 0xFF);
    EXPECT_TRUE(analyser.detectBitmapRun(full.data(), 4096, 40960));
    EXPECT_TRUE(analyser.detectBitmapRun(full.data(), 4096, 45056));
    EXPECT_TRUE(analyser.detectBitmapRun(full.data(), 4096, 49152));
    EXPECT_EQ(analyser.bitmapOfs, 40960);
    EXPECT_FALSE(analyser.detectBitmapRun(short511.data(), 4096, 53248));
    EXPECT_EQ(analyser.bitmapRunLength, 0u);
    std::vector<uint8_t> half(4096, 0);
    std::fill(half.begin(), half.begin() + 512, 0xFF);
    EXPECT_TRUE(analyser.detectBitmapRun(half.data(), 4096, 90000));
    EXPECT_EQ(analyser.bitmapOfs, 40960) << "512 bytes alone are no bitmap yet";
    rec.setDisk(nullptr);
}

// Heap starts from folder anchors, with 32 KiB clusters: live folder entries (cluster 40, 46 or 47) in the run at
// 3309568 paired with the runs at 3342336 and 3538944 (clusters 39, 40 and 46 where the heap starts at 2 MiB).
// Folders that agree place the heap; folders that disagree, a deleted folder alone and a folder whose length is
// no whole number of clusters place nothing; one folder alone takes the nearest run behind its own, but not where
// the run behind that lies right behind it: folder 41 paired with the runs of clusters 40 and 41 gives two heap
// starts a cluster apart that nothing refuses. A heap start
// that what was found contradicts is refused: folder 46 alone would take the run at 3342336 (a heap 6 clusters
// early), where a live file's cluster (or the later clusters of a file whose clusters follow each other) would
// hold the naming run, or a live folder's cluster its own run; a run off the cluster boundaries or before the
// heap refuses every start.
TEST(ExFATAnalyser, FolderAnchorsPlaceTheHeapOnlyWhereTheyAgree) {
    struct Folder {
        uint32_t cluster;
        int64_t length;
        bool deleted;
    };
    struct Run {
        int64_t start;
        std::vector<Folder> folders = {};
        std::vector<TFileSpan> files = {};
    };
    const int64_t r39 = 3309568, r40 = 3342336, r46 = 3538944;
    const struct Row {
        const char* what;
        std::vector<Run> runs;
        int64_t heap;  // -1: not placed
    } rows[] = {
        {"one folder: the nearest run behind its own", {{r39, {{40, 32768, false}}}, {r40}, {r46}}, 2 * MiB},
        {"one folder whose runs behind its own lie side by side", {{r39, {{41, 32768, false}}}, {r40}, {r40 + 32768}, {r46}}, -1},
        {"two folders that agree", {{r39, {{40, 32768, false}, {46, 65536, false}}}, {r40}, {r46}}, 2 * MiB},
        {"two folders that disagree", {{r39, {{40, 32768, false}, {47, 32768, false}}}, {r40}, {r46}}, -1},
        {"a deleted folder alone", {{r39, {{40, 32768, true}}}, {r40}, {r46}}, -1},
        {"a folder of 4096 bytes", {{r39, {{40, 4096, false}}}, {r40}, {r46}}, -1},
        {"the nearest run refused: a file's first cluster on the naming run",
         {{r39, {{46, 32768, false}}, {{45, false, 32768}}}, {r40}, {r46}}, 2 * MiB},
        {"the nearest run refused: a contiguous file's last cluster on the naming run",
         {{r39, {{46, 32768, false}}, {{43, true, 3 * 32768}}}, {r40}, {r46}}, 2 * MiB},
        {"the nearest run refused: a folder's cluster on its own run",
         {{r39, {{46, 32768, false}}}, {r40}, {r46}, {8 * MiB, {{200, 32768, false}}}}, 2 * MiB},
        {"a run off the cluster boundaries", {{r39, {{40, 32768, false}}}, {r39 + 4096}, {r40}, {r46}}, -1},
        {"a run before the heap", {{MiB}, {r39, {{40, 32768, false}}}, {r40}, {r46}}, -1},
    };
    TMemoryDisk disk(std::vector<uint8_t>(64 * MiB, 0));
    TRecovery rec;
    rec.setDisk(&disk);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TexFATAnalyser analyser(&rec);
        TExFATVolume v(rec.disk, rec.scanParams.get());
        for (const Run& r : row.runs) {
            auto run = std::make_unique<TDirEntriesSeq>();
            run->startOfs = r.start;
            run->endOfs = r.start + 96;
            for (const Folder& f : r.folders) run->containers.push_back({f.cluster, r.start, f.length, true, f.deleted});
            run->files = r.files;
            v.sequences.push_back(std::move(run));
        }
        const bool placed = analyser.placeByFolderAnchors(&v, 0, 32768);
        EXPECT_EQ(placed, row.heap >= 0);
        if (placed) {
            EXPECT_EQ(v.clusterSize(), 32768);
            EXPECT_EQ(v.clusterDiskOffset(2), row.heap);
        }
    }
    rec.setDisk(nullptr);
}

// The FAT a rebuilt volume took is its own when the chains of its chained files hold their lengths, all but one in
// 16 of them (a worn card's damaged chains): rows of 2-cluster files whose chains are right, cut to one cluster, or
// run on past their length (as another volume's table most often gives them).
TEST(ExFATAnalyser, AFatAgreesWithAllButOneIn16ChainsOfItsFiles) {
    constexpr int64_t kFatOfs = MiB;
    constexpr int64_t kCluster = 4096;
    const struct Row {
        const char* what;
        int right;
        int cut;
        int longer;
        bool agrees;
    } rows[] = {
        {"16 chains right", 16, 0, 0, true},
        {"16 right and one cut", 16, 1, 0, true},
        {"15 right and one cut", 15, 1, 0, false},
        {"16 right and one that runs on", 16, 0, 1, true},
        {"16 right and two that run on", 16, 0, 2, false},
        {"none right", 0, 0, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes(4 * MiB, 0);
        auto entry = [&](int64_t cluster, uint32_t next) { std::memcpy(bytes.data() + kFatOfs + 4 * cluster, &next, 4); };
        std::vector<TFileSpan> files;
        uint32_t cluster = 10;
        for (int i = 0; i < row.right + row.cut + row.longer; ++i) {
            const int clusters = i < row.right ? 2 : i < row.right + row.cut ? 1 : 3;
            for (int c = 0; c + 1 < clusters; ++c) entry(cluster + c, cluster + c + 1);
            entry(cluster + clusters - 1, TExFATSuperBlock::EndOfChain);
            files.push_back({cluster, false, 2 * kCluster - 100});
            cluster += 4;
        }
        TMemoryDisk disk(bytes);
        TRecovery rec;
        rec.setDisk(&disk);
        {
            TexFATAnalyser analyser(&rec);
            TExFATVolume v(rec.disk, rec.scanParams.get());
            TExFATSuperBlock& sb = *v.superBlock;
            sb.clusterSize = kCluster;
            sb.clusterCount = 700;
            sb.fatCount = 1;
            sb.blockBits = 9;
            sb.fatBlockStart = kFatOfs / 512;
            auto run = std::make_unique<TDirEntriesSeq>();
            run->files = files;
            v.sequences.push_back(std::move(run));
            EXPECT_EQ(analyser.fatAgrees(v), row.agrees);
        }
        rec.setDisk(nullptr);
    }
}

// The old exFAT volume of the card whose partition was formatted as NTFS, scanned by partition: it takes the FAT
// found before its heap, whose chains agree with the files found (A.BIN's and B.BIN's interleave). With A.BIN's
// chain cut short there, one of its two chained files disagrees: the table is not its own and is not taken.
TEST(ExFATAnalyser, AFatFoundBeforeTheHeapIsTakenWhereTheChainsOfTheFilesAgree) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-card-ntfs.img");
    QV_REQUIRE_FS_FIXTURE(before, kExFATFixtures, "exfat-card-4k.img");
    const std::vector<uint8_t> card = ReadFileBytes(before);
    ASSERT_GT(card.size(), static_cast<size_t>(MiB));
    const std::vector<uint8_t> intact(card.begin() + MiB, card.end());
    const ExFATLayout l = ReadLayout(intact);
    ExFATImage mounted(intact);
    ASSERT_TRUE(mounted.mount());
    TVolumeItem* a = FindItem(mounted.root(), "DCIM/A.BIN");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->flags & TVolumeItem::EXFAT_CONTIGUOUS, 0u);
    const auto first = static_cast<uint32_t>(a->getFirstCluster());

    const std::vector<uint8_t> ntfsCard = ReadFileBytes(path);
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "A.BIN's chain cut short" : "the table as found");
        std::vector<uint8_t> partition(ntfsCard.begin() + MiB, ntfsCard.end());
        const uint32_t end = 0xFFFFFFFF;
        if (cut) std::memcpy(partition.data() + l.fatOfs + 4 * first, &end, 4);
        AnalyserScan scan(partition, fsExFAT);
        scan.run(scanDeletedFiles);
        auto* rebuilt = dynamic_cast<TExFATVolume*>(scan.volumeNamed("CARD"));
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_TRUE(rebuilt->geometryKnown);
        EXPECT_EQ(rebuilt->superBlock->fatCount, cut ? 0 : 1);
    }
}

// A lost-volume scan over exFAT volumes placed in a zero-filled disk: each becomes a lost partition that spans
// the volume length of its boot sector, within the disk; the copy of the boot sector in a volume's backup boot
// region is no volume of its own.
TEST(ExFATAnalyser, LostVolumesSpanTheirBootSectorsLength) {
    QV_REQUIRE_FS_FIXTURE(small, kExFATFixtures, "exfat-small.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(small);
    TestImage image;
    image.put(static_cast<size_t>(MiB), bytes);
    image.put(static_cast<size_t>(8 * MiB), bytes);
    image.pad(512, 8 * MiB + bytes.size() / 2);  // the second one is cut short by the disk's end
    AnalyserScan scan(image.bytes(), fsExFAT);
    scan.run(scanLostVolumes);
    std::map<int64_t, int64_t> found;
    for (TPartition* p : scan.partitions()) {
        EXPECT_TRUE(p->isLostPartition());
        EXPECT_EQ(FoundFileSystemType(p), fsExFAT);
        found[p->getFirstBlock()] = p->getLastBlock();
    }
    const int64_t blocks = int64_t(bytes.size()) / 512;
    const std::map<int64_t, int64_t> expected = {{2048, 2048 + blocks - 1}, {16384, scan.disk->getBlockCount() - 1}};
    EXPECT_EQ(found, expected);
}

// A lost-file scan of a volume whose main and backup boot regions are zeroed: the FAT start, the up-case table
// and the root directory's metadata rebuild a volume named by the label, whose files read byte for byte.
TEST(ExFATAnalyser, LostFilesOfAVolumeWithoutBootRegions) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-32k.img");
    OracleSet oracle;
    ASSERT_TRUE(TskExFATFiles(path, oracle));
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::fill(bytes.begin(), bytes.begin() + 24 * 512, 0);
    TestImage image;
    image.put(static_cast<size_t>(MiB), bytes);
    image.pad(512, MiB + bytes.size() + MiB);
    AnalyserScan scan(image.bytes(), fsExFAT);
    scan.run(scanLostFiles);
    TVolume* rebuilt = scan.volumeNamed("QV32K");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->hasFlag(TVolume::flag_fsreconstructed));
    ASSERT_NE(rebuilt->rootItem, nullptr);
    EXPECT_EQ(rebuilt->getAllocBlockSize(), 32768);
    // Live files with their paths from the root; deleted ones as the tree has them.
    OracleSet live, ours;
    for (const OracleFile& f : oracle)
        if (!f.deleted) live.insert(f);
    for (const OracleFile& f : ItemFileSet(rebuilt->rootItem))
        if (!f.deleted) ours.insert(f);
    EXPECT_EQ(ours, live);
    EXPECT_GT(scan.rec.statistic->TotalFilesFound, 0u);
}

// A card in use (a live movie in four fragments linked through the FAT, a deleted report around a live file, a
// deleted file in the root) scanned for deleted files, with every block read and with the blocks in use passed
// over: the volume rebuilt from the card's root directory lies where the mounted card does and reads through its
// FAT and bitmap, so every file holds the mount's bytes.
TEST(ExFATAnalyser, ADeletedFileScanOfACardInUseReadsItsFilesAsTheMountDoes) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-used.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    ExFATImage card(bytes);
    ASSERT_TRUE(card.mount());
    const OracleSet mounted = ItemFileSet(card.root());
    TVolumeItem* movie = FindItem(card.root(), "DCIM/100CAM/MOVIE.MP4");
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->flags & TVolumeItem::EXFAT_CONTIGUOUS, 0u) << "the movie's clusters are linked through the FAT";
    AnalyserScan scan(bytes, fsExFAT);
    scan.run(scanDeletedFiles);
    auto* rebuilt = dynamic_cast<TExFATVolume*>(scan.volumeNamed("QVUSED"));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->superBlock->fatCount, card.volume->superBlock->fatCount);
    EXPECT_EQ(rebuilt->clusterDiskOffset(2), card.volume->clusterDiskOffset(2));
    EXPECT_EQ(rebuilt->clusterSize(), card.volume->clusterSize());
    ASSERT_NE(rebuilt->rootItem, nullptr);
    EXPECT_EQ(Without(ItemFileSet(rebuilt->rootItem), "OrphanedFolders/"), mounted);
}

// Without its boot regions and its FAT, a volume is rebuilt without a FAT: a folder linked through the FAT (no
// contiguous flag) whose clusters follow each other lists every one of them, walked as contiguous, with the
// same files as the intact volume's folder.
TEST(ExFATAnalyser, AFolderOfSeveralClustersOfAVolumeWithoutItsFat) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-odd.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(bytes);
    OracleSet expected;
    {
        ExFATImage intact(bytes);
        ASSERT_TRUE(intact.mount());
        TVolumeItem* chained = FindItem(intact.root(), "Chained");
        ASSERT_NE(chained, nullptr);
        ASSERT_EQ(chained->flags & TVolumeItem::EXFAT_CONTIGUOUS, 0u);
        expected = ItemFileSet(chained);
        ASSERT_EQ(expected.size(), 120u);  // 100 files and 20 empty ones
    }
    std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(l.heapOfs), 0);
    TestImage image;
    image.put(static_cast<size_t>(MiB), bytes);
    image.pad(512, MiB + bytes.size() + MiB);
    AnalyserScan scan(image.bytes(), fsExFAT);
    scan.run(scanLostFiles);
    auto* rebuilt = dynamic_cast<TExFATVolume*>(scan.volumeNamed("QVODD"));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->superBlock->fatCount, 0) << "no FAT was found";
    EXPECT_EQ(rebuilt->getAllocBlockSize(), 4096);
    ASSERT_NE(rebuilt->rootItem, nullptr);
    TVolumeItem* chained = FindItem(rebuilt->rootItem, "Chained");
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(ItemFileSet(chained), expected);
}

// A walk that walkEndsIdle tells from the entries' bytes must be one that the parser, walking the same entries,
// ends with nothing to report after the same number of entries. The runs are drawn from entries of every kind
// that pass or fail their checks, so that both answers and every way a walk ends come up.
TEST(ExFATAnalyser, AWalkToldIdleFromItsBytesIsOneThatFindsNothing) {
    constexpr int64_t kClusters = 1000;
    auto entry = [](uint8_t type, std::initializer_list<std::pair<int, uint32_t>> words) {
        std::array<uint8_t, 32> e{};
        e[0] = type;
        for (auto [at, value] : words) std::memcpy(e.data() + at, &value, 4);
        return e;
    };
    // Offsets: 1 secondaries / name length at 3, 4 attributes, 8..16 stamps, 20 cluster, 24 length (low word).
    const std::vector<std::array<uint8_t, 32>> kinds = {
        entry(0x85, {{0, 0x0285}}),                       // file entry, two secondaries
        entry(0x05, {{0, 0x0105}}),                       // deleted file entry
        entry(0x85, {{0, 0x1585}}),                       // file entry with too many secondaries
        entry(0xC0, {{0, 0x050000C0}, {20, 5}, {24, 10}}),  // stream entry with a name length
        entry(0x40, {{0, 0x03000040}}),                   // deleted stream of an empty file
        entry(0xC0, {{20, 5}, {24, 10}}),                 // stream entry without a name length
        entry(0xC0, {{0, 0x050000C0}, {20, 5000}}),       // stream entry with a cluster out of range
        entry(0xC1, {{0, 0x004100C1}}),                   // name entry
        entry(0x41, {{0, 0x00420041}}),                   // deleted name entry
        entry(0x41, {{0, 0x00420141}}),                   // deleted name entry with flags: no left-over
        entry(0x40, {{0, 0x05000040}, {20, 5000}}),       // deleted stream left over, its cluster out of range
        entry(0x81, {{20, 2}, {24, 100}}),                // bitmap
        entry(0x81, {{20, 2}, {24, 1000}}),               // bitmap too long for the volume
        entry(0x82, {{20, 3}, {24, 5836}}),               // up-case table
        entry(0x82, {{20, 0}, {24, 5836}}),               // up-case table without a cluster
        entry(0x83, {{0, 0x00410283}}),                   // label
        entry(0x00, {}),                                  // end of the directory
        entry(0x17, {{8, 0xFFFFFFFF}}),                   // foreign bytes
        entry(0xA5, {}),
        entry(0x85, {{0, 0x0185}, {12, 0xFFFFFFFF}}),     // file entry with an impossible stamp
    };

    struct Recorder : TExFATDirectoryVisitor {
        void visitLabel(std::u16string_view) override { note(); }
        void visitBitmap() override { note(); }
        void visitUpcase(uint32_t) override { note(); }
        void visitFileEntrySet() override { ++sets; }
        void note() { rootRun = rootRun || parser->metaFound == 7; }
        int sets = 0;
        bool rootRun = false;
    };

    TExFATVolume volume(nullptr, nullptr);
    volume.superBlock->clusterCount = kClusters;
    std::mt19937 random(7);
    int idle = 0, told = 0;
    for (int round = 0; round < 20000; ++round) {
        const int count = 1 + static_cast<int>(random() % 12);
        std::vector<uint8_t> run;
        // The first entry starts a walk as the analyser tries one: a kind that the slot test lets through. Every
        // other round the entries behind it are mostly foreign bytes, as on most of a disk.
        const bool foreign = round % 2 == 1;
        for (int i = 0; i < count; ++i) {
            const bool other = foreign && i > 0 && random() % 10 != 0;
            const auto& e = other ? kinds[kinds.size() - 3 + random() % 2] : kinds[random() % kinds.size()];
            run.insert(run.end(), e.begin(), e.end());
        }
        if (run[0] == 0x00 || run[0] == 0x17 || run[0] == 0xA5 || run[0] == 0xC1) continue;
        uint32_t processed = 0;
        if (!TExFATDirectoryParser::walkEndsIdle(run.data(), count, kClusters, processed)) {
            ++told;
            continue;
        }
        ++idle;
        auto parser = TExFATDirectoryParser::CreateOnBuffer(&volume, 0, run.data(), static_cast<int32_t>(run.size()));
        Recorder recorder;
        parser->parse(&recorder);
        ASSERT_EQ(parser->entriesProcessed, processed) << "round " << round;
        ASSERT_EQ(recorder.sets, 0) << "round " << round;
        ASSERT_EQ(parser->setsFound, 0) << "round " << round;
        ASSERT_FALSE(recorder.rootRun) << "round " << round;
    }
    EXPECT_GT(idle, 1000);
    EXPECT_GT(told, 1000);
}

// The scan passes over a walk whose first entry is followed by eight foreign ones without looking at the first
// entry: it may do so only when every such walk ends idle over its first entry and eight (a valid first entry)
// or seven (an invalid one) foreign entries, so that no slot up to the ninth behind it is tried either way. The
// first entries are drawn from every type a walk starts at, with bytes drawn at random (valid or not).
TEST(ExFATAnalyser, EightForeignEntriesBehindTheFirstEndTheWalkAtOnce) {
    constexpr int64_t kClusters = 1000;
    const uint8_t starts[] = {0x05, 0x40, 0x41, 0x81, 0x82, 0x83, 0x85, 0xC0};
    TExFATVolume volume(nullptr, nullptr);
    volume.superBlock->clusterCount = kClusters;
    std::mt19937 random(11);
    int valid = 0, invalid = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> run(32 * 10);
        for (auto& b : run) b = static_cast<uint8_t>(random());
        run[0] = starts[round % std::size(starts)];
        // Small values in the first entry's cluster and length words now and then, so that it passes its checks.
        if (random() % 2 == 0) {
            const uint32_t cluster = 2 + random() % 50, length = random() % 4096;
            std::memcpy(run.data() + 20, &cluster, 4);
            std::memcpy(run.data() + 24, &length, 4);
            std::memset(run.data() + 28, 0, 4);
        }
        for (int i = 1; i <= 9; ++i)
            while (TExFATDirectoryParser::isKnownType(run[32 * i])) run[32 * i] = static_cast<uint8_t>(random());
        ASSERT_TRUE(TExFATDirectoryParser::eightForeign(run.data() + 32));
        uint32_t processed = 0;
        ASSERT_TRUE(TExFATDirectoryParser::walkEndsIdle(run.data(), 10, kClusters, processed)) << "round " << round;
        ASSERT_TRUE(processed == 8 || processed == 9) << "round " << round << ": " << processed;
        (processed == 9 ? valid : invalid) += 1;
        auto parser = TExFATDirectoryParser::CreateOnBuffer(&volume, 0, run.data(), static_cast<int32_t>(run.size()));
        parser->parse(nullptr);
        ASSERT_EQ(parser->entriesProcessed, processed) << "round " << round;
        ASSERT_EQ(parser->setsFound, 0) << "round " << round;
    }
    EXPECT_GT(valid, 100);
    EXPECT_GT(invalid, 100);
    std::vector<uint8_t> foreign(32 * 8, 0x17);
    EXPECT_TRUE(TExFATDirectoryParser::eightForeign(foreign.data()));
    for (uint8_t known : {0x00, 0x81, 0x85, 0xC1}) {
        foreign[32 * 7] = known;
        EXPECT_FALSE(TExFATDirectoryParser::eightForeign(foreign.data())) << int{known};
    }
}

// The blocks the analyser says, from the bytes in memory, it would pass over are ones it passes over: a scan that
// neither reads nor hands them over finds what the scan of every chunk finds, on volumes as they are and moved
// behind foreign blocks (their entries then lie elsewhere among the cache's lines and the scan steps); in
// lost-file scans, in deleted-file scans of the mounted volume (steps of a cluster, 4 and 32 KiB), on a disk of
// 4096-byte blocks (steps of 4096 bytes), and with the carver ahead.
TEST(ExFATAnalyser, BlocksPassedOverUnreadChangeNothing) {
    QV_REQUIRE_FS_FIXTURE(small, kExFATFixtures, "exfat-small.img");
    const std::vector<uint8_t> smallBytes = ReadFileBytes(small);
    ExpectBlocksPassedOverChangeNothing(smallBytes, fsExFAT, {0, 37, 509});
    ExpectBlocksPassedOverChangeNothing(smallBytes, fsExFAT, {0}, {.scanType = scanDeletedFiles});
    ExpectBlocksPassedOverChangeNothing(smallBytes, fsExFAT, {0, 37}, {.blockSize = 4096});
    ExpectBlocksPassedOverChangeNothing(smallBytes, fsExFAT, {37}, {.carver = true});
    QV_REQUIRE_FS_FIXTURE(big, kExFATFixtures, "exfat-4k.img");
    ExpectBlocksPassedOverChangeNothing(ReadFileBytes(big), fsExFAT, {0, 37});
    QV_REQUIRE_FS_FIXTURE(big32, kExFATFixtures, "exfat-32k.img");
    ExpectBlocksPassedOverChangeNothing(ReadFileBytes(big32), fsExFAT, {0}, {.scanType = scanDeletedFiles});
}
