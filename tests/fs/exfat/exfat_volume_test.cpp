// The exFAT volume and its items over real images written through exfat-fuse: trees and file contents equal The
// Sleuth Kit's (the interleaved chains, the files of deleted folders and the file behind nine empty ones
// included), cluster usage equals istat's cluster lists and, with a cluster count that is no multiple of 8,
// blkls's allocation, the boot-sector checks, the second FAT and the second bitmap, the bitmap entry's length
// check, damaged chains, folders and names, folders whose entry slots were reused for shorter sets, deleted
// files whose clusters were written again (overwritten from the first byte, or read by a guess), and stream
// lengths that pass a file's readable end.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "engine/item_save.h"
#include "foundation/byte_order.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/memory_disk.h"
#include "tests/support/saved_file.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

class ExFATTrees : public ::testing::TestWithParam<const char*> {};

// The FAT entry of a cluster in the image's first FAT.
uint32_t& FatEntry(std::vector<uint8_t>& image, const ExFATLayout& l, uint32_t cluster) {
    return *reinterpret_cast<uint32_t*>(image.data() + l.fatOfs + 4 * uint64_t{cluster});
}

// The chain of a cluster in the image's first FAT, up to its end mark.
std::vector<uint32_t> Chain(std::vector<uint8_t>& image, const ExFATLayout& l, uint32_t first) {
    std::vector<uint32_t> chain;
    for (uint32_t c = first; c >= 2 && c <= l.clusterCount + 1 && chain.size() <= l.clusterCount;
         c = FatEntry(image, l, c))
        chain.push_back(c);
    return chain;
}

// The 32-byte entries of a directory's first cluster; the index of the first entry of the type.
size_t FindEntry(const std::vector<uint8_t>& image, uint64_t dirOfs, size_t clusterSize, uint8_t type, size_t from = 0) {
    for (size_t i = from; i < clusterSize / 32; ++i)
        if (image[dirOfs + 32 * i] == type) return i;
    return SIZE_MAX;
}

// The first cluster of the item at path in the intact image.
uint32_t FirstClusterOf(const std::vector<uint8_t>& bytes, const std::string& path) {
    ExFATImage image(bytes);
    if (!image.mount()) return 0;
    TVolumeItem* item = FindItem(image.root(), path);
    return item != nullptr ? static_cast<uint32_t>(item->getFirstCluster()) : 0;
}

// The index of the last stream extension in a folder's first cluster whose entry (and the entries after it)
// the test accepts.
template <class Test>
size_t FindStream(const std::vector<uint8_t>& bytes, uint64_t dir, uint32_t clusterSize, Test test) {
    size_t found = SIZE_MAX;
    for (size_t i = 0; i + 2 < clusterSize / 32; ++i)
        if (bytes[dir + 32 * i] == 0xC0 && test(bytes.data() + dir + 32 * i)) found = i;
    return found;
}

}  // namespace

TEST_P(ExFATTrees, FilesEqualTheSleuthKit) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, GetParam());
    OracleSet tsk;
    ASSERT_TRUE(TskExFATFiles(path, tsk));
    ASSERT_GE(tsk.size(), 10u);
    ExFATImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    ASSERT_NE(image.root(), nullptr);
    EXPECT_EQ(image.root()->name, "Root");
    EXPECT_EQ(image.volume->name.rfind("QV", 0), 0u) << image.volume->name;
    EXPECT_TRUE(image.volume->hasFlag(TVolume::flag_mountSuccess | TVolume::flag_bsvalid));
    const OracleSet ours = ItemFileSet(image.root());
    EXPECT_EQ(ours, tsk);
    // The deleted ones are there and flagged.
    bool deleted = false;
    for (const OracleFile& f : ours) deleted |= f.deleted && f.path == "Trash/Inner/inner gone.txt";
    EXPECT_TRUE(deleted);
}

