#pragma once
// The two bookkeeping structures of the thumbnail browser, without locks (the browser guards them):
//
// TThumbUsageOrder: the 200 slots that record which items hold a picture. Adding puts an item into the free
// slot nearest the end; removing takes out its first occurrence and moves every later entry one slot toward
// the front; touching is removing and adding again, so a touched item goes to the end. The order is full
// exactly when the first slot is taken, and the item in the first slot is the one to evict. While the order
// fills, new items land from the last slot toward the first, so the first slot is taken only when all are.
//
// TThumbRequestList: the item indexes whose picture is wanted, most recent last, without duplicates. Adding an
// index that is already listed moves it to the end. Every operation is O(1): the list is linked through two
// arrays indexed by item, so a million items cost 8 MB and scrolling through them never searches a list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class TThumbUsageOrder {
public:
    static constexpr int32_t kSlots = 200;
    using Slots = std::array<int32_t, kSlots>;

    TThumbUsageOrder() { clear(); }
    void clear() { slots_.fill(-1); }

    bool full() const { return slots_[0] != -1; }
    // The item in the first slot (-1 when free): the next to evict.
    int32_t first() const { return slots_[0]; }
    // Puts the item into the free slot nearest the end; false (nothing changes) when no slot is free.
    bool add(int32_t item);
    // Takes out the item's first occurrence; false when it is not listed.
    bool remove(int32_t item);
    void touch(int32_t item) {
        if (remove(item)) add(item);
    }
    const Slots& entries() const { return slots_; }

private:
    Slots slots_;
};

class TThumbRequestList {
public:
    // Empties the list; indexes 0 .. count - 1 may be listed from now on (others are ignored).
    void reset(int32_t count);
    // Appends the index, or moves it to the end when it is listed already.
    void add(int32_t index);
    // Takes the index out when it is listed.
    void remove(int32_t index);
    // The most recent index, or -1 when the list is empty.
    int32_t last() const { return tail_; }
    bool empty() const { return tail_ == -1; }
    int32_t size() const { return size_; }
    bool contains(int32_t index) const { return valid(index) && prev_[index] != kUnlisted; }
    // The listed indexes, oldest first.
    std::vector<int32_t> items() const;

private:
    static constexpr int32_t kUnlisted = -2;
    bool valid(int32_t index) const { return index >= 0 && index < static_cast<int32_t>(prev_.size()); }

    std::vector<int32_t> prev_;  // kUnlisted, or the previous listed index (-1 for the oldest)
    std::vector<int32_t> next_;  // the next listed index (-1 for the most recent)
    int32_t head_ = -1;
    int32_t tail_ = -1;
    int32_t size_ = 0;
};
