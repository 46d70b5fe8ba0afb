// Cards whose partition table is lost or refused, cards of several volumes without a table (one with a damaged boot
// sector), and cards formatted again over an older volume, also with a volume of another kind
// (scripts/make-lost-table-fixtures.sh), scanned whole for
// lost files with every reader of a lost-file scan. Against the bytes written: every live file is listed once, a live
// file with its bytes; no file of an older volume is listed twice; a file listed under the name of a file written (an
// older volume's too) holds that file's bytes or the save names it among the files not saved whole. A volume's scan
// with its table is an oracle only for the volumes in use, so the bytes written are the oracle here.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/image_disk.h"
#include "disk/partition.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/recovery.h"
#include "engine/recovery_mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/byte_order.h"
#include "fs/fat/fat_analyser.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"
#include "tests/support/byte_writer.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

// How the card's table is lost: not at all, sector 0 zeroed, its signature zeroed, or an MBR the parser refuses (a
// boot flag of 0x01 in its first entry). On a card that still holds an older GPT the GPT's header goes too: without
// an MBR, a GPT whose checksums hold is the table.
enum class Table { asMade, sectorZeroed, signatureZeroed, refused };

const char* TableName(Table t) {
    switch (t) {
        case Table::asMade: return "table as made";
        case Table::sectorZeroed: return "sector 0 zeroed";
        case Table::signatureZeroed: return "MBR signature zeroed";
        case Table::refused: return "MBR refused";
    }
    return "";
}

std::vector<uint8_t> CardBytes(const std::string& path, Table table) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (table == Table::asMade || bytes.size() < 1024) return bytes;
    if (std::string(bytes.begin() + 512, bytes.begin() + 520) == "EFI PART") std::fill_n(bytes.begin() + 512, 512, 0);
    switch (table) {
        case Table::sectorZeroed: std::fill_n(bytes.begin(), 512, 0); break;
        case Table::signatureZeroed: bytes[510] = bytes[511] = 0; break;
        case Table::refused: bytes[446] = 0x01; break;
        case Table::asMade: break;
    }
    return bytes;
}

struct Row {
    const char* image;
    Table table = Table::asMade;
    // Files of the older volume (IMAGE.old) whose clusters the newer one left alone: each is listed with its bytes.
    std::set<std::string> oldIntact = {};
    // The used-block mode of the scan (1: every block read; 0: the blocks a volume in use uses skipped).
    int32_t usedBlockMode = 1;
    // The first sector of a volume that is not in use (its boot sector zeroed, or older than a volume over it): its
    // files are listed once, lost, with their bytes.
    int64_t notInUseAt = -1;
    // The files of IMAGE.old are live files of a volume in use too: neither volume is older than the other.
    bool oldInUse = false;
    // The first sectors of the volumes in use, each read by its boot sector: the live files of each volume the scan
    // built are what fls and icat read there (none: not compared).
    std::vector<int64_t> flsVolumes = {};
    // Bytes of the card (by offset) given another value before the scan.
    std::map<int64_t, uint8_t> patched = {};
    // The scan: for lost files, or for deleted files.
    TScanType scanType = scanLostFiles;
    // The volumes in use list no file (IMAGE.written is empty).
    bool nothingLive = false;
};

// Files by name (the cards' names are unique).
std::map<std::string, OracleFile> ByName(const std::map<int64_t, OracleSet>& lists) {
    std::map<std::string, OracleFile> out;
    for (const auto& [sector, files] : lists)
        for (const OracleFile& f : files) out[f.path.substr(f.path.rfind('/') + 1)] = f;
    return out;
}

// The files a scan lists, by name.
using Listed = std::multimap<std::string, TVolumeItem*>;

// The row's card scanned whole (for lost files unless the row says otherwise) and checked against the bytes written
// (see the top); then, when given, more checks of the same scan.
void ExpectCardReadAsWritten(const Row& row, const std::function<void(const Listed&, AnalyserScan&)>& more = {}) {
    SCOPED_TRACE(testing::Message() << row.image << ", " << TableName(row.table) << ", used-block mode "
                                    << row.usedBlockMode << (row.patched.empty() ? "" : ", bytes patched") << ", "
                                    << ScanTypeName(row.scanType));
    QV_REQUIRE_FS_FIXTURE(path, "lost-tables", row.image);
    std::map<int64_t, OracleSet> written = ReadWrittenFiles(path + ".written");
    const std::map<std::string, OracleFile> notInUse = ByName({{row.notInUseAt, written[row.notInUseAt]}});
    written.erase(row.notInUseAt);
    std::map<std::string, OracleFile> oldFiles =
        FsFileExists(path + ".old") ? ByName(ReadWrittenFiles(path + ".old")) : std::map<std::string, OracleFile>{};
    std::map<std::string, OracleFile> liveFiles = ByName(written);
    if (row.oldInUse) liveFiles.insert(oldFiles.begin(), oldFiles.end());
    const std::map<std::string, OracleFile>& live = liveFiles;
    const std::map<std::string, OracleFile>& old = oldFiles;
    ASSERT_EQ(live.empty(), row.nothingLive);
    std::vector<uint8_t> bytes = CardBytes(path, row.table);
    for (const auto& [at, value] : row.patched) bytes.at(static_cast<size_t>(at)) = value;
    AnalyserScan scan(std::move(bytes), fsFAT);
    scan.types = LostFileScanTypes();
    scan.disk->scanPartitionTable();
    scan.run(row.scanType, row.usedBlockMode);
    const Listed files = FilesListed(scan);
    if (!row.flsVolumes.empty()) {
        QV_REQUIRE_TOOL("fls");
        QV_REQUIRE_TOOL("icat");
        std::vector<OracleSet> tsk;
        for (const int64_t sector : row.flsVolumes)
            ASSERT_TRUE(TskFileSet(path, tsk.emplace_back(), {.fsType = "fat", .sectorOffset = sector, .deleted = false}));
        std::sort(tsk.begin(), tsk.end());
        EXPECT_EQ(LiveFilesByVolume(scan), tsk);
    }

    for (const auto& [name, f] : live) {
        SCOPED_TRACE(f.path);
        std::vector<TVolumeItem*> listed;
        for (auto [it, end] = files.equal_range(name); it != end; ++it)
            if (!it->second->isDeleted()) listed.push_back(it->second);
        ASSERT_EQ(listed.size(), 1u) << "a live file listed " << listed.size() << " times";
        EXPECT_FALSE(listed[0]->isLost()) << listed[0]->getOSPath();
        EXPECT_EQ(Sha256Hex(ReadItemData(listed[0])), f.sha256) << listed[0]->getOSPath();
    }
    for (const auto& [name, f] : notInUse) {
        SCOPED_TRACE(f.path);
        const auto [it, end] = files.equal_range(name);
        ASSERT_EQ(std::distance(it, end), 1) << "a file of the volume not in use";
        EXPECT_EQ(Sha256Hex(ReadItemData(it->second)), f.sha256) << it->second->getOSPath();
    }
    std::set<std::string> oldRead;
    std::map<std::string, int> listedCount;
    for (const auto& [name, item] : files) {
        if (item->isDeleted()) continue;
        const OracleFile* known = nullptr;
        for (const auto* written : {&live, &notInUse, &old})
            if (const auto at = written->find(name); at != written->end()) {
                known = &at->second;
                break;
            }
        if (known == nullptr) continue;
        if (++listedCount[name] == 2) ADD_FAILURE() << name << " listed twice, again as " << item->getOSPath();
        const OracleFile& f = *known;
        const std::string read = ReadItemPrefix(item);
        if (static_cast<int64_t>(read.size()) == f.size && Sha256Hex(read) == f.sha256) {
            oldRead.insert(name);
            continue;
        }
        EXPECT_FALSE(SaveAlone(item).notWhole.empty())
            << item->getOSPath() << ": " << read.size() << " bytes read that are not the " << f.size
            << " bytes written, and the save names it nowhere";
    }
    for (const std::string& name : row.oldIntact) EXPECT_EQ(oldRead.count(name), 1u) << name << " not read with its bytes";
    if (more) more(files, scan);
}

