// The NTFS deleted-file scan and the wipe of deleted records, over ntfs-del.img (deletions made through
// ntfs-3g): the tree below "NTFS deleted" holds the paths fls -d gives, with icat's bytes and ntfsundelete's
// view of the data clusters, on disks of 512- and 4096-byte blocks; an unreadable parent becomes "MFT n";
// a carving scan that skips used blocks finds only the deleted JPEG; a wiped record is gone for fls -d while the
// live files stay and ntfs-3g still mounts; refused wipes leave the image as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <cctype>
#include <set>
#include <sstream>

#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ntfs/ntfs_analyser.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/ntfs_volume_item.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/mount_guard.h"
#include "tests/support/saved_file.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

constexpr const char* kImage = "ntfs-del.img";

std::string ImageFile() { return NtfsFixtureDir() + "/" + kImage; }

// A facade with the real kinds over a memory disk, scanning on the test's thread.
struct Scan {
    explicit Scan(std::vector<uint8_t> bytes, uint32_t blockSize = 512)
        : disk(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)) {
        rec.setDisk(disk.get());
    }
    ~Scan() { rec.setDisk(nullptr); }
    void run(uint32_t fileSystems = 1u << fsNTFS, int32_t usedBlockMode = 1) {
        rec.scanType = scanDeletedFiles;
        rec.enabledFileSystems = fileSystems;
        rec.scanParams->usedBlockMode = usedBlockMode;
        rec.doScan();
    }
    TVolumeItem* deletedRoot() {
        TVolumeItem* root = rec.getRootItem();
        if (root == nullptr) return nullptr;
        for (int32_t i = 0; i < root->getChildCount(true); ++i)
            if (root->getChild(static_cast<uint32_t>(i), true)->name == "NTFS deleted")
                return root->getChild(static_cast<uint32_t>(i), true);
        return nullptr;
    }

    ManualDispatcher dispatcher;
    ScopedEngineKinds kinds;
    std::unique_ptr<TMemoryDisk> disk;
    TRecovery rec;
};

struct DeletedName {
    int64_t mft;
    bool folder;
};

// fls -r -p -d's deleted names by path, without the tool's $OrphanFiles.
std::map<std::string, DeletedName> FlsDeleted(const std::string& text) {
    std::map<std::string, DeletedName> names;
    std::istringstream in(text);
    std::string line;
    // "r/r * 64-128-2:\tfolder/name": the types, the MFT number with its attribute, the path.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (std::getline(in, line)) {
        if (line.size() < 7 || isSpace(line[0]) || line[1] != '/' || isSpace(line[2]) || line.compare(3, 3, " * ") != 0)
            continue;
        size_t at = 6;
        const size_t number = at;
        while (at < line.size() && isDigit(line[at])) ++at;
        if (at == number) continue;
        const size_t numberEnd = at;
        while (at < line.size() && (isDigit(line[at]) || line[at] == '-')) ++at;
        if (line.compare(at, 2, ":\t") != 0) continue;
        const std::string path = line.substr(at + 2);
        if (path.rfind("$OrphanFiles", 0) == 0) continue;
        names[path] = {std::stoll(line.substr(number, numberEnd - number)), line[0] == 'd' || line[2] == 'd'};
    }
    return names;
}

// ntfsundelete -s: MFT number -> the share of the data that is recoverable, in percent.
std::map<int64_t, int> UndeletePercent() {
    std::map<int64_t, int> percent;
    std::istringstream in(ReadFileText(ImageFile() + ".undelete"));
    std::string line;
    // "1234  file.txt  100%  ...": the MFT number, a name, the share.
    while (std::getline(in, line)) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream fields(line);
        int64_t mft = 0;
        std::string name;
        int share = 0;
        char sign = 0;
        if (fields >> mft >> name >> share >> std::noskipws >> sign && sign == '%') percent[mft] = share;
    }
    return percent;
}

// Every item below root by its path ("a/b").
void ItemsByPath(TVolumeItem* item, const std::string& prefix, std::map<std::string, TVolumeItem*>& out) {
    for (int32_t i = 0; i < item->getChildCount(true); ++i) {
        TVolumeItem* child = item->getChild(static_cast<uint32_t>(i), true);
        const std::string path = prefix.empty() ? child->name : prefix + "/" + child->name;
        out[path] = child;
        ItemsByPath(child, path, out);
    }
}

