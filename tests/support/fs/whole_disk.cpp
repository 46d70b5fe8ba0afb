#include "tests/support/fs/whole_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "disk/partition.h"
#include "engine/factories.h"
#include "engine/params.h"
#include "engine/recovery_mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

std::map<int64_t, OracleSet> ReadWrittenFiles(const std::string& list, int64_t firstSector) {
    std::map<int64_t, OracleSet> files;
    std::ifstream in(list);
    EXPECT_TRUE(in.good()) << list;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() == 3) fields.insert(fields.begin(), std::to_string(firstSector));
        if (fields.size() != 4) continue;
        files[std::stoll(fields[0])].insert({fields[1], std::stoll(fields[2]), fields[3], false});
    }
    return files;
}

namespace {

void CollectLive(TVolumeItem* folder, const std::string& prefix, int depth, OracleSet& files) {
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr || item->isDeleted() || item->isLost()) continue;
        const std::string path = prefix + item->name;
        if (item->isContainer()) {
            if (depth > 0) CollectLive(item, path + "/", depth - 1, files);
            continue;
        }
        std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(item->getItemSize(), 0)));
        size_t got = 0;
        while (got < data.size()) {
            const int32_t want = static_cast<int32_t>(std::min<size_t>(data.size() - got, 1 << 20));
            const int32_t n = item->readFileAt(data.data() + got, want, static_cast<int64_t>(got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        files.insert({path, static_cast<int64_t>(got), Sha256Hex(data), false});
    }
}

// Whether a kind of the automatic-mounting order mounts on the bytes (the partition scan's own mount).
bool Mounts(const std::vector<uint8_t>& bytes, uint32_t blockSize) {
    TMemoryDisk disk(bytes, blockSize);
    return AutomountProbe(disk);
}

}  // namespace

std::vector<OracleSet> LiveFilesByVolume(AnalyserScan& scan) {
    std::vector<OracleSet> out;
    for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
        TVolume* volume = scan.rec.volumes.get(i);
        if (volume->rootItem == nullptr) continue;
        OracleSet files;
        CollectLive(volume->rootItem, "", 64, files);
        if (!files.empty()) out.push_back(std::move(files));
    }
    std::sort(out.begin(), out.end());
    return out;
}

void ExpectWholeDiskReadsPartitionsAsTheirScans(const std::vector<uint8_t>& image, const WholeDiskCheck& check) {
    AnalyserScan whole(image, TFileSystemType::fsFAT, check.blockSize);
    whole.types = check.types;
    whole.disk->scanPartitionTable();
    const std::vector<TPartition*> partitions = whole.partitions();
    ASSERT_FALSE(partitions.empty()) << "no partition table";
    whole.run(check.scanType);
    const std::vector<OracleSet> wholeLive = LiveFilesByVolume(whole);

    std::vector<OracleSet> partitionsLive;
    int mounted = 0;
    const int64_t sectorsPerBlock = check.blockSize / 512;
    for (TPartition* p : partitions) {
        SCOPED_TRACE("partition at block " + std::to_string(p->getFirstBlock()));
        const size_t from = static_cast<size_t>(p->getFirstBlock()) * check.blockSize;
        const size_t to = std::min(image.size(), static_cast<size_t>(p->getLastBlock() + 1) * check.blockSize);
        ASSERT_LT(from, to);
        const std::vector<uint8_t> own(image.begin() + static_cast<std::ptrdiff_t>(from),
                                       image.begin() + static_cast<std::ptrdiff_t>(to));
        if (!Mounts(own, check.blockSize)) continue;
        ++mounted;
        AnalyserScan alone(own, TFileSystemType::fsFAT, check.blockSize);
        alone.types = check.types;
        alone.run(check.scanType);
        OracleSet live;
        for (OracleSet& files : LiveFilesByVolume(alone)) {
            live.insert(files.begin(), files.end());
            partitionsLive.push_back(std::move(files));
        }
        const auto written = check.written.find(p->getFirstBlock() * sectorsPerBlock);
        const OracleSet none;
        const OracleSet& own_written = written != check.written.end() ? written->second : none;
        OracleSet whole_files, whole_written;
        for (const OracleFile& f : live)
            if (check.cut.count(f.path) == 0) whole_files.insert(f);
        for (const OracleFile& f : own_written)
            if (check.cut.count(f.path) == 0) whole_written.insert(f);
        for (const OracleFile& f : whole_files)
            EXPECT_EQ(whole_written.count(f), 1u) << "a live file with bytes not written: " << testing::PrintToString(f);
        if (check.writtenAreLive) {
            EXPECT_EQ(whole_files, whole_written);
        }
    }
    EXPECT_GT(mounted, 0) << "no partition mounts";
    std::sort(partitionsLive.begin(), partitionsLive.end());
    EXPECT_EQ(wholeLive, partitionsLive) << "the whole disk's live files, by volume, and its partitions' scans'";
}

void ExpectAnImageFoundElsewhereReadsAsItself(const std::string& image, uint32_t types) {
    const std::vector<uint8_t> bytes = ReadFileBytes(image);
    TempDir dir;
    const std::string card = dir.path() + "/card.img";
    const std::string blocks = std::to_string(bytes.size() / 1024 + 16384);
    ASSERT_EQ(RunProgram({"mkfs.fat", "-C", "-F", "16", "--invariant", card, blocks}), 0);
    ASSERT_EQ(RunProgram({"mcopy", "-i", card, image, "::/VOL.IMG"}), 0);
    std::vector<uint8_t> blank(1 << 20);
    blank.insert(blank.end(), bytes.begin(), bytes.end());
    blank.resize(blank.size() + (1 << 20));

    AnalyserScan alone(bytes, TFileSystemType::fsFAT);
    alone.types = types;
    alone.run(scanLostFiles);
    const std::vector<OracleSet> own = LiveFilesByVolume(alone);
    ASSERT_EQ(own.size(), 1u) << "the image alone reads as one volume";
    for (const auto& [where, disk] : {std::pair{"on a blank disk", blank}, std::pair{"kept on a card", ReadFileBytes(card)}}) {
        SCOPED_TRACE(where);
        AnalyserScan scan(disk, TFileSystemType::fsFAT);
        scan.types = types;
        scan.run(scanLostFiles);
        const std::vector<OracleSet> live = LiveFilesByVolume(scan);
        EXPECT_NE(std::find(live.begin(), live.end(), own[0]), live.end())
            << "no volume lists the image's live files with their bytes";
    }
}
