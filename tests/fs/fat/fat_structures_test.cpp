// The FAT on-disk routines on hand-made bytes: entry kinds and positions, the FAT start and FAT guess tests,
// short and long directory entries, directory buffer checks, cluster sizes and the boot sectors that name one volume.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fs/fat/cluster_sizes.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_entries.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 32-byte short entry with an 11-byte name and the given fields.
Bytes shortEntry(const std::string& name11, uint8_t attr = 0x20, uint32_t cluster = 5, uint32_t size = 100) {
    Bytes e(32, 0);
    std::memcpy(e.data(), name11.data(), std::min<size_t>(11, name11.size()));
    e[0x0B] = attr;
    e[0x14] = static_cast<uint8_t>(cluster >> 16);
    e[0x15] = static_cast<uint8_t>(cluster >> 24);
    e[0x1A] = static_cast<uint8_t>(cluster);
    e[0x1B] = static_cast<uint8_t>(cluster >> 8);
    for (int i = 0; i < 4; ++i) e[0x1C + i] = static_cast<uint8_t>(size >> (8 * i));
    return e;
}

void putWord(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A long-name entry holding up to 13 units of text (padded with 0x0000 then 0xFFFF).
Bytes lfnEntry(uint8_t seq, const std::u16string& text, uint8_t checksum, uint16_t clusterWord = 0) {
    Bytes e(32, 0);
    e[0] = seq;
    e[0x0B] = 0x0F;
    e[0x0D] = checksum;
    const size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) {
        uint16_t unit = i < text.size() ? text[i] : (i == text.size() ? 0x0000 : 0xFFFF);
        putWord(e, offsets[i], unit);
    }
    putWord(e, 0x1A, clusterWord);
    return e;
}