std::string Icat(const std::string& image, int64_t mft) {
    std::string data;
    EXPECT_EQ(RunProgram({"icat", image, std::to_string(mft)}, &data, false), 0);
    return data;
}

std::string Digest(const std::string& bytes) {
    return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class NtfsDeletedScan : public ::testing::TestWithParam<uint32_t> {};

}  // namespace

// The tree below "NTFS deleted" is fls -d's, reached through the folders the files had (the live "docs" too);
// each file reads as icat reads it up to the first of its clusters that the volume's bitmap marks in use (a file
// written since holds it: reusedA.bin, whose clusters the filler took, reads nothing and is named overwritten),
// and its data counts as free exactly when ntfsundelete calls it recoverable.
TEST_P(NtfsDeletedScan, TheTreeEqualsFlsAndTheDataIcat) {
    QV_REQUIRE_NTFS_FIXTURES();
    QV_REQUIRE_TOOL("icat");
    const std::map<std::string, DeletedName> expected = FlsDeleted(ReadFileText(ImageFile() + ".fls-d"));
    ASSERT_EQ(expected.size(), 7u);
    const std::map<int64_t, int> percent = UndeletePercent();
    Scan scan(std::vector<uint8_t>(NtfsImageBytes(kImage)), GetParam());
    scan.run();
    TVolumeItem* deleted = scan.deletedRoot();
    ASSERT_NE(deleted, nullptr);
    EXPECT_TRUE(deleted->hasFlag(TVolumeItem::IS_FS_ROOT | TVolumeItem::DELETED));
    std::map<std::string, TVolumeItem*> items;
    ItemsByPath(deleted, "", items);

    std::set<std::string> ourPaths, theirPaths;
    for (const auto& [path, item] : items)
        if (path != "docs") ourPaths.insert(path);
    for (const auto& [path, name] : expected) theirPaths.insert(path);
    EXPECT_EQ(ourPaths, theirPaths);
    ASSERT_EQ(items.count("docs"), 1u);
    EXPECT_FALSE(items["docs"]->isDeleted());  // the live folder that holds deleted files

    for (const auto& [path, name] : expected) {
        SCOPED_TRACE(path);
        auto* item = dynamic_cast<TNTFSVolumeItem*>(items[path]);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isDeleted());
        EXPECT_EQ(item->getID(), name.mft);
        EXPECT_EQ(item->isContainer(), name.folder);
        if (name.folder) continue;
        ASSERT_EQ(percent.count(name.mft), 1u);
        const std::string read = ReadItemData(item), icat = Icat(ImageFile(), name.mft);
        if (percent.at(name.mft) == 100) {
            EXPECT_EQ(Digest(read), Digest(icat));
            EXPECT_EQ(item->getDataShortfall(), TVolumeItem::TDataShortfall::none);
        } else {
            EXPECT_LT(read.size(), icat.size());
            EXPECT_EQ(read, icat.substr(0, read.size())) << "its own bytes up to the cluster in use";
            EXPECT_EQ(item->getDataShortfall(), read.empty() ? TVolumeItem::TDataShortfall::overwritten
                                                              : TVolumeItem::TDataShortfall::endsAtDataInUse);
        }
        ASSERT_NE(item->getRecord(), nullptr);
        EXPECT_EQ(item->getRecord()->hasFlag(TFileRecord::rfDataFree), percent.at(name.mft) == 100);
        EXPECT_EQ(item->getRecord()->hasFlag(TFileRecord::rfDataInUse), percent.at(name.mft) == 0);
    }
    EXPECT_EQ(scan.rec.fatalErrorCounter.load(), 0u);
}

// Disk blocks of 512 bytes visit 8 records per step (from the chunk) in steps of 4 records; 4096-byte blocks
// visit 4 per step.
INSTANTIATE_TEST_SUITE_P(DiskBlocks, NtfsDeletedScan, ::testing::Values(512u, 4096u));