INSTANTIATE_TEST_SUITE_P(Images, ExFATTrees, ::testing::Values("exfat-4k.img", "exfat-32k.img", "exfat-small.img"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// In a deleted-file scan allocation block n is cluster n: the clusters of live files are in use, those of
// deleted files are not, and nothing before the heap or behind its end is.
TEST(ExFATVolume, ClusterUsageEqualsIstat) {
    QV_REQUIRE_TOOL("istat");
    for (const char* name : {"exfat-4k.img", "exfat-small.img"}) {
        SCOPED_TRACE(name);
        QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, name);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        const ExFATLayout layout = ReadLayout(bytes);
        ExFATImage image(bytes);
        ASSERT_TRUE(image.mount());
        TExFATVolume& v = *image.volume;
        EXPECT_EQ(v.allocBlockZeroOffset, int64_t(layout.heapOfs) - 2 * int64_t{layout.clusterSize});
        const struct {
            const char* path;
            bool used;
        } files[] = {{"Photos/chain-a.bin", true}, {"Photos/chain-b.bin", true}, {"Docs/A letter to the bank.txt", true},
                     {"Trash/gone.bin", false},   {"deleted file.bin", false}};
        for (const auto& f : files) {
            SCOPED_TRACE(f.path);
            const uint64_t address = TskAddress(path, f.path);
            ASSERT_NE(address, 0u);
            const std::vector<uint32_t> clusters = IstatClusters(path, address, layout);
            ASSERT_FALSE(clusters.empty());
            for (uint32_t c : clusters) EXPECT_EQ(v.isAllocationBlockUsed(c), f.used) << "cluster " << c;
        }
        // The bitmap, the up-case table and the root directory are in use.
        for (uint32_t c : {v.bitmapClus, v.upcaseClus, layout.rootCluster}) EXPECT_TRUE(v.isAllocationBlockUsed(c)) << c;
        EXPECT_FALSE(v.isAllocationBlockUsed(0));
        EXPECT_FALSE(v.isAllocationBlockUsed(1));
        EXPECT_FALSE(v.isAllocationBlockUsed(int64_t{layout.clusterCount} + 2));
        EXPECT_FALSE(v.isAllocationBlockUsed(-1));
    }
}

// A volume whose cluster count is no multiple of 8 has a bitmap of ceil(count / 8) bytes, whose last byte is
// partly used: the mount loads it, and every cluster's answer equals the allocation The Sleuth Kit gives the
// cluster's sectors.
TEST(ExFATVolume, ClusterUsageOfAnOddClusterCountEqualsBlkls) {
    QV_REQUIRE_TOOL("blkls");
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-odd.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(bytes);
    ASSERT_EQ(l.clusterCount % 8, 1u) << "the image's last bitmap byte holds one cluster";
    const std::vector<bool> tsk = BlklsAllocatedSectors(path);
    ASSERT_GE(tsk.size(), (l.clusterOfs(l.clusterCount + 2)) / 512);
    ExFATImage image(bytes);
    ASSERT_TRUE(image.mount());
    TExFATVolume& v = *image.volume;
    EXPECT_EQ(v.bitmapSize, (l.clusterCount + 7) / 8);
    ASSERT_TRUE(v.bitmapLoaded);
    uint32_t used = 0, differ = 0;
    for (uint32_t c = 2; c <= l.clusterCount + 1; ++c) {
        const bool expected = tsk[l.clusterOfs(c) / 512];
        used += expected ? 1 : 0;
        if (v.isAllocationBlockUsed(c) != expected && ++differ <= 5) ADD_FAILURE() << "cluster " << c;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(used, 100u) << "the files' clusters are in use";
    EXPECT_FALSE(v.isAllocationBlockUsed(int64_t{l.clusterCount} + 2));
}

// What the mount refuses, each on a patched copy of a real boot sector; the volume never walks such a sector.
TEST(ExFATVolume, MountRefusesForeignAndUnusableBootSectors) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-small.img");
    const std::vector<uint8_t> intact = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(intact);
    const struct Row {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"name", 0x03, {'F', 'A', 'T', '3', '2', ' ', ' ', ' '}},
        {"no FAT", 0x6E, {0}},
        {"three FATs", 0x6E, {3}},
        {"revision 2.0", 0x68, {0, 2}},
        {"revision 1.10", 0x68, {10, 1}},
        {"signature swapped", 0x1FE, {0xAA, 0x55}},
        {"256-byte sectors", 0x6C, {8}},
        {"16 KiB sectors", 0x6C, {14}},
        {"shift of 255", 0x6C, {255}},
        {"64 MiB clusters", 0x6D, {17}},
        {"cluster shift of 255", 0x6D, {255}},
        {"root cluster 1", 0x60, {1, 0, 0, 0}},
        {"root cluster past the heap", 0x60, {static_cast<uint8_t>((l.clusterCount + 2) & 0xFF),
                                              static_cast<uint8_t>((l.clusterCount + 2) >> 8), 0, 0}},
    };
    {
        ExFATImage image(intact);
        ASSERT_TRUE(image.mount()) << "the intact image mounts";
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = intact;
        std::memcpy(bytes.data() + row.offset, row.bytes.data(), row.bytes.size());
        ExFATImage image(bytes);
        EXPECT_FALSE(image.mount());
        EXPECT_FALSE(image.volume->hasFlag(TVolume::flag_mountSuccess));
        EXPECT_TRUE(image.volume->hasFlag(TVolume::flag_bsInvalid));
        EXPECT_EQ(image.root(), nullptr);
    }
    // The free check the analyser uses: exactly 512 bytes suffice.
    EXPECT_TRUE(isExFATBootSector(intact.data(), 512));
    EXPECT_FALSE(isExFATBootSector(intact.data(), 511));
    EXPECT_FALSE(isExFATBootSector(nullptr, 512));
}

// Volume length, FAT offset and the like are 8-byte and 4-byte fields read whole.
TEST(ExFATVolume, WideFieldsAreReadWhole) {
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data() + 3, "EXFAT   ", 8);
    const uint64_t length = 0x123456789ull;
    std::memcpy(sector.data() + 0x48, &length, 8);
    sector[0x69] = 1;
    sector[0x6E] = 1;
    sector[0x1FE] = 0x55;
    sector[0x1FF] = 0xAA;
    TExFATSuperBlock sb;
    sb.readFromBuffer(sector.data(), 512);
    EXPECT_TRUE(sb.isValid());
    EXPECT_EQ(sb.blockCount, int64_t(length));
    EXPECT_EQ(sb.signature, 0x55AA);
}

