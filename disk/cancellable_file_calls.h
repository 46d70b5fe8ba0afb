#pragma once
// TCancellableFileCalls: the calls on an image file that wait for as long as its file system does not answer (a FUSE
// program, a network file server that stopped answering: a read, a look at the file, its size). Each runs on a thread
// of the calls' own while the caller waits; once a call has taken about 50 ms, the caller asks its thread's cancel
// check (disk/read_cancel.h) about every 50 ms, and a cancel returns at once and leaves the call to end by itself.
// Such a call uses only what is its own (a duplicate of the file's handle, a buffer of its own from which a read's
// bytes are copied to the caller's, copies of what it was given), so nothing of the caller's is touched once it has
// returned; it ends on its thread when the file system answers. A call after one that a cancel left runs on a new
// thread; while it has not ended, a call of a thread whose reads were cancelled fails at once. A call that ends in
// time costs two switches of thread and, for a read, a copy of its bytes.
//
// Calls come from one thread at a time (the thread that reads the disk).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/native_file.h"

class TCancellableFileCalls {
public:
    TCancellableFileCalls() = default;
    ~TCancellableFileCalls();
    TCancellableFileCalls(const TCancellableFileCalls&) = delete;
    TCancellableFileCalls& operator=(const TCancellableFileCalls&) = delete;

    // Up to size bytes of the handle's file at offset into buffer, as NativeReadFileAtOnce reads them: the bytes read
    // (fewer at the file's end or where the file system failed behind them), or -1 with the errno value in error. None: a cancel ended the wait (buffer is
    // left as it was).
    std::optional<int64_t> readAt(NativeHandle handle, void* buffer, size_t size, int64_t offset, int& error);
    // The size of the handle's file as the file system gives it now (fstat), or -1 with the errno value in error;
    // none when a cancel ended the wait.
    std::optional<int64_t> sizeOf(NativeHandle handle, int& error);
    // Runs call on the thread and gives its result; none when a cancel ended the wait. call must own whatever it
    // uses (it may run on after the wait ended).
    template <class Result>
    std::optional<Result> run(std::function<Result()> call) {
        auto result = std::make_shared<Result>();
        if (!wait([call = std::move(call), result](State&) { *result = call(); })) return std::nullopt;
        return std::move(*result);
    }
    // The handle given to readAt before is closed, or about to be: the thread's duplicate of it goes too.
    void forgetHandle();

private:
    struct State;
    // The state and its thread, started where there is none.
    State& ready();
    // Readies the thread's duplicate of the handle and a buffer of at least size bytes; false with the error.
    bool prepare(NativeHandle handle, size_t size, int& error);
    // Hands the job to the thread and waits for it (see the top); false when a cancel ended the wait.
    bool wait(std::function<void(State&)> job);
    static void threadMain(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
    // The last call a cancel left, until it ends.
    std::shared_ptr<State> left_;
};