// A view of bytes that live until the end of the full expression (a temporary argument).
TByteView View(const Bytes& b) { return TByteView(b.data(), b.size()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(FatEntries, KindsFollowEachTypesThresholds) {
    struct Case {
        TFatType type;
        int64_t value;
        TFatEntryKind kind;
    };
    const Case cases[] = {
        {FAT16, 0xFFF7, fekBad},         {FAT16, 0xFFF8, fekEndOfChain}, {FAT12, 0xFF0, fekLink},
        {FAT32, 0x0FFFFFF1, fekBad},     {FAT16, 1, fekLink},            {FAT16, 0, fekFree},
        {FAT32, 0x0FFFFFF8, fekEndOfChain}, {FAT12, 0xFF1, fekBad},      {FAT32, INT64_C(0x100000000), fekEndOfChain},
        {FATnone, 0xFFFFFFF, fekLink},   {FATnone, 0, fekFree},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getFatEntryKind(c.type, c.value), c.kind) << FatTypeName(c.type) << " " << c.value;
}

TEST(FatEntries, Fat12EntriesTakeTheirHalfOfTheWord) {
    Bytes fat(16, 0);
    // Entries 2 (even, at byte 3) and 3 (odd, at byte 4) share byte 4.
    fat[3] = 0x12;
    fat[4] = 0x34;
    fat[5] = 0x56;
    EXPECT_EQ(readFatEntryFromBuffer(TByteView(fat), FAT12, 2), 0x412u);
    EXPECT_EQ(readFatEntryFromBuffer(TByteView(fat), FAT12, 3), 0x563u);
    // The same two bytes at an entry's position: 0x341 for an odd cluster, 0x412 for an even one.
    EXPECT_EQ(readFatEntryAt(TByteView(fat).sub(3), FAT12, 0, true), 0x341u);
    EXPECT_EQ(readFatEntryAt(TByteView(fat).sub(3), FAT12, 0, false), 0x412u);
    // Outside the buffer: 0.
    EXPECT_EQ(readFatEntryFromBuffer(TByteView(fat), FAT12, 10), 0u);
    EXPECT_EQ(readFatEntryFromBuffer(TByteView(fat), FAT32, 4), 0u);
    fat[12] = 0xFF, fat[13] = 0xFF, fat[14] = 0xFF, fat[15] = 0xFF;
    EXPECT_EQ(readFatEntryFromBuffer(TByteView(fat), FAT32, 3), 0x0FFFFFFFu);
}

TEST(FatEntries, SignaturesOfTheThreeTypes) {
    const Bytes fat32 = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_TRUE(isFatSignature(TByteView(fat32), FAT32));
    // As mkfs.fat writes it (entry 2 0x0FFFFFF8), and after an unclean shut-down (entry 1's bit 27 clear).
    const Bytes mkfs = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xF8, 0xFF, 0xFF, 0x0F};
    const Bytes dirty = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07, 0xF8, 0xFF, 0xFF, 0x0F};
    EXPECT_TRUE(isFatSignature(View(mkfs), FAT32));
    EXPECT_TRUE(isFatSignature(View(dirty), FAT32));
    Bytes rootFree = fat32;
    rootFree[8] = rootFree[9] = rootFree[10] = rootFree[11] = 0;
    EXPECT_FALSE(isFatSignature(TByteView(rootFree), FAT32));

    // FAT16 as formatted (entry 1 with both flag bits set) and after an unclean shut-down (flag bit clear).
    const Bytes fat16 = {0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    const Bytes fat16Dirty = {0xF8, 0xFF, 0xFF, 0x7F, 0x00, 0x00};
    const Bytes fat16Free = {0xF8, 0xFF, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(isFatSignature(TByteView(fat16), FAT16));
    EXPECT_TRUE(isFatSignature(TByteView(fat16Dirty), FAT16));
    EXPECT_FALSE(isFatSignature(TByteView(fat16Free), FAT16));

    const Bytes fat12 = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(isFatSignature(TByteView(fat12), FAT12));
    Bytes noMedia = fat12;
    noMedia[0] = 0xFF;
    EXPECT_FALSE(isFatStart(TByteView(noMedia)));
    EXPECT_TRUE(isFatStart(TByteView(fat16)));
    EXPECT_FALSE(isFatSignature(View(Bytes{0xF8}), FAT16));
}

TEST(FatEntries, GuessNeedsMoreThan32LinksToTheNextCluster) {
    // FAT16 entries 10, 11, ... pointing each to the next cluster, then free entries: n such entries hold
    // n - 1 pairs of neighbours that both link to the next cluster, which is what the guess counts.
    auto fat16Chain = [](int entries) {
        Bytes fat(1024, 0);
        for (int i = 0; i < entries; ++i) putWord(fat, 2 * (10 + i), static_cast<uint16_t>(11 + i));
        return fat;
    };
    bool sig;
    uint32_t max;
    TFatType type;
    EXPECT_FALSE(guessFatType(View(fat16Chain(33)), sig, max, type)) << "32 links";
    ASSERT_TRUE(guessFatType(View(fat16Chain(34)), sig, max, type)) << "33 links";
    EXPECT_EQ(type, FAT16);
    EXPECT_EQ(max, 44u);
    EXPECT_FALSE(sig);

    // A cluster linked twice is no FAT of that type.
    Bytes twice = fat16Chain(40);
    putWord(twice, 2 * 60, 20);
    EXPECT_FALSE(guessFatType(TByteView(twice), sig, max, type)) << FatTypeName(type);
}

TEST(FatEntries, GuessAcceptsAFragmentedFat16) {
    // A chain that jumps over a free cluster at an even index: read as FAT32 the entry and its free
    // neighbour form the same number as the FAT16 link, which must not end the FAT16 trial.
    Bytes fat(1024, 0);
    putWord(fat, 0, 0xFFF8);
    putWord(fat, 2, 0xFFFF);
    for (int c = 10; c < 60; ++c) putWord(fat, 2 * c, static_cast<uint16_t>(c + 1));
    putWord(fat, 2 * 60, 62);  // 61 stays free
    putWord(fat, 2 * 62, 0xFFFF);
    bool sig;
    uint32_t max;
    TFatType type;
    ASSERT_TRUE(guessFatType(TByteView(fat), sig, max, type));
    EXPECT_EQ(type, FAT16);
    EXPECT_TRUE(sig);
}

TEST(FatDirEntry, ShortNames) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"README  TXT", true},  {"A       B  ", true},  {"\xE5" "EADME  TXT", true}, {" EADME  TXT", false},
        {"AB CD   TXT", false}, {"READ*E  TXT", false}, {".          ", true},         {"..         ", true},
        {".X         ", false}, {"R\x01" "ADME  TXT", false}, {"readme  txt", true},   {"\x81" "BER    TXT", true},
        {"ABC     T X", false},
    };
    for (const Case& c : cases) {
        int32_t spaces = -1;
        EXPECT_EQ(isValidShortName(View(shortEntry(c.name)), spaces), c.valid) << c.name;
    }
    int32_t spaces = 0;
    EXPECT_TRUE(isValidShortName(View(shortEntry("README  TXT")), spaces));
    EXPECT_EQ(spaces, 2);
}

