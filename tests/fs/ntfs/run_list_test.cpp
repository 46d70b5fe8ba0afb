// Run lists: decoding (a table of mapping pairs), the run walk of an attribute (FindRun, getFirstLCN) and
// ReadClusters over sparse, mapped and refused runs.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fs/ntfs/attribute.h"
#include "fs/ntfs/run_list.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/fs/ntfs/ntfs_test_volume.h"

namespace {

using Runs = std::vector<std::pair<int64_t, uint32_t>>;

// Collects each run that DecodeNextRun yields until it returns false; the cursor carries the
// position and the running LCN base from one call to the next.
Runs Decode(const std::vector<uint8_t>& bytes) {
    Runs runs;
    TRunCursor cursor;
    int64_t lcn;
    uint32_t length;
    while (DecodeNextRun(TByteView(bytes), cursor, lcn, length)) runs.emplace_back(lcn, length);
    return runs;
}

struct RunCase {
    const char* what;
    std::vector<uint8_t> bytes;
    Runs runs;
};

class RunListTable : public testing::TestWithParam<RunCase> {};

// Compares the whole run vector, so an extra or a missing run fails just as a wrong value does.
TEST_P(RunListTable, Decodes) { EXPECT_EQ(Decode(GetParam().bytes), GetParam().runs) << GetParam().what; }

// Test names come from each case's text through TestName, so every text has to stay unique once
// its non-alphanumerics become '_'.
INSTANTIATE_TEST_SUITE_P(
    Ntfs, RunListTable,
    testing::Values(
        RunCase{"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0x5634, 0x18}}},
        RunCase{"a sparse run keeps the base",
                {0x11, 0x05, 0x10, 0x01, 0x03, 0x11, 0x04, 0x08, 0x00},
                {{16, 5}, {-1, 3}, {24, 4}}},
        RunCase{"offset bytes that are all 0: sparse", {0x11, 0x01, 0x10, 0x21, 0x04, 0x00, 0x00, 0x00},
                {{16, 1}, {-1, 4}}},
        RunCase{"a first run with offset bytes of 0: cluster 0", {0x11, 0x02, 0x00, 0x11, 0x01, 0x10, 0x00},
                {{0, 2}, {16, 1}}},
        RunCase{"negative offset", {0x21, 0x01, 0x00, 0x01, 0x11, 0x02, 0xF0, 0x00}, {{0x100, 1}, {0xF0, 2}}},
        RunCase{"only the low 32 bits of a length", {0x18, 0x02, 0, 0, 0, 1, 0, 0, 0, 0x05}, {{5, 2}}},
        RunCase{"eight offset bytes", {0x81, 0x03, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x00}, {{0x10, 3}}},
        RunCase{"an offset nibble above 8 ends the list", {0x11, 0x01, 0x05, 0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                {{5, 1}}},
        RunCase{"a length nibble above 8 ends the list", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x00}, {}},
        RunCase{"a list without its 0 ends with the bytes", {0x11, 0x01, 0x05, 0x11, 0x01}, {{5, 1}}},
        RunCase{"a last run cut short", {0x11, 0x01, 0x05, 0x31, 0x01, 0x02}, {{5, 1}}},
        RunCase{"empty", {0x00}, {}},
        RunCase{"nothing at all", {}, {}}),
    [](const testing::TestParamInfo<RunCase>& info) { return TestName(info.param.what); });

// A record with one non-resident $DATA attribute over the runs.
std::unique_ptr<TFileRecord> DataRecord(TTestVolume& v, const std::vector<uint8_t>& runs, int64_t highVCN,
                                        int64_t lowVCN = 0) {
    TRecordBuilder b;
    // Allocated and data size cover every VCN of the extent at 4096 bytes per cluster: high VCN 11
    // from VCN 0 gives 12 clusters, 49152 bytes.
    const int64_t size = (highVCN - lowVCN + 1) * 4096;
    b.nonResident(0x80, runs, lowVCN, highVCN, size, size);
    return v.parse(b.finish());
}

TEST(NtfsRuns, FindRunAtTheEdges) {
    TTestVolume v;
    // These bytes decode to (16,5), (-1,3) and (24,4), as the decoding table lists, covering VCNs
    // 0-4, 5-7 and 8-11.
    auto r = DataRecord(v, {0x11, 0x05, 0x10, 0x01, 0x03, 0x11, 0x04, 0x08}, 11);
    ASSERT_NE(r->dataObj, nullptr);
    int64_t lcn;
    uint32_t count;
    TRunCursor cursor;
    // VCN 11 is the last of the run at 24 that starts at VCN 8, so the LCN is 24 + 3 = 27 with 1
    // cluster left in the run.
    ASSERT_TRUE(r->dataObj->FindRun(11, lcn, count, cursor));
    EXPECT_EQ(lcn, 27);
    EXPECT_EQ(count, 1u);
    // VCN 12 lies past high VCN 11.
    EXPECT_FALSE(r->dataObj->FindRun(12, lcn, count, cursor));
    // VCN 6 falls in the sparse run of VCNs 5-7: LCN -1, with 2 clusters left.
    ASSERT_TRUE(r->dataObj->FindRun(6, lcn, count, cursor));
    EXPECT_EQ(lcn, -1);
    EXPECT_EQ(count, 2u);
    // The cursor goes on behind the run that was found.
    uint32_t length;
    ASSERT_TRUE(r->dataObj->NextRun(cursor, lcn, length));
    EXPECT_EQ(lcn, 24);
    EXPECT_EQ(length, 4u);
    // A VCN before the cursor's position is found too: VCN 2 in the run at 16 gives 18, with 5 - 2
    // = 3 clusters left.
    ASSERT_TRUE(r->dataObj->FindRun(2, lcn, count, cursor));
    EXPECT_EQ(lcn, 18);
    EXPECT_EQ(count, 3u);
}

TEST(NtfsRuns, FirstLcnBehindSparseRuns) {
    TTestVolume v;
    // The sparse first run is skipped, so the first LCN is the next mapped run's; a list holding
    // only a sparse run gives -1.
    EXPECT_EQ(DataRecord(v, {0x01, 0x03, 0x11, 0x04, 0x08}, 6)->dataObj->getFirstLCN(), 8);
    EXPECT_EQ(DataRecord(v, {0x01, 0x03}, 2)->dataObj->getFirstLCN(), -1);
    // An extent that does not start at VCN 0 has no first LCN of its own.
    EXPECT_EQ(DataRecord(v, {0x11, 0x04, 0x08}, 7, 4)->dataObj->getFirstLCN(), -1);
}

TEST(NtfsRuns, ReadClustersOverMappedAndSparseRuns) {
    TTestVolume v;
    // Clusters 16..17, then two sparse ones, then cluster 40.
    auto r = DataRecord(v, {0x11, 0x02, 0x10, 0x01, 0x02, 0x11, 0x01, 0x18}, 4);
    // The 0xCC fill shows that sparse clusters are written as zeros rather than left untouched.
    std::vector<uint8_t> buffer(5 * 4096, 0xCC);
    ASSERT_EQ(r->dataObj->ReadClusters(5, buffer.data(), 0, static_cast<uint32_t>(buffer.size()), false),
              5u * 4096);
    for (size_t i = 0; i < 2 * 4096; ++i) ASSERT_EQ(buffer[i], TMemoryDisk::PatternByte(16 * 4096 + i));
    for (size_t i = 2 * 4096; i < 4 * 4096; ++i) ASSERT_EQ(buffer[i], 0);
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(buffer[4 * 4096 + i], TMemoryDisk::PatternByte(40 * 4096 + i));
    // A buffer too small for the clusters takes nothing.
    EXPECT_EQ(r->dataObj->ReadClusters(5, buffer.data(), 0, 4 * 4096, false), 0u);
}

TEST(NtfsRuns, ClustersOutsideTheVolumeReadAsZeros) {
    TTestVolume v;  // 512 clusters
    // A run at LCN 0x100 of 2 clusters, then one 0x200 back (LCN -0x100: before the volume), then one far behind
    // the volume's end.
    auto r = DataRecord(v, {0x21, 0x02, 0x00, 0x01, 0x21, 0x01, 0x00, 0xFE, 0x31, 0x01, 0x00, 0x00, 0x10}, 3);
    std::vector<uint8_t> buffer(4 * 4096, 0xCC);
    ASSERT_EQ(r->dataObj->ReadClusters(4, buffer.data(), 0, static_cast<uint32_t>(buffer.size()), false), 4u * 4096);
    for (size_t i = 0; i < 2 * 4096; ++i) ASSERT_EQ(buffer[i], TMemoryDisk::PatternByte(0x100 * 4096 + i));
    for (size_t i = 2 * 4096; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << i;
    // Cluster 511 is the volume's last: reading it alone succeeds, but reading it together with
    // the next cluster fails, as do a negative start and INT64_MAX.
    EXPECT_FALSE(v.volume.readVolumeClusters(-1, 1, buffer.data(), 4096));
    EXPECT_FALSE(v.volume.readVolumeClusters(INT64_MAX, 1, buffer.data(), 4096));
    EXPECT_TRUE(v.volume.readVolumeClusters(511, 1, buffer.data(), 4096));
    EXPECT_FALSE(v.volume.readVolumeClusters(511, 2, buffer.data(), 8192));
}

TEST(NtfsRuns, ReadNonResidentBodyHeadWholeAndTail) {
    TTestVolume v;
    TRecordBuilder b;
    b.nonResident(0x80, {0x11, 0x02, 0x10, 0x11, 0x02, 0x30}, 0, 3, 4 * 4096, 4 * 4096 - 100);
    auto r = v.parse(b.finish());
    // From 1000 into the first cluster to 500 into the fourth: head, two whole clusters, tail.
    const uint32_t count = 3 * 4096 - 1000 + 500;
    std::vector<uint8_t> out(count);
    ASSERT_EQ(r->dataObj->ReadNonResidentBody(out.data(), count, 1000, count, false, false), count);
    auto expected = [](uint64_t vcnOffset) {
        const uint64_t vcn = vcnOffset / 4096;
        // VCNs 0 and 1 map to LCNs 0x10 and 0x11, and VCNs 2 and 3 to 0x40 and 0x41; offset 5000
        // is VCN 1, byte 904 of LCN 0x11.
        const uint64_t lcn = vcn < 2 ? 0x10 + vcn : 0x40 + vcn - 2;
        return TMemoryDisk::PatternByte(lcn * 4096 + vcnOffset % 4096);
    };
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(out[i], expected(1000 + i)) << i;
    // The read ends at the data size.
    EXPECT_EQ(r->dataObj->ReadNonResidentBody(out.data(), count, 4 * 4096 - 200, 1000, false, false), 100);
    // Data size is 16284, so from 16184 the read above gets 100 bytes; with the fifth argument
    // true it returns 200, which reaches the allocated 16384.
    EXPECT_EQ(r->dataObj->ReadNonResidentBody(out.data(), count, 4 * 4096 - 200, 1000, true, false), 200);
    // A read starting at the allocated end gets nothing, and a count of 11 over a 10-byte buffer
    // returns 0.
    EXPECT_EQ(r->dataObj->ReadNonResidentBody(out.data(), count, 4 * 4096, 10, false, false), 0);
    EXPECT_EQ(r->dataObj->ReadNonResidentBody(out.data(), 10, 0, 11, false, false), 0);
}

TEST(NtfsRuns, ResidentBodyReads) {
    TTestVolume v;
    TRecordBuilder b;
    b.resident(0x80, {1, 2, 3, 4, 5});
    auto r = v.parse(b.finish());
    std::vector<uint8_t> out(8, 0);
    // The same call serves a resident value: from offset 1 of 5 bytes, 4 remain, and offset 5 is
    // the value's end, which gives 0.
    EXPECT_EQ(r->dataObj->ReadNonResidentBody(out.data(), 8, 1, 8, false, false), 4);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 5);
    EXPECT_EQ(r->dataObj->ReadNonResidentBody(out.data(), 8, 5, 8, false, false), 0);
}

}  // namespace
