#pragma once
// THashTable64: an open-addressing hash table from non-negative 64-bit keys to pointers.
//
// Multiplicative hashing with the golden-ratio fraction, linear probing in a power-of-two table, doubling when
// the load would reach 0.8. A key may be stored several times: findFirst/findNext walk the entries of one key,
// first/next walk all entries in slot order. Every lookup, insertion and iteration step moves the current
// slot; a caller that looks up other keys in the middle of a walk saves `current` (and `chainStart` for a
// same-key walk) and writes them back afterwards. The table never dereferences or frees its values.
// Not thread-safe.

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include "foundation/exceptions.h"

template <typename V = void>
class THashTable64 {
public:
    struct Slot {
        int64_t key;  // kEmpty, kDeleted or a stored key
        V* value;     // stays in a deleted slot
    };
    static constexpr int64_t kEmpty = -1;
    static constexpr int64_t kDeleted = -2;
    static constexpr double kMultiplier = 0.6180339887498949;  // (sqrt(5) - 1) / 2
    static constexpr double kMaxLoad = 0.8;
    static constexpr int32_t kMaxCapacity = 134217727;

    // capacity must be a power of two; raises EHashTableError "Invalid capacity" otherwise.
    explicit THashTable64(int32_t capacity = 4) { setCapacity(capacity); }
    THashTable64(const THashTable64&) = delete;
    THashTable64& operator=(const THashTable64&) = delete;

    int64_t count() const { return count_; }
    int32_t capacity() const { return capacity_; }
    const Slot* slots() const { return slots_.get(); }
    // The current slot: set by every lookup, insertion and iteration step; -1 before the first iteration
    // step, -2 after clear and after the table was resized.
    int64_t current() const { return current_; }
    void setCurrent(int64_t slot) { current_ = slot; }
    // The slot at which findFirst found its key; findNext stops when it comes back there.
    int64_t chainStart() const { return chainStart_; }
    void setChainStart(int64_t slot) { chainStart_ = slot; }

    // The slot index of key: the fractional part of key * kMultiplier, scaled to the capacity. The product is
    // that of extended precision (64-bit mantissa, rounded to nearest); it is computed exactly in integers.
    int64_t hash(int64_t key) const {
        if (key < 0) throw EHashTableError("Keys must be positive");
        unsigned __int128 product = static_cast<unsigned __int128>(static_cast<uint64_t>(key)) * kMulMantissa;
        int bits = 128 - CountLeadingZeros(product);
        if (bits > 64) {
            int drop = bits - 64;
            unsigned __int128 rest = product & ((static_cast<unsigned __int128>(1) << drop) - 1);
            unsigned __int128 half = static_cast<unsigned __int128>(1) << (drop - 1);
            product >>= drop;
            if (rest > half || (rest == half && (product & 1) != 0)) ++product;
            product <<= drop;
        }
        uint64_t fraction = static_cast<uint64_t>(product) & ((uint64_t{1} << kMulShift) - 1);
        return static_cast<int64_t>(fraction >> (kMulShift - capacityBits_));
    }

    // The value of the first entry with key, or null (also for a negative key).
    V* find(int64_t key) {
        if (key < 0) return nullptr;
        int64_t i = lookupSlot(key);
        current_ = i;
        return slots_[i].key == key ? slots_[i].value : nullptr;
    }

    // Replaces the value of the first entry with key, or adds the entry. A negative key does nothing.
    void put(V* value, int64_t key) {
        if (key < 0) return;
        int64_t i = lookupSlot(key);
        current_ = i;
        if (slots_[i].key == key)
            slots_[i].value = value;
        else
            add(value, key);
    }

    // Adds an entry, also when key is stored already, and returns the address of its value cell (valid until
    // the table grows). A negative key does nothing and returns null.
    V** add(V* value, int64_t key) {
        if (key < 0) return nullptr;
        if (count_ + 1 >= loadLimit_) grow();
        ++count_;
        current_ = hash(key);
        while (slots_[current_].key >= 0) current_ = (current_ + 1) & mask();
        slots_[current_] = Slot{key, value};
        return &slots_[current_].value;
    }

    // Deletes the first entry with key and returns its value, or null. Raises "Keys must be positive" for a
    // negative key.
    V* remove(int64_t key) {
        int64_t i = lookupSlot(key);
        current_ = i;
        if (slots_[i].key != key) return nullptr;
        slots_[i].key = kDeleted;
        --count_;
        return slots_[i].value;
    }