// The name check reads the bytes through a table: over names drawn from the bytes that matter (space, dot,
// the deleted marks, control bytes, forbidden characters, letters, code-page bytes) it must answer as the rule
// reads, and count the same spaces.
TEST(FatDirEntry, ShortNamesFollowTheRuleOverDrawnNames) {
    auto byRule = [](const Bytes& n, int32_t& spaces) {
        spaces = 0;
        const std::string forbidden = "\"*/:<>?\\|";
        if (n[0] == '.') {
            for (size_t i = n[1] == '.' ? 2 : 1; i < 11; ++i, ++spaces)
                if (n[i] != ' ') return false;
            return true;
        }
        bool padded = false;
        for (size_t i = 0; i < 11; ++i) {
            if (i == 8) padded = false;
            if (n[i] == ' ') {
                if (i == 0) return false;
                ++spaces;
                padded = true;
                continue;
            }
            const bool mark = i == 0 && (n[i] == 0xE5 || n[i] == 0x05);
            if (!mark && (n[i] < 0x20 || forbidden.find(static_cast<char>(n[i])) != std::string::npos)) return false;
            if (padded) return false;
        }
        return true;
    };
    const uint8_t pool[] = {' ', ' ', ' ', '.', 0x05, 0xE5, 0x00, 0x1F, '"', '*', '/', ':', '<', '>', '?', '\\', '|',
                            'A', 'Z', '0', '~', 0x7F, 0x80, 0xFF, '+'};
    uint32_t seed = 12345;
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes e = shortEntry("A       TXT");
        for (size_t i = 0; i < 11; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Mostly letters, so that valid names and names failing late come up as well.
            e[i] = (seed >> 16) % 3 != 0 ? static_cast<uint8_t>('A' + (seed >> 20) % 26) : pool[(seed >> 16) % sizeof(pool)];
        }
        int32_t expectedSpaces = 0, spaces = -1;
        const bool expected = byRule(e, expectedSpaces);
        ASSERT_EQ(isValidShortName(View(e), spaces), expected) << "round " << round;
        ASSERT_EQ(spaces, expectedSpaces) << "round " << round;
        valid += expected ? 1 : 0;
    }
    EXPECT_GT(valid, 100);
}

TEST(FatDirEntry, DatesAreCheckedInOrder) {
    Bytes e = shortEntry("A       TXT");
    EXPECT_EQ(checkEntryDates(TByteView(e)), 0);
    putWord(e, 0x18, static_cast<uint16_t>((40 << 9) | (13 << 5) | 1));  // month 13
    EXPECT_EQ(checkEntryDates(TByteView(e)), 5);
    putWord(e, 0x16, static_cast<uint16_t>(30));  // seconds / 2 = 30
    EXPECT_EQ(checkEntryDates(TByteView(e)), 1);
    e = shortEntry("A       TXT");
    putWord(e, 0x0E, static_cast<uint16_t>(24 << 11));  // creation hour 24
    EXPECT_EQ(checkEntryDates(TByteView(e)), 9);
    e = shortEntry("A       TXT");
    putWord(e, 0x12, static_cast<uint16_t>(1 << 5));  // access day 0
    EXPECT_EQ(checkEntryDates(TByteView(e)), 12);
}