// With bit 0 of the volume flags set, chains come from the second FAT, which starts at the first sector boundary
// behind the first FAT's entries.
TEST(ExFATVolume, TheSecondFatWhenTheVolumeFlagsSaySo) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-4k.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(bytes);
    std::string expected;
    {
        ExFATImage image(bytes);
        ASSERT_TRUE(image.mount());
        expected = ReadItemData(FindItem(image.root(), "Photos/chain-a.bin"));
        ASSERT_EQ(expected.size(), 160000u);
    }
    const uint64_t fatBytes = 4 * (uint64_t{l.clusterCount} + 2);
    const uint64_t second = (l.fatOfs + 4 * (uint64_t{l.clusterCount} + 1) + l.sectorSize - 1) / l.sectorSize * l.sectorSize;
    ASSERT_LT(second + fatBytes, l.heapOfs);
    std::memcpy(bytes.data() + second, bytes.data() + l.fatOfs, fatBytes);
    std::memset(bytes.data() + l.fatOfs, 0, fatBytes);  // the first FAT says nothing now
    bytes[0x6A] |= 1;
    ExFATImage image(bytes);
    ASSERT_TRUE(image.mount());
    EXPECT_EQ(ReadItemData(FindItem(image.root(), "Photos/chain-a.bin")), expected);
}

// A second bitmap entry in the root directory replaces the first only when bit 0 of the volume flags is set.
TEST(ExFATVolume, ASecondBitmapCountsOnlyWithTheVolumeFlag) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-small.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(bytes);
    const uint64_t root = l.clusterOfs(l.rootCluster);
    const size_t first = FindEntry(bytes, root, l.clusterSize, 0x81);
    const size_t end = FindEntry(bytes, root, l.clusterSize, 0x00);
    ASSERT_NE(first, SIZE_MAX);
    ASSERT_NE(end, SIZE_MAX);
    // The second bitmap: a copy of the first entry naming a cluster of zeros behind the files.
    const uint32_t zeros = l.clusterCount;
    std::memcpy(bytes.data() + root + 32 * end, bytes.data() + root + 32 * first, 32);
    std::memcpy(bytes.data() + root + 32 * end + 20, &zeros, 4);
    ASSERT_EQ(bytes[l.clusterOfs(zeros)], 0);
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "second bitmap active" : "first bitmap active");
        std::vector<uint8_t> copy = bytes;
        if (flag) copy[0x6A] |= 1;
        ExFATImage image(copy);
        ASSERT_TRUE(image.mount());
        EXPECT_EQ(image.volume->bitmapClus, flag ? zeros : 2u);
        EXPECT_EQ(image.volume->isAllocationBlockUsed(l.rootCluster), !flag);
    }
}

// Damage in chains and folders: each walk and read ends, with what could be read.
TEST(ExFATVolume, DamagedChainsEnd) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-4k.img");
    const std::vector<uint8_t> intact = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(intact);
    uint32_t many = 0, chainA = 0;
    std::string data;
    {
        ExFATImage image(intact);
        ASSERT_TRUE(image.mount());
        TVolumeItem* folder = FindItem(image.root(), "Many");
        TVolumeItem* file = FindItem(image.root(), "Photos/chain-a.bin");
        ASSERT_NE(folder, nullptr);
        ASSERT_NE(file, nullptr);
        folder->addChildren(0);
        EXPECT_EQ(folder->getChildCount(true), 200);
        many = static_cast<uint32_t>(folder->getFirstCluster());
        chainA = static_cast<uint32_t>(file->getFirstCluster());
        data = ReadItemData(file);
    }
    std::vector<uint8_t> scratch = intact;
    const std::vector<uint32_t> folderChain = Chain(scratch, l, many);
    const std::vector<uint32_t> fileChain = Chain(scratch, l, chainA);
    ASSERT_GE(folderChain.size(), 2u) << "the folder of 200 files spans clusters";
    ASSERT_GE(fileChain.size(), 10u);

    {
        SCOPED_TRACE("a folder whose chain comes back to its first cluster");
        std::vector<uint8_t> bytes = intact;
        FatEntry(bytes, l, folderChain.back()) = many;
        ExFATImage image(bytes);
        ASSERT_TRUE(image.mount());
        TVolumeItem* folder = FindItem(image.root(), "Many");
        ASSERT_NE(folder, nullptr);
        EXPECT_TRUE(folder->addChildren(0));
        EXPECT_EQ(folder->getChildCount(true), 200);
    }
    const struct {
        const char* what;
        uint32_t value;
    } ends[] = {{"reserved value", 0xFFFFFFF8}, {"reserved value", 0xFFFFFFFE}, {"past the heap", l.clusterCount + 2}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.what);
        std::vector<uint8_t> bytes = intact;
        FatEntry(bytes, l, fileChain[4]) = end.value;
        ExFATImage image(bytes);
        ASSERT_TRUE(image.mount());
        TVolumeItem* file = FindItem(image.root(), "Photos/chain-a.bin");
        ASSERT_NE(file, nullptr);
        std::string got(200000, '\0');
        EXPECT_EQ(file->readFileAt(got.data(), 160000, 0), int32_t(5 * l.clusterSize));
        EXPECT_EQ(got.substr(0, 5 * l.clusterSize), data.substr(0, 5 * l.clusterSize));
    }
    {
        SCOPED_TRACE("a cluster that cannot be read: the image ends before it");
        std::vector<uint8_t> bytes = intact;
        ASSERT_GT(fileChain[3], fileChain[2]);
        bytes.resize(l.clusterOfs(fileChain[3]));
        ExFATImage image(bytes);
        ASSERT_TRUE(image.mount());
        TVolumeItem* file = FindItem(image.root(), "Photos/chain-a.bin");
        ASSERT_NE(file, nullptr);
        std::string got(160000, '\0');
        EXPECT_EQ(file->readFileAt(got.data(), 160000, 0), int32_t(3 * l.clusterSize));
    }
}

