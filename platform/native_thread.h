#pragma once
// A thread of the operating system with a stack size of the caller's choice (the standard thread class
// offers none). The thread runs a function once; the owner joins it, or detaches it and lets it end alone.

#include <cstddef>
#include <functional>

#include <pthread.h>

class NativeThread {
public:
    NativeThread() = default;
    // Joins a thread that was neither joined nor detached.
    ~NativeThread();
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    // Starts fn in a new thread with a stack of stackSize bytes (0: the system's default). False when the
    // system refuses; fn is then not run. A thread object starts one thread only.
    bool start(std::function<void()> fn, size_t stackSize);
    void join();
    void detach();

private:
    pthread_t thread_{};
    bool started_ = false;
};
