#include "disk/partition_table_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/image_disk.h"
#include "disk/partition.h"
#include "tests/support/byte_writer.h"
#include "tests/support/memory_disk.h"
#include "tests/support/partition_images.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

struct Found {
    std::string name;
    int64_t first;
    int64_t last;
    int32_t type;
    bool operator==(const Found&) const = default;
    friend void PrintTo(const Found& f, std::ostream* os) {
        *os << "{\"" << f.name << "\", " << f.first << ", " << f.last << ", " << f.type << "}";
    }
};
using Partitions = std::vector<Found>;

Partitions partitionsOf(const TDisk& disk) {
    Partitions out;
    for (int32_t i = 0; i < disk.getPartitionCount(); ++i) {
        auto* p = dynamic_cast<TPartition*>(disk.getPartition(i));
        out.push_back({p->getName(), p->getFirstBlock(), p->getLastBlock(), p->partitionType});
    }
    return out;
}

// ---- Tables written by the system's partitioning tools

TEST(PartitionTableParser, GuidPartitionTableWrittenBySgdisk) {
    QV_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    // Linux swap, basic data, Linux file system, Apple HFS.
    const std::string path = MakeGptImage(dir.path());
    ASSERT_FALSE(path.empty());
    TImageDisk disk(path);
    disk.scanPartitionTable();
    // The protective MBR in front of the table adds nothing.
    EXPECT_EQ(partitionsOf(disk), (Partitions{{"Part00 (Linux_Swap)", 2048, 4095, ptLinux_Swap},
                                              {"Part01 (Win_Basic_Data)", 4096, 8191, ptWin_Basic_Data},
                                              {"Part02 (Linux_Data)", 8192, 10239, ptLinux_Data},
                                              {"Part03 (Apple_HFS)", 10240, 12287, ptApple_HFS}}));
    auto* swap = static_cast<TPartition*>(disk.getPartition(0));
    EXPECT_EQ(swap->getBlockCount(), 2048);
    EXPECT_EQ(swap->tableEntryBlock, 2);
    EXPECT_EQ(swap->tableEntryOffset, 1024);
    EXPECT_EQ(static_cast<TPartition*>(disk.getPartition(1))->tableEntryOffset, 1024 + 128);
    int64_t distance = 0;
    EXPECT_GE(disk.metadataRanges().find(0, distance), 0);
    EXPECT_GE(disk.metadataRanges().find(2, distance), 0);
    EXPECT_EQ(disk.getLockCount(), 1u);  // as created
}

TEST(PartitionTableParser, MbrWithLogicalPartitionsWrittenByParted) {
    QV_REQUIRE_TOOL("parted");
    TempDir dir;
    const std::string path = MakeMbrImage(dir.path());
    ASSERT_FALSE(path.empty());
    TImageDisk disk(path);
    disk.scanPartitionTable();
    EXPECT_EQ(partitionsOf(disk), (Partitions{{"Part00 (FAT)", 2048, 6143, ptFAT},
                                              {"Part01 (NTFS/HPFS/exFAT)", 8192, 12287, ptNTFS},
                                              {"Part02 (Linux_Data)", 14336, 16383, ptLinux_Data},
                                              {"Part03 (Linux_Swap)", 18432, 20479, ptLinux_Swap}}));
    // Each logical partition's entry lies in its own extended boot record.
    auto* first = static_cast<TPartition*>(disk.getPartition(0));
    auto* logical = static_cast<TPartition*>(disk.getPartition(1));
    EXPECT_EQ(first->tableEntryBlock, 0);
    EXPECT_EQ(logical->tableEntryBlock, 8192 - 2048);
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(logical->open(false));
    ASSERT_TRUE(logical->readBlocks(1, buf.data(), 0));
    std::vector<uint8_t> direct(512);
    ASSERT_TRUE(disk.readBlocks(1, direct.data(), 8192));
    EXPECT_EQ(buf, direct);
    logical->close();
}

