// exFAT cards with a history (scripts/make-exfat-fixtures.sh: a deleted file whose FAT chain was left and whose
// clusters a newer file took in part, and a live file whose chain is gone; a camera card quick-formatted with the
// same geometry and given a new picture), each read on every road of the engine: the mount of the card's volume and
// of the volume a lost-volume scan finds, deleted-file scans (every block read, and the blocks in use passed over)
// and lost-file scans of the volume and, where the card is a partition of an MBR disk, of the disk whole. Against
// what the script wrote: every live file is listed live with its bytes; a deleted or old file is listed and saved
// with the bytes its clusters still hold from its start, and named among the files not saved whole where that is
// not all of it; a file whose chain is gone and that is read on by a guess is named; and no file is saved whole,
// named nowhere, with bytes that are not its own.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "disk/partition.h"
#include "engine/params.h"
#include "engine/volume_item.h"
#include "fs/exfat/exfat_volume.h"
#include "tests/fs/exfat/exfat_test_support.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

// A deleted or old file of a card, or a live one whose chain is gone (IMAGE.kept).
struct KeptFile {
    int64_t size = 0;
    std::string sha256;
    // The bytes its clusters still hold from its start, up to the first one the volume in use holds (of a live file
    // whose chain is gone, up to where the next cluster is another file's).
    int64_t kept = 0;
    std::string keptSha256;
    // "chain": deleted, read along the chain it left in the FAT; "run": its entry says its clusters follow each
    // other; "guess": its chain is gone, and a read past its first cluster is a guess; "broken": live, its chain is
    // gone.
    std::string layout;
    bool live() const { return layout == "broken"; }
};

struct CardFiles {
    // Where the card's volume begins on the disk (0: the volume fills the image).
    int64_t volumeOfs = 0;
    // By name (the names differ in the last part of their paths).
    std::map<std::string, OracleFile> live;
    std::map<std::string, KeptFile> kept;
};

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

CardFiles ReadCardFiles(const std::string& image) {
    CardFiles card;
    const std::map<int64_t, OracleSet> written = ReadWrittenFiles(image + ".written");
    EXPECT_EQ(written.size(), 1u) << image << ".written: one volume";
    if (!written.empty()) {
        card.volumeOfs = written.begin()->first * 512;
        for (const OracleFile& f : written.begin()->second) card.live[NameOf(f.path)] = f;
    }
    std::ifstream in(image + ".kept");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int64_t sector = 0;
        std::string path;
        KeptFile f;
        if (!(fields >> sector >> path >> f.size >> f.sha256 >> f.kept >> f.keptSha256 >> f.layout)) continue;
        EXPECT_EQ(sector * 512, card.volumeOfs) << path;
        card.kept[NameOf(path)] = f;
    }
    EXPECT_FALSE(card.live.empty()) << image;
    EXPECT_FALSE(card.kept.empty()) << image;
    return card;
}

// How a road lists the card's files.
struct Listing {
    bool live = true;  // its live files
    bool kept = true;  // its deleted and old files
};

