/*
 * TThumbUsageOrder works on a fixed array in which -1 marks a free slot, and TThumbRequestList on
 * two arrays indexed by item that hold each listed index's neighbours, so adding and removing
 * change only those neighbours and head_, tail_ and size_.
 */
#include "frontend/thumbs/thumb_cache.h"

#include <cstddef>

bool TThumbUsageOrder::add(int32_t item) {
    for (int32_t i = kSlots - 1; i >= 0; --i) {
        if (slots_[i] == -1) {
            slots_[i] = item;
            return true;
        }
    }
    return false;
}

bool TThumbUsageOrder::remove(int32_t item) {
    for (int32_t i = 0; i < kSlots; ++i) {
        if (slots_[i] == item) {
            for (int32_t j = i; j < kSlots - 1; ++j) slots_[j] = slots_[j + 1];
            slots_[kSlots - 1] = -1;
            return true;
        }
    }
    return false;
}

void TThumbRequestList::reset(int32_t count) {
    // A negative count gives empty arrays, so every index is ignored afterwards.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    prev_.assign(n, kUnlisted);
    next_.assign(n, -1);
    head_ = tail_ = -1;
    size_ = 0;
}

void TThumbRequestList::add(int32_t index) {
    if (!valid(index)) return;
    if (index == tail_) return;
    // An index that is already listed is unlinked first, so size_ counts it once after it is
    // appended.
    remove(index);
    prev_[index] = tail_;
    next_[index] = -1;
    if (tail_ != -1) next_[tail_] = index;
    else head_ = index;
    tail_ = index;
    ++size_;
}

void TThumbRequestList::remove(int32_t index) {
    if (!contains(index)) return;
    const int32_t p = prev_[index];
    const int32_t n = next_[index];
    if (p != -1) next_[p] = n;
    else head_ = n;
    if (n != -1) prev_[n] = p;
    else tail_ = p;
    prev_[index] = kUnlisted;
    next_[index] = -1;
    --size_;
}

std::vector<int32_t> TThumbRequestList::items() const {
    std::vector<int32_t> out;
    out.reserve(static_cast<size_t>(size_));
    for (int32_t i = head_; i != -1; i = next_[i]) out.push_back(i);
    return out;
}
