// The HFS+ analyser in the engine's scans over volumes placed in zero-filled disks: lost volumes from their
// primary headers (512- and 4096-byte disk blocks, a volume cut by the disk's end), lost files of two volumes
// rebuilt from their catalog leaves (one volume known only by its alternate header, leaves before any header,
// a leaf met twice); and the placing of collected records and the recognition of leaf nodes, as tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "disk/cached_disk.h"
#include "disk/partition.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "fs/hfs/hfs_analyser.h"
#include "fs/hfs/hfs_volume_item.h"
#include "tests/fs/hfs/hfs_test_support.h"
#include "tests/support/byte_writer.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1 << 20;

// The HFS+ analyser alone in a scan of a memory disk.
struct Scan : AnalyserScan {
    explicit Scan(std::vector<uint8_t> bytes, uint32_t blockSize = 512) : AnalyserScan(std::move(bytes), fsHFS, blockSize) {}
};

void Put(std::vector<uint8_t>& disk, int64_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), disk.begin() + at);
}

HfsVolumeSpec SmallVolume(const std::string& name, uint32_t seed) {
    HfsVolumeSpec s;
    s.name = name;
    s.blockSize = 4096;
    s.entries = {HfsFile("top.txt", HfsTestBytes(3000, seed)), HfsFile("docs/a.txt", HfsTestBytes(9000, seed + 1), 3),
                 HfsFile("docs/deep/b.bin", HfsTestBytes(70000, seed + 2), 12), HfsFolder("empty")};
    return s;
}