// The files below the roots, each saved alone, against the card's.
void ExpectTheCardsFiles(const std::vector<TVolumeItem*>& roots, const CardFiles& card, Listing listing) {
    const std::multimap<std::string, TVolumeItem*> files = FilesByName(roots);
    std::map<TVolumeItem*, SavedItem> saved;
    for (const auto& [name, item] : files) saved[item] = SaveAlone(item);

    for (const auto& [name, w] : card.live) {
        SCOPED_TRACE("live " + w.path);
        int listed = 0;
        for (auto [it, end] = files.equal_range(name); it != end; ++it) {
            TVolumeItem* item = it->second;
            if (item->isDeleted() || item->isLost()) continue;
            ++listed;
            const SavedItem& s = saved[item];
            EXPECT_EQ(s.notWhole, std::vector<std::string>{});
            EXPECT_EQ(static_cast<int64_t>(s.bytes.size()), w.size);
            EXPECT_EQ(Sha256Hex(s.bytes), w.sha256) << "bytes that are not the file's";
        }
        if (listing.live) {
            EXPECT_EQ(listed, 1) << "listed live";
        }
    }
    for (const auto& [name, k] : card.kept) {
        SCOPED_TRACE(testing::Message() << name << " (" << k.layout << ", " << k.kept << " of " << k.size
                                        << " bytes left)");
        int listed = 0;
        for (auto [it, end] = files.equal_range(name); it != end; ++it) {
            TVolumeItem* item = it->second;
            ++listed;
            EXPECT_EQ(item->isDeleted() || item->isLost(), !k.live()) << "listed as it is not";
            const SavedItem& s = saved[item];
            EXPECT_TRUE(s.saved);
            if (k.live()) {
                // Its own bytes up to where its chain is gone and the next cluster is another file's, named as
                // read by a guess.
                EXPECT_EQ(static_cast<int64_t>(s.bytes.size()), k.kept);
                EXPECT_EQ(Sha256Hex(s.bytes), k.keptSha256) << "bytes that are not the file's";
                EXPECT_EQ(s.notWhole.size(), 1u);
                for (const std::string& why : s.notWhole) EXPECT_NE(why.find(kLayoutGuessed), std::string::npos) << why;
                continue;
            }
            if (k.layout == "guess" && k.kept > 0) {
                // Its chain is gone: a read past its first cluster is a guess, which the save names.
                EXPECT_EQ(s.notWhole.size(), 1u);
                continue;
            }
            EXPECT_EQ(static_cast<int64_t>(s.bytes.size()), k.kept);
            EXPECT_EQ(Sha256Hex(s.bytes), k.keptSha256) << "bytes that are not the file's";
            if (k.kept == k.size) {
                EXPECT_EQ(s.notWhole, std::vector<std::string>{});
            } else {
                EXPECT_EQ(s.notWhole.size(), 1u);
                for (const std::string& why : s.notWhole)
                    EXPECT_NE(why.find(k.kept == 0 ? kOverwritten : kEndsAtDataInUse), std::string::npos) << why;
            }
        }
        if (k.live() ? listing.live : listing.kept) {
            EXPECT_GE(listed, 1) << "not listed";
        }
    }
    // The worst fault: a file saved whole, named nowhere, with bytes that are not its own.
    for (const auto& [name, item] : files) {
        const SavedItem& s = saved[item];
        if (!s.notWhole.empty() || static_cast<int64_t>(s.bytes.size()) != item->getItemSize() || s.bytes.empty()) continue;
        const auto live = card.live.find(name);
        const auto kept = card.kept.find(name);
        const std::string sha = Sha256Hex(s.bytes);
        EXPECT_TRUE((live != card.live.end() && live->second.sha256 == sha) || (kept != card.kept.end() && kept->second.sha256 == sha))
            << name << " saved whole, named nowhere, with bytes that are not its own";
    }
}

// The card read on every road (see the head of the file); the mount lists the deleted and old files where
// keptOnMount is set.
void ExpectEveryRoadReadsTheCard(const std::string& path, bool keptOnMount, bool keptWhereBlocksInUseArePassedOver) {
    const CardFiles card = ReadCardFiles(path);
    const std::vector<uint8_t> disk = ReadFileBytes(path);
    ASSERT_LT(static_cast<size_t>(card.volumeOfs), disk.size());
    const std::vector<uint8_t> volume(disk.begin() + static_cast<std::ptrdiff_t>(card.volumeOfs), disk.end());
    {
        SCOPED_TRACE("mount");
        ExFATImage image(volume);
        ASSERT_TRUE(image.mount());
        ExpectTheCardsFiles({image.root()}, card, {.kept = keptOnMount});
    }
    {
        SCOPED_TRACE("mount of the volume a lost-volume scan finds");
        AnalyserScan scan(disk, fsExFAT);
        if (card.volumeOfs > 0) scan.disk->scanPartitionTable();
        scan.run(scanLostVolumes);
        TPartition* found = nullptr;
        for (TPartition* p : scan.partitions())
            if (p->getFirstBlock() * 512 == card.volumeOfs) found = p;
        ASSERT_NE(found, nullptr);
        TScanParams params(0);
        found->open(false);
        TExFATVolume opened(found, &params);
        ASSERT_TRUE(opened.mount(true));
        ExpectTheCardsFiles({opened.rootItem}, card, {.kept = keptOnMount});
        found->close();
    }
    const struct Scan {
        const char* what;
        bool wholeDisk;
        TScanType type;
        int32_t usedBlockMode;
        Listing listing;
    } scans[] = {
        {"deleted-file scan", false, scanDeletedFiles, 1, {}},
        {"deleted-file scan, the blocks in use passed over", false, scanDeletedFiles, 0,
         {.live = false, .kept = keptWhereBlocksInUseArePassedOver}},
        {"lost-file scan", false, scanLostFiles, 1, {}},
        {"deleted-file scan of the whole disk", true, scanDeletedFiles, 1, {}},
        {"lost-file scan of the whole disk", true, scanLostFiles, 1, {}},
    };
    for (const Scan& s : scans) {
        if (s.wholeDisk && card.volumeOfs == 0) continue;
        SCOPED_TRACE(s.what);
        AnalyserScan scan(s.wholeDisk ? disk : volume, fsExFAT);
        if (s.wholeDisk) scan.disk->scanPartitionTable();
        scan.run(s.type, s.usedBlockMode);
        ExpectTheCardsFiles({scan.rec.getRootItem()}, card, s.listing);
    }
}

}  // namespace

