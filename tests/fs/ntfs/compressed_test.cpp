// Compressed data: LZNT1 on hand-built chunks (a table) and on random damage; compressed files that ntfs-3g
// wrote (units compressed, sparse and stored as is) read at any VCN; units the reader does not expand; damaged
// units (a table of hand-built ones, and a file whose clusters were written over) named when the file is saved.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "engine/volume_item.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/ntfs_volume_item.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/fs/ntfs/ntfs_test_volume.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/item_lookup.h"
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
        ChunkCase{"a token cut by the chunk's end ends the chunk", Bytes({0x02, 0xB0, 0x02, 'a', 0x00}), true, "a"},
        // Bits 12 to 14 of a header hold 3 in every chunk.
        ChunkCase{"a header without the chunk signature", Bytes({0x02, 0x90, 0x00, 'h', 'i'}), false, ""}),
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
        EXPECT_FALSE(record->dataObj->hasDamagedUnits()) << path;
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

// ---------------------------------------------------------------------------------------------------------
// Damaged units

// A chunk of 4096 bytes 'a': a literal and a back-reference of 4095 bytes.
std::vector<uint8_t> FullChunk() { return Bytes({0x03, 0xB0, 0x02, 'a', 0xFC, 0x0F}); }

std::vector<uint8_t> Chunks(int n) {
    std::vector<uint8_t> data;
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t> chunk = FullChunk();
        data.insert(data.end(), chunk.begin(), chunk.end());
    }
    return data;
}

// The data with the first chunk's signature 1 instead of 3 (the chunk decodes all the same).
std::vector<uint8_t> BadSignature(std::vector<uint8_t> data) {
    data[1] = static_cast<uint8_t>((data[1] & 0x8F) | 0x10);
    return data;
}

struct UnitCase {
    const char* what;
    std::vector<uint8_t> data;  // the unit's one data cluster (the rest of the unit sparse)
    int64_t dataSize;
    int64_t initializedSize;
    bool damaged;
};
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.what; }

class NtfsDamagedUnits : public testing::TestWithParam<UnitCase> {};

// A file of one compressed unit (one data cluster at LCN 16, fifteen sparse): reading it judges the unit.
TEST_P(NtfsDamagedUnits, AreTold) {
    const UnitCase& c = GetParam();
    TTestVolume v;
    // The cluster holds the data, then zeros (the end of the data, where they have no end of their own).
    std::fill_n(v.disk.bytes().begin() + 16 * 4096, 4096, 0);
    std::copy(c.data.begin(), c.data.end(), v.disk.bytes().begin() + 16 * 4096);
    TRecordBuilder b;
    const uint32_t at = b.nonResident(0x80, {0x11, 0x01, 0x10, 0x01, 0x0F}, 0, 15, 65536, c.dataSize, u"", 0x0001, 4);
    PutLe(b.bytes, at + 0x38, static_cast<uint64_t>(c.initializedSize), 8);
    auto r = v.parse(b.finish());
    ASSERT_NE(r->dataObj, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(c.dataSize));
    int64_t offset = 0;
    uint32_t got = 0;
    ASSERT_TRUE(r->ReadData(offset, static_cast<uint32_t>(c.dataSize), true, got,
                            static_cast<uint32_t>(out.size()), out.data()));
    EXPECT_EQ(r->dataObj->hasDamagedUnits(), c.damaged);
    // Read without expanding, the unit is not judged.
    auto raw = v.parse(b.finish());
    offset = 0;
    raw->ReadData(offset, static_cast<uint32_t>(c.dataSize), false, got, static_cast<uint32_t>(out.size()),
                  out.data());
    EXPECT_FALSE(raw->dataObj->hasDamagedUnits());
}

INSTANTIATE_TEST_SUITE_P(
    Ntfs, NtfsDamagedUnits,
    testing::Values(UnitCase{"a unit that expands whole", Chunks(16), 65536, 65536, false},
                    UnitCase{"a header without the chunk signature", BadSignature(Chunks(16)), 65536, 65536, true},
                    UnitCase{"a back-reference before the chunk's output", Bytes({0x04, 0xB0, 0x02, 'a', 0x00, 0x30}),
                             65536, 65536, true},
                    UnitCase{"output that overruns its chunk", Bytes({0x04, 0xB0, 0x02, 'a', 0xFC, 0x0F, 'b'}), 65536,
                             65536, true},
                    UnitCase{"data that end before the file's bytes", Chunks(15), 65536, 65536, true},
                    UnitCase{"a short last unit that holds the file's bytes", Chunks(2), 8192, 8192, false},
                    UnitCase{"a last unit a byte short", Chunks(2), 8193, 8193, true},
                    UnitCase{"data that end at the initialised size", Chunks(3), 65536, 3 * 4096, false}),
    [](const auto& info) { return TestName(info.param.what); });

struct OverwriteRow {
    const char* what;
    bool random;   // random bytes, else zeros
    bool deleted;  // the file deleted, its item the deleted-file scan's
};
void PrintTo(const OverwriteRow& r, std::ostream* os) { *os << r.what; }

class NtfsOverwrittenCompressed : public testing::TestWithParam<OverwriteRow> {};

