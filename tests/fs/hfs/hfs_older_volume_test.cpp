// An older HFS+ volume that a FAT volume in use was formatted over (hfs-over.img: the HFS+ volume in use in
// partition 1, the older copy under partition 2's FAT16 and its new files), and the HFS+ side of a hybrid disc
// (hfsplus.iso, whose ISO 9660 volume holds every byte): a lost-file scan reads the files of a volume in use, and
// of a volume that lies in bytes a volume in use holds, whole; the files of the older volume read their own bytes
// only, up to the first byte the FAT volume holds, and a save names each file cut there as not saved whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "fs/hfs/hfs_volume.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/test_env.h"

namespace {

constexpr int64_t kInUse = 2048;   // partition 1: the HFS+ volume in use
constexpr int64_t kOlder = 6144;   // the older HFS+ volume
constexpr int64_t kNewFat = 6400;  // partition 2: the FAT16 formatted over it
constexpr int64_t kDiskSectors = 16384;

// A name as the fixture script wrote it: HFS+ keeps a letter with a diaeresis decomposed (the letter, then U+0308),
// the source tree composed.
std::string Composed(std::string name) {
    static const std::pair<const char*, const char*> letters[] = {
        {"U\xCC\x88", "\xC3\x9C"}, {"u\xCC\x88", "\xC3\xBC"}, {"O\xCC\x88", "\xC3\x96"},
        {"o\xCC\x88", "\xC3\xB6"}, {"A\xCC\x88", "\xC3\x84"}, {"a\xCC\x88", "\xC3\xA4"}};
    for (const auto& [decomposed, composed] : letters)
        for (size_t at; (at = name.find(decomposed)) != std::string::npos;) name.replace(at, 3, composed);
    return name;
}

// The files the fixture script wrote to the HFS+ volumes, by name (the names are unique in the tree): their bytes.
std::map<std::string, std::string> SourceFiles() {
    std::map<std::string, std::string> files;
    const std::filesystem::path src = FsFixturePath("hfs", "src");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
        files[entry.path().filename().string()] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

// The files below the HFS+ volumes the scan found, by the volume's disk offset.
std::multimap<int64_t, TVolumeItem*> HfsFiles(TRecovery& rec) {
    std::multimap<int64_t, TVolumeItem*> files;
    const std::function<void(TVolume*, TVolumeItem*)> walk = [&](TVolume* v, TVolumeItem* folder) {
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
            if (item == nullptr) continue;
            if (item->isContainer())
                walk(v, item);
            else
                files.emplace(v->diskOffset, item);
        }
    };
    for (uint32_t i = 0; i < rec.volumes.count(); ++i) {
        auto* v = dynamic_cast<THFSVolume*>(rec.volumes.get(i));
        if (v == nullptr || v->rootItem == nullptr) continue;
        FoldersBelow(v->rootItem, 8);
        walk(v, v->rootItem);
    }
    return files;
}

struct Expect {
    // The disk offset of the volume whose files read whole, and of the volume whose files read up to the volume in
    // use (-1: none such).
    int64_t whole = -1;
    int64_t older = -1;
};

// The files of the scan's HFS+ volumes against the written ones: those of expect.whole each exactly once, whole;
// those of expect.older each its own bytes, whole or cut and named so by a save, some of each; nothing else.
void ExpectFiles(TRecovery& rec, const Expect& expect) {
    static const std::map<std::string, std::string> source = SourceFiles();
    ASSERT_GT(source.size(), 300u);
    std::map<std::string, int> wholeSeen;
    int cut = 0, exact = 0;
    for (const auto& [at, item] : HfsFiles(rec)) {
        SCOPED_TRACE(testing::Message() << item->name << " of the volume at " << at);
        const auto written = source.find(Composed(item->name));
        ASSERT_NE(written, source.end()) << "a file not written";
        const std::string data = ReadItemPrefix(item);
        EXPECT_TRUE(written->second.compare(0, data.size(), data) == 0) << "bytes that are not its own";
        if (at == expect.whole) {
            ++wholeSeen[written->first];
            EXPECT_EQ(data.size(), written->second.size()) << "a file of the volume in use cut";
            continue;
        }
        ASSERT_EQ(at, expect.older) << "a volume found where none lies";
        if (data.size() == written->second.size()) {
            ++exact;
            EXPECT_EQ(item->getDataShortfall(), TVolumeItem::TDataShortfall::none);
            continue;
        }
        ++cut;
        const SavedItem saved = SaveAlone(item);
        EXPECT_EQ(saved.bytes, data);
        ASSERT_EQ(saved.notWhole.size(), 1u) << "a cut file not named";
        EXPECT_NE(saved.notWhole[0].find(data.empty() ? kOverwritten : "a volume in use holds the next byte"),
                  std::string::npos)
            << saved.notWhole[0];
    }
    if (expect.whole >= 0) {
        EXPECT_EQ(wholeSeen.size(), source.size()) << "files of the volume in use missing";
        for (const auto& [name, count] : wholeSeen) EXPECT_EQ(count, 1) << name;
    }
    if (expect.older >= 0) {
        EXPECT_GT(cut, 0) << "no file of the older volume meets the new volume's bytes";
        EXPECT_GT(exact, 0) << "no file of the older volume left whole";
    }
}

std::vector<uint8_t> Sectors(const std::vector<uint8_t>& bytes, int64_t first, int64_t end) {
    return std::vector<uint8_t>(bytes.begin() + first * 512, bytes.begin() + end * 512);
}

}  // namespace

