// RIFF and QuickTime/MP4 analysers: kinds, damaged and hostile sizes.

#include <gtest/gtest.h>

#include <algorithm>

#include "carving/analysers/qt_analyser.h"
#include "carving/analysers/riff_analyser.h"
#include "tests/carving/analysers/media_test_disk.h"
#include "tests/support/test_logger.h"

using namespace std::string_view_literals;

namespace {

bool Declares(const TStreamAnalyser& a, const std::string& mime) {
    const auto& entries = a.mimeEntries();
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e->Mime == mime; });
}

// "RIFF" or "RIFX", the size field, the form type and the given chunks.
Bytes Riff(std::string_view form, const Bytes& chunks, bool bigEndian = false, int64_t sizeField = -1) {
    Bytes b = BytesOf(bigEndian ? "RIFX...." : "RIFF....");
    const uint64_t size = sizeField >= 0 ? static_cast<uint64_t>(sizeField) : 4 + chunks.size();
    if (bigEndian)
        PutBe(b, 4, size, 4);
    else
        PutLe(b, 4, size, 4);
    Append(b, form);
    Append(b, chunks);
    return b;
}

Bytes Chunk(std::string_view id, size_t dataSize, uint8_t fill = 0x11) {
    Bytes b = BytesOf(id);
    b.resize(8);
    PutLe(b, 4, dataSize, 4);
    b.resize(8 + dataSize + (dataSize & 1), fill);
    return b;
}

// ---- RIFF

TEST(RIFFAnalyser, FormTypeGivesADeclaredKind) {
    ScopedTestLogger log(LL_WARNING);
    const std::pair<const char*, const char*> cases[] = {
        {"AVI ", "video/avi"},        {"WAVE", "audio/wav"},          {"RMID", "audio/rmid"},
        {"CDRX", "image/cdr"},        {"CDT5", "image/cdt"},          {"CMX1", "image/cmx"},
        {"ACON", "image/ani"},        {"PAL ", "application/x-pal"}, {"RMMP", "video/mmm"},
        {"cdr6", "image/pat"},        {"FGDM", "application/x-dcr"}, {"MV93", "application/x-dxr"},
        // Forms without a name of their own are carved under the generic name, which the analyser declares.
        {"cdrX", "images/riff"},      {"WEBP", "images/riff"},
    };
    TRIFFStreamAnalyser riff;
    for (auto [form, mime] : cases) {
        SCOPED_TRACE(form);
        const Bytes file = Riff(form, Chunk("data", 30));
        TMediaDisk disk(MediaImage(4096, 512, file));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(riff, 512, r));
        EXPECT_EQ(r.mime, mime);
        EXPECT_TRUE(Declares(riff, r.mime));
        EXPECT_EQ(r.stop, 512 + static_cast<int64_t>(file.size()) - 1);
        EXPECT_EQ(r.stopIsMinimum, 0);
    }
}

TEST(RIFFAnalyser, DamagedWalkLeavesTheEndOpenBehindTheLastChunkHeader) {
    ScopedTestLogger log(LL_WARNING);
    TRIFFStreamAnalyser riff;
    struct Case {
        const char* name;
        Bytes file;
        int64_t stop;  // relative to the start; 0: no stop
    };
    // A chunk id with a control character after "fmt ": the RIFF size says more follows.
    Bytes badId = Riff("WAVE", Chunk("fmt ", 16), false, 200);
    Append(badId, "\x01\x02\x03\x04\x10\x00\x00\x00"sv);
    // A chunk that claims more than the RIFF size leaves.
    const Bytes tooLong = Riff("WAVE", Chunk("data", 64), false, 4 + 8 + 32);
    // A LIST whose list type is not printable.
    const Bytes badList = Riff("AVI ", BytesOf("LIST\x20\x00\x00\x00\x7F\x00\x00\x00"sv));
    const Case cases[] = {
        {"bad id", badId, 16},  // behind the last accepted id, "fmt "
        {"too long", tooLong, 16},
        {"bad list type", badList, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMediaDisk disk(MediaImage(4096, 1024, c.file));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(riff, 1024, r));
        EXPECT_EQ(r.stopIsMinimum, 1);
        EXPECT_EQ(r.stop, c.stop == 0 ? 0 : 1024 + c.stop);
    }
}

