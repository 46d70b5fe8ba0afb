#pragma once
// Counts the user-space instructions this thread retires between start and stop, through the kernel's
// performance counters. Where the counters are not available (a container, a strict perf_event_paranoid)
// `available` is false and the benchmarks report time only; callgrind gives the same figure there:
//   valgrind --tool=callgrind build/bench/bench/bench_sig_matcher --benchmark_filter=...

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter() {
        if (fd_ >= 0) close(fd_);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

    bool available() const { return fd_ >= 0; }
    void start() {
        if (fd_ < 0) return;
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    // The instructions since start; 0 when the counter is not available.
    uint64_t stop() {
        if (fd_ < 0) return 0;
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        uint64_t value = 0;
        if (read(fd_, &value, sizeof value) != sizeof value) return 0;
        return value;
    }

private:
    int fd_ = -1;
};
