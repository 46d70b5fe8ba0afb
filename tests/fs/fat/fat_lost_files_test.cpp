// Files the FAT analyser finds outside the live tree of every volume in use: on cards and sticks formatted again
// (as NTFS, or as FAT with the card's own geometry) they are lost, never normal files, and their reads end where a
// volume in use holds a cluster; on a disk scanned whole, a FAT volume whose boot sector the scan passed over is in
// use and reads as its partition's own scan reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "tests/fs/fat/fat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

std::string Source(const std::string& name) {
    const std::vector<uint8_t> b = ReadFileBytes(FsFixturePath("fat", "src/" + name));
    return std::string(b.begin(), b.end());
}

// The volume's files (folders loaded as the tree view loads them), by name.
std::multimap<std::string, TVolumeItem*> FilesOf(TVolumeItem* root) { return FilesByName({root}); }

// The files of every volume the scan rebuilt.
std::multimap<std::string, TVolumeItem*> FilesFound(AnalyserScan& scan) {
    std::multimap<std::string, TVolumeItem*> files;
    for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) files.merge(FilesOf(scan.rec.volumes.get(i)->rootItem));
    return files;
}

// The item's bytes from its start as far as its reads go.
std::string ReadAsFarAsItGoes(TVolumeItem* item) {
    std::string data(static_cast<size_t>(std::max<int64_t>(item->getItemSize(), 0)), '\0');
    size_t got = 0;
    while (got < data.size()) {
        const int32_t n = item->readFileAt(data.data() + got, static_cast<int32_t>(std::min<size_t>(data.size() - got, 4096)),
                                           static_cast<int64_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

// The root item of the volume the scan rebuilt with its data area at disk byte offset dataOfs.
TVolumeItem* VolumeAt(AnalyserScan& scan, int64_t dataOfs) {
    for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
        auto* v = dynamic_cast<TFATVolume*>(scan.rec.volumes.get(i));
        if (v != nullptr && v->diskOffset + v->VolDataOfs == dataOfs) return v->rootItem;
    }
    return nullptr;
}

}  // namespace

// A FAT16 stick formatted again as NTFS (both FATs' starts and the root region overwritten), scanned for deleted
// files with the NTFS volume mounted: every FAT file found is lost, the fragmented A.BIN among them (its chain is
// gone with the FAT: what its read gives is a guess), and the contiguous B.BIN, C.BIN and D.BIN hold their bytes.
TEST(FatLostFiles, AStickFormattedAsNtfsListsItsOldFilesAsLost) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "ntfs16.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    for (const int32_t usedBlockMode : {1, 0}) {
        SCOPED_TRACE(usedBlockMode == 0 ? "blocks in use passed over" : "every block read");
        AnalyserScan scan(bytes, fsFAT);
        scan.run(scanDeletedFiles, usedBlockMode);
        ASSERT_EQ(scan.rec.analyseVolumeType, fsNTFS);
        const std::multimap<std::string, TVolumeItem*> files = FilesFound(scan);
        for (const auto& [name, item] : files) {
            if (!item->isDeleted()) {
                EXPECT_TRUE(item->isLost()) << name;
            }
        }
        ASSERT_EQ(files.count("A.BIN"), 1u);
        EXPECT_EQ(files.find("A.BIN")->second->getItemSize(), 70000);
        for (const auto& [name, source] : std::map<std::string, std::string>{{"B.BIN", "stick/b"}, {"C.BIN", "stick/c"}, {"D.BIN", "stick/d"}}) {
            ASSERT_EQ(files.count(name), 1u) << name;
            EXPECT_TRUE(ReadItemData(files.find(name)->second) == Source(source)) << name;
        }
    }
}

