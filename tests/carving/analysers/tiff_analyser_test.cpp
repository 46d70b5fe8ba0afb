#include "carving/analysers/tiff_analyser.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "carving/sig_matcher.h"
#include "tests/carving/analysers/picture_test_disk.h"
#include "tests/support/test_logger.h"

namespace {

constexpr uint16_t BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, UNDEF = 7;

// One directory entry; `value` is the value field (an inline value, or the offset of the values), `value2`
// a second inline SHORT.
struct E {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
    uint16_t value2 = 0;
};

// A hand-built TIFF: header, directories and value data at chosen offsets.
class Tiff {
public:
    explicit Tiff(bool bigEndian = false, uint16_t magic = 42) {
        b.bigEndian = bigEndian;
        b.str(bigEndian ? "MM" : "II").u16(magic).u32(8);
    }
    // A directory at `at`: count, entries, a zero link.
    Tiff& ifd(size_t at, std::initializer_list<E> entries) {
        b.put16(at, static_cast<uint16_t>(entries.size()));
        size_t p = at + 2;
        for (const E& e : entries) {
            b.put16(p, e.tag);
            b.put16(p + 2, e.type);
            b.put32(p + 4, e.count);
            const bool inlineShort = e.type == SHORT && e.count <= 2;
            if (inlineShort) {
                b.put16(p + 8, static_cast<uint16_t>(e.value));
                b.put16(p + 10, e.value2);
            } else if (e.type == BYTE || (e.type == ASCII && e.count <= 4)) {
                b.put32(p + 8, 0);
                b.b[p + 8] = static_cast<uint8_t>(e.value);
            } else {
                b.put32(p + 8, e.value);
            }
            p += 12;
        }
        b.put32(p, 0);
        return *this;
    }
    // A text with its closing zero at `at`; the entry's count.
    uint32_t text(size_t at, std::string_view s) {
        for (size_t i = 0; i < s.size(); ++i) b.padTo(at + i + 1), b.b[at + i] = static_cast<uint8_t>(s[i]);
        b.padTo(at + s.size() + 1);
        b.b[at + s.size()] = 0;
        return static_cast<uint32_t>(s.size() + 1);
    }
    void shorts(size_t at, std::initializer_list<uint16_t> v) {
        for (uint16_t x : v) b.put16(at, x), at += 2;
    }
    void longs(size_t at, std::initializer_list<uint32_t> v) {
        for (uint32_t x : v) b.put32(at, x), at += 4;
    }
    ByteWriter b;
};

struct Found {
    bool ok;
    std::string mime;
    int64_t size;  // stop - start + 1 for a minimum end, 0 when no stop
    uint8_t stopIsMinimum;
};

Found Identify(const std::vector<uint8_t>& file, int64_t maxStreamSize = 2147483647) {
    PictureImage image;
    const int64_t start = image.add(file);
    ScanStreams s(image.finish());
    TTiffStreamAnalyser tiff;
    tiff.maxStreamSize = maxStreamSize;
    TAnalyseResult r;
    if (!IdentifyAt(tiff, s, start, r)) return {false, "", 0, 0};
    EXPECT_EQ(r.start, start);
    return {true, r.mime, r.stop == 0 ? 0 : r.stop - start + 1, r.stopIsMinimum};
}

TEST(TiffAnalyser, MimeEntriesAndSignatures) {
    TTiffStreamAnalyser tiff;
    EXPECT_EQ(tiff.describe(),
              "TTiffStreamAnalyser [ image/tiff image/mef image/orf image/nef image/nrw image/kdc image/cr2 "
              "image/dcr "
              "image/phaseone image/mos image/dng image/dcs image/sti image/3fr image/arw image/panasonic "
              "image/pef "
              "image/sr2 image/srf image/erf image/leica image/fff image/rw2 ]");
    EXPECT_EQ(tiff.mimeEntries()[8]->Ext, "tif");
    EXPECT_EQ(tiff.mimeEntries()[15]->Ext, "raw");
    EXPECT_EQ(tiff.mimeEntries()[19]->Icon, "ico_photoicon");
    TSigMatcher m(600);
    tiff.registerSignatures(m, 7);
    m.build();
    std::vector<uint8_t> block(600, 0x5A);
    for (const char* head : {"II", "MM", "IM"}) {
        block[0] = static_cast<uint8_t>(head[0]);
        block[1] = static_cast<uint8_t>(head[1]);
        TByteSet ids;
        m.match(block.data(), ids);
        EXPECT_EQ(ids.contains(7), std::string_view(head) != "IM") << head;
    }
}

// The strip with the largest offset and its own byte count give the size, whatever the lists' types and
// wherever they stand (behind the directory, or inside the entry's value field).
TEST(TiffAnalyser, SizeFromTheLargestStrip) {
    ScopedTestLogger log(LL_WARNING);
    struct Case {
        const char* what;
        bool bigEndian;
        uint16_t offsetType;
        uint16_t countType;
        int strips;  // 3 (lists behind the directory) or 2 (counts inline)
    } cases[] = {
        {"LONG offsets, LONG counts", false, LONG, LONG, 3},
        {"LONG offsets, SHORT counts", false, LONG, SHORT, 3},
        {"SHORT offsets, SHORT counts", false, SHORT, SHORT, 3},
        {"big-endian, SHORT counts", true, LONG, SHORT, 3},
        {"two SHORT counts in the value field", false, LONG, SHORT, 2},
        {"two SHORT counts in the value field, big-endian", true, LONG, SHORT, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tiff t(c.bigEndian);
        // Offsets 1000, 9000, 5000 (the largest one in the middle), counts 100, 700, 3000; a wrong element
        // size or index reads another count or part of the next list.
        if (c.strips == 3) {
            t.ifd(8, {{273, c.offsetType, 3, 64}, {279, c.countType, 3, 80}});
            if (c.offsetType == SHORT)
                t.shorts(64, {1000, 9000, 5000});
            else
                t.longs(64, {1000, 9000, 5000});
            if (c.countType == SHORT) {
                t.shorts(80, {100, 700, 3000});
                t.shorts(86, {0x7777, 0x7777});
            } else {
                t.longs(80, {100, 700, 3000});
            }
        } else {
            t.ifd(8, {{273, c.offsetType, 2, 64}, {279, SHORT, 2, 100, 700}});
            t.longs(64, {1000, 9000});
        }
        t.b.padTo(96, 0x33);
        const Found f = Identify(t.b.b);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.mime, "image/tiff");
        EXPECT_EQ(f.stopIsMinimum, 1);
        EXPECT_EQ(f.size, 9700);
    }
}

// Offsets and sizes near 4 GiB are summed in 64 bits, also in the plausibility test; a size beyond the
// carver's search limit is not trusted.
TEST(TiffAnalyser, SumsDoNotWrap) {
    ScopedTestLogger log(LL_WARNING);
    Tiff t;
    // 100000 x 100000 pixels of 3 x 16 bits: 6e10 bytes, far more than 32 bits hold.
    t.ifd(8, {{256, LONG, 1, 100000},
              {257, LONG, 1, 100000},
              {258, SHORT, 1, 16},
              {273, LONG, 1, 0xFFFFFF00u},
              {277, SHORT, 1, 3},
              {279, LONG, 1, 0x200}});
    const Found wide = Identify(t.b.b, std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(wide.ok);
    EXPECT_EQ(wide.size, 0x100000100LL);
    EXPECT_EQ(wide.stopIsMinimum, 1);

    const Found limited = Identify(t.b.b);  // the standard limit of 2147483647 bytes
    ASSERT_TRUE(limited.ok);
    EXPECT_EQ(limited.size, 0);
    EXPECT_EQ(limited.stopIsMinimum, 0);
}

// A size over 1.2 times the pixel data is dropped; samples per pixel and bits per sample default to 4 and 8.
TEST(TiffAnalyser, PlausibilityOfTheSize) {
    ScopedTestLogger log(LL_WARNING);
    const struct {
        bool withSamples;  // 3 samples of 8 bits (30000 bytes), else the defaults (40000 bytes)
        uint32_t stripEnd;
        int64_t expected;
    } cases[] = {
        {true, 36000, 36000}, {true, 36001, 0}, {true, 40000, 0}, {false, 48000, 48000}, {false, 48001, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.withSamples << " " << c.stripEnd);
        Tiff t;
        if (c.withSamples)
            t.ifd(8, {{256, SHORT, 1, 100},
                      {257, SHORT, 1, 100},
                      {258, SHORT, 1, 8},
                      {273, LONG, 1, 1000},
                      {277, SHORT, 1, 3},
                      {279, LONG, 1, c.stripEnd - 1000}});
        else
            t.ifd(8, {{256, SHORT, 1, 100},
                      {257, SHORT, 1, 100},
                      {273, LONG, 1, 1000},
                      {279, LONG, 1, c.stripEnd - 1000}});
        const Found f = Identify(t.b.b);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.size, c.expected);
    }
}

// Make and Model name the kind, and private tags met later in the walk override them.
TEST(TiffAnalyser, MakeAndModelToMime) {
    ScopedTestLogger log(LL_WARNING);
    const uint32_t none = 0;
    const struct Case {
        uint16_t magic;
        const char* make;   // nullptr: no Make tag
        const char* model;  // nullptr: no Model tag
        uint16_t extraTag;  // 0, 34310, 50457 or 50706, after Make and Model
        bool modelFirst;
        const char* mime;  // nullptr: not identified
        bool sized;
    } cases[] = {
        {42, "Canon", "Canon EOS 5D", 50706, false, "image/dng", true},
        {42, "Canon", "Canon EOS 350D", none, false, "image/cr2", true},
        {42, "Hasselblad", "H3D-39", none, false, "image/3fr", false},
        {42, "Hasselblad", "H3D-39", 50457, false, "image/fff", false},
        {42, "Panasonic", "DMC-FZ50", none, false, "image/panasonic", true},
        {42, "Panasonic", "DMC-FZ8", none, false, "image/panasonic", true},
        {42, "Panasonic", "DMC-G1", none, false, "image/rw2", false},
        {85, "Panasonic", "DMC-GH2", none, false, "image/rw2", false},
        {0x5352, "OLYMPUS IMAGING CORP.", "E-3", none, false, "image/orf", true},
        {0x4F52, "OLYMPUS OPTICAL CO.,LTD", "E-1", none, false, "image/orf", true},
        {0x5352, "Nikon", "D70", none, false, nullptr, false},
        {0x5352, nullptr, nullptr, none, false, nullptr, false},
        {43, "Canon", "Canon EOS 5D", none, false, nullptr, false},
        {42, "SONY", "DSC-R1", none, false, "image/sr2", true},
        {42, "SONY", "DSLR-A100", none, false, "image/arw", true},
        {42, "SONY", "DSC-R1", none, true, "image/arw", true},  // Model before Make: only the Make rule
        {42, "Kodak", "DCS Pro SLR/n", none, false, "image/dcr", true},
        {42, "Kodak", "DCS560C", none, false, "image/dcr", true},
        {42, "Kodak", "DCS460", none, false, "image/dcs", true},
        {42, "Kodak", "EasyShare Z980", none, false, "image/kdc", true},
        {42, "NIKON", "COOLPIX P6000", none, false, "image/nrw", true},
        {42, "NIKON CORPORATION", "NIKON D3", none, false, "image/nef", true},
        {42, "Leaf", "Aptus 75", 34310, false, "image/mos", true},
        {42, "Mamiya-OP Co.,Ltd.", "ZD", none, false, "image/mef", true},
        {42, "Phase One", "P 45", none, false, "image/phaseone", true},
        {42, "Sinar AG", "eMotion 75", none, false, "image/sti", true},
        {42, "PENTAX Corporation", "K10D", none, false, "image/pef", true},
        {42, "SEIKO EPSON CORP.", "R-D1", none, false, "image/erf", true},
        {42, "Leica Camera AG", "M8", none, false, "image/leica", true},
        {42, "GE", "E1030", none, false, "image/tiff", true},  // a Make short enough for the value field
        {42, nullptr, nullptr, none, false, "image/tiff", true},
    };
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (c.make ? c.make : "-") << " / " << (c.model ? c.model : "-") << " / "
                         << c.extraTag << " magic " << c.magic << " MM " << bigEndian);
            Tiff t(bigEndian, c.magic);
            const uint32_t makeCount = c.make ? t.text(200, c.make) : 0;
            const uint32_t modelCount = c.model ? t.text(240, c.model) : 0;
            const uint32_t xmlCount = t.text(280, "<?xml?><Hasselblad/>");
            std::vector<E> entries = {{273, LONG, 1, 2000}, {279, LONG, 1, 1000}};
            const E make{271, ASCII, makeCount, 200};
            const E model{272, ASCII, modelCount, 240};
            if (c.modelFirst) {
                entries.insert(entries.begin(), make);
                entries.insert(entries.begin(), model);
            } else {
                if (c.model) entries.insert(entries.begin(), model);
                if (c.make) entries.insert(entries.begin(), make);
            }
            if (c.extraTag == 50457) entries.push_back({50457, BYTE, xmlCount, 280});
            if (c.extraTag != 0 && c.extraTag != 50457) entries.push_back({c.extraTag, BYTE, 4, 0});
            // Entries in ascending tag order, as writers put them.
            std::stable_sort(entries.begin(), entries.end(), [&](const E& a, const E& b) {
                if (c.modelFirst && (a.tag == 271 || a.tag == 272) && (b.tag == 271 || b.tag == 272))
                    return false;
                return a.tag < b.tag;
            });
            t.b.put16(8, static_cast<uint16_t>(entries.size()));
            for (size_t i = 0; i < entries.size(); ++i) {
                const E& e = entries[i];
                const size_t p = 10 + 12 * i;
                t.b.put16(p, e.tag);
                t.b.put16(p + 2, e.type);
                t.b.put32(p + 4, e.count);
                t.b.put32(p + 8, e.value);
                if (e.count <= 4 && (e.type == ASCII || e.type == BYTE)) {
                    t.b.put32(p + 8, 0);
                    if (e.tag == 271) std::copy(c.make, c.make + e.count - 1, t.b.b.begin() + p + 8);
                }
            }
            const Found f = Identify(t.b.b);
            if (c.mime == nullptr) {
                EXPECT_FALSE(f.ok);
                continue;
            }
            ASSERT_TRUE(f.ok);
            EXPECT_EQ(f.mime, c.mime);
            EXPECT_EQ(f.size, c.sized ? 3000 : 0);
            EXPECT_EQ(f.stopIsMinimum, c.sized ? 1 : 0);
        }
    }
}

