#pragma once
// TRange, TRangeCollection: sorted, disjoint, inclusive ranges of 64-bit block (or byte) numbers, each with
// an untyped pointer to the object that recorded it (a volume, a partition table parser, a file item). The
// collection stores that pointer and never uses it; whoever finds a range tests and uses it.
//
// A range that overlaps held ranges is merged with them on insertion; the merged range is the one that was
// held first and keeps its owner. Ranges that only touch (last + 1 = next first) stay separate. Lookup of the
// range that holds a number is a binary search.
//
// Ownership: the collections that hold a range share it. assign makes two collections hold the very same
// range objects; a range is destroyed when the last collection that holds it drops it (a merge, or the
// collection's destruction). Because the objects are shared, a merge in one collection that widens a range
// widens it in the other collection as well.

#include <cstdint>
#include <memory>

class TRange {
public:
    TRange(void* owner, int64_t first, int64_t last) : first(first), last(last), owner(owner) {}

    int64_t first;
    int64_t last;
    void* owner;
};

class TRangeCollection {
public:
    TRangeCollection();
    TRangeCollection(const TRangeCollection&) = delete;
    TRangeCollection& operator=(const TRangeCollection&) = delete;

    int32_t count() const { return count_; }
    int32_t capacity() const { return capacity_; }
    // The range at index, in ascending order; null for an index outside 0 to count-1.
    TRange* items(int32_t index) const {
        return index >= 0 && index < count_ ? items_[static_cast<size_t>(index)].get() : nullptr;
    }

    // Records [first, last] for owner, merging it with the ranges it overlaps. Returns the index of the range
    // that covers [first, last] afterwards, or -1 when first > last or the range already lies inside one held
    // range (then nothing changes).
    int32_t addRange(void* owner, int64_t first, int64_t last);
    // The index of the range that holds number, with last - number of that range in distance; -1 when no
    // range holds it (distance is then not written).
    int64_t find(int64_t number, int64_t& distance) const;
    // The index of this very range object, or -1.
    int32_t indexOf(const TRange* range) const;
    // Makes this collection hold the other's ranges (the same objects); capacity and count become the other's
    // count.
    void assign(const TRangeCollection& other);
    // Gives the array n entries; a capacity below the count also cuts the count to it.
    void setCapacity(int32_t n);

private:
    // Creates the range and inserts it in front of every held range whose first is not smaller.
    int32_t insertSorted(void* owner, int64_t first, int64_t last);
    // Grows the array by the factor 1.3 when count + added exceeds the capacity.
    void reserveFor(int64_t newCount);
    // Removes the entries from..to (inclusive); the entries behind them move down.
    void removeEntries(int32_t from, int32_t to);

    std::unique_ptr<std::shared_ptr<TRange>[]> items_;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
};