TEST(PartitionTableParser, ApplePartitionMapWrittenByParted) {
    QV_REQUIRE_TOOL("parted");
    TempDir dir;
    const std::string path = MakeAppleMapImage(dir.path());
    ASSERT_FALSE(path.empty());
    TImageDisk disk(path);
    disk.scanPartitionTable();
    // The map's own entry is not a partition.
    EXPECT_EQ(partitionsOf(disk), (Partitions{{"myvol (Apple_HFS)", 2048, 10239, ptApple_HFS},
                                              {"primary (Apple_HFS)", 10240, 16383, ptApple_HFS}}));
    EXPECT_EQ(static_cast<TPartition*>(disk.getPartition(0))->tableEntryBlock, 2);
}

// ---- Hand-built sectors

struct MbrEntry {
    uint8_t boot;
    uint8_t type;
    uint32_t relative;
    uint32_t sectors;
};

void putRecord(std::vector<uint8_t>& disk, int64_t block, const std::vector<MbrEntry>& entries) {
    const size_t s = static_cast<size_t>(block) * 512;
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = s + 446 + 16 * i;
        PutLe(disk, e, entries[i].boot, 1);
        PutLe(disk, e + 4, entries[i].type, 1);
        PutLe32(disk, e + 8, entries[i].relative);
        PutLe32(disk, e + 12, entries[i].sectors);
    }
    PutBytes(disk, s + 510, "\x55\xAA");
}

Partitions scan(std::vector<uint8_t> bytes) {
    TMemoryDisk disk(std::move(bytes));
    disk.scanPartitionTable();
    EXPECT_EQ(disk.getLockCount(), 0u);
    return partitionsOf(disk);
}

// The probe the engine installs to tell whether sector 0 is a boot sector that mounts, answering as told and
// counting its calls, for a scope.
class ScopedBootSectorProbe {
public:
    explicit ScopedBootSectorProbe(bool mounts)
        : previous_(SetBootSectorProbe([this, mounts](TDisk&) {
              ++calls;
              return mounts;
          })) {}
    ~ScopedBootSectorProbe() { SetBootSectorProbe(std::move(previous_)); }
    int calls = 0;

private:
    TBootSectorProbe previous_;
};

// An MBR whose entries overlap is taken only where each entry lies inside the disk and sector 0 is known not to be a
// boot sector that mounts (without a probe, nothing tells); its boot flags are checked as any MBR's.
TEST(PartitionTableParser, MbrValidity) {
    enum class Probe { none, mounts, doesNotMount };
    struct Case {
        const char* what;
        std::vector<MbrEntry> entries;
        Probe probe;
        size_t partitions;
        const char* warning;
    };
    const char* const overlap = "invalid MBR partition table - partition entries overlap: 0, 1";
    const char* const taken = "MBR partition entries overlap; taken as they are";
    const Case cases[] = {
        {"two boot flags", {{0x80, 12, 2048, 2048}, {0x80, 7, 4096, 2048}}, Probe::none, 0,
         "invalid MBR partition table - second boot flag in entry: 1"},
        {"boot flag 01", {{0x01, 12, 2048, 2048}}, Probe::none, 0, "invalid MBR partition table - invalid boot flag entry: 0"},
        {"adjacent", {{0x80, 12, 2048, 2048}, {0, 7, 4096, 4096}}, Probe::none, 2, nullptr},
        {"overlapping, nothing tells what sector 0 is", {{0, 12, 2048, 2048}, {0, 7, 4000, 4192}}, Probe::none, 0, overlap},
        {"overlapping, sector 0 no boot sector", {{0, 12, 2048, 2048}, {0, 7, 4000, 4192}}, Probe::doesNotMount, 2, taken},
        {"overlapping, sector 0 a boot sector that mounts", {{0, 12, 2048, 2048}, {0, 7, 4000, 4192}}, Probe::mounts, 0, overlap},
        {"overlapping, one entry past the disk's end", {{0, 12, 2048, 2048}, {0, 7, 4000, 4193}}, Probe::doesNotMount, 0, overlap},
        {"overlapping with two boot flags", {{0x80, 12, 2048, 2048}, {0x80, 7, 4000, 4192}}, Probe::doesNotMount, 0,
         "invalid MBR partition table - second boot flag in entry: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTestLogger log(LL_WARNING);
        std::optional<ScopedBootSectorProbe> probe;
        if (c.probe != Probe::none) probe.emplace(c.probe == Probe::mounts);
        std::vector<uint8_t> bytes(8192 * 512);
        putRecord(bytes, 0, c.entries);
        const Partitions found = scan(bytes);
        EXPECT_EQ(found.size(), c.partitions);
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning));
        }
        if (c.partitions == 2 && c.probe == Probe::doesNotMount) {
            EXPECT_EQ(found, (Partitions{{"Part00 (FAT)", 2048, 4095, ptFAT}, {"Part01 (NTFS/HPFS/exFAT)", 4000, 8191, ptNTFS}}));
        }
    }
}

