// FAT cards whose first boot sector (or its FAT32 backup) has fields changed (scripts/make-boot-copy-fixtures.sh:
// one FAT32 of 100,000 sectors with 12 files in its root and 10 in DCIM/100CARD, of clusters of 512 bytes to 64 KiB,
// at sector 63, 2048 and 8192; a FAT16 and a FAT12 of the same files). A FAT32 keeps a copy of its first boot sector
// at sector 6: the card with the good sector copied over the changed one is the card as made, which fsck.fat finds
// clean and fls (where it reads the volume) lists as written, so the volume expected of every row is the one written:
// each file listed once, live, with its bytes. Each row is read as the program reads it: the partition's volume
// mounted, the volume a lost-volume scan finds opened, and the deleted-file and lost-file scans of the whole card,
// with its partition table and with sector 0 zeroed. A FAT12 or FAT16 has no backup: its rows hold what a reading
// of the card lists exactly, and no file read with other bytes is left unnamed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery_mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/byte_order.h"
#include "fs/fat/fat_volume.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

// The FAT32 cards: the volume's first sector and its cluster size.
const std::vector<std::pair<int64_t, int32_t>> kFat32Cards = {
    {2048, 512}, {63, 1024}, {8192, 2048}, {63, 4096}, {2048, 8192}, {8192, 16384}, {63, 32768}, {2048, 65536}};

std::string CardName(int64_t start, int32_t cluster) {
    return "backup32-" + std::to_string(start) + "-" + std::to_string(cluster) + ".img";
}

// A change of one field of a boot sector: the bytes at offset (width 1, 2 or 4) set from their value as made.
struct Change {
    const char* field;
    size_t at;
    int width;
    std::function<uint32_t(uint32_t)> value;
};

Change Set(const char* field, size_t at, int width, uint32_t value) {
    return {field, at, width, [value](uint32_t) { return value; }};
}
Change Add(const char* field, size_t at, int width, int32_t delta) {
    return {field, at, width, [delta](uint32_t v) { return static_cast<uint32_t>(static_cast<int64_t>(v) + delta); }};
}

