/*
 * Tests THashTable64, a table of value pointers keyed by nonnegative 64-bit integers that allows
 * duplicate keys. The hash is checked against hand-computed slots, followed by tests of errors,
 * duplicate walks with findFirst and findNext, growth at the 0.8 load limit, deleted-slot markers
 * on removal, and iteration by slot. Many tests also watch current(), the slot the last call left
 * behind. find, add, first and next move it, and setCurrent, getCurrentValue and removeCurrent act
 * on it. A final randomized test runs the table beside a std::multimap and compares counts and
 * contents after every step.
 */
#include "foundation/hash_table64.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// Runs the action and answers the message of an EHashTableError it throws, or "no exception"; any
// other exception type passes through to gtest.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EHashTableError& e) {
        return e.message();
    }
    return "no exception";
}

TEST(HashTable64, HashIsTheScaledFractionOfTheGoldenRatioProduct) {
    const int64_t keys[] = {0, 1, 2, 5, 7, 1000, 123456789, int64_t{1} << 32, (int64_t{1} << 53) + 1,
                            (int64_t{1} << 62) + 12345, INT64_MAX};
    struct Case {
        int32_t capacity;
        std::vector<int64_t> slots;
    };
    // Each row lists the slot for each key above at that capacity. For capacity 4 and key 7: 7
    // times 0.618... is 4.326, and the fraction 0.326 times 4 is 1.30, which truncates to slot 1.
    const Case cases[] = {
        {4, {0, 2, 0, 0, 1, 0, 2, 1, 2, 3, 2}},
        {1024, {0, 632, 241, 92, 334, 34, 761, 509, 633, 768, 512}},
        // The large keys show the product's rounding to 64 bits: exact arithmetic would give 648055, 660174
        // and 400520 for the last three.
        {1 << 20, {0, 648055, 247535, 94550, 342085, 35639, 780061, 521384, 648192, 786432, 524288}},
    };
    for (const auto& c : cases) {
        THashTable64<> t(c.capacity);
        for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(t.hash(keys[i]), c.slots[i]) << keys[i];
    }
}

#if LDBL_MANT_DIG == 64
// Where long double is the 64-bit-mantissa extended format, the hash equals that computation directly.
TEST(HashTable64, HashMatchesExtendedPrecision) {
    std::mt19937_64 rng(5);
    THashTable64<> t(1 << 20);
    for (int i = 0; i < 200000; ++i) {
        // Shifting by a random amount spreads keys over all magnitudes. A raw draw with its top
        // bit set turns negative, and -(key + 1) maps it back into range without overflowing at
        // INT64_MIN.
        int64_t key = static_cast<int64_t>(rng() >> (rng() % 64));
        if (key < 0) key = -(key + 1);
        long double product = static_cast<long double>(key) * static_cast<long double>(0.6180339887498949);
        long double fraction = product - std::trunc(product);
        int64_t expected = static_cast<int64_t>(std::trunc(fraction * (1 << 20)));
        ASSERT_EQ(t.hash(key), expected) << key;
    }
}
#endif

TEST(HashTable64, Errors) {
    THashTable64<> t;
    // Zero, a capacity that is not a power of two and 1 << 27 are all refused with the same
    // message.
    EXPECT_EQ(ErrorOf([] { THashTable64<> zero(0); }), "Invalid capacity");
    EXPECT_EQ(ErrorOf([] { THashTable64<> odd(6); }), "Invalid capacity");
    EXPECT_EQ(ErrorOf([] { THashTable64<> huge(1 << 27); }), "Invalid capacity");
    EXPECT_EQ(ErrorOf([&] { t.remove(-3); }), "Keys must be positive");
    EXPECT_EQ(ErrorOf([&] { t.hash(-1); }), "Keys must be positive");
    int v = 0;
    t.add(&v, 1);
    t.add(&v, 2);
    EXPECT_EQ(ErrorOf([&] { t.setCapacity(2); }), "Invalid capacity");  // two entries need 3 slots at 0.8
    // Negative keys elsewhere answer null or do nothing.
    EXPECT_EQ(t.find(-3), nullptr);
    // Unlike remove and hash, which throw on a negative key, add answers null and put adds
    // nothing, as the unchanged count of two shows.
    EXPECT_EQ(t.add(&v, -3), nullptr);
    t.put(&v, -3);
    EXPECT_EQ(t.count(), 2);
}

