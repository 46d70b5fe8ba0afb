#include "disk/uncached_reads.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "disk/read_cancel.h"
#include "foundation/base_object.h"
#include "foundation/logger.h"
#include "platform/page_memory.h"

// The thread that reads ahead: a stream of windows of one size, one behind the other from where it starts, at most
// as many ahead of the caller as there are slots, each read piece by piece. The stream stops at the first piece that
// fails (that window holds what came before it), at the device's end, and when the caller ends it.
class TUncachedReads::ReadAhead {
public:
    // failures counts the reads of the device that fail.
    explicit ReadAhead(std::atomic<uint64_t>& failures) : failures_(failures), thread_([this] { run(); }) {}
    ~ReadAhead() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            endLocked(lock);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        for (Window& w : ring_) FreePages(w.data, window_);
    }

    // Starts a stream of windows of window bytes at offset (an earlier one ends first), up to end (device bytes).
    void start(NativeHandle handle, int64_t offset, uint64_t window, uint64_t piece, int64_t end) {
        std::unique_lock<std::mutex> lock(mutex_);
        endLocked(lock);
        if (window != window_) {
            for (Window& w : ring_) FreePages(w.data, window_);
            ring_.assign(std::clamp<size_t>(RingBytes / window, 1, MaxWindows), Window{});
            window_ = window;
            for (Window& w : ring_) w.data = static_cast<uint8_t*>(AllocPages(window));
            if (std::any_of(ring_.begin(), ring_.end(), [](const Window& w) { return w.data == nullptr; })) {
                // No memory for them: no stream.
                for (Window& w : ring_) FreePages(w.data, window_);
                ring_.clear();
                window_ = 0;
                return;
            }
        }
        handle_ = handle;
        piece_ = piece;
        end_ = end;
        next_ = offset;
        streaming_ = true;
        wake_.notify_all();
    }
    // A read of bytes at offset. Where the stream's next window begins there and is as large, it waits until that
    // window is read (or failed), copies what it got to out, and the stream goes on; otherwise the stream ends.
    // How many bytes went to out.
    uint64_t take(uint8_t* out, uint64_t bytes, int64_t offset) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (count_ == 0 || offset != next_ - static_cast<int64_t>(count_ * window_) || bytes != window_) {
            endLocked(lock);
            return 0;
        }
        Window& w = ring_[head_];
        // While the window is being read, the caller's read hears how far it is (NoteBytesRead); nothing else of
        // the stream changes meanwhile (only the caller takes, ends or starts it).
        uint64_t told = 0;
        for (;;) {
            wake_.wait(lock, [&] { return w.done || w.got > told; });
            if (w.done) break;
            const uint64_t got = w.got;
            lock.unlock();
            NoteBytesRead(got - told);
            told = got;
            lock.lock();
        }
        const uint64_t n = std::min(bytes, w.got);
        std::memcpy(out, w.data, n);
        if (n > told) NoteBytesRead(n - told);
        head_ = (head_ + 1) % ring_.size();
        --count_;
        wake_.notify_all();
        return n;
    }
    void end() {
        std::unique_lock<std::mutex> lock(mutex_);
        endLocked(lock);
    }

private:
    static constexpr uint64_t RingBytes = 16777216;
    static constexpr size_t MaxWindows = 4;

    std::atomic<uint64_t>& failures_;

    struct Window {
        uint8_t* data = nullptr;  // AllocPages, window_ bytes
        uint64_t got = 0;
        bool done = false;
    };

    // Ends the stream once a read of it in progress is over; what it read is dropped.
    void endLocked(std::unique_lock<std::mutex>& lock) {
        streaming_ = false;
        wake_.wait(lock, [this] { return !reading_; });
        count_ = 0;
        head_ = 0;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || (streaming_ && count_ < ring_.size() && next_ < end_); });
            if (stop_) return;
            Window& w = ring_[(head_ + count_) % ring_.size()];
            const int64_t offset = next_;
            const uint64_t bytes = std::min<uint64_t>(window_, static_cast<uint64_t>(end_ - offset));
            const NativeHandle handle = handle_;
            const uint64_t piece = piece_;
            w.got = 0;
            w.done = false;
            ++count_;
            next_ += static_cast<int64_t>(window_);
            reading_ = true;
            lock.unlock();
            uint64_t done = 0;
            int error = 0;
            while (done < bytes) {
                const uint64_t n = std::min(piece, bytes - done);
                if (!BlockDeviceReadAt(handle, w.data + done, n, offset + static_cast<int64_t>(done), error)) {
                    if (error != EINVAL) ++failures_;
                    break;
                }
                done += n;
                // A caller waiting for the window hears how far it is.
                if (done < bytes) {
                    lock.lock();
                    w.got = done;
                    wake_.notify_all();
                    lock.unlock();
                }
            }
            lock.lock();
            reading_ = false;
            w.got = done;
            w.done = true;
            if (done < bytes) streaming_ = false;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool streaming_ = false;  // the thread reads the next windows as slots come free
    bool reading_ = false;    // the thread is in a read
    NativeHandle handle_ = kInvalidNativeHandle;
    uint64_t window_ = 0;
    uint64_t piece_ = 0;
    int64_t end_ = 0;
    int64_t next_ = 0;  // where the next window to be read begins
    std::vector<Window> ring_;
    size_t head_ = 0;   // the slot of the window the caller takes next
    size_t count_ = 0;  // windows read or being read, not taken yet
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

void TUncachedReads::endReadAhead() {
    if (ahead_) ahead_->end();
}

