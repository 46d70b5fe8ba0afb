// The lost-file search over hand-built steps: which INDX blocks and FILE records it keeps and how far each
// signature moves it on, where a found record lies in a volume, and the assignment of records whose parents
// were not found while the table they sit in grows.

#include <gtest/gtest.h>

#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/data_block.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/index_entries.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/record_pools.h"
#include "tests/fs/ntfs/lost_test_support.h"
#include "tests/fs/ntfs/ntfs_test_records.h"

namespace {

// A search over a zero disk whose step the test fills itself: the working buffer is the test's bytes.
struct TStepHarness {
    explicit TStepHarness(uint32_t stepLength) : walk(std::vector<uint8_t>(4 * kMiB, 0)) {
        walk.rec.ScanEngineBlockSize = stepLength;
    }
    void step(std::vector<uint8_t>& buffer, int64_t diskOfs) {
        walk.rec.ScanDiskOfs = diskOfs;
        walk.rec.ScanDiskBlock = diskOfs / 512;
        walk.rec.dataBlock->setPtr(buffer.data(), static_cast<int32_t>(buffer.size()), 1);
        walk.search->FindLostFilesStep();
        walk.rec.dataBlock->free();
    }
    THashTable64<TRcvdIndxBlk>& blocks() { return *walk.search->indexPoolMFTNo; }
    TRecordPools& pools() { return *walk.search->pools; }

    TLostWalk walk;
};

// An INDX block of one entry (child, name) of the folder parent, with the node's allocated size as given,
// protected as on disk.
std::vector<uint8_t> IndxBlock(int64_t parent, int64_t child, uint32_t allocated, int64_t vcn = 0) {
    std::vector<uint8_t> b(4096, 0);
    b[0] = 'I', b[1] = 'N', b[2] = 'D', b[3] = 'X';
    PutLe(b, 0x04, 0x28, 2);
    PutLe(b, 0x06, 9, 2);
    PutLe(b, 0x10, static_cast<uint64_t>(vcn), 8);
    PutLe(b, 0x18, 0x28, 4);  // first entry at 0x40
    PutLe(b, 0x20, allocated, 4);
    const std::vector<uint8_t> key = FileNameValue(parent, u"child.txt", 3);
    const size_t length = (0x10 + key.size() + 7) & ~size_t{7};
    PutLe(b, 0x40, static_cast<uint64_t>(child), 8);
    PutLe(b, 0x48, length, 2);
    PutLe(b, 0x4A, key.size(), 2);
    std::copy(key.begin(), key.end(), b.begin() + 0x50);
    const size_t last = 0x40 + length;
    PutLe(b, last + 0x08, 0x10, 2);
    PutLe(b, last + 0x0C, TIdxDirEntry::LastEntry, 4);
    PutLe(b, 0x1C, last + 0x10 - 0x18, 4);
    ProtectRecord(b);
    return b;
}

void Place(std::vector<uint8_t>& buffer, size_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<ptrdiff_t>(at));
}

// A FILE record of a file named name in the folder parent, with bytes allocated as given.
std::vector<uint8_t> FileRecord(int64_t parent, const std::u16string& name, uint32_t allocated = 1024) {
    TRecordBuilder r;
    r.resident(0x30, FileNameValue(parent, name, 3));
    r.resident(0x80, {1, 2, 3});
    std::vector<uint8_t> bytes = r.finish();
    PutLe(bytes, 0x1C, allocated, 4);
    ProtectRecord(bytes);
    return bytes;
}

struct IndxRow {
    const char* what;
    uint32_t allocated;
    size_t secondAt;  // where the next block begins: the search must look there
    bool firstKept;
};
void PrintTo(const IndxRow& r, std::ostream* os) {
    *os << r.what;
}

class NtfsLostIndx : public ::testing::TestWithParam<IndxRow> {};

}  // namespace

