// Copies of a volume's boot sector or superblock inside that volume (a journal's logged copy, a sector copied into a
// file) are its content, not volumes: a scan reads the card as it reads it with the copy's magic cleared.
//   - journal3-*.img (scripts/make-boot-copy-fixtures.sh): an old exFAT at sector 2048 filled with 45 files of about
//     1 MB, a new ext3 of 1, 2 or 4 KiB blocks over it written by the kernel's driver (its journal logged copies of
//     its superblock), sector 0 zero. The lost-file scan lists the ext3's files live and exact, each old file whose
//     bytes lie where the ext3 keeps no block in use (blkls) once, lost, with its bytes, and no ext2/3 volume but the
//     one; the lost-volume scan finds no ext2/3 partition but the one.
//   - Seeded: on the cards of an old volume under a new one of each kind (scripts/make-lost-table-fixtures.sh), the
//     new volume's boot sector (superblock) copied into one of its files, at a place the seed draws, sector 0 zeroed:
//     the lost-file scan lists what it lists of the same card whose copy has its magic cleared, each file with the
//     same bytes (the file that holds the copy aside, whose bytes differ there); the lost-volume scan finds the same
//     partitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The files listed under the written names: read once, live or lost as asked, with their bytes.
void ExpectListedOnceWithBytes(const std::multimap<std::string, TVolumeItem*>& listed, const OracleFile& f, bool lost) {
    SCOPED_TRACE(f.path);
    std::vector<TVolumeItem*> items;
    for (auto [it, end] = listed.equal_range(NameOf(f.path)); it != end; ++it)
        if (!it->second->isDeleted()) items.push_back(it->second);
    ASSERT_EQ(items.size(), 1u) << "listed " << items.size() << " times";
    EXPECT_EQ(items[0]->isLost(), lost) << items[0]->getOSPath();
    const std::string read = ReadItemPrefix(items[0]);
    EXPECT_EQ(static_cast<int64_t>(read.size()), f.size) << items[0]->getOSPath();
    EXPECT_EQ(Sha256Hex(read), f.sha256) << items[0]->getOSPath();
}

}  // namespace

TEST(SuperblockCopy, AnExt3sJournalCopyOfItsSuperblockIsNoVolumeAndCutsNoOlderFile) {
    for (const char* image : {"journal3-1k-30000.img", "journal3-2k-40960.img", "journal3-4k-24576.img"}) {
        SCOPED_TRACE(image);
        QV_REQUIRE_FS_FIXTURE(path, "boot-copies", image);
        const std::map<int64_t, OracleSet> written = ReadWrittenFiles(path + ".written");
        ASSERT_EQ(written.size(), 1u);
        const int64_t start = written.begin()->first;
        const std::map<int64_t, OracleSet> old = ReadWrittenFiles(path + ".old");
        ASSERT_EQ(old.size(), 1u);
        std::set<std::string> intact;
        for (const std::string& line : ReadLines(path + ".intact")) intact.insert(line);
        ASSERT_GE(intact.size(), 3u) << "too few old files lie where the ext3 keeps no block in use";

        std::vector<uint8_t> bytes = ReadFileBytes(path);
        // The lost-volume scan finds the ext3 alone among its kind.
        {
            AnalyserScan volumes(std::move(bytes), fsEXT2);
            volumes.types = LostFileScanTypes();
            volumes.run(scanLostVolumes);
            std::vector<int64_t> ext2Partitions;
            for (TPartition* p : volumes.partitions())
                if (p != nullptr && p->isLostPartition() && p->getName() == "EXT2") ext2Partitions.push_back(p->getFirstBlock());
            EXPECT_EQ(ext2Partitions, std::vector<int64_t>{start}) << "the lost-volume scan's ext2/3 partitions";
            bytes = std::move(volumes.disk->bytes());
        }
        AnalyserScan scan(std::move(bytes), fsEXT2);
        scan.types = LostFileScanTypes();
        scan.run(scanLostFiles);
        const std::multimap<std::string, TVolumeItem*> listed = FilesListed(scan);
        for (const OracleFile& f : written.begin()->second) ExpectListedOnceWithBytes(listed, f, false);
        for (const OracleFile& f : old.begin()->second)
            if (intact.count(f.path) != 0) ExpectListedOnceWithBytes(listed, f, true);
        std::vector<int64_t> ext2At;
        for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
            TVolume* v = scan.rec.volumes.get(i);
            if (v->volumeKind == 8) ext2At.push_back(v->diskOffset / 512);
        }
        EXPECT_EQ(ext2At, std::vector<int64_t>{start});
    }
}

