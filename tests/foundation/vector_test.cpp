/*
 * Tests the vector family: TVector with doubling growth, TManagedVector which owns its pointers
 * and frees what it drops, TIDVector which pairs items with 64-bit ids, and TRecordVector which
 * copies records in and out. The exception texts raised on misuse are checked word for word.
 * Sorting is compared against ReferenceSort for the exact place of equal items, and must use at
 * most n comparisons on ordered, equal-key and reversed input.
 */
#include "foundation/vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/id_vector.h"
#include "foundation/managed_vector.h"

namespace {

// Counts the destruction of its instances, so a test sees what a managed vector freed.
struct Tracked {
    // Appends its id to the shared list on destruction; that list must outlive every instance.
    Tracked(int id, std::vector<int>* freed) : id(id), freed(freed) {}
    ~Tracked() { freed->push_back(id); }
    int id;
    std::vector<int>* freed;
};

// Runs the action and returns "className: message" of a caught E; other exception types pass
// through.
template <typename E>
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return std::string(e.className()) + ": " + e.message();
    }
    return "no exception";
}

TEST(Vectors, MisuseRaisesTheFixedTexts) {
    TVector<int> v(4);
    v.push(10);
    TManagedVector<Tracked> m(4);
    TIDVector<int> ids(4);
    ids.push(1, 100);
    TRecordVector<int> records(4);
    records.push(1);
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* expected;
    };
    // Index checks use the count, not the capacity: v holds one item in four slots, so index 1
    // fails. removeAt reports the set text.
    const Case cases[] = {
        {"get", [&] { v.get(1); }, "EBadIndex: Bad index passed to vector get!"},
        {"set", [&] { v.set(1, 0); }, "EBadIndex: Bad index passed to vector set!"},
        {"removeAt", [&] { v.removeAt(1); }, "EBadIndex: Bad index passed to vector set!"},
        {"managed get", [&] { m.get(0); }, "EBadIndex: Bad index passed to vector get!"},
        {"managed set", [&] { m.set(0, nullptr); }, "EBadIndex: Bad index passed to vector set!"},
        {"freeandshift", [&] { m.freeandshift(0); }, "EBadIndex: Bad index passed to vector freeandshift!"},
        {"id get", [&] { ids.get(1); }, "EBadIndex: Bad index passed to vector get!"},
        {"getID", [&] { ids.getID(1); }, "EBadIndex: Bad index passed to vector get!"},
        {"record get", [&] { int r; records.get(1, r); }, "EBadIndex: Bad index passed to vector get!"},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageOf<EBadIndex>(c.action), c.expected) << c.what;

    // A default-constructed vector starts empty, so pop raises EInvalidOperation.
    TVector<int> empty;
    EXPECT_EQ(MessageOf<EInvalidOperation>([&] { empty.pop(); }), "EInvalidOperation: vector is empty!");
    EXPECT_EQ(MessageOf<EInvalidOperation>([&] { m.removeLast(); }), "EInvalidOperation: vector is empty!");
    // The vectors are unchanged by a failed call.
    EXPECT_EQ(v.count(), 1u);
    EXPECT_EQ(v.get(0), 10);
    EXPECT_EQ(empty.count(), 0u);
}

TEST(Vector, GrowsByDoublingFromItsInitialCapacity) {
    TVector<uint64_t> v(16);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(v.push(i), i);
    EXPECT_EQ(v.capacity(), 16u);
    EXPECT_EQ(v.push(16), 16u);
    // The 17th push doubles 16 to 32; 65 items take 32 to 64 and then to 128.
    EXPECT_EQ(v.capacity(), 32u);
    for (uint32_t i = 17; i < 65; ++i) v.push(i);
    EXPECT_EQ(v.capacity(), 128u);
    // A vector without slots still takes elements.
    TVector<int> none(0);
    EXPECT_EQ(none.push(7), 0u);
    // Capacity 0 grows to 1 on the first push.
    EXPECT_EQ(none.capacity(), 1u);
    EXPECT_EQ(none.get(0), 7);
}

TEST(Vector, GetHonoursTheCountNotTheCapacity) {
    TVector<int> v(16);
    v.push(1);
    v.push(2);
    EXPECT_EQ(v.get(1), 2);
    EXPECT_THROW(v.get(2), EBadIndex);
    v.clear();
    EXPECT_TRUE(v.isEmpty());
    EXPECT_THROW(v.get(0), EBadIndex);
}

