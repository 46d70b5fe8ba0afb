// A GPT disk that held an old FAT32 and was partitioned again into a new NTFS and a new exFAT laid over the
// old volume's bytes (gpt-over-fat32.img). The old volume is not in use: whichever road finds its files (the
// whole disk scanned for lost or deleted files, or its partition found by a lost-volume scan and opened),
// none of them is a normal file, and each reads its own bytes, whole or up to the first byte one of the new
// volumes uses, where the save says why it ends. The new volumes read as their partitions' own scans read
// them.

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
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

constexpr const char* kImage = "gpt-over-fat32.img";
// The old FAT32's and the new NTFS's first sectors, and the analysers the program runs over such a disk.
constexpr int64_t kOldVolume = 2048;
constexpr int64_t kNtfsVolume = 4352;
constexpr uint32_t kTypes = 1u << fsFAT | 1u << fsNTFS | 1u << fsExFAT;

// The files below folder (folders loaded as the tree view loads them).
void CollectFiles(TVolumeItem* folder, std::vector<TVolumeItem*>& files, int depth = 16) {
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr) continue;
        if (!item->isContainer())
            files.push_back(item);
        else if (depth > 0)
            CollectFiles(item, files, depth - 1);
    }
}

// Every file the scan lists: in the volumes it built and below its root beside them.
std::vector<TVolumeItem*> FilesListed(TRecovery& rec) {
    std::vector<TVolumeItem*> files;
    for (uint32_t i = 0; i < rec.volumes.count(); ++i)
        if (TVolume* volume = rec.volumes.get(i); volume->rootItem != nullptr)
            CollectFiles(volume->rootItem, files);
    if (TVolumeItem* root = rec.getRootItem()) {
        for (int32_t i = 0; i < root->getChildCount(true); ++i) {
            TVolumeItem* item = root->getChild(static_cast<uint32_t>(i), true);
            if (item == nullptr || (item->flags & TVolumeItem::IS_FS_ROOT) != 0) continue;
            if (item->isContainer())
                CollectFiles(item, files);
            else
                files.push_back(item);
        }
    }
    return files;
}

// Whether one of the lines holds the words.
bool Names(const std::vector<std::string>& lines, const std::string& words) {
    for (const std::string& line : lines)
        if (line.find(words) != std::string::npos) return true;
    return false;
}

// The first 8 bytes of each 512 of every old file, by path (IMG.old-sectors, in the order of IMG.old).
std::map<std::string, std::string> OldSectorMarks(const std::string& imagePath) {
    const std::vector<uint8_t> marks = ReadFileBytes(imagePath + ".old-sectors");
    std::map<std::string, std::string> out;
    std::ifstream list(imagePath + ".old");
    size_t at = 0;
    for (std::string line; std::getline(list, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() != 4) continue;
        const int64_t size = std::stoll(fields[2]);
        std::string& own = out[fields[1]];
        for (int64_t i = 0; i < size; i += 512) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(8, size - i));
            if (at + n > marks.size()) break;
            own.append(marks.begin() + static_cast<std::ptrdiff_t>(at),
                       marks.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
    }
    EXPECT_EQ(at, marks.size()) << "the marks do not match the list";
    return out;
}

// Whether bytes begin as the file whose marks are given: the first bytes of each of their 512.
bool BeginsAsMarked(const std::string& bytes, const std::string& marks) {
    size_t mark = 0;
    for (size_t i = 0; i < bytes.size(); i += 512) {
        const size_t n = std::min<size_t>(8, bytes.size() - i);
        if (mark + n > marks.size() || bytes.compare(i, n, marks, mark, n) != 0) return false;
        mark += std::min<size_t>(8, marks.size() - mark);
    }
    return true;
}

// What the old files listed by a scan came to.
struct OldFilesRead {
    int listed = 0;
    int whole = 0;
    int cut = 0;
    bool noteWhole = false;
};

