/*
 * Adapts a TDisk to the TStream interface by keeping a byte position of its own over the disk's
 * getSize. The constructor takes one open of the disk and records whether it succeeded, so the
 * destructor closes only an open it actually holds. Read chooses between whole-block and byte
 * reads by alignment and advances the position only on success. Seek checks its arithmetic before
 * moving.
 */
#include "disk/disk_stream.h"

#include <algorithm>

#include "disk/disk.h"

TDiskStream::TDiskStream(TDisk* disk) : disk_(disk) { opened_ = disk_->open(false); }

TDiskStream::~TDiskStream() {
    // Gives back only the open this stream holds.
    if (opened_) disk_->close();
}

int64_t TDiskStream::Read(void* buffer, int64_t count) {
    const int64_t size = disk_->getSize();
    if (position_ < 0 || position_ >= size || count <= 0) return 0;
    // Clipped three ways: for a 1000-byte disk at position 900, a request of 4096 becomes 100;
    // INT32_MAX keeps the count within the uint32_t the disk calls take.
    count = std::min<int64_t>({count, size - position_, INT32_MAX});
    const int64_t mask = disk_->getBlockMask();
    bool ok;
    // Both count and position must be block-aligned: with a mask of 511 and a shift of 9, position
    // 1024 and count 2048 become readBlocks(4, buffer, 2).
    if ((count & mask) == 0 && (position_ & mask) == 0) {
        const int32_t shift = disk_->getBlockShift();
        ok = disk_->readBlocks(static_cast<uint32_t>(count >> shift), buffer, position_ >> shift);
    } else {
        ok = disk_->read(static_cast<uint32_t>(count), buffer, position_);
    }
    // A failed read reports 0, as the disk's end does, and leaves the position where it was.
    if (!ok) return 0;
    position_ += count;
    return count;
}

int64_t TDiskStream::Write(const void*, int64_t) { return 0; }

int64_t TDiskStream::Seek(int64_t offset, int origin) {
    const int64_t size = disk_->getSize();
    // Any origin other than the two named ones counts from the disk's end.
    int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position_ : size;
    // Overflow is tested before the addition, so an extreme offset fails instead of wrapping.
    if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return -1;
    const int64_t target = base + offset;
    // A target equal to size is allowed; a Read there returns 0.
    if (target < 0 || target > size) return -1;
    position_ = target;
    return target;
}

int64_t TDiskStream::Size() { return disk_->getSize(); }