// The folders not deleted or lost below the item, by path from it, loaded as the tree view loads them.
void LiveFolders(TVolumeItem* folder, const std::string& prefix, std::set<std::string>& out) {
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr || item->isDeleted() || item->isLost() || !item->isContainer()) continue;
        out.insert(prefix + item->name);
        LiveFolders(item, prefix + item->name + "/", out);
    }
}

using VolumesInUse = std::set<std::pair<TFileSystemType, int64_t>>;

// The volumes in use after the scan: their types and first sectors.
VolumesInUse InUseAfter(const AnalyserScan& scan) {
    VolumesInUse inUse;
    for (const TPresentVolumes::Present& p : scan.rec.presentVolumes->volumes()) inUse.emplace(p.type, p.start / 512);
    return inUse;
}

}  // namespace

// The worn FAT32 card (fusefat, 14 sessions: a later cluster of a folder holds nothing of it, the clusters of deleted
// folders remain) read from its own boot sector at 1 MiB whatever happened to its MBR; a disk of four partitions whose
// MBR entries overlap, with sector 0 zeroed: each volume read by its boot sector (the ext2 one by its superblock); and
// a card whose FAT16 was made inside the free clusters of an older one that fills the card: no structure of either lies
// where the other's FAT gives a file a cluster and their data areas overlap, so both are volumes in use, as fls reads
// each (the times of their files tell nothing there).
TEST(LostTable, EachVolumeIsReadByItsBootSectorWhereTheTableIsLostOrRefused) {
    for (const Row& row : {Row{"worn32.img"}, Row{"worn32.img", Table::sectorZeroed}, Row{"worn32.img", Table::signatureZeroed},
                           Row{"worn32.img", Table::refused}, Row{"overlap.img", Table::sectorZeroed},
                           Row{"nested16.img", Table::asMade, {}, 1, -1, false, {2048, 16384}}})
        ExpectCardReadAsWritten(row);
}

// Cards without a table holding two and three volumes side by side, the last one's boot sector zeroed, DCIM the first
// folder (cluster 2) of each: a folder found is each one's where it lies, never the volume that has a cluster of its
// number elsewhere. FAT12 of 32 KiB clusters, FAT16 of 4 KiB, 1 KiB and 512-byte clusters.
TEST(LostTable, FoldersGoToTheVolumeWhereTheyLie) {
    for (const Row& row : {Row{"twin16.img", Table::asMade, {}, 1, 30720}, Row{"three.img", Table::asMade, {}, 1, 49152}})
        ExpectCardReadAsWritten(row);
}

// A GPT card formatted again by a camera that wrote sector 0 alone, the new partition at 1, 4 and 8 MiB, with the MBR
// it wrote and with sector 0 lost: the new volume's pictures are the live files; the old volume's boot sector (gone
// at 1 MiB) places its folders, also those the partition's walk meets, and its pictures the new volume left alone
// read whole.
TEST(LostTable, AnOlderVolumeUnderANewPartitionIsReadInItsOwnGeometry) {
    // The pictures the new volume left alone: behind the new pictures of the volume at 4 MiB (their entries in the
    // third cluster of DCIM/100OLD, which the partition's walk meets), and in front of the volume at 8 MiB.
    const auto pictures = [](int first, int last) {
        std::set<std::string> names;
        for (int n = first; n <= last; ++n) names.insert("OLD_00" + std::to_string(n) + ".JPG");
        return names;
    };
    for (const Row& row : {Row{"gpt-old-1m.img"}, Row{"gpt-old-1m.img", Table::sectorZeroed},
                           Row{"gpt-old-4m.img", Table::asMade, pictures(31, 40)},
                           Row{"gpt-old-4m.img", Table::sectorZeroed, pictures(31, 40)},
                           Row{"gpt-old-8m.img", Table::asMade, pictures(11, 20)},
                           Row{"gpt-old-8m.img", Table::sectorZeroed, pictures(11, 20)}})
        ExpectCardReadAsWritten(row);
}

// Cards formatted or partitioned again, scanned whole with their table and with sector 0 zeroed, against the bytes
// written and against fls and icat on each volume in use. A FAT16 of 2 KiB clusters formatted again with the same
// geometry over OLDA/, OLDA/SUB/ and OLDB/, which lie whole behind the new DCIM/100NEW (four pictures, one in two
// pieces): its boot sector is judged by what its own root reaches, not by the old folders, which are lost and read
// whole. An old FAT32 at 1 MiB whose camera clock ran ahead (2031), its pictures ending before 4 MiB, and a FAT16 at
// 4 MiB (2024) whose files lie in its root, or in DCIM: no structure of either lies where the other's FAT gives a file a
// cluster and their data areas overlap, so without the table both are in use, their times aside; with the table the
// partition's volume is in use, and the old pictures are lost and read whole.
TEST(LostTable, AVolumeIsJudgedByWhatItsRootReachesAndIsOlderOnlyWhereTheOthersFilesLieOverIt) {
    const std::set<std::string> oldFolders = {"A_1.BIN", "A_2.BIN", "S_1.BIN", "S_2.BIN", "B_1.BIN", "B_2.BIN"};
    std::set<std::string> oldPictures;
    for (int n = 1; n <= 8; ++n) oldPictures.insert("OLD_000" + std::to_string(n) + ".JPG");
    for (const Row& row : {Row{"again16.img", Table::asMade, oldFolders, 1, -1, false, {2048}},
                           Row{"again16.img", Table::sectorZeroed, oldFolders, 1, -1, false, {2048}},
                           Row{"clock-root.img", Table::asMade, oldPictures, 1, -1, false, {8192}},
                           Row{"clock-root.img", Table::sectorZeroed, {}, 1, -1, true, {2048, 8192}},
                           Row{"clock-dcim.img", Table::asMade, oldPictures, 1, -1, false, {8192}},
                           Row{"clock-dcim.img", Table::sectorZeroed, {}, 1, -1, true, {2048, 8192}}})
        ExpectCardReadAsWritten(row);
}

// An old FAT16 at 1 MiB (2031) whose picture OLD_0004 begins where a new FAT16 at 4 MiB (2024) put one of its
// structures, the rest of the new volume lying in clusters the old one left free. Where that structure is its cluster 2,
// under its files in the root (clock-shared), no structure of either lies in the other's files: without the table both
// are in use, as fls reads each, and a file some of whose clusters the other volume gives to a file too is named when
// saved (the new files, which hold their bytes, and the old pictures under them, which hold the new files' bytes); the
// other old pictures are saved whole and unnamed. Where it is the new volume's boot sector, its first FAT, its root
// region, or a folder (DCIM, at its cluster 2), and with the table read, the new volume alone is in use: its files are
// saved whole and unnamed, and the old pictures are lost, saved whole or named.
TEST(LostTable, AVolumeIsOlderWhereItsFilesHoldAStructureOfTheOtherElseTheFilesBothHoldAreNamed) {
    const struct {
        const char* image;
        Table table;
        bool bothInUse;
    } rows[] = {
        {"clock-shared.img", Table::sectorZeroed, true},       {"clock-shared.img", Table::asMade, false},
        {"clock-shared-boot.img", Table::sectorZeroed, false}, {"clock-shared-fat.img", Table::sectorZeroed, false},
        {"clock-shared-root.img", Table::sectorZeroed, false}, {"clock-shared-dcim.img", Table::sectorZeroed, false},
    };
    for (const auto& row : rows) {
        QV_REQUIRE_FS_FIXTURE(path, "lost-tables", row.image);
        const std::map<std::string, OracleFile> written = ByName(ReadWrittenFiles(path + ".written"));
        const std::map<std::string, OracleFile> old = ByName(ReadWrittenFiles(path + ".old"));
        ASSERT_EQ(written.size() + old.size(), 9u);
        const Row card{row.image, row.table, {}, 1, -1, false,
                       row.bothInUse ? std::vector<int64_t>{2048, 8192} : std::vector<int64_t>{8192}};
        ExpectCardReadAsWritten(card, [&](const Listed& listed, AnalyserScan&) {
            for (const auto* files : {&written, &old}) {
                for (const auto& [name, f] : *files) {
                    SCOPED_TRACE(name);
                    std::vector<TVolumeItem*> items;
                    for (auto [it, end] = listed.equal_range(name); it != end; ++it)
                        if (!it->second->isDeleted()) items.push_back(it->second);
                    if (items.size() != 1) {
                        ADD_FAILURE() << "listed " << items.size() << " times";
                        continue;
                    }
                    EXPECT_EQ(items[0]->isLost(), files == &old && !row.bothInUse);
                    const SavedItem saved = SaveAlone(items[0]);
                    const bool whole = Sha256Hex(saved.bytes) == f.sha256;
                    if (files == &written) {
                        EXPECT_TRUE(whole);
                    }
                    if (whole && (files == &old || !row.bothInUse)) {
                        EXPECT_TRUE(saved.notWhole.empty()) << saved.notWhole.front();
                        continue;
                    }
                    if (saved.notWhole.size() != 1) {
                        ADD_FAILURE() << "saved with bytes not its own or others' clusters, named " << saved.notWhole.size()
                                      << " times";
                    } else if (row.bothInUse) {
                        EXPECT_NE(saved.notWhole.front().find(kSharedWithVolumeInUse), std::string::npos)
                            << saved.notWhole.front();
                    }
                }
            }
        });
    }
}