// Each file the scan lists under an old file's name: lost or deleted, never a normal file; saved alone, it
// holds the bytes written, or the save names it as not whole: cut where a volume in use holds the next byte
// (its own bytes up to there, logged in those words and not as a read error), overwritten, or guessed.
OldFilesRead ExpectOldFilesReadTheirOwnBytes(TRecovery& rec, const OracleSet& old,
                                             const std::string& imagePath) {
    const std::map<std::string, std::string> marks = OldSectorMarks(imagePath);
    std::map<std::string, const OracleFile*> byName;
    for (const OracleFile& f : old) byName[f.path.substr(f.path.rfind('/') + 1)] = &f;
    OldFilesRead read;
    for (TVolumeItem* item : FilesListed(rec)) {
        const auto found = byName.find(item->name);
        if (found == byName.end()) continue;
        const OracleFile& written = *found->second;
        SCOPED_TRACE(written.path);
        ++read.listed;
        EXPECT_TRUE(item->isLost() || item->isDeleted()) << "an old file listed as a normal file";
        ScopedTestLogger log(LL_INFO);
        const SavedItem saved = SaveAlone(item);
        const std::string sha =
            Sha256Hex(reinterpret_cast<const uint8_t*>(saved.bytes.data()), saved.bytes.size());
        if (static_cast<int64_t>(saved.bytes.size()) == written.size && sha == written.sha256) {
            ++read.whole;
            if (item->name == "NOTE.TXT") read.noteWhole = true;
            continue;
        }
        EXPECT_FALSE(log.contains("Read error saving file")) << "nothing failed to read";
        EXPECT_FALSE(Names(saved.notWhole, "could not be read"));
        if (Names(saved.notWhole, kLayoutGuessed)) continue;
        if (Names(saved.notWhole, kOverwritten)) {
            EXPECT_TRUE(saved.bytes.empty()) << "named as overwritten, saved with bytes";
            continue;
        }
        if (!Names(saved.notWhole, "a volume in use holds the next byte")) {
            ADD_FAILURE() << "saved with other bytes (" << saved.bytes.size() << " of " << written.size
                          << ") and not named as cut";
            continue;
        }
        EXPECT_TRUE(log.contains("a volume in use holds the next byte"));
        // Its own bytes up to the cut, none of another volume's.
        EXPECT_LT(static_cast<int64_t>(saved.bytes.size()), written.size);
        EXPECT_TRUE(BeginsAsMarked(saved.bytes, marks.at(written.path)))
            << "bytes that are not its own before the cut";
        ++read.cut;
    }
    return read;
}

}  // namespace

// The whole disk scanned for lost and for deleted files with the FAT, NTFS and exFAT analysers, and the old
// volume's partition found by a lost-volume scan, opened and scanned for deleted and for lost files: every
// old file any of them lists reads its own bytes or is named as not whole, and pictures under the NTFS's
// structures are cut. The intact NOTE.TXT of the orphaned folder INNER (its cluster free in the exFAT's bitmap)
// reads whole where the scan walks INNER's sector: a lost-file scan of the whole disk finds INNER in the exFAT
// partition's bytes, where no volume takes it, and the old volume's boot sector in front of the NTFS, and INNER
// joins that volume there. (A deleted-file scan walks the exFAT partition in its 4 KiB clusters, as the scan of
// that partition does, and a FAT folder of 512-byte clusters inside one of them is not seen there.)
TEST(RepartitionedDisk, TheOldFat32IsNotInUseOnAnyRoad) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, kImage);
    const OracleSet old = ReadWrittenFiles(path + ".old")[kOldVolume];
    ASSERT_EQ(old.size(), 15u);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const struct Road {
        const char* name;
        bool foundPartition;
        TScanType scanType;
        bool noteWhole;
    } roads[] = {
        {"whole disk, lost files", false, scanLostFiles, true},
        {"whole disk, deleted files", false, scanDeletedFiles, false},
        {"the old volume's partition found and opened, deleted files", true, scanDeletedFiles, true},
        {"the old volume's partition found and opened, lost files", true, scanLostFiles, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        AnalyserScan whole(bytes, fsFAT);
        whole.types = kTypes;
        whole.disk->scanPartitionTable();
        TRecovery opened;
        TRecovery* rec = &whole.rec;
        if (!road.foundPartition) {
            whole.run(road.scanType);
        } else {
            whole.run(scanLostVolumes);
            TPartition* found = nullptr;
            for (TPartition* p : whole.partitions())
                if (p->isLostPartition() && p->getFirstBlock() == kOldVolume) found = p;
            ASSERT_NE(found, nullptr) << "the old volume is not found";
            ASSERT_TRUE(opened.setDisk(found));
            opened.scanType = road.scanType;
            opened.enabledFileSystems = kTypes;
            opened.scanParams->usedBlockMode = 1;
            opened.doScan();
            EXPECT_EQ(opened.analyseVolumeType, fsFAT);
            rec = &opened;
        }
        const OldFilesRead read = ExpectOldFilesReadTheirOwnBytes(*rec, old, path);
        EXPECT_GT(read.listed, 0);
        if (road.noteWhole) {
            EXPECT_TRUE(read.noteWhole);
        }
        EXPECT_GT(read.cut, 0);
        opened.setDisk(nullptr);
    }
}

// The new partitions read by the whole-disk scan as their own scans read them, their live files with the
// bytes written: scanned for lost files, the NTFS's and the exFAT's; scanned for deleted files, the exFAT's
// (such a scan lists an NTFS's deleted files alone, by partition and whole alike: the NTFS takes part with
// none listed live).
TEST(RepartitionedDisk, TheNewVolumesReadAsTheirPartitionsScans) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, kImage);
    const std::map<int64_t, OracleSet> written = ReadWrittenFiles(path + ".written");
    ASSERT_EQ(written.size(), 2u);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    for (const TScanType scanType : {scanLostFiles, scanDeletedFiles}) {
        SCOPED_TRACE(scanType == scanLostFiles ? "lost files" : "deleted files");
        WholeDiskCheck check;
        check.types = kTypes;
        check.scanType = scanType;
        check.written = written;
        if (scanType == scanDeletedFiles) check.written.erase(kNtfsVolume);
        ExpectWholeDiskReadsPartitionsAsTheirScans(bytes, check);
    }
}