// A node of 4072 bytes is a block of 4096: the search goes on behind it. A size of 0 or above 64 KiB is
// wrong: the block is passed over and the search goes on 512 bytes further.
TEST_P(NtfsLostIndx, SizesAndWhereTheSearchGoesOn) {
    const IndxRow& row = GetParam();
    TStepHarness h(8192);
    std::vector<uint8_t> buffer(16384, 0);
    Place(buffer, 0, IndxBlock(100, 1000, row.allocated));
    Place(buffer, row.secondAt, IndxBlock(200, 2000, 4072));
    h.step(buffer, 1 << 20);
    EXPECT_EQ(h.blocks().find(100) != nullptr, row.firstKept);
    TRcvdIndxBlk* second = h.blocks().find(200);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Ofs, int64_t(1 << 20) + int64_t(row.secondAt));
    EXPECT_NE(second->dirEntries.find(2000), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Blocks, NtfsLostIndx,
                         ::testing::Values(IndxRow{"4072 bytes", 4072, 4096, true},
                                           IndxRow{"0 bytes", 0, 512, false},
                                           IndxRow{"70000 bytes", 70000, 512, false}),
                         [](const auto& info) { return TestName(info.param.what); });

// One block per folder, the later one; blocks of the root folder (or any parent up to 16) are not kept.
TEST(NtfsLostDetect, ALaterBlockOfAFolderTakesThePlaceOfTheEarlierAndRootBlocksAreNotKept) {
    TStepHarness h(8192);
    std::vector<uint8_t> buffer(16384, 0);
    Place(buffer, 0, IndxBlock(100, 1000, 4072));
    Place(buffer, 4096, IndxBlock(100, 1001, 4072, 1));
    h.step(buffer, 0);
    std::vector<uint8_t> root(16384, 0);
    Place(root, 0, IndxBlock(5, 1002, 4072));
    h.step(root, 8192);
    EXPECT_EQ(h.blocks().count(), 1);
    ASSERT_NE(h.blocks().find(100), nullptr);
    EXPECT_EQ(h.blocks().find(100)->Ofs, 4096);
    EXPECT_EQ(h.blocks().find(100)->VCN, 1);
    EXPECT_EQ(h.blocks().find(5), nullptr);
}

// The quick test ahead of the detectors reads the first four bytes of every 512-byte step of the scan block: a
// buffer it refuses is one in which none of the detectors finds anything, and the ones it lets through hold
// what the detectors look for.
TEST(NtfsLostDetect, TheQuickTestRefusesOnlyWhatTheDetectorsPassOver) {
    struct Case {
        const char* what;
        uint32_t length;  // of the scan block
        size_t at;
        std::vector<uint8_t> bytes;
        bool candidate;
    };
    const std::vector<uint8_t> bootJump = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S'};
    const Case cases[] = {
        {"zeros", 8192, 0, {}, false},
        {"a FILE record at a step", 8192, 1024, FileRecord(40, u"a.txt"), true},
        {"an INDX block at the last step", 8192, 4096, IndxBlock(100, 1000, 4072), true},
        {"a boot sector's jump at a step", 8192, 512, bootJump, true},
        {"a FILE record between two steps", 8192, 1000, FileRecord(40, u"a.txt"), false},
        {"an INDX block behind the scan block", 4096, 4096, IndxBlock(100, 1000, 4072), false},
        {"a signature in lower case", 8192, 0, {'f', 'i', 'l', 'e'}, false},
        {"a signature one byte short", 8192, 2048, {'I', 'N', 'D'}, false},
    };
    for (const Case& c : cases) {
        TStepHarness h(c.length);
        std::vector<uint8_t> buffer(8192, 0);
        Place(buffer, c.at, c.bytes);
        EXPECT_EQ(MayHoldLostCandidate(buffer.data(), buffer.size(), c.length), c.candidate) << c.what;
        // The test of one step (a scan block of 512 bytes) answers as the general one.
        EXPECT_EQ(MayHoldLostCandidate(buffer.data()), MayHoldLostCandidate(buffer.data(), buffer.size(), 512)) << c.what;
        h.walk.rec.ScanDiskOfs = 1 << 20;
        h.walk.rec.ScanDiskBlock = (1 << 20) / 512;
        h.walk.rec.dataBlock->setPtr(buffer.data(), static_cast<int32_t>(buffer.size()), 1);
        // The detectors alone, without the quick test.
        const bool found = h.walk.search->DetectAndSaveIndexBlocks() | h.walk.search->DetectAndSaveFileRecords() |
                           h.walk.search->DetectAndSaveBootSectors();
        h.walk.rec.dataBlock->free();
        if (!c.candidate) {
            EXPECT_FALSE(found) << c.what;
            EXPECT_EQ(h.blocks().count(), 0) << c.what;
            EXPECT_EQ(h.pools().recordPoolPMFTNo.count(), 0) << c.what;
        } else if (c.bytes.size() > 512) {
            EXPECT_TRUE(found) << c.what;
        }
    }
    // Nothing to look at: no bytes, a buffer too short for a signature, an empty scan block.
    const uint8_t file[] = {'F', 'I', 'L', 'E'};
    EXPECT_FALSE(MayHoldLostCandidate(nullptr, 8192, 512));
    EXPECT_FALSE(MayHoldLostCandidate(file, 3, 512));
    EXPECT_FALSE(MayHoldLostCandidate(file, 4, 0));
    EXPECT_TRUE(MayHoldLostCandidate(file, 4, 512));
    EXPECT_TRUE(MayHoldLostCandidate(file));
}