// Every item below the root as "path" (folders end with "/").
std::vector<std::string> Paths(TVolumeItem* root) {
    std::vector<std::string> out;
    std::vector<std::pair<TVolumeItem*, std::string>> pending = {{root, ""}};
    while (!pending.empty()) {
        auto [item, prefix] = pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < item->getChildCount(true); ++i) {
            TVolumeItem* c = item->getChild(static_cast<uint32_t>(i), true);
            const std::string path = prefix + c->name + (c->isContainer() ? "/" : "");
            out.push_back(path);
            if (c->isContainer()) pending.push_back({c, path});
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(HfsAnalyser, LostVolumesSpanTheirDiskBlocks) {
    struct Case {
        const char* what;
        uint32_t diskBlock;
        int64_t offset;     // of the volume
        int64_t diskBytes;  // 0: the volume and 1 MiB behind it
    };
    const HfsBuiltVolume volume = BuildHfsPlusVolume(SmallVolume("LOSTVOL", 1));
    const int64_t size = static_cast<int64_t>(volume.bytes.size());
    const Case cases[] = {
        {"512-byte blocks, a volume at an odd block", 512, MiB + 3 * 512, 0},
        {"4096-byte blocks", 4096, MiB, 0},
        {"a volume whose end lies behind the disk's", 512, MiB, MiB + size - 8 * KiB},
    };
    for (const Case& c : cases) {
        const int64_t diskBytes = c.diskBytes != 0 ? c.diskBytes : (c.offset + size + MiB) / 4096 * 4096;
        std::vector<uint8_t> bytes(static_cast<size_t>(diskBytes), 0);
        std::vector<uint8_t> placed(volume.bytes.begin(), volume.bytes.begin() + std::min<int64_t>(size, diskBytes - c.offset));
        Put(bytes, c.offset, placed);
        Scan scan(bytes, c.diskBlock);
        scan.run(scanLostVolumes);
        ASSERT_EQ(scan.disk->getPartitionCount(), 1) << c.what;
        auto* p = dynamic_cast<TPartition*>(scan.disk->getPartition(0));
        ASSERT_NE(p, nullptr) << c.what;
        const int64_t first = c.offset / c.diskBlock;
        const int64_t last = std::min((c.offset + size) / c.diskBlock, diskBytes / c.diskBlock) - 1;
        EXPECT_EQ(p->getFirstBlock(), first) << c.what;
        EXPECT_EQ(p->getLastBlock(), last) << c.what;
        EXPECT_EQ(p->getName(), "LOSTVOL") << c.what;
        EXPECT_TRUE(p->isLostPartition()) << c.what;
        EXPECT_EQ(FoundFileSystemType(p), fsHFS) << c.what;
        EXPECT_EQ(scan.rec.statistic->TotalDisksFound, 1u) << c.what;
    }
}

TEST(HfsAnalyser, LostFilesOfTwoVolumesGoBelowTheirOwnRoots) {
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    HfsVolumeSpec alphaSpec = SmallVolume("ALPHA", 10);
    alphaSpec.catalogNodeSize = 8192;
    alphaSpec.catalogRecordsPerNode = 4;
    alphaSpec.spareBlocks = 8;
    const HfsBuiltVolume alpha = BuildHfsPlusVolume(alphaSpec);
    HfsVolumeSpec betaSpec = SmallVolume("BETA", 20);
    betaSpec.entries.push_back(HfsFile("x/y/z.bin", HfsTestBytes(40000, 30), 20));
    betaSpec.catalogNodeSize = 4096;
    betaSpec.catalogRecordsPerNode = 3;
    const HfsBuiltVolume beta = BuildHfsPlusVolume(betaSpec);
    OracleSet alphaFiles, betaFiles;
    ASSERT_TRUE(HfsTskFileSet(alpha.bytes, alphaFiles));
    ASSERT_TRUE(HfsTskFileSet(beta.bytes, betaFiles));

    // A leaf of beta before any header; alpha at 64 KiB with a second copy of one of its leaves in its
    // free blocks; beta behind it with its primary header zeroed.
    const int64_t alphaAt = 64 * KiB;
    const int64_t betaAt = alphaAt + static_cast<int64_t>(alpha.bytes.size()) + 64 * KiB;
    std::vector<uint8_t> bytes(static_cast<size_t>(betaAt + beta.bytes.size() + 64 * KiB), 0);
    const auto leafOf = [](const HfsBuiltVolume& v, size_t i, uint32_t nodeSize) {
        const uint64_t at = v.catalogNodeOffsets[v.catalogLeaves[i]];
        return std::vector<uint8_t>(v.bytes.begin() + static_cast<ptrdiff_t>(at),
                                    v.bytes.begin() + static_cast<ptrdiff_t>(at + nodeSize));
    };
    Put(bytes, 8 * KiB, leafOf(beta, 1, 4096));
    std::vector<uint8_t> alphaBytes = alpha.bytes;
    size_t spare = 1;
    while (spare + 1 < alpha.used.size() && (alpha.used[spare] || alpha.used[spare + 1])) ++spare;
    ASSERT_LT(spare + 1, alpha.used.size());
    Put(alphaBytes, static_cast<int64_t>(spare * 4096), leafOf(alpha, 0, 8192));
    Put(bytes, alphaAt, alphaBytes);
    std::vector<uint8_t> betaBytes = beta.bytes;
    std::fill(betaBytes.begin() + 1024, betaBytes.begin() + 1536, 0);
    Put(bytes, betaAt, betaBytes);

    Scan scan(bytes);
    ScopedTestLogger logger(LL_INFO);
    scan.run(scanLostFiles);
    EXPECT_TRUE(logger.contains("cannot assign "));
    EXPECT_TRUE(logger.contains("it is an alternate volume header"));
    ASSERT_EQ(scan.rec.volumes.count(), 2u);
    TVolume* first = scan.rec.volumes.get(0);
    TVolume* second = scan.rec.volumes.get(1);
    EXPECT_EQ(first->name, "ALPHA");
    EXPECT_EQ(first->diskOffset, alphaAt);
    EXPECT_EQ(first->rootItem->name, "Volume 1");
    EXPECT_EQ(second->name, "BETA");
    EXPECT_EQ(second->diskOffset, betaAt);
    EXPECT_EQ(dynamic_cast<THFSVolume*>(second)->volumeHeaderOfs, static_cast<int64_t>(beta.bytes.size()) - 1024);
    EXPECT_EQ(first->rootItem->parent, scan.rec.getRootItem());
    EXPECT_EQ(second->rootItem->parent, scan.rec.getRootItem());
    EXPECT_EQ(ItemFileSet(first->rootItem), alphaFiles);
    EXPECT_EQ(ItemFileSet(second->rootItem), betaFiles);
    EXPECT_EQ(Paths(first->rootItem),
              (std::vector<std::string>{"docs/", "docs/a.txt", "docs/deep/", "docs/deep/b.bin", "empty/", "top.txt"}));
    TVolumeItem* lost = FindItem(second->rootItem, "x/y/z.bin");
    ASSERT_NE(lost, nullptr);
    EXPECT_TRUE(lost->isLost());
    EXPECT_EQ(scan.rec.statistic->TotalVolumesFound, 2u);
}

TEST(HfsAnalyser, AnAlternateHeaderFindsItsVolumesStart) {
    struct Case {
        const char* what;
        uint32_t blockSize;
        int64_t slack;  // bytes of the volume behind its last allocation block
        bool zeroPrimary;
    };
    const Case cases[] = {
        {"the primary header", 4096, 0, false},
        {"512-byte blocks", 512, 0, true},
        {"4096-byte blocks", 4096, 0, true},
        {"4096-byte blocks, 1536 bytes behind the last one", 4096, 1536, true},
    };
    const int64_t at = 64 * KiB;
    for (const Case& c : cases) {
        HfsVolumeSpec spec = SmallVolume("ALT", 50);
        spec.blockSize = c.blockSize;
        std::vector<uint8_t> volume = BuildHfsPlusVolume(spec).bytes;
        const std::vector<uint8_t> header(volume.end() - 1024, volume.end() - 512);
        std::fill(volume.end() - 1024, volume.end(), 0);
        volume.resize(volume.size() + static_cast<size_t>(c.slack), 0);
        std::copy(header.begin(), header.end(), volume.end() - 1024);
        if (c.zeroPrimary) std::fill(volume.begin() + 1024, volume.begin() + 1536, 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(at) + volume.size() + 64 * KiB, 0);
        Put(bytes, at, volume);
        Scan scan(bytes);
        THFSAnalyser analyser(&scan.rec);
        const int64_t ofs = c.zeroPrimary ? at + static_cast<int64_t>(volume.size()) - 1024 : at + 1024;
        int64_t volOfs = -1, volHdrOfs = -1;
        ASSERT_TRUE(analyser.isVolumeHeader(TByteView(bytes).sub(static_cast<uint64_t>(ofs), 512), ofs, volOfs, volHdrOfs))
            << c.what;
        EXPECT_EQ(volOfs, at) << c.what;
        EXPECT_EQ(volHdrOfs, ofs - at) << c.what;
    }
}

namespace {

// A facade with a volume to which the analyser's collected records belong.
struct Collecting {
    Collecting() : disk(BuildHfsPlusVolume(SmallVolume("HOME", 40)).bytes) {
        rec.setDisk(disk.get());
        rec.openDiskAsVolume(false);
        rec.analyseVolume->createRootItem("Lost");
        rec.setRootItem(rec.analyseVolume->rootItem);
        auto* v = new THFSVolume(rec.disk, rec.scanParams.get());
        rec.addVolume(fsHFS, v);
        v->mount(false);
        analyser.scanBegin();
        analyser.currVolume = v;
    }
    ~Collecting() { rec.setDisk(nullptr); }
    bool collect(const std::vector<std::vector<uint8_t>>& records) {
        node = HfsBTreeNode(4096, -1, 1, 0, 0, records);
        std::vector<TKeyedRecord> parsed;
        return THFSAnalyser::parseLeafRecords(TByteView(node), 4096, parsed) &&
               analyser.collectCatalogRecords(TByteView(node), parsed);
    }

    ManualDispatcher dispatcher;
    ScopedEngineKinds kinds;
    OpenedDisk disk;
    TRecovery rec;
    THFSAnalyser analyser{&rec};
    std::vector<uint8_t> node;
};

std::vector<uint8_t> Folder(uint32_t parent, const std::string& name, uint32_t id) {
    return HfsRecord(HfsCatalogKey(parent, name), HfsFolderRecordData(id, 0));
}
std::vector<uint8_t> File(uint32_t parent, const std::string& name, uint32_t id) {
    return HfsRecord(HfsCatalogKey(parent, name), HfsFileRecordData(id, HfsForkRecord(0, {}), HfsForkRecord(0, {})));
}

}  // namespace

TEST(HfsAnalyser, CollectedRecordsFindTheirParents) {
    Collecting c;
    ASSERT_TRUE(c.collect({Folder(2, "top", 100), Folder(100, "child", 101), File(101, "f1", 200)}));
    // Older copies of the same records, a file under another name, reserved ids, threads, empty names.
    ASSERT_TRUE(c.collect({Folder(2, "top", 100), File(101, "f1", 200), File(101, "f1 renamed", 200),
                           Folder(2, "reserved", 15), File(2, "reserved file", 9), File(2, "first user id", 16),
                           HfsRecord(HfsCatalogKey(300, std::string()), {0, 3, 0, 0, 0, 0, 0, 2, 0, 0}),
                           Folder(2, "", 500)}));
    // Parents never found; two folders that name each other as parent.
    ASSERT_TRUE(c.collect({File(300, "orphan1", 201), File(300, "orphan2", 202), Folder(401, "cycleA", 400),
                           Folder(400, "cycleB", 401)}));
    EXPECT_FALSE(c.collect({Folder(2, "reserved", 3)}));
    EXPECT_EQ(c.analyser.itemList.size(), 9u);
    c.analyser.assignItems();
    EXPECT_TRUE(c.analyser.itemList.empty());
    EXPECT_TRUE(c.analyser.folderMap.empty());
    EXPECT_EQ(Paths(c.analyser.currVolume->rootItem),
              (std::vector<std::string>{"OrphanedFolders/", "OrphanedFolders/CNID 300/", "OrphanedFolders/CNID 300/orphan1",
                                        "OrphanedFolders/CNID 300/orphan2", "cycleB/", "cycleB/cycleA/", "first user id", "top/",
                                        "top/child/", "top/child/f1", "top/child/f1 renamed"}));
    TVolumeItem* f1 = FindItem(c.analyser.currVolume->rootItem, "top/child/f1");
    ASSERT_NE(f1, nullptr);
    EXPECT_TRUE(f1->isLost());
    EXPECT_EQ(f1->volume, c.analyser.currVolume);
}

TEST(HfsAnalyser, RecordsBeforeAnyVolumeAreDroppedAndFreed) {
    Collecting c;
    c.analyser.currVolume = nullptr;
    ASSERT_TRUE(c.collect({Folder(2, "top", 100), File(100, "f", 200)}));
    ScopedTestLogger logger(LL_WARNING);
    c.analyser.assignItems();
    EXPECT_TRUE(logger.contains("cannot assign 2 items (no volume header found!)"));
    EXPECT_TRUE(c.analyser.itemList.empty());
    EXPECT_TRUE(c.analyser.fileMap.empty());
}

TEST(HfsAnalyser, LeafNodesAtTheChunkStart) {
    struct Case {
        const char* what;
        uint32_t nodeSize;
        uint32_t chunkSize;
        BytePatch patch;
        uint32_t units;  // 0: not a leaf node
    };
    const Case cases[] = {
        {"8192 bytes in a 32 KiB chunk", 8192, 32768, {"none", 9, 1, 1}, 16},
        {"512 bytes", 512, 512, {"none", 9, 1, 1}, 1},
        {"first offset only behind the chunk's end", 8192, 4096, {"none", 9, 1, 1}, 0},
        {"an index node", 4096, 4096, {"kind", 8, 1, 0}, 0},
        {"no records", 4096, 4096, {"count", 10, 2, 0, true}, 0},
        {"offsets that do not grow", 4096, 4096, {"second offset", 4096 - 4, 2, 14, true}, 0},
        {"a count whose table reaches the descriptor", 512, 512, {"count", 10, 2, 250, true}, 0},
        {"1536 bytes", 1536, 4096, {"none", 9, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> chunk = HfsBTreeNode(c.nodeSize, -1, 1, 0, 0, {Folder(2, "a", 20), Folder(2, "b", 21)});
        ApplyPatch(chunk, c.patch);
        chunk.resize(c.chunkSize, 0);
        uint32_t units = 0;
        EXPECT_EQ(THFSAnalyser::isLeafNode(TByteView(chunk), units), c.units != 0) << c.what;
        if (c.units != 0) {
            EXPECT_EQ(units, c.units) << c.what;
        }
    }
}

// The quick test ahead of the header probes and the node walk: it lets through every chunk with a volume
// header's signature where the scan looks for one, and every leaf node with records in a lost-file scan; a
// chunk it refuses is one in which the scan finds neither.
TEST(HfsAnalyser, TheQuickTestRefusesOnlyChunksWithoutHeaderOrLeaf) {
    const std::vector<uint8_t> volume = BuildHfsPlusVolume(SmallVolume("QUICK", 60)).bytes;
    const std::vector<uint8_t> header(volume.begin() + 1024, volume.begin() + 1536);
    const std::vector<uint8_t> leaf = HfsBTreeNode(4096, -1, 1, 0, 0, {Folder(2, "a", 20)});
    std::vector<uint8_t> index = leaf;
    index[8] = 0;
    std::vector<uint8_t> empty = leaf;
    empty[10] = empty[11] = 0;
    std::vector<uint8_t> hfsx = header;
    hfsx[1] = 'X';
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;  // null: zeros
        uint64_t at;
        int64_t diskBlock;
        bool lostVolumes;
        bool passes;
    };
    const Case cases[] = {
        {"zeros", nullptr, 0, 512, false, false},
        {"a leaf node", &leaf, 0, 512, false, true},
        {"a leaf node in a lost-volume scan", &leaf, 0, 512, true, false},
        {"an index node", &index, 0, 512, false, false},
        {"a leaf node without records", &empty, 0, 512, false, false},
        {"a header at the start", &header, 0, 512, true, true},
        {"a header 1024 bytes in, 512-byte blocks", &header, 1024, 512, false, false},
        {"a header 1024 bytes in, 4096-byte blocks", &header, 1024, 4096, true, true},
        {"a header 1024 bytes before a 4096-byte block's end", &header, 3072, 4096, false, true},
        {"a header 1024 bytes before a 2048-byte block's end", &header, 1024, 2048, false, true},
        {"an HFSX header at the start", &hfsx, 0, 512, false, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> chunk(4096, 0);
        if (c.bytes != nullptr) {
            const size_t n = std::min(c.bytes->size(), chunk.size() - c.at);
            std::copy_n(c.bytes->begin(), n, chunk.begin() + static_cast<ptrdiff_t>(c.at));
        }
        const TByteView view(chunk);
        EXPECT_EQ(THFSAnalyser::mayHoldStructure(view, c.diskBlock, c.lostVolumes), c.passes) << c.what;
        if (c.passes) continue;
        // Refused: no signature where the scan looks, and no leaf node.
        std::vector<uint64_t> looked = {0};
        if (c.diskBlock > 1024) looked.insert(looked.end(), {1024, static_cast<uint64_t>(c.diskBlock) - 1024});
        for (uint64_t at : looked) {
            const uint16_t signature = view.has(at, hfs::kHeaderSize) ? view.be16(at) : 0;
            EXPECT_TRUE(signature != hfs::kHFSPlusSigWord && signature != hfs::kHFSXSigWord) << c.what << " at " << at;
        }
        uint32_t units = 0;
        if (!c.lostVolumes) {
            EXPECT_FALSE(THFSAnalyser::isLeafNode(view, units)) << c.what;
        }
    }
    // A chunk too small for a header goes on to the scan, which refuses it.
    const std::vector<uint8_t> small(511, 0);
    EXPECT_TRUE(THFSAnalyser::mayHoldStructure(TByteView(small), 512, false));
}

// The blocks the analyser says, from the bytes in memory, it would pass over are ones it passes over: lost-volume
// and lost-file scans that neither read nor hand them over find what the scans of every chunk find, on a volume
// as it is and moved behind foreign blocks; also on a disk of 4096-byte blocks (headers looked for inside a
// block too) and with the carver ahead. (The analyser takes no part in deleted-file scans.)
TEST(HfsAnalyser, BlocksPassedOverUnreadChangeNothing) {
    const std::vector<uint8_t> volume = BuildHfsPlusVolume(SmallVolume("QUIET", 60)).bytes;
    ExpectBlocksPassedOverChangeNothing(volume, fsHFS, {0, 37});
    ExpectBlocksPassedOverChangeNothing(volume, fsHFS, {37}, {.scanType = scanLostVolumes});
    // On 4096-byte blocks behind whole blocks (40 of 512 bytes) and behind 38, which puts the header at a block's
    // start.
    ExpectBlocksPassedOverChangeNothing(volume, fsHFS, {0, 38, 40}, {.blockSize = 4096});
    ExpectBlocksPassedOverChangeNothing(volume, fsHFS, {40}, {.scanType = scanLostVolumes, .blockSize = 4096});
    ExpectBlocksPassedOverChangeNothing(volume, fsHFS, {37}, {.carver = true});
}
