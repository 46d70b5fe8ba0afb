// FILE records parsed from hand-built buffers: the fix-up, the attribute walk and its bounds, the choice of the
// file name, the interpreted attributes, attribute lists that lead nowhere, and the data-cluster check.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/recovery_statistic.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/attribute_list.h"
#include "fs/ntfs/fixup.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/fs/ntfs/ntfs_test_volume.h"
#include "tests/support/test_logger.h"

namespace {

// Name-space bytes of a $FILE_NAME value, passed to FileNameValue; the tests below show a Win32
// name kept over a DOS one whichever comes first in the record.
constexpr uint8_t kPosix = 0, kWin32 = 1, kDos = 2;

// Counts the attributes the parse kept in fAttributes with the given type, so a test can tell
// whether a second $FILE_NAME was dropped or stored beside the first.
int CountType(const TFileRecord& r, uint32_t type) {
    return static_cast<int>(std::count_if(r.fAttributes.begin(), r.fAttributes.end(),
                                          [&](const auto& a) { return a->fType == type; }));
}

TEST(NtfsFixup, PutsBackTheSectorEnds) {
    TRecordBuilder b;
    // A 900-byte value runs across the end of the first 512-byte sector, so the fix-up must
    // restore real data bytes there and not only padding.
    b.resident(0x80, std::vector<uint8_t>(900, 0x5A));
    std::vector<uint8_t> plain = b.finish();
    std::vector<uint8_t> disk = plain;
    // ProtectRecord stores the update sequence number in the last two bytes of each sector; byte
    // 510 holding 0x07 shows the first sector end was overwritten.
    ProtectRecord(disk, 0x0707);
    EXPECT_EQ(disk[510], 0x07);
    EXPECT_TRUE(ApplyFixup(disk.data(), 1024));
    // The comparison starts at 0x38 because the header, which holds the update sequence array with
    // the saved bytes, differs from the plain record after protection.
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 0x38, disk.end()), std::vector<uint8_t>(plain.begin() + 0x38, plain.end()));

    // A torn sector (its end is not the update sequence number) is put back all the same.
    std::vector<uint8_t> torn = plain;
    ProtectRecord(torn, 0x0707);
    // Only the second sector's end is spoiled, so the number no longer matches there; ApplyFixup
    // still reports success and restores the saved byte.
    torn[1022] = 0x99;
    EXPECT_TRUE(ApplyFixup(torn.data(), 1024));
    EXPECT_EQ(torn[1022], plain[1022]);

    // No entries, or an array outside the record: nothing changes.
    for (auto [ofs, count] : {std::pair<uint16_t, uint16_t>{0x30, 0}, {1020, 3}, {0xFFFF, 3}}) {
        std::vector<uint8_t> r = disk;
        // A fresh protection on a copy of the already fixed-up record, after which the array
        // offset (at 4) and entry count (at 6) are overwritten with each bad pair.
        ProtectRecord(r, 0x0707);
        PutLe(r, 4, ofs, 2);
        PutLe(r, 6, count, 2);
        const std::vector<uint8_t> before = r;
        // Each pair fails: a count of 0 gives nothing to check, 3 entries at 1020 need 6 bytes and
        // so end past 1024, and 0xFFFF lies outside the record; the record must be left exactly as
        // it was.
        EXPECT_FALSE(ApplyFixup(r.data(), 1024));
        EXPECT_EQ(r, before);
    }
}

// The scan's counter takes a FILE record as a found file by its class.
TEST(NtfsRecord, CountsAsAFoundFile) {
    TTestVolume v;
    TRecordBuilder b;
    // A 48-byte resident 0x10 attribute is all the record needs to parse as valid.
    b.resident(0x10, std::vector<uint8_t>(48, 0));
    auto r = v.parse(b.finish());
    EXPECT_STREQ(r->className(), "TFileRecord");
    EXPECT_TRUE(r->isValid());
    // A record built from a buffer has no disk position, so Ofs is -1.
    EXPECT_EQ(r->Ofs, -1);
    TRecoveryStatistic counter;
    EXPECT_TRUE(counter.countFoundObject(r.get()));
    EXPECT_EQ(counter.TotalFilesFound, 1u);
    EXPECT_EQ(counter.TotalFoldersFound, 0u);
}