TEST(FatDirEntry, TextsOfNamesAndLabels) {
    EXPECT_EQ(shortNameToText(View(shortEntry("\xE5" "EADME  TXT")), true), "_EADME.TXT");
    EXPECT_EQ(shortNameToText(View(shortEntry("MY DISK    ", 0x08)), false), "MYDISK");
    EXPECT_EQ(shortNameToText(View(shortEntry("NOEXT      ")), true), "NOEXT");
    EXPECT_EQ(shortNameToText(View(shortEntry("A\x01" "      B  ")), true), "A_.B");

    const Bytes lfn = lfnEntry(0x41, u"Holiday photo", 0x12);
    EXPECT_EQ(lfnEntryToText(TByteView(lfn)), u"Holiday photo");
    EXPECT_TRUE(isValidLfnEntry(TByteView(lfn)));
    EXPECT_FALSE(isValidLfnEntry(View(lfnEntry(0x41, u"what?", 0x12))));
    EXPECT_EQ(lfnEntryToText(View(lfnEntry(0x41, u"ab", 0))), u"ab");
}

TEST(FatDirEntry, ChecksumOfTheShortName) {
    // The checksum that mtools stored with the long name of "MIXED   TXT".
    EXPECT_EQ(lfnChecksum(View(shortEntry("MIXED   TXT"))), 0x46);
    EXPECT_EQ(lfnChecksum(View(shortEntry("           "))), 0xF7);
}

TEST(FatDirEntry, DotEntriesAndDirectoryBuffers) {
    const Bytes dir = cat({shortEntry(".          ", 0x10, 7, 0), shortEntry("..         ", 0x10, 0, 0),
                           shortEntry("FILE    TXT", 0x20, 8, 10)});
    uint32_t current, parent;
    ASSERT_TRUE(getDotEntries(TByteView(dir), current, parent));
    EXPECT_EQ(current, 7u);
    EXPECT_EQ(parent, 0u);
    EXPECT_EQ(checkDirBuffer(TByteView(dir), 100), 0);
    EXPECT_EQ(checkDirBuffer(TByteView(dir), 8), (2 << 8) | 5);  // cluster 8 is not below 8

    EXPECT_EQ(checkDirBuffer(View(Bytes(512, 0)), 100), 7);
    const Bytes badLfn = cat({shortEntry("FILE    TXT"), lfnEntry(0x41, u"x", 0, 3)});
    EXPECT_EQ(checkDirBuffer(TByteView(badLfn), 100), (1 << 8) | 1);
    Bytes attr = shortEntry("FILE    TXT", 0x60);
    EXPECT_EQ(checkDirBuffer(TByteView(attr), 100), 6);
    EXPECT_FALSE(isDotDirBuffer(View(shortEntry(".          ", 0x10))));
}

// The first test reads only the first entry: over buffers drawn from valid entries with single bytes of the
// checked fields spoilt, it refuses only buffers that checkDirBuffer refuses, and most of the spoilt ones.
TEST(FatDirEntry, FirstEntryTestRefusesOnlyWhatTheBufferCheckRefuses) {
    const Bytes good[] = {shortEntry("FILE    TXT", 0x20, 8, 10), shortEntry("\xE5ILE    TXT"), shortEntry("DIR        ", 0x10, 90),
                          lfnEntry(0x41, u"Holiday", 0x12), shortEntry(".          ", 0x10, 7, 0),
                          shortEntry("..         ", 0x10, 0, 0)};
    // The bytes that carry what the checks read: name bytes, attributes, dates and times, cluster words.
    const size_t spots[] = {0, 1, 7, 8, 0x0B, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                            0x19, 0x1A, 0x1B};
    uint32_t seed = 777;
    auto draw = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    int passed = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes buffer;
        for (int k = 0; k < 3; ++k) {
            const Bytes& e = good[draw() % std::size(good)];
            buffer.insert(buffer.end(), e.begin(), e.end());
        }
        for (int n = draw() % 3; n > 0; --n) buffer[spots[draw() % std::size(spots)]] = static_cast<uint8_t>(draw());
        const uint32_t maxCluster = draw() % 4 == 0 ? 9 : 100;
        const int32_t code = checkDirBuffer(View(buffer), maxCluster);
        const bool first = mayHoldDirEntries(View(buffer), maxCluster);
        ASSERT_TRUE(first || code != 0) << "round " << round;
        passed += code == 0 ? 1 : 0;
        refused += first ? 0 : 1;
    }
    EXPECT_GT(passed, 1000);
    EXPECT_GT(refused, 3000);
    EXPECT_FALSE(mayHoldDirEntries(View(Bytes(512, 0)), 100));
    EXPECT_FALSE(mayHoldDirEntries(View(Bytes(16, 'A')), 100));
}