// The real files with the magic numbers that ORF and RW2 cameras write.
TEST(TiffAnalyser, CameraMagicNumbersOnRealFiles) {
    ScopedTestLogger log(LL_WARNING);
    const struct {
        const char* path;
        char b2, b3;
        const char* mime;  // nullptr: not identified
    } cases[] = {
        {"raw/olympus_orf.tif", 'R', 'S', "image/orf"}, {"raw/olympus_orf.tif", 'R', 'O', "image/orf"},
        {"raw/panasonic_rw2.tif", 'U', 0, "image/rw2"}, {"raw/canon_cr2.tif", 'R', 'S', nullptr},
        {"raw/nikon_nef.tif", 'O', 'R', nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.b2 << c.b3);
        std::vector<uint8_t> file = ReadCarvingFixture(c.path);
        file[2] = static_cast<uint8_t>(c.b2);
        file[3] = static_cast<uint8_t>(c.b3);
        const Found f = Identify(file);
        EXPECT_EQ(f.ok, c.mime != nullptr);
        if (c.mime != nullptr) {
            EXPECT_EQ(f.mime, c.mime);
        }
    }
}

// A maker note is walked only inside the Exif directory, and the Exif entries behind it are read from their
// own place afterwards.
TEST(TiffAnalyser, MakerNoteInsideExif) {
    ScopedTestLogger log(LL_WARNING);
    for (bool insideExif : {true, false}) {
        SCOPED_TRACE(insideExif ? "inside Exif" : "in the first directory");
        Tiff t(true);
        const uint32_t make = t.text(400, "Canon");
        // The maker note: a directory whose tag 50706 would make the file a DNG.
        t.ifd(300, {{50706, BYTE, 4, 0}});
        if (insideExif) {
            t.ifd(8, {{271, ASCII, make, 400}, {34665, LONG, 1, 100}});
            t.ifd(100, {{37500, UNDEF, 40, 300}, {513, LONG, 1, 20000}, {514, LONG, 1, 5000}});
        } else {
            t.ifd(8, {{271, ASCII, make, 400},
                      {513, LONG, 1, 20000},
                      {514, LONG, 1, 5000},
                      {37500, UNDEF, 40, 300}});
        }
        const Found f = Identify(t.b.b);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.mime, insideExif ? "image/dng" : "image/cr2");
        EXPECT_EQ(f.size, 25000);
    }
}