namespace {

struct FileRow {
    const char* what;
    std::vector<uint8_t> record;
    bool kept;
    uint32_t metaFileRun;
};
void PrintTo(const FileRow& r, std::ostream* os) {
    *os << r.what;
}

class NtfsLostFileRecords : public ::testing::TestWithParam<FileRow> {};

}  // namespace

// A regular file is kept under its parent's number and announced; the tracking files and the metafiles are
// not kept (a metafile extends the run); a record whose size is no multiple of 512 is passed over.
TEST_P(NtfsLostFileRecords, WhatIsKept) {
    const FileRow& row = GetParam();
    TStepHarness h(512);
    std::vector<uint8_t> buffer(8192, 0);
    Place(buffer, 0, row.record);
    h.step(buffer, 1 << 20);
    TFileRecord* kept = h.pools().recordPoolPMFTNo.find(40);
    EXPECT_EQ(kept != nullptr, row.kept);
    EXPECT_EQ(h.pools().recordPoolPMFTNo.count(), row.kept ? 1 : 0);
    if (kept != nullptr) {
        EXPECT_EQ(kept->Ofs, 1 << 20);
        EXPECT_EQ(kept->MFTNo, 0);
        EXPECT_TRUE(kept->hasFlag(TFileRecord::rfBorrowed));
    }
    EXPECT_EQ(h.walk.search->metaFileRun, row.metaFileRun);
}

INSTANTIATE_TEST_SUITE_P(Records, NtfsLostFileRecords,
                         ::testing::Values(FileRow{"a regular file", FileRecord(40, u"photo.jpg"), true, 0},
                                           FileRow{"tracking log", FileRecord(40, u"tracking.log"), false, 0},
                                           FileRow{"LogFile", FileRecord(40, u"$LogFile"), false, 1},
                                           FileRow{"1000 bytes allocated", FileRecord(40, u"photo.jpg", 1000),
                                                   false, 0}),
                         [](const auto& info) { return TestName(info.param.what); });

namespace {

struct InVolumeRow {
    int64_t ofs;
    bool inside;
};
class NtfsLostInVolume : public ::testing::TestWithParam<InVolumeRow> {};

}  // namespace