// Files whose stream length passes their readable end: chain-a.bin, whose FAT chain interleaves with chain-b.bin's,
// given 13 MiB; and the contiguous (NoFatChain) photo moved to the heap's last 1,300 clusters (5,324,800 bytes) and
// given 13 MiB, the disk going on behind the heap. The entry sets keep a sound checksum. A read that reaches the
// readable end gives the bytes before it, and the save writes every byte any read gave, also where that end lies
// inside its chunk of 4 MiB: the chain's clusters as istat lists them, and the photo's bytes up to the heap's last
// cluster; each file is named not saved whole.
TEST(ExFATVolume, ALengthPastTheReadableEndSavesEveryByteBeforeIt) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("istat");
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-4k.img");
    const std::vector<uint8_t> intact = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(intact);
    constexpr uint64_t kLength = 13u << 20;
    constexpr uint32_t kMovedClusters = 1300;
    struct Row {
        const char* path;
        bool moveToHeapEnd;
    };
    const Row rows[] = {{"Photos/chain-a.bin", false}, {"Photos/Ferienfoto \u00dcbersee.jpg", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::vector<uint8_t> bytes = intact;
        std::string expected;
        int64_t set = 0;
        {
            ExFATImage probe(intact);
            ASSERT_TRUE(probe.mount());
            TVolumeItem* item = FindItem(probe.root(), row.path);
            ASSERT_NE(item, nullptr);
            set = item->getEntryDiskOffset();
            ASSERT_EQ(bytes.at(set), 0x85);
            ASSERT_EQ(bytes.at(set + 32), 0xC0);
            ASSERT_EQ((bytes[set + 33] & 0x02) != 0, row.moveToHeapEnd) << "NoFatChain";
        }
        const size_t stream = static_cast<size_t>(set) + 32;
        if (row.moveToHeapEnd) {
            const uint32_t first = l.clusterCount + 2 - kMovedClusters;
            const std::vector<uint8_t> data = TMemoryDisk::Pattern(11, size_t{kMovedClusters} * l.clusterSize);
            std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(l.clusterOfs(first)));
            expected.assign(data.begin(), data.end());
            std::memcpy(bytes.data() + stream + 20, &first, 4);
            const uint64_t heapEnd = l.heapOfs + uint64_t{l.clusterCount} * l.clusterSize;
            if (bytes.size() > heapEnd) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(heapEnd), bytes.end(), 0xEE);
            bytes.resize(bytes.size() + (1 << 20), 0xEE);
        } else {
            for (uint32_t c : IstatClusters(path, TskAddress(path, row.path), l))
                expected.append(reinterpret_cast<const char*>(intact.data() + l.clusterOfs(c)), l.clusterSize);
            ASSERT_GE(expected.size(), 160000u);
        }
        std::memcpy(bytes.data() + stream + 8, &kLength, 8);
        std::memcpy(bytes.data() + stream + 24, &kLength, 8);
        SumEntrySet(bytes, static_cast<size_t>(set));

        ExFATImage image(bytes);
        ASSERT_TRUE(image.mount());
        TVolumeItem* item = FindItem(image.root(), row.path);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->getSize(), static_cast<int64_t>(kLength));
        TempDir dir;
        const SavedFile saved = SaveOneItem(item, dir.path(), 16 << 20);
        EXPECT_TRUE(saved.saved);
        EXPECT_EQ(saved.length, static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(std::string(saved.head.begin(), saved.head.end()) == expected);
        EXPECT_NE(saved.failure.find(SafeSaveName(item->name) + " (written short: the data could not be read whole)"),
                  std::string::npos)
            << saved.failure;
    }
}

// A folder entry naming its own folder's cluster, or its parent's, lists nothing below it.
TEST(ExFATVolume, AFolderNamingAnAncestorsClusterListsNothing) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-small.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(bytes);
    const uint32_t docs = FirstClusterOf(bytes, "Docs");
    ASSERT_NE(docs, 0u);
    // The stream extension of "Sub" in Docs: point it at Docs.
    const uint64_t dir = l.clusterOfs(docs);
    const size_t stream = FindStream(bytes, dir, l.clusterSize, [](const uint8_t* e) {
        return e[32] == 0xC1 && e[32 + 2] == 'S' && e[32 + 4] == 'u' && e[32 + 6] == 'b' && e[32 + 8] == 0;
    });
    ASSERT_NE(stream, SIZE_MAX);
    std::memcpy(bytes.data() + dir + 32 * stream + 20, &docs, 4);
    ExFATImage image(bytes);
    ASSERT_TRUE(image.mount());
    TVolumeItem* sub = FindItem(image.root(), "Docs/Sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->addChildren(2));
    EXPECT_EQ(sub->getChildCount(true), 0);
}