TEST(RIFFAnalyser, HostileSizesEndTheWalk) {
    ScopedTestLogger log(LL_WARNING);
    TRIFFStreamAnalyser riff;
    {
        // A size field that wraps to 0 with 8 added, in the disk's last block, followed by blanks (printable
        // ids of a huge size) up to the disk's end: the walk stops at the first chunk the disk cannot hold.
        Bytes last(512, ' ');
        const Bytes head = Riff("WAVE", {}, false, 0xFFFFFFF8);
        std::copy(head.begin(), head.end(), last.begin());
        TMediaDisk disk(MediaImage(8192, 8192 - 512, last));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(riff, 8192 - 512, r));
        EXPECT_EQ(r.stop, 8192 - 512 + 16);
        EXPECT_EQ(r.stopIsMinimum, 1);
    }
    {
        // Without a usable RIFF size, empty chunks all the way: the walk is bounded by maxStreamSize.
        Bytes chunks;
        for (int i = 0; i < 4000; ++i) Append(chunks, "abcd\0\0\0\0"sv);
        TMediaDisk disk(MediaImage(40000, 0, Riff("WAVE", chunks, false, 0xFFFFFFF9)));
        riff.maxStreamSize = 1000;
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(riff, 0, r));
        EXPECT_EQ(r.stopIsMinimum, 1);
        EXPECT_GT(r.stop, 900);
        EXPECT_LE(r.stop, 1008);
    }
}

// ---- QuickTime and MP4

Bytes Box(std::string_view type, size_t dataSize, uint8_t fill = 0x22) {
    Bytes b(8 + dataSize, fill);
    PutBe(b, 0, 8 + dataSize, 4);
    std::copy(type.begin(), type.end(), b.begin() + 4);
    return b;
}

Bytes Ftyp(std::string_view brand) {
    Bytes b = Box("ftyp", 12);
    std::copy(brand.begin(), brand.end(), b.begin() + 8);
    return b;
}

// A box with a 64-bit size (size32 = 1).
Bytes Box64(std::string_view type, uint64_t size64, size_t dataSize) {
    Bytes b(16 + dataSize, 0x33);
    PutBe(b, 0, 1, 4);
    std::copy(type.begin(), type.end(), b.begin() + 4);
    PutBe(b, 8, size64, 8);
    return b;
}

TEST(QTAnalyser, BrandTable) {
    const struct {
        const char* mime;
        const char* ext;
        const char* icon;
        std::vector<const char*> brands;
    } kinds[] = {
        {"video/quicktime", "mov", "ico_video", {"mqt ", "qt  "}},
        {"image/jp2", "jp2", "ico_image", {"jp2 "}},
        {"image/jpm", "jpm", "ico_image", {"jpm "}},
        {"image/jpx", "jpx", "ico_image", {"jpx "}},
        {"video/skm", "skm", "ico_video", {"k3g1"}},
        {"video/mj2", "mj2", "ico_video", {"mj2s", "mjp2"}},
        {"video/mp4", "mp4", "ico_video", {"iso2", "isom", "avc1", "drc1", "mmp4", "mp21", "mp41", "mp42", "mp71",
                                          "msnv", "ndas", "ndsc", "ndsh", "ndsm", "ndsp", "ndss", "ndxc", "ndxh",
                                          "ndxp", "ndxs"}},
        {"image/maf", "maf", "ico_image", {"mppi"}},
        {"video/f4v", "f4v", "ico_video", {"f4v "}},
        {"video/f4p", "f4p", "ico_video", {"f4p "}},
        {"audio/f4a", "f4a", "ico_audio", {"f4a "}},
        {"audio/f4b", "f4b", "ico_audio", {"f4b "}},
        {"video/m4v", "m4v", "ico_video", {"m4v ", "m4vh", "m4vp"}},
        {"audio/m4p", "m4p", "ico_audio", {"m4p "}},
        {"audio/m4a", "m4a", "ico_audio", {"m4a "}},
        {"audio/m4b", "m4b", "ico_audio", {"m4b "}},
        {"video/3gpp", "3gp", "ico_video", {"3ge6", "3ge7", "3gg6", "3gp4", "3gp5", "3gp6", "3gs7"}},
        {"video/3gpp2", "3g2", "ico_video", {"3g2a", "3g2b", "3g2c", "kddi"}},
    };
    TQTStreamAnalyser qt;
    EXPECT_EQ(qt.brandCount(), 50u);
    ASSERT_EQ(qt.mimeEntries().size(), std::size(kinds));
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const auto& k = kinds[i];
        const TMimeEntry& e = *qt.mimeEntries()[i];
        EXPECT_EQ(e.Mime, k.mime);
        EXPECT_EQ(e.Ext, k.ext);
        EXPECT_EQ(e.Icon, k.icon);
        EXPECT_EQ(e.Descr, std::string("QT container: ") + k.ext);
        for (const char* brand : k.brands) EXPECT_EQ(qt.brandMime(brand), k.mime) << brand;
    }
    EXPECT_EQ(qt.brandMime("qt"), "");  // exact keys: the blanks belong to the brand

    // Through identify: the brand is looked up lower-cased; an unknown brand keeps the QuickTime kind.
    ScopedTestLogger log(LL_WARNING);
    for (auto [brand, mime] : {std::pair{"3GP4", "video/3gpp"}, {"M4B ", "audio/m4b"}, {"abcd", "video/quicktime"}}) {
        Bytes file = Ftyp(brand);
        Append(file, Box("mdat", 100));
        TMediaDisk disk(MediaImage(4096, 512, file));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(qt, 512, r));
        EXPECT_EQ(r.mime, mime) << brand;
        EXPECT_EQ(r.stop, 512 + static_cast<int64_t>(file.size()) - 1);
    }
}

