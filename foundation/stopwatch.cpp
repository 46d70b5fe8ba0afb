/*
 * TStopWatch stores local wall-clock milliseconds at start and stop and reports them as day counts
 * or as an elapsed distance. TSpeedoMeter drives one stopwatch: callers add bytes, and each update
 * adds the time since the last start to the totals. Once a snapshot stretch is long enough, its
 * rate feeds the minimum and maximum, which dumpResults then logs with the totals.
 */
#include "foundation/stopwatch.h"

#include <cmath>
#include <cstdlib>

#include "foundation/logger.h"
#include "platform/clock.h"

namespace {
// Milliseconds divided by the 86400000 milliseconds of a day, plus 25569 days: 43200000 ms gives
// 25569.5.
double dayCountOfMillis(int64_t ms) { return 25569.0 + static_cast<double>(ms) / 86400000.0; }
}  // namespace

void TStopWatch::start() {
    startMs_ = WallClock().localMillis();
    started_ = true;
}

void TStopWatch::stop() {
    stopMs_ = WallClock().localMillis();
    stopped_ = true;
}

double TStopWatch::startTime() const { return started_ ? dayCountOfMillis(startMs_) : 0.0; }
double TStopWatch::stopTime() const { return stopped_ ? dayCountOfMillis(stopMs_) : 0.0; }

int64_t TStopWatch::getElapsedMicroSeconds() const {
    if (started_ != stopped_) {
        // One side is still the zero day count: the distance to it, as the day counts give it.
        double d = std::fabs(stopTime() - startTime());
        return static_cast<int64_t>(std::llround(d * 86400000.0)) * 1000;
    }
    // Both calls happened, or neither did, so the stored milliseconds are compared directly: start
    // 1000 and stop 1250 give 250000; neither gives 0.
    return std::llabs(stopMs_ - startMs_) * 1000;
}

int64_t TStopWatch::getElapsedSeconds() const { return getElapsedMicroSeconds() / 1000000; }

// ---------------------------------------------------------------------------------------------------------

TSpeedoMeter::TSpeedoMeter() : TBaseObject("TSpeedoMeter", NoCreationLine{}) { reset(); }

void TSpeedoMeter::reset() {
    totalBytes_ = 0;
    totalMicroSeconds_ = 0;
    snapshotBytes_ = 0;
    snapshotMicroSeconds_ = 0;
    snapshotCount_ = 0;
    // Starts at the int64 maximum so the first snapshot's rate always becomes the minimum; the
    // snapshot interval is kept across reset.
    minBytesPerSecond_ = static_cast<uint64_t>(INT64_MAX);
    maxBytesPerSecond_ = 0;
}

void TSpeedoMeter::update() {
    stopWatch_.stop();
    // The distance from the most recent start() to now; update does not restart the watch.
    uint64_t us = static_cast<uint64_t>(stopWatch_.getElapsedMicroSeconds());
    totalMicroSeconds_ += us;
    snapshotMicroSeconds_ += us;
    // A negative interval turns snapshots off, and 0 takes one at every update; otherwise a
    // snapshot closes once its time reaches the interval in whole seconds. E.g. 10485760 bytes
    // over 5000000 us give 2097152 bytes per second.
    if (snapshotInterval_ >= 0 && snapshotMicroSeconds_ / 1000000 >= static_cast<uint64_t>(snapshotInterval_)) {
        ++snapshotCount_;
        // Keeps the divisor positive when no time passed.
        if (snapshotMicroSeconds_ == 0) snapshotMicroSeconds_ = 1;
        float t = static_cast<float>(snapshotMicroSeconds_);
        if (t < 1.0f) t = 1.0f;
        uint64_t rate = static_cast<uint64_t>(std::llround(static_cast<double>(snapshotBytes_) / (t / 1000000.0)));
        if (rate < minBytesPerSecond_) minBytesPerSecond_ = rate;
        if (rate > maxBytesPerSecond_) maxBytesPerSecond_ = rate;
        snapshotBytes_ = 0;
        snapshotMicroSeconds_ = 0;
    }
}

void TSpeedoMeter::dumpResults() const {
    float t = static_cast<float>(totalMicroSeconds_);
    if (t < 1.0f) t = 1.0f;
    double mean = static_cast<double>(totalBytes_) / (t / 1000000.0);
    const double mb = 1024.0 * 1024.0;
    log(LL_REPORT, "Speedometer results");
    logf(LL_REPORT, "total bytes: %d (%d MB)",
         {totalBytes_, static_cast<int64_t>(std::llround(static_cast<double>(totalBytes_) / mb))});
    logf(LL_REPORT, "total seconds: %.2f", {static_cast<double>(totalMicroSeconds_) / 1000000.0});
    logf(LL_REPORT, "bytes per second (mean): %.0f (%.0f MB)", {mean, mean / mb});
    logf(LL_REPORT, "snapshot interval: %d seconds", {snapshotInterval_});
    // Without a snapshot the minimum still holds its start value, so neither extreme is logged.
    if (snapshotCount_ != 0) {
        double lo = static_cast<double>(minBytesPerSecond_), hi = static_cast<double>(maxBytesPerSecond_);
        logf(LL_REPORT, "bytes per second (min): %.0f (%.0f MB)", {lo, lo / mb});
        logf(LL_REPORT, "bytes per second (max): %.0f (%.0f MB)", {hi, hi / mb});
    }
}