// The $MFT walk goes in step with the disk walk. Steps it does not see (a chunk the disk could not read is not
// handed to the analysers) leave none of the deleted records out: the next steps catch up.
TEST(NtfsDeletedScanDamage, StepsTheAnalyserDoesNotSeeLeaveNoRecordOut) {
    QV_REQUIRE_NTFS_FIXTURES();
    const std::map<std::string, DeletedName> expected = FlsDeleted(ReadFileText(ImageFile() + ".fls-d"));
    Scan scan(std::vector<uint8_t>(NtfsImageBytes(kImage)));
    TRecovery& rec = scan.rec;
    rec.scanType = scanDeletedFiles;
    rec.openDiskAsVolume(true);
    ASSERT_NE(dynamic_cast<TNTFSVolume*>(rec.analyseVolume), nullptr);
    std::vector<uint8_t> chunk(8192);
    rec.dataBlock->setPtr(chunk.data(), 8192, 1);
    TNTFSAnalyser analyser(&rec);
    analyser.scanBegin();
    // Steps of 4096 bytes (4 records); those from record 60 to 99 are never seen.
    for (uint64_t ofs = 0; !analyser.finished && ofs < (16u << 20); ofs += 4096) {
        rec.bytesScanned = ofs;
        if (ofs < 60 * 1024 || ofs >= 100 * 1024) analyser.scan();
    }
    EXPECT_TRUE(analyser.finished);
    analyser.scanEnd();
    rec.dataBlock->setPtr(nullptr, 0, 0);
    TVolumeItem* deleted = scan.deletedRoot();
    ASSERT_NE(deleted, nullptr);
    std::map<std::string, TVolumeItem*> items;
    ItemsByPath(deleted, "", items);
    for (const auto& [path, name] : expected) EXPECT_EQ(items.count(path), 1u) << path;
}

// A deleted file whose folder's record cannot be read lies in "MFT n" directly below "NTFS deleted".
TEST(NtfsDeletedScanDamage, AnUnreadableParentBecomesMftN) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> image = NtfsImageBytes(kImage);
    const int64_t sub = FlsDeleted(ReadFileText(ImageFile() + ".fls-d")).at("docs/sub").mft;
    ASSERT_TRUE(PatchRecord(image, RecordDiskOfs(image, sub), 0, 0x1C, 0, 4));  // bytes allocated: 0
    Scan scan(std::move(image));
    scan.run();
    TVolumeItem* deleted = scan.deletedRoot();
    ASSERT_NE(deleted, nullptr);
    std::map<std::string, TVolumeItem*> items;
    ItemsByPath(deleted, "", items);
    const std::string folder = "MFT " + std::to_string(sub);
    ASSERT_EQ(items.count(folder), 1u);
    EXPECT_TRUE(items[folder]->isContainer());
    EXPECT_TRUE(items[folder]->isDeleted());
    EXPECT_EQ(items.count(folder + "/gone.txt"), 1u);
    EXPECT_EQ(items.count(folder + "/tiny.txt"), 1u);
    EXPECT_EQ(items.count("docs/old.txt"), 1u);
    EXPECT_EQ(items.count("docs/sub"), 0u);
}

// A deleted file in $Extend (record 11) is left out of the tree: docs/old.txt, moved there by its $FILE_NAME,
// appears nowhere below "NTFS deleted", and no folder stands for $Extend; the folder's other deleted file
// stays.
TEST(NtfsDeletedScanDamage, ADeletedFileInExtendStaysOutOfTheTree) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> image = NtfsImageBytes(kImage);
    const int64_t old = FlsDeleted(ReadFileText(ImageFile() + ".fls-d")).at("docs/old.txt").mft;
    const int64_t ofs = RecordDiskOfs(image, old);
    const std::vector<uint8_t> record = LoadRecord(image, ofs);
    int names = 0;
    for (int64_t at; (at = AttributeOfs(record, 0x30, names)) >= 0; ++names) {
        const size_t value = record[at + 0x14] | (record[at + 0x15] << 8);
        std::vector<uint8_t> patched = LoadRecord(image, ofs);
        PutLe(patched, static_cast<size_t>(at) + value, 11, 6);  // the parent's MFT number
        StoreRecord(image, ofs, std::move(patched));
    }
    ASSERT_GT(names, 0);
    Scan scan(std::move(image));
    scan.run();
    TVolumeItem* deleted = scan.deletedRoot();
    ASSERT_NE(deleted, nullptr);
    std::map<std::string, TVolumeItem*> items;
    ItemsByPath(deleted, "", items);
    for (const auto& [path, item] : items) {
        EXPECT_NE(item->name, "old.txt") << path;
        EXPECT_NE(item->name, "MFT 11") << path;
        EXPECT_NE(item->name, "$Extend") << path;
    }
    EXPECT_EQ(items.count("docs/deleted.jpg"), 1u);
}