    // Deletes the entry in the current slot and returns its value; null when the current slot holds none.
    V* removeCurrent() {
        if (!currentHoldsEntry()) return nullptr;
        slots_[current_].key = kDeleted;
        --count_;
        return slots_[current_].value;
    }

    V* getCurrentValue() const { return currentHoldsEntry() ? slots_[current_].value : nullptr; }
    void setCurrentValue(V* value) {
        if (currentHoldsEntry()) slots_[current_].value = value;
    }

    // The value of the first entry in slot order, or null.
    V* first() {
        current_ = -1;
        return next();
    }
    // The value of the next entry in slot order, or null when none follows.
    V* next() {
        if (current_ >= capacity_) return nullptr;
        current_ = current_ < 0 ? 0 : current_ + 1;
        while (current_ < capacity_ && slots_[current_].key < 0) ++current_;
        return current_ < capacity_ ? slots_[current_].value : nullptr;
    }

    // find, and the found slot becomes the start of the walk over the entries of key.
    V* findFirst(int64_t key) {
        V* value = find(key);
        chainStart_ = current_;
        return value;
    }
    // The value of the next entry with key behind the current slot, or null at the end of the walk.
    V* findNext(int64_t key) {
        current_ = (current_ + 1) & mask();
        for (int32_t steps = 1; steps < capacity_ && current_ != chainStart_ && slots_[current_].key != kEmpty &&
                                slots_[current_].key != key;
             ++steps)
            current_ = (current_ + 1) & mask();
        return current_ != chainStart_ && slots_[current_].key == key ? slots_[current_].value : nullptr;
    }

    // Every slot empty; the capacity stays.
    void clear() {
        for (int32_t k = 0; k < capacity_; ++k) slots_[k] = Slot{kEmpty, nullptr};
        count_ = 0;
        current_ = -2;
    }

    void grow() { setCapacity(capacity_ * 2); }

    // Re-allocates the slot array and re-inserts every entry (deleted slots disappear). Raises "Invalid
    // capacity" when n is not a power of two, holds fewer slots than the entries need at load 0.8, or exceeds
    // kMaxCapacity.
    void setCapacity(int32_t n) {
        if (count_ >= LoadLimit(n) || n > kMaxCapacity || n <= 0 || (n & (n - 1)) != 0)
            throw EHashTableError("Invalid capacity");
        if (n == capacity_) return;
        std::unique_ptr<Slot[]> old = std::move(slots_);
        int32_t oldCapacity = capacity_;
        slots_ = std::make_unique_for_overwrite<Slot[]>(static_cast<size_t>(n));
        capacity_ = n;
        capacityBits_ = std::countr_zero(static_cast<uint32_t>(n));
        loadLimit_ = LoadLimit(n);
        int64_t entries = count_;
        clear();
        for (int32_t k = 0; k < oldCapacity && count_ < entries; ++k) {
            if (old[k].key < 0) continue;
            int64_t i = hash(old[k].key);
            while (slots_[i].key >= 0) i = (i + 1) & mask();
            slots_[i] = old[k];
            ++count_;
        }
        current_ = -2;
    }

private:
    // kMultiplier is exactly kMulMantissa / 2^kMulShift.
    static constexpr uint64_t kMulMantissa = 0x13C6EF372FE95;
    static constexpr int kMulShift = 49;
    static_assert(static_cast<double>(kMulMantissa) / static_cast<double>(uint64_t{1} << kMulShift) == kMultiplier);

    static int CountLeadingZeros(unsigned __int128 x) {
        uint64_t high = static_cast<uint64_t>(x >> 64);
        return high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<uint64_t>(x));
    }
    // round(n * 0.8), the number of entries at which the table grows.
    static int64_t LoadLimit(int32_t n) { return std::llround(static_cast<double>(n) * kMaxLoad); }

    int64_t mask() const { return capacity_ - 1; }
    bool currentHoldsEntry() const { return current_ >= 0 && current_ < capacity_ && slots_[current_].key >= 0; }

    // The slot that holds key, or the empty slot at which its probe sequence ends (after capacity steps
    // without either, the hash slot).
    int64_t lookupSlot(int64_t key) const {
        int64_t i = hash(key);
        for (int32_t steps = 0; steps < capacity_; ++steps) {
            if (slots_[i].key == key || slots_[i].key == kEmpty) break;
            i = (i + 1) & mask();
        }
        return i;
    }

    std::unique_ptr<Slot[]> slots_;
    int64_t count_ = 0;
    int32_t capacity_ = 0;
    int capacityBits_ = 0;
    int64_t loadLimit_ = 0;
    int64_t current_ = -2;
    int64_t chainStart_ = 0;
};