// A deleted D1/A.BIN whose entries' in-use bits and bitmap bits were cleared and whose FAT chain was left, and B.BIN
// written since into its last fragment (of two or three, around X1.BIN and X2.BIN). Every road reads A along the
// chain it left while the bitmap marks its clusters free and ends at B's first cluster: it saves A's bytes up to
// there and names A as cut. D1/C.BIN, deleted alike around Y.BIN, whose clusters no file took, reads whole along
// its chain and is named nowhere; B and the other live files read as written. The live D1/L.BIN, whose chain is
// gone (a card pulled before the FAT's write-back), reads its first cluster and ends where the next one is
// M.BIN's first, named as read by a guess; D1/K.BIN alike ends where the next one is the second of N.BIN's chain.
// With 4 KiB clusters, 512-byte and 64 KiB ones, and the card as a partition from sector 63, 1 MiB and 4 MiB.
TEST(ExFATCardHistory, ADeletedFileAlongTheChainItLeftEndsWhereAFileWrittenSinceBegins) {
    for (const char* image : {"exfat-kept-chain.img", "exfat-kept-chain-512.img", "exfat-kept-chain-64k.img",
                              "exfat-kept-chain-3.img", "exfat-kept-chain-s63.img", "exfat-kept-chain-1m.img",
                              "exfat-kept-chain-4m.img"}) {
        SCOPED_TRACE(image);
        QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, image);
        ExpectEveryRoadReadsTheCard(path, true, false);
    }
}

// A camera card quick-formatted with the same geometry and given one new picture: the old 101QVCAM's entries lie in
// clusters the new volume leaves free, and nothing found places the old volume but the new volume's geometry,
// which the old entries fit. The scans list the old pictures and read each one whose entry says its clusters follow
// each other whole; the two appended by turns (their chains went with the old FAT) are read by a guess and named.
// On the card whose first pictures lie in front of the old folders, the new folders and picture lie over the old
// QV_0001.JPG and QV_0002.JPG, whose entries are left: they read nothing and are named as overwritten. With 32 KiB
// clusters, 4 KiB and 64 KiB ones, the pictures appended in three pieces, and the card as a partition from sector
// 63, 1 MiB and 4 MiB. (The mount lists the new volume's tree alone.)
TEST(ExFATCardHistory, TheOldFilesOfAQuickFormatReadWhereTheNewVolumeLeavesTheirClustersFree) {
    for (const char* image : {"exfat-quick.img", "exfat-quick-4k.img", "exfat-quick-64k.img", "exfat-quick-3.img",
                              "exfat-quick-moved.img", "exfat-quick-s63.img", "exfat-quick-1m.img",
                              "exfat-quick-4m.img"}) {
        SCOPED_TRACE(image);
        QV_REQUIRE_FS_FIXTURE(path, kExFATFixtures, image);
        ExpectEveryRoadReadsTheCard(path, false, true);
    }
}