// Blocks that start "II" or "MM" and hold anything at all: every walk ends, bounded in depth and in tags.
TEST(TiffAnalyser, RandomDataTerminates) {
    ScopedTestLogger log(LL_WARNING);
    std::mt19937 rng(17);
    std::vector<uint8_t> disk(4 << 20);
    for (auto& x : disk) x = static_cast<uint8_t>(rng());
    // Small directory offsets for some blocks, so that walks find entries instead of leaving the disk.
    for (size_t ofs = 0; ofs < disk.size(); ofs += 4096) {
        const bool big = (ofs / 4096) % 2 == 1;
        disk[ofs] = disk[ofs + 1] = big ? 'M' : 'I';
        const int kind = (ofs / 8192) % 4;
        if (kind == 0) {  // magic 42 with a near directory
            disk[ofs + 2] = big ? 0 : 42, disk[ofs + 3] = big ? 42 : 0;
            disk[ofs + 4 + (big ? 0 : 3)] = 0, disk[ofs + 4 + (big ? 1 : 2)] = 0;
        } else if (kind == 1) {  // any magic, near directory
            disk[ofs + 4 + (big ? 0 : 3)] = 0, disk[ofs + 4 + (big ? 1 : 2)] = 0;
        }
    }
    ScanStreams s(disk);
    TTiffStreamAnalyser tiff;
    int identified = 0;
    for (int64_t ofs = 0; ofs < static_cast<int64_t>(disk.size()); ofs += 4096) {
        TAnalyseResult r;
        if (IdentifyAt(tiff, s, ofs, r)) {
            ++identified;
            const uint8_t magicLow = s.disk.bytes()[ofs + (s.disk.bytes()[ofs] == 'M' ? 3 : 2)];
            EXPECT_TRUE(magicLow == 42 || magicLow == 85) << ofs;
            if (r.stop != 0) {
                EXPECT_EQ(r.stopIsMinimum, 1);
                EXPECT_GT(r.stop, r.start);
            }
        }
    }
    EXPECT_LE(identified, 1024 / 4 + 4);
}