// A FAT16 card of 2 KiB clusters formatted again as a FAT32 of 512-byte clusters: OLD holds 260 empty folders, so the
// entry of DATA.BIN lies in its fifth cluster, which no "." names; DATA.BIN and OLD2/PIC.BIN, whose clusters the new
// volume left alone, read whole in both used-block modes.
TEST(LostTable, AFileInALaterClusterOfAnOlderFolderOfEmptyFoldersReadsWhole) {
    for (const int32_t mode : {1, 0}) ExpectCardReadAsWritten(Row{"deep20.img", Table::asMade, {"DATA.BIN", "PIC.BIN"}, mode});
}

// The disk of four partitions whose first MBR entry runs 2,048 sectors into the second (the volumes inside do not
// overlap): its table lists the partitions sfdisk and mmls list (the script checked mmls), as the system reads it.
// Its whole-disk scan reads each as its partition's scan: WholeDiskRegions.EachPartitionReadsAsItsOwnScanAndAsWritten.
TEST(LostTable, AnMbrWhoseEntriesOverlapIsTheDisksTable) {
    QV_REQUIRE_FS_FIXTURE(path, "lost-tables", "overlap.img");
    ScopedEngineKinds kinds;
    TImageDisk disk(path);
    disk.scanPartitionTable();
    EXPECT_EQ(ParsedPartitions(disk), SfdiskPartitions(path));
    EXPECT_EQ(disk.getPartitionCount(), 4);
}

// Cards formatted again by a camera with the same geometry (FAT32 of 512-byte clusters at 4 MiB and at sector 63, of
// 1 KiB clusters at 1 MiB; of 512-byte clusters at 1 MiB with the sectors-per-cluster byte, or the reserved-sectors
// count, of its first boot sector changed, which its backup boot sector holds right; at sector 63 with a count of 4,
// which puts its FAT in front of its backup at sector 6, also with the first one's backup field zeroed), and a FAT16
// of 2 KiB clusters formatted again as a FAT32,
// scanned whole with their table and with sector 0 zeroed: the backup boot sector six sectors in names the volume that
// it backs up and no volume of its own, whatever the first one's count says; where the first boot sector differs, the
// volume is read with the one whose FAT begins with the media entry, or (both do) with the one its folders agree
// with (with the table, the partition's volume is read with its backup where its first boot sector's FAT does not
// begin so). The live files are listed once, read as written (as fls and icat read them, where the first boot sector
// is right) and saved without a word; the only folders in use are the new volume's (DCIM and DCIM/100NEW), and the
// scan lists one volume. The count set to 31 (again32-rsv) and 33 (again32-63) too, where a FAT32 read with the first
// boot sector as a backup (its volume 6 sectors in front) finds no table either, scanned for deleted files as well: the
// sector is the first boot sector of the volume read with its backup, and names no other.
TEST(LostTable, AFat32BackupBootSectorNamesNoVolumeOfItsOwn) {
    // The backup field of the first boot sector of again32-rsv4 (at sector 63) zeroed too: the backup is found by its
    // own fields alone.
    const std::map<int64_t, uint8_t> kNoBackupField = {{63 * 512 + 0x32, 0}, {63 * 512 + 0x33, 0}};
    // The reserved-sectors count of the first boot sector at the sector set to another value.
    const auto reserved = [](int64_t sector, uint8_t count) {
        return std::map<int64_t, uint8_t>{{sector * 512 + 0x0E, count}};
    };
    for (const Row& row : {Row{"again32-4m.img", Table::sectorZeroed, {}, 1, -1, false, {8192}},
                           Row{"again32-4m.img", Table::asMade, {}, 1, -1, false, {8192}},
                           Row{"again32-63.img", Table::sectorZeroed, {}, 1, -1, false, {63}},
                           Row{"again32-1k.img", Table::sectorZeroed, {}, 1, -1, false, {2048}},
                           Row{"again32-spc.img", Table::sectorZeroed},
                           Row{"again32-rsv.img", Table::sectorZeroed},
                           Row{"again32-rsv4.img", Table::sectorZeroed},
                           Row{"again32-rsv4.img", Table::asMade},
                           Row{"again32-rsv4.img", Table::sectorZeroed, {}, 1, -1, false, {}, kNoBackupField},
                           Row{"again16to32.img", Table::sectorZeroed, {}, 1, -1, false, {2048}},
                           Row{"again16to32.img", Table::asMade, {}, 1, -1, false, {2048}},
                           Row{"again32-rsv.img", Table::sectorZeroed, {}, 1, -1, false, {}, reserved(2048, 31)},
                           Row{"again32-rsv.img", Table::sectorZeroed, {}, 1, -1, false, {}, reserved(2048, 31),
                               scanDeletedFiles},
                           Row{"again32-63.img", Table::sectorZeroed, {}, 1, -1, false, {}, reserved(63, 33)},
                           Row{"again32-63.img", Table::sectorZeroed, {}, 1, -1, false, {}, reserved(63, 33),
                               scanDeletedFiles}}) {
        QV_REQUIRE_FS_FIXTURE(path, "lost-tables", row.image);
        const std::map<std::string, OracleFile> written = ByName(ReadWrittenFiles(path + ".written"));
        ASSERT_EQ(written.size(), 7u);
        ExpectCardReadAsWritten(row, [&](const Listed& listed, AnalyserScan& scan) {
            for (const auto& [name, f] : written) {
                for (auto [it, end] = listed.equal_range(name); it != end; ++it) {
                    if (it->second->isDeleted()) continue;
                    const SavedItem saved = SaveAlone(it->second);
                    EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256) << name;
                    EXPECT_TRUE(saved.notWhole.empty()) << name << ": " << saved.notWhole.front();
                }
            }
            // One volume is listed, it lists items, and its folders in use are the new volume's.
            std::set<std::string> folders;
            int listing = 0;
            std::vector<std::string> volumes;
            for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
                TVolume* v = scan.rec.volumes.get(i);
                if (v->rootItem == nullptr) continue;
                volumes.push_back(v->name);
                LiveFolders(v->rootItem, "", folders);
                if (v->rootItem->getChildCount(true) > 0) ++listing;
            }
            EXPECT_EQ(listing, 1);
            EXPECT_EQ(volumes.size(), 1u) << testing::PrintToString(volumes);
            std::erase_if(folders, [](const std::string& f) { return f.starts_with("OrphanedFolders"); });
            EXPECT_EQ(folders, (std::set<std::string>{"DCIM", "DCIM/100NEW"}));
        });
    }
}

