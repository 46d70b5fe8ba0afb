// Partitioned cards that hold NTFS volumes (scripts/make-ntfs-card-fixtures.sh): a card scanned whole reads each
// partition's volume as the scan of that partition does, and a card whose old NTFS volume a new partition was
// formatted over reads the old files only up to the first byte the new volume uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

constexpr const char* kCards = "ntfs-card";

// The old volume's files as written: path -> bytes (IMAGE.old gives path, size and SHA-256 in the order of their
// bytes in IMAGE.oldbytes).
std::map<std::string, std::string> OldFiles(const std::string& image) {
    std::map<std::string, std::string> files;
    const std::vector<uint8_t> bytes = ReadFileBytes(image + ".oldbytes");
    std::ifstream in(image + ".old");
    std::string line;
    size_t at = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, sha;
        int64_t size = 0;
        std::getline(fields, path, '\t');
        fields >> size >> sha;
        EXPECT_LE(at + static_cast<size_t>(size), bytes.size()) << path;
        if (at + static_cast<size_t>(size) > bytes.size()) break;
        std::string data(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()), sha) << path;
        files[path.substr(path.rfind('/') + 1)] = std::move(data);
        at += static_cast<size_t>(size);
    }
    return files;
}

// Every file below the roots of the scan's volumes and below the scan's root, by name.
std::multimap<std::string, TVolumeItem*> FilesFound(TRecovery& rec) {
    std::vector<TVolumeItem*> roots;
    for (uint32_t i = 0; i < rec.volumes.count(); ++i) roots.push_back(rec.volumes.get(i)->rootItem);
    roots.push_back(rec.getRootItem());
    return FilesByName(roots);
}

// What the old files found came to: each one saved is either its bytes whole, or the bytes it had up to where it
// was cut, named as not saved whole in the words for a cut at a byte a volume in use holds.
struct OldOutcome {
    int found = 0;
    int whole = 0;
    int cut = 0;         // saved in part
    int overwritten = 0;  // nothing saved
};