TEST(PartitionTableParser, ExtendedChainIsFollowedAndEndsWhereItLoops) {
    // FAT at 2048; an extended partition at 10000 whose first record lists NTFS at +63 and links to a second
    // record 5000 sectors into the extended partition.
    // Links are short areas, so that no record's entries overlap.
    auto build = [](int64_t secondLink) {
        std::vector<uint8_t> bytes(20000 * 512);
        putRecord(bytes, 0, {{0, 12, 2048, 1000}, {0, 15, 10000, 10000}});
        putRecord(bytes, 10000, {{0, 7, 63, 100}, {0, 5, 5000, 50}});
        if (secondLink < 0)
            putRecord(bytes, 15000, {{0, 7, 63, 100}});
        else
            putRecord(bytes, 15000, {{0, 7, 63, 100}, {0, 5, static_cast<uint32_t>(secondLink), 50}});
        return bytes;
    };
    const Partitions chain = {{"Part00 (FAT)", 2048, 3047, ptFAT},
                              {"Part01 (NTFS/HPFS/exFAT)", 10063, 10162, ptNTFS},
                              {"Part02 (NTFS/HPFS/exFAT)", 15063, 15162, ptNTFS}};
    EXPECT_EQ(scan(build(-1)), chain);  // the last record has no link
    ScopedTestLogger log(LL_WARNING);
    EXPECT_EQ(scan(build(0)), chain);       // the second record links back to the first
    EXPECT_TRUE(log.contains("extended partition chain links back to block 10000"));
    EXPECT_EQ(scan(build(5000)), chain);    // the second record links to itself
    EXPECT_TRUE(log.contains("extended partition chain links back to block 15000"));
}

TEST(PartitionTableParser, RecordsLinkingToSeveralOthersAreReadTenAtMost) {
    // Each extended boot record lists a one-sector data partition and links to three further records, so
    // that the records form a tree of 40 within the level limit; records lie at blocks 2, 4, 6, ...
    constexpr int kRecords = 40;
    std::vector<uint8_t> bytes((2 * kRecords + 4) * 512);
    putRecord(bytes, 0, {{0, 5, 2, 2 * kRecords + 1}});
    for (int k = 0; k < kRecords; ++k) {
        std::vector<MbrEntry> entries = {{0, 131, 1, 1}};
        for (int c = 3 * k + 1; c <= 3 * k + 3 && c < kRecords; ++c)
            entries.push_back({0, 5, static_cast<uint32_t>(2 * c), 1});
        putRecord(bytes, 2 + 2 * k, entries);
    }
    ScopedTestLogger log(LL_ERROR);
    EXPECT_EQ(scan(bytes).size(), 10u);
    EXPECT_TRUE(log.contains("error: more than 10 extended boot records while parsing MBR partition table"));
}