uint32_t GetField(const std::vector<uint8_t>& bytes, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t{bytes.at(at + static_cast<size_t>(i))} << (8 * i);
    return v;
}
void PutField(std::vector<uint8_t>& bytes, size_t at, int width, uint32_t v) {
    for (int i = 0; i < width; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// The fields of the first boot sector, each changed as a damaged sector may hold it.
std::vector<Change> FieldChanges() {
    return {
        Set("jump", 0x00, 1, 0x00),
        Set("OEM name", 0x03, 4, 0x2E2E2E2E),
        Set("bytes per sector 0", 0x0B, 2, 0),
        Set("bytes per sector 1024", 0x0B, 2, 1024),
        Set("sectors per cluster 0", 0x0D, 1, 0),
        Set("sectors per cluster 3", 0x0D, 1, 3),
        {"cluster size doubled (halved at 128)", 0x0D, 1, [](uint32_t v) { return v == 128 ? 64 : v * 2; }},
        Add("reserved sectors - 1", 0x0E, 2, -1),
        Set("reserved sectors 0", 0x0E, 2, 0),
        Set("FAT count 1", 0x10, 1, 1),
        Set("FAT count 0", 0x10, 1, 0),
        Set("FAT count 3", 0x10, 1, 3),
        Set("root entries 512", 0x11, 2, 512),
        Set("total sectors (16 bits) 40000", 0x13, 2, 40000),
        Set("media 0", 0x15, 1, 0x00),
        Set("media F0", 0x15, 1, 0xF0),
        Set("FAT size (16 bits) 200", 0x16, 2, 200),
        Set("sectors per track 0", 0x18, 2, 0),
        Set("heads 0", 0x1A, 2, 0),
        Set("hidden sectors 0", 0x1C, 4, 0),
        Add("total sectors - 8", 0x20, 4, -8),
        Add("total sectors + 8", 0x20, 4, 8),
        Set("total sectors 0", 0x20, 4, 0),
        {"total sectors doubled", 0x20, 4, [](uint32_t v) { return v * 2; }},
        Add("FAT size + 8", 0x24, 4, 8),
        Add("FAT size - 8", 0x24, 4, -8),
        Set("FAT size 1", 0x24, 4, 1),
        Set("FAT size 0", 0x24, 4, 0),
        Set("extended flags", 0x28, 2, 0x0081),
        Set("version", 0x2A, 2, 0x0101),
        Set("root cluster 7", 0x2C, 4, 7),
        Set("root cluster 3", 0x2C, 4, 3),
        Set("root cluster 0", 0x2C, 4, 0),
        Set("root cluster past the last", 0x2C, 4, 0x0FFFFFF0),
        Set("FSInfo sector 0", 0x30, 2, 0),
        Set("backup sector 0", 0x32, 2, 0),
        Set("backup sector 7", 0x32, 2, 7),
        Set("reserved bytes", 0x34, 4, 0xFFFFFFFF),
        Set("drive number", 0x40, 1, 0x00),
        Set("boot signature", 0x42, 1, 0x00),
        Set("serial number", 0x43, 4, 0x12345678),
        Set("label", 0x47, 4, 0x58585858),
        Set("file system type", 0x52, 4, 0x58585858),
        Set("signature", 0x1FE, 2, 0),
    };
}

const Change& Named(const std::vector<Change>& changes, const std::string& field) {
    for (const Change& c : changes)
        if (field == c.field) return c;
    throw std::runtime_error("no change " + field);
}

// The ways the program reads a card.
enum class Road { mount, lostVolumeScan, deletedWithTable, lostWithTable, deletedWithoutTable, lostWithoutTable };
const Road kRoads[] = {Road::mount, Road::lostVolumeScan, Road::deletedWithTable, Road::lostWithTable,
                       Road::deletedWithoutTable, Road::lostWithoutTable};

const char* RoadName(Road r) {
    switch (r) {
        case Road::mount: return "partition mounted";
        case Road::lostVolumeScan: return "lost-volume scan's volume opened";
        case Road::deletedWithTable: return "deleted-file scan with the table";
        case Road::lostWithTable: return "lost-file scan with the table";
        case Road::deletedWithoutTable: return "deleted-file scan, sector 0 zeroed";
        case Road::lostWithoutTable: return "lost-file scan, sector 0 zeroed";
    }
    return "";
}

// What one road read of the written files: those listed once, live, with their bytes; and the files listed under a
// written name whose bytes differ and that a save does not name.
struct Reading {
    int exact = 0;
    std::vector<std::string> unnamedWrong;
    std::vector<std::string> notExact;
    // The volume offset of the boot sector the FAT volume mounted on the partition was read with.
    std::vector<int64_t> readWith;
};

// The files below a volume's root item, live, checked against the written ones.
void CheckFiles(const std::multimap<std::string, TVolumeItem*>& listed, const OracleSet& written, Reading& out) {
    for (const OracleFile& f : written) {
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        std::vector<TVolumeItem*> live;
        for (auto [it, end] = listed.equal_range(name); it != end; ++it) {
            TVolumeItem* item = it->second;
            if (item->isDeleted()) continue;
            const std::string read = ReadItemPrefix(item);
            const bool same = static_cast<int64_t>(read.size()) == f.size && Sha256Hex(read) == f.sha256;
            if (!same && SaveAlone(item).notWhole.empty()) out.unnamedWrong.push_back(item->getOSPath());
            if (same && !item->isLost()) live.push_back(item);
        }
        if (live.size() == 1)
            ++out.exact;
        else
            out.notExact.push_back(f.path + " listed live and exact " + std::to_string(live.size()) + " times");
    }
}

// The volume the mounter mounts on the partition (the card's table partition, or a lost one) at first sector start.
void ReadMounted(TDisk& disk, int64_t start, const OracleSet& written, Reading& out) {
    TPartition* partition = nullptr;
    for (int32_t i = 0; i < disk.getPartitionCount(); ++i)
        if (auto* p = dynamic_cast<TPartition*>(disk.getPartition(i)); p != nullptr && p->getFirstBlock() == start)
            partition = p;
    if (partition == nullptr) {
        out.notExact.push_back("no partition at " + std::to_string(start));
        return;
    }
    TScanParams params(0);
    TRecoveryMounter mounter(&params);
    TFileSystemType type = fsNone;
    TVolume* mounted = nullptr;
    if (!mounter.automount(partition, true, type, mounted)) {
        out.notExact.push_back("the partition does not mount");
        return;
    }
    std::unique_ptr<TVolume> volume(mounted);
    if (const auto* fat = dynamic_cast<const TFATVolume*>(volume.get())) out.readWith.push_back(fat->bootSectorOfs);
    std::multimap<std::string, TVolumeItem*> listed = FilesByName({volume->rootItem});
    CheckFiles(listed, written, out);
}

// Reads the card's bytes on the road. The bytes go into the road's disk, not copied (a card is 50 MB), and come back
// as they were (sector 0 zeroed for the road and put back).
Reading ReadCard(std::vector<uint8_t>& bytes, int64_t start, const OracleSet& written, Road road) {
    Reading out;
    const bool table = road == Road::mount || road == Road::deletedWithTable || road == Road::lostWithTable;
    std::array<uint8_t, 512> sector0{};
    std::copy_n(bytes.begin(), sector0.size(), sector0.begin());
    if (!table) std::fill_n(bytes.begin(), sector0.size(), 0);
    if (road == Road::mount) {
        ScopedEngineKinds kinds;
        TMemoryDisk disk(std::move(bytes));
        disk.scanPartitionTable();
        ReadMounted(disk, start, written, out);
        bytes = std::move(disk.bytes());
    } else {
        AnalyserScan scan(std::move(bytes), fsFAT);
        if (road == Road::lostVolumeScan) {
            scan.run(scanLostVolumes);
            ReadMounted(*scan.disk, start, written, out);
        } else {
            scan.types = LostFileScanTypes();
            if (table) scan.disk->scanPartitionTable();
            scan.run(road == Road::deletedWithTable || road == Road::deletedWithoutTable ? scanDeletedFiles
                                                                                         : scanLostFiles);
            CheckFiles(FilesListed(scan), written, out);
        }
        bytes = std::move(scan.disk->bytes());
    }
    std::copy(sector0.begin(), sector0.end(), bytes.begin());
    return out;
}

struct Card {
    std::string path;
    std::vector<uint8_t> bytes;
    int64_t start = 0;
    OracleSet written;
};

bool LoadCard(const std::string& name, Card& card) {
    card.path = FsFixturePath("boot-copies", name);
    if (!FsFileExists(card.path)) return false;
    card.bytes = ReadFileBytes(card.path);
    const std::map<int64_t, OracleSet> written = ReadWrittenFiles(card.path + ".written");
    if (written.size() != 1) return false;
    card.start = written.begin()->first;
    card.written = written.begin()->second;
    return card.written.size() == 22;
}

// The card's bytes with the changes made to the boot sector at sector (of the volume) 0 or 6 while it lives; that
// sector as it was when it goes.
class ChangedSector {
public:
    ChangedSector(Card& card, int64_t sector, const std::vector<const Change*>& changes)
        : bytes_(card.bytes), boot_(static_cast<size_t>((card.start + sector) * 512)) {
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(boot_), was_.size(), was_.begin());
        for (const Change* c : changes)
            PutField(bytes_, boot_ + c->at, c->width, c->value(GetField(bytes_, boot_ + c->at, c->width)));
    }
    ~ChangedSector() { std::copy(was_.begin(), was_.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(boot_)); }
    ChangedSector(const ChangedSector&) = delete;
    ChangedSector& operator=(const ChangedSector&) = delete;

private:
    std::vector<uint8_t>& bytes_;
    size_t boot_;
    std::array<uint8_t, 512> was_{};
};

// A row: changes to the first boot sector (sector 0) or to the backup (sector 6), read on the roads.
struct Row {
    std::vector<std::string> fields;
    int64_t sector = 0;
};

void ExpectRowReadAsWritten(Card& card, const Row& row, const std::vector<Road>& roads) {
    const std::vector<Change> changes = FieldChanges();
    std::vector<const Change*> made;
    std::string what = row.sector == 0 ? "first boot sector:" : "backup boot sector:";
    for (const std::string& f : row.fields) {
        made.push_back(&Named(changes, f));
        what += " " + f + ";";
    }
    const ChangedSector changed(card, row.sector, made);
    for (const Road road : roads) {
        SCOPED_TRACE(testing::Message() << card.path.substr(card.path.rfind('/') + 1) << ", " << what << " "
                                        << RoadName(road));
        const Reading r = ReadCard(card.bytes, card.start, card.written, road);
        EXPECT_EQ(r.exact, 22) << testing::PrintToString(r.notExact);
        EXPECT_TRUE(r.unnamedWrong.empty()) << testing::PrintToString(r.unnamedWrong);
    }
}

std::vector<Row> FirstSectorRows() {
    std::vector<Row> rows;
    for (const Change& c : FieldChanges()) rows.push_back({{c.field}, 0});
    // A few pairs.
    rows.push_back({{"FAT size 0", "backup sector 0"}, 0});
    rows.push_back({{"reserved sectors 0", "FAT count 1"}, 0});
    rows.push_back({{"bytes per sector 0", "root cluster 7"}, 0});
    rows.push_back({{"signature", "total sectors 0"}, 0});
    rows.push_back({{"cluster size doubled (halved at 128)", "FAT size + 8"}, 0});
    rows.push_back({{"media 0", "backup sector 7"}, 0});
    return rows;
}

std::vector<Row> BackupSectorRows() {
    std::vector<Row> rows;
    for (const char* f : {"bytes per sector 0", "cluster size doubled (halved at 128)", "reserved sectors - 1",
                          "FAT count 1", "total sectors 0", "FAT size 0", "FAT size + 8", "root cluster 7",
                          "backup sector 0", "signature"})
        rows.push_back({{f}, 6});
    return rows;
}

// The rows on the cards in turn (row i on card i mod the count), read on the roads.
void ExpectRowsReadAsWritten(const std::vector<Row>& rows, const std::vector<Road>& roads) {
    std::vector<Card> cards(kFat32Cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        const std::string name = CardName(kFat32Cards[i].first, kFat32Cards[i].second);
        QV_REQUIRE_FS_FIXTURE(path, "boot-copies", name);
        ASSERT_TRUE(LoadCard(name, cards[i])) << name;
    }
    for (size_t i = 0; i < rows.size(); ++i) ExpectRowReadAsWritten(cards[i % cards.size()], rows[i], roads);
}

}  // namespace

