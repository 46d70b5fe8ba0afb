#pragma once
// The process's limit on the size of the files it writes, lowered for the lifetime of the object, with SIGXFSZ
// ignored: a write that would carry a file past the limit takes the bytes up to it, and the next one fails with
// EFBIG, as a write past the largest file that a file system takes does. Both are given back when the object goes.
// The limit holds for every file the process writes meanwhile: a test keeps its other files below it.

#include <sys/resource.h>

#include <csignal>

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ok_ = getrlimit(RLIMIT_FSIZE, &before_) == 0;
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = before_;
        lowered.rlim_cur = bytes;
        ok_ = ok_ && previous_ != SIG_ERR && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        if (previous_ != SIG_ERR) std::signal(SIGXFSZ, previous_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool ok() const { return ok_; }

private:
    rlimit before_{};
    void (*previous_)(int) = SIG_ERR;
    bool ok_ = false;
};
