#include "disk/uncached_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/base_object.h"
#include "foundation/logger.h"
#include "platform/page_memory.h"

TUncachedReads::~TUncachedReads() {
    close();
    FreePages(bounce_, BounceSize);
    FreePages(careful_, CarefulBytes);
}

bool TUncachedReads::open(const std::string& devicePath) {
    if (handle_ != kInvalidNativeHandle) return true;
    if (refused_) return false;
    int error = 0;
    handle_ = BlockDeviceOpen(devicePath, BlockDeviceAccess::ReadUncached, false, error);
    if (handle_ != kInvalidNativeHandle) return true;
    refused_ = true;
    owner_.logf(LL_DEBUG, "%s cannot be read around the page cache (%s); reading through it",
         {devicePath, SystemErrorText(error)});
    return false;
}

void TUncachedReads::close() {
    if (handle_ != kInvalidNativeHandle) BlockDeviceClose(handle_);
    handle_ = kInvalidNativeHandle;
    forgetCarefulChunk();
}

void TUncachedReads::refuse(const std::string& devicePath) {
    refused_ = true;
    close();
    owner_.logf(LL_DEBUG, "%s refuses uncached reads; reading through the page cache", {devicePath});
}

bool TUncachedReads::read(void* buffer, uint64_t bytes, int64_t offset, uint64_t unit, int& error) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    error = EIO;
    if (reinterpret_cast<uintptr_t>(out) % unit == 0) return BlockDeviceReadAt(handle_, out, bytes, offset, error);
    if (bounce_ == nullptr) bounce_ = static_cast<uint8_t*>(AllocPages(BounceSize));
    const uint64_t step = BounceSize / unit * unit;
    bool ok = bounce_ != nullptr && step > 0;
    for (uint64_t done = 0; ok && done < bytes; done += step) {
        const uint64_t n = std::min(step, bytes - done);
        ok = BlockDeviceReadAt(handle_, bounce_, n, offset + static_cast<int64_t>(done), error);
        if (ok) std::memcpy(out + done, bounce_, n);
    }
    return ok;
}

void TUncachedReads::forgetCarefulChunk() {
    carefulCount_ = 0;
    failedChunkFirst_ = failedChunkLast_ = -1;
}

bool TUncachedReads::readCareful(void* buffer, int64_t block, uint64_t unit, int64_t blocksLeft, int& error) {
    if (carefulCount_ > 0 && block >= carefulFirst_ && block < carefulFirst_ + carefulCount_) {
        std::memcpy(buffer, careful_ + static_cast<uint64_t>(block - carefulFirst_) * unit, unit);
        return true;
    }
    // Never again over the chunk that failed last.
    const int64_t n = std::min(static_cast<int64_t>(CarefulBytes / unit), blocksLeft);
    const bool inFailedChunk = block >= failedChunkFirst_ && block <= failedChunkLast_;
    if (n > 1 && !inFailedChunk) {
        if (careful_ == nullptr) careful_ = static_cast<uint8_t*>(AllocPages(CarefulBytes));
        carefulCount_ = 0;
        if (careful_ != nullptr &&
            BlockDeviceReadAt(handle_, careful_, static_cast<size_t>(n) * unit,
                              static_cast<int64_t>(static_cast<uint64_t>(block) * unit), error)) {
            carefulFirst_ = block;
            carefulCount_ = n;
            std::memcpy(buffer, careful_, unit);
            return true;
        }
        if (careful_ != nullptr) {
            failedChunkFirst_ = block;
            failedChunkLast_ = block + n - 1;
        }
    }
    return read(buffer, unit, static_cast<int64_t>(static_cast<uint64_t>(block) * unit), unit, error);
}
