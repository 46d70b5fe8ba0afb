/*
 * Tests the ordered map and set built on a balanced binary tree by comparing them with std::map
 * and std::set and by walking their nodes. CheckTree recursively verifies parent-child key order
 * and checks that each node's stored balance equals its right height minus its left height, within
 * -1 to 1. ExpectValidTree also checks that the node total equals count(). Entries collects the
 * pairs in forEach order, which is the order the tests compare against.
 */
#include "foundation/map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks order, balances and heights of a tree; returns its height.
template <typename Node, typename Less>
int CheckTree(const Node* n, Less less, uint32_t& nodes) {
    // An empty subtree has height 0, so a leaf has height 1.
    if (n == nullptr) return 0;
    ++nodes;
    if (n->left != nullptr) {
        EXPECT_TRUE(less(n->left->key, n->key));
    }
    if (n->right != nullptr) {
        EXPECT_TRUE(less(n->key, n->right->key));
    }
    int hl = CheckTree(n->left, less, nodes);
    int hr = CheckTree(n->right, less, nodes);
    // The balance is right minus left: positive means the right side is taller.
    EXPECT_EQ(n->balance, hr - hl);
    EXPECT_GE(n->balance, -1);
    EXPECT_LE(n->balance, 1);
    return 1 + std::max(hl, hr);
}

template <typename M>
void ExpectValidTree(const M& m) {
    uint32_t nodes = 0;
    CheckTree(m.root(), std::less<>(), nodes);
    EXPECT_EQ(nodes, m.count());
}

template <typename K, typename V>
std::vector<std::pair<K, V>> Entries(TMap<K, V>& m) {
    std::vector<std::pair<K, V>> out;
    // Returning true from the callback keeps the traversal going, so every entry is collected.
    m.forEach([&](const K& k, V& v) {
        out.emplace_back(k, v);
        return true;
    });
    return out;
}

TEST(Map, GetSetRemoveAndTheDefaultValue) {
    TMap<uint32_t, std::string> m("none");
    // A missing key yields the default value given to the constructor.
    EXPECT_EQ(m.get(5), "none");
    m.set(5, "five");
    m.set(3, "three");
    m.set(5, "FIVE");
    EXPECT_EQ(m.count(), 2u);
    EXPECT_EQ(m.get(5), "FIVE");
    EXPECT_TRUE(m.contains(3));
    // Removing an absent key is a no-op and leaves the count at 2.
    m.remove(4);
    EXPECT_EQ(m.count(), 2u);
    m.remove(3);
    EXPECT_EQ(m.count(), 1u);
    EXPECT_FALSE(m.contains(3));
    EXPECT_EQ(m.get(3), "none");
    m.clear();
    EXPECT_EQ(m.count(), 0u);
    EXPECT_EQ(m.root(), nullptr);
}

TEST(Map, ForEachVisitsInOrderAndStopsAtFalse) {
    TMap<uint64_t, int> m(-1);
    bool called = false;
    // On an empty map the callback is never called and forEach reports true.
    EXPECT_TRUE(m.forEach([&](const uint64_t&, int&) { return called = true; }));
    EXPECT_FALSE(called);

    for (uint64_t k : {30, 10, 20, 40}) m.set(k, static_cast<int>(k));
    // The callback may change values.
    EXPECT_TRUE(m.forEach([](const uint64_t&, int& v) {
        v += 1;
        return true;
    }));
    EXPECT_EQ(Entries(m), (std::vector<std::pair<uint64_t, int>>{{10, 11}, {20, 21}, {30, 31}, {40, 41}}));

    std::vector<uint64_t> seen;
    EXPECT_FALSE(m.forEach([&](const uint64_t& k, int&) {
        seen.push_back(k);
        return k < 30;
    }));
    // The callback returned false at 30, so traversal stopped there and forEach returned false.
    EXPECT_EQ(seen, (std::vector<uint64_t>{10, 20, 30}));
    EXPECT_EQ(m.lastKey(), 30u);
    // lastKey and lastValue report the entry where traversal stopped; its value is 31 because of
    // the earlier increment.
    EXPECT_EQ(m.lastValue(), 31);
}