// An old FAT32 of 512-byte clusters at 4 MiB (P000 .. P008) inside a new FAT32 of 512-byte clusters at 1 MiB, whose
// structures lie in front of it: the new volume wrote W.BIN over P003 .. P005 and deleted it, and L.BIN (live) over
// P008; N000 .. N003 lie in front of the old volume. No structure of either lies in a cluster the other's FAT gives
// to a file: without the table both are in use, as fls reads each, and which is older is left open. A file whose
// clusters an entry of the other volume gives to a file, live or deleted (W.BIN's first cluster and the clusters its
// size covers, its chain gone), is named when saved: P003 .. P005 (which hold W.BIN's bytes), P008 and L.BIN; the
// others are saved whole without a name. With the table the new volume alone is in use: the old pictures are lost,
// P003 .. P005 and P008 named, the rest saved whole without a name.
TEST(LostTable, AFileWhoseClustersAnEntryOfTheOtherVolumeGivesToAFileIsNamed) {
    QV_REQUIRE_FS_FIXTURE(path, "lost-tables", "nested32.img");
    const std::map<std::string, OracleFile> written = ByName(ReadWrittenFiles(path + ".written"));
    const std::map<std::string, OracleFile> old = ByName(ReadWrittenFiles(path + ".old"));
    ASSERT_EQ(written.size() + old.size(), 14u);
    for (const bool bothInUse : {true, false}) {
        const Row card{"nested32.img", bothInUse ? Table::sectorZeroed : Table::asMade, {}, 1, -1, false,
                       bothInUse ? std::vector<int64_t>{2048, 8192} : std::vector<int64_t>{2048}};
        std::set<std::string> named = {"P003.JPG", "P004.JPG", "P005.JPG", "P008.JPG"};
        if (bothInUse) named.insert("L.BIN");
        ExpectCardReadAsWritten(card, [&](const Listed& listed, AnalyserScan&) {
            for (const auto* files : {&written, &old}) {
                for (const auto& [name, f] : *files) {
                    SCOPED_TRACE(name);
                    std::vector<TVolumeItem*> items;
                    for (auto [it, end] = listed.equal_range(name); it != end; ++it)
                        if (!it->second->isDeleted()) items.push_back(it->second);
                    if (items.size() != 1) {
                        ADD_FAILURE() << "listed " << items.size() << " times";
                        continue;
                    }
                    EXPECT_EQ(items[0]->isLost(), files == &old && !bothInUse);
                    const SavedItem saved = SaveAlone(items[0]);
                    if (named.count(name) == 0) {
                        EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256);
                        EXPECT_TRUE(saved.notWhole.empty()) << saved.notWhole.front();
                        continue;
                    }
                    if (saved.notWhole.size() != 1) {
                        ADD_FAILURE() << "named " << saved.notWhole.size() << " times";
                    } else if (name != "P008.JPG" || bothInUse) {
                        EXPECT_NE(saved.notWhole.front().find(kSharedWithVolumeInUse), std::string::npos)
                            << saved.notWhole.front();
                    }
                }
            }
        });
    }
}