TEST(Vector, PopRemoveAtIndexOfAndResize) {
    TVector<std::string> v;
    v.push("x");
    EXPECT_EQ(v.pop(), "x");
    EXPECT_TRUE(v.isEmpty());

    for (const char* s : {"a", "b", "c", "b"}) v.push(s);
    uint32_t index = 99;
    EXPECT_TRUE(v.indexOf("b", index));
    EXPECT_EQ(index, 1u);
    index = 99;
    EXPECT_FALSE(v.indexOf("z", index));
    // indexOf sets index to 0 when the value is absent.
    EXPECT_EQ(index, 0u);
    v.removeAt(0);
    // removeAt shifts the later items down by one.
    EXPECT_EQ((std::vector<std::string>(v.begin(), v.end())), (std::vector<std::string>{"b", "c", "b"}));
    v.removeAt(2);
    EXPECT_EQ(v.count(), 2u);

    // resize sets the capacity and keeps the items.
    v.resize(40);
    EXPECT_EQ(v.capacity(), 40u);
    EXPECT_EQ(v.count(), 2u);
    EXPECT_EQ(v.get(1), "c");

    // 64-bit values are compared whole.
    TVector<uint64_t> wide;
    wide.push(0x100000000ull);
    // The value 0 does not match 0x100000000, whose low 32 bits are zero.
    EXPECT_FALSE(wide.indexOf(0, index));
    EXPECT_TRUE(wide.indexOf(0x100000000ull, index));
}

TEST(ManagedVector, FreesWhatItDrops) {
    std::vector<int> freed;
    {
        // Capacity 2 with five pushes, so the vector grows while owning the objects.
        TManagedVector<Tracked> m(2);
        for (int i = 0; i < 5; ++i) m.push(new Tracked(i, &freed));
        // Resetting the flag lets the test see that set marks the vector modified.
        m.modified = false;

        m.set(1, new Tracked(10, &freed));  // frees 1
        EXPECT_EQ(freed, (std::vector<int>{1}));
        EXPECT_TRUE(m.modified);

        m.freeandshift(4);  // the last one: frees it, moves nothing
        m.freeandshift(0);  // frees 0, leaves [10, 2, 3]
        EXPECT_EQ(freed, (std::vector<int>{1, 4, 0}));
        ASSERT_EQ(m.count(), 3u);
        EXPECT_EQ(m.get(0)->id, 10);
        EXPECT_EQ(m.get(2)->id, 3);

        m.removeLast();  // frees 3
        EXPECT_EQ(freed.back(), 3);

        // Lengthening after freeandshift must not bring back an element that was moved down.
        m.setCount(4);
        EXPECT_EQ(m.capacity(), 4u);
        EXPECT_EQ(m.get(2), nullptr);
        EXPECT_EQ(m.get(3), nullptr);
        // set also takes a unique_ptr and takes ownership of the object.
        m.set(3, std::make_unique<Tracked>(20, &freed));

        m.clear();  // frees 10, 2, 20
        EXPECT_EQ(freed, (std::vector<int>{1, 4, 0, 3, 10, 2, 20}));
        EXPECT_EQ(m.count(), 0u);
        m.push(new Tracked(30, &freed));
    }
    EXPECT_EQ(freed.back(), 30);  // destruction frees the rest
    EXPECT_EQ(freed.size(), 8u);
}

TEST(ManagedVector, PackRemovesNullEntriesWithoutFreeing) {
    std::vector<int> freed;
    TManagedVector<Tracked> m;
    for (int id : {1, 0, 0, 2, 0, 3}) m.push(id != 0 ? new Tracked(id, &freed) : nullptr);
    m.modified = false;
    // pack drops null slots without freeing anything and without setting modified.
    m.pack();
    EXPECT_FALSE(m.modified);
    ASSERT_EQ(m.count(), 3u);
    EXPECT_EQ(m.get(0)->id, 1);
    EXPECT_EQ(m.get(1)->id, 2);
    EXPECT_EQ(m.get(2)->id, 3);
    EXPECT_TRUE(freed.empty());

    // Wiping a child: its slot is set to null (which frees it) and the list packed.
    m.set(1, nullptr);
    m.pack();
    EXPECT_EQ(freed, (std::vector<int>{2}));
    ASSERT_EQ(m.count(), 2u);
    EXPECT_EQ(m.get(1)->id, 3);
    uint32_t index = 0;
    // indexOf matches by pointer.
    EXPECT_TRUE(m.indexOf(m.get(1), index));
    EXPECT_EQ(index, 1u);
}

TEST(ManagedVector, SetOfTheHeldObjectKeepsIt) {
    std::vector<int> freed;
    TManagedVector<Tracked> m;
    m.push(new Tracked(1, &freed));
    // Setting a slot to the object it already holds does not free it.
    m.set(0, m.get(0));
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(m.get(0)->id, 1);
}