// A compressed file that ntfs-3g wrote, whose first unit's data clusters other data took over (also after its
// deletion): the save writes it and names it among the files not saved whole, its second unit with the bytes
// written; the intact file saves whole without a word.
TEST_P(NtfsOverwrittenCompressed, IsNamedWhenSaved) {
    const OverwriteRow& row = GetParam();
    QV_REQUIRE_NTFS_FIXTURES();
    const TManifestEntry file = ManifestFile(NtfsManifest("ntfs-main.img"), "comp/text.txt");
    ASSERT_GT(file.size, 65536);
    std::vector<uint8_t> intact;
    {
        TNtfsImage image(NtfsImageBytes("ntfs-main.img"));
        ASSERT_TRUE(image.volume->mount(true));
        ASSERT_TRUE(ReadAllData(*image.record(file.mft), intact));
        TVolumeItem* item = FindItem(image.volume->rootItem, "comp/text.txt");
        ASSERT_NE(item, nullptr);
        const SavedItem saved = SaveAlone(item);
        EXPECT_TRUE(saved.saved);
        EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(saved.bytes.data()), saved.bytes.size()), file.sha256);
        EXPECT_TRUE(saved.notWhole.empty());
    }
    std::vector<uint8_t> bytes = NtfsImageBytes("ntfs-main.img");
    int64_t lcn = -1;
    uint32_t clusters = 0;
    {
        TNtfsImage image(bytes);
        ASSERT_TRUE(image.mount());
        TRunCursor cursor;
        ASSERT_TRUE(image.record(file.mft)->dataObj->FindRun(0, lcn, clusters, cursor));
        ASSERT_GT(lcn, 0);
        ASSERT_LT(clusters, 16u) << "the first unit is compressed";
        if (row.deleted) {
            // Deleted as NTFS deletes: the record no longer in use, its bit in the $MFT's bitmap clear, its clusters'
            // bits in the volume's bitmap ($Bitmap, record 6) clear.
            ASSERT_TRUE(PatchRecord(bytes, image.record(file.mft)->Ofs, 0, 0x16, 0, 2));
            TAttribute* bitmap = image.volume->MFT->FindAttribute(TFileRecord::atBitmap, 0, 0, false, "", 0);
            ASSERT_NE(bitmap, nullptr);
            bytes[static_cast<size_t>(bitmap->getFirstLCN() * 4096 + file.mft / 8)] &=
                static_cast<uint8_t>(~(1u << (file.mft % 8)));
            const std::unique_ptr<TFileRecord> volumeBitmap = image.record(6);
            const std::unique_ptr<TFileRecord> deleted = image.record(file.mft);
            ASSERT_NE(volumeBitmap->dataObj, nullptr);
            ASSERT_FALSE(volumeBitmap->dataObj->isResident());
            const int64_t bitmapAt = volumeBitmap->dataObj->getFirstLCN() * 4096;
            TRunCursor runs;
            int64_t runLcn = -1;
            uint32_t runLength = 0;
            while (deleted->dataObj->NextRun(runs, runLcn, runLength))
                for (int64_t c = runLcn; runLcn >= 0 && c < runLcn + runLength; ++c)
                    bytes[static_cast<size_t>(bitmapAt + c / 8)] &= static_cast<uint8_t>(~(1u << (c % 8)));
        }
    }
    std::mt19937 random(86);
    for (size_t i = 0; i < size_t{clusters} * 4096; ++i)
        bytes[static_cast<size_t>(lcn) * 4096 + i] = row.random ? static_cast<uint8_t>(random()) : 0;

    ScopedTestLogger log(LL_WARNING);
    std::unique_ptr<AnalyserScan> scan;
    std::unique_ptr<TNtfsImage> mounted;
    TVolumeItem* item = nullptr;
    if (row.deleted) {
        scan = std::make_unique<AnalyserScan>(bytes, fsNTFS);
        scan->run(scanDeletedFiles);
        item = FindItem(scan->rec.getRootItem(), "NTFS deleted/comp/text.txt");
    } else {
        mounted = std::make_unique<TNtfsImage>(bytes);
        ASSERT_TRUE(mounted->volume->mount(true));
        item = FindItem(mounted->volume->rootItem, "comp/text.txt");
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->isDeleted(), row.deleted);
    const SavedItem saved = SaveAlone(item);
    EXPECT_TRUE(saved.saved);
    ASSERT_EQ(saved.bytes.size(), intact.size());
    EXPECT_TRUE(std::equal(saved.bytes.begin() + 65536, saved.bytes.end(), intact.begin() + 65536))
        << "the second unit as written";
    ASSERT_EQ(saved.notWhole.size(), 1u);
    EXPECT_NE(saved.notWhole[0].find("parts of its compressed data do not expand"), std::string::npos)
        << saved.notWhole[0];
    EXPECT_EQ(item->getDataShortfall(), TVolumeItem::TDataShortfall::compressedDataDamaged);
    EXPECT_EQ(log.count("compressed unit at VCN 0 "), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ntfs, NtfsOverwrittenCompressed,
    testing::Values(OverwriteRow{"random bytes over a deleted file's first unit", true, true},
                    OverwriteRow{"zeros over a live file's first unit", false, false}),
    [](const auto& info) { return TestName(info.param.what); });

}  // namespace