OldOutcome SaveOldFiles(TRecovery& rec, const std::map<std::string, std::string>& old) {
    OldOutcome outcome;
    for (const auto& [name, item] : FilesFound(rec)) {
        const auto written = old.find(name);
        if (written == old.end()) continue;
        SCOPED_TRACE(name);
        ++outcome.found;
        const std::string& bytes = written->second;
        const SavedItem saved = SaveAlone(item);
        EXPECT_TRUE(saved.saved);
        EXPECT_LE(saved.bytes.size(), bytes.size());
        EXPECT_TRUE(saved.bytes == bytes.substr(0, saved.bytes.size()))
            << (item->isDeleted() || item->isLost() ? "" : "a normal file ") << "with bytes that are not its own";
        if (saved.bytes.size() == bytes.size()) {
            ++outcome.whole;
            EXPECT_EQ(saved.notWhole, std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(saved.notWhole.size(), 1u) << "a file saved in part is not named so";
        if (saved.notWhole.empty()) continue;
        if (saved.bytes.empty()) {
            ++outcome.overwritten;
            EXPECT_NE(saved.notWhole[0].find(kOverwritten), std::string::npos) << saved.notWhole[0];
        } else {
            ++outcome.cut;
            EXPECT_NE(saved.notWhole[0].find("a volume in use holds the next byte"), std::string::npos) << saved.notWhole[0];
        }
    }
    return outcome;
}

}  // namespace

// The NTFS cards scanned whole and partition by partition for lost files (the scan in which the NTFS reader lists
// a volume's live files): per partition that mounts, the same live files with the same bytes, those the script
// wrote. On the reformatted card the old volume is not in use: none of its files is live.
TEST(NtfsCard, AWholeDiskReadsEachPartitionAsItsScan) {
    const struct Row {
        const char* image;
        uint32_t types;
    } rows[] = {
        {"ntfs-card-parts.img", 1u << fsNTFS | 1u << fsFAT},
        {"ntfs-card-reformat.img", 1u << fsNTFS},
        {"ntfs-card-reformat.img", 1u << fsNTFS | 1u << fsFAT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.image << ", analysers 0x" << std::hex << row.types);
        QV_REQUIRE_FS_FIXTURE(path, kCards, row.image);
        WholeDiskCheck check;
        check.types = row.types;
        check.scanType = scanLostFiles;
        check.written = ReadWrittenFiles(path + ".written");
        check.writtenAreLive = (row.types & 1u << fsFAT) != 0;
        ExpectWholeDiskReadsPartitionsAsTheirScans(ReadFileBytes(path), check);
    }
}

// The card whose NTFS partition (1 MiB to 47 MiB) was partitioned again from 4 MiB on and formatted FAT32 there,
// its new pictures written over the old files' clusters that lie first in the new volume. The old boot sector
// and $MFT stay before the new partition. Scanned by partition and whole, for lost and for deleted files, and
// with the old volume's partition (found by a lost-volume scan) opened and scanned: every old file found reads
// its own bytes, whole or up to the first byte the new volume uses, and one read in part is named as not saved
// whole in words that say where its data ends; never a file under its name with the new pictures' bytes. The
// deleted-file scan of the old partition lists O_08.BIN, deleted from the old volume before the new partition was
// made: nothing of it is left.
TEST(NtfsReformattedCard, AnOldFileReadsItsOwnBytesUpToTheNewVolume) {
    QV_REQUIRE_FS_FIXTURE(path, kCards, "ntfs-card-reformat.img");
    const std::map<std::string, std::string> old = OldFiles(path);
    ASSERT_EQ(old.size(), 13u);
    const std::vector<uint8_t> card = ReadFileBytes(path);
    constexpr size_t kNewPartition = 4 << 20;
    const std::vector<uint8_t> partition(card.begin() + kNewPartition, card.end());
    const uint32_t types = 1u << fsNTFS | 1u << fsFAT;

    const struct Row {
        const char* what;
        bool whole;
        TScanType scanType;
        int minFound;  // old files the scan must find
    } rows[] = {
        {"the new partition, lost files", false, scanLostFiles, 0},
        {"the new partition, deleted files", false, scanDeletedFiles, 0},
        {"the whole card, lost files", true, scanLostFiles, 12},
        {"the whole card, deleted files", true, scanDeletedFiles, 0},
    };
    int cutSomewhere = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AnalyserScan scan(row.whole ? card : partition, fsNTFS);
        scan.types = types;
        if (row.whole) scan.disk->scanPartitionTable();
        scan.run(row.scanType);
        const OldOutcome outcome = SaveOldFiles(scan.rec, old);
        EXPECT_GE(outcome.found, row.minFound);
        cutSomewhere += outcome.cut;
    }
    EXPECT_GT(cutSomewhere, 0) << "no old file was read in part";

    // The old volume's partition, found by a lost-volume scan of the card, opened and scanned.
    AnalyserScan whole(card, fsNTFS);
    whole.disk->scanPartitionTable();
    whole.run(scanLostVolumes);
    TPartition* lost = nullptr;
    for (TPartition* p : whole.partitions())
        if (p->isLostPartition() && p->getFirstBlock() == 2048) lost = p;
    ASSERT_NE(lost, nullptr) << "the old volume is not found";
    for (TScanType scanType : {scanLostFiles, scanDeletedFiles}) {
        SCOPED_TRACE(scanType == scanLostFiles ? "the old partition opened, lost files" : "the old partition opened, deleted files");
        TRecovery rec;
        ASSERT_TRUE(rec.setDisk(lost));
        rec.scanType = scanType;
        rec.enabledFileSystems = types;
        rec.scanParams->usedBlockMode = 1;
        rec.doScan();
        const OldOutcome outcome = SaveOldFiles(rec, old);
        if (scanType == scanLostFiles) {
            EXPECT_GE(outcome.found, 12);
            EXPECT_GT(outcome.whole, 0);
            EXPECT_GT(outcome.cut, 0);
            EXPECT_GT(outcome.overwritten, 0);
        } else {
            // O_08.BIN, deleted from the old volume, begins in a new picture's clusters.
            EXPECT_EQ(outcome.found, 1);
            EXPECT_EQ(outcome.overwritten, 1);
        }
        rec.setDisk(nullptr);
    }
}

// An NTFS volume found where no volume in use lies is one itself, and one kept as a file on a FAT card is that
// file's content, not an older volume: either way its files read as the image's own scan reads them.
TEST(NtfsCard, AVolumeFoundOutsideTheVolumesInUseOrInOnesFileReadsAsItself) {
    QV_REQUIRE_TOOL("mkfs.fat");
    QV_REQUIRE_TOOL("mcopy");
    QV_REQUIRE_FS_FIXTURE(path, "ntfs", "ntfs-1k.img");
    ExpectAnImageFoundElsewhereReadsAsItself(path, 1u << fsNTFS | 1u << fsFAT);
}