TEST(QTAnalyser, BoxWalks) {
    ScopedTestLogger log(LL_WARNING);
    struct Case {
        const char* name;
        Bytes file;
        const char* mime;  // nullptr: no detection
        int64_t length;    // stop - start + 1; 0: stop 0
        bool open;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) Append(b, p);
        return b;
    };
    const Bytes ftyp = Ftyp("isom");  // 20 bytes
    const Case cases[] = {
        {"64-bit mdat size", cat({ftyp, Box64("mdat", 16 + 300, 300), Box("moov", 40)}), "video/mp4", 20 + 316 + 48, false},
        {"free after ftyp", cat({ftyp, Box("free", 0), Box("mdat", 10)}), "video/mp4", 20 + 8 + 18, false},
        {"first box not allowed", cat({Box("wide", 0), ftyp}), nullptr, 0, false},
        {"size 0 runs to the end", cat({ftyp, Box("moov", 40), BytesOf("\0\0\0\0mdat"sv)}), "video/mp4", 20 + 48, true},
        {"box past the disk", cat({ftyp, Box64("mdat", uint64_t(1) << 40, 0)}), "video/mp4", 20, true},
        // Sizes that would walk in place or backwards: a 64-bit size pointing back at "ftyp", sizes smaller
        // than the box header, a size that overflows a 64-bit position.
        {"64-bit size back", cat({ftyp, Box64("free", uint64_t(0) - 20, 0)}), "video/mp4", 20, true},
        {"64-bit size 8", cat({ftyp, Box64("free", 8, 0)}), "video/mp4", 20, true},
        {"32-bit size 4", cat({ftyp, BytesOf("\0\0\0\x04skip"sv)}), "video/mp4", 20, true},
        {"64-bit size overflow", cat({ftyp, Box64("mdat", ~uint64_t(0), 0)}), "video/mp4", 20, true},
        {"first box size 0", cat({BytesOf("\0\0\0\0mdat"sv)}), "video/quicktime", 0, true},
    };
    TQTStreamAnalyser qt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMediaDisk disk(MediaImage(8192, 1536, c.file));
        TAnalyseResult r;
        ASSERT_EQ(disk.identify(qt, 1536, r), c.mime != nullptr);
        if (c.mime == nullptr) continue;
        EXPECT_EQ(r.mime, c.mime);
        EXPECT_EQ(r.stop, c.length == 0 ? 0 : 1536 + c.length - 1);
        EXPECT_EQ(r.stopIsMinimum, c.open ? 1 : 0);
    }
}

TEST(QTAnalyser, RealFilesBetweenZerosAndWithAnOpenCodeStream) {
    ScopedTestLogger log(LL_WARNING);
    TQTStreamAnalyser qt;
    {
        // Zero blocks after the movie: a zero size with a zero type is no box, so the end is closed.
        const Bytes mp4 = MediaFixture("clip.mp4");
        TMediaDisk disk(MediaImage(mp4.size() + 8192, 0, mp4, 0));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(qt, 0, r));
        EXPECT_EQ(r.stop, static_cast<int64_t>(mp4.size()) - 1);
        EXPECT_EQ(r.stopIsMinimum, 0);
    }
    {
        // A JPEG 2000 code-stream box of size 0: the end stays open behind the header box.
        Bytes jp2 = MediaFixture("picture.jp2");
        ASSERT_EQ(std::string(jp2.begin() + 12 + 20 + 45 + 4, jp2.begin() + 12 + 20 + 45 + 8), "jp2c");
        PutBe(jp2, 12 + 20 + 45, 0, 4);
        TMediaDisk disk(MediaImage(jp2.size() + 4096, 512, jp2));
        TAnalyseResult r;
        ASSERT_TRUE(disk.identify(qt, 512, r));
        EXPECT_EQ(r.mime, "image/jp2");
        EXPECT_EQ(r.stop, 512 + 12 + 20 + 45 - 1);
        EXPECT_EQ(r.stopIsMinimum, 1);
    }
}

}  // namespace
