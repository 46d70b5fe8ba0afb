#pragma once
// TExtList: a list of object pointers with one extra signed 64-bit value. The list frees none of the objects
// it holds.

#include <cstdint>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/format.h"

template <typename T = void>
class TExtList {
public:
    int64_t extra = 0;

    int32_t count() const { return static_cast<int32_t>(items_.size()); }
    int32_t capacity() const { return static_cast<int32_t>(items_.capacity()); }
    void setCapacity(int32_t n) {
        if (n > count()) items_.reserve(static_cast<size_t>(n));
    }

    // Appends p and returns its index.
    int32_t add(T* p) {
        items_.push_back(p);
        return count() - 1;
    }
    T* items(int32_t index) const { return items_[checked(index)]; }
    void setItems(int32_t index, T* p) { items_[checked(index)] = p; }
    // Removes the entry at index; the entries behind it move one place down.
    void removeAt(int32_t index) { items_.erase(items_.begin() + checked(index)); }
    void clear() { items_.clear(); }

    T* const* begin() const { return items_.data(); }
    T* const* end() const { return items_.data() + items_.size(); }

private:
    size_t checked(int32_t index) const {
        if (index < 0 || index >= count()) throw EBadIndex(Format("List index out of bounds (%d)", {index}));
        return static_cast<size_t>(index);
    }

    std::vector<T*> items_;
};