TEST(PartitionTableParser, AppleMapBlockCountIsCapped) {
    // Every block after the descriptor is a map entry claiming 2^32 - 1 map blocks.
    constexpr uint32_t kBlocks = 300;
    std::vector<uint8_t> bytes(kBlocks * 512);
    PutBe16(bytes, 0, 0x4552);
    PutBe16(bytes, 2, 512);
    for (uint32_t j = 1; j < kBlocks; ++j) {
        const size_t e = j * 512;
        PutBe16(bytes, e, 0x504D);
        PutBe32(bytes, e + 4, 0xFFFFFFFF);
        PutBe32(bytes, e + 8, j);
        PutBe32(bytes, e + 12, 1);
        PutBytes(bytes, e + 16, "vol");
        PutBytes(bytes, e + 48, "Apple_HFS");
    }
    ScopedTestLogger log(LL_ERROR);
    const Partitions found = scan(bytes);
    ASSERT_EQ(found.size(), 256u);
    EXPECT_EQ(found.back(), (Found{"vol (Apple_HFS)", 256, 256, ptApple_HFS}));
    EXPECT_TRUE(log.contains("parseApplePartitionMap - mapBlocks > 256. Corrected to 256."));
}

// A disk of 64 blocks with a protective MBR, a GPT header at block 1 and its entries from block 2 on (no checksums).
struct GptEntry {
    const char* typeGuid;  // mixed-endian bytes are written from the text
    uint64_t first;
    uint64_t last;
};

void putGuid(std::vector<uint8_t>& bytes, size_t at, const char* text) {
    unsigned v[11];
    sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
           &v[8], &v[9], &v[10]);
    PutLe32(bytes, at, v[0]);
    PutLe16(bytes, at + 4, static_cast<uint16_t>(v[1]));
    PutLe16(bytes, at + 6, static_cast<uint16_t>(v[2]));
    for (int i = 0; i < 8; ++i) PutBe(bytes, at + 8 + i, v[3 + i], 1);
}

std::vector<uint8_t> gptDisk(uint32_t entryCount, uint32_t entrySize, const std::vector<std::pair<int, GptEntry>>& entries) {
    std::vector<uint8_t> bytes(64 * 512);
    putRecord(bytes, 0, {{0, 0xEE, 1, 63}});
    PutBytes(bytes, 512, "EFI PART");
    PutLe64(bytes, 512 + 72, 2);  // entries from block 2
    PutLe32(bytes, 512 + 80, entryCount);
    PutLe32(bytes, 512 + 84, entrySize);
    for (auto& [index, e] : entries) {
        const size_t p = 1024 + static_cast<size_t>(index) * 128;
        putGuid(bytes, p, e.typeGuid);
        PutLe64(bytes, p + 32, e.first);
        PutLe64(bytes, p + 40, e.last);
    }
    return bytes;
}

const char* const kSwap = "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F";
// A type outside the parser's list (ChromeOS kernel).
const char* const kOtherType = "FE3A2A5D-4F32-41A7-B725-ACCC3285A309";

// Every used entry that fits the disk is a partition, numbered in turn, whatever its type; one that does not fit
// is skipped with a warning, whatever its type.
TEST(PartitionTableParser, GptEntriesThatDoNotFitTheDiskAreSkipped) {
    ScopedTestLogger log(LL_WARNING);
    const Partitions found = scan(gptDisk(7, 128, {{0, {kSwap, 40, 30}},
                                                   {1, {kSwap, 40, 64}},
                                                   {2, {kSwap, 0x8000000000000000ULL, 0x8000000000000010ULL}},
                                                   {3, {kOtherType, 34, 39}},
                                                   {4, {kSwap, 40, 63}},
                                                   {6, {kOtherType, 50, 70}}}));
    EXPECT_EQ(found, (Partitions{{"Part00", 34, 39, ptUnknown}, {"Part01 (Linux_Swap)", 40, 63, ptLinux_Swap}}));
    EXPECT_TRUE(log.contains("parseGUIDPartitionMap - entry 0 skipped: blocks 40..30 do not fit the disk"));
    EXPECT_TRUE(log.contains("parseGUIDPartitionMap - entry 6 skipped: blocks 50..70 do not fit the disk"));
}