TEST(ClusterSizes, DefaultsCandidatesAndValidity) {
    EXPECT_EQ(defaultClusterSize(200LL << 20), 4096);
    EXPECT_EQ(defaultClusterSize(256LL << 20), 32768);
    EXPECT_EQ(defaultClusterSize(32LL << 30), 131072);
    EXPECT_TRUE(isValidClusterSize(65536));
    EXPECT_FALSE(isValidClusterSize(3000));

    std::vector<int32_t> sizes;
    addCandidateClusterSizes(&sizes, 4096);
    EXPECT_EQ(sizes, (std::vector<int32_t>{4096, 512, 1024, 2048}));
    sizes.clear();
    addCandidateClusterSizes(&sizes, 1LL << 42);  // 4 TiB: at least 1024 bytes keep the count below 2^32
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), 131072);
    EXPECT_EQ(sizes[1], 1024);
    EXPECT_EQ(sizes.back(), 33554432);
    addCandidateClusterSizes(nullptr, 4096);
}

// A FAT32 boot sector and its backup name the same volume where only the count of reserved sectors, the backup
// field or fields outside the volume's identity and geometry (label, media) differ; a sector that differs in one of
// serial number, sector size, total sectors, cluster size, FAT size, FAT count or root cluster names another.
TEST(FatBootSector, ABackupNamesTheSameVolumeWhereOnlyItsReservedCountOrBackupFieldDiffers) {
    Bytes first(512, 0);
    putWord(first, 0x0B, 512);
    first[0x0D] = 1;
    putWord(first, 0x0E, 32);
    first[0x10] = 2;
    first[0x15] = 0xF8;
    const auto putLong = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    putLong(first, 0x20, 90000);
    putLong(first, 0x24, 693);
    putLong(first, 0x2C, 2);
    putWord(first, 0x32, 6);
    putLong(first, 0x43, 0x1234ABCD);
    first[0x1FE] = 0x55;
    first[0x1FF] = 0xAA;
    TFatBootSector bs;
    ASSERT_TRUE(TFatBootSector::decode(View(first), bs));
    EXPECT_EQ(bs.volumeId32, 0x1234ABCDu);
    EXPECT_TRUE(bs.namesSameVolumeAs(bs));

    const struct {
        const char* field;
        size_t at;
        uint32_t value;
        int width;
        bool same;
    } rows[] = {
        {"reserved count", 0x0E, 39, 2, true},
        {"backup field", 0x32, 0, 2, true},
        {"label", 0x47, 0x41414141, 4, true},
        {"media", 0x15, 0xF0, 1, true},
        {"serial number", 0x43, 0x0DD5E121, 4, false},
        {"sector size", 0x0B, 1024, 2, false},
        {"total sectors", 0x20, 100000, 4, false},
        {"cluster size", 0x0D, 2, 1, false},
        {"FAT size", 0x24, 776, 4, false},
        {"FAT count", 0x10, 1, 1, false},
        {"root cluster", 0x2C, 3, 4, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        Bytes other = first;
        if (row.width == 1) other[row.at] = static_cast<uint8_t>(row.value);
        if (row.width == 2) putWord(other, row.at, static_cast<uint16_t>(row.value));
        if (row.width == 4) putLong(other, row.at, row.value);
        TFatBootSector backup;
        ASSERT_TRUE(TFatBootSector::decode(View(other), backup));
        EXPECT_EQ(bs.namesSameVolumeAs(backup), row.same);
        EXPECT_EQ(backup.namesSameVolumeAs(bs), row.same);
    }
}
