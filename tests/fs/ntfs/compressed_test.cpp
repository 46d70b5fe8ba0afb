// Compressed data: LZNT1 on hand-built chunks (a table) and on random damage; compressed files that ntfs-3g
// wrote (units compressed, sparse and stored as is) read at any VCN; units the reader does not expand.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fs/ntfs/attribute.h"
#include "fs/ntfs/lznt1.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/fs/ntfs/ntfs_test_volume.h"
#include "tests/support/sha256.h"
#include "tests/support/test_logger.h"

namespace {

struct ChunkCase {
    const char* what;
    std::vector<uint8_t> source;  // padded to 4096 bytes with zeros
    bool ok;
    std::string expected;  // the output's start (the rest is zeros)
};

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> b;
    for (int v : list) b.push_back(static_cast<uint8_t>(v));
    return b;
}

class LzntTable : public testing::TestWithParam<ChunkCase> {};

TEST_P(LzntTable, Expands) {
    const ChunkCase& c = GetParam();
    std::vector<uint8_t> source = c.source;
    source.resize(8192, 0);
    std::vector<uint8_t> out(8192, 0);
    uint32_t produced = 0;
    EXPECT_EQ(DecompressBufLZ77(source.data(), out.data(), 8192, produced, 8192), c.ok) << c.what;
    if (c.ok) {
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.expected.size())), c.expected)
            << c.what;
        EXPECT_EQ(produced, c.expected.size()) << c.what;
    }
}

std::vector<uint8_t> StoredChunk(size_t n, uint8_t fill) {
    std::vector<uint8_t> c = Bytes({static_cast<int>((n - 1) & 0xFF), static_cast<int>(0x30 | ((n - 1) >> 8))});
    c.insert(c.end(), n, fill);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Ntfs, LzntTable,
    testing::Values(
        // 0xB002: a compressed chunk of 3 data bytes: a flag byte and two literals.
        ChunkCase{"three data bytes", Bytes({0x02, 0xB0, 0x00, 'h', 'i'}), true, "hi"},
        ChunkCase{"literals, then a back-reference that repeats them",
                  Bytes({0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}), true, "abcabcabc"},
        ChunkCase{"an end header first", Bytes({0x00, 0x00, 'x'}), true, ""},
        ChunkCase{"0x3FFF: 4096 bytes as stored", StoredChunk(4096, 'z'), true, std::string(4096, 'z')},
        ChunkCase{"a stored chunk copies only its stated length", StoredChunk(10, 's'), true, std::string(10, 's')},
        // At p = 16 a token has 4 displacement and 12 length bits; at p = 17, 5 and 11.
        ChunkCase{"sixteen literals and a token of 12 length bits",
                  Bytes({0x14, 0xB0, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i', 'j', 'k', 'l', 'm', 'n',
                         'o', 'p', 0x01, 0x01, 0xF0}),
                  true, "abcdefghijklmnopabcd"},
        ChunkCase{"seventeen literals and a token of 11 length bits",
                  Bytes({0x15, 0xB0, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i', 'j', 'k', 'l', 'm', 'n',
                         'o', 'p', 0x02, 'q', 0x01, 0x78}),
                  true, "abcdefghijklmnopqbcde"},
        ChunkCase{"a back-reference at the chunk's start", Bytes({0x02, 0xB0, 0x01, 0x00, 0x10}), false, ""},
        ChunkCase{"a back-reference before the chunk's output", Bytes({0x04, 0xB0, 0x02, 'a', 0x00, 0x30}), false,
                  ""},
        ChunkCase{"a token cut by the chunk's end ends the chunk", Bytes({0x02, 0xB0, 0x02, 'a', 0x00}), true, "a"}),
    [](const auto& info) { return TestName(info.param.what); });

TEST(NtfsLznt1, AChunkLongerThanTheSource) {
    const std::vector<uint8_t> source = Bytes({0xFF, 0xBF, 0x00, 0x00});
    std::vector<uint8_t> out(4096);
    uint32_t produced = 0;
    EXPECT_FALSE(DecompressBufLZ77(source.data(), out.data(), 4, produced, 4096));
    EXPECT_EQ(produced, 0u);
}

TEST(NtfsLznt1, RandomDamageStaysInsideTheBuffers) {
    // Random bytes, and chunks with plausible headers and random contents, expanded into destinations of
    // every size.
    std::mt19937 random(20240601);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> source(65536);
        if (round % 2 == 0) {
            for (auto& b : source) b = static_cast<uint8_t>(random());
        } else {
            // Plausible chunks (headers with the compressed bit and in-range lengths) with random contents.
            size_t at = 0;
            while (at + 2 < source.size()) {
                const uint32_t length = 1 + random() % 4096;
                source[at] = static_cast<uint8_t>((length - 1) & 0xFF);
                source[at + 1] = static_cast<uint8_t>(0xB0 | ((length - 1) >> 8));
                for (size_t i = 0; i < length && at + 2 + i < source.size(); ++i)
                    source[at + 2 + i] = static_cast<uint8_t>(random() & (i % 3 == 0 ? 0x0F : 0xFF));
                at += 2 + length;
            }
        }
        // Destinations of every size up to a unit, so an overrun shows under the address sanitizer.
        const uint32_t dstSize = 1 + random() % 65536;
        std::vector<uint8_t> out(dstSize);
        uint32_t produced = 0;
        DecompressBufLZ77(source.data(), out.data(), 65536, produced, dstSize);
        EXPECT_LE(produced, dstSize);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Files ntfs-3g compressed

class NtfsCompressed : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NTFS_FIXTURES();
        manifest = NtfsManifest("ntfs-main.img");
    }
    std::vector<TManifestEntry> manifest;
};

