#include "tests/support/fs/whole_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "disk/partition.h"
#include "engine/factories.h"
#include "engine/params.h"
#include "engine/recovery_mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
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

// A file as a scan lists it: its path from the top of its tree, its flags, its size and the bytes its reads give.
struct Seen {
    std::string path;
    bool deleted = false;
    bool lost = false;
    int64_t size = 0;
    int64_t read = 0;
    std::string sha256;
    auto operator<=>(const Seen&) const = default;
    friend void PrintTo(const Seen& f, std::ostream* os) {
        *os << "{\"" << f.path << "\"" << (f.deleted ? " deleted" : "") << (f.lost ? " lost" : "") << ", " << f.size
            << ", read " << f.read << ", " << f.sha256.substr(0, 12) << "}";
    }
};
using Listing = std::multiset<Seen>;

void CollectSeen(TVolumeItem* folder, const std::string& prefix, int depth, const std::set<TVolumeItem*>& skip,
                 Listing& files) {
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr || skip.count(item) != 0) continue;
        const std::string path = prefix + item->name;
        if (item->isContainer()) {
            if (depth > 0) CollectSeen(item, path + "/", depth - 1, skip, files);
            continue;
        }
        const std::string data = ReadItemPrefix(item);
        files.insert({path, item->isDeleted(), item->isLost(), item->getItemSize(), static_cast<int64_t>(data.size()),
                      Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size())});
    }
}

// What a scan lists below top, by volume: each registered volume whose root lies below top, and the files below
// top outside those volumes (a deleted-file scan's of the analysed volume) as the last one.
std::vector<Listing> ListingsBelow(AnalyserScan& scan, TVolumeItem* top) {
    std::set<TVolumeItem*> roots;
    for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
        TVolumeItem* root = scan.rec.volumes.get(i)->rootItem;
        for (TVolumeItem* p = root; p != nullptr; p = p->parent)
            if (p == top) roots.insert(root);
    }
    std::vector<Listing> out;
    for (TVolumeItem* root : roots) CollectSeen(root, "", 64, roots, out.emplace_back());
    CollectSeen(top, "", 64, roots, out.emplace_back());
    return out;
}

// Of what ListingsBelow gives, what a volume's scan with its table is an oracle for: the volumes in use (those that
// list a live file) and the files outside the volumes (the analysed volume's), each without the files of the folders
// found without a parent ("OrphanedFolders", lost or deleted). Where such a folder goes is what the walk sees: the scan of a
// partition alone does not see an older volume's boot sector outside the partition, which the whole disk's scan
// does. Empty ones left out, in order.
std::vector<Listing> InUse(std::vector<Listing> listings) {
    std::vector<Listing> out;
    for (size_t i = 0; i < listings.size(); ++i) {
        Listing& l = listings[i];
        const bool analysed = i + 1 == listings.size();
        if (!analysed && std::none_of(l.begin(), l.end(), [](const Seen& f) { return !f.deleted && !f.lost; })) continue;
        std::erase_if(l, [](const Seen& f) { return f.path.rfind("OrphanedFolders/", 0) == 0; });
        if (!l.empty()) out.push_back(std::move(l));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The path of paths that the listed path ends with (the folders above it in a listing may be the finding's:
// "OrphanedFolders/Cluster 0/..."), or empty.
std::string PathOf(const std::string& listed, const std::map<std::string, OracleFile>& paths) {
    for (const auto& [path, file] : paths)
        if (listed == path || (listed.size() > path.size() && listed.compare(listed.size() - path.size(), path.size(), path) == 0 &&
                               listed[listed.size() - path.size() - 1] == '/'))
            return path;
    return std::string();
}

// The files of the listings with one of the paths, taken out of them (their paths become those of paths).
std::vector<Seen> TakeOut(std::vector<Listing>& listings, const std::map<std::string, OracleFile>& paths) {
    std::vector<Seen> taken;
    for (Listing& listing : listings) {
        for (auto it = listing.begin(); it != listing.end();) {
            const std::string path = PathOf(it->path, paths);
            if (path.empty()) {
                ++it;
                continue;
            }
            taken.push_back(*it);
            taken.back().path = path;
            it = listing.erase(it);
        }
    }
    return taken;
}

// The folder below the whole-disk scan's root that holds what it found in the partition.
TVolumeItem* PartitionFolder(AnalyserScan& whole, TPartition* p) {
    TVolumeItem* root = whole.rec.getRootItem();
    for (int32_t i = 0; root != nullptr && i < root->getChildCount(true); ++i) {
        TVolumeItem* item = root->getChild(static_cast<uint32_t>(i), true);
        if (item != nullptr && item->name == p->getName() && (item->flags & TVolumeItem::IS_FS_ROOT) != 0) return item;
    }
    return nullptr;
}

// Whether a kind of the automatic-mounting order mounts on the bytes (the partition scan's own mount).
bool Mounts(const std::vector<uint8_t>& bytes, uint32_t blockSize) {
    TMemoryDisk disk(bytes, blockSize);
    return AutomountProbe(disk);
}

}  // namespace

std::vector<PartitionSpan> SfdiskPartitions(const std::string& image) {
    std::vector<PartitionSpan> out;
    std::ifstream in(image + ".sfdisk");
    EXPECT_TRUE(in.good()) << image;
    for (PartitionSpan s{}; in >> s.first >> s.count;) out.push_back(s);
    return out;
}

std::vector<PartitionSpan> ParsedPartitions(const TDisk& disk) {
    std::vector<PartitionSpan> out;
    for (int32_t i = 0; i < disk.getPartitionCount(); ++i) {
        auto* p = dynamic_cast<TPartition*>(disk.getPartition(i));
        out.push_back({p->getFirstBlock(), p->getBlockCount()});
    }
    return out;
}

std::multimap<std::string, TVolumeItem*> FilesListed(AnalyserScan& scan) {
    std::vector<TVolumeItem*> roots{scan.rec.getRootItem()};
    for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) roots.push_back(scan.rec.volumes.get(i)->rootItem);
    return FilesByName(roots);
}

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

        // Its folder in the whole-disk scan lists what its own scan lists of the volumes in use, but the files that go
        // on behind its end.
        TVolumeItem* folder = PartitionFolder(whole, p);
        if (folder == nullptr) {
            ADD_FAILURE() << "no folder " << p->getName() << " in the whole-disk scan";
        } else {
            std::vector<Listing> inWhole = ListingsBelow(whole, folder);
            std::vector<Listing> inAlone = ListingsBelow(alone, alone.rec.getRootItem());
            const std::vector<Seen> crossingWhole = TakeOut(inWhole, check.crossing);
            const std::vector<Seen> crossingAlone = TakeOut(inAlone, check.crossing);
            EXPECT_EQ(InUse(std::move(inWhole)), InUse(std::move(inAlone)))
                << "the whole-disk scan's folder " << p->getName() << " and the partition's scan, of the volumes in use";
            for (const Seen& f : crossingWhole) {
                const OracleFile& written = check.crossing.at(f.path);
                EXPECT_TRUE(f.lost && f.read == written.size && f.sha256 == written.sha256)
                    << "read whole by the whole-disk scan: " << testing::PrintToString(f);
            }
            for (const Seen& f : crossingAlone)
                EXPECT_LT(f.read, check.crossing.at(f.path).size) << "read whole by the partition's scan: " << f.path;
            // What the partition's scan lists of them, the whole disk lists too.
            for (const Seen& f : crossingAlone)
                EXPECT_TRUE(std::any_of(crossingWhole.begin(), crossingWhole.end(), [&](const Seen& w) { return w.path == f.path; }))
                    << "not listed by the whole-disk scan: " << f.path;
        }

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