// The six changes a reviewer met on the card of 512-byte clusters at sector 2048, on every road.
TEST(Fat32BackupBootSector, TheFirstBootSectorsDamagedFatOrRootIsReadThroughItsBackupOnEveryRoad) {
    QV_REQUIRE_FS_FIXTURE(path, "boot-copies", CardName(2048, 512));
    Card card;
    ASSERT_TRUE(LoadCard(CardName(2048, 512), card));
    for (const char* f : {"FAT size + 8", "FAT size - 8", "FAT size 1", "FAT size 0", "FAT count 1", "root cluster 7",
                          "cluster size doubled (halved at 128)"})
        ExpectRowReadAsWritten(card, {{f}, 0}, std::vector<Road>(std::begin(kRoads), std::end(kRoads)));
}

// Every field of the first boot sector, and a few pairs, on the cards of every cluster size and start: the partition
// mounted and the lost-volume scan's volume opened.
TEST(Fat32BackupBootSector, EachFieldOfTheFirstBootSectorChangedMountsAsWritten) {
    ExpectRowsReadAsWritten(FirstSectorRows(), {Road::mount, Road::lostVolumeScan});
}

// The same rows scanned whole for deleted files with the table, and for lost files with sector 0 zeroed.
TEST(Fat32BackupBootSector, EachFieldOfTheFirstBootSectorChangedScansAsWritten) {
    ExpectRowsReadAsWritten(FirstSectorRows(), {Road::deletedWithTable, Road::lostWithoutTable});
}