// A card in use: the live movie in four fragments linked through the FAT reads along its chain, and the deleted
// report, whose chain was cleared and whose hole and tail lie around a live file, reads around the clusters the
// bitmap marks in use, as The Sleuth Kit reads it. The two deleted pictures whose clusters the movie took are
// left out: no reader has their bytes.
TEST(ExFATVolume, ACardInUseReadsAsTheSleuthKitReadsIt) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-used.img");
    const auto kept = [](const OracleSet& files) {
        OracleSet out;
        for (const OracleFile& f : files)
            if (!f.deleted || f.path.rfind("DCIM/100CAM/", 0) != 0) out.insert(f);
        return out;
    };
    OracleSet tsk;
    ASSERT_TRUE(TskExFATFiles(path, tsk));
    EXPECT_EQ(tsk.size() - kept(tsk).size(), 2u);
    ExFATImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    EXPECT_EQ(kept(ItemFileSet(image.root())), kept(tsk));
}

// A name is as long as its stream extension says: file name entries beyond that are bad entries; nine empty
// files (no cluster) are listed, empty, and do not end their folder.
TEST(ExFATVolume, NamesKeepTheirLengthAndEmptyFilesDoNotEndAFolder) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-4k.img");
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const ExFATLayout l = ReadLayout(bytes);
    {
        ExFATImage image(bytes);
        ASSERT_TRUE(image.mount());
        TVolumeItem* empty = FindItem(image.root(), "Empty");
        ASSERT_NE(empty, nullptr);
        empty->addChildren(0);
        ASSERT_EQ(empty->getChildCount(true), 10);
        for (int i = 0; i < 9; ++i) {
            TVolumeItem* file = FindItem(empty, "empty-" + std::to_string(i) + ".txt");
            ASSERT_NE(file, nullptr) << i;
            EXPECT_FALSE(file->isContainer());
            EXPECT_EQ(file->getItemSize(), 0);
        }
        EXPECT_NE(FindItem(empty, "after the empty ones.txt"), nullptr);
    }
    const uint32_t docs = FirstClusterOf(bytes, "Docs");
    ASSERT_NE(docs, 0u);
    // "A letter to the bank.txt" (24 characters, two name entries) is said to be 10 long.
    const uint64_t dir = l.clusterOfs(docs);
    const size_t stream = FindStream(bytes, dir, l.clusterSize, [](const uint8_t* e) { return e[3] == 24; });
    ASSERT_NE(stream, SIZE_MAX);
    bytes[dir + 32 * stream + 3] = 10;
    ExFATImage image(bytes);
    ASSERT_TRUE(image.mount());
    EXPECT_NE(FindItem(image.root(), "Docs/A letter t"), nullptr);
    EXPECT_NE(FindItem(image.root(), "Docs/Sub"), nullptr) << "the entries behind it still list";
}

namespace {

// The names and flags of the entry sets a walk reports.
struct NameVisitor : TExFATDirectoryVisitor {
    void visitLabel(std::u16string_view) override {}
    void visitBitmap() override {}
    void visitUpcase(uint32_t) override {}
    void visitFileEntrySet() override { names.push_back(parser->name + (parser->deleted ? " (deleted)" : "")); }
    std::vector<std::string> names;
};

// One 32-byte entry: type, secondary count or flags, and for a stream extension name length and first cluster;
// a file name entry carries its text.
std::vector<uint8_t> Entry(uint8_t type, uint8_t second = 0, uint8_t nameLength = 0, uint32_t cluster = 0,
                           const char* text = nullptr) {
    std::vector<uint8_t> e(32, 0);
    e[0] = type;
    e[1] = second;
    if ((type & 0x7F) == 0x40) {
        e[3] = nameLength;
        std::memcpy(e.data() + 20, &cluster, 4);
        const uint64_t length = 100;
        std::memcpy(e.data() + 24, &length, 8);
    }
    for (size_t i = 0; text != nullptr && text[i] != 0 && i < 15; ++i) e[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    return e;
}

}  // namespace

namespace {

// The bitmap entries a walk accepts.
struct BitmapVisitor : TExFATDirectoryVisitor {
    void visitLabel(std::u16string_view) override {}
    void visitBitmap() override { ++bitmaps; }
    void visitUpcase(uint32_t) override {}
    void visitFileEntrySet() override {}
    int bitmaps = 0;
};

}  // namespace

// A bitmap entry fits a volume when its length is at most one bit per cluster in whole bytes: ceil(clusterCount /
// 8) bytes, whatever the count's remainder by 8; a longer one is a bad entry.
TEST(ExFATDirectoryParser, BitmapEntryLengthFitsTheClusterCount) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-small.img");
    ExFATImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    const struct Row {
        int64_t clusterCount;
        uint64_t length;
        bool accepted;
    } rows[] = {
        {7680, 960, true},  {7680, 961, false}, {7681, 961, true}, {7681, 962, false}, {7682, 961, true},
        {7686, 961, true},  {7687, 961, true},  {7687, 962, false}, {7688, 961, true},
        {7680, 0xFFFFFFFFFFFFFFFFull, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "clusterCount " << row.clusterCount << ", length " << row.length);
        image.volume->superBlock->clusterCount = row.clusterCount;
        std::vector<uint8_t> dir(64, 0);
        dir[0] = 0x81;
        const uint32_t cluster = 2;
        std::memcpy(dir.data() + 20, &cluster, 4);
        std::memcpy(dir.data() + 24, &row.length, 8);
        auto parser = TExFATDirectoryParser::CreateOnBuffer(image.volume.get(), 1 << 20, dir.data(),
                                                            static_cast<int32_t>(dir.size()));
        BitmapVisitor visitor;
        parser->parse(&visitor);
        EXPECT_EQ(visitor.bitmaps, row.accepted ? 1 : 0);
        EXPECT_EQ(parser->invalidCount, row.accepted ? 0u : 1u);
    }
}