// A record lies in a volume after its first byte and up to its last byte plus one; an unknown place (-1)
// lies in every volume.
TEST_P(NtfsLostInVolume, Bounds) {
    TMemoryDisk disk(4096);
    TNTFSVolume v(&disk, nullptr);
    v.setDiskOffset(65536);
    v.ntfsparams->TotalBytes = 1048576;
    TFileRecord r(&v);
    r.Ofs = GetParam().ofs;
    EXPECT_EQ(v.isRecordInVolume(r), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Offsets, NtfsLostInVolume,
                         ::testing::Values(InVolumeRow{65536, false}, InVolumeRow{65537, true},
                                           InVolumeRow{65536 + 1048576, true},
                                           InVolumeRow{65537 + 1048576, false}, InVolumeRow{-1, true},
                                           InVolumeRow{0, false}));

// Records whose parents were not found each get a placeholder "MFT n" below the root, filed in the very table
// that the assignment walks: however far that table grows, every record is assigned, to the nearest volume.
TEST(NtfsLostAssign, APoolThatGrowsDuringAssignmentLosesNoRecord) {
    TStepHarness h(512);
    TNTFSLostSearch& s = *h.walk.search;
    constexpr int kRecords = 1500;
    std::vector<TFileRecord*> records;
    for (int i = 0; i < kRecords; ++i) {
        const std::vector<uint8_t> bytes =
            FileRecord(1000 + i, u"f" + std::u16string(1, char16_t(u'a' + i % 26)));
        std::vector<uint8_t> fixed = bytes;
        auto r = TFileRecord::CreateFromBuffer(TByteView(fixed), s.foundRecordsVolume.get(), 4096 + i * 1024,
                                               TFileRecord::roParse);
        ASSERT_TRUE(r->isValid());
        r->fFlags |= TFileRecord::rfBorrowed;
        records.push_back(r.get());
        s.pools->recordPoolPMFTNo.add(r.release(), 1000 + i);
    }
    // Two volumes hold the records; the one whose start is nearer takes them.
    for (int64_t ofs : {int64_t{0}, int64_t{2048}}) {
        auto v = std::make_unique<TNTFSVolume>(h.walk.disk.get(), nullptr);
        v->setDiskOffset(ofs);
        v->ntfsparams->TotalBytes = 2 * int64_t(kMiB);
        s.reconstructedVolumes->push_back(v.release());
    }
    s.PrepareVolumes();
    s.AssignItems();
    TNTFSVolume* nearer = (*s.reconstructedVolumes)[1];
    for (int i = 0; i < kRecords; ++i) {
        TFileRecord* r = records[static_cast<size_t>(i)];
        ASSERT_TRUE(r->hasFlag(TFileRecord::rfAssigned)) << i;
        EXPECT_TRUE(r->hasFlag(TFileRecord::rfOrphan));
        EXPECT_EQ(r->fVolume, nearer);
        TFileRecord* placeholder = s.pools->recordPoolSMFTNo.find(1000 + i);
        ASSERT_NE(placeholder, nullptr) << i;
        EXPECT_TRUE(placeholder->hasFlag(TFileRecord::rfPlaceholder));
        EXPECT_EQ(placeholder->fVolume, nearer);
    }
    EXPECT_EQ(s.pools->recordPoolPMFTNo.count(), 2 * kRecords);
    constexpr uint64_t given =
        TNTFSVolume::flag_hasItems | TNTFSVolume::flag_usePools | TVolume::flag_addToGUI;
    EXPECT_EQ(nearer->flags & given, given);
    EXPECT_FALSE((*s.reconstructedVolumes)[0]->hasFlag(TNTFSVolume::flag_hasItems));
}

// The found-record table keeps any number of records per key: a key's walk gives them in the order they came,
// the walk over all gives every record once, key by key, and goes on to records added behind its position.
TEST(NtfsRecordTable, WalksEveryRecordOnce) {
    TMemoryDisk disk(64);
    TNTFSVolume v(&disk, nullptr);
    std::vector<std::unique_ptr<TFileRecord>> records;
    for (int i = 0; i < 7; ++i) records.push_back(std::make_unique<TFileRecord>(&v));
    TRecordTable table;
    EXPECT_EQ(table.first(), nullptr);
    EXPECT_EQ(table.findFirst(9), nullptr);
    const int64_t keys[] = {9, 5, 9, 9, 5};
    for (int i = 0; i < 5; ++i) table.add(records[i].get(), keys[i]);
    EXPECT_EQ(table.count(), 5);
    EXPECT_EQ(table.find(5), records[1].get());
    std::vector<TFileRecord*> nine;
    for (TFileRecord* r = table.findFirst(9); r != nullptr; r = table.findNext(9)) nine.push_back(r);
    EXPECT_EQ(nine, (std::vector<TFileRecord*>{records[0].get(), records[2].get(), records[3].get()}));
    std::vector<TFileRecord*> all;
    for (TFileRecord* r = table.first(); r != nullptr; r = table.next()) {
        all.push_back(r);
        if (all.size() == 2) table.add(records[5].get(), 9);  // behind the position: walked
        if (all.size() == 3) table.add(records[6].get(), 1);  // a new key: walked last
    }
    EXPECT_EQ(all, (std::vector<TFileRecord*>{records[0].get(), records[2].get(), records[3].get(),
                                              records[5].get(), records[1].get(), records[4].get(),
                                              records[6].get()}));
}