TEST(Map, KeyOrder) {
    // 64-bit keys compare unsigned over all 64 bits.
    TMap<uint64_t, int> wide(0);
    // The key 4294967296 is 2^32 and must sort after 2^32 − 1, so keys are not compared on their
    // low 32 bits only.
    for (uint64_t k : {4294967296ull, 4294967295ull, 0xFFFFFFFFFFFFFFFFull, 1ull}) wide.set(k, 1);
    std::vector<uint64_t> keys;
    for (auto& e : Entries(wide)) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<uint64_t>{1, 4294967295ull, 4294967296ull, 0xFFFFFFFFFFFFFFFFull}));

    // Strings compare byte by byte as unsigned bytes, case-sensitive, a proper prefix first.
    TMap<std::string, int> names(0);
    for (const char* s : {"ab", "a", "B", "\xC3\xA9", "b", ""}) names.set(s, 1);
    std::vector<std::string> order;
    for (auto& e : Entries(names)) order.push_back(e.first);
    // "B" (0x42) sorts before "a" (0x61), "a" before "ab", and the entry whose first byte is 0xC3
    // sorts last, which only holds for unsigned byte comparison.
    EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(Set, InsertIsIdempotentAndAscendingInsertionStaysBalanced) {
    TSet<uint32_t> s;
    // Ascending insertion would produce a linked list without rebalancing; the validity check
    // below requires the tree to stay within the AVL balance bounds.
    for (uint32_t k = 1; k <= 1000; ++k) s.insert(k);
    s.insert(500);
    EXPECT_EQ(s.count(), 1000u);
    ExpectValidTree(s);
    for (uint32_t k = 1; k <= 1000; ++k) ASSERT_TRUE(s.contains(k)) << k;
    EXPECT_FALSE(s.contains(0));
    EXPECT_FALSE(s.contains(1001));
}

// Random operations against std::map; the tree must stay a valid AVL tree after each one.
TEST(Map, RandomOperationsMatchStdMap) {
    // Fixed seeds make every run replay the same operation sequence.
    std::mt19937_64 rng(42);
    // A key space of 16 forces frequent overwrites and removals of existing keys, while 2^40 keeps
    // almost every key distinct.
    for (uint64_t keySpace : {16ull, 300ull, 1ull << 40}) {
        TMap<uint64_t, uint64_t> m(0xDEAD);
        std::map<uint64_t, uint64_t> model;
        for (int step = 0; step < 20000; ++step) {
            uint64_t key = rng() % keySpace;
            // The mix is 2/5 set, 1/5 remove, 1/5 lookup and 1/5 that clears both containers with
            // a 1-in-500 chance.
            switch (rng() % 5) {
                case 0:
                case 1: {
                    uint64_t value = rng();
                    m.set(key, value);
                    model[key] = value;
                    break;
                }
                case 2:
                    m.remove(key);
                    model.erase(key);
                    break;
                case 3: {
                    auto it = model.find(key);
                    ASSERT_EQ(m.get(key), it == model.end() ? 0xDEAD : it->second);
                    ASSERT_EQ(m.contains(key), it != model.end());
                    break;
                }
                default:
                    if (rng() % 500 == 0) {
                        m.clear();
                        model.clear();
                    }
                    break;
            }
            ASSERT_EQ(m.count(), model.size());
            // The full tree walk is costly, so it runs only every 100 steps and once more at the
            // end.
            if (step % 100 == 0) ExpectValidTree(m);
        }
        ExpectValidTree(m);
        EXPECT_EQ(Entries(m), (std::vector<std::pair<uint64_t, uint64_t>>(model.begin(), model.end())));
    }
}

TEST(Set, RandomInsertionsMatchStdSet) {
    std::mt19937_64 rng(7);
    TSet<uint64_t> s;
    std::set<uint64_t> model;
    for (int step = 0; step < 20000; ++step) {
        uint64_t key = rng() % 5000;
        if (rng() % 2 == 0) {
            s.insert(key);
            model.insert(key);
        } else {
            ASSERT_EQ(s.contains(key), model.count(key) == 1) << key;
        }
        ASSERT_EQ(s.count(), model.size());
    }
    ExpectValidTree(s);
}

TEST(Map, RemovalRebalances) {
    // Removing from one side of a full tree forces rotations on the way back, single and double ones.
    TMap<uint32_t, uint32_t> m(0);
    for (uint32_t k = 0; k < 1024; ++k) m.set(k, k);
    // This removes the 342 multiples of 3 from 0 to 1023.
    for (uint32_t k = 0; k < 1024; k += 3) m.remove(k);
    ExpectValidTree(m);
    // Keys 1023 down to 513 are removed, which empties the right side and leaves 0 to 512 without
    // the multiples of 3.
    for (uint32_t k = 1023; k > 512; --k) m.remove(k);
    ExpectValidTree(m);
    for (uint32_t k = 0; k <= 512; ++k) ASSERT_EQ(m.contains(k), k % 3 != 0) << k;
}

}  // namespace
