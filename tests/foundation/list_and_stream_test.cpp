/*
 * Tests two small containers. TExtList is a list of pointers with a free integer field named
 * extra, and TBufMemoryStream is a stream over a caller's buffer whose reads are clamped to the
 * bytes left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "foundation/buf_memory_stream.h"
#include "foundation/ext_list.h"

namespace {

TEST(ExtList, HoldsPointersAndAnExtraValue) {
    int a = 1, b = 2, c = 3;
    TExtList<int> list;
    EXPECT_EQ(list.extra, 0);
    list.extra = -5;
    // add answers the new index, and removeAt shifts later items down, so c moves from index 2 to
    // 1.
    EXPECT_EQ(list.add(&a), 0);
    EXPECT_EQ(list.add(&b), 1);
    EXPECT_EQ(list.add(&c), 2);
    list.removeAt(1);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.items(1), &c);
    list.setItems(0, &b);
    EXPECT_EQ(list.items(0), &b);
    try {
        list.items(2);
        FAIL() << "no exception";
    } catch (const EBadIndex& e) {
        EXPECT_EQ(e.message(), "List index out of bounds (2)");
    }
    EXPECT_THROW(list.removeAt(-1), EBadIndex);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.extra, -5);
}

TEST(BufMemoryStream, ReadsStayInsideTheBuffer) {
    uint8_t buffer[10];
    for (int i = 0; i < 10; ++i) buffer[i] = static_cast<uint8_t>(i);
    TBufMemoryStream s(buffer, 10);
    EXPECT_EQ(s.size(), 10);
    uint8_t out[16] = {};
    EXPECT_EQ(s.read(out, 4), 4);
    EXPECT_EQ(out[3], 3);
    EXPECT_EQ(s.position(), 4);
    EXPECT_EQ(s.read(out, 16), 6);  // only what is left
    EXPECT_EQ(out[5], 9);
    EXPECT_EQ(s.read(out, 1), 0);

    EXPECT_EQ(s.seek(-3, TBufMemoryStream::soEnd), 7);
    EXPECT_EQ(s.seek(1, TBufMemoryStream::soCurrent), 8);
    uint8_t two[2];
    s.readBuffer(two, 2);
    EXPECT_EQ(two[1], 9);
    // readBuffer throws EReadError when fewer bytes remain than asked, unlike read, which answers
    // the short count.
    EXPECT_THROW(s.readBuffer(two, 1), EReadError);

    // Positions beyond either end and negative counts read nothing rather than failing.
    s.setPosition(100);
    EXPECT_EQ(s.read(out, 1), 0);
    s.setPosition(-4);
    EXPECT_EQ(s.read(out, 1), 0);
    s.setPosition(0);
    EXPECT_EQ(s.read(out, -1), 0);
    EXPECT_EQ(s.memory(), buffer);

    // A null buffer gives an empty stream whatever size is passed.
    TBufMemoryStream empty(nullptr, 50);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.read(out, 1), 0);
}

}  // namespace