TEST(NtfsRecord, TheWin32NameWins) {
    TTestVolume v;
    {
        TRecordBuilder b;
        // DOS name first, then Win32: the Win32 name takes the DOS one's place, so only one 0x30
        // attribute is kept.
        b.resident(0x30, FileNameValue(5, u"LONGFI~1.TXT", kDos));
        b.resident(0x30, FileNameValue(5, u"long file name.txt", kWin32));
        auto r = v.parse(b.finish());
        EXPECT_EQ(r->getFileName(), "long file name.txt");
        EXPECT_EQ(CountType(*r, 0x30), 1);
    }
    {
        TRecordBuilder b;
        // Win32 first, then DOS: the DOS attribute is stored as a second 0x30 but the name stays
        // the Win32 one.
        b.resident(0x30, FileNameValue(5, u"long file name.txt", kWin32));
        b.resident(0x30, FileNameValue(5, u"LONGFI~1.TXT", kDos));
        auto r = v.parse(b.finish());
        EXPECT_EQ(r->getFileName(), "long file name.txt");
        EXPECT_EQ(CountType(*r, 0x30), 2);
    }
    {
        TRecordBuilder b;
        // A POSIX name with parent reference 0 and the directory flag 0x10000000; the record still
        // reports parent 5 and counts as a directory.
        b.resident(0x30, FileNameValue(0, u"posix", kPosix, 0x10000000));
        auto r = v.parse(b.finish());
        EXPECT_EQ(r->getFileName(), "posix");
        EXPECT_EQ(r->getParentMFTNo(), 5);
        EXPECT_TRUE(r->isDirectory());
    }
}

TEST(NtfsRecord, TheWalkStopsAtTheFirstInvalidType) {
    TTestVolume v;
    TRecordBuilder b;
    b.resident(0x1FF, {1, 2, 3});
    // 0x1FF is kept but 0x200 ends the walk, so the 0x80 after it is never parsed and no data
    // object exists.
    b.resident(0x200, {1, 2, 3});
    b.resident(0x80, {1, 2, 3});
    auto r = v.parse(b.finish());
    EXPECT_EQ(CountType(*r, 0x1FF), 1);
    EXPECT_EQ(r->dataObj, nullptr);
}