// The cards whose first boot sector's reserved-sectors count is damaged, their partition mounted as a scan of it
// mounts it, listing the live files written, with their bytes: 34, and 4 (in front of the backup at sector 6), whose
// FAT does not begin with the media entry, so that the volume is read with its backup boot sector, also where the
// first one's backup field is zeroed (the backup sits at sector 6); and 32 + the FAT's size, on 512-byte and 1 KiB
// clusters, whose FAT is the second copy, which begins with the media entry, and whose root directory then lies
// where no entry and no label is: the backup's root lists them. A fresh FAT32 with an empty root formatted over an
// older, larger one at the same start (at sector 2048 of 512-byte clusters, the old one with a serial number of its
// own; at sector 63 of 1 KiB clusters, both with the same serial number) whose sector 6 still holds the older one's
// backup boot sector, its backup field 0, set to 6, or its reserved count damaged to 39: that sector names another
// volume, so the volume is read with its own first boot sector and lists nothing, as fls reads it; no old file is
// live.
TEST(LostTable, AFat32WhoseFirstBootSectorMissesItsFatMountsWithItsBackup) {
    // The first boot sector's bytes at these offsets from its start set (-1: the reserved count to 32 + the FAT's
    // size); fls reads the volume as made.
    const struct {
        const char* image;
        std::map<int64_t, int32_t> patched;
        bool fls = false;
    } rows[] = {
        {"again32-rsv.img", {}},
        {"again32-rsv4.img", {}},
        {"again32-rsv4.img", {{0x32, 0}, {0x33, 0}}},
        {"again32-rsv.img", {{0x0E, -1}}},
        {"again32-1k.img", {{0x0E, -1}}},
        {"fresh32.img", {}, true},
        {"fresh32.img", {{0x32, 6}}, true},
        {"fresh32.img", {{0x0E, 39}}, true},
        {"fresh32-63.img", {}, true},
        {"fresh32-63.img", {{0x32, 6}}, true},
        {"fresh32-63.img", {{0x0E, 39}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.image << ", " << row.patched.size() << " bytes patched");
        QV_REQUIRE_FS_FIXTURE(path, "lost-tables", row.image);
        ScopedEngineKinds kinds;
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        {
            TMemoryDisk table(bytes);
            table.scanPartitionTable();
            ASSERT_EQ(table.getPartitionCount(), 1);
            auto* first = dynamic_cast<TPartition*>(table.getPartition(0));
            ASSERT_NE(first, nullptr);
            const size_t boot = static_cast<size_t>(first->getFirstBlock()) * 512;
            for (const auto& [at, value] : row.patched) {
                if (value >= 0) {
                    bytes.at(boot + at) = static_cast<uint8_t>(value);
                    continue;
                }
                const uint32_t fatSectors = Le32(bytes.data() + boot + 0x24);
                PutLe16(bytes, boot + at, static_cast<uint16_t>(32 + fatSectors));
                ASSERT_EQ(Le32(bytes.data() + boot + 512 * (32 + fatSectors)) & 0x0FFFFFFF, 0x0FFFFFF8u)
                    << "no FAT copy there";
            }
        }
        TMemoryDisk disk(std::move(bytes));
        disk.scanPartitionTable();
        ASSERT_EQ(disk.getPartitionCount(), 1);
        auto* partition = dynamic_cast<TPartition*>(disk.getPartition(0));
        ASSERT_NE(partition, nullptr);
        TScanParams params(0);
        TRecoveryMounter mounter(&params);
        TFileSystemType type = fsNone;
        TVolume* mounted = nullptr;
        ASSERT_TRUE(mounter.automount(partition, true, type, mounted));
        std::unique_ptr<TVolume> volume(mounted);
        EXPECT_EQ(type, fsFAT);
        OracleSet live = ItemFileSet(volume->rootItem);
        std::erase_if(live, [](const OracleFile& f) { return f.deleted; });
        const std::map<int64_t, OracleSet> written = ReadWrittenFiles(path + ".written");
        const auto own = written.find(partition->getFirstBlock());
        EXPECT_EQ(live, own != written.end() ? own->second : OracleSet{});
        if (row.fls) {
            QV_REQUIRE_TOOL("fls");
            OracleSet tsk;
            ASSERT_TRUE(TskFileSet(path, tsk, {.fsType = "fat", .sectorOffset = partition->getFirstBlock(), .deleted = false}));
            EXPECT_EQ(live, tsk);
        }
    }
}

// The fresh FAT32 cards of the mount table above (an empty root; sector 6 still the older volume's backup boot sector),
// scanned whole for lost and for deleted files, with their table and with sector 0 zeroed, also with the first boot
// sector's backup field set to 6, its reserved count damaged to 39 or its signature zeroed (the scan then meets the
// older backup alone, which names a volume that begins where the fresh one does): no volume lists a live file, and each
// file of the older volume is listed once, lost, with its bytes (with the signature zeroed: or named where cut). But a deleted-file scan of the partition of 1 KiB clusters whose
// count is damaged walks the clusters that count places, a sector off the older volume's, and meets none of the older
// folders: there no older file is listed, and none live.
TEST(LostTable, AFreshFat32OverAnOlderOneListsTheOlderFilesLostOnce) {
    for (const auto& [image, start] : {std::pair<const char*, int64_t>{"fresh32.img", 2048}, {"fresh32-63.img", 63}}) {
        QV_REQUIRE_FS_FIXTURE(path, "lost-tables", image);
        const std::map<std::string, OracleFile> old = ByName(ReadWrittenFiles(path + ".old"));
        ASSERT_EQ(old.size(), 22u);
        std::set<std::string> names;
        for (const auto& [name, f] : old) names.insert(name);
        const std::map<int64_t, uint8_t> none, field6 = {{start * 512 + 0x32, 6}}, reserved39 = {{start * 512 + 0x0E, 39}},
                                           unsigned_ = {{start * 512 + 0x1FE, 0}, {start * 512 + 0x1FF, 0}};
        for (const Table table : {Table::asMade, Table::sectorZeroed}) {
            for (const auto* patched : {&none, &field6, &reserved39, &unsigned_}) {
                SCOPED_TRACE(patched == &none        ? "as made"
                             : patched == &field6    ? "backup field 6"
                             : patched == &reserved39 ? "reserved count 39"
                                                      : "signature zeroed");
                for (const TScanType scanType : {scanLostFiles, scanDeletedFiles}) {
                    const bool offTheOlderClusters = start == 63 && table == Table::asMade && patched == &reserved39 &&
                                                     scanType == scanDeletedFiles;
                    // Without the fresh volume's boot sector its FAT is no volume's: the older files are read from
                    // their folders' geometry alone, those its FAT overwrote with other bytes (named where cut).
                    const bool noFreshVolume = patched == &unsigned_;
                    const Row row{.image = image, .table = table,
                                  .oldIntact = offTheOlderClusters || noFreshVolume ? std::set<std::string>{} : names,
                                  .patched = *patched, .scanType = scanType, .nothingLive = true};
                    ExpectCardReadAsWritten(row, [&](const Listed& listed, AnalyserScan& scan) {
                        EXPECT_EQ(LiveFilesByVolume(scan), std::vector<OracleSet>{});
                        for (const auto& [name, f] : old) {
                            std::vector<TVolumeItem*> items;
                            for (auto [it, end] = listed.equal_range(name); it != end; ++it)
                                if (!it->second->isDeleted()) items.push_back(it->second);
                            ASSERT_EQ(items.size(), offTheOlderClusters ? 0u : 1u) << name;
                            if (!items.empty()) {
                                EXPECT_TRUE(items[0]->isLost()) << items[0]->getOSPath();
                            }
                        }
                    });
                }
            }
        }
    }
}

// Cards holding two volumes of different kinds over the same bytes, scanned whole without their table for deleted
// files and for lost files (deleted entries listed too), with every reader. Of the two, the one whose structures
// (boot sector, tables, root folder; superblock copies and descriptors; MFT records) still read as its own inside
// blocks the other's entries give to a file or folder was written after that file: it alone is in use after the scan.
// The older one's files are lost and read only up to the newer volume's used blocks: the bytes saved are their own,
// and a file cut short is named; the newer volume's files are live and exact (as The Sleuth Kit reads them), its
// deleted file too, and none is named. Cards: an old exFAT under a new FAT32 (sector 22528) and under a FAT16 of 4 KiB
// clusters (24576; the exFAT from sector 63), an old ext2 under a new FAT32 (4096), an old ext3 under a new FAT16 of
// 2 KiB clusters (8192), an old NTFS under a new FAT32 (14336), and an old FAT32 under a newer exFAT (16384), NTFS
// (4096) and ext2 (16384; a deleted-file scan finds an NTFS or ext2/3 volume only where it is analysed, so these two
// cards take the lost-file scan alone). Where no structure of either lies in a file of the other (open-exfat: an old
// FAT32, a new exFAT over its free clusters and two of its files), both stay in use and neither cuts the other's
// files: a FAT file (live or deleted) whose clusters the exFAT gives to a file is read whole, with the bytes those
// clusters hold now, and named; the exFAT's files, each over one of those, are exact and named too; the others are
// exact.
TEST(LostTable, OfTwoVolumesOfDifferentKindsTheOneWrittenOverTheOthersFilesIsInUse) {
    const struct {
        const char* image;
        // The kinds that read the volumes in use, with fls and icat (the old one's first where both are in use).
        std::vector<const char*> kinds;
        // The volumes in use after the scan: their types and first sectors.
        VolumesInUse inUse;
        bool deletedFileScan = true;
    } rows[] = {
        {"exfat-under-fat32.img", {"fat"}, {{fsFAT, 22528}}},
        {"exfat63-under-fat16.img", {"fat"}, {{fsFAT, 24576}}},
        {"ext2-under-fat32.img", {"fat"}, {{fsFAT, 4096}}},
        {"ext3-under-fat16.img", {"fat"}, {{fsFAT, 8192}}},
        {"under-exfat.img", {"exfat"}, {{fsExFAT, 16384}}},
        {"ntfs-under-fat32.img", {"fat"}, {{fsFAT, 14336}}},
        {"under-ntfs.img", {"ntfs"}, {{fsNTFS, 4096}}, false},
        {"under-ext2.img", {"ext2"}, {{fsEXT2, 16384}}, false},
        {"open-exfat.img", {"fat", "exfat"}, {{fsFAT, 2048}, {fsExFAT, 32768}}},
    };
    for (const auto& row : rows) {
        QV_REQUIRE_FS_FIXTURE(path, "lost-tables", row.image);
        QV_REQUIRE_TOOL("tsk_recover");
        const std::map<int64_t, OracleSet> oldList = ReadWrittenFiles(path + ".old");
        const std::map<int64_t, OracleSet> newList = ReadWrittenFiles(path + ".written");
        ASSERT_EQ(oldList.size(), 1u);
        ASSERT_EQ(newList.size(), 1u);
        const bool open = row.inUse.size() == 2;
        // The files (by name) of the volumes in use as The Sleuth Kit reads them now.
        std::map<int64_t, OracleSet> tsk;
        for (size_t k = 0; k < row.kinds.size(); ++k) {
            const int64_t sector = (open && k == 0 ? oldList : newList).begin()->first;
            ASSERT_TRUE(TskAllocatedFileSet(path, tsk[sector], {.fsType = row.kinds[k], .sectorOffset = sector}));
        }
        const std::map<std::string, OracleFile> now = ByName(tsk);
        const std::map<std::string, OracleFile> old = ByName(oldList);
        const std::map<std::string, OracleFile> written = ByName(newList);
        std::map<std::string, OracleFile> deleted;
        if (FsFileExists(path + ".deleted")) deleted = ByName(ReadWrittenFiles(path + ".deleted"));
        const std::string card = std::string(row.image).substr(0, std::string(row.image).rfind('.'));
        for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
            if (type == scanDeletedFiles && !row.deletedFileScan) continue;
            SCOPED_TRACE(testing::Message() << row.image << ", " << ScanTypeName(type));
            AnalyserScan scan(CardBytes(path, Table::sectorZeroed), fsFAT);
            // (A lost-file scan lists the FAT's deleted entries too: a recovery's option 0x2 is on from the start.)
            scan.types = LostFileScanTypes();
            scan.disk->scanPartitionTable();
            scan.run(type);
            EXPECT_EQ(InUseAfter(scan), row.inUse);
            const Listed listed = FilesListed(scan);
            // Each file of a volume in use once, not lost, as the tools read it now; named only where the other volume
            // in use gives one of its clusters to a file (in the open pair, a file of the old FAT whose bytes changed,
            // and every exFAT file).
            for (const auto* files : {&written, &old}) {
                if (files == &old && !open) continue;
                for (const auto& [name, f] : *files) {
                    SCOPED_TRACE(name);
                    std::vector<TVolumeItem*> items;
                    for (auto [it, end] = listed.equal_range(name); it != end; ++it)
                        if (!it->second->isDeleted()) items.push_back(it->second);
                    ASSERT_EQ(items.size(), 1u);
                    EXPECT_FALSE(items[0]->isLost());
                    ASSERT_EQ(now.count(name), 1u) << "The Sleuth Kit reads no such file";
                    const SavedItem saved = SaveAlone(items[0]);
                    EXPECT_EQ(Sha256Hex(saved.bytes), now.at(name).sha256);
                    if (files == &old && now.at(name).sha256 != f.sha256) {
                        ASSERT_EQ(saved.notWhole.size(), 1u) << "bytes changed, not named";
                        EXPECT_NE(saved.notWhole.front().find(kSharedWithVolumeInUse), std::string::npos)
                            << saved.notWhole.front();
                    } else if (files == &written && open) {
                        EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256);
                        ASSERT_EQ(saved.notWhole.size(), 1u) << "over a FAT file, not named";
                        EXPECT_NE(saved.notWhole.front().find(kSharedWithVolumeInUse), std::string::npos)
                            << saved.notWhole.front();
                    } else {
                        EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256);
                        EXPECT_TRUE(saved.notWhole.empty()) << saved.notWhole.front();
                    }
                }
            }
            // The deleted files of a volume in use: read whole; exact and unnamed, but one in clusters the other volume
            // in use gives to a file, which holds that file's bytes and is named.
            for (const auto& [name, f] : deleted) {
                if (type != scanDeletedFiles && !open) continue;
                SCOPED_TRACE(name);
                // Its short entry lost its first character.
                std::vector<TVolumeItem*> items;
                for (auto [it, end] = listed.equal_range("_" + name.substr(1)); it != end; ++it)
                    if (it->second->isDeleted()) items.push_back(it->second);
                ASSERT_EQ(items.size(), 1u);
                const SavedItem saved = SaveAlone(items[0]);
                EXPECT_EQ(static_cast<int64_t>(saved.bytes.size()), f.size);
                if (!open) {
                    EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256);
                    EXPECT_TRUE(saved.notWhole.empty()) << saved.notWhole.front();
                } else if (saved.notWhole.size() != 1) {
                    ADD_FAILURE() << "in the exFAT's file, named " << saved.notWhole.size() << " times";
                } else {
                    EXPECT_NE(saved.notWhole.front().find(kSharedWithVolumeInUse), std::string::npos)
                        << saved.notWhole.front();
                }
            }
            if (open) continue;
            // The older volume's files: lost, each listed once at most (a deleted-file scan finds no ext2/3 volume),
            // with their own bytes as far as they are read, a file cut short named; some of each.
            int cut = 0, whole = 0;
            for (const auto& [name, f] : old) {
                SCOPED_TRACE(name);
                const auto [from, to] = listed.equal_range(name);
                ASSERT_LE(std::distance(from, to), 1) << "listed twice";
                if (from == to) continue;
                TVolumeItem* item = from->second;
                EXPECT_TRUE(item->isLost() || item->isDeleted()) << "an old file listed as a live one";
                const SavedItem saved = SaveAlone(item);
                const std::string own = ReadFileText(FsFixturePath("lost-tables", "src/" + card + "/" + f.path));
                EXPECT_EQ(own.compare(0, saved.bytes.size(), saved.bytes), 0) << "bytes that are not its own";
                if (static_cast<int64_t>(saved.bytes.size()) < f.size) {
                    ++cut;
                    EXPECT_FALSE(saved.notWhole.empty()) << "cut and not named";
                } else {
                    ++whole;
                    EXPECT_TRUE(saved.notWhole.empty()) << saved.notWhole.front();
                }
            }
            if (type == scanLostFiles) {
                EXPECT_GT(cut, 0);
                EXPECT_GT(whole, 0);
            }
        }
    }
}