// The backup changed with the first boot sector intact: the first one is read, on every road.
TEST(Fat32BackupBootSector, ABackupBootSectorChangedLeavesTheFirstOneRead) {
    ExpectRowsReadAsWritten(BackupSectorRows(), std::vector<Road>(std::begin(kRoads), std::end(kRoads)));
}

// Which boot sector a card is read with where the backup passes every check of its layout but one, and one the first
// boot sector fails: the backup does not stand in. The first boot sector's total count of sectors doubled gives more
// clusters than its FAT holds (the files are read right all the same); "the backup's second FAT" rows change the card's
// second FAT (a byte in the middle of it, or the media entry it begins with), which the backup names as the first does;
// the backup's own count doubled or halved gives a count of clusters its FAT's size does not fit while its FATs and
// root pass. Where the backup passes every check it stands in on every road, also in the scans that meet it with
// sector 0 zeroed (they read the volume in front of it as its mount does: on the card of 64 KiB clusters with the
// first one's reserved count one less, the backup read alone, unchecked, beside that mount's reading, lists no file).
TEST(Fat32BackupBootSector, TheBackupStandsInOnlyWhereItPassesEveryCheck) {
    enum class Fat2 { asMade, middleByteChanged, mediaEntryZeroed };
    struct DecisionRow {
        const char* what;
        int32_t cluster;  // the card's cluster size (its volume at sector 2048)
        std::vector<std::string> first, backup;
        Fat2 fat2;
        int64_t readWith;  // the sector (of the volume) the volume is read with
    };
    const std::vector<DecisionRow> rows = {
        {"the first's count of clusters past its FAT", 512, {"total sectors doubled"}, {}, Fat2::asMade, 6},
        {"the first's root cluster 7", 512, {"root cluster 7"}, {}, Fat2::asMade, 6},
        {"the first's reserved count one less", 65536, {"reserved sectors - 1"}, {}, Fat2::asMade, 6},
        {"the backup's second FAT differs from its first", 512, {"total sectors doubled"}, {}, Fat2::middleByteChanged,
         0},
        {"the backup's second FAT does not begin with the media entry", 512, {"total sectors doubled"}, {},
         Fat2::mediaEntryZeroed, 0},
        {"the backup's FAT too small for its count of clusters", 512, {"root cluster 7"}, {"total sectors doubled"},
         Fat2::asMade, 0},
        {"the backup's FAT too large for its count of clusters", 512, {"root cluster 7"}, {"total sectors halved"},
         Fat2::asMade, 0},
    };
    std::vector<Change> changes = FieldChanges();
    changes.push_back({"total sectors halved", 0x20, 4, [](uint32_t v) { return v / 2; }});
    std::map<int32_t, Card> cards;
    for (const DecisionRow& row : rows) {
        if (cards.count(row.cluster) != 0) continue;
        QV_REQUIRE_FS_FIXTURE(path, "boot-copies", CardName(2048, row.cluster));
        ASSERT_TRUE(LoadCard(CardName(2048, row.cluster), cards[row.cluster]));
    }
    for (const DecisionRow& row : rows) {
        Card& card = cards.at(row.cluster);
        std::vector<const Change*> first, backup;
        for (const std::string& f : row.first) first.push_back(&Named(changes, f));
        for (const std::string& f : row.backup) backup.push_back(&Named(changes, f));
        const ChangedSector changedFirst(card, 0, first);
        const ChangedSector changedBackup(card, 6, backup);
        // The second FAT begins the reserved sectors and one FAT's size in (the first boot sector as made).
        const size_t boot = static_cast<size_t>(card.start * 512);
        const size_t fatBytes = size_t{GetField(card.bytes, boot + 0x24, 4)} * 512;
        const size_t fat2 = boot + size_t{GetField(card.bytes, boot + 0x0E, 2)} * 512 + fatBytes;
        std::array<uint8_t, 4> fat2Begins{};
        std::copy_n(card.bytes.begin() + static_cast<std::ptrdiff_t>(fat2), fat2Begins.size(), fat2Begins.begin());
        const uint8_t fat2Middle = card.bytes.at(fat2 + fatBytes / 2);
        if (row.fat2 == Fat2::middleByteChanged) card.bytes.at(fat2 + fatBytes / 2) ^= 0x5A;
        if (row.fat2 == Fat2::mediaEntryZeroed) std::fill_n(card.bytes.begin() + static_cast<std::ptrdiff_t>(fat2), 4, 0);
        for (const Road road : {Road::mount, Road::lostVolumeScan, Road::deletedWithTable, Road::lostWithoutTable}) {
            SCOPED_TRACE(testing::Message() << CardName(2048, row.cluster) << ", " << row.what << ", " << RoadName(road));
            const Reading r = ReadCard(card.bytes, card.start, card.written, road);
            if (road == Road::mount || road == Road::lostVolumeScan) {
                ASSERT_EQ(r.readWith.size(), 1u);
                EXPECT_EQ(r.readWith[0], row.readWith * 512);
            }
            if (row.readWith == 6) {
                EXPECT_EQ(r.exact, 22) << testing::PrintToString(r.notExact);
                EXPECT_TRUE(r.unnamedWrong.empty()) << testing::PrintToString(r.unnamedWrong);
            }
        }
        std::copy(fat2Begins.begin(), fat2Begins.end(), card.bytes.begin() + static_cast<std::ptrdiff_t>(fat2));
        card.bytes.at(fat2 + fatBytes / 2) = fat2Middle;
    }
}

