#include "foundation/range_collection.h"

#include <algorithm>
#include <utility>

#include "foundation/exceptions.h"

TRangeCollection::TRangeCollection() { setCapacity(16); }

void TRangeCollection::setCapacity(int32_t n) {
    if (n < 0) n = 0;
    auto resized = std::make_unique<std::shared_ptr<TRange>[]>(static_cast<size_t>(n));
    if (count_ > n) count_ = n;
    for (int32_t k = 0; k < count_; ++k) resized[k] = std::move(items_[k]);
    items_ = std::move(resized);
    capacity_ = n;
}

void TRangeCollection::reserveFor(int64_t newCount) {
    // newCount * 1.3 rounded to the nearest integer; a product that ends in exactly .5 rounds down, as the
    // product with 1.3 in extended precision (a hair below 1.3) does.
    if (newCount <= capacity_) return;
    if (newCount > INT32_MAX) throw EOutOfMemory("range collection is full!");
    setCapacity(static_cast<int32_t>(std::min<int64_t>((newCount * 13 + 4) / 10, INT32_MAX)));
}

void TRangeCollection::removeEntries(int32_t from, int32_t to) {
    int32_t gap = to - from + 1;
    for (int32_t k = to + 1; k < count_; ++k) items_[k - gap] = std::move(items_[k]);
    for (int32_t k = count_ - gap; k < count_; ++k) items_[k].reset();
    count_ -= gap;
}

int32_t TRangeCollection::insertSorted(void* owner, int64_t first, int64_t last) {
    // p: the number of held ranges whose first is smaller than the new first.
    int32_t lo = 0, hi = count_;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (items_[mid]->first < first)
            lo = mid + 1;
        else
            hi = mid;
    }
    int32_t p = lo;
    reserveFor(int64_t{count_} + 1);
    for (int32_t k = count_; k > p; --k) items_[k] = std::move(items_[k - 1]);
    items_[p] = std::make_shared<TRange>(owner, first, last);
    ++count_;
    return p;
}

int32_t TRangeCollection::addRange(void* owner, int64_t first, int64_t last) {
    if (first > last) return -1;
    if (count_ == 0 || last < items_[0]->first || first > items_[count_ - 1]->last)
        return insertSorted(owner, first, last);

    // The held ranges that overlap [first, last] are the entries lo..hi: lo is the first whose last is not
    // below first, hi the last whose first is not above last (the entries are sorted by both ends).
    int32_t lo = 0, hi = count_;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (items_[mid]->last < first)
            lo = mid + 1;
        else
            hi = mid;
    }
    int32_t l = 0, h = count_;
    while (l < h) {
        int32_t mid = l + (h - l) / 2;
        if (items_[mid]->first <= last)
            l = mid + 1;
        else
            h = mid;
    }
    hi = l - 1;
    if (lo > hi) return insertSorted(owner, first, last);

    TRange* a = items_[lo]->first <= first ? items_[lo].get() : nullptr;  // holds first
    TRange* b = items_[hi]->last >= last ? items_[hi].get() : nullptr;    // holds last
    if (a != nullptr && a == b) return -1;
    if (a != nullptr) {
        // The range that holds first grows over the others up to last, or up to the end of the range that
        // holds last.
        a->last = b != nullptr ? b->last : last;
        if (hi > lo) removeEntries(lo + 1, hi);
        return lo;
    }
    if (b != nullptr) {
        // The range that holds last grows back to first over the ranges inside [first, last].
        b->first = first;
        if (hi > lo) removeEntries(lo, hi - 1);
        return lo;
    }
    // Every overlapped range lies inside [first, last]: they give way to the new range. The array grows as it
    // would if the new range were inserted before they are removed.
    reserveFor(int64_t{count_} + 1);
    removeEntries(lo, hi);
    return insertSorted(owner, first, last);
}

int64_t TRangeCollection::find(int64_t number, int64_t& distance) const {
    int32_t lo = 0, hi = count_ - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo + 1) / 2;
        const TRange& r = *items_[mid];
        if (number < r.first) {
            if (mid == 0) return -1;
            hi = mid - 1;
        } else if (number <= r.last) {
            distance = static_cast<int64_t>(static_cast<uint64_t>(r.last) - static_cast<uint64_t>(number));
            return mid;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

int32_t TRangeCollection::indexOf(const TRange* range) const {
    for (int32_t k = 0; k < count_; ++k)
        if (items_[k].get() == range) return k;
    return -1;
}

void TRangeCollection::assign(const TRangeCollection& other) {
    int32_t n = other.count_;
    auto copy = std::make_unique<std::shared_ptr<TRange>[]>(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) copy[k] = other.items_[k];
    items_ = std::move(copy);
    capacity_ = n;
    count_ = n;
}