TEST(ManagedVector, TakeHandsTheElementOverWithoutFreeing) {
    std::vector<int> freed;
    TManagedVector<Tracked> m;
    for (int id : {1, 2, 3}) m.push(new Tracked(id, &freed));
    m.modified = false;
    // take removes the element, shifts the rest down and marks the vector modified; the unique_ptr
    // becomes the owner.
    std::unique_ptr<Tracked> taken(m.take(1));
    EXPECT_TRUE(m.modified);
    EXPECT_EQ(taken->id, 2);
    EXPECT_TRUE(freed.empty());
    ASSERT_EQ(m.count(), 2u);
    EXPECT_EQ(m.get(1)->id, 3);
    EXPECT_EQ(MessageOf<EBadIndex>([&] { m.take(2); }), "EBadIndex: Bad index passed to vector take!");
    m.clear();
    EXPECT_EQ(freed, (std::vector<int>{1, 3}));  // the taken element is not the vector's any more
}

TEST(IDVector, KeepsItemsAndIdsTogether) {
    // Capacity 2 grows to 4 at the third push; ids above 32 bits are stored whole.
    TIDVector<const char*> v(2);
    const char* names[] = {"a", "b", "c"};
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(v.push(names[i], 0x100000000ull + i), i);
    EXPECT_EQ(v.capacity(), 4u);
    EXPECT_STREQ(v.get(2), "c");
    EXPECT_EQ(v.getID(2), 0x100000002ull);
    EXPECT_EQ(v.findID(0x100000001ull), 1);
    EXPECT_EQ(v.findID(1), -1);
    v.clear();
    // findID returns -1 for an id not held, and clear drops all ids.
    EXPECT_EQ(v.findID(0x100000001ull), -1);
}

TEST(RecordVector, CopiesRecordsInAndOut) {
    struct Extent {
        uint32_t start;
        uint32_t length;
    };
    TRecordVector<Extent> v(1);
    Extent e{5, 7};
    // The record is copied on push, so changing e afterwards does not touch the stored copy.
    v.push(e);
    e.start = 99;
    v.push(e);
    Extent out{};
    v.get(0, out);
    EXPECT_EQ(out.start, 5u);
    EXPECT_EQ(out.length, 7u);
    v.get(1, out);
    EXPECT_EQ(out.start, 99u);
    EXPECT_EQ(v.capacity(), 2u);
}

// ---- Sorting ----------------------------------------------------------------------------------------------

struct Item {
    int key;
    // id is the position in the input, so the checks can see where equal keys end up.
    int id;  // tells equal keys apart
};

// The quicksort exactly as the system's order of equal items is defined: first element as pivot, then the two
// parts lo..p and p+1..hi by plain recursion.
void ReferenceSort(std::vector<Item>& a, const std::function<bool(const Item&, const Item&)>& cmp) {
    // A std::function lets the lambda call itself.
    std::function<void(int, int)> sortRange = [&](int lo, int hi) {
        if (lo >= hi) return;
        Item pivot = a[lo];
        int j = lo + 1, i = hi;
        while (j <= i) {
            while (j <= hi && !cmp(a[j], pivot)) ++j;
            while (i > lo && cmp(a[i], pivot)) --i;
            if (j < i) std::swap(a[j], a[i]);
        }
        std::swap(a[lo], a[i]);
        sortRange(lo, i);
        sortRange(i + 1, hi);
    };
    if (!a.empty()) sortRange(0, static_cast<int>(a.size()) - 1);
}

// Copies a vector's items in order for comparison.
std::vector<int> Keys(const TVector<int>& v) { return std::vector<int>(v.begin(), v.end()); }

