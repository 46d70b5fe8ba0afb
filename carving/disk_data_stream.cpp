/*
 * Serves a cached disk as a byte stream: the size comes from the block count and shift, the
 * position is kept here, and every read goes through view, which fetches bytes into an owned data
 * block. A stop offset set by stopAtUnreadableFrom splits requests in two. Bytes in front of it
 * are read as usual. Bytes behind it go through the disk's readable-only call, which reports the
 * first unreadable offset, so later requests past that offset fail without asking the disk again.
 */
#include "carving/disk_data_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "disk/cached_disk.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"

TDiskDataStream::TDiskDataStream(TCachedDisk* disk) : disk_(disk), dataBlock_(std::make_unique<TDataBlock>()) {}

TDiskDataStream::~TDiskDataStream() = default;

// For example, 1000 blocks with shift 9 give 512000 bytes; a count of zero or less, or a shift
// outside 0 to 62, gives 0.
int64_t TDiskDataStream::Size() {
    const int64_t count = disk_->getBlockCount();
    const int32_t shift = disk_->getBlockShift();
    if (count <= 0 || shift < 0 || shift > 62) return 0;
    // A block count from a hostile medium must not overflow the byte size.
    if (count > (std::numeric_limits<int64_t>::max() >> shift)) return std::numeric_limits<int64_t>::max();
    return count << shift;
}

// The target may equal the size, so the position can rest at the very end; a failed seek returns
// -1 and leaves the position unchanged. soFromEnd subtracts offset from the size, so an offset of
// 512 lands 512 bytes before the end.
int64_t TDiskDataStream::Seek(int64_t offset, int origin) {
    const int64_t size = Size();
    int64_t target;
    bool overflow;
    switch (origin) {
        case soFromBeginning:
            target = offset;
            overflow = false;
            break;
        case soFromCurrent: overflow = __builtin_add_overflow(position_, offset, &target); break;
        case soFromEnd: overflow = __builtin_sub_overflow(size, offset, &target); break;
        default: return -1;
    }
    if (overflow || target < 0 || target > size) return -1;
    position_ = target;
    return position_;
}

// The guards repeat those of TDataStream::Read because TComfortDataStream forwards doRead here
// directly; the bytes are copied out of view's buffer, so they stay valid after later reads.
int32_t TDiskDataStream::doRead(void* buffer, int32_t count) {
    if (static_cast<uint32_t>(count) > static_cast<uint32_t>(kMaxRead)) {
        GlobalLogf(LL_ERROR, "TDiskDataStream.Read error: parameter mismatch (cnt=%d)", {count});
        return 0;
    }
    if (count == 0) {
        GlobalLog(LL_ERROR, "TDiskDataStream.Read error reading: count is negative or zero!");
        return 0;
    }
    const int64_t remaining = Size() - position_;
    if (remaining < count) {
        GlobalLog(LL_ERROR, "TDiskDataStream.Read error: cannot read after file end");
        if (remaining <= 0) return 0;
        count = static_cast<int32_t>(remaining);
    }
    const uint8_t* bytes = nullptr;
    if (!view(static_cast<uint32_t>(count), position_, bytes)) return 0;
    std::memcpy(buffer, bytes, static_cast<size_t>(count));
    position_ += count;
    return count;
}

// Unlike doRead, a request past the end is refused rather than clipped; the pointer points into
// dataBlock_ or joined_, and the next view reuses them.
const uint8_t* TDiskDataStream::doGetData(int32_t count) {
    if (static_cast<uint32_t>(count) > static_cast<uint32_t>(kMaxRead)) {
        GlobalLogf(LL_ERROR, "TDiskDataStream.getData error: parameter mismatch (cnt=%d)", {count});
        return nullptr;
    }
    if (count == 0) {
        GlobalLog(LL_ERROR, "TDiskDataStream.getData error reading: count is negative or zero!");
        return nullptr;
    }
    if (Size() - position_ < count) {
        GlobalLog(LL_ERROR, "TDiskDataStream.getData error: cannot read after file end");
        return nullptr;
    }
    const uint8_t* bytes = nullptr;
    if (!view(static_cast<uint32_t>(count), position_, bytes)) return nullptr;
    position_ += count;
    return bytes;
}

void TDiskDataStream::stopAtUnreadableFrom(int64_t from) {
    // Forgetting the recorded unreadable offset lets requests past it be tried again against the
    // new stop.
    stopFrom_ = from;
    firstUnreadable_ = -1;
}

bool TDiskDataStream::view(uint32_t count, int64_t offset, const uint8_t*& bytes) {
    const int64_t end = offset + count;
    // A negative stop offset, or a request ending at or in front of the stop, is an ordinary read.
    if (stopFrom_ < 0 || end <= stopFrom_) {
        if (!disk_->getOfsData(count, *dataBlock_, offset)) return false;
        bytes = static_cast<const uint8_t*>(dataBlock_->memory());
        return true;
    }
    // Behind the first block that could not be had nothing is asked again.
    if (firstUnreadable_ >= 0 && end > firstUnreadable_) return false;
    // For example, with offset 1000, count 100 and the stop at 1050, before is 50: the last 50
    // bytes come through the readable-only call into tail_, then the first 50 into dataBlock_, and
    // joined_ holds all 100.
    const int64_t from = std::max(offset, stopFrom_);
    const auto before = static_cast<uint32_t>(from - offset);
    if (!tail_) tail_ = std::make_unique<TDataBlock>();
    // A request starting at or behind the stop has no front part, so dataBlock_ takes the bytes
    // and no copy is needed; otherwise tail_ keeps them apart from the front read that follows.
    TDataBlock& after = before == 0 ? *dataBlock_ : *tail_;
    int64_t unreadable = -1;
    if (!disk_->getOfsDataReadable(count - before, after, from, unreadable)) {
        // The recorded offset is never earlier than the stop, so requests that end in front of the
        // stop keep being read.
        if (unreadable >= 0) firstUnreadable_ = std::max(unreadable, stopFrom_);
        return false;
    }
    if (before == 0) {
        bytes = static_cast<const uint8_t*>(dataBlock_->memory());
        return true;
    }
    // Across the offset: the bytes in front of it as always, then those behind it, joined.
    joined_.resize(count);
    std::memcpy(joined_.data() + before, after.memory(), count - before);
    if (!disk_->getOfsData(before, *dataBlock_, offset)) return false;
    std::memcpy(joined_.data(), dataBlock_->memory(), before);
    bytes = joined_.data();
    return true;
}

bool TDiskDataStream::open(bool forWrite) { return disk_->open(forWrite); }

void TDiskDataStream::close() { disk_->close(); }