// A deleted file whose $DATA data size a damaged record sets to 2^47 (its allocation and runs: 49 clusters)
// lists as those clusters' bytes, and its save into a tmpfs of 8 MiB ends at once with the file's bytes as icat
// reads them, the rest of its last cluster behind them and nothing more, the file named as not saved whole for
// that reason and the record logged as damaged once. Undamaged, the same file saves byte for byte.
TEST(NtfsDeletedScanDamage, AHugeDataSizeSavesTheDataItsRunsHoldAndNoMore) {
    QV_REQUIRE_NTFS_FIXTURES();
    QV_REQUIRE_TOOL("icat");
    QV_REQUIRE_MOUNTS();
    const int64_t mft = FlsDeleted(ReadFileText(ImageFile() + ".fls-d")).at("freeB.bin").mft;
    const std::string expected = Icat(ImageFile(), mft);
    ASSERT_EQ(expected.size(), 200000u);
    const std::vector<uint8_t>& original = NtfsImageBytes(kImage);
    const int64_t ofs = RecordDiskOfs(original, mft);
    const std::vector<uint8_t> record = LoadRecord(original, ofs);
    const int64_t data = AttributeOfs(record, 0x80);
    ASSERT_GE(data, 0);
    int64_t allocated = 0;
    std::memcpy(&allocated, &record[static_cast<size_t>(data) + 0x28], 8);
    ASSERT_EQ(allocated, 49 * 4096);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        std::vector<uint8_t> image = original;
        if (damaged) {
            ASSERT_TRUE(PatchRecord(image, ofs, 0x80, 0x30, uint64_t{1} << 47, 8));
        }
        ScopedTestLogger log(LL_ERROR);
        Scan scan(std::move(image));
        scan.run();
        TVolumeItem* item = FindItem(scan.deletedRoot(), "freeB.bin");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getItemSize(), damaged ? allocated : 200000);
        TempDir dir;
        ScopedMount tmpfs("tmpfs", dir.file("dest"), "tmpfs", "size=8m");
        ASSERT_TRUE(tmpfs.ok()) << tmpfs.error();
        const SavedFile saved = SaveOneItem(item, tmpfs.dir());
        std::remove(saved.path.c_str());
        EXPECT_TRUE(tmpfs.unmount());
        EXPECT_EQ(saved.length, damaged ? allocated : 200000);
        ASSERT_GE(saved.head.size(), expected.size());
        EXPECT_EQ(std::string(saved.head.begin(), saved.head.begin() + 200000), expected);
        if (damaged) {
            EXPECT_NE(saved.failure.find("freeB.bin (its recorded size passes its data; saved up to the data it has)"),
                      std::string::npos)
                << saved.failure;
            EXPECT_EQ(log.count("MFTNo=" + std::to_string(mft) + ": the data size 140737488355328 of attribute type 80"), 1);
        } else {
            EXPECT_EQ(saved.failure, "");
            EXPECT_EQ(saved.errorCount, 0);
        }
    }
}

// Without an NTFS volume the analyser gives up at once; a $MFT of 17 records or fewer gives no table and no
// results; neither makes anything fail.
TEST(NtfsDeletedScanDamage, NothingToWalk) {
    QV_REQUIRE_NTFS_FIXTURES();
    {
        ScopedTestLogger log(LL_ERROR);
        Scan scan(std::vector<uint8_t>(4 << 20, 0));
        scan.run();
        EXPECT_EQ(scan.deletedRoot(), nullptr);
        EXPECT_TRUE(log.contains("ScanBegin: Analysevolume must be TNTFSVolume.; NTFS deleted scan internally canceled."));
    }
    {
        ManualDispatcher dispatcher;
        TRecovery rec;
        TNTFSAnalyser analyser(&rec);
        EXPECT_EQ(analyser.getPreferredAnalyseSize(), 8192);
        rec.scanType = scanDeletedFiles;
        analyser.scanBegin();
        EXPECT_TRUE(analyser.finished);
        analyser.scan();
        analyser.scanEnd();
    }
    std::vector<uint8_t> image = NtfsImageBytes(kImage);
    ASSERT_TRUE(PatchRecord(image, RecordDiskOfs(image, 0), 0x80, 0x30, 16 * 1024, 8));  // $MFT's data size
    ScopedTestLogger log(LL_ERROR);
    Scan scan(std::move(image));
    scan.run();
    EXPECT_TRUE(log.contains("FindDeletedBegin: $MFT data attr. has less than 17 entries. MFTEntriesCount=16"));
    EXPECT_EQ(scan.deletedRoot(), nullptr);
    EXPECT_EQ(scan.rec.fatalErrorCounter.load(), 0u);
}