TEST(NtfsRecord, VolumeAttributes) {
    TTestVolume v;
    TRecordBuilder b(4096);
    // 512 UTF-16 units make a 1024-byte label, which is accepted in a 4096-byte record parsed with
    // roParse.
    b.resident(0x60, Utf16(std::u16string(512, u'L')));
    b.resident(0x70, VolumeInformationValue(3, 1, 1));
    auto r = v.parse(b.finish(), TFileRecord::roParse);
    auto* label = dynamic_cast<TAttributeVolumeName*>(r->FindAttribute(0x60, 0, 0, false, "", 0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->label, std::string(512, 'L'));
    auto* info = dynamic_cast<TAttributeVOLUMEINFORMATION*>(r->FindAttribute(0x70, 0, 0, false, "", 0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->majorVersion, 3);
    EXPECT_EQ(info->minorVersion, 1);
    EXPECT_EQ(info->volumeFlags, 1);

    TRecordBuilder big(4096);
    // A 1026-byte label is one unit too long: the attribute is not found and its type is stored in
    // AttributeError.
    big.resident(0x60, std::vector<uint8_t>(1026, 'L'));
    auto tooLong = v.parse(big.finish(), TFileRecord::roParse);
    EXPECT_EQ(tooLong->FindAttribute(0x60, 0, 0, false, "", 0), nullptr);
    EXPECT_EQ(tooLong->AttributeError, 0x60u);
}

TEST(NtfsRecord, AShortFileNameValueKeepsItsFieldsEmpty) {
    TTestVolume v;
    TRecordBuilder b;
    const uint32_t at = b.resident(0x30, FileNameValue(5, u"", kWin32));
    std::vector<uint8_t> rec = b.finish();
    // The used part of the record ends 67 bytes into the value.
    const uint32_t valueOfs = at + (rec[at + 0x14] | (rec[at + 0x15] << 8));
    // The record's bytes-in-use field (0x18) is cut to end 67 bytes into the value; the parse
    // still yields a valid $FILE_NAME whose parent reference and creation time stay zero.
    PutLe(rec, 0x18, valueOfs + 67, 4);
    auto r = v.parse(rec);
    ASSERT_NE(r->fFileName, nullptr);
    EXPECT_TRUE(r->fFileName->isValid());
    EXPECT_EQ(r->fFileName->parentReference, 0);
    EXPECT_EQ(r->fFileName->creationTime, 0u);
}

TEST(NtfsRecord, NothingIsReadBeyondTheRecord) {
    TTestVolume v;
    // A $FILE_NAME whose name runs to the record's end, bytes in use far beyond the record, and a
    // non-resident header in the last 16 bytes: every field stays inside the 1024 bytes.
    TRecordBuilder b;
    b.resident(0x10, std::vector<uint8_t>(48, 0));
    std::vector<uint8_t> rec = b.finish();
    // 1024 - 24 - 66 - 16 = 918, so the attribute of 24 + 66 + 16 = 106 bytes ends exactly at byte
    // 1024 and leaves only 16 bytes for the name.
    const uint32_t nameAttr = 1024 - 0x18 - 0x42 - 16;
    PutLe(rec, nameAttr + 0x00, 0x30, 4);
    PutLe(rec, nameAttr + 0x04, 0x18 + 0x42 + 16, 4);
    PutLe(rec, nameAttr + 0x10, 0x42 + 16, 4);
    PutLe(rec, nameAttr + 0x14, 0x18, 2);
    rec[nameAttr + 0x18 + 0x40] = 255;  // 255 units: 510 bytes, far past the record
    rec[nameAttr + 0x18 + 0x41] = kWin32;
    // The first-attribute offset at 0x14 points the walk straight at the crafted attribute, and
    // bytes in use is set to 0xFFFFFFFF so it cannot bound the reads.
    PutLe(rec, 0x14, nameAttr, 2);
    PutLe(rec, 0x18, 0xFFFFFFFF, 4);
    auto r = v.parse(rec);
    ASSERT_NE(r->fFileName, nullptr);
    EXPECT_EQ(r->getFileName(), "");

    std::vector<uint8_t> tail = rec;
    // A non-resident header starting at 1008 whose stated length 0x48 reaches 1080; fields past
    // 1024 must come out empty or zero, not be read from outside the buffer.
    const uint32_t last = 1024 - 16;
    PutLe(tail, 0x14, last, 2);
    PutLe(tail, last + 0x00, 0x80, 4);
    PutLe(tail, last + 0x04, 0x48, 4);
    tail[last + 0x08] = 1;
    tail[last + 0x09] = 200;  // a name of 200 units
    PutLe(tail, last + 0x0A, 8, 2);
    auto t = v.parse(tail);
    ASSERT_NE(t->dataObj, nullptr);
    EXPECT_EQ(t->dataObj->fName, "");
    EXPECT_EQ(t->dataObj->getDataSize(), 0);
    EXPECT_EQ(t->dataObj->getHighVCN(), 0);
}

TEST(NtfsRecord, EmptyAndShortData) {
    TTestVolume v;
    TRecordBuilder b;
    b.resident(0x80, {});
    auto r = v.parse(b.finish());
    std::vector<uint8_t> out(16);
    int64_t offset = 0;
    // got starts at 1 so the check below proves the read wrote 0.
    uint32_t got = 1;
    ASSERT_NE(r->dataObj, nullptr);
    EXPECT_TRUE(r->ReadData(offset, 16, false, got, 16, out.data()));
    EXPECT_EQ(got, 0u);

    TRecordBuilder five;
    five.resident(0x80, {1, 2, 3, 4, 5});
    auto f = v.parse(five.finish());
    offset = 5;
    // An offset equal to the 5-byte size leaves nothing to read and the call fails.
    EXPECT_FALSE(f->ReadData(offset, 16, false, got, 16, out.data()));
    offset = 2;
    // From offset 2 only 3 bytes remain; got is 3 and offset moves on to 5.
    EXPECT_TRUE(f->ReadData(offset, 16, false, got, 16, out.data()));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(offset, 5);
    // With offset already at the end and 17 bytes asked of a 16-byte buffer, the read fails as
    // well.
    EXPECT_FALSE(f->ReadData(offset, 17, false, got, 16, out.data()));
}

TEST(NtfsRecord, NamedStreams) {
    TTestVolume v;
    TRecordBuilder b;
    b.resident(0x80, {1});
    b.resident(0x80, {2, 2}, u"Zone.Identifier");
    auto r = v.parse(b.finish());
    // Only the named stream is listed in fStreams; the unnamed one is not.
    ASSERT_EQ(r->fStreams.size(), 1u);
    EXPECT_TRUE(r->SelectDataStream("Zone.Identifier"));
    EXPECT_EQ(r->dataObj->getDataSize(), 2);
    // An unknown name still returns true and leaves the 2-byte stream selected; "" goes back to
    // the unnamed 1-byte stream.
    EXPECT_TRUE(r->SelectDataStream("missing"));  // unchanged
    EXPECT_EQ(r->dataObj->getDataSize(), 2);
    EXPECT_TRUE(r->SelectDataStream(""));
    EXPECT_EQ(r->dataObj->getDataSize(), 1);
}


TEST(NtfsAttributeList, EntriesOfTheRecordItselfGiveNoEntriesAndAreRebuiltOnce) {
    ScopedTestLogger logger(LL_DEBUG);
    TTestVolume v;
    TRecordBuilder b;
    std::vector<uint8_t> list;
    for (uint32_t type : {0x10u, 0x30u, 0x80u}) {
        // ListEntry takes type, lowest VCN and MFT number; every entry here names MFT 0, and none
        // of them becomes a list entry.
        auto e = ListEntry(type, 0, 0);
        list.insert(list.end(), e.begin(), e.end());
    }
    b.resident(0x20, list);
    b.resident(0x10, std::vector<uint8_t>(48, 0));
    auto r = v.parse(b.finish());
    ASSERT_NE(r->fAttrList, nullptr);
    EXPECT_TRUE(r->fAttrList->entries.empty());
    // Fifty failed searches must not rebuild the list fifty times; the log count below allows one
    // rebuild in all.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(r->FindAttribute(0x80, 0, 0, false, "", 0), nullptr);
    int64_t offset = 0;
    uint32_t got;
    uint8_t buffer[8];
    EXPECT_FALSE(r->ReadData(offset, 8, false, got, 8, buffer));
    // Built with the list, and rebuilt once when the first search found it empty.
    EXPECT_EQ(logger.count("ReInitAttrListStruc - entered"), 2);
}

TEST(NtfsAttributeList, EntriesStopAtTheBodyAndAtAZeroLength) {
    TTestVolume v;
    TRecordBuilder b;
    std::vector<uint8_t> list = ListEntry(0x80, 0, 70, u"s1");
    auto second = ListEntry(0x80, 0x400, 71, u"s1");
    list.insert(list.end(), second.begin(), second.end());
    // 32 zero bytes read as an entry of length 0, which ends the walk, so the entry for MFT 72
    // after them is never read.
    std::vector<uint8_t> zero(32, 0);  // a zero length ends the walk
    list.insert(list.end(), zero.begin(), zero.end());
    auto more = ListEntry(0x80, 0, 72);
    list.insert(list.end(), more.begin(), more.end());
    b.resident(0x20, list);
    auto r = v.parse(b.finish());
    ASSERT_NE(r->fAttrList, nullptr);
    ASSERT_EQ(r->fAttrList->entries.size(), 2u);
    EXPECT_EQ(r->fAttrList->entries[1]->lowestVCN, 0x400);
    EXPECT_EQ(r->fAttrList->entries[1]->mftNo(), 71);
    EXPECT_EQ(r->fAttrList->entries[0]->name, "s1");

    TRecordBuilder c;
    std::vector<uint8_t> tail = ListEntry(0x80, 0, 74, u"abc");
    // The name field starts at 0x1A, so a 32-byte body has room for 3 units; the entry is kept
    // with only those units.
    tail[0x06] = 100;  // 100 units of name at 0x1A: beyond the 32-byte body
    c.resident(0x20, tail);
    auto t = v.parse(c.finish());
    ASSERT_NE(t->fAttrList, nullptr);
    ASSERT_EQ(t->fAttrList->entries.size(), 1u);
    EXPECT_EQ(t->fAttrList->entries[0]->name, "abc");  // the units that lie in the body
}

TEST(NtfsAttributeList, ListBodiesUpTo4MiB) {
    TTestVolume v;
    for (auto [size, valid] : {std::pair<int64_t, bool>{0x400000, true}, {0x400001, false}}) {
        TRecordBuilder b;
        // A non-resident list of zeros (a sparse run of 1025 clusters) with that data size.
        b.nonResident(0x20, {0x02, 0x01, 0x04}, 0, 0x400, 0x401000, size);
        auto r = v.parse(b.finish());
        // Exactly 4 MiB of list data is accepted; one byte more and the record keeps no attribute
        // list.
        EXPECT_EQ(r->fAttrList != nullptr, valid) << size;
    }
}

TEST(NtfsDataClusters, CountedFromTheBitmap) {
    TTestVolume v;  // 512 clusters
    v.volume.clusbitmap.assign(32, 0);  // 256 clusters described
    v.volume.clusbitmapsize = 32;
    v.volume.clusbitmap[2] = 0x0F;  // clusters 16..19 in use
    struct Case {
        std::vector<uint8_t> runs;
        int64_t high;
        uint16_t flag;
    };
    // Each run's first byte gives offset bytes in its high nibble and length bytes in its low one:
    // 0x11 is one of each, so {0x11, 0x04, 0x20} is 4 clusters at LCN 32.
    const Case cases[] = {
        {{0x11, 0x04, 0x20}, 3, TFileRecord::rfDataFree},           // clusters 32..35 free
        {{0x11, 0x04, 0x0E}, 3, TFileRecord::rfDataInUse},          // 14..17: two in use
        {{0x21, 0x04, 0x2C, 0x01}, 3, TFileRecord::rfDataInUse},    // 300..303: beyond the bitmap
        {{0x01, 0x04}, 3, TFileRecord::rfDataFree},                 // sparse
        // 2^32 - 1 clusters from LCN 1: counted per run, not per cluster; those beyond the bitmap are in use
        {{0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0xFFFFFFFE, TFileRecord::rfDataInUse},
    };
    for (const Case& c : cases) {
        TRecordBuilder b;
        // The high VCN is the run length minus one, so data and allocated sizes are (high + 1)
        // clusters of 4096 bytes.
        b.nonResident(0x80, c.runs, 0, c.high, (c.high + 1) * 4096, (c.high + 1) * 4096);
        auto r = v.parse(b.finish());
        // CheckDataClustersFree sets rfDataFree or rfDataInUse from the runs against the volume's
        // cluster bitmap; the message names the failing case by its run header byte.
        r->CheckDataClustersFree();
        EXPECT_TRUE(r->hasFlag(c.flag)) << int(c.runs[0]);
    }
}

}  // namespace