// A directory whose every entry points back to itself (SubIFDs, Exif, GPS): the depth and tag limits end it.
TEST(TiffAnalyser, SelfReferencingDirectoriesEnd) {
    ScopedTestLogger log(LL_DEBUG);
    Tiff t;
    t.b.put16(8, 60000);  // claims 60000 entries: the first 5000 are walked
    for (size_t i = 0; i < 6000; ++i) {
        const size_t p = 10 + 12 * i;
        const uint16_t tags[] = {330, 34665, 34853, 40965};
        t.b.put16(p, tags[i % 4]);
        t.b.put16(p + 2, LONG);
        t.b.put32(p + 4, i % 4 == 0 ? 10 : 1);
        t.b.put32(p + 8, i % 4 == 0 ? 80000 : 8);
    }
    for (size_t k = 0; k < 10; ++k) t.b.put32(80000 + 4 * k, 8);
    const Found f = Identify(t.b.b);
    EXPECT_TRUE(f.ok);
    EXPECT_TRUE(log.contains("warning: entries too high: 60000 -truncating"));
    EXPECT_TRUE(log.contains("warning: level too high: 6"));
    EXPECT_TRUE(log.contains("WARNING: totalTagCounter too high: 5001"));
}

// A strip list claiming four billion entries is read over its first 4194304 at most.
TEST(TiffAnalyser, HugeStripListIsCapped) {
    ScopedTestLogger log(LL_DEBUG);
    Tiff t;
    t.ifd(8, {{273, LONG, 0xFFFFFFF0u, 64}, {279, LONG, 0xFFFFFFF0u, 64}});
    t.longs(64, {100, 5000, 300});
    const Found f = Identify(t.b.b);
    ASSERT_TRUE(f.ok);
    EXPECT_TRUE(log.contains("truncating!"));
    // The largest offset comes from the filler behind the list (0x5A5A5A5A); it is summed in 64 bits and the
    // result, far beyond the list's own data, is beyond the search limit.
    EXPECT_EQ(f.size, 0);
}