// With used blocks skipped, the carver passes over the clusters live files use: the deleted JPEG is carved,
// the live one is not, and nothing is carved from a used cluster.
TEST(NtfsDeletedScanCarving, SkippingUsedBlocksCarvesTheDeletedJpegOnly) {
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes(kImage);
    auto blockOf = [&](const char* jpeg) {
        const std::vector<uint8_t> bytes = ReadFileBytes(SourceDir() + "/tests/fixtures/carving/jpeg/" + jpeg);
        auto at = std::search(image.begin(), image.end(), bytes.begin(), bytes.begin() + 4096);
        return at == image.end() ? int64_t{-1} : int64_t(at - image.begin()) / 512;
    };
    const int64_t deletedBlock = blockOf("nikon_exif.jpg");
    const int64_t liveBlock = blockOf("canon_exif.jpg");
    ASSERT_GT(deletedBlock, 0);
    ASSERT_GT(liveBlock, 0);

    Scan scan{std::vector<uint8_t>(image)};
    scan.run(1u << fsRaw, 0);
    ASSERT_NE(scan.rec.getRootItem(), nullptr);
    TNtfsImage check(image);
    ASSERT_TRUE(check.mount());
    std::set<int64_t> carved;
    for (TVolumeItem* item : scan.rec.getRootItem()->getItemList(false, true)) {
        carved.insert(item->getFirstDataBlock());
        EXPECT_FALSE(check.volume->isAllocationBlockUsed(item->getFirstDataBlock() * 512 / 4096)) << item->name;
    }
    EXPECT_TRUE(carved.contains(deletedBlock));
    EXPECT_FALSE(carved.contains(liveBlock));
}

namespace {

// The image as the memory disk holds it now, written to a file for the tools.
std::string WriteImage(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file("wiped.img");
    WriteFileBytes(path, bytes);
    return path;
}

std::string Fls(const std::string& image, const char* flags) {
    std::string out;
    EXPECT_EQ(RunProgram({"fls", "-r", "-p", flags, image}, &out, false), 0);
    return out;
}

}  // namespace

// Wiping a deleted folder of the scan's tree overwrites its files' records and then its own: fls -d no longer
// names them, the other deleted files and every live file stay, and ntfs-3g still mounts the volume.
TEST(NtfsWipe, AWipedFolderIsGoneAndTheVolumeStaysSound) {
    QV_REQUIRE_NTFS_FIXTURES();
    QV_REQUIRE_TOOL("fls");
    const std::map<std::string, DeletedName> before = FlsDeleted(ReadFileText(ImageFile() + ".fls-d"));
    Scan scan(std::vector<uint8_t>(NtfsImageBytes(kImage)));
    scan.run();
    TVolumeItem* sub = FindItem(scan.deletedRoot(), "docs/sub");
    ASSERT_NE(sub, nullptr);
    std::vector<uint8_t> pattern(4096, 0);
    TWipeParams params(pattern.data(), static_cast<uint32_t>(pattern.size()), 0);
    int done = 0;
    params.onItemDone = [&](TBaseObject*, TGeneralParams*) { ++done; };
    EXPECT_EQ(sub->wipe(&params), 0);
    EXPECT_TRUE(sub->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(sub->getChildCount(true), 0);
    EXPECT_EQ(params.itemsProcessed, 2u);
    EXPECT_EQ(params.TotalBytesProcessed, 9000u + 16u);
    EXPECT_EQ(done, 3);

    TempDir dir;
    const std::string wiped = WriteImage(dir, scan.disk->bytes());
    const std::map<std::string, DeletedName> after = FlsDeleted(Fls(wiped, "-d"));
    for (const auto& [path, name] : before) {
        SCOPED_TRACE(path);
        EXPECT_EQ(after.contains(path), path.rfind("docs/sub", 0) != 0);
    }
    EXPECT_EQ(Fls(wiped, "-u"), ReadFileText(ImageFile() + ".fls"));
    QV_REQUIRE_FUSE();
    ScopedMount mount(wiped, dir.file("mnt"), "ntfs-3g", "ro");
    ASSERT_TRUE(mount.ok()) << mount.error();
    EXPECT_EQ(ReadFileText(dir.file("mnt/docs/keep.txt")), "This one stays.\n");
    EXPECT_TRUE(mount.unmount());
}

// A metadata record, a record the $MFT uses and a wipe after the stop flag are refused (20) and write nothing.
TEST(NtfsWipe, RefusalsLeaveTheImageAsItWas) {
    QV_REQUIRE_NTFS_FIXTURES();
    const int64_t live = ManifestFile(NtfsManifest(kImage), "photo.jpg").mft;
    const int64_t deleted = FlsDeleted(ReadFileText(ImageFile() + ".fls-d")).at("freeB.bin").mft;
    struct Row {
        int64_t mft;
        bool cancelled;
        const char* logged;
    };
    for (const Row& row : {Row{16, false, "Wipe: Error MFTNo=16 <= 17. Cannot wipe MFT system record."},
                           Row{live, false, "is used by the current MFT. Wiping this item is not allowed!"},
                           Row{deleted, true, nullptr}}) {
        SCOPED_TRACE(row.mft);
        TNtfsImage image(NtfsImageBytes(kImage));
        ASSERT_TRUE(image.mount());
        std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromMFTNo(image.volume.get(), row.mft, 0x0B));
        item->flags |= TVolumeItem::DELETED;
        std::vector<uint8_t> pattern(4096, 0);
        TWipeParams params(pattern.data(), static_cast<uint32_t>(pattern.size()), 0);
        params.cancelOperation = row.cancelled;
        ScopedTestLogger log(LL_ERROR);
        EXPECT_EQ(item->wipe(&params), TVolumeItem::WipeNotDone);
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.contains(row.logged));
        }
        EXPECT_FALSE(item->hasFlag(TVolumeItem::WIPED));
        EXPECT_TRUE(image.disk->bytes() == NtfsImageBytes(kImage));
    }
}