// The disk scanned whole, each partition scanned alone, and the older volume found by a lost-volume scan as a lost
// partition, opened and scanned: the HFS+ volume in use reads every file whole (in the whole disk's scan it lies
// where partition 1's volume does); the older one, under the FAT volume in use, reads each file up to the first byte
// that volume holds (its tables, its new files). The FAT partition alone holds neither the older volume's header
// nor its catalog: no HFS+ file is found there.
TEST(HfsOlderVolume, FilesReadOnlyUpToAVolumeInUse) {
    QV_REQUIRE_FS_FIXTURE(path, "hfs", "hfs-over.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kDiskSectors * 512));
    {
        SCOPED_TRACE("the disk scanned whole");
        AnalyserScan scan(bytes, fsHFS);
        scan.disk->scanPartitionTable();
        scan.run(scanLostFiles);
        ExpectFiles(scan.rec, {kInUse * 512, kOlder * 512});
    }
    {
        SCOPED_TRACE("partition 1 scanned alone");
        AnalyserScan scan(Sectors(bytes, kInUse, kInUse + 4096), fsHFS);
        scan.run(scanLostFiles);
        ExpectFiles(scan.rec, {0, -1});
    }
    {
        SCOPED_TRACE("partition 2 scanned alone");
        AnalyserScan scan(Sectors(bytes, kNewFat, kDiskSectors), fsHFS);
        scan.run(scanLostFiles);
        ExpectFiles(scan.rec, {});
    }
    {
        SCOPED_TRACE("the older volume found as a lost partition, opened and scanned");
        AnalyserScan whole(bytes, fsHFS);
        whole.disk->scanPartitionTable();
        whole.run(scanLostVolumes);
        TPartition* old = nullptr;
        for (TPartition* p : whole.partitions())
            if (p->isLostPartition() && p->getFirstBlock() == kOlder) old = p;
        ASSERT_NE(old, nullptr) << "the older volume is not found";
        TRecovery rec;
        ASSERT_TRUE(rec.setDisk(old));
        rec.scanType = scanLostFiles;
        rec.enabledFileSystems = 1u << fsHFS;
        rec.scanParams->usedBlockMode = 1;
        rec.doScan();
        EXPECT_EQ(rec.analyseVolumeType, fsHFS);
        ExpectFiles(rec, {-1, 0});
        rec.setDisk(nullptr);
    }
}

// A hybrid disc scanned whole: its ISO 9660 volume, mounted, holds every byte, the HFS+ partition's files among
// them. The HFS+ volume lies in the bytes that volume holds: its files are that volume's content and read whole.
TEST(HfsOlderVolume, AHybridDiscsHfsSideReadsWhole) {
    QV_REQUIRE_FS_FIXTURE(path, "hfs", "hfsplus.iso");
    AnalyserScan scan(ReadFileBytes(path), fsHFS);
    scan.run(scanLostFiles);
    ASSERT_NE(scan.rec.analyseVolume, nullptr);
    const std::multimap<int64_t, TVolumeItem*> files = HfsFiles(scan.rec);
    ASSERT_FALSE(files.empty());
    ExpectFiles(scan.rec, {files.begin()->first, -1});
}
