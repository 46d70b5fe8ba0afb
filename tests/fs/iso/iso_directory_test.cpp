// Directory records read by hand-made directories on a memory disk of 2048-byte blocks: the start test of a
// directory, and the listing of a directory (names, self and parent entries, padding, the directory's size,
// bad records, the next directory, the disk's end).

#include <gtest/gtest.h>

#include "fs/iso/iso_analyser.h"
#include "fs/iso/iso_volume_item.h"
#include "tests/fs/iso/iso_test_support.h"

namespace {

// Directory bytes built record by record; a record that does not fit in the current block starts the next.
struct DirBuilder {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    void add(const std::vector<uint8_t>& record) {
        if (pos % IsoBlock + record.size() > IsoBlock) pos = (pos / IsoBlock + 1) * IsoBlock;
        if (bytes.size() < pos + record.size()) bytes.resize(pos + record.size());
        std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += record.size();
    }
    void nextBlock() { pos = (pos / IsoBlock + 1) * IsoBlock; }
    void dotEntries(uint32_t self, uint32_t parent, uint32_t size) {
        add(DirRecord(self, size, true, std::string(1, '\0')));
        add(DirRecord(parent, 2048, true, std::string(1, '\1')));
    }
};

// A disk of blocks 2048-byte blocks with the directory at block at.
std::unique_ptr<TMemoryDisk> DiskWith(const std::vector<uint8_t>& dir, int64_t at, int64_t blocks) {
    std::vector<uint8_t> bytes(static_cast<size_t>(blocks * IsoBlock), 0);
    std::copy(dir.begin(), dir.end(), bytes.begin() + at * IsoBlock);
    auto disk = std::make_unique<TMemoryDisk>(std::move(bytes), IsoBlock);
    disk->open(false);
    return disk;
}

std::vector<std::string> Names(const std::vector<std::unique_ptr<TISOVolumeItem>>& list) {
    std::vector<std::string> names;
    for (const auto& item : list) names.push_back(item->name);
    return names;
}

std::vector<std::string> List(TDisk* disk, int64_t maxBytes, int64_t block, TISONames mode = TISONames::ByFirstByte) {
    std::vector<std::unique_ptr<TISOVolumeItem>> list;
    EXPECT_TRUE(TISOAnalyser::parseDir(disk, list, maxBytes, block * IsoBlock, mode));
    return Names(list);
}

}  // namespace

TEST(IsoDirectory, DirectoryStartTest) {
    const std::string self(1, '\0'), parent(1, '\1');
    struct Case {
        const char* name;
        std::vector<uint8_t> first, second;
        bool expected;
    };
    std::vector<uint8_t> badCopy = DirRecord(20, 2048, true, self);
    badCopy[6] ^= 1;  // the big-endian copy of the extent
    std::vector<uint8_t> badLength = DirRecord(21, 2048, true, parent);
    badLength[14] ^= 1;
    const Case cases[] = {
        {"one-byte names", DirRecord(20, 2048, true, self), DirRecord(18, 2048, true, parent), true},
        {"two-byte names", DirRecord(20, 2048, true, std::string("\0\0", 2)),
         DirRecord(18, 2048, true, std::string("\0\1", 2)), true},
        {"self not a folder", DirRecord(20, 2048, false, self), DirRecord(18, 2048, true, parent), false},
        {"parent not a folder", DirRecord(20, 2048, true, self), DirRecord(18, 2048, false, parent), false},
        {"self named 1", DirRecord(20, 2048, true, parent), DirRecord(18, 2048, true, parent), false},
        {"parent named 0", DirRecord(20, 2048, true, self), DirRecord(18, 2048, true, self), false},
        {"self extent copies differ", badCopy, DirRecord(18, 2048, true, parent), false},
        {"parent length copies differ", DirRecord(20, 2048, true, self), badLength, false},
        {"a file record first", DirRecord(20, 10, false, "A.TXT;1"), DirRecord(18, 2048, true, parent), false},
        {"zero bytes", std::vector<uint8_t>(34, 0), std::vector<uint8_t>(34, 0), false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block(IsoBlock, 0);
        std::copy(c.first.begin(), c.first.end(), block.begin());
        std::copy(c.second.begin(), c.second.end(), block.begin() + static_cast<std::ptrdiff_t>(c.first.size()));
        int64_t s = -1, p = -1;
        EXPECT_EQ(TISOAnalyser::isDirectoryStart(block.data(), IsoBlock, s, p), c.expected) << c.name;
        if (c.expected) {
            EXPECT_EQ(s, 20) << c.name;
            EXPECT_EQ(p, 18) << c.name;
        }
    }
    // The self record's extent goes out even when the test fails; a buffer too short for the parent record
    // is judged by the self record alone.
    std::vector<uint8_t> block(IsoBlock, 0);
    const std::vector<uint8_t> s0 = DirRecord(77, 2048, false, self);
    std::copy(s0.begin(), s0.end(), block.begin());
    int64_t s = -1, p = -1;
    EXPECT_FALSE(TISOAnalyser::isDirectoryStart(block.data(), IsoBlock, s, p));
    EXPECT_EQ(s, 77);
    const std::vector<uint8_t> s1 = DirRecord(78, 2048, true, self);
    EXPECT_TRUE(TISOAnalyser::isDirectoryStart(s1.data(), static_cast<int32_t>(s1.size()) + 1, s, p));
}

TEST(IsoDirectory, ListsRecordsWithoutSelfParentAndVersion) {
    DirBuilder d;
    d.dotEntries(20, 18, 2048);
    d.add(DirRecord(30, 1234, false, "README.TXT;1"));
    d.add(DirRecord(31, 2048, true, "PHOTOS"));
    d.add(DirRecord(32, 0, false, "NOVERSION"));
    auto disk = DiskWith(d.bytes, 20, 40);
    std::vector<std::unique_ptr<TISOVolumeItem>> list;
    ASSERT_TRUE(TISOAnalyser::parseDir(disk.get(), list, 2048, 20 * IsoBlock));
    ASSERT_EQ(Names(list), (std::vector<std::string>{"README.TXT", "PHOTOS", "NOVERSION"}));
    EXPECT_FALSE(list[0]->isContainer());
    EXPECT_EQ(list[0]->size, 1234);
    EXPECT_EQ(list[0]->extent, 30);
    EXPECT_EQ(list[0]->getModificationTime(), 1600000000u);
    EXPECT_TRUE(list[1]->isContainer());
    EXPECT_EQ(list[1]->volume, nullptr);
}

// A directory of three blocks, each ending in padding, followed by a block of records that are not its own.
TEST(IsoDirectory, ListsEveryBlockUpToTheDirectorysSize) {
    DirBuilder d;
    d.dotEntries(20, 18, 3 * IsoBlock);
    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i < 5; ++i) d.add(DirRecord(100 + block * 5 + i, 10, false, "F" + std::to_string(block * 5 + i)));
        d.nextBlock();
    }
    d.add(DirRecord(200, 10, false, "NOT_MINE"));
    auto disk = DiskWith(d.bytes, 20, 40);
    const std::vector<std::string> names = List(disk.get(), 3 * IsoBlock, 20);
    ASSERT_EQ(names.size(), 15u);
    EXPECT_EQ(names.front(), "F0");
    EXPECT_EQ(names.back(), "F14");
    // Without a size the listing ends at the first block's padding.
    EXPECT_EQ(List(disk.get(), 0, 20).size(), 5u);
}