// A volume whose freed clusters ntfs-3g wrote again (ntfs-refilled.img: the odd ones of 40 files deleted, 15 files
// written into their clusters, three of those deleted), scanned for deleted files: each deleted file saves the bytes
// written to it and is named nowhere, or saves its own first bytes (as far as its runs go before a cluster the
// volume's bitmap marks in use) and is named among the files not saved whole — never another file's bytes. The card
// holds each kind: whole, cut after its own first bytes, and overwritten from its first cluster.
TEST(NtfsRefilled, ADeletedFileSavesItsOwnBytesUpToAFileWrittenSince) {
    QV_REQUIRE_NTFS_FIXTURES();
    const std::string image = NtfsFixtureDir() + "/ntfs-refilled.img";
    std::map<std::string, std::pair<int64_t, std::string>> written;  // name -> size, SHA-256
    std::istringstream list(ReadFileText(image + ".deleted"));
    for (std::string path, size, sha; std::getline(list, path, '\t') && std::getline(list, size, '\t') &&
                                      std::getline(list, sha);)
        written[path.substr(path.rfind('/') + 1)] = {std::stoll(size), sha};
    ASSERT_EQ(written.size(), 23u);
    Scan scan(std::vector<uint8_t>(NtfsImageBytes("ntfs-refilled.img")));
    scan.run();
    TVolumeItem* deleted = scan.deletedRoot();
    ASSERT_NE(deleted, nullptr);
    std::map<std::string, TVolumeItem*> items;
    ItemsByPath(deleted, "", items);
    int whole = 0, cut = 0, overwritten = 0;
    for (const auto& [path, item] : items) {
        if (item->isContainer()) continue;
        SCOPED_TRACE(path);
        const auto w = written.find(item->name);
        ASSERT_NE(w, written.end());
        const SavedItem saved = SaveAlone(item);
        if (saved.notWhole.empty()) {
            EXPECT_EQ(Digest(saved.bytes), w->second.second) << "saved whole with other bytes";
            ++whole;
            continue;
        }
        ASSERT_EQ(saved.notWhole.size(), 1u);
        EXPECT_LT(static_cast<int64_t>(saved.bytes.size()), w->second.first);
        if (saved.bytes.empty()) {
            EXPECT_NE(saved.notWhole[0].find(kOverwritten), std::string::npos) << saved.notWhole[0];
            ++overwritten;
        } else {
            EXPECT_NE(saved.notWhole[0].find("a volume in use holds the next byte"), std::string::npos) << saved.notWhole[0];
            const std::string own = ReadFileText(image + ".src/" + item->name);
            EXPECT_EQ(saved.bytes, own.substr(0, saved.bytes.size())) << "its own first bytes";
            ++cut;
        }
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(cut, 0);
    EXPECT_GT(overwritten, 0);
}