// A volume that a reader finds on the walk by its boot sector or superblock and mounts, lying where no other volume
// is (an image of 8 MiB with a file in it, behind 64 blocks of random bytes, scanned for lost files by that reader
// alone), joins the scan's volumes in use, as a volume found of its kind, from its first byte on.
TEST(LostTable, AVolumeAReaderFindsAndMountsJoinsTheVolumesInUse) {
    const struct {
        const char* tool;
        std::vector<std::string> make;
        // Writes the file into the image (the file and the image's paths follow).
        std::vector<std::string> write;
        TFileSystemType type;
    } rows[] = {
        {"mkfs.exfat", {"mkfs.exfat"}, {}, fsExFAT},
        {"mkntfs", {"mkntfs", "-F", "-q", "-f"}, {"ntfscp", "-q"}, fsNTFS},
        {"mke2fs", {"mke2fs", "-q", "-t", "ext2", "-F"}, {}, fsEXT2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool);
        QV_REQUIRE_TOOL(row.tool);
        TempDir dir;
        const std::string path = MadeImage(dir, "volume.img", 8 << 20, row.make);
        ASSERT_FALSE(path.empty()) << "the image could not be made";
        if (!row.write.empty()) {
            QV_REQUIRE_TOOL(row.write.front().c_str());
            WriteFileBytes(dir.file("a.bin"), std::vector<uint8_t>(5000, 'a'));
            std::vector<std::string> write = row.write;
            write.insert(write.end(), {path, dir.file("a.bin"), "a.bin"});
            ASSERT_EQ(RunProgram(write), 0);
        }
        constexpr int64_t kStart = 64 * 512;
        AnalyserScan scan(BehindRandomBlocks(ReadFileBytes(path), 64), row.type);
        scan.run(scanLostFiles);
        ASSERT_NE(scan.rec.presentVolumes, nullptr);
        int joined = 0;
        for (const TPresentVolumes::Present& p : scan.rec.presentVolumes->volumes()) {
            EXPECT_TRUE(p.found && p.type == row.type && p.start == kStart && p.volume->diskOffset == kStart)
                << "a volume in use at " << p.start << " of type " << p.type;
            ++joined;
        }
        EXPECT_EQ(joined, 1);
    }
}

// Cards of volumes of different kinds over the same bytes (scripts/lost-table-cross-kind.sh), scanned whole without
// their table, for lost files and (where every volume is FAT or exFAT) for deleted files. A volume leaves the volumes in
// use only where a structure of another lies in one of its files, never by the times of its entries: an old FAT16 whose
// clock ran ahead (2031) and a new exFAT whose boot region and FAT lie in its free clusters and whose heap begins
// where it ends (from sector 2048 with 2 KiB clusters, and from 8192 with 512-byte ones), or a new FAT16 whose data
// area begins there, and an old exFAT under a
// camera's FAT16 whose clock was reset (2000), in front of the exFAT's heap (from sector 63 and 2048), are both in use,
// every file of each live, exact and unnamed.
TEST(LostTable, NoClockDecidesWhichVolumeIsInUse) {
    const struct {
        const char* image;
        VolumesInUse inUse;
    } rows[] = {
        {"exfat-past-fat16.img", {{fsFAT, 2048}, {fsExFAT, 30720}}},
        {"exfat-past-fat16-8m.img", {{fsFAT, 8192}, {fsExFAT, 36864}}},
        {"fat16-past-fat16.img", {{fsFAT, 2048}, {fsFAT, 30720}}},
        {"camera-over-exfat.img", {{fsFAT, 63}, {fsExFAT, 2048}}},
        {"camera-over-exfat-8m.img", {{fsFAT, 2048}, {fsExFAT, 8192}}},
    };
    for (const auto& row : rows) {
        QV_REQUIRE_FS_FIXTURE(path, "lost-tables", row.image);
        std::map<std::string, OracleFile> files = ByName(ReadWrittenFiles(path + ".written"));
        const std::map<std::string, OracleFile> old = ByName(ReadWrittenFiles(path + ".old"));
        files.insert(old.begin(), old.end());
        for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
            SCOPED_TRACE(testing::Message() << row.image << ", " << ScanTypeName(type));
            AnalyserScan scan(CardBytes(path, Table::sectorZeroed), fsFAT);
            scan.types = LostFileScanTypes();
            scan.disk->scanPartitionTable();
            scan.run(type);
            EXPECT_EQ(InUseAfter(scan), row.inUse);
            const Listed listed = FilesListed(scan);
            for (const auto& [name, f] : files) {
                SCOPED_TRACE(f.path);
                std::vector<TVolumeItem*> items;
                for (auto [it, end] = listed.equal_range(name); it != end; ++it)
                    if (!it->second->isDeleted()) items.push_back(it->second);
                if (items.size() != 1) {
                    ADD_FAILURE() << "listed " << items.size() << " times";
                    continue;
                }
                EXPECT_FALSE(items[0]->isLost()) << items[0]->getOSPath();
                const SavedItem saved = SaveAlone(items[0]);
                EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256);
                EXPECT_TRUE(saved.notWhole.empty()) << saved.notWhole.front();
            }
        }
    }
}