TEST_F(NtfsCompressed, UnitsOfEveryKindReadAtAnyVcn) {
    TNtfsImage image(NtfsImageBytes("ntfs-main.img"));
    ASSERT_TRUE(image.mount());
    for (const char* path : {"comp/text.txt", "comp/zeros.bin", "comp/random.bin"}) {
        const TManifestEntry file = ManifestFile(manifest, path);
        auto record = image.record(file.mft);
        ASSERT_NE(record->dataObj, nullptr) << path;
        EXPECT_TRUE(record->dataObj->fFlags & TAttribute::afCompressed) << path;
        EXPECT_EQ(record->dataObj->getCompressionUnit(), 4) << path;
        std::vector<uint8_t> whole;
        ASSERT_TRUE(ReadAllData(*record, whole)) << path;
        ASSERT_EQ(Sha256Hex(whole), file.sha256) << path;
        // From VCN 20: the unit at VCN 16 is expanded and its first four clusters skipped; also reads that start
        // and end inside clusters.
        for (auto [offset, count] : {std::pair<int64_t, uint32_t>{20 * 4096, 4096 * 3}, {20 * 4096 + 100, 5000},
                                     {65536 - 7, 14}, {1, 70000 - 2}}) {
            if (offset + count > static_cast<int64_t>(whole.size())) continue;
            std::vector<uint8_t> part(count, 0xCC);
            EXPECT_EQ(record->dataObj->ReadNonResidentBody(part.data(), count, offset, count, false, true), count);
            EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + offset)) << path << " at " << offset;
        }
    }
}

TEST_F(NtfsCompressed, WithoutDecompressionTheStoredClusters) {
    TNtfsImage image(NtfsImageBytes("ntfs-main.img"));
    ASSERT_TRUE(image.mount());
    auto record = image.record(ManifestFile(manifest, "comp/text.txt").mft);
    std::vector<uint8_t> stored(4096);
    ASSERT_EQ(record->dataObj->ReadNonResidentBody(stored.data(), 4096, 0, 4096, false, false), 4096);
    EXPECT_NE(std::string(stored.begin(), stored.begin() + 6), "Line 0");
}

// A compressed attribute on the memory volume: units of 2^u clusters over the runs.
std::unique_ptr<TFileRecord> CompressedRecord(TTestVolume& v, const std::vector<uint8_t>& runs, int64_t clusters,
                                              uint8_t unit) {
    TRecordBuilder b;
    b.nonResident(0x80, runs, 0, clusters - 1, clusters * 4096, clusters * 4096, u"", 0x0001, unit);
    return v.parse(b.finish());
}

TEST(NtfsCompressedUnits, UnitsAbove64KiBAreNotExpanded) {
    ScopedTestLogger logger(LL_ERROR);
    TTestVolume v;
    auto r = CompressedRecord(v, {0x11, 0x20, 0x10}, 32, 5);  // 32 clusters of 4 KiB: 128 KiB units
    std::vector<uint8_t> out(8192, 0xCC);
    EXPECT_EQ(r->dataObj->ReadClusters(2, out.data(), 0, 8192, true), 0u);
    // The body read places nothing it did not read: zeros, never the buffer's old bytes.
    int64_t offset = 0;
    uint32_t got = 0;
    EXPECT_TRUE(r->ReadData(offset, 8192, true, got, 8192, out.data()));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(logger.contains("is not expanded"));
}

TEST(NtfsCompressedUnits, RunsThatEndInsideAUnitLeaveZeros) {
    TTestVolume v;
    // A unit of 16 clusters of which the runs name only 3 data clusters (patterned bytes, not LZNT1): the
    // unit is delivered as stored, its last 13 clusters as zeros.
    auto r = CompressedRecord(v, {0x11, 0x03, 0x10}, 16, 4);
    std::vector<uint8_t> out(16 * 4096, 0xCC);
    EXPECT_EQ(r->dataObj->ReadClusters(16, out.data(), 0, static_cast<uint32_t>(out.size()), true), 16u * 4096);
    for (size_t i = 0; i < 3 * 4096; ++i) ASSERT_EQ(out[i], TMemoryDisk::PatternByte(16 * 4096 + i));
    EXPECT_TRUE(std::all_of(out.begin() + 3 * 4096, out.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
