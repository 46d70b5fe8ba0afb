#pragma once
// The machine's clocks. Both can be replaced (tests install fakes they drive).

#include <cstdint>

class IWallClock {
public:
    virtual ~IWallClock() = default;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t utcMillis() = 0;
    // The local wall time in milliseconds since 1970-01-01 00:00:00, counted as if it were UTC.
    virtual int64_t localMillis() = 0;
};

// The clock in use: the system clock unless one was installed.
IWallClock& WallClock();
// Installs a clock (nullptr restores the system clock); returns the previous one (nullptr for the system clock).
IWallClock* SetWallClock(IWallClock* clock);

// A monotonic clock in milliseconds that never wraps; for timeouts, delays and paces.
int64_t MonotonicMillis();

class IMonotonicClock {
public:
    virtual ~IMonotonicClock() = default;
    virtual int64_t monotonicMillis() = 0;
};
// Installs the clock MonotonicMillis reads (nullptr restores the system's); returns the previous one.
IMonotonicClock* SetMonotonicClock(IMonotonicClock* clock);