namespace {

// A card of volumes over the same bytes, scanned whole for lost files, without its table or with it: the volumes in
// use after the scan (type, first sector), and the files (of IMAGE.old and IMAGE.written) a save names.
struct KindsRow {
    const char* image;
    VolumesInUse inUse;
    std::set<std::string> named;
    // Where every volume is FAT or exFAT: scanned for deleted files too.
    bool deletedFileScan = false;
    // The first sector of a volume rebuilt from its structures (its boot sector lost): its files are listed lost,
    // whether it is in use or not.
    int64_t rebuiltAt = -1;
    Table table = Table::sectorZeroed;
};

// Every file written is listed once, not lost where its volume is in use, lost where it is not. A file the row names is
// named once when saved (a file of a volume not in use holding its own bytes as far as it is read, one of the newest
// volume in use its own bytes whole); any other is saved with its own bytes, whole, without a word.
// The names PREFIX + FIRST .. LAST (of DIGITS digits at least) + SUFFIX.
std::set<std::string> Names(const std::string& prefix, int first, int last, const std::string& suffix, int digits = 2) {
    std::set<std::string> names;
    for (int n = first; n <= last; ++n) {
        const std::string number = std::to_string(n);
        const size_t zeros = std::max<size_t>(digits, number.size()) - number.size();
        names.insert(prefix + std::string(zeros, '0') + number + suffix);
    }
    return names;
}

void ExpectVolumesInUseAndNamedFiles(const KindsRow& row) {
    QV_REQUIRE_FS_FIXTURE(path, "lost-tables", row.image);
    std::map<int64_t, OracleSet> lists = ReadWrittenFiles(path + ".written");
    std::set<std::string> newest;
    for (const auto& [sector, files] : lists)
        for (const OracleFile& f : files) newest.insert(f.path);
    for (auto& [sector, files] : ReadWrittenFiles(path + ".old")) lists[sector].insert(files.begin(), files.end());
    const std::string card = std::string(row.image).substr(0, std::string(row.image).rfind('.'));
    for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
        if (type == scanDeletedFiles && !row.deletedFileScan) continue;
        SCOPED_TRACE(testing::Message() << row.image << ", " << TableName(row.table) << ", " << ScanTypeName(type));
        AnalyserScan scan(CardBytes(path, row.table), fsFAT);
        scan.types = LostFileScanTypes();
        scan.disk->scanPartitionTable();
        scan.run(type);
        const VolumesInUse inUse = InUseAfter(scan);
        EXPECT_EQ(inUse, row.inUse);
        std::set<int64_t> sectorsInUse;
        for (const auto& [type, sector] : inUse) sectorsInUse.insert(sector);
        const Listed listed = FilesListed(scan);
        std::set<std::string> named;
        for (const auto& [sector, files] : lists) {
            for (const OracleFile& f : files) {
                SCOPED_TRACE(f.path);
                const std::string name = f.path.substr(f.path.rfind('/') + 1);
                std::vector<TVolumeItem*> items;
                for (auto [it, end] = listed.equal_range(name); it != end; ++it)
                    if (!it->second->isDeleted()) items.push_back(it->second);
                if (items.size() != 1) {
                    ADD_FAILURE() << "listed " << items.size() << " times";
                    continue;
                }
                const bool volumeInUse = sectorsInUse.count(sector) != 0;
                EXPECT_EQ(items[0]->isLost(), !volumeInUse || sector == row.rebuiltAt) << items[0]->getOSPath();
                const SavedItem saved = SaveAlone(items[0]);
                if (!saved.notWhole.empty()) named.insert(name);
                if (row.named.count(name) == 0) {
                    EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256) << "bytes not its own, named nowhere";
                    EXPECT_TRUE(saved.notWhole.empty()) << saved.notWhole.front();
                    continue;
                }
                EXPECT_EQ(saved.notWhole.size(), 1u);
                // The newest volume's files hold their bytes, named or not.
                if (volumeInUse && newest.count(f.path) != 0) {
                    EXPECT_EQ(Sha256Hex(saved.bytes), f.sha256);
                }
                if (!volumeInUse) {
                    const std::string own = ReadFileText(FsFixturePath("lost-tables", "src/" + card + "/" + f.path));
                    EXPECT_EQ(own.compare(0, saved.bytes.size(), saved.bytes), 0) << "bytes that are not its own";
                }
            }
        }
        EXPECT_EQ(named, row.named);
    }
}

}  // namespace

// Cards through three generations of volumes of different kinds, each with a structure in a file of the one before
// (the oldest and the newest apart): a volume shown older by another still counts against the volumes under it, so
// the newest alone is in use, found first (an ext2 of 4 KiB blocks, over a FAT32, over an exFAT) or last (an exFAT,
// over a FAT32, over an ext2). The files of the two older volumes are lost and read up to the bytes the volumes newer
// than theirs use: those cut are named; the newest volume's files are exact and unnamed. With the table read, which
// lists the newest volume's partition alone, the same: the two older volumes lie over it and are not in use, and the
// FAT32, whose boot sector lies in a file of the oldest, still counts against it, whatever walk found either.
TEST(LostTable, AVolumeShownOlderStillCountsAgainstTheVolumesUnderIt) {
    // The last FAT32 picture lies under the newest volume's structures, the oldest volume's files from the one that
    // holds the FAT32's boot sector on under the FAT32.
    std::set<std::string> ext2First = Names("C_", 5, 12, ".BIN"), exfatLast = Names("C_", 3, 12, ".BIN");
    ext2First.insert("B_08.JPG");
    exfatLast.insert("B_08.JPG");
    const KindsRow rows[] = {
        {"generations-ext2-fat32-exfat.img", {{fsEXT2, 26624}}, ext2First},
        {"generations-exfat-fat32-ext2.img", {{fsExFAT, 26624}}, exfatLast},
        {"generations-ext2-fat32-exfat.img", {{fsEXT2, 26624}}, ext2First, false, -1, Table::asMade},
        {"generations-exfat-fat32-ext2.img", {{fsExFAT, 26624}}, exfatLast, false, -1, Table::asMade},
    };
    for (const KindsRow& row : rows) ExpectVolumesInUseAndNamedFiles(row);
}