// What sector 0 holds decides whether the GPT behind it is the disk's table: a tool that writes only sector 0
// leaves an older GPT behind a new MBR. The GPT by sgdisk holds Linux swap at 2048-4095 and basic data at
// 4096-8191; sgdisk -h 2 makes its MBR hybrid (basic data as type 07 beside the 0xEE entry).
TEST(PartitionTableParser, TheGptIsTheTableOnlyWhereSectorZeroLeavesTheDiskToIt) {
    QV_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    const std::string gpt = dir.file("gpt.img"), hybrid = dir.file("hybrid.img");
    for (const std::string& path : {gpt, hybrid}) {
        WriteFileBytes(path, std::vector<uint8_t>(16384 * 512));
        std::vector<std::string> argv = {"sgdisk", "-n", "1:2048:4095", "-t", "1:8200",
                                         "-n", "2:4096:8191", "-t", "2:0700"};
        if (path == hybrid) argv.insert(argv.end(), {"-h", "2"});
        argv.push_back(path);
        ASSERT_EQ(RunProgram(argv), 0);
    }
    const Partitions fromGpt = {{"Part00 (Linux_Swap)", 2048, 4095, ptLinux_Swap},
                                {"Part01 (Win_Basic_Data)", 4096, 8191, ptWin_Basic_Data}};
    const std::vector<uint8_t> zeros(512);
    struct Case {
        const char* what;
        const std::string* image;
        std::function<void(std::vector<uint8_t>&)> change;
        Partitions expected;
        const char* line;
        // The boot sector probe's answer for sector 0 (ScopedBootSectorProbe); none without one.
        std::optional<bool> sectorZeroMounts = std::nullopt;
    };
    // An MBR without 0xEE whose first entry runs into its second, written over sector 0.
    const auto overlapping = [](std::vector<uint8_t>& b) {
        std::fill_n(b.begin() + 446, 64, uint8_t{0});
        putRecord(b, 0, {{0, 12, 10240, 4096}, {0, 7, 12288, 4096}});
    };
    const Partitions fromOverlapping = {{"Part00 (FAT)", 10240, 14335, ptFAT}, {"Part01 (NTFS/HPFS/exFAT)", 12288, 16383, ptNTFS}};
    const Case cases[] = {
        {"protective MBR", &gpt, [](std::vector<uint8_t>&) {}, fromGpt, nullptr},
        {"hybrid MBR", &hybrid, [](std::vector<uint8_t>&) {}, fromGpt, nullptr},
        {"an MBR without 0xEE written over sector 0: the GPT is an older table", &gpt,
         [](std::vector<uint8_t>& b) {
             std::fill_n(b.begin() + 446, 64, uint8_t{0});
             putRecord(b, 0, {{0, 12, 10240, 6144}});
         },
         {{"Part00 (FAT)", 10240, 16383, ptFAT}},
         "parseGUIDPartitionMap - the MBR in sector 0 has no GPT entry (0xEE): its table is the disk's, the GPT an "
         "older one's"},
        {"sector 0 zeroed", &gpt, [&](std::vector<uint8_t>& b) { std::copy(zeros.begin(), zeros.end(), b.begin()); },
         fromGpt, "parseGUIDPartitionMap - no MBR in sector 0; the GPT's checksums hold"},
        {"sector 0 zeroed, a header byte changed", &gpt,
         [&](std::vector<uint8_t>& b) {
             std::copy(zeros.begin(), zeros.end(), b.begin());
             b[512 + 40] ^= 1;  // the first usable block
         },
         {}, "parseGUIDPartitionMap - no MBR in sector 0 and the GPT header's checksum does not hold: not read"},
        {"sector 0 zeroed, an entry's byte changed", &gpt,
         [&](std::vector<uint8_t>& b) {
             std::copy(zeros.begin(), zeros.end(), b.begin());
             b[1024 + 128 + 56] ^= 1;  // the second entry's name
         },
         {},
         "parseGUIDPartitionMap - no MBR in sector 0 and the checksum of the GPT's entries does not hold: not read"},
        {"sector 0 damaged (two boot flags), the GPT sound", &gpt,
         [](std::vector<uint8_t>& b) {
             b[446] = 0x80;
             b[446 + 16 + 4] = 0x83;
             b[446 + 16 + 12] = 1;
             b[446 + 16] = 0x80;
         },
         fromGpt, "parseGUIDPartitionMap - no MBR in sector 0; the GPT's checksums hold"},
        // The 0xEE entry stands for the GPT and is no partition of its own.
        {"protective MBR, the GPT header gone", &gpt,
         [&](std::vector<uint8_t>& b) { std::copy(zeros.begin(), zeros.end(), b.begin() + 512); }, {},
         "parseMBRPartitionTable - entry 0 stands for a GPT (0xEE): not a partition"},
        {"hybrid MBR, the GPT header gone", &hybrid,
         [&](std::vector<uint8_t>& b) { std::copy(zeros.begin(), zeros.end(), b.begin() + 512); },
         {{"Part00 (NTFS/HPFS/exFAT)", 4096, 8191, ptNTFS}}, nullptr},
        // An MBR whose entries overlap is the disk's table where it is taken; where it is refused, sector 0 holds no
        // MBR and the GPT whose checksums hold is the table.
        {"an MBR without 0xEE whose entries overlap, sector 0 no boot sector", &gpt, overlapping, fromOverlapping,
         "parseGUIDPartitionMap - the MBR in sector 0 has no GPT entry (0xEE): its table is the disk's, the GPT an "
         "older one's",
         false},
        {"an MBR without 0xEE whose entries overlap, sector 0 a boot sector that mounts", &gpt, overlapping, fromGpt,
         "parseGUIDPartitionMap - no MBR in sector 0; the GPT's checksums hold", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = ReadFileBytes(*c.image);
        c.change(bytes);
        std::optional<ScopedBootSectorProbe> probe;
        if (c.sectorZeroMounts) probe.emplace(*c.sectorZeroMounts);
        ScopedTestLogger log(LL_INFO);
        EXPECT_EQ(scan(bytes), c.expected);
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
        // A GPT behind an MBR asks twice whether sector 0 mounts (is it an MBR; is its table the disk's): the
        // device is probed once.
        if (probe) {
            EXPECT_LE(probe->calls, 1) << "sector 0 probed more than once a parse";
        }
    }
}

TEST(PartitionTableParser, GptHeaderLimits) {
    {
        // An entry size of 0 would read the first entry again and again: the header is not used.
        ScopedTestLogger log(LL_ERROR);
        EXPECT_EQ(scan(gptDisk(128, 0, {{0, {kSwap, 40, 63}}})), Partitions{});
        EXPECT_TRUE(log.contains("parseGUIDPartitionMap - invalid entry size 0"));
    }
    {
        // 200 entries announced: 128 are read.
        ScopedTestLogger log(LL_ERROR);
        std::vector<uint8_t> bytes = gptDisk(200, 128, {{127, {kSwap, 40, 47}}});
        bytes.resize(128 * 512);
        putGuid(bytes, 1024 + 128 * 128, kSwap);  // entry 128, behind the limit
        EXPECT_EQ(scan(bytes), (Partitions{{"Part00 (Linux_Swap)", 40, 47, ptLinux_Swap}}));
        EXPECT_TRUE(log.contains("parseGUIDPartitionMap - entryCount > 128. Corrected to 128."));
    }
}

}  // namespace
