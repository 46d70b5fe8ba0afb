/*
 * Serves the process's wall clock and monotonic clock, each replaceable at run time. WallClock and
 * MonotonicMillis read an atomic pointer and fall back to the system clock when it is null; the
 * Set functions swap in a new pointer and return the old one, so a caller can put it back.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace {

class SystemWallClock final : public IWallClock {
public:
    int64_t utcMillis() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // Nanoseconds are truncated, so 5.9999 s reads as 5999 ms.
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    int64_t localMillis() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // The zone offset only changes on a minute boundary; asking the C library once a minute keeps the
        // clock cheap for loops that read it often.
        thread_local time_t cachedMinute = -1;
        thread_local long cachedOffset = 0;
        time_t minute = ts.tv_sec / 60;
        if (minute != cachedMinute) {
            tm local{};
            localtime_r(&ts.tv_sec, &local);
            // tm_gmtoff is seconds east of UTC, so an offset of 3600 adds 3,600,000 ms to the
            // result below.
            cachedOffset = local.tm_gmtoff;
            cachedMinute = minute;
        }
        return (static_cast<int64_t>(ts.tv_sec) + cachedOffset) * 1000 + ts.tv_nsec / 1000000;
    }
};

SystemWallClock systemClock;
std::atomic<IWallClock*> installedClock{nullptr};
std::atomic<IMonotonicClock*> installedMonotonic{nullptr};

}  // namespace

IWallClock& WallClock() {
    IWallClock* c = installedClock.load(std::memory_order_acquire);
    return c ? *c : systemClock;
}

// acq_rel publishes the new clock to readers that load it with acquire, and also sees the clock it
// replaces.
IWallClock* SetWallClock(IWallClock* clock) { return installedClock.exchange(clock, std::memory_order_acq_rel); }

IMonotonicClock* SetMonotonicClock(IMonotonicClock* clock) {
    return installedMonotonic.exchange(clock, std::memory_order_acq_rel);
}

int64_t MonotonicMillis() {
    if (IMonotonicClock* c = installedMonotonic.load(std::memory_order_acquire)) return c->monotonicMillis();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
