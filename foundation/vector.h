#pragma once
// TVector: a growable array of values (integers, Booleans, strings, untyped or not-owned object pointers,
// records); TRecordVector: the same for records copied in and out.
//
// The array has `capacity` slots of which the first `count` hold elements. A push beyond the capacity doubles
// it; a vector never shrinks by itself. Misuse raises EBadIndex or EInvalidOperation with fixed texts that
// callers and logs rely on. Not thread-safe: one thread uses a vector at a time.
//
// ContainerSort is the in-place quicksort of the vectors; see its comment for the order it produces.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "foundation/exceptions.h"

namespace container_detail {

// The capacity after a push into a full array: twice the old one, at least one slot, at most 2^32 - 1.
inline uint32_t GrownCapacity(uint32_t capacity) {
    if (capacity == std::numeric_limits<uint32_t>::max()) throw EOutOfMemory("vector is full!");
    if (capacity == 0) return 1;
    if (capacity > std::numeric_limits<uint32_t>::max() / 2) return std::numeric_limits<uint32_t>::max();
    return capacity * 2;
}

// Partitions a[lo..hi] around the pivot a[lo] and returns the pivot's final index p. Afterwards every
// element of lo..p-1 answers false and every element of p+1..hi answers true to cmp(element, pivot).
template <typename T, typename Cmp>
size_t Partition(T* a, size_t lo, size_t hi, Cmp& cmp) {
    using std::swap;
    size_t j = lo + 1;
    size_t i = hi;
    while (j <= i) {
        while (j <= hi && !cmp(a[j], a[lo])) ++j;
        while (i > lo && cmp(a[i], a[lo])) --i;
        if (j < i) swap(a[j], a[i]);
    }
    swap(a[lo], a[i]);
    return i;
}

// Whether a[lo..hi] is already in order (every element at or after its predecessor); otherwise, whether it
// is in strictly reverse order (every element strictly before its predecessor).
enum class RunKind { Mixed, InOrder, StrictlyReversed };

template <typename T, typename Cmp>
RunKind ClassifyRun(const T* a, size_t lo, size_t hi, Cmp& cmp) {
    bool ascending = cmp(a[lo + 1], a[lo]);
    for (size_t k = lo + 1; k < hi; ++k)
        if (cmp(a[k + 1], a[k]) != ascending) return RunKind::Mixed;
    return ascending ? RunKind::InOrder : RunKind::StrictlyReversed;
}

}  // namespace container_detail

// Sorts a[0..count-1] in place. cmp(a, b) answers true when a belongs at or after b, so it must answer true
// for two equal elements. The result is exactly that of the quicksort that takes the first element of each
// range as its pivot and partitions with the scan above (equal elements end where that quicksort puts them;
// the sort is not stable). Two things keep it safe on large inputs without changing that result:
// - after a partition the pivot is in its final place, and the smaller side is sorted by recursion while the
//   larger side is sorted in the loop, so the recursion is at most log2(count) deep;
// - a range that is already in order is left as it is (the quicksort would not move anything in it), and a
//   range in strictly reverse order holds no two equal elements, so reversing it is its only sorted order.
//   Sorting sorted input of any size therefore takes one pass.
template <typename T, typename Cmp>
void ContainerSort(T* a, size_t count, Cmp&& cmp) {
    using namespace container_detail;
    if (count < 2) return;
    struct Sorter {
        T* a;
        Cmp& cmp;
        void sort(size_t lo, size_t hi) {
            while (lo < hi) {
                RunKind run = ClassifyRun(a, lo, hi, cmp);
                if (run == RunKind::InOrder) return;
                if (run == RunKind::StrictlyReversed) {
                    for (size_t l = lo, h = hi; l < h; ++l, --h) {
                        using std::swap;
                        swap(a[l], a[h]);
                    }
                    return;
                }
                size_t p = Partition(a, lo, hi, cmp);
                if (p - lo < hi - p) {
                    if (p > lo) sort(lo, p - 1);
                    lo = p + 1;
                } else {
                    if (p < hi) sort(p + 1, hi);
                    if (p == lo) return;
                    hi = p - 1;
                }
            }
        }
    };
    Sorter{a, cmp}.sort(0, count - 1);
}

template <typename T>
class TVector {
public:
    explicit TVector(uint32_t initialCapacity = 16)
        : data_(std::make_unique<T[]>(initialCapacity)), capacity_(initialCapacity) {}
    TVector(const TVector&) = delete;
    TVector& operator=(const TVector&) = delete;

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    bool isEmpty() const { return count_ == 0; }

    // Appends x and returns its index.
    uint32_t push(T x) {
        if (count_ == capacity_) resize(container_detail::GrownCapacity(capacity_));
        data_[count_] = std::move(x);
        return count_++;
    }

    // Removes the last element and returns it; the vacated slot keeps its value.
    T pop() {
        if (count_ == 0) throw EInvalidOperation("vector is empty!");
        --count_;
        return data_[count_];
    }

    const T& get(uint32_t index) const {
        if (index >= count_) throw EBadIndex("Bad index passed to vector get!");
        return data_[index];
    }

    void set(uint32_t index, T x) {
        if (index >= count_) throw EBadIndex("Bad index passed to vector set!");
        data_[index] = std::move(x);
    }

    // Removes the element at index; the elements behind it move one place down.
    void removeAt(uint32_t index) {
        if (index >= count_) throw EBadIndex("Bad index passed to vector set!");
        for (uint32_t k = index + 1; k < count_; ++k) data_[k - 1] = std::move(data_[k]);
        --count_;
    }

    // The first index holding an element equal to x; index is 0 when there is none.
    bool indexOf(const T& x, uint32_t& index) const {
        index = 0;
        for (uint32_t k = 0; k < count_; ++k) {
            if (data_[k] == x) {
                index = k;
                return true;
            }
        }
        return false;
    }

    // Forgets the elements; the slots keep their values.
    void clear() { count_ = 0; }

    // Gives the array newCapacity slots; existing slots keep their values, new ones are zero. A capacity
    // below the count also cuts the count to it.
    void resize(uint32_t newCapacity) {
        auto grown = std::make_unique<T[]>(newCapacity);
        uint32_t keep = capacity_ < newCapacity ? capacity_ : newCapacity;
        for (uint32_t k = 0; k < keep; ++k) grown[k] = std::move(data_[k]);
        data_ = std::move(grown);
        capacity_ = newCapacity;
        if (count_ > newCapacity) count_ = newCapacity;
    }

    // cmp(a, b) answers true when a belongs at or after b; see ContainerSort.
    template <typename Cmp>
    void sort(Cmp&& cmp) {
        ContainerSort(data_.get(), count_, cmp);
    }

    const T* begin() const { return data_.get(); }
    const T* end() const { return data_.get() + count_; }

private:
    std::unique_ptr<T[]> data_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};

// A vector of records held by value: push copies a record in, get copies it out.
template <typename T>
class TRecordVector {
public:
    explicit TRecordVector(uint32_t initialCapacity = 16) : items_(initialCapacity) {}

    uint32_t count() const { return items_.count(); }
    uint32_t capacity() const { return items_.capacity(); }
    bool isEmpty() const { return items_.isEmpty(); }
    uint32_t push(const T& record) { return items_.push(record); }
    void get(uint32_t index, T& record) const { record = items_.get(index); }
    void clear() { items_.clear(); }
    void resize(uint32_t newCapacity) { items_.resize(newCapacity); }

    const T* begin() const { return items_.begin(); }
    const T* end() const { return items_.end(); }

private:
    TVector<T> items_;
};
