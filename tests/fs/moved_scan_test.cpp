// An analyser ahead of the readers that moves the scan (skipScanToOfs, as the carver does behind a file it
// carved) at the block holding a structure that a reader records: the reader is handed that block's chunk at
// the block's own offset, so what it records (a lost volume's partition, a volume rebuilt from its superblock
// or header) lies where the structure lies.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/raw_analyser_base.h"
#include "engine/volume.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/hfs_builder.h"
#include "tests/support/test_env.h"

namespace {

// Ahead of the readers in the carver's place: at the chunk of offset at it moves the scan to offset to.
class SkippingProbe : public TRawAnalyserBase {
public:
    SkippingProbe(TRecovery* recovery, int64_t at, int64_t to)
        : TRawAnalyserBase(recovery, "SkippingProbe"), at_(at), to_(to) {}
    void setMimeFilter(const std::string&) override {}
    void scanBegin() override {}
    void scan() override {
        if (recovery->ScanDiskOfs != at_) return;
        recovery->skipScanToOfs(to_);
        ++skips;
    }
    void scanEnd() override {}
    int32_t getPreferredAnalyseSize() override { return 512; }
    bool canSkipAllocationBlock(bool, int64_t) override { return false; }

    int skips = 0;

private:
    int64_t at_;
    int64_t to_;
};

struct MovedRow {
    const char* name;
    // The image's path, made in the folder (by the tool) or a fixture's.
    std::function<std::string(const TempDir&)> make;
    const char* tool;
    TFileSystemType type;
    TScanType scanType;
    // The offset in the image of the structure the reader records; the volume it names begins at the image's
    // start.
    int64_t structure;
};

void PrintTo(const MovedRow& row, std::ostream* os) { *os << row.name; }

// An ext2 volume of 8 MiB made by mke2fs.
std::string MadeExt2(const TempDir& dir) {
    return MadeImage(dir, "ext2.img", 8 << 20, {"mke2fs", "-q", "-t", "ext2", "-F"});
}

// A small HFS+ volume; without its alternate header (1024 bytes before its end) when asked, so that only the
// header at its start names it.
std::string BuiltHfs(const TempDir& dir, bool alternateHeader) {
    HfsVolumeSpec spec;
    spec.name = "MOVED";
    spec.entries = {HfsFile("a.txt", std::vector<uint8_t>(5000, 'a')), HfsFolder("docs")};
    std::vector<uint8_t> bytes = BuildHfsPlusVolume(spec).bytes;
    if (!alternateHeader) std::fill(bytes.end() - 1024, bytes.end() - 512, uint8_t{0});
    WriteFileBytes(dir.file("hfs.img"), bytes);
    return dir.file("hfs.img");
}

const MovedRow kRows[] = {
    {"fat_boot_sector", [](const TempDir&) { return FsFixturePath("fat", "fat16.img"); }, nullptr, fsFAT,
     scanLostVolumes, 0},
    {"exfat_boot_sector", [](const TempDir& d) { return MadeImage(d, "exfat.img", 8 << 20, {"mkfs.exfat"}); },
     "mkfs.exfat", fsExFAT, scanLostVolumes, 0},
    {"ntfs_boot_sector",
     [](const TempDir& d) {
         return MadeImage(d, "ntfs.img", 8 << 20, {"mkntfs", "-F", "-q", "-f"});
     },
     "mkntfs", fsNTFS, scanLostVolumes, 0},
    {"ext2_superblock", MadeExt2, "mke2fs", fsEXT2, scanLostVolumes, 1024},
    {"ext2_superblock_lost_files", MadeExt2, "mke2fs", fsEXT2, scanLostFiles, 1024},
    {"hfsplus_header", [](const TempDir& d) { return BuiltHfs(d, true); }, nullptr, fsHFS, scanLostVolumes,
     1024},
    {"hfsplus_header_lost_files", [](const TempDir& d) { return BuiltHfs(d, false); }, nullptr, fsHFS,
     scanLostFiles, 1024},
};

class MovedScan : public ::testing::TestWithParam<MovedRow> {};

}  // namespace

TEST_P(MovedScan, TheReaderBehindASkipRecordsTheBlocksOwnOffset) {
    const MovedRow& row = GetParam();
    TempDir dir;
    QV_REQUIRE_ROW_IMAGE(path, dir, row.make, row.tool);
    // The image behind 64 blocks of random bytes; the probe skips eight blocks at the structure's block.
    constexpr int64_t kStart = 64 * 512;
    const int64_t at = kStart + row.structure / 512 * 512;
    AnalyserScan scan(BehindRandomBlocks(ReadFileBytes(path), 64), row.type);
    auto* probe = new SkippingProbe(&scan.rec, at, at + 8 * 512);
    scan.rec.rawAnalyser.reset(probe);
    scan.types |= 1u << fsRaw;
    scan.run(row.scanType);
    ASSERT_EQ(probe->skips, 1);

    std::vector<int64_t> starts;
    if (row.scanType == scanLostVolumes) {
        for (TPartition* p : scan.partitions())
            if (p != nullptr) starts.push_back(p->getFirstBlock() * 512);
    } else {
        for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i)
            starts.push_back(scan.rec.volumes.get(i)->diskOffset);
    }
    // Every copy of the structure (backup boot sectors and superblocks, the alternate header) names the same
    // start.
    EXPECT_FALSE(starts.empty());
    EXPECT_EQ(std::count(starts.begin(), starts.end(), kStart), static_cast<ptrdiff_t>(starts.size()))
        << "found at " << testing::PrintToString(starts) << ", not at " << kStart;
}

INSTANTIATE_TEST_SUITE_P(Readers, MovedScan, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });
