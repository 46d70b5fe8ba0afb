// Sound exFAT volumes made by the test's own writer (exfat_image_writer.h) from seeds: trees of tens to thousands of
// folders, made one after the other with their files as a camera or exfat-fuse makes them (clusters taken first-fit),
// folders and files with a FAT chain and without one (NoFatChain), files deleted between live ones, now and then a
// folder deleted with its files. Every seed holds a folder with a FAT chain one of whose clusters ends with the first
// entry of a set that goes on in the folder's next cluster, elsewhere on the disk, while the cluster physically
// behind it is the first cluster of a folder made in it: a run found there goes on into that folder's entries, and
// the set lies in no run found.
//
// What the writer wrote is the oracle. The deleted-file and the lost-file scans list every live file once, in its
// folder, with its bytes, and every deleted file once, in its folder, as deleted, with its bytes where its clusters
// stayed free (and follow each other: the chain of a deleted file is gone); nothing in "OrphanedFolders", in another
// volume or twice. The volume mounted from its boot sector lists the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/fs/exfat/exfat_image_writer.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"

namespace {

using Writer = ExFATImageWriter;

// A seed's tree: how many folders, with which cluster size, on a volume of how many bytes.
struct Shape {
    uint32_t seed;
    uint32_t clusterSize;
    int folders;
    uint64_t volumeBytes;
};

// A name of the letters and digits drawn, after a tag and a dash that keep it unique: 3 to 45 characters in all, so
// that sets take 3 to 5 entries.
std::string DrawName(std::mt19937& rng, const std::string& tag, const char* suffix) {
    std::string name = tag + "-";
    const size_t length = std::uniform_int_distribution<size_t>(0, 30)(rng);
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_abcdefghijklmnopqrstuvwxyz";
    for (size_t i = 0; i < length; ++i) name += kLetters[std::uniform_int_distribution<int>(0, 62)(rng)];
    return name + suffix;
}

std::vector<uint8_t> DrawBytes(std::mt19937& rng, uint32_t clusterSize) {
    const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
    uint64_t size = 0;
    if (kind >= 3 && kind < 12)
        size = std::uniform_int_distribution<uint64_t>(1, clusterSize)(rng);
    else if (kind >= 12 && kind < 19)
        size = std::uniform_int_distribution<uint64_t>(clusterSize + 1, 4 * uint64_t{clusterSize})(rng);
    else if (kind == 19)
        size = std::uniform_int_distribution<uint64_t>(4 * uint64_t{clusterSize}, 12 * uint64_t{clusterSize})(rng);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// Whether a folder with a FAT chain has a cluster whose last entry is the first of a set that goes on in the
// folder's next cluster, elsewhere, while the cluster physically behind it is the first of a live folder in it.
bool HoldsASetOverAClusterEndInFrontOfAChild(const Writer& w) {
    const uint64_t cs = w.clusterSize();
    std::set<uint64_t> setStarts;
    std::map<uint32_t, std::vector<int>> childrenAt;
    for (size_t h = 1; h < w.items().size(); ++h) {
        const Writer::Item& item = w.items()[h];
        if (item.slots.size() > 1) setStarts.insert(item.slots[0]);
        if (item.folder && !item.deleted) childrenAt[item.clusters[0]].push_back(item.parent);
    }
    for (size_t h = 0; h < w.items().size(); ++h) {
        const Writer::Item& folder = w.items()[h];
        if (!folder.folder || folder.deleted || folder.noFatChain) continue;
        for (size_t i = 0; i + 1 < folder.clusters.size(); ++i) {
            const uint32_t c = folder.clusters[i];
            if (folder.clusters[i + 1] == c + 1 || setStarts.count(w.clusterOffset(c) + cs - 32) == 0) continue;
            const auto child = childrenAt.find(c + 1);
            if (child != childrenAt.end() && std::count(child->second.begin(), child->second.end(), static_cast<int>(h)) > 0)
                return true;
        }
    }
    return false;
}

// Makes the seed's tree. First folders in the root, each with a file or two, until the root holds a set over a
// cluster's end in front of a folder made in it (a camera's first folders); then folders in the root and in a few
// folders that collect many (as DCIM does), or in any folder, up to the shape's count; each followed by a few
// files, now and then one in another folder; files deleted now and then, and a folder all of whose items are
// deleted now and then (one whose clusters follow each other: the walk of a deleted folder, whose chain is gone,
// takes them one after the other).
void MakeTree(Writer& w, const Shape& shape) {
    std::mt19937 rng(shape.seed);
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    auto pick = [&](const std::vector<int>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    std::vector<int> folders{Writer::kRoot};
    std::vector<int> hubs{Writer::kRoot};
    std::vector<int> files;
    int made = 0;
    int fileCount = 0;
    while (!HoldsASetOverAClusterEndInFrontOfAChild(w)) {
        const int folder = w.makeFolder(Writer::kRoot, DrawName(rng, "F" + std::to_string(++made), ""), chance(50));
        folders.push_back(folder);
        for (int n = std::uniform_int_distribution<int>(0, 2)(rng); n > 0; --n)
            files.push_back(w.writeFile(folder, DrawName(rng, "P" + std::to_string(++fileCount), ".JPG"),
                                        std::vector<uint8_t>(std::uniform_int_distribution<size_t>(0, 600)(rng), 0x5A),
                                        chance(50)));
    }
    while (made < shape.folders) {
        const int parent = chance(65) ? pick(hubs) : pick(folders);
        const int folder = w.makeFolder(parent, DrawName(rng, "F" + std::to_string(++made), ""), chance(50));
        folders.push_back(folder);
        if (hubs.size() < 4 && chance(5)) hubs.push_back(folder);
        for (int n = std::uniform_int_distribution<int>(0, 3)(rng); n > 0; --n)
            files.push_back(w.writeFile(folder, DrawName(rng, "P" + std::to_string(++fileCount), ".JPG"),
                                        DrawBytes(rng, shape.clusterSize), chance(50)));
        if (chance(25))
            files.push_back(w.writeFile(pick(folders), DrawName(rng, "P" + std::to_string(++fileCount), ".JPG"),
                                        DrawBytes(rng, shape.clusterSize), chance(50)));
        if (!files.empty() && chance(20)) {
            const size_t k = std::uniform_int_distribution<size_t>(0, files.size() - 1)(rng);
            w.remove(files[k]);
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(k));
        }
        if (folders.size() > 2 && chance(3)) {
            const size_t k = std::uniform_int_distribution<size_t>(1, folders.size() - 1)(rng);
            const int gone = folders[k];
            const Writer::Item& item = w.items()[static_cast<size_t>(gone)];
            bool follow = true;
            for (size_t i = 1; i < item.clusters.size(); ++i) follow = follow && item.clusters[i] == item.clusters[i - 1] + 1;
            bool holdsFolders = false;
            for (const int f : folders) holdsFolders = holdsFolders || w.items()[static_cast<size_t>(f)].parent == gone;
            if (follow && !holdsFolders && std::find(hubs.begin(), hubs.end(), gone) == hubs.end()) {
                for (auto it = files.begin(); it != files.end();)
                    if (w.items()[static_cast<size_t>(*it)].parent == gone) {
                        w.remove(*it);
                        it = files.erase(it);
                    } else {
                        ++it;
                    }
                w.remove(gone);
                folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
    }
}

// What a file of the tree must be listed as: its path and whether it is deleted, with its bytes where they must be
// read exactly (else unchecked).
struct Expected {
    bool deleted = false;
    bool exact = false;
    const std::vector<uint8_t>* bytes = nullptr;
};

// The files a listing must hold, by path: every live file, and every deleted file whose set is still there (a
// deleted folder's clusters may hold other items since) in a folder listed; exact where its clusters were taken by
// nothing since and follow each other.
std::map<std::string, Expected> ExpectedFiles(const Writer& w) {
    const auto& items = w.items();
    auto untouched = [&](const Writer::Item& item) {
        for (size_t i = 0; i < item.clusters.size(); ++i)
            if (w.takenCount(item.clusters[i]) != item.takenWhenWritten[i] || w.inUse(item.clusters[i])) return false;
        return true;
    };
    // A deleted folder lists its sets while its clusters hold them (the walk of a live folder lists a folder).
    std::function<bool(int)> listsItsSets = [&](int h) {
        const Writer::Item& folder = items[static_cast<size_t>(h)];
        if (h == Writer::kRoot || !folder.deleted) return h == Writer::kRoot || listsItsSets(folder.parent);
        return untouched(folder) && listsItsSets(folder.parent);
    };
    std::map<std::string, Expected> expected;
    for (size_t h = 1; h < items.size(); ++h) {
        const Writer::Item& item = items[h];
        if (item.folder || !listsItsSets(item.parent)) continue;
        Expected e;
        e.deleted = item.deleted;
        e.bytes = &item.data;
        bool follow = true;
        for (size_t i = 1; i < item.clusters.size(); ++i) follow = follow && item.clusters[i] == item.clusters[i - 1] + 1;
        e.exact = !item.deleted || (untouched(item) && follow);
        expected[item.path] = e;
    }
    return expected;
}

// Every file item below the folder, by its path below it (folders loaded as the tree view loads them).
void ListFiles(TVolumeItem* folder, const std::string& prefix, std::multimap<std::string, TVolumeItem*>& out) {
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
        if (item == nullptr) continue;
        if (item->isContainer())
            ListFiles(item, prefix + item->name + "/", out);
        else
            out.emplace(prefix + item->name, item);
    }
}

// The listing against the files expected: each once, as deleted or not as written, with the bytes written where
// they must be exact; nothing else. Failures are reported for the first few files only.
void ExpectListing(const std::multimap<std::string, TVolumeItem*>& listed, const std::map<std::string, Expected>& expected) {
    int reported = 0;
    auto report = [&](const std::string& what) {
        if (++reported <= 12) ADD_FAILURE() << what;
    };
    for (const auto& [path, e] : expected) {
        const size_t n = listed.count(path);
        if (n != 1) {
            report(path + (e.deleted ? " (deleted)" : "") + " is listed " + std::to_string(n) + " times");
            continue;
        }
        TVolumeItem* item = listed.find(path)->second;
        if (item->isDeleted() != e.deleted) report(path + (e.deleted ? " is not listed as deleted" : " is listed as deleted"));
        if (!e.exact) continue;
        const std::string bytes = ReadItemPrefix(item);
        if (bytes != std::string(e.bytes->begin(), e.bytes->end()))
            report(path + " reads " + std::to_string(bytes.size()) + " bytes that are not the " +
                   std::to_string(e.bytes->size()) + " written");
    }
    for (const auto& [path, item] : listed)
        if (expected.count(path) == 0) report(path + " is listed and was not written there");
    EXPECT_LE(reported, 0) << reported << " faults in all";
}

}  // namespace

// See the head of the file.
TEST(ExFATGeneratedTrees, EachFileIsListedOnceInItsFolder) {
    const Shape shapes[] = {
        {1, 512, 30, 4 << 20},     {2, 512, 90, 6 << 20},      {3, 2048, 60, 6 << 20},
        {4, 4096, 40, 8 << 20},    {5, 4096, 400, 24 << 20},   {6, 512, 1200, 16 << 20},
        {7, 2048, 2500, 48 << 20}, {8, 16384, 300, 64 << 20},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << "seed " << shape.seed << ", " << shape.folders << " folders of clusters of "
                                        << shape.clusterSize << " bytes");
        Writer w(shape.volumeBytes, shape.clusterSize, "GEN" + std::to_string(shape.seed));
        MakeTree(w, shape);
        ASSERT_TRUE(HoldsASetOverAClusterEndInFrontOfAChild(w));
        const std::vector<uint8_t>& image = w.image();
        const std::map<std::string, Expected> expected = ExpectedFiles(w);
        {
            SCOPED_TRACE("mounted");
            ExFATImage mounted(image);
            ASSERT_TRUE(mounted.mount());
            std::multimap<std::string, TVolumeItem*> listed;
            ListFiles(mounted.root(), "", listed);
            ExpectListing(listed, expected);
        }
        for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
            SCOPED_TRACE(type == scanDeletedFiles ? "deleted-file scan" : "lost-file scan");
            AnalyserScan scan(image, fsExFAT);
            scan.run(type);
            TVolume* card = scan.volumeNamed("GEN" + std::to_string(shape.seed));
            ASSERT_NE(card, nullptr);
            std::multimap<std::string, TVolumeItem*> listed;
            for (uint32_t i = 0; i < scan.rec.volumes.count(); ++i) {
                TVolume* v = scan.rec.volumes.get(i);
                if (v->rootItem == nullptr) continue;
                std::multimap<std::string, TVolumeItem*> files;
                ListFiles(v->rootItem, "", files);
                for (auto& [path, item] : files) listed.emplace(v == card ? path : v->name + ": " + path, item);
            }
            ExpectListing(listed, expected);
        }
    }
}