// Sets as the walk reports them from hand-made entries: a file entry opens a new set (what an unfinished set
// before it gathered is dropped), a set without secondaries is closed at once and not reported, a name of 20
// characters spans two name entries, a deleted set keeps its name, and an unlisted type is a bad entry.
TEST(ExFATDirectoryParser, EntrySetsOfHandMadeEntries) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-small.img");
    ExFATImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    std::vector<uint8_t> dir;
    auto add = [&](std::vector<uint8_t> e) { dir.insert(dir.end(), e.begin(), e.end()); };
    add(Entry(0x85, 2));                             // unfinished: its name entry is missing
    add(Entry(0xC0, 0, 8, 10));
    add(Entry(0x85, 2));
    add(Entry(0xC0, 0, 5, 11));
    add(Entry(0xC1, 0, 0, 0, "first"));
    add(Entry(0x85, 0));                             // no secondaries
    add(Entry(0xA0));                                // a volume GUID: not an entry the walk knows
    add(Entry(0x85, 3));
    add(Entry(0xC0, 0, 20, 12));
    add(Entry(0xC1, 0, 0, 0, "fifteen chars 1"));
    add(Entry(0xC1, 0, 0, 0, "23456789"));        // five of these make the 20
    add(Entry(0x05, 2));
    add(Entry(0x40, 0, 4, 13));
    add(Entry(0x41, 0, 0, 0, "gone"));
    dir.resize(dir.size() + 32, 0);                  // the end
    auto parser = TExFATDirectoryParser::CreateOnBuffer(image.volume.get(), 1 << 20, dir.data(),
                                                        static_cast<int32_t>(dir.size()));
    NameVisitor visitor;
    parser->parse(&visitor);
    EXPECT_EQ(visitor.names, (std::vector<std::string>{"first", "fifteen chars 123456", "gone (deleted)"}));
    EXPECT_EQ(parser->invalidCount, 1u);
    EXPECT_EQ(parser->endOfs, (1 << 20) + int64_t(dir.size()) - 32);
}

namespace {

// The files the fixture script lists beside an image (IMAGE.written, the live ones; IMAGE.deleted: path, size and
// SHA-256 a line), by path.
std::map<std::string, WrittenFile> WrittenPaths(const std::string& image, const char* list = ".written") {
    std::map<std::string, WrittenFile> files;
    std::ifstream in(image + list);
    std::string path;
    WrittenFile f;
    while (in >> path >> f.size >> f.sha256) files[path] = f;
    return files;
}

// The live files of a folder: name, size and SHA-256 of the bytes read.
std::map<std::string, WrittenFile> LiveFiles(TVolumeItem* folder) {
    std::map<std::string, WrittenFile> files;
    folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr || item->isDeleted() || item->isContainer()) continue;
        files[item->name] = {item->getItemSize(), Sha256Hex(ReadItemData(item))};
    }
    return files;
}

// The deleted file name entries in each cluster of a folder, its clusters as the volume chains them.
std::vector<int> DeletedNameEntries(TExFATVolume& v, TVolumeItem* folder) {
    std::vector<int> counts;
    const int64_t cs = v.clusterSize();
    const bool contiguous = (folder->flags & TVolumeItem::EXFAT_CONTIGUOUS) != 0;
    auto c = static_cast<uint32_t>(folder->getFirstCluster());
    std::vector<uint8_t> cluster;
    for (int64_t n = (folder->getItemSize() + cs - 1) / cs; n > 0 && c != 0; --n) {
        if (!v.readCluster(cluster, c)) break;
        int count = 0;
        for (size_t i = 0; i < cluster.size(); i += 32) count += cluster[i] == 0x41 ? 1 : 0;
        counts.push_back(count);
        c = contiguous ? c + 1 : v.nextChainCluster(c);
    }
    return counts;
}

}  // namespace

