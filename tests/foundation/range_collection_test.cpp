/*
 * Tests TRangeCollection, a sorted list of disjoint int64 ranges that each carry an owner pointer.
 * The tests check what addRange merges, the index it returns, how find locates a number and its
 * distance to the range end, how capacity grows, and that assign shares the range objects. Ranges
 * and Fill convert between the collection and plain R values for table-driven checks. The last
 * test replays random additions on the collection, on ReferenceCollection and on a std::set of
 * covered numbers, and requires all three to agree after every step.
 */
#include "foundation/range_collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// A plain value copy of one range, for comparison; owner defaults to null so table rows can leave
// it out.
struct R {
    int64_t first;
    int64_t last;
    void* owner = nullptr;
    bool operator==(const R& o) const { return first == o.first && last == o.last && owner == o.owner; }
};

// Copies the held ranges in index order, 0 to count() - 1, so a whole collection compares with one
// EXPECT_EQ.
std::vector<R> Ranges(const TRangeCollection& c) {
    std::vector<R> out;
    for (int32_t i = 0; i < c.count(); ++i) out.push_back({c.items(i)->first, c.items(i)->last, c.items(i)->owner});
    return out;
}

void Fill(TRangeCollection& c, const std::vector<R>& ranges) {
    // A failing ASSERT here returns only from Fill, not from the calling test, which then goes on
    // with a partly filled collection.
    for (const R& r : ranges) ASSERT_GE(c.addRange(r.owner, r.first, r.last), 0);
}

TEST(RangeCollection, AddRangeMergesOverlapsAndKeepsTouchingRangesApart) {
    struct Case {
        const char* what;
        std::vector<R> held;
        R added;
        int32_t result;
        std::vector<R> after;
    };
    // Ranges merge only when they share a number, so 5..9 stays apart from 10..20. The result is
    // the index of the new or widened range, or -1 when the range is refused or already covered.
    // In "over a middle one", 5..30 has neither end inside a held range: 10..20 is dropped and a
    // new range goes to index 1. In "end inside, swallows two", 12 lies in 10..20, so 4..5 and
    // 7..8 are dropped and 10..20 widens to 3..20 at index 1.
    const Case cases[] = {
        {"refused", {{10, 20}}, {9, 5}, -1, {{10, 20}}},
        {"touching below", {{10, 20}}, {5, 9}, 0, {{5, 9}, {10, 20}}},
        {"touching above", {{10, 20}}, {21, 30}, 1, {{10, 20}, {21, 30}}},
        {"overlap at the start", {{10, 20}}, {5, 10}, 0, {{5, 20}}},
        {"overlap at the end", {{10, 20}}, {15, 25}, 0, {{10, 25}}},
        {"inside", {{10, 20}}, {12, 15}, -1, {{10, 20}}},
        {"same", {{10, 20}}, {10, 20}, -1, {{10, 20}}},
        {"bridging two", {{10, 20}, {30, 40}}, {15, 35}, 0, {{10, 40}}},
        {"over two from before", {{5, 6}, {10, 20}}, {3, 15}, 0, {{3, 20}}},
        {"over everything", {{10, 20}, {30, 40}}, {1, 100}, 0, {{1, 100}}},
        {"first end inside, swallows one", {{1, 5}, {7, 8}, {20, 30}}, {3, 10}, 0, {{1, 10}, {20, 30}}},
        {"over a middle one", {{1, 2}, {10, 20}, {50, 60}}, {5, 30}, 1, {{1, 2}, {5, 30}, {50, 60}}},
        {"into a gap", {{1, 2}, {50, 60}}, {5, 30}, 1, {{1, 2}, {5, 30}, {50, 60}}},
        {"end inside, swallows two", {{1, 2}, {4, 5}, {7, 8}, {10, 20}}, {3, 12}, 1, {{1, 2}, {3, 20}}},
        {"negative numbers", {{-10, -5}}, {-7, 3}, 0, {{-10, 3}}},
    };
    for (const auto& c : cases) {
        TRangeCollection rc;
        Fill(rc, c.held);
        EXPECT_EQ(rc.addRange(nullptr, c.added.first, c.added.last), c.result) << c.what;
        EXPECT_EQ(Ranges(rc), c.after) << c.what;
    }
}

