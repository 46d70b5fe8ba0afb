// Cards and disks partitioned or formatted again over older volumes, scanned whole: a volume in use is read from
// its own boot sector, which never names an older volume; a file of a volume that is not in use is never a normal
// live file: it is lost (or deleted), reads its own bytes only up to a volume in use's byte, and where it is cut
// the save says so.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

// The card partitioned at sector 63 as FAT16 and used, then partitioned at 1 MiB, formatted FAT32 and used: scanned
// whole, the new volume's boot sector (and its FAT32 backup six sectors behind it) is the volume in use's own and
// names no older volume; its pictures are live files with their bytes, every old one is lost.
TEST(OlderVolumes, AVolumeInUsesOwnBootSectorsNameNoOlderVolume) {
    QV_REQUIRE_FS_FIXTURE(path, "cards", "repart63.img");
    const OracleSet written = ReadWrittenFiles(path + ".written")[2048];
    ASSERT_EQ(written.size(), 5u);
    for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
        SCOPED_TRACE(ScanTypeName(type));
        ScopedTestLogger log(LL_INFO);
        AnalyserScan scan(ReadFileBytes(path), fsFAT);
        scan.types = LostFileScanTypes();
        scan.disk->scanPartitionTable();
        scan.run(type);
        for (const char* boot : {"the boot sector at 1048576 ", "the boot sector at 1051648 "})
            EXPECT_FALSE(log.contains(boot)) << "the volume in use's boot sector judged: " << boot;
        const std::multimap<std::string, TVolumeItem*> files = FilesListed(scan);
        for (const OracleFile& f : written) {
            const std::string name = f.path.substr(f.path.rfind('/') + 1);
            ASSERT_EQ(files.count(name), 1u) << name;
            TVolumeItem* item = files.find(name)->second;
            EXPECT_FALSE(item->isLost() || item->isDeleted()) << name;
            EXPECT_EQ(Sha256Hex(ReadItemData(item)), f.sha256) << name;
        }
        int old = 0;
        for (const auto& [name, item] : files)
            if (name.rfind("O_", 0) == 0) {
                ++old;
                EXPECT_TRUE(item->isLost()) << name;
            }
        EXPECT_EQ(old, 8);
    }
}

// Media whose older volume is not in use, scanned whole for deleted and for lost files with every reader: each
// file listed under an old file's name is lost or deleted, never a normal file; read whole, it holds the bytes
// written; read shorter, they are its own first bytes where the script kept them, and the save names it as not
// whole. Cards reformatted from exFAT to NTFS, a GPT disk partitioned again over an old exFAT, a FAT16 card
// partitioned again as FAT32, a card whose old FAT16 runs on behind a new partition's end, an NTFS card partitioned
// again as FAT32.
TEST(OlderVolumes, FilesOfAVolumeNotInUseAreNeverNormalFiles) {
    const struct Row {
        const char* folder;
        const char* image;
        // The list of the old files, and the folder below src/ with their bytes (empty: none kept).
        const char* list;
        const char* bytes;
        // A deleted-file scan lists an NTFS volume's files only where that volume is analysed: in its partition.
        bool deletedFileScan = true;
    } rows[] = {
        {"exfat", "exfat-card-ntfs.img", ".written", ""},
        {"cards", "gpt-over-exfat.img", ".old", "gpt-over-exfat"},
        {"cards", "repart63.img", ".old", "repart63"},
        {"cards", "crossing.img", ".old", "crossing"},
        {"ntfs-card", "ntfs-card-reformat.img", ".old", "", false},
    };
    for (const Row& row : rows) {
        QV_REQUIRE_FS_FIXTURE(path, row.folder, row.image);
        std::map<std::string, OracleFile> old;
        for (const auto& [sector, files] : ReadWrittenFiles(path + row.list, 2048))
            for (const OracleFile& f : files) old[f.path.substr(f.path.rfind('/') + 1)] = f;
        ASSERT_FALSE(old.empty());
        for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
            if (type == scanDeletedFiles && !row.deletedFileScan) continue;
            SCOPED_TRACE(testing::Message() << row.image << ", " << ScanTypeName(type));
            AnalyserScan scan(ReadFileBytes(path), fsFAT);
            scan.types = LostFileScanTypes();
            scan.disk->scanPartitionTable();
            scan.run(type);
            int listed = 0;
            for (const auto& [name, item] : FilesListed(scan)) {
                const auto found = old.find(name);
                if (found == old.end()) continue;
                const OracleFile& f = found->second;
                SCOPED_TRACE(f.path);
                ++listed;
                EXPECT_TRUE(item->isLost() || item->isDeleted()) << "an old file listed as a normal file";
                const std::string read = ReadItemPrefix(item);
                if (static_cast<int64_t>(read.size()) == f.size && Sha256Hex(read) == f.sha256) continue;
                EXPECT_LT(static_cast<int64_t>(read.size()), f.size) << "read with bytes that are not its own";
                if (*row.bytes != '\0') {
                    const std::string own = ReadFileText(FsFixturePath(row.folder, std::string("src/") + row.bytes + "/" + f.path));
                    EXPECT_EQ(own.compare(0, read.size(), read), 0) << "bytes that are not its own before the cut";
                }
                EXPECT_FALSE(SaveAlone(item).notWhole.empty()) << "cut and not named";
            }
            EXPECT_GT(listed, 0);
        }
    }
}