TEST(VectorSort, SmallCases) {
    // The comparator convention: true means a sorts at or after b, so ascending uses >=.
    auto ascending = [](int a, int b) { return a >= b; };
    auto descending = [](int a, int b) { return a <= b; };
    struct Case {
        std::vector<int> input;
        bool up;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{3, 1, 2}, true, {1, 2, 3}}, {{3, 1, 2}, false, {3, 2, 1}}, {{}, true, {}},
        {{5}, true, {5}},             {{4, 4, 4}, true, {4, 4, 4}},  {{2, 1}, true, {1, 2}},
        {{1, 2}, false, {2, 1}},      {{2, 2, 1, 1}, true, {1, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        TVector<int> v;
        for (int x : c.input) v.push(x);
        if (c.up)
            v.sort(ascending);
        else
            v.sort(descending);
        EXPECT_EQ(Keys(v), c.expected);
    }
}

// Equal keys must end exactly where the defined quicksort puts them, whatever the shape of the input (the
// shortcuts for ordered and reversed ranges included).
TEST(VectorSort, PutsEqualItemsWhereTheDefinedQuicksortDoes) {
    std::mt19937 rng(1234);
    auto cmp = [](const Item& a, const Item& b) { return a.key >= b.key; };
    auto cmpDown = [](const Item& a, const Item& b) { return a.key <= b.key; };
    for (int round = 0; round < 3000; ++round) {
        // Up to 119 items with keys from a range of 1 to 12, which gives many equal keys.
        int n = static_cast<int>(rng() % 120);
        int range = 1 + static_cast<int>(rng() % 12);
        std::vector<Item> input;
        for (int i = 0; i < n; ++i) input.push_back({static_cast<int>(rng() % range), i});
        // Shapes by round % 6: 1 ascending, 2 descending, 3 ascending with the last key -1, 4
        // distinct keys reversed, 0 and 5 random.
        switch (round % 6) {
            case 1: std::sort(input.begin(), input.end(), [](auto& a, auto& b) { return a.key < b.key; }); break;
            case 2: std::sort(input.begin(), input.end(), [](auto& a, auto& b) { return a.key > b.key; }); break;
            case 3:  // in order but for the last element
                std::sort(input.begin(), input.end(), [](auto& a, auto& b) { return a.key < b.key; });
                if (n > 1) input.back().key = -1;
                break;
            case 4:  // distinct keys in reverse order
                for (int i = 0; i < n; ++i) input[i].key = n - i;
                break;
            default: break;
        }
        // The direction flips every six rounds, so each shape is sorted both up and down.
        bool up = (round / 6) % 2 == 0;
        std::vector<Item> expected = input;
        if (up)
            ReferenceSort(expected, cmp);
        else
            ReferenceSort(expected, cmpDown);

        // Initial capacity 1 makes the vector grow while it is filled.
        TVector<Item> v(1);
        for (const Item& it : input) v.push(it);
        if (up)
            v.sort(cmp);
        else
            v.sort(cmpDown);
        ASSERT_EQ(v.count(), expected.size());
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(v.get(i).key, expected[i].key) << "round " << round << " at " << i;
            ASSERT_EQ(v.get(i).id, expected[i].id) << "round " << round << " at " << i;
        }
    }
}

TEST(VectorSort, MillionItemsInOrderOrReversedTakeOnePass) {
    const uint32_t n = 1000000;
    uint64_t comparisons = 0;
    auto cmp = [&comparisons](const Item& a, const Item& b) {
        ++comparisons;
        return a.key >= b.key;
    };
    struct Case {
        const char* what;
        std::function<int(uint32_t)> key;
    };
    const Case cases[] = {
        {"ascending", [](uint32_t i) { return static_cast<int>(i); }},
        {"all equal", [](uint32_t) { return 7; }},
        {"runs of equal keys", [](uint32_t i) { return static_cast<int>(i / 10); }},
        {"descending", [n](uint32_t i) { return static_cast<int>(n - i); }},
    };
    for (const auto& c : cases) {
        TVector<Item> v;
        for (uint32_t i = 0; i < n; ++i) v.push({c.key(i), static_cast<int>(i)});
        comparisons = 0;
        v.sort(cmp);
        // At most one comparison per item is allowed for these inputs, so they must be handled in
        // a single pass.
        EXPECT_LE(comparisons, uint64_t{n}) << c.what;
        bool descending = std::string(c.what) == "descending";
        for (uint32_t i = 0; i < n; ++i) {
            // Already ordered input is left exactly as it was, equal keys included.
            uint32_t from = descending ? n - 1 - i : i;
            ASSERT_EQ(v.get(i).id, static_cast<int>(from)) << c.what << " at " << i;
        }
    }
}

TEST(VectorSort, ManagedVectorSortsItsObjects) {
    std::vector<int> freed;
    TManagedVector<Tracked> m;
    for (int id : {5, 3, 9, 1}) m.push(new Tracked(id, &freed));
    m.sort([](const Tracked* a, const Tracked* b) { return a->id >= b->id; });
    std::vector<int> ids;
    for (Tracked* t : m) ids.push_back(t->id);
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 5, 9}));
    // Sorting moves the pointers only; nothing is freed.
    EXPECT_TRUE(freed.empty());
}

// A comparator that answers false in both directions for some pair (the partition list's comparator does for
// elements that are no partitions) must not make the sort run away.
TEST(VectorSort, EndsWithAComparatorThatNeverAnswersTrue) {
    // Negative values stand for elements that compare with nothing.
    auto cmp = [](int a, int b) { return a >= 0 && b >= 0 && a >= b; };
    TVector<int> v;
    for (int x : {3, -1, 2, 5, -2, 4, 1, -3}) v.push(x);
    v.sort(cmp);
    std::vector<int> keys = Keys(v);
    // Whatever the order, the sort must keep the same multiset of values.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<int>{-3, -2, -1, 1, 2, 3, 4, 5}));
}

}  // namespace