// Cards through three generations of FAT volumes (scripts/make-lost-table-fixtures.sh, fat_generations), each with a
// structure in a file of the one before it, the newest and the oldest leaving each other open, whose order on the card
// is not their age's: the newest (A) at the first start (FAT32 of 512-byte clusters at sector 63, over a FAT32 at
// 2048, over a FAT16 of 1 KiB clusters at 12288), at the middle one (FAT16 of 1 KiB clusters at 2048, over a FAT32 at
// 63, over a FAT16 of 2 KiB clusters at 12288) or at the last one (FAT12 of 4 KiB clusters at 4079, over a FAT32 at
// 63, over a FAT16 of 1 KiB clusters at 2048), the middle volume (B) always found in front of the oldest (C). B, shown
// older by A, still counts against C: A alone is in use, scanned for lost and for deleted files. C's files read up to
// the bytes B uses, though B is not in use, and B's up to those A uses: C_05 (a folder of B lies in it) and those
// behind it that B's pictures lie over, and the picture of B that A lies over, are named; the files in front of them
// and A's are exact and unnamed. With the table read, which lists A's partition alone, the same, whatever walk found
// B and C: where A lies at the middle start, B's boot sector lies in front of A's partition and C's inside it. (A
// deleted-file scan walks a partition in its volume's clusters, as the scan of that partition does: there, B's folder
// in C_05, which begins inside one of A's clusters, is not found, and without it nothing shows C older than B.)
TEST(LostTable, AFatVolumeShownOlderStillCountsAgainstTheFatVolumesUnderIt) {
    std::set<std::string> cutOldest = Names("C_", 5, 12, ".BIN");
    std::set<std::string> first = cutOldest, middle = cutOldest, last = cutOldest;
    first.insert("B_08.JPG");
    middle.insert("B_01.JPG");
    last.insert("B_08.JPG");
    const KindsRow rows[] = {
        {"fat-generations-first.img", {{fsFAT, 63}}, first, true},
        {"fat-generations-middle.img", {{fsFAT, 2048}}, middle, true},
        {"fat-generations-last.img", {{fsFAT, 4079}}, last, true},
        {"fat-generations-first.img", {{fsFAT, 63}}, first, true, -1, Table::asMade},
        {"fat-generations-middle.img", {{fsFAT, 2048}}, middle, false, -1, Table::asMade},
        {"fat-generations-last.img", {{fsFAT, 4079}}, last, true, -1, Table::asMade},
    };
    for (const KindsRow& row : rows) ExpectVolumesInUseAndNamedFiles(row);
}

// The FAT analyser's judgement of the three volumes of fat-generations-first (A, a FAT32 at sector 63, newer than B, a
// FAT32 at 2048, newer than C, a FAT16 at 12288; A and C leave each other open), mounted from their boot sectors and
// handed to it in every order, with the folders each volume's tree names found where its layout puts them, as a scan
// finds them: in every order B is shown older by A, and C by B, nothing else.
TEST(LostTable, TheFatJudgementOfFatVolumesIsTheSameInEveryOrder) {
    QV_REQUIRE_FS_FIXTURE(path, "lost-tables", "fat-generations-first.img");
    ScopedEngineKinds kinds;
    ManualDispatcher dispatcher;
    TMemoryDisk disk(CardBytes(path, Table::sectorZeroed));
    disk.open(false);
    TRecovery rec;
    rec.setDisk(&disk);
    rec.scanType = scanLostFiles;
    TFATAnalyser analyser(&rec);
    analyser.scanBegin();
    TScanParams params(0);
    const int64_t starts[] = {63, 2048, 12288};
    std::vector<std::unique_ptr<TFATVolume>> volumes;
    for (const int64_t start : starts) {
        auto& v = volumes.emplace_back(std::make_unique<TFATVolume>(&disk, &params));
        v->setDiskOffset(start * 512);
        ASSERT_TRUE(v->mount(false)) << start;
        // Its folders, found where its layout puts them.
        TFATVolume tree(&disk, &params);
        tree.setDiskOffset(start * 512);
        ASSERT_TRUE(tree.mount(true)) << start;
        std::vector<TVolumeItem*> pending{tree.rootItem};
        while (!pending.empty()) {
            TVolumeItem* folder = pending.back();
            pending.pop_back();
            if (folder->getChildCount(true) == 0) folder->addChildren(0);
            for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
                auto* item = dynamic_cast<TFATVolumeItem*>(folder->getChild(static_cast<uint32_t>(i), true));
                if (item == nullptr || item->isDeleted() || !item->isContainer() || item->dataCluster < 2) continue;
                const int64_t at = tree.diskOffset + tree.clusterOffset(item->dataCluster);
                const auto cluster = static_cast<uint32_t>(item->dataCluster);
                analyser.dirList.push_back(std::make_unique<TFATDir>(cluster, 0, at / 512));
                pending.push_back(item);
            }
        }
    }
    // By start: the volumes shown newer than each.
    const std::map<int64_t, std::set<int64_t>> expected = {{63, {}}, {2048, {63}}, {12288, {2048}}};
    std::vector<size_t> order = {0, 1, 2};
    do {
        std::vector<TFATVolume*> given;
        std::string names;
        for (const size_t i : order) {
            given.push_back(volumes[i].get());
            names += std::to_string(starts[i]) + " ";
        }
        SCOPED_TRACE("given " + names);
        const std::vector<std::vector<size_t>> newer = analyser.newerVolumes(given);
        ASSERT_EQ(newer.size(), given.size());
        std::map<int64_t, std::set<int64_t>> verdicts;
        for (size_t i = 0; i < given.size(); ++i) {
            std::set<int64_t>& shown = verdicts[given[i]->diskOffset / 512];
            for (const size_t n : newer[i]) shown.insert(given[n]->diskOffset / 512);
        }
        EXPECT_EQ(verdicts, expected);
    } while (std::next_permutation(order.begin(), order.end()));
    analyser.dirList.clear();
    rec.setDisk(nullptr);
}

// Cards of two volumes of different kinds that no structure of either shows older than the other, scanned whole for
// lost files: both are in use, and a file of either whose blocks an entry of the other gives to a file is named when
// saved, whatever the kinds; a file over the other's folders alone is not. An old ext2 of 1 KiB blocks from sector
// 8192 under a new NTFS from 2048, whose files and system files ($Secure, $UpCase, $LogFile) lie over old files (the
// old files there hold the NTFS's bytes); an old NTFS whose boot sector is lost, rebuilt from its $MFT, under a new
// exFAT whose files lie over its first files: where the exFAT's root directory lies in one of them (from sector
// 41984) the exFAT alone is in use and the NTFS's files there are read up to its clusters, named; where the exFAT's
// structures lie in the NTFS's $LogFile (from 41472) both are in use. A new FAT32 from sector 2560 whose file lies over
// an old exFAT's empty folder alone: both in use, nothing named.
TEST(LostTable, AFileWhoseBlocksAnotherVolumesEntriesGiveToAFileIsNamedWhateverTheKinds) {
    // The old files the new volume's system files and files lie over; the new files over old files whose blocks the
    // old entries still give (where the NTFS wrote over an ext2 file's pointer blocks, its entry gives what lies behind
    // them no more: that file reads up to there, named, and the new files there are exact and unnamed).
    const std::set<std::string> ntfsFirstFiles = {"O_1.BIN", "O_3.BIN", "O_5.BIN", "O_6.BIN", "O_8.BIN"};
    std::set<std::string> openExfat = Names("N_", 1, 5, ".BIN", 1);
    openExfat.insert(ntfsFirstFiles.begin(), ntfsFirstFiles.end());
    const KindsRow rows[] = {
        {"ext2-under-ntfs.img",
         {{fsNTFS, 2048}, {fsEXT2, 8192}},
         {"O_01.BIN", "O_07.BIN", "O_08.BIN", "O_14.BIN", "N_2.BIN"}},
        {"ntfs-rebuilt-under-exfat.img", {{fsExFAT, 41984}}, ntfsFirstFiles, false, 2048},
        {"ntfs-rebuilt-open-exfat.img", {{fsNTFS, 2048}, {fsExFAT, 41472}}, openExfat, false, 2048},
        {"fat32-over-exfat-folder.img", {{fsFAT, 2560}, {fsExFAT, 2048}}, {}, true},
    };
    for (const KindsRow& row : rows) ExpectVolumesInUseAndNamedFiles(row);
}