// A camera's card formatted again with its own geometry and given six new pictures: the old folder's later clusters
// that survive hold the entries of old pictures. Every old entry still on the card is listed, as lost; an old
// picture reads its own bytes up to the first cluster the new card uses, and none beyond: one whose first cluster
// a new picture took reads nothing, IMG_0030.JPG (a new picture written into it) reads its clusters before that
// picture's and is saved as not whole, in words that say where its data ends, and the pictures nothing new touched
// read whole. The new pictures are the
// card's live files.
TEST(FatLostFiles, ACameraCardFormattedAgainReadsItsOldPicturesUpToTheNewOnes) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "camera32.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    FatImage card(bytes);
    ASSERT_TRUE(card.mount());
    // The clusters of a file of size bytes from first on before the first one the new card uses.
    const auto ownClusters = [&card](int64_t first, int64_t size) {
        int64_t c = first;
        while (c < first + (size + 511) / 512 && !card.volume->isAllocationBlockUsed(c)) ++c;
        return c - first;
    };
    for (const int32_t usedBlockMode : {1, 0}) {
        SCOPED_TRACE(usedBlockMode == 0 ? "blocks in use passed over" : "every block read");
        AnalyserScan scan(bytes, fsFAT);
        scan.run(scanDeletedFiles, usedBlockMode);
        const std::multimap<std::string, TVolumeItem*> files = FilesFound(scan);
        int whole = 0;
        int64_t partialBytes = 0;
        for (int n = 1; n <= 48; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", n);
            char entry[12];
            std::snprintf(entry, sizeof entry, "IMG_%04dJPG", n);
            const size_t listed = files.count(name);
            if (FindShortEntry(bytes, entry) >= 0) {
                EXPECT_EQ(listed, 1u) << name << " is on the card";
            }
            if (listed == 0) continue;
            auto* item = dynamic_cast<TFATVolumeItem*>(files.find(name)->second);
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(item->isLost()) << name;
            EXPECT_FALSE(item->isDeleted()) << name;
            const std::string source = Source(std::string("camera/") + name);
            const std::string data = ReadAsFarAsItGoes(item);
            EXPECT_EQ(source.compare(0, data.size(), data), 0) << name << ": bytes that are not its own";
            const int64_t own = ownClusters(item->dataCluster, item->size);
            EXPECT_EQ(static_cast<int64_t>(data.size()), std::min<int64_t>(own * 512, item->size)) << name;
            if (own * 512 >= item->size) ++whole;
            if (n == 30) {
                EXPECT_GT(own, 0) << name;
                EXPECT_LT(own * 512, item->size) << name;
                partialBytes = own * 512;
            }
        }
        EXPECT_GT(whole, 20);
        for (int n = 1; n <= 6; ++n) {
            const std::string name = "PICT000" + std::to_string(n) + ".JPG";
            ASSERT_EQ(files.count(name), 1u) << name;
            TVolumeItem* item = files.find(name)->second;
            EXPECT_FALSE(item->isLost()) << name;
            EXPECT_TRUE(ReadItemData(item) == Source("camera/" + name)) << name;
        }

        // The save writes IMG_0030.JPG's own bytes and names it among the files not saved whole.
        ASSERT_EQ(files.count("IMG_0030.JPG"), 1u);
        TVolumeItem* partial = files.find("IMG_0030.JPG")->second;
        TempDir dest;
        std::vector<uint8_t> buffer(65536);
        TSaveParams params(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
        params.destPath = dest.path();
        EXPECT_TRUE(saveItem(partial, &params, ""));
        EXPECT_EQ(params.errorCount, 1);
        ASSERT_EQ(params.failedFiles.size(), 1u);
        EXPECT_NE(params.failedFiles[0].find("IMG_0030.JPG ("), std::string::npos) << params.failedFiles[0];
        // Nothing failed to read: its data ends where the card's new picture begins, and the save says so.
        EXPECT_NE(params.failedFiles[0].find("a volume in use holds the next byte"), std::string::npos) << params.failedFiles[0];
        EXPECT_EQ(params.failedFiles[0].find("could not be read"), std::string::npos) << params.failedFiles[0];
        std::ifstream saved(dest.path() + "/IMG_0030.JPG", std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(written == Source("camera/IMG_0030.JPG").substr(0, static_cast<size_t>(partialBytes)));
    }
}

// A disk with an MBR and two FAT partitions (FAT32 of 512-byte clusters, FAT16 of 2 KiB clusters), each with
// fragmented files in folders and in the root, scanned whole for deleted files: the volume rebuilt at each
// partition's data area takes the layout its boot sector names and lists what the partition's own scan lists, with
// the same bytes, its root directory as its root; none of its files is lost, and its live files are those The
// Sleuth Kit reads in the partition.
TEST(FatLostFiles, AWholeDiskOfTwoFatPartitionsReadsEachAsItsPartitionsScan) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, "fat", "twofat.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    AnalyserScan whole(bytes, fsFAT);
    whole.run(scanDeletedFiles);
    const auto live = [](const OracleSet& files) {
        OracleSet out;
        for (const OracleFile& f : files)
            if (!f.deleted) out.insert(f);
        return out;
    };
    for (int partition = 0; partition < 2; ++partition) {
        SCOPED_TRACE("partition " + std::to_string(partition + 1));
        const size_t entry = 446 + 16 * static_cast<size_t>(partition);
        const int64_t first = Get16(bytes, entry + 8) | int64_t{Get16(bytes, entry + 10)} << 16;
        const int64_t sectors = Get16(bytes, entry + 12) | int64_t{Get16(bytes, entry + 14)} << 16;
        const std::vector<uint8_t> own(bytes.begin() + first * 512, bytes.begin() + (first + sectors) * 512);
        FatImage mounted(own);
        ASSERT_TRUE(mounted.mount());
        AnalyserScan alone(own, fsFAT);
        alone.run(scanDeletedFiles);
        TVolumeItem* aloneRoot = VolumeAt(alone, mounted.volume->VolDataOfs);
        TVolumeItem* wholeRoot = VolumeAt(whole, first * 512 + mounted.volume->VolDataOfs);
        ASSERT_NE(aloneRoot, nullptr);
        ASSERT_NE(wholeRoot, nullptr);
        const OracleSet found = ItemFileSet(wholeRoot);
        EXPECT_EQ(found, ItemFileSet(aloneRoot));
        EXPECT_NE(std::find_if(found.begin(), found.end(), [](const OracleFile& f) { return f.path == "Root big file.bin"; }),
                  found.end());
        for (const auto& [name, item] : FilesOf(wholeRoot)) EXPECT_FALSE(item->isLost()) << name;
        OracleSet tsk;
        ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "fat", .sectorOffset = first}));
        EXPECT_EQ(live(found), live(tsk));
    }
}