TEST(RangeCollection, MergedRangeKeepsTheOwnerOfTheRangeHeldFirst) {
    int a = 0, b = 0, c = 0;
    TRangeCollection rc;
    rc.addRange(&a, 10, 20);
    rc.addRange(&b, 30, 40);
    TRange* held = rc.items(0);
    EXPECT_EQ(rc.addRange(&c, 15, 35), 0);
    // Bridging 10..20 and 30..40 widens the first range in place and drops the second, so the
    // pointer taken at index 0 stays valid and keeps owner a.
    EXPECT_EQ(rc.items(0), held);  // the same object, widened
    EXPECT_EQ(Ranges(rc), (std::vector<R>{{10, 40, &a}}));
    // A new range that swallows held ones is a new range with the new owner.
    EXPECT_EQ(rc.addRange(&c, 5, 50), 0);
    EXPECT_EQ(Ranges(rc), (std::vector<R>{{5, 50, &c}}));
    // Again no end lies inside a held range, so the new range replaces 5..50 and takes owner b.
    EXPECT_EQ(rc.addRange(&b, 1, 60), 0);
    EXPECT_EQ(Ranges(rc), (std::vector<R>{{1, 60, &b}}));
}

// find returns the index of the range holding the number and sets distance to that range's last
// minus the number. A miss returns -1 and leaves distance untouched.
TEST(RangeCollection, FindIsABinarySearchWithDistance) {
    TRangeCollection rc;
    int64_t distance = -99;
    EXPECT_EQ(rc.find(0, distance), -1);
    Fill(rc, {{10, 20}});
    EXPECT_EQ(rc.find(20, distance), 0);
    EXPECT_EQ(distance, 0);
    EXPECT_EQ(rc.find(10, distance), 0);
    // For 10 in 10..20 the distance is 20 - 10 = 10.
    EXPECT_EQ(distance, 10);
    distance = -99;
    EXPECT_EQ(rc.find(9, distance), -1);
    EXPECT_EQ(rc.find(21, distance), -1);
    EXPECT_EQ(distance, -99);

    TRangeCollection many;
    // Builds 1000 ranges k*10..k*10+4 with gaps of five, so any n is held exactly when n % 10 <= 4
    // within 0..9999.
    for (int64_t k = 0; k < 1000; ++k) many.addRange(nullptr, k * 10, k * 10 + 4);
    for (int64_t n = -5; n < 10010; ++n) {
        int64_t d = -1;
        int64_t index = many.find(n, d);
        bool held = n >= 0 && n < 10000 && n % 10 <= 4;
        ASSERT_EQ(index, held ? n / 10 : -1) << n;
        if (held) {
            // For example, n = 123 lies in range 12, 120..124, at distance 124 - 123 = 1.
            ASSERT_EQ(d, n / 10 * 10 + 4 - n);
        }
    }
}