// Five thousand entries that all name one long strip list: the lists of a walk share one allowance of
// 4194304 values, so the list is not read five thousand times over.
TEST(TiffAnalyser, StripListsShareOneAllowance) {
    Tiff t;
    t.b.put16(8, 5000);
    for (size_t i = 0; i < 5000; ++i) {
        const size_t p = 10 + 12 * i;
        t.b.put16(p, 273);
        t.b.put16(p + 2, LONG);
        t.b.put32(p + 4, 0xFFFFFFF0u);
        t.b.put32(p + 8, 65536);
    }
    t.b.padTo(65536 + (1 << 20));
    ScanStreams s(t.b.b);
    TTiffStreamAnalyser tiff;
    TAnalyseResult r;
    EXPECT_TRUE(IdentifyAt(tiff, s, 0, r));
    // At most the allowance in 32-bit values, and the directory: the whole megabyte of values behind the
    // directory is read about 16 times, not 5000 times.
    const int64_t bytesRead = s.disk.calls().blocksRead * 512;
    EXPECT_LT(bytesRead, int64_t{4194304} * 4 + (2 << 20)) << bytesRead;
}

TEST(TiffAnalyser, NotATiff) {
    ScopedTestLogger log(LL_DEBUG);
    const std::vector<uint8_t> heads[] = {
        {'I', 'M', 42, 0, 8, 0, 0, 0},
        {'I', 'I', 43, 0, 8, 0, 0, 0},
        {'M', 'M', 42, 0, 0, 0, 0, 8},  // little-endian magic in a big-endian file
    };
    for (const auto& h : heads) EXPECT_FALSE(Identify(h).ok);
    EXPECT_TRUE(log.contains("bad TIFF magic"));
}

}  // namespace
