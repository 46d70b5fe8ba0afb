/*
 * Runs a caller's function once on a POSIX thread with an optional stack size. The function is
 * moved to the heap and handed to threadEntry, which takes ownership and frees it after the call.
 * started_ marks a thread that still needs a join or detach; both clear it first, so the
 * destructor's join does nothing after either.
 */
#include "platform/native_thread.h"

#include <memory>

namespace {

void* threadEntry(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

}  // namespace

NativeThread::~NativeThread() { join(); }

bool NativeThread::start(std::function<void()> fn, size_t stackSize) {
    if (started_) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    if (stackSize != 0 && pthread_attr_setstacksize(&attr, stackSize) != 0) {
        pthread_attr_destroy(&attr);
        return false;
    }
    auto* arg = new std::function<void()>(std::move(fn));
    int rc = pthread_create(&thread_, &attr, threadEntry, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // When pthread_create fails, no thread ever takes ownership of the function, so it is
        // freed here.
        delete arg;
        return false;
    }
    started_ = true;
    return true;
}

void NativeThread::join() {
    if (!started_) return;
    started_ = false;
    pthread_join(thread_, nullptr);
}

void NativeThread::detach() {
    if (!started_) return;
    started_ = false;
    pthread_detach(thread_);
}
