// Copies of the real volume with one thing damaged: attribute lists that lead nowhere or in circles, run lists
// that point before the volume or never end, a record whose bytes in use exceed it. Each read must end (under
// the sanitizers, without touching memory outside its buffers) with what can still be read.

#include <gtest/gtest.h>

#include <algorithm>

#include "fs/ntfs/attribute.h"
#include "fs/ntfs/attribute_list.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/support/sha256.h"
#include "tests/support/test_logger.h"

namespace {

const char* const kImage = "ntfs-main.img";


bool AllZero(const std::vector<uint8_t>& bytes, size_t from = 0) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), [](uint8_t b) { return b == 0; });
}

class NtfsDamage : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NTFS_FIXTURES();
        manifest = NtfsManifest(kImage);
        bytes = NtfsImageBytes(kImage);
    }
    int64_t mft(const std::string& path) { return ManifestFile(manifest, path).mft; }

    std::vector<TManifestEntry> manifest;
    std::vector<uint8_t> bytes;
};

// The disk offset of the fragmented file's attribute list body, and its entries' count.
int64_t FragListOfs(const std::vector<uint8_t>& image, int64_t fragMft, size_t& entries) {
    TNtfsImage copy(image);
    if (!copy.mount()) return -1;
    auto frag = copy.record(fragMft);
    if (!frag->fAttrList) return -1;
    entries = frag->fAttrList->entries.size();
    int64_t lcn;
    uint32_t count;
    TRunCursor cursor;
    if (!frag->fAttrList->FindRun(0, lcn, count, cursor)) return -1;
    return lcn * 4096;
}

TEST_F(NtfsDamage, AListWhoseEntriesAllNameTheBaseRecord) {
    const int64_t frag = mft("frag.bin");
    size_t entries = 0;
    const int64_t list = FragListOfs(bytes, frag, entries);
    ASSERT_GT(list, 0);
    // Every entry of the 384-byte body now names the base record itself.
    for (int64_t at = list; at < list + 384;) {
        PutLe(bytes, static_cast<size_t>(at + 0x10), static_cast<uint64_t>(frag) | (uint64_t{1} << 48), 8);
        const uint16_t length = static_cast<uint16_t>(bytes[at + 4] | (bytes[at + 5] << 8));
        ASSERT_GT(length, 0);
        at += length;
    }
    ScopedTestLogger logger(LL_DEBUG);
    TNtfsImage image(bytes);
    ASSERT_TRUE(image.mount());
    auto record = image.record(frag);
    ASSERT_NE(record->fAttrList, nullptr);
    EXPECT_TRUE(record->fAttrList->entries.empty());
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadAllData(*record, data));
    // The base record's own extent is there; what the extension records held cannot be reached, so the data
    // ends with the runs that can (its 8 MiB data size counts as damaged).
    const size_t own = static_cast<size_t>(record->dataObj->getHighVCN() + 1) * 4096;
    EXPECT_EQ(record->dataObj->getDataSize(), 8388608);
    EXPECT_TRUE(record->dataObj->isDataSizeCut());
    ASSERT_EQ(data.size(), own);
    EXPECT_FALSE(AllZero(data));
    EXPECT_LE(logger.count("ReInitAttrListStruc - entered"), 2);
}

TEST_F(NtfsDamage, AListBodyThatCannotBeRead) {
    const int64_t frag = mft("frag.bin");
    size_t entries = 0;
    const int64_t list = FragListOfs(bytes, frag, entries);
    ASSERT_GT(list, 0);
    ScopedTestLogger logger(LL_DEBUG);
    TNtfsImage image(bytes);
    image.disk->failBlocks(list / 512, list / 512 + 7);
    image.disk->autoAddBadBlocks = false;
    ASSERT_TRUE(image.mount());
    auto record = image.record(frag);
    std::vector<uint8_t> data;
    EXPECT_TRUE(ReadAllData(*record, data));
    EXPECT_EQ(data.size(), static_cast<size_t>(record->dataObj->getHighVCN() + 1) * 4096);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(record->FindAttribute(0x80, 0, 0, false, "", 4000), nullptr);
    EXPECT_LE(logger.count("ReInitAttrListStruc - entered"), 2);
}

