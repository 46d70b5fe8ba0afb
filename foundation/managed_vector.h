#pragma once
// TManagedVector: a growable array of objects that the vector owns. An element may be null. Every element the
// vector drops (set over it, removeLast, clear, freeandshift, freeItem, destruction) is destroyed and its slot
// set to null. Slots from count to capacity-1 are always null, so no object is ever held twice.
//
// `modified` is set on creation and by push, set, removeLast, clear, resize, setCount, freeandshift and take
// (not by pack or sort); the vector never clears it, its owner may, to learn later whether the list changed.

#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/exceptions.h"
#include "foundation/vector.h"

template <typename T>
class TManagedVector {
public:
    explicit TManagedVector(uint32_t initialCapacity = 16)
        : data_(std::make_unique<T*[]>(initialCapacity)), capacity_(initialCapacity) {}
    ~TManagedVector() { clear(); }
    TManagedVector(const TManagedVector&) = delete;
    TManagedVector& operator=(const TManagedVector&) = delete;

    bool modified = true;

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    bool isEmpty() const { return count_ == 0; }

    // Appends x and returns its index. The vector owns x once the call has succeeded; when it raises, x stays
    // the caller's.
    uint32_t push(std::unique_ptr<T>&& x) {
        uint32_t index = push(x.get());
        x.release();
        return index;
    }
    uint32_t push(T* x) {
        if (count_ == capacity_) resize(container_detail::GrownCapacity(capacity_));
        data_[count_] = x;
        modified = true;
        return count_++;
    }

    T* get(uint32_t index) const {
        if (index >= count_) throw EBadIndex("Bad index passed to vector get!");
        return data_[index];
    }

    // Stores x at index; the element there before is destroyed. Ownership of x as for push.
    void set(uint32_t index, std::unique_ptr<T>&& x) {
        set(index, x.get());
        x.release();
    }
    void set(uint32_t index, T* x) {
        if (index >= count_) throw EBadIndex("Bad index passed to vector set!");
        if (data_[index] != x) freeItem(index);
        data_[index] = x;
        modified = true;
    }

    // Destroys the element in the slot and sets the slot to null.
    void freeItem(uint32_t slot) {
        if (slot >= capacity_) return;
        T* item = data_[slot];
        data_[slot] = nullptr;
        delete item;
    }

    // Destroys the last element and shortens the list by one.
    void removeLast() {
        if (count_ == 0) throw EInvalidOperation("vector is empty!");
        --count_;
        freeItem(count_);
        modified = true;
    }

    // Destroys every element; count becomes 0.
    void clear() {
        for (uint32_t k = 0; k < count_; ++k) freeItem(k);
        count_ = 0;
        modified = true;
    }

    // Gives the array newCapacity slots; new slots are null. Elements that no longer fit are destroyed.
    void resize(uint32_t newCapacity) {
        for (uint32_t k = newCapacity; k < count_; ++k) freeItem(k);
        if (count_ > newCapacity) count_ = newCapacity;
        auto grown = std::make_unique<T*[]>(newCapacity);
        for (uint32_t k = 0; k < count_; ++k) grown[k] = data_[k];
        data_ = std::move(grown);
        capacity_ = newCapacity;
        modified = true;
    }

    // Makes the capacity and the count exactly n; new elements are null.
    void setCount(uint32_t n) {
        resize(n);
        count_ = n;
        modified = true;
    }

    // Destroys the element at index; the elements behind it move one place down.
    void freeandshift(uint32_t index) {
        if (index >= count_) throw EBadIndex("Bad index passed to vector freeandshift!");
        freeItem(index);
        for (uint32_t k = index + 1; k < count_; ++k) data_[k - 1] = data_[k];
        --count_;
        data_[count_] = nullptr;
        modified = true;
    }

    // Takes the element at index out of the list without destroying it and returns it (the caller owns it
    // from now on); the elements behind it move one place down.
    T* take(uint32_t index) {
        if (index >= count_) throw EBadIndex("Bad index passed to vector take!");
        T* item = data_[index];
        for (uint32_t k = index + 1; k < count_; ++k) data_[k - 1] = data_[k];
        --count_;
        data_[count_] = nullptr;
        modified = true;
        return item;
    }

    // Removes the null entries; the others keep their order.
    void pack() {
        uint32_t kept = 0;
        for (uint32_t k = 0; k < count_; ++k) {
            T* item = data_[k];
            if (item == nullptr) continue;
            data_[k] = nullptr;
            data_[kept++] = item;
        }
        count_ = kept;
    }

    // The first index holding this very object; index is 0 when there is none.
    bool indexOf(const T* x, uint32_t& index) const {
        index = 0;
        for (uint32_t k = 0; k < count_; ++k) {
            if (data_[k] == x) {
                index = k;
                return true;
            }
        }
        return false;
    }

    // cmp(a, b) gets two element pointers and answers true when a belongs at or after b; see ContainerSort.
    template <typename Cmp>
    void sort(Cmp&& cmp) {
        ContainerSort(data_.get(), count_, cmp);
    }

    T* const* begin() const { return data_.get(); }
    T* const* end() const { return data_.get() + count_; }

private:
    std::unique_ptr<T*[]> data_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};