// Seeded changes of random fields of one of the two sectors to random values (one to three fields; the other sector
// intact): every seed reads as written on the partition's mount and the lost-file scan without the table.
TEST(Fat32BackupBootSector, RandomFieldsOfOneBootSectorChangedReadAsWritten) {
    std::vector<Card> cards(kFat32Cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        const std::string name = CardName(kFat32Cards[i].first, kFat32Cards[i].second);
        QV_REQUIRE_FS_FIXTURE(path, "boot-copies", name);
        ASSERT_TRUE(LoadCard(name, cards[i])) << name;
    }
    // The fields a mount reads, and a few it does not.
    const struct {
        size_t at;
        int width;
    } fields[] = {{0x0B, 2}, {0x0D, 1}, {0x0E, 2}, {0x10, 1}, {0x11, 2}, {0x13, 2}, {0x15, 1},
                  {0x16, 2}, {0x20, 4}, {0x24, 4}, {0x2C, 4}, {0x32, 2}, {0x43, 4}, {0x1FE, 2}};
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        std::mt19937 random(seed);
        Card& card = cards[random() % cards.size()];
        const int64_t sector = random() % 2 == 0 ? 0 : 6;
        std::vector<Change> made;
        std::string what;
        for (uint32_t n = 1 + random() % 3; n > 0; --n) {
            const auto& f = fields[random() % std::size(fields)];
            const uint32_t value = random() % 3 == 0 ? random() % 16 : static_cast<uint32_t>(random());
            made.push_back(Set("random", f.at, f.width, value));
            const uint32_t kept = f.width == 4 ? value : value & ((1u << (8 * f.width)) - 1);
            what += " byte " + std::to_string(f.at) + " = " + std::to_string(kept) + ";";
        }
        std::vector<const Change*> pointers;
        for (const Change& c : made) pointers.push_back(&c);
        const ChangedSector changed(card, sector, pointers);
        for (const Road road : {Road::mount, Road::lostWithoutTable}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << card.path.substr(card.path.rfind('/') + 1)
                                            << ", sector " << sector << ":" << what << " " << RoadName(road));
            const Reading r = ReadCard(card.bytes, card.start, card.written, road);
            EXPECT_EQ(r.exact, 22) << testing::PrintToString(r.notExact);
            EXPECT_TRUE(r.unnamedWrong.empty()) << testing::PrintToString(r.unnamedWrong);
        }
    }
}