TEST(HashTable64, DuplicateKeysAndTheSameKeyWalk) {
    int a = 1, b = 2, c = 3, d = 4;
    THashTable64<int> t;
    EXPECT_EQ(t.find(5), nullptr);
    t.add(&a, 7);
    t.add(&b, 7);
    t.add(&d, 0);  // key 0 is a key like any other
    EXPECT_EQ(t.count(), 3);
    // findFirst answers the earliest added entry for a key, and findNext continues along the same
    // probe chain, ending with null once the chain holds no more matches.
    EXPECT_EQ(t.findFirst(7), &a);
    EXPECT_EQ(t.findNext(7), &b);
    EXPECT_EQ(t.findNext(7), nullptr);
    EXPECT_EQ(t.find(0), &d);

    t.put(&c, 7);  // replaces the first entry
    EXPECT_EQ(t.count(), 3);
    EXPECT_EQ(t.findFirst(7), &c);
    EXPECT_EQ(t.findNext(7), &b);
}

// The table doubles once the count reaches round(capacity * 0.8). At 4 the limit is round(3.2) =
// 3, so the third add grows it to 8. At 16 the limit is round(12.8) = 13, so the thirteenth add
// grows it to 32.
TEST(HashTable64, GrowthAtTheLoadLimit) {
    int v = 0;
    THashTable64<int> t(4);
    t.add(&v, 1);
    t.add(&v, 2);
    EXPECT_EQ(t.capacity(), 4);
    t.add(&v, 3);
    EXPECT_EQ(t.capacity(), 8);
    for (int64_t k = 4; k <= 6; ++k) t.add(&v, k);
    EXPECT_EQ(t.capacity(), 16);  // the sixth entry reaches round(8 * 0.8) = 6
    for (int64_t k = 7; k <= 13; ++k) t.add(&v, k);
    EXPECT_EQ(t.capacity(), 32);
    EXPECT_EQ(t.slots()[t.current()].key, 13);  // add leaves the current slot at the new entry
    t.setCapacity(64);
    // Resizing leaves no current slot, which current() shows as -2, yet every entry is rehashed
    // and found again.
    EXPECT_EQ(t.current(), -2);
    EXPECT_EQ(t.count(), 13);
    for (int64_t k = 1; k <= 13; ++k) EXPECT_EQ(t.find(k), &v) << k;
}

TEST(HashTable64, RemoveLeavesTheProbeChainIntact) {
    int values[8];
    THashTable64<int> t(16);
    // Three keys that share a hash slot form one probe chain.
    std::vector<int64_t> same;
    // Scans keys upward until three land on the same slot as key 1, so they collide at capacity 16
    // and chain by probing.
    for (int64_t k = 1; same.size() < 3; ++k)
        if (t.hash(k) == t.hash(1)) same.push_back(k);
    for (int i = 0; i < 3; ++i) t.add(&values[i], same[i]);
    EXPECT_EQ(t.remove(same[0]), &values[0]);
    EXPECT_EQ(t.count(), 2);
    // The emptied slot holds kDeleted rather than an empty marker, so the probe from that slot
    // still reaches same[2] beyond it.
    EXPECT_EQ(t.slots()[t.hash(1)].key, THashTable64<int>::kDeleted);
    EXPECT_EQ(t.find(same[2]), &values[2]);
    EXPECT_EQ(t.remove(same[0]), nullptr);
    // A new entry takes the deleted slot.
    t.add(&values[3], same[0]);
    EXPECT_EQ(t.current(), t.hash(1));
}

TEST(HashTable64, IterationAndTheCurrentSlot) {
    int values[20];
    THashTable64<int> t;
    EXPECT_EQ(t.first(), nullptr);
    for (int i = 0; i < 20; ++i) t.add(&values[i], i * 1000);
    std::set<int*> seen;
    int64_t lastSlot = -1;
    for (int* v = t.first(); v != nullptr; v = t.next()) {
        // first and next walk the slots in rising order, each leaving current() at the slot of the
        // value it answers.
        EXPECT_GT(t.current(), lastSlot);  // slot order
        lastSlot = t.current();
        EXPECT_TRUE(seen.insert(v).second);
        EXPECT_EQ(t.getCurrentValue(), v);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(t.next(), nullptr);

    // A nested lookup moves the current slot; writing it back resumes the walk.
    int* v = t.first();
    int64_t saved = t.current();
    EXPECT_EQ(t.find(5000), &values[5]);
    // setCurrent takes a raw slot index, so saving and restoring current() is how a caller resumes
    // an iteration around another lookup.
    t.setCurrent(saved);
    EXPECT_EQ(t.getCurrentValue(), v);

    int replacement = 0;
    t.setCurrentValue(&replacement);
    EXPECT_EQ(t.getCurrentValue(), &replacement);
    t.clear();
    EXPECT_EQ(t.current(), -2);
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.getCurrentValue(), nullptr);
    t.setCurrentValue(&replacement);  // nothing to set
    EXPECT_EQ(t.first(), nullptr);
}

