#include "disk/bad_block_man.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Areas = std::vector<std::pair<int64_t, int64_t>>;

Areas entriesOf(const TBadBlockMan& table) {
    Areas out;
    for (const TBadBlockEntry& e : table.entries()) out.emplace_back(e.fromBlock, e.toBlock);
    return out;
}

TEST(BadBlockMan, AddBadRangeMergesWithTheNewestEntryItTouches) {
    struct Case {
        const char* what;
        Areas added;
        Areas expected;
    };
    const Case cases[] = {
        {"behind an entry extends it", {{5, 9}, {10, 12}}, {{5, 12}}},
        {"in front of an entry extends its start", {{5, 12}, {3, 4}}, {{3, 12}}},
        {"inside an entry changes nothing", {{5, 12}, {6, 7}}, {{5, 12}}},
        {"covering an entry on both sides is appended", {{3, 12}, {1, 20}}, {{3, 12}, {1, 20}}},
        {"a gap keeps entries apart", {{5, 9}, {11, 12}}, {{5, 9}, {11, 12}}},
        {"bridging two entries extends only the newest", {{1, 3}, {10, 12}, {4, 9}}, {{1, 3}, {4, 12}}},
        {"reversed area records nothing", {{9, 5}}, {}},
        {"negative block records nothing", {{-3, 2}}, {}},
    };
    for (const Case& c : cases) {
        TBadBlockMan table(nullptr);
        for (auto [from, to] : c.added) table.addBadRange(from, to);
        EXPECT_EQ(entriesOf(table), c.expected) << c.what;
    }
}

TEST(BadBlockMan, CheckRangeCutsAtTheFirstBadAreaOrReportsTheAreaHoldingFirst) {
    TBadBlockMan table(nullptr);
    table.addBadRange(10, 19);
    table.addBadRange(30, 39);
    struct Case {
        int64_t first, last, limit;
        bool clear;
        int64_t lastAfter;
    };
    const Case cases[] = {
        {0, 50, 50, true, 9},    // first bad area inside the range
        {15, 50, 50, false, 19}, // first lies in 10..19
        {15, 50, 17, false, 17}, // ... reported up to the request's limit
        {20, 50, 50, true, 29},
        {40, 50, 50, true, 50},  // behind every area
        {0, 5, 5, true, 5},      // before every area
        {5, 12, 12, true, 9},    // last lies in an area
        {39, 39, 39, false, 39},
    };
    for (const Case& c : cases) {
        int64_t first = c.first, last = c.last;
        EXPECT_EQ(table.checkRange(first, last, c.limit), c.clear) << c.first << ".." << c.last;
        EXPECT_EQ(last, c.lastAfter) << c.first << ".." << c.last;
        EXPECT_EQ(first, c.first);
    }
}

TEST(BadBlockMan, CheckRangeFindsAreasRecordedOutOfBlockOrder) {
    // A reader jumping back records a lower area after a higher one; the known bad blocks must still be
    // reported, not read again from the device.
    TBadBlockMan table(nullptr);
    table.addBadRange(30, 39);
    table.addBadRange(10, 19);
    int64_t first = 12, last = 25;
    EXPECT_FALSE(table.checkRange(first, last, 25));
    EXPECT_EQ(last, 19);
    first = 0;
    last = 25;
    EXPECT_TRUE(table.checkRange(first, last, 25));
    EXPECT_EQ(last, 9);
    first = 20;
    last = 35;
    EXPECT_TRUE(table.checkRange(first, last, 35));
    EXPECT_EQ(last, 29);
}

TEST(BadBlockMan, ListText) {
    TBadBlockMan table(nullptr);
    std::string text = "old";
    table.getListText(text);
    EXPECT_EQ(text, "");
    table.addBadRange(10, 19);
    table.addBadRange(30, 39);
    table.addBadRange(5000000000LL, 5000000001LL);
    table.getListText(text);
    EXPECT_EQ(text,
              "Quorthandemis Intl. - GLIMMERVAULT v5.0 - bad block list\r\n"
              "fromBlock;toBlock;\r\n"
              "10;19;\r\n"
              "30;39;\r\n"
              "5000000000;5000000001;\r\n");
    EXPECT_EQ(table.Count(), 3);
}

}  // namespace
