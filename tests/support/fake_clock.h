#pragma once
// Clocks for tests, each installed for the lifetime of the object: wall clocks (one set by hand, one that ticks) and
// a monotonic clock set by hand.

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

class FakeWallClock final : public IWallClock {
public:
    // Starts at the given UTC milliseconds with the local time offset by offsetMinutes east of UTC.
    explicit FakeWallClock(int64_t utcMs = 1700000000000, int32_t offsetMinutes = 0)
        : utc_(utcMs), offsetMs_(int64_t{offsetMinutes} * 60000) {
        previous_ = SetWallClock(this);
    }
    ~FakeWallClock() override { SetWallClock(previous_); }
    FakeWallClock(const FakeWallClock&) = delete;
    FakeWallClock& operator=(const FakeWallClock&) = delete;

    int64_t utcMillis() override { return utc_.load(); }
    int64_t localMillis() override { return utc_.load() + offsetMs_; }
    void advanceMs(int64_t ms) { utc_ += ms; }
    void setUtcMs(int64_t ms) { utc_ = ms; }

private:
    std::atomic<int64_t> utc_;
    int64_t offsetMs_;
    IWallClock* previous_;
};

// A wall clock that moves on 3 seconds (or the step given) whenever it is read: every paced progress event is due.
// peekMillis tells the time without moving it; advanceMs moves it on.
class TickingClock final : public IWallClock {
public:
    explicit TickingClock(int64_t stepMs = 3000) : stepMs_(stepMs) { previous_ = SetWallClock(this); }
    ~TickingClock() override { SetWallClock(previous_); }
    TickingClock(const TickingClock&) = delete;
    TickingClock& operator=(const TickingClock&) = delete;

    int64_t utcMillis() override { return now_ += stepMs_; }
    int64_t localMillis() override { return now_ += stepMs_; }
    int64_t peekMillis() const { return now_.load(); }
    void advanceMs(int64_t ms) { now_ += ms; }

private:
    int64_t stepMs_;
    std::atomic<int64_t> now_{1700000000000};
    IWallClock* previous_;
};

// A monotonic clock that moves only when the test moves it.
class FakeMonotonicClock final : public IMonotonicClock {
public:
    explicit FakeMonotonicClock(int64_t ms = 1000000) : now_(ms) { previous_ = SetMonotonicClock(this); }
    ~FakeMonotonicClock() override { SetMonotonicClock(previous_); }
    FakeMonotonicClock(const FakeMonotonicClock&) = delete;
    FakeMonotonicClock& operator=(const FakeMonotonicClock&) = delete;

    int64_t monotonicMillis() override { return now_.load(); }
    void advanceMs(int64_t ms) { now_ += ms; }

private:
    std::atomic<int64_t> now_;
    IMonotonicClock* previous_;
};
