// Every deleted-file and lost-file scan lists the root directory of the FAT volume in use it scans, whether or not
// the walk found a folder of it: a FAT12/16 root region lies before the data area the walk looks at, so a volume whose
// live files lie in the root alone (no sub-folder, nothing deleted) would show none of them.

#include <gtest/gtest.h>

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

// Cards whose volume in use holds three files in its root and no folder: FAT16 of 2 KiB clusters, FAT12 of 4 KiB, and
// a FAT32 card of 512-byte clusters with four folders of five files formatted again as FAT16 of 8 KiB clusters; each
// alone, and as the one partition of an MBR card at sector 63, 1 MiB and 4 MiB. Scanned for deleted and for lost
// files (a card with a partition table whole and partition by partition), the volume in use lists its three files
// live with the bytes written, as The Sleuth Kit lists and reads them; a lost-file scan of the card formatted again
// lists the twenty old files, lost, with their bytes.
TEST(FatRootListing, EveryScanListsTheRootOfTheVolumeInUse) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    const struct Row {
        const char* card;
        int64_t sector;  // of the partition; 0: the card is the volume
        bool old;        // formatted again over a FAT32 of four folders
    } rows[] = {
        {"root16", 0, false},    {"root12", 0, false},       {"reroot16", 0, true},
        {"root16-p63", 63, false}, {"reroot16-p1m", 2048, true}, {"root12-p4m", 8192, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.card);
        QV_REQUIRE_FS_FIXTURE(path, "fat-cards", std::string(row.card) + ".img");
        const std::vector<uint8_t> card = ReadFileBytes(path);
        const OracleSet written = ReadWrittenFiles(path + ".written")[row.sector];
        ASSERT_EQ(written.size(), 3u);
        OracleSet tsk;
        ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "fat", .sectorOffset = row.sector, .deleted = false}));
        EXPECT_EQ(tsk, written) << "The Sleuth Kit reads the card otherwise than it was written";

        for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
            SCOPED_TRACE(ScanTypeName(type));
            if (row.sector != 0) {
                WholeDiskCheck check;
                check.types = 1u << fsFAT;
                check.written = ReadWrittenFiles(path + ".written");
                check.scanType = type;
                ExpectWholeDiskReadsPartitionsAsTheirScans(card, check);
            }
            const std::vector<uint8_t> volume(card.begin() + row.sector * 512, card.end());
            AnalyserScan scan(volume, fsFAT);
            scan.run(type);
            const std::vector<OracleSet> live = LiveFilesByVolume(scan);
            EXPECT_EQ(live, std::vector<OracleSet>{written}) << "the volume in use's live files";
            if (!row.old || type != scanLostFiles) continue;
            const OracleSet old = ReadWrittenFiles(path + ".old")[row.sector];
            ASSERT_EQ(old.size(), 20u);
            std::vector<TVolumeItem*> roots{scan.rec.getRootItem()};
            for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) roots.push_back(scan.rec.volumes.get(i)->rootItem);
            const std::multimap<std::string, TVolumeItem*> files = FilesByName(roots);
            for (const OracleFile& f : old) {
                const std::string name = f.path.substr(f.path.find('/') + 1);
                const std::string folder = f.path.substr(0, f.path.find('/'));
                int found = 0;
                for (auto [it, end] = files.equal_range(name); it != end; ++it) {
                    TVolumeItem* item = it->second;
                    if (item->parent == nullptr || item->parent->name != folder) continue;
                    ++found;
                    EXPECT_TRUE(item->isLost()) << f.path;
                    const std::string data = ReadItemData(item);
                    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()), f.sha256) << f.path;
                }
                EXPECT_EQ(found, 1) << f.path;
            }
        }
    }
}