TEST(IsoDirectory, EndsQuietlyAtABadRecordAndAtTheNextDirectory) {
    DirBuilder d;
    d.dotEntries(20, 18, 3 * IsoBlock);
    d.add(DirRecord(30, 10, false, "GOOD"));
    std::vector<uint8_t> bad = DirRecord(31, 10, false, "BAD");
    bad[12] ^= 1;  // the data length's copies differ
    d.add(bad);
    d.add(DirRecord(32, 10, false, "AFTER"));
    auto disk = DiskWith(d.bytes, 20, 40);
    EXPECT_EQ(List(disk.get(), 3 * IsoBlock, 20), std::vector<std::string>{"GOOD"});

    // A record whose name does not fit in it.
    DirBuilder n;
    n.dotEntries(20, 18, IsoBlock);
    n.add(DirRecord(30, 10, false, "FIRST"));
    std::vector<uint8_t> longName = DirRecord(31, 10, false, "NAME");
    longName[32] = 20;
    n.add(longName);
    auto disk2 = DiskWith(n.bytes, 20, 40);
    EXPECT_EQ(List(disk2.get(), IsoBlock, 20), std::vector<std::string>{"FIRST"});

    // The directory claims two blocks, but the second begins another directory.
    DirBuilder two;
    two.dotEntries(20, 18, 2 * IsoBlock);
    two.add(DirRecord(30, 10, false, "MINE"));
    two.nextBlock();
    two.dotEntries(21, 20, IsoBlock);
    two.add(DirRecord(31, 10, false, "NEXT_DIRS"));
    auto disk3 = DiskWith(two.bytes, 20, 40);
    EXPECT_EQ(List(disk3.get(), 2 * IsoBlock, 20), std::vector<std::string>{"MINE"});
}

// A directory in the disk's last block: the window of two blocks reaches past the disk, but the block that is
// there is listed.
TEST(IsoDirectory, ADirectoryInTheLastBlockIsListed) {
    DirBuilder d;
    d.dotEntries(39, 18, IsoBlock);
    d.add(DirRecord(30, 10, false, "LAST.TXT;1"));
    auto disk = DiskWith(d.bytes, 39, 40);
    EXPECT_EQ(List(disk.get(), IsoBlock, 39), std::vector<std::string>{"LAST.TXT"});
    std::vector<std::unique_ptr<TISOVolumeItem>> list;
    EXPECT_FALSE(TISOAnalyser::parseDir(disk.get(), list, IsoBlock, 40 * IsoBlock)) << "no block there at all";
}

// Joliet names are UTF-16 big-endian. A name whose first character is U+0100 or above has a first byte that
// is not 0: in a Joliet tree it is read as UTF-16 all the same; in a directory found without its tree the
// first byte decides.
TEST(IsoDirectory, JolietNamesBeyondLatin) {
    DirBuilder d;
    d.dotEntries(20, 18, IsoBlock);
    d.add(DirRecord(30, 10, false, Utf16Be(u"Жук.txt;1")));
    d.add(DirRecord(31, 10, false, Utf16Be(u"café.txt;1")));
    d.add(DirRecord(32, 10, true, Utf16Be(u"写真")));
    auto disk = DiskWith(d.bytes, 20, 40);
    EXPECT_EQ(List(disk.get(), IsoBlock, 20, TISONames::Utf16),
              (std::vector<std::string>{"Жук.txt", "café.txt", "写真"}));
    const std::vector<std::string> guessed = List(disk.get(), IsoBlock, 20, TISONames::ByFirstByte);
    ASSERT_EQ(guessed.size(), 3u);
    EXPECT_EQ(guessed[0].substr(0, 4), Utf16Be(u"Жу")) << "taken as its bytes";
    EXPECT_EQ(guessed[1], "café.txt");
}
