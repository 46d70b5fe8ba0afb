/*
 * Manages a block of memSize × memCount bytes that is either owned, taken with malloc and freed
 * here, or borrowed through setPtrChecked and never freed. Sizes pass through BlockBytes, which
 * refuses products outside the signed 32-bit range. free drops either kind and resets both factors
 * to 0, and initWithData copies into the current block only within its size.
 */
#include "foundation/data_block.h"

#include <cstdlib>
#include <cstring>

#include "foundation/logger.h"

namespace {

// memSize x memCount, or -1 when that is no block size (a negative factor, or beyond the signed 32-bit range).
int64_t BlockBytes(int32_t memSize, int32_t memCount) {
    if (memSize < 0 || memCount < 0) return -1;
    // Computed in 64 bits, so 65536 × 65536 = 2^32 exceeds INT32_MAX and gives -1 instead of
    // wrapping.
    int64_t size = int64_t{memSize} * memCount;
    return size <= INT32_MAX ? size : -1;
}

bool OutsideLimits(int32_t value) { return value < 0 || value > TDataBlock::kMaxParam; }

}  // namespace

TDataBlock::TDataBlock() : TBaseObject("TDataBlock") {}

TDataBlock::~TDataBlock() { free(); }

bool TDataBlock::allocOwned(int32_t memSize, int32_t memCount, int64_t size) {
    // alloc has already freed the old block, so a zero size leaves the block empty and reports
    // false.
    if (size == 0) return false;  // nothing to allocate: the block stays empty
    // A negative size from BlockBytes is never passed to malloc and takes the failure path with
    // its error line.
    void* memory = size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
    if (memory == nullptr) {
        log(LL_ERROR, "alloc failed");
        return false;
    }
    memory_ = memory;
    memSize_ = memSize;
    memCount_ = memCount;
    owned_ = true;
    return true;
}

bool TDataBlock::alloc(int32_t memSize, int32_t memCount) {
    free();
    return allocOwned(memSize, memCount, BlockBytes(memSize, memCount));
}

bool TDataBlock::realloc(int32_t memSize, int32_t memCount) {
    // Factors above kMaxParam are only logged here; the call goes on if BlockBytes accepts their
    // product.
    if (OutsideLimits(memSize) || OutsideLimits(memCount))
        logf(LL_ERROR, "realloc: incorrect parameters! (memsize=%d, memcount=%d)", {memSize, memCount});
    int64_t size = BlockBytes(memSize, memCount);
    if (size < 0) {
        // The second error line is only for factors within the limits whose product overflows the
        // 32-bit range; in every case the block is freed.
        if (!OutsideLimits(memSize) && !OutsideLimits(memCount)) log(LL_ERROR, "realloc failed");  // too large
        free();
        return false;
    }
    // An empty or borrowed block gets a fresh allocation, and the borrowed memory stays with its
    // owner.
    if (memory_ == nullptr || !owned_) {
        memory_ = nullptr;  // a borrowed pointer is dropped, not released
        memSize_ = memCount_ = 0;
        owned_ = false;
        return alloc(memSize, memCount);
    }
    // When the byte count stays the same, no reallocation happens and only the two factors are
    // updated.
    if (size != getSize()) {
        if (size == 0) {
            free();
            return false;
        }
        void* memory = std::realloc(memory_, static_cast<size_t>(size));
        // std::realloc leaves the old memory in place on failure, so the block keeps its previous
        // contents and sizes.
        if (memory == nullptr) {
            log(LL_ERROR, "realloc failed");
            return false;
        }
        memory_ = memory;
    }
    memSize_ = memSize;
    memCount_ = memCount;
    return true;
}

void TDataBlock::free() {
    if (memory_ != nullptr && owned_) std::free(memory_);
    memory_ = nullptr;
    memSize_ = memCount_ = 0;
    owned_ = false;
}

bool TDataBlock::setPtrChecked(void* pointer, int32_t memSize, int32_t memCount) {
    // Only a null pointer or an oversized product is refused; factors above the limits are merely
    // logged.
    bool usable = pointer != nullptr && BlockBytes(memSize, memCount) >= 0;
    if (!usable || OutsideLimits(memSize) || OutsideLimits(memCount))
        logf(LL_ERROR, "setPtr: incorrect parameters! (memsize=%d, memcount=%d, ptr=%p)", {memSize, memCount, pointer});
    // The old block is released even when the new pointer is then refused.
    free();
    if (!usable) return false;
    memory_ = pointer;
    memSize_ = memSize;
    memCount_ = memCount;
    return true;
}

bool TDataBlock::initWithData(const void* data, int32_t offset, int32_t memSize, int32_t memCount) {
    // A zero factor falls back to the block's current one, so initWithData(p, 0, 0, 0) copies
    // memSize_ × memCount_ bytes to offset 0.
    if (memSize == 0) memSize = memSize_;
    if (memCount == 0) memCount = memCount_;
    int64_t bytes = BlockBytes(memSize, memCount);
    // The copied bytes plus offset must fit within getSize(); null data is accepted only when
    // nothing is copied.
    if (bytes < 0 || offset < 0 || getSize() < bytes + offset || (data == nullptr && bytes > 0)) {
        logf(LL_ERROR, "initWithData: incorrect data size (msize=%d, mcount=%d, ofs=%d, getSize=%d)",
             {memSize, memCount, offset, getSize()});
        return false;
    }
    if (bytes > 0) std::memcpy(static_cast<uint8_t*>(memory_) + offset, data, static_cast<size_t>(bytes));
    return true;
}