namespace {

constexpr int64_t kCardPartition = 2048;

// A card of one partition at sector 2048 (an MBR, FAT32 LBA, and the volume's bytes behind it).
std::vector<uint8_t> OnePartitionCard(const std::vector<uint8_t>& volume) {
    std::vector<uint8_t> card(static_cast<size_t>(kCardPartition * 512), 0);
    Put8(card, 446 + 4, 0x0C);
    Put32(card, 446 + 8, static_cast<uint32_t>(kCardPartition));
    Put32(card, 446 + 12, static_cast<uint32_t>(volume.size() / 512));
    Put16(card, 510, 0xAA55);
    card.insert(card.end(), volume.begin(), volume.end());
    return card;
}

OracleFile WrittenFile(const std::string& path, const std::string& source) {
    const std::string bytes = Source(source);
    return {path, static_cast<int64_t>(bytes.size()),
            Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), false};
}

// Ends the chains of the files (paths below the root) ten clusters into them, in every FAT: a worn card.
void CutChains(std::vector<uint8_t>& bytes, const std::vector<std::string>& paths) {
    FatImage card(bytes);
    ASSERT_TRUE(card.mount());
    TFAT& fat = *card.volume->fat;
    ASSERT_EQ(fat.fatType, FAT32);
    for (const std::string& path : paths) {
        auto* file = dynamic_cast<TFATVolumeItem*>(FindItem(card.root(), path));
        ASSERT_NE(file, nullptr) << path;
        int64_t c = file->dataCluster;
        for (int step = 0; step < 10; ++step) c = fat.getEntry(c);
        for (int32_t copy = 0; copy < std::max(fat.fatCount, 1); ++copy)
            Put32(bytes, static_cast<size_t>(fat.fatOfs + copy * fat.fatSize + 4 * c), 0x0FFFFFFF);
    }
}

}  // namespace