// Capacity starts at 16. When a push would exceed it, capacity becomes (count*13+4)/10, so the
// 17th range gives 225/10 = 22. The reference model uses the same formula.
TEST(RangeCollection, CapacityGrowsByAThirdAndAssignSharesTheRanges) {
    TRangeCollection rc;
    EXPECT_EQ(rc.capacity(), 16);
    for (int64_t k = 0; k < 16; ++k) rc.addRange(nullptr, k * 10, k * 10 + 1);
    EXPECT_EQ(rc.capacity(), 16);
    rc.addRange(nullptr, 1000, 1001);
    EXPECT_EQ(rc.capacity(), 22);
    // An index outside 0..count()-1 yields null rather than failing.
    EXPECT_EQ(rc.items(rc.count()), nullptr);
    EXPECT_EQ(rc.items(-1), nullptr);

    auto source = std::make_unique<TRangeCollection>();
    int owner = 0;
    Fill(*source, {{1, 2, &owner}, {5, 6}, {9, 10}});
    TRangeCollection copy;
    // assign copies the range pointers, not the ranges, and sets capacity to the source's count.
    copy.assign(*source);
    EXPECT_EQ(copy.count(), 3);
    EXPECT_EQ(copy.capacity(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(copy.items(i), source->items(i));
    EXPECT_EQ(copy.indexOf(source->items(2)), 2);
    EXPECT_EQ(copy.indexOf(nullptr), -1);

    // The ranges outlive the collection they were recorded in.
    source.reset();
    EXPECT_EQ(Ranges(copy), (std::vector<R>{{1, 2, &owner}, {5, 6}, {9, 10}}));
    // The new range is inserted before the two it swallows are removed: the array grows on the way.
    EXPECT_EQ(copy.addRange(nullptr, 3, 20), 1);
    // The insert happens while the swallowed ranges still count, so count reaches 4 and capacity
    // becomes (4*13+4)/10 = 5.
    EXPECT_EQ(copy.capacity(), 5);
    EXPECT_EQ(Ranges(copy), (std::vector<R>{{1, 2, &owner}, {3, 20}}));
    // Assigning the collection to itself keeps its two ranges.
    copy.assign(copy);
    EXPECT_EQ(copy.count(), 2);
    // Setting capacity below the count cuts the count down to that capacity.
    copy.setCapacity(1);
    EXPECT_EQ(copy.count(), 1);
}

// The merge as a walk over every held range, step by step: the way the result of addRange is defined. The
// collection must give the same results, ranges, owners and capacities.
struct ReferenceCollection {
    // Starts with 16 empty slots so its size mirrors the collection's capacity. Swallowed ranges
    // are nulled in place and removed later by pack.
    std::vector<std::unique_ptr<R>> items = std::vector<std::unique_ptr<R>>(16);
    int32_t count = 0;

    // Scans from the end for the last non-null range that starts before first and inserts right
    // after it, or at 0 if there is none. The range that held that slot moves up one place
    // together with everything above it. Capacity grows before the shift, using the collection's
    // formula.
    int32_t insertSorted(void* owner, int64_t first, int64_t last) {
        int32_t p = 0;
        for (int32_t i = count - 1; i >= 0; --i)
            if (items[i] && items[i]->first < first) {
                p = i + 1;
                break;
            }
        ++count;
        if (count > static_cast<int32_t>(items.size())) items.resize((count * 13 + 4) / 10);
        std::unique_ptr<R> previous = std::move(items[p]);
        items[p] = std::make_unique<R>(R{first, last, owner});
        if (previous) {
            for (int32_t k = count - 1; k > p + 1; --k) items[k] = std::move(items[k - 1]);
            items[p + 1] = std::move(previous);
        }
        return p;
    }
    // Compacts the non-null slots to the front, keeping their order; the freed tail slots stay
    // allocated, so capacity is unchanged.
    void pack() {
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i)
            if (items[i]) items[kept++] = std::move(items[i]);
        count = kept;
    }
    // Walks the held ranges in order. a is the range holding first and b the range holding last,
    // and the walk stops at b. Ranges lying strictly between the two ends are dropped on the way.
    // The four combinations of a and b then decide between inserting, widening at either end,
    // refusing, and bridging.
    int32_t addRange(void* owner, int64_t first, int64_t last) {
        if (first > last) return -1;
        int32_t result = -1;
        bool freed = false;
        // A range wholly below the first or above the last held range needs no walk and is simply
        // inserted.
        if (count == 0 || last < items[0]->first || first > items[count - 1]->last) {
            result = insertSorted(owner, first, last);
        } else {
            int32_t a = -1, b = -1;
            for (int32_t i = 0; i < count; ++i) {
                R* r = items[i].get();
                if (r == nullptr) continue;
                bool holdsFirst = r->first <= first && first <= r->last;
                if (holdsFirst) a = i;
                if (r->first <= last && last <= r->last) {
                    b = i;
                    break;
                }
                // Only ranges strictly inside first..last are dropped; a range that holds first or
                // last has been caught as a or b instead.
                if (!holdsFirst && r->first > first && r->last < last) {
                    items[i].reset();
                    freed = true;
                }
            }
            // Neither end is inside a held range, so the new range is inserted with its own owner
            // while the dropped ones still occupy slots. That order is why capacity can grow
            // during a merge.
            if (a < 0 && b < 0) {
                result = insertSorted(owner, first, last);
            } else if (a < 0) {
                items[b]->first = first;
                result = b;
            } else if (b < 0) {
                items[a]->last = last;
                result = a;
            } else if (a == b) {
                result = -1;
            } else {
                // Bridging keeps range a, with its owner, widened to b's last, and drops b.
                items[a]->last = items[b]->last;
                items[b].reset();
                freed = true;
                result = a;
            }
        }
        // pack moves the surviving ranges, so the result is found again by pointer identity after
        // compacting.
        if (freed) {
            R* kept = result >= 0 ? items[result].get() : nullptr;
            pack();
            result = -1;
            for (int32_t i = 0; i < count; ++i)
                if (items[i].get() == kept) result = i;
        }
        return result;
    }
};

// Uses a fixed seed so failures are reproducible: 200 rounds of 60 additions each, with owners
// drawn from four addresses.
TEST(RangeCollection, RandomAdditionsMatchTheStepwiseMergeAndAnIntervalSet) {
    std::mt19937_64 rng(99);
    int owners[4];
    for (int round = 0; round < 200; ++round) {
        TRangeCollection rc;
        ReferenceCollection ref;
        std::set<int64_t> covered;  // every number added so far
        // Universe runs from 20 to 419, so the starts fall in -10 to universe - 11.
        int64_t universe = 20 + static_cast<int64_t>(rng() % 400);
        for (int step = 0; step < 60; ++step) {
            int64_t first = static_cast<int64_t>(rng() % universe) - 10;
            // Every third step may add a range up to half the universe long, which swallows many
            // ranges; the other steps add ranges shorter than 8.
            int64_t length = static_cast<int64_t>(rng() % (step % 3 == 0 ? universe / 2 : 8));
            // One addition in twenty is reversed (last = first - 1) so that refusal is exercised.
            int64_t last = rng() % 20 == 0 ? first - 1 : first + length;
            void* owner = &owners[rng() % 4];

            int32_t expected = ref.addRange(owner, first, last);
            ASSERT_EQ(rc.addRange(owner, first, last), expected) << "round " << round << " step " << step;
            // A refused range adds nothing here, because the loop does not run when first > last.
            for (int64_t n = first; n <= last; ++n) covered.insert(n);

            ASSERT_EQ(rc.count(), ref.count);
            ASSERT_EQ(rc.capacity(), static_cast<int32_t>(ref.items.size()));
            for (int32_t i = 0; i < rc.count(); ++i) {
                const TRange& got = *rc.items(i);
                ASSERT_EQ((R{got.first, got.last, got.owner}), *ref.items[i]) << i;
            }
            // Sorted, disjoint, and covering exactly the numbers added.
            for (int32_t i = 0; i + 1 < rc.count(); ++i) ASSERT_LT(rc.items(i)->last, rc.items(i + 1)->first);
            // The scan starts below the smallest possible first and ends beyond the largest
            // possible last, so every covered number and the gaps around them are checked.
            for (int64_t n = -12; n < universe + universe / 2 + 10; ++n) {
                int64_t d;
                int64_t index = rc.find(n, d);
                ASSERT_EQ(index >= 0, covered.count(n) == 1) << n;
                if (index >= 0) {
                    ASSERT_LE(rc.items(index)->first, n);
                    ASSERT_EQ(d, rc.items(index)->last - n);
                }
            }
        }
    }
}

}  // namespace