// Folders whose deleted entry sets exfat-fuse reused for sets of fewer entries, which leaves the rest of each old set
// behind as deleted file name entries outside any set: one behind each of 7, 8 and 20 sets, 7, 8 and 16 in a row,
// and 8 in a row across the boundary of the folder's two clusters. Each folder lists every live file the script
// wrote, with its bytes, where the volume is mounted and in the volume that a deleted-file scan rebuilds where the
// mounted one lies. A folder whose one cluster is full of entries (no end mark) is walked on into the cluster behind
// it, a file's pseudo-random bytes, and the walk ends there: eight foreign entries in a row.
TEST(ExFATVolume, FoldersOfReusedSlotsListEveryLiveFile) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-reused.img");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const auto written = WrittenPaths(path);
    const struct Row {
        const char* folder;
        std::vector<int> leftOvers;  // deleted name entries in each of its clusters
    } rows[] = {
        {"Spread7", {7}}, {"Spread8", {8}}, {"Spread20", {18, 2}}, {"Row7", {7}},
        {"Row8", {8}},    {"Row16", {16}},  {"Boundary", {4, 4}},  {"Full", {0}},
    };
    ExFATImage image(bytes);
    ASSERT_TRUE(image.mount());
    AnalyserScan scan(bytes, fsExFAT);
    scan.run(scanDeletedFiles);
    TVolume* rebuilt = nullptr;
    for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i)
        if (TVolume* v = scan.rec.volumes.get(i); v->name == "REUSED" && v->rootItem != nullptr) rebuilt = v;
    ASSERT_NE(rebuilt, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        std::map<std::string, WrittenFile> expected;
        for (const auto& [file, w] : written)
            if (file.rfind(std::string(row.folder) + "/", 0) == 0) expected[file.substr(file.find('/') + 1)] = w;
        ASSERT_GE(expected.size(), 16u);
        TVolumeItem* folder = FindItem(image.root(), row.folder);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(DeletedNameEntries(*image.volume, folder), row.leftOvers) << "the script's left-over entries";
        const auto same = [](const std::map<std::string, WrittenFile>& a, const std::map<std::string, WrittenFile>& b) {
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                       return x.first == y.first && x.second.size == y.second.size && x.second.sha256 == y.second.sha256;
                   });
        };
        const auto mounted = LiveFiles(folder);
        EXPECT_TRUE(same(mounted, expected)) << "mounted: " << mounted.size() << " of " << expected.size() << " files";
        TVolumeItem* found = FindItem(rebuilt->rootItem, row.folder);
        ASSERT_NE(found, nullptr);
        const auto scanned = LiveFiles(found);
        EXPECT_TRUE(same(scanned, expected)) << "scanned: " << scanned.size() << " of " << expected.size() << " files";
    }
    // The full folder's walk goes on into the cluster behind it and ends there.
    TVolumeItem* full = FindItem(image.root(), "Full");
    ASSERT_NE(full, nullptr);
    ASSERT_NE(full->flags & TVolumeItem::EXFAT_CONTIGUOUS, 0u);
    const auto first = static_cast<uint32_t>(full->getFirstCluster());
    TExFATDirectoryParser parser(image.volume.get(), true, first);
    NameVisitor visitor;
    parser.parse(&visitor);
    EXPECT_EQ(visitor.names.size(), 42u);
    EXPECT_EQ(parser.currentCluster, first + 1);
    EXPECT_EQ(parser.invalidRun, TExFATDirectoryParser::maxInvalid);
}

// A card whose freed clusters exfat-fuse wrote again (exfat-reused.img, Over): a deleted file whose first cluster a
// live file holds now was overwritten from its first byte. X.BIN, whose first cluster R-... took, and the entry set
// that renaming NAME-... left behind are listed with their sizes, read nothing, and are saved empty and named among
// the files not saved whole as overwritten; the files that hold their first clusters read as written.
TEST(ExFATVolume, ADeletedFileWhoseFirstClusterALiveFileHoldsWasOverwritten) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-reused.img");
    const auto written = WrittenPaths(path);
    ExFATImage image(ReadFileBytes(path));
    ASSERT_TRUE(image.mount());
    const struct Row {
        const char* deleted;
        int64_t size;
        const char* holder;
    } rows[] = {
        {"Over/X.BIN", 40000, "Over/R-written-into-the-first-cluster-of-X.BIN"},
        {"Over/NAME-before-the-rename.TXT", 5000, "Over/A-much-longer-name-of-the-file-that-was-renamed.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.deleted);
        TVolumeItem* gone = FindItem(image.root(), row.deleted);
        TVolumeItem* holder = FindItem(image.root(), row.holder);
        ASSERT_NE(gone, nullptr);
        ASSERT_NE(holder, nullptr);
        EXPECT_TRUE(gone->isDeleted());
        EXPECT_EQ(gone->getItemSize(), row.size);
        ASSERT_EQ(gone->getFirstCluster(), holder->getFirstCluster()) << "the script's card";
        uint8_t buffer[4096];
        EXPECT_EQ(gone->readFileAt(buffer, sizeof buffer, 0), 0);
        EXPECT_EQ(gone->getDataShortfall(), TVolumeItem::TDataShortfall::overwritten);
        const SavedItem saved = SaveAlone(gone);
        EXPECT_TRUE(saved.saved);
        EXPECT_TRUE(saved.bytes.empty());
        ASSERT_EQ(saved.notWhole.size(), 1u);
        EXPECT_NE(saved.notWhole[0].find(kOverwritten), std::string::npos) << saved.notWhole[0];
        EXPECT_EQ(Sha256Hex(ReadItemData(holder)), written.at(row.holder).sha256);
    }
}

