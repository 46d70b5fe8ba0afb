#pragma once
// TIDVector: a growable array of items (not owned) with an unsigned 64-bit id each. Both arrays grow together
// by doubling, like TVector.

#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/exceptions.h"
#include "foundation/vector.h"

template <typename T>
class TIDVector {
public:
    explicit TIDVector(uint32_t initialCapacity = 16)
        : items_(std::make_unique<T[]>(initialCapacity)),
          ids_(std::make_unique<uint64_t[]>(initialCapacity)),
          capacity_(initialCapacity) {}
    TIDVector(const TIDVector&) = delete;
    TIDVector& operator=(const TIDVector&) = delete;

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    bool isEmpty() const { return count_ == 0; }

    // Appends the pair and returns its index.
    uint32_t push(T item, uint64_t id) {
        if (count_ == capacity_) resize(container_detail::GrownCapacity(capacity_));
        items_[count_] = std::move(item);
        ids_[count_] = id;
        return count_++;
    }

    const T& get(uint32_t index) const {
        if (index >= count_) throw EBadIndex("Bad index passed to vector get!");
        return items_[index];
    }

    uint64_t getID(uint32_t index) const {
        if (index >= count_) throw EBadIndex("Bad index passed to vector get!");
        return ids_[index];
    }

    // The index of the first entry with this id, or -1.
    int64_t findID(uint64_t id) const {
        for (uint32_t k = 0; k < count_; ++k)
            if (ids_[k] == id) return k;
        return -1;
    }

    void clear() { count_ = 0; }

    // Gives both arrays newCapacity slots; a capacity below the count also cuts the count to it.
    void resize(uint32_t newCapacity) {
        auto items = std::make_unique<T[]>(newCapacity);
        auto ids = std::make_unique<uint64_t[]>(newCapacity);
        uint32_t keep = capacity_ < newCapacity ? capacity_ : newCapacity;
        for (uint32_t k = 0; k < keep; ++k) {
            items[k] = std::move(items_[k]);
            ids[k] = ids_[k];
        }
        items_ = std::move(items);
        ids_ = std::move(ids);
        capacity_ = newCapacity;
        if (count_ > newCapacity) count_ = newCapacity;
    }

private:
    std::unique_ptr<T[]> items_;
    std::unique_ptr<uint64_t[]> ids_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};
