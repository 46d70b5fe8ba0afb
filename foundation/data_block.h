#pragma once
// TDataBlock: a piece of memory of memSize x memCount bytes that the block either owns (allocated and released
// by it) or borrows (a pointer into somebody else's memory, typically a line of the read cache). Readers take
// the bytes from memory() and their number from getSize() without caring which case applies.
//
// A borrowed block is valid only while the lender's memory is; the block does not know when that ends.
// Parameters that cannot describe a block (a negative size, a null pointer, a size beyond the signed 32-bit
// range, a negative offset) are logged at ERROR, leave the block empty (or, for initWithData, unchanged) and
// make the operation answer false. Sizes above 8 MiB are logged but still served.

#include <cstdint>

#include "foundation/base_object.h"

class TDataBlock : public TBaseObject {
public:
    static constexpr int32_t kMaxParam = 8388608;

    TDataBlock();
    ~TDataBlock() override;

    void* memory() const { return memory_; }
    int32_t memSize() const { return memSize_; }
    int32_t memCount() const { return memCount_; }
    bool owned() const { return owned_; }
    int32_t getSize() const { return memSize_ * memCount_; }

    // Frees the block, then allocates memSize x memCount bytes (not initialised) as an owned block. Answers
    // whether the block has memory.
    bool alloc(int32_t memSize, int32_t memCount);
    // Resizes an owned block keeping its contents (the memory may move), else allocates a new owned block; a
    // borrowed pointer is dropped without being released.
    bool realloc(int32_t memSize, int32_t memCount);
    // Releases owned memory and returns to the empty state; borrowed memory is never released.
    void free();
    // Makes the block borrow the caller's memory (releasing owned memory first). The read cache calls it for
    // every scanned block: the usual case, sound parameters and nothing owned, is served inline.
    bool setPtr(void* pointer, int32_t memSize, int32_t memCount) {
        if (pointer != nullptr && !owned_ && static_cast<uint32_t>(memSize) <= uint32_t{kMaxParam} &&
            static_cast<uint32_t>(memCount) <= uint32_t{kMaxParam} && int64_t{memSize} * memCount <= INT32_MAX) {
            memory_ = pointer;
            memSize_ = memSize;
            memCount_ = memCount;
            return true;
        }
        return setPtrChecked(pointer, memSize, memCount);
    }
    // Copies memSize x memCount bytes of data into the block at a byte offset; a memSize or memCount of 0
    // stands for the block's own. Copies nothing when the bytes would not fit.
    bool initWithData(const void* data, int32_t offset, int32_t memSize = 0, int32_t memCount = 0);

private:
    // setPtr with every check, the error log and the release of owned memory.
    bool setPtrChecked(void* pointer, int32_t memSize, int32_t memCount);
    // Allocates size bytes as an owned block; the block must be empty.
    bool allocOwned(int32_t memSize, int32_t memCount, int64_t size);

    void* memory_ = nullptr;
    int32_t memCount_ = 0;
    int32_t memSize_ = 0;
    bool owned_ = false;
};