TEST(HashTable64, RemoveCurrentOnlyRemovesAnEntry) {
    int a = 1;
    THashTable64<int> t;
    EXPECT_EQ(t.removeCurrent(), nullptr);  // no current slot after creation
    t.add(&a, 9);
    // A missed lookup still moves current() to the empty slot where the probe stopped, so
    // removeCurrent there removes nothing.
    EXPECT_EQ(t.find(10), nullptr);        // the current slot is empty now
    EXPECT_EQ(t.removeCurrent(), nullptr);
    EXPECT_EQ(t.count(), 1);
    EXPECT_EQ(t.find(9), &a);
    EXPECT_EQ(t.removeCurrent(), &a);
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.removeCurrent(), nullptr);  // deleted already
    EXPECT_EQ(t.count(), 0);
    t.setCurrent(1000);
    EXPECT_EQ(t.removeCurrent(), nullptr);
    t.setCurrent(-1);
    EXPECT_EQ(t.removeCurrent(), nullptr);
}

// Random operations against a multimap. Values are distinct, so the model knows which entry a call touched.
TEST(HashTable64, RandomOperationsMatchAMultimap) {
    std::mt19937_64 rng(2024);
    std::vector<int> pool(200000);
    size_t nextValue = 0;
    // Eight keys force long duplicate chains, 500 mixes duplicates and distinct keys, and a 2^40
    // space makes nearly every key distinct.
    for (int64_t keySpace : {int64_t{8}, int64_t{500}, int64_t{1} << 40}) {
        THashTable64<int> t;
        std::multimap<int64_t, int*> model;
        auto valuesOf = [&](int64_t key) {
            std::multiset<int*> out;
            auto [from, to] = model.equal_range(key);
            for (auto it = from; it != to; ++it) out.insert(it->second);
            return out;
        };
        auto eraseValue = [&](int64_t key, int* value) {
            auto [from, to] = model.equal_range(key);
            for (auto it = from; it != to; ++it)
                if (it->second == value) {
                    model.erase(it);
                    return true;
                }
            return false;
        };
        for (int step = 0; step < 20000; ++step) {
            int64_t key = static_cast<int64_t>(rng() % static_cast<uint64_t>(keySpace));
            // The pool holds more values than the 60000 steps of all three passes draw, so each
            // value is used once and identifies its entry.
            int* fresh = &pool[nextValue++ % pool.size()];
            // Adds get two of the eight branches so the table keeps growing, and clear is further
            // gated on a 1-in-200 draw so tables rarely restart empty.
            switch (rng() % 8) {
                case 0:
                case 1:
                    ASSERT_NE(t.add(fresh, key), nullptr);
                    model.emplace(key, fresh);
                    break;
                case 2: {  // put replaces the entry that find answers
                    // put replaces whichever entry find answers for the key, or adds one when find
                    // answers null, so the model drops that entry and adds the new one.
                    int* before = t.find(key);
                    t.put(fresh, key);
                    if (before != nullptr) {
                        ASSERT_TRUE(eraseValue(key, before));
                    }
                    model.emplace(key, fresh);
                    break;
                }
                case 3: {
                    int* removed = t.remove(key);
                    ASSERT_EQ(removed == nullptr, model.count(key) == 0);
                    if (removed != nullptr) {
                        ASSERT_TRUE(eraseValue(key, removed));
                    }
                    break;
                }
                case 4: {
                    int* found = t.find(key);
                    // removeCurrent right after find removes exactly the entry find answered, or
                    // nothing on a miss.
                    int* removed = t.removeCurrent();
                    ASSERT_EQ(removed, found);
                    if (removed != nullptr) {
                        ASSERT_TRUE(eraseValue(key, removed));
                    }
                    break;
                }
                case 5: {
                    std::multiset<int*> walked;
                    for (int* v = t.findFirst(key); v != nullptr; v = t.findNext(key)) walked.insert(v);
                    ASSERT_EQ(walked, valuesOf(key)) << key;
                    break;
                }
                case 6:
                    if (rng() % 200 == 0) {
                        t.clear();
                        model.clear();
                    }
                    break;
                default: {
                    int* found = t.find(key);
                    if (found == nullptr) {
                        ASSERT_EQ(model.count(key), 0u);
                    } else {
                        ASSERT_EQ(valuesOf(key).count(found), 1u);
                    }
                    break;
                }
            }
            // The count must match after every kind of step, which catches an operation that
            // changes the table without reporting it.
            ASSERT_EQ(t.count(), static_cast<int64_t>(model.size()));
        }
        std::multiset<int*> all, expected;
        for (int* v = t.first(); v != nullptr; v = t.next()) all.insert(v);
        for (auto& [k, v] : model) expected.insert(v);
        EXPECT_EQ(all, expected);
        // Growth keeps the final count strictly below the load limit, round(capacity * 0.8).
        EXPECT_LT(t.count(), std::llround(t.capacity() * 0.8));
    }
}

}  // namespace
