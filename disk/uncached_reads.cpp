#include "disk/uncached_reads.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/base_object.h"
#include "foundation/logger.h"
#include "platform/page_memory.h"

// The thread that reads ahead, and what it read: bytes from offset on, of which got were read (it stops at the
// first piece that fails).
class TUncachedReads::ReadAhead {
public:
    ReadAhead() : thread_([this] { run(); }) {}
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        FreePages(data_, capacity_);
    }

    // Starts reading bytes at offset (no read may be in progress); false when there is no memory for them.
    bool start(NativeHandle handle, int64_t offset, uint64_t bytes, uint64_t piece) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes > capacity_) {
            FreePages(data_, capacity_);
            capacity_ = 0;
            data_ = static_cast<uint8_t*>(AllocPages(bytes));
            if (data_ == nullptr) return false;
            capacity_ = bytes;
        }
        handle_ = handle;
        offset_ = offset;
        bytes_ = bytes;
        piece_ = piece;
        got_ = 0;
        held_ = pending_ = true;
        wake_.notify_all();
        return true;
    }
    // Waits for the read in progress; what is held goes to out where it lies at offset (up to bytes), and is
    // dropped. How many bytes went to out.
    uint64_t take(uint8_t* out, uint64_t bytes, int64_t offset) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !pending_; });
        uint64_t n = 0;
        if (held_ && out != nullptr && offset == offset_) {
            n = std::min(bytes, got_);
            std::memcpy(out, data_, n);
        }
        held_ = false;
        return n;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || pending_; });
            if (stop_) return;
            const NativeHandle handle = handle_;
            const int64_t offset = offset_;
            const uint64_t bytes = bytes_;
            const uint64_t piece = piece_;
            lock.unlock();
            uint64_t done = 0;
            int error = 0;
            while (done < bytes) {
                const uint64_t n = std::min(piece, bytes - done);
                if (!BlockDeviceReadAt(handle, data_ + done, n, offset + static_cast<int64_t>(done), error)) break;
                done += n;
            }
            lock.lock();
            got_ = done;
            pending_ = false;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pending_ = false;  // a read is in progress
    bool held_ = false;     // bytes from offset_ on were asked for (read, or in progress)
    NativeHandle handle_ = kInvalidNativeHandle;
    int64_t offset_ = 0;
    uint64_t bytes_ = 0;
    uint64_t piece_ = 0;
    uint64_t got_ = 0;
    uint8_t* data_ = nullptr;  // AllocPages, capacity_ bytes
    uint64_t capacity_ = 0;
    std::thread thread_;
};

TUncachedReads::TUncachedReads(const TBaseObject& owner) : owner_(owner) {}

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
    if (handle_ != kInvalidNativeHandle) {
        if (!BlockDeviceMaxTransfer(handle_, maxTransfer_, error)) maxTransfer_ = DefaultPieceBytes;
        if (!BlockDeviceSize(handle_, deviceBytes_, error)) deviceBytes_ = 0;
        return true;
    }
    refused_ = true;
    owner_.logf(LL_DEBUG, "%s cannot be read around the page cache (%s); reading through it",
         {devicePath, SystemErrorText(error)});
    return false;
}

void TUncachedReads::close() {
    // The read-ahead's thread lets go of the handle first.
    ahead_.reset();
    if (handle_ != kInvalidNativeHandle) BlockDeviceClose(handle_);
    handle_ = kInvalidNativeHandle;
    forgetCarefulChunk();
}

void TUncachedReads::refuse(const std::string& devicePath) {
    refused_ = true;
    close();
    owner_.logf(LL_DEBUG, "%s refuses uncached reads; reading through the page cache", {devicePath});
}

uint64_t TUncachedReads::pieceOf(uint64_t left, uint64_t unit) const {
    return std::min(left, std::max<uint64_t>(maxTransfer_ / unit, 1) * unit);
}

uint64_t TUncachedReads::takeReadAhead(uint8_t* out, uint64_t bytes, int64_t offset) {
    return ahead_ ? ahead_->take(out, bytes, offset) : 0;
}

bool TUncachedReads::read(void* buffer, uint64_t bytes, int64_t offset, uint64_t unit, int& error, bool readAhead) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    error = EIO;
    const bool follows = offset == lastEnd_;
    lastEnd_ = -1;
    const bool aligned = reinterpret_cast<uintptr_t>(out) % unit == 0;
    if (!aligned && bounce_ == nullptr) bounce_ = static_cast<uint8_t*>(AllocPages(BounceSize));
    const uint64_t bounceStep = BounceSize / unit * unit;
    if (!aligned && (bounce_ == nullptr || bounceStep == 0)) return false;
    for (uint64_t done = takeReadAhead(out, bytes, offset); done < bytes;) {
        uint64_t n = pieceOf(bytes - done, unit);
        if (!aligned) n = std::min(n, bounceStep);
        uint8_t* into = aligned ? out + done : bounce_;
        if (!BlockDeviceReadAt(handle_, into, n, offset + static_cast<int64_t>(done), error)) return false;
        if (!aligned) std::memcpy(out + done, bounce_, n);
        done += n;
    }
    lastEnd_ = offset + static_cast<int64_t>(bytes);
    // A stream of reads on a drive that reads well: the bytes behind this read, up to the device's end.
    uint64_t ahead = std::min<uint64_t>(bytes, MaxReadAheadBytes) / unit * unit;
    if (deviceBytes_ > 0) ahead = std::min<uint64_t>(ahead, static_cast<uint64_t>(std::max<int64_t>(deviceBytes_ - lastEnd_, 0)) / unit * unit);
    if (readAhead && follows && ahead > 0) {
        if (!ahead_) ahead_ = std::make_unique<ReadAhead>();
        ahead_->start(handle_, lastEnd_, ahead, pieceOf(ahead, unit));
    }
    return true;
}

void TUncachedReads::forgetCarefulChunk() {
    carefulCount_ = 0;
    failedChunkFirst_ = failedChunkLast_ = -1;
    takeReadAhead(nullptr, 0, 0);
    lastEnd_ = -1;
}

bool TUncachedReads::readCareful(void* buffer, int64_t block, uint64_t unit, int64_t blocksLeft, int& error) {
    // What was read ahead is for the stream of bulk reads, which this ends.
    if (lastEnd_ >= 0) {
        takeReadAhead(nullptr, 0, 0);
        lastEnd_ = -1;
    }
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