TEST_F(NtfsDamage, ListsThatLeadToListsEnd) {
    // Eight records (in the slots of live fill files) without data of their own, each with a list whose
    // entries send every question to others: the name to the next, the data to the one after, the streams to
    // the third. Followed naively, every record reached starts the walk anew.
    std::vector<int64_t> slots;
    for (int i = 101; slots.size() < 8; i += 2) slots.push_back(mft("fill/f0" + std::to_string(i)));
    for (size_t i = 0; i < slots.size(); ++i) {
        const int64_t ofs = RecordDiskOfs(bytes, slots[i]);
        ASSERT_GT(ofs, 0);
        std::vector<uint8_t> list;
        for (auto [type, step, name] : {std::tuple<uint32_t, size_t, std::u16string>{0x30, 1, u""},
                                        {0x80, 2, u""},
                                        {0x80, 3, u"s"}}) {
            auto e = ListEntry(type, 0, slots[(i + step) % slots.size()], name);
            list.insert(list.end(), e.begin(), e.end());
        }
        TRecordBuilder b;
        b.resident(0x10, std::vector<uint8_t>(48, 0));
        b.resident(0x20, list);
        std::vector<uint8_t> record = b.finish();
        PutLe(record, 0x2C, static_cast<uint64_t>(slots[i]), 4);
        StoreRecord(bytes, ofs, record);
    }
    ScopedTestLogger logger(LL_ERROR);
    TNtfsImage image(bytes);
    ASSERT_TRUE(image.mount());
    auto record = image.record(slots[0]);
    EXPECT_TRUE(record->isValid());
    EXPECT_EQ(record->dataObj, nullptr);
    EXPECT_EQ(logger.count("through attribute lists"), 1);
    // Another record loaded on its own has an allowance of its own.
    EXPECT_TRUE(image.record(slots[1])->isValid());
}

TEST_F(NtfsDamage, BytesInUseBeyondTheRecord) {
    const TManifestEntry small = ManifestFile(manifest, "small.txt");
    ASSERT_TRUE(PatchRecord(bytes, RecordDiskOfs(bytes, small.mft), 0, 0x18, 0xFFFFFFFF, 4));
    TNtfsImage image(bytes);
    ASSERT_TRUE(image.mount());
    auto r = image.record(small.mft);
    EXPECT_EQ(r->getFileName(), "small.txt");
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadAllData(*r, data));
    EXPECT_EQ(Sha256Hex(data), small.sha256);
}

// r300k.bin's run list as the reader sees it: its record's disk offset and the list's offset in the record.
struct RunListPlace {
    int64_t recordOfs;
    size_t runs;
};

RunListPlace PlaceOfRuns(const std::vector<uint8_t>& image, int64_t mftNo) {
    const int64_t ofs = RecordDiskOfs(image, mftNo);
    const std::vector<uint8_t> record = LoadRecord(image, ofs);
    const int64_t data = AttributeOfs(record, 0x80);
    if (data < 0) return {-1, 0};
    return {ofs, static_cast<size_t>(data) + (record[data + 0x20] | (record[data + 0x21] << 8))};
}

TEST_F(NtfsDamage, ARunBeforeTheVolumeReadsAsZeros) {
    const int64_t file = mft("r300k.bin");
    const RunListPlace place = PlaceOfRuns(bytes, file);
    ASSERT_GT(place.recordOfs, 0);
    std::vector<uint8_t> record = LoadRecord(bytes, place.recordOfs);
    // 74 clusters at LCN -100: wholly in the megabyte in front of the volume.
    const std::vector<uint8_t> runs = {0x11, 0x4A, 0x9C, 0x00};
    std::copy(runs.begin(), runs.end(), record.begin() + static_cast<std::ptrdiff_t>(place.runs));
    StoreRecord(bytes, place.recordOfs, record);
    TNtfsImage image(bytes, 1048576);
    ASSERT_TRUE(image.mount());
    for (uint32_t options : {0x0Bu, 0x10u}) {
        auto r = image.record(file, options);
        std::vector<uint8_t> data;
        ASSERT_TRUE(ReadAllData(*r, data)) << options;
        EXPECT_EQ(data.size(), 300000u);
        EXPECT_TRUE(AllZero(data)) << options;
    }
}

TEST_F(NtfsDamage, RunListsThatNeverEndOrCannotBeDecoded) {
    const int64_t file = mft("r300k.bin");
    const RunListPlace place = PlaceOfRuns(bytes, file);
    ASSERT_GT(place.recordOfs, 0);
    const std::vector<uint8_t> pristine = LoadRecord(bytes, place.recordOfs);
    struct Case {
        const char* what;
        std::vector<uint8_t> fill;  // repeated from the run list to the record's end
    };
    const Case cases[] = {
        {"runs of one cluster to the record's end", {0x11, 0x01, 0x01}},
        {"a length of nine bytes", {0x19, 0xFF}},
        {"an offset of nine bytes", {0x91, 0x01}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = bytes;
        std::vector<uint8_t> record = pristine;
        for (size_t at = place.runs; at < 1024; ++at) record[at] = c.fill[(at - place.runs) % c.fill.size()];
        StoreRecord(damaged, place.recordOfs, record);
        TNtfsImage image(damaged);
        ASSERT_TRUE(image.mount());
        for (uint32_t options : {0x0Bu, 0x10u}) {
            auto r = image.record(file, options);
            std::vector<uint8_t> data;
            ReadAllData(*r, data);
            EXPECT_LE(data.size(), 300000u) << c.what;
        }
    }
}

}  // namespace