bool TUncachedReads::read(void* buffer, uint64_t bytes, int64_t offset, uint64_t unit, int& error, bool readAhead) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    error = EIO;
    goodBytes_ = 0;
    const bool follows = offset == lastEnd_;
    lastEnd_ = -1;
    const bool aligned = reinterpret_cast<uintptr_t>(out) % unit == 0;
    if (!aligned && bounce_ == nullptr) bounce_ = static_cast<uint8_t*>(AllocPages(BounceSize));
    const uint64_t bounceStep = BounceSize / unit * unit;
    if (!aligned && (bounce_ == nullptr || bounceStep == 0)) {
        endReadAhead();
        return false;
    }
    // The stream of reads ahead goes on only while the drive reads well.
    const uint64_t taken = readAhead ? takeReadAhead(out, bytes, offset) : 0;
    if (!readAhead) endReadAhead();
    reachedDevice_ = taken < bytes;
    for (uint64_t done = taken; done < bytes;) {
        uint64_t n = pieceOf(bytes - done, unit);
        if (!aligned) n = std::min(n, bounceStep);
        uint8_t* into = aligned ? out + done : bounce_;
        if (!BlockDeviceReadAt(handle_, into, n, offset + static_cast<int64_t>(done), error)) {
            countFailure(error);
            endReadAhead();
            goodBytes_ = done;
            return false;
        }
        if (!aligned) std::memcpy(out + done, bounce_, n);
        done += n;
        NoteBytesRead(n);
    }
    lastEnd_ = offset + static_cast<int64_t>(bytes);
    // A read that followed the one before it on a drive that reads well, and that the stream did not serve whole:
    // a new stream behind it, in windows of its size.
    if (readAhead && follows && taken < bytes && bytes <= MaxReadAheadBytes) {
        if (!ahead_) ahead_ = std::make_unique<ReadAhead>(failedReads_);
        const int64_t end = deviceBytes_ > 0 ? deviceBytes_ : INT64_MAX;
        ahead_->start(handle_, lastEnd_, bytes, pieceOf(bytes, unit), end);
    }
    return true;
}

void TUncachedReads::forgetCarefulChunk() {
    carefulCount_ = 0;
    failedChunkFirst_ = failedChunkLast_ = -1;
    endReadAhead();
    lastEnd_ = -1;
}

bool TUncachedReads::readCareful(void* buffer, int64_t block, uint64_t unit, int64_t blocksLeft, int& error) {
    goodBytes_ = 0;
    // What was read ahead is for the stream of bulk reads, which this ends.
    if (lastEnd_ >= 0) {
        endReadAhead();
        lastEnd_ = -1;
    }
    if (carefulCount_ > 0 && block >= carefulFirst_ && block < carefulFirst_ + carefulCount_) {
        std::memcpy(buffer, careful_ + static_cast<uint64_t>(block - carefulFirst_) * unit, unit);
        reachedDevice_ = false;
        return true;
    }
    reachedDevice_ = true;
    // Never again over the chunk that failed last.
    const int64_t perChunk = static_cast<int64_t>(CarefulBytes / unit);
    int64_t first = block;
    int64_t n = std::min(perChunk, blocksLeft);
    // A reader going backwards, block by block: the chunk that ends at the block.
    if (carefulCount_ > 0 && block == carefulFirst_ - 1 && blocksLeft > 1) {
        first = std::max<int64_t>(block - perChunk + 1, 0);
        n = block - first + 1;
    }
    const bool inFailedChunk = block >= failedChunkFirst_ && block <= failedChunkLast_;
    if (n > 1 && !inFailedChunk) {
        if (careful_ == nullptr) careful_ = static_cast<uint8_t*>(AllocPages(CarefulBytes));
        carefulCount_ = 0;
        if (careful_ != nullptr &&
            BlockDeviceReadAt(handle_, careful_, static_cast<size_t>(n) * unit,
                              static_cast<int64_t>(static_cast<uint64_t>(first) * unit), error)) {
            carefulFirst_ = first;
            carefulCount_ = n;
            std::memcpy(buffer, careful_ + static_cast<uint64_t>(block - first) * unit, unit);
            return true;
        }
        if (careful_ != nullptr) {
            countFailure(error);
            failedChunkFirst_ = first;
            failedChunkLast_ = first + n - 1;
        }
    }
    return read(buffer, unit, static_cast<int64_t>(static_cast<uint64_t>(block) * unit), unit, error);
}

bool TUncachedReads::readAgain(int64_t offset, uint64_t unit, int& error) {
    error = EBADF;
    if (handle_ == kInvalidNativeHandle || unit == 0 || unit > BounceSize) return false;
    if (bounce_ == nullptr) bounce_ = static_cast<uint8_t*>(AllocPages(BounceSize));
    if (bounce_ == nullptr) return false;
    if (BlockDeviceReadAt(handle_, bounce_, static_cast<size_t>(unit), offset, error)) return true;
    countFailure(error);
    return false;
}

void TUncachedReads::countFailure(int error) {
    // EINVAL: the device refuses the form of the read, and has said nothing about its sectors.
    if (error != EINVAL) ++failedReads_;
}

void TCachedReadAhead::readFailed(NativeHandle handle) {
    if (off_ || handle == kInvalidNativeHandle) return;
    BlockDeviceSetReadAhead(handle, false);
    off_ = true;
}

void TCachedReadAhead::readWell(NativeHandle handle, bool inBulk) {
    if (!off_ || !inBulk) return;
    BlockDeviceSetReadAhead(handle, true);
    off_ = false;
}