// A card whose deleted D.BIN (one run of five clusters) was written over from its second cluster by the live S2-...
// (exfat-refilled.img), mounted and in the volume a deleted-file scan rebuilds where the card lies: D is read along
// its run only up to the first cluster the bitmap marks in use, saved that far and named among the files not saved
// whole; the deleted S1-..., whose one cluster is free, and the live files read as written.
TEST(ExFATVolume, ADeletedFileEndsWhereAFileWrittenSinceHoldsItsClusters) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-refilled.img");
    auto files = WrittenPaths(path);
    for (const auto& [file, w] : WrittenPaths(path, ".deleted")) files[file] = w;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    ExFATImage image(bytes);
    ASSERT_TRUE(image.mount());
    AnalyserScan scan(bytes, fsExFAT);
    scan.run(scanDeletedFiles);
    TVolume* rebuilt = scan.volumeNamed("REFILL");
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_NE(rebuilt->rootItem, nullptr);
    for (TVolumeItem* root : {image.root(), rebuilt->rootItem}) {
        SCOPED_TRACE(root == image.root() ? "mounted" : "rebuilt by a deleted-file scan");
        TVolumeItem* d = FindItem(root, "D.BIN");
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->isDeleted());
        ASSERT_NE(d->flags & TVolumeItem::EXFAT_CONTIGUOUS, 0u) << "the script's card";
        const SavedItem saved = SaveAlone(d);
        EXPECT_EQ(saved.bytes.size(), 4096u) << "up to the cluster S2 holds";
        ASSERT_EQ(saved.notWhole.size(), 1u);
        EXPECT_NE(saved.notWhole[0].find("a volume in use holds the next byte"), std::string::npos) << saved.notWhole[0];
        for (const char* name : {"S1-a-longer-name-than-D.BIN", "S2-a-longer-name-than-D.BIN", "E.BIN"}) {
            TVolumeItem* item = FindItem(root, name);
            ASSERT_NE(item, nullptr) << name;
            const SavedItem whole = SaveAlone(item);
            EXPECT_TRUE(whole.notWhole.empty()) << name;
            EXPECT_EQ(Sha256Hex(whole.bytes), files.at(name).sha256) << name;
        }
    }
}

// Files of the card whose freed clusters were written again (Over), mounted and, with its boot regions gone, in the
// volume a deleted-file scan rebuilds from its root directory, which reads along the FAT found before its heap. A
// deleted file linked through the FAT has lost its chain: read from its first cluster on around the clusters in
// use, its bytes are a guess. Where that read steps over a live file (A-..., around L-...: its bytes are right, but
// nothing tells) or meets a cluster that another entry names as its first (P-..., whose second cluster Q-... took,
// so that it runs into Q's first; in the rebuilt volume, without a bitmap, A-... runs into L's), the file is named
// among the files not saved whole with that reason. A file read through its own chain (K-..., around M-...) or as
// one run of free clusters that no other entry names (F-..., linked through the FAT, its clusters in a row) is saved
// with the bytes written and named nowhere.
TEST(ExFATVolume, AFileReadByAGuessThatMayHoldOtherFilesBytesIsNamed) {
    QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, "exfat-reused.img");
    auto files = WrittenPaths(path);
    for (const auto& [file, w] : WrittenPaths(path, ".deleted")) files[file] = w;
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    ExFATImage image(bytes);
    ASSERT_TRUE(image.mount());
    std::fill_n(bytes.begin(), 24 * 512, 0);  // both boot regions
    AnalyserScan scan(bytes, fsExFAT);
    scan.run(scanDeletedFiles);
    TVolume* rebuilt = scan.volumeNamed("REUSED");
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_NE(rebuilt->rootItem, nullptr);
    const std::string a = "Over/A-written-around-the-live-one.BIN", p = "Over/P-appended-by-turns-with-Q-then-deleted.BIN",
                      f = "Over/F-linked-through-the-FAT-in-a-row.BIN", k = "Over/K-written-around-the-live-one-M.BIN";
    const struct Row {
        bool mounted;
        std::string path;
        bool named;
        bool ownBytes;  // it must hold the bytes written to it
    } rows[] = {
        {true, a, true, true},    {true, p, true, false},   {true, f, false, true},  {true, k, false, true},
        {false, a, true, false},  {false, f, false, true},  {false, k, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.path << (row.mounted ? " on the mounted card" : " in the rebuilt volume"));
        TVolumeItem* item = FindItem(row.mounted ? image.root() : rebuilt->rootItem, row.path);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->flags & TVolumeItem::EXFAT_CONTIGUOUS, 0u) << "linked through the FAT";
        EXPECT_EQ(item->getDataShortfall(),
                  row.named ? TVolumeItem::TDataShortfall::layoutGuessed : TVolumeItem::TDataShortfall::none);
        const SavedItem saved = SaveAlone(item);
        EXPECT_TRUE(saved.saved);
        EXPECT_EQ(saved.bytes.size(), static_cast<size_t>(item->getItemSize()));
        if (row.ownBytes) {
            EXPECT_EQ(Sha256Hex(saved.bytes), files.at(row.path).sha256) << "bytes that are not the file's";
        }
        if (row.named) {
            ASSERT_EQ(saved.notWhole.size(), 1u);
            EXPECT_NE(saved.notWhole[0].find(kLayoutGuessed), std::string::npos) << saved.notWhole[0];
        } else {
            EXPECT_EQ(saved.notWhole, std::vector<std::string>{});
        }
    }
}
