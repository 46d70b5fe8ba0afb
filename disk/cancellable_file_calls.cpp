#include "disk/cancellable_file_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "disk/read_cancel.h"
#include "platform/page_memory.h"

namespace {

// How long a call may take before the caller asks its cancel check, and how often it asks then.
constexpr std::chrono::milliseconds kAskEvery{50};

}  // namespace

// What the caller and the thread share; a thread that a cancel left keeps it until its call ends.
struct TCancellableFileCalls::State {
    ~State() {
        if (fd != kInvalidNativeHandle) ::close(fd);
        FreePages(buffer, capacity);
    }

    std::mutex mutex;
    std::condition_variable wake;  // the thread: a job, or the end
    std::condition_variable done;  // the caller: a job ended
    std::function<void(State&)> job;
    bool stop = false;
    uint64_t posted = 0;
    uint64_t finished = 0;
    // The read's: the caller's handle and the duplicate the thread reads, the thread's buffer, what to read and what
    // came.
    NativeHandle source = kInvalidNativeHandle;
    NativeHandle fd = kInvalidNativeHandle;
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    int64_t offset = 0;
    int64_t got = 0;
    int error = 0;
};

TCancellableFileCalls::~TCancellableFileCalls() {
    if (!state_) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    thread_.join();
}

void TCancellableFileCalls::threadMain(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stop || state->job; });
        if (!state->job) return;
        const std::function<void(State&)> job = std::move(state->job);
        state->job = nullptr;
        lock.unlock();
        job(*state);
        lock.lock();
        ++state->finished;
        state->done.notify_all();
        // A thread that a cancel left ends with its call.
        if (state->stop) return;
    }
}

TCancellableFileCalls::State& TCancellableFileCalls::ready() {
    if (!state_) {
        state_ = std::make_shared<State>();
        thread_ = std::thread(threadMain, state_);
    }
    return *state_;
}

bool TCancellableFileCalls::wait(std::function<void(State&)> job) {
    if (left_) {
        std::lock_guard<std::mutex> lock(left_->mutex);
        if (left_->finished == left_->posted) left_.reset();
    }
    // Once cancelled, the reads do not wait again while the file has not answered the call left behind: each would
    // cost the wait and a thread.
    if (left_ && ReadsCancelled()) return false;
    State& s = ready();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.job = std::move(job);
    const uint64_t ticket = ++s.posted;
    s.wake.notify_one();
    while (!s.done.wait_for(lock, kAskEvery, [&] { return s.finished >= ticket; })) {
        lock.unlock();
        const bool cancelled = AskReadCancel(false, 0, 0);
        lock.lock();
        if (!cancelled || s.finished >= ticket) continue;
        // The call goes on by itself with what is its own; the next call gets a new thread.
        s.stop = true;
        lock.unlock();
        thread_.detach();
        left_ = std::move(state_);
        return false;
    }
    return true;
}

bool TCancellableFileCalls::prepare(NativeHandle handle, size_t size, int& error) {
    error = 0;
    if (handle == kInvalidNativeHandle) {
        error = EBADF;
        return false;
    }
    // The thread is idle: it reads a duplicate of the handle, into a buffer of its own.
    State& s = ready();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.source != handle) {
        if (s.fd != kInvalidNativeHandle) ::close(s.fd);
        s.fd = ::dup(handle);
        s.source = s.fd != kInvalidNativeHandle ? handle : kInvalidNativeHandle;
        if (s.fd == kInvalidNativeHandle) {
            error = errno;
            return false;
        }
    }
    if (s.capacity < size) {
        FreePages(s.buffer, s.capacity);
        s.capacity = 0;
        s.buffer = static_cast<uint8_t*>(AllocPages(size));
        if (s.buffer == nullptr) {
            error = ENOMEM;
            return false;
        }
        s.capacity = size;
    }
    return true;
}

std::optional<int64_t> TCancellableFileCalls::readAt(NativeHandle handle, void* buffer, size_t size, int64_t offset,
                                                     int& error) {
    if (!prepare(handle, size, error)) return -1;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->size = size;
        state_->offset = offset;
    }
    if (!wait([](State& s) {
            s.got = NativeReadFileAtOnce(s.fd, s.buffer, s.size, s.offset);
            s.error = s.got < 0 ? errno : 0;
        }))
        return std::nullopt;
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.got > 0) std::memcpy(buffer, s.buffer, static_cast<size_t>(s.got));
    error = s.error;
    return s.got;
}

std::optional<int64_t> TCancellableFileCalls::sizeOf(NativeHandle handle, int& error) {
    if (!prepare(handle, 0, error)) return -1;
    if (!wait([](State& s) {
            struct stat st {};
            s.got = ::fstat(s.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
            s.error = s.got < 0 ? errno : 0;
        }))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(state_->mutex);
    error = state_->error;
    return state_->got;
}

void TCancellableFileCalls::forgetHandle() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->fd != kInvalidNativeHandle) ::close(state_->fd);
    state_->fd = state_->source = kInvalidNativeHandle;
}