// A FAT16 and a FAT12 (no backup) with each field of their boot sector changed (the bytes the table's fields name):
// the partition's mount and the lost-file scan without the table list live and exact at least what a reading before
// the backup's checks listed, and leave no more files read with other bytes unnamed. The rows where that reading
// listed less than all 22 files exactly, or left some unnamed, are given (the others: 22 and none).
TEST(Fat32BackupBootSector, AFat16OrFat12WithAFieldChangedLosesNothing) {
    // Files listed live and exact, and files read with other bytes left unnamed, on the mount and on the scan.
    struct Before {
        int mountExact = 22, mountUnnamed = 0, scanExact = 22, scanUnnamed = 0;
    };
    const std::map<std::pair<std::string, std::string>, Before> before = {
        {{"backup16-2048-2048.img", "jump"}, {22, 0, 0, 0}},
        {{"backup16-2048-2048.img", "bytes per sector 0"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "bytes per sector 1024"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "sectors per cluster 0"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "sectors per cluster 3"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "cluster size doubled (halved at 128)"}, {0, 12, 0, 0}},
        {{"backup16-2048-2048.img", "reserved sectors - 1"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "reserved sectors 0"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "FAT count 1"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "FAT count 0"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "FAT count 3"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "media 0"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "FAT size (16 bits) 200"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "total sectors 0"}, {0, 0, 0, 0}},
        {{"backup16-2048-2048.img", "signature"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "jump"}, {22, 0, 0, 0}},
        {{"backup12-63-4096.img", "bytes per sector 0"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "bytes per sector 1024"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "sectors per cluster 0"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "sectors per cluster 3"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "cluster size doubled (halved at 128)"}, {0, 12, 0, 0}},
        {{"backup12-63-4096.img", "reserved sectors - 1"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "reserved sectors 0"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "FAT count 1"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "FAT count 0"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "FAT count 3"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "total sectors (16 bits) 40000"}, {4, 0, 0, 0}},
        {{"backup12-63-4096.img", "media 0"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "FAT size (16 bits) 200"}, {0, 0, 0, 0}},
        {{"backup12-63-4096.img", "signature"}, {0, 0, 0, 0}},
    };
    for (const char* name : {"backup16-2048-2048.img", "backup12-63-4096.img"}) {
        QV_REQUIRE_FS_FIXTURE(path, "boot-copies", name);
        Card card;
        ASSERT_TRUE(LoadCard(name, card));
        for (const Change& change : FieldChanges()) {
            const auto known = before.find({name, change.field});
            const Before b = known != before.end() ? known->second : Before{};
            const ChangedSector changed(card, 0, {&change});
            for (const Road road : {Road::mount, Road::lostWithoutTable}) {
                SCOPED_TRACE(testing::Message() << name << ", " << change.field << ", " << RoadName(road));
                const Reading r = ReadCard(card.bytes, card.start, card.written, road);
                EXPECT_GE(r.exact, road == Road::mount ? b.mountExact : b.scanExact) << testing::PrintToString(r.notExact);
                EXPECT_LE(r.unnamedWrong.size(), static_cast<size_t>(road == Road::mount ? b.mountUnnamed : b.scanUnnamed))
                    << testing::PrintToString(r.unnamedWrong);
            }
        }
    }
}