// Cards with a partition table scanned whole for deleted files, the common choice, and partition by partition: each
// partition that mounts is read by the whole-disk scan as its own scan reads it (the same live files, by volume,
// with the same bytes), and both read the bytes the fixture script wrote. Two FAT partitions; a card partitioned
// again over an older FAT16 whose boot sector, FATs and folders lie in the new volume's free space (its files are
// lost, never live: the old volume is not in use); two partitions of one geometry, the second of one folder; a
// camera's card formatted again with its own geometry and used; the same card worn (three chains cut); a card
// formatted again whose old folder holds 260 sub-folders.
TEST(FatLostFiles, AWholeDiskReadsEachPartitionAsItsScan) {
    struct Row {
        const char* image;
        std::function<void(std::vector<uint8_t>&, WholeDiskCheck&)> make;
    };
    const auto camera = [](std::vector<uint8_t>& bytes, WholeDiskCheck& check) {
        bytes = OnePartitionCard(bytes);
        for (int n = 1; n <= 6; ++n) {
            const std::string name = "PICT000" + std::to_string(n) + ".JPG";
            check.written[kCardPartition].insert(WrittenFile("DCIM/100CAM/" + name, "camera/" + name));
        }
    };
    const Row rows[] = {
        {"twofat.img", nullptr},
        {"leftover.img", nullptr},
        {"twosame.img", nullptr},
        {"camera32.img", camera},
        {"camera32.img",
         [&](std::vector<uint8_t>& bytes, WholeDiskCheck& check) {
             CutChains(bytes, {"DCIM/100CAM/PICT0001.JPG", "DCIM/100CAM/PICT0003.JPG", "DCIM/100CAM/PICT0005.JPG"});
             camera(bytes, check);
             check.cut = {"DCIM/100CAM/PICT0001.JPG", "DCIM/100CAM/PICT0003.JPG", "DCIM/100CAM/PICT0005.JPG"};
         }},
        {"reformdeep.img",
         [](std::vector<uint8_t>& bytes, WholeDiskCheck& check) {
             bytes = OnePartitionCard(bytes);
             char name[16];
             for (int n = 1; n <= 860; ++n) {
                 std::snprintf(name, sizeof name, "N%03d.TXT", n);
                 check.written[kCardPartition].insert(WrittenFile(std::string("NEW/") + name, "reform/small"));
             }
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.image) + (row.make ? ", made into a card" : ""));
        QV_REQUIRE_FS_FIXTURE(path, "fat", row.image);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        WholeDiskCheck check;
        check.types = 1u << fsFAT;
        if (row.make)
            row.make(bytes, check);
        else
            check.written = ReadWrittenFiles(path + ".written");
        ExpectWholeDiskReadsPartitionsAsTheirScans(bytes, check);
    }
}

// A card of 512-byte clusters formatted again with 32 KiB clusters: the old folders' cluster numbers lie far beyond
// the new volume's clusters. A lost-file scan of the card alone, and of the card as a partition of a disk scanned
// whole, finds them all the same: each old file once, lost, with its bytes.
TEST(FatLostFiles, FoldersOfAnOlderVolumeOfSmallerClustersAreFound) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "reformbig.img");
    const std::vector<uint8_t> volume = ReadFileBytes(path);
    for (const bool partitioned : {false, true}) {
        SCOPED_TRACE(partitioned ? "a partition of a disk" : "the card alone");
        AnalyserScan scan(partitioned ? OnePartitionCard(volume) : volume, fsFAT);
        if (partitioned) scan.disk->scanPartitionTable();
        scan.run(scanLostFiles);
        const std::multimap<std::string, TVolumeItem*> files = FilesFound(scan);
        for (const auto& [name, source] : {std::pair<std::string, std::string>{"DATA.BIN", "reform/data"},
                                           {"S.BIN", "reform/s"}, {"PIC.BIN", "reform/pic"}}) {
            ASSERT_EQ(files.count(name), 1u) << name;
            TVolumeItem* item = files.find(name)->second;
            EXPECT_TRUE(item->isLost()) << name;
            EXPECT_TRUE(ReadItemData(item) == Source(source)) << name;
        }
    }
}

// A card partitioned again over an older FAT16 whose boot sector stays in the new volume's free space: a lost-volume
// scan of the card finds the old volume as a lost partition. That partition opened and scanned for deleted files
// mounts the old volume, but the card's partition is in use over it: every old picture is lost, never a live file,
// and reads its own bytes only, up to the first cluster the card's volume uses (those the new pictures overwrote
// read less, or nothing).
TEST(FatLostFiles, AFoundPartitionUnderAVolumeInUseIsNotInUse) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "leftover.img");
    AnalyserScan whole(ReadFileBytes(path), fsFAT);
    whole.disk->scanPartitionTable();
    whole.run(scanLostVolumes);
    TPartition* old = nullptr;
    for (TPartition* p : whole.partitions())
        if (p->isLostPartition() && p->getFirstBlock() == 8 * 2048) old = p;
    ASSERT_NE(old, nullptr) << "the old volume is not found";
    TRecovery rec;
    ASSERT_TRUE(rec.setDisk(old));
    rec.scanType = scanDeletedFiles;
    rec.enabledFileSystems = 1u << fsFAT;
    rec.scanParams->usedBlockMode = 1;
    rec.doScan();
    ASSERT_EQ(rec.analyseVolumeType, fsFAT);
    std::multimap<std::string, TVolumeItem*> files;
    for (uint32_t i = 0; i < rec.volumes.count(); ++i) files.merge(FilesOf(rec.volumes.get(i)->rootItem));
    int pictures = 0, cut = 0;
    for (int n = 1; n <= 12; ++n) {
        char name[16], source[16];
        std::snprintf(name, sizeof name, "A_%04d.JPG", n);
        std::snprintf(source, sizeof source, "leftover/a%02d", n);
        for (auto [it, end] = files.equal_range(name); it != end; ++it) {
            ++pictures;
            EXPECT_TRUE(it->second->isLost()) << name;
            const std::string data = ReadAsFarAsItGoes(it->second);
            EXPECT_EQ(Source(source).compare(0, data.size(), data), 0) << name << ": bytes that are not its own";
            if (static_cast<int64_t>(data.size()) < it->second->getItemSize()) ++cut;
        }
    }
    EXPECT_EQ(pictures, 12);
    EXPECT_GT(cut, 0);
    rec.setDisk(nullptr);
}