namespace {

// A card of an old volume under a new one and where the new one's boot sector (superblock) lies on the card, its
// size, and the two bytes that make it one (its signature or magic; clearing them leaves the bytes that another
// reader may take for directory entries as they are).
struct CopyCard {
    const char* image;
    int64_t bootOfs;  // from the new volume's first byte
    int32_t bytes;
    int32_t magicAt;
};

// Where the file's first bytes lie on the card (-1: nowhere).
int64_t FindBytes(const std::vector<uint8_t>& card, const std::vector<uint8_t>& file, size_t length) {
    const std::vector<uint8_t> needle(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(length, file.size())));
    const auto it = std::search(card.begin(), card.end(), std::boyer_moore_searcher(needle.begin(), needle.end()));
    return it == card.end() ? -1 : it - card.begin();
}

// What a scan lists: the disk's partitions (a lost-volume scan's), each file's path, flags, size and the SHA-256 of
// the bytes its reads give (none for the file named skip), and the volumes it built, as text.
std::string Listing(AnalyserScan& scan, const std::string& skip) {
    std::ostringstream out;
    for (TPartition* p : scan.partitions())
        if (p != nullptr) out << "partition " << p->getName() << " " << p->getFirstBlock() << "-" << p->getLastBlock() << "\n";
    for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
        TVolume* v = scan.rec.volumes.get(i);
        out << "volume " << v->volumeKind << " at " << v->diskOffset << "\n";
    }
    for (const auto& [name, item] : FilesListed(scan)) {
        out << item->getOSPath() << " " << item->flags << " " << item->getItemSize();
        if (name != skip) out << " " << Sha256Hex(ReadItemPrefix(item));
        out << "\n";
    }
    return out.str();
}

}  // namespace

TEST(SuperblockCopy, ACopyOfTheNewVolumesBootSectorInOneOfItsFilesChangesNothing) {
    const CopyCard cards[] = {
        {"under-exfat.img", 0, 512, 0x1FE},        // exFAT: 55 AA
        {"under-ntfs.img", 0, 512, 0x1FE},         // NTFS: 55 AA
        {"under-ext2.img", 1024, 1024, 56},        // ext2: 0xEF53
        {"exfat-under-fat32.img", 0, 512, 0x1FE},  // FAT32: 55 AA
        {"ext3-under-fat16.img", 0, 512, 0x1FE},   // FAT16: 55 AA
    };
    // Each card read once: the seeds patch its bytes, which go into each scan's disk and come back (a card is tens of
    // MB), and put them back as they were.
    std::map<std::string, std::vector<uint8_t>> loaded;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        std::mt19937 random(seed);
        const CopyCard& card = cards[(seed - 1) % std::size(cards)];
        QV_REQUIRE_FS_FIXTURE(path, "lost-tables", card.image);
        const std::map<int64_t, OracleSet> written = ReadWrittenFiles(path + ".written");
        ASSERT_EQ(written.size(), 1u);
        const int64_t volume = written.begin()->first * 512;
        std::vector<uint8_t>& bytes = loaded[card.image];
        if (bytes.empty()) {
            bytes = ReadFileBytes(path);
            std::fill_n(bytes.begin(), 512, 0);
        }
        // One of the new volume's files, at a 1 KiB step inside its first 4 KiB that holds its bytes.
        const std::vector<OracleFile> files(written.begin()->second.begin(), written.begin()->second.end());
        const OracleFile& f = files[random() % files.size()];
        const std::string src = FsFixturePath("lost-tables", "src/" + std::string(card.image).substr(0, std::string(card.image).size() - 4) + "/" + f.path);
        const std::vector<uint8_t> file = ReadFileBytes(src);
        const int64_t at = FindBytes(bytes, file, 4096);
        ASSERT_GE(at, volume) << f.path;
        const int64_t step = 1024 * (1 + random() % 3);
        ASSERT_LE(step + card.bytes, static_cast<int64_t>(std::min<size_t>(file.size(), 4096))) << f.path;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << card.image << ": the boot sector copied into "
                                        << f.path << " at " << at + step);
        const auto copyAt = bytes.begin() + at + step;
        const std::vector<uint8_t> was(copyAt, copyAt + card.bytes);
        std::copy_n(bytes.begin() + volume + card.bootOfs, card.bytes, copyAt);
        // The lost-volume scan's partitions and the lost-file scan's listing, with the copy and with its magic cleared.
        std::string listings[2][2];
        for (int i = 0; i < 2; ++i) {
            if (i == 1) bytes[at + step + card.magicAt] = bytes[at + step + card.magicAt + 1] = 0;
            for (int lostFiles = 0; lostFiles < 2; ++lostFiles) {
                AnalyserScan scan(std::move(bytes), fsFAT);
                scan.types = LostFileScanTypes();
                scan.run(lostFiles == 1 ? scanLostFiles : scanLostVolumes);
                listings[lostFiles][i] = Listing(scan, NameOf(f.path));
                bytes = std::move(scan.disk->bytes());
            }
        }
        std::copy(was.begin(), was.end(), bytes.begin() + at + step);
        EXPECT_EQ(listings[0][0], listings[0][1]) << "the lost-volume scan";
        EXPECT_EQ(listings[1][0], listings[1][1]) << "the lost-file scan";
    }
}