// The card partitioned again over an older FAT16, its partition table gone, scanned whole for deleted files: no
// structure of either volume lies where the other's FAT gives a file a cluster (the old boot sector, FATs and folders
// lie in the new volume's free space; the new ones in front of the old volume) and their data areas overlap, so both
// are volumes in use, each read through its own FAT over all of its bytes. The new pictures are live files with their
// bytes; the old pictures are live files of the old volume, saved with their bytes or, where new pictures took their
// clusters, named for it (the new pictures there too); the old picture the new ones overwrote first, deleted from the
// old volume, reads nothing.
TEST(FatLostFiles, TwoVolumesOfBootSectorsNeitherWrittenOverTheOtherAreBothInUseOverAllTheirBytes) {
    QV_REQUIRE_FS_FIXTURE(path, "fat", "leftover.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::fill_n(bytes.begin(), 512, 0);
    const std::string first = "A_0001  JPG";
    const auto entry = std::search(bytes.begin(), bytes.end(), first.begin(), first.end());
    ASSERT_NE(entry, bytes.end());
    *entry = 0xE5;
    AnalyserScan scan(bytes, fsFAT);
    scan.run(scanDeletedFiles);
    const std::multimap<std::string, TVolumeItem*> files = FilesFound(scan);
    // The saved bytes are the source's; else the save names the file for the clusters both volumes give.
    const auto expectOwnBytesOrNamed = [](TVolumeItem* item, const std::string& source) {
        const SavedItem saved = SaveAlone(item);
        if (saved.bytes == source && saved.notWhole.empty()) return false;
        EXPECT_EQ(saved.notWhole.size(), 1u) << "saved with bytes not its own, named nowhere";
        if (!saved.notWhole.empty()) {
            EXPECT_NE(saved.notWhole.front().find(kSharedWithVolumeInUse), std::string::npos) << saved.notWhole.front();
        }
        return true;
    };
    int shared = 0;
    for (int n = 1; n <= 12; ++n) {
        char name[16], source[16];
        std::snprintf(name, sizeof name, n == 1 ? "__%04d.JPG" : "A_%04d.JPG", n);
        std::snprintf(source, sizeof source, "leftover/a%02d", n);
        SCOPED_TRACE(name);
        ASSERT_EQ(files.count(name), 1u);
        TVolumeItem* item = files.find(name)->second;
        EXPECT_FALSE(item->isLost());
        EXPECT_EQ(item->isDeleted(), n == 1);
        if (n == 1) {
            EXPECT_EQ(ReadAsFarAsItGoes(item), "");
            continue;
        }
        if (expectOwnBytesOrNamed(item, Source(source))) ++shared;
    }
    EXPECT_GT(shared, 0);
    for (int n = 1; n <= 10; ++n) {
        char name[16], source[16];
        std::snprintf(name, sizeof name, "N_%04d.JPG", n);
        std::snprintf(source, sizeof source, "leftover/n%02d", n);
        SCOPED_TRACE(name);
        ASSERT_EQ(files.count(name), 1u);
        TVolumeItem* item = files.find(name)->second;
        EXPECT_FALSE(item->isLost());
        EXPECT_TRUE(ReadItemData(item) == Source(source));
        expectOwnBytesOrNamed(item, Source(source));
    }
}
